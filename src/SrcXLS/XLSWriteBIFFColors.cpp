// Colours of a package's styles as palette indexes (see XLSWriteBIFFColors.h).
#include "XLSWriteBIFFColors.h"

#include "XLSByteReader.h"
#include "XLSFormats.h"
#include "XLSWorkbook.h"

#include <QXmlStreamReader>

#include <cstdlib>

namespace {

// Settles which palette index each colour of a workbook's fonts and cell formats is written with.
// The constructor makes the decisions in a fixed order: it loads the working palette, lays the
// package's own indexed colours over it, marks the entries named by index, collects the colours
// given by value, and then places them. FPalette, FNamed and FIndexes carry the result, with slot
// i standing for palette index i + 8. The writing methods are const and just look colours up, so a
// colour put into the workbook after construction may not be found and then falls back to the
// automatic index.
constexpr int kAutomaticFore = 64;  // the window text colour
constexpr int kAutomaticBack = 65;  // the window background

} // namespace

// Collecting (want), looking up (Index) and WriteFont share this test, so they agree on which
// colours go through FIndexes. An RGB or theme colour that resolves to the automatic colour does
// not count as one.
bool TBIFFPaletteMap::byValue(const TEx12Color &c)
{
    return (c.kind == TEx12ColorKind::RGB || c.kind == TEx12ColorKind::Theme) && Ex12ColorToRGB(c) != XLSAutomaticColor;
}

void TBIFFPaletteMap::reserve(const TEx12Color &c)
{
    // Indexes 0-7 and 64 upwards have no slot in FPalette and need no protection. Index 10, for
    // example, marks slot 2.
    if (c.kind == TEx12ColorKind::Indexed && c.index >= 8 && c.index < 64)
        FNamed[std::size_t(c.index - 8)] = true;
}

// Leaves the colour in FIndexes in one of two states: the index of an entry that already holds
// exactly this colour, or -1 for one still to be placed.
void TBIFFPaletteMap::want(const TEx12Color &c)
{
    if (!byValue(c))
        return;
    // The top byte is dropped because the entries of FPalette are stored without it; the
    // comparison below would fail otherwise.
    const std::uint32_t rgb = Ex12ColorToRGB(c) & 0xFFFFFFu;
    if (FIndexes.count(rgb))
        return;
    for (int i = 0; i < 56; ++i)
        if (FPalette[std::size_t(i)] == rgb) {
            FIndexes[rgb] = i + 8;
            // Marked as named, or the placing step could overwrite the entry this colour now
            // relies on.
            FNamed[std::size_t(i)] = true;
            return;
        }
    FIndexes[rgb] = -1;  // placed once every named entry is known
}

TBIFFPaletteMap::TBIFFPaletteMap(TXLSWorkbook &workbook)
{
    const auto &working = workbook.Palette();
    for (int i = 0; i < 56; ++i)
        FPalette[std::size_t(i)] = working[std::size_t(8 + i)] & 0xFFFFFFu;
    // A package's own palette (its indexed colours) is the one its indexes name.
    for (const TXLSKeptElement &e : workbook.PackageData().StyleElements) {
        if (e.Tag != u"colors" || !e.Xml.contains(QLatin1StringView("indexedColors")))
            continue;
        QXmlStreamReader x(e.Xml);
        // Without namespace processing, a prefix that this fragment does not declare is no error.
        // The local name is cut out by hand below: "x:rgbColor" gives "rgbColor", and a tag with
        // no colon stays whole.
        x.setNamespaceProcessing(false);
        int index = 0;
        while (!x.atEnd() && index < 64) {
            if (x.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView tag = x.qualifiedName().mid(x.qualifiedName().lastIndexOf(u':') + 1);
            if (tag == u"indexedColors") {
                index = 0;
            } else if (tag == u"rgbColor") {
                bool ok = false;
                const std::uint32_t argb = x.attributes().value(QStringLiteral("rgb")).toUInt(&ok, 16);
                // The position of the element is its palette index, and the first eight lie
                // outside FPalette. The file's ARGB has red above blue while the palette keeps red
                // in the low byte: FF112233 is stored as 0x332211.
                if (ok && index >= 8 && XLSSwapRB(argb & 0xFFFFFFu) != FPalette[std::size_t(index - 8)]) {
                    FPalette[std::size_t(index - 8)] = XLSSwapRB(argb & 0xFFFFFFu);
                    FChanged = true;
                }
                // Counted for an unreadable value too, so that the colours after it keep their
                // positions.
                ++index;
            } else if (tag == u"mruColors") {
                break;
            }
        }
    }

    // The entries the workbook names by index keep their colours.
    TXFonts *fonts = workbook.Fonts();
    // This pass must finish before the first call of want or the placing below, since an entry
    // named by the last format is as much taken as one named by the first.
    for (int i = 0; i < fonts->Count(); ++i) {
        const TXFont *f = fonts->Item(i);
        const auto *ex = dynamic_cast<const TXFontEx12 *>(f);
        if (!ex) {
            TEx12Color c;
            c.kind = TEx12ColorKind::Indexed;
            c.index = f->ColorIndex();
            reserve(c);
        } else {
            reserve(ex->Color());
        }
    }
    TCellFormats *formats = workbook.CellFormats();
    for (int i = 0; i < formats->Count(); ++i) {
        const auto *f = dynamic_cast<const TCellFormatEx12 *>(formats->GetItem(i));
        if (!f)
            continue;
        // Reserved whatever the kind of fill, and for borders below whatever the line style: an
        // index that is written keeps its colour even where it does not show.
        if (const TFill *fill = f->Fill()) {
            reserve(fill->ForeColor);
            reserve(fill->BackColor);
        }
        if (const TBorder *b = f->Border())
            for (const TBorderSide &s : b->Sides)
                reserve(s.Color);
    }

    // The colours given by value, in the order of their first use.
    std::vector<std::uint32_t> order;
    // A grown map means the colour is seen for the first time, and a negative index that no entry
    // holds it. So each colour to be placed enters order once, however many formats use it.
    const auto add = [&](const TEx12Color &c) {
        const std::size_t before = FIndexes.size();
        want(c);
        if (FIndexes.size() > before && FIndexes[Ex12ColorToRGB(c) & 0xFFFFFFu] < 0)
            order.push_back(Ex12ColorToRGB(c) & 0xFFFFFFu);
    };
    for (int i = 0; i < fonts->Count(); ++i)
        if (const auto *ex = dynamic_cast<const TXFontEx12 *>(fonts->Item(i)))
            add(ex->Color());
    for (int i = 0; i < formats->Count(); ++i) {
        const auto *f = dynamic_cast<const TCellFormatEx12 *>(formats->GetItem(i));
        if (!f)
            continue;
        if (const TFill *fill = f->Fill()) {
            if (fill->Gradient) {
                ++FGradients;
                // PutFillAndBorder writes just the first stop, so the other stops take no entries.
                if (!fill->Gradient->Stops.empty())
                    add(fill->Gradient->Stops.front().color);
            } else {
                add(fill->ForeColor);
                add(fill->BackColor);
            }
        }
        // A side without a line shows no colour and must not use up an entry.
        if (const TBorder *b = f->Border())
            for (const TBorderSide &s : b->Sides)
                if (s.Style != 0)
                    add(s.Color);
    }

    // Each new colour takes an entry nothing names, from the last one back (the first entries
    // hold the basic colours that other programs name most); the rest take the nearest.
    int free = 55;
    std::vector<std::uint32_t> late;
    for (const std::uint32_t rgb : order) {
        // free only moves down. With slots 55 and 54 named, the first colour takes slot 53, which
        // is index 61. Once free is below 0, the remaining colours all go to late.
        while (free >= 0 && FNamed[std::size_t(free)])
            --free;
        if (free < 0) {
            late.push_back(rgb);
            continue;
        }
        FPalette[std::size_t(free)] = rgb;
        FNamed[std::size_t(free)] = true;
        FIndexes[rgb] = free + 8;
        FChanged = true;
        --free;
    }
    // The palette is final here, so the nearest entry may also be one that was just given to a new
    // colour.
    for (const std::uint32_t rgb : late) {
        int best = 0, bestDistance = 1 << 30;
        const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
        for (int i = 0; i < 56; ++i) {
            const std::uint32_t p = FPalette[std::size_t(i)];
            // The distance is the sum of the channel differences: (10, 20, 30) against (12, 20,
            // 25) gives 2 + 0 + 5 = 7. On a tie the lower slot stays.
            const int d = std::abs(r - int(p & 0xFF)) + std::abs(g - int((p >> 8) & 0xFF)) + std::abs(b - int((p >> 16) & 0xFF));
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        FIndexes[rgb] = best + 8;
        ++FApproximated;
    }
}

int TBIFFPaletteMap::Index(const TEx12Color &c, int automatic) const
{
    switch (c.kind) {
    case TEx12ColorKind::Indexed:
        return c.index;
    case TEx12ColorKind::RGB:
    case TEx12ColorKind::Theme: {
        if (!byValue(c))
            return automatic;
        const auto found = FIndexes.find(Ex12ColorToRGB(c) & 0xFFFFFFu);
        // A colour that was not collected, such as that of a border side without a line, gives the
        // automatic index.
        return found != FIndexes.end() && found->second >= 8 ? found->second : automatic;
    }
    default:
        return automatic;
    }
}

void TBIFFPaletteMap::WriteFont(const TXFont &font, QByteArray &out, TExcelVersion version) const
{
    const auto *ex = dynamic_cast<const TXFontEx12 *>(&font);
    if (!ex || !byValue(ex->Color())) {
        font.WriteFontRecord(out, version);
        return;
    }
    // The copy holds the plain TXFont part alone, so its record is written from the index set here
    // and the workbook's font stays unchanged.
    TXFont copy(font);
    copy.SetColorIndex(std::uint8_t(Index(ex->Color(), 8)));
    copy.WriteFontRecord(out, version);
}

// The buffer must hold 20 bytes. Bytes 10-19 are overwritten, and for a cell format the used flags
// in bytes 8-9 are extended.
void TBIFFPaletteMap::PutFillAndBorder(const TCellFormat &format, std::uint8_t *xf) const
{
    const auto *f = dynamic_cast<const TCellFormatEx12 *>(&format);
    if (!f)
        return;
    int pattern = 0, fore = kAutomaticFore, back = kAutomaticBack;
    if (const TFill *fill = f->Fill()) {
        if (fill->Gradient) {
            if (!fill->Gradient->Stops.empty()) {
                // A gradient becomes pattern 1 (solid) in the colour of its first stop; one
                // without stops is written as no fill.
                pattern = 1;
                fore = Index(fill->Gradient->Stops.front().color, kAutomaticFore);
            }
        } else {
            pattern = fill->Pattern;
            fore = Index(fill->ForeColor, kAutomaticFore);
            back = Index(fill->BackColor, kAutomaticBack);
        }
    }
    int style[TBorder::SideCount] = {};
    int color[TBorder::SideCount];
    for (int &c : color)
        c = kAutomaticFore;
    // The two direction bits change places: options 1 gives 2, 2 gives 1, and 3 stays 3. Left at
    // 0, it also keeps the diagonal's style out of the record.
    int diagonal = 0;
    if (const TBorder *b = f->Border()) {
        for (int s = 0; s < TBorder::SideCount; ++s) {
            const TBorderSide &side = b->Sides[std::size_t(s)];
            style[s] = side.Style <= 13 ? side.Style : 0;
            if (style[s])
                color[s] = Index(side.Color, kAutomaticFore);
        }
        // Bit 0 of the options: from the bottom left up; bit 1: from the top left down.
        if (style[TBorder::Diagonal])
            diagonal = (b->Options & 2 ? 1 : 0) | (b->Options & 1 ? 2 : 0);
    }
    Store16(xf + 10, std::uint32_t(style[TBorder::Left] | (style[TBorder::Right] << 4) | (style[TBorder::Top] << 8) |
                                 (style[TBorder::Bottom] << 12)));
    // Colours are packed in 7 bits each: left 64 and right 10 give 64 + (10 << 7) = 0x0540, with
    // the diagonal directions in the top two bits.
    Store16(xf + 12, std::uint32_t((color[TBorder::Left] & 0x7F) | ((color[TBorder::Right] & 0x7F) << 7) | (diagonal << 14)));
    Store32(xf + 14, std::uint32_t(color[TBorder::Top] & 0x7F) | (std::uint32_t(color[TBorder::Bottom] & 0x7F) << 7) |
                       (std::uint32_t(color[TBorder::Diagonal] & 0x7F) << 14) |
                       (std::uint32_t(diagonal ? style[TBorder::Diagonal] & 0x0F : 0) << 21) |
                       (std::uint32_t(pattern & 0x3F) << 26));
    Store16(xf + 18, std::uint32_t((fore & 0x7F) | ((back & 0x7F) << 7)));
    // A cell format's fill and borders count as its own (not its style's) when it has any,
    // whether or not the package said so: readers take the style's otherwise.
    if (!format.IsStyleXF()) {
        // Bits already set in the flags are kept; this step adds to them and clears none.
        std::uint32_t used = std::uint32_t(xf[8] | (xf[9] << 8));
        if (pattern != 0)
            used |= xfUsedFill;
        if (style[TBorder::Left] | style[TBorder::Right] | style[TBorder::Top] | style[TBorder::Bottom] | diagonal)
            used |= xfUsedBorder;
        Store16(xf + 8, used);
    }
}
