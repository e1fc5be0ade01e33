/*
 * Holds a loaded skin and fills it from an archive of bitmaps with an .ini description. The bytes
 * come from a stored stream or a file into SkinStream; LoadSkin unpacks them, and ReadSkinIni
 * rebuilds the elements, colours and title buttons from the description. Empty is true from the
 * start of a load until ReadSkinIni has run to its end, and the steps that switch the skin on look
 * at it. The shared TSkinManage does the work on windows: this code registers the skin there,
 * makes it the current one and asks for an action. Colours must be read before the elements, since
 * their text colours default to ButtonText, and frame counts are set last.
 */
#include "SkinData.h"

#include "SkinIni.h"
#include "SkinManage.h"
#include "SkinReader.h"
#include "platform/InputFile.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <QtDebug>

#include <algorithm>

namespace {

// The section that describes the four borders, the title text and the menu bar.
const QString kPersonality = QStringLiteral("Personality");

// A colour written as text; empty or missing gives the default.
int readColour(const TSkinIniFile &ini, const QString &section, const QString &key, int def)
{
    const QString text = ini.ReadString(section, key, QString());
    return text.isEmpty() ? def : ParseSkinColour(text);
}

// Raises negative margins to 0, so that a bad number in a description can't reach the painting
// code as a negative width or height.
void clampMargins(TDataSkinObject &e)
{
    e.LeftWidth = std::max(e.LeftWidth, 0);
    e.TopHeight = std::max(e.TopHeight, 0);
    e.RightWidth = std::max(e.RightWidth, 0);
    e.BottomHeight = std::max(e.BottomHeight, 0);
}

// The first three colours are plain integers with -1 when missing. The second three may be written
// as text and fall back to buttonText, so the caller must have read the Colours section already.
void readElementColours(const TSkinIniFile &ini, const QString &section, TDataSkinObject &e, int buttonText)
{
    e.NormalColour = ini.ReadInteger(section, QStringLiteral("NormalColour"), -1);
    e.MouseOverColour = ini.ReadInteger(section, QStringLiteral("MouseOverColour"), -1);
    e.PressedColour = ini.ReadInteger(section, QStringLiteral("PressedColour"), -1);
    e.NormalColour2 = readColour(ini, section, QStringLiteral("NormalColour2"), buttonText);
    e.MouseOverColour2 = readColour(ini, section, QStringLiteral("MouseOverColour2"), buttonText);
    e.PressedColour2 = readColour(ini, section, QStringLiteral("PressedColour2"), buttonText);
}

// Trans and Tile default to 0 here, while ReadBorders defaults them to 1, so the two readers can't
// be swapped for one another.
void readMargins(const TSkinIniFile &ini, const QString &section, TDataSkinObject &e)
{
    e.LeftWidth = ini.ReadInteger(section, QStringLiteral("LeftWidth"), 0);
    e.RightWidth = ini.ReadInteger(section, QStringLiteral("RightWidth"), 0);
    e.TopHeight = ini.ReadInteger(section, QStringLiteral("TopHeight"), 0);
    e.BottomHeight = ini.ReadInteger(section, QStringLiteral("BottomHeight"), 0);
    e.Trans = ini.ReadInteger(section, QStringLiteral("Trans"), 0);
    e.Tile = ini.ReadInteger(section, QStringLiteral("Tile"), 0);
    clampMargins(e);
}

} // namespace

// Maps each system colour to the nearest role of the application palette at the time of the call.
// The result is a plain number, so a later palette change doesn't reach colours already read from
// it.
int SkinSystemColour(TSystemColour which)
{
    const QPalette pal = QGuiApplication::palette();
    QColor c;
    switch (which) {
    case TSystemColour::WindowText: c = pal.color(QPalette::Active, QPalette::WindowText); break;
    case TSystemColour::ButtonFace: c = pal.color(QPalette::Active, QPalette::Button); break;
    case TSystemColour::Scrollbar: c = pal.color(QPalette::Active, QPalette::Midlight); break;
    case TSystemColour::HighlightText: c = pal.color(QPalette::Active, QPalette::HighlightedText); break;
    case TSystemColour::Highlight: c = pal.color(QPalette::Active, QPalette::Highlight); break;
    case TSystemColour::Menu: c = pal.color(QPalette::Active, QPalette::Window); break;
    case TSystemColour::MenuText: c = pal.color(QPalette::Active, QPalette::WindowText); break;
    case TSystemColour::ButtonText: c = pal.color(QPalette::Active, QPalette::ButtonText); break;
    case TSystemColour::ButtonHighlight: c = pal.color(QPalette::Active, QPalette::Light); break;
    case TSystemColour::ButtonShadow: c = pal.color(QPalette::Active, QPalette::Dark); break;
    case TSystemColour::CaptionText: c = pal.color(QPalette::Active, QPalette::WindowText); break;
    // QPalette has no roles for window captions, so both caption colours are window text, and the
    // Disabled group gives the duller one for inactive windows.
    case TSystemColour::InactiveCaptionText: c = pal.color(QPalette::Disabled, QPalette::WindowText); break;
    }
    return QColorToSkinColour(c);
}

// SkinControls starts with every bit below the xcFastReport bit set and that bit itself clear. For
// a bit of value 8, 8 * 2 - 1 is 15, and masking out 8 leaves 7.
TSkinData::TSkinData(QObject *owner)
    : QObject(owner),
      SkinControls(~skinControlBit(xcFastReport) & (skinControlBit(xcFastReport) * 2 - 1))
{
    SetDefaultSkin3rd();
    // Creates the elements that other methods use without a null test, so that TitleTextColour,
    // for one, works before a skin is loaded.
    clearElements();
    QFile strip(MenuImagesPath());
    // A strip that can't be opened becomes a null image, from which CutMenuImages makes an empty
    // list.
    MenuImages = CutMenuImages(strip.open(QIODevice::ReadOnly) ? LoadSkinBmp(strip.readAll()) : QImage());
}

// Cuts the top 16 rows of the strip into 16 x 16 glyphs from left to right and makes their white
// pixels transparent. A strip that is null or less than 16 high gives an empty list.
QList<QImage> TSkinData::CutMenuImages(const QImage &strip)
{
    QList<QImage> cut;
    if (strip.isNull() || strip.height() < 16)
        return cut;
    // Only whole cells are cut: a strip 40 wide gives glyphs at 0 and 16, and the last 8 columns
    // are left out.
    for (int x = 0; x + 16 <= strip.width(); x += 16) {
        // The conversion to ARGB32 gives four bytes per pixel, which the cast of the scan lines to
        // QRgb below depends on, and an alpha channel to clear.
        QImage glyph = strip.copy(x, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
        for (int row = 0; row < 16; ++row) {
            auto *line = reinterpret_cast<QRgb *>(glyph.scanLine(row));
            // The test ignores alpha and matches pure white alone; 0xFFFEFEFE stays as it is.
            // Writing 0 clears colour and alpha together.
            for (int col = 0; col < 16; ++col)
                if ((line[col] & 0xFFFFFF) == 0xFFFFFF)
                    line[col] = 0;
        }
        cut << glyph;
    }
    return cut;
}

TSkinData::~TSkinData()
{
    // Unregisters this object so that the manager isn't left with a pointer to it. A null manager
    // means there is nothing to leave.
    if (TSkinManage *m = TSkinManage::instance(false))
        m->RemoveSkinData(this);
}

// Registers the skin with the manager, then follows the form type. Skins for a dialog or a single
// form enable the manager and skin their own window at once; the main form's skin installs the
// hook and asks for all windows to be skinned, provided it is active and loaded.
void TSkinData::Loaded()
{
    TSkinManage *m = TSkinManage::instance();
    m->AddSkinData(this);
    if (SkinFormtype != TSkinFormType::sfMainform) {
        m->Enabled = true;
        m->Activated = 1;
        // Only a parent that is a top-level widget is skinned here; a skin owned by some other
        // object is merely registered.
        if (auto *owner = qobject_cast<QWidget *>(parent()); owner && owner->isWindow())
            m->SkinWindow(owner);
        if (SkinFormtype == TSkinFormType::sfDialog)
            m->WatchDialogs();
        return;
    }
    m->InstallHook();
    if (Active) {
        // An active skin with nothing loaded is switched off, so that a later SetActive(true)
        // counts as a change and isn't dropped by its first test.
        if (Empty) {
            Active = false;
        } else {
            m->SetCurrentSkinData(this);
            m->SetAction(TSkinManage::ActionSkinAll, 250);
        }
    }
}

// Stores the flag, then asks the manager to skin or unskin according to the form type. Setting the
// value it already has does nothing, so this can't be used to repaint; ApplySkin asks for a reload
// instead.
void TSkinData::SetActive(bool value)
{
    if (value == Active)
        return;
    Active = value;
    TSkinManage *m = TSkinManage::instance();
    switch (SkinFormtype) {
    case TSkinFormType::sfMainform:
        if (value && Empty)
            return;
        m->SetCurrentSkinData(this);
        m->SetAction(value ? TSkinManage::ActionSkinAll : TSkinManage::ActionUnskinAll, 250);
        break;
    case TSkinFormType::sfOnlyThisForm:
        // Unlike the main form's case, this makes the skin current even when it is empty, and
        // leaves out just the request to skin.
        m->SetCurrentSkinData(this);
        if (!value)
            m->SetAction(TSkinManage::ActionUnskinAll, 250);
        else if (!Empty)
            m->SetAction(TSkinManage::ActionSkinAll, 250);
        break;
    // A dialog skin only records the flag; no action is asked of the manager.
    case TSkinFormType::sfDialog: break;
    }
}

// Makes this skin current and asks for a reload. When there is no manager yet, Loaded runs first,
// so the skin is registered before it becomes the current one.
void TSkinData::ApplySkin()
{
    TSkinManage *m = TSkinManage::instance(false);
    if (!m) {
        Loaded();
        m = TSkinManage::instance();
    }
    m->SetCurrentSkinData(this);
    m->SetAction(TSkinManage::ActionReload, 250);
}

// Puts the elements back to the state of an empty skin. Buttons, the four borders and Title are
// replaced by fresh objects and so are never null afterwards; the others become null, which means
// the skin doesn't have them. Raw pointers taken from the elements earlier are dangling after this
// call.
void TSkinData::clearElements()
{
    Buttons = std::make_unique<TDataSkinButton>(QStringLiteral("Buttons"));
    Left = std::make_unique<TDataSkinBorder>(QStringLiteral("Left"));
    Right = std::make_unique<TDataSkinBorder>(QStringLiteral("Right"));
    Top = std::make_unique<TDataSkinBorder>(QStringLiteral("Top"));
    Bottom = std::make_unique<TDataSkinBorder>(QStringLiteral("Bottom"));
    Title = std::make_unique<TDataSkinTitle>(QStringLiteral("Title"));
    Progress.reset();
    MenuBar.reset();
    GroupBoxEdge.reset();
    Toolbars.reset();
    Tabs.reset();
    StatusBarEdges.reset();
    ComboButton.reset();
    for (auto *e : {&SunkEdge, &ExtraImages, &Headerbar, &MenuItem, &MenuBackground, &Scrollbar,
                    &HorzScroll, &VertScroll, &HorzScrollThumb, &VertScrollThumb, &TrackbarThumbHorz,
                    &TrackbarThumbVert, &TrackbarThumbLeft, &TrackbarThumbRight, &TrackbarThumbUp,
                    &TrackbarThumbDown})
        e->reset();
    UpDownHorz.reset();
    UpDownVert.reset();
    TitleButtons.clear();
    ExtraColours.clear();
    TileLeftMenu = TileRightMenu = 1;
}

// Reads a skin stored as a four-byte length, low byte first, and that many bytes of archive. False
// means the length is missing or larger than the data. True says only that the length was right:
// whether the skin could be read is told by Empty. A length of 0 gives true and an empty
// SkinStream, and nothing is loaded.
bool TSkinData::ReadSkinStream(const QByteArray &stored)
{
    SkinStream.clear();
    if (stored.size() < 4)
        return false;
    // The casts to quint8 keep bytes of 0x80 and above from being widened as negative numbers. The
    // bytes 05 01 00 00 give 5 + 256 = 261.
    const quint32 n = quint32(quint8(stored[0])) | quint32(quint8(stored[1])) << 8 |
                      quint32(quint8(stored[2])) << 16 | quint32(quint8(stored[3])) << 24;
    // The size is at least 4 here, so the subtraction can't go below 0; comparing in 64 bits keeps
    // a large stated length from wrapping.
    if (quint64(n) > quint64(stored.size() - 4)) {
        qWarning().noquote() << "Stored skin cut short:" << n << "bytes stated," << stored.size() - 4 << "present";
        return false;
    }
    if (n >= 1) {
        // Bytes after the stated length are ignored.
        SkinStream = stored.mid(4, qsizetype(n));
        LoadSkin();
    }
    return true;
}

// Writes the layout ReadSkinStream reads: a length of 300, or 0x12C, is stored as 2C 01 00 00. An
// empty skin gives four zero bytes.
QByteArray TSkinData::WriteSkinStream() const
{
    QByteArray out(4, '\0');
    const quint32 n = quint32(SkinStream.size());
    for (int i = 0; i < 4; ++i)
        out[i] = char((n >> (8 * i)) & 0xFF);
    return out + SkinStream;
}

// Remembers the name even when the file can't be used. On an empty name, a missing file or a
// failed open it returns with Empty set and asks nothing of the manager, and SkinStream keeps its
// former bytes.
void TSkinData::SetSkinFile(const QString &name)
{
    Empty = true;
    SkinFile = name;
    if (name.isEmpty() || !QFileInfo::exists(name))
        return;
    QFile file;
    QString reason;
    if (!platform::openRegularFile(file, name, 64u << 20, QStringLiteral("a skin"), reason)) {
        qWarning().noquote() << "Skin file" << name << "not read:" << reason;
        return;
    }
    SkinStream = file.readAll();
    LoadSkin();
    ApplySkin();
}

// Loads a skin and checks that it can frame a window, without making it current; that is left to
// the caller. False means the file couldn't be read, its contents gave no skin, or one of the four
// border images is missing, and Empty is true in each of these cases.
bool TSkinData::LoadStoredSkin(const QString &path)
{
    Empty = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Skin" << path << "not loaded:" << file.errorString() << "- the window keeps its own frame";
        return false;
    }
    SkinStream = file.readAll();
    LoadSkin();
    // LoadSkin returns nothing, so Empty is the one sign of whether it succeeded.
    if (Empty) {
        qWarning().noquote() << "Skin" << path << "is damaged - the window keeps its own frame";
        return false;
    }
    // A skin that unpacked but draws no frame would leave a frameless, half-painted window.
    for (const TDataSkinBorder *b : {Left.get(), Right.get(), Top.get(), Bottom.get()}) {
        if (b->Map.isNull()) {
            qWarning().noquote() << "Skin" << path << "has no" << b->SectionName
                                 << "border image - the window keeps its own frame";
            // ReadSkinIni has already cleared Empty, so it must be set again for the skin to count
            // as not loaded.
            Empty = true;
            return false;
        }
    }
    return true;
}

// Unpacks SkinStream and reads the first .ini member. On failure it returns with Empty true, and
// the elements of the skin loaded before are still in place, because they are cleared only in
// ReadSkinIni.
void TSkinData::LoadSkin()
{
    Empty = true;
    TSkinReader reader;
    if (!reader.LoadFromStream(SkinStream))
        return;
    QByteArray ini;
    QString iniName;
    reader.ExtractFirstMatch(QStringLiteral(".ini"), ini, iniName);
    // The name, not the text, decides whether a description was found.
    if (iniName.isEmpty()) {
        qWarning("Skin archive without a description (.ini member)");
        return;
    }
    // The reader is a local object; it has to live through this call because the bitmaps are
    // extracted while the description is read.
    ReadSkinIni(ini, &reader);
}

// Always clears the target first, so on failure it is a null image and never the former one. It
// works only while ReadSkinIni has m_archive set, and takes only members whose names end in .bmp,
// in any case.
void TSkinData::LoadSkinBitmap(QImage &bitmap, const QString &memberName) const
{
    bitmap = QImage();
    if (!m_archive || !memberName.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
        return;
    QByteArray data;
    m_archive->ExtractFile(memberName, data);
    if (!data.isEmpty())
        bitmap = LoadSkinBmp(data);
}

// Rebuilds the whole skin from a description. clearElements comes first because the readers of
// borders, buttons and title text write into objects that must exist. With a null archive the
// numbers and colours are still read, but the images stay null.
void TSkinData::ReadSkinIni(const QByteArray &iniText, const TSkinReader *archive)
{
    Empty = true;
    m_archive = archive;
    const TSkinIniFile ini(iniText);
    clearElements();
    SkinName = ini.ReadString(QStringLiteral("TitlebarSkin"), QStringLiteral("SkinName"), QString());
    ReadBorders(ini);
    // Must come before every reader that passes Colours.ButtonText on as a default, or those
    // elements would take the text colour of the skin loaded before.
    ReadColours(ini);
    ReadTitleButtons(ini);
    ReadButtons(ini);
    ReadTitleText(ini);
    ReadProgress(ini);
    ReadMenuBar(ini);

    GroupBoxEdge = ReadSkinObject(ini, QStringLiteral("GroupBoxEdge"));
    Toolbars = ReadSkinObject(ini, QStringLiteral("Toolbars"));
    Tabs = ReadSkinObject2(ini, QStringLiteral("Tabs"), QStringLiteral("Border"));
    // The empty key means that there is no second image to load.
    StatusBarEdges = ReadSkinObject2(ini, QStringLiteral("StatusBarEdges"), QString());
    ComboButton = ReadSkinObject2(ini, QStringLiteral("ComboButton"), QStringLiteral("****"));
    if (ComboButton && !ComboButton->Map.isNull()) {
        // The second image is made from the first, replacing whatever was read for it. Converting
        // into Map2 and mirroring there leaves Map unturned.
        ComboButton->Map2 = ComboButton->Map.convertToFormat(QImage::Format_RGB888);
        MirrorBitmapRows(ComboButton->Map2);
    }
    SunkEdge = ReadSkinObject(ini, QStringLiteral("SunkEdge"));
    ExtraImages = ReadSkinObject(ini, QStringLiteral("ExtraImages"));
    Headerbar = ReadSkinObject(ini, QStringLiteral("Headerbar"));
    MenuItem = ReadSkinObject(ini, QStringLiteral("MenuItem"));
    MenuBackground = ReadSkinObject(ini, QStringLiteral("MenuBackground"));
    Scrollbar = ReadSkinObject(ini, QStringLiteral("Scrollbar"));
    HorzScroll = ReadSkinObject(ini, QStringLiteral("HorzScroll"));
    VertScroll = ReadSkinObject(ini, QStringLiteral("VertScroll"));
    HorzScrollThumb = ReadSkinObject(ini, QStringLiteral("HorzScrollThumb"));
    VertScrollThumb = ReadSkinObject(ini, QStringLiteral("VertScrollThumb"));
    TrackbarThumbHorz = ReadSkinObject(ini, QStringLiteral("Trackbar.ThumbHorz"));
    TrackbarThumbVert = ReadSkinObject(ini, QStringLiteral("Trackbar.ThumbVert"));
    TrackbarThumbLeft = ReadSkinObject(ini, QStringLiteral("Trackbar.ThumbLeft"));
    TrackbarThumbRight = ReadSkinObject(ini, QStringLiteral("Trackbar.ThumbRight"));
    TrackbarThumbUp = ReadSkinObject(ini, QStringLiteral("Trackbar.ThumbUp"));
    TrackbarThumbDown = ReadSkinObject(ini, QStringLiteral("Trackbar.ThumbDown"));
    UpDownHorz = ReadSkinObject2(ini, QStringLiteral("UpDown.Horz"), QStringLiteral("GlyphImage"));
    UpDownVert = ReadSkinObject2(ini, QStringLiteral("UpDown.Vert"), QStringLiteral("GlyphImage"));

    // Runs after all elements are read, since it writes only to those that exist and decides the
    // check and radio counts from their images.
    SetFrameCounts(ini);
    ButtonFaceBrush = QBrush(SkinColourToQColor(Colours.ButtonFace));
    // The archive belongs to the caller and may be gone after the return, so the pointer isn't
    // kept.
    m_archive = nullptr;
    Empty = false;
}

// Reads the four window borders. All four use the same two margin keys, whose meaning depends on
// the side: LeftTopHeight is a top margin, but TopTopHeight = 30 and TopBotHeight = 40 give the
// top border a LeftWidth of 30 and a RightWidth of 40.
void TSkinData::ReadBorders(const TSkinIniFile &ini)
{
    const struct {
        const char *name;
        TDataSkinBorder *element;
        bool vertical;  // Left and Right: the heights are top and bottom margins
    } borders[] = {{"Left", Left.get(), true}, {"Right", Right.get(), true},
                   {"Top", Top.get(), false}, {"Bottom", Bottom.get(), false}};
    for (const auto &b : borders) {
        const QString name = QLatin1String(b.name);
        TDataSkinBorder &e = *b.element;
        LoadSkinBitmap(e.Map, ini.ReadString(kPersonality, name, QString()));
        const int top = ini.ReadInteger(kPersonality, name + QLatin1String("TopHeight"), 0);
        const int bottom = ini.ReadInteger(kPersonality, name + QLatin1String("BotHeight"), 0);
        // A count of 0 or less becomes 1, so a border has at least one frame.
        e.Frame = std::max(1, ini.ReadInteger(kPersonality, name + QLatin1String("Frame"), 1));
        // The key is called Stretch, but its value is stored in Tile as it stands.
        e.Tile = ini.ReadInteger(kPersonality, name + QLatin1String("Stretch"), 1);
        e.Trans = ini.ReadInteger(kPersonality, name + QLatin1String("Trans"), 1);
        if (b.vertical) {
            e.TopHeight = top;
            e.BottomHeight = bottom;
            e.LeftWidth = e.RightWidth = 0;
        } else {
            e.LeftWidth = top;
            e.RightWidth = bottom;
            e.TopHeight = e.BottomHeight = 0;
        }
        clampMargins(e);
    }
}

// Each colour missing from the skin falls back to the application palette, so a description
// without a Colours section still gives a full set.
void TSkinData::ReadColours(const TSkinIniFile &ini)
{
    const QString s = QStringLiteral("Colours");
    auto rd = [&](const char *key, int def) { return readColour(ini, s, QLatin1String(key), def); };
    TSkinColours &c = Colours;
    c.WindowText = rd("WindowText", SkinSystemColour(TSystemColour::WindowText));
    c.ButtonFace = rd("ButtonFace", SkinSystemColour(TSystemColour::ButtonFace));
    c.Scrollbar = rd("Scrollbar", SkinSystemColour(TSystemColour::Scrollbar));
    c.HilightText = rd("HilightText", SkinSystemColour(TSystemColour::HighlightText));
    c.Hilight = rd("Hilight", SkinSystemColour(TSystemColour::Highlight));
    // Falls back to the skin's own button face rather than the palette, so ButtonFace has to be
    // read before it.
    c.Menubar = rd("Menubar", c.ButtonFace);
    c.Menu = rd("Menu", SkinSystemColour(TSystemColour::Menu));
    c.MenuText = rd("MenuText", SkinSystemColour(TSystemColour::MenuText));
    c.ButtonText = rd("ButtonText", SkinSystemColour(TSystemColour::ButtonText));
    c.ButtonHilight = rd("ButtonHilight", SkinSystemColour(TSystemColour::ButtonHighlight));
    c.Buttonlight = rd("Buttonlight", SkinSystemColour(TSystemColour::ButtonHighlight));
    c.ButtonShadow = rd("ButtonShadow", SkinSystemColour(TSystemColour::ButtonShadow));
    c.ButtonDkShadow = rd("ButtonDkShadow", SkinSystemColour(TSystemColour::ButtonShadow));
    c.MenuBarText = rd("MenuBarText", SkinSystemColour(TSystemColour::MenuText));
    c.TitleTextActive = rd("TitleTextActive", SkinSystemColour(TSystemColour::CaptionText));
    c.TitleTextNoActive = rd("TitleTextNoActive", SkinSystemColour(TSystemColour::InactiveCaptionText));

    ExtraColours.clear();
    // Sections such as Colour1 add one entry each, in the order ReadSections gives them. One
    // without a color key adds the window text colour, so the entries after it keep their
    // positions.
    for (const QString &section : ini.ReadSections()) {
        const QString upper = section.toUpper();
        if (upper.startsWith(QLatin1String("COLOUR")) && upper != QLatin1String("COLOURS"))
            ExtraColours.append(readColour(ini, section, QStringLiteral("color"),
                                           SkinSystemColour(TSystemColour::WindowText)));
    }
}

// Builds a button from each section whose name begins with BUTTON in any case, except the three
// that describe ordinary controls, then adds three for MDI windows.
void TSkinData::ReadTitleButtons(const TSkinIniFile &ini)
{
    TitleButtons.clear();
    for (const QString &section : ini.ReadSections()) {
        const QString upper = section.toUpper();
        if (!upper.startsWith(QLatin1String("BUTTON")) || upper == QLatin1String("BUTTONS") ||
            upper == QLatin1String("BUTTON.RADIO") || upper == QLatin1String("BUTTON.CHECKBOX"))
            continue;
        auto b = std::make_unique<TDataSkinSysButton>(section);
        b->Action = ini.ReadInteger(section, QStringLiteral("Action"), 0);
        b->Align = ini.ReadInteger(section, QStringLiteral("Align"), 0);
        b->Xcoord = ini.ReadInteger(section, QStringLiteral("Xcoord"), 0);
        b->Ycoord = ini.ReadInteger(section, QStringLiteral("Ycoord"), 0);
        b->Visibility = ini.ReadInteger(section, QStringLiteral("Visibility"), 0);
        b->Visibility1 = ini.ReadInteger(section, QStringLiteral("Visibility1"), 0);
        b->CombineOp = ini.ReadInteger(section, QStringLiteral("CombineOp"), -1);
        b->Frame = ini.ReadInteger(section, QStringLiteral("frame"), 0);
        LoadSkinBitmap(b->Map, ini.ReadString(section, QStringLiteral("ButtonImage"), QString()));
        // A frame count that is not given (or not positive) follows the image's shape.
        if (b->Frame <= 0) {
            b->Frame = 6;
            if (!b->Map.isNull()) {
                // An image 96 x 32 has the ratio 3 and gets 3 frames; one of 192 x 32 has the
                // ratio 6 and gets 6. The division is in doubles because 155 / 40 is 3.875, which
                // is above the limit, while whole numbers would give 3. A negative action gets 6
                // whatever the shape.
                b->Frame = double(b->Map.width()) / double(b->Map.height()) <= 3.8 ? 3 : 6;
                if (b->Action < 0)
                    b->Frame = 6;
            }
        }
        // The image is dropped only after the frame count has been worked out from it.
        if (b->Action == 3 || b->Action == 11)
            b->Map = QImage();
        TitleButtons.push_back(std::move(b));
    }
    // These three are added even when the skin has no image for them, and must stay the last in
    // the list, because ReadMdiControls finds them by counting back from its end.
    for (int action = 7; action <= 9; ++action) {
        auto b = std::make_unique<TDataSkinSysButton>(QStringLiteral("MDICONTROLS"));
        b->Action = action;
        b->Align = b->Visibility = b->Visibility1 = 100;
        b->Frame = 4;
        TitleButtons.push_back(std::move(b));
    }
    ReadMdiControls(ini);
}

// Shares one strip of 12 cells among the last three title buttons, 4 cells each. Without a strip
// they keep a null image and the position they were created with.
void TSkinData::ReadMdiControls(const TSkinIniFile &ini)
{
    QImage strip;
    LoadSkinBitmap(strip, ini.ReadString(QStringLiteral("MDICONTROLS"), QStringLiteral("Image"), QString()));
    if (strip.isNull())
        return;
    const int w = strip.width() / 12;
    // Relies on the three buttons just added; with fewer in the list the unsigned subtraction
    // would wrap round.
    const std::size_t first = TitleButtons.size() - 3;
    for (int b = 0; b < 3; ++b) {
        TDataSkinSysButton &button = *TitleButtons[first + std::size_t(b)];
        // For a strip 192 wide, w is 16 and the second button gets columns 64 to 127. A strip
        // narrower than 12 gives w = 0 and null images.
        button.Map = w > 0 ? strip.copy(4 * b * w, 0, 4 * w, strip.height()) : QImage();
        // With w = 16 the positions are 60, 40 and 20: one cell and a gap of 4 for each button.
        button.Xcoord = (3 - b) * (w + 4);
    }
}

void TSkinData::ReadButtons(const TSkinIniFile &ini)
{
    const QString s = QStringLiteral("Buttons");
    TDataSkinButton &e = *Buttons;
    readMargins(ini, s, e);
    LoadSkinBitmap(e.Map, ini.ReadString(s, QStringLiteral("Bitmap"), QString()));
    LoadSkinBitmap(e.CheckButton, ini.ReadString(s, QStringLiteral("CheckButton"), QString()));
    LoadSkinBitmap(e.RadioButton, ini.ReadString(s, QStringLiteral("RadioButton"), QString()));
    readElementColours(ini, s, e, Colours.ButtonText);
    // A 0 here means that the count isn't stated; SetFrameCounts then works it out from the image.
    e.RadioButtonFrame = ini.ReadInteger(s, QStringLiteral("RadioButtonFrame"), 0);
    e.CheckButtonFrame = ini.ReadInteger(s, QStringLiteral("CheckButtonFrame"), 0);
}

void TSkinData::ReadTitleText(const TSkinIniFile &ini)
{
    TDataSkinTitle &t = *Title;
    LoadSkinBitmap(t.Map, ini.ReadString(kPersonality, QStringLiteral("TextBack"), QString()));
    // The margin fields of the title hold text offsets and a clip width. They aren't clamped as
    // other margins are, so a negative shift is kept.
    t.LeftWidth = ini.ReadInteger(kPersonality, QStringLiteral("TextShift"), 0);
    t.TopHeight = ini.ReadInteger(kPersonality, QStringLiteral("TextShiftVert"), 0);
    t.RightWidth = ini.ReadInteger(kPersonality, QStringLiteral("TextRightClip"), 0);
    t.BottomHeight = 0;
    t.TextAlignment = ini.ReadInteger(kPersonality, QStringLiteral("TextAlignment"), 0);
    t.Textbackground = ini.ReadInteger(kPersonality, QStringLiteral("Textbackground"), 0);
    t.FontHeight = ini.ReadInteger(QStringLiteral("Fonts"), QStringLiteral("FontHeight"), 14);
    t.TXTBackleft = ini.ReadInteger(kPersonality, QStringLiteral("TXTBackleft"), 0);
    t.TXTBackRight = ini.ReadInteger(kPersonality, QStringLiteral("TXTBackRight"), 0);
    auto readRGB = [&](const char *prefix) {
        const QString p = QLatin1String(prefix);
        const int r = ini.ReadInteger(kPersonality, p + u'R', -1);
        const int g = ini.ReadInteger(kPersonality, p + u'G', -1);
        const int b = ini.ReadInteger(kPersonality, p + u'B', -1);
        // All three parts are needed; if one is missing there is no colour of its own, and
        // TitleTextColour uses the one from Colours.
        if (r == -1 || g == -1 || b == -1)
            return kSkinNoColour;
        // Red is in the low byte: 255, 128, 0 gives 255 + 256 * 128 = 33023. Parts above 255 lose
        // their high bits, so 256 counts as 0.
        return (r & 0xFF) + 256 * (g & 0xFF) + 65536 * (b & 0xFF);
    };
    t.ActiveTextColour = readRGB("ActiveText");
    t.InactiveTextColour = readRGB("InActiveText");
}

// Progress stays null unless the skin names a Bitmap. A name that can't be loaded still gives an
// element, with a null Map, so users must test both.
void TSkinData::ReadProgress(const TSkinIniFile &ini)
{
    const QString s = QStringLiteral("Progress");
    Progress.reset();
    const QString image = ini.ReadString(s, QStringLiteral("Bitmap"), QString());
    if (image.isEmpty())
        return;
    Progress = std::make_unique<TDataSkinBorder>(s);
    LoadSkinBitmap(Progress->Map, image);
    LoadSkinBitmap(Progress->Map2, ini.ReadString(s, QStringLiteral("Chunk"), QString()));
    Progress->Style = ini.ReadInteger(s, QStringLiteral("Style"), 0);
    readMargins(ini, s, *Progress);
}

void TSkinData::ReadMenuBar(const TSkinIniFile &ini)
{
    MenuBar.reset();
    // Read before the image is tested, so the two values are taken from the skin even when it has
    // no menu bar image.
    TileLeftMenu = ini.ReadInteger(kPersonality, QStringLiteral("TileLeftMenu"), 1);
    TileRightMenu = ini.ReadInteger(kPersonality, QStringLiteral("TileRightMenu"), 1);
    const QString image = ini.ReadString(kPersonality, QStringLiteral("menuBar"), QString());
    if (image.isEmpty())
        return;
    MenuBar = std::make_unique<TDataSkinObject>(QStringLiteral("menuBar"));
    LoadSkinBitmap(MenuBar->Map, image);
    MenuBar->Tile = ini.ReadInteger(kPersonality, QStringLiteral("TileMenu"), 1);
}

// Reads an element with one image. Null means that the section names no image; an element with a
// null Map means that the named image couldn't be loaded.
std::unique_ptr<TDataSkinObject> TSkinData::ReadSkinObject(const TSkinIniFile &ini, const QString &section)
{
    const QString image = ini.ReadString(section, QStringLiteral("Image"), QString());
    if (image.isEmpty())
        return nullptr;
    auto e = std::make_unique<TDataSkinObject>(section);
    LoadSkinBitmap(e->Map, image);
    e->Style = ini.ReadInteger(section, QStringLiteral("Style"), 0);
    readMargins(ini, section, *e);
    readElementColours(ini, section, *e, Colours.ButtonText);
    // Only 0 and 1 are kept as tiling values here; a 2 becomes 0. The borders and Progress keep
    // what the skin states.
    if (e->Tile > 1)
        e->Tile = 0;
    return e;
}

// As ReadSkinObject, but for elements that may have a second image, whose key differs from one
// element to the next. A missing second image leaves Map2 null and isn't an error.
std::unique_ptr<TDataSkinBorder> TSkinData::ReadSkinObject2(const TSkinIniFile &ini, const QString &section,
                                                            const QString &secondKey)
{
    const QString image = ini.ReadString(section, QStringLiteral("Image"), QString());
    if (image.isEmpty())
        return nullptr;
    auto e = std::make_unique<TDataSkinBorder>(section);
    LoadSkinBitmap(e->Map, image);
    if (!secondKey.isEmpty())
        LoadSkinBitmap(e->Map2, ini.ReadString(section, secondKey, QString()));
    readMargins(ini, section, *e);
    readElementColours(ini, section, *e, Colours.ButtonText);
    if (e->Tile > 1)
        e->Tile = 0;
    return e;
}

// Sets how many cells each image is divided into. Most counts are fixed by the kind of element and
// replace whatever was there; the skin can state only those of the scroll thumbs and of the check
// and radio images.
void TSkinData::SetFrameCounts(const TSkinIniFile &ini)
{
    auto set = [](TDataSkinObject *e, int frames) {
        if (e)
            e->Frame = frames;
    };
    set(Buttons.get(), 5);
    set(Title.get(), 2);
    set(Progress.get(), 2);
    set(MenuBar.get(), 2);
    set(GroupBoxEdge.get(), 2);
    set(StatusBarEdges.get(), 3);
    // The casts give all pointers in the braces the same type, without which the list wouldn't
    // compile.
    for (TDataSkinObject *e : {static_cast<TDataSkinObject *>(ComboButton.get()), SunkEdge.get(),
                               HorzScroll.get(), VertScroll.get()})
        set(e, 4);
    for (TDataSkinObject *e : {Toolbars.get(), static_cast<TDataSkinObject *>(Tabs.get()), ExtraImages.get(),
                               Headerbar.get(), MenuItem.get(), TrackbarThumbHorz.get(), TrackbarThumbVert.get(),
                               TrackbarThumbLeft.get(), TrackbarThumbRight.get(), TrackbarThumbUp.get(),
                               TrackbarThumbDown.get()})
        set(e, 5);
    set(MenuBackground.get(), 1);
    set(Scrollbar.get(), 23);
    set(UpDownHorz.get(), 8);
    set(UpDownVert.get(), 8);
    for (TDataSkinObject *e : {HorzScrollThumb.get(), VertScrollThumb.get()}) {
        // The section name kept in the element is used to find its FrameCount: 3 when missing, and
        // never less than 1.
        if (e)
            e->Frame = std::max(1, ini.ReadInteger(e->SectionName, QStringLiteral("FrameCount"), 3));
    }
    // Check and radio images of unstated frame count: as many cells as fit, at least 4.
    auto cells = [](const QImage &image) {
        // An image 78 x 13 has cells 13 wide and so 6 of them; one of 32 x 16 has room for 2 and
        // is given 4. A null image also gives 4.
        const int cell = image.height() < 16 ? 13 : 16;
        return std::max(4, image.width() / cell);
    };
    if (Buttons->RadioButtonFrame <= 0)
        Buttons->RadioButtonFrame = cells(Buttons->RadioButton);
    if (Buttons->CheckButtonFrame <= 0)
        Buttons->CheckButtonFrame = cells(Buttons->CheckButton);
}

// DoSkin is both input and output: the caller sets it beforehand, and the built-in rules only ever
// turn it off. An OnFormSkin handler replaces these rules altogether, so it has to exclude such
// classes itself.
void TSkinData::CanSkinClass(const QString &className, bool &DoSkin)
{
    if (OnFormSkin) {
        OnFormSkin(this, className, DoSkin);
        return;
    }
    if (className == QLatin1String("SysMonthCal32"))
        DoSkin = false;
    else if ((SkinControls & skinControlBit(xcFastReport)) && className.startsWith(QLatin1String("Tfr")))
        DoSkin = false;
}

void TSkinData::DoSkinChanged()
{
    if (OnSkinChanged)
        OnSkinChanged(this);
}

// A colour given in the title's own settings wins over the general one from the Colours section.
int TSkinData::TitleTextColour(bool active) const
{
    const int own = active ? Title->ActiveTextColour : Title->InactiveTextColour;
    if (own != kSkinNoColour)
        return own;
    return active ? Colours.TitleTextActive : Colours.TitleTextNoActive;
}

// Lists control classes as class=kind pairs, such as TRzButton=button, in the order of the table.
// The names are split at spaces, so a string continued on the next line must end in a space, or
// two names would run together.
QStringList TSkinData::DefaultSkin3rd()
{
    static const struct {
        const char *kind;
        const char *classes;
    } groups[] = {
        {"Panel", "TTBDock TTBToolbar TLMDGROUPBOX TLMDSIMPLEPANEL TLMDDBCalendar TLMDButtonPanel "
                  "TLMDLMDCalculator TLMDHeaderPanel TLMDTechnicalLine TLMDLMDClock"},
        {"scrollbar", "TImageEnMView TImageEnView"},
        {"trackbar", "TLMDTrackbar"},
        {"button", "TRzButton"},
        {"CheckGroup", "TRzCheckGroup TLMDCheckGroup TLMDDBCheckGroup"},
        {"Radiogroup", "TRzRadioGroup TRzDBRadioGroup"},
        {"radiogroup", "TLMDRADIOGROUP TLMDDBRADIOGROUP TWWRADIOGROUP"},
        {"Radiobutton", "TRzRadioButton TRzDBRadioButton TLMDRadiobutton"},
        {"Checkbox", "TRzCheckBox TRzDBCheckBox TDBCheckboxEh TLMDCHECKBOX TLMDDBCHECKBOX"},
        {"Edit", "TRzButtonEdit TLMDEDIT TLMDMASKEDIT TLMDBROWSEEDIT TLMDEXTSPINEDIT TLMDCALENDAREDIT "
                 "TLMDFILEOPENEDIT TLMDFILESAVEEDIT TLMDCOLOREDIT TLMDDBEDIT TLMDDBMASKEDIT "
                 "TLMDDBEXTSPINEDIT TLMDDBSPINEDIT TLMDDBEDITDBLookup TLMDEDITDBLookup TDXDBCURRENCYEDIT "
                 "TDXDBEDIT TDXDBMASKEDIT TDXDBHYPERLINKEDIT TDXEDIT TDXMASKEDIT TWWDBEDIT TDXBUTTONEDIT "
                 "TDXCURRENCYEDIT TDXHYPERLINKEDIT TOVCPICTUREFIELD TOVCDBPICTUREFIELD TOVCSLIDEREDIT "
                 "TOVCDBSLIDEREDIT TOVCSIMPLEFIELD TOVCDBSIMPLEFIELD TO32DBFLEXEDIT TOVCNUMERICFIELD "
                 "TOVCDBNUMERICFIELD"},
        {"combobox", "TLMDListCombobox TLMDCheckListCombobox TLMDHeaderListCombobox TLMDImageCombobox "
                     "TLMDColorCombobox TLMDFontCombobox TLMDFontSizeCombobox TLMDPrinterCombobox "
                     "TLMDDriveCombobox TLMDCalculatorComboBox TLMDTrackBarComboBox TLMDCalendarComboBox "
                     "TWWTempKeyCombo"},
        {"Combobox", "TDBLookupCombobox TWWDBCombobox TWWDBLookupCombo TWWKeyCombo TWWDBDateTimePicker "
                     "TDXDBPICKEDIT TDXDBCALCEDIT TDXDBIMAGEEDIT TDXDBPOPUPEDIT TDXDBEXTLOOKUPEDIT "
                     "TDXDBLOOKUPEDIT TDXDBDATEEDIT TDXDATEEDIT TDXPICKEDIT TDXPOPUPEDIT"},
    };
    QStringList pairs;
    for (const auto &g : groups) {
        for (const QString &cls : QString::fromLatin1(g.classes).split(u' ', Qt::SkipEmptyParts))
            pairs.append(cls + u'=' + QLatin1String(g.kind));
    }
    return pairs;
}

// Takes the default list without some classes and adds more. TLMDTrackbar is among those left out
// because it is added again below as a panel; otherwise it would be listed under two kinds.
QStringList TSkinData::MainWindowSkin3rd()
{
    QStringList pairs;
    for (const QString &pair : DefaultSkin3rd()) {
        const QString cls = pair.section(u'=', 0, 0);
        // The comparison heeds case, so only names spelled with a capital TDX are dropped.
        if (cls.startsWith(QLatin1String("TDX")) || cls == QLatin1String("TRzRadioButton") ||
            cls == QLatin1String("TRzCheckBox") || cls == QLatin1String("TRzDBCheckBox") ||
            cls == QLatin1String("TLMDTrackbar"))
            continue;
        pairs.append(pair);
    }
    static const struct {
        const char *kind;
        const char *classes;
    } added[] = {
        {"scrollbar", "TCategoryButtons TVirtualStringTree TVirtualDrawTree TAdvPanelGroup THTMLViewer "
                      "TDBCtrlGrid TAdvMemo TDBAdvMemo"},
        {"pngspeedbutton", "TPngSpeedbutton"},
        {"pngbitbtn", "TPngBitBtn"},
        {"Panel", "TTBXDockablePanel TControlBar"},
        {"panel", "TRzGroup TLMDCalculator TLMDTrackbar"},
        {"combobox", "TComboboxex TcxDBLookupComboBox TcxDBComboBox TcxDBDateEdit TcxDBImageComboBox "
                     "TcxDBCalcEdit TcxDBBlobEdit TcxDBPopupEdit TcxDBFontNameComboBox TcxDBShellComboBox "
                     "TRxLookupEdit TRxDBLookupCombo TRzDateTimeEdit TRzColorEdit TRzDateTimePicker "
                     "TRzDBDateTimeEdit TRzDbColorEdit TRzDBDateTimePicker TLMDTreeComboBox"},
        {"speedbutton", "TRxSpeedButton TfrSpeedButton TfrTBButton"},
        {"bitbtn", "TRzBitbtn TLMDButton TcxButton"},
        {"menubtn", "TRzMenuButton"},
        {"Groupbox", "TLMDGroupBox"},
        {"groupbox", "TcxGroupbox"},
        {"edit", "TLMDCalculatorEdit"},
        {"radiogroup", "TcxDBRadioGroup TcxRadioGroup"},
        // Listed twice in the stored list.
        {"Checkbox", "TDBCheckboxEh"},
        {"combobox", "TLMDFontSizeCombobox"},
        {"Combobox", "TWWDBCombobox"},
    };
    for (const auto &g : added) {
        for (const QString &cls : QString::fromLatin1(g.classes).split(u' ', Qt::SkipEmptyParts))
            pairs.append(cls + u'=' + QLatin1String(g.kind));
    }
    return pairs;
}
