/*
 * Draws the widgets of a skinned window, from push buttons to headers, out of the skin's images
 * and colours. Where a kind tracks presses or hot parts itself, its BeforeMessage records them and
 * asks for a repaint, and Paint later turns that state into a frame number and draws that frame of
 * the element's strip. HasSkin tests the skin elements, and most Paint methods then dereference
 * them without looking again, so the two must be changed together. Controls made of several
 * widgets, such as scroll areas and tab widgets, attach further skin objects to their parts in
 * AttachControl. The BeforeMessage methods here return true throughout, so the control still
 * handles the event itself.
 */
#include "SkinControls.h"

#include "SkinBitmaps.h"
#include "SkinForm.h"
#include "SkinPaint.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTreeView>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using namespace skindraw;

namespace {

QColor face(const TSkinData *skin)
{
    return SkinColourToQColor(skin->Colours.ButtonFace);
}

// A negative value or kSkinNoColour counts as unset, so colourOr(-1, base) gives base.
QColor colourOr(int colour, const QColor &fallback)
{
    return colour < 0 || colour == kSkinNoColour ? fallback : SkinColourToQColor(colour);
}

} // namespace

// ---- Push buttons ----

bool TSkinButton::HasSkin() const
{
    // Paint and TextColour dereference Buttons unchecked, so this has to hold before either runs.
    return Skin() && Skin()->Buttons && !Skin()->Buttons->Map.isNull();
}

// Keeps m_pressed in step with the left mouse button and the space bar; the frame is chosen from
// it at the next paint.
bool TSkinButton::BeforeMessage(QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a double click as this event instead of a press, so without
    // it a fast second click would not look pressed.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton) {
            m_pressed = true;
            repaint();
        }
        break;
    case QEvent::MouseButtonRelease:
        // The test spares a repaint when no press was recorded, as after a right click.
        if (m_pressed) {
            m_pressed = false;
            repaint();
        }
        break;
    case QEvent::KeyPress:
        // Auto-repeats of a held space bar are skipped here and on release, so only the first
        // press and the real release change the state.
        if (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Space && !static_cast<QKeyEvent *>(e)->isAutoRepeat()) {
            m_pressed = true;
            repaint();
        }
        break;
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Space && !static_cast<QKeyEvent *>(e)->isAutoRepeat()) {
            m_pressed = false;
            repaint();
        }
        break;
    default: break;
    }
    return true;
}

// Each state may bring its own text colour, with the skin's ButtonText as the fallback. Disabled
// text bypasses both and takes the system's shadow colour.
QColor TSkinButton::TextColour(int frame) const
{
    const TSkinData *s = Skin();
    const QColor base = SkinColourToQColor(s->Colours.ButtonText);
    switch (frame) {
    case FrameNormal: return colourOr(s->Buttons->NormalColour2, base);
    case FrameHot: return colourOr(s->Buttons->MouseOverColour2, base);
    case FramePressed: return colourOr(s->Buttons->PressedColour2, base);
    case FrameDisabled: return SkinColourToQColor(SkinSystemColour(TSystemColour::ButtonShadow));
    default: return base;
    }
}

void TSkinButton::Paint(QPainter &p, const QRect &r)
{
    const TSkinData *s = Skin();
    const int frame = ButtonFrame();
    // The face colour goes down first, because an element drawn without its key pixels lets what
    // lies beneath show through.
    p.fillRect(r, face(s));
    // The strip is cut into 5 cells, although ButtonFrame yields only 1 to 4; passing 4 here would
    // shift every cut.
    DrawSkinElement(p, r, 5, frame, *s->Buttons);
    auto *button = qobject_cast<QAbstractButton *>(Control());
    const QString text = button ? button->text() : QString();
    p.setFont(Control()->font());
    QRect textRect = r;
    if (DrawsGlyph() && button && !button->icon().isNull()) {
        const QSize is = button->iconSize();
        // Icon and text are centred as one group, and the 4 pixel gap counts only when there is
        // text. With r 100 wide from 0, a 16 pixel icon and 40 pixels of text, textWidth is 44, x
        // is (100 - 16 - 44) / 2 = 20 and the text starts at 20 + 16 + 4 = 40.
        const int textWidth = text.isEmpty() ? 0 : p.fontMetrics().horizontalAdvance(text) + 4;
        const int x = r.left() + (r.width() - is.width() - textWidth) / 2;
        const QIcon::Mode mode = Enabled() ? QIcon::Normal : QIcon::Disabled;
        p.drawPixmap(x, r.top() + (r.height() - is.height()) / 2, button->icon().pixmap(is, mode));
        textRect.setLeft(x + is.width() + 4);
        if (!text.isEmpty())
            DrawCaption(p, textRect, text, TextColour(frame), Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    DrawCaption(p, textRect, text, TextColour(frame));
}

// ---- Speed buttons ----

int TSkinSpeedButton::SpeedFrame() const
{
    // Later tests override earlier ones: disabled beats pressed and hot, but a button that is down
    // or checked gets the pressed frame even while disabled.
    const auto *b = qobject_cast<const QAbstractButton *>(Control());
    int frame = m_pressed ? FramePressed : Hot() ? FrameHot : FrameNormal;
    if (!Enabled())
        frame = FrameDisabled;
    if (b && (b->isDown() || b->isChecked()))
        frame = FramePressed;
    return frame;
}

void TSkinSpeedButton::Paint(QPainter &p, const QRect &r)
{
    const TSkinData *s = Skin();
    const int frame = SpeedFrame();
    p.fillRect(r, face(s));
    DrawSkinElement(p, r, 5, frame, *s->Buttons);
    auto *b = qobject_cast<QToolButton *>(Control());
    const QString text = b ? b->text() : QString();
    p.setFont(Control()->font());
    // Icon and caption exclude each other: the text appears only when there is no icon or the
    // style is text only.
    if (b && !b->icon().isNull() && b->toolButtonStyle() != Qt::ToolButtonTextOnly) {
        const QSize is = b->iconSize();
        // Enabled is tested before the frame because a checked, disabled button also has the
        // pressed frame, and its icon should still look disabled.
        const QIcon::Mode mode = !Enabled() ? QIcon::Disabled : frame == FramePressed ? QIcon::Selected : QIcon::Normal;
        p.drawPixmap(r.left() + (r.width() - is.width()) / 2, r.top() + (r.height() - is.height()) / 2,
                     b->icon().pixmap(is, mode));
        return;
    }
    DrawCaption(p, r, text, TextColour(frame));
}

// ---- Check boxes and radio buttons ----

const QImage &TSkinCheckBox::Image() const
{
    return Skin()->Buttons->CheckButton;
}

int TSkinCheckBox::Frames() const
{
    // At least 1, because Paint divides the image width by this.
    return std::max(1, Skin()->Buttons->CheckButtonFrame);
}

const QImage &TSkinRadioButton::Image() const
{
    return Skin()->Buttons->RadioButton;
}

int TSkinRadioButton::Frames() const
{
    return std::max(1, Skin()->Buttons->RadioButtonFrame);
}

bool TSkinCheckBox::HasSkin() const
{
    return Skin() && Skin()->Buttons && !Image().isNull();
}

// Cells are 1 unchecked, 2 checked, 3 unchecked and disabled, 4 checked and disabled: a disabled
// checked box gives 2 + 2 = 4. A partially checked box shares cell 4, whether enabled or not.
int TSkinCheckBox::Cell() const
{
    const auto *b = qobject_cast<const QAbstractButton *>(Control());
    if (!b)
        return 1;
    if (const auto *c = qobject_cast<const QCheckBox *>(b); c && c->checkState() == Qt::PartiallyChecked)
        return 4;
    int cell = b->isChecked() ? 2 : 1;
    if (!Enabled())
        cell += 2;
    return cell;
}

// Replaces just the indicator; the label is not drawn here.
void TSkinCheckBox::Paint(QPainter &p, const QRect &r)
{
    QWidget *w = Control();
    const QImage &img = Image();
    const int cw = img.width() / Frames(), ch = img.height();
    QStyleOptionButton opt;
    opt.initFrom(w);
    // Styles place the two indicators separately, so the rectangle asked for has to match the kind
    // of button.
    const bool radio = qobject_cast<QRadioButton *>(w) != nullptr;
    const QRect native =
        w->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, w);
    const bool right = w->layoutDirection() == Qt::RightToLeft;
    // right() is the last pixel inside, hence the + 1. With r 100 wide from 0 and a 13 pixel cell,
    // right-to-left layout puts the cell at 99 + 1 - 13 = 87, so it covers 87 to 99.
    const QRect cell(right ? r.right() + 1 - cw : r.left(), r.top() + (r.height() - ch) / 2, cw, ch);
    // The native indicator can be larger than the skin's cell or lie elsewhere, so the union of
    // both is cleared; otherwise its edges would show around the image.
    p.fillRect(native | cell, w->palette().color(QPalette::Window));
    DrawFramePlain(p, cell, img, Frames(), Cell());
}

// ---- Combo boxes ----

bool TSkinComBox::HasSkin() const
{
    const TSkinData *s = Skin();
    if (!s || !s->ComboButton || s->ComboButton->Map.isNull())
        return false;
    // Style 1 needs the button image alone. Any other style also draws the sunken edge, and Paint
    // dereferences SunkEdge there without a test.
    return s->ComboButton->Style == 1 || (s->SunkEdge && !s->SunkEdge->Map.isNull());
}

bool TSkinComBox::BeforeMessage(QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        m_pressed = true;
        repaint();
        break;
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        repaint();
        break;
    default: break;
    }
    return true;
}

// The drop-down button inside the frame, at the right end or, in right-to-left layout, at the
// left. With r 120 by 24 from (0, 0), a style other than 1 and a button 17 wide, x is 119 + 1 - 2
// - 17 = 101, y is 2 and the height is 24 - 4 = 20.
QRect TSkinComBox::ButtonRect(const QRect &r) const
{
    QWidget *w = Control();
    const bool flat = Skin()->ComboButton->Style == 1;
    const int bw = flat ? w->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, w)
                        : w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
    const bool left = w->layoutDirection() == Qt::RightToLeft;
    const int inset = flat ? 1 : 2;
    return QRect(left ? r.left() + inset : r.right() + 1 - inset - bw, r.top() + inset, bw, r.height() - 2 * inset);
}

void TSkinComBox::Paint(QPainter &p, const QRect &r)
{
    const TSkinData *s = Skin();
    QWidget *w = Control();
    const int frame = ButtonFrame();
    const QRect button = ButtonRect(r);
    const bool left = w->layoutDirection() == Qt::RightToLeft;
    const TDataSkinBorder &cb = *s->ComboButton;
    // The flat style ends here: an outline and a stretched button frame, with no sunken edge, clip
    // or glyph.
    if (cb.Style == 1) {
        p.setPen(SkinColourToQColor(s->Colours.ButtonShadow));
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height, so right and bottom are pulled in to stay inside r.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        skinpaint::drawImage(p, button.topLeft(),
                             skinpaint::stretch(skinpaint::frameOf(cb.Map, 4, frame), button.width(), button.height()),
                             false);
        return;
    }
    auto *combo = qobject_cast<QComboBox *>(w);
    // The 3 pixel inset serves only a control that is not a QComboBox; a real one asks its style
    // where the edit field lies.
    QRect edit = r.adjusted(3, 3, -3, -3);
    if (combo) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        edit = w->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, w);
    }
    p.save();
    // The edit field is cut out of the clip so that what the control painted there survives. The
    // button is added back last, in case the two rectangles overlap. The clip holds until the
    // restore at the end.
    p.setClipRegion(QRegion(r) - QRegion(edit) + QRegion(button));
    DrawSkinElement(p, r, s->SunkEdge->Frame, frame, *s->SunkEdge);
    // The mirrored image holds its frames in reverse order as well.
    const bool mirrored = left && !cb.Map2.isNull();
    // Frame 1 of the normal image is 5 - 1 = 4 in the mirrored one, and the left and right margins
    // swap along with it.
    const QImage &img = mirrored ? cb.Map2 : cb.Map;
    skinpaint::drawImage(p, button.topLeft(),
                         skinpaint::composeNineSlice(button.size(), img,
                                                     mirrored ? QMargins(cb.RightWidth, cb.TopHeight, cb.LeftWidth, cb.BottomHeight)
                                                              : QMargins(cb.LeftWidth, cb.TopHeight, cb.RightWidth, cb.BottomHeight),
                                                     false, cb.Tile == 1, 4, mirrored ? 5 - frame : frame),
                         cb.Trans == 1);
    if (s->ExtraImages && !s->ExtraImages->Map.isNull()) {
        // Cell 1 of the extra images is the button's glyph, centred at its own size and not
        // stretched.
        const QImage glyph = skinpaint::frameOf(s->ExtraImages->Map, s->ExtraImages->Frame, 1);
        skinpaint::drawImage(p,
                             QPoint(button.left() + (button.width() - glyph.width()) / 2,
                                    button.top() + (button.height() - glyph.height()) / 2),
                             glyph, true);
    }
    p.restore();
}

// ---- Status bars ----

bool TSkinStatusBar::HasSkin() const
{
    return Skin() && Skin()->StatusBarEdges && !Skin()->StatusBarEdges->Map.isNull();
}

void TSkinStatusBar::Paint(QPainter &p, const QRect &r)
{
    const TSkinData *s = Skin();
    auto *bar = qobject_cast<QStatusBar *>(Control());
    p.fillRect(r, face(s));
    const TDataSkinBorder &edges = *s->StatusBarEdges;
    // Every visible direct child gets its own edge; with none, the whole bar is drawn as one
    // panel. Only direct children will do, because geometry() is relative to the parent and must
    // be in the bar's coordinates. Size grips are left out, as the grip is drawn at the end.
    std::vector<QRect> panels;
    if (bar)
        for (QWidget *child : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && !child->isWindow() && !qobject_cast<QSizeGrip *>(child))
                panels.push_back(child->geometry());
    if (panels.empty())
        DrawSkinElement(p, r, 3, 1, edges);
    for (const QRect &panel : panels)
        DrawSkinElement(p, panel, 3, 1, edges);
    // Qt hides the bar's normal widgets while a temporary message shows, so their panels are not
    // collected above and the text has that space.
    if (bar && !bar->currentMessage().isEmpty())
        DrawCaption(p, r.adjusted(4, 0, -4, 0), bar->currentMessage(),
                    colourOr(edges.NormalColour2, SkinColourToQColor(s->Colours.ButtonText)),
                    Qt::AlignLeft | Qt::AlignVCenter);
    if (bar && bar->isSizeGripEnabled() && s->ExtraImages && !s->ExtraImages->Map.isNull()) {
        // Cell 5 goes flush into the bottom right corner; right() and bottom() are the last pixels
        // inside, hence the + 1.
        const QImage grip = skinpaint::frameOf(s->ExtraImages->Map, s->ExtraImages->Frame, 5);
        skinpaint::drawImage(p, QPoint(r.right() + 1 - grip.width(), r.bottom() + 1 - grip.height()), grip, true);
    }
}

// ---- Progress bars ----

bool TSkinProgress::HasSkin() const
{
    return Skin() && Skin()->Progress && !Skin()->Progress->Map.isNull();
}

// How much of the width the value covers, rounded down and between 0 and width. Width 200, range 0
// to 150 and value 50 give 200 * 50 / 150 = 66. An empty range gives 0, which also keeps the
// division from a zero divisor; a busy QProgressBar, with minimum and maximum both 0, therefore
// shows no fill.
int TSkinProgress::FilledWidth(int width, qint64 minimum, qint64 maximum, qint64 value)
{
    if (width <= 0 || maximum <= minimum)
        return 0;
    // A QProgressBar that was reset reports a value below its minimum; unclamped, that would give
    // a negative width.
    value = std::clamp(value, minimum, maximum);
    // The product needs 64 bits: 1000 pixels times a range of 3000000 already exceeds an int.
    return int(qint64(width) * (value - minimum) / (maximum - minimum));
}

void TSkinProgress::Paint(QPainter &p, const QRect &r)
{
    const TSkinData *s = Skin();
    const TDataSkinBorder &e = *s->Progress;
    auto *bar = qobject_cast<QProgressBar *>(Control());
    p.fillRect(r, face(s));
    // Frame 1 of 2 is the empty trough over the full width; the filled part is laid over it below.
    DrawSkinElement(p, r, 2, 1, e);
    if (!bar)
        return;
    const int filled = FilledWidth(r.width(), bar->minimum(), bar->maximum(), bar->value());
    if (filled <= 0)
        return;
    const QRect part(r.left(), r.top(), filled, r.height());
    // Style 1 tiles Map2 over the filled part and, without a Map2, leaves the bare trough. Other
    // styles fit frame 2 of the strip into that part.
    if (e.Style == 1) {
        if (!e.Map2.isNull())
            skinpaint::tileFill(p, part, e.Map2, e.Map2.rect());
    } else {
        DrawSkinElement(p, part, 2, 2, e);
    }
}

// ---- Edits ----

void TSkinEdit::AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind)
{
    // A repeated call has to stop here, or a spin box would get a second object for its arrows.
    if (Attached())
        return;
    TSkinControl::AttachControl(control, skin, changeColour, kind);
    // An edit with arrows gets them skinned as an up-down control.
    if (qobject_cast<QAbstractSpinBox *>(control) && Form())
        (new TSkinUpDown(Form()))->AttachControl(control, skin, false);
}

void TSkinEdit::Paint(QPainter &p, const QRect &r)
{
    // The widget types report their frame in different ways, so each is asked in turn; any other
    // type counts as frameless and nothing is painted.
    QWidget *w = Control();
    bool framed = false;
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        framed = edit->hasFrame();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
        framed = spin->hasFrame();
    else if (auto *frame = qobject_cast<QFrame *>(w))
        framed = frame->frameWidth() > 0;
    if (!framed)
        return;
    p.setPen(SkinColourToQColor(Skin()->Colours.ButtonShadow));
    p.setBrush(Qt::NoBrush);
    // Two nested outlines: with r 100 by 20 from (0, 0), the outer one runs along columns 0 and
    // 99, the white one along columns 1 and 98.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    p.drawRect(r.adjusted(1, 1, -2, -2));
}

// ---- Page controls ----

bool TSkinTab::HasSkin() const
{
    return Skin() && Skin()->Tabs && !Skin()->Tabs->Map.isNull();
}

// The side the tabs are on: 0 top, 1 bottom, 2 left, 3 right. A control that is not a QTabWidget
// counts as 0.
int TSkinTab::Side() const
{
    auto *tabs = qobject_cast<QTabWidget *>(Control());
    if (!tabs)
        return 0;
    switch (tabs->tabPosition()) {
    case QTabWidget::South: return 1;
    case QTabWidget::West: return 2;
    case QTabWidget::East: return 3;
    default: return 0;
    }
}

// Takes the tab and border images, turns them to suit the side of the tabs, and gives the tab bar
// a skin object of its own. The side is read once for the images, here, while Paint asks for it
// each time.
void TSkinTab::AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind)
{
    if (Attached())
        return;
    TSkinControl::AttachControl(control, skin, changeColour, kind);
    // HasSkin looks at Skin(), so the base call has to come first. Without tab images the control
    // stays attached, but has no strip.
    if (!HasSkin())
        return;
    // Working on members keeps the flips and turns below away from the images in the skin, which
    // other controls use too.
    TabImage = skin->Tabs->Map.convertToFormat(QImage::Format_RGB888);
    BorderImage = skin->Tabs->Map2.isNull() ? QImage() : skin->Tabs->Map2.convertToFormat(QImage::Format_RGB888);
    switch (Side()) {
    case 1:
        FlipBitmapRows(TabImage);
        FlipBitmapRows(BorderImage);
        break;
    // For tabs at the left or right only the page border is turned; the tab image stays as the
    // skin has it.
    case 2: RotateBitmapLeft(BorderImage); break;
    case 3: RotateBitmapRight(BorderImage); break;
    default: break;
    }
    if (auto *tabs = qobject_cast<QTabWidget *>(control); tabs && tabs->tabBar() && Form()) {
        // The strip is given this object because it reads TabImage from it at every paint.
        m_strip = new TSkinTabStrip(Form(), this);
        m_strip->AttachControl(tabs->tabBar(), skin, false);
    }
}

void TSkinTab::Detach()
{
    // The strip goes first, since it paints from this object's TabImage.
    if (m_strip) {
        m_strip->Detach();
        delete m_strip.data();
    }
    TSkinControl::Detach();
}

void TSkinTab::Paint(QPainter &p, const QRect &r)
{
    auto *tabs = qobject_cast<QTabWidget *>(Control());
    p.fillRect(r, face(Skin()));
    if (!tabs || BorderImage.isNull())
        return;
    QRect pane = r;
    const QRect bar = tabs->tabBar()->geometry();
    // The page border takes what the tab bar leaves over: with tabs on top and a bar covering rows
    // 0 to 24, the pane starts at row 25.
    switch (Side()) {
    case 1: pane.setBottom(bar.top() - 1); break;
    case 2: pane.setLeft(bar.right() + 1); break;
    case 3: pane.setRight(bar.left() - 1); break;
    default: pane.setTop(bar.bottom() + 1); break;
    }
    const TDataSkinBorder &e = *Skin()->Tabs;
    // The page border is as large as the pages: it is painted slice by slice, never composed
    // whole.
    skinpaint::paintNineSlice(p, pane, BorderImage, QMargins(e.LeftWidth, e.TopHeight, e.RightWidth, e.BottomHeight),
                              e.Tile == 1, e.Trans == 1);
}

void TSkinTabStrip::Paint(QPainter &p, const QRect &r)
{
    auto *bar = qobject_cast<QTabBar *>(Control());
    // Without its page control the strip has no tab image to draw from, so it paints nothing.
    if (!bar || !m_tab)
        return;
    PaintSkinTabs(p, r, bar, *Skin(), m_tab->TabImage);
}

// Shared by the strip of a page control and by tab bars standing alone. The caller passes tabImage
// already flipped where needed; margins, tiling and colours still come from skin.Tabs, which must
// not be null.
void PaintSkinTabs(QPainter &p, const QRect &r, QTabBar *bar, const TSkinData &skin, const QImage &tabImage)
{
    const TSkinData *s = &skin;
    const TDataSkinBorder &e = *s->Tabs;
    p.fillRect(r, face(s));
    const QColor base = SkinColourToQColor(s->Colours.ButtonText);
    p.setFont(bar->font());
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        const QRect tr = bar->tabRect(i);
        const bool current = i == bar->currentIndex();
        // Frame 2 is the current tab and frame 1 any other. The image is composed at the tab's own
        // size, so the margins keep their size while the centre adapts.
        const QImage img = skinpaint::composeNineSlice(
            tr.size(), tabImage, QMargins(e.LeftWidth, e.TopHeight, e.RightWidth, e.BottomHeight), false,
            e.Tile == 1, std::max(1, e.Frame), current ? 2 : 1);
        skinpaint::drawImage(p, tr.topLeft(), img, e.Trans == 1);
        // The current tab takes its text colour from the mouse-over field. Being disabled
        // overrides either choice.
        QColor colour = current ? colourOr(e.MouseOverColour2, base) : colourOr(e.NormalColour2, base);
        if (!bar->isTabEnabled(i))
            colour = SkinColourToQColor(SkinSystemColour(TSystemColour::ButtonShadow));
        DrawCaption(p, tr, bar->tabText(i), colour);
    }
}

// ---- Tab sets ----

void TSkinTab31::AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind)
{
    if (Attached())
        return;
    TSkinControl::AttachControl(control, skin, changeColour, kind);
    if (!HasSkin())
        return;
    TabImage = skin->Tabs->Map.convertToFormat(QImage::Format_RGB888);
    // Tabs that hang down need the image upside down, as side 1 does in TSkinTab; the other shapes
    // use it unchanged.
    if (auto *bar = qobject_cast<QTabBar *>(control);
        bar && (bar->shape() == QTabBar::RoundedSouth || bar->shape() == QTabBar::TriangularSouth))
        FlipBitmapRows(TabImage);
}

bool TSkinTab31::HasSkin() const
{
    // The control itself must be a QTabBar, because Paint draws nothing for anything else.
    return Skin() && Skin()->Tabs && !Skin()->Tabs->Map.isNull() && qobject_cast<QTabBar *>(Control());
}

void TSkinTab31::Paint(QPainter &p, const QRect &r)
{
    if (auto *bar = qobject_cast<QTabBar *>(Control()))
        PaintSkinTabs(p, r, bar, *Skin(), TabImage);
}

// ---- Size grips ----

void TSkinSizer::Paint(QPainter &p, const QRect &r)
{
    p.setPen(SkinColourToQColor(Skin()->Colours.ButtonShadow));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

// ---- Scroll bars ----

bool TSkinScControl::HasSkin() const
{
    const QWidget *bar = Control();
    return bar && !TSkinScrollBar::TooLarge(bar) && Skin() && Skin()->Scrollbar && !Skin()->Scrollbar->Map.isNull();
}

// One side of 10001 pixels or more is enough: 10000 by 10000 is still skinned, 10001 by 20 is not.
// The scroll bars inside an area ask this about the area, so both get the same answer.
bool TSkinScrollBar::TooLarge(const QWidget *w)
{
    return w->width() >= 10001 || w->height() >= 10001;
}

// Attaches to the control itself, then gives its scroll bars and headers objects of their own, as
// each is a separate widget with its own events and painting.
void TSkinScrollBar::AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind)
{
    if (Attached())
        return;
    TSkinControl::AttachControl(control, skin, changeColour, kind);
    TSkinForm *form = Form();
    if (!form)
        return;
    // The part is created before it is known whether its widget exists, so one without a widget is
    // deleted here and does not linger unattached.
    auto skinPart = [&](QWidget *w, auto *made) {
        if (w)
            made->AttachControl(w, skin, false);
        else
            delete made;
    };
    // These tests do not exclude each other: a QTreeView is a scroll area as well, and gets both
    // bars and a header.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(control)) {
        skinPart(area->horizontalScrollBar(), new TSkinScrollBarPart(form));
        skinPart(area->verticalScrollBar(), new TSkinScrollBarPart(form));
    }
    // A header paints on its viewport.
    if (auto *tree = qobject_cast<QTreeView *>(control))
        skinPart(tree->header()->viewport(), new TSkinHeader(form));
    if (auto *table = qobject_cast<QTableView *>(control)) {
        skinPart(table->horizontalHeader()->viewport(), new TSkinHeader(form));
        skinPart(table->verticalHeader()->viewport(), new TSkinHeader(form));
    }
}

bool TSkinScrollBarPart::HasSkin() const
{
    const QWidget *bar = Control();
    const QWidget *owner = bar ? bar->parentWidget() : nullptr;
    // The bar need not be a direct child of its scroll area, so the parents are searched upwards.
    // A bar outside any area is judged by the skin alone.
    while (owner && !qobject_cast<const QAbstractScrollArea *>(owner))
        owner = owner->parentWidget();
    if (owner && TSkinScrollBar::TooLarge(owner))
        return false;
    return Skin() && Skin()->Scrollbar && !Skin()->Scrollbar->Map.isNull();
}

// The cell of an arrow in the scroll bar strip, four states to a block: horizontal arrow 1 has
// cells 1 to 4, arrow 2 has 5 to 8, and the vertical ones 9 to 12 and 13 to 16. Vertical arrow 2
// pressed is 12 + 2 = 14. The clamp keeps an odd state from reaching into the neighbouring block.
int TSkinScrollBarPart::ArrowFrame(bool horizontal, int arrow, int stateFrame)
{
    const int base = horizontal ? (arrow == 1 ? 0 : 4) : (arrow == 1 ? 8 : 12);
    return base + std::clamp(stateFrame, 1, 4);
}

bool TSkinScrollBarPart::BeforeMessage(QEvent *e)
{
    auto *bar = qobject_cast<QScrollBar *>(Control());
    if (!bar)
        return true;
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
        // The style works out the thumb's place from range, position and page step, so the option
        // needs them all for the hit test to be right.
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = bar->orientation();
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.pageStep = bar->pageStep();
        opt.singleStep = bar->singleStep();
        const QStyle::SubControl sc = bar->style()->hitTestComplexControl(
            QStyle::CC_ScrollBar, &opt, static_cast<QMouseEvent *>(e)->position().toPoint(), bar);
        // 1 and 2 are the arrow numbers that Paint and ArrowFrame use, 5 is the thumb, and 0 means
        // nothing looks pressed, which includes a press on the track beside the thumb.
        PressedPart = sc == QStyle::SC_ScrollBarSubLine ? 1 : sc == QStyle::SC_ScrollBarAddLine ? 2
                      : sc == QStyle::SC_ScrollBarSlider ? 5 : 0;
        repaint();
    } else if (e->type() == QEvent::MouseButtonRelease) {
        PressedPart = 0;
        repaint();
    }
    return true;
}

void TSkinScrollBarPart::Paint(QPainter &p, const QRect &r)
{
    auto *bar = qobject_cast<QScrollBar *>(Control());
    const TSkinData *s = Skin();
    if (!bar || !s)
        return;
    const bool horizontal = bar->orientation() == Qt::Horizontal;
    // Filled just as in BeforeMessage; keep the two alike, or a press would be matched against
    // other rectangles than the ones drawn here.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    QStyle *st = bar->style();
    auto rect = [&](QStyle::SubControl sc) { return st->subControlRect(QStyle::CC_ScrollBar, &opt, sc, bar); };
    p.fillRect(r, face(s));
    const int state = !Enabled() ? FrameDisabled : FrameNormal;
    const TDataSkinObject *track = horizontal ? s->HorzScroll.get() : s->VertScroll.get();
    if (track && !track->Map.isNull())
        DrawSkinElement(p, rect(QStyle::SC_ScrollBarGroove), std::max(1, track->Frame), state, *track);
    const TDataSkinObject *thumb = horizontal ? s->HorzScrollThumb.get() : s->VertScrollThumb.get();
    // With nothing to scroll there is no thumb. A pressed thumb takes frame 2, unless the strip
    // has a single frame: min(2, 1) = 1.
    if (thumb && !thumb->Map.isNull() && bar->maximum() > bar->minimum())
        DrawSkinElement(p, rect(QStyle::SC_ScrollBarSlider), std::max(1, thumb->Frame),
                        PressedPart == 5 ? std::min(2, thumb->Frame) : 1, *thumb);
    for (int arrow : {1, 2}) {
        const QRect ar = rect(arrow == 1 ? QStyle::SC_ScrollBarSubLine : QStyle::SC_ScrollBarAddLine);
        const int f = !Enabled() ? FrameDisabled : PressedPart == arrow ? FramePressed : FrameNormal;
        // Some styles have no arrow buttons and return an empty rectangle. The strip is cut into
        // 23 cells, of which ArrowFrame reaches 1 to 16.
        if (!ar.isEmpty())
            skinpaint::drawImage(p, ar.topLeft(),
                                 skinpaint::stretch(skinpaint::frameOf(s->Scrollbar->Map, 23,
                                                                       ArrowFrame(horizontal, arrow, f)),
                                                    ar.width(), ar.height()),
                                 false);
    }
}

// ---- Trackbars ----

bool TSkinTrackBar::HasSkin() const
{
    const auto *slider = qobject_cast<const QSlider *>(Control());
    if (!slider || !Skin())
        return false;
    // Only the element for the slider's present orientation is tested, the same one that Paint
    // dereferences.
    const TDataSkinObject *e = slider->orientation() == Qt::Horizontal ? Skin()->TrackbarThumbHorz.get()
                                                                       : Skin()->TrackbarThumbVert.get();
    return e && !e->Map.isNull();
}

int TSkinTrackBar::ThumbFrame() const
{
    const auto *slider = qobject_cast<const QSlider *>(Control());
    if (!Enabled())
        return FrameDisabled;
    // The slider's own state is used and not m_pressed, so the thumb looks pressed for as long as
    // the slider counts it as held.
    if (slider && slider->isSliderDown())
        return FramePressed;
    return Hot() ? FrameHot : FrameNormal;
}

void TSkinTrackBar::Paint(QPainter &p, const QRect &r)
{
    auto *slider = qobject_cast<QSlider *>(Control());
    if (!slider)
        return;
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.tickPosition = slider->tickPosition();
    opt.tickInterval = slider->tickInterval();
    // True for a vertical slider of normal appearance, whose minimum is at the bottom, and for a
    // horizontal one that is inverted. Otherwise the handle would be worked out at the opposite
    // end.
    opt.upsideDown = slider->invertedAppearance() != (slider->orientation() == Qt::Vertical);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    const TDataSkinObject &e = slider->orientation() == Qt::Horizontal ? *Skin()->TrackbarThumbHorz
                                                                       : *Skin()->TrackbarThumbVert;
    // Just the thumb is drawn, without its key pixels; groove and ticks are not painted here.
    DrawFrameTransparent(p, handle, e.Map, std::max(1, e.Frame), ThumbFrame());
}

// ---- Spin box arrows ----

bool TSkinUpDown::Horizontal() const
{
    // The arrows of a spin box count as stacked. Another control is asked for its "orientation"
    // property; if that is missing, toInt() gives 0, which is not Qt::Horizontal, so it counts as
    // vertical.
    const QWidget *w = Control();
    return w && !qobject_cast<const QAbstractSpinBox *>(w) &&
           w->property("orientation").toInt() == int(Qt::Horizontal);
}

bool TSkinUpDown::PaintsItself() const
{
    // A spin box paints its edit part itself; an up-down control of its own is all arrows.
    return Control() && !qobject_cast<const QAbstractSpinBox *>(Control());
}

// Half 0 is up or left, half 1 down or right. A spin box asks its style; any other control is cut
// in two, and an odd pixel goes to the second half: a height of 25 gives 12 and 13. Hit testing
// and painting both use this, so they agree.
QRect TSkinUpDown::halfRect(int half) const
{
    auto *spin = qobject_cast<QAbstractSpinBox *>(Control());
    if (!spin) {
        const QWidget *w = Control();
        if (!w)
            return {};
        const QRect r = w->rect();
        if (Horizontal()) {
            const int first = r.width() / 2;
            return half == 0 ? QRect(0, 0, first, r.height()) : QRect(first, 0, r.width() - first, r.height());
        }
        const int first = r.height() / 2;
        return half == 0 ? QRect(0, 0, r.width(), first) : QRect(0, first, r.width(), r.height() - first);
    }
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.buttonSymbols = spin->buttonSymbols();
    opt.frame = spin->hasFrame();
    opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt,
                                         half == 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, spin);
}

// Disabled beats pressed and pressed beats hot. PressedHalf and HotHalf are -1 when no half is
// meant, which matches neither 0 nor 1.
int TSkinUpDown::HalfFrame(int half) const
{
    if (!Enabled())
        return FrameDisabled;
    if (PressedHalf == half)
        return FramePressed;
    if (HotHalf == half)
        return FrameHot;
    return FrameNormal;
}

bool TSkinUpDown::BeforeMessage(QEvent *e)
{
    // Gives -1 outside both halves, as over the edit part of a spin box.
    auto half = [&](const QPoint &pt) { return halfRect(0).contains(pt) ? 0 : halfRect(1).contains(pt) ? 1 : -1; };
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        PressedHalf = half(static_cast<QMouseEvent *>(e)->position().toPoint());
        repaint();
        break;
    case QEvent::MouseButtonRelease:
        PressedHalf = -1;
        repaint();
        break;
    case QEvent::MouseMove: {
        const int h = half(static_cast<QMouseEvent *>(e)->position().toPoint());
        // Moves arrive in quick succession, so a repaint is asked for only when the pointer
        // changes halves.
        if (h != HotHalf) {
            HotHalf = h;
            repaint();
        }
        break;
    }
    case QEvent::Leave:
        HotHalf = -1;
        repaint();
        break;
    default: break;
    }
    return true;
}

void TSkinUpDown::Paint(QPainter &p, const QRect &r)
{
    auto *spin = qobject_cast<QAbstractSpinBox *>(Control());
    if (!Control() || (spin && spin->buttonSymbols() == QAbstractSpinBox::NoButtons))
        return;
    const bool horizontal = Horizontal();
    const TDataSkinBorder *e = horizontal ? Skin()->UpDownHorz.get() : Skin()->UpDownVert.get();
    for (int half : {0, 1}) {
        const QRect hr = halfRect(half);
        if (hr.isEmpty())
            continue;
        const int frame = HalfFrame(half);
        if (e && !e->Map.isNull()) {
            // The strip has 8 cells, four states for half 0 followed by four for half 1: the
            // second half pressed is 2 + 4 * 1 = 6.
            DrawSkinElement(p, hr, 8, frame + 4 * half, *e);
            if (!e->Map2.isNull()) {
                // Map2 holds one glyph per half, the same for all states.
                const QImage glyph = skinpaint::frameOf(e->Map2, 2, half + 1);
                skinpaint::drawImage(p,
                                     QPoint(hr.left() + (hr.width() - glyph.width()) / 2,
                                            hr.top() + (hr.height() - glyph.height()) / 2),
                                     glyph, true);
            }
            continue;
        }
        // Without an up-down element the half is drawn from the skin's colours alone, which is why
        // a missing strip does not end Paint early.
        p.fillRect(hr, face(Skin()));
        p.setPen(SkinColourToQColor(Skin()->Colours.ButtonShadow));
        p.drawRect(hr.adjusted(0, 0, -1, -1));
        p.setPen(SkinColourToQColor(Skin()->Colours.ButtonDkShadow));
        p.drawLine(hr.bottomLeft(), hr.bottomRight());
        p.setPen(SkinColourToQColor(Enabled() ? Skin()->Colours.ButtonText : Skin()->Colours.ButtonShadow));
        // Directions 2 and 3 are left and right, while half itself serves as 0 up and 1 down. The
        // chevrons reach 4 pixels down from y, so they start 2 above the centre.
        if (horizontal)
            DrawSmallArrow(p, hr.center().x(), hr.center().y(), half == 0 ? 2 : 3);
        else
            DrawSmallArrow(p, hr.center().x(), hr.center().y() - 2, half);
    }
}

// ---- Headers ----

bool TSkinHeader::HasSkin() const
{
    return Skin() && Skin()->Headerbar && !Skin()->Headerbar->Map.isNull();
}

void TSkinHeader::Paint(QPainter &p, const QRect &r)
{
    auto *header = qobject_cast<QHeaderView *>(Control());
    // The object is normally attached to the header's viewport, so the header is the parent; a
    // header attached directly is accepted as well.
    if (!header && Control())
        header = qobject_cast<QHeaderView *>(Control()->parentWidget());
    if (!header)
        return;
    const TDataSkinObject &e = *Skin()->Headerbar;
    const int frames = std::max(1, e.Frame);
    p.fillRect(r, face(Skin()));
    p.setFont(header->font());
    const bool horizontal = header->orientation() == Qt::Horizontal;
    int end = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const int pos = header->sectionViewportPosition(i), size = header->sectionSize(i);
        const QRect sr = horizontal ? QRect(pos, 0, size, r.height()) : QRect(0, pos, r.width(), size);
        // Sections are visited by logical index, and the user may have moved them, so the last one
        // visited need not be the last on screen; the maximum finds the far edge.
        end = std::max(end, pos + size);
        DrawSkinElement(p, sr, frames, 1, e);
        const QString text = header->model() ? header->model()->headerData(i, header->orientation()).toString() : QString();
        DrawCaption(p, sr.adjusted(4, 0, -4, 0), text, colourOr(e.NormalColour2, SkinColourToQColor(Skin()->Colours.ButtonText)),
                    int(header->defaultAlignment()));
    }
    // The space after the last section: an empty section.
    const QRect rest = horizontal ? QRect(end, 0, r.width() - end, r.height()) : QRect(0, end, r.width(), r.height() - end);
    // With sections ending at 180 in a header 240 wide, rest is 60 wide. When they fill the header
    // or run past it, the size is zero or negative and nothing is drawn.
    if (!rest.isEmpty())
        DrawSkinElement(p, rest, frames, 1, e);
}

// Draws with the painter's current pen. For up and down, y is the top row of the chevron; for left
// and right it is the middle row. An unknown direction draws nothing.
void DrawSmallArrow(QPainter &p, int x, int y, int direction)
{
    switch (direction) {
    case 0:  // up: a chevron of half-width 4, height 4
        p.drawLine(x - 4, y + 4, x, y);
        p.drawLine(x, y, x + 4, y + 4);
        break;
    case 1:  // down
        p.drawLine(x - 4, y, x, y + 4);
        p.drawLine(x, y + 4, x + 4, y);
        break;
    case 2:  // left, tip at (x - 1, y)
        // Three upright lines of 1, 3 and 5 pixels at x - 1, x and x + 1 form a filled triangle;
        // the right arrow mirrors this.
        for (int i = 0; i <= 2; ++i)
            p.drawLine(x - 1 + i, y - i, x - 1 + i, y + i);
        break;
    case 3:  // right, tip at (x + 1, y)
        for (int i = 0; i <= 2; ++i)
            p.drawLine(x + 1 - i, y - i, x + 1 - i, y + i);
        break;
    default: break;
    }
}
