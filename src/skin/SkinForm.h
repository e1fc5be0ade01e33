#pragma once
// The skinned frame of one top-level window: the window loses its window-manager frame and
// gets borders, title bar, caption and title buttons painted from the skin in a margin
// around its client area, a window region cut from the transparent border pixels, a system
// menu of its own, and its child controls handed to the control skins.
#include "SkinData.h"
#include "SkinPaint.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;
class TSkinControl;
class TSkinPopMenu;

class TSkinForm : public QObject {
    Q_OBJECT
public:
    // Phases.
    enum { PhaseAttaching = 0, PhaseSkinned = 1, PhaseReskinning = 3, PhaseDestroying = 4, PhaseFitting = 5,
           PhaseDestroyed = 6 };
    // Window states.
    enum { StateNormal = 0, StateMaximized = 1, StateMinimized = 2 };
    // What lies under a point of the window.
    enum HitArea { HitClient, HitCaption, HitButton, HitBorder };

    explicit TSkinForm(QObject *owner = nullptr);
    ~TSkinForm() override;

    // Skins the window (nothing when it already carries a skinned frame).
    void Attach(QWidget *window, TSkinData *skin);
    // Gives the window its own frame, size, colours and controls back.
    void Detach();
    // Re-reads the skin (colours, metrics, region) after the skin data changed.
    void Reapply();
    // Skinning finished: resize to fit and cut the region; phase 1.
    void SkinningFinished();

    QWidget *Window() const { return m_window; }
    TSkinData *SkinData() const { return m_skin; }
    static TSkinForm *of(const QWidget *window);

    // State, for the painting and for tests.
    int Phase = PhaseAttaching;
    int FrameKind = 0;
    unsigned BoxBits = 0;
    int WindowState = StateNormal;
    bool Active = true;
    bool RightToLeft = false;
    skinpaint::FrameMetrics Metrics;
    skinpaint::FramePaint Paint;
    QRegion Region;
    bool RegionSet = false;
    QSize RegionSize;
    int HotButton = -1;  // index into the skin's title buttons, or -1
    int DoubleClickTime = 0;

    // What a point (window coordinates) hits; `button` receives the title button's index.
    HitArea HitTest(const QPoint &pos, int *button = nullptr) const;
    // Runs a title button's action (`at`: the click point, global).
    void RunAction(int action, const QPoint &at);
    // Opens the system menu at a global point; a second opening within the double-click
    // time closes the window instead. With xcSystemMenu it is the skin's own menu; otherwise
    // it is the window's usual system menu (restore, move, size, minimize, maximize, close).
    void ShowSystemMenu(const QPoint &at);
    QMenu *SystemMenu() const { return m_systemMenu; }
    // System-menu item tags: the skin's menu uses 0-3 (and 100 for its separator), the usual
    // menu adds move and size.
    enum { TagRestore = 0, TagMaximize = 1, TagMinimize = 2, TagClose = 3, TagMove = 4, TagSize = 5 };
    // Custom title-button actions (any value without a built-in meaning); when unset the skin
    // data's OnCustomAction gets them.
    std::function<void(int action)> OnCustomAction;

    // Button operations (the non-client objects).
    void PressButton(int i);
    void ReleaseButton(int i);
    void HoverButton(int i);
    void LeaveButton();

    // The title state for the painting, from the current window.
    skinpaint::TitleState TitleState() const;
    // Rebuilds the window region (only in phases 1 and 3).
    void RebuildRegion(bool force = false);
    // The frame as painted now, the size of the window.
    QImage RenderFrame();
    // The same frame as strips, each only as large as its part of the frame.
    skinpaint::FrameStrips RenderFrameStrips();

    // Child-control skin objects of this window (they register themselves).
    std::vector<QPointer<TSkinControl>> Controls;
    void AddControl(TSkinControl *c);
    void RemoveControl(TSkinControl *c);
    // The window's menus drawn from the skin (drop-downs of its menu bar, its popup menus).
    std::vector<QPointer<TSkinPopMenu>> Popups;
    // The control under the mouse (one per window).
    QPointer<TSkinControl> HotControl;

signals:
    void windowGone(TSkinForm *form);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readWindow();
    void setMaximized(bool on);
    void setMinimized(bool on);
    void restore();
    void systemCommand(int tag);
    void applyMargins();
    // Moves the children that the window places by position (it has no layout) by `delta`:
    // the frame's margins are room those children do not know of.
    void shiftPlacedChildren(const QPoint &delta);
    // The window's whole size for a client size, within the screen's available room.
    QSize fittedSize(const QSize &client) const;
    // Keeps a top-level window's frame on its screen's available room.
    void keepOnScreen();
    void setFrameless(bool on);
    void skinMenus();
    void resizeToFit(const QSize &client);
    void buildSystemMenu();
    void paintNonClient(QWidget *w, const QRegion &asked);
    // The caption and icon of the window taken into the paint; the title state to paint.
    skinpaint::TitleState prepareFramePaint();
    void windowDestroyed();
    Qt::Edges resizeEdges(const QPoint &pos) const;

    // The frame as last painted, and what it was painted from.
    struct FrameKey {
        QSize size;
        bool active = false, maximized = false, rightToLeft = false;
        int frameKind = 0;
        unsigned boxBits = 0;
        QString caption;
        qint64 icon = 0;
        std::vector<int> buttonStates;
        int maxRightButtonLeft = 0;
        bool operator==(const FrameKey &) const = default;
    };
    skinpaint::FrameStrips m_frame;
    bool m_framePainted = false;
    FrameKey m_frameKey;
    QPointer<QWidget> m_window;
    QPointer<TSkinData> m_skin;
    bool m_attached = false;
    Qt::WindowFlags m_savedFlags;
    QMargins m_savedMargins;
    bool m_savedTracking = false;
    QPalette m_savedPalette;
    bool m_savedAutoFill = false;
    QMenu *m_systemMenu = nullptr;
    QElapsedTimer m_lastSystemMenu;
    bool m_pressed = false;
    // A press on the caption or a border: the system move or resize starts once the mouse
    // has moved, so that a second click of a double-click still reaches the window.
    bool m_dragArmed = false;
    QPoint m_dragFrom;
    Qt::Edges m_dragEdges;
    // Where the window was before it was maximized (it is put back there on restore).
    QRect m_normalGeometry;
    // The offset given to the children placed by position.
    QPoint m_childShift;
    // The window's minimum size before it was lowered to fit a small screen.
    QSize m_savedMinimum;
    bool m_minimumLowered = false;
    QSize m_clientSize;
    bool m_fit = true;
    bool m_fitted = false;  // fitted when attached (the window was not shown yet)
};
