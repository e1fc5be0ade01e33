// The program's own skin as it is embedded: it loads with every element the window's painting
// reads, its bitmaps are clean 24-bit images with an exact key colour, Pillow reads them as we
// do, a window and its controls show the authored pixels, and a damaged archive leaves the
// window plain.
#include "SkinControls.h"
#include "SkinForm.h"
#include "SkinPack.h"
#include "SkinReader.h"
#include "TestSupport.h"
#include "WriteFile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <map>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using testsupport::writeFile;

QRgb px(const QImage &img, int x, int y)
{
    return img.pixel(x, y) | 0xFF000000u;
}

const QRgb kKey = qRgb(0xFF, 0, 0xFF);

// The members of the embedded archive.
const TSkinReader &shipped()
{
    static TSkinReader reader;
    static const bool loaded = reader.LoadFromStream(readFile(TSkinData::StoredSkinPath()));
    EXPECT_TRUE(loaded) << reader.lastError().toStdString();
    return reader;
}

QStringList bitmapNames()
{
    QStringList names;
    for (const QString &n : shipped().names())
        if (n.endsWith(QLatin1String(".bmp")))
            names << n;
    return names;
}

// Every bitmap of the archive as Pillow decodes it (written back as PPM, which Qt reads
// without its BMP code).
const std::map<QString, QImage> &pillowImages()
{
    static std::map<QString, QImage> images;
    static bool done = false;
    if (done)
        return images;
    done = true;
    static QTemporaryDir dir;
    QStringList files;
    for (const QString &name : bitmapNames()) {
        QByteArray data;
        shipped().ExtractFile(name, data);
        writeFile(dir.filePath(name), data);
        files << dir.filePath(name);
    }
    const auto r = testsupport::runPython(QStringLiteral(
        "import sys\n"
        "from PIL import Image\n"
        "for f in sys.argv[1:]:\n"
        "    im = Image.open(f)\n"
        "    assert im.format == 'BMP' and im.mode == 'RGB', (f, im.format, im.mode)\n"
        "    im.save(f + '.ppm')\n"), files);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString &name : bitmapNames())
        images[name] = QImage(dir.filePath(name) + QStringLiteral(".ppm"), "PPM").convertToFormat(QImage::Format_RGB32);
    return images;
}

// Frame k (from 1) of n of an authored bitmap, side by side or stacked.
QImage authored(const QString &name, int n = 1, int k = 1, bool stacked = false)
{
    const QImage &img = pillowImages().at(name);
    if (stacked)
        return img.copy(0, (k - 1) * img.height() / n, img.width(), img.height() / n);
    return img.copy((k - 1) * img.width() / n, 0, img.width() / n, img.height());
}

bool havePillow()
{
    return testsupport::runPython(QStringLiteral("import PIL")).exitCode == 0;
}

} // namespace

TEST(OwnSkin, LoadsFromTheProgramWithEveryElementThePaintingReads)
{
    TSkinData d;
    ASSERT_TRUE(d.LoadStoredSkin(TSkinData::StoredSkinPath()));
    EXPECT_FALSE(d.Empty);
    EXPECT_EQ(d.SkinName, QStringLiteral("PQRSW Slate"));
    // Borders: 4 pixels at the sides and bottom, a 30-pixel title; two frames each.
    EXPECT_EQ(skinpaint::frameMetrics(d, 0, 0).left, 4);
    EXPECT_EQ(skinpaint::frameMetrics(d, 0, 0).right, 4);
    EXPECT_EQ(skinpaint::frameMetrics(d, 0, 0).top, 30);
    EXPECT_EQ(skinpaint::frameMetrics(d, 0, 0).bottom, 4);
    for (const TDataSkinBorder *b : {d.Left.get(), d.Right.get(), d.Top.get(), d.Bottom.get()})
        EXPECT_EQ(b->Frame, 2) << b->SectionName.toStdString();
    EXPECT_EQ(d.Left->TopHeight, 30);  // the title's corners stay unstretched
    EXPECT_EQ(d.Title->TextAlignment, 1);
    EXPECT_EQ(d.TitleTextColour(true), 0xFFFFFF);

    QStringList buttons;
    for (const auto &b : d.TitleButtons) {
        if (b->Action >= 7 && b->Action <= 9)
            continue;  // the three MDI buttons every skin gets
        buttons << b->SectionName;
        EXPECT_EQ(b->Frame, 4);
        EXPECT_EQ(b->Map.size(), QSize(120, 22));
    }
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Button.Close"), QStringLiteral("Button.Max"),
                                    QStringLiteral("Button.Restore"), QStringLiteral("Button.Min")}));

    struct Element {
        const TDataSkinObject *e;
        int frames;
    } elements[] = {{d.Buttons.get(), 5},   {d.ComboButton.get(), 4}, {d.SunkEdge.get(), 4},
                    {d.ExtraImages.get(), 5}, {d.Tabs.get(), 5},      {d.StatusBarEdges.get(), 3},
                    {d.Progress.get(), 2}};
    for (const Element &el : elements) {
        ASSERT_NE(el.e, nullptr);
        SCOPED_TRACE(el.e->SectionName.toStdString());
        ASSERT_FALSE(el.e->Map.isNull());
        EXPECT_EQ(el.e->Frame, el.frames);
        EXPECT_EQ(el.e->Map.width() % el.frames, 0);
    }
    EXPECT_FALSE(d.Tabs->Map2.isNull());
    EXPECT_EQ(d.Buttons->RadioButton.size(), QSize(52, 13));
    EXPECT_EQ(d.Buttons->CheckButton.size(), QSize(52, 13));
    EXPECT_EQ(d.Buttons->RadioButtonFrame, 4);
    EXPECT_EQ(d.Colours.ButtonFace, 240 + 242 * 256 + 245 * 65536);
    // The program's menu glyph strip: Restore, Maximize, Minimize, Close.
    ASSERT_EQ(d.MenuImages.size(), 4);
    for (const QImage &g : d.MenuImages)
        EXPECT_EQ(g.size(), QSize(16, 16));
}

// Clean bitmaps: 24 bits per pixel, and no pixel near the key colour that is not exactly it
// (an antialiased edge would leave such pixels, which the region and transparent drawing
// would show as pink fringes).
TEST(OwnSkin, BitmapsAre24BitWithAnExactKeyColour)
{
    ASSERT_FALSE(bitmapNames().isEmpty());
    for (const QString &name : bitmapNames()) {
        SCOPED_TRACE(name.toStdString());
        QByteArray data;
        shipped().ExtractFile(name, data);
        ASSERT_GE(data.size(), 54);
        EXPECT_EQ(int(std::uint8_t(data[28])), 24);
        const QImage img = LoadSkinBmp(data);
        ASSERT_FALSE(img.isNull());
        int near = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = px(img, x, y);
                const int d = std::abs(qRed(c) - 255) + qGreen(c) + std::abs(qBlue(c) - 255);
                if (d > 0 && d < 160)
                    ++near;
            }
        EXPECT_EQ(near, 0);
    }
    // The key is where the window's corners are cut.
    TSkinData d;
    ASSERT_TRUE(d.LoadStoredSkin(TSkinData::StoredSkinPath()));
    EXPECT_EQ(px(d.Left->Map, 0, 0), kKey);
    EXPECT_EQ(px(d.Right->Map, 3, 0), kKey);
    EXPECT_NE(px(d.Left->Map, 0, 2), kKey);
}

TEST(OwnSkin, PillowReadsTheBitmapsAsWeDo)
{
    if (!havePillow())
        GTEST_SKIP() << "python3-pil is not installed";
    for (const QString &name : bitmapNames()) {
        SCOPED_TRACE(name.toStdString());
        QByteArray data;
        shipped().ExtractFile(name, data);
        const QImage ours = LoadSkinBmp(data).convertToFormat(QImage::Format_RGB32);
        const QImage theirs = pillowImages().at(name);
        ASSERT_EQ(ours.size(), theirs.size());
        int differ = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x)
                differ += px(ours, x, y) != px(theirs, x, y);
        EXPECT_EQ(differ, 0);
    }
}

// A window skinned with the shipped skin shows the authored pixels: borders, title strip,
// the close button over the title, the cut corners; and its controls show their bitmaps.
TEST(OwnSkin, SkinnedWindowAndControlsShowTheAuthoredPixels)
{
    if (!havePillow())
        GTEST_SKIP() << "python3-pil is not installed";
    TSkinData skin;
    ASSERT_TRUE(skin.LoadStoredSkin(TSkinData::StoredSkinPath()));
    QMainWindow window;
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *button = new QPushButton(QStringLiteral("确定"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(100, 30);
    auto *radio = new QRadioButton(QStringLiteral("单选"));
    auto *progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(50);
    progress->setFixedSize(200, 20);
    auto *tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("主页"));
    tabs->addTab(new QWidget, QStringLiteral("设置"));
    for (QWidget *w : std::initializer_list<QWidget *>{button, radio, progress, tabs})
        layout->addWidget(w);
    window.setCentralWidget(central);
    window.setWindowTitle(QStringLiteral("PQRSW"));
    window.resize(640, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *form = new TSkinForm(&window);
    form->Attach(&window, &skin);
    form->SkinningFinished();
    QApplication::processEvents();
    form->Active = true;
    const QImage frame = form->RenderFrame();
    const int W = frame.width(), H = frame.height();
    ASSERT_GT(W, 200);

    const QImage left = authored(QStringLiteral("left.bmp"), 2, 1);
    const QImage right = authored(QStringLiteral("right.bmp"), 2, 1);
    const QImage top = authored(QStringLiteral("top.bmp"), 2, 1, true);
    const QImage bottom = authored(QStringLiteral("bottom.bmp"), 2, 1, true);
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 4; ++x) {
            wrong += px(frame, x, y) != px(left, x, y);
            wrong += px(frame, W - 4 + x, y) != px(right, x, y);
            wrong += px(frame, x, H - 4 + (y % 4)) != px(left, x, left.height() - 4 + (y % 4));
        }
    for (int y = 0; y < 30; ++y)
        wrong += px(frame, 60, y) != px(top, 0, y);
    for (int y = 0; y < 4; ++y)
        wrong += px(frame, W / 2, H - 4 + y) != px(bottom, 0, y);
    EXPECT_EQ(wrong, 0);

    // The close button, transparent where its bitmap holds the key.
    const QImage close = authored(QStringLiteral("close.bmp"), 4, 1);
    int closeWrong = 0;
    for (int y = 0; y < close.height(); ++y)
        for (int x = 0; x < close.width(); ++x) {
            const QRgb want = px(close, x, y) == kKey ? px(top, 0, 4 + y) : px(close, x, y);
            closeWrong += px(frame, W - 36 + x, 4 + y) != want;
        }
    EXPECT_EQ(closeWrong, 0);
    // The caption is drawn in white, centred over the title (the light pixels' extent; the
    // centred width also holds the caption's leading blanks, a few pixels).
    int minX = W, maxX = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 100; x < W - 120; ++x)
            if (qGray(px(frame, x, y)) > 200) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GT(maxX, minX + 20);
    EXPECT_NEAR((minX + maxX) / 2.0, W / 2.0, 12.0);

    // The region leaves out the key-coloured corner pixels only.
    ASSERT_TRUE(form->RegionSet);
    EXPECT_FALSE(form->Region.contains(QPoint(0, 0)));
    EXPECT_FALSE(form->Region.contains(QPoint(W - 1, 0)));
    EXPECT_TRUE(form->Region.contains(QPoint(3, 0)));
    EXPECT_TRUE(form->Region.contains(QPoint(0, 2)));
    EXPECT_TRUE(form->Region.contains(QPoint(W - 1, H - 1)));
    EXPECT_TRUE(form->Region.contains(QPoint(W / 2, H / 2)));

    // Controls: the push button's normal frame (corners on the face colour), the radio
    // button's first cell, the gauge's two frames, the current tab's accent.
    const QRgb faceColour = qRgb(240, 242, 245);
    const QImage b = button->grab().toImage();
    const QImage b1 = authored(QStringLiteral("button.bmp"), 5, 1);
    EXPECT_EQ(px(b, 0, 0), faceColour);
    EXPECT_EQ(px(b, 1, 1), px(b1, 1, 1));
    EXPECT_EQ(px(b, 0, 15), px(b1, 0, 12));
    EXPECT_EQ(px(b, 99, 29 - 1), px(b1, 23, 22));

    const QImage r = radio->grab().toImage();
    const QImage cell = authored(QStringLiteral("radio.bmp"), 4, 1);
    const int cy = (r.height() - 13) / 2;
    int radioWrong = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x)
            radioWrong += px(r, x, cy + y) != px(cell, x, y);
    EXPECT_EQ(radioWrong, 0);

    // No row of the dispatch table takes a gauge; skinned as a "progress" kind it shows its
    // two frames.
    (new TSkinProgress(form))->AttachControl(progress, &skin, false);
    const QImage g = progress->grab().toImage();
    const QImage trough = authored(QStringLiteral("progress.bmp"), 2, 1), fill = authored(QStringLiteral("progress.bmp"), 2, 2);
    EXPECT_EQ(px(g, 0, 10), px(fill, 0, 6));
    EXPECT_EQ(px(g, 50, 10), px(fill, 6, 6));
    EXPECT_EQ(px(g, 150, 10), px(trough, 6, 6));
    EXPECT_EQ(px(g, 199, 10), px(trough, 11, 6));

    QTabBar *bar = tabs->tabBar();
    const QImage t = bar->grab().toImage();
    const QRect current = bar->tabRect(bar->currentIndex()), other = bar->tabRect(1);
    EXPECT_EQ(px(t, current.center().x(), current.top() + 1), px(authored(QStringLiteral("tabs.bmp"), 5, 2), 12, 1));
    EXPECT_EQ(px(t, other.center().x(), other.top() + 1), px(authored(QStringLiteral("tabs.bmp"), 5, 1), 12, 1));
}

// A damaged or incomplete archive: a log line, the component stays empty, and a window whose
// component failed keeps its own frame.
TEST(OwnSkin, DamagedArchiveLeavesTheWindowPlain)
{
    const QByteArray good = readFile(TSkinData::StoredSkinPath());
    ASSERT_FALSE(good.isEmpty());
    QByteArray bigger = good;
    bigger[3] = char(0x7F);  // states 2 GB unpacked
    QByteArray noBorders;
    {
        skinpack::Members m{{"a.ini", "[TitlebarSkin]\r\nSkinName=bare\r\n"}};
        noBorders = skinpack::packMembers(m);
    }
    struct Case {
        const char *name;
        QByteArray data;
        bool exists = true;
    } cases[] = {
        {"missing", {}, false},
        {"empty", {}},
        {"cut in half", good.left(good.size() / 2)},
        {"size beyond the data", bigger},
        {"no description", skinpack::packMembers({{"a.bmp", "BM"}})},
        {"no borders", noBorders},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.exists)
            writeFile(path, c.data);
        QMainWindow window;
        window.resize(300, 200);
        auto *skin = new TSkinData(&window);
        skin->SkinFormtype = TSkinFormType::sfDialog;
        EXPECT_FALSE(skin->LoadStoredSkin(path));
        EXPECT_TRUE(skin->Empty);
        skin->Loaded();
        QApplication::processEvents();
        EXPECT_EQ(TSkinForm::of(&window), nullptr);
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.mask().isEmpty());
    }
    // Bytes flipped anywhere: either refused, or a whole skin (never a frame without borders).
    for (const int at : {20, 200, int(good.size() / 3), int(good.size() - 10)}) {
        QByteArray flipped = good;
        flipped[at] = char(flipped[at] ^ 0xA5);
        const QString path = dir.filePath(QStringLiteral("flipped%1").arg(at));
        writeFile(path, flipped);
        TSkinData skin;
        const bool ok = skin.LoadStoredSkin(path);
        EXPECT_EQ(ok, !skin.Empty);
        if (ok)
            for (const TDataSkinBorder *b : {skin.Left.get(), skin.Right.get(), skin.Top.get(), skin.Bottom.get()})
                EXPECT_FALSE(b->Map.isNull());
    }
    // The good archive skins the window.
    QMainWindow window;
    window.resize(300, 200);
    auto *skin = new TSkinData(&window);
    skin->SkinFormtype = TSkinFormType::sfDialog;
    ASSERT_TRUE(skin->LoadStoredSkin(TSkinData::StoredSkinPath()));
    skin->Loaded();
    EXPECT_NE(TSkinForm::of(&window), nullptr);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

// The shipped archive's LHA twin, written beside it by the build, holds the same container.
TEST(OwnSkin, LhasaExtractsTheShippedArchive)
{
    const QString lha = QStandardPaths::findExecutable(QStringLiteral("lha"));
    if (lha.isEmpty())
        GTEST_SKIP() << "lhasa (lha) is not installed";
    QTemporaryDir dir;
    const QString twin = QStringLiteral(PQRSW_BINARY_DIR "/resources/skin/pqrsw.lzh");
    const auto x = testsupport::runProcess(lha, {QStringLiteral("xqw=") + dir.path(), twin});
    ASSERT_EQ(x.exitCode, 0) << x.err.toStdString();
    TSkinReader reader;
    QByteArray unpacked;
    ASSERT_TRUE(reader.Unpack(readFile(TSkinData::StoredSkinPath()), unpacked));
    EXPECT_TRUE(readFile(dir.filePath(QStringLiteral("skin.dat"))) == unpacked);
    // The embedded archive is the one the build packed.
    EXPECT_EQ(readFile(QStringLiteral(PQRSW_BINARY_DIR "/resources/skin/pqrsw.skn")), readFile(TSkinData::StoredSkinPath()));
}
