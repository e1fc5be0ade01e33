// Choosing a chip model in the window (cbb1Change): the database read, the chip record, the
// option editor, the page list, the labels and the blank buffers loaded into the editors. Run
// with the shipped databases beside the benchmark (<build>/chip); the largest model of each is
// chosen, alternating with the smallest so that every choice really reconfigures the window.
#include "mainwindow/ChipFamilies.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <benchmark/benchmark.h>

namespace {

struct Models {
    QString database, largest, smallest;
};

std::vector<Models> shippedModels()
{
    std::vector<Models> out;
    const QDir chip(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../chip")));
    for (const QString &f : chip.entryList({QStringLiteral("system_*.kfl")}, QDir::Files, QDir::Name)) {
        auto book = makeXlsChipWorkbook();
        book->Read(chip.filePath(f));
        Models m{chip.filePath(f), {}, {}};
        std::int64_t most = -1, least = INT64_MAX;
        for (int i = 0; i < book->SheetCount(); ++i) {
            bool ok = false;
            const std::int64_t end = book->GetAsString(i, 3, 2).toLongLong(&ok, 16);
            const std::int64_t start = book->GetAsString(i, 3, 1).toLongLong(nullptr, 16);
            const std::int64_t size = ok ? end - start : 0;
            if (size > most)
                most = size, m.largest = book->SheetName(i);
            if (size < least)
                least = size, m.smallest = book->SheetName(i);
        }
        out.push_back(m);
    }
    return out;
}

void BM_ModelChoice(benchmark::State &st, const Models &m)
{
    platform::AppPaths::setExeDirOverride(QFileInfo(m.database).absolutePath() + QStringLiteral("/.."));
    setChipWorkbookFactory(&makeXlsChipWorkbook);
    platform::ScriptedDialogs dialogs;
    platform::setDialogs(&dialogs);
    AppState state;
    TForm1 form(state);
    const TFamilyFromModel f = FamilyFromStoredModel(m.largest, {});
    state.gChipFamily = f.Identity.Family;
    state.gChipFamily2 = f.Identity.Family2;
    state.gChipFamily3 = f.Identity.Family3;
    state.gChipDbFileName = f.Identity.DbFileName;
    form.LoadFamilyChipList(form.chipDatabasePath());
    st.SetLabel((m.largest + QStringLiteral(" (") + QFileInfo(m.database).fileName() + QStringLiteral(")")).toStdString());
    bool large = false;
    for (auto _ : st) {
        st.PauseTiming();
        large = !large;
        form.cbb1->setCurrentIndex(form.cbb1->findText(large ? m.largest : m.smallest));
        st.ResumeTiming();
        form.cbb1Change();
        if (!dialogs.shown.empty()) {
            st.SkipWithError(dialogs.shown[0].text.toStdString().c_str());
            break;
        }
    }
    platform::setDialogs(nullptr);
    setChipWorkbookFactory(nullptr);
    platform::AppPaths::setExeDirOverride(QString());
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const Models &m : shippedModels())
        benchmark::RegisterBenchmark(("ModelChoice/" + QFileInfo(m.database).baseName()).toStdString().c_str(),
                                     BM_ModelChoice, m)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
