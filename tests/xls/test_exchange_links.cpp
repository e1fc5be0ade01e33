// References to other workbooks and sheets: a workbook built in code gets the SUPBOOK and
// EXTERNSHEET records its formulas need, and a package's links to other workbooks (externalLink
// parts) and an Excel 97 file's SUPBOOK, XCT and CRN records become each other, read back by
// xlrd, openpyxl and LibreOffice.
#include "XLSCell.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "ooxml/XLSPackageData.h"

#include "ApachePoi.h"
#include "BiffBytes.h"
#include "PackageBytes.h"
#include "PeerFolder.h"
#include "SofficeCsv.h"
#include "TestSupport.h"
#include "XlsErrorOf.h"

#include "platform/CompoundFile.h"

#include <QJsonArray>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// JSON as text, for comparisons that show what differs.
std::string js(const QJsonValue &v)
{
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}

QJsonArray first(const QJsonValue &v, int n)
{
    QJsonArray out;
    for (const QJsonValue &x : v.toArray())
        if (out.size() < n)
            out.append(x);
    return out;
}

class ExchangeLinks : public PeerFolderTest {
protected:
    static void formula(TSheet &s, int col, int row, const QString &text, double value)
    {
        TFormulaCellResult r;
        r.Number = value;
        s.AddFormulaCell2007(col, row, 15, ctNumberFormula, text, XLSNoSharedFormula, 0, r);
    }

    // The parts of a package as Excel writes one whose sheet S refers to sheet Data of
    // other.xlsx (B2 42, C3 27, D4 "text"): formulas with their values, and the link's part
    // with the values it keeps of the other workbook and one defined name of it.
    static QJsonObject linkedParts()
    {
        QJsonObject parts = oneSheetParts(false);
        parts[u"[Content_Types].xml"_s] =
            u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/externalLinks/externalLink1.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml\"/></Types>"_s;
        parts[u"_rels/.rels"_s] = u"<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/officeDocument\" "
                                  "Target=\"xl/workbook.xml\"/></Relationships>"_s.arg(kPkgRelNs, kRelNs);
        parts[u"xl/workbook.xml"_s] = u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                      "</sheets><externalReferences><externalReference r:id=\"rId2\"/></externalReferences></workbook>"_s
                                          .arg(kMainNs, kRelNs);
        parts[u"xl/_rels/workbook.xml.rels"_s] =
            u"<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"%2/externalLink\" Target=\"externalLinks/externalLink1.xml\"/></Relationships>"_s
                .arg(kPkgRelNs, kRelNs);
        parts[u"xl/worksheets/sheet1.xml"_s] =
            u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\"><f>[1]Data!B2</f><v>42</v></c></row>"
            "<row r=\"2\"><c r=\"A2\"><f>[1]Data!C3</f><v>27</v></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"str\"><f>[1]Data!D4</f><v>text</v></c></row>"
            "<row r=\"4\"><c r=\"A4\"><f>SUM([1]Data!B2:C3)</f><v>69</v></c></row>"
            "<row r=\"5\"><c r=\"A5\"><f>[1]!Answer*2</f><v>84</v></c></row></sheetData></worksheet>"_s
                .arg(kMainNs);
        parts[u"xl/externalLinks/externalLink1.xml"_s] =
            u"<externalLink xmlns=\"%1\" xmlns:r=\"%2\"><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Data\"/>"
            "</sheetNames><definedNames><definedName name=\"Answer\" refersTo=\"=Data!$B$2\"/></definedNames>"
            "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"2\"><cell r=\"B2\"><v>42</v></cell><cell r=\"C2\"><v>0</v></cell></row>"
            "<row r=\"3\"><cell r=\"B3\"><v>0</v></cell><cell r=\"C3\"><v>27</v></cell></row>"
            "<row r=\"4\"><cell r=\"D4\" t=\"str\"><v>text</v></cell></row></sheetData></sheetDataSet></externalBook></externalLink>"_s
                .arg(kMainNs, kRelNs);
        parts[u"xl/externalLinks/_rels/externalLink1.xml.rels"_s] =
            u"<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/externalLinkPath\" Target=\"other.xlsx\" "
            "TargetMode=\"External\"/></Relationships>"_s.arg(kPkgRelNs, kRelNs);
        return parts;
    }

    // LibreOffice's reading of the files: each converted to a package (it calculates an
    // Excel 97 file's formulas on opening, without the other workbook: from the values the
    // file keeps of it), read by openpyxl: the formulas, their values and the links' files.
    QJsonObject libreOfficeReads(const QStringList &names)
    {
        QStringList files;
        for (const QString &n : names)
            files << path(n);
        const auto lo = testsupport::convertWithSoffice(files, u"xlsx"_s, path(u"lo"_s));
        EXPECT_EQ(lo.exitCode, 0) << lo.err.toStdString();
        return peer(u"import json, os, sys, openpyxl\n"
                    "out = {}\n"
                    "for n in sys.argv[2:]:\n"
                    "    p = os.path.join(sys.argv[1], 'lo', os.path.splitext(n)[0] + '.xlsx')\n"
                    "    f = openpyxl.load_workbook(p)\n"
                    "    v = openpyxl.load_workbook(p, data_only=True).worksheets[0]\n"
                    "    ws = f.worksheets[0]\n"
                    "    out[n] = {'formulas': [ws.cell(r, 1).value for r in range(1, ws.max_row + 1)],\n"
                    "              'values': [v.cell(r, 1).value for r in range(1, ws.max_row + 1)],\n"
                    "              'files': [l.file_link.Target for l in f._external_links if l.file_link]}\n"
                    "print(json.dumps(out))\n"_s,
                    names);
    }
};

} // namespace

// Formulas set in code that refer to another workbook and to another sheet: the file holds the
// SUPBOOK and EXTERNSHEET entries their tokens name (xlrd's record view), and LibreOffice reads
// the reference to the other file as a link to it and calculates the one to the sheet.
TEST_F(ExchangeLinks, FormulasBuiltInCodeGetTheReferencesTheyName)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.Sheets()[0];
    s.SetName(u"S"_s);
    TSheet &t = *wb.Sheets().Add();
    t.SetName(u"T"_s);
    t.SetAsInteger(0, 0, 5);
    formula(s, 0, 0, u"'C:\\d\\[b.xls]Data'!B2"_s, 42);
    formula(s, 0, 1, u"T!A1+1"_s, 6);
    EXPECT_TRUE(write(wb, u"links.xls"_s).isEmpty());

    const QJsonObject xlrd = peer(u"import json, os, sys, xlrd\n"
                                  "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'links.xls'))\n"
                                  "s = b.sheet_by_index(0)\n"
                                  "print(json.dumps({'values': [s.cell_value(r, 0) for r in range(s.nrows)],\n"
                                  "                  'books': len(b._supbook_types),\n"
                                  "                  'externsheet': [list(e) for e in b._externsheet_info]}))\n"_s);
    EXPECT_EQ(xlrd.value(u"values"_s).toArray(), (QJsonArray{42.0, 6.0}));
    EXPECT_EQ(xlrd.value(u"books"_s).toInt(), 2);
    EXPECT_EQ(xlrd.value(u"externsheet"_s).toArray().size(), 2);

    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const auto lo = testsupport::convertWithSoffice({path(u"links.xls"_s)}, u"xlsx"_s, path(u"lo"_s));
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    const QJsonObject got = peer(u"import json, os, sys, zipfile, openpyxl\n"
                                 "p = os.path.join(sys.argv[1], 'lo', 'links.xlsx')\n"
                                 "ws = openpyxl.load_workbook(p).worksheets[0]\n"
                                 "z = zipfile.ZipFile(p)\n"
                                 "rels = [n for n in z.namelist() if n.startswith('xl/externalLinks/_rels/')]\n"
                                 "print(json.dumps({'A1': ws['A1'].value, 'A2': ws['A2'].value,\n"
                                 "                  'link': z.read(rels[0]).decode() if rels else ''}))\n"_s);
    EXPECT_EQ(got.value(u"A1"_s).toString().toStdString(), "=[1]Data!B2");
    EXPECT_EQ(got.value(u"A2"_s).toString().toStdString(), "=T!A1+1");
    EXPECT_TRUE(got.value(u"link"_s).toString().contains(u"d/b.xls\""_s)) << got.value(u"link"_s).toString().toStdString();
}

// A formula set in code after an Excel 97 file was read, whose reference needs an entry the
// file's EXTERNSHEET lacks: the copy keeps the cell's value and names the formula rather than
// write tokens that name no sheet.
TEST_F(ExchangeLinks, AReferenceAddedToAReadWorkbookIsNamedNotWrittenBroken)
{
    {
        TXLSWorkbook wb;
        wb.Sheets()[0]->SetAsInteger(0, 0, 1);
        write(wb, u"plain.xls"_s);
    }
    TXLSWorkbook wb;
    wb.SetFilename(path(u"plain.xls"_s));
    wb.Read();
    formula(*wb.Sheets()[0], 1, 0, u"'C:\\d\\[b.xls]Data'!B2"_s, 42);
    const QStringList left = write(wb, u"added.xls"_s);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains(u"B1"_s)) << left[0].toStdString();
    const QJsonObject xlrd = peer(u"import json, os, sys, xlrd\n"
                                  "s = xlrd.open_workbook(os.path.join(sys.argv[1], 'added.xls')).sheet_by_index(0)\n"
                                  "print(json.dumps({'B1': [s.cell_type(0, 1), s.cell_value(0, 1)]}))\n"_s);
    EXPECT_EQ(xlrd.value(u"B1"_s).toArray(), (QJsonArray{2, 42.0}));
}

// A package's link to another workbook (Excel's form, LibreOffice's and openpyxl's, which keeps
// no values in the cells) read and copied to Excel 97: the copy holds the SUPBOOK with the values
// kept of the other workbook (XCT, CRN) and the formulas refer to it; LibreOffice calculates
// them from those values and writes them back as links, and the copy names nothing.
TEST_F(ExchangeLinks, APackagesLinksToOtherWorkbooksGoIntoAnExcel97Copy)
{
    buildPackage(path(u"excel.xlsx"_s), linkedParts());
    QStringList sources{u"excel.xlsx"_s};
    peer(u"import os, sys, openpyxl\n"
         "openpyxl.load_workbook(os.path.join(sys.argv[1], 'excel.xlsx')).save(os.path.join(sys.argv[1], 'openpyxl.xlsx'))\n"_s);
    sources << u"openpyxl.xlsx"_s;
    const bool soffice = !testsupport::sofficePath().isEmpty();
    if (soffice) {
        const auto lo = testsupport::convertWithSoffice({path(u"excel.xlsx"_s)}, u"xlsx"_s, path(u"calc"_s));
        ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
        ASSERT_TRUE(QFile::copy(path(u"calc/excel.xlsx"_s), path(u"calc.xlsx"_s)));
        sources << u"calc.xlsx"_s;
    }
    QStringList copies;
    for (const QString &source : sources) {
        SCOPED_TRACE(source.toStdString());
        auto wb = read(source);
        const QString copy = QString(source).replace(u".xlsx"_s, u".xls"_s);
        EXPECT_EQ(write(*wb, copy).join(u'\n').toStdString(), "");
        copies << copy;
    }
    const QJsonObject xlrd = peer(u"import json, os, sys, xlrd\n"
                                  "out = {}\n"
                                  "for n in sys.argv[2:]:\n"
                                  "    b = xlrd.open_workbook(os.path.join(sys.argv[1], n))\n"
                                  "    s = b.sheet_by_index(0)\n"
                                  "    out[n] = {'values': [s.cell_value(r, 0) for r in range(3)], 'books': b._supbook_types}\n"
                                  "print(json.dumps(out))\n"_s,
                                  copies);
    for (const QString &copy : copies) {
        SCOPED_TRACE(copy.toStdString());
        const QJsonObject o = xlrd.value(copy).toObject();
        EXPECT_EQ(js(o.value(u"values"_s)), js(QJsonArray{42.0, 27.0, u"text"_s}));
        EXPECT_TRUE(o.value(u"books"_s).toArray().contains(2)) << "no SUPBOOK of another workbook";
    }
    if (apachepoi::installed()) {
        QStringList files;
        for (const QString &copy : copies)
            files << path(copy);
        const auto poi = apachepoi::run(u"PoiLinks"_s, files);
        ASSERT_EQ(poi.exitCode, 0) << poi.err.toStdString();
        const QStringList lines = QString::fromUtf8(poi.out).split(u'\n');
        // The file as each package gives it (LibreOffice's relative to its own folder).
        const auto has = [&](const QString &copy, const char *row, const char *cell, const char *value) {
            return std::any_of(lines.begin(), lines.end(), [&](const QString &l) {
                return l.startsWith(copy + u' ' + QLatin1StringView(row) + u' ') && l.contains(u"other.xlsx]Data"_s) &&
                       l.contains(QLatin1StringView(cell)) && l.endsWith(u" | "_s + QLatin1StringView(value));
            });
        };
        for (const QString &copy : copies) {
            SCOPED_TRACE(copy.toStdString());
            EXPECT_TRUE(has(copy, "0", "!B2", "42.0")) << poi.out.toStdString();
            EXPECT_TRUE(has(copy, "2", "!D4", "text"));
        }
    }
    if (!soffice)
        GTEST_SKIP() << "LibreOffice is not installed";
    const QJsonObject lo = libreOfficeReads(copies);
    for (const QString &copy : copies) {
        SCOPED_TRACE(copy.toStdString());
        const QJsonObject o = lo.value(copy).toObject();
        // A name's case is no part of it (LibreOffice's own package writes it in capitals).
        EXPECT_EQ(QString::fromStdString(js(o.value(u"formulas"_s))).toUpper().toStdString(),
                  R"x(["=[1]DATA!B2","=[1]DATA!C3","=[1]DATA!D4","=SUM([1]DATA!B2:C3)","=[1]!ANSWER*2"])x");
        // LibreOffice calculates no name of another workbook from an Excel 97 file.
        EXPECT_EQ(js(first(o.value(u"values"_s), 4)), js(QJsonArray{42, 27, u"text"_s, 69}));
        ASSERT_EQ(o.value(u"files"_s).toArray().size(), 1);
        EXPECT_TRUE(o.value(u"files"_s).toArray()[0].toString().endsWith(u"other.xlsx"_s));
    }
}

// An Excel 97 file's references to other workbooks (LibreOffice's file, with the values it
// keeps of the other workbook, and one built in code) copied to a package: the copy has a link
// part for each other workbook and the formulas name it as [n]; openpyxl reads the links, and
// LibreOffice calculates the formulas from the values the links keep (the string result
// LibreOffice's own file keeps as 0 comes back as the text).
TEST_F(ExchangeLinks, AnExcel97FilesReferencesToOtherWorkbooksBecomeLinksOfACopy)
{
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    buildPackage(path(u"excel.xlsx"_s), linkedParts());
    const auto made = testsupport::convertWithSoffice({path(u"excel.xlsx"_s)}, u"xls"_s, path(u"calc"_s));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    {
        auto wb = read(u"calc/excel.xls"_s);
        EXPECT_EQ(write(*wb, u"calc.xlsx"_s).join(u'\n').toStdString(), "");
    }
    {
        TXLSWorkbook wb;
        TSheet &s = *wb.Sheets()[0];
        s.SetName(u"S"_s);
        formula(s, 0, 0, u"'C:\\d\\[b.xls]Data'!B2"_s, 42);
        formula(s, 0, 1, u"'C:\\d\\[b.xls]My Data'!B2*2"_s, 6);
        write(wb, u"code.xls"_s);
        auto back = read(u"code.xls"_s);
        EXPECT_EQ(write(*back, u"code.xlsx"_s).join(u'\n').toStdString(), "");
    }
    {
        // An Excel 97 file of ours with a defined name of the other workbook.
        auto wb = read(u"excel.xlsx"_s);
        write(*wb, u"ours.xls"_s);
        auto back = read(u"ours.xls"_s);
        EXPECT_EQ(write(*back, u"ours.xlsx"_s).join(u'\n').toStdString(), "");
    }
    const QJsonObject got = peer(u"import json, os, sys, openpyxl\n"
                                 "out = {}\n"
                                 "for n in ['calc.xlsx', 'code.xlsx', 'ours.xlsx']:\n"
                                 "    b = openpyxl.load_workbook(os.path.join(sys.argv[1], n))\n"
                                 "    ws = b.worksheets[0]\n"
                                 "    out[n] = {'formulas': [ws.cell(r, 1).value for r in range(1, ws.max_row + 1)],\n"
                                 "              'links': [[l.file_link.Target, [s.val if hasattr(s, 'val') else s for s in l.externalBook.sheetNames.sheetName]]\n"
                                 "                        for l in b._external_links],\n"
                                 "              'names': [[d.name, d.refersTo] for l in b._external_links\n"
                                 "                        for d in (l.externalBook.definedNames or [])]}\n"
                                 "print(json.dumps(out))\n"_s);
    const QJsonObject calc = got.value(u"calc.xlsx"_s).toObject(), code = got.value(u"code.xlsx"_s).toObject();
    const QJsonObject ours = got.value(u"ours.xlsx"_s).toObject();
    EXPECT_EQ(js(ours.value(u"formulas"_s)),
              js(QJsonArray{u"=[1]Data!B2"_s, u"=[1]Data!C3"_s, u"=[1]Data!D4"_s, u"=SUM([1]Data!B2:C3)"_s, u"=[1]!Answer*2"_s}));
    EXPECT_EQ(js(ours.value(u"links"_s)), R"([["other.xlsx",["Data"]]])");
    EXPECT_EQ(js(ours.value(u"names"_s)), R"([["Answer","=Data!$B$2"]])");
    // (LibreOffice's Excel 97 file holds the name of the other workbook in A5 as a text.)
    EXPECT_EQ(js(first(calc.value(u"formulas"_s), 4)),
              js(QJsonArray{u"=[1]Data!B2"_s, u"=[1]Data!C3"_s, u"=[1]Data!D4"_s, u"=SUM([1]Data!B2:C3)"_s}));
    ASSERT_EQ(calc.value(u"links"_s).toArray().size(), 1);
    EXPECT_TRUE(calc.value(u"links"_s).toArray()[0].toArray()[0].toString().endsWith(u"other.xlsx"_s));
    EXPECT_EQ(js(code.value(u"formulas"_s)), js(QJsonArray{u"=[1]Data!B2"_s, u"='[1]My Data'!B2*2"_s}));
    EXPECT_EQ(js(code.value(u"links"_s)), R"([["file:///C:/d/b.xls",["Data","My Data"]]])");

    const auto csv = sofficecsv::convert(path(QString()), {path(u"calc.xlsx"_s)}, true);
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    QStringList lines;
    ASSERT_TRUE(sofficecsv::lines(path(QString()), u"calc"_s, lines));
    EXPECT_EQ(lines.mid(0, 4).join(u','), u"42,27,text,69"_s);
}

// Formulas built in code that name another workbook in brackets without a folder, with or
// without quotes, also for a defined name of it: both writers make the reference (a SUPBOOK,
// a link part), read back by LibreOffice and openpyxl as written.
TEST_F(ExchangeLinks, FormulasBuiltInCodeNameOtherWorkbooksInBrackets)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.Sheets()[0];
    s.SetName(u"S"_s);
    formula(s, 0, 0, u"[other.xls]Data!B2"_s, 42);
    formula(s, 0, 1, u"'[other.xls]My Data'!C3+1"_s, 28);
    formula(s, 0, 2, u"SUM([other.xls]Data!B2:C3)"_s, 69);
    EXPECT_EQ(write(wb, u"code.xls"_s).join(u'\n').toStdString(), "");
    EXPECT_EQ(write(wb, u"code.xlsx"_s).join(u'\n').toStdString(), "");
    // The texts the workbook gives of them encode again.
    auto back = read(u"code.xls"_s);
    EXPECT_EQ(back->FormulaHandler().GetFormulaText(0, 0, 1), u"'[other.xls]My Data'!C3+1"_s);

    const QJsonObject mine = peer(u"import json, os, sys, openpyxl\n"
                                  "b = openpyxl.load_workbook(os.path.join(sys.argv[1], 'code.xlsx'))\n"
                                  "ws = b.worksheets[0]\n"
                                  "print(json.dumps({'formulas': [ws.cell(r, 1).value for r in range(1, 4)],\n"
                                  "                  'files': [l.file_link.Target for l in b._external_links]}))\n"_s);
    const QJsonArray expected{u"=[1]Data!B2"_s, u"='[1]My Data'!C3+1"_s, u"=SUM([1]Data!B2:C3)"_s};
    EXPECT_EQ(js(mine.value(u"formulas"_s)), js(expected));
    EXPECT_EQ(js(mine.value(u"files"_s)), js(QJsonArray{u"other.xls"_s}));
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const QJsonObject lo = libreOfficeReads({u"code.xls"_s});
    EXPECT_EQ(js(lo.value(u"code.xls"_s).toObject().value(u"formulas"_s)), js(expected));
}

// A package's reference over two sheets of another workbook ("[1]Data:Other!B2", as Excel and
// LibreOffice write it): the Excel 97 copy keeps the formula over both sheets of the link, not
// only its value; a sheet the link lacks on either side is named.
TEST_F(ExchangeLinks, AReferenceOverSheetsOfALinkGoesIntoAnExcel97Copy)
{
    QJsonObject parts = linkedParts();
    QString link = parts[u"xl/externalLinks/externalLink1.xml"_s].toString();
    link.replace(u"<sheetName val=\"Data\"/>"_s, u"<sheetName val=\"Data\"/><sheetName val=\"Other\"/>"_s);
    parts[u"xl/externalLinks/externalLink1.xml"_s] = link;
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\"><f>SUM([1]Data:Other!B2)</f><v>47</v></c>"
        "<c r=\"B1\"><f>SUM([1]other:DATA!B2)</f><v>47</v></c></row></sheetData></worksheet>"_s.arg(kMainNs);
    buildPackage(path(u"spans.xlsx"_s), parts);
    {
        auto wb = read(u"spans.xlsx"_s);
        EXPECT_EQ(write(*wb, u"spans.xls"_s).join(u'\n').toStdString(), "");
    }
    auto back = read(u"spans.xls"_s);
    const TSheet &s = *back->Sheets()[0];
    EXPECT_EQ(s.GetFormulaText(0, 0).toStdString(), "SUM('[other.xlsx]Data:Other'!B2)");
    EXPECT_EQ(s.GetFormulaText(1, 0).toStdString(), "SUM('[other.xlsx]Data:Other'!B2)");
    EXPECT_EQ(s.GetAsFloat(0, 0), 47.0);

    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\"><f>SUM([1]Data:Nope!B2)</f><v>47</v></c>"
        "</row></sheetData></worksheet>"_s.arg(kMainNs);
    buildPackage(path(u"nope.xlsx"_s), parts);
    auto wb = read(u"nope.xlsx"_s);
    const QStringList left = write(*wb, u"nope.xls"_s);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains(u"Data:Nope"_s)) << left[0].toStdString();
}

// Damaged links of a package: a link naming no part, a part the package does not hold, a
// link naming no file, bad XML, cells out of place or of bad values give clear errors; values
// an Excel 97 cache has no room for (beyond its sheet, past 32,767 of a workbook) are read and
// named by an Excel 97 copy, and so are formulas that name a link the package does not have
// (SheetJS and exceljs write the formulas of a package they read without its links) or a sheet
// the link does not name.
TEST_F(ExchangeLinks, DamagedLinksOfAPackageGiveClearErrors)
{
    const QString link = u"xl/externalLinks/externalLink1.xml"_s, linkRels = u"xl/externalLinks/_rels/externalLink1.xml.rels"_s;
    const auto cell = [](const QString &c) {
        return u"<externalLink xmlns=\"%1\" xmlns:r=\"%2\"><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Data\"/></sheetNames>"
               "<sheetDataSet><sheetData sheetId=\"0\"><row>%3</row></sheetData></sheetDataSet></externalBook></externalLink>"_s
            .arg(kMainNs, kRelNs, c);
    };
    struct Case {
        const char *name;
        QString part;   // empty: the part goes
        QString text;
        const char *error;   // none: read, and the Excel 97 copy names what named says
        const char *named = nullptr;
        int count = 0;   // lines of the copy's list that name it
    };
    QString many;   // more values than an Excel 97 cache of one workbook takes
    for (int r = 1; r <= 40000; ++r)
        many += u"<cell r=\"A%1\"><v>%1</v></cell>"_s.arg(r);
    const QString noLinks = u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                            "</sheets></workbook>"_s.arg(kMainNs, kRelNs);
    const Case cases[] = {
        {"no relationship", u"xl/_rels/workbook.xml.rels"_s,
         u"<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "</Relationships>"_s.arg(kPkgRelNs, kRelNs),
         "The link to another workbook rId2 names no part of the package"},
        {"no part", link, QString(),
         "The link to another workbook rId2 names the part xl/externalLinks/externalLink1.xml, which the package does not hold"},
        {"no file", linkRels, QString(), "The link to another workbook in xl/externalLinks/externalLink1.xml names no file"},
        {"bad XML", link, u"<externalLink xmlns=\"%1\"><externalBook>"_s.arg(kMainNs), ""},
        {"bad reference", link, cell(u"<cell r=\"XFE1\"><v>1</v></cell>"_s), "Invalid cell reference \"XFE1\""},
        {"bad number", link, cell(u"<cell r=\"A1\"><v>x</v></cell>"_s), "Invalid number \"x\" in cell A1"},
        {"bad error", link, cell(u"<cell r=\"A1\" t=\"e\"><v>#OOPS</v></cell>"_s), "Unknown error value \"#OOPS\""},
        {"bad sheet", link,
         u"<externalLink xmlns=\"%1\"><externalBook xmlns:r=\"%2\" r:id=\"rId1\"><sheetDataSet><sheetData sheetId=\"0\"/>"
         "</sheetDataSet></externalBook></externalLink>"_s.arg(kMainNs, kRelNs),
         "gives values of sheet 0, beyond its sheets"},
        {"beyond Excel 97", link, cell(u"<cell r=\"IW1\"><v>1</v></cell><cell r=\"A70000\"><v>2</v></cell>"_s), nullptr,
         "2 value(s) a package keeps of other workbooks", 1},
        {"many values", link, cell(many), nullptr, "7233 value(s) a package keeps of other workbooks", 1},
        {"no links", u"xl/workbook.xml"_s, noLinks, nullptr, "(The workbook has no link [1] to the cells of another workbook)", 5},
        {"no sheet", link, cell(QString()).replace(u"\"Data\""_s, u"\"Other\""_s), nullptr,
         "(The link [1] to another workbook names no sheet \"Data\")", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject parts = linkedParts();
        if (c.text.isNull())
            parts.remove(c.part);
        else
            parts[c.part] = c.text;
        const QString name = QString::fromLatin1(c.name).replace(u' ', u'_') + u".xlsx"_s;
        buildPackage(path(name), parts);
        TXLSWorkbook wb;
        wb.SetFilename(path(name));
        const QString error = errorOf([&] { wb.Read(); });
        if (c.error) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QStringList left = write(wb, QString(name).replace(u".xlsx"_s, u".xls"_s));
        EXPECT_EQ(left.filter(QString::fromUtf8(c.named)).size(), c.count) << left.join(u'\n').toStdString();
    }
}

// The values an Excel 97 file keeps of another workbook, one of them damaged (its CRN record
// cut short inside it, a number that is not finite, a value of an unknown kind): the package
// copy keeps the others, and the save names the one it leaves out.
TEST_F(ExchangeLinks, DamagedValuesKeptOfAnotherWorkbookAreNamedByThePackageCopy)
{
    buildPackage(path(u"excel.xlsx"_s), linkedParts());
    {
        auto wb = read(u"excel.xlsx"_s);
        write(*wb, u"ours.xls"_s);
    }
    QFile file(path(u"ours.xls"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stream = biffbytes::workbookStream(file.readAll());
    // The first CRN record holds B2 (42) and C2 (0) of the other workbook's sheet Data.
    const struct {
        const char *what;
        std::function<QByteArray(const QByteArray &)> damage;   // of the CRN record's data
    } cases[] = {
        {"cut short inside C2", [](const QByteArray &d) { return d.left(4 + 9 + 3); }},
        {"C2 not finite", [](const QByteArray &d) { return d.left(14) + biffbytes::build::f64(qInf()); }},
        {"C2 of an unknown kind", [](const QByteArray &d) { return d.left(13) + char(7) + d.mid(14); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray damaged;
        bool done = false;
        for (const biffbytes::Rec &r : biffbytes::records(stream)) {
            QByteArray data = r.data;
            if (r.id == 0x005A && !done) {
                ASSERT_EQ(data.size(), 4 + 2 * 9);
                ASSERT_EQ(biffbytes::u16(data, 2), 1);   // row 2
                data = c.damage(data);
                done = true;
            }
            damaged += biffbytes::build::rec(r.id, data);
        }
        ASSERT_TRUE(done);
        platform::cfb::Document doc;
        doc.root().createStream(u"Workbook"_s).data() = damaged;
        doc.saveToFile(path(u"cut.xls"_s));

        auto wb = read(u"cut.xls"_s);
        EXPECT_EQ(write(*wb, u"cut.xlsx"_s).join(u'\n').toStdString(),
                  "1 value(s) the workbook keeps of other workbooks, cut short or damaged, left out");
        const QJsonObject got = peer(u"import json, os, re, sys, zipfile\n"
                                     "z = zipfile.ZipFile(os.path.join(sys.argv[1], 'cut.xlsx'))\n"
                                     "x = z.read('xl/externalLinks/externalLink1.xml').decode('utf-8')\n"
                                     "print(json.dumps({'cells': re.findall(r'<cell r=\"([A-Z]+[0-9]+)\"[^>]*><v>([^<]*)</v>', x)}))\n"_s);
        EXPECT_EQ(js(got.value(u"cells"_s)), R"([["B2","42"],["B3","0"],["C3","27"],["D4","text"]])");
    }
}

// A package's link to another workbook whose sheets or names grow by references set in code
// after the read ([other.xlsx]Extra; a name Total of it, upper case as the encoder writes it):
// the copy's link part is made anew with them (openpyxl reads the sheets, the names and the
// values kept), so that its formulas name what the link holds and the copy reads back into an
// Excel 97 file whole; a reference to a sheet the link has leaves the part as it was.
TEST_F(ExchangeLinks, ALinkGrownByReferencesSetInCodeIsWrittenAnew)
{
    buildPackage(path(u"excel.xlsx"_s), linkedParts());
    const struct {
        const char *what;
        QString formula;
        const char *sheets, *names;
    } cases[] = {
        {"a sheet added", u"'[other.xlsx]Extra'!A1"_s, R"(["Data","Extra"])", R"(["Answer"])"},
        {"a name added", u"[other.xlsx]!Total"_s, R"(["Data"])", R"(["Answer","TOTAL"])"},
        {"a sheet it has", u"'[other.xlsx]Data'!C3"_s, R"(["Data"])", R"(["Answer"])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto wb = read(u"excel.xlsx"_s);
        std::vector<std::uint8_t> buf(1024);
        const int n = wb->FormulaHandler().EncodeFormula(c.formula, 0, false, int(buf.size()), buf.data());
        wb->Sheets()[0]->AddFormulaCell(1, 0, 15, ctNumberFormula, QByteArray(reinterpret_cast<const char *>(buf.data()), n),
                                        std::uint32_t(wb->FormulaHandler().TokenSize()), TFormulaCellResult{});
        EXPECT_EQ(write(*wb, u"grown.xlsx"_s).join(u'\n').toStdString(), "");
        const QJsonObject got = peer(u"import json, os, sys, openpyxl\n"
                                     "b = openpyxl.load_workbook(os.path.join(sys.argv[1], 'grown.xlsx'))\n"
                                     "l = b._external_links[0].externalBook\n"
                                     "print(json.dumps({'sheets': [s.val if hasattr(s, 'val') else s for s in l.sheetNames.sheetName],\n"
                                     "                  'names': [d.name for d in (l.definedNames or [])],\n"
                                     "                  'values': [[c.r, c.v] for d in l.sheetDataSet.sheetData for r in d.row for c in r.cell],\n"
                                     "                  'links': len(b._external_links)}))\n"_s);
        EXPECT_EQ(js(got.value(u"sheets"_s)), c.sheets);
        EXPECT_EQ(js(got.value(u"names"_s)), c.names);
        EXPECT_EQ(js(got.value(u"values"_s)), R"([["B2","42"],["C2","0"],["B3","0"],["C3","27"],["D4","text"]])");
        EXPECT_EQ(got.value(u"links"_s).toInt(), 1);
        auto back = read(u"grown.xlsx"_s);
        EXPECT_EQ(write(*back, u"grown.xls"_s).join(u'\n').toStdString(), "");
    }
}
