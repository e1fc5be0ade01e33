#pragma once
// The colours of a package's fonts, fills and borders (RGB values and theme colours with their
// tints) as the palette indexes an Excel 97 file holds.
//
// Each distinct colour that is not in the working palette takes a palette entry that nothing of
// the workbook names by index, so that the file keeps the exact colours of up to 56 of them
// (the palette is then written); a colour beyond that takes the nearest entry.
#include "XLSFonts.h"
#include "XLSTypes.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <map>

class TXLSWorkbook;
class TCellFormat;

class TBIFFPaletteMap {
public:
    explicit TBIFFPaletteMap(TXLSWorkbook &workbook);

    // The palette index of a colour record; automatic for one that is automatic or not set.
    int Index(const TEx12Color &color, int automatic) const;
    // Entries 8-63 of the palette the file holds.
    const std::array<std::uint32_t, 56> &Palette() const { return FPalette; }
    // The palette differs from the working one (a PALETTE record is needed).
    bool Changed() const { return FChanged; }
    // Colours that took the nearest palette entry, for lack of a free one.
    int Approximated() const { return FApproximated; }
    // Gradient fills, written as solid fills of their first colour.
    int Gradients() const { return FGradients; }

    // A FONT record of the font with its colour as a palette index.
    void WriteFont(const TXFont &font, QByteArray &out, TExcelVersion version) const;
    // The fill and border fields of an Excel 97 XF (bytes 10-19) from a package's format; other
    // formats keep theirs.
    void PutFillAndBorder(const TCellFormat &format, std::uint8_t *xf20) const;

private:
    void want(const TEx12Color &color);
    void reserve(const TEx12Color &color);
    static bool byValue(const TEx12Color &color);

    std::array<std::uint32_t, 56> FPalette{};
    std::array<bool, 56> FNamed{};
    std::map<std::uint32_t, int> FIndexes;
    bool FChanged = false;
    int FApproximated = 0;
    int FGradients = 0;
};
