// Cell formats: the default XF payloads, bit fields, number formats, XF conversions, and the
// copy-on-write sharing of formats and fonts with their use counts.
#include "XLSError.h"
#include "XLSFormats.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Widens the payload bytes to int so that they compare with the brace lists below and a failing
// test prints them as numbers, not as characters.
std::vector<int> payload(const TCellFormat &f)
{
    return std::vector<int>(f.Payload().begin(), f.Payload().end());
}

// The member order matters: formats is given a pointer to fonts, so fonts must be constructed
// first and destroyed last. The true fills the list with the default formats; with false it starts
// empty.
struct Book {
    TXFonts fonts;
    TCellFormats formats{&fonts, true};
};

TEST(CellFormats, DefaultPayloadsAreByteExact)
{
    Book b;
    ASSERT_EQ(b.formats.Count(), 22);
    EXPECT_EQ(b.formats.DefaultCount(), 22);
    // Builds the 20 bytes expected of a default format: font index at byte 0, number format index
    // at byte 2, then the word at bytes 4 and 5. There 0xFFF5 marks a style format (parent 0xFFF)
    // and 0x0001 an ordinary cell format. Byte 9 is passed in because it differs between the
    // defaults.
    auto row = [](int font, int format, int w4lo, int w4hi, int byte9) {
        return std::vector<int>{font, 0, format, 0, w4lo, w4hi, 0x20, 0, 0, byte9,
                                0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20};
    };
    EXPECT_EQ(payload(*b.formats[0]), row(0, 0, 0xF5, 0xFF, 0x00));
    EXPECT_EQ(payload(*b.formats[1]), row(1, 0, 0xF5, 0xFF, 0xF4));
    EXPECT_EQ(payload(*b.formats[2]), row(1, 0, 0xF5, 0xFF, 0xF4));
    EXPECT_EQ(payload(*b.formats[3]), row(2, 0, 0xF5, 0xFF, 0xF4));
    EXPECT_EQ(payload(*b.formats[4]), row(2, 0, 0xF5, 0xFF, 0xF4));
    for (int i = 5; i <= 14; ++i)
        EXPECT_EQ(payload(*b.formats[i]), row(0, 0, 0xF5, 0xFF, 0xF4)) << i;
    EXPECT_EQ(payload(*b.formats[15]), row(0, 0, 0x01, 0x00, 0x00));
    // Number format indexes of the formats 16 to 20, in that order: 16 has 42, 19 has 45 and 20
    // has 9. Format 16 is therefore the one use of number format 42 counted below.
    const int styleFormats[] = {42, 43, 44, 45, 9};
    for (int i = 16; i <= 20; ++i)
        EXPECT_EQ(payload(*b.formats[i]), row(0, styleFormats[i - 16], 0xF5, 0xFF, 0x00)) << i;
    // The plain format at 21 (and every new format).
    const std::vector<int> fresh{0, 0, 0, 0, 0x01, 0x00, 0x20, 0, 0, 0,
                                 0, 0, 0x40, 0x20, 0x40, 0x20, 0x10, 0x00, 0xC0, 0x20};
    EXPECT_EQ(payload(*b.formats[21]), fresh);
    EXPECT_EQ(payload(TCellFormat(&b.formats)), fresh);
    // Built-in number formats in use by the defaults count one use each.
    EXPECT_EQ(b.formats.NumberFormats().ItemByIndex(42)->UseCount, 1);
    // None of the defaults uses number format 3, and its count reads -1, not 0.
    EXPECT_EQ(b.formats.NumberFormats().ItemByIndex(3)->UseCount, -1);
    EXPECT_EQ(b.formats.Fills().Count(), 2);
    EXPECT_EQ(b.formats.Fills().Item(1)->Pattern, 17);
    EXPECT_EQ(b.formats.Borders().Count(), 1);
    // The constructor has already filled this list, and Reset refuses to run on it again.
    EXPECT_THROW(b.formats.Reset(), EXLSError);

    TXFonts fonts;
    TCellFormats x(&fonts, false);
    EXPECT_EQ(x.Count(), 0);
    x.ResetForExcel2007();
    EXPECT_EQ(x.Count(), 21);
    EXPECT_EQ(x.DefaultCount(), 21);
}

TEST(CellFormats, RotationAndOptionBits)
{
    TXFonts fonts;
    TCellFormats formats(&fonts, true);
    TCellFormat f(&formats);
    // The stored byte holds 0 to 90 as it is and a negative angle as 90 minus the angle: -45 is
    // stored as 135 and read back as 90 - 135 = -45. Angles out of range are clamped first, so -91
    // becomes -90 (stored as 180) and 100 becomes 90. The value 255 is a setting of its own, which
    // 300 also ends at, while 254 is still clamped to 90.
    const struct { int set, stored, got; } rot[] = {
        {-45, 135, -45}, {100, 90, 90}, {300, 255, 255}, {-91, 180, -90}, {-90, 180, -90},
        {45, 45, 45}, {0, 0, 0}, {254, 90, 90}, {255, 255, 255},
    };
    for (const auto &r : rot) {
        f.SetRotation(r.set);
        EXPECT_EQ(f.Payload()[7], r.stored) << r.set;
        EXPECT_EQ(f.GetRotation(), r.got) << r.set;
    }

    f.SetFormatOptions(foShrinkToFit);
    EXPECT_EQ(f.GetFormatOptions(), foShrinkToFit);
    // Shrinking alone does not mark the alignment as used; wrapping does.
    EXPECT_FALSE(f.UsedFlags() & xfUsedAlign);
    f.SetFormatOptions(foWrapText);
    EXPECT_EQ(f.GetFormatOptions(), foWrapText);
    EXPECT_TRUE(f.UsedFlags() & xfUsedAlign);

    TCellFormat g(&formats);
    // On a format without a pattern, setting the foreground colour also makes the pattern solid
    // (1) and moves the background to colour 9, so one call is enough to get a visible fill.
    g.SetFillPatternForeColor(10);
    EXPECT_EQ(g.GetFillPattern(), 1);
    EXPECT_EQ(g.GetFillPatternForeColor(), 10);
    EXPECT_EQ(g.GetFillPatternBackColor(), 9);
    EXPECT_TRUE(g.UsedFlags() & xfUsedFill);
    EXPECT_TRUE(g.HasFill());
    // RGB values have red in the low byte, so 0x0000FF is red, the colour of palette index 10.
    EXPECT_EQ(g.GetFillPatternForeColorRGB(), 0x0000FFu);
    // A new format's background colour 65 reads as 64.
    EXPECT_EQ(TCellFormat(&formats).GetFillPatternBackColor(), 64);

    TCellFormat h(&formats);
    h.SetFillPatternBackColor(64);  // colours 64 and 64: no fill
    EXPECT_FALSE(h.UsedFlags() & xfUsedFill);
    h.SetBorderDiagStyle(3);
    EXPECT_TRUE(h.UsedFlags() & xfUsedBorder);
    EXPECT_TRUE(h.HasBorder());
    // The diagonal was the only border line set, so clearing its style takes the used flag away
    // again.
    h.SetBorderDiagStyle(0);
    EXPECT_FALSE(h.UsedFlags() & xfUsedBorder);
    // Colours are kept in 7 bits, so 200 comes back as 72.
    h.SetBorderTopColor(200);  // low 7 bits
    EXPECT_EQ(h.GetBorderTopColor(), 200 & 0x7F);
    h.SetBorderLeftStyle(5);
    h.SetBorderRightColor(12);
    h.SetBorderDiagLines(3);
    // The border fields are packed side by side in the same words. Reading them after all the
    // writes shows that no setter disturbed its neighbours; the left colour was never set and
    // still has its initial 64.
    EXPECT_EQ(h.GetBorderLeftStyle(), 5);
    EXPECT_EQ(h.GetBorderRightColor(), 12);
    EXPECT_EQ(h.GetBorderDiagLines(), 3);
    EXPECT_EQ(h.GetBorderLeftColor(), 64);
    h.SetIndent(7);
    h.SetMerged(true);
    h.SetProtection(cpHidden);
    EXPECT_EQ(h.GetIndent(), 7);
    EXPECT_TRUE(h.GetMerged());
    EXPECT_EQ(h.GetProtection(), cpHidden);
    EXPECT_THROW(h.SetCellColorRGB(0), EXLSError);
}

TEST(CellFormats, NumberFormats)
{
    Book b;
    TNumberFormats &nf = b.formats.NumberFormats();
    // With the 59 built-in formats in place, the first text added below gets index 59.
    EXPECT_EQ(nf.Count(), 59);
    EXPECT_EQ(nf.ItemByIndex(14)->Text, QStringLiteral("m/d/yy"));
    EXPECT_EQ(nf.ItemByIndex(43)->Text, QStringLiteral("_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"));

    TCellFormat f(&b.formats);
    EXPECT_THROW(f.SetNumberFormat(QString(256, QLatin1Char('0'))), EXLSError);
    // The refused text of 256 characters leaves the format on its former number format.
    EXPECT_EQ(f.GetNumberFormatIndex(), 0);
    f.SetNumberFormat(QStringLiteral("0.000"));
    EXPECT_EQ(f.GetNumberFormatIndex(), 59);
    EXPECT_EQ(f.GetNumberFormat(), QStringLiteral("0.000"));
    TCellFormat g(&b.formats);
    // A text already in the list is not added twice: g gets the same index and the entry counts a
    // second use.
    g.SetNumberFormat(QStringLiteral("0.000"));
    EXPECT_EQ(g.GetNumberFormatIndex(), 59);
    EXPECT_EQ(nf.ItemByIndex(59)->UseCount, 2);
    // An empty text means number format 0, and the use of entry 59 is given back.
    g.SetNumberFormat(QString());
    EXPECT_EQ(g.GetNumberFormatIndex(), 0);
    EXPECT_EQ(nf.ItemByIndex(59)->UseCount, 1);

    TCellFormat date(&b.formats);
    for (int i : {14, 20}) {
        date.SetNumberFormatIndex(i);
        EXPECT_TRUE(date.IsDateTime()) << i;
    }
    date.SetNumberFormatIndex(15);
    EXPECT_FALSE(date.IsDateTime());

    EXPECT_THROW(nf.AddUse(70), EXLSError);
    // A format without a list has no number formats in which to look up or add the text.
    EXPECT_THROW(TCellFormat(nullptr).SetNumberFormat(QStringLiteral("0")), EXLSError);

    // The last user gone, the entry goes.
    f.SetNumberFormatIndex(0);
    EXPECT_EQ(nf.ItemByIndex(59), nullptr);

    // Excel 2007 built-ins are looked up, others added.
    EXPECT_EQ(nf.AddExcel2007(QStringLiteral("x"), 14), nf.ItemByIndex(14));
    EXPECT_EQ(nf.AddExcel2007(QStringLiteral("0.0"), 164)->FormatIndex, 164);
    EXPECT_EQ(nf.PositionOfIndex(-1), -1);
}

TEST(CellFormats, XFConversions)
{
    Book b;
    // A font index outside the font list falls back to font 0.
    std::uint8_t xf[20] = {200, 0, 14, 0, 0x01, 0x00, 0x20, 0, 0, 0,
                           0, 0, 0x40, 0x20, 0x40, 0x20, 0x10, 0x00, 0xC0, 0x20};
    TCellFormat f(&b.formats);
    f.FromBIFF8(xf);
    EXPECT_EQ(f.FontIndex(), 0);
    EXPECT_EQ(f.GetNumberFormatIndex(), 14);
    // An unknown number format is refused and the format stays as it was.
    xf[2] = 99;
    EXPECT_THROW(f.FromBIFF8(xf), EXLSError);
    EXPECT_EQ(f.GetNumberFormatIndex(), 14);

    TCellFormat g(&b.formats);
    g.SetHorizAlignment(2);
    g.SetFormatOptions(foWrapText);
    g.SetRotation(90);
    g.SetBorderLeftStyle(1);
    g.SetBorderRightStyle(2);
    g.SetBorderTopStyle(5);
    g.SetBorderBottomStyle(7);
    g.SetBorderLeftColor(10);
    g.SetBorderRightColor(11);
    g.SetBorderTopColor(12);
    g.SetBorderBottomColor(13);
    g.SetFillPatternForeColor(20);
    // Set after the colour, because the colour setter turns the missing pattern into solid (1);
    // the 3 then replaces it.
    g.SetFillPattern(3);
    g.SetProtection(cpLocked | cpHidden);
    std::uint8_t x5[16];
    g.ToBIFF5(x5);
    // BIFF5 has only two bits for the rotation, so just four settings survive the round trip:
    // none, stacked (255), 90 up and 90 down. The loop below takes the other three.
    EXPECT_EQ(x5[7] & 3, 2);          // rotation 90 is orientation 2
    EXPECT_TRUE(x5[7] & 0x40);        // area-used always set
    TCellFormat back(&b.formats);
    back.FromBIFF5(x5);
    EXPECT_EQ(back.GetHorizAlignment(), 2);
    EXPECT_EQ(back.GetFormatOptions(), foWrapText);
    EXPECT_EQ(back.GetRotation(), 90);
    EXPECT_EQ(back.GetBorderLeftStyle(), 1);
    EXPECT_EQ(back.GetBorderRightStyle(), 2);
    EXPECT_EQ(back.GetBorderTopStyle(), 5);
    EXPECT_EQ(back.GetBorderBottomStyle(), 7);
    EXPECT_EQ(back.GetBorderLeftColor(), 10);
    EXPECT_EQ(back.GetBorderRightColor(), 11);
    EXPECT_EQ(back.GetBorderTopColor(), 12);
    EXPECT_EQ(back.GetBorderBottomColor(), 13);
    EXPECT_EQ(back.GetFillPattern(), 3);
    EXPECT_EQ(back.GetFillPatternForeColor(), 20);
    // Never set directly: the 9 came with the foreground colour and must survive the conversion
    // too.
    EXPECT_EQ(back.GetFillPatternBackColor(), 9);
    EXPECT_EQ(back.GetProtection(), cpLocked | cpHidden);
    // These are stored bytes, not angles. The byte 180 stands for -90, and passing 180 to
    // SetRotation would be clamped to 90.
    for (int rot : {255, 180, 0}) {
        g.SetRotation(rot == 180 ? -90 : rot);
        g.ToBIFF5(x5);
        back.FromBIFF5(x5);
        EXPECT_EQ(back.Payload()[7], rot);
    }

    std::uint8_t x4[12];
    // The BIFF4 form is 12 bytes. Byte 4 has the horizontal alignment in its low three bits and
    // the wrap flag in the next; each border style here has three bits, so 7 is the highest that
    // fits.
    g.ToBIFF4(x4);
    EXPECT_EQ(x4[0], 0);
    EXPECT_EQ(x4[2], cpLocked | cpHidden);
    EXPECT_EQ(x4[4] & 0x07, 2);
    EXPECT_TRUE(x4[4] & 0x08);
    EXPECT_EQ(x4[8] & 0x07, 5);        // top style
    EXPECT_EQ(x4[9] & 0x07, 1);        // left style
}

TEST(FormattedObjects, CopyOnWriteSharesAndDeletes)
{
    Book b;
    TFormattedObject c1(&b.formats, 15), c2(&b.formats, 15), c3(&b.formats, 15);
    // A setter does not change the shared format 15. It looks for a format equal to the wanted
    // result and adds one, here at index 22, only when there is none.
    c1.SetHorizAlignment(2);
    ASSERT_EQ(b.formats.Count(), 23);
    c1.SetHorizAlignment(2);  // same value: nothing new
    EXPECT_EQ(b.formats.Count(), 23);
    c2.SetHorizAlignment(2);
    EXPECT_EQ(b.formats.Count(), 23);
    // The format c2 needs is the one c1 made, so both point to the same object and it counts two
    // users.
    EXPECT_EQ(c1.Format(), c2.Format());
    EXPECT_EQ(c1.Format()->UseCount, 2);

    c3.SetBorderTopStyle(1);
    ASSERT_EQ(b.formats.Count(), 24);
    EXPECT_EQ(c3.FormatIndex(), 23);
    // c1 and c2 leave format 22: it goes, and format 23 moves down.
    c1.SetHorizAlignment(3);
    // The first change adds a format at 24 while c2 still holds 22. This second one shares it and
    // takes the last user from 22, so 22 is deleted, 23 becomes 22 and 24 becomes 23.
    c2.SetHorizAlignment(3);
    EXPECT_EQ(b.formats.Count(), 24);
    EXPECT_EQ(c3.FormatIndex(), 22);
    EXPECT_EQ(c1.FormatIndex(), 23);
    EXPECT_EQ(b.formats[22]->GetBorderTopStyle(), 1);

    // Default formats are never counted or deleted.
    c3.SetFormatIndex(15);
    // c3 was the only user of format 22, so its move to a default format deletes that one.
    EXPECT_EQ(b.formats.Count(), 23);
    EXPECT_EQ(b.formats[15]->UseCount, 0);

    c1.SetNumberFormat(QStringLiteral("0.0000"));
    EXPECT_EQ(c1.Format()->GetNumberFormat(), QStringLiteral("0.0000"));
    EXPECT_EQ(b.formats.Count(), 24);  // c2 still uses the old one
}

TEST(FormattedObjects, SetFormatIndexTakesBeforeReleasing)
{
    Book b;
    TFormattedObject a(&b.formats, 15), c(&b.formats, 15);
    a.SetHorizAlignment(1);  // format 22, used by a only
    c.SetHorizAlignment(2);  // format 23, used by c only
    // Followed by pointer, because the index of this format changes during the test.
    TCellFormat *target = c.Format();
    ASSERT_EQ(target->Index, 23);
    // Giving up format 22 shifts format 23 down to 22; the switch must still land on it.
    a.SetFormatIndex(23);
    EXPECT_EQ(a.Format(), target);
    EXPECT_EQ(target->Index, 22);
    EXPECT_EQ(target->UseCount, 2);
    EXPECT_EQ(b.formats.Count(), 23);
    // 23 formats are left, so 22 is now the highest valid index.
    EXPECT_THROW(a.SetFormatIndex(23), EXLSError);
}

TEST(FormattedObjects, AFontIsNeverDeletedWhileAFormatNamesIt)
{
    Book b;
    TFormattedObject a(&b.formats, 15), c(&b.formats, 15);
    a.SetFontSize(20);
    TCellFormat *big = a.Format();
    TXFont *bigFont = big->GetFont();
    // Sizes are kept in twentieths of a point: 20 points are 400.
    ASSERT_EQ(bigFont->Size20(), 400);
    EXPECT_EQ(b.fonts.Count(), 6);
    // c shares a's format; then a changes its font again.
    c.SetFormatIndex(big->Index);
    a.SetFontSize(30);
    // The new size needs a new font, and the old one stays because format big, still used by c,
    // names it: five default fonts and two more.
    EXPECT_EQ(b.fonts.Count(), 7);
    ASSERT_EQ(c.Format(), big);
    ASSERT_NE(big->GetFont(), nullptr);
    EXPECT_EQ(big->GetFont()->Size20(), 400);
    EXPECT_EQ(a.Font()->Size20(), 600);

    // When c leaves too, the format and then its font go; later font indexes shift.
    TCellFormat *bigger = a.Format();
    // The result equals format 15 in everything, so c returns to it. Deleting big releases its
    // font, and the font of bigger moves from index 6 to 5. From here on big and bigFont must not
    // be used.
    c.SetFontSize(10);  // back to the default font: format 15 again
    EXPECT_EQ(c.FormatIndex(), 15);
    EXPECT_EQ(b.fonts.Count(), 6);
    EXPECT_EQ(bigger->GetFont()->Size20(), 600);
    EXPECT_EQ(bigger->FontIndex(), 5);

    // Fonts found in the list are shared.
    c.SetFontSize(30);
    EXPECT_EQ(c.Format(), bigger);
    EXPECT_EQ(b.fonts.Count(), 6);
    // Fonts count the formats that name them, not the objects: a and c both use this format, yet
    // the font has one use.
    EXPECT_EQ(b.fonts.Item(5)->UseCount(), 1);  // one format names it

    // Every font attribute goes through the same path.
    TFormattedObject d(&b.formats, 15);
    d.SetFontName(QStringLiteral("Tahoma"));
    d.SetFontStyle(TXFont::Bold);
    d.SetFontUnderline(2);
    d.SetFontSubSuperScript(1);
    d.SetFontCharset(134);
    d.SetFontFamily(1);
    d.SetFontColorRGB(0x0000FF);
    d.SetFontSize20(210);
    const TXFont *f = d.Font();
    EXPECT_EQ(f->Name(), QStringLiteral("Tahoma"));
    EXPECT_EQ(f->StyleBits(), TXFont::Bold);
    EXPECT_EQ(f->Underline(), 2);
    EXPECT_EQ(f->SubSuperScript(), 1);
    EXPECT_EQ(f->Charset(), 134);
    EXPECT_EQ(f->Family(), 1);
    EXPECT_EQ(f->ColorIndex(), 10);
    EXPECT_EQ(f->Size20(), 210);
    // Five default fonts, the 30 point font and the final font of d. Each setter call above made a
    // font that the next call left without a user.
    EXPECT_EQ(b.fonts.Count(), 7);  // the intermediate fonts are gone again
    EXPECT_THROW(d.SetFontName(QString(256, QLatin1Char('x'))), EXLSError);
}

TEST(FormattedObjects, FallbackFormatInSmallFiles)
{
    TXFonts fonts;
    TCellFormats formats(&fonts, false);
    // With no formats in the list there is nothing to fall back on, so construction fails.
    EXPECT_THROW(TFormattedObject(&formats, 0), EXLSError);
    std::uint8_t style[20] = {0, 0, 0, 0, 0xF5, 0xFF, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20};
    std::uint8_t cell[20] = {0, 0, 0, 0, 0x01, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20};
    formats.Add()->FromBIFF8(style);
    formats.Add()->FromBIFF8(style);
    formats.Add()->FromBIFF8(cell);
    formats.MarkDefaults();
    // Index 15 is past the end of this list of three. The object gets format 2, the last one and
    // the only cell format (0x0001) here; index 1 below exists and is taken as it is, although it
    // is a style format.
    TFormattedObject o(&formats, 15);
    EXPECT_EQ(o.FormatIndex(), 2);
    TFormattedObject p(&formats, 1);
    EXPECT_EQ(p.FormatIndex(), 1);
}

// Makes the two protected hooks observable: NotifyValue supplies the second argument of OnChange,
// and AfterChange counts its calls.
class NotifyObject : public TFormattedObjectNotify {
public:
    using TFormattedObjectNotify::TFormattedObjectNotify;
    int hooks = 0;

protected:
    int NotifyValue() const override { return 42; }
    void AfterChange() override { ++hooks; }
};

TEST(FormattedObjects, NotifyComparesFormatOrFontIndex)
{
    Book b;
    NotifyObject o(&b.formats, 15);
    int events = 0;
    o.OnChange = [&](TCellFormat *f, int value) {
        ++events;
        EXPECT_EQ(value, 42);
        // The event comes after the switch, so the object already has the format it is told about.
        EXPECT_EQ(f, o.Format());
    };
    o.SetFontSize(14);       // font index changes
    EXPECT_EQ(events, 1);
    o.SetProtection(cpHidden);  // format index changes
    EXPECT_EQ(events, 2);
    o.SetBorderTopStyle(2);  // font index unchanged: no event
    EXPECT_EQ(events, 2);
    // AfterChange ran for all three setters, also for the border change that raised no event.
    EXPECT_EQ(o.hooks, 3);
}

TEST(Ex12Formats, FillAndBorderRecords)
{
    TXFonts fonts;
    TCellFormats formats(&fonts, false);
    formats.ResetForExcel2007();
    TCellFormatEx12 *f = formats.AddEx12();
    TFill *fill = formats.Fills().Add();
    TBorder *border = formats.Borders().Add();
    // The format refers to the fill and border records by pointer and takes a use of each. The
    // colour setters below write into these records, not into packed payload bits.
    f->SetFill(fill);
    f->SetBorder(border);
    EXPECT_EQ(fill->UseCount, 1);
    f->SetFillPatternForeColor(10);
    EXPECT_EQ(f->GetFillPatternForeColor(), 10);
    f->SetFillPatternBackColorRGB(0x00FF00);
    EXPECT_EQ(fill->BackColor.kind, TEx12ColorKind::RGB);
    EXPECT_EQ(f->GetFillPatternBackColorRGB(), 0x00FF00u);
    f->SetBorderLeftColor(12);
    EXPECT_EQ(f->GetBorderLeftColor(), 12);
    f->SetBorderTopColorRGB(0x0000FF);
    EXPECT_EQ(f->GetBorderTopColorRGB(), 0x0000FFu);
    // The setter takes red in the low byte, while the record keeps it in the high byte, so
    // 0x0000FF is stored as 0xFF0000.
    EXPECT_EQ(border->Sides[TBorder::Top].Color.value, 0xFF0000u);
    f->SetBorderBottomStyle(3);  // does nothing
    EXPECT_EQ(f->GetBorderBottomStyle(), 0);
    EXPECT_EQ(f->GetBorderDiagColor(), 64);
    // Such a format is unequal even to itself, so a search that goes by Equal can not match one.
    EXPECT_FALSE(f->Equal(*f));
    formats.Fills().Add();
    formats.UpdateIndexes();
    EXPECT_EQ(fill->Index, 0);
    // A null fill is allowed and gives back the use taken above.
    f->SetFill(nullptr);
    EXPECT_EQ(fill->UseCount, 0);
}

} // namespace

TEST(CellFormats, FileNumberFormatsReplaceTheirIndex)
{
    Book b;
    TNumberFormats &nf = b.formats.NumberFormats();
    // Taken before the cases run, since they add and remove entries in this same list.
    const int builtIns = nf.Count();
    // One step of a sequence: the change to make, the index to look up after it, the text expected
    // there (null when the entry must be gone) and the total count. The steps build on each other,
    // so their order matters: FindOrAdd gets 201 only because 200 was added before it. Clear drops
    // the built-in formats too, which leaves a count of 1 at the end.
    struct Case {
        std::function<void()> change;
        int index;
        const char *text;
        int count;
    } cases[] = {
        // A file's text of a built-in index replaces the built-in text.
        {[&] { nf.AddWithIndex(QStringLiteral("d.m.yy"), 14, 0); }, 14, "d.m.yy", builtIns},
        {[&] { nf.AddWithIndex(QStringLiteral("0.0"), 200, 0); }, 200, "0.0", builtIns + 1},
        {[&] { nf.AddWithIndex(QStringLiteral("0.00"), 200, 0); }, 200, "0.00", builtIns + 1},
        // A format the program added is found by its index too.
        {[&] { nf.FindOrAdd(QStringLiteral("0.000")); }, 201, "0.000", builtIns + 2},
        {[&] { nf.AddWithIndex(QStringLiteral("0.0000"), 201, 0); }, 201, "0.0000", builtIns + 2},
        // An entry gone (its last use given back) is made again.
        {[&] { nf.ReleaseUse(201); }, 201, nullptr, builtIns + 1},
        {[&] { nf.AddWithIndex(QStringLiteral("#"), 201, 1); }, 201, "#", builtIns + 2},
        {[&] { nf.Clear(); nf.AddWithIndex(QStringLiteral("@"), 200, 0); }, 200, "@", 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        cases[i].change();
        const TNumberFormat *f = nf.ItemByIndex(cases[i].index);
        if (cases[i].text)
            EXPECT_EQ(f ? f->Text : QString(), QString::fromLatin1(cases[i].text));
        else
            EXPECT_EQ(f, nullptr);
        EXPECT_EQ(nf.Count(), cases[i].count);
    }
}
