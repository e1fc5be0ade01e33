/*
 * Holds the colour conversions, the font objects and the shared font list. Colours come in as
 * palette indexes, user-interface values or Excel 2007 records and are brought to one byte order.
 * A font is filled from setters, from another font or from a FONT record, and it keeps the
 * record's raw words so that writing can give back what the attributes cannot express. The list
 * owns its fonts and finds them by SameFont or through a hash trie of raw pointers. Callers pair
 * AddUse with ReleaseUse, and a deletion renumbers the later fonts before the hook and the
 * listeners hear of it.
 */
#include "XLSFonts.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Colour indexes 8-63 hold the standard BIFF8 palette; 64 is the automatic colour.
const std::uint32_t XLSDefaultPalette[65] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00,
    0x000080, 0x008000, 0x800000, 0x008080, 0x800080, 0x808000, 0xC0C0C0, 0x808080,
    0xFF9999, 0x663399, 0xCCFFFF, 0xFFFFCC, 0x660066, 0x8080FF, 0xCC6600, 0xFFCCCC,
    0x800000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x800080, 0x000080, 0x808000, 0xFF0000,
    0xFFCC00, 0xFFFFCC, 0xCCFFCC, 0x99FFFF, 0xFFCC99, 0xCC99FF, 0xFF99CC, 0x99CCFF,
    0xFF6633, 0xCCCC33, 0x00CC99, 0x00CCFF, 0x0099FF, 0x0066FF, 0x996666, 0x969696,
    0x663300, 0x669933, 0x003300, 0x003333, 0x003399, 0x663399, 0x993333, 0x333333,
    XLSAutomaticColor,
};

const std::uint32_t XLSThemeColors[12] = {
    0x000000, 0xFFFFFF, 0x1F497D, 0xEEECE1, 0x4F81BD, 0xC0504D,
    0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646, 0x0000FF, 0x800080,
};

std::uint32_t XLSSwapRB(std::uint32_t c)
{
    // The mask keeps green and the high byte in place while the outer two bytes change sides:
    // 0x1F497D becomes 0x7D491F.
    return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}

std::uint32_t PaletteColor(int index)
{
    // Entries 0-7 are zero, so those indexes give black just as indexes outside the table do; 64
    // gives the automatic colour.
    return index >= 0 && index < 65 ? XLSDefaultPalette[index] : 0;
}

int NearestPaletteIndex(std::uint32_t rgb)
{
    int best = 8;
    // Starts far above the largest possible distance, 3 x 255 = 765, so index 8 is taken at once.
    // The strict comparison below then keeps the lowest index among equal entries: 0xFF0000 gives
    // 12, although entry 39 holds the same colour.
    int bestDistance = 16777215;
    const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    for (int i = 8; i <= 63; ++i) {
        const std::uint32_t p = XLSDefaultPalette[i];
        const int d = std::abs(r - int(p & 0xFF)) + std::abs(g - int((p >> 8) & 0xFF)) +
                      std::abs(b - int((p >> 16) & 0xFF));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int UIColorToIndex(std::uint32_t color)
{
    // These fixed answers are not always those of the search: 0xFF00FF gives 33 here, while
    // NearestPaletteIndex would stop at the equal entry 14. Dropping the cases would therefore
    // change the indexes given out. The whole value is compared, so a colour with a high byte set
    // goes to the search, which ignores that byte.
    switch (color) {
    case 0x000000: return 8;
    case 0x000080: return 16;
    case 0x0000FF: return 10;
    case 0x008000: return 17;
    case 0x008080: return 19;
    case 0x00FF00: return 11;
    case 0x00FFFF: return 13;
    case 0x800000: return 18;
    case 0x800080: return 36;
    case 0x808000: return 49;
    case 0x808080: return 55;
    case 0xC0C0C0: return 22;
    case 0xFF0000: return 12;
    case 0xFF00FF: return 33;
    case 0xFFFF00: return 15;
    default: return NearestPaletteIndex(color);
    }
}

std::uint32_t ApplyColorTint(std::uint32_t color, double tint)
{
    // The high byte is carried over untouched; the loop fills in the three colour bytes.
    std::uint32_t result = color & 0xFF000000u;
    if (!std::isfinite(tint))
        return color;
    for (int shift = 0; shift < 24; shift += 8) {
        // Worked in double and clamped afterwards, as the sum can leave the byte range on both
        // sides. Byte 128 with tint 0.5 gives 255.5, rounds to 256 and is held at 255; with tint
        // -0.25 it gives 64.25 and so 64.
        const double v = std::nearbyint(double((color >> shift) & 0xFF) + tint * 255.0);
        const int b = v < 0 ? 0 : v > 255 ? 255 : int(v);
        result |= std::uint32_t(b) << shift;
    }
    return result;
}

bool TEx12Color::SameAs(const TEx12Color &o) const
{
    // The cached rgb is left out, so two records naming the same colour match even if one has not
    // been resolved yet.
    return kind == o.kind && index == o.index && value == o.value && tint == o.tint;
}

std::uint32_t Ex12ColorToRGB(const TEx12Color &c)
{
    std::uint32_t rgb;
    switch (c.kind) {
    case TEx12ColorKind::Automatic: rgb = XLSAutomaticColor; break;
    case TEx12ColorKind::Indexed: rgb = PaletteColor(c.index); break;
    case TEx12ColorKind::RGB: rgb = XLSSwapRB(c.value & 0xFFFFFFu); break;
    // Value 0 stands for the automatic colour here, so values 1-12 read the table one place lower.
    // Value 5 takes entry 4, 0x4F81BD, which is turned round to 0xBD814F; values above 12 give
    // black.
    case TEx12ColorKind::Theme:
        if (c.value == 0)
            rgb = XLSAutomaticColor;
        else if (c.value <= 12)
            rgb = XLSSwapRB(XLSThemeColors[c.value - 1]);
        else
            rgb = 0;
        break;
    default: rgb = 0; break;
    }
    if (c.tint == 0.0)
        return rgb;
    return ApplyColorTint(rgb, c.tint);
}

// ---- TXFont -------------------------------------------------------------------------------

TXFont::TXFont()
{
    TXFont::SetDefaults();
}

TXFont::TXFont(const TXFont &source) : THashItem()
{
    // Defaults come first because Assign leaves the list position, use count and fixed flag alone;
    // the new font thus starts outside a list with no uses.
    TXFont::SetDefaults();
    TXFont::Assign(source);
}

TXFont::~TXFont() = default;

void TXFont::SetDefaults()
{
    // The list's own bookkeeping is reset too. On a font already in a list, index -1 would make
    // Counted refuse it, and its uses would no longer be tracked.
    m_index = -1;
    m_useCount = 0;
    m_fixed = false;
    m_name = QStringLiteral("Arial");
    m_charset = 0;
    m_style = 0;
    m_subSuper = 0;
    m_underline = 0;
    m_color = 8;
    // Height is in twentieths of a point, so 200 is 10 points.
    m_height = 200;
    m_family = 2;
    m_fromFile = false;
    m_fileOptions = m_fileWeight = m_fileColor = 0;
    Changed();
}

void TXFont::Assign(const TXFont &s)
{
    // Index, use count and fixed flag are not copied, since they belong to the target's place in
    // its list. The raw file words are copied, so the target writes the same record as the source.
    m_name = s.m_name;
    m_charset = s.m_charset;
    m_family = s.m_family;
    m_color = s.m_color;
    m_height = s.m_height;
    m_style = s.m_style;
    m_subSuper = s.m_subSuper;
    m_underline = s.m_underline;
    m_fromFile = s.m_fromFile;
    m_fileOptions = s.m_fileOptions;
    m_fileWeight = s.m_fileWeight;
    m_fileColor = s.m_fileColor;
    Changed();
}

TXFont *TXFont::Clone() const
{
    return new TXFont(*this);
}

void TXFont::SetName(const QString &name)
{
    // The FONT record stores the name length in one byte.
    if (name.size() > 255)
        throw EXLSError("Font name is longer than 255 characters");
    m_name = name;
    Changed();
}

std::array<std::uint8_t, 10> TXFont::AttributeBytes() const
{
    // The height is split by hand, low byte first, so the bytes and the hash made from them do not
    // depend on the machine: 200 gives C8 00 00 00.
    const auto h = std::uint32_t(m_height);
    return {m_charset, m_family, m_color,
            std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16), std::uint8_t(h >> 24),
            m_style, m_subSuper, m_underline};
}

bool TXFont::Equal(const THashItem &other) const
{
    const auto *o = dynamic_cast<const TXFont *>(&other);
    // Names are compared with their case, unlike in SameFont, to agree with the bytes that
    // AppendHashBytes feeds to the hash. The raw file words take no part.
    return o && AttributeBytes() == o->AttributeBytes() && m_name == o->m_name;
}

bool TXFont::SameFont(const TXFont &other) const
{
    // The flag tested is that of this object, not of the argument. IndexOf therefore makes the
    // call on the list's font, which keeps fixed entries from being handed out as matches.
    if (m_fixed)
        return false;
    // A colour given by RGB value or theme (a package's) is told apart by its record: the
    // colour index of such a font says nothing.
    const auto *a = dynamic_cast<const TXFontEx12 *>(this);
    const auto *b = dynamic_cast<const TXFontEx12 *>(&other);
    const auto recordColor = [](const TXFontEx12 *f) {
        return f && (f->Color().kind == TEx12ColorKind::RGB || f->Color().kind == TEx12ColorKind::Theme);
    };
    // If either font has such a colour, both must be TXFontEx12 with equal records. A font with
    // RGB red therefore does not match a plain font with the red index 10.
    if ((recordColor(a) || recordColor(b)) && !(a && b && a->Color().SameAs(b->Color())))
        return false;
    return AttributeBytes() == other.AttributeBytes() &&
           m_name.toUpper() == other.m_name.toUpper();
}

void TXFont::AppendHashBytes(QByteArray &bytes) const
{
    // Whatever goes in here must also be compared by Equal; otherwise equal fonts could hash
    // differently and the trie would miss them.
    const auto attrs = AttributeBytes();
    bytes.append(reinterpret_cast<const char *>(attrs.data()), int(attrs.size()));
    for (QChar ch : m_name) {
        bytes.append(char(ch.unicode() & 0xFF));
        bytes.append(char(ch.unicode() >> 8));
    }
}

std::uint32_t TXFont::ComputeHash() const
{
    QByteArray bytes;
    AppendHashBytes(bytes);
    return Crc32Bytes(reinterpret_cast<const std::uint8_t *>(bytes.constData()), bytes.size());
}

std::uint32_t TXFont::GetColorRGB() const
{
    return PaletteColor(m_color);
}

void TXFont::SetColorRGB(std::uint32_t rgb)
{
    // The colour is reduced to the palette, so reading it back may differ: 0x0000FE is stored as
    // index 10 and returns as 0x0000FF. TXFontEx12 overrides this to keep the exact value.
    SetColorIndex(std::uint8_t(NearestPaletteIndex(rgb)));
}

namespace {
void putU16(QByteArray &out, unsigned v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
} // namespace

// Builds the words from the attributes first, then puts the file's own words back where they still
// agree with those attributes. "Arial" takes 26 bytes for Excel 97: 14 fixed bytes, length, flag
// byte and ten bytes of name; earlier versions take 20.
int TXFont::WriteFontRecord(QByteArray &out, TExcelVersion version) const
{
    if (m_name.size() > 255)
        throw EXLSError("Font name is longer than 255 characters");
    const int start = out.size();
    const bool bold = m_style & Bold;
    unsigned options = ((m_style & Italic) ? 2 : 0) | ((m_style & StrikeOut) ? 8 : 0);
    unsigned color = m_color == 0 ? 0x7FFF : (m_color & 127);
    unsigned weight = bold ? 700 : 400;
    if (m_fromFile) {
        // Bits 0, 1 and 3 are masked out because they mirror bold, italic and strike-out, which
        // may have been changed since reading. The other bits come back as read.
        options |= m_fileOptions & ~0x000Bu;
        // The file's weight is used only while it still means the same boldness. A weight of 600
        // read from a file is written back as 600, but once the font is made bold it becomes 700.
        if (bold == (m_fileWeight >= 700)) {
            options |= m_fileOptions & 1;
            weight = m_fileWeight;
        }
        // Applies the same folding as ReadFontRecord, where words from 256 up become index 0. A
        // file word of 0 or 0x7FFF is thus written back as it was, provided the index is still 0.
        if ((m_fileColor < 256 ? m_fileColor : 0) == m_color)
            color = m_fileColor;
    }
    putU16(out, std::uint16_t(m_height));
    putU16(out, options);
    putU16(out, color);
    putU16(out, weight);
    putU16(out, m_subSuper);
    out.append(char(m_underline == 3 ? 0x21 : m_underline == 4 ? 0x22 : m_underline));
    out.append(char(m_family));
    out.append(char(m_charset));
    out.append(char(0));
    out.append(char(m_name.size()));
    if (version < xvExcel97) {
        for (QChar ch : m_name)
            out.append(ch.unicode() > 255 ? '?' : char(ch.unicode()));
    } else {
        // Flag byte with bit 0 set: the characters follow as 16-bit units, which ReadFontRecord
        // checks as its wide case.
        out.append(char(1));
        for (QChar ch : m_name)
            putU16(out, ch.unicode());
    }
    return out.size() - start;
}

void TXFont::ReadFontRecord(const std::uint8_t *data, int size, TExcelVersion version)
{
    auto bad = [] { throw EXLSError("Bad FONT record"); };
    auto readName8 = [&](int at, int len) {
        // The length byte comes from the data, so it is checked against the record size before the
        // name is read.
        if (at + len > size)
            bad();
        QString name;
        for (int i = 0; i < len; ++i)
            name.append(QChar(ushort(data[at + i])));
        return name;
    };
    if (version <= xvExcel40) {
        // BIFF2: height, options (bit 0 bold, 1 italic, 2 underline, 3 strike-out), name.
        // BIFF3 and BIFF4 put the colour index between options and name.
        const int nameAt = version == xvExcel21 ? 4 : 6;
        if (size < nameAt + 1)
            bad();
        const unsigned options = Load16(data + 2);
        m_height = std::int32_t(Load16(data));
        m_style = std::uint8_t(((options & 1) ? Bold : 0) | ((options & 2) ? Italic : 0) |
                               ((options & 8) ? StrikeOut : 0));
        m_underline = (options & 4) ? 1 : 0;
        m_fromFile = true;
        // Bit 2 means underline in these old records and is already held in m_underline. Left in,
        // it would pass through the mask in WriteFontRecord and come out as a different option.
        m_fileOptions = std::uint16_t(options & ~0x0004u);
        m_fileWeight = (options & 1) ? 700 : 400;
        // BIFF2 has no colour word, and m_color keeps its value. This word folds to 0 when
        // writing, so a non-zero index such as the default 8 is written instead.
        m_fileColor = 0x7FFF;
        if (version != xvExcel21) {
            const unsigned c = Load16(data + 4);
            m_color = c < 256 ? std::uint8_t(c) : 0;
            m_fileColor = std::uint16_t(c);
        }
        m_name = readName8(nameAt + 1, data[nameAt]);
        Changed();
        return;
    }
    if (size < 15)
        bad();
    const int len = data[14];
    QString name;
    if (version < xvExcel97) {
        // The name is read and checked before the first member is set, so a record that is too
        // short leaves the font unchanged.
        name = readName8(15, len);
    } else if (len > 0) {
        // The flag byte is required only when there is a name; an empty name is accepted with 15
        // bytes.
        if (size < 16)
            bad();
        const bool wide = data[15] & 1;
        if (16 + len * (wide ? 2 : 1) > size)
            bad();
        if (wide) {
            for (int i = 0; i < len; ++i)
                name.append(QChar(ushort(Load16(data + 16 + 2 * i))));
        } else {
            name = readName8(16, len);
        }
    }
    m_charset = data[12];
    m_family = data[11];
    const unsigned color = Load16(data + 4);
    // 0x7FFF and 0 both end up as index 0; m_fileColor below keeps them apart for writing.
    m_color = color < 256 ? std::uint8_t(color) : 0;
    m_name = name;
    m_height = std::int32_t(Load16(data));
    const unsigned options = Load16(data + 2);
    const unsigned weight = Load16(data + 6);
    m_style = std::uint8_t((weight >= 700 ? Bold : 0) | ((options & 2) ? Italic : 0) |
                           ((options & 8) ? StrikeOut : 0));
    m_fromFile = true;
    m_fileOptions = std::uint16_t(options);
    m_fileWeight = std::uint16_t(weight);
    m_fileColor = std::uint16_t(color);
    m_subSuper = std::uint8_t(Load16(data + 8));
    const std::uint8_t u = data[10];
    // Reverses the mapping in WriteFontRecord, 0x21 to 3 and 0x22 to 4; other values pass through.
    m_underline = u == 0x21 ? 3 : u == 0x22 ? 4 : u;
    Changed();
}

// ---- TXFontEx12 ---------------------------------------------------------------------------

TXFontEx12::TXFontEx12()
{
    TXFontEx12::SetDefaults();
}

TXFontEx12::TXFontEx12(const TXFont &source)
{
    TXFontEx12::SetDefaults();
    TXFontEx12::Assign(source);
}

void TXFontEx12::SetDefaults()
{
    TXFont::SetDefaults();
    m_colorRec = TEx12Color{};
    m_colorRec.kind = TEx12ColorKind::NotSet;
    condense = extend = outline = scheme = shadow = 0;
    Changed();
}

void TXFontEx12::Assign(const TXFont &source)
{
    // Takes just the palette index as the colour, even when the source is itself a TXFontEx12.
    // Clone is the way to keep an RGB or theme record.
    TXFont::Assign(source);
    m_colorRec.kind = TEx12ColorKind::Indexed;
    m_colorRec.index = source.ColorIndex();
    m_colorRec.rgb = PaletteColor(source.ColorIndex());
    Changed();
}

TXFont *TXFontEx12::Clone() const
{
    auto *f = new TXFontEx12();
    // Calls the base version by name, because the override would replace the colour record with an
    // indexed one. The caller owns the copy, which starts with no list position and no uses.
    f->TXFont::Assign(*this);
    f->m_colorRec = m_colorRec;
    f->condense = condense;
    f->extend = extend;
    f->outline = outline;
    f->scheme = scheme;
    f->shadow = shadow;
    return f;
}

bool TXFontEx12::Equal(const THashItem &other) const
{
    const auto *o = dynamic_cast<const TXFontEx12 *>(&other);
    return o && TXFont::Equal(other) && m_colorRec.SameAs(o->m_colorRec) &&
           condense == o->condense && extend == o->extend && outline == o->outline &&
           scheme == o->scheme && shadow == o->shadow;
}

void TXFontEx12::AppendHashBytes(QByteArray &bytes) const
{
    TXFont::AppendHashBytes(bytes);
    // SameAs compares tints with ==, for which -0 and 0 are equal, but their bits differ. The
    // cached rgb is left out here, as it is in SameAs.
    const double tint = m_colorRec.tint == 0.0 ? 0.0 : m_colorRec.tint;  // -0 hashes as 0
    std::uint64_t tintBits;
    std::memcpy(&tintBits, &tint, 8);
    for (int i = 0; i < 8; ++i)
        bytes.append(char(tintBits >> (8 * i)));
    bytes.append(char(m_colorRec.kind));
    bytes.append(char(m_colorRec.index));
    for (int i = 0; i < 4; ++i)
        bytes.append(char(m_colorRec.value >> (8 * i)));
    for (std::uint8_t f : {condense, extend, outline, scheme, shadow})
        bytes.append(char(f));
}

std::uint32_t TXFontEx12::GetColorRGB() const
{
    // Returns the cache without resolving the record, so a record passed to SetColor needs its rgb
    // filled in beforehand, for example by Ex12ColorToRGB.
    return m_colorRec.rgb;
}

void TXFontEx12::SetColorRGB(std::uint32_t rgb)
{
    m_colorRec.kind = TEx12ColorKind::RGB;
    // The record holds the file's order while the cache holds the caller's: red, 0x0000FF, is
    // stored as 0xFF0000. The palette index of the base class stays as it was, which is why
    // SameFont looks at the record.
    m_colorRec.value = XLSSwapRB(rgb) & 0xFFFFFFu;
    m_colorRec.rgb = rgb;
    Changed();
}

// ---- TXFonts ------------------------------------------------------------------------------

TXFonts::TXFonts()
{
    for (int i = 0; i < 5; ++i)
        Add();
    m_defaultCount = 5;
}

TXFonts::~TXFonts()
{
    // The trie points at fonts owned by m_items, so it is emptied while they still exist.
    m_hash.Clear();
}

void TXFonts::Clear()
{
    m_hash.Clear();
    m_items.clear();
    // With no defaults left, fonts added next are subject to counting until MarkDefaults is
    // called.
    m_defaultCount = 0;
    ++m_generation;
}

TXFont *TXFonts::Append(std::unique_ptr<TXFont> font)
{
    // Taken before the push, so the index equals the position the font is about to get. The trie
    // is not updated here.
    font->m_index = Count();
    m_items.push_back(std::move(font));
    return m_items.back().get();
}

TXFont *TXFonts::Add()
{
    return Append(std::make_unique<TXFont>());
}

TXFontEx12 *TXFonts::AddEx12()
{
    return static_cast<TXFontEx12 *>(Append(std::make_unique<TXFontEx12>()));
}

void TXFonts::Delete(int i)
{
    if (i < 0 || i >= Count())
        throw EXLSError("[int] Font index out of range");
    // Must come before the erase, which destroys the font the trie still points to.
    m_hash.ExtractSame(m_items[std::size_t(i)].get());
    m_items.erase(m_items.begin() + i);
    // Later fonts move down one place: after deleting 5, the font at 6 becomes 5. Counted and
    // ReleaseUse rely on m_index matching the position.
    for (int k = i; k < Count(); ++k)
        m_items[std::size_t(k)]->m_index = k;
    if (i < m_defaultCount)
        --m_defaultCount;
    if (OnFontDeleted)
        OnFontDeleted(i);
    // Listeners get the old index, but the list is already renumbered when they run. They must not
    // add or remove listeners during the call, as that would disturb this loop.
    for (const auto &listener : m_deleteListeners)
        listener.second(i);
}

void TXFonts::AddDeleteListener(const void *owner, std::function<void(int)> listener)
{
    // An owner has one listener at a time; registering again replaces the earlier one. The owner
    // pointer is merely compared, not followed.
    RemoveDeleteListener(owner);
    m_deleteListeners.emplace_back(owner, std::move(listener));
}

void TXFonts::RemoveDeleteListener(const void *owner)
{
    std::erase_if(m_deleteListeners, [owner](const auto &l) { return l.first == owner; });
}

int TXFonts::IndexOf(const TXFont &font) const
{
    // A linear walk, because SameFont ignores case in names while the hash does not; the first
    // match wins.
    for (int i = 0; i < Count(); ++i)
        if (m_items[std::size_t(i)]->SameFont(font))
            return i;
    return -1;
}

TXFont *TXFonts::FindOrAdd(const TXFont &font)
{
    const int i = IndexOf(font);
    if (i >= 0)
        return Item(i);
    // Index 4 is never a font of an Excel 97 file: a list of four gets the stand-in first.
    if (Count() == 4)
        Add()->SetFixed(true);
    // A package's font keeps its colour record (an RGB or theme colour has no index).
    if (const auto *ex = dynamic_cast<const TXFontEx12 *>(&font))
        return Append(std::unique_ptr<TXFont>(ex->Clone()));
    // The new font has a use count of 0, so the caller must follow with AddUse. The returned
    // pointer stays valid while the list grows, since the vector holds owning pointers rather than
    // the fonts themselves.
    TXFont *f = Add();
    f->Assign(font);
    return f;
}

TXFont *TXFonts::FindHashed(const TXFont &font) const
{
    // Finds just the fonts entered by the last RebuildHash; fonts appended since then are not in
    // the trie.
    return static_cast<TXFont *>(m_hash.FindItem(&font));
}

void TXFonts::RebuildHash()
{
    m_hash.Clear();
    for (const auto &f : m_items)
        m_hash.AddItem(f.get());
}

bool TXFonts::Counted(const TXFont *font) const
{
    return font && !font->m_fixed && font->m_index >= m_defaultCount;
}

void TXFonts::AddUse(TXFont *font)
{
    if (Counted(font))
        ++font->m_useCount;
}

bool TXFonts::ReleaseUse(TXFont *font)
{
    if (!Counted(font))
        return false;
    // A count of 2 drops to 1 and the font stays; 1 drops to 0 and it is deleted. Releasing a font
    // that never had a use deletes it as well. After true is returned, the caller's pointer is
    // dead and later indexes have shifted.
    if (--font->m_useCount < 1) {
        Delete(font->m_index);
        return true;
    }
    return false;
}
