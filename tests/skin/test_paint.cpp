// Skin image drawing and the skinned frame's geometry: frames, nine-slice, key transparency,
// bitmap to region, title-button visibility and layout, the caption, the painted frame and
// the window region; all on images, pixel by pixel.
#include "SkinFixture.h"
#include "SkinPaint.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cstdlib>

using namespace skinpaint;

namespace {

QRgb px(const QImage &img, int x, int y)
{
    return img.pixel(x, y) | 0xFF000000u;
}

// An image whose every pixel tells its coordinates apart.
QImage coords(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x, y, 100));
    return image;
}

QImage solid(int w, int h, QRgb c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

using skinfixture::frames;
using skinfixture::kKey;

} // namespace

TEST(SkinImage, FramesSideBySideAndStackedAndOutOfRange)
{
    const QImage side = frames(3, 2, {qRgb(1, 0, 0), qRgb(2, 0, 0), qRgb(3, 0, 0)});
    EXPECT_EQ(px(frameOf(side, 3, 2), 0, 0), qRgb(2, 0, 0));
    EXPECT_EQ(frameOf(side, 3, 2).size(), QSize(3, 2));
    EXPECT_EQ(px(frameOf(side, 3, 9), 0, 0), qRgb(3, 0, 0));   // k brought into range
    EXPECT_EQ(frameOf(side, 0, 1).size(), side.size());       // n below 1 counts 1
    const QImage stacked = frames(3, 2, {qRgb(1, 0, 0), qRgb(2, 0, 0)}, true);
    EXPECT_EQ(px(frameOf(stacked, 2, 2, true), 2, 1), qRgb(2, 0, 0));
    EXPECT_TRUE(frameOf(QImage(), 2, 1).isNull());
    EXPECT_TRUE(frameOf(side, 100, 1).isNull());  // frames narrower than a pixel
}

TEST(SkinImage, StretchTakesTheNearestSourcePixel)
{
    const QImage src = coords(4, 2);
    const QImage out = stretch(src, 8, 3);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(qRed(out.pixel(x, 0)), x / 2) << x;
    EXPECT_EQ(qGreen(out.pixel(0, 2)), 1);  // 2 * 2 / 3
    EXPECT_EQ(qGreen(out.pixel(0, 1)), 0);
    EXPECT_TRUE(stretch(src, 0, 5).isNull());
}

TEST(SkinImage, NineSliceCornersEdgesAndCentre)
{
    // 6 x 6 frame, margins 2 on every side; centre 2 x 2 is a checkerboard.
    QImage f = coords(6, 6);
    const QRgb a = qRgb(200, 0, 0), b = qRgb(0, 200, 0);
    f.setPixel(2, 2, a), f.setPixel(3, 2, b), f.setPixel(2, 3, b), f.setPixel(3, 3, a);
    const QMargins m(2, 2, 2, 2);
    const QImage tiled = composeNineSlice(QSize(10, 9), f, m, true);
    ASSERT_EQ(tiled.size(), QSize(10, 9));
    // Corners copied.
    EXPECT_EQ(px(tiled, 0, 0), px(f, 0, 0));
    EXPECT_EQ(px(tiled, 9, 0), px(f, 5, 0));
    EXPECT_EQ(px(tiled, 8, 8), px(f, 4, 5));
    EXPECT_EQ(px(tiled, 1, 7), px(f, 1, 4));
    // Top edge stretched along x only: target x 2..7 (6 px) from source 2..3.
    EXPECT_EQ(px(tiled, 2, 0), px(f, 2, 0));
    EXPECT_EQ(px(tiled, 4, 0), px(f, 2, 0));
    EXPECT_EQ(px(tiled, 5, 1), px(f, 3, 1));
    // Left edge stretched along y: target y 2..6 (5 px) from source 2..3.
    EXPECT_EQ(px(tiled, 0, 4), px(f, 0, 2));
    EXPECT_EQ(px(tiled, 1, 6), px(f, 1, 3));
    // Tiled centre repeats the checkerboard.
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 8; ++x)
            EXPECT_EQ(px(tiled, x, y), ((x + y) % 2 == 0) ? a : b) << x << "," << y;
    // Stretched centre: blocks of the checkerboard.
    const QImage stretched = composeNineSlice(QSize(10, 9), f, m, false);
    EXPECT_EQ(px(stretched, 2, 2), a);
    EXPECT_EQ(px(stretched, 4, 2), a);
    EXPECT_EQ(px(stretched, 5, 2), b);
}

TEST(SkinImage, NineSliceMarginsLargerThanFrameOrTargetAreCut)
{
    const QImage f = coords(4, 4);
    // Margins beyond the frame and beyond a target smaller than the margins.
    for (QSize size : {QSize(3, 3), QSize(1, 1), QSize(20, 2)}) {
        const QImage out = composeNineSlice(size, f, QMargins(5, 6, 7, 8), false);
        EXPECT_EQ(out.size(), size);
    }
    const QImage small = composeNineSlice(QSize(3, 3), f, QMargins(2, 2, 2, 2), true);
    EXPECT_EQ(px(small, 0, 0), px(f, 0, 0));
    EXPECT_EQ(px(small, 2, 2), px(f, 2, 2));
    EXPECT_TRUE(composeNineSlice(QSize(0, 5), f, QMargins(), true).isNull());
}

TEST(SkinImage, TransparentDrawingLeavesOutTheExactKey)
{
    QImage img = solid(3, 1, kKey);
    img.setPixel(1, 0, qRgb(0xFF, 1, 0xFF));  // close to the key, still drawn
    QImage canvas = solid(3, 1, qRgb(9, 9, 9));
    {
        QPainter p(&canvas);
        drawImage(p, QPoint(0, 0), img, true);
    }
    EXPECT_EQ(px(canvas, 0, 0), qRgb(9, 9, 9));
    EXPECT_EQ(px(canvas, 1, 0), qRgb(0xFF, 1, 0xFF));
    {
        QPainter p(&canvas);
        drawImage(p, QPoint(0, 0), img, false);
    }
    EXPECT_EQ(px(canvas, 0, 0), kKey);
}

TEST(SkinImage, ThreePartStripAndTileFill)
{
    // Frame 8 x 2: left 2 px red, middle 3 px (g=1,2,3), right 3 px blue.
    QImage f(8, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            f.setPixel(x, y, x < 2 ? qRgb(255, 0, 0) : x < 5 ? qRgb(0, x - 1, 0) : qRgb(0, 0, 255));
    const QImage out = composeThreePart(QSize(12, 2), f, false, 1, 1, 2, 3);
    const int g[] = {1, 2, 3, 1, 2, 3, 1};
    for (int x = 2; x < 9; ++x)
        EXPECT_EQ(px(out, x, 0), qRgb(0, g[x - 2], 0)) << x;
    EXPECT_EQ(px(out, 1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(px(out, 9, 1), qRgb(0, 0, 255));

    QImage canvas = solid(5, 3, qRgb(0, 0, 0));
    {
        QPainter p(&canvas);
        tileFill(p, QRect(1, 0, 4, 3), coords(4, 4), QRect(1, 1, 2, 2));
    }
    EXPECT_EQ(px(canvas, 0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(px(canvas, 1, 0), qRgb(1, 1, 100));
    EXPECT_EQ(px(canvas, 4, 2), qRgb(2, 1, 100));
}

TEST(SkinRegion, ColourKeyWithToleranceOfOne)
{
    struct Case {
        QRgb colour;
        bool opaque;
    } cases[] = {
        {kKey, false},
        {qRgb(0xFF, 0x01, 0xFF), false},
        {qRgb(0xFF, 0x02, 0xFF), true},
        {qRgb(0xFE, 0x00, 0xFF), true},
        {qRgb(0xFF, 0x00, 0xFE), true},
        {qRgb(0x00, 0x00, 0x00), true},
    };
    for (const Case &c : cases) {
        QImage img = solid(3, 1, kKey);
        img.setPixel(1, 0, c.colour);
        const QRegion r = bitmapToRegion(img, 10, 20);
        EXPECT_EQ(r.contains(QPoint(11, 20)), c.opaque) << std::hex << c.colour;
        EXPECT_FALSE(r.contains(QPoint(10, 20)));
    }
}

TEST(SkinRegion, RunsBecomeRowsAndBatchesOf2000)
{
    // Row: opaque, key, opaque opaque, key -> two runs.
    QImage img = solid(5, 2, qRgb(1, 2, 3));
    img.setPixel(1, 0, kKey);
    img.setPixel(4, 0, kKey);
    int batches = -1;
    const QRegion r = bitmapToRegion(img, 0, 0, 1, kSkinTransparentKey, &batches);
    EXPECT_EQ(batches, 1);
    QRegion expected;
    expected |= QRect(0, 0, 1, 1);
    expected |= QRect(2, 0, 2, 1);
    expected |= QRect(0, 1, 5, 1);
    EXPECT_EQ(r, expected);

    // Exactly 2000 runs: one batch from the first flush, none at the end; 2001 gives two.
    for (int runs : {2000, 2001}) {
        QImage many = solid(2, runs, qRgb(0, 0, 0));
        bitmapToRegion(many, 0, 0, 1, kSkinTransparentKey, &batches);
        EXPECT_EQ(batches, runs == 2000 ? 1 : 2);
    }
    bitmapToRegion(solid(4, 4, kKey), 0, 0, 1, kSkinTransparentKey, &batches);
    EXPECT_EQ(batches, 0);
}

TEST(SkinTitle, ButtonVisibilityCodes)
{
    TitleState s;
    s.boxBits = BoxMaximize | BoxMinimize | BoxSystemMenu;
    s.m.menuBar = 20;
    struct Case {
        int vis, vis1, action;
        bool maximized, active;
        int frameKind;
        unsigned box;
        bool mdiMax;
        bool expected;
    } cases[] = {
        {0, 0, 0, false, true, 0, 8, false, true},
        {0, 0, 0, false, true, 0, 0, false, false},   // close without system menu
        {0, 0, 5, false, true, 0, 0, false, true},    // other actions need no system menu
        {0, 0, 5, false, true, 3, 8, false, false},   // fixed frame hides code 0
        {1, 0, 5, true, true, 0, 8, false, true},     // shows only while maximized
        {1, 0, 5, false, true, 0, 8, false, false},
        {2, 2, 5, false, true, 0, 8, false, true},
        {3, 3, 5, false, false, 0, 8, false, false},
        {4, 4, 5, false, false, 0, 8, false, true},
        {6, 6, 5, false, true, 0, 1 | 8, false, true},
        {6, 6, 5, false, true, 0, 1, false, false},   // maximize box without system menu
        {6, 6, 5, false, true, 0, 8, false, false},
        {7, 7, 5, false, true, 0, 8, false, true},
        {8, 8, 5, false, true, 0, 2 | 8, false, true},
        {9, 9, 5, false, true, 0, 2, false, false},
        {100, 100, 7, false, true, 0, 8, true, true},
        {100, 100, 7, false, true, 0, 8, false, false},
        {200, 2000, 5, false, true, 0, 0, false, true},
        {2001, 0, 5, false, true, 0, 8, false, false},
        {5, 0, 5, false, true, 0, 8, false, false},
        // Action 1 needs a maximize box, action 2 a minimize box, whatever the codes say.
        {200, 200, 1, false, true, 0, 2 | 8, false, false},
        {200, 200, 2, false, true, 0, 1 | 8, false, false},
        {200, 200, 1, false, true, 0, 1, false, true},
    };
    for (const Case &c : cases) {
        TDataSkinSysButton b;
        b.Visibility = c.vis, b.Visibility1 = c.vis1, b.Action = c.action;
        s.maximized = c.maximized, s.active = c.active, s.frameKind = c.frameKind, s.boxBits = c.box;
        s.mdiChildMaximized = c.mdiMax;
        EXPECT_EQ(sysButtonVisible(b, s), c.expected) << c.vis << "/" << c.vis1 << " action " << c.action;
    }
}

TEST(SkinTitle, ButtonLayoutByAlign)
{
    TitleState s;
    s.size = QSize(300, 200);
    s.m = {4, 30, 5, 4, 20};
    const QRect caption(50, 8, 100, 14);  // right edge exclusive at 150
    const QRect previous(1, 2, 3, 4);
    struct Case {
        int align, x, y;
        QRect expected;
    } cases[] = {
        {0, 7, 3, QRect(7, 3, 16, 14)},
        {1, 40, 5, QRect(260, 5, 16, 14)},
        {2, 3, 5, QRect(50 - 16 - 3, 5, 16, 14)},
        {8, 3, 5, QRect(31, 5, 16, 14)},
        {3, 6, 5, QRect(156, 5, 16, 14)},
        {9, 6, 5, QRect(156, 5, 16, 14)},
        {100, 30, 0, QRect(300 - 30 - 5 - 0, 30 + 3, 16, 14)},
        {42, 0, 0, previous},
    };
    for (const Case &c : cases) {
        TDataSkinSysButton b;
        b.Align = c.align, b.Xcoord = c.x, b.Ycoord = c.y;
        int maxLeft = 0;
        EXPECT_EQ(sysButtonRect(b, QSize(16, 14), s, caption, previous, maxLeft), c.expected) << c.align;
        EXPECT_EQ(maxLeft, c.align == 1 ? 260 : 0);
    }
    // Menu-bar buttons step in by the menu-bar element's margin, mirrored right to left.
    TDataSkinSysButton b;
    b.Align = 100, b.Xcoord = 30;
    s.menuBarLeftMargin = 6;
    int maxLeft = 0;
    EXPECT_EQ(sysButtonRect(b, QSize(16, 14), s, caption, previous, maxLeft).left(), 300 - 30 - 5 - 6);
    s.rightToLeft = true;
    EXPECT_EQ(sysButtonRect(b, QSize(16, 14), s, caption, previous, maxLeft).left(), 4 + 30 + 6);
}

TEST(SkinTitle, ButtonFrames)
{
    TDataSkinSysButton b;
    b.Frame = 4;
    EXPECT_EQ(sysButtonTitleFrame(b, true), 1);
    EXPECT_EQ(sysButtonTitleFrame(b, false), 4);
    b.Frame = 3;
    EXPECT_EQ(sysButtonTitleFrame(b, false), 1);
    EXPECT_EQ(sysButtonStateFrame(b, 2), 2);
    EXPECT_EQ(sysButtonStateFrame(b, 3), 3);
    b.Visibility = 100;
    EXPECT_EQ(sysButtonStateFrame(b, 3), 4);
}

TEST(SkinTitle, CaptionRectangleByAlignment)
{
    TDataSkinTitle t;
    t.LeftWidth = 10;     // TextShift
    t.TopHeight = 5;      // TextShiftVert
    t.RightWidth = 20;    // TextRightClip
    t.TXTBackleft = 3, t.TXTBackRight = 4;
    TitleState s;
    s.size = QSize(300, 200);
    s.m = {4, 29, 6, 4, 0};
    const QSize text(50, 13);  // 57 wide with the text background parts
    const int stripW = 300 - 10;
    const int y = (29 - 13) / 2 + 5 / 2;  // 8 + 2
    struct Case {
        int alignment;
        bool rtl;
        int left;
    } cases[] = {
        {0, false, 4 + 10},
        {1, false, 4 + (stripW - 57) / 2},
        {2, false, 4 + stripW - 20 - 57},
        {0, true, 4 + stripW - 20 - 57},  // right to left is always right-aligned
    };
    for (const Case &c : cases) {
        t.TextAlignment = c.alignment;
        s.rightToLeft = c.rtl;
        const QRect r = captionRect(t, s, text, 0);
        EXPECT_EQ(r.left(), c.left) << c.alignment;
        EXPECT_EQ(r.top(), y);
        EXPECT_EQ(r.height(), 13);
        EXPECT_EQ(r.width(), 57);
    }
    // Odd halves go toward zero: (29 - 14) / 2 = 7, -5 / 2 = -2.
    t.TopHeight = -5;
    s.rightToLeft = false;
    EXPECT_EQ(captionRect(t, s, QSize(50, 14), 0).top(), 5);
    t.TopHeight = 5;
    // A long caption is limited to the strip's right less TextRightClip.
    t.TextAlignment = 0;
    EXPECT_EQ(captionRect(t, s, QSize(400, 13), 0).right() + 1, 4 + stripW - 20);
    // A popup window's caption reaches to 5 pixels before the right-aligned buttons.
    s.popup = true;
    EXPECT_EQ(captionRect(t, s, text, 250).right() + 1, 245);
    EXPECT_EQ(captionRect(t, s, text, 30).right() + 1, 14 + 57);
}

TEST(SkinTitle, LongCaptionEndsInEllipsis)
{
    QFont font;
    font.setPixelSize(12);
    const QString text = QStringLiteral("  A caption far too long for the title strip of a small window");
    const QString shown = elidedCaption(font, text, 80);
    EXPECT_NE(shown, text);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(elidedCaption(font, QStringLiteral("ab"), 500), QStringLiteral("ab"));
}

namespace {

// A skin of solid borders: Left and Right 2 frames side by side (active red / inactive dark
// red), Top and Bottom stacked (active green / inactive dark green).
struct FrameSkin {
    TSkinData skin;
    FrameSkin()
    {
        skin.Left->Map = frames(4, 8, {qRgb(255, 0, 0), qRgb(128, 0, 0)});
        skin.Left->Frame = 2;
        skin.Right->Map = frames(5, 8, {qRgb(255, 0, 0), qRgb(128, 0, 0)});
        skin.Right->Frame = 2;
        skin.Top->Map = frames(8, 24, {qRgb(0, 255, 0), qRgb(0, 128, 0)}, true);
        skin.Top->Frame = 2;
        skin.Bottom->Map = frames(8, 3, {qRgb(0, 0, 255), qRgb(0, 0, 128)}, true);
        skin.Bottom->Frame = 2;
        for (auto *e : {skin.Left.get(), skin.Right.get(), skin.Top.get(), skin.Bottom.get()})
            e->Trans = 0, e->Tile = 1;
        skin.Colours.TitleTextActive = 0xFFFFFF;
        skin.Colours.TitleTextNoActive = 0x808080;
        auto close = std::make_unique<TDataSkinSysButton>(QStringLiteral("Button.Close"));
        close->Action = 0, close->Align = 1, close->Xcoord = 20, close->Ycoord = 4;
        close->Frame = 4;
        close->Map = frames(10, 10, {qRgb(1, 1, 1), qRgb(2, 2, 2), qRgb(3, 3, 3), qRgb(4, 4, 4)});
        for (int k = 0; k < 4; ++k)
            close->Map.setPixel(k * 10, 0, kKey);  // a transparent corner in every frame
        skin.TitleButtons.push_back(std::move(close));
        skin.Empty = false;
    }
    TitleState state(QSize size, bool active = true) const
    {
        TitleState s;
        s.size = size;
        s.frameKind = 0;
        s.m = frameMetrics(skin, 0, 0);
        s.boxBits = BoxMaximize | BoxMinimize | BoxSystemMenu;
        s.active = active;
        return s;
    }
};

} // namespace

TEST(SkinFrame, MetricsFromBorderImages)
{
    FrameSkin f;
    const FrameMetrics m = frameMetrics(f.skin, 0, 19);
    EXPECT_EQ(m.left, 4);
    EXPECT_EQ(m.right, 5);
    EXPECT_EQ(m.top, 24);
    EXPECT_EQ(m.bottom, 3);
    EXPECT_EQ(m.menuBar, 19);
    const FrameMetrics none = frameMetrics(f.skin, FrameNone, 19);
    EXPECT_EQ(none.left + none.top + none.right + none.bottom + none.menuBar, 0);
}

TEST(SkinFrame, PaintActiveAndInactiveFrames)
{
    FrameSkin f;
    for (bool active : {true, false}) {
        FramePaint fp;
        fp.caption = QStringLiteral("PQRSW");
        const TitleState s = f.state(QSize(100, 60), active);
        const QImage img = paintFrame(f.skin, s, fp);
        ASSERT_EQ(img.size(), QSize(100, 60));
        const int c = active ? 255 : 128;
        EXPECT_EQ(px(img, 0, 40), qRgb(c, 0, 0));
        EXPECT_EQ(px(img, 99, 59), qRgb(c, 0, 0));
        EXPECT_EQ(px(img, 50, 58), qRgb(0, 0, c));
        EXPECT_EQ(px(img, 6, 1), qRgb(0, c, 0));
        // Client area untouched.
        EXPECT_EQ(qAlpha(img.pixel(50, 40)), 0);
        // Close button at W - 20, frame 1 active, frame 4 inactive, its key corner transparent.
        ASSERT_TRUE(fp.buttonVisible[0]);
        EXPECT_EQ(fp.buttonRects[0], QRect(80, 4, 10, 10));
        const int frame = active ? 1 : 4;
        EXPECT_EQ(px(img, 85, 8), qRgb(frame, frame, frame));
        EXPECT_EQ(px(img, 80, 4), qRgb(0, c, 0));
        EXPECT_EQ(fp.maxRightButtonLeft, 80);
        EXPECT_EQ(fp.title.size(), QSize(100, 24));
    }
    // A pressed button draws its state frame.
    FramePaint fp;
    fp.buttonStates = {2};
    const QImage pressed = paintFrame(f.skin, f.state(QSize(100, 60)), fp);
    EXPECT_EQ(px(pressed, 85, 8), qRgb(2, 2, 2));
}

TEST(SkinFrame, FrameKindTwoPaintsNothingAndRegionIsInnerOnly)
{
    FrameSkin f;
    f.skin.Left->Trans = 1;
    TitleState s = f.state(QSize(100, 60));
    s.frameKind = FrameNone;
    s.m = frameMetrics(f.skin, FrameNone, 0);
    FramePaint fp;
    const QImage img = paintFrame(f.skin, s, fp);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(windowRegion(f.skin, s, QImage()), QRegion(0, 0, 100, 60));
}

TEST(SkinFrame, RegionWholeWindowOrCutFromTransparentBorders)
{
    FrameSkin f;
    const TitleState s = f.state(QSize(100, 60));
    EXPECT_EQ(windowRegion(f.skin, s, QImage()), QRegion(0, 0, 100, 60));

    // Left border with a key column at x 0 over its top 8 rows (its top margin).
    QImage left = frames(4, 8, {qRgb(255, 0, 0), qRgb(128, 0, 0)});
    for (int y = 0; y < 4; ++y)
        left.setPixel(0, y, kKey);
    f.skin.Left->Map = left;
    f.skin.Left->Trans = 1;
    f.skin.Left->TopHeight = 4;
    f.skin.Left->BottomHeight = 0;
    // Top with a key pixel in its corner.
    QImage top = frames(8, 24, {qRgb(0, 255, 0), qRgb(0, 128, 0)}, true);
    top.setPixel(7, 0, kKey);
    f.skin.Top->Map = top;
    f.skin.Top->Trans = 1;
    f.skin.Top->LeftWidth = 0, f.skin.Top->RightWidth = 1;
    const QRegion r = windowRegion(f.skin, s, QImage());
    EXPECT_FALSE(r.contains(QPoint(0, 0)));
    EXPECT_FALSE(r.contains(QPoint(0, 3)));
    EXPECT_TRUE(r.contains(QPoint(0, 4)));
    EXPECT_TRUE(r.contains(QPoint(1, 0)));
    EXPECT_FALSE(r.contains(QPoint(94, 0)));  // the Top's right corner pixel at W - right - 1
    EXPECT_TRUE(r.contains(QPoint(93, 0)));
    EXPECT_TRUE(r.contains(QPoint(50, 30)));   // inner rectangle
    EXPECT_TRUE(r.contains(QPoint(99, 0)));    // Right is not transparent
    EXPECT_TRUE(r.contains(QPoint(50, 59)));

    // With a title of the last paint, the top strip follows it instead.
    FramePaint fp;
    QImage title = solid(100, 24, qRgb(0, 0, 0));
    title.setPixel(10, 5, kKey);
    const QRegion r2 = windowRegion(f.skin, s, title);
    EXPECT_FALSE(r2.contains(QPoint(10, 5)));
    EXPECT_TRUE(r2.contains(QPoint(94, 0)));
}

TEST(SkinImage, NineSlicePaintedSliceBySliceShowsTheComposedImage)
{
    // A frame whose every pixel differs; one whose edges and centre are each of one colour
    // (the centre the key colour); one of a single colour.
    QImage border = solid(9, 9, qRgb(40, 50, 60));
    for (int i = 0; i < 9; ++i) {
        border.setPixel(i, 0, qRgb(200, 10, 10));
        border.setPixel(i, 8, qRgb(10, 200, 10));
        border.setPixel(0, i, qRgb(10, 10, 200));
        border.setPixel(8, i, qRgb(90, 90, 90));
    }
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 7; ++x)
            border.setPixel(x, y, kKey);
    const struct {
        QImage frame;
        QMargins margins;
        QSize size;
    } cases[] = {
        {coords(12, 10), QMargins(3, 2, 4, 3), QSize(40, 31)},
        {coords(12, 10), QMargins(3, 2, 4, 3), QSize(5, 4)},       // smaller than the margins
        {coords(12, 10), QMargins(0, 0, 0, 0), QSize(25, 17)},
        {coords(12, 10), QMargins(6, 5, 6, 5), QSize(30, 20)},     // no middle in the frame
        {coords(12, 10), QMargins(9, 1, 9, 1), QSize(30, 20)},     // margins wider than it
        {border, QMargins(2, 2, 2, 2), QSize(300, 200)},
        {border, QMargins(1, 1, 1, 1), QSize(64, 3)},
        {solid(4, 4, kKey), QMargins(1, 1, 1, 1), QSize(20, 20)},
    };
    for (const auto &c : cases)
        for (bool tile : {false, true})
            for (bool transparent : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height() << " to " << c.size.width()
                                                << "x" << c.size.height() << " tile " << tile << " transparent "
                                                << transparent);
                const QRect r(QPoint(3, 2), c.size);
                QImage whole(c.size + QSize(6, 5), QImage::Format_ARGB32_Premultiplied);
                whole.fill(qRgb(7, 8, 9));
                QImage sliced = whole;
                {
                    QPainter p(&whole);
                    const QImage composed = composeNineSlice(c.size, c.frame, c.margins, tile);
                    p.setCompositionMode(transparent ? QPainter::CompositionMode_SourceOver
                                                     : QPainter::CompositionMode_Source);
                    p.drawImage(r.topLeft(), transparent ? keyToAlpha(composed) : composed);
                }
                {
                    QPainter p(&sliced);
                    paintNineSlice(p, r, c.frame, c.margins, tile, transparent);
                    EXPECT_EQ(p.compositionMode(), QPainter::CompositionMode_SourceOver);
                }
                EXPECT_EQ(sliced, whole);
            }
}

TEST(SkinFrame, StripsOverTheWindowShowWhatTheWholeImageShows)
{
    FrameSkin f;
    for (int variant = 0; variant < 3; ++variant) {
        if (variant == 1)
            f.skin.Top->Map = QImage();  // no title image: the caption over the window itself
        if (variant == 2)
            f.skin.Bottom->Map = QImage();
        // A window, one narrower than its side borders, one lower than its title.
        for (const QSize size : {QSize(100, 60), QSize(7, 40), QSize(60, 20)})
            for (bool active : {true, false}) {
                SCOPED_TRACE(testing::Message() << "variant " << variant << " " << size.width() << "x"
                                                << size.height() << " active " << active);
                const TitleState s = f.state(size, active);
                FramePaint wholePaint, stripPaint;
                wholePaint.caption = stripPaint.caption = QStringLiteral("PQRSW 脱机下载器");
                const QImage frame = paintFrame(f.skin, s, wholePaint);
                const FrameStrips strips = paintFrameStrips(f.skin, s, stripPaint);
                EXPECT_EQ(stripPaint.buttonRects, wholePaint.buttonRects);
                EXPECT_EQ(stripPaint.title, wholePaint.title);
                QImage viaWhole(size, QImage::Format_ARGB32_Premultiplied);
                viaWhole.fill(qRgb(30, 60, 90));
                QImage viaStrips = viaWhole;
                QPainter(&viaWhole).drawImage(0, 0, frame);
                QPainter p(&viaStrips);
                drawFrameStrips(p, strips);
                p.end();
                // Alike but for the rounding of the caption's half-transparent edge pixels over
                // the window itself (the whole image holds them unpremultiplied once more).
                int most = 0;
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x) {
                        const QRgb a = viaStrips.pixel(x, y), b = viaWhole.pixel(x, y);
                        most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                         std::abs(qBlue(a) - qBlue(b))});
                    }
                EXPECT_LE(most, variant == 1 ? 2 : 0);
                // No strip is larger than its part of the frame.
                EXPECT_LE(strips.title.height(), s.m.top);
                EXPECT_LE(strips.left.width(), s.m.left);
                EXPECT_LE(strips.bottom.height(), s.m.bottom);
            }
    }
}
