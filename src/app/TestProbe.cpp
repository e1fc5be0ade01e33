/*
 * Turns the visible windows of the running program into text, one tab-separated record per line,
 * and keeps a file up to date with it. A timer in the probe object asks for a snapshot, which puts
 * the active window and the focused widget first and then walks each visible top-level window.
 * Small helpers supply the names, screen rectangles, states and escaped texts. The first column of
 * a record tells its kind and so which columns follow.
 */
#include "TestProbe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace {

// Only the tail of a long text is listed: of 250 lines, those from index 50 on are kept.
constexpr int kTextLinesMax = 200;

// Keeps a value inside one column of one line. The backslash must be doubled first; done last, it
// would also double the backslashes put in for tabs and line feeds.
QString esc(QString s)
{
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    s.remove(QLatin1Char('\r'));
    return s;
}

// Takes r in the coordinates of w and returns four columns, x, y, width and height, so a record
// that inserts it through one placeholder still grows by four.
QString rect(const QWidget *w, QRect r)
{
    const QPoint g = w->mapToGlobal(r.topLeft());
    return QStringLiteral("%1\t%2\t%3\t%4").arg(g.x()).arg(g.y()).arg(r.width()).arg(r.height());
}

QString nameOf(const QObject *o)
{
    return o->objectName().isEmpty() ? QStringLiteral("-") : o->objectName();
}

// The widget a list belongs to: a drop-down list's combo box, else the view itself.
const QObject *listOwner(const QAbstractItemView *view)
{
    for (const QObject *p = view->parent(); p != nullptr; p = p->parent())
        if (qobject_cast<const QComboBox *>(p) != nullptr)
            return p;
    return view;
}

bool interesting(const QWidget *w)
{
    return !w->objectName().isEmpty() || qobject_cast<const QAbstractButton *>(w) != nullptr
           || qobject_cast<const QLabel *>(w) != nullptr || qobject_cast<const QLineEdit *>(w) != nullptr
           || qobject_cast<const QComboBox *>(w) != nullptr;
}

// Returns the text by the first matching widget class. checked becomes 1 or 0 for a checkable
// button or group box and stays a dash for the rest.
QString textOf(const QWidget *w, QString *checked)
{
    *checked = QStringLiteral("-");
    if (auto *b = qobject_cast<const QAbstractButton *>(w)) {
        if (b->isCheckable())
            *checked = b->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        return b->text();
    }
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    if (auto *p = qobject_cast<const QProgressBar *>(w))
        return QStringLiteral("%1/%2").arg(p->value()).arg(p->maximum());
    if (auto *s = qobject_cast<const QAbstractSpinBox *>(w))
        return s->text();
    if (auto *g = qobject_cast<const QGroupBox *>(w)) {
        if (g->isCheckable())
            *checked = g->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        return g->title();
    }
    return QString();
}

void textLines(QStringList &out, const QWidget *w, const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype first = std::max<qsizetype>(0, lines.size() - kTextLinesMax);
    for (qsizetype i = first; i < lines.size(); ++i)
        out << QStringLiteral("text\t%1\t%2").arg(nameOf(w), esc(lines[i]));
}

void describe(QStringList &out, QWidget *top)
{
    out << QStringLiteral("window\t%1\t%2\t%3\t%4\t%5")
               .arg(QString::fromLatin1(top->metaObject()->className()), nameOf(top),
                    top->isModal() ? QStringLiteral("1") : QStringLiteral("0"), rect(top, top->rect()),
                    esc(top->windowTitle()));
    if (auto *box = qobject_cast<QMessageBox *>(top))
        out << QStringLiteral("msg\t%1\t%2\t%3")
                   .arg(esc(box->windowTitle()), esc(box->text()), QString::number(quintptr(box), 16));
    // The search goes through all levels and also finds dialogs parented to this window, hence the
    // window test below; top itself is added because it is not among its own children.
    QList<QWidget *> all = top->findChildren<QWidget *>();
    all.prepend(top);
    for (QWidget *w : std::as_const(all)) {
        // A drop-down list is a window of its own: listed there, not under its combo box.
        if (!w->isVisible() || w->window() != top)
            continue;
        if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            const QAbstractItemModel *m = view->model();
            const QRect vis = view->viewport()->rect();
            // Only rows directly under the root index are visited, not the children of tree nodes.
            for (int r = 0; m != nullptr && r < m->rowCount(view->rootIndex()); ++r) {
                const auto *list = qobject_cast<const QListView *>(view);
                const QModelIndex ix = m->index(r, list != nullptr ? list->modelColumn() : 0, view->rootIndex());
                // visualRect answers in viewport coordinates, so both the overlap test and the
                // mapping to the screen use the viewport. Rows scrolled out of view are left out.
                const QRect ir = view->visualRect(ix);
                if (!ir.isValid() || !vis.intersects(ir))
                    continue;
                // The text goes in with the last arg call, so a percent sign and digit in it are
                // not taken for a placeholder.
                out << QStringLiteral("item\t%1\t%2\t%3\t%4").arg(nameOf(listOwner(view))).arg(r)
                           .arg(rect(view->viewport(), ir), esc(ix.data().toString()));
            }
        }
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            QTabBar *bar = tabs->tabBar();
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isTabVisible(i))
                    out << QStringLiteral("tab\t%1\t%2\t%3\t%4\t%5\t%6").arg(nameOf(tabs)).arg(i)
                               .arg(rect(bar, bar->tabRect(i)), bar->isTabEnabled(i) ? QStringLiteral("1") : QStringLiteral("0"),
                                    i == tabs->currentIndex() ? QStringLiteral("1") : QStringLiteral("0"), esc(bar->tabText(i)));
        }
        if (auto *p = qobject_cast<QPlainTextEdit *>(w)) {
            textLines(out, w, p->toPlainText());
            // Without this a text edit with a name would get a general record as well as its
            // lines.
            continue;
        }
        if (auto *t = qobject_cast<QTextEdit *>(w)) {
            textLines(out, w, t->toPlainText());
            continue;
        }
        if (!interesting(w))
            continue;
        QString checked;
        const QString text = textOf(w, &checked);
        // The column after the enabled flag is 0 when no part of the widget can be painted, as
        // when it is scrolled out of its scroll area, though isVisible is still true.
        out << QStringLiteral("w\t%1\t%2\t%3\t%4\t%5\t%6\t%7")
                   .arg(QString::fromLatin1(w->metaObject()->className()), nameOf(w), rect(w, w->rect()),
                        w->isEnabled() ? QStringLiteral("1") : QStringLiteral("0"),
                        w->visibleRegion().isEmpty() ? QStringLiteral("0") : QStringLiteral("1"), checked, esc(text));
        if (auto *c = qobject_cast<QComboBox *>(w))
            out << QStringLiteral("combo\t%1\t%2\t%3").arg(nameOf(w)).arg(c->currentIndex()).arg(c->count());
    }
}

class TestProbe : public QObject {
public:
    TestProbe(const QString &file, QObject *parent) : QObject(parent), m_file(file)
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &TestProbe::write);
        timer->start(100);
    }

private:
    void write()
    {
        const QByteArray now = TestProbeSnapshot().toUtf8();
        if (now == m_last)
            return;
        QSaveFile f(m_file);
        // m_last changes only after a full write and commit, so a failed attempt is repeated at
        // the next tick; the unfinished temporary file is dropped and the old file stays.
        if (f.open(QIODevice::WriteOnly) && f.write(now) == now.size() && f.commit())
            m_last = now;
    }

    QString m_file;
    QByteArray m_last;
};

} // namespace

QString TestProbeSnapshot()
{
    QStringList out;
    const QWidget *active = QApplication::activeWindow();
    out << QStringLiteral("active\t%1\t%2\t%3")
               .arg(active != nullptr ? QString::fromLatin1(active->metaObject()->className()) : QStringLiteral("-"),
                    active != nullptr ? nameOf(active) : QStringLiteral("-"),
                    active != nullptr ? esc(active->windowTitle()) : QString());
    const QWidget *focus = QApplication::focusWidget();
    out << QStringLiteral("focus\t%1\t%2\t%3")
               .arg(focus != nullptr ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("-"),
                    focus != nullptr ? nameOf(focus) : QStringLiteral("-"),
                    focus != nullptr ? esc(focus->window()->windowTitle()) : QString());
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible())
            describe(out, top);
    // The closing line lets a reader see that the text is complete; with no visible window the
    // result is just the active, focus and end lines.
    out << QStringLiteral("end");
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void StartTestProbeFromEnvironment(QObject *parent)
{
    const QString file = qEnvironmentVariable("PQRSW_TEST_PROBE");
    if (!file.isEmpty())
        new TestProbe(file, parent);
}
