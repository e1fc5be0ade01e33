// The public settings of THexEditorEx as "name=value" lines.
#include "HexEditorEx.h"
#include "HexEditorError.h"

#include <QStringList>
#include <vector>

namespace {

// Turns the settings of a hex editor into "name=value" lines and applies such lines again. Each
// setting is one row of a table that is built once: a name, a reader that yields text and a writer
// that parses text and calls the editor. Writing goes through the table in its order and asks for
// each row whether it is public; reading goes through the lines of the text, finds the row by name
// and hands it the value. The parse helpers throw EHexEditor on a bad value, so a writer parses
// before it changes anything.
struct Prop {
    QString name;
    std::function<QString(THexEditorEx &)> get;
    std::function<void(THexEditorEx &, const QString &)> set;
    // In the fixed list of public names; the others are written and read only when
    // OnQueryPublicProperty makes them public.
    bool listed = true;
};

// Being [[noreturn]], it lets the parse helpers end without a return value. The two-argument arg()
// fills both places in one pass, so a "%1" inside the value is shown as it is.
[[noreturn]] void badValue(const QString &name, const QString &value)
{
    throw EHexEditor(QStringLiteral("Invalid value of %1: %2").arg(name, value));
}

QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// Letter case is ignored but blanks are not: "TRUE" is accepted, " True" is refused. The number
// parsers below do trim.
bool parseBool(const QString &name, const QString &v)
{
    if (v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    badValue(name, v);
}

// Reads plain decimal with blanks around it allowed: " 16 " gives 16. Empty text, "0x10" and a
// number too large for int leave ok false and are refused.
int parseInt(const QString &name, const QString &v)
{
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (!ok)
        badValue(name, v);
    return n;
}

// Both limits are included. The range is for values that the editor or Qt could store but not use.
int parseIntIn(const QString &name, const QString &v, int lo, int hi)
{
    const int n = parseInt(name, v);
    if (n < lo || n > hi)
        badValue(name, v);
    return n;
}

// Colours are written as the window resource stores them: 0x00BBGGRR in decimal.
QString colorText(const QColor &c) { return QString::number(c.red() | c.green() << 8 | c.blue() << 16); }

// Accepts 0 to 16777215. By the layout that colorText writes, pure red is 255 and pure blue is
// 16711680. Checking the range in the wider type first means that the cast to 32 bits loses
// nothing.
QColor parseColor(const QString &name, const QString &v)
{
    bool ok = false;
    const qlonglong n = v.trimmed().toLongLong(&ok);
    if (!ok || n < 0 || n > 0xFFFFFF)
        badValue(name, v);
    return TColorToQColor(uint32_t(n));
}

// N comes from the array, so a name added to a list widens the range by itself. A value that has
// no name is written as its number.
template <size_t N> QString enumText(const char *const (&names)[N], int v)
{
    return v >= 0 && v < int(N) ? QString::fromLatin1(names[v]) : QString::number(v);
}

// The index found is the enum value, so the names must stand in the order of the enum: "TKMAC"
// matches the fourth name and gives 3. Blanks are not trimmed here; parseSet trims each part
// before it calls.
template <size_t N> int parseEnum(const char *const (&names)[N], const QString &name, const QString &v)
{
    for (size_t i = 0; i < N; ++i)
        if (v.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    badValue(name, v);
}

// Bit i stands for names[i]. The default print flags, pfSelectionBold | pfMonochrome = 2 | 4 = 6,
// give "[pfSelectionBold,pfMonochrome]"; no bits give "[]". Bits beyond the list are not written.
template <size_t N> QString setText(const char *const (&names)[N], unsigned bits)
{
    QStringList on;
    for (size_t i = 0; i < N; ++i)
        if (bits & (1u << i))
            on << QString::fromLatin1(names[i]);
    return QLatin1Char('[') + on.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The reverse of setText. Order and repeats don't matter because the bits are ORed: "[fsBold,
// fsUnderline]" gives 1 | 4 = 5. One unknown name refuses the whole value.
template <size_t N> unsigned parseSet(const char *const (&names)[N], const QString &name, const QString &v)
{
    QString t = v.trimmed();
    // One character can't be both brackets, so after this check the text has at least two
    // characters and the mid() below never gets a negative length.
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        badValue(name, v);
    t = t.mid(1, t.size() - 2);
    unsigned bits = 0;
    // Skipping empty parts is what makes "[]" the empty set; otherwise parseEnum would be asked
    // for an empty name and throw.
    for (const QString &part : t.split(QLatin1Char(','), Qt::SkipEmptyParts))
        bits |= 1u << parseEnum(names, name, part.trimmed());
    return bits;
}

// The position in each of these lists is the stored value, or the bit number for the two set
// lists. New names go where the enum has them; reordering a list would change the meaning of
// settings already saved.
const char *const kTranslations[] = {"tkAsIs", "tkDos8", "tkASCII", "tkMac", "tkBCD", "tkCustom"};
const char *const kCaretKinds[] = {"ckFull", "ckLeft", "ckBottom", "ckAuto"};
const char *const kFontStyles[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
// Name i matches the flag 1 << i of TMPHPrintFlag, from pfSelectionOnly = 1 up to pfIncludeRuler =
// 32.
const char *const kPrintFlags[] = {"pfSelectionOnly", "pfSelectionBold", "pfMonochrome",
                                   "pfUseBackgroundColor", "pfCurrentViewOnly", "pfIncludeRuler"};

// The bits follow kFontStyles: bold 1, italic 2, underline 4, strike-out 8. Bold italic is 3 and
// is written as "[fsBold,fsItalic]".
unsigned fontStyle(const QFont &f)
{
    return (f.bold() ? 1u : 0u) | (f.italic() ? 2u : 0u) | (f.underline() ? 4u : 0u) | (f.strikeOut() ? 8u : 0u);
}

// Sets all four attributes, so a style that the set doesn't name is switched off rather than left
// as it was.
void setFontStyle(QFont &f, unsigned s)
{
    f.setBold(s & 1);
    f.setItalic(s & 2);
    f.setUnderline(s & 4);
    f.setStrikeOut(s & 8);
}

} // namespace

// Access to the editor's private members for the property table.
struct HexExProperties {
    // A static member of the struct that THexEditorEx names as a friend, so the lambdas written
    // inside it may touch FPrintFont, FFontCharset and the other private fields.
    static const std::vector<Prop> &table();
};

// N has to be a string literal because QStringLiteral takes nothing else. The value is parsed
// before the setter runs, so a refused text leaves the property as it was.
#define BOOL_PROP(N, GET, SET)                                                                    \
    Prop{N, [](THexEditorEx &e) { return boolText(e.GET()); },                                    \
         [](THexEditorEx &e, const QString &v) { e.SET(parseBool(QStringLiteral(N), v)); }}
// Sets no limits of its own: any int that parses reaches the setter. Rows that need a range use
// parseIntIn instead.
#define INT_PROP(N, GET, SET)                                                                     \
    Prop{N, [](THexEditorEx &e) { return QString::number(e.GET()); },                            \
         [](THexEditorEx &e, const QString &v) { e.SET(parseInt(QStringLiteral(N), v)); }}
// M serves as the member name and, turned into a string, as the end of the property name. The
// writer changes one member in a copy of the colours and passes the whole set to SetColors, so the
// change goes through the editor's own setter.
#define COLOR_PROP(M)                                                                             \
    Prop{"Colors." #M, [](THexEditorEx &e) { return colorText(e.Colors().M); },                  \
         [](THexEditorEx &e, const QString &v) {                                                  \
             TMPHColors c = e.Colors();                                                           \
             c.M = parseColor(QStringLiteral("Colors." #M), v);                                   \
             e.SetColors(c);                                                                      \
         }}
// Writes straight into the structure that PrintOptions() returns by reference; no setter runs.
#define PRINT_INT_PROP(M)                                                                         \
    Prop{"PrintOptions." #M, [](THexEditorEx &e) { return QString::number(e.PrintOptions().M); },\
         [](THexEditorEx &e, const QString &v) {                                                  \
             e.PrintOptions().M = parseInt(QStringLiteral("PrintOptions." #M), v);               \
         }}

// The rows are created on the first call and shared by all editors; a row holds no editor, it gets
// one as an argument. The order here is the order of the lines that GetPublicProperties writes,
// and therefore the order in which that text is applied later.
const std::vector<Prop> &HexExProperties::table()
{
    // Font properties of the editor font (through setFont) and of the print font.
    auto fontProps = [](const char *prefix, bool editorFont) {
        // Returns a copy. The writers below change one attribute in it and give it back through
        // putFont.
        auto getFont = [editorFont](THexEditorEx &e) { return editorFont ? e.font() : e.FPrintFont; };
        // The print font is stored directly, not through SetPrintFont, which also stops printing
        // with the editor font. UseEditorFontForPrinting stands before the PrintFont rows, so
        // going through the setter would undo a "True" that was read a few lines earlier.
        auto putFont = [editorFont](THexEditorEx &e, const QFont &f) {
            if (editorFont)
                e.setFont(f);
            else
                e.FPrintFont = f;
        };
        // The stored lambdas capture this string by value because they live on after fontProps
        // returns. The helper "name" may capture by reference, as it is used only during the call.
        const QString p = QString::fromLatin1(prefix);
        std::vector<Prop> v;
        auto name = [&](const char *n) { return p + QLatin1Char('.') + QLatin1String(n); };
        // The character set is kept as written (1, the default set, at first); the fonts here
        // choose their glyphs by family, so it changes nothing on screen.
        v.push_back({name("Charset"),
                     [editorFont](THexEditorEx &e) {
                         return QString::number(editorFont ? e.FFontCharset : e.FPrintFontCharset);
                     },
                     [editorFont, p](THexEditorEx &e, const QString &s) {
                         // Parsed into a local first, so a value outside 0 to 255 throws before
                         // either field is touched.
                         const int cs = parseIntIn(p + QStringLiteral(".Charset"), s, 0, 255);
                         (editorFont ? e.FFontCharset : e.FPrintFontCharset) = cs;
                     }});
        v.push_back({name("Color"),
                     [editorFont](THexEditorEx &e) {
                         // QFont has no colour. The editor's text colour is the Text role of its
                         // palette, while the print font's colour has a field of its own.
                         return colorText(editorFont ? e.palette().color(QPalette::Text) : e.FPrintFontColor);
                     },
                     [editorFont, p](THexEditorEx &e, const QString &s) {
                         const QColor c = parseColor(p + QStringLiteral(".Color"), s);
                         if (editorFont) {
                             // Starts from the present palette so that the other roles keep their
                             // colours.
                             QPalette pal = e.palette();
                             pal.setColor(QPalette::Text, c);
                             e.setPalette(pal);
                         } else {
                             e.FPrintFontColor = c;
                         }
                     }});
        v.push_back({name("Name"), [getFont](THexEditorEx &e) { return getFont(e).family(); },
                     [getFont, putFont](THexEditorEx &e, const QString &s) {
                         // Name, Size and Style each read the font, change one thing and put it
                         // back, so their lines add up in whatever order they come.
                         QFont f = getFont(e);
                         f.setFamily(s);
                         putFont(e, f);
                     }});
        v.push_back({name("Size"), [getFont](THexEditorEx &e) { return QString::number(getFont(e).pointSize()); },
                     [getFont, putFont, p](THexEditorEx &e, const QString &s) {
                         QFont f = getFont(e);
                         // QFont needs a point size above zero, hence the lower limit of 1.
                         f.setPointSize(parseIntIn(p + QStringLiteral(".Size"), s, 1, 1000));
                         putFont(e, f);
                     }});
        v.push_back({name("Style"), [getFont](THexEditorEx &e) { return setText(kFontStyles, fontStyle(getFont(e))); },
                     [getFont, putFont, p](THexEditorEx &e, const QString &s) {
                         QFont f = getFont(e);
                         setFontStyle(f, parseSet(kFontStyles, p + QStringLiteral(".Style"), s));
                         putFont(e, f);
                     }});
        return v;
    };

    // Filled by a lambda that is called on the spot, so the vector can be put together step by
    // step and still be const. Capturing by reference is fine here: the lambda runs before
    // fontProps goes out of scope, and the rows keep copies of what they need.
    static const std::vector<Prop> props = [&] {
        std::vector<Prop> t = {
            BOOL_PROP("ShowRuler", ShowRuler, SetShowRuler),
            BOOL_PROP("DrawGutter3D", DrawGutter3D, SetDrawGutter3D),
            BOOL_PROP("CreateBackup", CreateBackup, SetCreateBackup),
            Prop{"BackupExtension", [](THexEditorEx &e) { return e.BackupExtension(); },
                 [](THexEditorEx &e, const QString &v) { e.SetBackupExtension(v); }},
            BOOL_PROP("OleDragDrop", OleDragDrop, SetOleDragDrop),
            BOOL_PROP("ClipboardAsHexText", ClipboardAsHexText, SetClipboardAsHexText),
            BOOL_PROP("FlushClipboardAtShutDown", FlushClipboardAtShutDown, SetFlushClipboardAtShutDown),
            BOOL_PROP("SupportsOtherClipFormats", SupportsOtherClipFormats, SetSupportsOtherClipFormats),
            BOOL_PROP("UseEditorFontForPrinting", UseEditorFontForPrinting, SetUseEditorFontForPrinting),
            BOOL_PROP("ZoomOnWheel", ZoomOnWheel, SetZoomOnWheel),
            INT_PROP("BytesPerRow", BytesPerRow, SetBytesPerRow),
            INT_PROP("BytesPerColumn", BytesPerColumn, SetBytesPerColumn),
            Prop{"Translation", [](THexEditorEx &e) { return enumText(kTranslations, e.Translation()); },
                 [](THexEditorEx &e, const QString &v) {
                     // The cast relies on parseEnum having returned the index of a known name;
                     // unknown text has already thrown.
                     e.SetTranslation(TMPHTranslationKind(parseEnum(kTranslations, QStringLiteral("Translation"), v)));
                 }},
            Prop{"OffsetFormat", [](THexEditorEx &e) { return e.OffsetFormat(); },
                 [](THexEditorEx &e, const QString &v) { e.SetOffsetFormat(v); }},
            Prop{"CaretKind", [](THexEditorEx &e) { return enumText(kCaretKinds, e.CaretKind()); },
                 [](THexEditorEx &e, const QString &v) {
                     e.SetCaretKind(TMPHCaretKind(parseEnum(kCaretKinds, QStringLiteral("CaretKind"), v)));
                 }},
            BOOL_PROP("FocusFrame", FocusFrame, SetFocusFrame),
            BOOL_PROP("SwapNibbles", SwapNibbles, SetSwapNibbles),
            Prop{"MaskChar", [](THexEditorEx &e) { return QString(QChar(ushort(e.MaskChar()))); },
                 [](THexEditorEx &e, const QString &v) {
                     // one character; anything else reads back as "."
                     e.SetMaskChar(v.size() == 1 && v[0].unicode() < 256 ? uint8_t(v[0].unicode()) : uint8_t('.'));
                 }},
            BOOL_PROP("NoSizeChange", NoSizeChange, SetNoSizeChange),
            BOOL_PROP("AllowInsertMode", AllowInsertMode, SetAllowInsertMode),
            BOOL_PROP("DrawGridLines", DrawGridLines, SetDrawGridLines),
            BOOL_PROP("ReadOnlyView", ReadOnlyView, SetReadOnlyView),
            BOOL_PROP("HideSelection", HideSelection, SetHideSelection),
            BOOL_PROP("GraySelectionIfNotFocused", GraySelectionIfNotFocused, SetGraySelectionIfNotFocused),
            // -1 is the automatic width; a width beyond 16 bits only overflows the layout
            Prop{"GutterWidth", [](THexEditorEx &e) { return QString::number(e.GutterWidth()); },
                 [](THexEditorEx &e, const QString &v) {
                     e.SetGutterWidth(parseIntIn(QStringLiteral("GutterWidth"), v, -1, 0xFFFF));
                 }},
            INT_PROP("MaxUndo", MaxUndo, SetMaxUndo),
            BOOL_PROP("InsertMode", InsertMode, SetInsertMode),
            BOOL_PROP("HexLowerCase", HexLowerCase, SetHexLowerCase),
            COLOR_PROP(Background),
            COLOR_PROP(ChangedBackground),
            COLOR_PROP(ChangedText),
            COLOR_PROP(CursorFrame),
            COLOR_PROP(Offset),
            COLOR_PROP(OddColumn),
            COLOR_PROP(EvenColumn),
            COLOR_PROP(CurrentOffsetBackground),
            COLOR_PROP(OffsetBackGround),
            COLOR_PROP(CurrentOffset),
            COLOR_PROP(Grid),
            COLOR_PROP(NonFocusCursorFrame),
            COLOR_PROP(ActiveFieldBackground),
        };
        // The temporary vector lives until the loop ends, so its rows can be moved out instead of
        // copied.
        for (Prop &p : fontProps("PrintFont", false))
            t.push_back(std::move(p));
        t.push_back(PRINT_INT_PROP(MarginLeft));
        t.push_back(PRINT_INT_PROP(MarginTop));
        t.push_back(PRINT_INT_PROP(MarginRight));
        t.push_back(PRINT_INT_PROP(MarginBottom));
        t.push_back({"PrintOptions.PageHeader", [](THexEditorEx &e) { return e.PrintOptions().PageHeader; },
                     [](THexEditorEx &e, const QString &v) { e.PrintOptions().PageHeader = v; }});
        t.push_back({"PrintOptions.PageFooter", [](THexEditorEx &e) { return e.PrintOptions().PageFooter; },
                     [](THexEditorEx &e, const QString &v) { e.PrintOptions().PageFooter = v; }});
        t.push_back({"PrintOptions.Flags", [](THexEditorEx &e) { return setText(kPrintFlags, e.PrintOptions().Flags); },
                     [](THexEditorEx &e, const QString &v) {
                         // Replaces the flags as a whole: "[]" clears them, the default ones
                         // included.
                         e.PrintOptions().Flags = parseSet(kPrintFlags, QStringLiteral("PrintOptions.Flags"), v);
                     }});
        for (Prop &p : fontProps("Font", true))
            t.push_back(std::move(p));
        t.push_back(INT_PROP("BytesPerUnit", BytesPerUnit, SetBytesPerUnit));
        t.push_back(INT_PROP("RulerBytesPerUnit", RulerBytesPerUnit, SetRulerBytesPerUnit));
        t.push_back(BOOL_PROP("ShowPositionIfNotFocused", ShowPositionIfNotFocused, SetShowPositionIfNotFocused));
        t.push_back(BOOL_PROP("UnicodeChars", UnicodeChars, SetUnicodeChars));
        t.push_back(BOOL_PROP("UnicodeBigEndian", UnicodeBigEndian, SetUnicodeBigEndian));
        t.push_back(INT_PROP("BytesPerBlock", BytesPerBlock, SetBytesPerBlock));
        t.push_back(BOOL_PROP("SeparateBlocksInCharField", SeparateBlocksInCharField, SetSeparateBlocksInCharField));
        t.push_back(BOOL_PROP("FindProgress", FindProgress, SetFindProgress));
        t.push_back(INT_PROP("RulerNumberBase", RulerNumberBase, SetRulerNumberBase));

        // Further published properties, not in the fixed list.
        auto unlisted = [](Prop p) {
            // A Prop is listed unless told otherwise, and the macros have no argument for it. This
            // takes the row by value and returns it with the mark cleared.
            p.listed = false;
            return p;
        };
        t.push_back(unlisted(BOOL_PROP("WantTabs", WantTabs, SetWantTabs)));
        t.push_back(unlisted({"Name", [](THexEditorEx &e) { return e.objectName(); },
                              [](THexEditorEx &e, const QString &v) { e.setObjectName(v); }}));
        t.push_back(unlisted({"Hint", [](THexEditorEx &e) { return e.toolTip(); },
                              [](THexEditorEx &e, const QString &v) { e.setToolTip(v); }}));
        t.push_back(unlisted({"Enabled", [](THexEditorEx &e) { return boolText(e.isEnabled()); },
                              [](THexEditorEx &e, const QString &v) {
                                  e.setEnabled(parseBool(QStringLiteral("Enabled"), v));
                              }}));
        // isHidden() is asked, not isVisible(): the latter is also false while a parent window
        // isn't shown yet, and the setting would then be written as "False" for an editor nobody
        // has hidden.
        t.push_back(unlisted({"Visible", [](THexEditorEx &e) { return boolText(!e.isHidden()); },
                              [](THexEditorEx &e, const QString &v) {
                                  e.setVisible(parseBool(QStringLiteral("Visible"), v));
                              }}));
        t.push_back(unlisted({"TabStop", [](THexEditorEx &e) { return boolText(e.focusPolicy() & Qt::TabFocus); },
                              [](THexEditorEx &e, const QString &v) {
                                  // Without a tab stop the editor can still be focused with a
                                  // click; only the Tab key passes it by.
                                  e.setFocusPolicy(parseBool(QStringLiteral("TabStop"), v) ? Qt::StrongFocus
                                                                                           : Qt::ClickFocus);
                              }}));
        // position and size: a window of the screen's order of size at most
        auto geometryProp = [](const char *n, int which) {
            // "which" picks the part of the rectangle: 0 left, 1 top, 2 width, 3 height. The
            // lambda keeps the pointer n, not a copy of the text, so the name passed in must be a
            // string literal or something else that lasts as long as the table.
            return Prop{QString::fromLatin1(n),
                        [which](THexEditorEx &e) {
                            const QRect g = e.geometry();
                            const int v[] = {g.x(), g.y(), g.width(), g.height()};
                            return QString::number(v[which]);
                        },
                        [which, n](THexEditorEx &e, const QString &s) {
                            // A position may be negative, for example left of the parent's edge; a
                            // width or height may not.
                            const int lo = which < 2 ? -32768 : 0;
                            const int x = parseIntIn(QString::fromLatin1(n), s, lo, 32767);
                            QRect g = e.geometry();
                            // moveLeft and moveTop shift the whole rectangle. setLeft and setTop
                            // would keep the opposite edge and so change the size as well.
                            if (which == 0)
                                g.moveLeft(x);
                            else if (which == 1)
                                g.moveTop(x);
                            else if (which == 2)
                                g.setWidth(x);
                            else
                                g.setHeight(x);
                            e.setGeometry(g);
                        },
                        false};
        };
        t.push_back(geometryProp("Left", 0));
        t.push_back(geometryProp("Top", 1));
        t.push_back(geometryProp("Width", 2));
        t.push_back(geometryProp("Height", 3));
        return t;
    }();
    return props;
}

namespace {

// Ignores letter case and gives null for an unknown name. The pointer stays valid because the
// table isn't changed after it is built.
const Prop *findProp(const QString &name)
{
    for (const Prop &p : HexExProperties::table())
        if (name.compare(p.name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

} // namespace

// The table gives the first answer and the handler the last: it can hide a listed property or open
// an unlisted one. It is asked about unknown names too, but a "yes" for those adds nothing to the
// text, since reading and writing both work on table rows.
bool THexEditorEx::IsPublicProperty(const QString &name)
{
    const Prop *p = findProp(name);
    bool isPublic = p && p->listed;
    // Calling an empty std::function throws, so without a handler the table's answer stands.
    if (OnQueryPublicProperty)
        OnQueryPublicProperty(this, name, isPublic);
    return isPublic;
}

// Asks the handler once for each row, with the name as spelled in the table. The lines are joined
// with CR LF and no line end follows the last one.
QString THexEditorEx::GetPublicProperties()
{
    QStringList lines;
    for (const Prop &p : HexExProperties::table())
        if (IsPublicProperty(p.name))
            lines << p.name + QLatin1Char('=') + p.get(*this);
    return lines.join(QStringLiteral("\r\n"));
}

// Applies the lines from top to bottom. A bad value ends the work with EHexEditor: the lines
// before it stay applied and those after it are not reached. Later lines win when a name occurs
// twice.
void THexEditorEx::SetPublicProperties(const QString &text)
{
    BeginPropertyUpdate();
    // Ends the update in a destructor, so the count goes back down when a setter throws too.
    // Otherwise FPropertyUpdate would stay above zero and painting would remain held.
    struct End {
        THexEditorEx &e;
        ~End() { e.EndPropertyUpdate(); }
    } end{*this};
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Splitting at LF and dropping one CR takes text with either kind of line end.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 means no "=" at all, as in a blank line; 0 means an empty name. Both are skipped
        // without an error.
        if (eq <= 0)
            continue;
        const QString name = line.left(eq).trimmed();
        const Prop *p = findProp(name);
        // The handler sees the table's spelling whatever the text uses. Unknown and non-public
        // names are passed over silently. The value is everything after the first "=", untrimmed,
        // so it may contain further "=" characters and leading blanks count: "OleDragDrop = True"
        // passes " True" and is refused.
        if (p && IsPublicProperty(p->name))
            p->set(*this, line.mid(eq + 1));
    }
}
