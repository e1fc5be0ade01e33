// The skinned frame of a window: attach and detach, the painted borders and title buttons,
// mouse handling in the frame, the system menu and the window region.
#include "SkinEvents.h"
#include "SkinFixture.h"
#include "SkinForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace skinfixture;

namespace {

// A bare main window with a 200 x 150 client area. It has no menu, tool or status bar, so the
// central widget fills the contents rect and its size shows directly whether the client area was
// kept.
class Window : public QMainWindow {
public:
    Window()
    {
        auto *central = new QWidget(this);
        central->setObjectName(QStringLiteral("central"));
        setCentralWidget(central);
        setWindowTitle(QStringLiteral("PQRSW"));
        resize(200, 150);
    }
    int closes = 0;

protected:
    // Counts before the base class handles the event. Tests compare with exactly 1, so a close
    // delivered twice would show as well as a missing one.
    void closeEvent(QCloseEvent *e) override
    {
        ++closes;
        QMainWindow::closeEvent(e);
    }
};

// Forces the alpha byte to 255, as qRgb() does, so a comparison depends on colour alone:
// 0x00FF0000 becomes 0xFFFF0000, which equals qRgb(255, 0, 0).
QRgb px(const QImage &img, int x, int y)
{
    return img.pixel(x, y) | 0xFF000000u;
}

// A window that is already attached, finished and rendered. The member order matters: members are
// destroyed in reverse, so the window, and the form it owns, go while the skin data they use still
// exists.
struct Skinned {
    std::unique_ptr<TSkinData> skin = makeSkin();
    Window window;
    TSkinForm *form = new TSkinForm(&window);
    explicit Skinned(bool show = true)
    {
        if (show) {
            window.show();
            // EXPECT, because the fatal ASSERT macros contain a return statement that a
            // constructor cannot compile.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        form->Attach(&window, skin.get());
        // Called directly to complete the attach, so the fixture does not depend on a queued
        // notification arriving.
        form->SkinningFinished();
        QApplication::processEvents();
        // Set by hand, so the active frames are drawn whether or not the platform really gave this
        // window the focus.
        form->Active = true;
        form->RenderFrame();  // lays out the title buttons
    }
};

} // namespace

// Walks one form through a whole cycle: attach, finish, refused second attaches, detach. The
// client size taken before the attach is the reference for the claim that the frame is added
// around the client, not taken from it.
TEST(SkinForm, AttachFitsTheFrameAroundTheClientAndDetachRestores)
{
    Window window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget *central = window.centralWidget();
    const QSize clientBefore = central->size();
    auto skin = makeSkin();
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    // Attach() alone leaves the form in the attaching phase; SkinningFinished() is what moves it
    // on to the skinned one.
    EXPECT_EQ(form->Phase, TSkinForm::PhaseAttaching);
    form->SkinningFinished();
    QApplication::processEvents();
    EXPECT_EQ(form->Phase, TSkinForm::PhaseSkinned);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    // Left, top, right and bottom border of the fixture's skin. Other sizes follow from these: 4 +
    // 5 adds 9 to the width and 24 + 3 adds 27 to the height, so 200 x 150 becomes 209 x 177.
    EXPECT_EQ(window.contentsMargins(), QMargins(4, 24, 5, 3));
    EXPECT_EQ(window.size(), QSize(200 + 9, 150 + 27));
    EXPECT_EQ(central->size(), clientBefore);
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(TSkinForm::of(&window), form);

    // Attaching again, or a second skinner on the same window, changes nothing.
    form->Attach(&window, skin.get());
    // This second skinner has no parent and is refused. It also goes out of scope before the
    // window does, so its destructor runs beside a window it never took over.
    TSkinForm other;
    other.Attach(&window, skin.get());
    EXPECT_EQ(TSkinForm::of(&window), form);

    const QPalette::ColorRole role = QPalette::Window;
    form->Detach();
    QApplication::processEvents();
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.contentsMargins(), QMargins());
    EXPECT_EQ(window.size(), QSize(200, 150));
    // The window's former colour depends on the platform style, so the test can only require that
    // the skin's grey is gone.
    EXPECT_NE(window.palette().color(role), QColor(0xC0, 0xC0, 0xC0));
    // The form object still exists here as a child of the window, but the lookup by window must no
    // longer find it.
    EXPECT_EQ(TSkinForm::of(&window), nullptr);
}

TEST(SkinForm, AWindowNotShownYetIsFittedOnceWhenAttached)
{
    // Attached before it is shown (as the program's window is): it has its final size at once,
    // so it is laid out, mapped and painted at that size only.
    Window window;
    auto skin = makeSkin();
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    // Checked before show() and before SkinningFinished(): the fitting belongs to Attach() itself.
    EXPECT_EQ(window.size(), QSize(200 + 9, 150 + 27));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    form->SkinningFinished();
    QApplication::processEvents();
    EXPECT_EQ(form->Phase, TSkinForm::PhaseSkinned);
    // Showing and finishing must not add the frame again; a second fitting would give 218 x 204.
    EXPECT_EQ(window.size(), QSize(200 + 9, 150 + 27));
    EXPECT_EQ(window.centralWidget()->size(), QSize(200, 150));
    const QImage img = window.grab().toImage();
    EXPECT_EQ(px(img, 0, 100), qRgb(255, 0, 0));
    // Row 176 is the last of 177, so this samples the outermost line of the bottom border.
    EXPECT_EQ(px(img, 100, 176), qRgb(0, 0, 255));
    form->Detach();
    QApplication::processEvents();
    // Detaching takes off 9 and 27 again, although the window had never been on screen at its
    // unframed size.
    EXPECT_EQ(window.size(), QSize(200, 150));
}

TEST(SkinForm, GrabShowsBordersTitleAndButtons)
{
    Skinned s;
    const QImage img = s.window.grab().toImage();
    // Fatal, because the pixel positions below are worked out from this size.
    ASSERT_EQ(img.size(), QSize(209, 177));
    EXPECT_EQ(px(img, 0, 100), qRgb(255, 0, 0));
    // The right border's red is 254 and the left one's 255, so a mix-up of the two sides would be
    // noticed.
    EXPECT_EQ(px(img, 208, 100), qRgb(254, 0, 0));
    EXPECT_EQ(px(img, 100, 176), qRgb(0, 0, 255));
    EXPECT_EQ(px(img, 60, 1), qRgb(0, 255, 0));
    // Close at W - 20, Max at W - 34 (not maximized); Restore hidden.
    EXPECT_EQ(px(img, 209 - 20 + 5, 9), qRgb(11, 1, 1));
    // The first colour component tells the buttons apart (11 Close, 12 Max) and the other two give
    // the frame drawn. Max starts at 209 - 34 = 175 and is sampled 5 pixels in, at 180.
    EXPECT_EQ(px(img, 209 - 34 + 5, 9), qRgb(12, 1, 1));
    EXPECT_TRUE(s.form->Paint.buttonVisible[1]);
    EXPECT_FALSE(s.form->Paint.buttonVisible[2]);
    // The client area keeps the window's own painting.
    EXPECT_EQ(px(img, 100, 100), qRgb(0xC0, 0xC0, 0xC0));

    // Inactive: frame 2 of the borders, frame 4 of the buttons.
    s.form->Active = false;
    // RenderFrame() returns the whole frame in window coordinates, so the same positions can be
    // checked without another grab.
    const QImage inactive = s.form->RenderFrame();
    EXPECT_EQ(px(inactive, 0, 100), qRgb(128, 0, 0));
    EXPECT_EQ(px(inactive, 209 - 20 + 5, 9), qRgb(11, 4, 4));
}

// Splits the click into press and release: the press only marks the button, and the close follows
// the release over the same button.
TEST(SkinForm, CloseButtonClickClosesTheWindow)
{
    Skinned s;
    // The rectangles exist because the fixture has rendered once. Index 0 is Close, 1 is Max and 2
    // is Restore.
    const QPoint close = s.form->Paint.buttonRects[0].center();
    QTest::mousePress(&s.window, Qt::LeftButton, {}, close);
    EXPECT_EQ(s.form->HotButton, 0);
    // State 2 is the pressed look, and it picks the button frame too: the pixel checked next is
    // (11, 2, 2).
    EXPECT_EQ(s.form->Paint.buttonStates[0], 2);
    EXPECT_EQ(px(s.form->RenderFrame(), close.x(), close.y()), qRgb(11, 2, 2));
    QTest::mouseRelease(&s.window, Qt::LeftButton, {}, close);
    QApplication::processEvents();
    EXPECT_EQ(s.window.closes, 1);
    // The base class accepted the close event, so Qt has hidden the window.
    EXPECT_FALSE(s.window.isVisible());
}

TEST(SkinForm, PressedButtonReleasedElsewhereDoesNothing)
{
    Skinned s;
    const QPoint close = s.form->Paint.buttonRects[0].center();
    QTest::mousePress(&s.window, Qt::LeftButton, {}, close);
    // The point (60, 10) lies in the title strip, clear of the buttons. Ending the press there
    // must cancel it.
    QTest::mouseRelease(&s.window, Qt::LeftButton, {}, QPoint(60, 10));
    QApplication::processEvents();
    EXPECT_EQ(s.window.closes, 0);
    // -1 means that no button is hot, and state 1 is the normal look.
    EXPECT_EQ(s.form->HotButton, -1);
    EXPECT_EQ(s.form->Paint.buttonStates[0], 1);
}

// The mouse moves without a button held, and events are processed after each move before the
// result is read.
TEST(SkinForm, HoverMakesAButtonHotAndLeavingClearsIt)
{
    Skinned s;
    const QPoint max = s.form->Paint.buttonRects[1].center();
    QTest::mouseMove(&s.window, max);
    QApplication::processEvents();
    EXPECT_EQ(s.form->HotButton, 1);
    // Hovering selects frame 3, where a press selects frame 2.
    EXPECT_EQ(px(s.form->RenderFrame(), max.x(), max.y()), qRgb(12, 3, 3));
    QTest::mouseMove(&s.window, QPoint(60, 10));
    QApplication::processEvents();
    EXPECT_EQ(s.form->HotButton, -1);
    // Inactive windows ignore hovering.
    s.form->Active = false;
    // The same point that made Max hot above, so the inactive state is the one thing that differs.
    QTest::mouseMove(&s.window, max);
    QApplication::processEvents();
    EXPECT_EQ(s.form->HotButton, -1);
}

TEST(SkinForm, DoubleClickInTheFrameTogglesMaximize)
{
    Skinned s;
    // Position and size are both kept, since restoring must bring back the place as well as the
    // extent.
    const QRect normal = s.window.geometry();
    QTest::mouseDClick(&s.window, Qt::LeftButton, {}, QPoint(60, 10));
    QApplication::processEvents();
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateMaximized);
    EXPECT_TRUE(s.window.isMaximized());
    // A frameless window's geometry includes the painted frame, so equality means that the borders
    // fill the available area exactly, without reaching past it or over a task bar.
    EXPECT_EQ(s.window.geometry(), s.window.screen()->availableGeometry());
    // Restore button shows instead of Max while maximized.
    s.form->RenderFrame();
    EXPECT_FALSE(s.form->Paint.buttonVisible[1]);
    EXPECT_TRUE(s.form->Paint.buttonVisible[2]);
    // Aims at the middle of the bottom border's last row. The width and height are read here
    // because the window is now maximized and the earlier coordinates no longer fit.
    QTest::mouseDClick(&s.window, Qt::LeftButton, {}, QPoint(s.window.width() / 2, s.window.height() - 1));
    QApplication::processEvents();
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateNormal);
    EXPECT_EQ(s.window.geometry(), normal);
    // A double click in the client area is the client's.
    QTest::mouseDClick(&s.window, Qt::LeftButton, {}, QPoint(100, 100));
    QApplication::processEvents();
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateNormal);
}

TEST(SkinForm, FixedSizeWindowHasNoMaximizeBox)
{
    auto skin = makeSkin();
    Window window;
    // Fixed before Attach(), which has to see equal minimum and maximum sizes to choose frame kind
    // 3.
    window.setFixedSize(200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    form->SkinningFinished();
    EXPECT_EQ(form->FrameKind, 3);
    EXPECT_FALSE(form->BoxBits & skinpaint::BoxMaximize);
    form->RenderFrame();
    // Fixed frame: code-0 buttons (Close) hide; Max (Action 1) hides without a maximize box.
    EXPECT_FALSE(form->Paint.buttonVisible[0]);
    EXPECT_FALSE(form->Paint.buttonVisible[1]);
    // The same point toggles maximize on a resizable window; here the double click must have no
    // effect.
    QTest::mouseDClick(&window, Qt::LeftButton, {}, QPoint(60, 10));
    QApplication::processEvents();
    EXPECT_EQ(form->WindowState, TSkinForm::StateNormal);
}

TEST(SkinForm, SystemMenuOpensOnRightClickAndASecondOpeningCloses)
{
    Skinned s;
    // One minute, so that even on a slow machine the second opening below falls within the
    // double-click time.
    s.form->DoubleClickTime = 60000;
    QTest::mouseClick(&s.window, Qt::RightButton, {}, QPoint(60, 10));
    QApplication::processEvents();
    QMenu *menu = s.form->SystemMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    // The spaces around the words are part of the texts, and the empty string is the separator.
    // That puts Close at index 4.
    EXPECT_EQ(texts, (QStringList{QStringLiteral(" Restore "), QStringLiteral(" Maximize "),
                                  QStringLiteral(" Minimize "), QString(), QStringLiteral(" Close ")}));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());  // Restore while normal
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
    EXPECT_EQ(menu->actions()[4]->shortcut(), QKeySequence(QStringLiteral("Shift+F4")));
    // The menu is hidden first, so the next call is a fresh opening, and it must close the window
    // because it comes soon after the first.
    menu->hide();
    s.form->ShowSystemMenu(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_EQ(s.window.closes, 1);

    // Openings further apart than the double-click time do not close.
    Skinned t;
    // No elapsed time is as small as -1, so even two openings within the same millisecond count as
    // separate ones.
    t.form->DoubleClickTime = -1;
    t.form->ShowSystemMenu(QPoint(10, 10));
    t.form->ShowSystemMenu(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_EQ(t.window.closes, 0);
    // Takes the popup off the screen before its window and skin are destroyed.
    t.form->SystemMenu()->hide();
}

// Without xcSystemMenu the window keeps its usual system menu, in the program's language: a
// resizable window with both boxes offers all six commands, a fixed dialog moves and closes.
// Alt+F4 closes the window.
TEST(SkinForm, UsualSystemMenuWithoutTheSkinsOwn)
{
    // One kind of window with the menu texts expected for it, in order; an empty text stands for a
    // separator.
    struct Case {
        bool dialog;
        QStringList texts;
    };
    const Case cases[] = {
        {false, {QStringLiteral("还原(&R)"), QStringLiteral("移动(&M)"), QStringLiteral("大小(&S)"),
                 QStringLiteral("最小化(&N)"), QStringLiteral("最大化(&X)"), QString(), QStringLiteral("关闭(&C)")}},
        {true, {QStringLiteral("移动(&M)"), QString(), QStringLiteral("关闭(&C)")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dialog ? "dialog" : "window");
        auto skin = makeSkin();
        // Clears one bit and leaves the other controls switched on. It has to happen before the
        // attach, so that the form is set up without the skin's own system menu.
        skin->SkinControls &= ~skinControlBit(xcSystemMenu);
        Window window;
        QDialog dialog;
        // Both windows are built in each round but one is used. The cast gives the conditional
        // operator a common type, as Window and QDialog are siblings under QWidget.
        QWidget &w = c.dialog ? static_cast<QWidget &>(dialog) : window;
        if (c.dialog)
            dialog.setFixedSize(200, 100);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        auto *form = new TSkinForm(&w);
        form->Attach(&w, skin.get());
        form->SkinningFinished();
        QMenu *menu = form->SystemMenu();
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        EXPECT_EQ(texts, c.texts);
        // Close is the last entry in both lists, so it can be taken without knowing which case is
        // running.
        QAction *close = menu->actions().back();
        EXPECT_EQ(close->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
        // The modifier is written differently from platform to platform, so just the key's name is
        // looked for in the native text.
        EXPECT_TRUE(close->shortcut().toString(QKeySequence::NativeText).contains(QStringLiteral("F4")));
        form->ShowSystemMenu(QPoint(10, 10));
        QApplication::processEvents();
        for (QAction *a : menu->actions()) {
            const int tag = a->data().toInt();
            // Restore is recognized by its tag, because its text is translated and the dialog's
            // menu has no such entry. The other entries must be enabled in a normal window.
            const bool restore = tag == TSkinForm::TagRestore;
            EXPECT_EQ(a->isEnabled(), !restore) << a->text().toStdString();
        }
        menu->hide();
        if (!c.dialog) {
            // Maximized: restore on, move, size and maximize off.
            form->RunAction(1, {});
            // The menu was opened a moment ago; with the usual double-click time this opening
            // could count as the second one and close the window.
            form->DoubleClickTime = -1;
            form->ShowSystemMenu(QPoint(10, 10));
            QStringList on;
            for (QAction *a : menu->actions())
                if (!a->isSeparator() && a->isEnabled())
                    on << a->text();
            EXPECT_EQ(on, (QStringList{QStringLiteral("还原(&R)"), QStringLiteral("最小化(&N)"), QStringLiteral("关闭(&C)")}));
            menu->hide();
            QTest::keyClick(&window, Qt::Key_F4, Qt::AltModifier);
            QApplication::processEvents();
            // A count of 1 after Alt+F4 also shows that neither of the two menu openings closed
            // the window.
            EXPECT_EQ(window.closes, 1);
        }
    }
}

// A dialog of a fixed size whose controls are placed by position: the frame is added around
// its client area (the size stays fixed, at the larger size) and its controls move into the
// client area, below the title bar; detaching gives both back.
TEST(SkinForm, FixedDialogGrowsByTheFrameAndItsPlacedControlsMoveIntoTheClient)
{
    auto skin = makeSkin();
    QDialog dialog;
    dialog.setFixedSize(322, 95);
    auto *label = new QLabel(QStringLiteral("Start address:0x"), &dialog);
    // Placed by coordinates without a layout. Contents margins move only what a layout manages, so
    // the form has to shift such a child itself.
    label->setGeometry(24, 20, 110, 21);
    auto *form = new TSkinForm(&dialog);
    form->Attach(&dialog, skin.get());  // before it is shown, as dialogs are skinned
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    form->SkinningFinished();
    QApplication::processEvents();
    EXPECT_EQ(form->FrameKind, 3);
    // 322 + 9 = 331 and 95 + 27 = 122. Equal minimum and maximum sizes below show that the dialog
    // is still fixed, at the new size.
    EXPECT_EQ(dialog.size(), QSize(322 + 9, 95 + 27));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    // Moved by the left and top borders, from (24, 20) to (28, 44), with its own size unchanged.
    EXPECT_EQ(label->geometry(), QRect(24 + 4, 20 + 24, 110, 21));
    EXPECT_TRUE(dialog.contentsRect().contains(label->geometry()));
    form->Detach();
    // No events are processed after Detach(), so size, limits and label position must all be back
    // when it returns.
    EXPECT_EQ(dialog.size(), QSize(322, 95));
    EXPECT_EQ(dialog.maximumSize(), QSize(322, 95));
    EXPECT_EQ(label->geometry(), QRect(24, 20, 110, 21));
}

// The frame is part of the window: a window as large as the screen's room keeps its whole
// frame, title buttons included, in that room.
TEST(SkinForm, TheFramedWindowFitsTheScreen)
{
    Window window;
    const QRect room = window.screen()->availableGeometry();
    // Already as large as the available area, so adding 9 and 27 around this client would push the
    // frame off the screen.
    window.resize(room.size());
    window.move(room.topLeft());
    auto skin = makeSkin();
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());  // before it is shown, as the program's window is
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    form->SkinningFinished();
    QApplication::processEvents();
    EXPECT_TRUE(room.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y() << " " << window.geometry().width() << "x" << window.geometry().height() << " in " << room.x() << "," << room.y() << " " << room.width() << "x" << room.height();
    form->RenderFrame();
    // The button rectangles are relative to the window and are moved by its position to compare
    // them with screen coordinates. Hidden buttons are skipped, since they show nothing.
    for (std::size_t i = 0; i < form->Paint.buttonRects.size(); ++i)
        if (form->Paint.buttonVisible[i])
            EXPECT_TRUE(room.contains(form->Paint.buttonRects[i].translated(window.pos()))) << i;
}

TEST(SkinForm, ActionsOfTitleButtons)
{
    Skinned s;
    std::vector<int> custom;
    s.form->OnCustomAction = [&](int a) { custom.push_back(a); };
    // The window commands run as a chain, each starting from the state the one before left: 1
    // maximizes, 22 restores that, 2 minimizes and 23 restores that.
    s.form->RunAction(1, {});
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateMaximized);
    s.form->RunAction(22, {});
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateNormal);
    s.form->RunAction(2, {});
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateMinimized);
    s.form->RunAction(23, {});
    EXPECT_EQ(s.form->WindowState, TSkinForm::StateNormal);
    s.form->RunAction(8, {});   // MDI commands: no workspace, nothing happens
    s.form->RunAction(42, {});
    // Comparing the whole list also shows that the built-in commands before it, the MDI one
    // included, did not reach the custom handler.
    EXPECT_EQ(custom, std::vector<int>{42});
    // Without the window's own handler the skin component's gets custom actions.
    s.form->OnCustomAction = nullptr;
    std::vector<std::pair<QWidget *, int>> viaSkin;
    // This handler belongs to the skin data, which may serve several windows, so it is told which
    // one the action came from.
    s.skin->OnCustomAction = [&](QWidget *w, int a) { viaSkin.emplace_back(w, a); };
    s.form->RunAction(43, {});
    ASSERT_EQ(viaSkin.size(), 1u);
    EXPECT_EQ(viaSkin[0].first, &s.window);
    EXPECT_EQ(viaSkin[0].second, 43);
    // Action 0 closes the window, so it comes last.
    s.form->RunAction(0, {});
    QApplication::processEvents();
    EXPECT_EQ(s.window.closes, 1);
}

// An MDI frame's child buttons act on the workspace's active child window.
TEST(SkinForm, MdiActionsReachTheActiveChild)
{
    auto skin = makeSkin();
    QMainWindow window;
    auto *area = new QMdiArea;
    window.setCentralWidget(area);
    window.resize(400, 300);
    QMdiSubWindow *first = area->addSubWindow(new QWidget);
    // Two children, so that an action reaching the wrong one, or both, can be told from one that
    // reaches the active child.
    QMdiSubWindow *second = area->addSubWindow(new QWidget);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    area->setActiveSubWindow(second);
    for (int action : {7, 60}) {
        // Back to normal before each round; otherwise the second action would find the child
        // already minimized and pass without doing anything.
        second->showNormal();
        form->RunAction(action, {});
        EXPECT_TRUE(second->isMinimized()) << action;
    }
    for (int action : {8, 61}) {
        // Both actions restore, so each round starts from a maximized child.
        second->showMaximized();
        form->RunAction(action, {});
        EXPECT_FALSE(second->isMaximized()) << action;
        EXPECT_FALSE(second->isMinimized()) << action;
    }
    form->RunAction(9, {});
    QApplication::processEvents();
    EXPECT_EQ(area->subWindowList().size(), 1);
    EXPECT_EQ(area->subWindowList().front(), first);
    // The remaining child is made active explicitly rather than relying on which one Qt picks
    // after a close.
    area->setActiveSubWindow(first);
    form->RunAction(62, {});
    QApplication::processEvents();
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

// The system menu shows the glyph strip's images, one per item by its tag.
TEST(SkinForm, SystemMenuItemsCarryTheMenuGlyphs)
{
    auto skin = makeSkin();
    Window window;
    // Four 16 x 16 cells side by side. Each gets one marked pixel at (5, 5) whose red value is the
    // cell number; in the strip those lie at x = 5, 21, 37 and 53.
    QImage strip(64, 16, QImage::Format_RGB32);
    strip.fill(Qt::white);
    for (int k = 0; k < 4; ++k)
        strip.setPixel(16 * k + 5, 5, qRgb(k, 0, 0));
    skin->MenuImages = TSkinData::CutMenuImages(strip);
    ASSERT_EQ(skin->MenuImages.size(), 4);
    EXPECT_EQ(skin->MenuImages[2].pixel(5, 5), qRgb(2, 0, 0));
    EXPECT_EQ(qAlpha(skin->MenuImages[2].pixel(0, 0)), 0);  // white is the mask
    // A null image gives an empty list, so a skin without a glyph strip needs no special case
    // here.
    EXPECT_TRUE(TSkinData::CutMenuImages(QImage()).isEmpty());
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    int withIcons = 0;
    for (QAction *a : form->SystemMenu()->actions())
        if (!a->isSeparator()) {
            ASSERT_FALSE(a->icon().isNull()) << a->text().toStdString();
            // Asked for at the cell's own size, so nothing is scaled and the marked pixel stays at
            // (5, 5).
            const QImage shown = a->icon().pixmap(16, 16).toImage();
            // The red value is the cell number and must equal the item's tag, which ties the glyph
            // to the command and not to its place in the menu.
            EXPECT_EQ(shown.pixel(5, 5) | 0xFF000000u, qRgb(a->data().toInt(), 0, 0));
            ++withIcons;
        }
    // Without this count the loop would also pass on a menu with no items.
    EXPECT_EQ(withIcons, 4);
}

// A window without an icon shows the skin's icon image on an icon button.
TEST(SkinForm, IconButtonFallsBackToTheSkinIcon)
{
    // Never shown: RenderFrame() returns an image and needs no window on screen.
    Skinned s(false);
    auto b = std::make_unique<TDataSkinSysButton>(QStringLiteral("Button.Icon"));
    b->Action = 3, b->Align = 0, b->Xcoord = 6, b->Ycoord = 4, b->Frame = 1;
    // Added after the attach and before the next RenderFrame(), which has to lay the new button
    // out.
    s.skin->TitleButtons.push_back(std::move(b));
    s.window.setWindowIcon(QIcon());
    QImage frame = s.form->RenderFrame();
    // A check without the icon image first, so that the colour found later can only come from that
    // image. The button starts at (6, 4), so (10, 8) is 4 pixels inside it.
    EXPECT_NE(px(frame, 10, 8), qRgb(1, 2, 3));
    s.skin->IconImage = QImage(16, 16, QImage::Format_RGB32);
    s.skin->IconImage.fill(qRgb(1, 2, 3));
    frame = s.form->RenderFrame();
    EXPECT_EQ(px(frame, 10, 8), qRgb(1, 2, 3));
}

TEST(SkinForm, CaptionFollowsTheWindowTitle)
{
    Skinned s;
    // Changed after the attach, with no events processed before the next render, so a caption
    // copied once at attach time would fail.
    s.window.setWindowTitle(QStringLiteral("新标题"));
    s.form->RenderFrame();
    EXPECT_EQ(s.form->Paint.caption, QStringLiteral("新标题"));
}

TEST(SkinForm, RegionCutFromTransparentBorderPixels)
{
    auto skin = makeSkin();
    // The left border, 4 pixels wide, gets the key colour in column 0 of its top four rows. With
    // Trans set, those pixels are to be cut out of the window.
    QImage left = frames(4, 8, {qRgb(255, 0, 0), qRgb(128, 0, 0)});
    for (int y = 0; y < 4; ++y)
        left.setPixel(0, y, kKey);
    skin->Left->Map = left;
    skin->Left->Trans = 1;
    skin->Left->TopHeight = 4;
    Window window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    form->SkinningFinished();
    QApplication::processEvents();
    EXPECT_TRUE(form->RegionSet);
    const QRegion mask = window.mask();
    // In Qt an empty mask means no mask at all, so this has to hold before the points below say
    // anything.
    EXPECT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    // Row 4 is the first below the keyed rows 0 to 3, so column 0 belongs to the window again from
    // here.
    EXPECT_TRUE(mask.contains(QPoint(0, 4)));
    EXPECT_TRUE(mask.contains(QPoint(100, 100)));
    // A resize rebuilds it for the new size.
    window.resize(300, 250);
    QApplication::processEvents();
    EXPECT_EQ(form->RegionSize, QSize(300, 250));
    // The last pixel of the new size. The mask made for 209 x 177 could not contain it.
    EXPECT_TRUE(window.mask().contains(QPoint(299, 249)));
    form->Detach();
    EXPECT_TRUE(window.mask().isEmpty());
}

TEST(SkinForm, WindowDestroyedWhileSkinned)
{
    auto skin = makeSkin();
    auto *window = new Window;
    window->show();
    // Gives the window a child control, so that its destruction also takes down a widget inside
    // the skinned window.
    auto *button = new QPushButton(QStringLiteral("OK"), window->centralWidget());
    Q_UNUSED(button);
    QPointer<TSkinForm> form = new TSkinForm;  // not owned by the window
    form->Attach(window, skin.get());
    form->SkinningFinished();
    int gone = 0;
    // Counts the signal, since being told twice would be as wrong as not being told.
    QObject::connect(form, &TSkinForm::windowGone, [&] { ++gone; });
    delete window;
    EXPECT_EQ(gone, 1);
    // The QPointer would be null had the form gone with the window. It survives in the destroyed
    // phase, and the test has to delete it.
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Phase, TSkinForm::PhaseDestroyed);
    delete form.data();
}

TEST(SkinForm, PopupWithoutCaptionKeepsItsLook)
{
    auto skin = makeSkin();
    // A frameless window has no caption to replace, so it gets the empty frame kind, no margins
    // and no growth.
    QWidget popup(nullptr, Qt::FramelessWindowHint);
    popup.resize(100, 80);
    auto *form = new TSkinForm(&popup);
    form->Attach(&popup, skin.get());
    form->SkinningFinished();
    EXPECT_EQ(form->FrameKind, skinpaint::FrameNone);
    EXPECT_EQ(popup.contentsMargins(), QMargins());
    EXPECT_EQ(popup.size(), QSize(100, 80));
}

TEST(SkinForm, PrivateEventsReachTheSkinner)
{
    Skinned s(false);
    // Widens the left border from 4 to 7 pixels behind the form's back; nothing changes until the
    // reapply event.
    s.skin->Left->Map = frames(7, 8, {qRgb(255, 0, 0), qRgb(128, 0, 0)});
    const QSize before = s.window.size();
    QEvent reapply(skinevents::reapplyType());
    // sendEvent() delivers at once, so the event can live on the stack and the results can be read
    // on the next line.
    QApplication::sendEvent(&s.window, &reapply);
    EXPECT_EQ(s.window.contentsMargins().left(), 7);
    // Just the difference of 7 - 4 = 3 is added. Fitting the whole new frame again would add 12
    // and 27.
    EXPECT_EQ(s.window.size(), before + QSize(3, 0));
    EXPECT_EQ(s.form->Phase, TSkinForm::PhaseSkinned);
}
