// The fonts and colours of the user interface (QFont, QColor) as workbook fonts and colour
// values. Kept apart from XLSFonts.cpp so that a program that only reads and writes workbooks
// does not load the GUI library for them.
#include "XLSFonts.h"

#include <cmath>

std::uint32_t QColorToColorRef(const QColor &color)
{
    // QRgb is laid out as 0xAARRGGBB, so the mask removes alpha before the swap and a translucent
    // colour gives the same value as its opaque twin.
    return XLSSwapRB(color.rgb() & 0xFFFFFFu);
}

QColor ColorRefToQColor(std::uint32_t color)
{
    const std::uint32_t rgb = XLSSwapRB(color) & 0xFFFFFFu;
    // Alpha is forced to 255: a workbook colour carries no transparency, and the mask above has
    // cleared whatever the top byte held.
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

namespace {
// Underline is left out on purpose: TXFont keeps it in m_underline, not among the style bits.
std::uint8_t uiStyle(const QFont &f)
{
    return std::uint8_t((f.bold() ? TXFont::Bold : 0) | (f.italic() ? TXFont::Italic : 0) |
                        (f.strikeOut() ? TXFont::StrikeOut : 0));
}
int uiHeight20(const QFont &f)
{
    // Heights are twentieths of a point, so 10.5 pt becomes 210. A QFont sized in pixels reports
    // -1 and yields -20, which is why ToUIFont() tests for a positive height.
    return int(std::lround(f.pointSizeF() * 20.0));
}
} // namespace

void TXFont::FromUIFont(const TXLSUIFont &ui)
{
    m_charset = ui.charset;
    m_family = 2;
    // The colour goes through the palette and may lose precision. SameAsUIFont() maps its argument
    // the same way, so a font filled here still matches the font it came from.
    m_color = std::uint8_t(UIColorToIndex(QColorToColorRef(ui.color)));
    SetName(ui.font.family());
    m_height = uiHeight20(ui.font);
    m_style = uiStyle(ui.font);
    m_underline = ui.font.underline() ? 1 : 0;
    Changed();
}

bool TXFont::SameAsUIFont(const TXLSUIFont &ui) const
{
    // A fixed font never matches, so FindOrAddUIFont() adds a new one rather than hand it out.
    if (m_fixed)
        return false;
    if (m_style != uiStyle(ui.font))
        return false;
    if (ui.font.underline() && m_underline != 1)
        return false;
    return m_charset == ui.charset && m_name == ui.font.family() &&
           m_height == uiHeight20(ui.font) && m_subSuper == 0 && m_underline < 2 &&
           m_color == UIColorToIndex(QColorToColorRef(ui.color));
}

TXLSUIFont TXFont::ToUIFont() const
{
    TXLSUIFont ui;
    ui.font.setFamily(m_name);
    if (m_height > 0)
        ui.font.setPointSizeF(m_height / 20.0);
    ui.font.setBold(m_style & Bold);
    ui.font.setItalic(m_style & Italic);
    ui.font.setStrikeOut(m_style & StrikeOut);
    ui.font.setUnderline(m_underline != 0);
    const std::uint32_t rgb = GetColorRGB();
    // The automatic colour has no QColor counterpart and is shown as black.
    ui.color = ColorRefToQColor(rgb == XLSAutomaticColor ? 0 : rgb);
    ui.charset = m_charset;
    return ui;
}

TXFont *TXFonts::FindOrAddUIFont(const TXLSUIFont &font)
{
    // The first match wins. The returned pointer stays owned by the list in both cases.
    for (const auto &f : m_items)
        if (f->SameAsUIFont(font))
            return f.get();
    TXFont *f = Add();
    f->FromUIFont(font);
    return f;
}
