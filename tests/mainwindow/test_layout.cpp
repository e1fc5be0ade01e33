// The main window's layout on a 1024x768 screen, for the view of every shipped family: no two
// visible controls of one parent overlap, none reaches out of its parent, every caption fits its
// control; the window's minimum size fits the screen, nothing overlaps at that size, and no
// family's view makes the window grow.
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A 1024x768 screen, and the room the window has on it below a title bar.
constexpr int kScreenWidth = 1024, kWindowHeight = 720;

struct FamilyView {
    const char *family, *family2, *db, *model;
};

// A model of every shipped database, in the family's own view.
const FamilyView kViews[] = {
    {"SWM", "", "SWM", "SWM320VET7"},    {"STM32", "", "STM32", "STM32F030x6"},
    {"GD32", "", "GD32", "GD32F103C8"},  {"STM8", "", "STM8", "STM8S103F3"},
    {"N76E", "", "N76E", "N76E003"},     {"NRF5", "", "NRF5", "NRF51822"},
    {"NRF5", "", "NRF5", "NRF52832"},    {"CC25", "", "CC25", "CC2530F256"},
    {"LPC", "", "LPC", "LPC1768"},       {"HC32", "", "HC32", "HC32F460JETA"},
    {"AT", "AVR8", "AVR8", "ATmega328P"}, {"PIC", "HA", "PIC8", "PIC18F45K22"},
    {"PIC", "HA", "PIC8", "PIC16F877A"},
};

QString describe(const QWidget *w)
{
    QString text;
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        text = b->text();
    else if (auto *l = qobject_cast<const QLabel *>(w))
        text = l->text();
    else if (auto *g = qobject_cast<const QGroupBox *>(w))
        text = g->title();
    else if (auto *c = qobject_cast<const QComboBox *>(w))
        text = c->currentText();
    else if (auto *e = qobject_cast<const QLineEdit *>(w))
        text = e->text();
    return QStringLiteral("%1 \"%2\" %3,%4 %5x%6")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             text.left(30))
        .arg(w->x())
        .arg(w->y())
        .arg(w->width())
        .arg(w->height());
}

// Widgets of Qt's own making (scroll bars, viewports, tab bars and their buttons, stacks, the
// status bar's grip).
bool isInternal(const QWidget *w)
{
    return w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QScrollBar *>(w)
           || qobject_cast<const QTabBar *>(w) || qobject_cast<const QStackedWidget *>(w)
           || w->inherits("QSizeGrip") || qobject_cast<const QTabBar *>(w->parentWidget());
}

// The widest line of a text in a font.
int textWidth(const QFontMetrics &fm, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// Whether the control shows its whole caption.
QString captionFault(const QWidget *w)
{
    const QFontMetrics fm = w->fontMetrics();
    int need = 0;
    if (auto *l = qobject_cast<const QLabel *>(w)) {
        // Wrapped texts, and the file paths (any length: their labels show what fits).
        if (l->wordWrap() || l->text().isEmpty() || l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            return {};
        QString text = l->text();
        if (Qt::mightBeRichText(text))
            text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        need = textWidth(fm, text) + 2 * l->margin() + std::max(l->indent(), 0);
        if (need > l->contentsRect().width())
            return QStringLiteral("caption cut (needs %1)").arg(need);
        const int lines = int(text.count(QLatin1Char('\n'))) + 1;
        if (lines * fm.height() > l->contentsRect().height() + 2)
            return QStringLiteral("caption cut in height (needs %1)").arg(lines * fm.height());
        return {};
    }
    if (qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w)) {
        need = w->sizeHint().width();
    } else if (auto *b = qobject_cast<const QAbstractButton *>(w)) {
        if (b->text().isEmpty())
            return {};
        need = textWidth(fm, b->text()) + 8;
    } else if (auto *g = qobject_cast<const QGroupBox *>(w)) {
        need = textWidth(fm, g->title()) + 16;
    } else if (auto *e = qobject_cast<const QLineEdit *>(w)) {
        // Read-only results (all option bytes, all UICR words) scroll; what is typed must fit.
        if (e->isReadOnly())
            return {};
        need = textWidth(fm, e->text()) + 8;
    } else if (auto *c = qobject_cast<const QComboBox *>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        if (textWidth(fm, c->currentText()) > field.width())
            return QStringLiteral("current item cut (needs %1 in %2)").arg(textWidth(fm, c->currentText())).arg(field.width());
        return {};
    } else {
        return {};
    }
    return need > w->width() ? QStringLiteral("caption cut (needs %1)").arg(need) : QString();
}

// Faults of the visible controls under root: overlapping siblings, controls out of their
// parent, cut captions.
QStringList layoutFaults(QWidget *root)
{
    QStringList faults;
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    QList<QWidget *> shown;
    for (QWidget *w : all)
        if (w->isVisible() && !w->isWindow() && !isInternal(w))
            shown << w;
    for (QWidget *w : shown) {
        QWidget *p = w->parentWidget();
        if (const QString f = captionFault(w); !f.isEmpty())
            faults << describe(w) + QStringLiteral(": ") + f;
        // A scroll area's content may be larger than its viewport, and its controls lie where
        // the content puts them.
        auto scrolls = [](const QWidget *x) { return x && qobject_cast<const QAbstractScrollArea *>(x->parentWidget()); };
        const bool scrolled = p && (scrolls(p) || scrolls(p->parentWidget()));
        if (p && !scrolled && !p->rect().contains(w->geometry()))
            faults << describe(w) + QStringLiteral(": out of its parent ") + describe(p);
    }
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j) {
            QWidget *a = shown[i], *b = shown[j];
            if (a->parentWidget() == b->parentWidget() && a->geometry().intersects(b->geometry()))
                faults << describe(a) + QStringLiteral(" overlaps ") + describe(b);
        }
    return faults;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shipped databases of the build, settings in a folder of their own.
        platform::AppPaths::setExeDirOverride(QStringLiteral(PQRSW_BINARY_DIR));
        platform::AppPaths::setSettingsDirOverride(settings.path());
        setChipWorkbookFactory(&makeXlsChipWorkbook);
        platform::setDialogs(&dialogs);
        form = std::make_unique<TForm1>(state);
        form->show();
        QCoreApplication::processEvents();
        dialogs.shown.clear();
    }
    void TearDown() override
    {
        form.reset();
        platform::setDialogs(nullptr);
        setChipWorkbookFactory(nullptr);
        platform::AppPaths::setExeDirOverride(QString());
        platform::AppPaths::setSettingsDirOverride(QString());
    }
    // The model chosen as a user chooses it.
    void choose(const FamilyView &v)
    {
        state.gChipFamily = QString::fromLatin1(v.family);
        state.gChipFamily2 = QString::fromLatin1(v.family2);
        state.gChipDbFileName = QStringLiteral("system_") + QString::fromLatin1(v.db) + QStringLiteral(".kfl");
        form->cbb1->clear();
        ASSERT_TRUE(form->LoadFamilyChipList(form->chipDatabasePath())) << v.db;
        const int at = form->cbb1->findText(QString::fromLatin1(v.model));
        ASSERT_GE(at, 0) << v.model;
        form->cbb1->setCurrentIndex(at);
        form->cbb1Change();
        QCoreApplication::processEvents();
        dialogs.shown.clear();
    }
    // Faults on every tab page the view shows.
    QStringList faultsOnEveryPage(bool wholeTabs)
    {
        QStringList faults;
        QSet<QString> seen;  // a control outside the pages is reported once
        for (int i = 0; i < form->pgc1->count(); ++i) {
            if (!form->pgc1->isTabVisible(i))
                continue;
            form->pgc1->setCurrentIndex(i);
            QCoreApplication::processEvents();
            // Every tab in sight; with the view's own pages, every caption whole.
            const QTabBar *bar = form->pgc1->tabBar();
            if (!bar->rect().contains(bar->tabRect(i)))
                faults << form->pgc1->tabText(i) + QStringLiteral(": the tab is out of sight");
            QString shown = bar->tabText(i);
            shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
            const int captionRoom = bar->fontMetrics().horizontalAdvance(shown)
                                    + bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
            if (wholeTabs && bar->tabRect(i).width() < captionRoom)
                faults << form->pgc1->tabText(i) + QStringLiteral(": the tab's caption is shortened");
            for (const QString &f : layoutFaults(form.get()))
                if (!seen.contains(f)) {
                    seen.insert(f);
                    faults << form->pgc1->tabText(i) + QStringLiteral(": ") + f;
                }
        }
        form->pgc1->setCurrentIndex(0);
        return faults;
    }

    QTemporaryDir settings;
    platform::ScriptedDialogs dialogs;
    AppState state;
    std::unique_ptr<TForm1> form;
};

} // namespace

// The window's minimum size fits the screen below a title bar; at 1024x768 and at the minimum
// size, in every family's view, with its own pages and with every page its steps can show,
// nothing overlaps, nothing is cut or out of sight, and the window does not grow. Only the page
// tabs may be shortened: below 1024 pixels, or when the steps show more pages than fit.
TEST_F(LayoutTest, EveryFamilyViewFitsA1024x768Screen)
{
    // The custom algorithm's lines, left out of the first showing and the model's set-up, are
    // made when first asked for: here, to be laid out with the rest.
    form->gKeyEdits();
    EXPECT_TRUE(form->KeyLinesMade());
    const QSize minimum = form->minimumSize().expandedTo(form->minimumSizeHint());
    EXPECT_GT(form->minimumSize().width(), 0) << "the window has a minimum size";
    EXPECT_LE(minimum.width(), kScreenWidth);
    EXPECT_LE(minimum.height(), kWindowHeight);
    for (const QSize size : {QSize(kScreenWidth, kWindowHeight), minimum}) {
        for (const FamilyView &v : kViews) {
            SCOPED_TRACE(std::string(v.model) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            form->resize(size);
            choose(v);
            if (HasFatalFailure())
                return;
            EXPECT_EQ(form->size(), size) << "the view makes the window grow";
            QStringList faults = faultsOnEveryPage(size.width() >= kScreenWidth);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            // Every step ticked: every page the view can show is shown.
            for (int n = 1; n <= 18; ++n)
                if (form->PROchk[std::size_t(n)]->isEnabled() && !form->PROchk[std::size_t(n)]->isChecked())
                    form->PROchk[std::size_t(n)]->click();
            QCoreApplication::processEvents();
            dialogs.shown.clear();
            EXPECT_EQ(form->size(), size) << "a step's page makes the window grow";
            faults = faultsOnEveryPage(false);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        }
    }
}
