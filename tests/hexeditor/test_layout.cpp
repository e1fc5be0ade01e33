// Grid layout, offset format, rulers, translations and painting of the hex editor.
#include "CustomHexEditor.h"
#include "HexEditorError.h"
#include "HexTestUtil.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using hextest::load;

QByteArray pattern(int n) { return hextest::pattern(n, 1, 0x40); }

// Runs a call and returns the message of the editor's exception, or an empty string if there was
// none. Exceptions of other types pass through and fail the test.
template <class F> QString errorOf(F f)
{
    try {
        f();
    } catch (const EHexEditor &x) {
        return x.message();
    }
    return QString();
}

} // namespace

// A format has an optional unit before %, an optional digit count before !, the radix before the
// colon, then text with | where the number goes. The numbers are themselves hexadecimal: radix 10
// means sixteen and 11 is already too large. Example: 2%4!A:$| divides 200 by 2 and writes 100 in
// decimal with four digits, giving $0100.
TEST(HexOffsetFormat, Grammar)
{
    // Exactly one of text and error is set. bpr matters for the formats with R, which take the row
    // length as unit: with 8 bytes per row 0x100 becomes 0x20, while 16 is refused because it is
    // no valid unit. The digit limit is 40 hexadecimal, or 64, so 41 fails.
    struct Case {
        const char *format;
        int bpr;
        uint64_t number;
        const char *text;  // expected offset text, or
        const char *error; // the message
    } cases[] = {
        {"R%8!10:|h", 16, 0, nullptr, "Invalid bytes per unit value 16, allowed: 1,2,4,8"},
        {"R%8!10:|h", 8, 0x100, "00000020h", nullptr},
        {"r%8!10:|h", 8, 0x108, "00000021h", nullptr},
        {"-!11:|", 16, 0, nullptr, "Invalid radix in offset format (11h), allowed: 02h..10h"},
        {"-!1:|", 16, 0, nullptr, "Invalid radix in offset format (1h), allowed: 02h..10h"},
        {"-!10:0x", 16, 0, nullptr, "Missing char in offset format: |"},
        {"-!10|", 16, 0, nullptr, "Missing char in offset format: :"},
        {"-!:|", 16, 0, nullptr, "Missing char in offset format: number radix"},
        {"3%!10:|", 16, 0, nullptr, "Invalid bytes per unit value 3, allowed: 1,2,4,8"},
        {"2%4!A:$|", 16, 200, "$0100", nullptr},
        {"8!2:[|]", 16, 5, "[00000101]", nullptr},
        {"%0!10:|", 16, 0, "", nullptr},   // no digits for 0 with count 0
        {"%0!10:|", 16, 0x2A, "2A", nullptr},
        {"C%!10:|", 16, 0x10, "8", nullptr}, // unit = BytesPerColumn (2)
        {"100000001%10:|", 16, 0, nullptr, "Number too large in offset format: 100000001"},
        {"00000000000000002%10:|", 16, 0x10, "8", nullptr}, // leading zeros are no overflow
        {"FFFFFFFF!10:|", 16, 0, nullptr, "Invalid digit count in offset format: FFFFFFFF"},
        {"41!10:|", 16, 0, nullptr, "Invalid digit count in offset format: 41"},
        {"40!10:|", 16, 1, "0000000000000000000000000000000000000000000000000000000000000001",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        TCustomHexEditor e;
        // Must come before the format is set, since a unit of R is checked against the row length
        // at that moment.
        e.SetBytesPerRow(c.bpr);
        // Reading the format back afterwards shows that a failed call leaves no partly parsed
        // state behind in the property.
        const QString before = e.OffsetFormat();
        const QString err = errorOf([&] { e.SetOffsetFormat(QString::fromLatin1(c.format)); });
        if (c.error) {
            EXPECT_EQ(err, QString::fromLatin1(c.error));
            EXPECT_EQ(e.OffsetFormat(), before); // a failed parse keeps the old text
        } else {
            ASSERT_EQ(err, QString());
            EXPECT_EQ(e.OffsetFormat(), QString::fromLatin1(c.format));
            // A null text belongs only to error cases, so this line is reached just for formats
            // that were accepted.
            EXPECT_EQ(e.GetOffsetString(c.number), QString::fromLatin1(c.text));
        }
    }
}

// A symbolic unit is looked up again when the layout changes, without setting the format anew.
// 0x40 is shown as 8 with 8 bytes per row and as 0x10 with 4.
TEST(HexOffsetFormat, UnitFollowsRowColumnAndRuler)
{
    TCustomHexEditor e;
    e.SetBytesPerRow(8);
    e.SetOffsetFormat("R%4!10:|");
    EXPECT_EQ(e.GetOffsetString(0x40), "0008");
    e.SetBytesPerRow(4);
    EXPECT_EQ(e.GetOffsetString(0x40), "0010");
    e.SetOffsetFormat("4!10:|"); // follows the ruler unit
    // With no unit in the format, the ruler unit divides the offset. It follows BytesPerUnit until
    // it is set itself: 0x40 / 2 gives 0x20, and after the ruler unit becomes 8 the result is 8.
    e.SetBytesPerUnit(2);
    EXPECT_EQ(e.GetOffsetString(0x40), "0020");
    e.SetRulerBytesPerUnit(8);
    EXPECT_EQ(e.GetOffsetString(0x40), "0008");
    // Affects the digits of the offset as well. The sample is a multiple of 8, the ruler unit, so
    // that the quotient 0xAB contains letters.
    e.SetHexLowerCase(true);
    e.SetOffsetFormat("-!10:0x|");
    EXPECT_EQ(e.GetOffsetString(0xAB * 8), "0xab");
}

// First checks that bad values raise the right message and leave the property alone, then walks
// through the limits that Unicode mode puts on row length, unit and translation.
TEST(HexLayout, RejectedValuesKeepTheProperty)
{
    TCustomHexEditor e;
    // The odd size is needed for the Unicode case. The other cases do not depend on it.
    load(e, pattern(15));
    struct Case {
        const char *what;
        std::function<void()> set;
        const char *error;
    } cases[] = {
        {"bpr 0", [&] { e.SetBytesPerRow(0); }, "Invalid bytes per line argument"},
        {"bpr 257", [&] { e.SetBytesPerRow(257); }, "Invalid bytes per line argument"},
        {"bpc 0", [&] { e.SetBytesPerColumn(0); }, "Invalid bytes per column argument"},
        {"bpu 3", [&] { e.SetBytesPerUnit(3); }, "Invalid bytes per unit value 3, allowed: 1,2,4,8"},
        {"ruler 3", [&] { e.SetRulerBytesPerUnit(3); },
         "Invalid ruler bytes per unit value 3, allowed: -1,1,2,4,8"},
        {"unicode odd size", [&] { e.SetUnicodeChars(true); },
         "Cannot use unicode mode with odd-sized files"},
        {"bitmap size", [&] { e.SetBookmarkBitmap(QImage(10, 10, QImage::Format_RGB32)); },
         "Invalid bookmark bitmap (must be 10 x 200 px)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.set), QString::fromLatin1(c.error));
    }
    // These are the defaults of a new editor, so the refused calls changed nothing. A ruler unit
    // of -1 means that it follows BytesPerUnit.
    EXPECT_EQ(e.BytesPerRow(), 16);
    EXPECT_EQ(e.BytesPerColumn(), 2);
    EXPECT_EQ(e.BytesPerUnit(), 1);
    EXPECT_EQ(e.RulerBytesPerUnit(), -1);
    EXPECT_FALSE(e.UnicodeChars());

    load(e, pattern(16));
    // The data size is even now, so the refusal comes from the row length alone: 15 bytes cannot
    // be split into pairs.
    e.SetBytesPerRow(15);
    EXPECT_EQ(errorOf([&] { e.SetUnicodeChars(true); }), "Invalid bytes per line argument");
    e.SetBytesPerRow(16);
    // A translation other than tkAsIs is set first to show that entering Unicode mode resets it,
    // while setting one later is an error.
    e.SetTranslation(tkMac);
    e.SetUnicodeChars(true);
    EXPECT_EQ(e.Translation(), tkAsIs);
    EXPECT_EQ(e.BytesPerUnit(), 2);
    // Offset column, separator, 32 digit columns, gap and 8 character columns, one for each pair
    // of bytes: 43 in all.
    EXPECT_EQ(e.ColCount(), 2 * 16 + 8 + 3);
    EXPECT_EQ(errorOf([&] { e.SetTranslation(tkDos8); }), "Translations cannot be used in unicode mode");
    EXPECT_EQ(errorOf([&] { e.SetBytesPerUnit(4); }), "BytesPerUnit must be set to 2 in unicode mode");
    EXPECT_EQ(errorOf([&] { e.SetBytesPerRow(7); }), "Invalid bytes per line argument");
    // Leaving the mode also takes the unit size back from 2 to 1.
    e.SetUnicodeChars(false);
    EXPECT_EQ(e.BytesPerUnit(), 1);
    // Too large a base is limited to 16 instead of being refused, unlike the other properties
    // here.
    e.SetRulerNumberBase(99);
    EXPECT_EQ(e.RulerNumberBase(), 16);
}

// The rulers number units, not bytes. The hex ruler gives each unit two digits per byte, padded
// with zeros, so a unit of two takes four. The character ruler has one place per byte and keeps
// only the last digit, set to the right of its unit: base 10 runs 0 to 9 and then starts again at
// 0.
TEST(HexLayout, RulersTable)
{
    struct Case {
        int bpr, bpu, base;
        bool unicode;
        const char *hex, *chars;
    } cases[] = {
        {16, 1, 16, false, "000102030405060708090A0B0C0D0E0F", "0123456789ABCDEF"},
        {16, 2, 16, false, "00000001000200030004000500060007", " 0 1 2 3 4 5 6 7"},
        {16, 1, 10, false, "00010203040506070809101112131415", "0123456789012345"},
        {8, 4, 2, false, "0000000000000001", "   0   1"},
        {8, 2, 16, true, "0000000100020003", "0123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpr << "/" << c.bpu << "/" << c.base);
        TCustomHexEditor e;
        e.SetBytesPerRow(c.bpr);
        // Unicode mode fixes the unit at 2 itself and shows one character per pair, so 8 bytes
        // give four places in the character ruler.
        if (c.unicode)
            e.SetUnicodeChars(true);
        else
            e.SetBytesPerUnit(c.bpu);
        e.SetRulerNumberBase(c.base);
        EXPECT_EQ(e.HexRuler(), QString::fromLatin1(c.hex));
        EXPECT_EQ(e.CharRuler(), QString::fromLatin1(c.chars));
    }
}

// Widths carry the spacing between groups: the extra space belongs to the last column of a group,
// not to a column of its own. Hit testing and painting thus share the same cells.
TEST(HexLayout, ColumnWidthsAndCellMapping)
{
    TCustomHexEditor e;
    load(e, pattern(4096));
    const int cw = e.CharWidth();
    EXPECT_EQ(e.ColCount(), 51);
    EXPECT_EQ(e.ColWidth(1), 6);
    // digit columns: one character, one more after each group of 2 bytes, two for the last
    for (int k = 0; k <= 32; ++k) {
        SCOPED_TRACE(k);
        // k counts digit columns from 0, and 32 is the gap before the characters. Digit 3 is the
        // low digit of byte 1, which ends the first group of two bytes, so 3, 7, 11 and so on are
        // wide.
        const int expect = k == 31 ? 2 * cw : ((k + 2) % 4 == 1 ? 2 * cw : cw);
        EXPECT_EQ(e.ColWidth(k + 2), expect);
    }
    for (int c = 35; c < 50; ++c)
        EXPECT_EQ(e.ColWidth(c), cw + 1) << c;
    EXPECT_EQ(e.ColWidth(50), 2 * cw + 1);
    // offset "0xFF0" plus one character and 21 pixels
    EXPECT_EQ(e.ColWidth(0), 6 * cw + 21);
    // A gutter width set by hand replaces the width worked out from the offset text.
    e.SetGutterWidth(77);
    EXPECT_EQ(e.ColWidth(0), 77);

    // Maps cells back to offsets. Both digits of a byte give the same offset, the gap counts as
    // the position after the row's last byte, and row 257 starts at 4080, so its column 4 is 4081.
    struct Map {
        int col, row;
        int64_t pos;
        bool inChar;
    } maps[] = {{2, 2, 0, false}, {3, 2, 0, false}, {33, 2, 15, false}, {34, 2, 16, false},
                {35, 2, 0, true}, {50, 3, 31, true},  {4, 257, 4081, false}};
    for (const Map &m : maps) {
        SCOPED_TRACE(testing::Message() << m.col << "," << m.row);
        // Starts with the opposite of the expected value, so a call that does not write the flag
        // is noticed.
        bool inChar = !m.inChar;
        EXPECT_EQ(e.GetPosAtCursor(m.col, m.row, &inChar), m.pos);
        EXPECT_EQ(inChar, m.inChar);
    }
    int c, r;
    // A negative position goes to the first hex cell, even though the character field was asked
    // for.
    e.GetCursorAtPos(-5, true, c, r);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(r, 2);
    e.SetUnicodeChars(true);
    // Byte 7 is the second half of pair 3, so its column is 35 + 3. Going back gives 6, the first
    // byte of the pair.
    e.GetCursorAtPos(7, true, c, r);
    EXPECT_EQ(c, 35 + 3);
    EXPECT_EQ(e.GetPosAtCursor(35 + 3, 2), 6);
}

// The spaces for column groups and blocks add up. With both set to 4, digit 7 is the low digit of
// byte 3 and gets its own width plus one character for each, three in total.
TEST(HexLayout, BlocksWidenTheirLastColumns)
{
    TCustomHexEditor e;
    e.SetBytesPerRow(8);
    e.SetBytesPerColumn(4);
    e.SetBytesPerBlock(4);
    const int cw = e.CharWidth();
    // digit k = 7 ends both a column group and a block
    EXPECT_EQ(e.ColWidth(7 + 2), 3 * cw);
    EXPECT_EQ(e.ColWidth(3 + 2), cw);
    // character of byte 3 ends a block
    const int firstChar = 2 * 8 + 3;
    EXPECT_EQ(e.ColWidth(firstChar + 3), 2 * cw + 1);
    // Removes the block space from the character field, leaving the normal width of one character
    // and one pixel.
    e.SetSeparateBlocksInCharField(false);
    EXPECT_EQ(e.ColWidth(firstChar + 3), cw + 1);
}

// Checks both directions, from stored byte to shown character and from typed character to stored
// byte.
TEST(HexTranslation, Table)
{
    // The two custom tables are independent, so a pair must be entered in both to work each way:
    // 0x41 is shown as 0x5A, and typing 0x5A stores 0x41.
    TMPHTranslationTables custom;
    custom.customFromBuffer[0x41] = 0x5A;
    custom.customToBuffer[0x5A] = 0x41;
    struct Case {
        TMPHTranslationKind kind;
        uint8_t buffer, shown;
    } shown[] = {
        {tkAsIs, 0x41, 0x41}, {tkAsIs, 0x05, '.'},  {tkMac, 0x80, 0xC4},  {tkMac, 0x41, 0x41},
        {tkBCD, 0xC1, 'A'},   {tkBCD, 0xF0, '0'},   {tkBCD, 0x40, ' '},   {tkASCII, 0x80, '.'},
        {tkASCII, 0x41, 'A'}, {tkCustom, 0x41, 0x5A},
        // the DOS kinds stand on code page 437: 0x82 is e acute (0xE9 in Windows-1252)
        {tkDos8, 0x82, 0xE9}, {tkDos8, 0x41, 'A'},    {tkDos8, 0xB0, '.'},
    };
    for (const Case &c : shown) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << int(c.buffer));
        // The dot passed here replaces a byte that has no displayable character in the chosen
        // kind, such as 0x80 in ASCII or the shading sign 0xB0 of code page 437.
        EXPECT_EQ(TranslateFromBuffer(c.kind, c.buffer, '.', custom), c.shown);
    }
    struct Typed {
        TMPHTranslationKind kind;
        uint8_t typed, buffer;
    } typed[] = {{tkAsIs, 'x', 'x'}, {tkBCD, 'A', 0xC1}, {tkBCD, '0', 0xF0}, {tkBCD, ' ', 0x40},
                 {tkMac, 0xC4, 0x80}, {tkASCII, 0xE9, 0}, {tkDos8, 0x10, 0}, {tkCustom, 0x5A, 0x41},
                 {tkDos8, 0xE9, 0x82}};
    for (const Typed &t : typed) {
        SCOPED_TRACE(testing::Message() << int(t.kind) << "/" << int(t.typed));
        // A result of 0 means that the typed character has no counterpart, as with 0xE9 in ASCII.
        EXPECT_EQ(TranslateToBuffer(t.kind, t.typed, custom), t.buffer);
    }
    EXPECT_EQ(TranslationLongName(tkBCD), "EBCDIC Codepage 38");
    EXPECT_EQ(TranslationShortName(tkCustom), "Cust");
}

namespace {

// Paints the editor and returns its viewport as an image.
QImage paint(TCustomHexEditor &e) { return e.viewport()->grab().toImage(); }

// Samples near the bottom right corner, where the trailing space of a wide cell lies and no digit
// is drawn.
QColor brushOf(const QImage &img, const QRect &cell) { return img.pixelColor(cell.right() - 1, cell.bottom() - 1); }

// Tells whether anything was drawn in a rectangle by looking for a pixel that differs from the
// background. Both borders are included, matching QRect's right() and bottom().
bool hasInk(const QImage &img, const QRect &r, const QColor &background)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) != background)
                return true;
    return false;
}

// An editor on screen with its ruler and data, ready to be painted. Size, ruler and data are set
// before show(), so the first exposure already has the final layout.
struct Painted {
    TCustomHexEditor e;
    Painted(const QByteArray &data)
    {
        e.resize(900, 300);
        e.SetShowRuler(true);
        load(e, data);
        e.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&e));
    }
};

} // namespace

// Sets up one state with a changed byte, a selection and a caret in different places, paints once
// and compares single pixels. Each probe stays near the cell's lower left edge, away from the
// digits.
TEST(HexPaint, CellColoursTable)
{
    Painted p(pattern(64));
    TCustomHexEditor &e = p.e;
    TMPHColors colors;
    colors.OffsetBackGround = QColor(0xC0, 0xDC, 0xC0); // clMoneyGreen
    e.SetColors(colors);
    e.ChangeByte(17, 0x00);             // changed: row 3, second byte
    e.SetSelection(20, 20, 23);         // selected
    // Column 12 in row 4 is byte (4 - 2) * 16 + 5 = 37. It lies outside row 3, so the probes for
    // the changed and selected bytes there are free of the caret.
    e.MoveCaretToCell(2 * 5 + 2, 4);    // caret on byte 37
    const QImage img = paint(e);
    const QColor active = colors.ActiveFieldBackground;
    struct Probe {
        const char *what;
        int col, row;
        QColor brush;
    } probes[] = {
        {"plain hex cell", 4, 2, active},
        {"changed byte", 2 * 1 + 2, 3, colors.ChangedBackground},
        {"selected byte", 2 * 5 + 2, 3, QColor(255 - active.red(), 255 - active.green(), 255 - active.blue())},
        {"offset column", 0, 2, colors.OffsetBackGround},
        {"offset of the caret row", 0, 4, colors.CurrentOffsetBackground},
        {"ruler", 6, 0, colors.OffsetBackGround},
        {"ruler of the caret column", 12, 0, colors.CurrentOffsetBackground},
    };
    for (const Probe &pr : probes) {
        SCOPED_TRACE(pr.what);
        const QRect r = e.CellRect(pr.col, pr.row);
        ASSERT_FALSE(r.isEmpty());
        // Cells of the offset column and ruler are sampled one pixel further in than the data
        // cells.
        if (pr.col == 0 || pr.row == 0)
            EXPECT_EQ(img.pixelColor(r.left() + 1, r.bottom() - 1), pr.brush);
        else
            EXPECT_EQ(img.pixelColor(r.left(), r.bottom() - 1), pr.brush);
    }
    // the last selected byte's brush is not inverted after its last digit
    const QRect last = e.CellRect(2 * 7 + 3, 3); // second digit of byte 23: a wide column
    EXPECT_EQ(brushOf(img, last), active);
    // The first and last pixel rows are left out, so that only the digit itself can count as ink.
    EXPECT_TRUE(hasInk(img, e.CellRect(4, 2).adjusted(0, 1, 0, -1), active));
}

// Without focus a selection can look as before, grey or absent, and hiding takes precedence over
// grey.
TEST(HexPaint, SelectionWhileUnfocusedTable)
{
    const QColor active(0x20, 0x40, 0x80);
    const QColor inverted(0xDF, 0xBF, 0x7F);
    // The grey is a weighted sum of the inverted colour, with weights adding up to 256: (16502 +
    // 27886 + 4572) / 256 = 191 after integer division.
    const int g = (74 * 0xDF + 146 * 0xBF + 36 * 0x7F) / 256;
    struct Case {
        const char *what;
        bool hide, gray;
        QColor brush; // of a selected byte while the control has no focus
    } cases[] = {
        {"inverted as with focus", false, false, inverted},
        {"hidden", true, false, active},
        {"grey", false, true, QColor(g, g, g)},
        {"hidden wins over grey", true, true, active},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Painted p(pattern(64));
        TCustomHexEditor &e = p.e;
        TMPHColors colors;
        colors.ActiveFieldBackground = active;
        e.SetColors(colors);
        e.SetHideSelection(c.hide);
        e.SetGraySelectionIfNotFocused(c.gray);
        e.SetSelection(20, 20, 23);
        // The window may have taken focus when shown. The assertion below stops the case if the
        // focus is still there, as the expected colours hold only without it.
        e.clearFocus();
        ASSERT_FALSE(e.hasFocus());
        const QImage img = paint(e);
        const QRect r = e.CellRect(2 * 5 + 2, 3); // first digit of byte 21
        EXPECT_EQ(img.pixelColor(r.left(), r.bottom() - 1), c.brush);
    }
}

// A character is drawn only for a complete pair. Of 15 bytes, byte 14 is left without a partner,
// so its cell must stay empty while the pair before it is drawn.
TEST(HexPaint, OddUnicodeLastByteShowsNothing)
{
    QByteArray text;
    for (int i = 0; i < 8; ++i)
        text.append(char('A' + i)).append('\0');
    Painted p(text);
    TCustomHexEditor &e = p.e;
    // unicode mode refuses odd sizes; the last pair can still become odd through an edit
    e.SetUnicodeChars(true);
    // Byte 15 alone is selected, although the unit is 2, which leaves an odd size after the
    // deletion.
    e.SetSelection(15, 15, 15);
    e.DeleteSelection();
    ASSERT_EQ(e.GetDataSize(), 15);
    // Keeps the caret in the hex field, away from both probed character cells, where it would
    // count as ink.
    e.MoveCaretToCell(2, 2);
    e.clearFocus();
    const QImage img = paint(e);
    const int firstChar = 2 * 16 + 3;
    const QRect pairOfLast = e.CellRect(firstChar + 7, 2); // bytes 14 and 15
    const QRect pairBefore = e.CellRect(firstChar + 6, 2); // bytes 12 and 13
    // The caret is in the hex field, so the character field is the inactive one and is painted
    // with the ordinary background.
    const QColor bg = e.Colors().Background;
    EXPECT_FALSE(hasInk(img, pairOfLast, bg));
    EXPECT_TRUE(hasInk(img, pairBefore, bg));
}

// The strip holds twenty icons of 10 by 10 pixels, icon n for the hex field and n + 10 for the
// character field. Only icon 2 is red, so picking a wrong one would show white.
TEST(HexPaint, BookmarkIconAndOffsetText)
{
    Painted p(pattern(64));
    TCustomHexEditor &e = p.e;
    QImage icons(200, 10, QImage::Format_ARGB32);
    icons.fill(Qt::white);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            icons.setPixelColor(2 * 10 + x, y, QColor(255, 0, 0));    // icon 2: hex field
            // icon 12 (character field) stays white
    e.SetBookmarkBitmap(icons);
    // Byte 20 lies in the second data row, row 3, and the icon appears in the offset column of
    // that row.
    e.SetBookmark(2, 20, false);
    const QImage img = paint(e);
    const QRect r = e.CellRect(0, 3);
    EXPECT_EQ(img.pixelColor(3 + 5, r.top() + r.height() / 2), QColor(255, 0, 0));
    const QRect r2 = e.CellRect(0, 2);
    // Row 2 has no bookmark, so the same place must not be red there.
    EXPECT_NE(img.pixelColor(3 + 5, r2.top() + r2.height() / 2), QColor(255, 0, 0));
    e.SetBookmarkBitmap(QImage()); // the built-in icons again
    EXPECT_EQ(e.BookmarkBitmap().size(), QSize(200, 10));
}

// Once the handler sets defaultDraw to false, the editor leaves the cell as the handler painted
// it. Other cells keep the value they came with.
TEST(HexPaint, OnDrawCellCanTakeOver)
{
    Painted p(pattern(64));
    TCustomHexEditor &e = p.e;
    e.OnDrawCell = [](TCustomHexEditor *, QPainter &painter, int col, int row, QString &, const QRect &rect,
                      bool &defaultDraw) {
        if (col == 4 && row == 2) {
            painter.fillRect(rect, QColor(1, 2, 3));
            defaultDraw = false;
        }
    };
    const QImage img = paint(e);
    const QRect r = e.CellRect(4, 2);
    // The centre is where the digit would normally be, so default drawing on top of the fill could
    // show here.
    EXPECT_EQ(img.pixelColor(r.center()), QColor(1, 2, 3));
}
