#pragma once
// The common base of the control skins: a skin object watches one control of a skinned
// window (an event filter), keeps its hot and pressed state, may give it the skin's face
// colour, and paints it, in place of or over the control's own painting, from the skin's
// elements.
#include "SkinData.h"

#include <QPalette>
#include <QPointer>
#include <QWidget>

class QPainter;
class TSkinForm;

class TSkinControl : public QObject {
    Q_OBJECT
public:
    // Frame numbers shared by every kind.
    enum { FrameNormal = 1, FramePressed = 2, FrameDisabled = 3, FrameHot = 4 };

    explicit TSkinControl(TSkinForm *owner);
    ~TSkinControl() override;

    // Once only: watches the control, registers with the owning window's skinner and, with
    // changeColour, gives the control the skin's face colour until detached.
    virtual void AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind = 0);
    // Stops watching; the control gets its own colour back unless its window is being
    // destroyed.
    virtual void Detach();
    // Re-applies the face colour and repaints.
    virtual void Refresh();

    bool Attached() const { return m_attached; }
    QWidget *Control() const { return m_control; }
    TSkinData *Skin() const { return m_skin; }
    TSkinForm *Form() const;
    bool ChangeColour() const { return m_changeColour; }
    bool Hot() const { return m_hot; }
    bool Pressed() const { return m_pressed; }
    bool Enabled() const { return m_control && m_control->isEnabled(); }
    bool Focused() const { return m_control && m_control->hasFocus(); }
    int Kind = 0;

    // Mouse entered or left (one hot control per window: becoming hot makes the previous
    // one leave).
    void SetHot(bool hot);
    // The frame of a button-like control: 1, 4 focused, 2 pressed or else 4 hot, 3 disabled.
    int ButtonFrame() const;
    // Whether the skin has what this kind paints from; without it the control keeps its
    // own look.
    virtual bool HasSkin() const { return true; }

    // Paints the control (or the skin's part over it) into a painter of the control's size.
    virtual void Paint(QPainter &p, const QRect &r) {}
    // True: the skin paints the whole control, the control's own painting is skipped.
    virtual bool PaintsItself() const { return false; }

protected:
    // Before the control sees an event: false swallows it.
    virtual bool BeforeMessage(QEvent *e);
    // After the control saw it (work that paints is queued as a repaint).
    virtual void AfterMessage(QEvent *e);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void repaint();

    bool m_pressed = false;

private:
    QPointer<TSkinForm> m_form;
    QPointer<QWidget> m_control;
    QPointer<TSkinData> m_skin;
    bool m_attached = false;
    bool m_changeColour = false;
    bool m_hot = false;
    QPalette m_savedPalette;
    bool m_savedOwnPalette = false;
    bool m_savedAutoFill = false;
};

namespace skindraw {
// An element drawn into a rectangle: frame k of n side by side, nine-slice with the
// element's margins, the centre tiled when its Tile is 1, without key pixels when Trans is 1.
void DrawSkinElement(QPainter &p, const QRect &r, int n, int k, const TDataSkinObject &e);
// Frame k of n of a strip copied (plain), stretched, or drawn without key pixels; an
// inverted or empty rectangle draws nothing.
void DrawFramePlain(QPainter &p, const QRect &r, const QImage &strip, int n, int k);
void DrawFrameTransparent(QPainter &p, const QRect &r, const QImage &strip, int n, int k);
// Cell k of n of a glyph strip at a point, its top-left pixel's colour transparent.
void DrawGlyphFrame(QPainter &p, const QPoint &at, const QImage &strip, int n, int k);
// A caption centred in the rectangle with a transparent background.
void DrawCaption(QPainter &p, const QRect &r, const QString &text, const QColor &colour,
                 int flags = Qt::AlignCenter);
} // namespace skindraw
