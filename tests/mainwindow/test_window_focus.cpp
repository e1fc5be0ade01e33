// Moving the focus through the main window: one check (and at most one box) per field left,
// none when the focus only goes to a box or a popup; Tab leaves the image description.
#include "ChosenChip.h"
#include "mainwindow/MainWindow.h"

#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

class WindowFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>(state);
        ASSERT_TRUE(ChooseTestChip(state, *form, QStringLiteral("STM32"), QStringLiteral("STM32F103C8"), 0x08000000, 0x10000));
        form->gSettingsLoaded = true;
    }

    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scoped{dialogs};
    AppState state;
    std::unique_ptr<TForm1> form;
};

} // namespace

// The check of a field runs when the focus leaves it for another control (Tab, a click, code);
// the focus going to a message box (window deactivated) or a popup runs none. Otherwise the
// box of one field's check takes the focus from the field Tab had just moved to, whose check
// then stacks a second box on the first.
TEST_F(WindowFocusTest, FieldChecksRunWhenTheFieldIsLeftNotWhenABoxTakesTheFocus)
{
    const QString fillTooLong = QStringLiteral("单个随机数填充区最多只能写入4096(4K)字节,请重新填写!");
    const struct {
        const char *name;
        std::function<QWidget *(TForm1 &)> set;  // the field, with a text its check refuses
        QString message;
    } fields[] = {
        {"random-fill end after a start far below",
         [](TForm1 &f) {
             f.EditFill[5]->setText(QStringLiteral("00010000"));
             f.EditFill[6]->setText(QStringLiteral("0800FFBF"));
             return static_cast<QWidget *>(f.EditFill[6]);
         },
         fillTooLong},
        {"random-fill start far below its end",
         [](TForm1 &f) {
             f.EditFill[7]->setText(QStringLiteral("00010000"));
             return static_cast<QWidget *>(f.EditFill[7]);
         },
         fillTooLong},
        {"serial number with a blank at position 2",
         [](TForm1 &f) {
             f.edt3->setText(QStringLiteral("08001000"));
             f.edt4->setText(QStringLiteral("1 23"));
             return static_cast<QWidget *>(f.edt4);
         },
         QString()},  // the format message
    };
    const struct {
        Qt::FocusReason reason;
        bool check;
    } reasons[] = {
        {Qt::TabFocusReason, true},         {Qt::BacktabFocusReason, true},
        {Qt::MouseFocusReason, true},       {Qt::OtherFocusReason, true},
        {Qt::ActiveWindowFocusReason, false}, {Qt::PopupFocusReason, false},
    };
    for (const auto &f : fields)
        for (const auto &r : reasons) {
            SCOPED_TRACE(std::string(f.name) + " reason " + std::to_string(int(r.reason)));
            QWidget *w = f.set(*form);
            dialogs.shown.clear();
            QFocusEvent out(QEvent::FocusOut, r.reason);
            QCoreApplication::sendEvent(w, &out);
            QCoreApplication::processEvents();
            if (!r.check) {
                EXPECT_TRUE(dialogs.shown.empty()) << dialogs.messages().join(QLatin1Char('|')).toStdString();
                continue;
            }
            ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.messages().join(QLatin1Char('|')).toStdString();
            if (!f.message.isEmpty())
                EXPECT_EQ(dialogs.shown[0].text, f.message);
            else
                EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("输入格式有误")));
        }
}

// Tab in the image description moves on to the next control (the description keeps its text);
// Ctrl+Tab writes a tab character into it.
TEST_F(WindowFocusTest, TabLeavesTheImageDescription)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    form->mmo3->setPlainText(QStringLiteral("说明"));
    form->mmo3->setFocus();
    ASSERT_TRUE(form->mmo3->hasFocus());
    QTest::keyClick(form->mmo3, Qt::Key_Tab);
    EXPECT_EQ(form->mmo3->toPlainText(), QStringLiteral("说明"));
    EXPECT_FALSE(form->mmo3->hasFocus());

    form->mmo3->setFocus();
    form->mmo3->moveCursor(QTextCursor::End);
    QTest::keyClick(form->mmo3, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form->mmo3->toPlainText(), QStringLiteral("说明\t"));
    EXPECT_TRUE(form->mmo3->hasFocus());
}

// A problem with the programmer's disks found at start is logged at once; its box waits for
// the start-up's own boxes (the missing settings file) instead of stacking on them.
TEST_F(WindowFocusTest, ProgrammerProblemAtStartIsShownAfterTheStartUpsBoxes)
{
    // A program folder of its own, without databases or settings.
    QTemporaryDir dir;
    platform::AppPaths::setExeDirOverride(dir.path());
    platform::AppPaths::setSettingsDirOverride(dir.path());
    const auto restore = qScopeGuard([] {
        platform::AppPaths::setExeDirOverride(QString());
        platform::AppPaths::setSettingsDirOverride(QString());
    });
    AppState fresh;
    TForm1 w(fresh);
    w.ReportProgrammerProblem(QStringLiteral("disk.img cannot be written"));
    EXPECT_TRUE(w.mmo1->toPlainText().contains(QStringLiteral("disk.img cannot be written")));
    EXPECT_TRUE(dialogs.shown.empty());
    w.FormActivate();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, QStringLiteral("disk.img cannot be written"));
    EXPECT_EQ(dialogs.messages().count(QStringLiteral("disk.img cannot be written")), 1);
    // Once the window is up, a problem is shown at once.
    dialogs.shown.clear();
    w.ReportProgrammerProblem(QStringLiteral("again"));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("again")});
}
