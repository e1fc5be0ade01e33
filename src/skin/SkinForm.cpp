/*
 * Puts a skinned frame around an ordinary window, runs its title buttons and system menu, and
 * gives the window back as it was. Attach saves the window's state, reserves the frame as contents
 * margins and installs the event filter; SkinningFinished then fits the size and sets the mask.
 * From there eventFilter drives everything: paints go to paintNonClient, mouse events through
 * HitTest to the button methods, RunAction or a system move. Phase, WindowState, Metrics and Paint
 * are shared by all these steps. Phase holds back frame painting and the mask until skinning is
 * done.
 */
#include "SkinForm.h"

#include "SkinControl.h"
#include "SkinDispatch.h"
#include "SkinEvents.h"
#include "SkinManage.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include <utility>

namespace {
// The window carries its form in this dynamic property: Attach sets it, of() reads it, and Detach
// clears it while the window lives on.
const char *kFormProperty = "skinForm";
}

TSkinForm::TSkinForm(QObject *owner) : QObject(owner)
{
    DoubleClickTime = QApplication::doubleClickInterval();
    Paint.font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
}

// Detaching here lets a window that outlives its form get its own look back. After an earlier
// Detach this does nothing, as m_attached is false by then.
TSkinForm::~TSkinForm()
{
    Detach();
}

TSkinForm *TSkinForm::of(const QWidget *window)
{
    if (!window)
        return nullptr;
    return qobject_cast<TSkinForm *>(window->property(kFormProperty).value<QObject *>());
}

// Derives the frame kind, title buttons and state from the window. Attach calls it before
// buildSystemMenu and frameMetrics, which both depend on its results. Frame kind 0 can be resized
// and 3 is fixed; resizeEdges and the Size menu entry test for 0.
void TSkinForm::readWindow()
{
    // The saved flags are read, not the current ones, because setFrameless adds the frameless hint
    // that would select FrameNone below.
    const Qt::WindowFlags flags = m_savedFlags;
    const Qt::WindowType type = Qt::WindowType(int(flags & Qt::WindowType_Mask));
    const bool fixed = m_window->minimumSize() == m_window->maximumSize();
    if ((flags & Qt::FramelessWindowHint) || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen)
        FrameKind = skinpaint::FrameNone;
    else
        FrameKind = fixed ? 3 : 0;
    // With CustomizeWindowHint only the buttons asked for by flag count. Otherwise a dialog gets
    // the system box alone, and other windows get minimize and system, plus maximize unless their
    // size is fixed.
    BoxBits = 0;
    if (flags & Qt::CustomizeWindowHint) {
        if (flags & Qt::WindowMaximizeButtonHint)
            BoxBits |= skinpaint::BoxMaximize;
        if (flags & Qt::WindowMinimizeButtonHint)
            BoxBits |= skinpaint::BoxMinimize;
        if (flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint))
            BoxBits |= skinpaint::BoxSystemMenu;
    } else if (type == Qt::Dialog) {
        BoxBits = skinpaint::BoxSystemMenu;
    } else {
        BoxBits = skinpaint::BoxMinimize | skinpaint::BoxSystemMenu | (fixed ? 0u : unsigned(skinpaint::BoxMaximize));
    }
    const Qt::WindowStates st = m_window->windowState();
    WindowState = (st & Qt::WindowMinimized) ? StateMinimized : (st & Qt::WindowMaximized) ? StateMaximized : StateNormal;
    RightToLeft = m_window->layoutDirection() == Qt::RightToLeft;
    // A window not shown yet counts as active, so that its first frame is not painted in the
    // inactive look.
    Active = m_window->isActiveWindow() || !m_window->isVisible();
}

// Takes over a window, once per form and with one form per window: a null argument, a second call
// or a window that already has a form is ignored. The window is left in PhaseAttaching, and
// SkinningFinished has to follow before the frame is painted.
void TSkinForm::Attach(QWidget *window, TSkinData *skin)
{
    if (!window || !skin || m_attached || of(window))
        return;
    m_window = window;
    m_skin = skin;
    Phase = PhaseAttaching;
    window->setProperty(kFormProperty, QVariant::fromValue<QObject *>(this));
    m_savedFlags = window->windowFlags();
    m_savedMargins = window->contentsMargins();
    m_savedTracking = window->hasMouseTracking();
    // Only a palette set on the window itself is saved. Otherwise an empty one is kept, and
    // setting that in Detach lets the window inherit its colours again.
    m_savedPalette = window->testAttribute(Qt::WA_SetPalette) ? window->palette() : QPalette();
    m_savedAutoFill = window->autoFillBackground();
    m_clientSize = window->size();
    // A window that was given no size yet (a dialog about to be shown) sizes itself from its
    // layout when it is shown, the frame's margins included: it is not fitted afterwards.
    m_fit = window->isVisible() || window->testAttribute(Qt::WA_Resized);
    readWindow();
    buildSystemMenu();
    Metrics = skinpaint::frameMetrics(*skin, FrameKind, 0);
    if (FrameKind != skinpaint::FrameNone)
        setFrameless(true);
    // applyMargins moves the children by the difference to this shift, so it has to start at zero
    // for a newly attached window.
    m_childShift = QPoint();
    m_normalGeometry = QRect();
    m_dragArmed = false;
    applyMargins();
    // A window not shown yet gets its final size now: it is laid out, mapped and painted once,
    // at that size, instead of at the client's size first.
    m_fitted = false;
    if (m_fit && !window->isVisible() && FrameKind != skinpaint::FrameNone && WindowState == StateNormal) {
        resizeToFit(m_clientSize);
        // Tells SkinningFinished that the size already includes the frame, so the fitting is not
        // done a second time.
        m_fitted = true;
    }
    // Without tracking, Qt sends moves only while a button is held, and the title buttons would
    // get no hover look.
    window->setMouseTracking(true);
    // The filter goes in after the early fitting, so the resize above does not pass through
    // eventFilter.
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, &TSkinForm::windowDestroyed);
    m_attached = true;
    skindispatch::DispatchControls(this, window);
    skinMenus();
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, SkinColourToQColor(skin->Colours.ButtonFace));
    window->setPalette(pal);
    window->update();
}

// Switches the system's own frame off or back on. Both directions start from m_savedFlags, so
// switching it back on yields exactly the flags the window came with.
void TSkinForm::setFrameless(bool on)
{
    QWidget *w = m_window;
    const Qt::WindowFlags flags = on ? m_savedFlags | Qt::FramelessWindowHint : m_savedFlags;
    if (!w->testAttribute(Qt::WA_WState_Created)) {
        w->setWindowFlags(flags);
        return;
    }
    // A window that has its native window already (a dialog between its creation and its
    // showing, or one on screen) keeps it: setting the flags the usual way would make it anew
    // and hide it meanwhile, which ends a modal dialog's loop.
    w->overrideWindowFlags(flags);
    // Overriding the widget's flags does not reach the native window, so the hint is changed there
    // as well, and the native window's other flags are kept.
    if (QWindow *handle = w->windowHandle())
        handle->setFlags(on ? handle->flags() | Qt::FramelessWindowHint : handle->flags() & ~Qt::FramelessWindowHint);
}

// Wraps the menus found below the window. Nothing is wrapped unless the skin covers xcMainMenu. A
// menu with a menu bar among its parents needs no more than that; any other menu also needs
// xcPopupMenu and a tag that does not disable it.
void TSkinForm::skinMenus()
{
    if (!m_window || !m_skin || !(m_skin->SkinControls & skinControlBit(xcMainMenu)))
        return;
    for (QMenu *menu : m_window->findChildren<QMenu *>()) {
        if (skinevents::staysPlain(menu))
            continue;
        bool dropDown = false;
        for (QObject *o = menu->parent(); o && o != m_window; o = o->parent())
            if (qobject_cast<QMenuBar *>(o))
                dropDown = true;
        // Only the last two digits of the tag count: with a DisableTag of 99, a menu tagged 199
        // stays plain, since 199 % 100 is 99.
        if (!dropDown && (!(m_skin->SkinControls & skinControlBit(xcPopupMenu)) ||
                          skinevents::tagOf(menu) % 100 == m_skin->DisableTag))
            continue;
        Popups.emplace_back(new TSkinPopMenu(menu, m_skin, this));
    }
}

// Reserves the frame's room as contents margins, the menu bar counted in at the top. It can run
// again after Metrics changed, because children placed by hand are moved only by what differs from
// the shift they already have.
void TSkinForm::applyMargins()
{
    if (!m_window)
        return;
    QPoint shift;
    if (FrameKind == skinpaint::FrameNone) {
        m_window->setContentsMargins(m_savedMargins);
    } else {
        m_window->setContentsMargins(Metrics.left, Metrics.top + Metrics.menuBar, Metrics.right, Metrics.bottom);
        // A layout keeps its controls inside the margins; a window without one places its
        // controls by position in what it takes for its client area.
        if (!m_window->layout())
            shift = QPoint(Metrics.left, Metrics.top + Metrics.menuBar) - QPoint(m_savedMargins.left(), m_savedMargins.top());
    }
    // With a shift of (4, 30) applied and new metrics asking for (6, 32), the children move by (2,
    // 2). For a window with a layout the shift is zero, which also takes back an earlier one.
    shiftPlacedChildren(shift - m_childShift);
}

// Moves the direct children and adds the step to m_childShift, the running total that Detach
// reverses. Child windows such as dialogs are left out, as their position is not relative to the
// client area.
void TSkinForm::shiftPlacedChildren(const QPoint &delta)
{
    if (!m_window || delta.isNull())
        return;
    for (QWidget *child : m_window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            child->move(child->pos() + delta);
    m_childShift += delta;
}

// Adds to a client size what the frame took beyond the window's own margins. With saved margins of
// 0 and a frame of 4 left, 30 top, 4 right and 4 bottom, a client of 400 x 300 gives 408 x 334,
// cut down to the screen's room for a top-level window.
QSize TSkinForm::fittedSize(const QSize &client) const
{
    const QMargins m = m_window->contentsMargins() - m_savedMargins;
    QSize size(client.width() + m.left() + m.right(), client.height() + m.top() + m.bottom());
    // The frame is part of the window: the whole of it, title buttons and all, has to fit
    // the screen's room, as the window did before it had the frame.
    if (m_window->isWindow())
        if (const QScreen *screen = m_window->screen())
            size = size.boundedTo(screen->availableGeometry().size());
    return size;
}

// Moves a window in its normal state back into the screen's room after its size grew. Maximized
// and minimized windows are left alone.
void TSkinForm::keepOnScreen()
{
    if (!m_window || !m_window->isWindow() || WindowState != StateNormal)
        return;
    // A window the system has not placed yet is placed when it is shown.
    if (!m_window->isVisible() && !m_window->testAttribute(Qt::WA_Moved))
        return;
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect g = m_window->frameGeometry();
    // In a room from 0 to 1919, an 800 wide window at 1500 is moved to 1920 - 800 = 1120. The
    // outer max lets the left and top edges win when the window is larger than the room, so the
    // caption stays in reach.
    const int x = std::max(room.left(), std::min(g.left(), room.right() + 1 - g.width()));
    const int y = std::max(room.top(), std::min(g.top(), room.bottom() + 1 - g.height()));
    if (QPoint(x, y) != g.topLeft())
        m_window->move(x, y);
}

// Gives the window the size at which its client area is the one passed in, frame added. The
// margins must be applied already, because fittedSize reads them. A maximized window keeps its
// size and is only repainted.
void TSkinForm::resizeToFit(const QSize &client)
{
    if (!m_window)
        return;
    if (WindowState == StateMaximized) {
        m_window->update();
        return;
    }
    // The size the window's controls ask for is known once its layout has run.
    if (QLayout *layout = m_window->layout())
        layout->activate();
    const QSize size = fittedSize(client);
    // A window of a fixed size (a dialog) keeps it fixed, at the size with the frame.
    if (m_window->minimumSize() == m_window->maximumSize()) {
        m_window->setFixedSize(size);
    } else {
        // On a screen smaller than the window's controls ask for, the window still fits, frame
        // and all, and its client area shows what it has room for.
        const QSize minimum = m_window->minimumSize();
        // Qt does not resize a window below its minimum, so the minimum is lowered first. With a
        // minimum of 800 x 900 and room for 1000 x 700, it becomes 800 x 700.
        if (!minimum.boundedTo(size).isEmpty() && minimum.boundedTo(size) != minimum) {
            // Only the first lowering saves the minimum. A later fit would otherwise store the
            // lowered one, and Detach would restore that.
            if (!m_minimumLowered) {
                m_savedMinimum = minimum;
                m_minimumLowered = true;
            }
            m_window->setMinimumSize(minimum.boundedTo(size));
        }
        m_window->resize(size);
    }
    keepOnScreen();
}

// Ends the attaching when the skinnedType event arrives. The fitting belongs to the first call
// only; once the phase has moved on, a further call just repaints. A minimized or frameless window
// skips the fitting and goes straight to PhaseSkinned.
void TSkinForm::SkinningFinished()
{
    if (!m_attached)
        return;
    if (Phase == PhaseAttaching && WindowState != StateMinimized && FrameKind != skinpaint::FrameNone) {
        // A window that was attached before it had its size may have been given a fixed one
        // when it was shown (a message box): it gets the fixed frame then.
        if (FrameKind == 0 && m_window && m_window->minimumSize() == m_window->maximumSize())
            FrameKind = 3;
        Phase = PhaseFitting;
        if (m_fit && !m_fitted)
            resizeToFit(m_clientSize);
        // The phase has to be set before the mask is built: RebuildRegion returns at once in
        // PhaseFitting.
        Phase = PhaseSkinned;
        RebuildRegion(true);
    }
    Phase = PhaseSkinned;
    if (m_window)
        m_window->update();
}

// Reads the skin data again for a window already attached: colours first, then the controls, then
// the frame. The client area keeps its size even when the new frame is thicker or thinner, except
// where the window is maximized or the screen has no room.
void TSkinForm::Reapply()
{
    if (!m_attached || !m_window || !m_skin)
        return;
    QPalette pal = m_window->palette();
    pal.setColor(QPalette::Window, SkinColourToQColor(m_skin->Colours.ButtonFace));
    m_window->setPalette(pal);
    // The loop runs over a copy, so a refresh that adds or removes a control cannot upset it; a
    // control deleted meanwhile reads as null.
    const std::vector<QPointer<TSkinControl>> controls = Controls;
    for (const auto &c : controls)
        if (c)
            c->Refresh();
    Phase = PhaseReskinning;
    // The frame key holds the window's state but nothing of the skin data, so the strips have to
    // be dropped by hand here.
    m_framePainted = false;
    // The client size has to be worked out with the old margins, before applyMargins puts the new
    // ones in.
    const QMargins old = m_window->contentsMargins() - m_savedMargins;
    const QSize client(m_window->width() - old.left() - old.right(), m_window->height() - old.top() - old.bottom());
    Metrics = skinpaint::frameMetrics(*m_skin, FrameKind, 0);
    applyMargins();
    resizeToFit(client);
    Phase = PhaseSkinned;
    // The mask is forced because the new skin may have another shape at the same window size.
    RebuildRegion(true);
    m_window->update();
}

// Undoes Attach: removes the menus and control skins, then restores what was saved from the
// window. When the window is being destroyed, it stops after its own clean-up and does not touch
// the widget.
void TSkinForm::Detach()
{
    if (!m_attached)
        return;
    // Cleared first, so that a nested call returns at once and eventFilter lets through the events
    // caused by the steps below.
    m_attached = false;
    delete m_systemMenu;
    m_systemMenu = nullptr;
    // Each control skin takes itself out of the list as it detaches.
    const std::vector<QPointer<TSkinControl>> controls = std::exchange(Controls, {});
    for (const auto &c : controls)
        if (c) {
            c->Detach();
            delete c.data();
        }
    for (const auto &popup : std::exchange(Popups, {}))
        delete popup.data();
    HotControl.clear();
    HotButton = -1;
    QWidget *w = m_window;
    if (!w)
        return;
    w->removeEventFilter(this);
    disconnect(w, &QObject::destroyed, this, &TSkinForm::windowDestroyed);
    if (Phase == PhaseDestroying)
        return;
    // Measured while the frame's margins are still set, because the saved ones go back in a few
    // lines further on. The window then shrinks to its client size.
    const QMargins m = w->contentsMargins() - m_savedMargins;
    const QSize client(w->width() - m.left() - m.right(), w->height() - m.top() - m.bottom());
    w->setProperty(kFormProperty, QVariant());
    w->setPalette(m_savedPalette);
    w->setAutoFillBackground(m_savedAutoFill);
    w->setContentsMargins(m_savedMargins);
    w->setMouseTracking(m_savedTracking);
    shiftPlacedChildren(-m_childShift);
    w->clearMask();
    Region = QRegion();
    RegionSet = false;
    RegionSize = QSize();
    Paint.title = QImage();
    if (w->windowFlags() != m_savedFlags)
        setFrameless(false);
    // The original minimum goes back before the comparison below, which tells a fixed window by
    // its minimum and maximum being equal.
    if (m_minimumLowered) {
        w->setMinimumSize(m_savedMinimum);
        m_minimumLowered = false;
    }
    if (WindowState != StateMaximized) {
        // A plain resize cannot leave the limits of a fixed window, so those limits are moved to
        // the client size instead.
        if (w->minimumSize() == w->maximumSize())
            w->setFixedSize(client);
        else
            w->resize(client);
    }
    w->update();
}

// The phase is set before Detach, which takes it as the sign to leave the dying window alone. The
// signal comes last, when the form has let go of everything.
void TSkinForm::windowDestroyed()
{
    Phase = PhaseDestroying;
    Detach();
    Phase = PhaseDestroyed;
    emit windowGone(this);
}

// Builds the menu from BoxBits and FrameKind, so readWindow has to run first. The menu has no
// parent and belongs to this form, which deletes it here before a rebuild and in Detach.
void TSkinForm::buildSystemMenu()
{
    delete m_systemMenu;
    m_systemMenu = new QMenu();
    m_systemMenu->setProperty(skinevents::kStayPlain, true);
    // The tag serves three ends: it picks the image from MenuImages, it is the data by which
    // ShowSystemMenu enables the entry, and it is the command passed to systemCommand. Tags beyond
    // the end of the image list get no icon.
    auto add = [&](const QString &text, int tag) {
        QAction *a = m_systemMenu->addAction(text);
        a->setData(tag);
        if (m_skin && tag < m_skin->MenuImages.size())
            a->setIcon(QIcon(QPixmap::fromImage(m_skin->MenuImages[tag])));
        connect(a, &QAction::triggered, this, [this, tag] { systemCommand(tag); });
        return a;
    };
    if (m_skin && (m_skin->SkinControls & skinControlBit(xcSystemMenu))) {
        // The skin's own system menu.
        add(QStringLiteral(" Restore "), TagRestore);
        if (BoxBits & skinpaint::BoxMaximize)
            add(QStringLiteral(" Maximize "), TagMaximize);
        if (BoxBits & skinpaint::BoxMinimize)
            add(QStringLiteral(" Minimize "), TagMinimize);
        m_systemMenu->addSeparator()->setData(100);
        QAction *close = add(QStringLiteral(" Close "), TagClose);
        close->setShortcut(QKeySequence(QStringLiteral("Shift+F4")));
        close->setShortcutContext(Qt::WidgetShortcut);
        return;
    }
    // The window's usual system menu, in the program's language: what a window of this kind
    // offers (a dialog only moves and closes), with Alt+F4 closing the window.
    if (BoxBits & (skinpaint::BoxMaximize | skinpaint::BoxMinimize))
        add(QStringLiteral("还原(&R)"), TagRestore);
    add(QStringLiteral("移动(&M)"), TagMove);
    if (FrameKind == 0)
        add(QStringLiteral("大小(&S)"), TagSize);
    if (BoxBits & skinpaint::BoxMinimize)
        add(QStringLiteral("最小化(&N)"), TagMinimize);
    if (BoxBits & skinpaint::BoxMaximize)
        add(QStringLiteral("最大化(&X)"), TagMaximize);
    m_systemMenu->addSeparator()->setData(100);
    QAction *close = add(QStringLiteral("关闭(&C)"), TagClose);
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    close->setShortcutContext(Qt::WindowShortcut);
    // The shortcut works with the menu closed only if the window holds the action too. The action
    // still belongs to the menu and leaves the window when the menu is deleted.
    if (m_window)
        m_window->addAction(close);
}

void TSkinForm::systemCommand(int tag)
{
    if (!m_window)
        return;
    QWindow *handle = m_window->windowHandle();
    switch (tag) {
    case TagRestore: restore(); break;
    case TagMaximize: setMaximized(true); break;
    case TagMinimize: setMinimized(true); break;
    // Queued, so that the window closes after the menu's handler has returned; closing may delete
    // the window.
    case TagClose: QMetaObject::invokeMethod(m_window.data(), "close", Qt::QueuedConnection); break;
    case TagMove:
        if (handle && WindowState == StateNormal)
            handle->startSystemMove();
        break;
    case TagSize:
        // A menu command has no grabbed edge to start from, so the bottom right corner is the one
        // that moves.
        if (handle && WindowState == StateNormal)
            handle->startSystemResize(Qt::RightEdge | Qt::BottomEdge);
        break;
    default: break;
    }
}

// Opens the menu at a global position, with the entries enabled to suit the window's state. A
// second call within the double-click time closes the window instead: at 400 ms, a call 250 ms
// after the first closes it, and one after 600 ms opens the menu again.
void TSkinForm::ShowSystemMenu(const QPoint &at)
{
    if (!m_systemMenu || !m_window)
        return;
    if (m_lastSystemMenu.isValid() && DoubleClickTime >= 0 && m_lastSystemMenu.elapsed() <= DoubleClickTime) {
        // Makes the next call count as a first one, should the window refuse to close.
        m_lastSystemMenu.invalidate();
        m_systemMenu->hide();
        QMetaObject::invokeMethod(m_window.data(), "close", Qt::QueuedConnection);
        return;
    }
    m_lastSystemMenu.start();
    for (QAction *a : m_systemMenu->actions()) {
        switch (a->data().toInt()) {
        case TagRestore: a->setEnabled(WindowState != StateNormal); break;
        case TagMaximize: a->setEnabled(WindowState != StateMaximized); break;
        case TagMinimize: a->setEnabled(WindowState != StateMinimized); break;
        case TagMove:
        case TagSize: a->setEnabled(WindowState == StateNormal); break;
        default: break;
        }
    }
    m_systemMenu->popup(at);
}

// Maximizes, or restores when asked for false or when already maximized.
void TSkinForm::setMaximized(bool on)
{
    if (!m_window)
        return;
    if (!on || WindowState == StateMaximized) {
        restore();
        return;
    }
    // Coming from the minimized state, the geometry noted earlier is kept, as the present one is
    // not the normal one.
    if (WindowState == StateNormal)
        m_normalGeometry = m_window->geometry();
    // Set before the window is shown maximized: the Resize and Move handlers note a normal
    // geometry only in StateNormal, and would otherwise store the maximized one.
    WindowState = StateMaximized;
    LeaveButton();
    m_window->showMaximized();
    // The frame is the window's own: it fills the screen's room itself, also where no window
    // manager does it for a window without the system's frame.
    if (const QScreen *screen = m_window->screen())
        m_window->setGeometry(screen->availableGeometry());
}

void TSkinForm::setMinimized(bool on)
{
    if (!m_window)
        return;
    if (!on || WindowState == StateMinimized) {
        restore();
        return;
    }
    WindowState = StateMinimized;
    m_window->showMinimized();
}

void TSkinForm::restore()
{
    if (!m_window)
        return;
    // Read before WindowState is reset. Only a window coming from the maximized state gets its
    // geometry back by hand, because setMaximized set that geometry itself.
    const bool fromMaximized = WindowState == StateMaximized || m_window->isMaximized();
    WindowState = StateNormal;
    m_window->showNormal();
    if (fromMaximized && m_normalGeometry.isValid())
        m_window->setGeometry(m_normalGeometry);
}

// Carries out a title button's action, given the mouse position in global coordinates. The
// maximize and minimize actions work as toggles. Numbers not listed go to the form's own handler,
// or to the skin's when the form has none.
void TSkinForm::RunAction(int action, const QPoint &at)
{
    switch (action) {
    case 0:
        if (m_window)
            QMetaObject::invokeMethod(m_window.data(), "close", Qt::QueuedConnection);
        break;
    case 1:
    case 22: setMaximized(WindowState != StateMaximized); break;
    case 2:
    case 23: setMinimized(WindowState != StateMinimized); break;
    case 3:
    case 11:
    case 12: ShowSystemMenu(at + QPoint(1, 1)); break;
    case 7: case 8: case 9: case 60: case 61: case 62:
        // An MDI frame's buttons for its active child (a window with a workspace).
        if (QMdiArea *area = m_window ? m_window->findChild<QMdiArea *>() : nullptr) {
            if (QMdiSubWindow *child = area->activeSubWindow()) {
                if (action == 7 || action == 60)
                    child->showMinimized();
                else if (action == 8 || action == 61)
                    child->showNormal();
                else
                    QMetaObject::invokeMethod(child, "close", Qt::QueuedConnection);
            }
        }
        break;
    default:
        if (OnCustomAction)
            OnCustomAction(action);
        else if (m_skin && m_skin->OnCustomAction)
            m_skin->OnCustomAction(m_window, action);
        break;
    }
}

skinpaint::TitleState TSkinForm::TitleState() const
{
    skinpaint::TitleState s;
    if (m_window) {
        s.size = m_window->size();
        const Qt::WindowType type = Qt::WindowType(int(m_savedFlags & Qt::WindowType_Mask));
        s.popup = type == Qt::Dialog;
    }
    s.m = Metrics;
    s.frameKind = FrameKind;
    s.boxBits = BoxBits;
    s.active = Active;
    s.maximized = WindowState == StateMaximized;
    s.rightToLeft = RightToLeft;
    if (m_skin && m_skin->MenuBar)
        s.menuBarLeftMargin = m_skin->MenuBar->LeftWidth;
    return s;
}

QImage TSkinForm::RenderFrame()
{
    if (!m_window || !m_skin)
        return {};
    const skinpaint::TitleState s = prepareFramePaint();
    return skinpaint::paintFrame(*m_skin, s, Paint);
}

skinpaint::FrameStrips TSkinForm::RenderFrameStrips()
{
    if (!m_window || !m_skin)
        return {};
    const skinpaint::TitleState s = prepareFramePaint();
    return skinpaint::paintFrameStrips(*m_skin, s, Paint);
}

// Puts the caption and icon into Paint before a frame is drawn, for both render methods. The
// callers have checked that the window and the skin exist. The window's own icon comes before any
// fallback, and with no icon at all Paint.icon is left empty.
skinpaint::TitleState TSkinForm::prepareFramePaint()
{
    Paint.caption = m_window->windowTitle();
    const int side = QApplication::style() ? 16 : 16;
    QImage icon(side, side, QImage::Format_ARGB32);
    icon.fill(QColor(0xFF, 0, 0xFF));
    const QIcon wi = m_window->windowIcon();
    // A window without an icon shows the skin's, else that of the last main-form skin
    // component that has one.
    QImage fallback = m_skin->IconImage;
    if (wi.isNull() && fallback.isNull())
        if (TSkinManage *m = TSkinManage::instance(false))
            for (const auto &d : m->SkinDatas())
                if (d && d->SkinFormtype == TSkinFormType::sfMainform && !d->IconImage.isNull())
                    fallback = d->IconImage;
    if (!wi.isNull() || !fallback.isNull()) {
        QPainter p(&icon);
        if (!wi.isNull())
            p.drawPixmap(0, 0, wi.pixmap(side, side));
        else
            p.drawImage(QRect(0, 0, side, side), fallback);
        Paint.icon = icon;
    } else {
        Paint.icon = QImage();
    }
    return TitleState();
}

// Cuts the window to the skin's outline. Plain resizes call it unforced and are skipped while the
// size is the same; callers pass force when the skin or the state may have changed the shape at an
// equal size.
void TSkinForm::RebuildRegion(bool force)
{
    if (!m_window || !m_skin || (Phase != PhaseSkinned && Phase != PhaseReskinning))
        return;
    if (WindowState == StateMinimized)
        return;
    const QSize size = m_window->size();
    if (size.isEmpty())
        return;
    if (size == RegionSize && !force)
        return;
    Region = skinpaint::windowRegion(*m_skin, TitleState(), Paint.title);
    RegionSize = size;
    // An outline that fills the whole window needs no mask, so one left from an earlier shape is
    // removed.
    if (Region == QRegion(m_window->rect()))
        m_window->clearMask();
    else
        m_window->setMask(Region);
    RegionSet = true;
}

// Sorts a position in window coordinates into client, button, border or caption, in that order, so
// a button reaching into the resize border still gets its click. The index is written only for
// HitButton.
TSkinForm::HitArea TSkinForm::HitTest(const QPoint &pos, int *button) const
{
    if (!m_window || !m_skin)
        return HitClient;
    if (m_window->contentsRect().contains(pos) || FrameKind == skinpaint::FrameNone)
        return HitClient;
    const auto &buttons = m_skin->TitleButtons;
    // The rectangles come from painting the frame, so there may be fewer of them than buttons in
    // the skin; the loop stops at the shorter list.
    for (std::size_t i = 0; i < buttons.size() && i < Paint.buttonRects.size(); ++i) {
        if (Paint.buttonVisible[i] && buttons[i]->Action >= 0 && Paint.buttonRects[i].contains(pos)) {
            if (button)
                *button = int(i);
            return HitButton;
        }
    }
    if (resizeEdges(pos))
        return HitBorder;
    return HitCaption;
}

// Only a resizable window in its normal state has edges to drag. In a window 400 wide with a right
// margin of 4, x from 396 on is the right edge; near a corner two edges are returned together.
Qt::Edges TSkinForm::resizeEdges(const QPoint &pos) const
{
    Qt::Edges edges;
    if (!m_window || FrameKind != 0 || WindowState != StateNormal)
        return edges;
    if (pos.x() < Metrics.left)
        edges |= Qt::LeftEdge;
    if (pos.x() >= m_window->width() - Metrics.right)
        edges |= Qt::RightEdge;
    // The top margin also holds the caption, so only the rows down to 3 resize and the rest is
    // left for moving.
    if (pos.y() <= 3)
        edges |= Qt::TopEdge;
    if (pos.y() >= m_window->height() - Metrics.bottom)
        edges |= Qt::BottomEdge;
    return edges;
}

// Shows button i pressed. In buttonStates 1 is the resting look, 2 pressed and 3 hovered. A button
// that was hot before goes back to rest first, and an index outside the list is ignored.
void TSkinForm::PressButton(int i)
{
    if (HotButton >= 0 && HotButton != i)
        LeaveButton();
    if (i < 0 || std::size_t(i) >= Paint.buttonStates.size())
        return;
    HotButton = i;
    Paint.buttonStates[std::size_t(i)] = 2;
    if (m_window)
        m_window->update(Paint.buttonRects[std::size_t(i)]);
}

void TSkinForm::ReleaseButton(int i)
{
    if (i < 0 || std::size_t(i) >= Paint.buttonStates.size())
        return;
    // The mouse is still over the button after a click, so it returns to the hovered look and
    // stays the hot one.
    Paint.buttonStates[std::size_t(i)] = 3;
    if (m_window)
        m_window->update(Paint.buttonRects[std::size_t(i)]);
}

void TSkinForm::HoverButton(int i)
{
    // Moves within the same button end here, which saves a repaint for each of them.
    if (HotButton == i)
        return;
    if (HotButton >= 0)
        LeaveButton();
    if (i < 0 || std::size_t(i) >= Paint.buttonStates.size())
        return;
    HotButton = i;
    Paint.buttonStates[std::size_t(i)] = 3;
    if (m_window)
        m_window->update(Paint.buttonRects[std::size_t(i)]);
}

void TSkinForm::LeaveButton()
{
    if (HotButton < 0)
        return;
    // The index is kept aside because HotButton is cleared first. It is checked again below, as
    // the list of states may have become shorter since.
    const auto i = std::size_t(HotButton);
    HotButton = -1;
    m_pressed = false;
    if (i < Paint.buttonStates.size()) {
        Paint.buttonStates[i] = 1;
        if (m_window)
            m_window->update(Paint.buttonRects[i]);
    }
}

void TSkinForm::AddControl(TSkinControl *c)
{
    for (const auto &p : Controls)
        if (p == c)
            return;
    Controls.emplace_back(c);
}

void TSkinForm::RemoveControl(TSkinControl *c)
{
    // Takes the chance to drop entries whose control is already gone.
    std::erase_if(Controls, [c](const QPointer<TSkinControl> &p) { return p.isNull() || p == c; });
    if (HotControl == c)
        HotControl.clear();
}

void TSkinForm::paintNonClient(QWidget *w, const QRegion &asked)
{
    if ((Phase != PhaseSkinned && Phase != PhaseReskinning) || FrameKind == skinpaint::FrameNone)
        return;
    // A control repainting inside the client area repaints the window beneath it too: the
    // frame is painted only when the paint reaches it.
    const QRegion frameArea = QRegion(w->rect()) - QRegion(w->contentsRect());
    if (!asked.intersects(frameArea))
        return;
    // The frame is painted again only when something it shows changed, and as its strips
    // only: an image of the window's size would be mostly the client area, never shown.
    auto currentKey = [&] {
        const skinpaint::TitleState s = TitleState();
        return FrameKey{s.size,     s.active,        s.maximized,          s.rightToLeft,        s.frameKind,
                        s.boxBits,  w->windowTitle(), w->windowIcon().cacheKey(), Paint.buttonStates,
                        Paint.maxRightButtonLeft};
    };
    if (!m_framePainted || !(currentKey() == m_frameKey)) {
        m_frame = RenderFrameStrips();
        m_framePainted = true;
        m_frameKey = currentKey();  // after the paint, which lays the buttons out
    }
    QPainter p(w);
    p.setClipRegion(frameArea);
    skinpaint::drawFrameStrips(p, m_frame);
}

// Handles the window's events for the frame. Returning true keeps an event from the window, and
// false passes it on. Positions in the client area are passed on, so the program's own mouse
// handling goes on working there.
bool TSkinForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || !m_attached)
        return false;
    QWidget *w = m_window;
    const QEvent::Type type = event->type();
    // These types are registered at run time and are no constants, so they cannot be cases of the
    // switch below.
    if (type == skinevents::reapplyType()) {
        Reapply();
        return true;
    }
    if (type == skinevents::skinnedType()) {
        SkinningFinished();
        return true;
    }
    if (type == skinevents::repaintFrameType()) {
        w->update();
        return true;
    }
    switch (type) {
    case QEvent::Paint: {
        // QWidget::event is protected, but it can be called through QObject. The direct call does
        // not pass the event filters, so it does not come back here, and returning true stops a
        // second delivery.
        QObject *target = w;
        target->event(event);  // the window's own painting first
        paintNonClient(w, static_cast<QPaintEvent *>(event)->region());
        return true;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        Active = w->isActiveWindow();
        // A window in the background shows no hot button, and a press under way is given up.
        if (!Active)
            LeaveButton();
        w->update();
        return false;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates st = w->windowState();
        WindowState = (st & Qt::WindowMinimized) ? StateMinimized
                      : (st & Qt::WindowMaximized) ? StateMaximized
                                                   : StateNormal;
        // Forced, since the outline may depend on the state even when the size stays the same.
        RebuildRegion(true);
        w->update();
        return false;
    }
    case QEvent::Resize:
        RebuildRegion();
        // Both the form's state and the widget's flags are asked, because they can change at
        // different moments; a geometry from in between must not become the one restore() goes
        // back to.
        if (WindowState == StateNormal && !w->isMaximized() && !w->isMinimized())
            m_normalGeometry = w->geometry();
        return false;
    case QEvent::Move:
        if (WindowState == StateNormal && !w->isMaximized() && !w->isMinimized())
            m_normalGeometry = w->geometry();
        return false;
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
        w->update();
        return false;
    case QEvent::Leave:
        LeaveButton();
        return false;
    default: break;
    }
    // Below this line come the mouse events of the frame, which need a frame on screen and a
    // finished Attach.
    if (FrameKind == skinpaint::FrameNone || Phase == PhaseAttaching || WindowState == StateMinimized)
        return false;
    switch (type) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        const QPoint pos = me->position().toPoint();
        int button = -1;
        const HitArea hit = HitTest(pos, &button);
        if (hit == HitClient)
            return false;
        if (me->button() == Qt::RightButton) {
            if (hit == HitCaption)
                ShowSystemMenu(me->globalPosition().toPoint());
            return true;
        }
        if (me->button() != Qt::LeftButton)
            return true;
        if (hit == HitButton) {
            if (!Active)
                w->activateWindow();
            PressButton(button);
            // Set after PressButton, because that may call LeaveButton for another button, which
            // clears this flag.
            m_pressed = true;
            return true;
        }
        // The move or resize starts when the mouse moves with the button held: handed to the
        // window system at the press, the second click of a double-click would be its.
        m_dragArmed = true;
        m_dragFrom = pos;
        m_dragEdges = hit == HitBorder ? resizeEdges(pos) : Qt::Edges();
        return true;
    }
    // A click counts only when the button is let go over the title button it was pressed on;
    // elsewhere the press is dropped without an action.
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton)
            m_dragArmed = false;
        const QPoint pos = me->position().toPoint();
        int button = -1;
        const HitArea hit = HitTest(pos, &button);
        if (me->button() == Qt::LeftButton && m_pressed && HotButton >= 0) {
            m_pressed = false;
            if (hit == HitButton && button == HotButton) {
                ReleaseButton(button);
                RunAction(m_skin->TitleButtons[std::size_t(button)]->Action, me->globalPosition().toPoint());
            } else {
                LeaveButton();
            }
            return true;
        }
        return hit != HitClient;
    }
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (HitTest(me->position().toPoint()) == HitClient || me->button() != Qt::LeftButton)
            return false;
        // The second press arrives as this event, so no drag should be left armed when the window
        // changes its size.
        m_dragArmed = false;
        if (WindowState != StateNormal)
            restore();
        else if (BoxBits & skinpaint::BoxMaximize)
            setMaximized(true);
        return true;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        // While a drag is armed, moves serve only to measure the distance. With a drag distance of
        // 10, going from (100, 10) to (106, 13) adds up to 9 and waits; (107, 13) makes 10 and
        // starts it.
        if (m_dragArmed) {
            // The release may have gone elsewhere, so a move without the left button ends the
            // waiting drag.
            if (!(me->buttons() & Qt::LeftButton)) {
                m_dragArmed = false;
            } else {
                if ((me->position().toPoint() - m_dragFrom).manhattanLength() >= QApplication::startDragDistance()) {
                    m_dragArmed = false;
                    if (QWindow *handle = w->windowHandle()) {
                        if (m_dragEdges)
                            handle->startSystemResize(m_dragEdges);
                        else if (WindowState != StateMaximized)  // a maximized window stays where it is
                            handle->startSystemMove();
                    }
                }
                return true;
            }
        }
        int button = -1;
        const HitArea hit = HitTest(me->position().toPoint(), &button);
        if (hit == HitClient) {
            // During a press the button stays hot wherever the mouse goes, so coming back to it
            // and letting go still counts as a click.
            if (!m_pressed)
                LeaveButton();
            return false;
        }
        if (!Active)
            return true;
        if (hit == HitButton && !m_pressed)
            HoverButton(button);
        else if (hit != HitButton && !m_pressed)
            LeaveButton();
        return true;
    }
    default: break;
    }
    return false;
}
