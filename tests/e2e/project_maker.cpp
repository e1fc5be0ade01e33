// Writes the project a colleague would hand over for a model of the shipped databases: the
// window (never shown) picks the model as a project naming it would, opens a FLASH file with
// the family's own open command and saves the project. More models and projects may follow: one
// run makes them all (each in a window of its own).
//   e2e_project_maker <folder with chip/> <model> <flash.hex> <out.qzpro328> [<model> <out.qzpro328>]...
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The project of one model: 0 when it was written.
int makeProject(platform::ScriptedDialogs &dialogs, const QString &model, const QString &flash, const QString &out)
{
    AppState state;
    TForm1 form(state);
    form.SelectFamilyFromProjectModel(model);
    if (state.gChipIndex < 0) {
        std::fprintf(stderr, "model %s not found\n", qPrintable(model));
        return 1;
    }
    form.cbb1->setCurrentIndex(state.gChipIndex);
    form.cbb1Change();
    dialogs.shown.clear();
    dialogs.answerFile(flash);
    if (state.gChipFamily == QLatin1String("NRF5"))
        form.nRFOpenClick(1);  // the application file
    else if (state.gChipFamily == QLatin1String("CC25"))
        form.TICCOpenAPPFileClick();
    else {
        form.btnOpenRegionClick(0);
        form.btn2Click();
    }
    dialogs.answerFile(out);
    dialogs.answerMessage(platform::MsgResult::Ok);
    form.btnSaveProClick();
    for (const QString &m : dialogs.messages())
        std::fprintf(stderr, "%s: message: %s\n", qPrintable(model), qPrintable(m));
    if (!QFileInfo::exists(out)) {
        std::fprintf(stderr, "%s: no project was written\n", qPrintable(model));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 5 || (argc - 5) % 2 != 0) {
        std::fprintf(stderr, "usage: e2e_project_maker <folder with chip/> <model> <flash.hex> <out.qzpro328> "
                             "[<model> <out.qzpro328>]...\n");
        return 2;
    }
    const QString exeDir = QString::fromLocal8Bit(argv[1]), flash = QString::fromLocal8Bit(argv[3]);
    QTemporaryDir settings;
    platform::AppPaths::setExeDirOverride(exeDir);
    platform::AppPaths::setSettingsDirOverride(settings.path());
    setChipWorkbookFactory(&makeXlsChipWorkbook);
    platform::ScriptedDialogs dialogs;
    platform::setDialogs(&dialogs);
    int rc = makeProject(dialogs, QString::fromLocal8Bit(argv[2]), flash, QString::fromLocal8Bit(argv[4]));
    for (int i = 5; rc == 0 && i + 1 < argc; i += 2)
        rc = makeProject(dialogs, QString::fromLocal8Bit(argv[i]), flash, QString::fromLocal8Bit(argv[i + 1]));
    platform::setDialogs(nullptr);
    return rc;
}
