#pragma once
// The control skins, one per kind of standard control.
#include "SkinControl.h"

#include <QImage>

class QTabWidget;

// Push buttons: the skin paints the whole button from the Buttons element (5 frames) and
// its caption in the element's text colours.
class TSkinButton : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
    // The caption colour of a frame.
    QColor TextColour(int frame) const;

protected:
    bool BeforeMessage(QEvent *e) override;
    // The button's glyph, drawn left of the caption (bitmap buttons only).
    virtual bool DrawsGlyph() const { return false; }
};

// Buttons with a glyph.
class TSkinBitButton : public TSkinButton {
    Q_OBJECT
public:
    using TSkinButton::TSkinButton;

protected:
    bool DrawsGlyph() const override { return true; }
};

// Tool (speed) buttons: frame 2 pressed or down, else 4 hot, else 1; 3 disabled.
class TSkinSpeedButton : public TSkinButton {
    Q_OBJECT
public:
    using TSkinButton::TSkinButton;
    void Paint(QPainter &p, const QRect &r) override;
    int SpeedFrame() const;

protected:
    bool DrawsGlyph() const override { return true; }
};

// Check boxes and radio buttons: the control paints itself, the skin draws its indicator
// image over the control's own (cells: 1 unchecked, 2 checked, + 2 disabled, 4 undecided).
class TSkinCheckBox : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    void Paint(QPainter &p, const QRect &r) override;
    int Cell() const;

protected:
    virtual const QImage &Image() const;
    virtual int Frames() const;
};

class TSkinRadioButton : public TSkinCheckBox {
    Q_OBJECT
public:
    using TSkinCheckBox::TSkinCheckBox;

protected:
    const QImage &Image() const override;
    int Frames() const override;
};

// Combo boxes: a SunkEdge frame around the edit part and a ComboButton (4 frames) with the
// first ExtraImages frame as its arrow; on the left with the mirrored image for right-to-
// left boxes. ComboButton Style 1 gives a flat look.
class TSkinComBox : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    void Paint(QPainter &p, const QRect &r) override;
    QRect ButtonRect(const QRect &r) const;

protected:
    bool BeforeMessage(QEvent *e) override;
};

// Status bars: a StatusBarEdges frame (3 frames) for a bar without panels, else one per
// panel (child widget); the size grip from ExtraImages frame 5.
class TSkinStatusBar : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
};

// Colour only (panels, group boxes).
class TSkinBox : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override { return false; }
};

// Progress bars: frame 1 of Progress over the bar and frame 2 over the filled part (Style
// 1: the Chunk image repeated over it).
class TSkinProgress : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
    // Filled width: width x (value - minimum) / (maximum - minimum), within 0 .. width.
    static int FilledWidth(int width, qint64 minimum, qint64 maximum, qint64 value);
};

// Edits: a one-pixel ButtonShadow frame with a white one inside.
class TSkinEdit : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    void Paint(QPainter &p, const QRect &r) override;
};

class TSkinTabStrip;

// Page controls: the tabs from the Tabs element (frame 2 the current tab, 1 the others),
// the page border from its second image; images turned for tabs below or at the sides.
class TSkinTab : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    void AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind = 0) override;
    void Detach() override;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
    // 0 top, 1 bottom, 2 left, 3 right.
    int Side() const;
    QImage TabImage, BorderImage;  // turned for the side

private:
    friend class TSkinTabStrip;
    QPointer<TSkinTabStrip> m_strip;
};

class TSkinTabStrip : public TSkinControl {
    Q_OBJECT
public:
    TSkinTabStrip(TSkinForm *owner, TSkinTab *tab) : TSkinControl(owner), m_tab(tab) {}
    bool HasSkin() const override { return m_tab && m_tab->HasSkin(); }
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;

private:
    QPointer<TSkinTab> m_tab;
};
