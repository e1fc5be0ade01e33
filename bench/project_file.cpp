// Projects and start-up: saving and opening a project of 1 MiB and 16 MiB of FLASH through the
// window, and start-up (window made, settings file of 16 MiB read, editors loaded). With
// PQRSW_BENCH_OUT set, the projects are left there for bench/project_file.sh, which times
// python3-xlrd reading the same files.
//
//   bench_project_file --open <model> <project file>
// is one whole process as a user runs it: a window with the model chosen opens the project once
// (for the peak memory and the wall time of the process).
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

const char *kDatabase = R"(database STM32
model STM32BENCH1M
  flash = 8000000 80FFFFF
  blank = FF
model STM32BENCH16M
  flash = 8000000 8FFFFFF
  blank = FF
)";

struct Setup {
    QTemporaryDir dir;
    platform::ScriptedDialogs dialogs;
    QString out;
    Setup()
    {
        QDir(dir.path()).mkpath(QStringLiteral("exe/chip"));
        platform::AppPaths::setExeDirOverride(dir.filePath(QStringLiteral("exe")));
        platform::AppPaths::setSettingsDirOverride(dir.filePath(QStringLiteral("exe")));
        chipdb::WriteChipDatabase(chipdb::ParseChipDbSource(QString::fromUtf8(kDatabase), QStringLiteral("b.chip")).Book,
                                  dir.filePath(QStringLiteral("exe/chip/system_STM32.kfl")));
        setChipWorkbookFactory(&makeXlsChipWorkbook);
        platform::setDialogs(&dialogs);
        out = qEnvironmentVariable("PQRSW_BENCH_OUT");
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

// A window with the model chosen and its FLASH full of varied bytes.
std::unique_ptr<TForm1> windowWith(AppState &state, const QString &model)
{
    auto form = std::make_unique<TForm1>(state);
    state.gChipFamily = QStringLiteral("STM32");
    state.gChipDbFileName = QStringLiteral("system_STM32.kfl");
    form->LoadFamilyChipList(form->chipDatabasePath());
    form->cbb1->setCurrentIndex(form->cbb1->findText(model));
    form->cbb1Change();
    // Firmware-like bytes with no repeating rows (a repeating pattern would make the shared
    // strings of the file tiny).
    QByteArray data(state.gFlashSize, Qt::Uninitialized);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (qsizetype i = 0; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = char(x >> 24);
    }
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    form->HexEditorEx1->LoadFromStream(stream);
    state.gFlashUsed = std::uint32_t(state.gFlashSize);
    state.gFlashChecksum = 0;
    for (char c : data)
        state.gFlashChecksum += std::uint8_t(c);
    return form;
}

void BM_SaveProject(benchmark::State &st, const QString &model)
{
    AppState state;
    auto form = windowWith(state, model);
    const QString file = setup().dir.filePath(model + QStringLiteral(".qzpro328"));
    for (auto _ : st)
        if (!form->SaveProjectFile(file))
            st.SkipWithError("save failed");
    st.SetBytesProcessed(st.iterations() * state.gFlashSize);
    if (!setup().out.isEmpty())
        QFile::copy(file, QDir(setup().out).filePath(model + QStringLiteral(".qzpro328")));
}

void BM_OpenProject(benchmark::State &st, const QString &model)
{
    AppState state;
    auto form = windowWith(state, model);
    const QString file = setup().dir.filePath(model + QStringLiteral("-open.qzpro328"));
    form->SaveProjectFile(file);
    for (auto _ : st)
        if (!form->LoadProjectFile(file))
            st.SkipWithError("open failed");
    st.SetBytesProcessed(st.iterations() * state.gFlashSize);
}

void BM_StartUp16M(benchmark::State &st)
{
    {
        AppState state;
        auto form = windowWith(state, QStringLiteral("STM32BENCH16M"));
        form->SaveProjectFile(platform::AppPaths::settingsFile());
    }
    for (auto _ : st) {
        AppState state;
        TForm1 form(state);
        form.FormActivate();
        if (state.gFlashUsed != 0x1000000u)
            st.SkipWithError("settings not restored");
    }
    QFile::remove(platform::AppPaths::settingsFile());
}

} // namespace

// The window of a fresh process opens one project.
int openOnce(const QString &model, const QString &file)
{
    AppState state;
    TForm1 form(state);
    state.gChipFamily = QStringLiteral("STM32");
    state.gChipDbFileName = QStringLiteral("system_STM32.kfl");
    form.LoadFamilyChipList(form.chipDatabasePath());
    form.cbb1->setCurrentIndex(form.cbb1->findText(model));
    form.cbb1Change();
    if (!form.LoadProjectFile(file)) {
        std::fprintf(stderr, "%s: the project did not open\n", qPrintable(file));
        return 1;
    }
    std::printf("opened %s: %u bytes of FLASH used\n", qPrintable(file), unsigned(state.gFlashUsed));
    return 0;
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setup();
    if (argc == 4 && std::strcmp(argv[1], "--open") == 0) {
        const int rc = openOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        platform::setDialogs(nullptr);
        return rc;
    }
    benchmark::Initialize(&argc, argv);
    for (const char *m : {"STM32BENCH1M", "STM32BENCH16M"}) {
        const QString model = QString::fromLatin1(m);
        benchmark::RegisterBenchmark((std::string("SaveProject/") + m).c_str(), BM_SaveProject, model)
            ->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark((std::string("OpenProject/") + m).c_str(), BM_OpenProject, model)
            ->Unit(benchmark::kMillisecond)->Iterations(3);
    }
    benchmark::RegisterBenchmark("StartUp/settings16M", BM_StartUp16M)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::setDialogs(nullptr);
    return 0;
}
