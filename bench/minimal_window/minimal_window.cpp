// The yardstick of the start-up bench: the smallest Qt Widgets program that shows a window, of
// the main window's size (1280 x 720), linked to nothing but Qt Widgets. It ends once the
// window has been painted, so that it can be timed as a whole process offscreen too.
#include <QApplication>
#include <QTimer>
#include <QWidget>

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
    w.show();
    return app.exec();
}
