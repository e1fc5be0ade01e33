// Formulas between Excel 97 files and packages: the values array formulas calculated, names
// that hold a union or an array constant, a package's shared formulas, functions newer than
// Excel 97 and the texts around them, read back by xlrd, openpyxl and LibreOffice.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "ooxml/XLSPackageData.h"

#include "BiffBytes.h"
#include "PackageBytes.h"
#include "PeerFolder.h"
#include "SofficeCsv.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

class ExchangeFormulas : public PeerFolderTest {
protected:
    // The package or Excel 97 file read and written again as the other name.
    QStringList copy(const QString &from, const QString &to)
    {
        auto wb = read(from);
        return write(*wb, to);
    }

    static bool have(const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

    // The first sheet's values as LibreOffice calculates them, one CSV line per row, of each
    // file; recalculating packages too.
    QMap<QString, QString> libreOffice(const QStringList &names)
    {
        QStringList files;
        for (const QString &n : names)
            files << path(n);
        const auto r = sofficecsv::convert(dir.path(), files, true);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QMap<QString, QString> out;
        for (const QString &n : names) {
            QStringList lines;
            const QString base = n.section(u'.', 0, -2);
            out[n] = sofficecsv::lines(dir.path(), base, lines) ? lines.join(u'\n') : u"(missing)"_s;
        }
        return out;
    }

    // LibreOffice's Excel 97 file of the folder's file (the same name, .xls).
    bool libreOfficeExcel97(const QString &name)
    {
        const auto r = testsupport::runSoffice({u"--convert-to"_s, u"xls"_s, u"--outdir"_s, dir.path(), path(name)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.exitCode == 0 && QFile::exists(path(name.section(u'.', 0, -2) + u".xls"_s));
    }

    // The first sheet's cells as xlrd reads an Excel 97 file: [type, value] by "row,col".
    QJsonObject xlrdCells(const QString &name)
    {
        return peer(u"import sys, os, json, xlrd\n"
                    "s = xlrd.open_workbook(os.path.join(sys.argv[1], sys.argv[2])).sheet_by_index(0)\n"
                    "print(json.dumps({'%d,%d' % (r, c): [s.cell_type(r, c), s.cell_value(r, c)]\n"
                    "                  for r in range(s.nrows) for c in range(s.ncols) if s.cell_type(r, c)}))\n"_s,
                    {name});
    }

    // The first sheet's cells as openpyxl reads a package: the values it stored (formulas'
    // calculated values) by coordinate, and the formulas' texts.
    QJsonObject openpyxlValues(const QString &name, bool formulas = false)
    {
        return peer(u"import sys, os, json, openpyxl\n"
                    "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], sys.argv[2]), data_only=sys.argv[3] == '0').worksheets[0]\n"
                    "print(json.dumps({c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}))\n"_s,
                    {name, formulas ? u"1"_s : u"0"_s});
    }
};

} // namespace

// The value an array formula of an Excel 97 file calculated is a number, a Boolean, an error or
// a text (LibreOffice writes the first three): each reads as what it is, and each copy keeps it.
TEST_F(ExchangeFormulas, ArrayFormulaValuesOfEveryKindKeepTheirKind)
{
    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, openpyxl\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 1; ws['A2'] = 2; ws['A3'] = 3\n"
         "for c, ref, f in [('B1', 'B1:B2', '=1/0'), ('C1', 'C1', '=SUM(A1:A3*2)'), ('D1', 'D1', '=FOOBAR(1)')]:\n"
         "    ws[c] = f; ws.formula_attributes[c] = {'t': 'array', 'ref': ref}\n"
         "wb.save(os.path.join(sys.argv[1], 'arr.xlsx'))\n"_s);
    ASSERT_TRUE(libreOfficeExcel97(u"arr.xlsx"_s));
    const QJsonObject original = xlrdCells(u"arr.xls"_s);

    struct Case {
        int col, row;
        const char *cell, *key;  // the coordinate, and xlrd's "row,col"
        const char *text;        // as this library reads it
        int xlrdType;            // 1 text, 2 number, 5 error
        QJsonValue xlrdValue;
        QJsonValue openpyxlValue;
    };
    const Case cases[] = {
        {1, 0, "B1", "0,1", "#DIV/0!", 5, 7, u"#DIV/0!"_s},
        {1, 1, "B2", "1,1", "#DIV/0!", 5, 7, u"#DIV/0!"_s},
        {2, 0, "C1", "0,2", "12", 2, 12.0, 12},
        {3, 0, "D1", "0,3", "#NAME?", 5, 0x1D, u"#NAME?"_s},
    };
    for (const Case &c : cases) {
        const QJsonArray o = original.value(QLatin1StringView(c.key)).toArray();
        ASSERT_EQ(o.at(0).toInt(), c.xlrdType) << "LibreOffice's file, " << c.cell;
    }
    auto wb = read(u"arr.xls"_s);
    TSheet *s = wb->Sheets()[0];
    for (const Case &c : cases)
        EXPECT_EQ(s->GetAsString(c.col, c.row), QString::fromLatin1(c.text)) << c.cell;
    EXPECT_EQ(s->GetCellType(1, 0), int(ctNumberArrayFormula));

    write(*wb, u"out.xls"_s);
    write(*wb, u"out.xlsx"_s);
    const QJsonObject xlrd = xlrdCells(u"out.xls"_s);
    const QJsonObject openpyxl = openpyxlValues(u"out.xlsx"_s);
    const QJsonObject formulas = openpyxlValues(u"out.xlsx"_s, true);
    for (const Case &c : cases) {
        const QJsonArray x = xlrd.value(QLatin1StringView(c.key)).toArray();
        EXPECT_EQ(x.at(0).toInt(), c.xlrdType) << c.cell;
        EXPECT_EQ(x.at(1), c.xlrdValue) << c.cell;
        EXPECT_EQ(openpyxl.value(QLatin1StringView(c.cell)), c.openpyxlValue) << c.cell;
    }
    EXPECT_EQ(formulas.value(u"B1"_s).toString(), u"=1/0"_s);
    auto back = read(u"out.xlsx"_s);
    EXPECT_EQ(back->Sheets()[0]->GetAsString(1, 0), u"#DIV/0!"_s);
}

// The array formulas of an Excel 4.0 and of an Excel 2.1 worksheet (an ARRAY record after the
// first cell, the other cells naming it; Excel 2.1 writes the record and the cells' token with
// 8-bit sizes and columns): every cell reads as the value it holds and shows the array's
// formula, and both copies hold an array formula that LibreOffice calculates to the same
// values, where they held #REF! (Excel 4.0) and plain formulas (Excel 2.1) before.
TEST_F(ExchangeFormulas, ArrayFormulasOfExcel4AndExcel21WorksheetsStayArrays)
{
    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    // {=A1:A3*2} over C1:C3 (numbers) and {=A1:A2>1} over D1:D2 (Booleans: FALSE, TRUE).
    const QByteArray times2 = le16(0xC000) + le16(0xC002) + char(0) + char(0);
    const QByteArray greater = le16(0xC000) + le16(0xC001) + char(0) + char(0);
    const struct {
        int col;
        QByteArray area;   // rows and columns of the ARRAY record
        QByteArray code;
        QByteArray values[3];
    } arrays[] = {
        {2, le16(0) + le16(2) + char(2) + char(2), "\x65"_ba + times2 + "\x1E\x02\x00\x05"_ba, {f64(2), f64(4), f64(6)}},
        {3, le16(0) + le16(1) + char(3) + char(3), "\x65"_ba + greater + "\x1E\x01\x00\x0D"_ba,
         {"\x01\x00\x00\x00\x00\x00\xFF\xFF"_ba, "\x01\x00\x01\x00\x00\x00\xFF\xFF"_ba, {}}},
    };
    struct Case {
        int col, row;
        const char *cell, *text, *formula;
        const char *csv;   // as LibreOffice calculates it
    } const cases[] = {
        {2, 0, "C1", "2", "A1:A3*2", "2"}, {2, 1, "C2", "4", "A1:A3*2", "4"}, {2, 2, "C3", "6", "A1:A3*2", "6"},
        // LibreOffice's CSV gives an array's Booleans as numbers, of the original file too.
        {3, 0, "D1", "FALSE", "A1:A2>1", "0"}, {3, 1, "D2", "TRUE", "A1:A2>1", "1"},
    };
    QStringList files;   // of both versions, for LibreOffice
    for (const bool biff2 : {false, true}) {
        SCOPED_TRACE(biff2 ? "Excel 2.1" : "Excel 4.0");
        const QString v = biff2 ? u"2"_s : u"4"_s;
        // The records of each version: a number cell, a formula cell with its value and code,
        // an ARRAY record.
        const auto number = [biff2](int row, double value) {
            return biff2 ? rec(0x0003, le16(row) + le16(0) + QByteArray(3, '\0') + f64(value))
                         : rec(0x0203, cellHead(0, row, 15) + f64(value));
        };
        const auto formula = [biff2](int col, int row, const QByteArray &value, const QByteArray &code) {
            return biff2 ? rec(0x0006, le16(row) + le16(col) + QByteArray(3, '\0') + value + char(0) + char(code.size()) + code)
                         : rec(0x0406, cellHead(col, row, 15) + value + le16(0) + le16(int(code.size())) + code);
        };
        const auto array = [biff2](const QByteArray &area, const QByteArray &code) {
            return biff2 ? rec(0x0021, area + char(0) + char(code.size()) + code)
                         : rec(0x0221, area + le16(0) + le16(int(code.size())) + code);
        };
        QByteArray b = biff2 ? rec(0x0009, le16(2) + le16(0x0010)) : rec(0x0409, le16(0) + le16(0x0010) + le16(0)) + rec(0x0042, le16(1252));
        for (int i = 0; i < 16 && !biff2; ++i)
            b += rec(0x0443, QByteArray(12, '\0'));
        for (int r = 0; r < 3; ++r)
            b += number(r, r + 1);
        for (int r = 0; r < 3; ++r) {
            for (const auto &a : arrays) {
                if (a.values[r].isEmpty())
                    continue;
                const QByteArray first = "\x01"_ba + le16(0) + (biff2 ? QByteArray(1, char(a.col)) : le16(a.col));
                b += formula(a.col, r, a.values[r], first);
                if (r == 0)
                    b += array(a.area, a.code);
            }
        }
        b += eof();
        QFile f(path(u"arr"_s + v + u".xls"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
        f.close();

        auto wb = read(u"arr"_s + v + u".xls"_s);
        TSheet *s = wb->Sheets()[0];
        for (const Case &c : cases) {
            EXPECT_EQ(s->GetAsString(c.col, c.row).toStdString(), c.text) << c.cell;
            EXPECT_EQ(s->GetFormulaText(c.col, c.row).toStdString(), c.formula) << c.cell;
        }
        EXPECT_TRUE(write(*wb, u"out"_s + v + u".xls"_s).isEmpty());
        EXPECT_TRUE(write(*wb, u"out"_s + v + u".xlsx"_s).isEmpty());

        const QJsonObject formulas = openpyxlValues(u"out"_s + v + u".xlsx"_s, true);
        EXPECT_EQ(formulas.value(u"C1"_s).toString().toStdString(), "=A1:A3*2");
        EXPECT_EQ(formulas.value(u"D1"_s).toString().toStdString(), "=A1:A2>1");
        // An ARRAY record too short for its head is a bad record, not a read past its end.
        QFile cut(path(u"cut"_s + v + u".xls"_s));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        const qsizetype at = b.indexOf(array(arrays[0].area, arrays[0].code));
        ASSERT_GT(at, 0);
        cut.write(b.left(at) + rec(biff2 ? 0x0021 : 0x0221, arrays[0].area + char(0)) + eof());
        cut.close();
        try {
            read(u"cut"_s + v + u".xls"_s);
            ADD_FAILURE() << "no error";
        } catch (const EXLSError &e) {
            EXPECT_TRUE(e.message().contains(u"Bad record"_s)) << e.message().toStdString();
        }

        files += {u"arr"_s + v + u".xls"_s, u"out"_s + v + u".xls"_s, u"out"_s + v + u".xlsx"_s};
    }
    // The files of both versions calculated by LibreOffice in one run.
    const auto lo = libreOffice(files);
    for (const QString &name : files) {
        const QStringList lines = lo.value(name).split(u'\n');
        for (const Case &c : cases)
            EXPECT_EQ(lines.value(c.row).section(u',', c.col, c.col).toStdString(), c.csv) << name.toStdString() << " " << c.cell;
    }
}

// A text that starts with U+FEFF keeps it, in a shared string, an inline string and a formula's
// value, read from a package and written into either format.
TEST_F(ExchangeFormulas, ALeadingByteOrderMarkOfATextIsPartOfIt)
{
    QJsonObject parts = oneSheetParts(false);
    parts[u"xl/sharedStrings.xml"_s] = u"<sst xmlns=\"%1\"><si><t>\uFEFFshared</t></si></sst>"_s.arg(kMainNs);
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        u"<Relationships xmlns=\"%1\"><Relationship Id=\"rId1\" Type=\"%2/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"%2/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"_s.arg(kPkgRelNs,
                                                                                                                   kRelNs);
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
        "<c r=\"B1\" t=\"inlineStr\"><is><t>\uFEFFinline</t></is></c>"
        "<c r=\"C1\" t=\"str\"><f>\"\uFEFF\"&amp;\"f\"</f><v>\uFEFFf</v></c></row></sheetData></worksheet>"_s.arg(kMainNs);
    buildPackage(path(u"bom.xlsx"_s), parts);
    auto wb = read(u"bom.xlsx"_s);
    const struct {
        int col;
        const char *cell, *key;
        const char16_t *text;
    } cases[] = {{0, "A1", "0,0", u"\uFEFFshared"}, {1, "B1", "0,1", u"\uFEFFinline"}, {2, "C1", "0,2", u"\uFEFFf"}};
    for (const auto &c : cases)
        EXPECT_EQ(wb->Sheets()[0]->GetAsString(c.col, 0), QStringView(c.text).toString()) << c.cell;
    write(*wb, u"out.xlsx"_s);
    write(*wb, u"out.xls"_s);
    const QJsonObject openpyxl = openpyxlValues(u"out.xlsx"_s);
    const QJsonObject xlrd = xlrdCells(u"out.xls"_s);
    for (const auto &c : cases) {
        EXPECT_EQ(openpyxl.value(QLatin1StringView(c.cell)).toString(), QStringView(c.text).toString()) << c.cell;
        EXPECT_EQ(xlrd.value(QLatin1StringView(c.key)).toArray().at(1).toString(), QStringView(c.text).toString()) << c.cell;
    }
}

// Names that hold a union of references or an array constant, and a union inside a formula's
// parentheses: a package's written as an Excel 97 file, and LibreOffice's Excel 97 file of the
// same package written as a package. LibreOffice calculates the same from both copies, and
// openpyxl reads the names' texts.
TEST_F(ExchangeFormulas, NamesOfUnionsAndArrayConstantsCarryBothWays)
{
    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.workbook.defined_name import DefinedName\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 1; ws['B2'] = 2\n"
         "for n, t in [('U', 'S!$A$1,S!$B$2'), ('ARR', '{1,2,3}'), ('MIX', '{1,\"a\";TRUE,4}')]:\n"
         "    wb.defined_names.append(DefinedName(n, attr_text=t))\n"
         "ws['C1'] = '=SUM(U)'; ws['C2'] = '=SUM(ARR)'; ws['C3'] = '=SUM((A1,B2),10)'; ws['C4'] = '=INDEX(MIX,2,2)'\n"
         "wb.save(os.path.join(sys.argv[1], 'names.xlsx'))\n"_s);
    ASSERT_TRUE(libreOfficeExcel97(u"names.xlsx"_s));
    const QStringList toExcel97 = copy(u"names.xlsx"_s, u"p.xls"_s);
    EXPECT_TRUE(toExcel97.isEmpty()) << toExcel97.join(u'\n').toStdString();
    const QStringList toPackage = copy(u"names.xls"_s, u"x.xlsx"_s);
    EXPECT_TRUE(toPackage.isEmpty()) << toPackage.join(u'\n').toStdString();

    const auto lo = libreOffice({u"names.xlsx"_s, u"p.xls"_s, u"x.xlsx"_s});
    const QString expected = u"1,,3\n,2,6\n,,13\n,,4\n"_s;
    EXPECT_EQ(lo.value(u"names.xlsx"_s), expected);
    EXPECT_EQ(lo.value(u"p.xls"_s), expected);
    EXPECT_EQ(lo.value(u"x.xlsx"_s), expected);

    const QJsonObject names = peer(u"import sys, os, json, openpyxl\n"
                                   "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'x.xlsx'))\n"
                                   "print(json.dumps({d.name: d.attr_text for d in wb.defined_names.definedName}))\n"_s);
    EXPECT_EQ(names.value(u"U"_s).toString().remove(u'(').remove(u')'), u"S!$A$1,S!$B$2"_s);
    EXPECT_EQ(names.value(u"ARR"_s).toString(), u"{1,2,3}"_s);
}

// A package's shared formulas (exceljs and Excel write them) become formulas of the Excel 97
// file each cell has for itself: LibreOffice calculates them from the copy, and the copy read
// again gives each cell its formula moved to its place.
TEST_F(ExchangeFormulas, SharedFormulasOfAPackageBecomeExcel97Formulas)
{
    QJsonObject parts = oneSheetParts(false);
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:C3\" si=\"0\">A1*2+$A$1</f><v>3</v></c>"
        "<c r=\"C1\"><f t=\"shared\" si=\"0\"/><v>7</v></c><c r=\"D1\"><f t=\"shared\" ref=\"D1:D2\" si=\"1\">SUM(A$1:A1)</f><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>5</v></c><c r=\"D2\"><f t=\"shared\" si=\"1\"/><v>3</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>7</v></c></row>"
        "</sheetData></worksheet>"_s.arg(kMainNs);
    buildPackage(path(u"shared.xlsx"_s), parts);
    const QStringList left = copy(u"shared.xlsx"_s, u"shared.xls"_s);
    EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();

    auto back = read(u"shared.xls"_s);
    TSheet *s = back->Sheets()[0];
    const struct {
        int col, row;
        const char *formula;
    } cases[] = {{1, 0, "A1*2+$A$1"}, {2, 0, "B1*2+$A$1"}, {1, 1, "A2*2+$A$1"}, {1, 2, "A3*2+$A$1"},
                 {3, 0, "SUM(A$1:A1)"}, {3, 1, "SUM(A$1:A2)"}};
    for (const auto &c : cases)
        EXPECT_EQ(s->GetFormulaText(c.col, c.row), QString::fromLatin1(c.formula)) << c.col << "," << c.row;

    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    EXPECT_EQ(libreOffice({u"shared.xls"_s}).value(u"shared.xls"_s), u"1,3,7,1\n2,5,,3\n3,7,,\n"_s);
}

// Functions Excel added after Excel 97, as each format holds them: a package's IFERROR, SUMIFS,
// COUNTIFS, AVERAGEIFS and _xlfn.AGGREGATE are called in the Excel 97 copy as Excel and
// LibreOffice call them there: a hidden function name "_xlfn." + the function's name (its
// formula #NAME?), the first argument of an add-in call (function 255); the cells keep their
// values (xlrd). LibreOffice's Excel 97 file of the same package, and our own, give a package
// that calls them by their own names and holds no such names. LibreOffice calculates the same
// from the package and the copies.
TEST_F(ExchangeFormulas, FunctionsNewerThanExcel97AsEachFormatHoldsThem)
{
    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    struct Case {
        const char *cell, *formula;  // the package's
        const char *value;           // its value as xlsxwriter writes it
        const char *read;            // and as xlrd reads it from the Excel 97 copy
        const char *xlsx;            // the formula in the package written from the Excel 97 file
    };
    const Case cases[] = {
        {"B1", "IFERROR(1/0,\"err\")", "'err'", "'err'", "IFERROR(1/0,\"err\")"},
        {"B2", "SUMIFS(A1:A3,A1:A3,\">1\")", "5", "5.0", "SUMIFS(A1:A3,A1:A3,\">1\")"},
        {"B3", "COUNTIFS(A1:A3,\">1\")", "2", "2.0", "COUNTIFS(A1:A3,\">1\")"},
        {"B4", "AVERAGEIFS(A1:A3,A1:A3,\">1\")", "2.5", "2.5", "AVERAGEIFS(A1:A3,A1:A3,\">1\")"},
        {"B5", "_xlfn.AGGREGATE(9,6,A1:A3)", "6", "6.0", "_xlfn.AGGREGATE(9,6,A1:A3)"},
        {"B6", "iferror(\"_xlfn.IFERROR(\",1)", "'_xlfn.IFERROR('", "'_xlfn.IFERROR('", "IFERROR(\"_xlfn.IFERROR(\",1)"},
    };
    QString cells;
    for (const Case &c : cases)
        cells += u"ws.write_formula('%1', '=%2', None, %3)\n"_s.arg(QLatin1StringView(c.cell),
                                                                 QString::fromLatin1(c.formula).replace(u"'"_s, u"\\'"_s),
                                                                 QLatin1StringView(c.value));
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'fn.xlsx')); ws = wb.add_worksheet('S')\n"
         "ws.write('A1', 1); ws.write('A2', 2); ws.write('A3', 3)\n"_s +
         cells + u"wb.close()\n"_s);
    ASSERT_TRUE(libreOfficeExcel97(u"fn.xlsx"_s));
    const QStringList toExcel97 = copy(u"fn.xlsx"_s, u"p.xls"_s);
    EXPECT_TRUE(toExcel97.isEmpty()) << toExcel97.join(u'\n').toStdString();
    for (const QString &from : {u"fn.xls"_s, u"p.xls"_s}) {
        const QStringList toPackage = copy(from, from.section(u'.', 0, 0) + u"x.xlsx"_s);
        EXPECT_TRUE(toPackage.isEmpty()) << toPackage.join(u'\n').toStdString();
    }

    // The Excel 97 copy: the workbook's names (hidden functions), no add-in functions
    // (EXTERNNAME records), each call's first token the name (ptgName) and the values kept.
    const QJsonObject excel97 = peer(
        u"import sys, os, json, struct, xlrd\n"
        "from xlrd import compdoc\n"
        "path = os.path.join(sys.argv[1], 'p.xls')\n"
        "b = xlrd.open_workbook(path); s = b.sheet_by_index(0)\n"
        "st = compdoc.CompDoc(open(path, 'rb').read(), logfile=open(os.devnull, 'w')).get_named_stream('Workbook')\n"
        "pos, ids, first = 0, [], []\n"
        "while pos + 4 <= len(st):\n"
        "    rid, n = struct.unpack('<HH', st[pos:pos + 4]); body = bytes(st[pos + 4:pos + 4 + n]); pos += 4 + n\n"
        "    ids.append(rid)\n"
        "    if rid == 0x0006 and struct.unpack('<H', body[2:4])[0] == 1: first.append(body[22])\n"
        "print(json.dumps({'names': ['%s %d%d%d' % (n.name, n.hidden, n.func, n.macro) for n in b.name_obj_list],\n"
        "                  'externnames': ids.count(0x0023), 'first': first,\n"
        "                  'values': [repr(s.cell_value(r, 1)) for r in range(s.nrows)]}))\n"_s);
    const QJsonArray names = excel97.value(u"names"_s).toArray();
    EXPECT_EQ(QJsonDocument(names).toJson(QJsonDocument::Compact).toStdString(),
              R"(["_xlfn.IFERROR 111","_xlfn.SUMIFS 111","_xlfn.COUNTIFS 111","_xlfn.AVERAGEIFS 111","_xlfn.AGGREGATE 111"])");
    EXPECT_EQ(excel97.value(u"externnames"_s).toInt(), 0);
    EXPECT_EQ(QJsonDocument(excel97.value(u"first"_s).toArray()).toJson(QJsonDocument::Compact).toStdString(),
              "[35,35,35,35,35,35]");   // ptgName in the reference class, in every row
    QStringList values;
    for (const Case &c : cases)
        values << QString::fromLatin1(c.read);
    QStringList got;
    for (const QJsonValue &v : excel97.value(u"values"_s).toArray())
        got << v.toString();
    EXPECT_EQ(got.join(u' ').toStdString(), values.join(u' ').toStdString());

    const auto lo = libreOffice({u"fn.xlsx"_s, u"p.xls"_s, u"fnx.xlsx"_s, u"px.xlsx"_s});
    const QString expected = u"1,err\n2,5\n3,2\n,2.5\n,6\n,_xlfn.IFERROR(\n"_s;
    for (const QString &name : {u"fn.xlsx"_s, u"p.xls"_s, u"fnx.xlsx"_s, u"px.xlsx"_s})
        EXPECT_EQ(lo.value(name), expected) << name.toStdString();

    for (const QString &name : {u"fnx.xlsx"_s, u"px.xlsx"_s}) {
        const QJsonObject formulas = openpyxlValues(name, true);
        for (const Case &c : cases)
            EXPECT_EQ(formulas.value(QLatin1StringView(c.cell)).toString(), u"="_s + QString::fromLatin1(c.xlsx))
                << name.toStdString() << " " << c.cell;
        const QJsonObject packageNames = peer(u"import sys, os, json, openpyxl\n"
                                              "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], sys.argv[2]))\n"
                                              "print(json.dumps({'names': [d.name for d in wb.defined_names.definedName]}))\n"_s,
                                              {name});
        EXPECT_TRUE(packageNames.value(u"names"_s).toArray().isEmpty())
            << name.toStdString() << QJsonDocument(packageNames).toJson().toStdString();
    }
}

// gnumeric's Excel 95 file of a package calling IFERROR, SUMIFS and AGGREGATE: it calls the
// first two through its "_xlfn." names (SUMIFS without its arguments, as gnumeric warns) and
// AGGREGATE as an add-in (an external name). Both copies call them as their formats call such
// functions, with nothing named, and keep every value; LibreOffice calculates the first two as
// from the original, and AGGREGATE (which it does not read from the original) in both copies.
TEST_F(ExchangeFormulas, FunctionsNewerThanExcel97OfAnExcel95File)
{
    if (!have(u"soffice"_s) || !have(u"ssconvert"_s))
        GTEST_SKIP() << "soffice (LibreOffice) or gnumeric's ssconvert is not installed";
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'fn.xlsx')); ws = wb.add_worksheet('S')\n"
         "ws.write('A1', 1); ws.write('A2', 2); ws.write('A3', 3)\n"
         "ws.write_formula('B1', '=IFERROR(1/0,\"err\")', None, 'err')\n"
         "ws.write_formula('B2', '=SUMIFS(A1:A3,A1:A3,\">1\")', None, 5)\n"
         "ws.write_formula('B3', '=_xlfn.AGGREGATE(9,6,A1:A3)', None, 6)\n"
         "wb.close()\n"_s);
    const auto r = testsupport::runProcess(u"ssconvert"_s, {u"-T"_s, u"Gnumeric_Excel:excel_biff7"_s, path(u"fn.xlsx"_s), path(u"b5.xls"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto wb = read(u"b5.xls"_s);
    ASSERT_EQ(wb->OrigVersion(), xvExcel50);
    const QStringList toExcel97 = write(*wb, u"c.xls"_s);
    const QStringList toPackage = copy(u"b5.xls"_s, u"c.xlsx"_s);
    for (const QStringList &said : {toExcel97, toPackage})
        EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();

    const QJsonObject values = xlrdCells(u"c.xls"_s);
    EXPECT_EQ(QJsonDocument(QJsonArray{values.value(u"0,1"_s), values.value(u"1,1"_s), values.value(u"2,1"_s)}).toJson(QJsonDocument::Compact),
              R"([[1,"err"],[2,5],[2,6]])"_ba);
    const QJsonObject formulas = openpyxlValues(u"c.xlsx"_s, true);
    EXPECT_EQ(formulas.value(u"B1"_s).toString(), u"=IFERROR(1/0,\"err\")"_s);
    EXPECT_EQ(formulas.value(u"B2"_s).toString(), u"=SUMIFS()"_s);
    EXPECT_EQ(formulas.value(u"B3"_s).toString(), u"=_xlfn.AGGREGATE(9,6,A1:A3)"_s);
    EXPECT_EQ(openpyxlValues(u"c.xlsx"_s).value(u"B3"_s).toDouble(), 6);

    // LibreOffice: the first two cells as from the original (B2's call has no arguments).
    const auto lo = libreOffice({u"b5.xls"_s, u"c.xls"_s, u"c.xlsx"_s});
    const auto firstTwo = [](const QString &csv) {
        const QStringList lines = csv.split(u'\n');
        return lines.value(0).section(u',', 1, 1) + u' ' + lines.value(1).section(u',', 1, 1);
    };
    EXPECT_EQ(firstTwo(lo.value(u"b5.xls"_s)).left(4), u"err "_s);
    for (const QString &name : {u"c.xls"_s, u"c.xlsx"_s}) {
        EXPECT_EQ(firstTwo(lo.value(name)), firstTwo(lo.value(u"b5.xls"_s))) << name.toStdString();
        EXPECT_EQ(lo.value(name).split(u'\n').value(2).section(u',', 1, 1), u"6"_s) << name.toStdString();
    }
}

// An Excel 5.0 formula that makes no Excel 97 code (an external name of a list the file does
// not hold): both copies keep the cell's value under the formula #REF! (as the peers read it)
// and both saves name it, where they changed the formula without a word before.
TEST_F(ExchangeFormulas, AnExcel95FormulaWithoutExcel97CodeIsNamed)
{
    const QByteArray nameX = "\x39"_ba + le16(7) + QByteArray(8, '\0') + le16(1) + QByteArray(12, '\0');
    const QByteArray code = nameX + "\x42\x01\xFF\x00"_ba;   // an add-in call of no arguments
    const QByteArray cells = rec(0x0203, cellHead(0, 0) + f64(1)) +
                             rec(0x0006, cellHead(1, 0) + f64(42) + le16(0) + le32(0) + le16(int(code.size())) + code);
    TXLSWorkbook book;
    ASSERT_EQ(readExcel5(path(u"b5.xls"_s), book, book5(cells)), QString());
    for (const QString &to : {u"c.xls"_s, u"c.xlsx"_s}) {
        const QStringList said = write(book, to);
        ASSERT_EQ(said.size(), 1) << to.toStdString() << ": " << said.join(u'\n').toStdString();
        EXPECT_TRUE(said[0].startsWith(u"S: the formula of B1 ("_s) && said[0].endsWith(u", written as #REF! with its value"_s))
            << said[0].toStdString();
    }
    EXPECT_EQ(QJsonDocument(xlrdCells(u"c.xls"_s)).toJson(QJsonDocument::Compact), R"({"0,0":[2,1],"0,1":[2,42]})"_ba);
    EXPECT_EQ(openpyxlValues(u"c.xlsx"_s, true).value(u"B1"_s).toString(), u"=#REF!"_s);
    EXPECT_EQ(openpyxlValues(u"c.xlsx"_s).value(u"B1"_s).toDouble(), 42);
}

// The array constants of gnumeric's Excel 95 file (counts, not counts less one, and 8-bit
// texts in that version): both copies call them as the original does, LibreOffice calculates
// the same from each, and no save names anything.
TEST_F(ExchangeFormulas, ArrayConstantsOfAnExcel95File)
{
    if (!have(u"soffice"_s) || !have(u"ssconvert"_s))
        GTEST_SKIP() << "soffice (LibreOffice) or gnumeric's ssconvert is not installed";
    const struct {
        const char *cell, *formula, *value;
    } cases[] = {
        {"A1", "SUM({1,2;3,4})", "10"},
        {"A2", "INDEX({\"a\",\"b\"},2)", "'b'"},
        {"A3", "COUNTA({1,\"x\",TRUE;2,\"y\",FALSE})", "6"},
    };
    QString cells;
    for (const auto &c : cases)
        cells += u"ws.write_formula('%1', '=%2', None, %3)\n"_s.arg(QLatin1StringView(c.cell), QLatin1StringView(c.formula), QLatin1StringView(c.value));
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'ac.xlsx')); ws = wb.add_worksheet('S')\n"_s +
         cells + u"wb.close()\n"_s);
    const auto r = testsupport::runProcess(u"ssconvert"_s, {u"-T"_s, u"Gnumeric_Excel:excel_biff7"_s, path(u"ac.xlsx"_s), path(u"ac.xls"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto wb = read(u"ac.xls"_s);
    ASSERT_EQ(wb->OrigVersion(), xvExcel50);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(wb->Sheets()[0]->GetFormulaText(0, row).toStdString(), cases[row].formula);
    for (const QString &to : {u"c.xls"_s, u"c.xlsx"_s}) {
        const QStringList said = write(*wb, to);
        EXPECT_TRUE(said.isEmpty()) << to.toStdString() << ": " << said.join(u'\n').toStdString();
    }
    const QJsonObject formulas = openpyxlValues(u"c.xlsx"_s, true);
    for (const auto &c : cases)
        EXPECT_EQ(formulas.value(QLatin1StringView(c.cell)).toString().toStdString(), "=" + std::string(c.formula)) << c.cell;
    const auto lo = libreOffice({u"ac.xls"_s, u"c.xls"_s, u"c.xlsx"_s});
    EXPECT_EQ(lo.value(u"ac.xls"_s), u"10\nb\n6\n"_s);
    EXPECT_EQ(lo.value(u"c.xls"_s), lo.value(u"ac.xls"_s));
    EXPECT_EQ(lo.value(u"c.xlsx"_s), lo.value(u"ac.xls"_s));
}

// A package's array formulas: those written without values (openpyxl) are left without one
// rather than calculated as plain formulas; in the Excel 97 copy every array is an ARRAY
// record with its cells referring to it, which LibreOffice calculates as arrays, and whose
// cells keep the values the package gave them (xlrd).
TEST_F(ExchangeFormulas, ArrayFormulasOfAPackageStayArrays)
{
    peer(u"import sys, os, openpyxl\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "for r, (a, b) in enumerate([(1, 10), (2, 20), (3, 30)], 1):\n"
         "    ws.cell(r, 1, a); ws.cell(r, 2, b)\n"
         "for c, ref, f in [('C1', 'C1', '=SUM(A1:A3*2)'), ('D1', 'D1:D3', '=A1:A3*B1:B3'), ('E1', 'E1', '=SUM(A1:A3*B1:B3)')]:\n"
         "    ws[c] = f; ws.formula_attributes[c] = {'t': 'array', 'ref': ref}\n"
         "wb.save(os.path.join(sys.argv[1], 'bare.xlsx'))\n"_s);
    auto bare = read(u"bare.xlsx"_s);
    for (const int col : {2, 3, 4}) {
        const auto *f = static_cast<const TFormulaCell *>(bare->Sheets()[0]->FindCell(col, 0));
        ASSERT_TRUE(f && f->IsFormula()) << col;
        EXPECT_FALSE(f->HasValue()) << col << ": " << bare->Sheets()[0]->GetAsString(col, 0).toStdString();
    }
    write(*bare, u"bare.xls"_s);

    // The values of the array's cells as a package holds them (Excel writes them so).
    QJsonObject parts = oneSheetParts(false);
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"str\"><f t=\"array\" ref=\"B1:C2\">IF(A1:A2&gt;1,\"big\",A1:A2*{1,10})</f><v>1</v></c>"
        "<c r=\"C1\"><v>10</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\" t=\"str\"><v>big</v></c><c r=\"C2\" t=\"str\"><v>big</v></c></row>"
        "</sheetData></worksheet>"_s.arg(kMainNs);
    buildPackage(path(u"cached.xlsx"_s), parts);
    const QStringList left = copy(u"cached.xlsx"_s, u"cached.xls"_s);
    EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();
    const QJsonObject xlrd = peer(u"import sys, os, json, xlrd\n"
                                  "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'cached.xls'), formatting_info=False)\n"
                                  "s = b.sheet_by_index(0)\n"
                                  "print(json.dumps({'values': [[s.cell_value(r, c) for c in range(1, 3)] for r in range(2)]}))\n"_s);
    EXPECT_EQ(QJsonDocument(xlrd.value(u"values"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[[\"1\",10],[\"big\",\"big\"]]"));
    auto back = read(u"cached.xls"_s);
    EXPECT_EQ(back->Sheets()[0]->GetFormulaText(1, 0), u"IF(A1:A2>1,\"big\",A1:A2*{1,10})"_s);
    EXPECT_EQ(back->Sheets()[0]->GetCellType(2, 1), int(ctStringArrayFormula));

    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    const auto lo = libreOffice({u"bare.xls"_s, u"cached.xls"_s});
    EXPECT_EQ(lo.value(u"bare.xls"_s), u"1,10,12,10,140\n2,20,,40,\n3,30,,90,\n"_s);
    EXPECT_EQ(lo.value(u"cached.xls"_s), u"1,1,10\n2,big,big\n"_s);
}

// A formula of an Excel 97 file that refers to another workbook (LibreOffice writes one from a
// flat document that links a package): a package would need an external link part for it, which
// is not written, so the package keeps the formula's value and the save names it; a formula that
// only holds a text in brackets stays a formula.
TEST_F(ExchangeFormulas, ReferencesToOtherWorkbooksKeepTheirValuesAndAreNamed)
{
    if (!have(u"soffice"_s))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, openpyxl\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Prices'; ws['A1'] = 42\n"
         "wb.save(os.path.join(sys.argv[1], 'Book.xlsx'))\n"_s);
    QFile fods(path(u"ext.fods"_s));
    ASSERT_TRUE(fods.open(QIODevice::WriteOnly));
    fods.write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
               "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
               "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
               "<office:body><office:spreadsheet><table:table table:name=\"S\">"
               "<table:table-row><table:table-cell table:formula=\"of:=['file://%1'#$Prices.A1]*2\" office:value-type=\"float\" "
               "office:value=\"84\"><text:p>84</text:p></table:table-cell></table:table-row>"
               "<table:table-row><table:table-cell table:formula=\"of:=&quot;[not a file]&quot;&amp;&quot;x&quot;\" "
               "office:value-type=\"string\" office:string-value=\"[not a file]x\"><text:p>[not a file]x</text:p></table:table-cell>"
               "</table:table-row></table:table></office:spreadsheet></office:body></office:document>\n"_s.arg(path(u"Book.xlsx"_s))
                   .toUtf8());
    fods.close();
    ASSERT_TRUE(libreOfficeExcel97(u"ext.fods"_s));
    const QJsonObject original = xlrdCells(u"ext.xls"_s);

    const QStringList left = copy(u"ext.xls"_s, u"ext.xlsx"_s);
    ASSERT_EQ(left.size(), 1) << left.join(u'\n').toStdString();
    EXPECT_TRUE(left.at(0).startsWith(u"S: 1 formula(s) referring to other workbooks"_s)) << left.at(0).toStdString();
    const QJsonObject values = openpyxlValues(u"ext.xlsx"_s, true);
    const QJsonArray a1 = original.value(u"0,0"_s).toArray();
    // The value LibreOffice gave the reference, as the package holds it.
    EXPECT_EQ(values.value(u"A1"_s).toVariant(), a1.at(0).toInt() == 5 ? QVariant(u"#N/A"_s) : a1.at(1).toVariant())
        << QJsonDocument(values).toJson().toStdString();
    EXPECT_EQ(values.value(u"A2"_s).toString(), u"=\"[not a file]\"&\"x\""_s);
}
