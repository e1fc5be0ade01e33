// The program's own skin. Goals:
//   BM_SkinLoad                    the embedded archive unpacked, its description parsed and its
//                                  bitmaps loaded, as at start-up (goal: under 5 ms)
//   BM_ResizeStep/W/H              one resize step of the skinned frame: the frame painted (as
//                                  its strips, as the window paints it) and the window region
//                                  rebuilt (goal: under 16 ms at 3840 x 2160, under 4 ms at
//                                  1920 x 1080)
//   BM_WindowStart/skinned|plain   the main window made, shown and painted, in process (plain:
//                                  with the skin resource taken away)
//
//   bench_skin --start skinned|plain
// is one whole process that starts the main window as the program does (skinned, or plain with
// the skin resource taken away) and ends once it is painted; bench/skin_startup.sh times them
// beside the program itself and a minimal Qt window (goal: the skinned start no more than 50 ms
// slower than the plain one).
#include "mainwindow/MainWindow.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"
#include "skin/SkinForm.h"
#include "skin/SkinPaint.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>

// The compiled-in skin resource taken away (the window then starts plain) or given back.
static void withoutSkinResource(bool without)
{
    if (without)
        Q_CLEANUP_RESOURCE(pqrsw_skin);
    else
        Q_INIT_RESOURCE(pqrsw_skin);
}

namespace {

struct Setup {
    QTemporaryDir dir;
    platform::ScriptedDialogs dialogs;
    Setup()
    {
        QDir(dir.path()).mkpath(QStringLiteral("exe/chip"));
        platform::AppPaths::setExeDirOverride(dir.filePath(QStringLiteral("exe")));
        platform::AppPaths::setSettingsDirOverride(dir.filePath(QStringLiteral("exe")));
        platform::setDialogs(&dialogs);
    }
    ~Setup() { platform::setDialogs(nullptr); }
};

void BM_SkinLoad(benchmark::State &st)
{
    for (auto _ : st) {
        TSkinData skin;
        if (!skin.LoadStoredSkin(TSkinData::StoredSkinPath()))
            st.SkipWithError("the skin did not load");
        benchmark::DoNotOptimize(skin.Left->Map.constBits());
    }
}

void BM_ResizeStep(benchmark::State &st)
{
    TSkinData skin;
    if (!skin.LoadStoredSkin(TSkinData::StoredSkinPath())) {
        st.SkipWithError("the skin did not load");
        return;
    }
    skinpaint::TitleState s;
    s.m = skinpaint::frameMetrics(skin, 0, 0);
    s.boxBits = skinpaint::BoxMaximize | skinpaint::BoxMinimize | skinpaint::BoxSystemMenu;
    skinpaint::FramePaint fp;
    fp.caption = QStringLiteral("PQRSW 脱机下载器 - 主页");
    const int w = int(st.range(0)), h = int(st.range(1));
    int step = 0;
    for (auto _ : st) {
        // Each step one pixel different, as a drag gives.
        s.size = QSize(w - (step & 1), h - (step & 1));
        ++step;
        // The frame as the window paints it: its strips.
        const skinpaint::FrameStrips frame = skinpaint::paintFrameStrips(skin, s, fp);
        const QRegion region = skinpaint::windowRegion(skin, s, fp.title);
        benchmark::DoNotOptimize(frame.title.constBits());
        benchmark::DoNotOptimize(region.rectCount());
    }
}

// Sees the window's first paint (installed after the skinner, it sees the paint first).
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The window made and shown until it is painted (skinned: with its frame fitted).
void startWindow()
{
    AppState state;
    TForm1 form(state);
    FirstPaint paint;
    form.installEventFilter(&paint);
    form.show();
    QElapsedTimer waited;
    waited.start();
    while (!paint.painted && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();  // the paint flushed to the screen
    form.removeEventFilter(&paint);
    if (!paint.painted)
        std::fprintf(stderr, "the window was not painted\n");
    if (TSkinForm *f = TSkinForm::of(&form); f && f->Phase != TSkinForm::PhaseSkinned)
        std::fprintf(stderr, "the skinned frame was not fitted\n");
}

void BM_WindowStart(benchmark::State &st)
{
    for (auto _ : st)
        startWindow();
}

void BM_WindowStartPlain(benchmark::State &st)
{
    withoutSkinResource(true);
    for (auto _ : st)
        startWindow();
    withoutSkinResource(false);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool start = argc == 3 && std::strcmp(argv[1], "--start") == 0;
    QApplication app(argc, argv);
    Setup setup;
    if (start) {
        if (std::strcmp(argv[2], "plain") == 0)
            withoutSkinResource(true);  // the same program without its skin
        startWindow();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("BM_SkinLoad", BM_SkinLoad)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ResizeStep", BM_ResizeStep)
        ->Args({1920, 1080})
        ->Args({3840, 2160})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WindowStart/skinned", BM_WindowStart)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("BM_WindowStart/plain", BM_WindowStartPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
