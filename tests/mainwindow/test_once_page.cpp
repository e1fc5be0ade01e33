// The one-time file page of the main window: the memo's hint line and key filter, the
// refusals of a bad code (nothing built or saved), a failed preparation, the save with its
// name rule, Cancel, a failed save, and the saved file decoded back into the editor's data
// for the programmer behind the code.
#include "platform/AtomicSave.h"
#include "ChosenChip.h"
#include "mainwindow/MainWindow.h"

#include "../programmer/OnceTestSupport.h"
#include "platform/Dialogs.h"
#include "platform/Waiter.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

#include <random>

namespace {

// The memo holds this text on a fresh page, so pressing the button without pasting anything
// submits it as a code; the first refusal case relies on that.
const QString kHint = QStringLiteral("此版本生成的一次性文件,请使用1.6或者以上版本的远程客户端软件导入");
const QString kDone = QStringLiteral("一次性文件已经生成,请在规定时间内使用,过期无效!");
// An odd length, so the image does not end on a multiple of 8 and the decode test also covers
// padding: 16384 + 12289 = 28673 bytes grow to 28680.
constexpr std::uint32_t kFlashBytes = 0x3001;

// Gives each test a window with a chosen chip, loaded FLASH data and a matching code. The pressed
// button runs against scripted dialogs and a fake clock, so a test queues its answers first,
// presses, then reads dialogs.shown.
class OncePageTest : public ::testing::Test {
protected:
    // The chip is chosen before the FLASH bytes are loaded, since a model change empties the data.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        form = std::make_unique<TForm1>(state);
        ASSERT_TRUE(ChooseTestChip(state, *form, QStringLiteral("STM32"), QStringLiteral("STM32F030F4"), 0x08000000,
                                   kFlashBytes));
        // A fixed seed gives the same image on each run, so a failure can be repeated.
        std::mt19937 gen(5);
        flash.resize(kFlashBytes);
        for (char &c : flash)
            c = char(gen());
        QBuffer b(&flash);
        b.open(QIODevice::ReadOnly);
        form->HexEditorEx1->LoadFromStream(b);
        // The 3, the model name and 0x50 come back in the checks on the decoded file. plain is
        // kept for decoding, while code is the same data as the hex text a user pastes.
        plain = oncetest::PlainCode(3, "QZ-PRO4", 7, 0x50);
        code = oncetest::TypedCode(plain);
    }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    void paste(const QString &text) { form->Memo1->setPlainText(text); }
    void press() { form->BitBtn1->click(); }
    // Flattens the dialogs shown into strings in the order they appeared, so one comparison checks
    // their number, order and wording. A save dialog becomes "save", a message box "caption:text".
    QStringList shownKinds() const
    {
        QStringList out;
        for (const auto &s : dialogs.shown)
            out << (s.kind == platform::ScriptedDialogs::Kind::Save ? QStringLiteral("save") : s.caption + QLatin1Char(':') + s.text);
        return out;
    }

    platform::FakeWaiter waiter;
    // Declared after the object it installs, so it is destroyed first; scopedDialogs follows the
    // same order.
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    QTemporaryDir dir;
    AppState state;
    // The window is built on state, so it is declared after it and destroyed before it.
    std::unique_ptr<TForm1> form;
    QByteArray flash;
    std::array<std::uint8_t, 128> plain{};
    QString code;
};

} // namespace

TEST_F(OncePageTest, BadCodesAreRefusedAndNothingIsBuilt)
{
    EXPECT_EQ(form->Memo1->toPlainText(), kHint);
    // Changing one digit to another hex digit keeps the length and the alphabet right, which
    // leaves the checksum as the reason for refusal.
    QString badCrc = code;
    badCrc[0] = badCrc[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // The length stays right here, so the X alone causes the refusal. 128 bytes are 256 digits,
    // which makes left(255) in the table one digit short.
    QString nonHex = code;
    nonHex[7] = QLatin1Char('X');
    const std::pair<QString, QString> cases[] = {
        {kHint, QStringLiteral("授权码错误,请输入128字节的授权码!")},
        {QString(), QStringLiteral("授权码不能为空!")},
        {code.left(255), QStringLiteral("授权码错误,请输入128字节的授权码!")},
        {nonHex, QStringLiteral("授权码错误,请输入128字节的授权码!")},
        {badCrc, QStringLiteral("授权码校验错误,请检查授权码!")},
    };
    for (const auto &[text, message] : cases) {
        // Without this, front() and shownKinds() would still see the boxes of the earlier cases.
        dialogs.shown.clear();
        paste(text);
        press();
        // A list of exactly one box also proves that no save dialog was opened.
        EXPECT_EQ(shownKinds(), QStringList{QStringLiteral("ERROR:") + message});
        EXPECT_EQ(dialogs.shown.front().icon, platform::MsgIcon::Error);
        EXPECT_EQ(form->Memo1->toPlainText(), text);   // kept for correcting
    }
    EXPECT_TRUE(state.gRemoteModel.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST_F(OncePageTest, SavedFileCarriesTheImageToTheProgrammerOfTheCode)
{
    // Pasted over several lines, in lower case.
    paste(code.left(100).toLower() + QStringLiteral("\n") + code.mid(100) + QStringLiteral("\n"));
    // The 编程器 box describes the connected programmer, whatever model the code names.
    form->DEVNameLBL->setText(QStringLiteral("设备型号:PQ-LINK4"));
    // Answers are used in the order the dialogs appear: the file name first, then the closing
    // message box.
    dialogs.answerFile(path(QStringLiteral("job.bin")));
    dialogs.answerMessage(platform::MsgResult::Ok);
    press();
    ASSERT_FALSE(dialogs.anyUnexpected()) << shownKinds().join(QLatin1Char('|')).toStdString();
    // The fake clock supplies the time the window prints, so the text can be compared exactly. In
    // Qt, hh without an AM/PM mark counts 24 hours.
    const QString stamp = waiter.now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"));
    EXPECT_EQ(shownKinds(), (QStringList{QStringLiteral("save"), QStringLiteral("OK:") + kDone + stamp}));
    EXPECT_EQ(dialogs.shown.front().request.filter, QStringLiteral("once文件|*.once"));
    EXPECT_EQ(form->Memo1->toPlainText(), kDone + stamp);
    EXPECT_EQ(form->DEVNameLBL->text(), QStringLiteral("设备型号:PQ-LINK4"));
    // The target model is reported in the log and kept in gRemoteModel, while the label of the
    // connected programmer stays as it was.
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("一次性文件的目标编程器型号:QZ-PRO4")));
    EXPECT_EQ(state.gRemoteModel, QStringLiteral("QZ-PRO4"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("job.bin.once")});

    QFile f(path(QStringLiteral("job.bin.once")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    // The skip comes after the checks on dialogs, log and file name, so those still count on a
    // machine without the tool.
    if (oncetest::openssl().isEmpty())
        GTEST_SKIP() << "openssl (the command-line tool) is not installed; the file is not decoded";
    QString why;
    const auto d = oncetest::DecodeOnceFile(file, plain, &why);
    ASSERT_TRUE(d.has_value()) << why.toStdString();
    const TCheckPositions p{d->positions[0], d->positions[1], d->positions[2]};
    ASSERT_TRUE(CheckPositionsValid(p));
    std::vector<std::uint8_t> s = d->stream;
    // The checksum covers the stream as stored, with its bit pairs still swapped, so it must be
    // checked before the next call changes s in place.
    EXPECT_EQ(d->crc, Crc32(s.data(), std::int64_t(s.size())));
    SwapBitPairs(s.data(), s.data(), s.size(), p);
    // 16384 + F bytes, padded to a multiple of 8 (P is short).
    ASSERT_EQ(s.size(), (16384u + kFlashBytes + 7) / 8 * 8);
    // The image starts at 16384. Just kFlashBytes bytes are compared, which leaves the 7 padding
    // bytes out.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(s.data()) + 16384, kFlashBytes), flash);
    EXPECT_EQ(s[152], 3);   // the channel count of the code, not of any local programmer
    std::uint8_t key[16];
    // These 16 bytes at offset 8738 are swapped a second time on their own, so undoing the swap of
    // the whole stream is not enough to read them. Byte 8 is then 0x50 + 16 = 0x60.
    SwapBitPairs(s.data() + 2 * 4096 + 546, key, 16, p);
    EXPECT_EQ(key[8], 0x50 + 16);
    // The last 4096-byte block before the image, 12288 to 16383, must be all zero.
    EXPECT_EQ(std::count(s.begin() + 3 * 4096, s.begin() + 4 * 4096, 0), 4096);
}

TEST_F(OncePageTest, NameRuleCancelAndFailedSave)
{
    paste(code);
    // The suffix is matched without regard to case, so this name gets no second ".once".
    dialogs.answerFile(path(QStringLiteral("x.ONCE")));
    dialogs.answerMessage(platform::MsgResult::Ok);
    press();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("x.ONCE")});

    // "x.bin" is saved as "x.bin.once"; when that exists already, it is replaced only after a
    // Yes.
    QFile old(path(QStringLiteral("x.bin.once")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    dialogs.shown.clear();
    // A successful save replaced the code in the memo with the closing message, so it has to be
    // pasted again.
    paste(code);
    dialogs.answerFile(path(QStringLiteral("x.bin")));
    dialogs.answerMessage(platform::MsgResult::No);
    press();
    // The save dialog and the question, with no closing box after the No. The ASSERT also guards
    // the index used below.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("x.bin.once 已存在。\n要替换它吗?"));
    EXPECT_EQ(dialogs.shown[1].buttons, platform::MsgButtons::YesNo);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    old.close();
    EXPECT_EQ(form->Memo1->toPlainText(), code);
    // No paste is needed, because the refused replacement left the code in the memo. The Yes
    // answers the question, the Ok the closing box.
    dialogs.answerFile(path(QStringLiteral("x.bin")));
    dialogs.answerMessage(platform::MsgResult::Yes);
    dialogs.answerMessage(platform::MsgResult::Ok);
    press();
    // More than 16384 bytes can't be the three bytes of "old", so the file was replaced.
    EXPECT_GT(QFileInfo(path(QStringLiteral("x.bin.once"))).size(), 16384);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("x.bin"))));

    // Cancel: nothing saved, nothing shown, the code stays.
    dialogs.shown.clear();
    paste(code);
    dialogs.answerCancel();
    press();
    EXPECT_EQ(shownKinds(), QStringList{QStringLiteral("save")});
    EXPECT_EQ(form->Memo1->toPlainText(), code);
    // Sorting by name without IgnoreCase puts 'O' before 'b', which fixes the order expected here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("x.ONCE"), QStringLiteral("x.bin.once")}));

    // A name that cannot be written: an error, no file, the code stays.
    dialogs.shown.clear();
    // The folder "missing" does not exist and is not created. The expected message names the file
    // with its suffix added, "y.once".
    dialogs.answerFile(path(QStringLiteral("missing/y")));
    press();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].icon, platform::MsgIcon::Error);
    EXPECT_TRUE(dialogs.shown[1].text.contains(QStringLiteral("y.once"))) << dialogs.shown[1].text.toStdString();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing/y.once"))));
    EXPECT_EQ(form->Memo1->toPlainText(), code);
}

// A save that fails on the way (a full disk, found at any step) is reported with the system's
// reason and leaves the old file of the name as it was.
TEST_F(OncePageTest, FullDiskKeepsTheOldFile)
{
    using platform::savefault::Step;
    // Write fails once at the start and once after 5000, when part of the new file is already out;
    // Sync and Close fail after the data was written.
    for (const auto &[step, after] : {std::pair{Step::Write, std::size_t(0)}, std::pair{Step::Write, std::size_t(5000)},
                                      std::pair{Step::Sync, std::size_t(0)}, std::pair{Step::Close, std::size_t(0)}}) {
        SCOPED_TRACE(int(step));
        QFile old(path(QStringLiteral("job.once")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        dialogs.shown.clear();
        paste(code);
        // The typed name already ends in ".once", so the window asks no replace question of its
        // own even though the file exists: the two dialogs are the save dialog and the error.
        dialogs.answerFile(path(QStringLiteral("job.once")));
        dialogs.answerMessage(platform::MsgResult::Ok);
        // Injected only after the old file was written, so the fault hits the window's save and
        // not the test's own setup.
        platform::savefault::inject(step, ENOSPC, after);
        press();
        // Cleared before the first ASSERT, which could leave the test with the fault still set.
        platform::savefault::clear();
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[1].icon, platform::MsgIcon::Error);
        EXPECT_TRUE(dialogs.shown[1].text.contains(QStringLiteral("No space left on device"))) << dialogs.shown[1].text.toStdString();
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old"));
        old.close();
        // Hidden files are listed too, so a temporary file left behind under a dot name would be
        // noticed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("job.once")});
        EXPECT_EQ(form->Memo1->toPlainText(), code);
    }
}

TEST_F(OncePageTest, FailedPreparationStopsTheBuild)
{
    // Random fill switched on with an area whose end lies before its start.
    form->PROchk[16]->setEnabled(true);
    form->PROchk[16]->setChecked(true);
    // Start 0x08000100 lies above end 0x08000000.
    form->EditFill[5]->setText(QStringLiteral("08000100"));
    form->EditFill[6]->setText(QStringLiteral("08000000"));
    paste(code);
    press();
    // The code itself is good, and no "save" appears in the list: preparation runs before the user
    // is asked for a file name.
    EXPECT_EQ(shownKinds(), QStringList{QStringLiteral("提示:填充1区的开始地址不能大于结束地址,请填写正确的地址!")});
    EXPECT_TRUE(state.gRemoteModel.isEmpty());
    EXPECT_EQ(form->Memo1->toPlainText(), code);
}

TEST_F(OncePageTest, KeyFilterAndClear)
{
    // Each pair is a typed character and what the filter returns; a null QChar means the key is
    // dropped. Character 8 is Backspace and 22 is Ctrl+V, which pass, while 3, Ctrl+C, does not.
    const std::pair<QChar, QChar> keys[] = {
        {QLatin1Char('0'), QLatin1Char('0')}, {QLatin1Char('9'), QLatin1Char('9')}, {QLatin1Char('A'), QLatin1Char('A')},
        {QLatin1Char('f'), QLatin1Char('F')}, {QLatin1Char('a'), QLatin1Char('A')}, {QChar(8), QChar(8)},
        {QChar(22), QChar(22)}, {QLatin1Char('g'), QChar()}, {QLatin1Char('G'), QChar()}, {QLatin1Char(' '), QChar()},
        {QLatin1Char('\r'), QChar()}, {QChar(3), QChar()}, {QChar(0x4E00), QChar()},
    };
    for (const auto &[in, out] : keys)
        EXPECT_EQ(TForm1::Memo1KeyPress(in), out) << int(in.unicode());

    // Removes the hint, which would otherwise be part of the text compared below.
    form->Memo1->clear();
    form->Memo1->setFocus();
    // Real key events check that the memo uses the filter: "ab g" leaves "AB", Return adds no line
    // break, and "1z" adds "1".
    QTest::keyClicks(form->Memo1, QStringLiteral("ab g"));
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QTest::keyClicks(form->Memo1, QStringLiteral("1z"));
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("AB1"));
    QTest::keyClick(form->Memo1, Qt::Key_Backspace);
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("AB"));

    // The clear button leaves the memo empty and does not bring the hint back.
    form->BitBtn2->click();
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
}
