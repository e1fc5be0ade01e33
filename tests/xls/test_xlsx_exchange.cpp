// Exchange of workbooks with the peers: files gnumeric, openpyxl, xlsxwriter, xlwt and
// LibreOffice make at test time are read, written as .xlsx or Excel 97 files, and read again by
// the peers, cell by cell and object by object.
#include "XLSCell.h"
#include "XLSFormulaEvaluator.h"
#include "XLSNames.h"
#include "XLSSheetCondFmt.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "ooxml/XLSPackageData.h"

#include "PackageBytes.h"
#include "PeerFolder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

class XlsxExchange : public PeerFolderTest {
protected:
    // A python function for peer snippets that use openpyxl: conditional_rules(ws) lists the
    // sheet's conditional format rules as [ranges, type, operator, formulas, bold, italic,
    // struck out, font colour, fill colour, priority, stops the rules after it], colours as
    // RGB (an indexed one looked up in openpyxl's palette).
    static QString conditionalRulesPy()
    {
        return u"from openpyxl.styles.colors import COLOR_INDEX\n"
               "def rgb(c): return None if c is None else COLOR_INDEX[c.indexed] if c.type == 'indexed' else c.rgb\n"
               "def conditional_rules(ws):\n"
               "    out = []\n"
               "    for cf in ws.conditional_formatting:\n"
               "        for r in cf.rules:\n"
               "            f = r.dxf.font if r.dxf else None\n"
               "            fill = r.dxf.fill if r.dxf else None\n"
               "            out.append([str(cf.sqref), r.type, r.operator or '', list(r.formula), bool(f and f.b), bool(f and f.i),\n"
               "                        bool(f and f.strike), rgb(f.color) if f else None, rgb(fill.bgColor) if fill else None,\n"
               "                        r.priority, bool(r.stopIfTrue)])\n"
               "    return out\n"_s;
    }

    // The cells of every sheet as openpyxl reads them: value (formulas as their text, dates
    // in ISO form) and number format, by sheet and coordinate.
    QJsonObject openpyxlCells(const QString &name)
    {
        return peer(u"import sys, os, json, datetime, openpyxl\n"
                    "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], sys.argv[2]))\n"
                    "out = {}\n"
                    "for ws in wb.worksheets:\n"
                    "    cells = {}\n"
                    "    for row in ws.iter_rows():\n"
                    "        for c in row:\n"
                    "            if c.value is None: continue\n"
                    "            v = c.value\n"
                    "            if isinstance(v, (datetime.datetime, datetime.date)): v = v.isoformat()\n"
                    "            cells[c.coordinate] = [v, c.number_format]\n"
                    "    out[ws.title] = cells\n"
                    "print(json.dumps(out))\n"_s,
                    {name});
    }

    // One part of a package as text.
    QString part(const QString &name, const QString &partName)
    {
        const auto r = testsupport::runPython(
            u"import sys, zipfile\nsys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode('utf-8'))\n"_s,
            {path(name), partName});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out);
    }

    // LibreOffice on the folder's files (on the test program's profile).
    testsupport::ProcessResult soffice(const QStringList &args) { return testsupport::runSoffice(args); }

    // The Excel 97 files LibreOffice makes of the inputs several tests start from, made in one
    // soffice run for the whole suite (a run costs seconds, mostly its start).
    static void SetUpTestSuite();
    static void TearDownTestSuite() { suiteFiles().reset(); }
    struct SuiteFiles {
        QTemporaryDir dir;
        QMap<QString, QString> loNames;   // by key, the name of the input LibreOffice read
        QString error;                    // what went wrong making them
    };
    static std::unique_ptr<SuiteFiles> &suiteFiles()
    {
        static std::unique_ptr<SuiteFiles> files;
        return files;
    }
    // Copies the suite's input of key into the test's folder as name, and LibreOffice's Excel 97
    // file of it as loName.
    ::testing::AssertionResult fromSuite(const char *key, const QString &name, const QString &loName)
    {
        const auto &files = suiteFiles();
        if (!files)
            return ::testing::AssertionFailure() << "the suite's LibreOffice files were not made";
        if (!files->error.isEmpty())
            return ::testing::AssertionFailure() << files->error.toStdString();
        const QDir suite(files->dir.path());
        const QString k = QString::fromLatin1(key);
        QDir().mkpath(QFileInfo(path(loName)).path());
        if (!QFile::copy(suite.filePath(k + u'/' + name), path(name)))
            return ::testing::AssertionFailure() << "no input " << key << "/" << name.toStdString();
        const QString made = QFileInfo(files->loNames.value(k)).completeBaseName() + u".xls"_s;
        if (!QFile::copy(suite.filePath(made), path(loName)))
            return ::testing::AssertionFailure() << "LibreOffice made no " << made.toStdString();
        return ::testing::AssertionSuccess();
    }

    // A text file of the folder, its line ends made plain.
    QString text(const QString &name)
    {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            return u"(missing)"_s;
        return QString::fromUtf8(f.readAll()).replace(u"\r\n"_s, u"\n"_s);
    }
};

bool have(const char *program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

// gnumeric indents its parts: elements kept as text keep their "<" after the white space, so
// that openpyxl (and LibreOffice and gnumeric) open what we write.
TEST_F(XlsxExchange, IndentedPackagesOfGnumericComeBackWhole)
{
    if (!have("ssconvert"))
        GTEST_SKIP() << "gnumeric's ssconvert is not installed";
    QFile csv(path(u"in.csv"_s));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("name,1\nmore,=B1*2\n");
    csv.close();
    const auto r = testsupport::runProcess(u"ssconvert"_s, {path(u"in.csv"_s), path(u"g.xlsx"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(part(u"g.xlsx"_s, u"xl/workbook.xml"_s).contains(u"\n  <bookViews>"_s));

    auto wb = read(u"g.xlsx"_s);
    write(*wb, u"out.xlsx"_s);
    const QString workbook = part(u"out.xlsx"_s, u"xl/workbook.xml"_s);
    EXPECT_TRUE(workbook.contains(u"<bookViews>"_s)) << workbook.toStdString();
    EXPECT_FALSE(workbook.contains(u">bookViews>"_s));
    const QJsonObject cells = openpyxlCells(u"out.xlsx"_s).value(u"in.csv"_s).toObject();
    EXPECT_EQ(cells.value(u"A1"_s).toArray().at(0).toString(), u"name"_s);
    EXPECT_EQ(cells.value(u"B1"_s).toArray().at(0).toDouble(), 1.0);
    EXPECT_EQ(cells.value(u"B2"_s).toArray().at(0).toString(), u"=B1*2"_s);
}

// A formula's string result typed t="s" is read as the peers read it: the shared string its
// value names, or the value's own text when it names none.
TEST_F(XlsxExchange, FormulaResultsTypedAsSharedStrings)
{
    const QString &ns = kMainNs;
    QJsonObject parts = oneSheetParts(false);
    parts[u"xl/sharedStrings.xml"_s] = u"<sst xmlns=\"%1\"><si><t>first</t></si><si><t>xa</t></si></sst>"_s.arg(ns);
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\">"
        "<c r=\"A1\" t=\"s\"><f>\"x\"&amp;\"a\"</f><v>1</v></c>"
        "<c r=\"B1\" t=\"s\"><f>\"y\"&amp;\"b\"</f><v>yb</v></c>"
        "<c r=\"C1\" t=\"s\"><f>\"z\"</f><v>7</v></c>"
        "</row></sheetData></worksheet>"_s.arg(ns);
    buildPackage(path(u"s.xlsx"_s), parts);
    auto wb = read(u"s.xlsx"_s);
    TSheet *s = wb->Sheets()[0];
    const struct {
        int col;
        const char *text;
    } cases[] = {{0, "xa"}, {1, "yb"}, {2, "7"}};
    for (const auto &c : cases) {
        EXPECT_EQ(s->GetCellType(c.col, 0), ctStringFormula) << c.col;
        EXPECT_EQ(s->GetAsString(c.col, 0), QString::fromLatin1(c.text)) << c.col;
    }
}

// openpyxl writes formulas without a value: they are calculated on read, as LibreOffice does
// when it opens the file; one this library can not calculate (a function it does not know, and
// the cells that use it) keeps having no value, never a made-up 0, in the package written.
TEST_F(XlsxExchange, FormulasWithoutValuesAreCalculatedOnRead)
{
    peer(u"import sys, os, openpyxl\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 2\n"
         "ws['A2'] = '=A1+3'\n"
         "ws['A3'] = '=A2*2'\n"
         "ws['A4'] = '=\"n\"&A1'\n"
         "ws['A5'] = '=A1>1'\n"
         "ws['A6'] = '=1/0'\n"
         "ws['B1'] = '=B2+1'\n"      // a cell below it first
         "ws['B2'] = '=SUM(A1:A3)'\n"
         "ws['C1'] = '=SQRT(16)'\n"  // no built-in evaluation
         "ws['C2'] = '=C1+1'\n"
         "wb.save(os.path.join(sys.argv[1], 'o.xlsx'))\n"_s);
    auto wb = read(u"o.xlsx"_s);
    TSheet *s = wb->Sheets()[0];
    const struct {
        int col, row, type;
        const char *text;
    } cases[] = {{0, 1, ctNumberFormula, "5"},   {0, 2, ctNumberFormula, "10"}, {0, 3, ctStringFormula, "n2"},
                 {0, 4, ctBooleanFormula, "TRUE"}, {0, 5, ctErrorFormula, "#DIV/0!"}, {1, 0, ctNumberFormula, "18"},
                 {1, 1, ctNumberFormula, "17"}};
    for (const auto &c : cases) {
        const auto *f = static_cast<const TFormulaCell *>(s->FindCell(c.col, c.row));
        ASSERT_TRUE(f && f->IsFormula()) << c.col << "," << c.row;
        EXPECT_TRUE(f->HasValue()) << c.col << "," << c.row;
        EXPECT_EQ(f->CellType(), c.type) << c.col << "," << c.row;
        EXPECT_EQ(s->GetAsString(c.col, c.row), QString::fromLatin1(c.text)) << c.col << "," << c.row;
    }
    for (int row : {0, 1}) {
        const auto *f = static_cast<const TFormulaCell *>(s->FindCell(2, row));
        ASSERT_TRUE(f && f->IsFormula());
        EXPECT_FALSE(f->HasValue()) << row;
    }

    write(*wb, u"out.xlsx"_s);
    const QString sheet = part(u"out.xlsx"_s, u"xl/worksheets/sheet1.xml"_s);
    EXPECT_TRUE(sheet.contains(u"<f>A1+3</f><v>5</v>"_s)) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(u"<c r=\"C2\"><f>C1+1</f></c>"_s)) << sheet.toStdString();

    // The Excel 97 copy carries the values to a reader that does not calculate.
    write(*wb, u"out.xls"_s);
    const QJsonObject xlrd = peer(u"import sys, os, json, xlrd\n"
                                  "sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'out.xls')).sheet_by_index(0)\n"
                                  "print(json.dumps({'a': [sh.cell_value(r, 0) for r in range(1, 5)],\n"
                                  "                  'b': [sh.cell_value(r, 1) for r in range(2)]}))\n"_s);
    EXPECT_EQ(QJsonDocument(xlrd.value(u"a"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[5,10,\"n2\",1]"));
    EXPECT_EQ(QJsonDocument(xlrd.value(u"b"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[18,17]"));
}

// The work a read spends on formulas without a value is bounded: a chain longer than the
// bound leaves the cells it did not reach without a value, and nothing fails.
TEST_F(XlsxExchange, CalculationOnReadIsBounded)
{
    TXLSWorkbook wb;
    TSheet *s = wb.Sheets()[0];
    TFormulaCellResult none;
    for (int row = 0; row < 40; ++row) {
        TCell *c = s->AddFormulaCell2007(0, row, 0, ctNumberFormula, row ? u"A%1+1"_s.arg(row) : u"1"_s, XLSNoSharedFormula, 0, none);
        static_cast<TFormulaCell *>(c)->SetHasValue(false);
    }
    // A little work calculates the first cells of the chain, and only those.
    const int left = CalculateUnvalued(wb, 100);
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 40);
    for (int row = 0; row < 40; ++row) {
        const auto *f = static_cast<const TFormulaCell *>(s->FindCell(0, row));
        EXPECT_EQ(f->HasValue(), row < 40 - left) << row;
        if (f->HasValue())
            EXPECT_EQ(s->GetAsFloat(0, row), row + 1.0);
    }
    EXPECT_EQ(CalculateUnvalued(wb, 1 << 20), 0);
    EXPECT_EQ(s->GetAsFloat(0, 39), 40.0);
}

// A workbook that counts its dates from 1904 keeps doing so through a copy both ways: the
// peers read the same dates from the copy as from the original.
TEST_F(XlsxExchange, The1904DateSystemCrossesBothWays)
{
    peer(u"import sys, os, datetime, openpyxl, xlwt\n"
         "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
         "wb = openpyxl.Workbook(); wb.epoch = CALENDAR_MAC_1904; ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = datetime.datetime(2024, 2, 29); ws['A1'].number_format = 'yyyy-mm-dd'\n"
         "wb.save(os.path.join(sys.argv[1], 'mac.xlsx'))\n"
         "b = xlwt.Workbook(); b.dates_1904 = True; sh = b.add_sheet('S')\n"
         "sh.write(0, 0, datetime.datetime(2024, 2, 29), xlwt.easyxf(num_format_str='yyyy-mm-dd'))\n"
         "b.save(os.path.join(sys.argv[1], 'mac.xls'))\n"_s);
    for (const char *name : {"mac.xlsx", "mac.xls"}) {
        const QString in = QString::fromLatin1(name);
        auto wb = read(in);
        EXPECT_TRUE(wb->GlobalRecords().GetDate1904()) << name;
        write(*wb, u"copy"_s + (in.endsWith(u".xls"_s) ? u".xlsx"_s : u".xls"_s));
    }
    EXPECT_EQ(openpyxlCells(u"copy.xlsx"_s).value(u"S"_s).toObject().value(u"A1"_s).toArray().at(0).toString(),
              u"2024-02-29T00:00:00"_s);
    const QJsonObject xlrd = peer(u"import sys, os, json, xlrd\n"
                                  "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'copy.xls'))\n"
                                  "v = b.sheet_by_index(0).cell_value(0, 0)\n"
                                  "print(json.dumps({'mode': b.datemode, 'date': xlrd.xldate_as_datetime(v, b.datemode).isoformat()}))\n"_s);
    EXPECT_EQ(xlrd.value(u"mode"_s).toInt(), 1);
    EXPECT_EQ(xlrd.value(u"date"_s).toString(), u"2024-02-29T00:00:00"_s);
}

// Numbers at the edges of a double: a package holds finite numbers only, so an infinity
// becomes #NUM! and the save names it; the largest double written with 16 digits (just above
// it) reads as the largest double and a number below a double's range as 0, as the peers read
// them, instead of the whole package being refused.
TEST_F(XlsxExchange, NumbersAtTheEdgesOfADouble)
{
    TXLSWorkbook wb;
    TSheet *s = wb.Sheets()[0];
    s->SetName(u"S"_s);
    s->AddFloatCell(0, 0, 15, std::numeric_limits<double>::infinity());
    s->AddFloatCell(0, 1, 15, -std::numeric_limits<double>::infinity());
    s->AddFloatCell(0, 2, 15, std::numeric_limits<double>::max());
    TFormulaCellResult nan;
    nan.Number = std::numeric_limits<double>::quiet_NaN();
    s->AddFormulaCell2007(0, 3, 15, ctNumberFormula, u"1+1"_s, XLSNoSharedFormula, 0, nan);
    write(wb, u"inf.xlsx"_s);
    ASSERT_EQ(wb.PackageData().LeftOut.size(), 1);
    EXPECT_TRUE(wb.PackageData().LeftOut.at(0).startsWith(u"S: 3 infinite or undefined number(s)"_s)) << wb.PackageData().LeftOut.at(0).toStdString();
    const QJsonObject cells = openpyxlCells(u"inf.xlsx"_s).value(u"S"_s).toObject();
    const struct {
        const char *ref;
        QJsonValue value;
    } cases[] = {{"A1", u"#NUM!"_s}, {"A2", u"#NUM!"_s}, {"A3", std::numeric_limits<double>::max()}, {"A4", u"=1+1"_s}};
    for (const auto &c : cases)
        EXPECT_EQ(cells.value(QString::fromLatin1(c.ref)).toArray().at(0), c.value) << c.ref;

    const QString &ns = kMainNs;
    QJsonObject parts = oneSheetParts(false);
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\">"
        "<c r=\"A1\"><v>1.797693134862316E+308</v></c><c r=\"B1\"><v>-1.797693134862316E+308</v></c>"
        "<c r=\"C1\"><v>1E-400</v></c><c r=\"D1\"><f>A1/2</f><v>8.98846567431158E+307</v></c>"
        "</row></sheetData></worksheet>"_s.arg(ns);
    buildPackage(path(u"max.xlsx"_s), parts);
    auto back = read(u"max.xlsx"_s);
    const double max = std::numeric_limits<double>::max();
    const double expected[] = {max, -max, 0.0, 8.98846567431158E+307};
    for (int col = 0; col < 4; ++col)
        EXPECT_EQ(back->Sheets()[0]->GetAsFloat(col, 0), expected[col]) << col;
    write(*back, u"max.xls"_s);
    const QJsonObject xlrd = peer(u"import sys, os, json, xlrd\n"
                                  "sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'max.xls')).sheet_by_index(0)\n"
                                  "print(json.dumps({'v': [sh.cell_value(0, c) for c in range(3)]}))\n"_s);
    EXPECT_EQ(xlrd.value(u"v"_s).toArray(), (QJsonArray{max, -max, 0.0}));
}

// openpyxl's package of references over several sheets (in.xlsx).
const QString kSheetRangesPy = u"import sys, os, openpyxl\n"
                               "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Sum'\n"
                               "for name, v in (('Data', 1), ('Mid', 10), ('Data 2', 100)):\n"
                               "    wb.create_sheet(name)['B1'] = v\n"
                               "ws['A1'] = '=SUM(Data:Mid!B1)'\n"
                               "ws['A2'] = \"=SUM('Data:Data 2'!B1)\"\n"
                               "ws['A3'] = '=SUM(Mid!B1)'\n"
                               "wb.save(os.path.join(sys.argv[1], 'in.xlsx'))\n"_s;

// A 3-D reference over several sheets names all of them through both copies: LibreOffice's
// Excel 97 file read and copied to a package, openpyxl's package copied to an Excel 97 file,
// and LibreOffice calculates the copies as the originals.
TEST_F(XlsxExchange, ReferencesOverSeveralSheetsKeepAllTheSheets)
{
    if (!have("soffice"))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    ASSERT_TRUE(fromSuite("ranges", u"in.xlsx"_s, u"lo/in.xls"_s));

    // LibreOffice reads the quoted form of a sheet range as a text (row 2 left out here) and
    // writes a single cell of a range as an area.
    auto fromLo = read(u"lo/in.xls"_s);
    TSheet *s = fromLo->Sheets()[0];
    EXPECT_EQ(s->GetFormulaText(0, 0), u"SUM(Data:Mid!B1:B1)"_s);
    EXPECT_EQ(s->GetAsFloat(0, 0), 11.0);
    EXPECT_EQ(s->GetAsFloat(0, 2), 10.0);
    write(*fromLo, u"lo.xlsx"_s);
    const QJsonObject cells = openpyxlCells(u"lo.xlsx"_s).value(u"Sum"_s).toObject();
    EXPECT_EQ(cells.value(u"A1"_s).toArray().at(0).toString(), u"=SUM(Data:Mid!B1:B1)"_s);

    auto fromOpenpyxl = read(u"in.xlsx"_s);
    write(*fromOpenpyxl, u"op.xls"_s);
    auto back = read(u"op.xls"_s);
    const char *const formulas[] = {"SUM(Data:Mid!B1)", "SUM('Data:Data 2'!B1)", "SUM(Mid!B1)"};
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(back->Sheets()[0]->GetFormulaText(0, row), QString::fromLatin1(formulas[row])) << row;
    const auto lo = soffice({u"--convert-to"_s, u"csv"_s, u"--outdir"_s, path(u"lo"_s), path(u"op.xls"_s), path(u"lo.xlsx"_s)});
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    EXPECT_EQ(text(u"lo/op.csv"_s), u"11\n111\n10\n"_s);
    EXPECT_EQ(text(u"lo/lo.csv"_s).section(u'\n', 0, 0), u"11"_s);
}

// openpyxl's package of validations with relative references (dv.xlsx).
const QString kValidationsPy = u"import sys, os, openpyxl\n"
                               "from openpyxl.worksheet.datavalidation import DataValidation\n"
                               "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
                               "dv = DataValidation(type='custom', formula1='ISNUMBER(E1)'); dv.add('E1:E10'); ws.add_data_validation(dv)\n"
                               "dv = DataValidation(type='whole', operator='greaterThan', formula1='$A$1+B2'); dv.add('C3:C5'); ws.add_data_validation(dv)\n"
                               "wb.save(os.path.join(sys.argv[1], 'dv.xlsx'))\n"_s;

// The relative references of an Excel 97 file's data validations count from the top left
// cell of their areas: the package written from it names the same cells (LibreOffice's file,
// openpyxl reading the copy).
TEST_F(XlsxExchange, ValidationFormulasKeepTheirCells)
{
    if (!have("soffice"))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    ASSERT_TRUE(fromSuite("validations", u"dv.xlsx"_s, u"lo/dv.xls"_s));
    auto wb = read(u"lo/dv.xls"_s);
    write(*wb, u"dv-copy.xlsx"_s);
    const QJsonObject rules = peer(u"import sys, os, json, openpyxl\n"
                                   "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'dv-copy.xlsx')).active\n"
                                   "print(json.dumps({str(v.sqref): v.formula1 for v in ws.data_validations.dataValidation}))\n"_s);
    EXPECT_EQ(rules.value(u"E1:E10"_s).toString(), u"ISNUMBER(E1)"_s) << QJsonDocument(rules).toJson().toStdString();
    EXPECT_EQ(rules.value(u"C3:C5"_s).toString(), u"$A$1+B2"_s) << QJsonDocument(rules).toJson().toStdString();
}

// A formula on a sheet that has a name of its own takes that name before the workbook's name
// of the same text, and built-in names (a print area) stay built-in in an Excel 97 copy:
// LibreOffice calculates the copy as the original, xlrd sees the print area.
TEST_F(XlsxExchange, LocalAndBuiltInNamesReachExcel97)
{
    if (!have("soffice"))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.workbook.defined_name import DefinedName\n"
         "wb = openpyxl.Workbook(); one = wb.active; one.title = 'One'; two = wb.create_sheet('Two')\n"
         "one['A1'] = 2; two['A1'] = 99\n"
         "wb.defined_names.append(DefinedName('Total', attr_text='One!$A$1'))\n"
         "wb.defined_names.append(DefinedName('Total', localSheetId=1, attr_text='Two!$A$1'))\n"
         "one['B1'] = '=Total+1'; two['B1'] = '=Total+1'\n"
         "one.print_area = 'A1:B2'\n"
         "wb.save(os.path.join(sys.argv[1], 'names.xlsx'))\n"_s);
    auto wb = read(u"names.xlsx"_s);
    EXPECT_EQ(wb->Sheets()[0]->GetAsFloat(1, 0), 3.0);
    EXPECT_EQ(wb->Sheets()[1]->GetAsFloat(1, 0), 100.0);
    write(*wb, u"names.xls"_s);
    ASSERT_TRUE(QDir().mkpath(path(u"lo"_s)));
    const auto lo = soffice({u"--convert-to"_s, u"xlsx"_s, u"--outdir"_s, path(u"lo"_s), path(u"names.xls"_s)});
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    const QJsonObject values = peer(u"import sys, os, json, openpyxl\n"
                                    "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'lo', 'names.xlsx'), data_only=True)\n"
                                    "print(json.dumps({ws.title: ws['B1'].value for ws in wb.worksheets}))\n"_s);
    EXPECT_EQ(values.value(u"One"_s).toDouble(), 3.0);
    EXPECT_EQ(values.value(u"Two"_s).toDouble(), 100.0);
    const QJsonObject names = peer(u"import sys, os, json, xlrd\n"
                                   "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'names.xls'))\n"
                                   "print(json.dumps({'%s@%d' % (n.name, n.scope): n.builtin for n in b.name_obj_list}))\n"_s);
    EXPECT_EQ(names.value(u"Print_Area@0"_s).toInt(), 1) << QJsonDocument(names).toJson().toStdString();
    EXPECT_EQ(names.value(u"Total@1"_s).toInt(-1), 0) << QJsonDocument(names).toJson().toStdString();
    EXPECT_EQ(names.value(u"Total@-1"_s).toInt(-1), 0) << QJsonDocument(names).toJson().toStdString();
}

// openpyxl's package of array formulas (arr.xlsx).
const QString kArraysPy = u"import sys, os, openpyxl\n"
                          "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
                          "for i in range(3): ws.cell(i + 1, 1, i + 1)\n"
                          "ws['C1'] = '=A1:A3*2'; ws.formula_attributes['C1'] = {'t': 'array', 'ref': 'C1:C3'}\n"
                          "ws['D1'] = '=SUM(A1:A3*A1:A3)'; ws.formula_attributes['D1'] = {'t': 'array', 'ref': 'D1'}\n"
                          "wb.save(os.path.join(sys.argv[1], 'arr.xlsx'))\n"_s;

// Array formulas of an Excel 97 file (LibreOffice's, two arrays side by side, so that the
// cells of the first follow the second's record) reach the package as array formulas over
// their areas; the other cells of an array carry their values only.
TEST_F(XlsxExchange, Excel97ArrayFormulasReachThePackage)
{
    if (!have("soffice"))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    ASSERT_TRUE(fromSuite("arrays", u"arr.xlsx"_s, u"lo/arr.xls"_s));
    auto wb = read(u"lo/arr.xls"_s);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(wb->Sheets()[0]->GetCellType(2, row), ctNumberArrayFormula) << row;
    write(*wb, u"arr-copy.xlsx"_s);
    EXPECT_TRUE(wb->PackageData().LeftOut.isEmpty()) << wb->PackageData().LeftOut.join(u'\n').toStdString();
    const QJsonObject cells = peer(u"import sys, os, json, openpyxl\n"
                                   "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'arr-copy.xlsx')).active\n"
                                   "print(json.dumps({c: [ws[c].value, ws.formula_attributes.get(c, {}).get('ref')]\n"
                                   "                  for c in ('C1', 'C2', 'C3', 'D1')}))\n"_s);
    const struct {
        const char *ref;
        const char *json;
    } cases[] = {{"C1", "[\"=A1:A3*2\",\"C1:C3\"]"}, {"C2", "[4,null]"}, {"C3", "[6,null]"}, {"D1", "[\"=SUM(A1:A3*A1:A3)\",\"D1:D1\"]"}};
    for (const auto &c : cases)
        EXPECT_EQ(QJsonDocument(cells.value(QString::fromLatin1(c.ref)).toArray()).toJson(QJsonDocument::Compact), QByteArray(c.json)) << c.ref;
}

// What an Excel 97 copy of a package can not hold (here a colour scale) is named by xlscopy, a
// line per sheet and kind, and --strict makes that an exit code of its own; what it holds (the
// link, note, pane, condition and validation) is not named. The copy is written all the same and
// xlrd reads it. A copy to a package holds everything and says nothing.
TEST_F(XlsxExchange, XlscopyNamesWhatTheCopyLeavesOut)
{
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.comments import Comment\n"
         "from openpyxl.formatting.rule import CellIsRule, ColorScaleRule\n"
         "from openpyxl.styles import Font\n"
         "from openpyxl.worksheet.datavalidation import DataValidation\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 1; ws['A2'] = 'link'; ws['A2'].hyperlink = 'https://example.com/'\n"
         "ws['B1'].comment = Comment('note', 'me'); ws.freeze_panes = 'A2'\n"
         "ws.conditional_formatting.add('A1:A3', CellIsRule(operator='equal', formula=['1'], font=Font(bold=True)))\n"
         "dv = DataValidation(type='whole', operator='greaterThan', formula1='0'); dv.add('C1:C3'); ws.add_data_validation(dv)\n"
         "ws.conditional_formatting.add('D1:D3', ColorScaleRule(start_type='min', start_color='FF0000', end_type='max', end_color='00FF00'))\n"
         "wb.save(os.path.join(sys.argv[1], 'rich.xlsx'))\n"_s);
    const QString xlscopy = testsupport::toolPath(u"xlscopy"_s);
    const auto strict = testsupport::runProcess(xlscopy, {u"--strict"_s, path(u"rich.xlsx"_s), path(u"rich.xls"_s)});
    EXPECT_EQ(strict.exitCode, 3) << strict.err.toStdString();
    const QString err = QString::fromLocal8Bit(strict.err);
    EXPECT_TRUE(err.contains(u"not written: S: 1 conditional format rule(s) of D1:D3 (colorScale)\n"_s)) << err.toStdString();
    for (const char *kind : {"hyperlink", "notes", "panes", "A1:A3", "validation"})
        EXPECT_FALSE(err.contains(QString::fromLatin1(kind))) << kind << "\n" << err.toStdString();
    const auto plain = testsupport::runProcess(xlscopy, {path(u"rich.xlsx"_s), path(u"plain.xls"_s)});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, strict.err);
    const QJsonObject xlrd = peer(u"import sys, os, json, xlrd\n"
                                  "sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'rich.xls')).sheet_by_index(0)\n"
                                  "print(json.dumps({'a': [sh.cell_value(0, 0), sh.cell_value(1, 0)]}))\n"_s);
    EXPECT_EQ(QJsonDocument(xlrd.value(u"a"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[1,\"link\"]"));

    const auto whole = testsupport::runProcess(xlscopy, {u"--strict"_s, path(u"rich.xlsx"_s), path(u"copy.xlsx"_s)});
    EXPECT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    EXPECT_TRUE(whole.err.isEmpty()) << whole.err.toStdString();
}

// An Excel 97 copy keeps the compound document's other streams (the summary informations
// LibreOffice writes) beside the new workbook stream; a workbook read from a package after it
// brings none of them along.
TEST_F(XlsxExchange, Excel97CopiesKeepTheDocumentsOtherStreams)
{
    if (!have("soffice"))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    // LibreOffice's Excel 97 file of the CSV file "1,2\n" (in.csv).
    ASSERT_TRUE(fromSuite("csv", u"in.csv"_s, u"lo/in.xls"_s));
    auto wb = read(u"lo/in.xls"_s);
    write(*wb, u"copy.xls"_s);
    peer(u"import sys, os, openpyxl\n"
         "openpyxl.Workbook().save(os.path.join(sys.argv[1], 'p.xlsx'))\n"_s);
    wb->SetFilename(path(u"p.xlsx"_s));
    wb->Read();
    write(*wb, u"fresh.xls"_s);
    const QJsonObject streams = peer(u"import sys, os, json, olefile\n"
                                     "def streams(name):\n"
                                     "    o = olefile.OleFileIO(os.path.join(sys.argv[1], name))\n"
                                     "    m = o.get_metadata()\n"
                                     "    return ['/'.join(e) for e in o.listdir()] + [str(m.create_time)]\n"
                                     "print(json.dumps({n: streams(n) for n in ('lo/in.xls', 'copy.xls', 'fresh.xls')}))\n"_s);
    const QJsonArray original = streams.value(u"lo/in.xls"_s).toArray();
    EXPECT_TRUE(original.contains(u"\u0005SummaryInformation"_s)) << QJsonDocument(original).toJson().toStdString();
    EXPECT_EQ(streams.value(u"copy.xls"_s).toArray(), original);
    EXPECT_EQ(streams.value(u"fresh.xls"_s).toArray(), (QJsonArray{u"Workbook"_s, u"None"_s}));
}

// ISO 8601 date cells (t="d") read as date serials and stay dates through a write.
TEST_F(XlsxExchange, IsoDateCellsAreDateSerials)
{
    peer(u"import sys, os, datetime, openpyxl\n"
         "wb = openpyxl.Workbook(); wb.iso_dates = True; ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = datetime.datetime(2024, 2, 29, 12, 0, 0)\n"
         "ws['A2'] = datetime.datetime(1900, 1, 1)\n"
         "ws['A3'] = datetime.datetime(1900, 3, 1, 6, 0, 0)\n"
         "ws['A4'] = datetime.datetime(9999, 12, 31)\n"
         "wb.save(os.path.join(sys.argv[1], 'd.xlsx'))\n"_s);
    ASSERT_TRUE(part(u"d.xlsx"_s, u"xl/worksheets/sheet1.xml"_s).contains(u"t=\"d\""_s));
    auto wb = read(u"d.xlsx"_s);
    TSheet *s = wb->Sheets()[0];
    const struct {
        int row;
        double serial;
        const char *iso;
    } cases[] = {{0, 45351.5, "2024-02-29T12:00:00"},
                 {1, 1, "1900-01-01T00:00:00"},
                 {2, 61.25, "1900-03-01T06:00:00"},
                 {3, 2958465, "9999-12-31T00:00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(s->GetAsFloat(0, c.row), c.serial) << c.row;
    write(*wb, u"out.xlsx"_s);
    const QJsonObject cells = openpyxlCells(u"out.xlsx"_s).value(u"S"_s).toObject();
    for (const auto &c : cases)
        EXPECT_EQ(cells.value(u"A%1"_s.arg(c.row + 1)).toArray().at(0).toString(), QString::fromLatin1(c.iso)) << c.row;
}

// Cell formats of an xlwt file sit where Excel keeps its built-in styles (16 to 20): their
// number formats survive the write as .xlsx, with the sheet's frozen pane and protection.
TEST_F(XlsxExchange, XlwtCellFormatsKeepTheirNumberFormats)
{
    peer(u"import sys, os, datetime, xlwt\n"
         "wb = xlwt.Workbook(); ws = wb.add_sheet('S')\n"
         "ws.write(0, 0, datetime.date(2024, 1, 15), xlwt.easyxf(num_format_str='YYYY-MM-DD'))\n"
         "ws.write(1, 0, 0.125, xlwt.easyxf(num_format_str='0.0%'))\n"
         "ws.write(2, 0, 1234.5, xlwt.easyxf(num_format_str='#,##0.00'))\n"
         "ws.write(3, 0, 3.5, xlwt.easyxf(num_format_str='0.000'))\n"
         "ws.write(4, 0, 'plain', xlwt.easyxf('font: bold on'))\n"
         "ws.panes_frozen = True; ws.horz_split_pos = 1; ws.vert_split_pos = 1\n"
         "ws.protect = True\n"
         "wb.save(os.path.join(sys.argv[1], 'w.xls'))\n"_s);
    auto wb = read(u"w.xls"_s);
    write(*wb, u"out.xlsx"_s);
    const QJsonObject cells = openpyxlCells(u"out.xlsx"_s).value(u"S"_s).toObject();
    const struct {
        const char *cell;
        const char *format;
    } cases[] = {{"A1", "YYYY-MM-DD"}, {"A2", "0.0%"}, {"A3", "#,##0.00"}, {"A4", "0.000"}, {"A5", "General"}};
    for (const auto &c : cases)
        EXPECT_EQ(cells.value(QString::fromLatin1(c.cell)).toArray().at(1).toString().toUpper(),
                  QString::fromLatin1(c.format).toUpper())
            << c.cell;
    EXPECT_EQ(cells.value(u"A1"_s).toArray().at(0).toString(), u"2024-01-15T00:00:00"_s);
    const auto sheet = peer(u"import sys, os, json, openpyxl\n"
                            "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'out.xlsx')).active\n"
                            "print(json.dumps({'bold': ws['A5'].font.b, 'panes': ws.freeze_panes, 'protected': ws.protection.sheet}))\n"_s);
    EXPECT_TRUE(sheet.value(u"bold"_s).toBool());
    EXPECT_EQ(sheet.value(u"panes"_s).toString(), u"B2"_s);
    EXPECT_TRUE(sheet.value(u"protected"_s).toBool());
}

// A package's names, future functions and add-in calls written as an Excel 97 file: names
// in Excel 97 code (xlrd reads them), unknown functions as add-in calls, written by their bare
// names when the file is written as a package again.
TEST_F(XlsxExchange, NamesAndUnknownFunctionsToExcel97AndBack)
{
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.workbook.defined_name import DefinedName\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 4\n"
         "ws['A2'] = '=_xlfn.CONCAT(\"a\",\"b\")'\n"
         "ws['A3'] = '=FOOBARBAZ(1)'\n"
         "ws['A4'] = '=Rate*2'\n"
         "ws['A5'] = '=SUM(A1,FOOBARBAZ(A1:A2,2))'\n"
         "wb.defined_names.append(DefinedName('Rate', attr_text='S!$A$1'))\n"
         "wb.save(os.path.join(sys.argv[1], 'n.xlsx'))\n"_s);
    auto wb = read(u"n.xlsx"_s);
    write(*wb, u"n.xls"_s);
    const QJsonObject xlrd = peer(u"import sys, os, json, xlrd\n"
                                  "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'n.xls'))\n"
                                  "n = b.name_map['rate'][0]\n"
                                  "a = n.area2d()\n"
                                  "print(json.dumps({'area': [a[0].name] + list(a[1:])}))\n"_s);
    // The sheet, then the first row and row limit, the first column and column limit.
    EXPECT_EQ(QJsonDocument(xlrd.value(u"area"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[\"S\",0,1,0,1]"));

    auto back = read(u"n.xls"_s);
    TSheet *s = back->Sheets()[0];
    const struct {
        int row;
        const char *formula;
    } cases[] = {{1, "_xlfn.CONCAT(\"a\",\"b\")"}, {2, "FOOBARBAZ(1)"}, {3, "Rate*2"}, {4, "SUM(A1,FOOBARBAZ(A1:A2,2))"}};
    for (const auto &c : cases)
        EXPECT_EQ(s->GetFormulaText(0, c.row), QString::fromLatin1(c.formula)) << c.row;
    write(*back, u"again.xlsx"_s);
    const QJsonObject cells = openpyxlCells(u"again.xlsx"_s).value(u"S"_s).toObject();
    for (const auto &c : cases)
        EXPECT_EQ(cells.value(u"A%1"_s.arg(c.row + 1)).toArray().at(0).toString(), u"="_s + QString::fromLatin1(c.formula)) << c.row;
}

// Excel 95 workbooks (gnumeric writes them from an openpyxl package) written as .xlsx: the
// formulas and names are decoded in their own layout.
TEST_F(XlsxExchange, Excel95FormulasAndNamesInPackages)
{
    if (!have("ssconvert"))
        GTEST_SKIP() << "gnumeric's ssconvert is not installed";
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.workbook.defined_name import DefinedName\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 2\n"
         "ws['A2'] = '=A1+1'\n"
         "ws['A3'] = '=SUM(A1:A2)*$A$1'\n"
         "ws['A4'] = '=Other!B2&\"x\"'\n"
         "ws['A5'] = '=Rate*3'\n"
         "o = wb.create_sheet('Other'); o['B2'] = 'v'\n"
         "wb.defined_names.append(DefinedName('Rate', attr_text='Other!$B$3'))\n"
         "o['B3'] = 5\n"
         "wb.save(os.path.join(sys.argv[1], 'src.xlsx'))\n"_s);
    const auto r = testsupport::runProcess(u"ssconvert"_s, {u"-T"_s, u"Gnumeric_Excel:excel_biff7"_s, path(u"src.xlsx"_s), path(u"b5.xls"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    auto wb = read(u"b5.xls"_s);
    ASSERT_EQ(wb->OrigVersion(), xvExcel50);
    write(*wb, u"out.xlsx"_s);
    const QJsonObject cells = openpyxlCells(u"out.xlsx"_s).value(u"S"_s).toObject();
    const struct {
        const char *cell;
        const char *formula;
    } cases[] = {{"A2", "=A1+1"}, {"A3", "=SUM(A1:A2)*$A$1"}, {"A4", "=Other!B2&\"x\""}, {"A5", "=Rate*3"}};
    for (const auto &c : cases)
        EXPECT_EQ(cells.value(QString::fromLatin1(c.cell)).toArray().at(0).toString(), QString::fromLatin1(c.formula)) << c.cell;
    const QString workbook = part(u"out.xlsx"_s, u"xl/workbook.xml"_s);
    EXPECT_TRUE(workbook.contains(u"<definedName name=\"Rate\">Other!$B$3</definedName>"_s)) << workbook.toStdString();
}

// openpyxl's package of a sheet with notes, a picture, links, validations, conditional
// formats, an auto-filter, protection, a pane and a print setup (src.xlsx).
const QString kSheetObjectsPy = u"import sys, os, openpyxl\n"
                                "from openpyxl.comments import Comment\n"
                                "from openpyxl.worksheet.datavalidation import DataValidation\n"
                                "from openpyxl.drawing.image import Image\n"
                                "from openpyxl.formatting.rule import CellIsRule, FormulaRule\n"
                                "from openpyxl.styles import PatternFill, Font\n"
                                "from openpyxl.worksheet.filters import FilterColumn, CustomFilters, CustomFilter\n"
                                "from PIL import Image as PImage\n"
                                "d = sys.argv[1]\n"
                                "PImage.new('RGB', (40, 20), (255, 0, 0)).save(os.path.join(d, 'red.png'))\n"
                                "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
                                "for r in range(1, 6):\n"
                                "    ws.cell(r, 1, r); ws.cell(r, 2, 'x%d' % r)\n"
                                "ws['C1'] = 'link'; ws['C1'].hyperlink = 'https://example.com/a?b=1'\n"
                                "ws['C2'] = 'inner'; ws['C2'].hyperlink = '#Other!B2'\n"
                                "ws['A1'].comment = Comment('note one', 'Ann')\n"
                                "ws['B3'].comment = Comment('note two', 'Bob')\n"
                                "dv = DataValidation(type='whole', operator='between', formula1='1', formula2='10', showErrorMessage=True, errorTitle='Bad', error='1 to 10')\n"
                                "ws.add_data_validation(dv); dv.add('D1:D5')\n"
                                "dl = DataValidation(type='list', formula1='\"a,b,c\"', allow_blank=True); ws.add_data_validation(dl); dl.add('E1')\n"
                                "ws.auto_filter.ref = 'A1:B5'\n"
                                "ws.auto_filter.filterColumn.append(FilterColumn(colId=0, customFilters=CustomFilters(customFilter=[CustomFilter(operator='greaterThan', val='1')])))\n"
                                "ws.auto_filter.filterColumn.append(FilterColumn(colId=1, customFilters=CustomFilters(_and=True, customFilter=[CustomFilter(operator='notEqual', val='x3'), CustomFilter(operator='notEqual', val='x4')])))\n"
                                "red = PatternFill(start_color='FFFF0000', end_color='FFFF0000', fill_type='solid')\n"
                                "ws.conditional_formatting.add('A1:A5', CellIsRule(operator='between', formula=['2', '4'], fill=red))\n"
                                "ws.conditional_formatting.add('A1:A5', CellIsRule(operator='greaterThan', formula=['$B$7'], font=Font(bold=True, italic=True)))\n"
                                "ws.conditional_formatting.add('B2:B5 D2', FormulaRule(formula=['$A2>MOD(ROW(),3)'], font=Font(color='FF0000FF')))\n"
                                "ws.freeze_panes = 'B2'\n"
                                "ws.protection.sheet = True\n"
                                "ws.page_setup.orientation = 'landscape'; ws.page_setup.paperSize = 9\n"
                                "ws.page_margins.left = 1.25\n"
                                "ws.oddHeader.center.text = 'Head'\n"
                                "ws.add_image(Image(os.path.join(d, 'red.png')), 'F3')\n"
                                "o = wb.create_sheet('Other'); o['B2'] = 'target'\n"
                                "wb.save(os.path.join(d, 'src.xlsx'))\n"_s;

// An Excel 97 sheet (LibreOffice makes it from an openpyxl package) written as .xlsx keeps its
// notes, picture, hyperlinks, validations, auto-filter, protection, pane and print setup:
// openpyxl reads each of them back.
TEST_F(XlsxExchange, Excel97SheetObjectsAndSettingsReachThePackage)
{
    if (!have("soffice"))
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    ASSERT_TRUE(fromSuite("objects", u"src.xlsx"_s, u"src.xls"_s));
    auto wb = read(u"src.xls"_s);
    write(*wb, u"out.xlsx"_s);
    EXPECT_TRUE(wb->PackageData().LeftOut.isEmpty()) << wb->PackageData().LeftOut.join(u"; "_s).toStdString();

    const QJsonObject got = peer(
        u"import sys, os, json, openpyxl\n"_s + conditionalRulesPy() +
        u"wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'out.xlsx'))\n"
        "ws = wb['S']\n"
        "out = {}\n"
        "out['notes'] = sorted([c.coordinate, c.comment.text, c.comment.author] for row in ws.iter_rows() for c in row if c.comment)\n"
        "out['links'] = sorted([c.coordinate, c.hyperlink.target or '', c.hyperlink.location or ''] for row in ws.iter_rows() for c in row if c.hyperlink)\n"
        "out['validations'] = sorted([str(v.sqref), v.type, v.operator or '', v.formula1 or '', v.formula2 or '', v.errorTitle or '', bool(v.showErrorMessage)] for v in ws.data_validations.dataValidation)\n"
        "out['filter'] = ws.auto_filter.ref\n"
        "out['criteria'] = [[c.colId, bool(c.customFilters._and)] + [[f.operator, f.val] for f in c.customFilters.customFilter] for c in ws.auto_filter.filterColumn]\n"
        "out['cf'] = conditional_rules(ws)\n"
        "out['protected'] = bool(ws.protection.sheet)\n"
        "out['setup'] = [ws.page_setup.orientation, str(ws.page_setup.paperSize)]\n"
        "out['left'] = ws.page_margins.left\n"
        "out['header'] = ws.oddHeader.center.text\n"
        "out['images'] = [[i.anchor._from.col, i.anchor._from.row] for i in ws._images]\n"
        "print(json.dumps(out))\n"_s);
    const auto compact = [&](const char *key) {
        return QString::fromUtf8(QJsonDocument(got.value(QLatin1StringView(key)).toArray()).toJson(QJsonDocument::Compact));
    };
    // The authors as the Excel 97 file has them (LibreOffice keeps none); the link to the
    // workbook's own sheet as LibreOffice writes it, a link to its file with the place in it.
    const TDrwNotes &read = wb->Sheets()[0]->DrawingObjects().Notes();
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(compact("notes"), uR"([["A1","note one","%1"],["B3","note two","%2"]])"_s.arg(read.GetItem(0)->Author(), read.GetItem(1)->Author()));
    EXPECT_EQ(compact("links"), uR"([["C1","https://example.com/a?b=1",""],["C2","src.xlsx","Other!B2"]])"_s);
    EXPECT_EQ(compact("validations"),
              uR"([["D1:D5","whole","","1","10","Bad",true],["E1","list","","\"a,b,c\"","","",true]])"_s);
    EXPECT_EQ(got.value(u"filter"_s).toString(), u"A1:B5"_s);
    EXPECT_EQ(compact("criteria"), uR"([[0,false,["greaterThan","1"]],[1,true,["notEqual","x3"],["notEqual","x4"]]])"_s);
    // Conditional formats with their ranges, operators, formulas (a relative reference counted
    // from the areas' top left cell) and differential formats; each rule stops the ones after
    // it, as an Excel 97 format applies its first true condition only.
    EXPECT_EQ(compact("cf"), uR"x([["A1:A5","cellIs","between",["2","4"],false,false,false,null,"00FF0000",1,true],)x"
                             uR"x(["A1:A5","cellIs","greaterThan",["$B$7"],true,true,false,null,null,2,true],)x"
                             uR"x(["B2:B5 D2","expression","",["$A2>MOD(ROW(),3)"],false,false,false,"000000FF",null,3,true]])x"_s);
    EXPECT_TRUE(got.value(u"protected"_s).toBool());
    EXPECT_EQ(compact("setup"), uR"(["landscape","9"])"_s);
    EXPECT_EQ(got.value(u"left"_s).toDouble(), 1.25);
    EXPECT_EQ(got.value(u"header"_s).toString(), u"Head"_s);
    EXPECT_EQ(compact("images"), u"[[5,2]]"_s);

    // The command-line entries: xlscopy writes a package by the name, xlsdump lists the objects.
    const QString xlscopy = testsupport::toolPath(u"xlscopy"_s), xlsdump = testsupport::toolPath(u"xlsdump"_s);
    if (!QFile::exists(xlscopy) || !QFile::exists(xlsdump))
        GTEST_SKIP() << "xlscopy and xlsdump are not built";
    const auto copy = testsupport::runProcess(xlscopy, {path(u"src.xls"_s), path(u"copy.xlsx"_s)});
    EXPECT_EQ(copy.exitCode, 0) << copy.err.toStdString();
    EXPECT_FALSE(copy.err.contains("warning")) << copy.err.toStdString();
    EXPECT_EQ(openpyxlCells(u"copy.xlsx"_s).value(u"S"_s).toObject().value(u"B5"_s).toArray().at(0).toString(), u"x5"_s);
    const auto dump = testsupport::runProcess(xlsdump, {u"--objects"_s, path(u"src.xls"_s)});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QJsonObject first = QJsonDocument::fromJson(dump.out).object().value(u"sheets"_s).toArray().at(0).toObject();
    const QJsonArray notes = first.value(u"notes"_s).toArray();
    ASSERT_EQ(notes.size(), 2) << dump.out.toStdString();
    EXPECT_EQ(notes.at(0).toObject().value(u"text"_s).toString(), u"note one"_s);
    EXPECT_EQ(QJsonDocument(notes.at(1).toObject().value(u"cell"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[1,2]"));
    EXPECT_EQ(first.value(u"pictures"_s).toArray().size(), 1);
    EXPECT_EQ(first.value(u"pictures"_s).toArray().at(0).toObject().value(u"anchor"_s).toArray().at(0).toInt(), 5);
}

// What we write is opened by LibreOffice and gnumeric with the values the producer meant:
// gnumeric's indented package, openpyxl's formulas without values and ISO dates, xlwt's cell
// formats, each read and written as .xlsx, and openpyxl's name and future function written as
// an Excel 97 file; then shown by both peers as CSV (one LibreOffice run for all; each peer
// shows dates and formats its own way).
TEST_F(XlsxExchange, LibreOfficeAndGnumericOpenWhatWeWrite)
{
    if (!have("soffice") || !have("ssconvert"))
        GTEST_SKIP() << "soffice (LibreOffice) or gnumeric's ssconvert is not installed";
    QFile csv(path(u"in.csv"_s));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("name,1\nmore,=B1*2\n");
    csv.close();
    const auto g = testsupport::runProcess(u"ssconvert"_s, {path(u"in.csv"_s), path(u"g.xlsx"_s)});
    ASSERT_EQ(g.exitCode, 0) << g.err.toStdString();
    peer(u"import sys, os, datetime, openpyxl, xlwt\n"
         "from openpyxl.workbook.defined_name import DefinedName\n"
         "d = sys.argv[1]\n"
         "wb = openpyxl.Workbook(); wb.iso_dates = True; ws = wb.active; ws.title = 'S'\n"
         "ws['A1'] = 2; ws['A2'] = '=A1+3'; ws['A3'] = '=A2*2'; ws['A4'] = '=\"n\"&A1'\n"
         "ws['A5'] = datetime.datetime(2024, 2, 29, 12)\n"
         "wb.save(os.path.join(d, 'o.xlsx'))\n"
         "old = xlwt.Workbook(); s = old.add_sheet('S')\n"
         "s.write(0, 0, datetime.date(2024, 1, 15), xlwt.easyxf(num_format_str='YYYY-MM-DD'))\n"
         "s.write(1, 0, 0.125, xlwt.easyxf(num_format_str='0.0%'))\n"
         "old.save(os.path.join(d, 'w.xls'))\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'; ws['A1'] = 3; ws['B1'] = 4\n"
         "wb.defined_names.append(DefinedName('Rate', attr_text='S!$A$1'))\n"
         "ws['C1'] = '=Rate*2'; ws['C2'] = '=_xlfn.CONCAT(\"a\",\"b\")'; ws['C3'] = '=SUM(A1:B1)'\n"
         "wb.save(os.path.join(d, 'n.xlsx'))\n"_s);
    const struct {
        const char *in, *out, *libreOffice, *gnumeric;
    } cases[] = {{"g.xlsx", "og.xlsx", "name,1\nmore,2\n", "name,1\nmore,2\n"},
                 {"o.xlsx", "oo.xlsx", "2\n5\n10\nn2\n2024-02-29 12:00:00\n", "2\n5\n10\nn2\n\"2024/02/29 12:00:00\"\n"},
                 {"w.xls", "ow.xlsx", "2024-01-15\n12.5%\n", "2024/01/15\n0.125\n"},
                 {"n.xlsx", "on.xls", "3,4,6\n,,ab\n,,7\n", "3,4,6\n,,ab\n,,7\n"}};
    QStringList written;
    for (const auto &c : cases) {
        auto wb = read(QString::fromLatin1(c.in));
        write(*wb, QString::fromLatin1(c.out));
        written << path(QString::fromLatin1(c.out));
    }
    ASSERT_TRUE(QDir().mkpath(path(u"lo"_s)));
    const auto lo = soffice(QStringList{u"--convert-to"_s, u"csv"_s, u"--outdir"_s, path(u"lo"_s)} + written);
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    for (const auto &c : cases) {
        const QString out = QString::fromLatin1(c.out).section(u'.', 0, 0);
        EXPECT_EQ(text(u"lo/"_s + out + u".csv"_s), QString::fromLatin1(c.libreOffice)) << c.in;
        const auto gn = testsupport::runProcess(u"ssconvert"_s, {path(QString::fromLatin1(c.out)), path(out + u".csv"_s)});
        ASSERT_EQ(gn.exitCode, 0) << c.out << ": " << gn.err.toStdString();
        EXPECT_EQ(text(out + u".csv"_s), QString::fromLatin1(c.gnumeric)) << c.in;
    }
}

// A sheet object the package can not hold is named in the save's warning, never dropped
// silently.
TEST_F(XlsxExchange, WhatAPackageCanNotHoldIsNamed)
{
    TXLSWorkbook wb;
    wb.SetVersion(xvExcel97);
    TSheet *s = wb.Sheets()[0];
    s->SetName(u"S"_s);
    s->SetAsInteger(0, 0, 1);
    s->DrawingObjects().Texts().Add(u"a text box"_s);
    write(wb, u"out.xlsx"_s);
    ASSERT_EQ(wb.PackageData().LeftOut.size(), 1);
    EXPECT_TRUE(wb.PackageData().LeftOut.at(0).startsWith(u"S: 1 other drawing object"_s)) << wb.PackageData().LeftOut.at(0).toStdString();
}

// A sheet added to a workbook read from a package writes its conditional formats' styles after
// the package's own: each rule keeps its style.
TEST_F(XlsxExchange, ConditionalFormatsOfANewSheetFollowThePackagesStyles)
{
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.formatting.rule import CellIsRule, ColorScaleRule\n"
         "from openpyxl.styles import Font\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Old'; ws['A1'] = 1\n"
         "ws.conditional_formatting.add('A1:A3', CellIsRule(operator='equal', formula=['1'], font=Font(italic=True)))\n"
         "wb.save(os.path.join(sys.argv[1], 'p.xlsx'))\n"_s);
    auto wb = read(u"p.xlsx"_s);
    TSheet *added = wb->Sheets().Add();
    added->SetName(u"New"_s);
    added->SetAsInteger(0, 0, 7);
    TConditionalFormat *f = added->ConditionalFormats().Add();
    f->Areas.AddArea(0, 0, 1, 4);
    f->Condition1.SetCompareCell(true);
    f->Condition1.SetCompOperator(coGreater);
    f->SetFormula1(0, u"5"_s);
    f->Condition1.FmtFont.SetFontStyle(xfsBold | xfsStrikeOut);
    f->Condition2.SetCompareCell(false);
    f->SetFormula1(1, u"ISBLANK(B1)"_s);
    f->Condition2.FmtPattern.SetFillPattern(1);
    f->Condition2.FmtPattern.SetBackColor(13);
    write(*wb, u"out.xlsx"_s);
    EXPECT_TRUE(wb->PackageData().LeftOut.isEmpty()) << wb->PackageData().LeftOut.join(u"; "_s).toStdString();
    const QJsonObject got = peer(
        u"import sys, os, json, openpyxl\n"_s + conditionalRulesPy() +
        u"wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'out.xlsx'))\n"
        "print(json.dumps({ws.title: conditional_rules(ws) for ws in wb.worksheets}))\n"_s);
    EXPECT_EQ(QJsonDocument(got).toJson(QJsonDocument::Compact),
              QByteArray(R"x({"New":[["A1:B5","cellIs","greaterThan",["5"],true,false,true,null,null,1,true],)x"
                         R"x(["A1:B5","expression","",["ISBLANK(B1)"],false,false,false,null,"00FFFF00",2,true]],)x"
                         R"x("Old":[["A1:A3","cellIs","equal",["1"],false,true,false,null,null,1,false]]})x"));
    EXPECT_TRUE(part(u"out.xlsx"_s, u"xl/styles.xml"_s).contains(u"<dxfs count=\"3\">"_s));
}

// Chart sheets and macro sheets of a package keep their parts and places through a write.
TEST_F(XlsxExchange, ChartSheetsKeepTheirParts)
{
    peer(u"import sys, os, openpyxl\n"
         "from openpyxl.chart import BarChart, Reference\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'\n"
         "for r in range(1, 4): ws.cell(r, 1, r * 2)\n"
         "cs = wb.create_chartsheet('Chart')\n"
         "ch = BarChart(); ch.add_data(Reference(ws, min_col=1, min_row=1, max_row=3)); cs.add_chart(ch)\n"
         "wb.create_sheet('Last')['A1'] = 'end'\n"
         "wb.save(os.path.join(sys.argv[1], 'c.xlsx'))\n"_s);
    auto wb = read(u"c.xlsx"_s);
    ASSERT_EQ(wb->Sheets().Count(), 3);
    wb->Sheets()[0]->SetAsInteger(1, 0, 7);
    write(*wb, u"out.xlsx"_s);
    const QJsonObject got = peer(u"import sys, os, json, openpyxl\n"
                                 "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'out.xlsx'))\n"
                                 "print(json.dumps({'names': wb.sheetnames, 'charts': [len(c._charts) for c in wb.chartsheets],\n"
                                 "                  'b1': wb['Data']['B1'].value, 'last': wb['Last']['A1'].value}))\n"_s);
    EXPECT_EQ(QJsonDocument(got.value(u"names"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray(R"(["Data","Chart","Last"])"));
    EXPECT_EQ(QJsonDocument(got.value(u"charts"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray("[1]"));
    EXPECT_EQ(got.value(u"b1"_s).toInt(), 7);
    EXPECT_EQ(got.value(u"last"_s).toString(), u"end"_s);
}

// A macro sheet (no peer here writes one: the package is made by hand) keeps its part, its
// content type and its place between the worksheets.
TEST_F(XlsxExchange, MacroSheetsKeepTheirParts)
{
    const QString &ns = kMainNs;
    const QString &rel = kRelNs;
    const QString macroType = u"http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"_s;
    const QString macroContent = u"application/vnd.ms-excel.macrosheet+xml"_s;
    const QString macro = u"<xm:macrosheet xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\" xmlns=\"%1\">"
                          "<sheetData><row r=\"1\"><c r=\"A1\"><f>RETURN(1)</f></c></row></sheetData></xm:macrosheet>"_s.arg(ns);
    QJsonObject parts;
    parts[u"[Content_Types].xml"_s] =
        u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/macrosheets/sheet1.xml\" ContentType=\"%1\"/>"
        "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "</Types>"_s.arg(macroContent);
    parts[u"_rels/.rels"_s] = u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"_s.arg(rel);
    parts[u"xl/workbook.xml"_s] = u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>"
                                  "<sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Macro1\" sheetId=\"2\" r:id=\"rId2\"/>"
                                  "<sheet name=\"Last\" sheetId=\"3\" r:id=\"rId3\"/></sheets></workbook>"_s.arg(ns, rel);
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"%2\" Target=\"macrosheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"%1/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"_s.arg(rel, macroType);
    parts[u"xl/worksheets/sheet1.xml"_s] = u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"_s.arg(ns);
    parts[u"xl/macrosheets/sheet1.xml"_s] = macro;
    parts[u"xl/worksheets/sheet2.xml"_s] = u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c></row></sheetData></worksheet>"_s.arg(ns);
    buildPackage(path(u"m.xlsm"_s), parts);

    auto wb = read(u"m.xlsm"_s);
    ASSERT_EQ(wb->Sheets().Count(), 3);
    wb->Sheets()[2]->SetAsInteger(1, 0, 4);
    write(*wb, u"out.xlsx"_s);
    EXPECT_TRUE(wb->PackageData().LeftOut.isEmpty()) << wb->PackageData().LeftOut.join(u"; "_s).toStdString();
    const QJsonObject got = peer(
        u"import sys, os, json, re, zipfile\n"
        "z = zipfile.ZipFile(os.path.join(sys.argv[1], 'out.xlsx'))\n"
        "wb = z.read('xl/workbook.xml').decode()\n"
        "rels = z.read('xl/_rels/workbook.xml.rels').decode()\n"
        "ids = dict((i, (t, g)) for i, t, g in re.findall(r'<Relationship Id=\"([^\"]+)\" Type=\"([^\"]+)\" Target=\"([^\"]+)\"', rels))\n"
        "sheets = [[n, ids.get(r, ['', ''])[0].rsplit('/', 1)[-1], ids.get(r, ['', ''])[1]] for n, r in re.findall(r'<sheet name=\"([^\"]+)\"[^>]* r:id=\"([^\"]+)\"', wb)]\n"
        "types = z.read('[Content_Types].xml').decode()\n"
        "print(json.dumps({'sheets': sheets, 'macro': z.read('xl/macrosheets/sheet1.xml').decode(),\n"
        "                  'typed': '/xl/macrosheets/sheet1.xml\" ContentType=\"' + sys.argv[2] in types}))\n"_s,
        {macroContent});
    EXPECT_EQ(QJsonDocument(got.value(u"sheets"_s).toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([["First","worksheet","worksheets/sheet1.xml"],["Macro1","xlMacrosheet","macrosheets/sheet1.xml"],["Last","worksheet","worksheets/sheet3.xml"]])"));
    EXPECT_EQ(got.value(u"macro"_s).toString(), macro);
    EXPECT_TRUE(got.value(u"typed"_s).toBool());
    const QJsonObject cells = openpyxlCells(u"out.xlsx"_s);
    EXPECT_EQ(cells.value(u"Last"_s).toObject().value(u"B1"_s).toArray().at(0).toInt(), 4);
}

// An xlsxwriter package (a note with its VML drawing, a link, a date format) read and written
// again keeps them all.
TEST_F(XlsxExchange, XlsxwriterPackagesKeepNotesLinksAndFormats)
{
    peer(u"import sys, os, datetime, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'x.xlsx')); ws = wb.add_worksheet('S')\n"
         "ws.write('A1', 3); ws.write_formula('A2', '=A1*2', None, 6)\n"
         "ws.write_comment('A1', 'a note', {'author': 'Cy'})\n"
         "ws.write_datetime('A3', datetime.datetime(2024, 2, 29, 12), wb.add_format({'num_format': 'yyyy-mm-dd hh:mm'}))\n"
         "ws.write_url('B1', 'https://example.org/x', string='site')\n"
         "wb.close()\n"_s);
    auto wb = read(u"x.xlsx"_s);
    write(*wb, u"out.xlsx"_s);
    const QJsonObject got = peer(u"import sys, os, json, openpyxl\n"
                                 "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'out.xlsx'))['S']\n"
                                 "print(json.dumps({'note': [ws['A1'].comment.text, ws['A1'].comment.author], 'link': ws['B1'].hyperlink.target,\n"
                                 "                  'date': [ws['A3'].value.isoformat(), ws['A3'].number_format], 'f': ws['A2'].value}))\n"_s);
    EXPECT_EQ(QJsonDocument(got.value(u"note"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray(R"(["a note","Cy"])"));
    EXPECT_EQ(got.value(u"link"_s).toString(), u"https://example.org/x"_s);
    EXPECT_EQ(QJsonDocument(got.value(u"date"_s).toArray()).toJson(QJsonDocument::Compact), QByteArray(R"(["2024-02-29T12:00:00","yyyy-mm-dd hh:mm"])"));
    EXPECT_EQ(got.value(u"f"_s).toString(), u"=A1*2"_s);
    EXPECT_TRUE(part(u"out.xlsx"_s, u"xl/worksheets/sheet1.xml"_s).contains(u"<f>A1*2</f><v>6</v>"_s));
}

void XlsxExchange::SetUpTestSuite()
{
    if (QStandardPaths::findExecutable(u"soffice"_s).isEmpty())
        return;   // each test says it is skipped
    auto files = std::make_unique<SuiteFiles>();
    const QDir suite(files->dir.path());
    // key, the script that makes the input in the folder sys.argv[1] (or the input's bytes), the
    // input's name, and its name for LibreOffice: it names its file after its input (and a CSV
    // file's sheet, a link into the file itself), and one run has one output folder. The output
    // goes beside the inputs, as a file converted where it lies: a link into the file itself is
    // written relative to the output's folder.
    const struct {
        const char *key;
        QString script;
        QByteArray bytes;
        QString name, loName;
    } inputs[] = {
        {"ranges", kSheetRangesPy, {}, u"in.xlsx"_s, u"ranges.xlsx"_s},
        {"validations", kValidationsPy, {}, u"dv.xlsx"_s, u"dv.xlsx"_s},
        {"arrays", kArraysPy, {}, u"arr.xlsx"_s, u"arr.xlsx"_s},
        {"csv", {}, "1,2\n", u"in.csv"_s, u"in.csv"_s},
        {"objects", kSheetObjectsPy, {}, u"src.xlsx"_s, u"src.xlsx"_s},
    };
    QStringList toLo;
    for (const auto &in : inputs) {
        const QString k = QString::fromLatin1(in.key);
        const QString folder = suite.filePath(k);
        QDir().mkpath(folder);
        if (!in.script.isEmpty()) {
            const auto r = testsupport::runPython(in.script, {folder});
            if (r.exitCode != 0)
                files->error += u"%1: %2\n"_s.arg(k, QString::fromUtf8(r.err));
        } else {
            QFile f(QDir(folder).filePath(in.name));
            if (!f.open(QIODevice::WriteOnly) || f.write(in.bytes) != in.bytes.size())
                files->error += u"%1: can not write %2\n"_s.arg(k, f.fileName());
        }
        files->loNames[k] = in.loName;
        toLo << suite.filePath(in.loName);
        if (!QFile::copy(QDir(folder).filePath(in.name), toLo.last()))
            files->error += u"%1: no %2\n"_s.arg(k, in.name);
    }
    if (files->error.isEmpty()) {
        const auto r = testsupport::runSoffice(QStringList{u"--convert-to"_s, u"xls"_s, u"--outdir"_s, suite.path()} + toLo);
        if (r.exitCode != 0)
            files->error = u"soffice: exit %1: %2"_s.arg(r.exitCode).arg(QString::fromUtf8(r.err));
    }
    suiteFiles() = std::move(files);
}

} // namespace
