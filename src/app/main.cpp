#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pqrsw"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("PQRSW"));
    w.resize(1024, 720);
    w.show();
    return app.exec();
}
