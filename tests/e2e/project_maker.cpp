// Writes the project a colleague would hand over for a model of the shipped databases: the
// window (never shown) picks the model as a project naming it would, opens a FLASH file with
// the family's own open command and saves the project.
//   e2e_project_maker <folder with chip/> <model> <flash.hex> <out.qzpro328>
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: e2e_project_maker <folder with chip/> <model> <flash.hex> <out.qzpro328>\n");
        return 2;
    }
    const QString exeDir = QString::fromLocal8Bit(argv[1]), model = QString::fromLocal8Bit(argv[2]);
    const QString flash = QString::fromLocal8Bit(argv[3]), out = QString::fromLocal8Bit(argv[4]);
    QTemporaryDir settings;
    platform::AppPaths::setExeDirOverride(exeDir);
    platform::AppPaths::setSettingsDirOverride(settings.path());
    setChipWorkbookFactory(&makeXlsChipWorkbook);
    platform::ScriptedDialogs dialogs;
    platform::setDialogs(&dialogs);
    int rc = 0;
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
            std::fprintf(stderr, "message: %s\n", qPrintable(m));
        if (!QFileInfo::exists(out)) {
            std::fprintf(stderr, "no project was written\n");
            rc = 1;
        }
    }
    platform::setDialogs(nullptr);
    return rc;
}
