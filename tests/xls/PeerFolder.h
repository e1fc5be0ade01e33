#pragma once
// The fixture of the exchange tests with the peers: a folder of the test's own, the peers'
// python snippets run on it, workbooks read from it and written into it.
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "ooxml/XLSPackageData.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class PeerFolderTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    // The workbook of the folder's file.
    std::unique_ptr<TXLSWorkbook> read(const QString &name)
    {
        auto wb = std::make_unique<TXLSWorkbook>();
        wb->SetFilename(path(name));
        wb->Read();
        return wb;
    }

    // Writes into the folder, as .xlsx or Excel 97 by the name's extension; what the save names.
    QStringList write(TXLSWorkbook &wb, const QString &name)
    {
        wb.SetVersion(name.endsWith(QStringLiteral(".xlsx")) ? xvExcel2007 : xvExcel97);
        wb.SetFilename(path(name));
        wb.Write();
        return wb.PackageData().LeftOut;
    }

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
