// The intersection operator (blanks between two references): formula text to token code and
// back, and a package's formula with it copied to an Excel 97 file and back, calculated by
// LibreOffice from both copies.
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaEncoder.h"
#include "XLSUtils.h"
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

QByteArray encode(const QString &text)
{
    TEncodeFormula enc;
    enc.OnLookupName = [](const QString &name) { return name == u"AREA" ? 0 : -1; };
    enc.OnLookupReference = [](const QString &, const QString &, int &sheet, int &ref, bool isSheet,
                               const QString &, const QString &sheetName) {
        if (isSheet && sheetName.compare(u"Data", Qt::CaseInsensitive) == 0) {
            sheet = 1;
            ref = 0;
        }
    };
    std::vector<std::uint8_t> buf(1024);
    const int n = enc.Encode(text, 0, 1, int(buf.size()), buf.data());
    return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
}

QString decode(const QByteArray &code)
{
    return DecodeFormulaToText(6, reinterpret_cast<const std::uint8_t *>(code.constData()), int(code.size()), u',',
                               [](int kind, int index, int) {
                                   if (kind == 2)
                                       return u"Data!"_s;
                                   return index == 1 ? u"AREA"_s : u"?"_s;
                               });
}

} // namespace

TEST(Intersection, EncodedAsTheOperatorWithReferenceOperands)
{
    struct Case {
        const char *text;
        const char *code;     // the operands in the reference class, then tIsect (0F)
        const char *decoded;  // the text made again from the code
    };
    const Case cases[] = {
        {"SUM(A1:C3 B2:D4)", "25 0000 0200 00C0 02C0 25 0100 0300 01C0 03C0 0F 42 01 0400", "SUM(A1:C3 B2:D4)"},
        {"A1:C3 B2:D4", "25 0000 0200 00C0 02C0 25 0100 0300 01C0 03C0 0F", "A1:C3 B2:D4"},
        // Tighter than the arithmetic operators and the sign.
        {"A1:A3 A2:B2+1", "25 0000 0200 00C0 00C0 25 0100 0100 00C0 01C0 0F 1E0100 03", "A1:A3 A2:B2+1"},
        {"-A1:A3 A2:B2", "25 0000 0200 00C0 00C0 25 0100 0100 00C0 01C0 0F 13", "-A1:A3 A2:B2"},
        // Three operands, a name and a 3-D reference among them.
        {"A1:A9 A1:C1 B1:C9", "25 0000 0800 00C0 00C0 25 0000 0000 00C0 02C0 0F 25 0000 0800 01C0 02C0 0F", "A1:A9 A1:C1 B1:C9"},
        {"AREA Data!B2:C3", "23 0100 0000 3B 0000 0100 0200 01C0 02C0 0F", "AREA Data!B2:C3"},
        // Blanks before an operator, a separator or a parenthesis that closes stay blanks.
        {"A1 + B1", "44 0000 00C0 19400001 44 0000 01C0 19400001 03", "A1 + B1"},
        {"SUM(A1 ,B1 )", "24 0000 00C0 24 0000 01C0 19400401 42 02 0400", "SUM(A1,B1 )"},
        {"TRUE ", "1D01 ", "TRUE"},
    };
    // A constant is no operand of it: the blanks after one stay blanks, and what follows them
    // is refused as before.
    for (const char *text : {"1 A1", "\"a\" B1:B2", "TRUE A1", "{1,2} A1"})
        EXPECT_THROW(encode(QString::fromLatin1(text)), EXLSError) << text;
    for (const Case &c : cases) {
        const QByteArray code = encode(QString::fromLatin1(c.text));
        EXPECT_EQ(code.toHex(' ').toUpper().toStdString(), hex(c.code).toHex(' ').toUpper().toStdString()) << c.text;
        EXPECT_EQ(decode(code).toStdString(), c.decoded) << c.text;
    }
}

// openpyxl's package with intersections (in a function and alone) copied to an Excel 97 file,
// and that file copied to a package again: the formulas keep their text, and LibreOffice
// calculates the same values from both copies.
TEST(Intersection, CarriedBetweenPackageAndExcel97)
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
                                    "ws['F1'] = '=SUM(A1:C3 B2:D4)'\n"
                                    "ws['F2'] = '=A1:D1 B1:B4*2'\n"
                                    "ws['F3'] = '=SUM(A1:D4 B1:B4 A2:D3)+1'\n"
                                    "wb.save(os.path.join(sys.argv[1], 'src.xlsx'))\n"_s,
                                    {dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const struct {
        int row;
        const char *formula;
        const char *value;
    } cases[] = {{0, "SUM(A1:C3 B2:D4)", "110"}, {1, "A1:D1 B1:B4*2", "24"}, {2, "SUM(A1:D4 B1:B4 A2:D3)+1", "55"}};
    const auto copy = [&](const QString &from, const QString &to) {
        TXLSWorkbook wb;
        wb.SetFilename(path(from));
        wb.Read();
        wb.SetVersion(to.endsWith(u".xlsx"_s) ? xvExcel2007 : xvExcel97);
        wb.SetFilename(path(to));
        wb.Write();
        EXPECT_TRUE(wb.PackageData().LeftOut.isEmpty()) << to.toStdString() << ": " << wb.PackageData().LeftOut.join(u"; "_s).toStdString();
        TXLSWorkbook back;
        back.SetFilename(path(to));
        back.Read();
        for (const auto &c : cases)
            EXPECT_EQ(back.GetSheet(0)->GetFormulaText(5, c.row).toStdString(), c.formula) << to.toStdString();
    };
    copy(u"src.xlsx"_s, u"x.xls"_s);
    copy(u"x.xls"_s, u"y.xlsx"_s);
    // LibreOffice calculates both copies on opening (the package's formulas too, by the
    // profile's setting), to CSV in one run.
    r = sofficecsv::convert(dir.path(), {path(u"x.xls"_s), path(u"y.xlsx"_s)}, true);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString &name : {u"x"_s, u"y"_s}) {
        QStringList lines;
        ASSERT_TRUE(sofficecsv::lines(dir.path(), name, lines)) << name.toStdString() << ": " << r.err.toStdString();
        for (const auto &c : cases)
            EXPECT_EQ(lines.value(c.row).split(u',').value(5).toStdString(), c.value) << name.toStdString() << " " << c.formula;
    }
}
