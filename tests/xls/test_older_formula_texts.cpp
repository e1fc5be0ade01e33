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
