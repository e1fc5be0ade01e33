// What a FLASH open and a model change do to the user's choices, and that the window says so:
// the LPC page read back from the CRP word the data holds, a protection choice a file changed
// (LPC, HC32F4, TI CC, nRF52) named old and new in the open's log line and in one box, and a
// model change that empties the data saying what it cleared and naming no file any more. With
// them the rules the download's checks use.
#include "FamilyDatabases.h"
#include "WindowOnDatabase.h"
#include "fileimport/Nrf5xImport.h"
#include "mainwindow/JobWriteChecks.h"
#include "mainwindow/MainWindow.h"

#include "../fileimport/RecordText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <array>
#include <functional>

using platform::MsgResult;

TEST(JobWriteChecks, LpcWordsBothWays)
{
    for (int item = 0; item < 5; ++item)
        EXPECT_EQ(jobchecks::LpcLevelOf(jobchecks::LpcLevelWord(item)), item);
    const std::array<std::uint8_t, 4> crp1{0x78, 0x56, 0x34, 0x12}, other{0xAC, 0xAD, 0xAE, 0xAF},
        nearly{0x78, 0x56, 0x34, 0x13};
    EXPECT_EQ(jobchecks::LpcLevelOf(crp1), 2);
    EXPECT_FALSE(jobchecks::LpcLevelOf(other));
    EXPECT_FALSE(jobchecks::LpcLevelOf(nearly));
    EXPECT_EQ(jobchecks::WordText(other), QStringLiteral("AC AD AE AF"));
}

TEST(JobWriteChecks, SerialRangesAgainstTheirBytes)
{
    struct Case { std::uint64_t start, count; int bytes; bool warned; };
    const Case cases[] = {
        {0xFFFFFFFE, 4, 4, true},             // FFFFFFFE, FFFFFFFF, 00000000, 00000001
        {0xFFFFFFFC, 4, 4, false},            // the last is FFFFFFFF
        {0xFFFFFFFF, 1, 4, false},
        {0x100000000, 1, 4, true},            // more digits than four bytes hold
        {0xFFFFFFFFFFFE, 2, 6, false},
        {0xFFFFFFFFFFFF, 2, 6, true},
        {0xFFFFFFFFFFFFFFFE, 2, 8, false},
        {0xFFFFFFFFFFFFFFFE, 4, 8, true},     // past 64 bits: no overflow in the check itself
        {0, 0xFFFFFFFFFFFFFFFF, 8, false},
    };
    for (const Case &c : cases) {
        const auto w = jobchecks::SerialWrapWarning(c.start, c.count, c.bytes);
        EXPECT_EQ(w.has_value(), c.warned) << std::hex << c.start << " " << c.count << " " << c.bytes;
    }
    const auto w = jobchecks::SerialWrapWarning(0xFFFFFFFE, 4, 4);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->contains(QStringLiteral("FFFFFFFE"))) << w->toStdString();
}

TEST(JobWriteChecks, OverlapsAndEmptySteps)
{
    using R = jobchecks::TWriteRange;
    struct Case { std::vector<R> ranges; int warnings; };
    const Case cases[] = {
        {{{QStringLiteral("a"), 0x100, 0x103}, {QStringLiteral("b"), 0x104, 0x10F}}, 0},  // side by side
        {{{QStringLiteral("a"), 0x100, 0x104}, {QStringLiteral("b"), 0x104, 0x10F}}, 1},  // one byte shared
        {{{QStringLiteral("a"), 0x100, 0x1FF}, {QStringLiteral("b"), 0x140, 0x14F}}, 1},  // one inside the other
        {{{QStringLiteral("a"), 0x100, 0x10F}, {QStringLiteral("b"), 0x108, 0x117}, {QStringLiteral("c"), 0x10C, 0x10C}}, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jobchecks::OverlapWarnings(c.ranges).size(), c.warnings);
    const QStringList w = jobchecks::OverlapWarnings({{QStringLiteral("序列号(MAC)"), 0x7FFE0, 0x7FFE3},
                                                      {QStringLiteral("随机数填充1区"), 0x7FFE2, 0x7FFF0}});
    ASSERT_EQ(w.size(), 1);
    EXPECT_TRUE(w[0].contains(QStringLiteral("0x0007FFE2-0x0007FFE3"))) << w[0].toStdString();

    EXPECT_EQ(jobchecks::EmptyDataSteps({{QStringLiteral("FLASH"), true, 0},
                                         {QStringLiteral("EEPROM"), false, 0},
                                         {QStringLiteral("OTPROM"), true, 16}}),
              QStringList{QStringLiteral("FLASH")});
    EXPECT_TRUE(jobchecks::EmptyDataSteps({{QStringLiteral("FLASH"), true, 1}}).isEmpty());
}

namespace {

class OpenReportTest : public WindowOnDatabaseTest {
protected:
    using WindowOnDatabaseTest::WindowOnDatabaseTest;

    QString writeHex(const QString &name, std::uint32_t address, const QByteArray &data)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rectext::hexAt(address, data) + rectext::hex(1, 0, {}));
        return path;
    }
    // Picks a list item as the user does (the handler runs on "activated").
    static void pick(QComboBox *c, int item)
    {
        c->setCurrentIndex(item);
        emit c->activated(item);
    }
    std::array<std::uint8_t, 4> flashWord(int at) const
    {
        std::array<std::uint8_t, 4> w{};
        for (int i = 0; i < 4; ++i)
            w[std::size_t(i)] = form->HexEditorEx1->GetDataByte(at + i);
        return w;
    }
    QString lastLogLine() const { return form->mmo1->toPlainText().split(QLatin1Char('\n')).last(); }
    // Saves the window as a project, lets `meanwhile` change the page, and opens the project
    // again without a download.
    void saveProjectAndOpenAgain(const QString &project, const std::function<void()> &meanwhile)
    {
        dialogs.shown.clear();
        dialogs.messageAnswers.clear();
        dialogs.answerFile(project);
        dialogs.answerMessage(MsgResult::Ok);
        form->btnSaveProClick();
        ASSERT_TRUE(QFile::exists(project));
        meanwhile();
        dialogs.answerFile(project);
        dialogs.answerMessage(MsgResult::No);  // no download now
        form->btnOpenProClick();
    }
    // One box saying the file changed the choice from `before` to `after`, and the open's log
    // line saying the same.
    void expectChangeSaid(const QString &file, const QString &before, const QString &after)
    {
        const QStringList boxes = dialogs.messages();
        ASSERT_EQ(boxes.size(), 1) << boxes.join(u'|').toStdString();
        for (const QString &text : {boxes[0], lastLogLine()}) {
            EXPECT_TRUE(text.contains(QStringLiteral("读保护设置已按文件内容改为"))) << text.toStdString();
            EXPECT_TRUE(text.contains(before)) << text.toStdString();
            EXPECT_TRUE(text.contains(after)) << text.toStdString();
            EXPECT_LT(text.indexOf(after), text.indexOf(before)) << text.toStdString();
        }
        EXPECT_TRUE(lastLogLine().startsWith(QStringLiteral("导入数据文件成功,文件路径:") + file)) << lastLogLine().toStdString();
    }
};

const char *kLpcDatabase = R"(database LPC
model LPC1768
  flash = 0 7FFFF
  blank = FF
  pages = 30 4096
model LPC1769
  flash = 0 7FFFF
  blank = FF
  pages = 30 4096
)";

class LpcOpenTest : public OpenReportTest {
protected:
    LpcOpenTest() : OpenReportTest(kLpcDatabase) {}
};

} // namespace

TEST_F(LpcOpenTest, ThePageShowsTheWordTheImportedDataHolds)
{
    const QString kNoLevel = QStringLiteral("AC AD AE AF");
    struct Case {
        const char *name;
        int pageBefore;
        std::array<std::uint8_t, 4> fileWord;
        int pageAfter;                          // -1: the word is shown as no level
        std::array<std::uint8_t, 4> dataWord;   // what the image takes
    };
    const Case cases[] = {
        {"no level over CRP1", 2, {0xAC, 0xAD, 0xAE, 0xAF}, -1, {0xAC, 0xAD, 0xAE, 0xAF}},
        {"CRP1 over readable", 0, {0x78, 0x56, 0x34, 0x12}, 2, {0x78, 0x56, 0x34, 0x12}},
        {"NO_ISP over CRP3", 4, {0x70, 0x73, 0x69, 0x4E}, 1, {0x70, 0x73, 0x69, 0x4E}},
        {"erased word over CRP1 gets CRP2", 2, {0xFF, 0xFF, 0xFF, 0xFF}, 3, {0x21, 0x43, 0x65, 0x87}},
        {"CRP2 kept, nothing changed", 3, {0x21, 0x43, 0x65, 0x87}, 3, {0x21, 0x43, 0x65, 0x87}},
        {"erased word with CRP2 chosen", 3, {0xFF, 0xFF, 0xFF, 0xFF}, 3, {0x21, 0x43, 0x65, 0x87}},
    };
    choose(QStringLiteral("LPC"), QStringLiteral("LPC1768"));
    ASSERT_EQ(form->ComboBox1->count(), 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pick(form->ComboBox1, c.pageBefore);
        const QString before = form->ComboBox1->currentText();
        QByteArray data(1024, char(0x11));
        for (int i = 0; i < 4; ++i)
            data[0x2FC + i] = char(c.fileWord[std::size_t(i)]);
        const QString file = writeHex(QStringLiteral("lpc.hex"), 0, data);
        dialogs.shown.clear();
        dialogs.messageAnswers.clear();
        dialogs.answerFile(file);
        dialogs.answerMessage(MsgResult::Ok);
        form->btn2Click();
        EXPECT_EQ(flashWord(0x2FC), c.dataWord);
        EXPECT_EQ(form->ComboBox1->currentIndex(), c.pageAfter);
        const QString after = form->lpcChoiceText();
        if (c.pageAfter < 0)
            EXPECT_TRUE(after.contains(kNoLevel)) << after.toStdString();
        if (c.pageAfter == c.pageBefore)
            EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
        else
            expectChangeSaid(file, before, after);
        // Ticking the step again writes what the page shows: the data stays as it is.
        form->PROchk13Click();
        EXPECT_EQ(flashWord(0x2FC), c.dataWord);
    }
}

TEST_F(LpcOpenTest, AProjectKeepsThePageAndTheWordTogether)
{
    choose(QStringLiteral("LPC"), QStringLiteral("LPC1768"));
    pick(form->ComboBox1, 2);
    QByteArray data(1024, char(0x22));
    const char word[4] = {char(0xAC), char(0xAD), char(0xAE), char(0xAF)};
    for (int i = 0; i < 4; ++i)
        data[0x2FC + i] = word[i];
    dialogs.answerFile(writeHex(QStringLiteral("lpc.hex"), 0, data));
    dialogs.answerMessage(MsgResult::Ok);
    form->btn2Click();
    ASSERT_EQ(form->ComboBox1->currentIndex(), -1);

    // Another level chosen before the project is opened again: the project's word comes back
    // with the page that shows it.
    saveProjectAndOpenAgain(dir.filePath(QStringLiteral("lpc.qzpro328")), [&] { pick(form->ComboBox1, 4); });
    EXPECT_EQ(flashWord(0x2FC), (std::array<std::uint8_t, 4>{0xAC, 0xAD, 0xAE, 0xAF}));
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(form->lpcChoiceText().contains(QStringLiteral("AC AD AE AF")));
}

TEST_F(LpcOpenTest, DataWithoutTheWordIsShownAsNoProtection)
{
    const QString kNoWord = QStringLiteral("未写入保护字");
    choose(QStringLiteral("LPC"), QStringLiteral("LPC1768"));
    // A new model's FLASH is empty: the chip keeps its erased word, which no level is said to be.
    ASSERT_EQ(state.gFlashUsed, 0u);
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(form->lpcChoiceText().contains(kNoWord)) << form->lpcChoiceText().toStdString();
    // Ticking the step again writes no level the page does not show.
    form->PROchk13Click();
    EXPECT_EQ(state.gFlashUsed, 0u);
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    // A level chosen is written and shown.
    pick(form->ComboBox1, 4);
    EXPECT_EQ(state.gFlashUsed, 768u);
    EXPECT_EQ(flashWord(0x2FC), (std::array<std::uint8_t, 4>{0x65, 0x87, 0x21, 0x43}));
    // The step unticked clears the word: the page says no protection, as the data does.
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    EXPECT_EQ(flashWord(0x2FC), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    form->PROchk[13]->setChecked(true);
    form->PROchk13Click();
    EXPECT_EQ(flashWord(0x2FC), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
    // Another model empties the data again.
    form->cbb1->setCurrentIndex(form->cbb1->findText(QStringLiteral("LPC1769")));
    form->cbb1Change();
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(form->lpcChoiceText().contains(kNoWord));
    // A short file's erased word gets CRP2 as any file's; no choice was made before it, so the
    // open says no change.
    dialogs.shown.clear();
    dialogs.answerFile(writeHex(QStringLiteral("short.hex"), 0, QByteArray(100, char(0x11))));
    form->btn2Click();
    EXPECT_EQ(form->ComboBox1->currentIndex(), 3);
    EXPECT_EQ(flashWord(0x2FC), (std::array<std::uint8_t, 4>{0x21, 0x43, 0x65, 0x87}));
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
}

namespace {


class Hc32OpenTest : public OpenReportTest {
protected:
    Hc32OpenTest() : OpenReportTest(kHc32Database) {}
};


class TiccOpenTest : public OpenReportTest {
protected:
    TiccOpenTest() : OpenReportTest(kTiccDatabase) {}
};


class NrfOpenTest : public OpenReportTest {
protected:
    NrfOpenTest() : OpenReportTest(kNrfDatabase) {}
};

} // namespace

TEST_F(Hc32OpenTest, AFileWithoutProtectionWordsIsSaidToClearTheChoice)
{
    choose(QStringLiteral("HC32"), QStringLiteral("HC32F460KE"));
    pick(form->ComboBox2, 1);
    pick(form->ComboBox3, 1);
    const QString before = form->ComboBox2->currentText() + QStringLiteral(" + ") + form->ComboBox3->currentText();
    const QString file = writeHex(QStringLiteral("hc32.hex"), 0, QByteArray(2048, char(0x33)).replace(1040, 14, QByteArray(14, char(0xFF))));
    dialogs.answerFile(file);
    dialogs.answerMessage(MsgResult::Ok);
    form->btn2Click();
    EXPECT_EQ(form->ComboBox2->currentIndex(), 0);
    EXPECT_EQ(form->ComboBox3->currentIndex(), 0);
    expectChangeSaid(file, before, form->ComboBox2->currentText() + QStringLiteral(" + ") + form->ComboBox3->currentText());

    // The same file again: the choice is what the file holds, nothing is said.
    dialogs.shown.clear();
    dialogs.messageAnswers.clear();
    dialogs.answerFile(file);
    form->btn2Click();
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
}

TEST_F(Hc32OpenTest, WordsThatAreNoChoiceAreShownAsTheDataHoldsThem)
{
    struct Case {
        const char *name;
        QByteArray words;   // bytes 1040..1053 of the file
        int level, encryption;  // the page after the open; -1: the word is shown as no item
        const char *shown;  // what the page names then
    };
    const Case cases[] = {
        {"no level", QByteArray::fromHex("44010c7de5d4c1dcffffffffffff"), -1, 0, "44 01 0C 7D E5 D4 C1 DC"},
        {"no encryption mark", QByteArray::fromHex("020418afffffffff12345678ffff"), 1, -1, "12 34 56 78"},
        {"level 2 and encryption", QByteArray::fromHex("ffffffffae7351a8637877400000"), 2, 1, ""},
    };
    choose(QStringLiteral("HC32"), QStringLiteral("HC32F460KE"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pick(form->ComboBox2, 0);
        pick(form->ComboBox3, 0);
        const QString before = form->protectionChoiceText();
        const QString file = writeHex(QStringLiteral("hc32.hex"), 0, QByteArray(2048, char(0x33)).replace(1040, 14, c.words));
        dialogs.shown.clear();
        dialogs.messageAnswers.clear();
        dialogs.answerFile(file);
        dialogs.answerMessage(MsgResult::Ok);
        form->btn2Click();
        EXPECT_EQ(form->ComboBox2->currentIndex(), c.level);
        EXPECT_EQ(form->ComboBox3->currentIndex(), c.encryption);
        const QString after = form->protectionChoiceText();
        EXPECT_TRUE(after.contains(QString::fromLatin1(c.shown))) << after.toStdString();
        expectChangeSaid(file, before, after);
        // The words stay as the file gave them: no item of the page writes over them.
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(form->HexEditorEx1->GetDataByte(1040 + i), std::uint8_t(c.words[i])) << i;
    }
    // A project keeps the words and the page that names them.
    const QString project = dir.filePath(QStringLiteral("hc32.qzpro328"));
    dialogs.answerFile(writeHex(QStringLiteral("hc32.hex"), 0, QByteArray(2048, char(0x33)).replace(1040, 14, cases[0].words)));
    form->btn2Click();
    saveProjectAndOpenAgain(project, [&] { pick(form->ComboBox2, 2); });
    EXPECT_EQ(form->ComboBox2->currentIndex(), -1);
    EXPECT_TRUE(form->protectionChoiceText().contains(QString::fromLatin1(cases[0].shown)));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1040), 0x44);
}

TEST_F(TiccOpenTest, AnApplicationClearingThePageProtectionIsSaid)
{
    choose(QStringLiteral("CC25"), QStringLiteral("CC2530F256"));
    for (int p : {0, 1, 5})
        form->setTiccPageBoxChecked(p, true);
    form->ticcLockPageExit();
    const QString before = form->protectionChoiceText();
    EXPECT_TRUE(before.contains(QStringLiteral("第0,1,5页"))) << before.toStdString();
    const QString file = writeHex(QStringLiteral("app.hex"), 0, QByteArray(2048, char(0x44)));
    dialogs.answerFile(file);
    dialogs.answerMessage(MsgResult::Ok);
    form->TICCOpenAPPFileClick();
    EXPECT_FALSE(form->ticcPageBoxChecked(0));
    expectChangeSaid(file, before, form->protectionChoiceText());
    EXPECT_TRUE(form->protectionChoiceText().contains(QStringLiteral("FLASH页写保护:无")));
}

TEST_F(NrfOpenTest, ApprotectEnabledByAnOpenWithoutPageEraseIsSaid)
{
    choose(QStringLiteral("NRF5"), QStringLiteral("NRF52832"));
    ASSERT_FALSE(form->PROchk[3]->isChecked());
    form->pgc1->setCurrentWidget(form->nRFUICRts1);  // the lists write the UICR bytes from their page
    pick(form->N52_Cbb[3], 0);
    const QString before = form->protectionChoiceText();
    ASSERT_TRUE(before.contains(QStringLiteral("Disable"))) << before.toStdString();
    const QString file = writeHex(QStringLiteral("app.hex"), 0x1000, QByteArray(2048, char(0x55)));
    dialogs.answerFile(file);
    dialogs.answerMessage(MsgResult::Ok);
    form->nRFOpenClick(int(TNrfOpenCommand::Application));
    EXPECT_NE(form->N52_Cbb[3]->currentIndex(), 0);
    expectChangeSaid(file, before, form->protectionChoiceText());

    // With the page-erase step ticked the file changes nothing and nothing is said.
    form->pgc1->setCurrentWidget(form->nRFUICRts1);
    pick(form->N52_Cbb[3], 0);
    form->PROchk[3]->setChecked(true);
    dialogs.shown.clear();
    dialogs.messageAnswers.clear();
    dialogs.answerFile(file);
    form->nRFOpenClick(int(TNrfOpenCommand::Application));
    EXPECT_EQ(form->N52_Cbb[3]->currentIndex(), 0);
    EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(u'|').toStdString();
}

namespace {

const char *kStm32Database = R"(database STM32
model STM32F030x6
  flash = 08000000 08007FFF
  blank = FF
  pages = 32 1024
model STM32F030x4
  flash = 08000000 08003FFF
  blank = FF
  pages = 16 1024
)";

class ModelChangeTest : public OpenReportTest {
protected:
    ModelChangeTest() : OpenReportTest(kStm32Database) {}
};

} // namespace

TEST_F(ModelChangeTest, AnotherModelSaysWhatItClearedAndNamesNoFile)
{
    choose(QStringLiteral("STM32"), QStringLiteral("STM32F030x6"));
    const QString file = writeHex(QStringLiteral("cnt.hex"), 0x08000000, QByteArray(2048, char(0x66)));
    dialogs.answerFile(file);
    form->btn2Click();
    ASSERT_EQ(state.gFlashUsed, 2048u);
    ASSERT_EQ(state.gDataFileName, QStringLiteral("cnt.hex"));

    form->cbb1->setCurrentIndex(form->cbb1->findText(QStringLiteral("STM32F030x4")));
    form->cbb1Change();
    EXPECT_EQ(state.gFlashUsed, 0u);
    EXPECT_TRUE(state.gDataFileName.isEmpty());
    EXPECT_TRUE(state.gBurnFileName.isEmpty());
    const QString log = form->mmo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("原有数据已清空:FLASH(cnt.hex,2048字节)"))) << log.toStdString();

    // Choosing again with nothing loaded clears nothing and says nothing of it.
    form->cbb1->setCurrentIndex(form->cbb1->findText(QStringLiteral("STM32F030x6")));
    form->cbb1Change();
    EXPECT_EQ(form->mmo1->toPlainText().count(QStringLiteral("原有数据已清空")), 1);
}

TEST_F(ModelChangeTest, AProjectNamesItselfOnlyForTheDataItHolds)
{
    choose(QStringLiteral("STM32"), QStringLiteral("STM32F030x6"));
    const QString project = dir.filePath(QStringLiteral("empty.qzpro328"));
    auto saveAndOpen = [&] { saveProjectAndOpenAgain(project, [] {}); };
    // Nothing loaded: the project holds no FLASH data and is named as the source of none.
    saveAndOpen();
    ASSERT_EQ(state.gFlashUsed, 0u);
    EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:"));

    dialogs.answerFile(writeHex(QStringLiteral("cnt.hex"), 0x08000000, QByteArray(512, char(0x66))));
    form->btn2Click();
    QFile::remove(project);
    saveAndOpen();
    ASSERT_EQ(state.gFlashUsed, 512u);
    EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:") + project);
    EXPECT_EQ(form->EFilePachLB->text().section(QLatin1Char(':'), 1), QString());
}
