// Moving the focus through the main window: one check (and at most one box) per field left,
// none when the focus only goes to a box or a popup; Tab leaves the image description, Ctrl+Tab
// the FLASH editor; Return presses the focused button. The serial group is locked while its
// step box is unticked, from the first start on.
#include "ChosenChip.h"
#include "mainwindow/MainWindow.h"

#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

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

    // The window shown and active, as keys need it.
    void showWindow()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
    }

    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scoped{dialogs};
    AppState state;
    std::unique_ptr<TForm1> form;
};

// A program folder of its own, without databases or settings, while the object lives.
struct EmptyProgramFolder {
    EmptyProgramFolder()
    {
        platform::AppPaths::setExeDirOverride(dir.path());
        platform::AppPaths::setSettingsDirOverride(dir.path());
    }
    ~EmptyProgramFolder()
    {
        platform::AppPaths::setExeDirOverride(QString());
        platform::AppPaths::setSettingsDirOverride(QString());
    }
    QTemporaryDir dir;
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
    showWindow();
    if (HasFatalFailure())
        return;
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
    const EmptyProgramFolder folder;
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

// The FLASH editor takes Tab and Shift+Tab to switch between its hex and character columns;
// Ctrl+Tab leaves it for the next control and Ctrl+Shift+Tab for the previous one. No key
// of these changes the data.
TEST_F(WindowFocusTest, CtrlTabLeavesTheFlashEditorTabSwitchesItsColumns)
{
    showWindow();
    if (HasFatalFailure())
        return;
    form->pgc1->setCurrentWidget(form->ts3);
    form->pgc3->setCurrentWidget(form->ts6);
    TCustomHexEditor *editor = form->HexEditorEx1;
    ASSERT_TRUE(editor->isVisible());
    const auto bytes = [editor] {
        QByteArray b;
        for (std::int64_t i = 0; i < std::min<std::int64_t>(64, editor->GetDataSize()); ++i)
            b.append(char(editor->GetDataByte(i)));
        return b;
    };
    const QByteArray before = bytes();
    ASSERT_FALSE(before.isEmpty());

    const struct {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool leaves;
    } keys[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier, false},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, false},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, true},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, true},
        {"Ctrl+Shift+Tab as Tab", Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, true},
    };
    QWidget *next = nullptr, *previous = nullptr;
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        editor->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(editor->hasFocus());
        const bool inChars = editor->InCharField();
        QTest::keyClick(editor, k.key, k.mods);
        QCoreApplication::processEvents();
        EXPECT_EQ(bytes(), before);
        QWidget *now = QApplication::focusWidget();
        if (!k.leaves) {
            EXPECT_EQ(now, editor);
            EXPECT_NE(editor->InCharField(), inChars);  // the other column
            continue;
        }
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, editor);
        EXPECT_TRUE(form->isAncestorOf(now));
        (k.mods & Qt::ShiftModifier ? previous : next) = now;
    }
    EXPECT_NE(next, previous);
}

// Return (and the keypad's Enter) on a focused button presses it, as Space does; on a check box
// it changes nothing.
TEST_F(WindowFocusTest, ReturnPressesTheFocusedButton)
{
    showWindow();
    if (HasFatalFailure())
        return;
    form->pgc1->setCurrentWidget(form->ts1);
    // No channel: the download button answers with its box and starts nothing.
    for (int c = 2; c <= 5; ++c)
        form->CheckBox[std::size_t(c)]->setChecked(false);
    form->btnSTARTDOWN->setEnabled(true);
    const QString noChannel = QStringLiteral("没有使能任何通道,请至少使能一个通道后再下载!");
    const struct {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int boxes;
    } keys[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 0},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        dialogs.shown.clear();
        form->btnSTARTDOWN->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(form->btnSTARTDOWN->hasFocus());
        QTest::keyClick(form->btnSTARTDOWN, k.key, k.mods);
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs.messages().count(noChannel), k.boxes) << dialogs.messages().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(state.gBusy);
    }

    dialogs.shown.clear();
    QCheckBox *box = form->CheckBox[2];
    box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(dialogs.shown.empty());
}

// The first start (no settings, no databases) chooses no model: it says nothing about the
// model being the same as before, and the serial group is locked with its step box unticked.
TEST_F(WindowFocusTest, FirstStartWithoutSettingsClaimsNoModelAndLocksTheSerialGroup)
{
    const EmptyProgramFolder folder;
    AppState fresh;
    TForm1 w(fresh);
    w.FormActivate();
    EXPECT_TRUE(w.cbb1->currentText().isEmpty());
    EXPECT_FALSE(w.mmo1->toPlainText().contains(QStringLiteral("无需重新配置"))) << w.mmo1->toPlainText().toStdString();
    EXPECT_FALSE(w.PROchk[11]->isChecked());
    EXPECT_FALSE(w.edt4->isEnabled());
}

// The serial group is editable only while its step box is ticked: from the start, and after
// the box is ticked and unticked.
TEST_F(WindowFocusTest, SerialGroupFollowsItsStepBox)
{
    QCheckBox *step = form->PROchk[11];
    ASSERT_FALSE(step->isChecked());
    const auto editable = [this] {
        return std::vector<bool>{form->grp5->isEnabled(), form->edt3->isEnabled(), form->edt4->isEnabled(),
                                 form->SN_checkbox1->isEnabled(), form->Edit4->isEnabled()};
    };
    EXPECT_EQ(editable(), std::vector<bool>(5, false));
    step->setChecked(true);
    EXPECT_EQ(editable(), std::vector<bool>(5, true));
    step->setChecked(false);
    EXPECT_EQ(editable(), std::vector<bool>(5, false));
}
