/*
 * Lets a widget be painted from skin data by filtering its events, and tracks whether it is hot or
 * pressed. AttachControl installs the filter and registers with the form; Detach takes both back,
 * and eventFilter stays passive outside that span. Each handled event passes BeforeMessage, then a
 * paint event goes to Paint and any other to AfterMessage, which drives SetHot. Controls of one
 * form share its HotControl, through which a newly hot control switches off the previous one. The
 * skindraw functions draw elements, frames, glyphs and captions with a given painter.
 */
#include "SkinControl.h"

#include "SkinForm.h"
#include "SkinPaint.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>

TSkinControl::TSkinControl(TSkinForm *owner) : QObject(owner), m_form(owner) {}

TSkinForm *TSkinControl::Form() const
{
    return m_form;
}

TSkinControl::~TSkinControl()
{
    Detach();
}

void TSkinControl::AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind)
{
    // Ignoring a second attach also protects the saved palette from being overwritten with the
    // skinned one.
    if (m_attached || !control || !skin)
        return;
    m_control = control;
    m_skin = skin;
    m_changeColour = changeColour;
    Kind = kind;
    control->installEventFilter(this);
    if (m_form)
        m_form->AddControl(this);
    if (changeColour) {
        m_savedPalette = control->palette();
        // Has to be read before setPalette below, which sets this attribute itself and would make
        // an inherited palette look like the control's own.
        m_savedOwnPalette = control->testAttribute(Qt::WA_SetPalette);
        m_savedAutoFill = control->autoFillBackground();
        QPalette pal = control->palette();
        pal.setColor(QPalette::Window, SkinColourToQColor(skin->Colours.ButtonFace));
        pal.setColor(QPalette::Button, SkinColourToQColor(skin->Colours.ButtonFace));
        control->setPalette(pal);
    }
    control->update();
    // Set last, so events sent during the palette change pass through eventFilter untouched.
    m_attached = true;
}

void TSkinControl::Detach()
{
    if (!m_attached)
        return;
    // Cleared first, so eventFilter ignores the events that the following steps cause, and a
    // second call, such as the destructor's, does nothing.
    m_attached = false;
    if (m_form) {
        if (m_form->HotControl == this)
            m_form->HotControl.clear();
        m_form->RemoveControl(this);
    }
    QWidget *c = m_control;
    if (!c)
        return;
    c->removeEventFilter(this);
    const bool destroying = m_form && m_form->Phase == TSkinForm::PhaseDestroying;
    if (m_changeColour && !destroying) {
        // A control that took its colours from its parent takes them from there again.
        c->setPalette(m_savedOwnPalette ? m_savedPalette : QPalette());
        c->setAutoFillBackground(m_savedAutoFill);
    }
    c->update();
}

// Applies the skin's current button colour again. The palette saved by AttachControl is not
// touched, so Detach can still restore the original look.
void TSkinControl::Refresh()
{
    if (!m_control || !m_skin)
        return;
    if (m_changeColour) {
        QPalette pal = m_control->palette();
        pal.setColor(QPalette::Window, SkinColourToQColor(m_skin->Colours.ButtonFace));
        pal.setColor(QPalette::Button, SkinColourToQColor(m_skin->Colours.ButtonFace));
        m_control->setPalette(pal);
    }
    m_control->update();
}

void TSkinControl::repaint()
{
    if (m_control)
        m_control->update();
}

void TSkinControl::SetHot(bool hot)
{
    if (hot == m_hot)
        return;
    if (hot) {
        // A disabled control cannot become hot, but one that is hot can still be switched off.
        if (!Enabled())
            return;
        // The previous control is switched off here, so it repaints even when its own Leave event
        // has not come.
        if (m_form && m_form->HotControl && m_form->HotControl != this)
            m_form->HotControl->SetHot(false);
        m_hot = true;
        if (m_form)
            m_form->HotControl = this;
    } else {
        m_hot = false;
        // A button that the pointer leaves while held down is no longer drawn pressed.
        m_pressed = false;
        if (m_form && m_form->HotControl == this)
            m_form->HotControl.clear();
    }
    repaint();
}

// Later tests win: disabled beats pressed, and pressed beats hot. Focus alone gives the hot frame
// as well.
int TSkinControl::ButtonFrame() const
{
    int frame = FrameNormal;
    if (Focused())
        frame = FrameHot;
    if (m_pressed)
        frame = FramePressed;
    else if (m_hot)
        frame = FrameHot;
    if (!Enabled())
        frame = FrameDisabled;
    return frame;
}

// A false result would make eventFilter swallow the event, paint events included; here every event
// goes on.
bool TSkinControl::BeforeMessage(QEvent *e)
{
    return true;
}

void TSkinControl::AfterMessage(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Enter:
        SetHot(true);
        break;
    case QEvent::Leave:
        SetHot(false);
        break;
    case QEvent::MouseMove:
        // Catches a control that was disabled when the pointer entered, where SetHot refused, and
        // was enabled under it later.
        if (!m_hot)
            SetHot(true);
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
        if (e->type() == QEvent::EnabledChange && !Enabled())
            SetHot(false);
        repaint();
        break;
    default: break;
    }
}

bool TSkinControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_control || !m_attached)
        return false;
    if (!HasSkin())
        return false;  // nothing to paint from: the control keeps its own look
    if (!BeforeMessage(event))
        return true;
    if (event->type() == QEvent::Paint) {
        QWidget *w = m_control;
        if (!PaintsItself()) {
            // The widget draws itself first and the skin goes on top. Calling event directly
            // avoids this filter, which sendEvent would enter again without end; QObject declares
            // event public, QWidget protected.
            QObject *target = w;
            target->event(event);
        }
        // Opened after the widget's own drawing, because a widget takes one active painter at a
        // time.
        QPainter p(w);
        Paint(p, w->rect());
        // True keeps the event from the widget, which would otherwise paint over the skin.
        return true;
    }
    // This runs before the widget handles the event, which reaches it once false is returned.
    AfterMessage(event);
    return false;
}

namespace skindraw {

void DrawSkinElement(QPainter &p, const QRect &r, int n, int k, const TDataSkinObject &e)
{
    if (r.isEmpty() || e.Map.isNull())
        return;
    const QImage img = skinpaint::composeNineSlice(
        r.size(), e.Map, QMargins(e.LeftWidth, e.TopHeight, e.RightWidth, e.BottomHeight), false, e.Tile == 1, n, k);
    skinpaint::drawImage(p, r.topLeft(), img, e.Trans == 1);
}

void DrawFramePlain(QPainter &p, const QRect &r, const QImage &strip, int n, int k)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const QImage f = skinpaint::frameOf(strip, n, k);
    // A frame larger than r is cut at the right and bottom; a smaller one leaves the rest of r
    // unpainted, as nothing is stretched here.
    skinpaint::drawImage(p, r.topLeft(), f.copy(0, 0, std::min(f.width(), r.width()), std::min(f.height(), r.height())),
                         false);
}

void DrawFrameTransparent(QPainter &p, const QRect &r, const QImage &strip, int n, int k)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    skinpaint::drawImage(p, r.topLeft(), skinpaint::stretch(skinpaint::frameOf(strip, n, k), r.width(), r.height()),
                         true);
}

void DrawGlyphFrame(QPainter &p, const QPoint &at, const QImage &strip, int n, int k)
{
    const QImage cell = skinpaint::frameOf(strip, n, k);
    if (cell.isNull())
        return;
    // The cell's top left pixel sets the transparent colour. Forcing alpha to 255 on both sides
    // compares red, green and blue alone, and each match becomes 0, fully transparent.
    const QRgb key = cell.pixel(0, 0);
    QImage a = cell.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(a.scanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((row[x] | 0xFF000000u) == (key | 0xFF000000u))
                row[x] = 0;
    }
    p.drawImage(at, a);
}

void DrawCaption(QPainter &p, const QRect &r, const QString &text, const QColor &colour, int flags)
{
    p.save();
    p.setPen(colour);
    p.setBackgroundMode(Qt::TransparentMode);
    // An ampersand marks the mnemonic: "&Open" is drawn as Open with the O underlined.
    p.drawText(r, flags | Qt::TextShowMnemonic, text);
    p.restore();
}

} // namespace skindraw
