#pragma once
// A skin made in memory for the window and control tests: every element a strip of solid
// frames, so a pixel tells which frame was drawn.
#include "SkinData.h"

#include <QImage>

#include <memory>
#include <vector>

namespace skinfixture {

inline const QRgb kKey = qRgb(0xFF, 0, 0xFF);

// n frames side by side (or stacked), frame k a solid colour colours[k-1].
inline QImage frames(int fw, int fh, const std::vector<QRgb> &colours, bool stacked = false)
{
    const int n = int(colours.size());
    QImage image(stacked ? fw : fw * n, stacked ? fh * n : fh, QImage::Format_RGB32);
    for (int k = 0; k < n; ++k)
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x)
                image.setPixel(stacked ? x : k * fw + x, stacked ? k * fh + y : y, colours[std::size_t(k)]);
    return image;
}

// Frame colours: frame k of element e is qRgb(e, k, 0) for the controls, so one pixel
// names the element and frame.
inline QRgb fc(int element, int frame)
{
    return qRgb(element, frame * 40, 0);
}

inline std::vector<QRgb> numbered(int element, int n)
{
    std::vector<QRgb> c;
    for (int k = 1; k <= n; ++k)
        c.push_back(fc(element, k));
    return c;
}

enum Element { EButtons = 10, ECheck = 20, ERadio = 30, ESunk = 40, ECombo = 50, EExtra = 60, EStatus = 70,
               EProgress = 80, ETabs = 90, ETabBorder = 100, EChunk = 110, EScroll = 130, ETrack = 140,
               EThumb = 150, ESlider = 160, EUpDown = 170, EHeader = 180 };

// Borders: Left 4 and Right 5 wide, Top 24 and Bottom 3 high, frame 1 active, 2 inactive
// (Left/Right red shades, Top green, Bottom blue). Title buttons: Close (Action 0), Max
// (Action 1, not maximized), Restore (Action 1, maximized), each 10 x 10 with 4 frames.
inline std::unique_ptr<TSkinData> makeSkin()
{
    auto skin = std::make_unique<TSkinData>();
    TSkinData &s = *skin;
    s.Left->Map = frames(4, 8, {qRgb(255, 0, 0), qRgb(128, 0, 0)});
    s.Right->Map = frames(5, 8, {qRgb(254, 0, 0), qRgb(127, 0, 0)});
    s.Top->Map = frames(8, 24, {qRgb(0, 255, 0), qRgb(0, 128, 0)}, true);
    s.Bottom->Map = frames(8, 3, {qRgb(0, 0, 255), qRgb(0, 0, 128)}, true);
    for (auto *e : {s.Left.get(), s.Right.get(), s.Top.get(), s.Bottom.get()})
        e->Frame = 2, e->Trans = 0, e->Tile = 1;
    s.Colours.ButtonFace = 0xC0C0C0;
    s.Colours.ButtonText = 0x000000;
    s.Colours.ButtonShadow = 0x808080;
    s.Colours.TitleTextActive = 0xFFFFFF;
    s.Colours.TitleTextNoActive = 0x808080;
    auto button = [&](const char *name, int action, int x, int vis, int base) {
        auto b = std::make_unique<TDataSkinSysButton>(QString::fromLatin1(name));
        b->Action = action, b->Align = 1, b->Xcoord = x, b->Ycoord = 4;
        b->Visibility = b->Visibility1 = vis;
        b->Frame = 4;
        b->Map = frames(10, 10, {qRgb(base, 1, 1), qRgb(base, 2, 2), qRgb(base, 3, 3), qRgb(base, 4, 4)});
        s.TitleButtons.push_back(std::move(b));
    };
    button("Button.Close", 0, 20, 0, 11);
    button("Button.Max", 1, 34, 2, 12);
    button("Button.Restore", 1, 34, 1, 13);

    s.Buttons->Map = frames(8, 8, numbered(EButtons, 5));
    s.Buttons->Frame = 5;
    s.Buttons->LeftWidth = s.Buttons->RightWidth = s.Buttons->TopHeight = s.Buttons->BottomHeight = 2;
    s.Buttons->NormalColour2 = 0x000001;
    s.Buttons->MouseOverColour2 = 0x000002;
    s.Buttons->PressedColour2 = 0x000003;
    s.Buttons->CheckButton = frames(13, 13, numbered(ECheck, 4));
    s.Buttons->CheckButtonFrame = 4;
    s.Buttons->RadioButton = frames(13, 13, numbered(ERadio, 4));
    s.Buttons->RadioButtonFrame = 4;

    s.SunkEdge = std::make_unique<TDataSkinObject>(QStringLiteral("SunkEdge"));
    s.SunkEdge->Map = frames(6, 6, numbered(ESunk, 4));
    s.SunkEdge->Frame = 4;
    s.SunkEdge->LeftWidth = s.SunkEdge->RightWidth = s.SunkEdge->TopHeight = s.SunkEdge->BottomHeight = 2;
    s.ComboButton = std::make_unique<TDataSkinBorder>(QStringLiteral("ComboButton"));
    QImage combo = frames(6, 6, numbered(ECombo, 4));
    combo.setPixel(0, 0, qRgb(1, 2, 3));  // marks the left edge of frame 1
    s.ComboButton->Map = combo;
    s.ComboButton->Map2 = combo.convertToFormat(QImage::Format_RGB888).mirrored(true, false);
    s.ComboButton->Frame = 4;
    s.ExtraImages = std::make_unique<TDataSkinObject>(QStringLiteral("ExtraImages"));
    s.ExtraImages->Map = frames(4, 4, numbered(EExtra, 5));
    s.ExtraImages->Frame = 5;
    s.StatusBarEdges = std::make_unique<TDataSkinBorder>(QStringLiteral("StatusBarEdges"));
    s.StatusBarEdges->Map = frames(6, 6, numbered(EStatus, 3));
    s.StatusBarEdges->Frame = 3;
    s.Progress = std::make_unique<TDataSkinBorder>(QStringLiteral("Progress"));
    s.Progress->Map = frames(6, 6, numbered(EProgress, 2));
    s.Progress->Map2 = frames(3, 6, {fc(EChunk, 1)});
    s.Progress->Frame = 2;
    s.Tabs = std::make_unique<TDataSkinBorder>(QStringLiteral("Tabs"));
    s.Tabs->Map = frames(8, 8, numbered(ETabs, 5));
    s.Tabs->Map2 = frames(8, 8, {fc(ETabBorder, 1)});
    s.Tabs->Frame = 5;
    auto element = [](const char *name, int id, int n) {
        auto e = std::make_unique<TDataSkinObject>(QString::fromLatin1(name));
        e->Map = frames(4, 4, numbered(id, n));
        e->Frame = n;
        return e;
    };
    // fc() keeps frame * 40 below 256: the scroll-bar strip of 23 frames uses its own colours.
    s.Scrollbar = std::make_unique<TDataSkinObject>(QStringLiteral("Scrollbar"));
    {
        std::vector<QRgb> c;
        for (int k = 1; k <= 23; ++k)
            c.push_back(qRgb(EScroll, k, 7));
        s.Scrollbar->Map = frames(4, 4, c);
        s.Scrollbar->Frame = 23;
    }
    s.HorzScroll = element("HorzScroll", ETrack, 4);
    s.VertScroll = element("VertScroll", ETrack, 4);
    s.HorzScrollThumb = element("HorzScrollThumb", EThumb, 3);
    s.VertScrollThumb = element("VertScrollThumb", EThumb, 3);
    s.TrackbarThumbHorz = element("Trackbar.ThumbHorz", ESlider, 5);
    s.TrackbarThumbVert = element("Trackbar.ThumbVert", ESlider, 5);
    s.Headerbar = element("Headerbar", EHeader, 5);
    s.UpDownVert = std::make_unique<TDataSkinBorder>(QStringLiteral("UpDown.Vert"));
    {
        std::vector<QRgb> c;
        for (int k = 1; k <= 8; ++k)
            c.push_back(qRgb(EUpDown, k, 9));
        s.UpDownVert->Map = frames(4, 4, c);
        s.UpDownVert->Frame = 8;
    }
    s.ButtonFaceBrush = QBrush(SkinColourToQColor(s.Colours.ButtonFace));
    s.Empty = false;
    return skin;
}

} // namespace skinfixture
