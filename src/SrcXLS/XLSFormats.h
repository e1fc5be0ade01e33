#pragma once
// Cell formats: the workbook's list of distinct, use-counted BIFF8 XF formats, the number
// formats, the Excel 2007 fills, borders and cell styles, and the formatted object (base of
// cells, columns and rows) that changes one property by copy-on-write.
//
// Use counting: a formatted object holds one use of its format; a format in the list holds
// one use of its font (taken when the format enters the list or names another font, given
// back when it leaves the list), so a font is never deleted while a listed format names it.
// Formats and fonts below their list's default count are never counted or deleted.
#include "XLSCellHeap.h"
#include "XLSByteReader.h"
#include "XLSFonts.h"
#include "XLSTypes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TCellFormats;
class TNumberFormats;

class TUsageObject {
public:
    virtual ~TUsageObject() = default;
    int UseCount = 0;
    int Index = -1;
};

// Format options and protection sets.
enum : int { foWrapText = 1, foShrinkToFit = 2 };
enum : int { cpLocked = 1, cpHidden = 2 };
// Used-attribute flags of the word at 8.
enum : std::uint16_t {
    xfUsedNumber = 1 << 10, xfUsedFont = 1 << 11, xfUsedAlign = 1 << 12,
    xfUsedBorder = 1 << 13, xfUsedFill = 1 << 14, xfUsedProtection = 1 << 15,
};

using TXFPayload = std::array<std::uint8_t, 20>;

class TCellFormat : public TUsageObject {
public:
    explicit TCellFormat(TCellFormats *owner);
    // A copy of format index of the owner.
    TCellFormat(TCellFormats *owner, int index);
    ~TCellFormat() override;
    TCellFormat(const TCellFormat &) = delete;
    TCellFormat &operator=(const TCellFormat &) = delete;

    TCellFormats *Owner() const { return m_owner; }
    const TXFPayload &Payload() const { return m_data; }

    virtual void SetIndent(int v);
    virtual void SetRotation(int degrees);
    virtual int GetRotation() const;
    virtual int GetFormatOptions() const;
    virtual int GetHorizAlignment() const;
    virtual int GetIndent() const;
    virtual int GetProtection() const;
    virtual int GetVertAlignment() const;
    virtual void SetFormatOptions(int options);
    virtual void SetHorizAlignment(int v);
    virtual void SetProtection(int v);
    virtual void SetVertAlignment(int v);
    virtual bool GetMerged() const;
    virtual void SetMerged(bool v);
    virtual int GetBorderBottomColor() const;
    virtual int GetBorderBottomStyle() const;
    virtual int GetBorderDiagColor() const;
    virtual int GetBorderDiagLines() const;  // bit 0 down (top-left to bottom-right), bit 1 up
    virtual int GetBorderDiagStyle() const;
    virtual int GetBorderLeftColor() const;
    virtual int GetBorderLeftStyle() const;
    virtual int GetBorderRightColor() const;
    virtual int GetBorderRightStyle() const;
    virtual int GetBorderTopColor() const;
    virtual int GetBorderTopStyle() const;
    virtual int GetFillPatternBackColor() const;
    virtual int GetFillPatternForeColor() const;
    virtual int GetFillPattern() const;
    virtual void SetBorderBottomColor(int v);
    virtual void SetBorderBottomStyle(int v);
    virtual void SetBorderDiagColor(int v);
    virtual void SetBorderDiagLines(int v);
    virtual void SetBorderDiagStyle(int v);
    virtual void SetBorderLeftColor(int v);
    virtual void SetBorderLeftStyle(int v);
    virtual void SetBorderRightColor(int v);
    virtual void SetBorderRightStyle(int v);
    virtual void SetBorderTopColor(int v);
    virtual void SetBorderTopStyle(int v);
    virtual void SetFillPatternBackColor(int v);
    virtual void SetFillPatternForeColor(int v);
    virtual void SetFillPattern(int v);
    virtual TXFont *GetFont() const;
    virtual std::uint32_t GetFillPatternForeColorRGB() const;
    virtual void SetCellColorRGB(std::uint32_t rgb);
    virtual std::uint32_t GetBorderBottomColorRGB() const;
    virtual std::uint32_t GetBorderDiagColorRGB() const;
    virtual std::uint32_t GetBorderLeftColorRGB() const;
    virtual std::uint32_t GetBorderRightColorRGB() const;
    virtual std::uint32_t GetBorderTopColorRGB() const;
    virtual std::uint32_t GetFillPatternBackColorRGB() const;
    virtual void SetBorderBottomColorRGB(std::uint32_t rgb);
    virtual void SetBorderDiagColorRGB(std::uint32_t rgb);
    virtual void SetBorderLeftColorRGB(std::uint32_t rgb);
    virtual void SetBorderRightColorRGB(std::uint32_t rgb);
    virtual void SetBorderTopColorRGB(std::uint32_t rgb);
    virtual void SetFillPatternBackColorRGB(std::uint32_t rgb);
    virtual void SetNumberFormatIndex(int index);
    virtual int GetNumberFormatIndex() const;
    virtual QString GetNumberFormat() const;
    virtual void SetNumberFormat(const QString &text);
    virtual bool IsDateTime() const;
    virtual void Assign(const TCellFormat &source);
    virtual bool Equal(const TCellFormat &other) const;
    virtual bool HasFill() const;
    virtual bool HasBorder() const;
    virtual bool HasFont() const;

    int FontIndex() const { return u16(0); }
    void SetFontIndex(int index);
    int ParentXF() const { return u16(4) >> 4; }
    // A style format (BIFF's fStyle bit) rather than a format cells use.
    bool IsStyleXF() const { return (u16(4) & 4) != 0; }
    std::uint16_t UsedFlags() const { return u16(8) & 0xFC00; }

    // XF conversions. From a file: the number format gains one use; a font index outside the
    // font list becomes 0.
    void FromBIFF8(const std::uint8_t *xf20);
    void ToBIFF8(std::uint8_t *xf20) const;
    void FromBIFF5(const std::uint8_t *xf16);
    void ToBIFF5(std::uint8_t *xf16) const;
    void ToBIFF4(std::uint8_t *xf12) const;

protected:
    std::uint16_t u16(int at) const { return Load16(m_data.data() + at); }
    void set16(int at, std::uint16_t v) { Store16(m_data.data() + at, v); }
    std::uint32_t u32(int at) const { return Load32(m_data.data() + at); }
    void set32(int at, std::uint32_t v) { Store32(m_data.data() + at, v); }
    void setUsed(std::uint16_t flag, bool on) { set16(8, on ? (u16(8) | flag) : (u16(8) & ~flag)); }
    void updateBorderUsed();
    void updateAlignUsed(bool withVert);
    void updateFillUsed();
    TNumberFormats *numberFormats() const;
    void takeNumberFormat(int index);
    void releaseNumberFormat();

private:
    friend class TCellFormats;
    TCellFormats *m_owner;
    TXFPayload m_data{};
    bool m_numberUse = false;  // holds a use of its number format
    // Set while the format is in its owner's list: the font it holds a use of.
    bool m_listed = false;
    TXFont *m_heldFont = nullptr;
    std::uint64_t m_heldFontGeneration = 0;
};

// ---- Number formats -----------------------------------------------------------------------

class TNumberFormat {
public:
    std::uint16_t Hash = 0;
    QString Text;
    int FormatIndex = 0;
    int UseCount = 0;  // -1: built-in format nothing uses
};

class TNumberFormats {
public:
    int Count() const { return int(m_items.size()); }
    TNumberFormat *GetItem(int position) const { return m_items.at(std::size_t(position)).get(); }
    void Clear();
    void AddBuiltIns();
    TNumberFormat *AddWithIndex(const QString &text, int index, int count);
    TNumberFormat *FindOrAdd(const QString &text);
    int IndexOfText(const QString &text) const;  // position, -1 when absent
    int PositionOfIndex(int index);               // binary search; sorts first
    TNumberFormat *ItemByIndex(int index);
    void AddUse(int index);
    void ReleaseUse(int index);
    void SortByIndex();
    TNumberFormat *AddExcel2007(const QString &text, int index);
    static bool IsUnusedBuiltIn(const TNumberFormat &f) { return f.UseCount < 0; }
    static bool IsExcel2007BuiltIn(int index);
    int HighestIndex() const { return m_highest; }

private:
    // The item a format index names (the last one added when several have it), nullptr when
    // none has it; found through m_byIndex, made again after an item went.
    TNumberFormat *itemOfIndex(int index);
    void listed(TNumberFormat *f);

    std::vector<std::unique_ptr<TNumberFormat>> m_items;
    std::unordered_map<int, TNumberFormat *> m_byIndex;
    bool m_byIndexValid = true;
    int m_highest = 0;
    bool m_sorted = true;
};

// The built-in number format texts (index 0-58).
QString BuiltInNumberFormat(int index);

// Number-format masks: the only effect of preparing one is the length check.
class TExcelMask {
public:
    void Prepare(const QString &text);
    const QString &Mask() const { return m_mask; }
    int SectionCount() const { return int(m_sections.size()); }

private:
    QString m_mask;
    std::vector<QStringList> m_sections;
};

// ---- Excel 2007 fills, borders, styles ----------------------------------------------------

struct TGradientStop {
    double position = 0;
    TEx12Color color;
};

class TGradientFill {
public:
    std::vector<TGradientStop> Stops;
    double Left = 0, Right = 0, Top = 0, Bottom = 0;
    bool LeftSet = false, RightSet = false, TopSet = false, BottomSet = false;
    // A path gradient (else linear, at Degree).
    bool Path = false;
    double Degree = 0;
};

class TFill : public TUsageObject {
public:
    std::uint8_t Pattern = 0;
    TEx12Color ForeColor;
    TEx12Color BackColor;
    std::unique_ptr<TGradientFill> Gradient;
    void Assign(const TFill &other);
    bool Equal(const TFill &other) const;
};

struct TBorderSide {
    TEx12Color Color;
    std::uint8_t Style = 0;
};

class TBorder : public TUsageObject {
public:
    enum Side { Left, Top, Right, Bottom, Diagonal, Vertical, Horizontal, SideCount };
    std::uint32_t Options = 0;
    std::array<TBorderSide, SideCount> Sides{};
    void Assign(const TBorder &other);
    bool Equal(const TBorder &other) const;
};

template <class T> class TUsageObjectList {
public:
    int Count() const { return int(m_items.size()); }
    T *Item(int i) const { return m_items.at(std::size_t(i)).get(); }
    T *Add()
    {
        m_items.push_back(std::make_unique<T>());
        m_items.back()->Index = Count() - 1;
        return m_items.back().get();
    }
    void Clear() { m_items.clear(); }
    void UpdateIndexes()
    {
        for (int i = 0; i < Count(); ++i)
            m_items[std::size_t(i)]->Index = i;
    }

private:
    std::vector<std::unique_ptr<T>> m_items;
};
using TFills = TUsageObjectList<TFill>;
using TBorders = TUsageObjectList<TBorder>;

class TEx12CellStyle {
public:
    int XfId = -1;
    int BuiltinId = -1;
    QString Name;
};
using TEx12CellStyles = std::vector<std::unique_ptr<TEx12CellStyle>>;

class TCellFormatEx12 : public TCellFormat {
public:
    explicit TCellFormatEx12(TCellFormats *owner);
    ~TCellFormatEx12() override;
    TFill *Fill() const { return m_fill; }
    TBorder *Border() const { return m_border; }
    // Takes one use of each (nullptr allowed); the old ones lose theirs.
    void SetFill(TFill *fill);
    void SetBorder(TBorder *border);
    std::uint32_t NumberFormatIndex32 = 0;

    int GetBorderBottomColor() const override;
    int GetBorderDiagColor() const override;
    int GetBorderDiagLines() const override;
    int GetBorderDiagStyle() const override;
    int GetBorderLeftColor() const override;
    int GetBorderRightColor() const override;
    int GetBorderTopColor() const override;
    int GetBorderBottomStyle() const override;
    int GetBorderLeftStyle() const override;
    int GetBorderRightStyle() const override;
    int GetBorderTopStyle() const override;
    int GetFillPatternBackColor() const override;
    int GetFillPatternForeColor() const override;
    int GetFillPattern() const override;
    void SetBorderBottomColor(int v) override;
    void SetBorderDiagColor(int v) override;
    void SetBorderLeftColor(int v) override;
    void SetBorderRightColor(int v) override;
    void SetBorderTopColor(int v) override;
    void SetBorderBottomStyle(int) override {}
    void SetBorderLeftStyle(int) override {}
    void SetBorderRightStyle(int) override {}
    void SetBorderTopStyle(int) override {}
    void SetBorderDiagLines(int) override {}
    void SetBorderDiagStyle(int) override {}
    void SetFillPatternBackColor(int v) override;
    void SetFillPatternForeColor(int v) override;
    void SetFillPattern(int v) override;
    std::uint32_t GetFillPatternForeColorRGB() const override;
    std::uint32_t GetFillPatternBackColorRGB() const override;
    std::uint32_t GetBorderBottomColorRGB() const override;
    std::uint32_t GetBorderLeftColorRGB() const override;
    std::uint32_t GetBorderRightColorRGB() const override;
    std::uint32_t GetBorderTopColorRGB() const override;
    void SetBorderBottomColorRGB(std::uint32_t rgb) override;
    void SetBorderLeftColorRGB(std::uint32_t rgb) override;
    void SetBorderRightColorRGB(std::uint32_t rgb) override;
    void SetBorderTopColorRGB(std::uint32_t rgb) override;
    void SetFillPatternBackColorRGB(std::uint32_t rgb) override;
    bool Equal(const TCellFormat &) const override { return false; }
    bool HasFont() const override { return false; }
    bool IsDateTime() const override { return false; }
    bool HasFill() const override { return false; }
    bool HasBorder() const override { return false; }

private:
    TBorderSide *side(TBorder::Side s) const;
    void setSideIndex(TBorder::Side s, int index);
    void setSideRGB(TBorder::Side s, std::uint32_t rgb);
    int sideIndex(TBorder::Side s) const;
    std::uint32_t sideRGB(TBorder::Side s) const;
    TFill *m_fill = nullptr;
    TBorder *m_border = nullptr;
};

// The sides of GetFormatBorder.
struct TFormatBorderRecord {
    bool Assigned = false;
    int Style = 0;
    int Color = 0;
};
// side 0 left, 1 right, 2 top, 3 bottom, 4-6 diagonal.
void GetFormatBorder(const TCellFormat &format, int side, TFormatBorderRecord &out);

// ---- The format list ----------------------------------------------------------------------

class TCellFormats {
public:
    TCellFormats(TXFonts *fonts, bool addDefaults);
    ~TCellFormats();
    TCellFormats(const TCellFormats &) = delete;
    TCellFormats &operator=(const TCellFormats &) = delete;

    int Count() const { return int(m_items.size()); }
    TCellFormat *GetItem(int i) const { return m_items.at(std::size_t(i)).get(); }
    TCellFormat *operator[](int i) const { return GetItem(i); }
    int DefaultCount() const { return m_defaultCount; }
    bool AddsDefaults() const { return m_addDefaults; }
    TXFonts *Fonts() const { return m_fonts; }
    TNumberFormats &NumberFormats() { return m_numberFormats; }
    TExcelMask &Mask() { return m_mask; }
    TFills &Fills() { return m_fills; }
    TBorders &Borders() { return m_borders; }
    TEx12CellStyles &CellStyles() { return m_cellStyles; }
    // Memory of the cells that use these formats.
    TCellHeap &CellHeap() { return m_cellHeap; }

    void Clear();
    void Reset();
    void ResetForExcel2007();
    void MarkDefaults() { m_defaultCount = Count(); }
    TCellFormat *Add();
    TCellFormatEx12 *AddEx12();
    int IndexOfEqual(const TCellFormat &format) const;
    void Delete(int index);
    void UpdateIndexes();
    // A use taken or given back by a formatted object (defaults are not counted); a format
    // left without use is deleted.
    void AddUse(TCellFormat *format);
    void ReleaseUse(TCellFormat *format);
    // The format a formatted object created with index takes: that one, else the default
    // cell format 15, else the first cell (non-style) format, else format 0.
    TCellFormat *FallbackFormat(int index) const
    {
        // Inline for the index of the list (every cell made asks), the rest out of line.
        if (index >= 0 && index < Count()) [[likely]]
            return m_items[std::size_t(index)].get();
        return fallbackFormat(index);
    }

private:
    friend class TCellFormat;
    TCellFormat *fallbackFormat(int index) const;
    void addDefaultFormats();
    TCellFormat *append(std::unique_ptr<TCellFormat> format);
    void syncFont(TCellFormat *format);
    void dropFont(TCellFormat *format);
    void fontDeleted(int index);

    TCellHeap m_cellHeap;  // first: it goes last
    TXFonts *m_fonts;
    std::vector<std::unique_ptr<TCellFormat>> m_items;
    TNumberFormats m_numberFormats;
    TExcelMask m_mask;
    TFills m_fills;
    TBorders m_borders;
    TEx12CellStyles m_cellStyles;
    int m_defaultCount = 0;
    bool m_addDefaults;
    std::uint64_t m_fontGeneration = 0;
};

// ---- Formatted objects --------------------------------------------------------------------

class TFormattedObject {
public:
    // Takes format index of the list (see TCellFormats::FallbackFormat) without a use.
    TFormattedObject(TCellFormats *formats, int index);
    virtual ~TFormattedObject() = default;

    TCellFormats *Formats() const
    {
        return (m_ref & kNoFormat) ? reinterpret_cast<TCellFormats *>(m_ref & ~kNoFormat)
                                   : reinterpret_cast<TCellFormat *>(m_ref)->Owner();
    }
    TCellFormat *Format() const
    {
        return (m_ref & kNoFormat) ? nullptr : reinterpret_cast<TCellFormat *>(m_ref);
    }
    int FormatIndex() const
    {
        const TCellFormat *f = Format();
        return f ? f->Index : -1;
    }
    // Switches to format index: takes it, then gives back the current one.
    void SetFormatIndex(int index);
    // Gives back the object's use of its format (for owners that destroy the object).
    void ReleaseFormat();

    virtual void SetFillBackColor(int v);
    virtual void SetFillPatternColor(int v);
    virtual void SetBorderBottomColor(int v);
    virtual void SetBorderBottomStyle(int v);
    virtual void SetBorderDiagColor(int v);
    virtual void SetBorderDiagLines(int v);
    virtual void SetBorderDiagStyle(int v);
    virtual void SetBorderLeftColor(int v);
    virtual void SetBorderLeftStyle(int v);
    virtual void SetBorderRightColor(int v);
    virtual void SetBorderRightStyle(int v);
    virtual void SetBorderTopColor(int v);
    virtual void SetBorderTopStyle(int v);
    virtual void SetFormatOptions(int v);
    virtual void SetIndent(int v);
    virtual void SetNumberFormat(const QString &text);
    virtual void SetProtection(int v);
    virtual void SetRotation(int v);
    virtual void SetHorizAlignment(int v);
    virtual void SetVertAlignment(int v);
    virtual void SetFillPattern(int v);
    virtual void SetFontCharset(int v);
    virtual void SetFontColorRGB(std::uint32_t rgb);
    virtual void SetFontFamily(int v);
    virtual void SetFontName(const QString &name);
    virtual void SetFontSize(int points);
    virtual void SetFontSize20(int height);
    virtual void SetFontSubSuperScript(int v);
    virtual void SetFontUnderline(int v);
    virtual void SetFontStyle(int v);

    TXFont *Font() const
    {
        const TCellFormat *f = Format();
        return f ? f->GetFont() : nullptr;
    }

protected:
    // Which setter ran, for TFormattedObjectNotify.
    enum class Setter { FormatOptions, Protection, FontStyle, Other };
    // Called after every setter with the format and font the object had before (compared by
    // identity only: a format given up may be gone by then).
    virtual void AfterSet(Setter setter, const TCellFormat *oldFormat, const TXFont *oldFont) {}

private:
    void setProperty(const std::function<bool(const TCellFormat &)> &isSet,
                     const std::function<void(TCellFormat &)> &set, Setter setter);
    void setFont(const std::function<bool(const TXFont &)> &isSet,
                 const std::function<void(TXFont &)> &set, Setter setter);
    void switchTo(const TCellFormat &copy);
    // The object's format (of the list formats), or none.
    void setFormat(TCellFormats *formats, TCellFormat *format);

    // One word for the list and the format, as an object (a cell above all) is small: the
    // format, whose owner is the list; or, with no format, the list with the low bit set.
    static constexpr std::uintptr_t kNoFormat = 1;
    std::uintptr_t m_ref;
};

// The base of the sheet's columns and rows: an event after changes of the format (format
// options, protection, font style) or of the font (the other setters). Formats and fonts are
// compared as objects, not by index: a deletion may move the new one to the old index.
class TFormattedObjectNotify : public TFormattedObject {
public:
    using TFormattedObject::TFormattedObject;
    std::function<void(TCellFormat *newFormat, int value)> OnChange;

protected:
    virtual int NotifyValue() const = 0;
    virtual void AfterChange() {}
    void AfterSet(Setter setter, const TCellFormat *oldFormat, const TXFont *oldFont) override;
};

// Name tables of the Excel 2007 styles.
extern const char *const XLSHorizAlignmentNames[8];
extern const char *const XLSVertAlignmentNames[5];
extern const char *const XLSProtectionNames[2];
