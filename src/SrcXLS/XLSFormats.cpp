/*
 * Stores cell formats as packed 20-byte XF records and shares them between the objects that show
 * them. TCellFormat reads and writes bit fields of that record, while TCellFormatEx12 takes fill
 * and borders from shared, use-counted objects instead. TCellFormats owns the formats and keeps
 * their positions, font indexes and use counts in step with the font and number format lists. A
 * TFormattedObject points at one shared format: a setter copies it, changes the copy, then
 * switches to an equal listed format or adds one. Throughout, a new use is taken before the old
 * one is given back, since the last release deletes the entry.
 */
#include "XLSFormats.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// A new format: locked cell XF, vertical bottom, automatic colours.
constexpr TXFPayload kNewFormat = {0, 0, 0, 0, 0x01, 0x00, 0x20, 0, 0, 0,
                                   0, 0, 0x40, 0x20, 0x40, 0x20, 0x10, 0x00, 0xC0, 0x20};

// Builds the XF record for one of the rows 0 to 20 that addDefaultFormats() adds in order, so the
// row is also the format's index. Row 15 is the default cell format; the other rows are style
// formats, told apart by bit 0x04 in byte 4.
TXFPayload defaultXF(int row)
{
    TXFPayload p{};
    p[4] = 0xF5;
    p[5] = 0xFF;
    p[6] = 0x20;
    // Bytes 18 and 19 form the word 0x20C0: foreground 0x20C0 & 0x7F = 64 and background (0x20C0
    // >> 7) & 0x7F = 65, the automatic colours.
    p[18] = 0xC0;
    p[19] = 0x20;
    // 0x0001 in word 4 means locked, with the style bit clear and parent 0. The early return
    // leaves font and number format at 0.
    if (row == 15) {
        p[4] = 0x01;
        p[5] = 0x00;
        return p;
    }
    if (row >= 1 && row <= 14) {
        p[9] = 0xF4;
        // Rows 1 and 2 use font 1, rows 3 and 4 use font 2, and the rest stay on font 0.
        p[0] = row <= 2 ? 1 : row <= 4 ? 2 : 0;
    }
    static const int styleFormats[5] = {42, 43, 44, 45, 9};
    if (row >= 16 && row <= 20)
        p[2] = std::uint8_t(styleFormats[row - 16]);
    return p;
}

// Number format indexes whose text AddExcel2007() does not take from its caller when the list
// already has them. The gaps, such as 5 to 8 and 23 to 36, are indexes it does add with the given
// text.
constexpr int kExcel2007BuiltIns[] = {0,  1,  2,  3,  4,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                      18, 19, 20, 21, 22, 37, 38, 39, 40, 45, 46, 47, 48, 49};

} // namespace

// ---- TCellFormat --------------------------------------------------------------------------

TCellFormat::TCellFormat(TCellFormats *owner) : m_owner(owner), m_data(kNewFormat)
{
}

// Makes a working copy of a listed format. The copy is not listed, so it takes no font use, but
// Assign() takes a number format use that the destructor gives back. An index out of range leaves
// a plain new format.
TCellFormat::TCellFormat(TCellFormats *owner, int index) : m_owner(owner), m_data(kNewFormat)
{
    if (owner && index >= 0 && index < owner->Count())
        Assign(*owner->GetItem(index));
}

TCellFormat::~TCellFormat()
{
    // ReleaseUse() throws when the index is no longer in the list, and an exception must not leave
    // a destructor.
    try {
        releaseNumberFormat();
    } catch (...) {
        // The number format list is being torn down with the formats.
    }
}

TNumberFormats *TCellFormat::numberFormats() const
{
    return m_owner ? &m_owner->m_numberFormats : nullptr;
}

// Throws for an index above 58 that the list does not have. Callers therefore call it before they
// change anything, so a failure leaves the format as it was.
void TCellFormat::takeNumberFormat(int index)
{
    if (TNumberFormats *nf = numberFormats())
        nf->AddUse(index);
}

void TCellFormat::releaseNumberFormat()
{
    // Reads the index from word 2, so it must run before that word is overwritten. The flag is
    // cleared first, which makes a second call harmless even if ReleaseUse() throws.
    if (m_numberUse) {
        m_numberUse = false;
        if (TNumberFormats *nf = numberFormats())
            nf->ReleaseUse(u16(2));
    }
}

void TCellFormat::SetFontIndex(int index)
{
    set16(0, std::uint16_t(index));
    // Only listed formats hold a use of their font. A working copy just carries the number until
    // it is assigned to a listed format.
    if (m_listed && m_owner)
        m_owner->syncFont(this);
}

void TCellFormat::SetIndent(int v)
{
    // The indent has four bits, 0 to 15; a larger value wraps, so 17 is stored as 1. The other
    // bits of the word hold shrink, merge and the used flags and must survive.
    set16(8, std::uint16_t((u16(8) & ~0x000F) | (v & 0x0F)));
}

int TCellFormat::GetIndent() const
{
    return u16(8) & 0x0F;
}

// Turns degrees into the one-byte XF form: 0 to 90 as they are, -1 to -90 as 91 to 180, and 255
// for stacked text. For example -30 is stored as 90 + 30 = 120, and GetRotation() turns 120 back
// into -30. Other values are clamped: 91 to 254 become 90, and anything below -90 becomes 180.
void TCellFormat::SetRotation(int d)
{
    int v;
    if (d >= 255)
        v = 255;
    else if (d >= 91)
        v = 90;
    else if (d < -90)
        v = 180;
    else if (d < 0)
        v = 90 - d;
    else
        v = d;
    m_data[7] = std::uint8_t(v);
}

int TCellFormat::GetRotation() const
{
    const int v = m_data[7];
    if (v <= 90 || v == 255)
        return v;
    if (v <= 180)
        return -(v - 90);
    return v;
}

int TCellFormat::GetFormatOptions() const
{
    return ((m_data[6] & 0x08) ? foWrapText : 0) | ((u16(8) & 0x10) ? foShrinkToFit : 0);
}

void TCellFormat::SetFormatOptions(int options)
{
    // Clears bit 0x80 together with the wrap bit 0x08. Shrink-to-fit lives in word 8 and is set
    // separately.
    m_data[6] = std::uint8_t(m_data[6] & ~0x88);
    if (options & foWrapText)
        m_data[6] |= 0x08;
    set16(8, (options & foShrinkToFit) ? (u16(8) | 0x10) : (u16(8) & ~0x10));
    updateAlignUsed(false);
}

int TCellFormat::GetHorizAlignment() const
{
    return m_data[6] & 0x07;
}

void TCellFormat::SetHorizAlignment(int v)
{
    m_data[6] = std::uint8_t((m_data[6] & ~0x07) | (v & 0x07));
    updateAlignUsed(true);
}

int TCellFormat::GetVertAlignment() const
{
    // Vertical alignment sits in bits 4 to 6 of byte 6, above the wrap bit: the byte 0x20 of a new
    // format gives 2, bottom.
    return (m_data[6] >> 4) & 0x07;
}

void TCellFormat::SetVertAlignment(int v)
{
    m_data[6] = std::uint8_t((m_data[6] & ~0x70) | ((v & 0x07) << 4));
    updateAlignUsed(true);
}

void TCellFormat::updateAlignUsed(bool withVert)
{
    // Works from the stored fields, not from the value being set, so a setter must store its bits
    // before it calls this.
    const bool used = (m_data[6] & 0x08) || GetHorizAlignment() != 0 ||
                      (withVert && GetVertAlignment() != 0);
    setUsed(xfUsedAlign, used);
}

int TCellFormat::GetProtection() const
{
    return u16(4) & 0x03;
}

void TCellFormat::SetProtection(int v)
{
    // Only the lock and hidden bits change. Bit 0x04 above them marks a style format, and
    // fallbackFormat() depends on it.
    set16(4, std::uint16_t((u16(4) & ~0x03) | (v & 0x03)));
}

bool TCellFormat::GetMerged() const
{
    return u16(8) & 0x20;
}

void TCellFormat::SetMerged(bool v)
{
    set16(8, v ? (u16(8) | 0x20) : (u16(8) & ~0x20));
}

// Borders.
int TCellFormat::GetBorderLeftStyle() const { return u16(10) & 0x0F; }
// Word 10 holds four line styles of four bits each, from the low end: left, right, top, bottom. A
// word of 0x2001 means left style 1 and bottom style 2.
int TCellFormat::GetBorderRightStyle() const { return (u16(10) >> 4) & 0x0F; }
int TCellFormat::GetBorderTopStyle() const { return (u16(10) >> 8) & 0x0F; }
int TCellFormat::GetBorderBottomStyle() const { return (u16(10) >> 12) & 0x0F; }
// The dword at 14 packs five fields: top, bottom and diagonal colour of seven bits each from bit
// 0, the diagonal style in bits 21 to 24, and the fill pattern from bit 26.
int TCellFormat::GetBorderDiagStyle() const { return (u32(14) >> 21) & 0x0F; }
// Word 12 holds the left colour in bits 0 to 6, the right colour in bits 7 to 13, and the diagonal
// direction in the top two bits.
int TCellFormat::GetBorderLeftColor() const { return u16(12) & 0x7F; }
int TCellFormat::GetBorderRightColor() const { return (u16(12) >> 7) & 0x7F; }
int TCellFormat::GetBorderDiagLines() const { return (u16(12) >> 14) & 0x03; }
int TCellFormat::GetBorderTopColor() const { return u32(14) & 0x7F; }
int TCellFormat::GetBorderBottomColor() const { return (u32(14) >> 7) & 0x7F; }
int TCellFormat::GetBorderDiagColor() const { return (u32(14) >> 14) & 0x7F; }

void TCellFormat::updateBorderUsed()
{
    // Only line styles count. A new format already has colour 64 on its sides, so colours say
    // nothing about whether a border exists.
    setUsed(xfUsedBorder, u16(10) != 0 || GetBorderDiagStyle() != 0);
}

namespace {
// Replaces one bit field and keeps the rest: put16(0x1234, 4, 4, 0xA) has mask 0x00F0 and gives
// 0x12A4. Bits of v that do not fit are cut off, so a bad value cannot spill into the neighbouring
// field.
std::uint16_t put16(std::uint16_t word, int shift, int bits, int v)
{
    const std::uint16_t mask = std::uint16_t(((1u << bits) - 1) << shift);
    return std::uint16_t((word & ~mask) | ((std::uint32_t(v) << shift) & mask));
}
std::uint32_t put32(std::uint32_t word, int shift, int bits, int v)
{
    // The shift by bits requires a field narrower than 32 bits; the widest used here is seven.
    const std::uint32_t mask = ((1u << bits) - 1) << shift;
    return (word & ~mask) | ((std::uint32_t(v) << shift) & mask);
}
} // namespace

void TCellFormat::SetBorderLeftStyle(int v) { set16(10, put16(u16(10), 0, 4, v)); updateBorderUsed(); }
void TCellFormat::SetBorderRightStyle(int v) { set16(10, put16(u16(10), 4, 4, v)); updateBorderUsed(); }
void TCellFormat::SetBorderTopStyle(int v) { set16(10, put16(u16(10), 8, 4, v)); updateBorderUsed(); }
void TCellFormat::SetBorderBottomStyle(int v) { set16(10, put16(u16(10), 12, 4, v)); updateBorderUsed(); }
void TCellFormat::SetBorderDiagStyle(int v) { set32(14, put32(u32(14), 21, 4, v)); updateBorderUsed(); }
void TCellFormat::SetBorderLeftColor(int v) { set16(12, put16(u16(12), 0, 7, v)); }
void TCellFormat::SetBorderRightColor(int v) { set16(12, put16(u16(12), 7, 7, v)); }
void TCellFormat::SetBorderDiagLines(int v) { set16(12, put16(u16(12), 14, 2, v)); }
void TCellFormat::SetBorderTopColor(int v) { set32(14, put32(u32(14), 0, 7, v)); }
void TCellFormat::SetBorderBottomColor(int v) { set32(14, put32(u32(14), 7, 7, v)); }
void TCellFormat::SetBorderDiagColor(int v) { set32(14, put32(u32(14), 14, 7, v)); }

// Fill.
int TCellFormat::GetFillPattern() const { return int(u32(14) >> 26); }
int TCellFormat::GetFillPatternForeColor() const { return u16(18) & 0x7F; }

int TCellFormat::GetFillPatternBackColor() const
{
    const int v = (u16(18) >> 7) & 0x7F;
    // Background indexes from 65 up, including the automatic background 65 of a new format, are
    // reported as 64. Callers thus see a single value for automatic.
    return v >= 65 ? 64 : v;
}

void TCellFormat::SetFillPattern(int v)
{
    set32(14, put32(u32(14), 26, 6, v));
    setUsed(xfUsedFill, GetFillPattern() != 0);
}

void TCellFormat::updateFillUsed()
{
    // Masks off the top two bits and compares both colours at once: 0x2040 is foreground 64 plus
    // background 64 << 7.
    setUsed(xfUsedFill, (u16(18) & 0x3FFF) != 0x2040);
}

void TCellFormat::SetFillPatternBackColor(int v)
{
    set16(18, put16(u16(18), 7, 7, v));
    updateFillUsed();
}

void TCellFormat::SetFillPatternForeColor(int v)
{
    set16(18, put16(u16(18), 0, 7, v));
    // Choosing a real colour also makes the fill solid, because a foreground without a pattern
    // would not show. This overwrites the background with 9, so a caller that wants its own
    // background must set it after the foreground.
    if ((v & 0x7F) != 64) {
        SetFillPattern(1);
        set16(18, put16(u16(18), 7, 7, 9));
    }
    updateFillUsed();
}

TXFont *TCellFormat::GetFont() const
{
    TXFonts *fonts = m_owner ? m_owner->Fonts() : nullptr;
    const int i = FontIndex();
    // Gives null without an owner, without a font list, or when the index lies past the end of
    // that list.
    return fonts && i < fonts->Count() ? fonts->Item(i) : nullptr;
}

std::uint32_t TCellFormat::GetFillPatternForeColorRGB() const { return PaletteColor(GetFillPatternForeColor()); }
// Reads the raw field rather than GetFillPatternBackColor(), so the palette lookup receives 65 and
// not the folded 64.
std::uint32_t TCellFormat::GetFillPatternBackColorRGB() const { return PaletteColor((u16(18) >> 7) & 0x7F); }
std::uint32_t TCellFormat::GetBorderBottomColorRGB() const { return PaletteColor(GetBorderBottomColor()); }
std::uint32_t TCellFormat::GetBorderDiagColorRGB() const { return PaletteColor(GetBorderDiagColor()); }
std::uint32_t TCellFormat::GetBorderLeftColorRGB() const { return PaletteColor(GetBorderLeftColor()); }
std::uint32_t TCellFormat::GetBorderRightColorRGB() const { return PaletteColor(GetBorderRightColor()); }
std::uint32_t TCellFormat::GetBorderTopColorRGB() const { return PaletteColor(GetBorderTopColor()); }
// The packed record only has room for palette indexes, so these setters ignore an RGB value.
// TCellFormatEx12 has its own versions for the four sides and the fill background.
void TCellFormat::SetBorderBottomColorRGB(std::uint32_t) {}
void TCellFormat::SetBorderDiagColorRGB(std::uint32_t) {}
void TCellFormat::SetBorderLeftColorRGB(std::uint32_t) {}
void TCellFormat::SetBorderRightColorRGB(std::uint32_t) {}
void TCellFormat::SetBorderTopColorRGB(std::uint32_t) {}
void TCellFormat::SetFillPatternBackColorRGB(std::uint32_t) {}

void TCellFormat::SetCellColorRGB(std::uint32_t)
{
    throw EXLSError("Not implemented: SetCellColorRGB");
}

// Number formats. The format holds one use of its number format; a change takes the new
// one before it gives back the old one.
void TCellFormat::SetNumberFormatIndex(int index)
{
    // The order matters when the index stays the same. With a count of 1, releasing first would
    // erase the number format and the following take would throw.
    takeNumberFormat(index);
    releaseNumberFormat();
    set16(2, std::uint16_t(index));
    m_numberUse = true;
}

int TCellFormat::GetNumberFormatIndex() const
{
    return u16(2);
}

QString TCellFormat::GetNumberFormat() const
{
    TNumberFormats *nf = numberFormats();
    if (!nf)
        return QString();
    TNumberFormat *f = nf->ItemByIndex(GetNumberFormatIndex());
    // An index missing from the list reads as an empty string rather than an error.
    return f ? f->Text : QString();
}

void TCellFormat::SetNumberFormat(const QString &text)
{
    if (!m_owner)
        throw EXLSError("CellFormat has no parent");
    // Empty text means number format 0, the general format, and never creates an entry.
    if (text.isEmpty()) {
        SetNumberFormatIndex(0);
        return;
    }
    TExcelMask mask;
    // Called only for its length check: it throws for text over 255 characters before the list or
    // this format has changed. The parsed mask is then discarded.
    mask.Prepare(text);
    TNumberFormat *f = m_owner->m_numberFormats.FindOrAdd(text);  // takes the use
    // The old use goes back while word 2 still names the old number format; after the next line it
    // would name the new one.
    releaseNumberFormat();
    set16(2, std::uint16_t(f->FormatIndex));
    m_numberUse = true;
}

bool TCellFormat::IsDateTime() const
{
    const int i = GetNumberFormatIndex();
    return i == 14 || i == 20;
}

// Copies the record but not the position, use count or owner. The source's number format index is
// looked up in this format's own list, and an unknown one throws before anything changes.
// Assigning a format to itself works because the use is taken before it is released.
void TCellFormat::Assign(const TCellFormat &source)
{
    const int index = source.u16(2);
    takeNumberFormat(index);
    releaseNumberFormat();
    // Must follow the release, which still reads the old index from m_data.
    m_data = source.m_data;
    m_numberUse = true;
    if (m_listed && m_owner)
        m_owner->syncFont(this);
}

bool TCellFormat::Equal(const TCellFormat &other) const
{
    // Compares all 20 bytes, the used flags included. Fonts and number formats compare as indexes,
    // so the result only has meaning for formats that share the same lists.
    return m_data == other.m_data;
}

bool TCellFormat::HasFill() const { return GetFillPattern() != 0; }

bool TCellFormat::HasBorder() const
{
    return GetBorderLeftStyle() || GetBorderTopStyle() || GetBorderRightStyle() ||
           GetBorderBottomStyle() || GetBorderDiagStyle();
}

bool TCellFormat::HasFont() const { return FontIndex() > 5; }

// XF conversions.
void TCellFormat::FromBIFF8(const std::uint8_t *xf)
{
    // The record is read into a local first, because takeNumberFormat() may throw and m_data must
    // then be unchanged.
    TXFPayload p;
    std::memcpy(p.data(), xf, 20);
    const int index = p[2] | (p[3] << 8);
    takeNumberFormat(index);
    releaseNumberFormat();
    m_data = p;
    m_numberUse = true;
    TXFonts *fonts = m_owner ? m_owner->Fonts() : nullptr;
    // A record may name a font that is not in the list; it falls back to font 0. This comes before
    // syncFont() so that the use is taken on the font that is finally named.
    if (fonts && FontIndex() >= fonts->Count())
        set16(0, 0);
    if (m_listed && m_owner)
        m_owner->syncFont(this);
}

void TCellFormat::ToBIFF8(std::uint8_t *xf) const
{
    std::memcpy(xf, m_data.data(), 20);
}

void TCellFormat::FromBIFF5(const std::uint8_t *xf)
{
    // The number format's use is taken first: a bad index leaves the format unchanged.
    const std::uint16_t number = std::uint16_t(Load16(xf + 2));
    takeNumberFormat(number);
    releaseNumberFormat();
    // Starting from a new format gives defaults to whatever the older record cannot express, such
    // as the diagonal border.
    m_data = kNewFormat;
    set16(0, std::uint16_t(Load16(xf)));
    set16(2, number);
    m_numberUse = true;
    set16(4, std::uint16_t(Load16(xf + 4)));
    m_data[6] = std::uint8_t(xf[6] & 0x7F);
    const int orientation = xf[7] & 0x03;
    // The older record knows four orientations only: 1 is stacked (255), 2 is 90 degrees up, 3 is
    // 90 degrees down (180), and 0 is level.
    m_data[7] = std::uint8_t(orientation == 1 ? 255 : orientation == 2 ? 90 : orientation == 3 ? 180 : 0);
    // The top six bits of byte 7 are the used flags; they move to bits 10 to 15 of word 8. Indent,
    // shrink and merge have no source here and become 0.
    set16(8, std::uint16_t((xf[7] & 0xFC) << 8));
    const std::uint32_t fill = Load32(xf + 8), lines = Load32(xf + 12);
    // Example: a fill dword of 0x0001200A gives foreground 10, background 64 (0x2000 >> 7) and
    // pattern 1. The two colours are repacked below as word 18 = 0x200A.
    const int fore = fill & 0x7F, back = (fill >> 7) & 0x7F, pattern = (fill >> 16) & 0x3F;
    const int bottomStyle = (fill >> 22) & 0x07, bottomColor = (fill >> 25) & 0x7F;
    const int topStyle = lines & 0x07, leftStyle = (lines >> 3) & 0x07, rightStyle = (lines >> 6) & 0x07;
    const int topColor = (lines >> 9) & 0x7F, leftColor = (lines >> 16) & 0x7F, rightColor = (lines >> 23) & 0x7F;
    // Line styles widen from three bits to four, and their order changes to left, right, top,
    // bottom as the border getters expect.
    set16(10, std::uint16_t(leftStyle | (rightStyle << 4) | (topStyle << 8) | (bottomStyle << 12)));
    set16(12, std::uint16_t(leftColor | (rightColor << 7)));
    // 64 << 14 puts the automatic colour in the diagonal field; its style bits stay 0, so no
    // diagonal line appears.
    set32(14, std::uint32_t(topColor) | (std::uint32_t(bottomColor) << 7) | (64u << 14) |
                  (std::uint32_t(pattern) << 26));
    set16(18, std::uint16_t(fore | (back << 7)));
    TXFonts *fonts = m_owner ? m_owner->Fonts() : nullptr;
    if (fonts && FontIndex() >= fonts->Count())
        set16(0, 0);
    if (m_listed && m_owner)
        m_owner->syncFont(this);
}

void TCellFormat::ToBIFF5(std::uint8_t *xf) const
{
    Store16(xf, u16(0));
    Store16(xf + 2, u16(2));
    Store16(xf + 4, u16(4));
    xf[6] = std::uint8_t(m_data[6] & 0x7F);
    const int rot = m_data[7];
    // Arbitrary angles are reduced to the four orientations the record has. The values FromBIFF5()
    // produces, 255, 90 and 180, map back to 1, 2 and 3, while a slight tilt such as 30 is written
    // as level.
    const int orientation = rot == 255 ? 1 : (rot >= 136 && rot <= 254) ? 3 : (rot >= 46 && rot <= 135) ? 2 : 0;
    // The used flags return from the high byte of word 8 to the top six bits here. The fill flag
    // is added whatever the format says.
    xf[7] = std::uint8_t(orientation | ((u16(8) >> 8) & 0xFC) | (xfUsedFill >> 8));
    // The background is taken raw, so automatic 65 is written as 65. GetFillPatternBackColor()
    // would turn it into 64.
    Store32(xf + 8, std::uint32_t(GetFillPatternForeColor()) | (std::uint32_t((u16(18) >> 7) & 0x7F) << 7) |
               (std::uint32_t(GetFillPattern()) << 16) | (std::uint32_t(GetBorderBottomStyle() & 7) << 22) |
               (std::uint32_t(GetBorderBottomColor()) << 25));
    Store32(xf + 12, std::uint32_t(GetBorderTopStyle() & 7) | (std::uint32_t(GetBorderLeftStyle() & 7) << 3) |
                (std::uint32_t(GetBorderRightStyle() & 7) << 6) | (std::uint32_t(GetBorderTopColor()) << 9) |
                (std::uint32_t(GetBorderLeftColor()) << 16) | (std::uint32_t(GetBorderRightColor()) << 23));
}

void TCellFormat::ToBIFF4(std::uint8_t *xf) const
{
    // The caller must provide 12 bytes. Those not filled in below stay 0.
    std::memset(xf, 0, 12);
    const int number = GetNumberFormatIndex();
    xf[0] = std::uint8_t(FontIndex());
    xf[1] = std::uint8_t(number >= 59 ? number - 59 : number);
    xf[2] = std::uint8_t(GetProtection());
    const int h = GetHorizAlignment();
    const int v = GetVertAlignment();
    const bool wrap = GetFormatOptions() & foWrapText;
    std::uint16_t align = std::uint16_t((h >= 1 && h <= 6) ? h : 0);
    if (wrap)
        align |= 0x08;
    if (v == 0)
        align |= 16;
    else if (v == 1)
        align |= 32;
    std::uint16_t used = 0;
    if (number != 0)
        used |= xfUsedNumber;
    used |= xfUsedFont;
    // The alignment flag is left out only for the defaults: general horizontal, bottom vertical
    // (2) and no wrapping.
    if (!(h == 0 && v == 2 && !wrap))
        used |= xfUsedAlign;
    if (HasBorder())
        used |= xfUsedBorder;
    if (GetProtection() != cpLocked)
        used |= xfUsedProtection;
    // Alignment and used flags share one 16-bit word, written low byte first.
    align |= used;
    xf[4] = std::uint8_t(align);
    xf[5] = std::uint8_t(align >> 8);
    // Packs one side into a byte: style in bits 0 to 2, colour in the five bits above. Style 1
    // with colour 10 gives 1 | (10 << 3) = 0x51. A style over 7 does not fit and is written as no
    // line; automatic colour 64 leaves the colour bits 0.
    auto side = [](int style, int color) -> std::uint32_t {
        if (style > 7)
            style = 0;
        std::uint32_t bits = std::uint32_t(style);
        if (style != 0 && color != 64)
            bits |= std::uint32_t(color & 0x1F) << 3;
        return bits;
    };
    // The byte order is top, left, bottom, right, which differs from the order in word 10.
    const std::uint32_t lines = side(GetBorderTopStyle(), GetBorderTopColor()) |
                                (side(GetBorderLeftStyle(), GetBorderLeftColor()) << 8) |
                                (side(GetBorderBottomStyle(), GetBorderBottomColor()) << 16) |
                                (side(GetBorderRightStyle(), GetBorderRightColor()) << 24);
    for (int i = 0; i < 4; ++i)
        xf[8 + i] = std::uint8_t(lines >> (8 * i));
}

// Side numbers are 0 left, 1 right, 2 top and 3 bottom; any other number means the diagonal.
// Assigned is set even when the side has no line, so test Style to learn whether one is drawn.
void GetFormatBorder(const TCellFormat &f, int side, TFormatBorderRecord &out)
{
    out.Assigned = true;
    switch (side) {
    case 0: out.Style = f.GetBorderLeftStyle(); out.Color = f.GetBorderLeftColor(); break;
    case 1: out.Style = f.GetBorderRightStyle(); out.Color = f.GetBorderRightColor(); break;
    case 2: out.Style = f.GetBorderTopStyle(); out.Color = f.GetBorderTopColor(); break;
    case 3: out.Style = f.GetBorderBottomStyle(); out.Color = f.GetBorderBottomColor(); break;
    default: out.Style = f.GetBorderDiagStyle(); out.Color = f.GetBorderDiagColor(); break;
    }
}

// ---- TNumberFormats -----------------------------------------------------------------------

namespace {
std::uint16_t textHash(const QString &text)
{
    // The length is passed in bytes, two for each QChar.
    return Hash16(text.constData(), text.size() * 2);
}
} // namespace

void TNumberFormats::Clear()
{
    m_items.clear();
    m_byIndex.clear();
    // An empty map does describe an empty list, so no rebuild is needed on the next lookup.
    m_byIndexValid = true;
    m_highest = 0;
    m_sorted = true;
}

void TNumberFormats::AddBuiltIns()
{
    m_highest = 0;
    // A use count of -1 marks an entry as not counted. ReleaseUse() leaves such entries alone, and
    // the first real use turns -1 into 1.
    for (int i = 0; i <= 58; ++i)
        AddWithIndex(BuiltInNumberFormat(i), i, -1);
}

// Looks an index up through a map that is rebuilt when stale. The map holds raw pointers, which
// survive growth and sorting of the list because each item is allocated separately; only erasing
// an item makes the map stale. When items share an index, the last one in the list wins.
TNumberFormat *TNumberFormats::itemOfIndex(int index)
{
    if (!m_byIndexValid) {
        m_byIndex.clear();
        for (const auto &item : m_items)
            m_byIndex[item->FormatIndex] = item.get();
        m_byIndexValid = true;
    }
    const auto it = m_byIndex.find(index);
    return it == m_byIndex.end() ? nullptr : it->second;
}

void TNumberFormats::listed(TNumberFormat *f)
{
    // A stale map is skipped, since the next rebuild will pick the item up from the list.
    if (m_byIndexValid)
        m_byIndex[f->FormatIndex] = f;
}

TNumberFormat *TNumberFormats::AddWithIndex(const QString &text, int index, int count)
{
    // A file may hold as many FORMAT records as it likes: each finds its index at once.
    m_sorted = false;
    TNumberFormat *f = itemOfIndex(index);
    if (f) {
        // A known index gets the new text, which lets a workbook redefine a built-in format.
        // Counts are added, except that -1 is replaced: an entry at -1 given 2 ends at 2, and one
        // at 2 given 1 ends at 3.
        f->Text = text;
        if (f->UseCount == -1)
            f->UseCount = count;
        else
            f->UseCount += count;
    } else {
        m_items.push_back(std::make_unique<TNumberFormat>());
        f = m_items.back().get();
        f->Text = text;
        f->FormatIndex = index;
        f->UseCount = count;
        listed(f);
    }
    f->Hash = textHash(text);
    if (index > m_highest)
        m_highest = index;
    return f;
}

int TNumberFormats::IndexOfText(const QString &text) const
{
    // Empty text stands for the first entry. The result is a position in the list, not a format
    // index, and sorting or erasing can make it outdated.
    if (text.isEmpty())
        return m_items.empty() ? -1 : 0;
    const std::uint16_t h = textHash(text);
    // The 16-bit hash rejects most entries cheaply; the text is still compared because different
    // texts can share a hash.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Hash == h && m_items[i]->Text == text)
            return int(i);
    return -1;
}

TNumberFormat *TNumberFormats::FindOrAdd(const QString &text)
{
    const int i = IndexOfText(text);
    if (i >= 0) {
        TNumberFormat *f = m_items[std::size_t(i)].get();
        // The caller receives a use along with the entry, so it must not call AddUse() as well.
        f->UseCount = f->UseCount < 0 ? 1 : f->UseCount + 1;
        return f;
    }
    // New formats are numbered after the highest index seen. After AddBuiltIns() that is 58, so
    // the first custom format becomes 59.
    ++m_highest;
    m_items.push_back(std::make_unique<TNumberFormat>());
    TNumberFormat *f = m_items.back().get();
    f->Text = text;
    f->FormatIndex = m_highest;
    f->UseCount = 1;
    f->Hash = textHash(text);
    m_sorted = false;
    listed(f);
    return f;
}

void TNumberFormats::SortByIndex()
{
    // Stable, so entries with the same index keep the order in which they were added.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const auto &a, const auto &b) { return a->FormatIndex < b->FormatIndex; });
    m_sorted = true;
}

int TNumberFormats::PositionOfIndex(int index)
{
    if (index < 0 || m_items.empty())
        return -1;
    // The binary search below needs the order, so a lookup may rearrange the list. Positions
    // obtained earlier no longer hold after this call; item pointers do.
    if (!m_sorted)
        SortByIndex();
    int lo = 0, hi = Count() - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int v = m_items[std::size_t(mid)]->FormatIndex;
        if (v == index)
            return mid;
        if (v < index)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

TNumberFormat *TNumberFormats::ItemByIndex(int index)
{
    const int p = PositionOfIndex(index);
    return p >= 0 ? m_items[std::size_t(p)].get() : nullptr;
}

void TNumberFormats::AddUse(int index)
{
    // Indexes up to 58 are built in: they are neither counted nor checked here.
    if (index <= 58)
        return;
    TNumberFormat *f = ItemByIndex(index);
    if (!f)
        throw EXLSError(QString::asprintf("Can not find number format# %d", index));
    f->UseCount = f->UseCount < 0 ? 1 : f->UseCount + 1;
}

void TNumberFormats::ReleaseUse(int index)
{
    if (index <= 58)
        return;
    const int p = PositionOfIndex(index);
    if (p < 0)
        throw EXLSError(QString::asprintf("Can not find number format# %d", index));
    TNumberFormat *f = m_items[std::size_t(p)].get();
    // Entries at -1 stay. A count of 1 drops to 0 and the entry is erased, which leaves pointers
    // to it dangling. Erasing keeps the list sorted but makes the index map stale.
    if (f->UseCount >= 0 && --f->UseCount < 1) {
        m_items.erase(m_items.begin() + p);
        m_byIndexValid = false;
    }
}

bool TNumberFormats::IsExcel2007BuiltIn(int index)
{
    return std::find(std::begin(kExcel2007BuiltIns), std::end(kExcel2007BuiltIns), index) !=
           std::end(kExcel2007BuiltIns);
}

TNumberFormat *TNumberFormats::AddExcel2007(const QString &text, int index)
{
    // For the indexes in the table, an entry already present is returned unchanged and the given
    // text is ignored.
    if (IsExcel2007BuiltIn(index)) {
        if (TNumberFormat *f = ItemByIndex(index))
            return f;
    }
    m_items.push_back(std::make_unique<TNumberFormat>());
    TNumberFormat *f = m_items.back().get();
    f->Text = text;
    f->FormatIndex = index;
    f->UseCount = 1;
    f->Hash = textHash(text);
    m_sorted = false;
    listed(f);
    if (index > m_highest)
        m_highest = index;
    return f;
}

// ---- TExcelMask ---------------------------------------------------------------------------

void TExcelMask::Prepare(const QString &text)
{
    if (text.size() > 255)
        throw EXLSError("Format string more than 255 characthers");
    // Only the exact upper-case word is replaced; other spellings are parsed as they stand.
    m_mask = text == QLatin1String("GENERAL") ? QStringLiteral("@") : text;
    m_sections.clear();
    QString current;
    bool quoted = false;
    // Splits the mask at semicolons outside double quotes. For "0;-0;;@" the sections are 0, -0,
    // an empty one and @. With a quote that is never closed, the remaining text stays in one
    // section.
    for (QChar c : m_mask) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == QLatin1Char(';') && !quoted) {
            if (m_sections.size() < 3)
                m_sections.push_back(QStringList{current});
            else
                break;  // text after a fourth section is ignored
            current.clear();
            if (m_sections.size() == 4)
                break;
            continue;
        }
        current.append(c);
    }
    // The last section has no semicolon after it and is added here; this is also where the fourth
    // one arrives after the loop stops early. Empty text gives one empty section.
    if (m_sections.size() < 4)
        m_sections.push_back(QStringList{current});
}

// ---- Excel 2007 fills and borders ---------------------------------------------------------

void TFill::Assign(const TFill &o)
{
    Pattern = o.Pattern;
    ForeColor = o.ForeColor;
    BackColor = o.BackColor;
    // The gradient is copied, not shared, so later changes to one fill do not reach the other.
    Gradient = o.Gradient ? std::make_unique<TGradientFill>(*o.Gradient) : nullptr;
}

bool TFill::Equal(const TFill &o) const
{
    if (Pattern != o.Pattern || !ForeColor.SameAs(o.ForeColor) || !BackColor.SameAs(o.BackColor))
        return false;
    // Without two gradients to compare, the fills are equal only if neither has one.
    if (!Gradient || !o.Gradient)
        return !Gradient && !o.Gradient;
    const TGradientFill &a = *Gradient, &b = *o.Gradient;
    if (a.Stops.size() != b.Stops.size() || a.Left != b.Left || a.Right != b.Right ||
        a.Top != b.Top || a.Bottom != b.Bottom || a.LeftSet != b.LeftSet ||
        a.RightSet != b.RightSet || a.TopSet != b.TopSet || a.BottomSet != b.BottomSet ||
        a.Path != b.Path || a.Degree != b.Degree)
        return false;
    // Stops are compared in order: the same stops listed differently count as a different
    // gradient.
    for (std::size_t i = 0; i < a.Stops.size(); ++i)
        if (a.Stops[i].position != b.Stops[i].position || !a.Stops[i].color.SameAs(b.Stops[i].color))
            return false;
    return true;
}

void TBorder::Assign(const TBorder &o)
{
    Options = o.Options;
    Sides = o.Sides;
}

bool TBorder::Equal(const TBorder &o) const
{
    if (Options != o.Options)
        return false;
    for (int i = 0; i < SideCount; ++i)
        if (Sides[i].Style != o.Sides[i].Style || !Sides[i].Color.SameAs(o.Sides[i].Color))
            return false;
    return true;
}

// ---- TCellFormatEx12 ----------------------------------------------------------------------

TCellFormatEx12::TCellFormatEx12(TCellFormats *owner) : TCellFormat(owner)
{
}

TCellFormatEx12::~TCellFormatEx12()
{
    // Gives the uses back, so the fill and border must still exist. TCellFormats therefore
    // destroys its formats before it clears those lists.
    SetFill(nullptr);
    SetBorder(nullptr);
}

void TCellFormatEx12::SetFill(TFill *fill)
{
    // Counting up first makes setting the same fill again neutral. A count that reaches 0 deletes
    // nothing here.
    if (fill)
        ++fill->UseCount;
    if (m_fill)
        --m_fill->UseCount;
    m_fill = fill;
}

void TCellFormatEx12::SetBorder(TBorder *border)
{
    if (border)
        ++border->UseCount;
    if (m_border)
        --m_border->UseCount;
    m_border = border;
}

TBorderSide *TCellFormatEx12::side(TBorder::Side s) const
{
    // Points into the shared border, so a change through it shows in every format that uses that
    // border. Null means the format has no border object.
    return m_border ? &m_border->Sides[s] : nullptr;
}

int TCellFormatEx12::sideIndex(TBorder::Side s) const
{
    const TBorderSide *b = side(s);
    // Only an indexed colour has a palette index; other kinds are reported as 64, automatic. Use
    // the RGB getters to learn the real colour.
    return b && b->Color.kind == TEx12ColorKind::Indexed ? b->Color.index : 64;
}

std::uint32_t TCellFormatEx12::sideRGB(TBorder::Side s) const
{
    const TBorderSide *b = side(s);
    return b ? Ex12ColorToRGB(b->Color) : XLSAutomaticColor;
}

void TCellFormatEx12::setSideIndex(TBorder::Side s, int index)
{
    if (TBorderSide *b = side(s)) {
        b->Color.kind = TEx12ColorKind::Indexed;
        b->Color.index = std::uint8_t(index & 0x7F);
        // The resolved colour is stored next to the index, so both must change together. Without a
        // border object the call has no effect.
        b->Color.rgb = PaletteColor(index & 0x7F);
    }
}

void TCellFormatEx12::setSideRGB(TBorder::Side s, std::uint32_t rgb)
{
    if (TBorderSide *b = side(s)) {
        b->Color.kind = TEx12ColorKind::RGB;
        // The same colour is kept in two byte orders: value with red and blue swapped, rgb as the
        // caller gave it.
        b->Color.value = XLSSwapRB(rgb) & 0xFFFFFFu;
        b->Color.rgb = rgb;
    }
}

int TCellFormatEx12::GetBorderBottomColor() const { return sideIndex(TBorder::Bottom); }
int TCellFormatEx12::GetBorderLeftColor() const { return sideIndex(TBorder::Left); }
int TCellFormatEx12::GetBorderRightColor() const { return sideIndex(TBorder::Right); }
int TCellFormatEx12::GetBorderTopColor() const { return sideIndex(TBorder::Top); }
// Diagonal borders are reported as absent for these formats, whatever the border object holds.
int TCellFormatEx12::GetBorderDiagColor() const { return 64; }
int TCellFormatEx12::GetBorderDiagLines() const { return 0; }
int TCellFormatEx12::GetBorderDiagStyle() const { return 0; }
int TCellFormatEx12::GetBorderBottomStyle() const { return side(TBorder::Bottom) ? side(TBorder::Bottom)->Style : 0; }
int TCellFormatEx12::GetBorderLeftStyle() const { return side(TBorder::Left) ? side(TBorder::Left)->Style : 0; }
int TCellFormatEx12::GetBorderRightStyle() const { return side(TBorder::Right) ? side(TBorder::Right)->Style : 0; }
int TCellFormatEx12::GetBorderTopStyle() const { return side(TBorder::Top) ? side(TBorder::Top)->Style : 0; }
void TCellFormatEx12::SetBorderBottomColor(int v) { setSideIndex(TBorder::Bottom, v); }
void TCellFormatEx12::SetBorderLeftColor(int v) { setSideIndex(TBorder::Left, v); }
void TCellFormatEx12::SetBorderRightColor(int v) { setSideIndex(TBorder::Right, v); }
void TCellFormatEx12::SetBorderTopColor(int v) { setSideIndex(TBorder::Top, v); }
void TCellFormatEx12::SetBorderDiagColor(int) {}
std::uint32_t TCellFormatEx12::GetBorderBottomColorRGB() const { return sideRGB(TBorder::Bottom); }
std::uint32_t TCellFormatEx12::GetBorderLeftColorRGB() const { return sideRGB(TBorder::Left); }
std::uint32_t TCellFormatEx12::GetBorderRightColorRGB() const { return sideRGB(TBorder::Right); }
std::uint32_t TCellFormatEx12::GetBorderTopColorRGB() const { return sideRGB(TBorder::Top); }
void TCellFormatEx12::SetBorderBottomColorRGB(std::uint32_t rgb) { setSideRGB(TBorder::Bottom, rgb); }
void TCellFormatEx12::SetBorderLeftColorRGB(std::uint32_t rgb) { setSideRGB(TBorder::Left, rgb); }
void TCellFormatEx12::SetBorderRightColorRGB(std::uint32_t rgb) { setSideRGB(TBorder::Right, rgb); }
void TCellFormatEx12::SetBorderTopColorRGB(std::uint32_t rgb) { setSideRGB(TBorder::Top, rgb); }

int TCellFormatEx12::GetFillPattern() const { return m_fill ? m_fill->Pattern : 0; }

int TCellFormatEx12::GetFillPatternForeColor() const
{
    return m_fill && m_fill->ForeColor.kind == TEx12ColorKind::Indexed ? m_fill->ForeColor.index : 64;
}

int TCellFormatEx12::GetFillPatternBackColor() const
{
    if (!m_fill || m_fill->BackColor.kind != TEx12ColorKind::Indexed)
        return 64;
    return m_fill->BackColor.index >= 65 ? 64 : m_fill->BackColor.index;
}

void TCellFormatEx12::SetFillPattern(int v)
{
    // Changes the shared fill, and does nothing when the format has none.
    if (m_fill)
        m_fill->Pattern = std::uint8_t(v);
}

void TCellFormatEx12::SetFillPatternForeColor(int v)
{
    // Unlike the base class, this neither makes the pattern solid nor touches the background.
    if (m_fill) {
        m_fill->ForeColor.kind = TEx12ColorKind::Indexed;
        m_fill->ForeColor.index = std::uint8_t(v & 0x7F);
        m_fill->ForeColor.rgb = PaletteColor(v & 0x7F);
    }
}

void TCellFormatEx12::SetFillPatternBackColor(int v)
{
    if (m_fill) {
        m_fill->BackColor.kind = TEx12ColorKind::Indexed;
        m_fill->BackColor.index = std::uint8_t(v & 0x7F);
        m_fill->BackColor.rgb = PaletteColor(v & 0x7F);
    }
}

std::uint32_t TCellFormatEx12::GetFillPatternForeColorRGB() const
{
    return m_fill ? Ex12ColorToRGB(m_fill->ForeColor) : XLSAutomaticColor;
}

std::uint32_t TCellFormatEx12::GetFillPatternBackColorRGB() const
{
    return m_fill ? Ex12ColorToRGB(m_fill->BackColor) : XLSAutomaticColor;
}

void TCellFormatEx12::SetFillPatternBackColorRGB(std::uint32_t rgb)
{
    if (m_fill) {
        m_fill->BackColor.kind = TEx12ColorKind::RGB;
        m_fill->BackColor.value = XLSSwapRB(rgb) & 0xFFFFFFu;
        m_fill->BackColor.rgb = rgb;
    }
}

// ---- TCellFormats -------------------------------------------------------------------------

TCellFormats::TCellFormats(TXFonts *fonts, bool addDefaults)
    : m_fonts(fonts), m_addDefaults(addDefaults)
{
    // The callback keeps a raw pointer to this object, so the destructor has to remove the
    // listener.
    if (m_fonts)
        m_fonts->AddDeleteListener(this, [this](int index) { fontDeleted(index); });
    if (addDefaults)
        Reset();
}

TCellFormats::~TCellFormats()
{
    if (m_fonts)
        m_fonts->RemoveDeleteListener(this);
    // Formats first: they give their number-format uses back to the list below.
    for (auto &f : m_items)
        f->m_listed = false;
    // The number format list is a member and outlives this body, so each format can still find it
    // when its destructor gives the use back.
    m_items.clear();
}

void TCellFormats::Clear()
{
    while (!m_items.empty()) {
        // The font use is returned while the format still exists; its destructor only returns the
        // number format use.
        dropFont(m_items.back().get());
        m_items.back()->m_listed = false;
        m_items.pop_back();
    }
    // Follows the loop because the formats just destroyed still needed their number formats. No
    // defaults are added back: that takes a Reset() call.
    m_numberFormats.Clear();
    m_fills.Clear();
    m_borders.Clear();
    m_cellStyles.clear();
    m_defaultCount = 0;
}

TCellFormat *TCellFormats::append(std::unique_ptr<TCellFormat> format)
{
    // Keeps the rule that Index equals the position in the list. The listed flag goes on before
    // syncFont(), and the returned pointer stays valid while the list grows because the formats
    // are allocated separately.
    format->Index = Count();
    format->m_listed = true;
    m_items.push_back(std::move(format));
    TCellFormat *f = m_items.back().get();
    syncFont(f);
    return f;
}

TCellFormat *TCellFormats::Add()
{
    return append(std::make_unique<TCellFormat>(this));
}

TCellFormatEx12 *TCellFormats::AddEx12()
{
    return static_cast<TCellFormatEx12 *>(append(std::make_unique<TCellFormatEx12>(this)));
}

void TCellFormats::addDefaultFormats()
{
    // The default rows must land on indexes 0 to 20, because other code refers to them by number,
    // such as 15 in fallbackFormat().
    if (!m_items.empty())
        throw EXLSError("Add default formats when not empty.");
    for (int row = 0; row <= 20; ++row) {
        const TXFPayload p = defaultXF(row);
        TCellFormat *f = Add();
        f->FromBIFF8(p.data());
        const int number = f->GetNumberFormatIndex();
        if (number != 0) {
            if (TNumberFormat *nf = m_numberFormats.ItemByIndex(number))
                nf->UseCount = 1;
        }
    }
}

void TCellFormats::Reset()
{
    // Comes first, because addDefaultFormats() looks up number formats that must already exist.
    m_numberFormats.AddBuiltIns();
    TFill *none = m_fills.Add();
    none->Pattern = 0;
    TFill *gray = m_fills.Add();
    gray->Pattern = 17;
    m_borders.Add();
    addDefaultFormats();
    Add();
    // 21 default rows plus the one extra format just added. Formats below this count are not
    // use-counted and so are not deleted when released.
    m_defaultCount = 22;
}

void TCellFormats::ResetForExcel2007()
{
    m_numberFormats.AddBuiltIns();
    addDefaultFormats();
    // Loads the 21 rows only, without the extra format, fills and border that Reset() adds.
    m_defaultCount = 21;
}

int TCellFormats::IndexOfEqual(const TCellFormat &format) const
{
    // Linear search; the first match wins, and it may be one of the default formats.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Equal(format))
            return int(i);
    return -1;
}

void TCellFormats::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw EXLSError("[int] Format index out of range");
    // Ownership moves to a local so that the format outlives its removal from the list: dropFont()
    // still needs it. It is destroyed on return, which also gives back its number format use.
    std::unique_ptr<TCellFormat> f = std::move(m_items[std::size_t(index)]);
    m_items.erase(m_items.begin() + index);
    // Later formats move down by one. Indexes kept elsewhere become outdated, while pointers to
    // the remaining formats hold.
    for (int i = index; i < Count(); ++i)
        m_items[std::size_t(i)]->Index = i;
    // The boundary moves too: deleting format 3 of 22 defaults leaves 21, so the first counted
    // format stays counted.
    if (index < m_defaultCount)
        --m_defaultCount;
    f->m_listed = false;
    dropFont(f.get());
}

void TCellFormats::UpdateIndexes()
{
    m_fills.UpdateIndexes();
    m_borders.UpdateIndexes();
    // Each format names its font by the font's position in the font list.
    for (auto &f : m_items) {
        // A held font pointer means something only while its generation matches; after the font
        // list has moved to another generation it must not be followed.
        if (f->m_heldFont && m_fonts && f->m_heldFontGeneration == m_fontGeneration &&
            f->m_heldFont->Index() >= 0)
            f->set16(0, std::uint16_t(f->m_heldFont->Index()));
    }
}

void TCellFormats::AddUse(TCellFormat *format)
{
    // Null and default formats are ignored. ReleaseUse() applies the same test, so the counts stay
    // balanced.
    if (format && format->Index >= m_defaultCount)
        ++format->UseCount;
}

void TCellFormats::ReleaseUse(TCellFormat *format)
{
    if (!format || format->Index < m_defaultCount)
        return;
    // The last release deletes the format, so the caller must already have stopped pointing at it.
    if (--format->UseCount < 1)
        Delete(format->Index);
}

TCellFormat *TCellFormats::fallbackFormat(int index) const
{
    if (m_items.empty())
        throw EXLSError("[int] The workbook has no cell formats");
    // Finds a usable format for any index: the one asked for, else the default cell format 15,
    // else the first that is not a style format, else format 0. It throws only when there are no
    // formats at all.
    if (index >= 0 && index < Count())
        return GetItem(index);
    if (Count() > 15)
        return GetItem(15);
    for (const auto &f : m_items)
        if (!(f->u16(4) & 0x04))
            return f.get();
    return GetItem(0);
}

// Makes a listed format hold one use of the font its record names, and gives back the use of the
// font it held before. Call it after each change of the font index in a listed format.
void TCellFormats::syncFont(TCellFormat *f)
{
    if (!m_fonts)
        return;
    m_fontGeneration = m_fonts->Generation();
    const int i = f->FontIndex();
    TXFont *font = i < m_fonts->Count() ? m_fonts->Item(i) : nullptr;
    // A pointer from an older generation is dropped without being followed or released.
    const bool heldValid = f->m_heldFont && f->m_heldFontGeneration == m_fontGeneration;
    if (heldValid && font == f->m_heldFont)
        return;
    m_fonts->AddUse(font);  // taken before the old one is given back
    TXFont *old = heldValid ? f->m_heldFont : nullptr;
    // The new font is recorded before the old one is released. If that release deletes a font,
    // fontDeleted() then finds this format already up to date.
    f->m_heldFont = font;
    f->m_heldFontGeneration = m_fontGeneration;
    if (old)
        m_fonts->ReleaseUse(old);
}

void TCellFormats::dropFont(TCellFormat *f)
{
    TXFont *held = f->m_heldFont;
    // Cleared before the release, so the format cannot give the same use back twice.
    f->m_heldFont = nullptr;
    if (held && m_fonts && f->m_heldFontGeneration == m_fonts->Generation())
        m_fonts->ReleaseUse(held);
}

// Follows a deletion in the font list. When font 7 goes, an index of 9 becomes 8 and an index of 7
// falls back to 0. The words are written directly, without syncFont(), so no use counts change.
void TCellFormats::fontDeleted(int index)
{
    for (auto &f : m_items) {
        const int fi = f->FontIndex();
        if (fi > index)
            f->set16(0, std::uint16_t(fi - 1));
        else if (fi == index)
            f->set16(0, 0);
    }
}

// ---- TFormattedObject ---------------------------------------------------------------------

TFormattedObject::TFormattedObject(TCellFormats *formats, int index)
{
    // An index out of range is accepted here and replaced by a fallback, whereas SetFormatIndex()
    // throws.
    setFormat(formats, formats->FallbackFormat(index));
}

// Stores one word that serves two purposes: the format's address, or the list's address with the
// low bit set when there is no format. The list thus stays reachable either way. Use counts are
// not touched; that is up to the caller.
void TFormattedObject::setFormat(TCellFormats *formats, TCellFormat *format)
{
    // A format of a list is always the list's own (TCellFormats::append).
    assert(!format || format->Owner() == formats);
    static_assert(alignof(TCellFormats) > 1 && alignof(TCellFormat) > 1, "the low bit is free");
    m_ref = format ? reinterpret_cast<std::uintptr_t>(format)
                   : reinterpret_cast<std::uintptr_t>(formats) | kNoFormat;
}

void TFormattedObject::SetFormatIndex(int index)
{
    TCellFormats *formats = Formats();
    if (index < 0 || index >= formats->Count())
        throw EXLSError("[int] Format index out of range");
    TCellFormat *target = formats->GetItem(index);
    // Choosing the current format again takes its count from 1 to 2 and back to 1. In the other
    // order it would be deleted while still wanted.
    formats->AddUse(target);
    TCellFormat *old = Format();
    setFormat(formats, target);
    formats->ReleaseUse(old);
}

void TFormattedObject::ReleaseFormat()
{
    TCellFormats *formats = Formats();
    TCellFormat *old = Format();
    // The object lets go of the format first, because the release below may delete it. The list
    // address is kept, so a format can be set again later.
    setFormat(formats, nullptr);
    formats->ReleaseUse(old);
}

void TFormattedObject::switchTo(const TCellFormat &copy)
{
    TCellFormats *formats = Formats();
    // Looking for an equal format keeps the list from growing with each change, as objects that
    // end up alike share one entry.
    const int i = formats->IndexOfEqual(copy);
    TCellFormat *target;
    if (i >= 0) {
        target = formats->GetItem(i);
        formats->AddUse(target);
    } else {
        target = formats->Add();
        // The new entry is already listed, so this assignment also takes its font use. The count
        // of 1 below is this object's own use.
        target->Assign(copy);
        target->UseCount = 1;
    }
    TCellFormat *old = Format();
    setFormat(formats, target);
    formats->ReleaseUse(old);
}

void TFormattedObject::setProperty(const std::function<bool(const TCellFormat &)> &isSet,
                                   const std::function<void(TCellFormat &)> &set, Setter setter)
{
    // Kept only so that AfterSet() can compare addresses: switchTo() may delete the old format, so
    // these pointers must not be followed afterwards.
    const TCellFormat *oldFormat = Format();
    const TXFont *oldFont = Format()->GetFont();
    if (!isSet(*Format())) {
        // The current format may be shared with other objects, so the change is made on an
        // unlisted copy.
        TCellFormat copy(Formats(), Format()->Index);
        set(copy);
        switchTo(copy);
    }
    AfterSet(setter, oldFormat, oldFont);
}

void TFormattedObject::setFont(const std::function<bool(const TXFont &)> &isSet,
                               const std::function<void(TXFont &)> &set, Setter setter)
{
    const TCellFormat *oldFormat = Format();
    const TXFont *oldFont = Format()->GetFont();
    TXFont *current = Format()->GetFont();
    // Stands in when the format names no font, so the test and the change still have something to
    // work on.
    const TXFont defaults;
    if (!isSet(current ? *current : defaults)) {
        std::unique_ptr<TXFont> copy(current ? current->Clone() : new TXFont());
        set(*copy);
        TXFonts *fonts = Formats()->Fonts();
        // Fonts are shared like formats: an equal one is reused, and only otherwise is one added.
        const int fi = fonts->IndexOf(*copy);
        TXFont *font = fi >= 0 ? fonts->Item(fi) : nullptr;
        if (!font) {
            font = fonts->Add();
            font->Assign(*copy);
        }
        TCellFormat formatCopy(Formats(), Format()->Index);
        // The working copy takes no font use. That happens in switchTo(), when a listed format
        // receives this index.
        formatCopy.SetFontIndex(font->Index());
        switchTo(formatCopy);
    }
    AfterSet(setter, oldFormat, oldFont);
}

void TFormattedObject::SetFillBackColor(int v)
{
    setProperty([v](const TCellFormat &f) { return f.GetFillPatternBackColor() == v; },
                [v](TCellFormat &f) { f.SetFillPatternBackColor(v); }, Setter::Other);
}

void TFormattedObject::SetFillPatternColor(int v)
{
    setProperty([v](const TCellFormat &f) { return f.GetFillPatternForeColor() == v; },
                [v](TCellFormat &f) { f.SetFillPatternForeColor(v); }, Setter::Other);
}

// Generates one setter per property. It relies on TCellFormat having a setter of the same name,
// and Kind decides how AfterSet() detects a change.
#define XLS_FORMAT_SETTER(Name, Getter, Kind)                                                  \
    void TFormattedObject::Name(int v)                                                         \
    {                                                                                          \
        setProperty([v](const TCellFormat &f) { return f.Getter() == v; },                    \
                    [v](TCellFormat &f) { f.Name(v); }, Setter::Kind);                         \
    }

// A value too large for its field never equals the getter's result, so it goes through the copy
// each time: SetIndent(17) stores 1 and then finds an equal format if there is one.
XLS_FORMAT_SETTER(SetBorderBottomColor, GetBorderBottomColor, Other)
XLS_FORMAT_SETTER(SetBorderBottomStyle, GetBorderBottomStyle, Other)
XLS_FORMAT_SETTER(SetBorderDiagColor, GetBorderDiagColor, Other)
XLS_FORMAT_SETTER(SetBorderDiagLines, GetBorderDiagLines, Other)
XLS_FORMAT_SETTER(SetBorderDiagStyle, GetBorderDiagStyle, Other)
XLS_FORMAT_SETTER(SetBorderLeftColor, GetBorderLeftColor, Other)
XLS_FORMAT_SETTER(SetBorderLeftStyle, GetBorderLeftStyle, Other)
XLS_FORMAT_SETTER(SetBorderRightColor, GetBorderRightColor, Other)
XLS_FORMAT_SETTER(SetBorderRightStyle, GetBorderRightStyle, Other)
XLS_FORMAT_SETTER(SetBorderTopColor, GetBorderTopColor, Other)
XLS_FORMAT_SETTER(SetBorderTopStyle, GetBorderTopStyle, Other)
XLS_FORMAT_SETTER(SetFormatOptions, GetFormatOptions, FormatOptions)
XLS_FORMAT_SETTER(SetIndent, GetIndent, Other)
XLS_FORMAT_SETTER(SetProtection, GetProtection, Protection)
XLS_FORMAT_SETTER(SetRotation, GetRotation, Other)
XLS_FORMAT_SETTER(SetHorizAlignment, GetHorizAlignment, Other)
XLS_FORMAT_SETTER(SetVertAlignment, GetVertAlignment, Other)
XLS_FORMAT_SETTER(SetFillPattern, GetFillPattern, Other)
#undef XLS_FORMAT_SETTER

void TFormattedObject::SetNumberFormat(const QString &text)
{
    // Text over 255 characters throws while the working copy is being changed, so the object keeps
    // its format.
    setProperty([&text](const TCellFormat &f) { return f.GetNumberFormat() == text; },
                [&text](TCellFormat &f) { f.SetNumberFormat(text); }, Setter::Other);
}

void TFormattedObject::SetFontCharset(int v)
{
    setFont([v](const TXFont &f) { return f.Charset() == v; },
            [v](TXFont &f) { f.SetCharset(std::uint8_t(v)); }, Setter::Other);
}

void TFormattedObject::SetFontColorRGB(std::uint32_t rgb)
{
    setFont([rgb](const TXFont &f) { return f.GetColorRGB() == rgb; },
            [rgb](TXFont &f) { f.SetColorRGB(rgb); }, Setter::Other);
}

void TFormattedObject::SetFontFamily(int v)
{
    setFont([v](const TXFont &f) { return f.Family() == v; },
            [v](TXFont &f) { f.SetFamily(std::uint8_t(v)); }, Setter::Other);
}

void TFormattedObject::SetFontName(const QString &name)
{
    // Checked before any copy is made, so a name that is too long leaves the font and format
    // alone.
    if (name.size() > 255)
        throw EXLSError("Font name is longer than 255 characters");
    setFont([&name](const TXFont &f) { return f.Name() == name; },
            [&name](TXFont &f) { f.SetName(name); }, Setter::Other);
}

void TFormattedObject::SetFontSize(int points)
{
    if (points <= 0)
        return;
    // The comparison is in twentieths of a point: 10 points match a stored height of 200. Sizes of
    // zero or less were ignored above.
    setFont([points](const TXFont &f) { return f.Size20() == points * 20; },
            [points](TXFont &f) { f.SetSize(points); }, Setter::Other);
}

void TFormattedObject::SetFontSize20(int height)
{
    setFont([height](const TXFont &f) { return f.Size20() == height; },
            [height](TXFont &f) { f.SetSize20(height); }, Setter::Other);
}

void TFormattedObject::SetFontSubSuperScript(int v)
{
    setFont([v](const TXFont &f) { return f.SubSuperScript() == v; },
            [v](TXFont &f) { f.SetSubSuperScript(std::uint8_t(v)); }, Setter::Other);
}

void TFormattedObject::SetFontUnderline(int v)
{
    setFont([v](const TXFont &f) { return f.Underline() == v; },
            [v](TXFont &f) { f.SetUnderline(std::uint8_t(v)); }, Setter::Other);
}

void TFormattedObject::SetFontStyle(int v)
{
    // Marked FontStyle, not Other, so AfterSet() looks at the format itself instead of its font.
    setFont([v](const TXFont &f) { return f.StyleBits() == v; },
            [v](TXFont &f) { f.SetStyleBits(std::uint8_t(v)); }, Setter::FontStyle);
}

void TFormattedObjectNotify::AfterSet(Setter setter, const TCellFormat *oldFormat,
                                      const TXFont *oldFont)
{
    TCellFormat *f = Format();
    // FormatOptions, Protection and FontStyle count as a change when the format differs; Other
    // counts only when the font differs. Comparing addresses works because the replacement is
    // created before the old entry is released, so it cannot reuse the old address.
    const bool changed = setter != Setter::Other ? f != oldFormat : (f ? f->GetFont() : nullptr) != oldFont;
    if (changed && OnChange)
        OnChange(f, NotifyValue());
    // Runs after each setter, even when nothing changed or no OnChange handler is set.
    AfterChange();
}
