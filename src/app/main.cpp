#include "mainwindow/MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pqrsw"));
    TForm1 w;
    w.show();
    return app.exec();
}
