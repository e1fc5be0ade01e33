#pragma once
// The control skins, one per kind of standard control.
#include "SkinControl.h"

#include <QImage>
#include <QMargins>

class QTabBar;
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
    void AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind = 0) override;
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

// The old tab set: a tab bar of its own, without pages. Its tabs as a page control's, from
// the Tabs element (turned upside down for tabs that open downwards).
class TSkinTab31 : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    void AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind = 0) override;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
    QImage TabImage;
};

// Paints a tab bar's tabs from the Tabs element: frame 2 the current tab, frame 1 the others.
void PaintSkinTabs(QPainter &p, const QRect &r, QTabBar *bar, const TSkinData &skin, const QImage &tabImage);

// A size grip: painted as a ButtonShadow frame.
class TSkinSizer : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
};

class QScrollBar;

// A scroll bar of a scrolling control: arrows from the Scrollbar element (23 frames: left
// 1-4, right 5-8, up 9-12, down 13-16; within each 1 normal, 2 pressed, 3 disabled, 4 hot),
// the track from HorzScroll / VertScroll (4 frames) and the thumb from HorzScrollThumb /
// VertScrollThumb. The bar keeps its own mouse handling and drag.
class TSkinScrollBarPart : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
    // The arrow frame of a part (1 first arrow, 2 second arrow) in a state.
    static int ArrowFrame(bool horizontal, int arrow, int stateFrame);
    int PressedPart = 0;  // 0 none, 1 first arrow, 2 second arrow, 5 thumb

protected:
    bool BeforeMessage(QEvent *e) override;
};

// A scroll bar that is a control of its own: one bar, horizontal or vertical as the control
// is, painted as a scrolling control's bars are.
class TSkinScControl : public TSkinScrollBarPart {
    Q_OBJECT
public:
    using TSkinScrollBarPart::TSkinScrollBarPart;
    bool HasSkin() const override;
};

// Scrolling controls (memos, lists, grids, scroll boxes): their scroll bars get skins; a
// control of 10001 pixels or more either way keeps the plain bars. Tree and table views
// also get their headers skinned.
class TSkinScrollBar : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    void AttachControl(QWidget *control, TSkinData *skin, bool changeColour, int kind = 0) override;
    bool HasSkin() const override { return false; }
    static bool TooLarge(const QWidget *w);
};

// Slider thumbs from Trackbar.ThumbHorz / Trackbar.ThumbVert (5 frames); the groove and
// tick marks keep the control's own look.
class TSkinTrackBar : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    void Paint(QPainter &p, const QRect &r) override;
    int ThumbFrame() const;
};

// The arrows of a spin box, or an up-down control of its own (halves side by side when its
// "orientation" property is horizontal, else stacked): each half frame 2 pressed, 4 hot, 3
// disabled, else 1 of UpDown.Vert or UpDown.Horz (8 frames, the second half 4 on), with its
// glyph image; without the element button-face halves with shadow edges and small arrows.
class TSkinUpDown : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    void Paint(QPainter &p, const QRect &r) override;
    int HalfFrame(int half) const;  // half 0 up (or left), 1 down (or right)
    bool Horizontal() const;
    bool PaintsItself() const override;
    int PressedHalf = -1;
    int HotHalf = -1;

protected:
    bool BeforeMessage(QEvent *e) override;
    QRect halfRect(int half) const;
};

// Header sections from the Headerbar element, the space after the last one an empty frame.
class TSkinHeader : public TSkinControl {
    Q_OBJECT
public:
    using TSkinControl::TSkinControl;
    bool HasSkin() const override;
    bool PaintsItself() const override { return true; }
    void Paint(QPainter &p, const QRect &r) override;
};

// Draws a small arrow: a chevron of half-width 4 and height 4 at (x, y) pointing up (0) or
// down (1), or a triangle of 2 pixels each way pointing left (2) or right (3) with its tip at
// (x - 1, y) or (x + 1, y).
void DrawSmallArrow(QPainter &p, int x, int y, int direction);
