// The skin manager (which windows get skinned, when, with which skin data; the queued
// actions on an injected timer; popup menus) and the menus drawn from the skin.
#include "SkinControls.h"
#include "SkinDispatch.h"
#include "SkinEvents.h"
#include "SkinFixture.h"
#include "SkinForm.h"
#include "SkinManage.h"
#include "SkinMenu.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSizeGrip>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace skinfixture;

namespace {

// Sets the alpha byte to 255 so that a grabbed pixel can be compared with a qRgb() value by colour
// alone.
QRgb px(const QImage &img, int x, int y)
{
    return img.pixel(x, y) | 0xFF000000u;
}

// A fresh manager whose timer the test fires by hand.
struct Manager {
    // The shared instance, not owned through this pointer. It is valid until destroyInstance()
    // runs in the destructor.
    TSkinManage *m;
    // The delays asked for, in milliseconds and in order. An empty list means that nothing was
    // queued on the timer.
    std::vector<int> started;
    Manager()
    {
        // Drops what an earlier test may have left behind, so that skins, windows and flags start
        // afresh.
        TSkinManage::destroyInstance();
        m = TSkinManage::instance();
        // The callback holds this object's address, so a Manager must stay where it was built for
        // as long as the instance can call it. No real time passes: tests call DoTimerAction()
        // themselves.
        m->StartTimer = [this](int ms) { started.push_back(ms); };
        m->StopTimer = [] {};
    }
    // Tests declare their Manager first, so it is destroyed last, after the windows and skins,
    // which can still reach the instance while they go.
    ~Manager() { TSkinManage::destroyInstance(); }
};

// With an owner the skin has two: the returned pointer and its QObject parent. It must be reset
// while the parent lives, or released to it; otherwise it would be deleted twice.
std::unique_ptr<TSkinData> loadedSkin(TSkinFormType type, QObject *owner = nullptr)
{
    auto skin = makeSkin();
    skin->SkinFormtype = type;
    if (owner)
        skin->setParent(owner);
    return skin;
}

// Takes ownership of the window through the list and returns a plain pointer for use in the test.
// Without a window given it makes a QMainWindow.
QWidget *shownWindow(std::vector<std::unique_ptr<QWidget>> &keep, QWidget *w = nullptr)
{
    if (!w)
        w = new QMainWindow;
    w->resize(160, 120);
    w->show();
    keep.emplace_back(w);
    return w;
}

} // namespace

TEST(SkinManager, BeforeTheFirstActivationActionsOnlyToggleEnabled)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    QWidget *w = shownWindow(keep);
    auto skin = loadedSkin(TSkinFormType::sfMainform);
    mg.m->AddSkinData(skin.get());
    // Activated is still 0, so this may set the flag but must neither start the timer nor touch
    // the window already on screen.
    skin->SetActive(true);
    EXPECT_TRUE(mg.m->Enabled);
    EXPECT_TRUE(mg.started.empty());
    EXPECT_EQ(mg.m->FindSkinnedForm(w), nullptr);
    skin->SetActive(false);
    EXPECT_FALSE(mg.m->Enabled);
    EXPECT_TRUE(mg.started.empty());
    skin.reset();
}

TEST(SkinManager, AfterActivationActionsRunOnTheTimer)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    QWidget *w = shownWindow(keep);
    auto skin = loadedSkin(TSkinFormType::sfMainform);
    int changed = 0;
    // Counts the finished actions: activation, reload and deactivation each add one, which gives
    // the 3 expected at the end.
    skin->OnSkinChanged = [&](QObject *) { ++changed; };
    mg.m->AddSkinData(skin.get());
    // Stands in for the first window activation, after which requests are queued instead of just
    // setting the flag.
    mg.m->Activated = 1;
    skin->SetActive(true);
    EXPECT_EQ(mg.started, std::vector<int>{250});
    EXPECT_EQ(mg.m->FindSkinnedForm(w), nullptr);  // not before the timer
    // Runs the queued action as the timer would. The window is skinned here, and the action's skin
    // data is cleared afterwards.
    mg.m->DoTimerAction();
    TSkinForm *form = mg.m->FindSkinnedForm(w);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(mg.m->ActionData(), nullptr);
    QApplication::processEvents();  // the posted "skinned" event
    EXPECT_EQ(form->Phase, TSkinForm::PhaseSkinned);

    // Reload re-reads the skin in every window that uses it.
    skin->Left->Map = frames(6, 8, {qRgb(1, 1, 1), qRgb(2, 2, 2)});
    // Queues the reload; the border's new width of 6 reaches the window's margin when the action
    // runs.
    skin->ApplySkin();
    mg.m->DoTimerAction();
    EXPECT_EQ(w->contentsMargins().left(), 6);

    skin->SetActive(false);
    mg.m->DoTimerAction();
    EXPECT_TRUE(mg.m->Forms().empty());
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(changed, 3);
    // A timer tick with nothing queued does nothing.
    mg.m->DoTimerAction();
    EXPECT_EQ(changed, 3);
}

TEST(SkinManager, FindSkinDataPrecedence)
{
    Manager mg;
    // These windows are never shown, as the lookup goes by type and ownership alone.
    QMainWindow owner, other;
    QDialog dialog;
    EXPECT_EQ(mg.m->FindSkinData(&other), nullptr);
    auto dlg = loadedSkin(TSkinFormType::sfDialog);
    mg.m->AddSkinData(dlg.get());
    EXPECT_EQ(mg.m->FindSkinData(&other), dlg.get());  // the first registered
    // Registered second, yet it takes over for plain windows: the window that got the dialog skin
    // a moment ago must now get this one.
    auto main = loadedSkin(TSkinFormType::sfMainform);
    mg.m->AddSkinData(main.get());
    auto only1 = loadedSkin(TSkinFormType::sfOnlyThisForm, &owner);
    auto only2 = loadedSkin(TSkinFormType::sfOnlyThisForm, &owner);
    mg.m->AddSkinData(only1.get());
    mg.m->AddSkinData(only2.get());
    EXPECT_EQ(mg.m->FindSkinData(&owner), only2.get());  // the last one wins
    // The dialog keeps the dialog-type skin although a main-form skin is registered too.
    EXPECT_EQ(mg.m->FindSkinData(&dialog), dlg.get());
    EXPECT_EQ(mg.m->FindSkinData(&other), main.get());
    // Freed while their owner still exists, which takes them off its child list, so the owner does
    // not delete them again.
    only1.reset();
    only2.reset();
}

TEST(SkinManager, SkinWindowRefusals)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    auto skin = loadedSkin(TSkinFormType::sfMainform);
    mg.m->AddSkinData(skin.get());
    QWidget *w = shownWindow(keep);
    EXPECT_FALSE(mg.m->SkinWindow(w));  // not enabled
    // From here the first window meets every condition, and each window below is refused for one
    // reason of its own.
    mg.m->Enabled = true;

    QWidget *plain = shownWindow(keep);
    plain->setProperty(skinevents::kStayPlain, true);
    EXPECT_FALSE(mg.m->SkinWindow(plain));
    QWidget *tagged = shownWindow(keep);
    tagged->setProperty("Tag", 99);
    EXPECT_FALSE(mg.m->SkinWindow(tagged));
    QWidget *empty = new QMainWindow;
    keep.emplace_back(empty);
    empty->resize(0, 0);
    EXPECT_FALSE(mg.m->SkinWindow(empty));
    auto *child = new QWidget(w);
    child->resize(10, 10);
    EXPECT_FALSE(mg.m->SkinWindow(child));  // a child window, outside action 1
    bool asked = false;
    // The handler gets the class name and answers through the reference. It turns down QDialog
    // alone, so the main window can still be skinned further down.
    skin->OnFormSkin = [&](QObject *, const QString &name, bool &doSkin) {
        asked = true;
        doSkin = name != QLatin1String("QDialog");
    };
    QWidget *dialog = shownWindow(keep, new QDialog);
    EXPECT_FALSE(mg.m->SkinWindow(dialog));
    EXPECT_TRUE(asked);
    skin->Empty = true;
    EXPECT_FALSE(mg.m->SkinWindow(w));
    skin->Empty = false;
    // The window refused at the start is accepted now, which shows that the refusals came from the
    // conditions and not from the window.
    EXPECT_TRUE(mg.m->SkinWindow(w));
    EXPECT_FALSE(mg.m->SkinWindow(w));  // already skinned
    EXPECT_EQ(mg.m->Forms().size(), 1u);
}

TEST(SkinManager, DialogTypeSkinsItsOwnerAtOnceAndItsDialogsOnly)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    QWidget *owner = shownWindow(keep);
    QWidget *other = shownWindow(keep);
    auto skin = loadedSkin(TSkinFormType::sfDialog, owner);
    // Skins the owner directly, without the timer and without Enabled having been set by the test.
    skin->Loaded();
    EXPECT_NE(mg.m->FindSkinnedForm(owner), nullptr);
    // This type watches for dialogs but does not install the general hook, so activations and
    // menus elsewhere in the program stay untouched, as the rest of the test checks.
    EXPECT_FALSE(mg.m->HookInstalled());
    EXPECT_TRUE(mg.m->WatchingDialogs());
    QEvent activate(QEvent::WindowActivate);
    // Sent by hand, so the test does not depend on the platform really activating the window.
    QApplication::sendEvent(other, &activate);
    EXPECT_EQ(mg.m->FindSkinnedForm(other), nullptr);
    QWidget *later = shownWindow(keep);  // another main window shown later stays plain
    EXPECT_EQ(mg.m->FindSkinnedForm(later), nullptr);
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_EQ(mg.m->PopupCount(), 0);
    menu.hide();
    skin.release();  // owned by the window
}

// A dialog of a window skinned by a dialog-type skin gets the frame before it is first on
// screen, sizes itself around it, and a modal one keeps its loop and its answer.
TEST(SkinManager, DialogsAndMessageBoxesAreSkinnedBeforeTheyAreShown)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    QWidget *owner = shownWindow(keep);
    auto skin = loadedSkin(TSkinFormType::sfDialog, owner);
    skin->Loaded();

    // A dialog with a layout and no size of its own (a window without a parent starts at
    // 640 x 480 until it is shown): skinned on its first showing, frameless (the widget and its
    // native window alike), its layout inside the frame's margins.
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *button = new QPushButton(QStringLiteral("OK"));
    layout->addWidget(button);
    // No call to the manager is made here: showing the dialog has to be enough to get it skinned.
    dialog.show();
    // Looked up before any events are processed, so the skinning must have happened inside show()
    // and not after the dialog appeared.
    TSkinForm *f = mg.m->FindSkinnedForm(&dialog);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_TRUE(dialog.windowHandle()->flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.contentsMargins(), QMargins(4, 24, 5, 3));
    // Lets the layout settle and the queued end of skinning arrive before geometry and phase are
    // read.
    QTest::qWait(20);
    // The frame's margin and the layout's own add up, so the button starts at 4 plus the layout's
    // left margin, and at 24 plus its top margin.
    EXPECT_EQ(button->geometry().left(), 4 + layout->contentsMargins().left());
    EXPECT_EQ(button->geometry().top(), 24 + layout->contentsMargins().top());
    // The size it gave itself (margins included) is kept, not fitted a second time.
    EXPECT_EQ(dialog.size(), dialog.sizeHint());
    EXPECT_EQ(f->Phase, TSkinForm::PhaseSkinned);
    EXPECT_EQ(f->FrameKind, 0);
    // Its frame is painted: the title strip at the top-left of the grab.
    const QImage grab = dialog.grab().toImage();
    EXPECT_EQ(px(grab, 10, 2), px(f->RenderFrame(), 10, 2));
    // Compared with (5, 25), the client pixel just inside the borders, so a window filled with one
    // colour would not pass.
    EXPECT_NE(px(grab, 10, 2), px(grab, 4 + 1, 24 + 1));
    dialog.hide();

    // A message box: fixed size once shown, so the fixed frame; shown again, still skinned.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("错误"), QStringLiteral("文件丢失!"), QMessageBox::Ok, owner);
    for (int round = 0; round < 2; ++round) {
        // exec() blocks, so the click is queued beforehand and runs inside the box's own loop. The
        // second round shows the same box again.
        QTimer::singleShot(0, &box, [&] {
            if (QAbstractButton *ok = box.button(QMessageBox::Ok))
                ok->click();
        });
        EXPECT_EQ(box.exec(), int(QMessageBox::Ok));
    }
    TSkinForm *bf = mg.m->FindSkinnedForm(&box);
    ASSERT_NE(bf, nullptr);
    EXPECT_EQ(bf->FrameKind, 3);
    EXPECT_EQ(box.contentsMargins(), QMargins(4, 24, 5, 3));
    // A lower bound, as the exact height depends on style and font: both horizontal borders plus
    // what the layout needs without its own margins.
    EXPECT_GE(box.height(), 24 + 3 + box.layout()->minimumSize().height() - box.layout()->contentsMargins().top() -
                                box.layout()->contentsMargins().bottom());
    // The owner, the dialog and the box. The last two are hidden by now but keep their forms.
    EXPECT_EQ(mg.m->Forms().size(), 3u);

    // Unskinning every window while a modal dialog is open gives it its frame back without
    // ending its loop.
    QDialog open(owner);
    open.resize(120, 80);
    bool stillOpen = false;
    // Runs inside the modal loop. Changing a shown window's flags hides it in Qt, and hiding a
    // dialog ends its exec(), so taking the frame off must get round that.
    QTimer::singleShot(0, &open, [&] {
        mg.m->SetCurrentSkinData(skin.get());
        mg.m->SetAction(TSkinManage::ActionUnskinAll, 250);
        // Runs the unskin action set up above at once, while the dialog is still open.
        mg.m->DoTimerAction();
        stillOpen = open.isVisible() && !(open.windowFlags() & Qt::FramelessWindowHint);
        // 7 is neither Accepted nor Rejected, so getting it back from exec() proves that the loop
        // ended here and not earlier.
        open.done(7);
    });
    EXPECT_EQ(open.exec(), 7);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(mg.m->FindSkinnedForm(&open), nullptr);
    EXPECT_EQ(open.contentsMargins(), QMargins());
    skin.release();  // owned by the window
}

TEST(SkinManager, MainFormTypeWatchesActivationsPopupsAndSizeGrips)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    auto skin = loadedSkin(TSkinFormType::sfMainform);
    // One flat colour, so that a menu drawn from the skin can be recognized by a single pixel.
    skin->MenuBackground = std::make_unique<TDataSkinObject>(QStringLiteral("MenuBackground"));
    skin->MenuBackground->Map = frames(8, 8, {qRgb(3, 3, 3)});
    skin->Loaded();
    EXPECT_TRUE(mg.m->HookInstalled());
    EXPECT_EQ(mg.m->Activated, 0);
    QWidget *w = shownWindow(keep);
    auto *grip = new QSizeGrip(w);
    // Set by hand, as Loaded() installs the hook here but the first window is to be skinned by its
    // activation.
    mg.m->Enabled = true;
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(w, &activate);
    EXPECT_EQ(mg.m->Activated, 1);
    ASSERT_NE(mg.m->FindSkinnedForm(w), nullptr);
    // The grip belongs to a window that is skinned by now, so showing it must leave it hidden.
    grip->show();
    EXPECT_FALSE(grip->isVisible());

    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_EQ(mg.m->PopupCount(), 1);
    EXPECT_TRUE(mg.m->PopupOpen);
    const QImage img = menu.grab().toImage();
    EXPECT_EQ(px(img, 1, 1), qRgb(3, 3, 3));  // the 3-pixel frame
    menu.hide();
    // The count and the open flag are read after events are processed, so the menu's closing may
    // be handled late.
    QApplication::processEvents();
    EXPECT_EQ(mg.m->PopupCount(), 0);
    EXPECT_FALSE(mg.m->PopupOpen);
    // A plain-staying menu is left alone.
    QMenu plain;
    plain.setProperty(skinevents::kStayPlain, true);
    plain.addAction(QStringLiteral("x"));
    plain.popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_EQ(mg.m->PopupCount(), 0);
    plain.hide();
}

TEST(SkinManager, SkinDataGoneCancelsItsActionAndGivesWindowsBack)
{
    Manager mg;
    std::vector<std::unique_ptr<QWidget>> keep;
    QWidget *w = shownWindow(keep);
    auto skin = loadedSkin(TSkinFormType::sfMainform);
    mg.m->AddSkinData(skin.get());
    mg.m->Enabled = true;
    mg.m->Activated = 1;
    ASSERT_TRUE(mg.m->SkinWindow(w));
    // Leaves a reload waiting on the timer, so the skin is destroyed while an action still refers
    // to it.
    skin->ApplySkin();
    EXPECT_TRUE(mg.m->TimerRunning());
    // The windows painted from this skin must get their usual frame back at this point, and the
    // waiting action must not keep a pointer to it.
    skin.reset();
    EXPECT_FALSE(mg.m->TimerRunning());
    EXPECT_EQ(mg.m->ActionData(), nullptr);
    EXPECT_TRUE(mg.m->Forms().empty());
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    mg.m->DoTimerAction();  // nothing left to run
    QApplication::processEvents();
}

TEST(SkinManager, ClosedWindowsAreFreedByTheQueuedAction)
{
    Manager mg;
    auto skin = loadedSkin(TSkinFormType::sfMainform);
    mg.m->AddSkinData(skin.get());
    mg.m->Enabled = true;
    mg.m->Activated = 1;
    // Not put in a keep list, because the test deletes this window itself.
    auto *w = new QMainWindow;
    w->resize(100, 100);
    w->show();
    ASSERT_TRUE(mg.m->SkinWindow(w));
    delete w;
    // Deleting the window just queues the clean-up; its form stays in the list until the timer
    // action runs.
    EXPECT_EQ(mg.m->Action(), TSkinManage::ActionFreeClosed);
    mg.m->DoTimerAction();
    EXPECT_TRUE(mg.m->Forms().empty());
}

// ---- Menus ----

namespace {
// Gives the skin a five-frame item strip, with frame n recognizable by fc(120, n), and four
// different menu colours, so a test can tell which frame or colour was used.
void withMenuItem(TSkinData &s)
{
    s.MenuItem = std::make_unique<TDataSkinObject>(QStringLiteral("MenuItem"));
    s.MenuItem->Map = frames(8, 8, numbered(120, 5));
    s.MenuItem->Frame = 5;
    s.Colours.Menu = 0x102030;
    s.Colours.Hilight = 0x405060;
    s.Colours.MenuText = 0x000000;
    s.Colours.HilightText = 0xFFFFFF;
}
} // namespace

TEST(SkinMenus, ItemFramesSeparatorAndPlainPainter)
{
    auto skin = makeSkin();
    withMenuItem(*skin);
    QImage canvas(100, 20, QImage::Format_ARGB32);
    // Paints one item on a cleared canvas and returns its top right pixel, which lies clear of the
    // short text at the left.
    auto paint = [&](const skinmenu::ItemLook &item) {
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        skinmenu::PaintMenuItem(p, QRect(0, 0, 100, 20), *skin, item);
        return px(canvas, 99, 0);
    };
    skinmenu::ItemLook item;
    item.text = QStringLiteral("Open");
    EXPECT_EQ(paint(item), fc(120, 1));
    item.selected = true;
    // Frame 4 is the selected look and frame 1 the normal one.
    EXPECT_EQ(paint(item), fc(120, 4));
    skinmenu::ItemLook sep;
    sep.separator = true;
    // The returned corner is ignored; a separator is judged by the two points in its middle
    // column.
    paint(sep);
    EXPECT_EQ(px(canvas, 50, 19), fc(120, 2));  // strip cut from frame 2, at the bottom
    EXPECT_EQ(px(canvas, 50, 0), SkinColourToQColor(0x102030).rgb());

    // Without the strip the painter falls back to plain colours. The item is still selected here,
    // so the highlight colour comes first.
    skin->MenuItem.reset();
    EXPECT_EQ(paint(item), SkinColourToQColor(0x405060).rgb());
    item.selected = false;
    EXPECT_EQ(paint(item), SkinColourToQColor(0x102030).rgb());

    EXPECT_EQ(skinmenu::ItemTextColour(*skin, item), SkinColourToQColor(0x000000));
    item.selected = true;
    EXPECT_EQ(skinmenu::ItemTextColour(*skin, item), SkinColourToQColor(0xFFFFFF));
    // The item stays selected, so this shows that being disabled takes precedence over the
    // highlighted text colour.
    item.enabled = false;
    EXPECT_EQ(skinmenu::ItemTextColour(*skin, item),
              SkinColourToQColor(SkinSystemColour(TSystemColour::ButtonShadow)));
}

TEST(SkinMenus, MenuBarAndItsDropDownsOfASkinnedWindow)
{
    // No manager takes part in this test, so whatever is skinned here was skinned by the form
    // alone.
    TSkinManage::destroyInstance();
    auto skin = makeSkin();
    withMenuItem(*skin);
    skin->MenuBar = std::make_unique<TDataSkinObject>(QStringLiteral("menuBar"));
    skin->MenuBar->Map = frames(8, 6, {qRgb(7, 7, 7), qRgb(8, 8, 8)}, true);
    skin->MenuBar->Frame = 2;
    skin->MenuBar->Tile = 1;
    QMainWindow window;
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Open"));
    // A child of the window that is never opened, so the form has to find it by looking through
    // the window's menus.
    auto *popup = new QMenu(&window);
    auto *plainPopup = new QMenu(&window);
    // This tag keeps the menu out of skinning, although it hangs on the same window as the other
    // one.
    plainPopup->setProperty("Tag", 199);
    window.setCentralWidget(new QWidget);
    window.resize(200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Assigned rather than added to, so the main menu and popup menus are the only controls
    // switched on. It must be set before the attach.
    skin->SkinControls = skinControlBit(xcMainMenu) | skinControlBit(xcPopupMenu);
    auto *form = new TSkinForm(&window);
    form->Attach(&window, skin.get());
    form->SkinningFinished();
    QApplication::processEvents();
    EXPECT_EQ(skindispatch::SkinKindOf(form, window.menuBar()), QStringLiteral("TSkinMenuBar"));
    const QImage bar = window.menuBar()->grab().toImage();
    // Frame 1 while the window is active, 2 while not.
    EXPECT_EQ(px(bar, bar.width() - 1, bar.height() / 2), window.isActiveWindow() ? qRgb(7, 7, 7) : qRgb(8, 8, 8));
    // Menus are looked up by pointer, so neither their order nor any further entries in the list
    // matter.
    std::vector<QMenu *> menus;
    for (const auto &p : form->Popups)
        menus.push_back(p->Menu());
    EXPECT_NE(std::find(menus.begin(), menus.end(), file), menus.end());
    EXPECT_NE(std::find(menus.begin(), menus.end(), popup), menus.end());
    EXPECT_EQ(std::find(menus.begin(), menus.end(), plainPopup), menus.end());
    form->Detach();
    // Detaching must let go of the menus as well, while the form object itself still exists.
    EXPECT_TRUE(form->Popups.empty());
}
