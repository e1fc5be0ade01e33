#pragma once
// Office Open XML packages for the tests: parts (name -> text) written as a deflated zip
// package by Python's zipfile. The texts are encoded as encoding says ("latin-1" gives each
// character as one byte, for parts that must come back byte for byte); the parts named in stored
// are stored, not deflated.
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

inline void buildPackage(const QString &path, const QJsonObject &parts, const QString &encoding = QStringLiteral("utf-8"),
                         const QStringList &stored = {})
{
    const QString json = path + QStringLiteral(".json");
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(parts).toJson());
    f.close();
    const auto r = testsupport::runPython(
        QStringLiteral("import json, sys, zipfile\n"
                       "parts = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                       "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    for name, text in parts.items():\n"
                       "        method = zipfile.ZIP_STORED if name in sys.argv[4:] else zipfile.ZIP_DEFLATED\n"
                       "        z.writestr(name, text.encode(sys.argv[3]), compress_type=method)\n"),
        QStringList{json, path, encoding} + stored);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}
