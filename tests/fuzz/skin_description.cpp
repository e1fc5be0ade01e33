// Fuzz target: a skin's description and bitmaps. The first byte picks what the rest is:
//   0: a packed skin archive, loaded by the skin data component;
//   1: the description (.ini text), read against a fixed archive of small and damaged bitmaps;
//   2: one bitmap member, loaded and put through the bitmap operations.
// Loading never fails loudly, every frame count and margin it keeps is usable by the painting
// code (frames at least 1, element margins not negative), and memory stays bounded.
#include "skin/SkinPack.h"
#include "AllocationLimit.h"
#include "platform/Dialogs.h"
#include "skin/SkinData.h"
#include "skin/SkinReader.h"

#include <QBuffer>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

namespace {

QGuiApplication *app;
TSkinReader *archive;

QByteArray bmp(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(255, 0, 255));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return data;
}

void check(const TDataSkinObject *e)
{
    if (!e)
        return;
    if (e->Frame < 1 || e->LeftWidth < 0 || e->RightWidth < 0 || e->TopHeight < 0 || e->BottomHeight < 0)
        __builtin_trap();
}

void checkSkin(const TSkinData &s)
{
    if (s.Empty)
        return;
    const TDataSkinObject *elements[] = {
        s.Buttons.get(), s.Left.get(), s.Right.get(), s.Top.get(), s.Bottom.get(),
        s.Progress.get(), s.MenuBar.get(), s.GroupBoxEdge.get(), s.Toolbars.get(), s.Tabs.get(),
        s.StatusBarEdges.get(), s.ComboButton.get(), s.SunkEdge.get(), s.ExtraImages.get(),
        s.Headerbar.get(), s.MenuItem.get(), s.MenuBackground.get(), s.Scrollbar.get(),
        s.HorzScroll.get(), s.VertScroll.get(), s.HorzScrollThumb.get(), s.VertScrollThumb.get(),
        s.TrackbarThumbHorz.get(), s.TrackbarThumbVert.get(), s.TrackbarThumbLeft.get(),
        s.TrackbarThumbRight.get(), s.TrackbarThumbUp.get(), s.TrackbarThumbDown.get(),
        s.UpDownHorz.get(), s.UpDownVert.get()};
    for (const TDataSkinObject *e : elements)
        check(e);
    // The title's margins are text offsets and may be negative.
    if (s.Title->Frame < 1)
        __builtin_trap();
    for (const auto &b : s.TitleButtons)
        check(b.get());
    if (s.Buttons->RadioButtonFrame < 1 || s.Buttons->CheckButtonFrame < 1)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    app = new QGuiApplication(*argc, *argv);
    platform::setDialogs(new platform::ScriptedDialogs);
    QByteArray cut = bmp(30, 30);
    cut.truncate(100);
    archive = new TSkinReader;
    archive->LoadFromStream(skinpack::packMembers({
        {"skin.ini", ""},
        {"a.bmp", bmp(76, 20)},
        {"b.bmp", bmp(120, 10)},
        {"c.bmp", bmp(1, 1)},
        {"d.bmp", bmp(52, 13)},
        {"cut.bmp", cut},
        {"empty.bmp", ""},
        {"e.png", bmp(2, 2)},
    }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static_cast<platform::ScriptedDialogs &>(platform::dialogs()).shown.clear();
    const QByteArray rest = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: {
        // Unpacked members may be about 50 times the input; bitmaps decode to a few times that.
        fuzzlimit::Scope limit(size, 1 << 16);
        TSkinData skin;
        skin.SkinStream = rest;
        skin.LoadSkin();
        checkSkin(skin);
        break;
    }
    case 1: {
        fuzzlimit::Scope limit(size, 64);
        TSkinData skin;
        skin.ReadSkinIni(rest, archive);
        checkSkin(skin);
        break;
    }
    default: {
        fuzzlimit::Scope limit(size, 1024);
        QImage image = LoadSkinBmp(rest);
        if (!image.isNull() && (image.width() > 16384 || image.height() > 16384))
            __builtin_trap();
        if (!image.isNull() && qint64(image.width()) * image.height() < 1 << 16) {
            MirrorBitmapRows(image);
            FlipBitmapRows(image);
            RotateBitmapLeft(image);
            RotateBitmapRight(image);
        }
        break;
    }
    }
    return 0;
}
