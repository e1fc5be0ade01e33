// The package writer: each part is built as UTF-8 XML text, then the package is put together
// in one pass (the parts of the package read before that the writer does not make, then its
// own), so that no part is ever replaced inside the archive.
#include "XLSOOXML.h"

#include "XLSOOXMLLinks.h"
#include "XLSOOXMLSheetModel.h"
#include "XLSPackageData.h"
#include "XLSZip.h"

#include "../XLSByteReader.h"
#include "../XLSCell.h"
#include "../XLSError.h"
#include "../XLSFonts.h"
#include "../XLSFormulaFunctions.h"
#include "../XLSNames.h"
#include "../XLSSheetCondFmt.h"
#include "../XLSSheetColumnsRows.h"
#include "../XLSUtils.h"
#include "../XLSWorkbook.h"
#include "../XLSWriteBIFF.h"
#include "../../platform/ParallelFor.h"

#include <QBuffer>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <unordered_map>

namespace {

// The first three are namespace URIs: the default one of the spreadsheet parts, the one bound to
// the prefix r for r:id attributes, and the one of the .rels parts. kRelType is only a prefix. It
// ends in a slash so that a short type name such as "worksheet" can be appended to give a
// relationship's full type.
const char *const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char *const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char *const kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char *const kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Starts the parts built as text here. It declares UTF-8, so text must reach a part through toUtf8
// and no other conversion.
const char *const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Indexed by the border style number, so the order is fixed: 1 is "thin", 13 is "slantDashDot".
// borderXml treats 0 and anything from 14 up as no line, which keeps the index inside the table.
const char *const kBorderStyles[14] = {"none",       "thin",         "medium",        "dashed",
                                       "dotted",     "thick",        "double",        "hair",
                                       "mediumDashed", "dashDot",    "mediumDashDot", "dashDotDot",
                                       "mediumDashDotDot", "slantDashDot"};
// Indexed by the fill pattern number. fillXml turns a number of 19 or more into 0 before it looks
// here.
const char *const kPatterns[19] = {"none",         "solid",          "mediumGray",     "darkGray",
                                   "lightGray",    "darkHorizontal", "darkVertical",   "darkDown",
                                   "darkUp",       "darkGrid",       "darkTrellis",    "lightHorizontal",
                                   "lightVertical", "lightDown",     "lightUp",        "lightGrid",
                                   "lightTrellis", "gray125",        "gray0625"};
// Indexed by a defined name's built-in code. Workbook puts "_xlnm." in front, so code 6 is written
// as "_xlnm.Print_Area". A code of 14 or more does not index this table.
const char *const kBuiltInNames[14] = {"Consolidate_Area", "Auto_Open",     "Auto_Close",
                                       "Extract",          "Database",      "Criteria",
                                       "Print_Area",       "Print_Titles",  "Recorder",
                                       "Data_Form",        "Auto_Activate", "Auto_Deactivate",
                                       "Sheet_Title",      "_FilterDatabase"};

// Content types by kind of part. ContentTypes uses them only for parts that the package read does
// not already declare; kCtRels is given for the extension "rels" rather than for one part.
const char *const kCtWorkbook = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const char *const kCtWorksheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
const char *const kCtStyles = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
const char *const kCtStrings = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
const char *const kCtTheme = "application/vnd.openxmlformats-officedocument.theme+xml";
const char *const kCtCore = "application/vnd.openxmlformats-package.core-properties+xml";
const char *const kCtApp = "application/vnd.openxmlformats-officedocument.extended-properties+xml";
const char *const kCtRels = "application/vnd.openxmlformats-package.relationships+xml";

// Formula text of an Excel 97 file that refers to another workbook other than through a link of
// the package ("'C:\[file.xls]Sheet1'!A1", "'C:\file.xls'!NAME": a bracket other than a link's
// "[1]", or a folder's separator in a quoted name, outside string constants; sheet names hold
// neither), or to a sheet of one the file does not name ("#REF!!A1"). Such formulas keep their
// values.
bool refersToOtherWorkbook(const QString &text)
{
    // The scan follows two states, inside a string constant and inside a quoted name, and each
    // kind of quote counts only outside the other. A doubled quote needs no special case, because
    // it switches the state off and on again: 'It''s'!A1 is back outside the name at the
    // exclamation mark.
    bool inString = false, inName = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"' && !inName)
            inString = !inString;
        else if (c == u'\'' && !inString)
            inName = !inName;
        else if (!inString && c == u'[' && (!inName || text.at(i - 1) == u'\'')) {
            // Looks for digits between the brackets. In "[1]Sheet1!A1" k stops at the closing
            // bracket and the text is a link number; in "[Book.xls]S!A1" it does not move past the
            // first letter. The look back at i - 1 in the condition is in range, because inside a
            // quoted name at least the opening quote precedes.
            qsizetype k = i + 1;
            while (k < text.size() && text.at(k) >= u'0' && text.at(k) <= u'9')
                ++k;
            // No digit at all, digits up to the end of the text, or digits followed by anything
            // but the closing bracket: none of these is a link number, so the bracket holds a file
            // name.
            if (k == i + 1 || k >= text.size() || text.at(k) != u']')
                return true;
            // Goes on from the closing bracket, so the rest of the text is still searched; a
            // formula may name a link first and a file later.
            i = k;   // [n]: the package's link n
        } else if (!inString && (c == u'[' || (inName && (c == u'\\' || c == u'/'))))
            return true;
        else if (!inString && !inName && c == u'#' && QStringView(text).mid(i).startsWith(u"#REF!!"))
            return true;
    }
    return false;
}

// Workbook text such as names, formulas and format codes goes through here on its way into both
// attributes and element content, where a bare ampersand or angle bracket would break the part.
QString esc(const QString &s)
{
    return XLSEscapeXML(s);
}

// The same number text as in cells: the shortest that reads back to the same double, with a point
// whatever the locale, so 0.25 gives "0.25".
QString num(double v)
{
    return XLSNumberText(v);
}

// Makes one empty colour element named by tag. A kind that is not listed gives an empty string
// instead of an element, and fillXml relies on that to see that a fill has no colours.
QString colorXml(const char *tag, const TEx12Color &c)
{
    QString a;
    switch (c.kind) {
    case TEx12ColorKind::Automatic: a = QStringLiteral(" auto=\"1\""); break;
    case TEx12ColorKind::Indexed: a = QStringLiteral(" indexed=\"%1\"").arg(c.index); break;
    case TEx12ColorKind::RGB:
        // Masks the value to its low 24 bits, pads it to six digits and puts the opaque alpha FF
        // in front: 0x80FF becomes "FF0080FF". The digits are made in an inner string so that
        // toUpper does not touch the attribute's name.
        a = QStringLiteral(" rgb=\"FF%1\"").arg(QStringLiteral("%1").arg(c.value & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper());
        break;
    case TEx12ColorKind::Theme: a = QStringLiteral(" theme=\"%1\"").arg(c.value); break;
    default: return {};
    }
    // A tint lightens or darkens a definite colour, so it is left out for the automatic one and
    // when it is 0.
    if (c.tint != 0 && c.kind != TEx12ColorKind::Automatic)
        a += QStringLiteral(" tint=\"%1\"").arg(num(c.tint));
    return QStringLiteral("<%1%2/>").arg(QLatin1StringView(tag), a);
}

// Turns an Excel 97 style colour number into the package's form. 64, 0x7FFF and 0 give the
// automatic colour; any other number is kept as a palette index in eight bits, so 10 becomes
// indexed="10".
TEx12Color indexedColor(int index)
{
    TEx12Color c;
    if (index == 64 || index == 0x7FFF || index == 0) {
        c.kind = TEx12ColorKind::Automatic;
    } else {
        c.kind = TEx12ColorKind::Indexed;
        c.index = std::uint8_t(index);
    }
    return c;
}

// Serves both the font list of the styles part (tag "font") and the runs of rich strings (tag
// "rPr"). The two differ only in the outer tag and in the element that holds the font's name,
// which rich selects.
QString fontXml(const TXFont &f, const char *tag, bool rich)
{
    QString s = QStringLiteral("<%1>").arg(QLatin1StringView(tag));
    if (f.StyleBits() & TXFont::Bold) s += QStringLiteral("<b/>");
    if (f.StyleBits() & TXFont::Italic) s += QStringLiteral("<i/>");
    if (f.StyleBits() & TXFont::StrikeOut) s += QStringLiteral("<strike/>");
    // Only the extended font class has these four effects, a colour with theme and tint, and a
    // scheme. For a plain font ex is null and the older colour index is used below.
    const auto *ex = dynamic_cast<const TXFontEx12 *>(&f);
    if (ex) {
        if (ex->condense) s += QStringLiteral("<condense/>");
        if (ex->extend) s += QStringLiteral("<extend/>");
        if (ex->outline) s += QStringLiteral("<outline/>");
        if (ex->shadow) s += QStringLiteral("<shadow/>");
    }
    // Codes 0x21 and 0x22 are the accounting underlines. The default branch takes the plain single
    // underline, for which an element without val is enough.
    switch (f.Underline()) {
    case 0: break;
    case 2: s += QStringLiteral("<u val=\"double\"/>"); break;
    case 0x21: s += QStringLiteral("<u val=\"singleAccounting\"/>"); break;
    case 0x22: s += QStringLiteral("<u val=\"doubleAccounting\"/>"); break;
    default: s += QStringLiteral("<u/>"); break;
    }
    if (f.SubSuperScript() == 1) s += QStringLiteral("<vertAlign val=\"superscript\"/>");
    else if (f.SubSuperScript() == 2) s += QStringLiteral("<vertAlign val=\"subscript\"/>");
    // The size is held in twentieths of a point: 220 is written as 11.
    s += QStringLiteral("<sz val=\"%1\"/>").arg(num(f.Size20() / 20.0));
    // A colour set on the extended font wins over the index. Without one, the indexes 0x7F and 0
    // write no colour element at all, while 0x7FFF still passes and comes out as the automatic
    // colour.
    if (ex && ex->Color().kind != TEx12ColorKind::NotSet)
        s += colorXml("color", ex->Color());
    else if (f.ColorIndex() != 0x7F && f.ColorIndex() != 0)
        s += colorXml("color", indexedColor(f.ColorIndex()));
    s += QStringLiteral("<%1 val=\"%2\"/>").arg(rich ? QStringLiteral("rFont") : QStringLiteral("name"), esc(f.Name()));
    if (f.Family() != 0) s += QStringLiteral("<family val=\"%1\"/>").arg(f.Family());
    if (f.Charset() != 0 && f.Charset() != 1) s += QStringLiteral("<charset val=\"%1\"/>").arg(f.Charset());
    // Scheme 1 is the heading font of the theme; any other number except 0 is written as the body
    // font.
    if (ex && ex->scheme) s += QStringLiteral("<scheme val=\"%1\"/>").arg(ex->scheme == 1 ? "major" : "minor");
    s += QStringLiteral("</%1>").arg(QLatin1StringView(tag));
    return s;
}

// A fill or border as the written part has it, for the lists without repeats.
QString fillXml(const TFill &f)
{
    // A gradient takes the place of the pattern altogether, so the pattern and its two colours are
    // not looked at when one is present.
    if (f.Gradient) {
        const TGradientFill &g = *f.Gradient;
        QString s = QStringLiteral("<fill><gradientFill");
        if (!g.Path && g.Degree != 0)
            s += QStringLiteral(" degree=\"%1\"").arg(num(g.Degree));
        // A set edge makes the gradient a path one even if Path is false, because the four edges
        // have a meaning only there. Degree belongs to the linear kind and is written when Path is
        // false and the angle is not 0.
        if (g.Path || g.LeftSet || g.RightSet || g.TopSet || g.BottomSet) {
            s += QStringLiteral(" type=\"path\"");
            if (g.LeftSet) s += QStringLiteral(" left=\"%1\"").arg(num(g.Left));
            if (g.RightSet) s += QStringLiteral(" right=\"%1\"").arg(num(g.Right));
            if (g.TopSet) s += QStringLiteral(" top=\"%1\"").arg(num(g.Top));
            if (g.BottomSet) s += QStringLiteral(" bottom=\"%1\"").arg(num(g.Bottom));
        }
        s += u'>';
        for (const TGradientStop &st : g.Stops)
            s += QStringLiteral("<stop position=\"%1\">%2</stop>").arg(num(st.position), colorXml("color", st.color));
        return s + QStringLiteral("</gradientFill></fill>");
    }
    const int p = f.Pattern < 19 ? f.Pattern : 0;
    QString inner = colorXml("fgColor", f.ForeColor) + colorXml("bgColor", f.BackColor);
    // With no pattern, or no colour to give, the short form is written. Colours left over on an
    // unfilled cell are dropped this way, so such fills all have the same text and share one place
    // in the list.
    if (p == 0 || inner.isEmpty())
        return QStringLiteral("<fill><patternFill patternType=\"%1\"/></fill>").arg(QLatin1StringView(kPatterns[p]));
    return QStringLiteral("<fill><patternFill patternType=\"%1\">%2</patternFill></fill>")
        .arg(QLatin1StringView(kPatterns[p]), inner);
}

QString borderXml(const TBorder &b)
{
    // Options holds bits: 1 for the rising diagonal, 2 for the falling one, 4 for outline. They
    // are attributes of the border, whereas the diagonal's line style is a child element below.
    QString s = QStringLiteral("<border");
    if (b.Options & 1) s += QStringLiteral(" diagonalUp=\"1\"");
    if (b.Options & 2) s += QStringLiteral(" diagonalDown=\"1\"");
    if (b.Options & 4) s += QStringLiteral(" outline=\"1\"");
    s += u'>';
    // The order in which the schema wants a border's sides. The loop goes by this table and not by
    // the numbering of Side, so changing that enumeration does not reorder the output.
    static const std::pair<const char *, TBorder::Side> order[] = {
        {"left", TBorder::Left}, {"right", TBorder::Right}, {"top", TBorder::Top},
        {"bottom", TBorder::Bottom}, {"diagonal", TBorder::Diagonal}};
    for (const auto &[tag, side] : order) {
        const TBorderSide &bs = b.Sides[std::size_t(side)];
        // A side without a line is still written, as an empty element. Equal borders thus give
        // equal text, which is what lets the list of distinct borders fold them into one.
        if (bs.Style == 0 || bs.Style >= 14) {
            s += QStringLiteral("<%1/>").arg(QLatin1StringView(tag));
            continue;
        }
        s += QStringLiteral("<%1 style=\"%2\">%3</%1>")
                 .arg(QLatin1StringView(tag), QLatin1StringView(kBorderStyles[bs.Style]), colorXml("color", bs.Color));
    }
    return s + QStringLiteral("</border>");
}

// A condition's differential format: its font, border and fill parts that are set.
QString dxfXml(const TCondFmtData &c)
{
    QString s = QStringLiteral("<dxf>");
    // Each of the three blocks is written only if the condition sets something in it. What is left
    // out stays as the cell's own format has it.
    if (c.FmtFont.Changed) {
        const TCondFmtFont &f = c.FmtFont;
        QString font;
        const unsigned style = f.FontStyle();
        if (style & xfsBold) font += QStringLiteral("<b/>");
        if (style & xfsItalic) font += QStringLiteral("<i/>");
        if (style & xfsStrikeOut) font += QStringLiteral("<strike/>");
        static const char *const underlines[5] = {"none", "single", "double", "singleAccounting", "doubleAccounting"};
        // The table is indexed by the underline number of the condition's font, 0 to 4. These are
        // not the codes of a cell font, where the accounting kinds are 0x21 and 0x22, so the
        // switch in fontXml can not be shared.
        if (f.Underline() != xulNone) font += QStringLiteral("<u val=\"%1\"/>").arg(QLatin1StringView(underlines[f.Underline()]));
        if (f.Escapment() == 1 || f.Escapment() == 2)
            font += QStringLiteral("<vertAlign val=\"%1\"/>").arg(f.Escapment() == 1 ? "superscript" : "subscript");
        if (f.Height20() > 0) font += QStringLiteral("<sz val=\"%1\"/>").arg(num(f.Height20() / 20.0));
        // Only the numbers 0 to 63 give a colour element. Of these 0 comes out as automatic,
        // because indexedColor makes it so.
        if (f.Color() != 64 && f.Color() != 0x7FFF && f.Color() >= 0 && f.Color() < 64)
            font += colorXml("color", indexedColor(f.Color()));
        // Changed may be set without any part that is written here; an empty font element is then
        // avoided.
        if (!font.isEmpty())
            s += QStringLiteral("<font>") + font + QStringLiteral("</font>");
    }
    if (c.FmtPattern.Used()) {
        const TCondFmtPattern &p = c.FmtPattern;
        TFill fill;
        // Colours without a pattern fill the cell whole.
        fill.Pattern = std::uint8_t(p.Flags[0] && p.FillPattern() < 19 ? p.FillPattern() : 1);
        // Flags 1 and 2 tell separately whether the two colours are given. A colour not given
        // stays as a new TFill has it.
        if (p.Flags[1]) fill.ForeColor = indexedColor(p.ForeColor());
        if (p.Flags[2]) fill.BackColor = indexedColor(p.BackColor());
        s += fillXml(fill);
    }
    if (c.FmtBorder.Used()) {
        const TCondFmtBorder &b = c.FmtBorder;
        TBorder border;
        // The three arrays and Lines run in step: the same k means left, right, top and bottom in
        // turn. Only a side that the condition marks is set; the others keep the state of a new
        // TBorder and borderXml decides how to write them.
        const int styles[4] = {b.LeftStyle(), b.RightStyle(), b.TopStyle(), b.BottomStyle()};
        const int colors[4] = {b.LeftColor(), b.RightColor(), b.TopColor(), b.BottomColor()};
        const TBorder::Side sides[4] = {TBorder::Left, TBorder::Right, TBorder::Top, TBorder::Bottom};
        for (int k = 0; k < 4; ++k) {
            if (!b.Lines[std::size_t(k)])
                continue;
            border.Sides[std::size_t(sides[k])].Style = std::uint8_t(styles[k]);
            border.Sides[std::size_t(sides[k])].Color = indexedColor(colors[k]);
        }
        s += borderXml(border);
    }
    return s + QStringLiteral("</dxf>");
}

// A list of distinct element texts.
struct TextList {
    // The two members change together in add: items keeps the order for writing, index finds the
    // place of a text again. A text's place is the id other elements name it by, so items must
    // never be reordered or shortened.
    QStringList items;
    std::map<QString, int> index;
    // Returns the place of the text, adding it if it is new. With two fills in the list a third
    // distinct one gets 2, and the same text given again gets 2 once more without growing the
    // list.
    int add(const QString &s)
    {
        const auto it = index.find(s);
        if (it != index.end())
            return it->second;
        items << s;
        return index[s] = int(items.size() - 1);
    }
};

// A part waits in one of two forms: its bytes in Data, or an empty Data and a valid future in
// Deflated. Run tests valid() to tell them apart, and a future left to its default is not valid.
// The order of the parts in the list is their order in the archive.
struct Part {
    Part(QString name, QByteArray data, std::shared_future<TXLSZip::TDeflated> deflated = {})
        : Name(std::move(name)), Data(std::move(data)), Deflated(std::move(deflated))
    {
    }
    QString Name;
    QByteArray Data;
    // A large part is deflated on a thread of its own while the next is made.
    std::shared_future<TXLSZip::TDeflated> Deflated;
};

class Writer {
public:
    // Keeps references only, so the workbook must outlive the writer. The lists, counters and ids
    // are filled once and never reset, so a writer is good for one Run.
    explicit Writer(TXLSWorkbook &w) : W(w), P(w.PackageData()) {}
    void Run(QIODevice &out);

private:
    // For the parts that are small enough to be held as bytes and compressed at the end, when the
    // archive is written.
    void Add(const QString &name, const QString &text) { FParts.push_back({name, text.toUtf8()}); }
    // Adds a large part, deflated beside the writer's work (a few parts at a time).
    void AddDeflating(const QString &name, QByteArray bytes)
    {
        // Waits for the oldest parts until fewer than two are pending, or fewer than one on a
        // single core. This bounds how many sheet texts are in memory at once. The test for an
        // empty queue ends the loop whatever the number of cores.
        while (!FDeflating.empty() && FDeflating.size() >= std::min(2u, platform::machineCores())) {
            FDeflating.front().wait();
            FDeflating.pop_front();
        }
        // The task gets a pointer to the member and not to this call's locals, since it runs on
        // after the call has returned.
        const TXLSZip *zip = &FDeflater;
        // The bytes are moved into the task rather than copied, and mutable is what allows them to
        // be moved on inside it. std::launch::async forces a thread; without it the work could be
        // put off until the result is asked for.
        auto future = std::async(std::launch::async, [zip, name, bytes = std::move(bytes)]() mutable {
            const QByteArray text = std::move(bytes);  // freed once deflated
            return zip->Deflate(text, name);
        }).share();
        // The future is shared by the waiting queue and the part. The part takes its place in the
        // list now, so the archive's order does not depend on which thread is done first.
        FDeflating.push_back(future);
        FParts.push_back({name, QByteArray(), future});
    }
    void Styles();
    void Strings();
    void Workbook(const QStringList &sheetIds);
    void ExternalLinks(TXLSRelations &rels, std::set<QString> &ids, const std::function<bool(const QString &)> &kept);
    QByteArray Sheet(int index);
    void SheetData(TSheet *sheet, QByteArray &out);
    int StyleOf(int formatIndex) const;
    void AddDxfs();
    void ContentTypes(const std::set<QString> &names);

    TXLSWorkbook &W;
    TXLSPackageData &P;
    // Must stay declared before FDeflating and FParts. Members are destroyed in reverse order, and
    // the last copy of a std::async future waits for its task when it goes; so if a save ends in
    // an exception, the threads are finished before the object they point to is gone.
    TXLSZip FDeflater;  // its compression settings, for the parts deflated ahead
    std::deque<std::shared_future<TXLSZip::TDeflated>> FDeflating;
    std::vector<Part> FParts;
    // From a string's table entry to its place in the shared strings, with FStringOrder as the way
    // back. Strings fills both; SheetData only reads them.
    std::unordered_map<const TSSTEntry *, int> FStrings;
    std::vector<const TSSTEntry *> FStringOrder;
    // In a workbook that is not older, a format's index less this base is its place in cellXfs:
    // format 22 has place 1 and format 25 has place 4.
    int FStyleBase = 21;
    // The format written as entry 0 of cellXfs, which a cell without a style attribute takes.
    int FDefaultCellFormat = 21;
    // Set by Run when the workbook was read from an older version than the one it has now. It
    // chooses between the two ways of numbering cell formats and leaves the kept style formats and
    // theme aside.
    bool FOlder = false;
    // An older file's cell formats by their place in cellXfs: every format after the default
    // one that is not a style format (xlwt puts cell formats at 16 to 20, where Excel keeps
    // its built-in styles).
    std::vector<int> FOlderStyles;
    QStringList FKeptNames;
    // The styles part as made, the place of the differential formats in it, those of the
    // package read (their count) and those the sheet models add.
    QString FStyles;
    // The place of the styles part in FParts, through which AddDxfs replaces its bytes. Nothing
    // may be inserted ahead of that part until AddDxfs has run; Run puts the copied parts in front
    // only afterwards.
    std::size_t FStylesPart = 0;
    qsizetype FDxfAt = 0;
    // The number of differential formats the package read brought. Those of the sheet models are
    // numbered from here, so with 3 kept the first new one is 3.
    int FDxfBase = 0;
    bool FKeptDxfs = false;
    TextList FDxfs;
    // Parts made from the sheet models: their numbers, relationships by sheet, content types.
    TXLSPartCounters FCounters;
    // By the sheet's index from 0. Sheet puts them here, and Run writes them as the .rels part
    // once it has the sheet's bytes.
    std::map<int, TXLSRelations> FModelRelations;
    std::vector<std::pair<QString, QString>> FExtraOverrides;
    std::vector<std::pair<QString, QString>> FExtraDefaults;
    // The relationships of the links to other workbooks (externalReferences), in their order.
    QStringList FLinkIds;
    int FLinkValuesLost = 0;   // values kept of other workbooks that the link parts could not hold
    bool FLinksMadeAnew = false;   // a link part of the package read was made anew
};

// Turns a format index of the workbook into a place in cellXfs. An older file needs the table,
// since style formats may lie between its cell formats; Styles must have filled it. Otherwise a
// subtraction does: 25 gives 4, while 10 gives a negative number and so 0. Any index outside the
// list falls back to 0, the default format.
int Writer::StyleOf(int formatIndex) const
{
    if (FOlder)
        return formatIndex >= 0 && std::size_t(formatIndex) < FOlderStyles.size() ? FOlderStyles[std::size_t(formatIndex)] : 0;
    const int s = formatIndex - FStyleBase;
    return s > 0 && formatIndex < W.CellFormats()->Count() ? s : 0;
}

// Makes the styles part in the order of the schema. Fills and borders stand before the formats
// that use them but are known only after these are made, so the xf texts are collected first and
// joined at the end. It must run before the sheets, which need the format places and FDxfBase from
// here.
void Writer::Styles()
{
    TCellFormats *formats = W.CellFormats();
    TXFonts *fonts = W.Fonts();
    QString s = QString::fromLatin1(kHeader);
    s += QStringLiteral("<styleSheet xmlns=\"%1\">").arg(QLatin1StringView(kMainNs));

    // Number formats of the user.
    QString nf;
    int nfCount = 0;
    // Ids 50 to 163 stand for formats of Asian locales in this format: a user format there
    // (an older file numbers them from 50 up) moves to a free id from 164 on.
    TNumberFormats &numbers = formats->NumberFormats();
    std::map<int, int> numberIds;
    // Starts above both 163 and the highest id in use, so a moved format can not meet one that
    // keeps its id. With formats 50, 51 and 170 the new ids are 171 and 172; with 50 and 51 alone
    // they are 164 and 165.
    int nextId = std::max(164, numbers.HighestIndex() + 1);
    for (int i = 0; i < numbers.Count(); ++i) {
        const TNumberFormat *n = numbers.GetItem(i);
        // A reader knows the built-in formats by number, so they need no entry. From 164 on an id
        // is never built in and the format is written in any case.
        if (n->FormatIndex < 164 && (TNumberFormats::IsExcel2007BuiltIn(n->FormatIndex) || n->FormatIndex == 0))
            continue;
        if (TNumberFormats::IsUnusedBuiltIn(*n) && n->FormatIndex < 164)
            continue;
        int id = n->FormatIndex;
        // The move is noted in numberIds because the cell formats still hold the old id; xfOf
        // looks it up when it writes numFmtId.
        if (id >= 50 && id < 164) {
            numberIds[id] = nextId;
            id = nextId++;
        }
        nf += QStringLiteral("<numFmt numFmtId=\"%1\" formatCode=\"%2\"/>").arg(id).arg(esc(n->Text));
        ++nfCount;
    }
    if (nfCount)
        s += QStringLiteral("<numFmts count=\"%1\">%2</numFmts>").arg(nfCount).arg(nf);

    // Index 4 of the list is the stand-in for the font index an Excel 97 file never uses: a
    // package numbers its fonts without it.
    const bool standIn = fonts->Count() > 4 && fonts->Item(4)->Fixed();
    // The list must hold at least one font, since a format's fontId of 0 has to name something.
    if (fonts->Count() == 0) {
        s += QStringLiteral("<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
                            "<family val=\"2\"/><scheme val=\"minor\"/></font></fonts>");
    } else {
        s += QStringLiteral("<fonts count=\"%1\">").arg(fonts->Count() - (standIn ? 1 : 0));
        for (int i = 0; i < fonts->Count(); ++i)
            if (!(standIn && i == 4))
                s += fontXml(*fonts->Item(i), "font", false);
        s += QStringLiteral("</fonts>");
    }

    TextList fills, borders;
    // Places 0 and 1 of the fills are reserved by Excel for no fill and gray125, whatever is
    // written there. They go in first so that a cell's own fill can not land on them.
    fills.add(QStringLiteral("<fill><patternFill patternType=\"none\"/></fill>"));
    fills.add(QStringLiteral("<fill><patternFill patternType=\"gray125\"/></fill>"));
    // Makes one xf element, for the style formats and the cell formats alike; only a cell format
    // gets xfId, its parent's place. Beside the text it returns, it adds the fill and border to
    // the lists above and so decides their ids.
    auto xfOf = [&](const TCellFormat &f, bool cellXf, int parent) {
        int fillId = 0, borderId = 0;
        const auto *ex = dynamic_cast<const TCellFormatEx12 *>(&f);
        if (ex) {
            // Without a fill of its own the format keeps fillId 0, no fill. A missing border is
            // written as an empty one, since every format needs a border id that exists.
            if (ex->Fill())
                fillId = fills.add(fillXml(*ex->Fill()));
            borderId = borders.add(ex->Border() ? borderXml(*ex->Border()) : borderXml(TBorder()));
        } else {
            TFill fill;
            // An older kind of format has its fill in separate fields. Pattern 0 is given no
            // colours and so yields exactly the text of fill 0, which add then finds.
            fill.Pattern = std::uint8_t(f.GetFillPattern());
            if (fill.Pattern != 0) {
                fill.ForeColor = indexedColor(f.GetFillPatternForeColor());
                fill.BackColor = indexedColor(f.GetFillPatternBackColor());
            }
            fillId = fills.add(fillXml(fill));
            TBorder b;
            const int styles[4] = {f.GetBorderLeftStyle(), f.GetBorderRightStyle(), f.GetBorderTopStyle(), f.GetBorderBottomStyle()};
            const int colors[4] = {f.GetBorderLeftColor(), f.GetBorderRightColor(), f.GetBorderTopColor(), f.GetBorderBottomColor()};
            const TBorder::Side sides[4] = {TBorder::Left, TBorder::Right, TBorder::Top, TBorder::Bottom};
            for (int k = 0; k < 4; ++k) {
                b.Sides[std::size_t(sides[k])].Style = std::uint8_t(styles[k]);
                // The colour of a side without a line is ignored, so it does not matter when
                // borders are compared.
                if (styles[k])
                    b.Sides[std::size_t(sides[k])].Color = indexedColor(colors[k]);
            }
            if (f.GetBorderDiagStyle()) {
                b.Sides[TBorder::Diagonal].Style = std::uint8_t(f.GetBorderDiagStyle());
                b.Sides[TBorder::Diagonal].Color = indexedColor(f.GetBorderDiagColor());
                // The two diagonal bits are the other way round in the older fields: bit 2 is the
                // rising line, which Options has as 1, and bit 1 is the falling line, which it has
                // as 2.
                const int lines = f.GetBorderDiagLines();
                b.Options = (lines & 2 ? 1 : 0) | (lines & 1 ? 2 : 0);
            }
            borderId = borders.add(borderXml(b));
        }
        int font = f.FontIndex();
        if (font >= std::max(1, fonts->Count()) || (standIn && font == 4))
            font = 0;
        else if (standIn && font > 4)
            --font;
        QString x = QStringLiteral("<xf numFmtId=\"%1\" fontId=\"%2\" fillId=\"%3\" borderId=\"%4\"")
                        .arg(numberIds.count(f.GetNumberFormatIndex()) ? numberIds.at(f.GetNumberFormatIndex())
                                                                         : f.GetNumberFormatIndex())
                        .arg(font).arg(fillId).arg(borderId);
        if (cellXf)
            x += QStringLiteral(" xfId=\"%1\"").arg(parent);
        // The apply attributes tell a reader which groups of settings are the format's own and not
        // the parent style's. They come from the flags alone and not from comparing values.
        const std::uint16_t used = f.UsedFlags();
        if (used & xfUsedNumber) x += QStringLiteral(" applyNumberFormat=\"1\"");
        if (used & xfUsedFont) x += QStringLiteral(" applyFont=\"1\"");
        if (used & xfUsedFill) x += QStringLiteral(" applyFill=\"1\"");
        if (used & xfUsedBorder) x += QStringLiteral(" applyBorder=\"1\"");
        if (used & xfUsedAlign) x += QStringLiteral(" applyAlignment=\"1\"");
        if (used & xfUsedProtection) x += QStringLiteral(" applyProtection=\"1\"");
        QString inner;
        const int h = f.GetHorizAlignment(), v = f.GetVertAlignment(), rot = f.GetRotation(), ind = f.GetIndent();
        const int opt = f.GetFormatOptions();
        // Written only if something differs from the defaults, where vertical alignment 2 is the
        // default and not 0. The tests on h and v also keep their indexes inside the name tables.
        if (h != 0 || v != 2 || rot != 0 || ind != 0 || opt != 0) {
            inner += QStringLiteral("<alignment");
            if (h > 0 && h < 8) inner += QStringLiteral(" horizontal=\"%1\"").arg(QLatin1StringView(XLSHorizAlignmentNames[h]));
            if (v != 2 && v >= 0 && v < 5) inner += QStringLiteral(" vertical=\"%1\"").arg(QLatin1StringView(XLSVertAlignmentNames[v]));
            if (rot) inner += QStringLiteral(" textRotation=\"%1\"").arg(rot);
            if (opt & foWrapText) inner += QStringLiteral(" wrapText=\"1\"");
            if (ind) inner += QStringLiteral(" indent=\"%1\"").arg(ind);
            if (opt & foShrinkToFit) inner += QStringLiteral(" shrinkToFit=\"1\"");
            inner += QStringLiteral("/>");
        }
        // Locked and not hidden is what a cell has without this element, so only the other three
        // combinations are written.
        const int prot = f.GetProtection();
        if ((prot & cpLocked) == 0 || (prot & cpHidden))
            inner += QStringLiteral("<protection locked=\"%1\" hidden=\"%2\"/>")
                         .arg(prot & cpLocked ? 1 : 0).arg(prot & cpHidden ? 1 : 0);
        return inner.isEmpty() ? x + QStringLiteral("/>") : x + u'>' + inner + QStringLiteral("</xf>");
    };

    // Style formats: those of the package read, else a single default one.
    QStringList styleXfs;
    TCellFormats *styles = W.StyleFormats();
    // The style formats of an older file are passed over. Its cell formats all get parent 0, the
    // single default style format added further down.
    if (!FOlder && styles && styles->Count() > 0) {
        for (int i = 0; i < styles->Count(); ++i)
            styleXfs << xfOf(*styles->GetItem(i), false, 0);
    }
    QStringList cellXfs;
    const int count = formats->Count();
    if (count == 0) {
        cellXfs << QStringLiteral("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
    } else {
        // Entry 0 is the default format, taken out of its place and put first. The bound keeps the
        // index valid in a workbook with few formats.
        cellXfs << xfOf(*formats->GetItem(std::min(FDefaultCellFormat, count - 1)), true, 0);
        if (FOlder) {
            // All entries start at 0, so the formats up to the default one and the style formats
            // among the rest stay mapped to the default cell format.
            FOlderStyles.assign(std::size_t(count), 0);
            for (int i = FDefaultCellFormat + 1; i < count; ++i) {
                const TCellFormat &f = *formats->GetItem(i);
                if (f.IsStyleXF())
                    continue;
                // The place is read before the format is added. If the default is 15, with 16 and
                // 18 cell formats and 17 a style format, then 16 gets 1, 18 gets 2 and 17 stays 0.
                FOlderStyles[std::size_t(i)] = int(cellXfs.size());
                cellXfs << xfOf(f, true, 0);
            }
        }
        // Here each format after the base is written, without gaps. StyleOf only subtracts and
        // depends on that, so leaving one out in this loop would shift the style of the cells that
        // use the later ones.
        for (int i = FStyleBase + 1; !FOlder && i < count; ++i) {
            const TCellFormat &f = *formats->GetItem(i);
            int parent = f.ParentXF();
            // A parent past the end of the style formats would make xfId point at nothing; it
            // becomes the first style format. The bound of 1 allows for the single default one
            // added below.
            if (parent >= std::max<qsizetype>(1, styleXfs.size()))
                parent = 0;
            cellXfs << xfOf(f, true, FOlder ? 0 : parent);
        }
    }
    // Entry 0 has to exist, as the cell formats name it in xfId. The borders get the same care for
    // a workbook without any formats, where xfOf was never called.
    if (styleXfs.isEmpty())
        styleXfs << QStringLiteral("<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>");
    if (borders.items.isEmpty())
        borders.add(borderXml(TBorder()));

    s += QStringLiteral("<fills count=\"%1\">%2</fills>").arg(fills.items.size()).arg(fills.items.join(QString()));
    s += QStringLiteral("<borders count=\"%1\">%2</borders>").arg(borders.items.size()).arg(borders.items.join(QString()));
    s += QStringLiteral("<cellStyleXfs count=\"%1\">%2</cellStyleXfs>").arg(styleXfs.size()).arg(styleXfs.join(QString()));
    s += QStringLiteral("<cellXfs count=\"%1\">%2</cellXfs>").arg(cellXfs.size()).arg(cellXfs.join(QString()));
    QString cs;
    int csCount = 0;
    for (const auto &st : formats->CellStyles()) {
        // A named style whose format is not in the list is left out, since its xfId would point
        // past the end.
        if (st->XfId >= styleXfs.size())
            continue;
        cs += QStringLiteral("<cellStyle name=\"%1\" xfId=\"%2\"").arg(esc(st->Name)).arg(st->XfId);
        if (st->BuiltinId >= 0)
            cs += QStringLiteral(" builtinId=\"%1\"").arg(st->BuiltinId);
        cs += QStringLiteral("/>");
        ++csCount;
    }
    // If no named style is left, one for Normal is written over the first style format.
    if (csCount == 0) {
        cs = QStringLiteral("<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>");
        csCount = 1;
    }
    s += QStringLiteral("<cellStyles count=\"%1\">%2</cellStyles>").arg(csCount).arg(cs);
    // The differential formats of the sheets written from their model follow those of the
    // package read; they are known once the sheets are made (AddDxfs).
    FDxfBase = 0;
    // The place for a new dxfs element, right after cellStyles as the schema wants it. It is moved
    // if the package read brought such an element.
    FDxfAt = s.size();
    // The kept elements keep their order, except that extLst is held back. It has to be last, and
    // a colors element may still have to go in before it.
    for (const TXLSKeptElement &e : P.StyleElements) {
        if (e.Tag == u"extLst")
            continue;
        if (e.Tag == u"dxfs") {
            const qsizetype end = e.Xml.lastIndexOf(QStringLiteral("</dxfs>"));
            FDxfAt = s.size();
            if (end < 0)
                continue;  // an empty list
            // Counts opening tags with and without attributes. The character after "dxf" is part
            // of what is searched, so the list's own tag "<dxfs" is not counted.
            FDxfBase = int(e.Xml.count(QStringLiteral("<dxf>")) + e.Xml.count(QStringLiteral("<dxf ")));
            // FDxfAt was set to where this element starts; with the offset of its closing tag
            // added it points just inside the end of the list.
            FDxfAt += end;
            FKeptDxfs = true;
        }
        s += e.Xml;
    }
    // A palette of the workbook's own (an Excel 97 file's PALETTE) is the one its colour
    // indexes name: written as the indexed colours, unless the package read brought its own.
    const bool keptColors = std::any_of(P.StyleElements.begin(), P.StyleElements.end(),
                                        [](const TXLSKeptElement &e) { return e.Tag == u"colors"; });
    const TXLSPalette &palette = W.Palette();
    // Only the entries 8 to 63 are compared, the part of the palette that a workbook can change;
    // the first eight are fixed colours.
    if (!keptColors && !std::equal(palette.begin() + 8, palette.begin() + 64, std::begin(XLSDefaultPalette) + 8)) {
        s += QStringLiteral("<colors><indexedColors>");
        // All 64 are written although the comparison began at 8, because a colour's index is its
        // position in this list.
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t bgr = palette[std::size_t(i)];
            // The palette has blue in the high byte and red in the low one, and the package wants
            // them the other way: 0x0000FF, which is red, becomes "FFFF0000".
            const std::uint32_t rgb = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
            s += QStringLiteral("<rgbColor rgb=\"FF%1\"/>").arg(QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
        }
        s += QStringLiteral("</indexedColors></colors>");
    }
    for (const TXLSKeptElement &e : P.StyleElements)
        if (e.Tag == u"extLst")
            s += e.Xml;
    s += QStringLiteral("</styleSheet>");
    // The text is kept so that AddDxfs can insert into it by character position. FStylesPart is
    // read before Add and so is the place the part is about to take.
    FStyles = s;
    FStylesPart = FParts.size();
    Add(QStringLiteral("xl/styles.xml"), s);
}

// Makes good the ids that Sheet handed out: FDxfBase plus a format's place is where that format
// now stands. It has to run after the last sheet. If no sheet added a format, the styles part
// stays as Styles made it.
void Writer::AddDxfs()
{
    if (FDxfs.items.isEmpty())
        return;
    QString s = FStyles;
    const QString list = FDxfs.items.join(QString());
    if (FKeptDxfs) {
        // The insertion comes before the count is changed. The count stands in the opening tag
        // ahead of FDxfAt, and a longer number there would move the position.
        s.insert(FDxfAt, list);
        // The kept element's count grows by the formats added.
        static const QRegularExpression count(QStringLiteral("<dxfs([^>]*?) count=\"\\d+\""));
        const qsizetype at = s.indexOf(QStringLiteral("<dxfs"));
        const auto m = count.match(s, at);
        // The match counts only if it starts at the first dxfs tag, so the count changed is that
        // element's own. With 3 kept formats and 2 new ones it becomes 5. An element without a
        // count attribute is left as it is.
        if (m.hasMatch() && m.capturedStart() == at)
            s.replace(m.capturedStart(), m.capturedLength(),
                      QStringLiteral("<dxfs%1 count=\"%2\"").arg(m.captured(1)).arg(FDxfBase + FDxfs.items.size()));
    } else {
        s.insert(FDxfAt, QStringLiteral("<dxfs count=\"%1\">%2</dxfs>").arg(FDxfs.items.size()).arg(list));
    }
    FParts[FStylesPart].Data = s.toUtf8();
}

// The sheet's cells in row order, each row in column order.
std::vector<TCell *> sortedCells(TSheet *sheet, bool stringsOnly = false)
{
    // The pointers still belong to the sheet and hold only as long as its cells are not changed.
    // With stringsOnly the room reserved is more than needed, which saves counting the strings
    // first.
    std::vector<TCell *> cells;
    cells.reserve(std::size_t(sheet->Cells().CellCount()));
    sheet->Cells().ForEachCell([&](TCell *c) {
        if (!stringsOnly || c->CellType() == ctString)
            cells.push_back(c);
    });
    const auto before = [](const TCell *a, const TCell *b) {
        return a->Row() != b->Row() ? a->Row() < b->Row() : a->Col() < b->Col();
    };
    // The store may hand the cells out in any order. Checking takes one pass, so a sheet that is
    // in order already is spared the sort.
    if (!std::is_sorted(cells.begin(), cells.end(), before))
        std::sort(cells.begin(), cells.end(), before);
    return cells;
}

// Writes straight into the byte array without a QString in between, which matters for the number
// of times a sheet needs it. 24 characters hold any 64-bit number with its sign.
void appendInt(QByteArray &out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

// The shortest text that reads back to the same value, so 0.1 stays "0.1". A value that is not
// finite would come out as "inf" or "nan", which a package can not hold; cell values are therefore
// tested before they get here.
void appendNumber(QByteArray &out, double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

void appendText(QByteArray &out, const QString &text)
{
    out.append(XLSEscapeXML(text).toUtf8());
}

void Writer::Strings()
{
    // The strings the cells use, in the order of the sheets and cells.
    for (int i = 0; i < W.Sheets().Count(); ++i) {
        for (TCell *c : sortedCells(W.Sheets()[i], true)) {
            const TSSTEntry *e = static_cast<TStringCell *>(c)->Entry;
            // emplace does nothing for an entry already known. The key is the entry's address, so
            // cells sharing an entry share one string, and the place is the size of the list
            // before the entry is added.
            if (FStrings.emplace(e, int(FStringOrder.size())).second)
                FStringOrder.push_back(e);
        }
    }
    QString s = QString::fromLatin1(kHeader);
    qsizetype total = 0;
    QString body;
    for (const TSSTEntry *e : FStringOrder) {
        const QString text = TSST2::EntryToWideString(e);
        const int runs = TSST2::RunCount(e);
        // A reader may trim white space at the ends of the text, so a string that starts or ends
        // with a space, or contains a line feed, is marked to be kept as it is.
        auto tElem = [](const QString &t) {
            const bool keep = !t.isEmpty() && (t.front().isSpace() || t.back().isSpace() || t.contains(u'\n'));
            return keep ? QStringLiteral("<t xml:space=\"preserve\">%1</t>").arg(esc(t))
                        : QStringLiteral("<t>%1</t>").arg(esc(t));
        };
        if (runs == 0) {
            body += QStringLiteral("<si>") + tElem(text) + QStringLiteral("</si>");
        } else {
            body += QStringLiteral("<si>");
            std::vector<TSSTRun> list;
            for (int k = 0; k < runs; ++k)
                list.push_back(W.SST().GetRun(e, k));
            // A run ends where the next one starts, so the order by position is what makes the
            // pieces right.
            std::sort(list.begin(), list.end(), [](const TSSTRun &a, const TSSTRun &b) { return a.position < b.position; });
            // Text before the first run has no font of its own and takes the cell's. "Hello World"
            // with one run at 6 gives "Hello " without properties and then "World" with the run's
            // font.
            if (list.front().position > 0)
                body += QStringLiteral("<r>") + tElem(text.left(list.front().position)) + QStringLiteral("</r>");
            for (std::size_t k = 0; k < list.size(); ++k) {
                // Positions are held to the length of the text. A run starting past the end, or at
                // the same place as the next one, has nothing to cover and is skipped.
                const qsizetype from = std::min<qsizetype>(list[k].position, text.size());
                const qsizetype to = k + 1 < list.size() ? std::min<qsizetype>(list[k + 1].position, text.size()) : text.size();
                if (to <= from)
                    continue;
                body += QStringLiteral("<r>");
                if (list[k].font)
                    body += fontXml(*list[k].font, "rPr", true);
                body += tElem(text.mid(from, to - from)) + QStringLiteral("</r>");
            }
            body += QStringLiteral("</si>");
        }
    }
    // count is the number of string cells and uniqueCount the number of entries: three cells
    // showing two different entries give 3 and 2.
    for (int i = 0; i < W.Sheets().Count(); ++i)
        W.Sheets()[i]->Cells().ForEachCell([&](TCell *c) { total += c->CellType() == ctString; });
    s += QStringLiteral("<sst xmlns=\"%1\" count=\"%2\" uniqueCount=\"%3\">")
             .arg(QLatin1StringView(kMainNs)).arg(total).arg(FStringOrder.size());
    s += body + QStringLiteral("</sst>");
    Add(QStringLiteral("xl/sharedStrings.xml"), s);
}

// Works on a copy of the kept elements. An element with text goes out as it was read; one without
// is a marker, made anew from the workbook at that place. What the workbook needs and the package
// lacked is put in first, each at its place in the schema. sheetIds runs in step with the sheets.
void Writer::Workbook(const QStringList &sheetIds)
{
    TXLSKeptElements elements = P.WorkbookElements;
    // A workbook without a package starts with these two; the blocks below add links, names, date
    // system and protection if it has them.
    if (elements.empty()) {
        elements.push_back({QStringLiteral("fileVersion"),
                            QStringLiteral("<fileVersion appName=\"PQRSW\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4.00.21\"/>")});
        elements.push_back({QStringLiteral("sheets"), QString()});
    }
    TInternalNames &names = W.GetInternalNames();
    const auto hasTag = [&](const char *tag) {
        return std::any_of(elements.begin(), elements.end(), [&](const TXLSKeptElement &e) { return e.Tag == QLatin1StringView(tag); });
    };
    // Takes the place after the last of the elements that must come before it. The names' block
    // below looks for this element in turn, so the two blocks have to stay in this order.
    if (!FLinkIds.isEmpty() && !hasTag("externalReferences")) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].Tag == u"sheets" || elements[i].Tag == u"functionGroups")
                at = i + 1;
        elements.insert(elements.begin() + qsizetype(at), {QStringLiteral("externalReferences"), QString()});
    }
    if (names.Count() > 0 && !hasTag("definedNames")) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].Tag == u"sheets" || elements[i].Tag == u"functionGroups" || elements[i].Tag == u"externalReferences")
                at = i + 1;
        elements.insert(elements.begin() + qsizetype(at), {QStringLiteral("definedNames"), QString()});
    }
    // The date system: serials count from 1904 or from 1900, whichever the workbook uses now.
    const bool date1904 = W.GlobalRecords().GetDate1904();
    const auto pr = std::find_if(elements.begin(), elements.end(), [](const TXLSKeptElement &e) { return e.Tag == u"workbookPr"; });
    if (pr != elements.end() && !pr->IsMarker()) {
        // Any old setting is removed, in either kind of quotes, and then added again only if the
        // workbook counts from 1904. The other attributes of the kept element stay.
        static const QRegularExpression attr(QStringLiteral("\\sdate1904\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
        pr->Xml.remove(attr);
        if (date1904)
            pr->Xml.replace(QRegularExpression(QStringLiteral("^(\\s*<\\s*[A-Za-z_:.-]*workbookPr)")), QStringLiteral("\\1 date1904=\"1\""));
    } else if (pr == elements.end() && date1904) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].Tag == u"fileVersion" || elements[i].Tag == u"fileSharing")
                at = i + 1;
        elements.insert(elements.begin() + qsizetype(at), {QStringLiteral("workbookPr"), QStringLiteral("<workbookPr date1904=\"1\"/>")});
    }
    // The protection of the workbook's structure (PROTECT) and windows (WINDOWPROTECT).
    TRecordStorageGlobals &g = W.GlobalRecords();
    const bool lockStructure = g.GetBool(XLSRec::PROTECT), lockWindows = g.GetBool(XLSRec::WINDOWPROTECT);
    // Added only if the package did not bring such an element. It goes after workbookPr, so it has
    // to come after the block that may have added that one.
    if ((lockStructure || lockWindows) && !hasTag("workbookProtection")) {
        QString wp = QStringLiteral("<workbookProtection");
        // The record holds a 16-bit hash, written as four hexadecimal digits: 0xAB becomes "00AB".
        // 0 means there is no password and gives no attribute.
        if (const int password = g.GetWord(XLSRec::PASSWORD, 0))
            wp += QStringLiteral(" workbookPassword=\"%1\"").arg(QStringLiteral("%1").arg(password, 4, 16, QLatin1Char('0')).toUpper());
        if (lockStructure)
            wp += QStringLiteral(" lockStructure=\"1\"");
        if (lockWindows)
            wp += QStringLiteral(" lockWindows=\"1\"");
        std::size_t at = 0;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].Tag == u"fileVersion" || elements[i].Tag == u"fileSharing" || elements[i].Tag == u"workbookPr")
                at = i + 1;
        elements.insert(elements.begin() + qsizetype(at), {QStringLiteral("workbookProtection"), wp + QStringLiteral("/>")});
    }
    QString s = QString::fromLatin1(kHeader);
    // The namespaces of the root as it was read are declared again, since the kept elements may
    // use their prefixes.
    s += QStringLiteral("<workbook xmlns=\"%1\" xmlns:r=\"%2\"%3>")
             .arg(QLatin1StringView(kMainNs), QLatin1StringView(kRelNs), P.WorkbookNamespaces);
    for (const TXLSKeptElement &e : elements) {
        if (!e.IsMarker()) {
            s += e.Xml;
        } else if (e.Tag == u"sheets") {
            s += QStringLiteral("<sheets>");
            for (int i = 0; i < W.Sheets().Count(); ++i) {
                TSheet *sheet = W.Sheets()[i];
                // sheetId is simply the place from 1, given anew at each save. What leads to the
                // sheet's part is r:id, which Run chose along with the relationship.
                s += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\"").arg(esc(sheet->Name())).arg(i + 1);
                if (sheet->Hidden == hsHidden)
                    s += QStringLiteral(" state=\"hidden\"");
                else if (sheet->Hidden == hsVeryHidden)
                    s += QStringLiteral(" state=\"veryHidden\"");
                s += QStringLiteral(" r:id=\"%1\"/>").arg(sheetIds[i]);
            }
            s += QStringLiteral("</sheets>");
        } else if (e.Tag == u"externalReferences") {
            // The marker may be there though no link is left; the element is then left out, since
            // it may not be empty.
            if (!FLinkIds.isEmpty()) {
                s += QStringLiteral("<externalReferences>");
                for (const QString &id : FLinkIds)
                    s += QStringLiteral("<externalReference r:id=\"%1\"/>").arg(esc(id));
                s += QStringLiteral("</externalReferences>");
            }
        } else if (e.Tag == u"definedNames") {
            QString d;
            for (int i = 0; i < names.Count(); ++i) {
                const TInternalName *n = names.GetItem(i);
                QString name = n->GetName();
                const int code = n->BuiltInCode();
                // A built-in name goes by its code, whatever text it holds. With a code outside
                // the table but bit 1 set, the prefix is put before the name's own text.
                if (code < 14)
                    name = QStringLiteral("_xlnm.") + QLatin1StringView(kBuiltInNames[code]);
                else if (n->Options & 1)
                    name = QStringLiteral("_xlnm.") + name;
                QString formula;
                // The formula text that came with the package is preferred. Only a name without
                // one has its tokens decoded.
                const auto it = P.NameFormulas.find(n);
                if (it != P.NameFormulas.end()) {
                    formula = it->second;
                } else if (!n->Formula.isEmpty()) {
                    // Tokens that can not be decoded end in an exception, which is turned into an
                    // empty formula; the test below then leaves this one name out and the save
                    // goes on.
                    try {
                        // The constants of arrays follow the tokens.
                        formula = W.FormulaHandler().DecodeFormula(
                            reinterpret_cast<const std::uint8_t *>(n->Formula.constData()),
                            qMin<int>(n->FormulaSize, int(n->Formula.size())), -1, -1, -1, int(n->Formula.size()));
                    } catch (const EXLSError &) {
                        formula.clear();
                    }
                }
                if (name.isEmpty() || formula.isEmpty())
                    continue;  // nothing a reader could take
                // The names through which an Excel 97 file calls functions Excel added later
                // are no part of a package: it calls them by their names.
                if (name.startsWith(QLatin1StringView(XLSFutureFunctionPrefix), Qt::CaseInsensitive))
                    continue;
                formula = PackageFunctionNames(formula);
                if (refersToOtherWorkbook(formula)) {
                    P.LeftOut << QStringLiteral("the name %1 (%2), which refers to another workbook through a DDE or OLE link or to a "
                                                "sheet it does not name")
                                     .arg(name, formula);
                    continue;
                }
                d += QStringLiteral("<definedName name=\"%1\"").arg(esc(name));
                // SheetIndex counts from 1 with 0 for the whole workbook, localSheetId counts from
                // 0: a name of the second sheet gets 1.
                if (n->SheetIndex > 0 && n->SheetIndex <= W.Sheets().Count())
                    d += QStringLiteral(" localSheetId=\"%1\"").arg(n->SheetIndex - 1);
                if (n->Options & 2) d += QStringLiteral(" hidden=\"1\"");
                if (n->Options & 4) d += QStringLiteral(" function=\"1\"");
                if (n->Options & 8) d += QStringLiteral(" vbProcedure=\"1\"");
                if (n->Options & 32) d += QStringLiteral(" xlm=\"1\"");
                if (n->Options & 64) d += QStringLiteral(" publishToServer=\"1\"");
                if (n->Options & 128) d += QStringLiteral(" workbookParameter=\"1\"");
                if (n->FunctionGroup) d += QStringLiteral(" functionGroupId=\"%1\"").arg(n->FunctionGroup);
                if (n->KeyboardShortcut) d += QStringLiteral(" shortcutKey=\"%1\"").arg(esc(QString(QChar(n->KeyboardShortcut))));
                if (!n->MenuText.isEmpty()) d += QStringLiteral(" customMenu=\"%1\"").arg(esc(n->MenuText));
                if (!n->Description.isEmpty()) d += QStringLiteral(" description=\"%1\"").arg(esc(n->Description));
                if (!n->HelpTopic.isEmpty()) d += QStringLiteral(" help=\"%1\"").arg(esc(n->HelpTopic));
                if (!n->StatusBarText.isEmpty()) d += QStringLiteral(" statusBar=\"%1\"").arg(esc(n->StatusBarText));
                // A formula in a package has no leading equals sign, so one that is there is taken
                // off.
                d += u'>' + esc(formula.startsWith(u'=') ? formula.mid(1) : formula) + QStringLiteral("</definedName>");
            }
            if (!d.isEmpty())
                s += QStringLiteral("<definedNames>") + d + QStringLiteral("</definedNames>");
        }
    }
    s += QStringLiteral("</workbook>");
    Add(QStringLiteral("xl/workbook.xml"), s);
}

// Appends the sheetData element to the text made so far. A single cursor moves through the sorted
// cells while the loop goes through the sorted row numbers, so a sheet is written in one pass.
// Styles and Strings must have run, for the places of formats and strings.
void Writer::SheetData(TSheet *sheet, QByteArray &s)
{
    const std::vector<TCell *> cells = sortedCells(sheet);
    TXLSRows &rows = sheet->Rows();
    std::map<int, TXLSRow *> described;
    for (int i = 0; i < rows.Count(); ++i)
        described[rows.GetItem(i)->Row()] = rows.GetItem(i);
    // The rows with cells and the rows described as other than the default.
    std::vector<int> rowNumbers;
    // The cells are in row order, so comparing with the last number is enough to list each row
    // once.
    for (const TCell *c : cells)
        if (rowNumbers.empty() || rowNumbers.back() != c->Row())
            rowNumbers.push_back(c->Row());
    std::vector<int> custom;
    // 255 is the default height in twentieths of a point, 12.75 points. A described row that
    // differs in none of these and has no cells is not written.
    for (const auto &[r, row] : described)
        if (row->Height() != 255 || row->Hidden() || row->OutlineLevel() != 0 || row->Collapsed() ||
            (row->Options & rowHasFormat))
            custom.push_back(r);
    if (!custom.empty()) {
        std::vector<int> all;
        // Both lists rise without repeats, as the union requires, and so does the result, the
        // order rows must have in the part. Cells in rows 2 and 5 with settings on 3 and 5 give 2,
        // 3, 5.
        std::set_union(rowNumbers.begin(), rowNumbers.end(), custom.begin(), custom.end(), std::back_inserter(all));
        rowNumbers.swap(all);
    }
    const int sheetIndex = sheet->Index();
    const auto kept = P.Sheets.find(sheet->ID());
    // The areas of the array formulas the package brought, by column and row of the cell that
    // carries the formula. Null for a sheet without package data.
    const std::map<std::pair<int, int>, QString> *arrays = kept != P.Sheets.end() ? &kept->second.ArrayFormulas : nullptr;
    // Most cells take 30 to 40 bytes.
    s.reserve(s.size() + qsizetype(cells.size()) * 40 + qsizetype(rowNumbers.size()) * 24 + 1024);
    s += "<sheetData>";
    int notFinite = 0, formulaLost = 0, arrayLost = 0, otherWorkbook = 0;
    std::size_t ci = 0;
    for (int r : rowNumbers) {
        // Rows count from 0 in the workbook and from 1 in the package.
        s += "<row r=\"";
        appendInt(s, qint64(r) + 1);
        s += '"';
        const auto it = described.find(r);
        if (it != described.end()) {
            const TXLSRow *row = it->second;
            // The style of a row takes effect only together with customFormat, so the two are
            // written as a pair.
            if (row->Options & rowHasFormat) {
                s += " s=\"";
                appendInt(s, StyleOf(row->FormatIndex()));
                s += "\" customFormat=\"1\"";
            }
            // A height equal to the default is still written if it was set on purpose, as the
            // reader would otherwise fit the row itself. 300 is written as 15 points.
            if (row->Height() != 255 || (row->Options & rowCustomHeight)) {
                s += " ht=\"";
                appendNumber(s, row->Height() / 20.0);
                s += "\" customHeight=\"1\"";
            }
            if (row->Hidden())
                s += " hidden=\"1\"";
            if (row->OutlineLevel()) {
                s += " outlineLevel=\"";
                appendInt(s, row->OutlineLevel());
                s += '"';
            }
            if (row->Collapsed())
                s += " collapsed=\"1\"";
        }
        s += '>';
        while (ci < cells.size() && cells[ci]->Row() < r)
            ++ci;
        for (; ci < cells.size() && cells[ci]->Row() == r; ++ci) {
            const TCell *c = cells[ci];
            // The cell's start, and the whole of a number, string or blank cell, is put
            // together here and added at once.
            char buf[160];
            char *p = buf;
            const auto put = [&p](const char *text, std::size_t n) {
                std::memcpy(p, text, n);
                p += n;
            };
            put("<c r=\"", 6);
            // Column letters are a base 26 without a zero, and come out last letter first. They
            // are written backwards from four places on and then moved into position. For column
            // 27 k is 28: that gives B, then k is 1 and gives A, so "AB".
            char *letters = p + 4;
            for (int k = c->Col() + 1; k > 0; k = (k - 1) / 26)
                *--letters = char('A' + (k - 1) % 26);
            const std::size_t n = std::size_t(p + 4 - letters);
            // memmove and not memcpy, since with three letters the old and new places overlap.
            std::memmove(p, letters, n);
            p = std::to_chars(p + n, buf + sizeof buf, qint64(r) + 1).ptr;
            *p++ = '"';
            const int st = StyleOf(c->FormatIndex());
            // Style 0 is what a cell has without the attribute, so leaving it out keeps the part
            // small.
            if (st > 0) {
                put(" s=\"", 4);
                p = std::to_chars(p, buf + sizeof buf, st).ptr;
                *p++ = '"';
            }
            const int type = c->CellType();
            if (type == ctFloat) {
                const double v = static_cast<const TFloatCell *>(c)->Value;
                if (!std::isfinite(v)) {
                    // A package's numbers are finite: the cell becomes the error a
                    // spreadsheet gives for a number out of range, and the save says so.
                    put(" t=\"e\"><v>#NUM!</v></c>", 23);
                    s.append(buf, p - buf);
                    ++notFinite;
                    continue;
                }
                put("><v>", 4);
                p = std::to_chars(p, buf + sizeof buf, v).ptr;
                put("</v></c>", 8);
                s.append(buf, p - buf);
                continue;
            }
            if (type == ctString) {
                put(" t=\"s\"><v>", 10);
                // at throws if the entry was not collected, so a string cell can not silently be
                // written with the wrong text.
                p = std::to_chars(p, buf + sizeof buf, FStrings.at(static_cast<const TStringCell *>(c)->Entry)).ptr;
                put("</v></c>", 8);
                s.append(buf, p - buf);
                continue;
            }
            if (type == ctBlank) {
                put("/>", 2);
                s.append(buf, p - buf);
                continue;
            }
            // The other types are rarer and are put together in two steps: the start of the cell
            // goes out now, while the formula and value collect in inner and the type in t. The
            // type attribute stands before the content but may be known only after it.
            s.append(buf, p - buf);
            QByteArray inner;
            const char *t = nullptr;
            // Writes the v element by the type of its argument: text is escaped, a double is
            // tested, anything else goes as a whole number. For an infinite or undefined double it
            // also sets t to "e", so the type attribute must not be written before value has been
            // called.
            const auto value = [&](const auto &v) {
                inner += "<v>";
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, QString>) {
                    appendText(inner, v);
                } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
                    if (std::isfinite(v)) {
                        appendNumber(inner, v);
                    } else {
                        t = "e";
                        inner += "#NUM!";
                        ++notFinite;
                    }
                } else {
                    appendInt(inner, qint64(v));
                }
                inner += "</v>";
            };
            switch (type) {
            case ctInteger: value(static_cast<const TIntegerCell *>(c)->Value); break;
            case ctBoolean:
                t = "b";
                value(static_cast<const TBooleanCell *>(c)->GetValue() ? 1 : 0);
                break;
            case ctError:
                t = "e";
                value(static_cast<const TErrorCell *>(c)->GetErrorText());
                break;
            // Whatever is not one of the types above is taken as a formula cell. A new cell type
            // without a formula needs a case of its own or an early exit, or this cast is wrong.
            default: {
                const auto *f = static_cast<const TFormulaCell *>(c);
                QString fx;
                if (f->IsExcel2007()) {
                    const QString text = f->GetFormula2007();
                    // In a shared group only the cell that has the text carries it along with the
                    // area. The others name the group by its number and the reader derives their
                    // formulas.
                    if (f->SharedIndex() != XLSNoSharedFormula) {
                        const QString area = sheet->Cells().SharedFormulaArea(f->SharedIndex());
                        if (!text.isEmpty())
                            fx = QStringLiteral("<f t=\"shared\" ref=\"%1\" si=\"%2\">%3</f>").arg(area).arg(f->SharedIndex()).arg(esc(text));
                        else
                            fx = QStringLiteral("<f t=\"shared\" si=\"%1\"/>").arg(f->SharedIndex());
                    } else if (arrays && arrays->count({c->Col(), r})) {
                        fx = QStringLiteral("<f t=\"array\" ref=\"%1\">%2</f>").arg(arrays->at({c->Col(), r}), esc(text));
                    } else {
                        fx = QStringLiteral("<f>%1</f>").arg(esc(text));
                    }
                } else if (type == ctNumberArrayFormula || type == ctStringArrayFormula) {
                    // The array's first cell carries the formula and the array's area; the
                    // other cells only their values.
                    const auto *a = static_cast<const TBaseArrayFormulaCell *>(c);
                    const QByteArray &d = a->ArrayData;
                    QString text;
                    // The first six bytes hold the area: first and last row in two bytes each,
                    // then first and last column in one byte each. Rows 1 to 3 with columns 0 to 1
                    // become "A2:B4".
                    if (d.size() >= 6) {
                        try {
                            text = W.FormulaHandler().GetFormulaText(sheetIndex, c->Col(), r);
                        } catch (const EXLSError &) {
                            text.clear();
                        }
                    }
                    if (text.startsWith(u'='))
                        text = text.mid(1);
                    text = PackageFunctionNames(text);
                    if (refersToOtherWorkbook(text)) {
                        // Counted only where Flag is 0, here and for lost texts below, so that the
                        // other cells of an array, which have no formula to lose, do not add to
                        // the number.
                        if (a->Flag == 0)
                            ++otherWorkbook;
                    } else if (!text.isEmpty()) {
                        fx = QStringLiteral("<f t=\"array\" ref=\"%1\">%2</f>")
                                 .arg(AreaToRefStr2007(std::uint8_t(d[4]), Load16(d, 0), std::uint8_t(d[5]), Load16(d, 2)), esc(text));
                    } else if (a->Flag == 0) {
                        ++arrayLost;
                    }
                } else {
                    QString text;
                    // A formula whose text can not be made must not end the save. The cell keeps
                    // its value, and the empty text is counted further down.
                    try {
                        text = W.FormulaHandler().GetFormulaText(sheetIndex, c->Col(), r);
                    } catch (const EXLSError &) {
                        text.clear();
                    }
                    if (text.startsWith(u'='))
                        text = text.mid(1);
                    text = PackageFunctionNames(text);
                    if (refersToOtherWorkbook(text))
                        ++otherWorkbook;
                    else if (!text.isEmpty())
                        fx = QStringLiteral("<f>%1</f>").arg(esc(text));
                    else
                        ++formulaLost;
                }
                // The formula goes in ahead of the value, the order a cell element requires.
                inner = fx.toUtf8();
                // A formula without a value is written without one: the reader calculates it.
                switch (f->HasValue() ? type : 0) {
                case ctNumberFormula: value(static_cast<const TNumberFormulaCell *>(c)->Value); break;
                case ctNumberArrayFormula: {
                    const auto *a = static_cast<const TNumberArrayFormulaCell *>(c);
                    // An array cell of the number type may also have a boolean or an error as its
                    // result, which decides both the type attribute and what is written.
                    if (a->ResultKind == arBoolean) {
                        t = "b";
                        value(a->ResultByte ? 1 : 0);
                    } else if (a->ResultKind == arError) {
                        t = "e";
                        value(a->GetErrorText());
                    } else {
                        value(a->Value);
                    }
                    break;
                }
                case ctStringFormula:
                    // The text result of a formula stands in the cell itself, marked "str". It has
                    // no entry in the shared strings.
                    t = "str";
                    value(static_cast<const TStringFormulaCell *>(c)->Value);
                    break;
                case ctStringArrayFormula:
                    t = "str";
                    value(static_cast<const TStringArrayFormulaCell *>(c)->Value);
                    break;
                case ctBooleanFormula:
                    t = "b";
                    value(static_cast<const TBooleanFormulaCell *>(c)->GetValue() ? 1 : 0);
                    break;
                case ctErrorFormula:
                    t = "e";
                    value(static_cast<const TErrorFormulaCell *>(c)->GetErrorText());
                    break;
                default: break;
                }
            }
            }
            if (t) {
                s += " t=\"";
                s += t;
                s += '"';
            }
            if (inner.isEmpty()) {
                s += "/>";
            } else {
                s += '>';
                s += inner;
                s += "</c>";
            }
        }
        s += "</row>";
    }
    s += "</sheetData>";
    // The losses were only counted in the loop, so a sheet adds at most one message of each kind
    // however many cells are concerned.
    if (formulaLost > 0)
        P.LeftOut << QStringLiteral("%1: %2 formula(s) whose text could not be made, written as values only").arg(sheet->Name()).arg(formulaLost);
    if (otherWorkbook > 0)
        P.LeftOut << QStringLiteral("%1: %2 formula(s) referring to other workbooks through DDE or OLE links or to sheets they do not "
                                    "name, written as values only")
                         .arg(sheet->Name())
                         .arg(otherWorkbook);
    if (arrayLost > 0)
        P.LeftOut << QStringLiteral("%1: %2 array formula(s) whose text could not be made, written as values only").arg(sheet->Name()).arg(arrayLost);
    if (notFinite > 0)
        P.LeftOut << QStringLiteral("%1: %2 infinite or undefined number(s) (a package holds finite numbers only), written as #NUM!")
                         .arg(sheet->Name())
                         .arg(notFinite);
}

// Makes the bytes of one worksheet, from the elements kept from the package if there are any and
// else from the sheet model. In both cases dimension, columns, cells and merged areas are markers
// made from the workbook as it is now. For a modelled sheet it also adds parts, relationships,
// content types and differential formats to the writer's lists.
QByteArray Writer::Sheet(int index)
{
    TSheet *sheet = W.Sheets()[index];
    const auto found = P.Sheets.find(sheet->ID());
    TXLSKeptElements elements;
    QString ns;
    if (found != P.Sheets.end() && !found->second.Elements.empty()) {
        elements = found->second.Elements;
        ns = found->second.RootNamespaces;
    } else {
        // A sheet that did not come from a package: its elements from the model, in the
        // schema's order.
        TXLSSheetModelXml model =
            XLSSheetModelXml(W, *sheet, FCounters, [this](const TCondFmtData &c) { return FDxfBase + FDxfs.add(dxfXml(c)); });
        // Walks the schema's order and takes what the model has. The four named here are not asked
        // of the model; they become markers and are written by the loop at the end.
        for (const QString &tag : XLSWorksheetElementOrder()) {
            if (tag == u"dimension" || tag == u"cols" || tag == u"sheetData" || tag == u"mergeCells")
                elements.push_back({tag, QString()});
            else if (model.Elements.count(tag))
                elements.push_back({tag, model.Elements.at(tag)});
        }
        // Kept by sheet index because the .rels part can only be written by Run, once this call is
        // over.
        if (!model.Relations.empty())
            FModelRelations[index] = model.Relations;
        for (auto &[name, bytes] : model.Parts)
            FParts.push_back({name, bytes});
        FExtraOverrides.insert(FExtraOverrides.end(), model.Overrides.begin(), model.Overrides.end());
        FExtraDefaults.insert(FExtraDefaults.end(), model.Defaults.begin(), model.Defaults.end());
        for (const QString &what : model.LeftOut)
            P.LeftOut << QStringLiteral("%1: %2").arg(sheet->Name(), what);
    }
    const auto hasTag = [&](QStringView tag) {
        return std::any_of(elements.begin(), elements.end(), [&](const TXLSKeptElement &e) { return e.Tag == tag; });
    };
    if (!hasTag(u"sheetData")) {
        // sheetData is required; it follows what comes before it in the schema.
        static const char *const before[] = {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"};
        // Inserts after the last of the elements that may precede it; if none is there, at stays 0
        // and it comes first.
        std::size_t at = 0;
        for (std::size_t i = 0; i < elements.size(); ++i)
            for (const char *b : before)
                if (elements[i].Tag == QLatin1StringView(b))
                    at = i + 1;
        elements.insert(elements.begin() + qsizetype(at), {QStringLiteral("sheetData"), QString()});
    }
    // Goes right before sheetData, which the block above has made sure of. Without that order of
    // the two blocks the search could fail. A marker costs nothing if there are no columns to
    // describe, as the element is then not written.
    if (!hasTag(u"cols")) {
        const auto it = std::find_if(elements.begin(), elements.end(), [](const TXLSKeptElement &e) { return e.Tag == u"sheetData"; });
        elements.insert(it, {QStringLiteral("cols"), QString()});
    }
    // The list names all that may stand between the cells and the merged areas, so the marker
    // lands behind the last of them.
    if (!hasTag(u"mergeCells")) {
        static const char *const before[] = {"sheetData", "sheetCalcPr", "sheetProtection", "protectedRanges",
                                             "scenarios", "autoFilter", "sortState", "dataConsolidate", "customSheetViews"};
        std::size_t at = 0;
        for (std::size_t i = 0; i < elements.size(); ++i)
            for (const char *b : before)
                if (elements[i].Tag == QLatin1StringView(b))
                    at = i + 1;
        elements.insert(elements.begin() + qsizetype(at), {QStringLiteral("mergeCells"), QString()});
    }

    QByteArray s = kHeader;
    s += QStringLiteral("<worksheet xmlns=\"%1\" xmlns:r=\"%2\"%3>").arg(QLatin1StringView(kMainNs), QLatin1StringView(kRelNs), ns).toUtf8();
    for (const TXLSKeptElement &e : elements) {
        if (!e.IsMarker()) {
            s += e.Xml.toUtf8();
        } else if (e.Tag == u"dimension") {
            // The used area is calculated anew, since cells may have changed since the read. An
            // empty sheet gives "A1", and a single cell gives its own reference rather than an
            // area of one.
            sheet->CalculateDimensions();
            QString ref = QStringLiteral("A1");
            if (sheet->Cells().CellCount() > 0 && sheet->LastCol() >= sheet->FirstCol() && sheet->LastRow() >= sheet->FirstRow())
                ref = sheet->FirstCol() == sheet->LastCol() && sheet->FirstRow() == sheet->LastRow()
                          ? ColRowToRefStr2007(sheet->FirstCol(), sheet->FirstRow())
                          : AreaToRefStr2007(sheet->FirstCol(), sheet->FirstRow(), sheet->LastCol(), sheet->LastRow());
            s += QStringLiteral("<dimension ref=\"%1\"/>").arg(ref).toUtf8();
        } else if (e.Tag == u"cols") {
            QString cols;
            TXLSColumns &columns = sheet->Columns();
            for (int c = 0; c < TXLSColumns::ColumnCount; ++c) {
                const TXLSColumn *col = columns.Item(c);
                if (!col)
                    continue;
                // Joins neighbouring columns with equal settings into one element. If the columns
                // 2, 3 and 4 are alike, last goes to 4 and min="3" max="5" is written; the loop
                // then continues from last.
                int last = c;
                while (last + 1 < TXLSColumns::ColumnCount) {
                    const TXLSColumn *next = columns.Item(last + 1);
                    // CustomWidth is compared apart from SameAs, so both must agree for columns to
                    // be joined. A column without settings of its own ends the run as well.
                    if (!next || !next->SameAs(*col) || next->CustomWidth != col->CustomWidth)
                        break;
                    ++last;
                }
                // Widths are held in 1/256 of a character: 2560 is written as 10.
                cols += QStringLiteral("<col min=\"%1\" max=\"%2\" width=\"%3\"").arg(c + 1).arg(last + 1).arg(num(col->Width() / 256.0));
                const int st = StyleOf(col->FormatIndex());
                if (st > 0)
                    cols += QStringLiteral(" style=\"%1\"").arg(st);
                if (col->Hidden) cols += QStringLiteral(" hidden=\"1\"");
                cols += QStringLiteral(" customWidth=\"1\"");
                if (col->OutlineLevel()) cols += QStringLiteral(" outlineLevel=\"%1\"").arg(col->OutlineLevel());
                if (col->Collapsed) cols += QStringLiteral(" collapsed=\"1\"");
                cols += QStringLiteral("/>");
                c = last;
            }
            if (!cols.isEmpty())
                s += (QStringLiteral("<cols>") + cols + QStringLiteral("</cols>")).toUtf8();
        } else if (e.Tag == u"sheetData") {
            SheetData(sheet, s);
        } else if (e.Tag == u"mergeCells") {
            const TMergedCells &m = sheet->MergedCells();
            // An empty mergeCells element is not allowed, so nothing is written without merged
            // areas.
            if (m.Count() > 0) {
                s += QStringLiteral("<mergeCells count=\"%1\">").arg(m.Count()).toUtf8();
                for (int i = 0; i < m.Count(); ++i) {
                    const TCellArea &a = m.GetItem(i);
                    s += QStringLiteral("<mergeCell ref=\"%1\"/>").arg(AreaToRefStr2007(a.Col1i(), a.Row1i(), a.Col2i(), a.Row2i())).toUtf8();
                }
                s += "</mergeCells>";
            }
        }
    }
    s += "</worksheet>";
    return s;
}

// Makes a .rels part for any source, the package, the workbook, a sheet or a link. A relationship
// without a target mode points to a part inside the package, which is the default, so the
// attribute is left out.
QString relsXml(const TXLSRelations &rels)
{
    QString s = QString::fromLatin1(kHeader);
    s += QStringLiteral("<Relationships xmlns=\"%1\">").arg(QLatin1StringView(kPkgRelNs));
    for (const TXLSRelation &r : rels) {
        s += QStringLiteral("<Relationship Id=\"%1\" Type=\"%2\" Target=\"%3\"").arg(esc(r.Id), esc(r.Type), esc(r.Target));
        if (!r.TargetMode.isEmpty())
            s += QStringLiteral(" TargetMode=\"%1\"").arg(esc(r.TargetMode));
        s += QStringLiteral("/>");
    }
    return s + QStringLiteral("</Relationships>");
}

// The links to other workbooks: those of the package read whose parts are copied keep their
// relationships and places; every other workbook the formulas name (a SUPBOOK) gets a part of
// its own, in the order of the package's links and then of the SUPBOOKs.
void Writer::ExternalLinks(TXLSRelations &rels, std::set<QString> &ids, const std::function<bool(const QString &)> &kept)
{
    TExternalNames &ext = W.FormulaHandler().ExternalNames();
    // Holds for each SUPBOOK the number its link has in formula texts, the n of "[n]", counted
    // from 1 in the order of FLinkIds. 0 means it has none so far, which the code below also uses
    // to see that a book is still to be placed.
    ext.LinkNumbers.assign(std::size_t(ext.SupBookCount()), 0);
    FLinkIds.clear();
    // The books of the links made here, in the order in which empty ids are put into FLinkIds. The
    // last loop pairs the two by that order alone.
    std::vector<int> books;   // of the links made here
    std::set<QString> keptLinks;   // the relationships of the package's links whose parts are copied
    for (const TXLSRelation &r : rels)
        if (r.ShortType() == u"externalLink")
            keptLinks.insert(r.Id);
    int lost = 0;
    for (qsizetype i = 0; i < P.ExternalLinkIds.size(); ++i) {
        // The SUPBOOK that belongs to the package's link i, or -1 if there is none on record.
        const int b = i < qsizetype(ext.PackageLinks.size()) ? ext.PackageLinks[std::size_t(i)] : -1;
        const bool valid = b >= 0 && b < ext.SupBookCount();
        if (keptLinks.count(P.ExternalLinkIds[i])) {
            // A copied link keeps its place even if no SUPBOOK belongs to it. Formula texts kept
            // from the package hold link numbers, and these would be wrong if a place fell away.
            FLinkIds << P.ExternalLinkIds[i];
            if (valid)
                ext.LinkNumbers[std::size_t(b)] = int(FLinkIds.size());
            // Sheets or names of the other workbook added since the read (by references set in
            // code): the copied part would lack what the formulas name, so it is made anew in
            // its place, from what the workbook keeps of that workbook.
            const TSupBook *book = valid ? &ext.SupBook(b) : nullptr;
            if (book && book->PartSheets >= 0 && XLSLinkableBook(*book) &&
                (int(book->Sheets.size()) > book->PartSheets || int(book->Names.size()) > book->PartNames)) {
                for (const TXLSRelation &r : rels) {
                    if (r.Id != P.ExternalLinkIds[i])
                        continue;
                    // A target is either absolute from the package's root or relative to xl/. The
                    // part is added under its old name, and since Run copies only what was not
                    // written, the new one takes the place of the old.
                    const QString name = r.Target.startsWith(u'/') ? r.Target.mid(1) : QStringLiteral("xl/") + r.Target;
                    Add(name, XLSExternalLinkXml(*book, &lost));
                    Add(XLSPartFolder(name) + QStringLiteral("_rels/") + name.section(u'/', -1) + QStringLiteral(".rels"),
                        relsXml({{QStringLiteral("rId1"), QLatin1StringView(kRelType) + QStringLiteral("externalLinkPath"),
                                  XLSExternalLinkTarget(*book), QStringLiteral("External")}}));
                    FLinksMadeAnew = true;
                    break;
                }
            }
        } else if (valid && XLSLinkableBook(ext.SupBook(b)) && !ext.LinkNumbers[std::size_t(b)]) {
            // The link's part is not copied, so it is made anew, but at this place in the list.
            // The empty id marks it for the loop at the end. A book that already has a number is
            // not given a second link.
            FLinkIds << QString();
            books.push_back(b);
            ext.LinkNumbers[std::size_t(b)] = int(FLinkIds.size());
        }
    }
    // The remaining books come after the package's links, so they do not disturb the numbers
    // already in use.
    for (int b = 0; b < ext.SupBookCount(); ++b) {
        if (ext.LinkNumbers[std::size_t(b)] || !XLSLinkableBook(ext.SupBook(b)))
            continue;
        FLinkIds << QString();
        books.push_back(b);
        ext.LinkNumbers[std::size_t(b)] = int(FLinkIds.size());
    }
    // Both numbers only go up, so the links made here can not get the same part name or id as each
    // other; the loops below also skip those that the package read or the relationships already
    // use.
    int part = 0, id = 0;
    std::size_t made = 0;
    for (QString &linkId : FLinkIds) {
        if (!linkId.isEmpty())
            continue;
        const TSupBook &book = ext.SupBook(books[made++]);
        QString name;
        do
            name = QStringLiteral("xl/externalLinks/externalLink%1.xml").arg(++part);
        while (kept(name));
        do
            linkId = QStringLiteral("rIdL%1").arg(++id);
        while (ids.count(linkId));
        ids.insert(linkId);
        // The target is relative to xl/, so the first three characters are cut off:
        // "externalLinks/externalLink1.xml". This adds to the caller's relationships, which must
        // therefore be written only after this call.
        rels.push_back({linkId, QLatin1StringView(kRelType) + QStringLiteral("externalLink"), name.mid(3), QString()});
        Add(name, XLSExternalLinkXml(book, &lost));
        Add(XLSPartFolder(name) + QStringLiteral("_rels/") + name.section(u'/', -1) + QStringLiteral(".rels"),
            relsXml({{QStringLiteral("rId1"), QLatin1StringView(kRelType) + QStringLiteral("externalLinkPath"),
                      XLSExternalLinkTarget(book), QStringLiteral("External")}}));
        FExtraOverrides.emplace_back(u'/' + name, QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"));
    }
    FLinkValuesLost = lost;
}

// A small valid theme (the Office default colours and fonts).
QString themeXml()
{
    static const char *const names[12] = {"dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3",
                                          "accent4", "accent5", "accent6", "hlink", "folHlink"};
    QString clr;
    for (int i = 0; i < 12; ++i) {
        // The first two colours are the system's text and window colours, with the last known
        // value beside them. The other ten are fixed values from the table.
        if (i == 0)
            clr += QStringLiteral("<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>");
        else if (i == 1)
            clr += QStringLiteral("<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>");
        else
            clr += QStringLiteral("<a:%1><a:srgbClr val=\"%2\"/></a:%1>")
                       .arg(QLatin1StringView(names[i]),
                            QStringLiteral("%1").arg(XLSThemeColors[i] & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper());
    }
    // phClr stands for the colour of the object that uses the style. Each list of the format
    // scheme needs at least three entries, hence the threefold use of the same text below.
    const QString fill = QStringLiteral("<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>");
    const QString line = QStringLiteral("<a:ln w=\"9525\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>");
    const QString effect = QStringLiteral("<a:effectStyle><a:effectLst/></a:effectStyle>");
    const QString fonts = QStringLiteral("<a:ea typeface=\"\"/><a:cs typeface=\"\"/>");
    return QString::fromLatin1(kHeader) +
           QStringLiteral("<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">"
                          "<a:themeElements><a:clrScheme name=\"Office\">") + clr +
           QStringLiteral("</a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Cambria\"/>") + fonts +
           QStringLiteral("</a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/>") + fonts +
           QStringLiteral("</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>") + fill + fill + fill +
           QStringLiteral("</a:fillStyleLst><a:lnStyleLst>") + line + line + line +
           QStringLiteral("</a:lnStyleLst><a:effectStyleLst>") + effect + effect + effect +
           QStringLiteral("</a:effectStyleLst><a:bgFillStyleLst>") + fill + fill + fill +
           QStringLiteral("</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>");
}

// names holds all the parts of the new package, without a leading slash, so this runs when the
// list is complete. The types read are kept as far as they still apply and completed. The result
// goes in front of the other parts, where readers expect it.
void Writer::ContentTypes(const std::set<QString> &names)
{
    // The content types of the package read, then one for each part written that has none.
    std::vector<std::pair<QString, QString>> defaults, overrides;
    const QString keptName = QStringLiteral("[Content_Types].xml");
    QByteArray kept;
    // Opens the package a second time through an archive of its own. If the part can not be read
    // the list is empty and all types are made anew.
    if (P.HasPackage) {
        QBuffer src(&P.Package);
        src.open(QIODevice::ReadOnly);
        TXLSZipArchive zip;
        try {
            zip.OpenStream(&src);
            if (zip.IndexOf(keptName) >= 0) {
                QBuffer b;
                b.open(QIODevice::ReadWrite);
                zip.ExtractToStream(keptName, b);
                kept = b.data();
            }
        } catch (const EXLSError &) {
            kept.clear();
        }
    }
    QXmlStreamReader x(kept);
    while (!kept.isEmpty() && !x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = x.attributes();
        if (x.name() == u"Default")
            defaults.emplace_back(a.value(QStringLiteral("Extension")).toString(), a.value(QStringLiteral("ContentType")).toString());
        else if (x.name() == u"Override")
            overrides.emplace_back(a.value(QStringLiteral("PartName")).toString(), a.value(QStringLiteral("ContentType")).toString());
    }
    // Without a usable original the part must be written, even if nothing below adds to it. After
    // a parse error the entries read so far are thrown away too, since a half list would be taken
    // for a whole one.
    bool changed = kept.isEmpty() || x.hasError();
    if (x.hasError()) {
        defaults.clear();
        overrides.clear();
    }
    // Extensions are compared without regard to case, so "PNG" and "png" do not get two entries.
    const auto hasDefault = [&](const QString &ext) {
        return std::any_of(defaults.begin(), defaults.end(), [&](const auto &d) { return d.first.compare(ext, Qt::CaseInsensitive) == 0; });
    };
    for (const auto &[ext, type] : {std::pair{QStringLiteral("rels"), QString::fromLatin1(kCtRels)},
                                    std::pair{QStringLiteral("xml"), QStringLiteral("application/xml")}}) {
        if (!hasDefault(ext)) {
            defaults.emplace_back(ext, type);
            changed = true;
        }
    }
    // Overrides of parts that are no longer there go.
    const auto before = overrides.size();
    // An override's part name starts with a slash and the names here do not, so it is cut off for
    // the comparison.
    std::erase_if(overrides, [&](const auto &o) { return !names.count(o.first.mid(o.first.startsWith(u'/') ? 1 : 0)); });
    changed |= overrides.size() != before;
    // Adds an override for a part that is in the package and has none. A part that is not there is
    // passed over, so the calls below may name parts that were not written, such as the sheet
    // numbers of sheets copied under another name.
    const auto need = [&](const QString &part, const char *type) {
        if (!names.count(part))
            return;
        const QString pn = u'/' + part;
        if (std::any_of(overrides.begin(), overrides.end(), [&](const auto &o) { return o.first.compare(pn, Qt::CaseInsensitive) == 0; }))
            return;
        overrides.emplace_back(pn, QLatin1StringView(type));
        changed = true;
    };
    need(QStringLiteral("xl/workbook.xml"), kCtWorkbook);
    need(QStringLiteral("xl/styles.xml"), kCtStyles);
    need(QStringLiteral("xl/sharedStrings.xml"), kCtStrings);
    need(QStringLiteral("xl/theme/theme1.xml"), kCtTheme);
    need(QStringLiteral("docProps/core.xml"), kCtCore);
    need(QStringLiteral("docProps/app.xml"), kCtApp);
    for (int i = 0; i < W.Sheets().Count(); ++i)
        need(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), kCtWorksheet);
    for (const auto &[part, type] : FExtraOverrides)
        need(part.mid(1), type.toLatin1().constData());
    for (const auto &[ext, type] : FExtraDefaults) {
        if (!hasDefault(ext)) {
            defaults.emplace_back(ext, type);
            changed = true;
        }
    }
    // If the types read fit the new package exactly, their bytes are used again as they were.
    if (!changed) {
        FParts.insert(FParts.begin(), {keptName, kept});
        return;
    }
    QString s = QString::fromLatin1(kHeader);
    s += QStringLiteral("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">");
    for (const auto &[ext, type] : defaults)
        s += QStringLiteral("<Default Extension=\"%1\" ContentType=\"%2\"/>").arg(esc(ext), esc(type));
    for (const auto &[part, type] : overrides)
        s += QStringLiteral("<Override PartName=\"%1\" ContentType=\"%2\"/>").arg(esc(part), esc(type));
    s += QStringLiteral("</Types>");
    FParts.insert(FParts.begin(), {keptName, s.toUtf8()});
}

// Runs the save in a fixed order: relationships and links, the workbook part, styles, strings, the
// sheets, then the differential formats they asked for, properties, the copied parts, content
// types, and last the archive. Each step uses numbers settled by the ones before it. Nothing goes
// to out until all parts are made, though some may still be deflating.
void Writer::Run(QIODevice &out)
{
    // Formulas and names of an Excel 5.0 file hold token code of that version's layout.
    if (W.OrigVersion() >= xvExcel21 && W.OrigVersion() <= xvExcel50)
        XLSConvertOlderFormulas(W);
    // A new workbook has no original version and is not older. Only one read from an earlier
    // version than its present one is.
    FOlder = W.OrigVersion() != xvNone && W.OrigVersion() < W.Version();
    FStyleBase = FOlder ? 20 : 21;
    FDefaultCellFormat = FOlder ? XLSDefaultFormatIndex : 21;
    // A workbook may hold fewer formats than the usual default index needs. The default then moves
    // down to one that exists; with no formats at all it becomes -1, which Styles does not use,
    // since it checks for an empty list first.
    if (W.CellFormats()->Count() <= FDefaultCellFormat)
        FDefaultCellFormat = std::min(XLSDefaultFormatIndex, W.CellFormats()->Count() - 1);

    // The kept package: what it holds, and whether it has a theme.
    std::vector<QString> keptParts;
    // Reads from the package bytes in memory and stays open until the unchanged parts have been
    // copied near the end.
    TXLSZipArchive source;
    QBuffer sourceBytes(&P.Package);
    if (P.HasPackage) {
        sourceBytes.open(QIODevice::ReadOnly);
        source.OpenStream(&sourceBytes);
        for (int i = 0; i < source.Count(); ++i) {
            const QString name = source.Names(i);
            if (!name.endsWith(u'/'))
                keptParts.push_back(name);
        }
    }
    const QSet<QString> keptSet(keptParts.begin(), keptParts.end());
    const auto kept = [&](const QString &name) { return keptSet.contains(name); };
    // The package data of a sheet whose part is to be copied as it is, or null for one to be
    // written anew. The callers also check that the part is really in the package.
    const auto keptSheet = [&](int index) -> const TXLSSheetPackage * {
        const auto found = P.Sheets.find(W.Sheets()[index]->ID());
        return found != P.Sheets.end() && !found->second.KeptPart.isEmpty() ? &found->second : nullptr;
    };

    // Workbook relationships: one per sheet, the others of the package read (no calculation
    // chain: the cells it lists may have changed), and the parts every package here has.
    TXLSRelations rels;
    std::set<QString> ids;
    // Sheets get new relationships below. Any other one is taken over only if its target is
    // external, is among the parts read, or is one of the three kinds written here in any case; a
    // relationship to a missing part makes a package damaged.
    for (const TXLSRelation &r : P.Relations) {
        const QString t = r.ShortType();
        if (t == u"worksheet" || t == u"chartsheet" || t == u"dialogsheet" || t == u"xlMacrosheet" ||
            t == u"xlIntlMacrosheet" || t == u"calcChain")
            continue;
        if (r.TargetMode != u"External" && !kept(QStringLiteral("xl/") + r.Target) && !kept(r.Target.mid(1)) &&
            t != u"styles" && t != u"sharedStrings" && t != u"theme")
            continue;
        rels.push_back(r);
        ids.insert(r.Id);
    }
    QStringList sheetIds;
    for (int i = 0; i < W.Sheets().Count(); ++i) {
        // Other elements may refer to the ids taken over, so these stay and the sheets give way:
        // if rId1 is taken, the first sheet gets "rIdS1_1", then "rIdS1_2" and so on.
        QString id = QStringLiteral("rId%1").arg(i + 1);
        for (int k = 1; ids.count(id); ++k)
            id = QStringLiteral("rIdS%1_%2").arg(i + 1).arg(k);
        ids.insert(id);
        sheetIds << id;
        const TXLSSheetPackage *sp = keptSheet(i);
        // Targets are relative to xl/, so that folder is cut off. A part kept elsewhere is named
        // from the package's root with a leading slash.
        if (sp && kept(sp->KeptPart))
            rels.push_back({id, sp->KeptType, sp->KeptPart.startsWith(u"xl/") ? sp->KeptPart.mid(3) : u'/' + sp->KeptPart, QString()});
        else
            rels.push_back({id, QLatin1StringView(kRelType) + QStringLiteral("worksheet"),
                            QStringLiteral("worksheets/sheet%1.xml").arg(i + 1), QString()});
    }
    int next = W.Sheets().Count() + 1;
    const bool writeTheme = !FOlder && kept(QStringLiteral("xl/theme/theme1.xml")) ? false : true;
    for (const char *t : {"styles", "sharedStrings", "theme"}) {
        const QString type = QLatin1StringView(t);
        // Only a kind that the package did not bring is added, as a workbook has one of each.
        if (std::any_of(rels.begin(), rels.end(), [&](const TXLSRelation &r) { return r.ShortType() == type; }))
            continue;
        if (type == u"theme" && !writeTheme && !kept(QStringLiteral("xl/theme/theme1.xml")))
            continue;
        QString id;
        do
            id = QStringLiteral("rId%1").arg(next++);
        while (ids.count(id));
        ids.insert(id);
        rels.push_back({id, QLatin1StringView(kRelType) + type,
                        type == u"theme" ? QStringLiteral("theme/theme1.xml") : type + QStringLiteral(".xml"), QString()});
    }
    // The parts the relationships name must be where they say.
    for (TXLSRelation &r : rels) {
        // These two parts are written under fixed names, so a package that had them elsewhere has
        // its relationships turned to the new place.
        if (r.ShortType() == u"styles") r.Target = QStringLiteral("styles.xml");
        if (r.ShortType() == u"sharedStrings") r.Target = QStringLiteral("sharedStrings.xml");
    }
    // The formulas name other workbooks by the numbers of their links while the parts are made.
    struct LinkNumbersScope {
        // Clears the numbers when Run is left, also by an exception. Were they to remain, formula
        // texts asked for after the save could still name workbooks as "[1]".
        TExternalNames &E;
        ~LinkNumbersScope() { E.LinkNumbers.clear(); }
    } linkNumbers{W.FormulaHandler().ExternalNames()};
    // Has to come before the relationships are written, since it adds to them, and before the
    // workbook part and the sheets, whose formula texts use the link numbers.
    ExternalLinks(rels, ids, kept);
    Add(QStringLiteral("xl/_rels/workbook.xml.rels"), relsXml(rels));
    Workbook(sheetIds);
    // The theme is made only if the relationships point to that name and the package has none to
    // copy. For an older file it is made in any case.
    if (std::any_of(rels.begin(), rels.end(), [](const TXLSRelation &r) { return r.ShortType() == u"theme" && r.Target == u"theme/theme1.xml"; }) &&
        (FOlder || !kept(QStringLiteral("xl/theme/theme1.xml"))))
        Add(QStringLiteral("xl/theme/theme1.xml"), themeXml());
    Styles();
    Strings();  // before the sheets, whose cells name the strings by their place
    // Numbers of drawing, comments and media parts go on after those of the package read.
    for (const QString &name : keptParts) {
        static const QRegularExpression numbered(QStringLiteral("^xl/(drawings/drawing|comments|media/image)(\\d+)\\."));
        const auto m = numbered.match(name);
        if (!m.hasMatch())
            continue;
        // A reference to the counter for this kind of part. The names come in no certain order, so
        // the highest number is kept: after image2 and image10 it is 10.
        int &counter = m.captured(1) == u"comments" ? FCounters.Comments : m.captured(1) == u"media/image" ? FCounters.Media : FCounters.Drawings;
        counter = std::max(counter, m.captured(2).toInt());
    }
    P.LeftOut.clear();
    if (FLinkValuesLost > 0)
        P.LeftOut << QStringLiteral("%1 value(s) the workbook keeps of other workbooks, cut short or damaged, left out").arg(FLinkValuesLost);
    // A link part made anew holds the values an Excel 97 file can keep only.
    if (FLinksMadeAnew && P.ExternalValuesLeftOut > 0)
        P.LeftOut << QStringLiteral("%1 value(s) the package read kept of other workbooks beyond column IV or row 65,536, of more "
                                    "than 255 characters or past 32,767 of a workbook, left out of the links made anew")
                         .arg(P.ExternalValuesLeftOut);
    for (int i = 0; i < W.Sheets().Count(); ++i) {
        const TXLSSheetPackage *sp = keptSheet(i);
        if (sp && kept(sp->KeptPart))
            continue;  // its part is copied
        const QString name = QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1);
        // Sheet has to be called before the relationships are looked up, since for a modelled
        // sheet it is the call that stores them.
        AddDeflating(name, Sheet(i));
        TXLSRelations sheetRels;
        const auto found = P.Sheets.find(W.Sheets()[i]->ID());
        if (found != P.Sheets.end()) {
            sheetRels = found->second.Relations;
            // The part is written in xl/worksheets/: the targets of one read from another
            // folder that name parts of the package are given from there.
            const QString &part = found->second.Part;
            if (!part.isEmpty() && XLSPartFolder(part) != QLatin1StringView("xl/worksheets/")) {
                for (TXLSRelation &r : sheetRels) {
                    const QString target = found->second.TargetPart(r);
                    if (r.TargetMode == u"External" || r.Target.startsWith(u'/') || !kept(target))
                        continue;
                    // The prefix cut off has 14 characters. A part in xl/ is reached by one step
                    // up, "xl/drawings/drawing1.xml" becoming "../drawings/drawing1.xml", and one
                    // outside it by two. Absolute and external targets were passed over above, as
                    // they do not depend on the folder.
                    r.Target = target.startsWith(QLatin1StringView("xl/worksheets/")) ? target.mid(14)
                               : target.startsWith(QLatin1StringView("xl/"))          ? QStringLiteral("../") + target.mid(3)
                                                                                      : QStringLiteral("../../") + target;
                }
            }
        }
        // A modelled sheet's relationships replace those read, since its elements name only the
        // ids the model gave.
        if (FModelRelations.count(i))
            sheetRels = FModelRelations.at(i);
        if (!sheetRels.empty())
            Add(QStringLiteral("xl/worksheets/_rels/sheet%1.xml.rels").arg(i + 1), relsXml(sheetRels));
    }
    // Here the sheets have given out all their numbers, and FParts still has its order. Both are
    // needed: the copied parts go in front further down and would shift the place of the styles
    // part.
    AddDxfs();
    // Created and modified get the same moment, in UTC, as the trailing Z says.
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    const QString user = esc(W.UserName());
    Add(QStringLiteral("docProps/core.xml"),
        QString::fromLatin1(kHeader) +
            QStringLiteral("<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                           "<dc:creator>%1</dc:creator><cp:lastModifiedBy>%1</cp:lastModifiedBy>"
                           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">%2</dcterms:created>"
                           "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">%2</dcterms:modified></cp:coreProperties>")
                .arg(user, now));
    QString titles;
    // One title for each sheet, in their order; the vector's size and the heading's number below
    // are the sheet count and must agree with it.
    for (int i = 0; i < W.Sheets().Count(); ++i)
        titles += QStringLiteral("<vt:lpstr>%1</vt:lpstr>").arg(esc(W.Sheets()[i]->Name()));
    Add(QStringLiteral("docProps/app.xml"),
        QString::fromLatin1(kHeader) +
            QStringLiteral("<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
                           "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
                           "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
                           "<vt:variant><vt:i4>%1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
                           "<TitlesOfParts><vt:vector size=\"%1\" baseType=\"lpstr\">%2</vt:vector></TitlesOfParts>"
                           "<Company>PQRSW workbook library 4.00.21</Company><LinksUpToDate>false</LinksUpToDate>"
                           "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
                           "<AppVersion>12.0000</AppVersion></Properties>")
                .arg(W.Sheets().Count())
                .arg(titles));
    // Package relationships: the three of every package, then others the package read had.
    TXLSRelations root = {
        {QStringLiteral("rId3"), QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"),
         QStringLiteral("docProps/app.xml"), QString()},
        {QStringLiteral("rId2"), QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"),
         QStringLiteral("docProps/core.xml"), QString()},
        {QStringLiteral("rId1"), QLatin1StringView(kRelType) + QStringLiteral("officeDocument"), QStringLiteral("xl/workbook.xml"), QString()}};
    for (const TXLSRelation &r : P.PackageRelations) {
        const QString t = r.ShortType();
        if (t == u"officeDocument" || t == u"core-properties" || t == u"extended-properties")
            continue;
        // The root's relationships follow the same rule as the workbook's: an internal one is kept
        // only if its part was read. Targets are relative to the package's root here.
        if (r.TargetMode != u"External" && !kept(r.Target.startsWith(u'/') ? r.Target.mid(1) : r.Target))
            continue;
        TXLSRelation copy = r;
        // rId1 to rId3 are taken by the fixed ones, so on a clash the search for a free id starts
        // at 4.
        for (int k = 4; std::any_of(root.begin(), root.end(), [&](const TXLSRelation &x) { return x.Id == copy.Id; }); ++k)
            copy.Id = QStringLiteral("rId%1").arg(k);
        root.push_back(copy);
    }
    Add(QStringLiteral("_rels/.rels"), relsXml(root));

    // The parts of the package read that none of the above replaces.
    std::set<QString> written;
    for (const Part &p : FParts)
        written.insert(p.Name);
    std::vector<Part> copied;
    // What was written takes precedence over the part of the same name read. The calculation chain
    // is not copied, and its relationship was dropped above, so no trace of it is left. Content
    // types are made by ContentTypes.
    for (const QString &name : keptParts) {
        if (written.count(name) || name == u"[Content_Types].xml" || name == u"xl/calcChain.xml" ||
            P.SheetParts.contains(name))
            continue;
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        source.ExtractToStream(name, b);
        copied.push_back({name, b.data()});
    }
    FParts.insert(FParts.begin(), copied.begin(), copied.end());
    std::set<QString> all;
    for (const Part &p : FParts)
        all.insert(p.Name);
    // Needs the names of all parts, copied ones included, so it is the last to add one.
    ContentTypes(all);
    if (P.HasPackage)
        source.Close();

    TXLSZipArchive zip;
    zip.CreateInStream(&out);
    zip.Zip().StoreFolders = false;
    for (const Part &p : FParts) {
        if (p.Deflated.valid()) {
            // get waits if the part is still being compressed, and an exception thrown on that
            // thread comes out here. The other parts are compressed now, one after the other.
            zip.Zip().AddDeflated(p.Name, p.Deflated.get());
            continue;
        }
        QBuffer b;
        b.setData(p.Data);
        b.open(QIODevice::ReadOnly);
        zip.AddStream(QString(), p.Name, b);
    }
    zip.Close();
}

} // namespace

// Does not depend on the locale and loses no digits: the text is the shortest that gives the same
// double again. 64 characters are more than that form ever takes.
QString XLSNumberText(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Each save gets a writer of its own, so no ids or lists are carried over from an earlier one. The
// workbook is not left untouched by it: the list of what was left out, the used areas and the
// formulas of an Excel 5.0 or older file are updated on the way.
void TXLSWrite2007XML::Write(QIODevice &destination)
{
    Writer w(*FOwner);
    w.Run(destination);
}
