// Keys the main window takes from its controls: Return (or Enter) on a focused button presses
// it, as Space does. A push button outside a dialog passes Return on to its parents, so without
// this the download button, reached with Tab, would not answer the key a user presses first.
#include "MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

void TForm1::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier && !event->isAutoRepeat()) {
        QWidget *focus = QApplication::focusWidget();
        auto *button = qobject_cast<QAbstractButton *>(focus);
        if (button && (qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button))
            && button->isEnabled() && button->isVisible() && isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}
