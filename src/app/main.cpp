#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"

#include "programmer/EmulatedProgrammer.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pqrsw"));
    // The chip databases are read with the program's workbook component.
    setChipWorkbookFactory(&makeXlsChipWorkbook);
    TForm1 w;
    w.show();
    // The programmer's disks (or the emulated programmer named by PQRSW_EMULATED_PROGRAMMER).
    QString error;
    if (auto bus = CreateDeviceEnumerator(&error))
        w.StartProgrammerDetection(std::move(bus));
    else if (!error.isEmpty())
        w.appendLog(error);
    return app.exec();
}
