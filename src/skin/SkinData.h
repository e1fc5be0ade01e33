#pragma once
// The skin data component: the packed skin archive a window carries, the skinning options,
// and, once loaded, the skin description's elements, colours and title-bar buttons that the
// painting code draws from.
#include "SkinBitmaps.h"

#include <QBrush>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TSkinControl;
class TSkinIniFile;
class TSkinReader;

// Bit n of TSkinData::SkinControls.
enum TSkinControlType {
    xcMainMenu, xcPopupMenu, xcToolbar, xcControlbar, xcCombo, xcCheckBox, xcRadioButton,
    xcProgress, xcScrollbar, xcEdit, xcButton, xcBitBtn, xcSpeedButton, xcPanel, xcGroupBox,
    xcStatusBar, xcTab, xcSystemMenu, xcFastReport
};
using TSkinControlSet = unsigned;
inline constexpr TSkinControlSet skinControlBit(TSkinControlType t) { return 1u << unsigned(t); }

enum class TSkinFormType { sfMainform, sfOnlyThisForm, sfDialog };

// One skin element: a bitmap of Frame equal frames with margins that stay unstretched.
class TDataSkinObject {
public:
    explicit TDataSkinObject(const QString &name = {}) : SectionName(name) {}
    virtual ~TDataSkinObject() = default;

    int LeftWidth = 0;
    int TopHeight = 0;
    int RightWidth = 0;
    int BottomHeight = 0;
    QImage Map;
    int Trans = 0;  // 1: pixels of 0xFF00FF are left out
    int Tile = 0;   // 1: the middle is tiled, else stretched
    QString SectionName;
    int Frame = 1;
    int Style = 0;
    int NormalColour = -1;
    int MouseOverColour = -1;
    int PressedColour = -1;
    int NormalColour2 = -1;
    int MouseOverColour2 = -1;
    int PressedColour2 = -1;
};

// An element with a second bitmap (tab border, mirrored combo button, up-down glyphs,
// progress chunk).
class TDataSkinBorder : public TDataSkinObject {
public:
    using TDataSkinObject::TDataSkinObject;
    QImage Map2;
};

class TDataSkinButton : public TDataSkinObject {
public:
    using TDataSkinObject::TDataSkinObject;
    QImage CheckButton;
    QImage RadioButton;
    int RadioButtonFrame = 0;
    int CheckButtonFrame = 0;
};

class TDataSkinTitle : public TDataSkinObject {
public:
    using TDataSkinObject::TDataSkinObject;
    int TextAlignment = 0;
    int Textbackground = 0;
    int FontHeight = 14;
    int TXTBackleft = 0;
    int TXTBackRight = 0;
    int ActiveTextColour = kSkinNoColour;
    int InactiveTextColour = kSkinNoColour;
};

// A title-bar button.
class TDataSkinSysButton : public TDataSkinObject {
public:
    using TDataSkinObject::TDataSkinObject;
    int Action = 0;
    int Align = 0;
    int Xcoord = 0;
    int Ycoord = 0;
    int CombineOp = -1;
    int Visibility = 0;
    int Visibility1 = 0;
};

// The skin's colour set.
struct TSkinColours {
    int WindowText = 0;
    int ButtonFace = 0;
    int Scrollbar = 0;
    int HilightText = 0;
    int Hilight = 0;
    int Menubar = 0;
    int Menu = 0;
    int MenuText = 0;
    int ButtonText = 0;
    int ButtonHilight = 0;
    int Buttonlight = 0;
    int ButtonShadow = 0;
    int ButtonDkShadow = 0;
    int MenuBarText = 0;
    int TitleTextActive = 0;
    int TitleTextNoActive = 0;
};

// The system colours a skin falls back to, from the application palette.
enum class TSystemColour {
    WindowText, ButtonFace, Scrollbar, HighlightText, Highlight, Menu, MenuText, ButtonText,
    ButtonHighlight, ButtonShadow, CaptionText, InactiveCaptionText
};
int SkinSystemColour(TSystemColour which);

// A QObject for ownership by its window only; its events are plain callbacks.
class TSkinData : public QObject {
public:
    using TOnFormSkin = std::function<void(QObject *sender, const QString &aName, bool &DoSkin)>;
    using TOnSkinChanged = std::function<void(QObject *sender)>;
    // Asked first for every control of a skinned window; a skin object returned in
    // SkinnedControl is attached to the control in place of the table's choice.
    using TOnSkinControl = std::function<void(QObject *sender, TSkinData *skinData, QWidget *form, QWidget *control,
                                              const QString &controlClass, TSkinControl *&SkinnedControl)>;

    explicit TSkinData(QObject *owner = nullptr);
    ~TSkinData() override;

    // Options.
    QString SkinFile;
    QString SkinName;
    bool Active = false;
    int DisableTag = 99;
    TSkinControlSet SkinControls;
    TSkinFormType SkinFormtype = TSkinFormType::sfMainform;
    TOnFormSkin OnFormSkin;
    TOnSkinChanged OnSkinChanged;
    TOnSkinControl OnSkinControl;
    QStringList Skin3rd;  // "window class=control kind"
    bool MenuUpdate = true;
    QByteArray SkinStream;  // the packed archive

    // The description, valid while Empty is false.
    bool Empty = true;
    TSkinColours Colours;
    QList<int> ExtraColours;
    std::unique_ptr<TDataSkinButton> Buttons;
    std::unique_ptr<TDataSkinBorder> Left, Right, Top, Bottom;
    std::unique_ptr<TDataSkinTitle> Title;
    std::unique_ptr<TDataSkinBorder> Progress;
    std::unique_ptr<TDataSkinObject> MenuBar;
    int TileLeftMenu = 1;
    int TileRightMenu = 1;
    std::unique_ptr<TDataSkinObject> GroupBoxEdge, Toolbars;
    std::unique_ptr<TDataSkinBorder> Tabs, StatusBarEdges, ComboButton;
    std::unique_ptr<TDataSkinObject> SunkEdge, ExtraImages, Headerbar, MenuItem, MenuBackground,
        Scrollbar, HorzScroll, VertScroll, HorzScrollThumb, VertScrollThumb;
    std::unique_ptr<TDataSkinObject> TrackbarThumbHorz, TrackbarThumbVert, TrackbarThumbLeft,
        TrackbarThumbRight, TrackbarThumbUp, TrackbarThumbDown;
    std::unique_ptr<TDataSkinBorder> UpDownHorz, UpDownVert;
    std::vector<std::unique_ptr<TDataSkinSysButton>> TitleButtons;
    QBrush ButtonFaceBrush;
    // The 16 x 16 glyphs of the skinned system menu (Restore, Maximize, Minimize, Close), white
    // made transparent, cut at construction from the program's bitmap resource "LACQUERMENU"
    // (none when the program carries no such resource).
    QList<QImage> MenuImages;
    // The icon a skinned window without one of its own shows (none when null).
    QImage IconImage;
    // Title buttons whose action has no built-in meaning (the window and the action).
    std::function<void(QWidget *window, int action)> OnCustomAction;

    // The packed archive in its stored form: u32 length, then the archive. False (and nothing
    // kept) when the length reaches beyond the data.
    bool ReadSkinStream(const QByteArray &stored);
    QByteArray WriteSkinStream() const;

    // Loads the skin file (a packed archive) and parses it; a file that does not exist only
    // changes the name (the component is then Empty).
    void SetSkinFile(const QString &name);
    // Parses SkinStream; on failure the component stays Empty.
    void LoadSkin();
    // Reads the packed archive the program carries (a resource or file path) into SkinStream
    // and parses it. False, with a log line and the component left Empty, when it is missing
    // or damaged or gives no window borders: the window then keeps its own frame.
    bool LoadStoredSkin(const QString &path);
    // Where the program keeps its skin archive and its menu glyph strip.
    static QString StoredSkinPath() { return QStringLiteral(":/skin/pqrsw.skn"); }
    static QString MenuImagesPath() { return QStringLiteral(":/skin/lacquermenu.bmp"); }
    // Cuts a strip of 16 x 16 glyphs on white into transparent images.
    static QList<QImage> CutMenuImages(const QImage &strip);
    // Parses a skin description; bitmaps are looked up in `archive` (none: every bitmap empty).
    void ReadSkinIni(const QByteArray &iniText, const TSkinReader *archive);

    // Whether windows of this class are skinned: OnFormSkin decides alone when set.
    void CanSkinClass(const QString &className, bool &DoSkin);
    void DoSkinChanged();

    // Registers with the skin manager once the component is set up: a dialog-type or
    // this-form-only component skins its owner window at once; a main-form component watches
    // every window and, when Active with a skin loaded, has them skinned 250 ms later.
    void Loaded();
    // Switches skinning on or off (through the manager, 250 ms later).
    void SetActive(bool value);
    // Has every window skinned with this component re-read the skin, 250 ms later.
    void ApplySkin();

    // The title text colour to draw with: the skin's own, or the colour set's when the
    // description gives none.
    int TitleTextColour(bool active) const;

    // The 92 window classes skinned as a control kind by default.
    static QStringList DefaultSkin3rd();
    void SetDefaultSkin3rd() { Skin3rd = DefaultSkin3rd(); }
    // The 118 pairs the main window's skin component stores in place of the defaults.
    static QStringList MainWindowSkin3rd();

private:
    void clearElements();
    void LoadSkinBitmap(QImage &bitmap, const QString &memberName) const;
    void ReadBorders(const TSkinIniFile &ini);
    void ReadColours(const TSkinIniFile &ini);
    void ReadTitleButtons(const TSkinIniFile &ini);
    void ReadMdiControls(const TSkinIniFile &ini);
    void ReadButtons(const TSkinIniFile &ini);
    void ReadTitleText(const TSkinIniFile &ini);
    void ReadProgress(const TSkinIniFile &ini);
    void ReadMenuBar(const TSkinIniFile &ini);
    std::unique_ptr<TDataSkinObject> ReadSkinObject(const TSkinIniFile &ini, const QString &section);
    std::unique_ptr<TDataSkinBorder> ReadSkinObject2(const TSkinIniFile &ini, const QString &section,
                                                     const QString &secondKey);
    void SetFrameCounts(const TSkinIniFile &ini);

    const TSkinReader *m_archive = nullptr;  // during a load only
};
