// A package's kept sheet elements into the sheet models of an Excel 97 write (see
// XLSOOXMLCarry.h).
#include "XLSOOXMLCarry.h"

#include "XLSZip.h"

#include "../XLSError.h"
#include "../XLSFonts.h"
#include "../XLSNames.h"
#include "../XLSPtg.h"
#include "../XLSSheetAutoFilter.h"
#include "../XLSSheetCondFmt.h"
#include "../XLSSheetHyperlinks.h"
#include "../XLSSheetPrint.h"
#include "../XLSSheetValidations.h"
#include "../XLSSheetView.h"
#include "../XLSUtils.h"
#include "../XLSWorkbook.h"
#include "../drawing/XLSDrawing.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace {

// The largest comments or VML part read for the notes: a part that expands beyond it is not
// read (its notes are named).
constexpr std::uint32_t kMaxNotesPart = 64u << 20;

// An element's local name (kept elements keep their prefixes, declared at the part's root).
QStringView local(QStringView qualified)
{
    // For "x:font" the colon is at 1 and the view from 2 on, "font", is returned. The result
    // shares the characters of its argument, so it is valid no longer than they are.
    const qsizetype colon = qualified.indexOf(u':');
    return colon >= 0 ? qualified.mid(colon + 1) : qualified;
}

// An attribute by its local name, whatever its prefix.
QString attr(const QXmlStreamAttributes &a, QStringView name)
{
    // The first attribute in the element's order whose local name fits wins, so "id" finds "r:id"
    // whatever prefix the package chose. A missing attribute and an empty one both give an empty
    // string, and callers that test isEmpty() treat them alike.
    for (const QXmlStreamAttribute &x : a)
        if (local(x.qualifiedName()) == name)
            return x.value().toString();
    return {};
}

// A missing or empty attribute gives the fallback. Any text other than "1" or "true" counts as
// false, even where the fallback is true.
bool flag(const QXmlStreamAttributes &a, QStringView name, bool otherwise = false)
{
    const QString v = attr(a, name);
    if (v.isEmpty())
        return otherwise;
    return v == u"1" || v == u"true";
}

// The XML of a kept element (the namespaces of its prefixes are not declared in it).
void openKept(QXmlStreamReader &x, const QString &xml)
{
    // With namespace processing on, the reader would stop with an error at the first undeclared
    // prefix. It is switched off before the first readNext(), and names then come back with their
    // prefixes, which is why the callers pass them through local().
    x.addData(xml);
    x.setNamespaceProcessing(false);
}

// Calls each(name, attributes) at every start element to the end of the XML (each may read on
// inside the element).
template <class Each> void eachStart(QXmlStreamReader &x, Each &&each)
{
    // A parse error also makes atEnd() true, so malformed XML ends the loop with what was read
    // until then. The name handed over is a view into the reader's own text: a callback that reads
    // on must have finished with it first.
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement)
            each(local(x.qualifiedName()), x.attributes());
    }
}

// The last column and row of an Excel 97 sheet.
constexpr int kLastCol = 255;
// Both limits are 0-based: column 255 is IV and row 65535 is the one shown as 65,536.
constexpr int kLastRow = 65535;

// A cell reference of a package ("B7", "$B$7"), whatever the limits the workbook's version sets
// (a package's sheet is larger than an Excel 97 one): 0-based column and row.
bool cellRef(QStringView ref, int &col, int &row)
{
    // "$B$7" is read as: skip "$", letters "B" give c = 2, skip "$", digits "7" give r = 7, and
    // the result is column 1, row 6. The outputs are written at the very end, so on false they
    // keep their old values; Pane() relies on that for its defaults.
    qsizetype i = 0;
    if (i < ref.size() && ref[i] == u'$')
        ++i;
    long long c = 0, r = 0;
    const qsizetype letters = i;
    // Letters are digits of base 26 that start at 1, so "AA" is 1 * 26 + 1 = 27, which is column
    // index 26. Stopping after three letters keeps the sum small; a fourth letter is not a digit
    // and makes the reference fail below.
    while (i < ref.size() && ref[i].toUpper() >= u'A' && ref[i].toUpper() <= u'Z' && i - letters < 3)
        c = c * 26 + (ref[i++].toUpper().unicode() - 'A' + 1);
    if (i == letters)
        return false;
    if (i < ref.size() && ref[i] == u'$')
        ++i;
    const qsizetype digits = i;
    while (i < ref.size() && ref[i].isDigit() && i - digits < 7)
        r = r * 10 + ref[i++].digitValue();
    // The text must be used up to its end, so "B7x" or an eighth digit is refused. The limits here
    // are those of a package's sheet, 1,048,576 rows and 16,384 columns; callers test the Excel 97
    // limits themselves.
    if (i == digits || i != ref.size() || r < 1 || r > 1048576 || c > 16384)
        return false;
    col = int(c - 1);
    row = int(r - 1);
    return true;
}

// A cell or area reference as its top-left and bottom-right cells (an area may be written from
// any of its corners, "C1:A1").
bool readRef(QStringView ref, int &c1, int &r1, int &c2, int &r2)
{
    const qsizetype colon = ref.indexOf(u':');
    if (colon < 0) {
        // A single cell becomes an area of one cell, so callers need no case of their own for it.
        if (!cellRef(ref, c1, r1))
            return false;
        c2 = c1;
        r2 = r1;
        return true;
    }
    // Both halves must be full cell references: "A1:" and ":B2" fail, and so does "A:A", which has
    // no row digits. When the second half fails, c1 and r1 may already have been changed.
    if (colon == 0 || !cellRef(ref.left(colon), c1, r1) || !cellRef(ref.mid(colon + 1), c2, r2))
        return false;
    // Columns and rows are put in order separately, so any pair of opposite corners works: "C1:A3"
    // has columns 2 and 0, which are swapped, and rows 0 and 2, which stay.
    if (c1 > c2)
        std::swap(c1, c2);
    if (r1 > r2)
        std::swap(r1, r2);
    return true;
}

// The areas of a reference list ("A1:B5 D2"), cut to the cells of an Excel 97 sheet (a whole
// column of a package runs past them); false when one is not a reference or none is left.
bool readSqref(const QString &text, TCellAreas &areas)
{
    const QStringList refs = text.split(u' ', Qt::SkipEmptyParts);
    // Areas are added to what the list holds already. When a later reference fails, those read
    // before it remain in the list, so a caller that gets false has to drop the object that owns
    // the list.
    for (const QString &ref : refs) {
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        if (!readRef(ref, c1, r1, c2, r2))
            return false;
        // The first corner is the top-left one by now, so an area that starts past the limits has
        // no cell in the smaller sheet and is skipped without failing the list. One that only ends
        // past them is cut: "A1:A1048576" becomes rows 0 to 65535.
        if (c1 > kLastCol || r1 > kLastRow)
            continue;
        areas.AddArea(c1, r1, std::min(c2, kLastCol), std::min(r2, kLastRow));
    }
    return areas.Count() > 0;
}

// The palette index of a colour element's attributes (rgb, indexed, theme with tint): the
// entry of the working palette with that colour, else the nearest one (counted in inexact).
int colorIndex(const QXmlStreamAttributes &a, int automatic, int &inexact)
{
    TEx12Color c;
    // The attributes are tried in the order auto, rgb, indexed, theme, and the first one present
    // decides. With none of them the caller's automatic index is returned.
    if (flag(a, u"auto"))
        return automatic;
    if (const QString rgb = attr(a, u"rgb"); !rgb.isEmpty()) {
        bool ok = false;
        // The text is hexadecimal and may start with an alpha byte, which the mask drops:
        // "FFFF0000" becomes FF0000. Text that is not hexadecimal gives the automatic index.
        const std::uint32_t v = rgb.toUInt(&ok, 16);
        if (!ok)
            return automatic;
        c.kind = TEx12ColorKind::RGB;
        c.value = v & 0xFFFFFF;
    } else if (const QString idx = attr(a, u"indexed"); !idx.isEmpty()) {
        const int i = idx.toInt();
        // An index below 64 is passed on as it is, with no search in the palette and nothing
        // counted as inexact. Higher ones give the caller's automatic index.
        return i >= 0 && i < 64 ? i : automatic;
    } else if (const QString theme = attr(a, u"theme"); !theme.isEmpty()) {
        c.kind = TEx12ColorKind::Theme;
        c.value = theme.toUInt();
    } else {
        return automatic;
    }
    // A tint that is no number ("nan", "inf") counts as none, as a tint that does not read.
    const double tint = attr(a, u"tint").toDouble();
    // The tint is brought into the range -1 to 1 before the colour is worked out. A missing tint
    // reads as 0 and so leaves the colour as it is.
    c.tint = std::isfinite(tint) ? std::clamp(tint, -1.0, 1.0) : 0.0;
    const std::uint32_t rgb = Ex12ColorToRGB(c);
    if (rgb == XLSAutomaticColor)
        return automatic;
    // The exact search covers entries 8 to 63, and the lowest index wins when the palette holds
    // the same colour twice. The test for the automatic colour has to come first, because the mask
    // here removes the bits above the three colour bytes.
    for (int i = 8; i < 64; ++i)
        if (PaletteColor(i) == (rgb & 0xFFFFFF))
            return i;
    ++inexact;
    // Distance is the sum of the differences of the three colour bytes: FF0000 against FE0102 is 1
    // + 1 + 2 = 4. It can not exceed 765, so the first entry replaces the starting value, and on a
    // tie the lower index stays.
    int best = 8, bestDistance = 1 << 30;
    for (int i = 8; i < 64; ++i) {
        const std::uint32_t p = PaletteColor(i);
        const int d = std::abs(int(rgb & 0xFF) - int(p & 0xFF)) + std::abs(int((rgb >> 8) & 0xFF) - int((p >> 8) & 0xFF)) +
                      std::abs(int((rgb >> 16) & 0xFF) - int((p >> 16) & 0xFF));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// The position of a name is the style number handed to the border setters ("none" 0, "thin" 1,
// "slantDashDot" 13), so the order must not change.
const char *const kBorderStyles[14] = {"none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair",
                                       "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot",
                                       "slantDashDot"};
// The position of a name is the fill pattern number given to the model, "solid" being 1.
// applyDxf() uses that 1 directly, so the order matters here too.
const char *const kPatterns[19] = {"none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
                                   "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
                                   "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625"};

// N is deduced from the array, so a table can grow without a count to keep in step. The comparison
// is exact, case included, and a name that is not in the table gives the caller's fallback.
template <std::size_t N> int nameIndex(const char *const (&names)[N], const QString &name, int otherwise)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1StringView(names[i]))
            return int(i);
    return otherwise;
}

// A differential format of the styles part as the parts of a condition (font, border, fill);
// false when it holds parts a condition of an Excel 97 file does not (a number format,
// alignment or protection).
bool applyDxf(const QString &xml, TCondFmtData &c, int &inexact)
{
    QXmlStreamReader x;
    openKept(x, xml);
    bool plain = true;
    // Which block the reader is in decides what a child name means, because names such as "color"
    // occur in more than one block. The end tags of font, fill and border set it back to None.
    enum { None, Font, Fill, Border } in = None;
    int side = -1;
    // The style bits are gathered here and handed over once after the loop. The separate styleSet
    // tells a font that switches bold off (style 0, set) from a font that says nothing about
    // style, which must leave the condition's style unset.
    unsigned style = 0;
    bool styleSet = false;
    while (!x.atEnd()) {
        const auto t = x.readNext();
        if (t == QXmlStreamReader::EndElement) {
            const QStringView n = local(x.qualifiedName());
            if (n == u"font" || n == u"fill" || n == u"border")
                in = None;
            continue;
        }
        if (t != QXmlStreamReader::StartElement)
            continue;
        const QStringView n = local(x.qualifiedName());
        const QXmlStreamAttributes a = x.attributes();
        if (n == u"dxf") {
            continue;
        } else if (n == u"font") {
            in = Font;
        } else if (n == u"fill") {
            in = Fill;
        } else if (n == u"border") {
            in = Border;
        } else if (n == u"numFmt" || n == u"alignment" || n == u"protection") {
            // Such a part only clears the result; reading goes on, so the font, border and fill
            // beside it are still carried. The caller counts the rule in its message.
            plain = false;
        } else if (in == Font) {
            // An element without a val attribute means on, so "<b/>" sets the bit and "<b
            // val="0"/>" clears it.
            const bool on = flag(a, u"val", true);
            if (n == u"b") {
                style = on ? style | xfsBold : style & ~unsigned(xfsBold);
                styleSet = true;
            } else if (n == u"i") {
                style = on ? style | xfsItalic : style & ~unsigned(xfsItalic);
                styleSet = true;
            } else if (n == u"strike") {
                style = on ? style | xfsStrikeOut : style & ~unsigned(xfsStrikeOut);
                styleSet = true;
            } else if (n == u"u") {
                // An underline element with no val means a single underline. A name outside the
                // four tested below gives no underline.
                const QString u = attr(a, u"val").isEmpty() ? QStringLiteral("single") : attr(a, u"val");
                c.FmtFont.SetUnderline(u == u"single" ? xulSingle : u == u"double" ? xulDouble
                                       : u == u"singleAccounting" ? xulSingleAccount
                                       : u == u"doubleAccounting" ? xulDoubleAccount : xulNone);
            } else if (n == u"vertAlign") {
                const QString v = attr(a, u"val");
                c.FmtFont.SetEscapment(v == u"superscript" ? 1 : v == u"subscript" ? 2 : 0);
            } else if (n == u"sz") {
                const double sz = attr(a, u"val").toDouble();
                // Sizes are points and the model takes twentieths of a point: 10.5 becomes 210. A
                // missing, zero, negative or too large size leaves the height unset.
                if (sz > 0 && sz < 410)
                    c.FmtFont.SetHeight20(int(std::lround(sz * 20)));
            } else if (n == u"color") {
                c.FmtFont.SetColor(colorIndex(a, 64, inexact));
            }
        } else if (in == Fill) {
            if (n == u"patternFill") {
                // Without a patternType the pattern stays unset here, and the check after the loop
                // makes it solid if a colour was given. A name that is not in the table becomes
                // solid as well.
                if (const QString p = attr(a, u"patternType"); !p.isEmpty())
                    c.FmtPattern.SetFillPattern(nameIndex(kPatterns, p, 1));
            } else if (n == u"fgColor") {
                // 64 and 65 are the file format's numbers for the system foreground and background
                // colours, used when a colour is automatic or can not be read.
                c.FmtPattern.SetForeColor(colorIndex(a, 64, inexact));
            } else if (n == u"bgColor") {
                c.FmtPattern.SetBackColor(colorIndex(a, 65, inexact));
            } else if (n == u"gradientFill") {
                plain = false;
            }
        } else if (in == Border) {
            // "start" and "end" are taken as left and right. Other children of the border get -1,
            // and of those just the diagonal is looked at further.
            side = n == u"left" || n == u"start" ? 0 : n == u"right" || n == u"end" ? 1 : n == u"top" ? 2 : n == u"bottom" ? 3 : -1;
            if (side >= 0) {
                const QString s = attr(a, u"style");
                // A side without a style is still read to its end below, but neither its style nor
                // its colour is set, so the condition does not change that side.
                if (!s.isEmpty()) {
                    const int v = nameIndex(kBorderStyles, s, 0);
                    switch (side) {
                    case 0: c.FmtBorder.SetLeftStyle(v); break;
                    case 1: c.FmtBorder.SetRightStyle(v); break;
                    case 2: c.FmtBorder.SetTopStyle(v); break;
                    default: c.FmtBorder.SetBottomStyle(v); break;
                    }
                }
                // The side's colour follows as a child.
                while (!x.atEnd()) {
                    // The side is read to its own end tag here, so its color child does not reach
                    // the outer loop, which knows nothing of sides. The colour goes to the side
                    // whose style was set just before.
                    const auto u = x.readNext();
                    if (u == QXmlStreamReader::EndElement && local(x.qualifiedName()) == n)
                        break;
                    if (u == QXmlStreamReader::StartElement && local(x.qualifiedName()) == u"color" && !s.isEmpty()) {
                        const int v = colorIndex(x.attributes(), 64, inexact);
                        switch (side) {
                        case 0: c.FmtBorder.SetLeftColor(v); break;
                        case 1: c.FmtBorder.SetRightColor(v); break;
                        case 2: c.FmtBorder.SetTopColor(v); break;
                        default: c.FmtBorder.SetBottomColor(v); break;
                        }
                    }
                }
            } else if (n == u"diagonal" && !attr(a, u"style").isEmpty()) {
                plain = false;
            }
        }
    }
    // Runs after the whole format has been read, so bold, italic and strike from separate elements
    // arrive as one value and do not replace each other.
    if (styleSet)
        c.FmtFont.SetFontStyle(style);
    // A fill given by its colours alone fills the cell whole.
    if (!c.FmtPattern.Flags[0] && (c.FmtPattern.Flags[1] || c.FmtPattern.Flags[2]))
        c.FmtPattern.SetFillPattern(1);
    return plain;
}

// The differential formats of the styles part, by number.
std::vector<QString> differentialFormats(const TXLSPackageData &p)
{
    // The position in this list is the number a rule's dxfId refers to. Each format found takes a
    // place, also an empty one, because leaving one out would shift the numbers of all that
    // follow.
    std::vector<QString> out;
    for (const TXLSKeptElement &e : p.StyleElements) {
        if (e.Tag != u"dxfs" || e.IsMarker())
            continue;
        // Each dxf's text, found by its tags (a dxf holds no nested dxf).
        qsizetype at = 0;
        while ((at = e.Xml.indexOf(QLatin1StringView("<dxf"), at)) >= 0) {
            const QChar next = at + 4 < e.Xml.size() ? e.Xml[at + 4] : QChar();
            // The search text "<dxf" also matches the start of the container's own tag. The letter
            // after it tells the two apart, and the search goes on behind those four characters.
            if (next == u's') {  // <dxfs>
                at += 4;
                continue;
            }
            const qsizetype close = e.Xml.indexOf(u'>', at);
            if (close < 0)
                break;
            qsizetype end = close + 1;
            // A "/" before the ">" means the element closes itself, as in "<dxf/>", and its text
            // ends there. Otherwise the text runs through the closing tag, which is 6 characters
            // long; without a closing tag the rest is given up.
            if (e.Xml[close - 1] != u'/') {
                const qsizetype stop = e.Xml.indexOf(QLatin1StringView("</dxf>"), close);
                if (stop < 0)
                    break;
                end = stop + 6;
            }
            out.push_back(e.Xml.mid(at, end - at));
            at = end;
        }
    }
    return out;
}

// ---- The parts of one sheet ------------------------------------------------------------------

class SheetCarry {
public:
    // The object keeps references only, so the sheet, its package data, the formats, the archive
    // and the buffer must outlive it. The archive is shared between sheets: the first part() call
    // that needs it opens it and later sheets use it again.
    SheetCarry(TSheet &sheet, TXLSSheetPackage &sp, const std::vector<QString> &dxfs,
               std::optional<TXLSZipArchive> &zip, QBuffer &packageBytes)
        : S(sheet), P(sp), Dxfs(dxfs), Zip(zip), PackageBytes(packageBytes)
    {
    }

    void Run()
    {
        // What the sheet already has wins over the package. These tests are made once, before the
        // loop, because a package may hold several elements of one kind: with the count tested
        // inside, the second conditionalFormatting would be turned away by the formats of the
        // first.
        const bool panes = S.Pane().PaneType == ptNone;
        const bool links = S.Hyperlinks().Count() == 0;
        const bool formats = S.ConditionalFormats().Count() == 0;
        const bool validations = S.Validations().Count() == 0;
        const bool notes = S.DrawingObjects().Notes().Count() == 0;
        const bool filters = S.AutoFilters().Count() == 0 && S.AutoFilters().DropDownCount == 0;
        for (const TXLSKeptElement &e : P.Elements) {
            if (e.IsMarker())
                continue;
            // carried() stands last in each condition, so a tag is recorded only when its element
            // is really taken over. Placed earlier, it would also mark elements that were skipped
            // because the model had its own.
            if (e.Tag == u"sheetViews" && panes && carried(e.Tag))
                Pane(e.Xml);
            else if (e.Tag == u"hyperlinks" && links && carried(e.Tag))
                Hyperlinks(e.Xml);
            else if (e.Tag == u"conditionalFormatting" && formats && carried(e.Tag))
                ConditionalFormats(e.Xml);
            else if (e.Tag == u"dataValidations" && validations && carried(e.Tag))
                Validations(e.Xml);
            else if (e.Tag == u"legacyDrawing" && notes && carried(e.Tag))
                Notes(e.Xml);
            else if (e.Tag == u"pageMargins" && carried(e.Tag))
                Margins(e.Xml);
            else if (e.Tag == u"pageSetup" && carried(e.Tag))
                PageSetup(e.Xml);
            else if (e.Tag == u"printOptions" && carried(e.Tag))
                PrintOptions(e.Xml);
            else if (e.Tag == u"headerFooter" && carried(e.Tag))
                HeaderFooter(e.Xml);
            else if ((e.Tag == u"rowBreaks" || e.Tag == u"colBreaks") && carried(e.Tag))
                PageBreaks(e.Xml, e.Tag == u"rowBreaks");
            else if (e.Tag == u"sheetProtection" && carried(e.Tag))
                Protection(e.Xml);
            else if (e.Tag == u"autoFilter" && filters && carried(e.Tag))
                AutoFilter(e.Xml);
            else if (e.Tag == u"sheetPr")
                SheetProperties(e.Xml);
            else if (e.Tag == u"sheetFormatPr")
                SheetFormat(e.Xml);
        }
        // The colours are counted over all conditional formats of the sheet and named once, so
        // this has to follow the loop.
        if (FInexact > 0)
            P.NotCarried << QStringLiteral("%1 colour(s) of conditional formats, written as the nearest palette colour").arg(FInexact);
    }

private:
    // Records the tag once, however many elements share it, and returns true so that it can end a
    // condition in Run(). The sheetPr and sheetFormatPr branches do without it.
    bool carried(const QString &tag)
    {
        if (!P.Carried.contains(tag))
            P.Carried << tag;
        return true;
    }

    // The first attributes of the XML's root element.
    static QXmlStreamAttributes rootAttributes(const QString &xml)
    {
        // The attributes are returned as a copy and so survive the local reader. XML without any
        // element gives an empty set, which callers see as every attribute missing.
        QXmlStreamReader x;
        openKept(x, xml);
        while (!x.atEnd())
            if (x.readNext() == QXmlStreamReader::StartElement)
                return x.attributes();
        return {};
    }

    // A number attribute; otherwise when it is missing or no finite number.
    static double number(const QXmlStreamAttributes &a, QStringView name, double otherwise)
    {
        bool ok = false;
        const double v = attr(a, name).toDouble(&ok);
        return ok && std::isfinite(v) ? v : otherwise;
    }

    // The page margins (inches).
    void Margins(const QString &xml)
    {
        const QXmlStreamAttributes a = rootAttributes(xml);
        TPrintSettings &p = S.PrintSettings();
        // A margin that is missing, negative or 100 inches and more keeps the value the sheet has
        // already, since that value is passed in as the fallback.
        const auto margin = [&](QStringView name, double otherwise) {
            const double v = number(a, name, otherwise);
            return v >= 0 && v < 100 ? v : otherwise;
        };
        p.MarginLeft = margin(u"left", p.MarginLeft);
        p.MarginRight = margin(u"right", p.MarginRight);
        p.MarginTop = margin(u"top", p.MarginTop);
        p.MarginBottom = margin(u"bottom", p.MarginBottom);
        p.SetHeaderMargin(margin(u"header", p.GetHeaderMargin()));
        p.SetFooterMargin(margin(u"footer", p.GetFooterMargin()));
    }

    // The paper, scale, fitting, first page number, orientation and print flags (SETUP).
    void PageSetup(const QString &xml)
    {
        const QXmlStreamAttributes a = rootAttributes(xml);
        TPrintSettings &p = S.PrintSettings();
        // The range is tested on the double, before the conversion, so a huge number can not
        // overflow the int. A fraction is dropped: "99.9" gives 99.
        const auto whole = [&](QStringView name, int lo, int hi, int otherwise) {
            const double v = number(a, name, otherwise);
            return v >= lo && v <= hi ? int(v) : otherwise;
        };
        bool printer = false;  // values of a printer given: SETUP's fNoPls cleared
        // The fallback 0 lies outside the allowed 1 to 255 and so means "not given". The same is
        // done for the copies below.
        if (const int paper = whole(u"paperSize", 1, 255, 0)) {
            p.SetPaperSize(paper);
            printer = true;
        }
        // Unlike the margins, these fall back to fixed defaults (100 percent, one page each way)
        // and replace what the sheet had. A fit of 0 is let through: it leaves the number of pages
        // in that direction open.
        p.SetScalingFactor(whole(u"scale", 10, 400, 100));
        p.SetFitWidth(whole(u"fitToWidth", 0, 32767, 1));
        p.SetFitHeight(whole(u"fitToHeight", 0, 32767, 1));
        // The page number counts only when the package says it is in use; otherwise the sheet's
        // starting page is left alone.
        if (flag(a, u"useFirstPageNumber"))
            p.SetStartingPage(whole(u"firstPageNumber", 0, 32767, 1));
        if (const int copies = whole(u"copies", 1, 32767, 0)) {
            p.SetCopies(copies);
            printer = true;
        }
        // The options are fetched, changed bit by bit and stored once, so bits not named here,
        // such as those PrintOptions() sets, are kept whichever of the two elements comes first.
        TPrintSetupOptions o = p.GetOptions();
        const auto set = [&o](TPrintSetupOption bit, bool on) { o = on ? (o | bit) : (o & ~bit); };
        const QString orientation = attr(a, u"orientation");
        // Any other value, such as "default" or none, leaves the orientation bit as it was and
        // does not count as a printer value.
        if (orientation == u"landscape" || orientation == u"portrait") {
            set(psoPortrait, orientation == u"portrait");
            printer = true;
        }
        set(psoLeftToRight, attr(a, u"pageOrder") == u"overThenDown");
        set(psoNoColor, flag(a, u"blackAndWhite"));
        set(psoDraftQuality, flag(a, u"draft"));
        const QString comments = attr(a, u"cellComments");
        set(psoNotes, comments == u"asDisplayed" || comments == u"atEnd");
        p.SetOptions(o);
        // Must come after SetOptions(): the word is read back, bit 0x0004 is cleared, and the rest
        // is stored unchanged. This is done only if the package gave a paper size, copies or an
        // orientation, as the bit marks such values as not valid.
        if (printer)
            S.Records().SetWord(XLSRec::SETUP, 10, std::uint16_t(p.GetSetupOptions() & ~0x0004));
        if (comments == u"atEnd")
            P.NotCarried << QStringLiteral("notes printed at the end (written as printed where they are shown)");
    }

    // All four bits are written, so an attribute that is missing switches its option off.
    // Centring, headings and grid lines are the only options touched.
    void PrintOptions(const QString &xml)
    {
        const QXmlStreamAttributes a = rootAttributes(xml);
        TPrintSettings &p = S.PrintSettings();
        TPrintSetupOptions o = p.GetOptions();
        const auto set = [&o](TPrintSetupOption bit, bool on) { o = on ? (o | bit) : (o & ~bit); };
        set(psoHorizCenter, flag(a, u"horizontalCentered"));
        set(psoVertCenter, flag(a, u"verticalCentered"));
        set(psoRowColHeading, flag(a, u"headings"));
        set(psoGridlines, flag(a, u"gridLines"));
        p.SetOptions(o);
    }

    // The header and footer of the odd pages (those of every page where there are no others);
    // an Excel 97 sheet has no others, and holds 255 characters of each.
    void HeaderFooter(const QString &xml)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        TPrintSettings &p = S.PrintSettings();
        QStringList others;
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = local(x.qualifiedName());
            if (name == u"headerFooter") {
                // The two attributes lead to one message, as the first-page and even-page texts
                // are dropped in the same way further down.
                if (flag(x.attributes(), u"differentFirst") || flag(x.attributes(), u"differentOddEven"))
                    others << QStringLiteral("first-page or even-page headers and footers");
                continue;
            }
            // The text is read before the name is tested, which also moves the reader past
            // elements that are not used, such as the first-page header.
            const QString text = x.readElementText(QXmlStreamReader::IncludeChildElements);
            if (name != u"oddHeader" && name != u"oddFooter")
                continue;
            if (text.size() > 255)
                others << QStringLiteral("the %1 cut to 255 characters").arg(name == u"oddHeader" ? QStringLiteral("header") : QStringLiteral("footer"));
            (name == u"oddHeader" ? p.Header : p.Footer) = text.left(255);
        }
        others.removeDuplicates();
        P.NotCarried += others;
    }

    // Manual page breaks: a package names the first row (column) after each, 0-based; the model
    // the last one before it.
    void PageBreaks(const QString &xml, bool rows)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        TPrintSettings &p = S.PrintSettings();
        int lost = 0;
        const int last = rows ? kLastRow : kLastCol;
        eachStart(x, [&](QStringView name, const QXmlStreamAttributes &a) {
            if (name != u"brk")
                return;
            // A missing id becomes -1 and is dropped without being counted, as is 0, since no row
            // or column comes before it. Only ids past the sheet's last row or column add to the
            // count that is reported.
            const double id = number(a, u"id", -1);
            if (!(id >= 1 && id <= last)) {
                lost += id > last;
                return;
            }
            // With id 10 the break lies between the rows with index 9 and 10, and the model gets
            // Row 9. Breaks are appended to those the sheet has, so carrying a sheet twice would
            // double them; CarryDone in XLSCarryPackageSheets() prevents that.
            if (rows) {
                THorizPagebreak b;
                b.Row = int(id) - 1;
                b.Col1 = -1;
                b.Col2 = kLastCol - 1;
                p.HorizPagebreaks.push_back(b);
            } else {
                TVertPagebreak b;
                b.Col = int(id) - 1;
                b.Row1 = -1;
                b.Row2 = kLastRow - 1;
                p.VertPagebreaks.push_back(b);
            }
        });
        if (lost > 0)
            P.NotCarried << QStringLiteral("%1 page break(s) beyond row 65,536 or column IV").arg(lost);
    }

    // The sheet's protection (PROTECT) and its password when the package holds it as the 16-bit
    // hash of Excel 97 (PASSWORD); a password of another hash is named.
    void Protection(const QString &xml)
    {
        const QXmlStreamAttributes a = rootAttributes(xml);
        // The other attributes mean nothing unless the sheet itself is protected, so neither the
        // options nor the password is looked at then.
        if (!flag(a, u"sheet"))
            return;
        S.Records().SetProtect(true);
        // What the protection allows, in the order of the options' bits: an attribute that is
        // true protects (the defaults of the package's schema where it is missing).
        static const struct {
            const char16_t *name;
            bool protects;
        } options[] = {{u"objects", false},        {u"scenarios", false},          {u"formatCells", true},
                       {u"formatColumns", true},   {u"formatRows", true},          {u"insertColumns", true},
                       {u"insertRows", true},      {u"insertHyperlinks", true},    {u"deleteColumns", true},
                       {u"deleteRows", true},      {u"selectLockedCells", false},  {u"sort", true},
                       {u"autoFilter", true},      {u"pivotTables", true},         {u"selectUnlockedCells", false}};
        // Bit i stands for entry i of the table and is set when that entry does not protect. With
        // sheet="1" and nothing else, entries 0, 1, 10 and 14 default to false, which gives 0x0001
        // + 0x0002 + 0x0400 + 0x4000 = 0x4403.
        std::uint16_t allowed = 0;
        for (std::size_t i = 0; i < std::size(options); ++i)
            if (!flag(a, options[i].name, options[i].protects))
                allowed |= std::uint16_t(1u << i);
        S.SheetProtection = S.SheetProtectionRead = allowed;
        bool ok = false;
        // A missing password makes the conversion fail, so a sheet protected without one falls
        // through both branches and nothing is reported. A value that is no 16-bit hexadecimal
        // number, or a hashValue alone, is named as not carried.
        const uint hash = attr(a, u"password").toUInt(&ok, 16);
        if (ok && hash <= 0xFFFF)
            P.Password = std::uint16_t(hash);
        else if (!attr(a, u"password").isEmpty() || !attr(a, u"hashValue").isEmpty())
            P.NotCarried << QStringLiteral("the password of the sheet protection");
    }

    // The filter area (a drop-down per column, and the sheet's hidden _FilterDatabase name when
    // the package has none) and what of each column's criteria an AUTOFILTER record holds: two
    // conditions that compare with a number or a text, or the blank cells.
    void AutoFilter(const QString &xml)
    {
        const QXmlStreamAttributes root = rootAttributes(xml);
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        // A filter area is not cut to the smaller sheet as other areas are: one that reaches past
        // it is left out whole and named.
        if (!readRef(attr(root, u"ref"), c1, r1, c2, r2) || c2 > kLastCol || r2 > kLastRow) {
            P.NotCarried << QStringLiteral("the auto filter of %1 (no area of an Excel 97 sheet)").arg(attr(root, u"ref"));
            return;
        }
        TXLSWorkbook &book = *S.Workbook();
        TInternalNames &names = book.GetInternalNames();
        // 13 is the number of the built-in name _FilterDatabase. The lookup takes the 0-based
        // sheet index. A name that exists already is left as it is, and only the drop-downs and
        // criteria are added.
        if (!names.FindBuiltIn(13, S.Index())) {
            // A copy is needed because replace() changes the string in place. Quotes inside a
            // sheet name are doubled, so a sheet called Year's end is written as 'Year''s end'! in
            // front of the area.
            QString name = S.Name();
            const QString text = u'\'' + name.replace(u'\'', QStringLiteral("''")) + QStringLiteral("'!") +
                                 AreaToRefStr(c1, r1, c2, r2, true, true, true, true);
            std::vector<std::uint8_t> code(TFormulaHandler::FormulaBufferSize);
            TEncodeFormula &encoder = book.FormulaHandler().Encoder();
            // This object has to exist while Encode() runs, so it is declared before the try block
            // and lasts to the end of the enclosing one.
            const TEncodeFormula::TNameTextScope nameText(encoder);
            int n = 0;
            try {
                // Encoding comes before names.Add(), so a formula that fails leaves neither a
                // half-filled name nor any drop-downs behind. The code goes into a buffer of the
                // largest size, and only the first n bytes are kept.
                n = encoder.Encode(text, ptgClassRef, 1, int(code.size()), code.data());
            } catch (const EPqrswError &) {
                P.NotCarried << QStringLiteral("the auto filter of %1").arg(attr(root, u"ref"));
                return;
            }
            TInternalName *db = names.Add();
            // The length is given because the text starts with a zero byte, where a plain C string
            // would end. The second byte is 13, the built-in name looked for above.
            db->Name = QByteArray("\0\x0D", 2);
            db->Options = nameBuiltIn | nameHidden;
            // Stored 1-based, so the first sheet is 1, unlike the 0-based index used in the
            // lookup.
            db->SheetIndex = std::uint16_t(S.Index() + 1);
            db->Formula = QByteArray(reinterpret_cast<const char *>(code.data()), n);
            db->FormulaSize = std::uint16_t(encoder.TokenSize());
        }
        TAutoFilters &filters = S.AutoFilters();
        // Both ends count: a filter over A to D has c1 = 0 and c2 = 3, which gives 4 drop-downs.
        filters.DropDownCount = c2 - c1 + 1;
        // The position plus one is the operator code of a condition: "lessThan" is 1, "equal" 2
        // and "greaterThanOrEqual" 6. The order must stay as it is.
        static const char *const ops[] = {"lessThan", "equal", "lessThanOrEqual", "greaterThan", "notEqual", "greaterThanOrEqual"};
        QXmlStreamReader x;
        openKept(x, xml);
        int column = -1, lost = 0;
        TAutoFilter f;
        int conditions = 0;
        bool held = true;
        // Stores the column collected so far. It runs when the next filterColumn starts and once
        // more after the loop, because the last column has no follower. A column outside the
        // filter area is dropped.
        const auto finish = [&] {
            if (column >= 0 && column <= c2 - c1) {
                if (conditions < 2)
                    f.Options &= ~1;   // one condition: no join
                // A column with anything that could not be held is left out whole, since half of
                // its criteria would show other rows than the package does. A column with no
                // conditions is neither stored nor counted.
                if (!held)
                    ++lost;
                else if (conditions > 0)
                    *filters.Add(column) = f;
            }
            column = -1;
        };
        const auto condition = [&](std::uint8_t op, const QString &val) {
            // There is room for two conditions. A third makes the column one that can not be held,
            // and finish() then drops the first two as well.
            if (conditions == 2) {
                held = false;
                return;
            }
            // The count chooses the slot before it is raised: the first call fills Condition1, the
            // second Condition2.
            TAutoFilterCondition &c = conditions++ == 0 ? f.Condition1 : f.Condition2;
            c.Operator = op;
            bool isNumber = false;
            // A value that reads as a finite number is compared as a number, so "10" is the number
            // 10. Everything else, "nan" included, stays text, up to 255 characters.
            const double v = val.toDouble(&isNumber);
            if (isNumber && std::isfinite(v)) {
                c.Kind = afkNumber;
                c.Number = v;
            } else if (val.size() <= 255) {
                c.Kind = afkString;
                c.Text = val;
            } else {
                held = false;
            }
        };
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView name = local(x.qualifiedName());
            const QXmlStreamAttributes a = x.attributes();
            if (name == u"filterColumn") {
                finish();
                bool ok = false;
                // The column number counts from the left edge of the filter area, not from column
                // A; finish() tests it against the width of the area. All collected state is set
                // back here, so nothing leaks from one column into the next.
                column = attr(a, u"colId").toInt(&ok);
                if (!ok)
                    column = -1;
                f = TAutoFilter();
                f.Column = column;
                conditions = 0;
                held = true;
            } else if (name == u"customFilters") {
                // Without and="1" the conditions are alternatives, which bit 0 of the options
                // says. If only one condition follows, finish() clears the bit again.
                if (!flag(a, u"and"))
                    f.Options |= 1;   // either condition
            } else if (name == u"customFilter") {
                const QString op = attr(a, u"operator");
                // "equal" is used when the operator is missing or not in the table, so a
                // customFilter with a val alone tests for equality.
                std::uint8_t code = 2;
                for (std::uint8_t k = 0; k < std::size(ops); ++k)
                    if (op == QLatin1StringView(ops[k]))
                        code = std::uint8_t(k + 1);
                condition(code, attr(a, u"val"));
            } else if (name == u"filters") {
                // A list of values shows the rows that match any of them, so its conditions are
                // alternatives. Blank cells take the first slot: blank="1" with one filter of "5"
                // gives blanks in Condition1 and equal to 5 in Condition2, and a second filter
                // would be one too many.
                f.Options |= 1;
                if (flag(a, u"blank")) {
                    TAutoFilterCondition &c = conditions++ == 0 ? f.Condition1 : f.Condition2;
                    c.Kind = afkBlanks;
                    c.Operator = 2;
                }
            } else if (name == u"filter") {
                condition(2, attr(a, u"val"));
            } else if (name != u"autoFilter") {
                held = false;   // top 10, colours, dynamic and date groups, sort state
            }
        }
        finish();
        if (lost > 0)
            P.NotCarried << QStringLiteral("the criteria of %1 auto filter column(s) (more than two conditions, or of a kind an Excel 97 file does not hold)")
                                .arg(lost);
    }

    // The tab colour, the place of the outline's summary rows and columns and fit to page.
    void SheetProperties(const QString &xml)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        // The options are changed in a copy and stored only if they differ, so a sheet whose
        // properties say nothing new keeps its record untouched.
        TWorkspaceOptions options = GetWorkspaceOptions(S.Records());
        const TWorkspaceOptions before = options;
        eachStart(x, [&](QStringView name, const QXmlStreamAttributes &a) {
            if (name == u"tabColor") {
                int inexact = 0;
                const int index = colorIndex(a, 64, inexact);
                // The automatic colour comes back as 64 and fails this test, which leaves the
                // sheet without a new tab colour.
                if (index >= 8 && index < 64)
                    S.TabColor = std::uint8_t(index);
                if (inexact > 0)
                    P.NotCarried << QStringLiteral("the tab colour, written as the nearest palette colour");
            } else if (name == u"outlinePr") {
                // Both summary flags are on when their attribute is missing, but this applies only
                // where the outlinePr element exists. Without the element the options the sheet
                // has are kept.
                options = flag(a, u"summaryBelow", true) ? (options | woRowSumsBelow) : (options & ~woRowSumsBelow);
                options = flag(a, u"summaryRight", true) ? (options | woColSumsRight) : (options & ~woColSumsRight);
            } else if (name == u"pageSetUpPr") {
                options = flag(a, u"fitToPage") ? (options | woFitToPage) : (options & ~woFitToPage);
            }
        });
        if (options != before)
            SetWorkspaceOptions(S.Records(), options);
    }

    // The default row height (points; DEFAULTROWHEIGHT holds twips).
    void SheetFormat(const QString &xml)
    {
        // The fallback -1 fails the test, so a missing height changes nothing. A height of 15
        // points is stored as 300, and the largest one let through, 409.5, as 8190.
        const double height = number(rootAttributes(xml), u"defaultRowHeight", -1);
        if (height > 0 && height <= 409.5)
            S.Records().SetDefaultRowHeight(int(std::lround(height * 20)));
    }

    // The frozen or split panes of the first view.
    void Pane(const QString &xml)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        while (!x.atEnd()) {
            // Everything up to the first pane element is passed over, and the function returns
            // after handling it, so later views of the sheet do not replace it.
            if (x.readNext() != QXmlStreamReader::StartElement || local(x.qualifiedName()) != u"pane")
                continue;
            const QXmlStreamAttributes a = x.attributes();
            const QString state = attr(a, u"state");
            // A split that is no number ("nan", "inf") counts as none, as one that does not read.
            const auto split = [&a](QStringView name) {
                const double v = attr(a, name).toDouble();
                return std::isfinite(v) ? v : 0.0;
            };
            const double xs = split(u"xSplit"), ys = split(u"ySplit");
            const bool frozen = state == u"frozen" || state == u"frozenSplit";
            // A pane that splits in neither direction is no pane. The function leaves before the
            // sheet's pane is touched, so its type stays ptNone.
            if (xs <= 0 && ys <= 0)
                return;
            TPane &pane = S.Pane();
            pane.PaneType = frozen ? ptFrozen : ptSplit;
            // Frozen panes split at a column and row; split ones at a distance in twips, as
            // both formats have it.
            pane.SplitColX = int(std::clamp(xs, 0.0, 65535.0));
            // Both distances are clamped while still doubles, so a huge value can not overflow the
            // conversion to int.
            pane.SplitRowY = int(std::clamp(ys, 0.0, 65535.0));
            // Frozen columns and rows beyond an Excel 97 sheet's are cut as its areas are: the
            // pane after them would start past the sheet's last column or row.
            const auto cutFrozen = [&](double at, int last, const char *what, int &split) {
                // The uncut value is tested, not the clamped one, so that the message can name the
                // real number. With 300 frozen columns, 300 is not below 256, so the split becomes
                // 255 and one column is left to scroll.
                if (!frozen || at < last + 1.0)
                    return;
                P.NotCarried << QStringLiteral("the %1 frozen %2 of the pane, cut to %3 (an Excel 97 sheet has %4 %2)")
                                    .arg(qint64(std::min(at, 1e9)))
                                    .arg(QLatin1StringView(what))
                                    .arg(last)
                                    .arg(last + 1);
                split = last;
            };
            cutFrozen(xs, kLastCol, "columns", pane.SplitColX);
            cutFrozen(ys, kLastRow, "rows", pane.SplitRowY);
            // Without a topLeftCell the scrolling pane starts right after the frozen part: two
            // frozen rows give TopRow 2. Split panes start at 0. A reference that can not be read
            // leaves these defaults in place.
            int col = frozen ? pane.SplitColX : 0, row = frozen ? pane.SplitRowY : 0;
            if (const QString top = attr(a, u"topLeftCell"); !top.isEmpty())
                cellRef(top, col, row);
            // cellRef() accepts columns up to 16383 and rows up to 1048575, so the result still
            // has to be brought into the smaller sheet.
            pane.LeftCol = std::clamp(col, 0, 255);
            pane.TopRow = std::clamp(row, 0, 65535);
            static const char *const names[4] = {"bottomRight", "topRight", "bottomLeft", "topLeft"};
            // The position in the table is the number of the pane, and 3, the top left one, is
            // used when the attribute is missing or unknown.
            int active = 3;
            const QString activePane = attr(a, u"activePane");
            for (int i = 0; i < 4; ++i)
                if (activePane == QLatin1StringView(names[i]))
                    active = i;
            pane.SetActivePane(active);
            // Only frozen panes need this flag in the sheet's options; the others in the word are
            // kept by reading it first.
            if (frozen)
                SetSheetOptions(S.Records(), GetSheetOptions(S.Records()) | soFrozenPanes);
            return;
        }
    }

    // Turns each hyperlink element into a link of the model. A link may have a target, found
    // through the sheet's relationships, a place (location), or both; the text of the target
    // decides which kind of address is set.
    void Hyperlinks(const QString &xml)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        int lost = 0;
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement || local(x.qualifiedName()) != u"hyperlink")
                continue;
            const QXmlStreamAttributes a = x.attributes();
            int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
            if (!readRef(attr(a, u"ref"), c1, r1, c2, r2)) {
                ++lost;
                continue;
            }
            if (c1 > kLastCol || r1 > kLastRow) {
                ++lost;
                continue;
            }
            QString target;
            // The id is the relationship's, written as "r:id" or with another prefix. If no
            // relationship has it, the target stays empty, and the link is then treated as a place
            // in the workbook or, with no location either, counted as lost.
            if (const QString id = attr(a, u"id"); !id.isEmpty()) {
                for (const TXLSRelation &r : P.Relations)
                    if (r.Id == id)
                        target = r.Target;
            }
            QString location = attr(a, u"location");
            if (location.startsWith(u'#'))
                location.remove(0, 1);  // some writers put the "#" of a URL's place in front
            if (target.isEmpty() && location.isEmpty()) {
                ++lost;
                continue;
            }
            THyperlinks &links = S.Hyperlinks();
            // The link is added before its address is known because the setters work on it and may
            // raise. It is then the last in the list, so the handler below removes exactly this
            // one.
            THyperlink *l = links.Add();
            try {
                if (target.isEmpty()) {
                    // A place in the workbook: its text mark is the place itself, as Excel 97
                    // files have it (the address keeps the "#" the model gives it).
                    l->SetAddress(location);
                    l->SetTextMark(location);
                } else if (target.startsWith(QLatin1StringView("file:///"), Qt::CaseInsensitive)) {
                    l->SetFileAddress(target.mid(8).replace(u'/', u'\\'));
                } else if (target.startsWith(QLatin1StringView("\\\\")) || target.contains(QLatin1StringView("://")) ||
                           target.startsWith(QLatin1StringView("mailto:"), Qt::CaseInsensitive) ||
                           target.startsWith(QLatin1StringView("www."), Qt::CaseInsensitive)) {
                    // The setter chooses the kind of link from the text, so the kind is checked
                    // afterwards. Anything but a URL or a network path is refused.
                    l->SetAddress(target);
                    if (l->HyperlinkType != hltURL && l->HyperlinkType != hltUNC)
                        throw EXLSError("not a link Excel 97 holds");
                } else {
                    // What has no scheme and no leading "\\" is taken as a file path, often
                    // relative: "data/b.xls" becomes "data\b.xls".
                    l->SetFileAddress(QString(target).replace(u'/', u'\\'));
                }
                if (!target.isEmpty() && !location.isEmpty())
                    l->SetTextMark(location);
            } catch (const EPqrswError &) {
                links.Delete(links.Count() - 1);
                ++lost;
                continue;
            }
            l->Col1 = c1;
            l->Row1 = r1;
            // The top-left cell was tested above, so cutting the end leaves at least one cell.
            l->Col2 = std::min(c2, kLastCol);
            l->Row2 = std::min(r2, kLastRow);
            if (const QString d = attr(a, u"display"); !d.isEmpty())
                l->SetDescription(d);
            if (const QString t = attr(a, u"tooltip"); !t.isEmpty())
                l->SetToolTip(t);
        }
        if (lost > 0)
            P.NotCarried << QStringLiteral("%1 hyperlink(s) of a target or cell an Excel 97 file does not hold").arg(lost);
    }

    // One conditionalFormatting element: its rules by priority, three at most.
    void ConditionalFormats(const QString &xml)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        struct Rule {
            int priority = 0;
            QString type, op;
            int dxf = -1;
            bool stop = false;
            QStringList formulas;
        };
        QString sqref;
        // The rules are collected first because they must be sorted by priority before the first
        // three that fit are chosen; the order in the XML may differ.
        std::vector<Rule> rules;
        eachStart(x, [&](QStringView n, const QXmlStreamAttributes &a) {
            if (n == u"conditionalFormatting") {
                sqref = attr(a, u"sqref");
            } else if (n == u"cfRule") {
                Rule r;
                r.priority = attr(a, u"priority").toInt();
                r.type = attr(a, u"type");
                r.op = attr(a, u"operator");
                // -1 stands for no format, since 0 is a valid number and names the first one.
                r.dxf = attr(a, u"dxfId").isEmpty() ? -1 : attr(a, u"dxfId").toInt();
                r.stop = flag(a, u"stopIfTrue");
                rules.push_back(r);
            } else if (n == u"formula" && !rules.empty()) {
                // A formula belongs to the rule opened last. The test for an empty list passes
                // over a formula that stands before any rule.
                rules.back().formulas << x.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        });
        // A stable sort keeps rules of equal priority in the order of the XML.
        std::stable_sort(rules.begin(), rules.end(), [](const Rule &a, const Rule &b) { return a.priority < b.priority; });
        TConditionalFormats &list = S.ConditionalFormats();
        // The format is added first so that its own area list can be filled. Each early exit
        // below, and the case where no rule was carried, has to delete it again; it is the last
        // entry then.
        TConditionalFormat *f = list.Add();
        if (!readSqref(sqref, f->Areas)) {
            list.Delete(list.Count() - 1);
            P.NotCarried << QStringLiteral("the conditional format of %1 (no cells of an Excel 97 sheet)").arg(sqref);
            return;
        }
        if (f->Areas.Count() > TConditionalFormats::MaxAreas) {
            const int areas = f->Areas.Count();
            list.Delete(list.Count() - 1);
            P.NotCarried << QStringLiteral("a conditional format of %1 areas (more than an Excel 97 record holds)").arg(areas);
            return;
        }
        // The rule types Excel 97 does not know that test a formula of their own are carried
        // as that formula; scales, bars, icons, top n, averages and duplicates are not.
        static const char *const formulaTypes[] = {"expression", "containsText", "notContainsText", "beginsWith", "endsWith",
                                                   "containsBlanks", "notContainsBlanks", "containsErrors", "notContainsErrors",
                                                   "timePeriod"};
        static const char *const operators[8] = {"between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan",
                                                 "greaterThanOrEqual", "lessThanOrEqual"};
        // Serves both as the number of rules carried and as the index of the next free slot. It is
        // raised at the end of the loop body only, so a rule that drops out leaves its slot to the
        // next one.
        int used = 0;
        // Rules before the last one carried that let the rules after them apply too.
        int through = 0;
        bool lastStops = true;
        std::map<QString, int> lost;
        for (const Rule &r : rules) {
            const bool cell = r.type == u"cellIs";
            const bool formula = std::any_of(std::begin(formulaTypes), std::end(formulaTypes),
                                             [&](const char *k) { return r.type == QLatin1StringView(k); });
            if ((!cell && !formula) || r.formulas.isEmpty()) {
                ++lost[r.type.isEmpty() ? QStringLiteral("unknown") : r.type];
                continue;
            }
            // Tested after the rule type, so rules of a kind that can not be carried do not use up
            // the three places.
            if (used == 3) {
                ++lost[QStringLiteral("beyond three")];
                continue;
            }
            int op = 0;
            if (cell) {
                // The operator code is the position plus one, "between" being 1; 0 means the name
                // was not found, and the rule is lost.
                for (int i = 0; i < 8; ++i)
                    if (r.op == QLatin1StringView(operators[i]))
                        op = i + 1;
                if (op == 0) {
                    ++lost[r.type];
                    continue;
                }
            }
            // The slot is cleared first because a rule that failed before may have used it. Kind
            // and operator are set ahead of the formulas.
            TCondFmtData &c = f->Condition(used);
            c = TCondFmtData();
            c.SetCompareCell(cell);
            if (cell)
                c.SetCompOperator(TConditionOperator(op));
            try {
                f->SetFormula1(used, r.formulas[0]);
                // Only codes 1 and 2, "between" and "notBetween", compare with two values, so a
                // second formula of any other rule is not used.
                if (cell && op <= 2 && r.formulas.size() > 1)
                    f->SetFormula2(used, r.formulas[1]);
            } catch (const EPqrswError &) {
                c = TCondFmtData();
                ++lost[QStringLiteral("with a formula Excel 97 does not hold")];
                continue;
            }
            bool plain = true;
            // A number beyond the list is treated like no format at all: nothing is set on the
            // condition.
            if (r.dxf >= 0 && std::size_t(r.dxf) < Dxfs.size())
                plain = applyDxf(Dxfs[std::size_t(r.dxf)], c, FInexact);
            if (!plain)
                ++FDxfParts;
            if (!c.Used()) {
                // A rule that changes nothing Excel 97 shows (a number format alone).
                c = TCondFmtData();
                ++lost[QStringLiteral("without a font, border or fill")];
                continue;
            }
            // For three carried rules where the first does not stop, lastStops is false when the
            // second arrives, so through becomes 1. Whether the last carried rule stops has no
            // effect, as nothing comes after it. Rules that were lost do not count.
            if (!lastStops)
                ++through;
            lastStops = r.stop;
            ++used;
        }
        if (used == 0)
            list.Delete(list.Count() - 1);
        // An Excel 97 format applies its first true condition only; a package's rules all apply
        // unless one stops the others.
        if (through > 0)
            P.NotCarried << QStringLiteral("the %1 rules of %2 apply the first that is true only (the package applies every rule that is true)")
                                .arg(used)
                                .arg(sqref);
        for (const auto &[what, n] : lost)
            P.NotCarried << QStringLiteral("%1 conditional format rule(s) of %2 (%3)").arg(n).arg(sqref, what);
        if (FDxfParts > 0) {
            P.NotCarried << QStringLiteral("the number formats, alignment or gradients of %1 conditional format rule(s) of %2")
                                .arg(FDxfParts)
                                .arg(sqref);
            // The count is for one conditionalFormatting element, as the message names its cells,
            // so it starts again at 0. The inexact colours are added up over the sheet instead.
            FDxfParts = 0;
        }
    }

    void Validations(const QString &xml)
    {
        QXmlStreamReader x;
        openKept(x, xml);
        static const char *const types[8] = {"none", "whole", "decimal", "list", "date", "time", "textLength", "custom"};
        static const char *const styles[3] = {"stop", "warning", "information"};
        static const char *const operators[8] = {"between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan",
                                                 "greaterThanOrEqual", "lessThanOrEqual"};
        TDataValidations &list = S.Validations();
        int lost = 0, cut = 0;
        // Excel 97 holds at most 32 characters in a title and 255 in a message.
        bool textCut = false;
        // Returns the text unchanged when it fits. If the last character kept would be the first
        // half of a surrogate pair, one less is kept: a title of 33 with such a half in place 32
        // is cut to 31.
        const auto limited = [&textCut](const QString &text, int most) {
            if (text.size() <= most)
                return text;
            textCut = true;
            // A surrogate pair is not split.
            return text.left(text[most - 1].isHighSurrogate() ? most - 1 : most);
        };
        // The validation being filled is the last in the list. Its element starts it, its formulas
        // follow as separate elements, and finish() closes it when the next one starts or the loop
        // has ended.
        TDataValidation *v = nullptr;
        bool bad = false;
        const auto finish = [&] {
            // Areas beyond what the validation's record holds leave the validation out.
            if (v && !bad) {
                // The record is built only to learn whether that raises; its result is not used
                // here.
                try {
                    v->RecordData();
                } catch (const EPqrswError &) {
                    bad = true;
                }
            }
            if (v && bad) {
                // Deleting the last entry removes the right one, because finish() runs before the
                // next one is added. A validation that is dropped counts as lost and not also as
                // cut.
                list.Delete(list.Count() - 1);
                ++lost;
            } else if (v && textCut) {
                ++cut;
            }
            v = nullptr;
            bad = false;
            textCut = false;
        };
        eachStart(x, [&](QStringView n, const QXmlStreamAttributes &a) {
            if (n == u"dataValidation") {
                finish();
                v = list.Add();
                const QString type = attr(a, u"type").isEmpty() ? QStringLiteral("none") : attr(a, u"type");
                // A type that is missing or unknown becomes entry 0, "none". It has to be set
                // before the formulas are read, since the treatment of list items below asks for
                // it.
                v->SetValidationType(TValidationType(std::max(0, nameIndex(types, type, 0))));
                v->SetValidationStyle(TValidationStyle(nameIndex(styles, attr(a, u"errorStyle"), 0)));
                v->SetValidationOperator(TValidationOperator(nameIndex(operators, attr(a, u"operator"), 0)));
                // The bits are 1 for blanks allowed, 2 for showDropDown, 4 for the input message
                // and 8 for the error message. A missing attribute leaves its bit clear.
                v->SetOptions((flag(a, u"allowBlank") ? 1 : 0) | (flag(a, u"showDropDown") ? 2 : 0) |
                              (flag(a, u"showInputMessage") ? 4 : 0) | (flag(a, u"showErrorMessage") ? 8 : 0));
                v->SetErrorTitle(limited(attr(a, u"errorTitle"), TDataValidation::MaxTitle));
                v->SetErrorMsg(limited(attr(a, u"error"), TDataValidation::MaxMessage));
                v->SetInputTitle(limited(attr(a, u"promptTitle"), TDataValidation::MaxTitle));
                v->SetInputMsg(limited(attr(a, u"prompt"), TDataValidation::MaxMessage));
                bad = !readSqref(attr(a, u"sqref"), v->Areas);
            } else if (v && (n == u"formula1" || n == u"formula2")) {
                // The name is a view of the reader's text, which reading the element moves on.
                const bool first = n == u"formula1";
                // Only a list given as quoted text, such as "Yes,No", has its commas changed. A
                // list that names cells does not start with a quote, and its commas are part of
                // the formula.
                QString text = x.readElementText(QXmlStreamReader::IncludeChildElements);
                // A list's items are divided by commas here, by NUL characters in Excel 97.
                if (first && v->ValidationType() == vtList && text.startsWith(u'"'))
                    text.replace(u',', QChar(0));
                try {
                    if (first)
                        v->SetExpression1(text);
                    else
                        v->SetExpression2(text);
                } catch (const EPqrswError &) {
                    bad = true;
                }
            }
        });
        // Closes the last validation, which no further element has closed; the two counts are
        // complete only after this.
        finish();
        if (lost > 0)
            P.NotCarried << QStringLiteral("%1 data validation(s) with a formula or area Excel 97 does not hold").arg(lost);
        if (cut > 0)
            P.NotCarried << QStringLiteral("the titles or messages of %1 data validation(s), cut to the 32 characters of a title "
                                           "or 255 of a message Excel 97 holds")
                                .arg(cut);
    }

    // A part of the package read (empty when it is missing or too large).
    QByteArray part(const QString &name)
    {
        // The archive is opened only when a sheet first needs a part, so a package without notes
        // is not opened here at all. It then stays open for the sheets that follow.
        if (!Zip) {
            Zip.emplace();
            try {
                Zip->OpenStream(&PackageBytes);
            } catch (const EPqrswError &) {
                return {};
            }
        }
        const int i = Zip->IndexOf(name);
        // The size stated in the archive's directory is tested before anything is expanded. A
        // missing part, one too large and one that fails to expand all give empty bytes, and
        // callers do not tell these apart.
        if (i < 0 || Zip->Zip().Entries()[i].Size() > kMaxNotesPart)
            return {};
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        try {
            Zip->ExtractToStream(name, out);
        } catch (const EPqrswError &) {
            return {};
        }
        return out.data();
    }

    // The part the sheet's part names by a relationship of the type given, wherever the
    // sheet's part is.
    QString target(const QString &typeEnd)
    {
        // The first relationship of the type wins. External ones are passed over, as their targets
        // are not parts of the package.
        for (const TXLSRelation &r : P.Relations)
            if (r.ShortType() == typeEnd && r.TargetMode != u"External")
                return P.TargetPart(r);
        return {};
    }

    // The notes: the comments part's texts and authors, shown or hidden as the VML shapes of
    // the same cells say.
    void Notes(const QString &)
    {
        // The element's XML is not needed: it only tells that the sheet has notes, and both parts
        // are found by the type of their relationship.
        const QString commentsName = target(QStringLiteral("comments"));
        const QString vmlName = target(QStringLiteral("vmlDrawing"));
        // Keyed by column, then row, both 0-based, the same order the lookup for each comment
        // uses. The VML part is therefore read before the comments.
        std::map<std::pair<int, int>, bool> visible;
        int otherShapes = 0;
        if (!vmlName.isEmpty()) {
            const QByteArray vml = part(vmlName);
            QXmlStreamReader x(vml);
            x.setNamespaceProcessing(false);
            bool note = false, shown = false;
            int row = -1, col = -1;
            while (!x.atEnd()) {
                const auto t = x.readNext();
                const QStringView n = local(x.qualifiedName());
                if (t == QXmlStreamReader::StartElement) {
                    if (n == u"ClientData") {
                        // Only shapes of the type "Note" belong to comments; each other one is
                        // counted. Row, column and visibility are set back here so that a shape
                        // lacking one does not take over the value of the shape before.
                        note = attr(x.attributes(), u"ObjectType") == u"Note";
                        shown = false;
                        row = col = -1;
                        if (!note)
                            ++otherShapes;
                    } else if (n == u"Row") {
                        row = x.readElementText().trimmed().toInt();
                    } else if (n == u"Column") {
                        col = x.readElementText().trimmed().toInt();
                    } else if (n == u"Visible") {
                        // The presence of the element alone means shown; its text is not looked
                        // at.
                        shown = true;
                    }
                } else if (t == QXmlStreamReader::EndElement && n == u"ClientData" && note) {
                    // Stored at the end tag, since row, column and visibility are children that
                    // may come in any order.
                    visible[{col, row}] = shown;
                }
            }
        }
        if (otherShapes > 0)
            P.NotCarried << QStringLiteral("%1 shape(s) or control(s) of the VML drawing").arg(otherShapes);
        if (commentsName.isEmpty())
            return;
        const QByteArray comments = part(commentsName);
        QXmlStreamReader x(comments);
        x.setNamespaceProcessing(false);
        QStringList authors;
        int lost = 0, formatted = 0, full = 0;
        TDrwNotes &notes = S.DrawingObjects().Notes();
        while (!x.atEnd()) {
            if (x.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QStringView n = local(x.qualifiedName());
            if (n == u"author") {
                // A comment names its author by the position in this list, so empty names are kept
                // too.
                authors << x.readElementText();
                continue;
            }
            if (n != u"comment")
                continue;
            const QXmlStreamAttributes a = x.attributes();
            int col = 0, row = 0;
            // The cell is judged first, but the comment is still read to its end below, so the
            // reader is past it even when the note is dropped.
            const bool at = cellRef(attr(a, u"ref"), col, row) && col <= kLastCol && row <= kLastRow;
            const int author = attr(a, u"authorId").toInt();
            // The text: the t elements of the comment's runs (phonetic runs left aside).
            QString text;
            int runs = 0, depth = 1, phonetic = 0;
            // The depth starts at 1 for the comment itself and the loop ends when it reaches 0.
            // For a text, run and t element inside it goes 1, 2, 3, stays 3 over the t, then falls
            // to 0 at the comment's end tag.
            while (!x.atEnd() && depth > 0) {
                const auto t = x.readNext();
                const QStringView m = local(x.qualifiedName());
                if (t == QXmlStreamReader::StartElement) {
                    if (m == u"rPh") {
                        ++phonetic;
                    } else if (m == u"r") {
                        ++runs;
                    } else if (m == u"t" && phonetic == 0) {
                        // readElementText() also takes the end tag of the element, so the depth
                        // must not be raised for it; hence the continue. Inside a phonetic run a t
                        // element is counted like any other and its text is left out.
                        text += x.readElementText();
                        continue;
                    }
                    ++depth;
                } else if (t == QXmlStreamReader::EndElement) {
                    if (m == u"rPh")
                        --phonetic;
                    --depth;
                }
            }
            if (!at) {
                ++lost;
                continue;
            }
            // A drawing holds about a thousand shapes: the notes beyond are named, not carried.
            TDrwNote *note = nullptr;
            try {
                // An author number outside the list gives a note without an author. When the
                // drawing is full the loop goes on, so the message can give the true number of
                // notes left out.
                note = notes.Add(col, row, text, author >= 0 && author < authors.size() ? authors[author] : QString());
            } catch (const EXLSError &) {
                ++full;
                continue;
            }
            // A single run counts as plain text; only a note of two or more runs is reported as
            // having lost its formats.
            if (runs > 1)
                ++formatted;
            // A comment without a matching shape keeps the visibility the model gave it.
            const auto v = visible.find({col, row});
            if (v != visible.end() && v->second)
                note->SetAlwaysVisible(true);
        }
        // An empty part ends with the premature-end error as well, and that case has its own
        // message just below.
        if (x.hasError() && x.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            P.NotCarried << QStringLiteral("the notes after an error in the comments part (%1)").arg(x.errorString());
        if (comments.isEmpty())
            P.NotCarried << QStringLiteral("notes (comments) of a part that could not be read");
        if (lost > 0)
            P.NotCarried << QStringLiteral("%1 note(s) beyond the cells of an Excel 97 sheet").arg(lost);
        if (full > 0)
            P.NotCarried << QStringLiteral("%1 note(s) beyond the shapes an Excel 97 drawing holds").arg(full);
        if (formatted > 0)
            P.NotCarried << QStringLiteral("the text formats of %1 note(s), written as plain text").arg(formatted);
    }

    TSheet &S;
    TXLSSheetPackage &P;
    const std::vector<QString> &Dxfs;
    std::optional<TXLSZipArchive> &Zip;
    QBuffer &PackageBytes;
    // Raised by colorIndex() for colours of conditional formats on this sheet, and reported once
    // at the end of Run(). The tab colour uses a counter of its own.
    int FInexact = 0;
    // Rules of the current conditionalFormatting element whose format had parts that were not
    // carried; set back to 0 once they are reported.
    int FDxfParts = 0;
};

} // namespace

// Carries the workbook's protection first, then goes through the model's sheets and lets a
// SheetCarry fill each one that has package data. The protection is written again on every call,
// while a sheet is done once.
void XLSCarryPackageSheets(TXLSWorkbook &workbook)
{
    TXLSPackageData &p = workbook.PackageData();
    // The workbook's protection: of its structure (PROTECT) and windows (WINDOWPROTECT), the
    // password as the 16-bit hash Excel 97 holds (PASSWORD).
    for (const TXLSKeptElement &e : p.WorkbookElements) {
        if (e.Tag != u"workbookProtection" || e.IsMarker())
            continue;
        QXmlStreamReader x;
        openKept(x, e.Xml);
        // The loop has no body: it only moves the reader to the first element, whose attributes
        // are then read.
        while (!x.atEnd() && x.readNext() != QXmlStreamReader::StartElement) {
        }
        const QXmlStreamAttributes a = x.attributes();
        TRecordStorageGlobals &g = workbook.GlobalRecords();
        // Both records are written even when the attribute is missing, which stores false.
        g.SetBool(XLSRec::PROTECT, flag(a, u"lockStructure"));
        g.SetBool(XLSRec::WINDOWPROTECT, flag(a, u"lockWindows"));
        bool ok = false;
        const uint hash = attr(a, u"workbookPassword").toUInt(&ok, 16);
        if (ok && hash <= 0xFFFF)
            g.SetWord(XLSRec::PASSWORD, 0, std::uint16_t(hash));
        // True as well when there is no password at all. It is false when the package has a hash
        // of another kind and no 16-bit one that reads.
        p.WorkbookProtectionCarried = ok || attr(a, u"workbookHashValue").isEmpty();
    }
    // Placed after the protection, so that it is carried even if no sheet has package data.
    if (p.Sheets.empty())
        return;
    const std::vector<QString> dxfs = differentialFormats(p);
    std::optional<TXLSZipArchive> zip;
    // The buffer reads the package bytes where they are, without a copy, so those bytes must not
    // change until the loop has ended.
    QBuffer bytes(&p.Package);
    bytes.open(QIODevice::ReadOnly);
    for (int i = 0; i < workbook.Sheets().Count(); ++i) {
        TSheet *sheet = workbook.Sheets()[i];
        // Sheets are matched by their ID and not by position, so moving or deleting sheets in the
        // model does not mix up their data. A sheet the package does not know is passed over.
        const auto found = p.Sheets.find(sheet->ID());
        if (found == p.Sheets.end() || found->second.CarryDone || !found->second.KeptPart.isEmpty())
            continue;
        // Set before the work starts, so that a sheet whose carrying raises is not done a second
        // time, which would add its page breaks again.
        found->second.CarryDone = true;
        SheetCarry(*sheet, found->second, dxfs, zip, bytes).Run();
    }
}
