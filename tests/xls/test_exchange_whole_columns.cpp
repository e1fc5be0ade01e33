// Whole columns (B:B) and whole rows (2:3) in formulas: text to token code and back, a
// package's formulas with them copied to an Excel 97 file by xlscopy and calculated by
// LibreOffice from the copy, and a package's formula an Excel 97 file can not hold, which no
// longer fails the whole save.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaEncoder.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"

#include "SofficeCsv.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

QByteArray encode(const QString &text, int mode = 1)
{
    TEncodeFormula enc;
    enc.OnLookupName = [](const QString &) { return -1; };
    enc.OnLookupReference = [](const QString &, const QString &, int &sheet, int &ref, bool isSheet,
                               const QString &, const QString &sheetName) {
        if (isSheet && (sheetName.compare(u"Data", Qt::CaseInsensitive) == 0 ||
                        sheetName.compare(u"Data:Data2", Qt::CaseInsensitive) == 0)) {
            sheet = 1;
            ref = 0;
        }
    };
    std::vector<std::uint8_t> buf(1024);
    const int n = enc.Encode(text, 0, mode, int(buf.size()), buf.data());
    return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
}

QString decode(const QByteArray &code)
{
    return DecodeFormulaToText(6, reinterpret_cast<const std::uint8_t *>(code.constData()), int(code.size()), u',',
                               [](int kind, int, int) { return kind == 2 ? u"Data!"_s : u"?"_s; });
}

QString hexText(const QByteArray &code) { return QString::fromLatin1(code.toHex(' ').toUpper()); }

} // namespace

TEST(WholeColumns, EncodedAsAreasOverTheWholeSheet)
{
    struct Case {
        const char *text;
        const char *code;     // tArea / tArea3d: rows first and last, then columns with their flags
        const char *decoded;  // the text made again from the code
    };
    const Case cases[] = {
        // Columns: all rows, absolute (a moved formula keeps them whole); the columns as written.
        {"SUM(B:B)", "25 0000 FFFF 0140 0140 42 01 0400", "SUM(B:B)"},
        {"SUM($A:$A)", "25 0000 FFFF 0000 0000 42 01 0400", "SUM($A:$A)"},
        {"SUM(a:$c)", "25 0000 FFFF 0040 0200 42 01 0400", "SUM(A:$C)"},
        {"SUM(A:IV)", "25 0000 FFFF 0040 FF40 42 01 0400", "SUM(A:IV)"},
        // Rows: all columns, absolute; the rows as written.
        {"SUM(2:3)", "25 0100 0200 0080 FF80 42 01 0400", "SUM(2:3)"},
        {"SUM($2:$3)", "25 0100 0200 0000 FF00 42 01 0400", "SUM($2:$3)"},
        {"SUM(1:65536)", "25 0000 FFFF 0080 FF80 42 01 0400", "SUM(1:65536)"},
        // On another sheet, and on a range of sheets.
        {"SUM(Data!C:D)", "3B 0000 0000 FFFF 0240 0340 42 01 0400", "SUM(Data!C:D)"},
        {"SUM('Data'!$5:$5)", "3B 0000 0400 0400 0000 FF00 42 01 0400", "SUM(Data!$5:$5)"},
        {"SUM(Data:Data2!B:B)", "3B 0000 0000 FFFF 0140 0140 42 01 0400", "SUM(Data!B:B)"},
        // Alone (value class), among operators and in an intersection.
        {"B:B", "45 0000 FFFF 0140 0140", "B:B"},
        {"2:2*1", "45 0100 0100 0080 FF80 1E 0100 05", "2:2*1"},
        {"-B:B", "45 0000 FFFF 0140 0140 13", "-B:B"},
        {"B:B 2:2", "25 0000 FFFF 0140 0140 25 0100 0100 0080 FF80 0F", "B:B 2:2"},
        // An area written with the whole rows absolute is those columns; with relative rows,
        // or short of a row, it stays an area of cells.
        {"B$1:B$65536", "45 0000 FFFF 0140 0140", "B:B"},
        {"B1:B65536", "45 0000 FFFF 01C0 01C0", "B1:B65536"},
        {"B$1:B$65535", "45 0000 FEFF 0140 0140", "B$1:B$65535"},
        {"$A2:$IV3", "45 0100 0200 0080 FF80", "2:3"},
    };
    for (const Case &c : cases) {
        const QByteArray code = encode(QString::fromLatin1(c.text));
        EXPECT_EQ(hexText(code).toStdString(), hexText(hex(c.code)).toStdString()) << c.text;
        EXPECT_EQ(decode(code).toStdString(), c.decoded) << c.text;
    }
    // Beyond an Excel 97 sheet, or not whole columns or rows at all: refused as before.
    for (const char *text : {"SUM(A:IW)", "SUM(0:1)", "SUM(1:65537)", "SUM(B:B1)", "SUM(B1:B)", "SUM(2:B)",
                             "SUM($:$)", "SUM(B:B:C:C)"})
        EXPECT_THROW(encode(QString::fromLatin1(text)), EXLSError) << text;
}

// The extended code of the Excel 2007 limits takes them over its own larger sheet.
TEST(WholeColumns, ExtendedCodeCoversTheLargerSheet)
{
    struct Case {
        const char *text;
        const char *decoded;
    };
    const Case cases[] = {{"SUM(B:B)", "SUM(B:B)"},       {"SUM($XFD:$XFD)", "SUM($XFD:$XFD)"},
                          {"SUM(2:3)", "SUM(2:3)"},       {"SUM(1048576:1048576)", "SUM(1048576:1048576)"},
                          {"SUM(A:IW)", "SUM(A:IW)"}};
    for (const Case &c : cases) {
        const QByteArray code = encode(QString::fromLatin1(c.text), 2);
        EXPECT_EQ(decode(code).toStdString(), c.decoded) << c.text << ": " << hexText(code).toStdString();
    }
    EXPECT_THROW(encode(u"SUM(1:1048577)"_s, 2), EXLSError);
}

// A package's formula an Excel 97 file can not hold (a reference beyond its last row) costs
// that formula, not the save: the cell keeps the value the package gave it (a blank without one),
// the other formulas are written, and the save names each formula it left out.
TEST(WholeColumns, FormulaExcel97CanNotHoldKeepsItsValue)
{
    QTemporaryDir dir;
    // openpyxl writes formulas without values: the values are put into its sheet's XML.
    auto r = testsupport::runPython(u"import sys, os, re, zipfile, openpyxl\n"
                                    "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
                                    "ws['B1'] = 4\n"
                                    "ws['F1'] = '=A70000+14'\n"
                                    "ws['F2'] = '=A70000&\"abc\"'\n"
                                    "ws['F3'] = '=A70000=0'\n"
                                    "ws['F4'] = '=A70000+1'\n"
                                    "ws['F5'] = '=SUM(B:B)'\n"
                                    "src = os.path.join(sys.argv[1], 'plain.xlsx')\n"
                                    "wb.save(src)\n"
                                    "values = {'F1': ('', '14'), 'F2': (' t=\"str\"', 'abc'), 'F3': (' t=\"b\"', '1'), 'F5': ('', '4')}\n"
                                    "zin = zipfile.ZipFile(src)\n"
                                    "zout = zipfile.ZipFile(os.path.join(sys.argv[1], 'src.xlsx'), 'w')\n"
                                    "for item in zin.infolist():\n"
                                    "    data = zin.read(item.filename)\n"
                                    "    if item.filename == 'xl/worksheets/sheet1.xml':\n"
                                    "        text = data.decode()\n"
                                    "        for ref, (t, v) in values.items():\n"
                                    "            text = re.sub('<c r=\"%s\"([^>]*)><f>(.*?)</f><v></v>' % ref,\n"
                                    "                          lambda m: '<c r=\"%s\"%s%s><f>%s</f><v>%s</v>' % (ref, m.group(1), t, m.group(2), v), text)\n"
                                    "        data = text.encode()\n"
                                    "    zout.writestr(item, data)\n"
                                    "zout.close()\n"_s,
                                    {dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    TXLSWorkbook wb;
    wb.SetFilename(dir.filePath(u"src.xlsx"_s));
    wb.Read();
    wb.SetVersion(xvExcel97);
    wb.SetFilename(dir.filePath(u"x.xls"_s));
    ASSERT_NO_THROW(wb.Write());
    const QStringList leftOut = wb.PackageData().LeftOut;
    for (const char *cell : {"F1", "F2", "F3", "F4"})
        EXPECT_EQ(leftOut.filter(u"S: the formula of %1 ("_s.arg(QLatin1StringView(cell))).size(), 1)
            << cell << ": " << leftOut.join(u"; "_s).toStdString();
    EXPECT_TRUE(leftOut.filter(u"A70000"_s).size() == 4) << leftOut.join(u"; "_s).toStdString();
    EXPECT_EQ(leftOut.size(), 4) << leftOut.join(u"; "_s).toStdString();

    TXLSWorkbook back;
    back.SetFilename(dir.filePath(u"x.xls"_s));
    back.Read();
    TSheet *s = back.GetSheet(0);
    EXPECT_EQ(s->GetCellType(5, 0), ctFloat);
    EXPECT_EQ(s->GetAsFloat(5, 0), 14.0);
    EXPECT_EQ(s->GetCellType(5, 1), ctString);
    EXPECT_EQ(s->GetAsString(5, 1).toStdString(), "abc");
    EXPECT_EQ(s->GetCellType(5, 2), ctBoolean);
    EXPECT_EQ(s->GetAsString(5, 2).toStdString(), "TRUE");
    EXPECT_EQ(s->GetCellType(5, 3), ctBlank);
    EXPECT_EQ(s->GetFormulaText(5, 4).toStdString(), "SUM(B:B)");
}

// openpyxl's package with sums of whole columns and rows copied to an Excel 97 file by xlscopy:
// nothing is left out, and LibreOffice calculates the package's values from the copy.
TEST(WholeColumns, PackageCopiedToExcel97CalculatesTheSame)
{
    if (QStandardPaths::findExecutable(u"soffice"_s).isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    QTemporaryDir dir;
    const auto path = [&dir](const QString &name) { return dir.filePath(name); };
    auto r = testsupport::runPython(u"import sys, os, openpyxl\n"
                                    "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
                                    "for r in range(1, 5):\n"
                                    "    for c in range(1, 5):\n"
                                    "        ws.cell(r, c, r * 10 + c)\n"
                                    "o = wb.create_sheet('Other'); o['C7'] = 5; o['D9'] = 6\n"
                                    "ws['F6'] = '=SUM(B:B)'\n"
                                    "ws['F7'] = '=SUM(2:2)'\n"
                                    "ws['F8'] = '=SUM($A:$A)+SUM(Other!C:D)'\n"
                                    "ws['F9'] = '=SUM($3:$4)'\n"
                                    "wb.save(os.path.join(sys.argv[1], 'src.xlsx'))\n"_s,
                                    {dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The sums stand below the numbers, outside the rows they add.
    const struct {
        int row;
        const char *value;
    } cases[] = {{5, "108"}, {6, "90"}, {7, "115"}, {8, "300"}};
    r = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s), {path(u"src.xlsx"_s), path(u"x.xls"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.toStdString(), "");
    r = sofficecsv::convert(dir.path(), {path(u"x.xls"_s)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList lines;
    ASSERT_TRUE(sofficecsv::lines(dir.path(), u"x"_s, lines)) << r.err.toStdString();
    for (const auto &c : cases)
        EXPECT_EQ(lines.value(c.row).split(u',').value(5).toStdString(), c.value) << "F" << c.row + 1;
}
