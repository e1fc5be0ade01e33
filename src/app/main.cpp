#include "TestProbe.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"

#include "fileimport/StartAddressDialog.h"
#include "platform/AppPaths.h"
#include "platform/InstanceLock.h"
#include "platform/QtTranslations.h"
#include "platform/TerminationSignal.h"
#include "programmer/EmulatedProgrammer.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pqrsw"));
    // Standard buttons and file dialogs in the desktop's language.
    platform::InstallQtTranslations(app);
    // Scripts that drive the real program read its windows through this (only when asked).
    StartTestProbeFromEnvironment(&app);
    // One program per settings file: a second one would overwrite the first one's settings.
    const std::unique_ptr<platform::InstanceLock> settingsLock =
        platform::ClaimSettingsFolder(platform::AppPaths::settingsFile());
    if (!settingsLock)
        return 1;
    // The chip databases are read with the program's workbook component.
    setChipWorkbookFactory(&makeXlsChipWorkbook);
    TForm1 w;
    // A session that ends or a Ctrl+C closes the window as the user would, so settings are saved.
    platform::OnTerminationSignal(&w, [&w] { w.close(); });
    w.show();
    // The start-address dialog exists beside the main window for the program's life; made once
    // the window is on the screen (it stays hidden, and the window's start-up runs later still).
    TForm2 form2(w.state().gChip.FlashStart, &w);
    // The programmer's disks (or the emulated programmer named by PQRSW_EMULATED_PROGRAMMER).
    QString error;
    if (auto bus = CreateDeviceEnumerator(&error))
        w.StartProgrammerDetection(std::move(bus));
    // A backing file the emulated programmer cannot use as it is (no disk: it works in memory;
    // not writable: every download fails) is said at start, in the log and in a box.
    if (!error.isEmpty())
        w.ReportProgrammerProblem(error);
    return app.exec();
}
