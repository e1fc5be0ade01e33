#pragma once
// The fixture of the exchange tests with the peers: a folder of the test's own, the peers'
// python snippets run on it.
#include "XLSUtils.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class PeerFolderTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    // Runs a python snippet of a peer (sys.argv[1] is the test's folder); its standard output
    // parsed as JSON when it prints any.
    QJsonObject peer(const QString &script, const QStringList &args = {})
    {
        const auto r = testsupport::runPython(script, QStringList{dir.path()} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }

    QTemporaryDir dir;
};
