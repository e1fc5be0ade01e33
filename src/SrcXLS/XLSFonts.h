#pragma once
// Fonts and colours of a workbook: the shared, use-counted font list, the palette, the Excel
// 2007 colour records and the BIFF FONT record.
//
// Colour values: every RGB value that this unit takes or returns is in the one byte order
// 0x00BBGGRR (red in the low byte, as the palette and the user-interface colours hold it), with
// 0x0F000000 standing for the automatic colour. Only the stored value of an Excel 2007 colour
// record of kind RGB keeps the file's order 0x00RRGGBB; the conversions below turn it round.
#include "XLSHashTrie.h"
#include "XLSTypes.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The automatic colour.
constexpr std::uint32_t XLSAutomaticColor = 0x0F000000;

// The workbook's default palette: 65 entries indexed by colour index (0x00BBGGRR).
extern const std::uint32_t XLSDefaultPalette[65];
// The Office 2007 default theme colours (dark 1, light 1, dark 2, light 2, accents 1-6,
// hyperlink, followed hyperlink), in the file's order 0x00RRGGBB.
extern const std::uint32_t XLSThemeColors[12];

// Swaps red and blue: 0x00RRGGBB <-> 0x00BBGGRR (the high byte stays).
std::uint32_t XLSSwapRB(std::uint32_t color);
// Palette entry of a colour index (indexes outside the palette give 0).
std::uint32_t PaletteColor(int index);
// The index 8-63 whose palette entry is nearest (|dR| + |dG| + |dB|); the first one wins ties.
int NearestPaletteIndex(std::uint32_t rgb);
// A user-interface colour value (0x00BBGGRR) as a colour index.
int UIColorToIndex(std::uint32_t color);
// Each colour byte plus tint x 255, rounded half to even and held within 0-255.
std::uint32_t ApplyColorTint(std::uint32_t color, double tint);
// Colour values of QColor, in the order above.
std::uint32_t QColorToColorRef(const QColor &color);
QColor ColorRefToQColor(std::uint32_t color);

// An Excel 2007 colour record.
enum class TEx12ColorKind : std::uint8_t { Automatic = 0, Indexed = 1, RGB = 2, Theme = 3, NotSet = 4 };
struct TEx12Color {
    std::uint32_t rgb = 0;  // resolved colour (0x00BBGGRR), a cache
    double tint = 0.0;
    TEx12ColorKind kind = TEx12ColorKind::NotSet;
    std::uint8_t index = 0;  // palette index (kind Indexed)
    std::uint32_t value = 0; // kind RGB: 0x00RRGGBB as in the file; kind Theme: theme index
    // Equal in every field but the cache.
    bool SameAs(const TEx12Color &o) const;
};
// The colour a record names, 0x00BBGGRR (or the automatic colour).
std::uint32_t Ex12ColorToRGB(const TEx12Color &color);

// A user-interface font: the toolkit font, its colour and a character set byte (the toolkit
// has none; 1 = default character set).
struct TXLSUIFont {
    QFont font;
    QColor color = Qt::black;
    std::uint8_t charset = 1;
};

class TXFonts;

class TXFont : public THashItem {
public:
    enum Style : std::uint8_t { Bold = 1, Italic = 2, StrikeOut = 4 };
    TXFont();
    TXFont(const TXFont &source);  // a new font assigned from source
    TXFont &operator=(const TXFont &) = delete;
    ~TXFont() override;

    virtual bool Equal(const THashItem &other) const override;
    virtual void SetDefaults();
    virtual std::uint32_t GetColorRGB() const;
    virtual void SetColorRGB(std::uint32_t rgb);
    virtual void Assign(const TXFont &source);
    virtual TXFont *Clone() const;

    // Used for list look-ups: never true for a fixed font; names compared after upper-casing.
    bool SameFont(const TXFont &other) const;
    bool SameAsUIFont(const TXLSUIFont &font) const;
    void FromUIFont(const TXLSUIFont &font);
    TXLSUIFont ToUIFont() const;

    // Attributes. A name longer than 255 characters raises.
    const QString &Name() const { return m_name; }
    void SetName(const QString &name);
    std::uint8_t Charset() const { return m_charset; }
    void SetCharset(std::uint8_t v) { m_charset = v; Changed(); }
    std::uint8_t Family() const { return m_family; }
    void SetFamily(std::uint8_t v) { m_family = v; Changed(); }
    std::uint8_t ColorIndex() const { return m_color; }
    void SetColorIndex(std::uint8_t v) { m_color = v; Changed(); }
    std::int32_t Size20() const { return m_height; }
    void SetSize20(std::int32_t v) { m_height = v; Changed(); }
    int GetSize() const { return m_height / 20; }
    void SetSize(int points) { if (points > 0) SetSize20(points * 20); }
    std::uint8_t StyleBits() const { return m_style; }
    void SetStyleBits(std::uint8_t v) { m_style = v; Changed(); }
    std::uint8_t SubSuperScript() const { return m_subSuper; }
    void SetSubSuperScript(std::uint8_t v) { m_subSuper = v; Changed(); }
    std::uint8_t Underline() const { return m_underline; }
    void SetUnderline(std::uint8_t v) { m_underline = v; Changed(); }

    // The ten attribute bytes in their stored order (charset, family, colour, height as four
    // bytes little-endian, style, sub/superscript, underline).
    std::array<std::uint8_t, 10> AttributeBytes() const;

    int Index() const { return m_index; }
    int UseCount() const { return m_useCount; }
    bool Fixed() const { return m_fixed; }
    void SetFixed(bool fixed) { m_fixed = fixed; }

    // FONT record (id 0x0031). Write appends the record data to out and returns its size;
    // read raises "Bad FONT record" when the data is too short for its fields or its name.
    int WriteFontRecord(QByteArray &out, TExcelVersion version) const;
    void ReadFontRecord(const std::uint8_t *data, int size, TExcelVersion version);

protected:
    std::uint32_t ComputeHash() const override;
    virtual void AppendHashBytes(QByteArray &bytes) const;

private:
    friend class TXFonts;
    QString m_name;
    std::uint8_t m_charset = 0;
    std::uint8_t m_family = 2;
    std::uint8_t m_color = 8;
    std::int32_t m_height = 200;
    std::uint8_t m_style = 0;
    std::uint8_t m_subSuper = 0;
    std::uint8_t m_underline = 0;
    int m_index = -1;
    int m_useCount = 0;
    bool m_fixed = false;
    // The option, weight and colour words of the FONT record read. Written back as the file
    // had them while the attributes they stand for are unchanged: bit 0 of the options (set by
    // many writers for bold), outline and shadow, weights other than 400 and 700, and colour
    // index 0 apart from the automatic colour 0x7FFF.
    bool m_fromFile = false;
    std::uint16_t m_fileOptions = 0;
    std::uint16_t m_fileWeight = 0;
    std::uint16_t m_fileColor = 0;
};

class TXFontEx12 : public TXFont {
public:
    TXFontEx12();
    TXFontEx12(const TXFont &source);
    bool Equal(const THashItem &other) const override;
    void SetDefaults() override;
    std::uint32_t GetColorRGB() const override;
    void SetColorRGB(std::uint32_t rgb) override;
    void Assign(const TXFont &source) override;
    TXFont *Clone() const override;

    const TEx12Color &Color() const { return m_colorRec; }
    void SetColor(const TEx12Color &c) { m_colorRec = c; Changed(); }
    std::uint8_t condense = 0, extend = 0, outline = 0, scheme = 0, shadow = 0;

protected:
    void AppendHashBytes(QByteArray &bytes) const override;

private:
    TEx12Color m_colorRec;
};

// The workbook's list of distinct fonts. Fonts below the default count are never counted or
// deleted; a counted font whose use count drops below 1 is deleted at once and the hook
// OnFontDeleted (index) lets the formats that name later fonts follow the shift.
class TXFonts {
public:
    TXFonts();  // with the five default fonts
    ~TXFonts();
    TXFonts(const TXFonts &) = delete;
    TXFonts &operator=(const TXFonts &) = delete;

    int Count() const { return int(m_items.size()); }
    TXFont *Item(int i) const { return m_items.at(std::size_t(i)).get(); }
    TXFont *operator[](int i) const { return Item(i); }
    int DefaultCount() const { return m_defaultCount; }

    void Clear();
    void MarkDefaults() { m_defaultCount = Count(); }
    TXFont *Add();
    TXFontEx12 *AddEx12();
    void Delete(int i);
    int IndexOf(const TXFont &font) const;
    TXFont *FindOrAdd(const TXFont &font);
    TXFont *FindOrAddUIFont(const TXLSUIFont &font);
    TXFont *FindHashed(const TXFont &font) const;
    void RebuildHash();

    // Use counting (fixed fonts and fonts below the default count are left alone).
    void AddUse(TXFont *font);
    // Returns true when the font was deleted.
    bool ReleaseUse(TXFont *font);
    bool Counted(const TXFont *font) const;
    // Changes whenever the list is cleared (font objects held elsewhere are gone then).
    std::uint64_t Generation() const { return m_generation; }

    std::function<void(int deletedIndex)> OnFontDeleted;
    // Every format list on this font list follows the shift (a workbook has two: the cell
    // formats and the style formats); a listener is known by its owner.
    void AddDeleteListener(const void *owner, std::function<void(int deletedIndex)> listener);
    void RemoveDeleteListener(const void *owner);

private:
    TXFont *Append(std::unique_ptr<TXFont> font);
    std::vector<std::unique_ptr<TXFont>> m_items;
    TObjectHashTrie m_hash;
    int m_defaultCount = 0;
    std::uint64_t m_generation = 1;
    std::vector<std::pair<const void *, std::function<void(int)>>> m_deleteListeners;
};
