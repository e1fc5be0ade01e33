// Control skins of a skinned window: the common base (attach, detach, colours, hot and
// pressed states), each kind's painting pixel by pixel, and the dispatch table.
#include "SkinControls.h"
#include "SkinDispatch.h"
#include "SkinEvents.h"
#include "SkinFixture.h"
#include "SkinForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOption>
#include <QTableWidget>
#include <QHeaderView>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace skinfixture;
using skindispatch::SkinKindOf;

// Classes named like the toolkit classes the tables list.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;
};
// Q_OBJECT gives the class its own meta-object, so metaObject()->className() reports "TRzButton".
// Without it Qt would report QPushButton, and a lookup by class name could not tell the two apart.
class TRzButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};
// The dispatch test pairs this name with the kind "gadget" and expects no skin. It shows that a
// listed class with an unknown kind does not fall back to the skin its QPushButton base would get.
class TOddButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};
// An up-down control of its own, arrows side by side.
class TUpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(Qt::Orientation orientation MEMBER orientation)
public:
    using QWidget::QWidget;
    // The MEMBER property lets code that knows just a QWidget read the orientation by name. It has
    // no notify signal and assigning the field repaints nothing, so a test sets it before it grabs
    // the control.
    Qt::Orientation orientation = Qt::Vertical;
};

namespace {

// Forces alpha to 0xFF, because qRgb() and fc() build opaque values and a grabbed image may carry
// another alpha. Without this, equal colours could compare as different.
QRgb px(const QImage &img, int x, int y)
{
    return img.pixel(x, y) | 0xFF000000u;
}

// QWidget::grab() renders the widget and its children afresh on each call, so a changed state or
// changed skin data shows in the next image without an explicit update. The tests use widget
// coordinates as image coordinates, which holds at a device pixel ratio of 1.
QImage grabOf(QWidget *w)
{
    return w->grab().toImage();
}

// A window with a skin form attached by hand (no dispatch): controls are attached by each
// test.
struct Host {
    // Declared before the window because members are destroyed in reverse order: the skin data
    // then outlives the window and the controls in it, which were handed just a raw pointer to it.
    std::unique_ptr<TSkinData> skin = makeSkin();
    QMainWindow window;
    QWidget *central = new QWidget;
    QVBoxLayout *layout = new QVBoxLayout(central);
    // Host does not delete this pointer itself. The tests also use the form directly, for its
    // Phase, HotControl and Controls.
    TSkinForm *form = new TSkinForm(&window);
    Host()
    {
        // Sets all the element bits, so a missing skin in a test comes from the control or its
        // element and not from a switched-off bit. A test that wants fewer overwrites the mask
        // before skinning.
        skin->SkinControls = ~0u;
        window.setCentralWidget(central);
        window.resize(300, 300);
    }
    // The layout reparents the widget to central, which then owns it. Returning the pointer with
    // its concrete type lets a test create, place and keep a control in one expression.
    template <class W>
    W *add(W *w)
    {
        layout->addWidget(w);
        return w;
    }
    // Waits until the window is exposed, so the layout has given the controls their final geometry
    // before pixels are read. A timeout is recorded as a failure but does not end the test.
    void show()
    {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The full route, in contrast to attach(): the form skins the window and the dispatch picks a
    // skin for each control. Widgets, tags and skin settings must be in place before the call, and
    // the events are processed so that posted work is done when it returns.
    void skinAll()
    {
        form->Attach(&window, skin.get());
        form->SkinningFinished();
        QApplication::processEvents();
    }
    // Puts a chosen skin class on one widget, bypassing the dispatch table. The control skin gets
    // a raw pointer to the Host's skin data, so tests can change that data after attaching and
    // expect the next query or grab to follow it.
    template <class C>
    C *attach(QWidget *w, bool recolour = false)
    {
        // A form that owns the controls without skinning the window itself.
        auto *c = new C(form);
        c->AttachControl(w, skin.get(), recolour);
        return c;
    }
};

} // namespace

// Follows the button colour through four cases: a normal detach restores it, a repeated detach
// changes nothing, a detach in PhaseDestroying leaves the skin's colour, and a detach after the
// widget has died finds no control. The three equal channels of 0xC0C0C0 make the expected colour
// independent of byte order.
TEST(SkinControl, AttachOnceDetachRestoresColourButNotWhileTheWindowDies)
{
    Host h;
    auto *a = h.add(new QPushButton(QStringLiteral("A")));
    auto *b = h.add(new QPushButton(QStringLiteral("B")));
    const QColor own = a->palette().color(QPalette::Button);
    auto *c = h.attach<TSkinBox>(a, true);
    EXPECT_EQ(a->palette().color(QPalette::Button), QColor(0xC0, 0xC0, 0xC0));
    c->AttachControl(b, h.skin.get(), true);  // second attach: nothing
    EXPECT_EQ(c->Control(), a);
    EXPECT_NE(b->palette().color(QPalette::Button), QColor(0xC0, 0xC0, 0xC0));
    c->Detach();
    EXPECT_EQ(a->palette().color(QPalette::Button), own);
    c->Detach();  // nothing left to undo

    auto *d = h.attach<TSkinBox>(a, true);
    // Setting the phase by hand imitates a window being torn down without destroying it, so the
    // palette can still be read afterwards.
    h.form->Phase = TSkinForm::PhaseDestroying;
    d->Detach();
    EXPECT_EQ(a->palette().color(QPalette::Button), QColor(0xC0, 0xC0, 0xC0));
    // The phase goes back to normal so that the last case tests the dead widget and not the
    // destroying phase again.
    h.form->Phase = TSkinForm::PhaseSkinned;

    // The control destroyed first: a later detach finds nothing.
    auto *e = h.attach<TSkinButton>(b);
    // Deletes the widget behind the control skin's back. The skin object itself lives on, so e can
    // still be used, and its Control() must have become null instead of dangling.
    delete b;
    e->Detach();
    EXPECT_EQ(e->Control(), nullptr);
}

// Checks the mapping from state to frame: 1 normal, 2 pressed, 3 disabled, 4 hot. Pressed wins
// over hot, and after the release the button is hot again because nothing has cleared that state.
TEST(SkinControl, ButtonFramesByState)
{
    Host h;
    auto *button = h.add(new QPushButton(QStringLiteral("OK")));
    button->setFixedSize(60, 24);
    // Keeps the button from taking keyboard focus when the window is activated or the button is
    // clicked, so that focus cannot influence which frame is drawn.
    button->setFocusPolicy(Qt::NoFocus);
    h.show();
    auto *c = h.attach<TSkinButton>(button);
    // Samples the middle column in row 1, inside the 2-pixel top border of the element and well
    // above the centred caption, so text cannot cover the pixel. Frame 4, for instance, reads as
    // qRgb(10, 160, 0).
    auto frameShown = [&] { return px(grabOf(button), 30, 1); };
    EXPECT_EQ(c->ButtonFrame(), 1);
    EXPECT_EQ(frameShown(), fc(EButtons, 1));
    c->SetHot(true);
    EXPECT_EQ(frameShown(), fc(EButtons, 4));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(frameShown(), fc(EButtons, 2));
    int clicks = 0;
    // Connected between press and release: clicked is emitted on the release, so the count is
    // still exactly 1.
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_EQ(clicks, 1);  // the button's own click still happens
    EXPECT_EQ(frameShown(), fc(EButtons, 4));
    // Space held: pressed until released.
    QTest::keyPress(button, Qt::Key_Space);
    EXPECT_EQ(c->ButtonFrame(), 2);
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_NE(c->ButtonFrame(), 2);
    // Disabling must also drop the hot state. Otherwise the button would come back highlighted
    // when enabled again with the mouse elsewhere.
    button->setEnabled(false);
    EXPECT_EQ(frameShown(), fc(EButtons, 3));
    EXPECT_FALSE(c->Hot());
    // A disabled button ignores the mouse entering.
    c->SetHot(true);
    EXPECT_FALSE(c->Hot());
    // The argument is a frame number. The disabled frame takes the system shadow colour, while the
    // others take the button element's own colours. The fixture gives those the tiny values 1, 2
    // and 3, so a mix-up between the fields shows at once.
    EXPECT_EQ(c->TextColour(3), SkinColourToQColor(SkinSystemColour(TSystemColour::ButtonShadow)));
    EXPECT_EQ(c->TextColour(1), SkinColourToQColor(0x000001));
    EXPECT_EQ(c->TextColour(4), SkinColourToQColor(0x000002));
    EXPECT_EQ(c->TextColour(2), SkinColourToQColor(0x000003));
}

// The form holds a single HotControl pointer. Making the second button hot must clear the first
// one's state as well as replace the pointer, and a Leave event must reset both the control and
// the form. sendEvent delivers at once, so no event loop is needed.
TEST(SkinControl, OneHotControlPerWindow)
{
    Host h;
    auto *a = h.add(new QPushButton(QStringLiteral("A")));
    auto *b = h.add(new QPushButton(QStringLiteral("B")));
    auto *ca = h.attach<TSkinButton>(a);
    auto *cb = h.attach<TSkinButton>(b);
    ca->SetHot(true);
    EXPECT_EQ(h.form->HotControl, ca);
    cb->SetHot(true);
    EXPECT_FALSE(ca->Hot());
    EXPECT_TRUE(cb->Hot());
    EXPECT_EQ(h.form->HotControl, cb);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_FALSE(cb->Hot());
    EXPECT_EQ(h.form->HotControl, nullptr);
}

TEST(SkinControl, WithoutTheElementBitmapTheControlKeepsItsLook)
{
    Host h;
    auto *button = h.add(new QPushButton(QStringLiteral("OK")));
    button->setFixedSize(60, 24);
    h.show();
    const QImage plain = grabOf(button);
    // The bitmap is removed after the plain picture is taken and before the skin is attached. The
    // whole images are then compared, so a single pixel painted by the skin would fail the test.
    h.skin->Buttons->Map = QImage();
    auto *c = h.attach<TSkinButton>(button);
    EXPECT_FALSE(c->HasSkin());
    EXPECT_EQ(grabOf(button), plain);
}

TEST(SkinControlKinds, CheckAndRadioCells)
{
    Host h;
    auto *check = h.add(new QCheckBox(QStringLiteral("Check")));
    auto *radio = h.add(new QRadioButton(QStringLiteral("Radio")));
    check->setFixedSize(100, 21);
    radio->setFixedSize(100, 21);
    h.show();
    auto *cc = h.attach<TSkinCheckBox>(check, true);
    h.attach<TSkinRadioButton>(radio, true);
    // The 13 x 13 image is centred in a height of 21: it starts at row (21 - 13) / 2 = 4, and 6
    // more gives its middle row, 10. Column 6 is the middle of an image placed at the left edge.
    auto cell = [&](QWidget *w) { return px(grabOf(w), 6, (21 - 13) / 2 + 6); };
    struct Case {
        Qt::CheckState state;
        bool enabled;
        int cell;
    } cases[] = {{Qt::Unchecked, true, 1}, {Qt::Checked, true, 2}, {Qt::Unchecked, false, 3},
                 {Qt::Checked, false, 4}, {Qt::PartiallyChecked, true, 4}};
    for (const Case &c : cases) {
        // Partially checked needs a tristate box, and the flag is switched off for the two-state
        // cases so that none depends on the one before. Partially checked shares cell 4 with
        // checked and disabled, so that cell alone does not tell them apart.
        check->setTristate(c.state == Qt::PartiallyChecked);
        check->setCheckState(c.state);
        check->setEnabled(c.enabled);
        EXPECT_EQ(cc->Cell(), c.cell);
        EXPECT_EQ(cell(check), fc(ECheck, c.cell)) << c.state << c.enabled;
    }
    EXPECT_EQ(cell(radio), fc(ERadio, 1));
    radio->setChecked(true);
    EXPECT_EQ(cell(radio), fc(ERadio, 2));
    // Right to left: the image at the right edge.
    radio->setLayoutDirection(Qt::RightToLeft);
    // The image now covers columns 87 to 99, so its middle is 100 - 7 = 93.
    EXPECT_EQ(px(grabOf(radio), 100 - 7, 10), fc(ERadio, 2));
}

// Uses the single marked pixel at the top left of frame 1 to prove both the place and the
// direction of the button image. A solid colour would look the same mirrored or not.
TEST(SkinControlKinds, ComboButtonRightOrMirroredOnTheLeft)
{
    Host h;
    auto *combo = h.add(new QComboBox);
    combo->addItem(QStringLiteral("one"));
    combo->setFixedSize(120, 24);
    combo->setFocusPolicy(Qt::NoFocus);
    h.show();
    auto *c = h.attach<TSkinComBox>(combo);
    QRect b = c->ButtonRect(combo->rect());
    QImage img = grabOf(combo);
    EXPECT_GT(b.left(), 60);
    EXPECT_EQ(px(img, b.left(), b.top()), qRgb(1, 2, 3));  // frame 1's left-edge mark
    EXPECT_EQ(px(img, b.right(), b.bottom()), fc(ECombo, 1));
    EXPECT_EQ(px(img, 0, 0), fc(ESunk, 1));  // the frame around the edit part

    // Mirroring the 24-pixel strip of four 6-pixel frames also reverses their order: frame 1 moves
    // to columns 18 to 23 and its mark from column 0 to column 23. The mark must therefore appear
    // at the button's top right corner.
    combo->setLayoutDirection(Qt::RightToLeft);
    b = c->ButtonRect(combo->rect());
    img = grabOf(combo);
    EXPECT_LT(b.left(), 10);
    EXPECT_EQ(px(img, b.right(), b.top()), qRgb(1, 2, 3));  // mirrored frame 1
    EXPECT_EQ(px(img, b.left(), b.bottom()), fc(ECombo, 1));

    // Flat look (Style 1): no SunkEdge needed.
    combo->setLayoutDirection(Qt::LeftToRight);
    h.skin->ComboButton->Style = 1;
    // Destroys an element while the control is attached. HasSkin() must look at the current skin
    // data each time: it stays true in the flat style, and turns false once Style is 0 again and
    // the missing edge is needed.
    h.skin->SunkEdge.reset();
    EXPECT_TRUE(c->HasSkin());
    img = grabOf(combo);
    EXPECT_EQ(px(img, 0, 0), qRgb(0x80, 0x80, 0x80));
    h.skin->ComboButton->Style = 0;
    EXPECT_FALSE(c->HasSkin());
}

TEST(SkinControlKinds, ProgressFilledWidth)
{
    // The width is width * (value - min) / (max - min) with value held inside the range: 100 *
    // (100 - 50) / (150 - 50) = 50, while 250 gives 100 and -5 gives 0. An empty range gives 0
    // instead of dividing by zero. In the large case 1000 * 2000000000 does not fit in 32 bits,
    // hence the qint64 arguments.
    struct Case {
        int width;
        qint64 min, max, value;
        int filled;
    } cases[] = {
        {100, 0, 100, 50, 50}, {100, 50, 150, 100, 50}, {100, 0, 100, 250, 100}, {100, 0, 100, -5, 0},
        {100, 7, 7, 7, 0},     {1000, 0, 4000000000LL, 2000000000LL, 500},   {0, 0, 10, 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TSkinProgress::FilledWidth(c.width, c.min, c.max, c.value), c.filled) << c.value;

    Host h;
    auto *bar = h.add(new QProgressBar);
    bar->setFixedSize(100, 20);
    // A value of 50 in 0 to 200 fills 25 of the 100 pixels, so column 10 lies in the filled part
    // and column 60 in the empty part.
    bar->setRange(0, 200);
    bar->setValue(50);
    h.show();
    h.attach<TSkinProgress>(bar);
    QImage img = grabOf(bar);
    EXPECT_EQ(px(img, 10, 10), fc(EProgress, 2));
    EXPECT_EQ(px(img, 60, 10), fc(EProgress, 1));
    // Style 1 draws the filled part from Map2, the chunk image, instead of frame 2 of Map. The
    // empty part stays frame 1 in both styles.
    h.skin->Progress->Style = 1;
    img = grabOf(bar);
    EXPECT_EQ(px(img, 10, 10), fc(EChunk, 1));
    EXPECT_EQ(px(img, 60, 10), fc(EProgress, 1));
}

TEST(SkinControlKinds, StatusBarAndTabs)
{
    Host h;
    auto *tabs = h.add(new QTabWidget);
    tabs->addTab(new QWidget, QStringLiteral("First"));
    tabs->addTab(new QWidget, QStringLiteral("Second"));
    tabs->setFixedSize(200, 120);
    auto *status = new QStatusBar;
    h.window.setStatusBar(status);
    h.show();
    h.attach<TSkinStatusBar>(status);
    h.attach<TSkinTab>(tabs);
    QImage img = grabOf(status);
    EXPECT_EQ(px(img, status->width() / 2, 0), fc(EStatus, 1));

    QTabBar *bar = tabs->tabBar();
    const QImage strip = grabOf(bar);
    const QRect first = bar->tabRect(0), second = bar->tabRect(1);
    EXPECT_EQ(px(strip, first.left() + 1, first.top() + 1), fc(ETabs, 2));   // current
    EXPECT_EQ(px(strip, second.left() + 1, second.top() + 1), fc(ETabs, 1));
    const QImage whole = grabOf(tabs);
    // The grab includes the page widget, so this pixel also proves that the page lets the border
    // image behind it show through.
    EXPECT_EQ(px(whole, 100, 110), fc(ETabBorder, 1));
    tabs->setCurrentIndex(1);
    // Grabbed again because strip is a snapshot from before the index changed. Moving the current
    // tab must move frame 2 with it.
    const QImage after = grabOf(bar);
    EXPECT_EQ(px(after, second.left() + 1, second.top() + 1), fc(ETabs, 2));
}

TEST(SkinControlKinds, ScrollBarsOfAScrollingControl)
{
    // Each arrow has four states in a row, and the vertical arrows follow the eight horizontal
    // frames: frame = (vertical ? 8 : 0) + (arrow - 1) * 4 + state. The second vertical arrow in
    // state 3 gives 8 + 4 + 3 = 15.
    for (auto [horizontal, arrow, state, frame] :
         std::vector<std::tuple<bool, int, int, int>>{{true, 1, 1, 1}, {true, 2, 4, 8}, {false, 1, 2, 10}, {false, 2, 3, 15}})
        EXPECT_EQ(TSkinScrollBarPart::ArrowFrame(horizontal, arrow, state), frame);

    Host h;
    auto *memo = h.add(new QPlainTextEdit);
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    memo->setPlainText(text);
    memo->setFixedSize(150, 120);
    h.show();
    h.attach<TSkinScrollBar>(memo, true);
    QScrollBar *bar = memo->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Filled by hand because initStyleOption() is protected. The range, position and page step
    // must match the bar's, since the style computes the thumb's rectangle from them. With other
    // values the test would sample the wrong place.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum(), opt.maximum = bar->maximum(), opt.sliderPosition = bar->sliderPosition();
    opt.pageStep = bar->pageStep();
    auto rect = [&](QStyle::SubControl sc) { return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, bar); };
    const QRect up = rect(QStyle::SC_ScrollBarSubLine), down = rect(QStyle::SC_ScrollBarAddLine);
    QImage img = grabOf(bar);
    // Up is the first vertical arrow, frame 9, and down the second, frame 13. Pressing down moves
    // it to state 2, frame 14.
    EXPECT_EQ(px(img, up.center().x(), up.center().y()), qRgb(EScroll, 9, 7));
    EXPECT_EQ(px(img, down.center().x(), down.center().y()), qRgb(EScroll, 13, 7));
    const QRect thumb = rect(QStyle::SC_ScrollBarSlider);
    EXPECT_EQ(px(img, thumb.center().x(), thumb.center().y()), fc(EThumb, 1));
    QTest::mousePress(bar, Qt::LeftButton, {}, down.center());
    img = grabOf(bar);
    EXPECT_EQ(px(img, down.center().x(), down.center().y()), qRgb(EScroll, 14, 7));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, down.center());
    EXPECT_GT(bar->value(), 0);  // the bar's own handling still scrolls

    // 10001 pixels or more: the plain bars.
    auto *part = qobject_cast<TSkinScrollBarPart *>(h.form->Controls.back().data());
    // Attaching to the memo also adds skins for its bars to the form's list, so the last entry is
    // expected to be a bar part. The assertion stops the test before a null pointer could be used.
    ASSERT_NE(part, nullptr);
    // The memo is resized, not the bar, yet the bar's part is the one asked: the limit depends on
    // the size of the scrolling control.
    memo->setFixedSize(10001, 120);
    EXPECT_FALSE(part->HasSkin());
}

TEST(SkinControlKinds, TrackbarThumbSpinArrowsAndHeader)
{
    Host h;
    auto *slider = h.add(new QSlider(Qt::Horizontal));
    slider->setFixedSize(120, 30);
    slider->setFocusPolicy(Qt::NoFocus);
    auto *spin = h.add(new QSpinBox);
    spin->setFixedSize(80, 26);
    auto *table = h.add(new QTableWidget(3, 2));
    table->setFixedSize(200, 120);
    h.show();
    auto *track = h.attach<TSkinTrackBar>(slider);
    QStyleOptionSlider so;
    so.initFrom(slider);
    so.orientation = Qt::Horizontal;
    so.maximum = slider->maximum();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &so, QStyle::SC_SliderHandle, slider);
    EXPECT_EQ(px(grabOf(slider), handle.center().x(), handle.center().y()), fc(ESlider, 1));
    // Marks the thumb as pressed without moving it, so the handle rectangle computed above remains
    // valid for the next samples.
    slider->setSliderDown(true);
    EXPECT_EQ(track->ThumbFrame(), 2);
    EXPECT_EQ(px(grabOf(slider), handle.center().x(), handle.center().y()), fc(ESlider, 2));
    slider->setSliderDown(false);
    slider->setEnabled(false);
    EXPECT_EQ(px(grabOf(slider), handle.center().x(), handle.center().y()), fc(ESlider, 3));

    // The edit skin also paints the spin arrows, from the vertical up-down strip: frames 1 to 4
    // for up and 5 to 8 for down. The disabled state is the third of each group, hence 3 and 7.
    h.attach<TSkinEdit>(spin);
    QStyleOptionSpinBox sp;
    sp.initFrom(spin);
    sp.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    sp.frame = true;
    const QRect upR = spin->style()->subControlRect(QStyle::CC_SpinBox, &sp, QStyle::SC_SpinBoxUp, spin);
    const QRect downR = spin->style()->subControlRect(QStyle::CC_SpinBox, &sp, QStyle::SC_SpinBoxDown, spin);
    QImage img = grabOf(spin);
    EXPECT_EQ(px(img, upR.center().x(), upR.center().y()), qRgb(EUpDown, 1, 9));
    EXPECT_EQ(px(img, downR.center().x(), downR.center().y()), qRgb(EUpDown, 5, 9));
    spin->setEnabled(false);
    img = grabOf(spin);
    EXPECT_EQ(px(img, upR.center().x(), upR.center().y()), qRgb(EUpDown, 3, 9));
    EXPECT_EQ(px(img, downR.center().x(), downR.center().y()), qRgb(EUpDown, 7, 9));

    h.skin->SkinControls = ~0u;
    h.attach<TSkinScrollBar>(table, true);
    QHeaderView *header = table->horizontalHeader();
    // A QHeaderView is a scroll area whose sections are painted on its viewport, so the skin sits
    // on the viewport and not on the header. Skinning the table brought it along without a
    // separate attach.
    EXPECT_EQ(SkinKindOf(h.form, header->viewport()), QStringLiteral("TSkinHeader"));
    const QImage hi = grabOf(header);
    EXPECT_EQ(px(hi, 2, 1), fc(EHeader, 1));
    EXPECT_EQ(px(hi, hi.width() - 2, 1), fc(EHeader, 1));  // the space after the last section
}

// The kinds that stand for the old tab set, a lone up-down control, a size grip and a scroll
// bar of its own.
TEST(SkinControlKinds, TabSetUpDownSizerAndLoneScrollBar)
{
    Host h;
    auto *tabSet = h.add(new QTabBar);
    tabSet->addTab(QStringLiteral("一"));
    tabSet->addTab(QStringLiteral("二"));
    tabSet->setCurrentIndex(1);
    auto *below = h.add(new QTabBar);
    below->setShape(QTabBar::RoundedSouth);
    below->addTab(QStringLiteral("三"));
    // The tab image upside down shows for tabs below: mark the top row of frame 2 (the
    // current tab's).
    for (int x = 8; x < 16; ++x)
        h.skin->Tabs->Map.setPixel(x, 0, qRgb(1, 2, 3));
    auto *upDown = h.add(new TUpDown);
    upDown->setFixedSize(40, 20);
    upDown->orientation = Qt::Horizontal;
    auto *grip = h.add(new QSizeGrip(h.central));
    grip->setFixedSize(16, 16);
    auto *bar = h.add(new QScrollBar(Qt::Horizontal));
    bar->setRange(0, 10);
    bar->setFixedWidth(200);
    // The common fixture supplies just the vertical strip. This one has 10 instead of 9 in the
    // blue channel, so painting from the wrong strip would be noticed.
    h.skin->UpDownHorz = std::make_unique<TDataSkinBorder>(QStringLiteral("UpDown.Horz"));
    {
        std::vector<QRgb> c;
        for (int k = 1; k <= 8; ++k)
            c.push_back(qRgb(EUpDown, k, 10));
        h.skin->UpDownHorz->Map = frames(4, 4, c);
        h.skin->UpDownHorz->Frame = 8;
    }
    // Here the skins are attached before the window is first shown, unlike in most tests above, so
    // they must cope with controls that do not have their final geometry yet.
    h.attach<TSkinTab31>(tabSet);
    h.attach<TSkinTab31>(below);
    auto *ud = h.attach<TSkinUpDown>(upDown);
    h.attach<TSkinSizer>(grip);
    h.attach<TSkinScControl>(bar);
    h.show();

    const QImage tabsImg = grabOf(tabSet);
    const QRect t0 = tabSet->tabRect(0), t1 = tabSet->tabRect(1);
    EXPECT_EQ(px(tabsImg, t0.center().x(), t0.bottom() - 1), fc(ETabs, 1));
    EXPECT_EQ(px(tabsImg, t1.center().x(), t1.bottom() - 1), fc(ETabs, 2));
    EXPECT_EQ(px(tabsImg, t1.center().x(), t1.top()), qRgb(1, 2, 3));
    const QImage belowImg = grabOf(below);
    const QRect b0 = below->tabRect(0);
    // The marked top row of frame 2 has to come out at the bottom of the tab, and the plain colour
    // at its top, which shows a vertical flip.
    EXPECT_EQ(px(belowImg, b0.center().x(), b0.bottom()), qRgb(1, 2, 3));
    EXPECT_EQ(px(belowImg, b0.center().x(), b0.top()), fc(ETabs, 2));

    // Halves side by side; the second half uses frames 5 to 8; pressed shows frame 2.
    QImage ud0 = grabOf(upDown);
    // The control is 40 wide, so each half takes 20 columns: 10 lies in the first half and 30 in
    // the second. PressedHalf counts from 0, and a pressed second half shows frame 4 + 2 = 6.
    EXPECT_EQ(px(ud0, 10, 10), qRgb(EUpDown, 1, 10));
    EXPECT_EQ(px(ud0, 30, 10), qRgb(EUpDown, 5, 10));
    QTest::mousePress(upDown, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(ud->PressedHalf, 1);
    EXPECT_EQ(px(grabOf(upDown), 30, 10), qRgb(EUpDown, 6, 10));
    QTest::mouseRelease(upDown, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(px(grabOf(upDown), 30, 10), qRgb(EUpDown, 5, 10));

    const QImage gripImg = grabOf(grip);
    EXPECT_EQ(px(gripImg, 0, 0), qRgb(0x80, 0x80, 0x80));
    EXPECT_EQ(px(gripImg, 15, 15), qRgb(0x80, 0x80, 0x80));
    EXPECT_NE(px(gripImg, 8, 8), qRgb(0x80, 0x80, 0x80));

    // One horizontal bar: left arrow frame 1, right arrow frame 5.
    const QImage barImg = grabOf(bar);
    EXPECT_EQ(px(barImg, 2, barImg.height() / 2), qRgb(EScroll, 1, 7));
    EXPECT_EQ(px(barImg, barImg.width() - 3, barImg.height() / 2), qRgb(EScroll, 5, 7));
}

// Builds one control for each dispatch rule, skins the window once and compares the chosen kinds.
// Tags, the stay-plain property and the Skin3rd entry are set before skinAll() because the choice
// is made there.
TEST(SkinDispatch, TableChoosesTheSkinPerControl)
{
    Host h;
    auto *plain = h.add(new QPushButton(QStringLiteral("199")));
    plain->setProperty("Tag", 199);
    auto *tag97 = h.add(new QPushButton(QStringLiteral("97")));
    tag97->setProperty("Tag", 97);
    // The icon is what separates this from an ordinary push button and earns it the bitmap-button
    // skin. The pixmap's content does not matter, just that the icon is not null.
    auto *bit = h.add(new QPushButton(QIcon(QPixmap(8, 8)), QStringLiteral("Bit")));
    auto *tool = h.add(new QToolButton);
    auto *combo = h.add(new QComboBox);
    auto *tag95 = h.add(new QLabel(QStringLiteral("95")));
    tag95->setProperty("Tag", 95);
    auto *check = h.add(new QCheckBox);
    auto *radio = h.add(new QRadioButton);
    auto *edit = h.add(new QLineEdit);
    auto *label = h.add(new QLabel);
    auto *stay = h.add(new QPushButton);
    stay->setProperty(skinevents::kStayPlain, true);
    auto *group = h.add(new QGroupBox);
    auto *inGroup = new QPushButton(group);
    auto *tabs = h.add(new QTabWidget);
    auto *page = new QWidget;
    auto *onPage = new QPushButton(page);
    tabs->addTab(page, QStringLiteral("Page"));
    auto *radios = h.add(new TRadioGroup);
    auto *r1 = new QRadioButton(radios);
    auto *rz = h.add(new TRzButton);
    auto *odd = h.add(new TOddButton);
    // Appended, so the entries already in the list stay in force. The TRzButton case depends on
    // one of them.
    h.skin->Skin3rd << QStringLiteral("TOddButton=gadget");
    auto *nested = h.add(new QWidget);
    auto *inNested = new QPushButton(nested);
    auto *status = new QStatusBar;
    status->setSizeGripEnabled(true);
    h.window.setStatusBar(status);
    auto *memo = h.add(new QPlainTextEdit);
    auto *slider = h.add(new QSlider);
    auto *spin = h.add(new QSpinBox);
    auto *tabSet = h.add(new QTabBar);
    auto *upDown = h.add(new TUpDown);
    auto *bar = h.add(new QScrollBar(Qt::Horizontal));
    auto *grip = h.add(new QSizeGrip(h.central));

    h.skinAll();
    struct Case {
        QWidget *w;
        const char *kind;
    } cases[] = {
        {plain, ""},                  // Tag 199 with DisableTag 99
        {tag97, "TSkinButton"},       // the button row comes before the edit row
        {bit, "TSkinBitButton"},
        {tool, "TSkinSpeedButton"},
        {combo, "TSkinComBox"},
        {tag95, "TSkinComBox"},
        {check, "TSkinCheckBox"},
        {radio, "TSkinRadioButton"},
        {edit, "TSkinEdit"},
        {label, ""},
        {stay, ""},
        {group, "TSkinBox"},
        {inGroup, "TSkinButton"},
        {tabs, "TSkinTab"},
        {onPage, ""},                 // a page control's pages are not dispatched
        {radios, "TSkinBox"},
        {r1, "TSkinRadioButton"},
        {rz, "TSkinButton"},          // listed in Skin3rd as a button
        {odd, ""},                    // listed with an unknown kind: nothing, no table
        {inNested, "TSkinButton"},    // plain containers pass their controls on
        {status, "TSkinStatusBar"},
        {memo, "TSkinScrollBar"},
        {memo->verticalScrollBar(), "TSkinScrollBarPart"},
        {slider, "TSkinTrackBar"},
        {spin, "TSkinEdit"},
        {tabSet, "TSkinTab31"},       // a tab bar without pages: the old tab set
        {tabs->tabBar(), "TSkinTabStrip"},
        {upDown, "TSkinUpDown"},
        {bar, "TSkinScControl"},
        {grip, "TSkinSizer"},
    };
    // An empty kind means no skin. QString compares null and empty as equal, so either result
    // satisfies those rows.
    for (const Case &c : cases)
        EXPECT_EQ(SkinKindOf(h.form, c.w), QString::fromLatin1(c.kind)) << c.w->metaObject()->className()
                                                                      << " " << c.kind;
    // The grip was switched on before skinning, so this checks that skinning the status bar turns
    // it off.
    EXPECT_FALSE(status->isSizeGripEnabled());

    // The group box got its skin before its controls.
    int groupAt = -1, childAt = -1;
    // Controls keeps the order in which the skins were attached, so positions in it show whether a
    // parent was handled before its children.
    for (int i = 0; i < int(h.form->Controls.size()); ++i) {
        if (h.form->Controls[std::size_t(i)]->Control() == group)
            groupAt = i;
        if (h.form->Controls[std::size_t(i)]->Control() == inGroup)
            childAt = i;
    }
    EXPECT_LT(groupAt, childAt);

    // Dispatching again skins nothing twice.
    const std::size_t count = h.form->Controls.size();
    // The dispatch must recognise controls that already have a skin. Otherwise a second pass would
    // stack another skin on each of them, and the count would grow.
    skindispatch::DispatchControls(h.form, h.central);
    EXPECT_EQ(h.form->Controls.size(), count);

    // Detaching the window frees every control skin and gives colours back.
    const QColor own = QApplication::palette(check).color(QPalette::Window);
    h.form->Detach();
    EXPECT_TRUE(h.form->Controls.empty());
    EXPECT_EQ(check->palette().color(QPalette::Window), own);
}

TEST(SkinDispatch, ElementsOffInSkinControlsAndTheSkinControlEvent)
{
    Host h;
    // Replaces the Host's full mask: the push button stays enabled while the check box and combo
    // box bits are off. The combo can then get a skin through the callback alone.
    h.skin->SkinControls = skinControlBit(xcMainMenu) | skinControlBit(xcButton);
    auto *check = h.add(new QCheckBox);
    auto *button = h.add(new QPushButton);
    auto *combo = h.add(new QComboBox);
    QWidget *asked = nullptr;
    // The callback answers through the skinned reference. Leaving it untouched, as for the other
    // controls, lets the normal choice go ahead. The class name arrives in upper case. The
    // callback creates the skin without attaching it, so tying it to the combo is left to the
    // dispatch, and a button skin on a combo proves that the answer was used.
    h.skin->OnSkinControl = [&](QObject *, TSkinData *, QWidget *, QWidget *control, const QString &cls,
                                TSkinControl *&skinned) {
        if (cls == QLatin1String("QCOMBOBOX")) {
            asked = control;
            skinned = new TSkinButton(h.form);
        }
    };
    h.skinAll();
    EXPECT_EQ(SkinKindOf(h.form, check), QString());
    EXPECT_EQ(SkinKindOf(h.form, button), QStringLiteral("TSkinButton"));
    EXPECT_EQ(asked, combo);
    EXPECT_EQ(SkinKindOf(h.form, combo), QStringLiteral("TSkinButton"));
}

// Class names match as whole names in any case, and the first of two equal names wins, so "button"
// beats the later "panel". The kind comes back spelled as in the list, which is why the last check
// lowers it. A mere prefix such as "TRz" gives a null string.
TEST(SkinDispatch, Skin3rdKindLookup)
{
    const QStringList pairs = {QStringLiteral("TRzButton=button"), QStringLiteral("TRzButtonEdit=Edit"),
                               QStringLiteral("trzbutton=panel")};
    EXPECT_EQ(skindispatch::Skin3rdKind(pairs, QStringLiteral("TRZBUTTON")), QStringLiteral("button"));
    EXPECT_EQ(skindispatch::Skin3rdKind(pairs, QStringLiteral("TRzButtonEdit")), QStringLiteral("Edit"));
    EXPECT_TRUE(skindispatch::Skin3rdKind(pairs, QStringLiteral("TRz")).isNull());
    EXPECT_EQ(skindispatch::Skin3rdKind(TSkinData::DefaultSkin3rd(), QStringLiteral("TLMDEDIT")).toLower(),
              QStringLiteral("edit"));
}

#include "test_controls.moc"
