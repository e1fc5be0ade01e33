// Formulas of the versions before Excel 97: the 8-bit texts of their strings and array
// constants are in the file's code page (as its cell texts are), whether the formula is shown,
// calculated or copied to an Excel 97 file or a package.
#include "XLSFormulaEvaluator.h"
#include "XLSFormulaHandler.h"
#include "XLSNames.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"

#include "BiffBytes.h"
#include "PeerFolder.h"

#include "platform/CompoundFile.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

class OlderFormulaTexts : public PeerFolderTest {
protected:
    // An Excel 95 file of the code page given: the globals' records given, then one sheet "S"
    // holding the records given.
    QString excel95(const QString &name, int codePage, const QByteArray &sheet, const QByteArray &globals = {})
    {
        QByteArray b = bof5(0x0005) + rec(0x0042, le16(codePage));
        for (int i = 0; i < 4; ++i)
            b += font5();
        b += rec(0x00E0, QByteArray(16, '\0'));
        b += globals;
        b += rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S") + eof();
        b += bof5(0x0010) + sheet + eof();
        platform::cfb::Document doc;
        doc.root().createStream(u"Book"_s).data() = b;
        doc.saveToFile(path(name));
        return path(name);
    }
};

// An Excel 95 formula cell: tokens bytes of token code, then the constant data of the code.
QByteArray formula5(int col, int row, const QByteArray &code, int tokens = -1)
{
    return rec(0x0006, cellHead(col, row) + f64(0) + le16(0) + le32(0) + le16(tokens < 0 ? int(code.size()) : tokens) + code);
}

// An Excel 95 formula cell whose value is the text given (8-bit, in the STRING record after it).
QByteArray textFormula5(int col, int row, const QByteArray &code, const QByteArray &value)
{
    return rec(0x0006, cellHead(col, row) + "\x00\x00\x00\x00\x00\x00\xFF\xFF"_ba + le16(0) + le32(0) +
                           le16(int(code.size())) + code) +
           rec(0x0207, le16(int(value.size())) + value);
}

QByteArray str5(const QByteArray &bytes) { return char(0x17) + QByteArray(1, char(bytes.size())) + bytes; }

} // namespace

// A string and an array constant of an Excel 95 formula in code page 1252 ("€" is 0x80) and
// 936 (two bytes a character), and one cut inside a two-byte character (read as the cell text
// of the same bytes reads, the token after it whole): the texts read, calculate, and arrive in
// the Excel 97 copy and the package; a defined name's text too.
TEST_F(OlderFormulaTexts, StringsAndArrayConstantsOfExcel95AreInTheFilesCodePage)
{
    struct Case {
        const char *what;
        int codePage;
        QByteArray bytes;
        QString text;   // empty: as the label of the same bytes reads
    };
    const Case cases[] = {
        {"code page 1252", 1252, "\x80\xE9\x41"_ba, u"€éA"_s},
        {"code page 936", 936, "\xCE\xC4\xD7\xD6"_ba, u"文字"_s},
        {"a text cut inside a two-byte character", 936, "\xCE\xC4\xD7"_ba, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A1 ="<text>"&"z"; B1 =IF(1,"<text>"); C1 the text as a label; D1 ={"<text>","z"}.
        const QByteArray concat = str5(c.bytes) + str5("z") + char(0x08);
        const QByteArray when = "\x1E\x01\x00"_ba + str5(c.bytes) + "\x42\x02\x01\x00"_ba;
        const QByteArray array = "\x60"_ba + QByteArray(7, '\0') + char(2) + le16(1) + char(2) + char(c.bytes.size()) + c.bytes +
                                 char(2) + char(1) + 'z';
        const QByteArray sheet = textFormula5(0, 0, concat, c.bytes + 'z') + formula5(1, 0, when) +
                                 rec(0x0204, cellHead(2, 0) + le16(int(c.bytes.size())) + c.bytes) + formula5(3, 0, array, 8);
        // The workbook's name "Word" of the text.
        const QByteArray code = str5(c.bytes);
        const QByteArray name = rec(0x0018, le16(0) + char(0) + char(4) + le16(int(code.size())) + le16(0) + le16(0) +
                                                QByteArray(4, '\0') + "Word" + code);
        const QString file = excel95(u"b5.xls"_s, c.codePage, sheet, name);

        TXLSWorkbook book;
        book.SetFilename(file);
        ASSERT_NO_THROW(book.Read());
        TSheet *s = book.Sheets()[0];
        const QString text = c.text.isEmpty() ? s->GetAsString(2, 0) : c.text;
        EXPECT_EQ(s->GetAsString(2, 0), text);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(text.startsWith(u"文"_s)) << text.toStdString();
        }
        const QString quoted = u'"' + text + u'"';
        const auto formulas = [&](TSheet *sh, const char *where) {
            EXPECT_EQ(sh->GetFormulaText(0, 0).toStdString(), (quoted + u"&\"z\""_s).toStdString()) << where;
            EXPECT_EQ(sh->GetFormulaText(1, 0).toStdString(), (u"IF(1,"_s + quoted + u')').toStdString()) << where;
            EXPECT_EQ(sh->GetFormulaText(3, 0).toStdString(), (u'{' + quoted + u",\"z\"}"_s).toStdString()) << where;
        };
        formulas(s, "read");

        for (const QString &copy : {u"c.xls"_s, u"c.xlsx"_s}) {
            SCOPED_TRACE(copy.toStdString());
            TXLSWorkbook again;
            again.SetFilename(file);
            again.Read();
            EXPECT_TRUE(write(again, copy).isEmpty()) << again.PackageData().LeftOut.join(u"; "_s).toStdString();
            auto back = read(copy);
            formulas(back->Sheets()[0], "copy");
            TInternalNames &names = back->FormulaHandler().InternalNames();
            ASSERT_EQ(names.Count(), 1);
            const TInternalName *n = names.GetItem(0);
            EXPECT_EQ(back->FormulaHandler().DecodeFormula(reinterpret_cast<const std::uint8_t *>(n->Formula.constData()),
                                                           n->FormulaSize)
                          .toStdString(),
                      quoted.toStdString());
        }

        CalculateSheet(book, 0);
        EXPECT_EQ(s->GetAsString(0, 0).toStdString(), (text + u'z').toStdString());
        EXPECT_EQ(s->GetAsString(1, 0).toStdString(), text.toStdString());
        EXPECT_EQ(s->GetAsString(3, 0).toStdString(), text.toStdString());   // the array's first value
    }
}

// Functions of Excel 2.1 and 3.0 formulas (Excel 2.1 stores 8-bit function numbers and ptgAttr
// data, 16-bit from 3.0 on; both number the functions as the later versions do): SUM, IF with
// its jumps, ABS and PRODUCT (of the later part of the table) read by name, calculate, keep the
// IF's jumps on the tokens they name, and arrive in the Excel 97 copy. Excel 4.0 alike.
TEST_F(OlderFormulaTexts, FunctionsOfExcel21And30Formulas)
{
    struct Formula {
        int col;
        QByteArray code21;   // Excel 2.1 code; the later versions' below
        QByteArray code;
        const char *text;
        double value;        // -1 when not calculated here
    };
    // =IF(A2>6,1,2): the IF jumps past the true branch, the skips past the IF's call.
    const QByteArray test = "\x44\x01\xC0\x00\x1E\x06\x00\x0D"_ba;
    const Formula formulas[] = {
        {1, "\x25\x01\xC0\x02\xC0\x00\x00\x1E\x01\x00\x42\x02\x04"_ba,
         "\x25\x01\xC0\x02\xC0\x00\x00\x1E\x01\x00\x42\x02\x04\x00"_ba, "SUM(A2:A3,1)", 13},
        {2, test + "\x19\x02\x06\x1E\x01\x00\x19\x08\x08\x1E\x02\x00\x19\x08\x02\x42\x03\x01"_ba,
         test + "\x19\x02\x07\x00\x1E\x01\x00\x19\x08\x0A\x00\x1E\x02\x00\x19\x08\x03\x00\x42\x03\x01\x00"_ba, "IF(A2>6,1,2)", 2},
        {3, "\x1E\x04\x00\x13\x41\x18"_ba, "\x1E\x04\x00\x13\x41\x18\x00"_ba, "ABS(-4)", 4},
        {4, "\x1E\x02\x00\x1E\x03\x00\x42\x02\xB7"_ba, "\x1E\x02\x00\x1E\x03\x00\x42\x02\xB7\x00"_ba, "PRODUCT(2,3)", -1},
    };
    const struct {
        const char *what;
        int version;   // 2, 3 or 4
    } versions[] = {{"Excel 2.1", 2}, {"Excel 3.0", 3}, {"Excel 4.0", 4}};
    for (const auto &v : versions) {
        SCOPED_TRACE(v.what);
        const bool biff2 = v.version == 2;
        const auto number = [&](int row, double value) {
            return biff2 ? rec(0x0003, le16(row) + le16(0) + QByteArray(3, '\0') + f64(value))
                         : rec(0x0203, cellHead(0, row, 15) + f64(value));
        };
        QByteArray b = biff2 ? rec(0x0009, le16(2) + le16(0x0010))
                             : rec(v.version == 3 ? 0x0209 : 0x0409, le16(0) + le16(0x0010) + le16(0));
        for (int i = 0; i < 16 && !biff2; ++i)
            b += rec(v.version == 3 ? 0x0243 : 0x0443, QByteArray(12, '\0'));
        b += number(1, 5) + number(2, 7);
        for (const Formula &f : formulas) {
            b += biff2 ? rec(0x0006, le16(0) + le16(f.col) + QByteArray(3, '\0') + f64(0) + char(0) + char(f.code21.size()) + f.code21)
                       : rec(v.version == 3 ? 0x0206 : 0x0406, cellHead(f.col, 0, 15) + f64(0) + le16(0) + le16(int(f.code.size())) + f.code);
        }
        const QString name = u"v%1.xls"_s.arg(v.version);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(b + eof());
        file.close();

        auto book = read(name);
        TSheet *s = book->Sheets()[0];
        TFormulaCalcState state;
        for (const Formula &f : formulas) {
            SCOPED_TRACE(f.text);
            EXPECT_EQ(s->GetFormulaText(f.col, 0).toStdString(), f.text);
            TFormulaCellData d;
            ASSERT_TRUE(s->Cells().GetFormulaCell(f.col, 0, d));
            EXPECT_EQ(d.Code.left(d.TokenSize).toHex().toStdString(), f.code.toHex().toStdString());
            if (f.value >= 0) {
                const TFormulaValue got = CalculateFormulaCell(*book, state, 0, f.col, 0);
                EXPECT_EQ(got.ValType, fvFloat);
                EXPECT_EQ(got.FVFloat, f.value);
            }
        }
        EXPECT_TRUE(write(*book, u"c.xls"_s).isEmpty()) << book->PackageData().LeftOut.join(u"; "_s).toStdString();
        auto back = read(u"c.xls"_s);
        for (const Formula &f : formulas)
            EXPECT_EQ(back->Sheets()[0]->GetFormulaText(f.col, 0).toStdString(), f.text);
    }
}
