// Fonts and colours: FONT records, font identity and hashing, the use-counted font list, the
// palette, nearest colours and Excel 2007 colour records.
#include "XLSError.h"
#include "XLSFonts.h"

#include "BiffBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using biffbytes::bytes;

// Runs the reader on a byte array and hands back the font by value. The length goes in separately,
// so the reader can tell a cut-off record, and an EXLSError it throws passes straight to the
// caller.
TXFont readFont(const QByteArray &data, TExcelVersion version = xvExcel97)
{
    TXFont f;
    f.ReadFontRecord(reinterpret_cast<const std::uint8_t *>(data.constData()), int(data.size()),
                     version);
    return TXFont(f);
}

TEST(Fonts, DefaultFontRecordIsByteExact)
{
    TXFont f;
    QByteArray out;
    // 14 fixed bytes, the length byte, the flag byte and five 16-bit characters make 14 + 1 + 1 +
    // 10 = 26. The height 0x00C8 is 200 twentieths of a point, or 10 pt.
    EXPECT_EQ(f.WriteFontRecord(out, xvExcel97), 26);
    EXPECT_EQ(out, bytes({0xC8, 0x00, 0x00, 0x00, 0x08, 0x00, 0x90, 0x01, 0x00, 0x00, 0x00, 0x02,
                          0x00, 0x00, 0x05, 0x01, 'A', 0, 'r', 0, 'i', 0, 'a', 0, 'l', 0}));
    QByteArray old;
    // The older form has no flag byte and one byte per character: 14 + 1 + 5 = 20.
    EXPECT_EQ(f.WriteFontRecord(old, xvExcel50), 20);
    EXPECT_EQ(old.mid(14), bytes({0x05, 'A', 'r', 'i', 'a', 'l'}));
}

TEST(Fonts, FontRecordWriteReadTable)
{
    // The first group of numbers is what the setters get, the second what the record must hold.
    // The read-back font is compared with the setter values, so both directions are checked apart.
    struct Case {
        const char *what;
        std::uint8_t style, subSuper, underline, color;
        int underlineByte, colorField, weight, options;
    };
    // Bold travels as weight 700 and not in the options word, so all three styles give options
    // 0x0A: italic 0x02 plus strike-out 0x08. Underline kinds 3 and 4 become 0x21 and 0x22. Colour
    // 0 is written as 0x7FFF and must come back as 0.
    const Case cases[] = {
        {"plain", 0, 0, 0, 8, 0x00, 8, 400, 0},
        {"bold italic strike", TXFont::Bold | TXFont::Italic | TXFont::StrikeOut, 0, 1, 10, 0x01, 10, 700, 0x0A},
        {"superscript double", 0, 1, 2, 12, 0x02, 12, 400, 0},
        {"subscript single accounting", 0, 2, 3, 63, 0x21, 63, 400, 0},
        {"double accounting", 0, 0, 4, 9, 0x22, 9, 400, 0},
        {"colour 0 is automatic", 0, 0, 0, 0, 0x00, 0x7FFF, 400, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXFont f;
        f.SetName(QString::fromUtf8("宋体"));
        f.SetStyleBits(c.style);
        f.SetSubSuperScript(c.subSuper);
        f.SetUnderline(c.underline);
        f.SetColorIndex(c.color);
        f.SetSize20(240);
        f.SetCharset(134);
        f.SetFamily(3);
        QByteArray rec;
        // 15 bytes up to and including the name length, two 16-bit characters and the flag byte:
        // 20 in all. It is an ASSERT because the lines below index into the record.
        ASSERT_EQ(f.WriteFontRecord(rec, xvExcel97), 15 + 2 * 2 + 1);
        // The bytes are read unsigned: as a signed char the 0x90 of weight 400 would turn negative
        // and spoil the 16-bit values put together below.
        const auto *p = reinterpret_cast<const std::uint8_t *>(rec.constData());
        EXPECT_EQ(p[10], c.underlineByte);
        EXPECT_EQ(p[4] | (p[5] << 8), c.colorField);
        EXPECT_EQ(p[6] | (p[7] << 8), c.weight);
        EXPECT_EQ(p[2] | (p[3] << 8), c.options);
        EXPECT_EQ(p[8], c.subSuper);
        EXPECT_EQ(p[11], 3);
        EXPECT_EQ(p[12], 134);
        const TXFont back = readFont(rec);
        EXPECT_TRUE(back.Equal(f));
        EXPECT_EQ(back.Name(), QString::fromUtf8("宋体"));
        EXPECT_EQ(back.ColorIndex(), c.color);
    }
}

TEST(Fonts, FontRecordReadChecksLengthsAndForms)
{
    // The name claims ten characters but the record holds three.
    QByteArray shortName = bytes({0xC8, 0, 0, 0, 8, 0, 0x90, 1, 0, 0, 0, 2, 0, 0, 10, 0, 'a', 'b', 'c'});
    EXPECT_THROW(readFont(shortName), EXLSError);
    // The record ends inside the fixed part, before any name length can be read.
    EXPECT_THROW(readFont(bytes({0xC8, 0, 0, 0})), EXLSError);
    // The length counts characters, not bytes. With flag 1, two characters need four bytes, and
    // only three follow.
    QByteArray wideShort = bytes({0xC8, 0, 0, 0, 8, 0, 0x90, 1, 0, 0, 0, 2, 0, 0, 2, 1, 'a', 0, 'b'});
    EXPECT_THROW(readFont(wideShort), EXLSError);

    // An 8-bit name with the BIFF8 flag byte 0, a weight above 700, colour above 255.
    const TXFont f = readFont(bytes({0x18, 1, 0x02, 0, 0x00, 0x01, 0xBC, 2, 1, 0, 0x21, 0, 0, 0, 3, 0,
                                     'T', 'a', 'h'}));
    EXPECT_EQ(f.Name(), QStringLiteral("Tah"));
    EXPECT_EQ(f.Size20(), 280);
    // The two styles come from different fields: the weight bytes BC 02 are 700 and give Bold,
    // while the options word 0x0002 gives Italic.
    EXPECT_EQ(f.StyleBits(), TXFont::Bold | TXFont::Italic);
    // The colour field holds 0x0100 = 256, which no byte-sized index can carry; the font ends up
    // with 0, the automatic colour.
    EXPECT_EQ(f.ColorIndex(), 0);
    EXPECT_EQ(f.Underline(), 3);
    EXPECT_EQ(f.SubSuperScript(), 1);

    // BIFF5: the name has no flag byte.
    const TXFont f5 = readFont(bytes({0xC8, 0, 0, 0, 8, 0, 0x90, 1, 0, 0, 0, 2, 0, 0, 2, 'M', 'S'}),
                               xvExcel50);
    EXPECT_EQ(f5.Name(), QStringLiteral("MS"));
    // BIFF2: height, options (bold, italic, underline, strike-out), name.
    const TXFont f2 = readFont(bytes({0xA0, 0, 0x0F, 0, 1, 'X'}), xvExcel21);
    EXPECT_EQ(f2.Size20(), 160);
    EXPECT_EQ(f2.StyleBits(), TXFont::Bold | TXFont::Italic | TXFont::StrikeOut);
    // In options 0x0F the underline is a bit of its own. It sets the underline kind to 1 and does
    // not show up in StyleBits.
    EXPECT_EQ(f2.Underline(), 1);
}

TEST(Fonts, NamesOver255CharactersAreRefused)
{
    TXFont f;
    EXPECT_NO_THROW(f.SetName(QString(255, QLatin1Char('n'))));
    EXPECT_THROW(f.SetName(QString(256, QLatin1Char('n'))), EXLSError);
    // The refused call leaves the earlier name in place. 255 is also the most that the record's
    // one-byte length can state.
    EXPECT_EQ(f.Name().size(), 255);
}

TEST(Fonts, SizeSetters)
{
    TXFont f;
    f.SetSize(0);
    // Size 0 never becomes a zero height: the font has 200 twentieths, the same as a new one.
    EXPECT_EQ(f.Size20(), 200);
    f.SetSize(11);
    EXPECT_EQ(f.Size20(), 220);
    EXPECT_EQ(f.GetSize(), 11);
    f.SetSize20(230);
    // 230 / 20 is 11.5, and the half point is dropped. Code that must keep the exact height has to
    // use Size20.
    EXPECT_EQ(f.GetSize(), 11);
}

TEST(Fonts, SameFontEqualAndHash)
{
    TXFont a, b;
    a.SetName(QStringLiteral("Arial"));
    b.SetName(QStringLiteral("ARIAL"));
    // SameFont ignores the letter case of the name, while Equal compares it exactly.
    EXPECT_TRUE(a.SameFont(b));
    EXPECT_FALSE(a.Equal(b));
    b.SetName(QStringLiteral("Arial"));
    EXPECT_TRUE(a.Equal(b));
    // Equal fonts must have equal hashes, or a hashed lookup would miss them. This call also fills
    // the hash before the underline changes.
    EXPECT_EQ(a.HashKey(), b.HashKey());
    b.SetUnderline(1);
    EXPECT_FALSE(a.SameFont(b));
    EXPECT_NE(a.HashKey(), b.HashKey());  // the cached hash follows the change
    a.SetFixed(true);
    // A fixed font does not even match itself, so a search by attributes cannot hand it out for
    // sharing.
    EXPECT_FALSE(a.SameFont(a));

    // Excel 2007 fonts compare the colour fields, not the resolved-colour cache.
    TXFontEx12 x, y;
    TEx12Color c;
    c.kind = TEx12ColorKind::Theme;
    c.value = 5;
    c.tint = -0.25;
    c.rgb = 0x123456;
    x.SetColor(c);
    c.rgb = 0x654321;
    y.SetColor(c);
    EXPECT_TRUE(x.Equal(y));
    EXPECT_EQ(x.HashKey(), y.HashKey());
    c.tint = 0.25;
    y.SetColor(c);
    EXPECT_FALSE(x.Equal(y));
    // With x's colour back in y, the shadow field is the one difference left.
    y.SetColor(x.Color());
    y.shadow = 1;
    EXPECT_FALSE(x.Equal(y));
    // An Excel 2007 font assigned from a plain one takes its colour as an indexed colour.
    TXFont plain;
    plain.SetColorIndex(10);
    TXFontEx12 from(plain);
    EXPECT_EQ(from.Color().kind, TEx12ColorKind::Indexed);
    EXPECT_EQ(from.GetColorRGB(), 0x0000FFu);
}

TEST(Colours, DefaultPaletteMatchesXlrd)
{
    const auto r = testsupport::runPython(QStringLiteral(
        "import sys, xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
        "for i in range(8, 64):\n"
        "    print(i, *b.colour_map[i])\n"),
        {testsupport::fixturePath(QStringLiteral("xls/lo-biff8.xls"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const auto lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 56);
    for (const QString &line : lines) {
        const auto f = line.split(QLatin1Char(' '));
        const int i = f[0].toInt();
        // xlrd prints red, green and blue in that order; red goes into the low byte, so "255 0 0"
        // becomes 0x0000FF.
        const std::uint32_t rgb = f[1].toUInt() | (f[2].toUInt() << 8) | (f[3].toUInt() << 16);
        EXPECT_EQ(PaletteColor(i), rgb) << i;
    }
    EXPECT_EQ(PaletteColor(64), XLSAutomaticColor);
    EXPECT_EQ(PaletteColor(0), 0u);
}

TEST(Colours, NearestPaletteIndexAndUIColours)
{
    EXPECT_EQ(NearestPaletteIndex(0x00FFFFFF), 9);
    // PaletteColor(0) is black too, yet the answer is 8: the search yields the entry from the
    // palette proper, not the low index.
    EXPECT_EQ(NearestPaletteIndex(0), 8);
    EXPECT_EQ(NearestPaletteIndex(0x0000FF), 10);   // red
    EXPECT_EQ(NearestPaletteIndex(0x800000), 18);   // dark blue: 18 comes before its twin 32
    EXPECT_EQ(NearestPaletteIndex(0x0000FE), 10);
    // The arguments are 0x00BBGGRR, so 0x808000 is teal and 0xFFFF00 is cyan.
    EXPECT_EQ(UIColorToIndex(0x808000), 49);
    EXPECT_EQ(UIColorToIndex(0x800080), 36);
    EXPECT_EQ(UIColorToIndex(0xFFFF00), 15);
    EXPECT_EQ(UIColorToIndex(0x010101), 8);
}

TEST(Colours, TintRoundsHalfToEvenAndClamps)
{
    // The tint is scaled to a byte and added to each channel: 128 + 127.5 passes 255 and stops
    // there. Below, 128 - 255 is negative and stops at 0.
    EXPECT_EQ(ApplyColorTint(0x808080, 0.5), 0xFFFFFFu);
    EXPECT_EQ(ApplyColorTint(0x808080, -1.0), 0x000000u);
    // Byte + 0.5: 0 stays 0, 1 becomes 2 (halves to even).
    EXPECT_EQ(ApplyColorTint(0x000100, 0.5 / 255.0), 0x000200u);
    EXPECT_EQ(ApplyColorTint(0x000000, 0.5 / 255.0), 0x000000u);
    // With tint 0 the value comes back whole, including the top byte, which belongs to no colour
    // channel.
    EXPECT_EQ(ApplyColorTint(0x0F000000, 0.0), 0x0F000000u);
}

TEST(Colours, Excel2007ColoursShareOneByteOrder)
{
    // Whatever the kind, the result is 0x00BBGGRR like the palette.
    struct Case {
        TEx12ColorKind kind;
        std::uint8_t index;
        std::uint32_t value;
        double tint;
        std::uint32_t expected;
    };
    // Indexed colours use index; RGB and Theme use value. RGB is held as 0xRRGGBB, so red and blue
    // swap places on the way out: 0x112233 gives 0x332211. Theme number 13 and a colour that is
    // not set both give 0.
    const Case cases[] = {
        {TEx12ColorKind::Automatic, 0, 0, 0, XLSAutomaticColor},
        {TEx12ColorKind::Indexed, 10, 0, 0, 0x0000FF},        // red
        {TEx12ColorKind::RGB, 0, 0xFF0000, 0, 0x0000FF},      // red as stored in the file
        {TEx12ColorKind::RGB, 0, 0x112233, 0, 0x332211},
        {TEx12ColorKind::Theme, 0, 5, 0, 0xBD814F},           // accent 1 4F81BD
        {TEx12ColorKind::Theme, 0, 0, 0, XLSAutomaticColor},
        {TEx12ColorKind::Theme, 0, 13, 0, 0},
        {TEx12ColorKind::Theme, 0, 2, -1.0, 0x000000},        // light 1 darkened to black
        {TEx12ColorKind::NotSet, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TEx12Color col;
        col.kind = c.kind;
        col.index = c.index;
        col.value = c.value;
        col.tint = c.tint;
        EXPECT_EQ(Ex12ColorToRGB(col), c.expected) << int(c.kind) << " " << c.value;
    }
    TXFontEx12 f;
    // The setter takes 0x00BBGGRR and stores 0xRRGGBB, so the stored value differs from the
    // argument while the getter returns the argument.
    f.SetColorRGB(0x0000FF);
    EXPECT_EQ(f.Color().value, 0xFF0000u);
    EXPECT_EQ(Ex12ColorToRGB(f.Color()), 0x0000FFu);
    EXPECT_EQ(f.GetColorRGB(), 0x0000FFu);
    TXFont plain;
    // A plain font holds just a palette index. The colour snaps to the nearest entry, 10, and
    // reads back as that entry's 0x0000FF, not as 0x0000F0.
    plain.SetColorRGB(0x0000F0);
    EXPECT_EQ(plain.ColorIndex(), 10);
    EXPECT_EQ(plain.GetColorRGB(), 0x0000FFu);
}

TEST(Colours, UIFontRoundTrip)
{
    TXLSUIFont ui;
    ui.font.setFamily(QStringLiteral("Courier New"));
    ui.font.setPointSize(12);
    ui.font.setBold(true);
    ui.font.setUnderline(true);
    ui.color = QColor(0, 0, 255);  // blue, 0xFF0000 as a colour value
    ui.charset = 134;
    TXFonts fonts;
    TXFont *f = fonts.FindOrAddUIFont(ui);
    // The five default fonts plus the new one. 12 pt is stored as 12 * 20 = 240 twentieths.
    EXPECT_EQ(fonts.Count(), 6);
    EXPECT_EQ(f->Size20(), 240);
    EXPECT_EQ(f->ColorIndex(), 12);
    EXPECT_EQ(f->StyleBits(), TXFont::Bold);
    EXPECT_EQ(f->Underline(), 1);
    EXPECT_EQ(f->Family(), 2);
    EXPECT_TRUE(f->SameAsUIFont(ui));
    // A second search with the same UI font must return the font already added, not make a
    // seventh.
    EXPECT_EQ(fonts.FindOrAddUIFont(ui), f);
    const TXLSUIFont back = f->ToUIFont();
    EXPECT_EQ(back.font.family(), QStringLiteral("Courier New"));
    EXPECT_EQ(back.color, QColor(0, 0, 255));
    // The UI font has no superscript set, so this one attribute is enough to end the match.
    f->SetSubSuperScript(1);
    EXPECT_FALSE(f->SameAsUIFont(ui));
}

TEST(FontList, DefaultsUseCountsAndDeletion)
{
    TXFonts fonts;
    ASSERT_EQ(fonts.Count(), 5);
    EXPECT_EQ(fonts.DefaultCount(), 5);
    std::vector<int> deleted;
    fonts.OnFontDeleted = [&](int i) { deleted.push_back(i); };

    TXFont *a = fonts.Add();
    TXFont *b = fonts.Add();
    b->SetName(QStringLiteral("Bee"));
    // Add appends a new font without looking for an equal one, so a gets index 5 although the
    // defaults take 0 to 4.
    EXPECT_EQ(a->Index(), 5);
    EXPECT_EQ(b->Index(), 6);
    fonts.AddUse(a);
    fonts.AddUse(a);
    fonts.AddUse(b);
    EXPECT_FALSE(fonts.ReleaseUse(a));
    // ReleaseUse returns true when the last use goes and the font is deleted. The pointer a must
    // not be used after this.
    EXPECT_TRUE(fonts.ReleaseUse(a));
    EXPECT_EQ(deleted, std::vector<int>{5});
    EXPECT_EQ(fonts.Count(), 6);
    // Fonts behind the deleted one move down by one. The pointer b stays good, but its old index 6
    // does not; the callback reports the deleted index, 5, so that holders of indexes can follow.
    EXPECT_EQ(b->Index(), 5);
    EXPECT_EQ(fonts.Item(5), b);

    // Default and fixed fonts are never counted or deleted.
    EXPECT_FALSE(fonts.ReleaseUse(fonts.Item(0)));
    b->SetFixed(true);
    // b has one use, so this release would delete it if it were not fixed.
    EXPECT_FALSE(fonts.ReleaseUse(b));
    EXPECT_EQ(fonts.Count(), 6);
    EXPECT_EQ(fonts.IndexOf(*b), -1);  // fixed fonts never match

    TXFont probe;
    probe.SetName(QStringLiteral("arial"));
    // The list search uses the comparison without letter case, so "arial" finds the default Arial.
    EXPECT_EQ(fonts.IndexOf(probe), 0);
    EXPECT_EQ(fonts.FindOrAdd(probe), fonts.Item(0));
    probe.SetSize20(300);
    TXFont *added = fonts.FindOrAdd(probe);
    EXPECT_EQ(added->Index(), 6);
    EXPECT_EQ(added->Size20(), 300);
}

TEST(FontList, HashedLookupFollowsDeletion)
{
    TXFonts fonts;
    TXFont *big = fonts.Add();
    big->SetSize20(400);
    TXFont *red = fonts.Add();
    red->SetColorIndex(10);
    // Both fonts get their attributes before the hash is built, and the lookups below go through
    // it.
    fonts.RebuildHash();
    TXFont probe;
    probe.SetColorIndex(10);
    EXPECT_EQ(fonts.FindHashed(probe), red);
    probe.SetName(QStringLiteral("ARIAL"));  // exact names only
    EXPECT_EQ(fonts.FindHashed(probe), nullptr);
    fonts.AddUse(red);
    fonts.ReleaseUse(red);  // deleted: the trie must not keep it
    probe.SetName(QStringLiteral("Arial"));
    EXPECT_EQ(fonts.FindHashed(probe), nullptr);
    TXFont bigProbe;
    bigProbe.SetSize20(400);
    // The deletion of red must leave the other entries usable without another RebuildHash.
    EXPECT_EQ(fonts.FindHashed(bigProbe), big);
    fonts.Clear();
    // Clear removes the default fonts as well, so the count is 0 and not 5.
    EXPECT_EQ(fonts.Count(), 0);
    EXPECT_EQ(fonts.FindHashed(bigProbe), nullptr);
}

} // namespace
