// A1 reference texts in the BIFF and Excel 2007 forms.
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

// An empty fixture that just groups the tests under one name; it holds no state between them.
class RefsTest : public ::testing::Test {
protected:
};

// Column letters made independently: an odometer over A-Z that grows a digit after Z...Z.
std::vector<QString> allColumnLetters(int count)
{
    // Entry i holds the letters of zero-based column i: 25 is Z, 26 is AA, 701 is ZZ and 702 is
    // AAA. It counts instead of dividing, so it does not share the arithmetic of the code under
    // test.
    std::vector<QString> out;
    QString cur = QStringLiteral("A");
    for (int i = 0; i < count; ++i) {
        out.push_back(cur);
        int p = int(cur.size()) - 1;
        // Carries from the right: each Z turns into A and the carry moves one letter left.
        while (p >= 0 && cur[p] == u'Z') {
            cur[p] = u'A';
            --p;
        }
        // The carry ran off the left end, so the text was all Z and gets one letter more: ZZ has
        // become AA and now AAA. Otherwise the letter at p takes the carry and moves on by one.
        if (p < 0)
            cur.prepend(u'A');
        else
            cur[p] = QChar(cur[p].unicode() + 1);
    }
    return out;
}

// Collects the outputs of a parse. No valid column or row is -99, so a value that is still -99
// shows that the parser did not write it.
struct Parsed {
    bool ok = false;
    int col = -99, row = -99;
    bool absCol = false, absRow = false;
};

Parsed parseBiff(const QString &s)
{
    Parsed p;
    p.ok = RefStrToColRow(s, p.col, p.row, p.absCol, p.absRow);
    return p;
}

Parsed parse2007(const QString &s)
{
    Parsed p;
    p.ok = RefStrToColRow2007(s, p.col, p.row, p.absCol, p.absRow);
    return p;
}

} // namespace

TEST_F(RefsTest, KnownTexts)
{
    EXPECT_EQ(ColRowToRefStr(0, 0), QStringLiteral("A1"));
    // Columns and rows count from 0, and the flags come as column first, then row. 27 is the
    // second column after Z, hence AB.
    EXPECT_EQ(ColRowToRefStr(27, 0, true, true), QStringLiteral("$AB$1"));
    EXPECT_EQ(ColRowToRefStr(255, 65535), QStringLiteral("IV65536"));
    EXPECT_EQ(ColRowToRefStr(3, 9, false, true), QStringLiteral("D$10"));
    EXPECT_EQ(ColRowToRefStr(3, 9, true, false), QStringLiteral("$D10"));
    EXPECT_EQ(ColRowToRefStr2007(25, 0), QStringLiteral("Z1"));
    EXPECT_EQ(ColRowToRefStr2007(26, 0), QStringLiteral("AA1"));
    EXPECT_EQ(ColRowToRefStr2007(701, 0), QStringLiteral("ZZ1"));
    EXPECT_EQ(ColRowToRefStr2007(702, 0), QStringLiteral("AAA1"));
    EXPECT_EQ(ColRowToRefStr2007(16383, 0xFFFFF), QStringLiteral("XFD1048576"));
    // A column outside the sheet gives the error text and no letters.
    EXPECT_EQ(ColRowToRefStr2007(-1, 0), QStringLiteral("#REF!"));
    // The four flags go with first column, first row, last column and last row, so the dollars
    // stand before A and before 65536.
    EXPECT_EQ(AreaToRefStr(0, 0, 255, 65535, true, false, false, true),
              QStringLiteral("$A1:IV$65536"));
    EXPECT_EQ(AreaToRefStr2007(702, 4, 16383, 0xFFFFF, true, true, true, true),
              QStringLiteral("$AAA$5:$XFD$1048576"));
}

TEST_F(RefsTest, Excel2007LettersOverTheWholeRange)
{
    const auto letters = allColumnLetters(16384);
    EXPECT_EQ(letters[16383], QStringLiteral("XFD"));
    for (int col = 0; col < 16384; ++col) {
        // Scatters the rows over the sheet in a repeatable way; column 1 gets row 7919 and the
        // text B7920. The largest product, 16383 * 7919, is about 130 million and fits an int. The
        // odd factor gives no two columns the same row.
        const int row = (col * 7919) % 0x100000;
        const QString text = ColRowToRefStr2007(col, row);
        ASSERT_EQ(text, letters[size_t(col)] + QString::number(row + 1)) << col;
        const Parsed p = parse2007(text);
        ASSERT_TRUE(p.ok) << text.toStdString();
        ASSERT_EQ(p.col, col);
        ASSERT_EQ(p.row, row);
        EXPECT_FALSE(p.absCol);
        // The two remainders run through all four flag combinations in six columns: column 0 has
        // both dollars, 1 none, 2 just the column's and 3 just the row's.
        const Parsed a = parse2007(ColRowToRefStr2007(col, row, col % 2 == 0, col % 3 == 0));
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.col, col);
        ASSERT_EQ(a.absCol, col % 2 == 0);
        ASSERT_EQ(a.absRow, col % 3 == 0);
    }
    // Rows at the ends of the range and where the number gains a digit, with the widest column
    // letters.
    for (int row : {0, 1, 9, 99999, 0xFFFFE, 0xFFFFF}) {
        const Parsed p = parse2007(ColRowToRefStr2007(16383, row));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.row, row);
    }
}

TEST_F(RefsTest, BiffFormOverTheWholeRange)
{
    const auto letters = allColumnLetters(256);
    for (int col = 0; col < 256; ++col) {
        for (int row : {0, 1, 99, 65534, 65535}) {
            // Bit 0 of flags is the column dollar and bit 1 the row dollar.
            for (int flags = 0; flags < 4; ++flags) {
                const QString text = ColRowToRefStr(col, row, flags & 1, flags & 2);
                // Looks for the letters, the row dollar and the number. A leading column dollar is
                // left out here and checked through absCol after the text is parsed back.
                ASSERT_EQ(text.contains(letters[size_t(col)] + (flags & 2 ? "$" : "")
                                        + QString::number(row + 1)),
                          true)
                    << text.toStdString();
                const Parsed p = parseBiff(text);
                ASSERT_TRUE(p.ok) << text.toStdString();
                ASSERT_EQ(p.col, col);
                ASSERT_EQ(p.row, row);
                ASSERT_EQ(p.absCol, bool(flags & 1));
                ASSERT_EQ(p.absRow, bool(flags & 2));
            }
        }
    }
}

TEST_F(RefsTest, BiffFormRejects)
{
    const char *rejects[] = {
        "JA1",      // first of two letters after I
        "IW1",      // column 256
        "A0",       // row 0
        "A",        // no digits
        "$A$",      // no digits
        "AB",       // no digits
        "1",        // no letters
        "",         // nothing
        "$",        //
        "a1",       // lower case
        "Ab1",      //
        "A1B",      // letters after the row
        "A 1",      //
        "A-1",      //
        "AAA1",     // three letters
        "$$A1",     //
        "A$$1",     //
        "A1048577", // beyond the last row
        "A99999999999999999999",
    };
    for (const char *r : rejects) {
        Parsed p = parseBiff(QString::fromLatin1(r));
        EXPECT_FALSE(p.ok) << r;
        // A caller may keep a default in its variables, so a failed parse must not leave a
        // half-read column behind.
        EXPECT_EQ(p.col, -99) << "outputs untouched on failure: " << r;
    }
    Parsed p = parseBiff(QStringLiteral("IV65536"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.col, 255);
    EXPECT_EQ(p.row, 65535);
    p = parseBiff(QStringLiteral("IA1"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.col, 234);

    // The rows of an Excel 97 sheet, whatever workbook there is.
    EXPECT_FALSE(parseBiff(QStringLiteral("A1048576")).ok);
    // Row numbers in the text count from 1, so 65536 is the last row, index 65535.
    EXPECT_TRUE(parseBiff(QStringLiteral("A65536")).ok);
    EXPECT_FALSE(parseBiff(QStringLiteral("A65537")).ok);
}

TEST_F(RefsTest, Excel2007FormRejects)
{
    // XFE is column 16384, one past the end. ZZZZZZZZ stands for a number above 200 billion, so a
    // 32-bit sum checked only after the last letter could wrap into the valid range.
    const char *rejects[] = {
        "A0",       "XFE1",   "A1048577", "AAAAAAAAAAAAAAAAAAAAAAA1", // letters must not wrap
        "ZZZZZZZZ1", "A",     "$A$",      "1",
        "$1",       "",       "a1",       "A1B",
        "A$1$",     "$$A1",   "A 1",      "A99999999999999999999",
    };
    for (const char *r : rejects) {
        EXPECT_FALSE(parse2007(QString::fromLatin1(r)).ok) << r;
        int c = -99, rr = -99;
        // The form without dollars has to refuse the same texts and leave its outputs alone too.
        EXPECT_FALSE(RefStrToColRow2007NoAbs(QString::fromLatin1(r), c, rr)) << r;
        EXPECT_EQ(c, -99);
    }
    int c = 0, r = 0;
    // A dollar is an error for this function, while RefStrToColRow2007 accepts it and reports it
    // in a flag.
    EXPECT_FALSE(RefStrToColRow2007NoAbs(u"$A1", c, r));
    EXPECT_FALSE(RefStrToColRow2007NoAbs(u"A$1", c, r));
    EXPECT_TRUE(RefStrToColRow2007NoAbs(u"XFD1048576", c, r));
    EXPECT_EQ(c, 16383);
    EXPECT_EQ(r, 0xFFFFF);

    // An Excel 97 workbook made beside it narrows nothing.
    const TXLSWorkbook book;
    // Makes sure that the workbook really has the small limits; without that the next check would
    // prove nothing. IW65537 lies one past them in both directions.
    EXPECT_EQ(book.LastCol(), 255);
    EXPECT_TRUE(parse2007(QStringLiteral("IW65537")).ok);
}

TEST_F(RefsTest, Areas)
{
    int c1, r1, c2, r2;
    bool a1, b1, a2, b2;
    // The sheet name up to the exclamation mark is skipped, and each corner reports its own two
    // dollar flags.
    ASSERT_TRUE(RefStrToAreaAbs(u"Sheet1!$A$1:IV65536", c1, r1, c2, r2, a1, b1, a2, b2));
    EXPECT_EQ((std::array{c1, r1, c2, r2}), (std::array{0, 0, 255, 65535}));
    EXPECT_EQ((std::array{a1, b1, a2, b2}), (std::array{true, true, false, false}));
    // The quoted sheet name holds an exclamation mark itself, so cutting at the first one would
    // leave b'!B2:C$3. This form accepts the dollar but does not report it.
    ASSERT_TRUE(RefStrToArea(u"'a!b'!B2:C$3", c1, r1, c2, r2));
    EXPECT_EQ((std::array{c1, r1, c2, r2}), (std::array{1, 1, 2, 2}));
    // An area needs exactly one colon with a valid reference on both sides; a single cell is not
    // taken as an area of one.
    EXPECT_FALSE(RefStrToArea(u"B2", c1, r1, c2, r2));
    EXPECT_FALSE(RefStrToArea(u"B2:", c1, r1, c2, r2));
    EXPECT_FALSE(RefStrToArea(u":B2", c1, r1, c2, r2));
    EXPECT_FALSE(RefStrToArea(u"B0:C3", c1, r1, c2, r2));
    EXPECT_FALSE(RefStrToArea(u"B1:C3:D4", c1, r1, c2, r2));

    ASSERT_TRUE(RefStrToArea2007(u"$AAA1:XFD$1048576", c1, r1, c2, r2, a1, b1, a2, b2));
    EXPECT_EQ((std::array{c1, r1, c2, r2}), (std::array{702, 0, 16383, 0xFFFFF}));
    EXPECT_EQ((std::array{a1, b1, a2, b2}), (std::array{true, false, false, true}));
    ASSERT_TRUE(RefStrToArea2007NoAbs(u"A1:B2", c1, r1, c2, r2));
    EXPECT_EQ((std::array{c1, r1, c2, r2}), (std::array{0, 0, 1, 1}));
    EXPECT_FALSE(RefStrToArea2007NoAbs(u"$A1:B2", c1, r1, c2, r2));
    EXPECT_FALSE(RefStrToArea2007(u"A1", c1, r1, c2, r2, a1, b1, a2, b2));
    EXPECT_FALSE(RefStrToArea2007(u"A1:B0", c1, r1, c2, r2, a1, b1, a2, b2));

    // Round trip through the text forms.
    const QString t = AreaToRefStr2007(5, 6, 7000, 800000, false, true, true, false);
    ASSERT_TRUE(RefStrToArea2007(t, c1, r1, c2, r2, a1, b1, a2, b2));
    EXPECT_EQ((std::array{c1, r1, c2, r2}), (std::array{5, 6, 7000, 800000}));
    EXPECT_EQ((std::array{a1, b1, a2, b2}), (std::array{false, true, true, false}));
}

TEST_F(RefsTest, RowNumbersIgnoreTheLocale)
{
    // A default-made QLocale is a copy of the current default, kept here to be put back.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // German groups digits with dots, so a row number formatted through the locale would come out
    // as A1.000.000, which is no reference.
    EXPECT_EQ(ColRowToRefStr2007(0, 999999), QStringLiteral("A1000000"));
    EXPECT_EQ(ColRowToRefStr(0, 65535), QStringLiteral("A65536"));
    // The default locale belongs to the whole process and would carry over into later tests. The
    // checks above use EXPECT, which does not return early, so this line is reached when they
    // fail.
    QLocale::setDefault(saved);
}
