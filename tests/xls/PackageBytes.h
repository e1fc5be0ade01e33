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

// The namespaces the parts of a package are written in.
inline const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
inline const QString kRelNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
inline const QString kPkgRelNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");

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

// The parts of a package of one sheet "S" but the sheet's own (xl/worksheets/sheet1.xml): empty
// content types, the workbook, and its relationships to the sheet and, with styles, to
// xl/styles.xml.
inline QJsonObject oneSheetParts(bool styles)
{
    const QString ns = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
    const QString rel = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    QJsonObject parts;
    parts[QStringLiteral("[Content_Types].xml")] =
        QStringLiteral("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    parts[QStringLiteral("xl/workbook.xml")] =
        QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")
            .arg(ns, rel);
    parts[QStringLiteral("xl/_rels/workbook.xml.rels")] =
        QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/>%2</Relationships>")
            .arg(rel, styles ? QStringLiteral("<Relationship Id=\"rId2\" Type=\"%1/styles\" Target=\"styles.xml\"/>").arg(rel)
                             : QString());
    return parts;
}
