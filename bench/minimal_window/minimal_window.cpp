// The yardstick of the start-up bench: the smallest Qt Widgets program that shows a window, of
// the main window's size (1280 x 720), linked to nothing but Qt Widgets. It ends once the
// window has been painted, so that it can be timed as a whole process offscreen too.
//   bench_minimal_window          an empty window: no font is ever read
//   bench_minimal_window --text   the same with one line of text in the program's language, so
//                                 that the start reads the system's fonts and shapes Chinese text
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent *e) override
    {
        const bool done = QWidget::event(e);
        if (e->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            // Once the paint is flushed to the screen.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return done;
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window w;
    w.resize(1280, 720);
    if (argc == 2 && std::strcmp(argv[1], "--text") == 0)
        (new QLabel(QStringLiteral("PQRSW 多路脱机编程器 V28"), &w))->move(10, 10);
    w.show();
    return app.exec();
}
