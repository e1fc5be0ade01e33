#pragma once
// Skin image drawing and the skinned frame's geometry: multi-frame images, nine-slice and
// three-part composition, colour-key transparency, bitmap to region, the caption rectangle,
// the title buttons' visibility and layout, the window region and the painted frame.
// Everything here works on QImage and needs no window.
#include "SkinData.h"

#include <QFont>
#include <QImage>
#include <QMargins>
#include <QPainter>
#include <QRect>
#include <QRegion>

#include <vector>

namespace skinpaint {

// Frame k (from 1) of n equal frames, side by side or stacked. n below 1 counts as 1; k is
// brought into 1..n. Empty for an empty image.
QImage frameOf(const QImage &image, int n, int k, bool stacked = false);

// Nearest-pixel stretch (each target pixel takes the source pixel at x * sw / w, y * sh / h).
QImage stretch(const QImage &source, int w, int h);

// The image with the pixels of the colour key (exactly) made fully transparent.
QImage keyToAlpha(const QImage &image, int key = kSkinTransparentKey);

// Draws an image at a point, opaque or without its key-coloured pixels.
void drawImage(QPainter &p, const QPoint &at, const QImage &image, bool transparent);

// A new image of `size` from one frame: corners copied, edges stretched along their length,
// centre tiled (tile) or stretched. Margins that do not fit the frame or the target are cut
// down so that no piece has a negative size.
QImage composeNineSlice(const QSize &size, const QImage &frame, const QMargins &margins, bool tile);
// The same from frame k of n (stacked or side by side) of an image.
QImage composeNineSlice(const QSize &size, const QImage &image, const QMargins &margins, bool stacked,
                        bool tile, int n, int k);
// Paints composeNineSlice(r.size(), frame, margins, tile) at r (without its key-coloured pixels
// when transparent, else replacing the target's pixels) with no image of r's size: slices of
// one colour are filled, the others composed alone.
void paintNineSlice(QPainter &p, const QRect &r, const QImage &frame, const QMargins &margins, bool tile,
                    bool transparent);

// Left part (margin left wide) and right part (margin right wide) copied, the middle piece
// repeated between them; no vertical stretch.
QImage composeThreePart(const QSize &size, const QImage &image, bool stacked, int n, int k, int left,
                        int right);
void drawThreePart(QPainter &p, const QRect &r, const QImage &image, bool stacked, bool transparent, int n,
                   int k, int left, int right);

// The piece of the image repeated across the rectangle, left to right, top to bottom.
void tileFill(QPainter &p, const QRect &r, const QImage &image, const QRect &piece);

// Opaque runs of each row (pixels outside key .. key + tolerance per channel, capped at 255)
// as one-pixel-high rectangles offset by (x, y). Rectangles are gathered in batches of
// 2000; `batches`, when given, receives the number of batches made.
QRegion bitmapToRegion(const QImage &image, int x, int y, int tolerance = 1, int key = kSkinTransparentKey,
                       int *batches = nullptr);

// An element drawn as a border or a bar: frame 1 when active (or when it has one frame),
// else 2, nine-slice with the element's margins, the centre stretched when Tile is 1 and
// tiled otherwise. Null when the element has no image or the size is empty.
QImage renderElement(const TDataSkinObject &e, const QSize &size, bool stacked, bool active);

// ---- The skinned frame ----

struct FrameMetrics {
    int left = 0, top = 0, right = 0, bottom = 0, menuBar = 0;
};

// Box bits of a window.
enum : unsigned { BoxMaximize = 1, BoxMinimize = 2, BoxSystemMenu = 8 };

// Frame kinds: 0 sizeable, 2 no skinned frame (a popup without caption), 3 fixed.
inline constexpr int FrameNone = 2;

// Border widths from the skin's border images (image size / frame count); all 0 for a
// window of frame kind 2.
FrameMetrics frameMetrics(const TSkinData &skin, int frameKind, int menuBarHeight);

// What the caption and buttons are laid out from.
struct TitleState {
    QSize size;              // window size
    FrameMetrics m;
    int frameKind = 0;
    unsigned boxBits = 0;
    bool active = true;
    bool maximized = false;
    bool rightToLeft = false;
    bool popup = false;               // the window style has no caption of its own
    bool mdiChildMaximized = false;
    int menuBarLeftMargin = -1;       // the menu-bar element's left margin, -1 without one
};

// Both visibility codes of a title button, and the box rules of Action 1 and 2.
bool sysButtonVisible(const TDataSkinSysButton &b, const TitleState &s);

// The caption rectangle in window coordinates for a text of textSize (already measured for
// prefix + " " + caption). maxRightButtonLeft is the largest left edge of the right-aligned
// buttons of the previous layout.
QRect captionRect(const TDataSkinTitle &title, const TitleState &s, const QSize &textSize,
                  int maxRightButtonLeft);

// One button's rectangle by its Align rule; `previous` is kept for unknown rules. Align 1
// raises maxRightButtonLeft to the button's left edge.
QRect sysButtonRect(const TDataSkinSysButton &b, const QSize &imageSize, const TitleState &s,
                    const QRect &caption, const QRect &previous, int &maxRightButtonLeft);

// A title button's frame in the title paint (1 active, 4 inactive when it has four frames)
// and after a state change (the state; a Visibility 100 button hot uses 4).
int sysButtonTitleFrame(const TDataSkinSysButton &b, bool active);
int sysButtonStateFrame(const TDataSkinSysButton &b, int state);

// Everything one paint of the frame produces and what the next one needs.
struct FramePaint {
    QString prefix = QStringLiteral("  ");
    QString caption;
    QFont font;
    QImage icon;                      // the window's small icon (icon buttons draw it)
    std::vector<QRect> buttonRects;   // per title button of the skin, in skin order
    std::vector<bool> buttonVisible;
    std::vector<int> buttonStates;    // 0 or 1 normal, 2 pressed, 3 hot
    QRect captionRect;
    int maxRightButtonLeft = 0;
    QImage title;                     // the title strip of the last paint, W x top
};

// The non-client area as four strips, each only as large as its part of the frame: the title
// strip (the whole width, the title's height, with the top rows of the side borders), the Left
// and Right borders (the whole height) and the Bottom border between them. Strips a skin has
// no image for are null. Placed at left, right and bottom in that order over a transparent
// window-sized image, and the title over them, they give paintFrame's image.
struct FrameStrips {
    QImage title, left, right, bottom;
    QPoint rightAt, bottomAt;
};

// Paints the frame's strips. Updates the layout fields of `fp`. A window of frame kind 2
// gets none.
FrameStrips paintFrameStrips(const TSkinData &skin, const TitleState &s, FramePaint &fp);
// Draws the strips in that order with the painter's composition mode. Drawn over a window's
// own painting (source over), it shows what paintFrame's image drawn there shows: a border
// pixel is opaque, and the title strip holds the border pixels of its rows.
void drawFrameStrips(QPainter &p, const FrameStrips &strips);

// Paints the whole non-client area of a window into an image of the window's size (the
// client area is left transparent): Left, Right and Bottom borders, the title strip with
// caption, text background and buttons. Updates the layout fields of `fp`. A window of
// frame kind 2 gets nothing.
QImage paintFrame(const TSkinData &skin, const TitleState &s, FramePaint &fp);

// The caption text as drawn: elided at the end to the width.
QString elidedCaption(const QFont &font, const QString &text, int width);

// The window region: the whole window when none of Left, Right and Top is transparent;
// else the inner rectangle joined with the four strips (transparent strips cut from their
// element, the top one from the title strip of the last paint when there is one).
QRegion windowRegion(const TSkinData &skin, const TitleState &s, const QImage &lastTitle);

} // namespace skinpaint
