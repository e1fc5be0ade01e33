// Option-byte files and the option-write step: the step's rule per family, option files saved
// by the window read back by srec_cat, option files made by srec_cat opened, families without
// option files, and the FLASH words the step writes (LPC) or keeps (nRF question).
#include "fileimport/FamilyImport.h"
#include "mainwindow/ChipDatabase.h"
#include "Stm32F103Window.h"
#include "WindowOnDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/OptionStep.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using optstep::TStepPage;
using platform::MsgResult;
using platform::ScriptedDialogs;

TEST(OptionStepRule, PerFamily)
{
    // One call of StepAction and the complete action expected from it. The summary and the AVR
    // lock have three outcomes, enable (1), disable (0) or leave alone (-1), because a family that
    // does not use a control must not change its state.
    struct Case {
        const char *model, *family, *family2;
        bool is32, ticked, uicr;
        TStepPage page;
        bool show, button;
        int summary;  // -1 untouched
        int avrLock;  // -1 untouched
        bool ask, lpcWrite, lpcClear, ticcRestore, untickIds;
    };
    // The family picks the page, except that HC32 depends on the model too: HC32F460 gets a lock
    // page, HC32L130 the common one. Unticking has side effects by family: CC25 restores the lock
    // data, LPC clears the level that ticking writes, PIC also unticks the user IDs, and nRF asks,
    // but only if UICR data is present. With the box ticked nothing is asked.
    const Case cases[] = {
        {"HC32F460", "HC32", "", true, true, false, TStepPage::Hc32Lock, true, true, 1, -1, false, false, false, false, false},
        {"HC32F460", "HC32", "", true, false, false, TStepPage::Hc32Lock, false, false, 0, -1, false, false, false, false, false},
        {"HC32L130", "HC32", "", true, true, false, TStepPage::Options, true, true, 1, -1, false, false, false, false, false},
        {"STM32F103C8", "STM32", "", true, false, false, TStepPage::Options, false, false, 0, -1, false, false, false, false, false},
        {"STM8S003", "STM8", "", false, true, false, TStepPage::Options, true, true, 1, -1, false, false, false, false, false},
        {"N76E003", "N76E", "", false, false, false, TStepPage::Options, false, false, 0, -1, false, false, false, false, false},
        {"NRF52832", "NRF5", "", false, true, true, TStepPage::Uicr, true, true, 1, -1, false, false, false, false, false},
        {"NRF52832", "NRF5", "", false, false, false, TStepPage::Uicr, false, false, 0, -1, false, false, false, false, false},
        {"NRF52832", "NRF5", "", false, false, true, TStepPage::Uicr, false, false, 0, -1, true, false, false, false, false},
        {"CC2530F256", "CC25", "", false, true, false, TStepPage::Ticc, true, true, -1, -1, false, false, false, false, false},
        {"CC2530F256", "CC25", "", false, false, false, TStepPage::Ticc, false, false, -1, -1, false, false, false, true, false},
        {"LPC1114", "LPC", "", false, true, false, TStepPage::Lpc, true, true, -1, -1, false, true, false, false, false},
        {"LPC1114", "LPC", "", false, false, false, TStepPage::Lpc, false, false, -1, -1, false, false, true, false, false},
        {"ATmega328P", "AT", "AVR8", false, true, false, TStepPage::None, false, false, -1, 1, false, false, false, false, false},
        {"ATmega328P", "AT", "AVR8", false, false, false, TStepPage::None, false, false, -1, 0, false, false, false, false, false},
        {"PIC16F1823", "PIC", "", false, true, false, TStepPage::Options, true, true, 1, -1, false, false, false, false, false},
        {"PIC16F1823", "PIC", "", false, false, false, TStepPage::Options, false, false, 0, -1, false, false, false, false, true},
        {"MG17F0", "MG17", "", false, false, false, TStepPage::None, false, false, -1, -1, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.ticked ? " ticked" : " unticked"));
        const optstep::TStepAction a = optstep::StepAction(QString::fromLatin1(c.model), QString::fromLatin1(c.family),
                                                           QString::fromLatin1(c.family2), c.is32, c.ticked, c.uicr);
        EXPECT_EQ(a.Page, c.page);
        EXPECT_EQ(a.ShowPage, c.show);
        EXPECT_EQ(a.ButtonOn, c.button);
        // The optional is empty when the action leaves the control alone; mapping that to -1 keeps
        // it apart from an explicit false, which becomes 0.
        EXPECT_EQ(a.SummaryEnabled ? int(*a.SummaryEnabled) : -1, c.summary);
        EXPECT_EQ(a.AvrLockEnabled ? int(*a.AvrLockEnabled) : -1, c.avrLock);
        EXPECT_EQ(a.AskUicr, c.ask);
        EXPECT_EQ(a.WriteLpcLevel, c.lpcWrite);
        EXPECT_EQ(a.ClearLpcLevel, c.lpcClear);
        EXPECT_EQ(a.RestoreTiccLock, c.ticcRestore);
        EXPECT_EQ(a.UntickUserIds, c.untickIds);
    }
}

TEST(OptionStepRule, OpenUnitPerFamily)
{
    using optstep::TOptFileUnit;
    EXPECT_EQ(optstep::OpenUnit(QStringLiteral("STM32"), true), TOptFileUnit::Stm32);
    EXPECT_EQ(optstep::OpenUnit(QStringLiteral("STM8"), false), TOptFileUnit::Stm8);
    EXPECT_EQ(optstep::OpenUnit(QStringLiteral("N76E"), false), TOptFileUnit::N76e);
    EXPECT_EQ(optstep::OpenUnit(QStringLiteral("PIC"), false), TOptFileUnit::Pic);
    // None is a valid answer and not an error: choosing a file for such a family opens nothing, as
    // OpenForOtherFamilyOrMissingFile checks for LPC.
    for (const char *f : {"LPC", "AT", "NRF5", "CC25", "MG17", "CHC63"})
        EXPECT_EQ(optstep::OpenUnit(QString::fromLatin1(f), false), TOptFileUnit::None) << f;
}

TEST(OptionStepRule, SaveEntriesBoundedByTheOptionBytes)
{
    AppState s;
    s.gChipFamily = QStringLiteral("AT");
    EXPECT_FALSE(optstep::SaveEntries(s));
    s.gChipFamily = QStringLiteral("STM32");
    EXPECT_FALSE(optstep::SaveEntries(s));  // no option words: nothing to write
    // Address i is the base plus OptionOffset[i], while value i is gOptionBytes[i]: the bytes are
    // packed by word index, not by address. So the third word, at offset 0xC, takes
    // gOptionBytes[2] and goes to 0x1FFFF80C.
    s.gChip.OptionBaseAddress = 0x1FFFF800;
    s.gChip.OptionWordCount = 3;
    s.gChip.OptionOffset[0] = 0;
    s.gChip.OptionOffset[1] = 2;
    s.gChip.OptionOffset[2] = 0xC;
    s.gOptionBytes[0] = 0xA5;
    s.gOptionBytes[1] = 0x5A;
    s.gOptionBytes[2] = 0x00;
    auto e = optstep::SaveEntries(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Addresses, (std::vector<std::uint32_t>{0x1FFFF800, 0x1FFFF802, 0x1FFFF80C}));
    EXPECT_EQ(e->Values, (std::vector<std::uint8_t>{0xA5, 0x5A, 0x00}));
    s.gChipFamily = QStringLiteral("PIC");
    EXPECT_TRUE(optstep::SaveEntries(s));
    s.gChipFamily = QStringLiteral("STM8");
    // STM8 has a chip record of its own, with full addresses instead of a base and offsets. Its
    // count of 2 bounds the result: gOptionBytes[2] is still set but is not saved.
    s.gStm8Chip.OptionWordCount = 2;
    s.gStm8Chip.OptionAddress[0] = 0x4800;
    s.gStm8Chip.OptionAddress[1] = 0x4801;
    e = optstep::SaveEntries(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Addresses, (std::vector<std::uint32_t>{0x4800, 0x4801}));
    EXPECT_EQ(e->Values, (std::vector<std::uint8_t>{0xA5, 0x5A}));
}

namespace {

// Read protection, user options and write protection, in words 0, 2 and C.
const char *kOptionWords = R"(  option_base = 1FFFF800
  word 0
    field "OPT0.RDP" code=8 default=0
      item "无读保护" A5
      item "读保护" 00
  word 2
    field "OPT1.USER" code=8 default=0
      item "默认" FF
      item "硬件看门狗" FE
  word C
    field "OPT2.WRP" code=8 default=0
      item "不保护" FF
      item "保护" 00
)";

// The window test with the three option words above on its chip, plus helpers that let srec_cat
// judge the saved files and that read the window's log.
class OptionFilesTest : public Stm32F103WindowTest {
protected:
    OptionFilesTest() : Stm32F103WindowTest(kOptionWords) {}
    // The bytes srec_cat reads from an option file at base .. base+15 (holes filled with 0x5A).
    QByteArray srecCatWindow(const QString &file, const char *format)
    {
        const QString out = dir.filePath(QStringLiteral("window.bin"));
        // The order of the arguments counts, since srec_cat applies its filters from left to
        // right: the holes are filled at the real addresses (the end 0x1FFFF810 is exclusive),
        // then the data is moved down to 0. Without the negative offset the binary output would
        // start at address 0 and be padded up to the option base, some 512 MiB.
        const auto r = testsupport::runProcess(
            QStringLiteral("srec_cat"),
            {file, QString::fromLatin1(format), QStringLiteral("-fill"), QStringLiteral("0x5A"), QStringLiteral("0x1FFFF800"),
             QStringLiteral("0x1FFFF810"), QStringLiteral("-offset"), QStringLiteral("-0x1FFFF800"), QStringLiteral("-o"), out,
             QStringLiteral("-Binary")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString lastLog() const
    {
        const QStringList lines = form->mmo1->toPlainText().split(QLatin1Char('\n'));
        return lines.isEmpty() ? QString() : lines.last();
    }
};

} // namespace

TEST_F(OptionFilesTest, SavedFilesReadBackBySrecCat)
{
    state.gOptionBytes[0] = 0x00;
    state.gOptionBytes[1] = 0xFE;
    // 0x12 is no item of the OPT2.WRP list, yet it is expected in the file: what is saved is the
    // option bytes in the state, not the values behind the combo boxes.
    state.gOptionBytes[2] = 0x12;
    // An address that the file does not contain shows the fill value, so the comparison also fails
    // if the save writes other bytes between the three at offsets 0, 2 and 0xC.
    QByteArray expected(16, char(0x5A));
    expected[0] = char(0x00);
    expected[2] = char(0xFE);
    expected[0xC] = char(0x12);

    struct Case { const char *name; int filter; const char *saved; const char *format; };
    // The chosen filter supplies the suffix when the typed name has none: filter 1 gives opt.hex,
    // filter 2 gives opt2.s19. A name that already has one, in capitals here, must stay as typed
    // and not become opt3.S19.s19.
    for (const Case &c : {Case{"opt", 1, "opt.hex", "-Intel"}, Case{"opt2", 2, "opt2.s19", "-Motorola"},
                          Case{"opt3.S19", 2, "opt3.S19", "-Motorola"}, Case{"opt4.HEX", 1, "opt4.HEX", "-Intel"}}) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // Both answers have to be queued before the click, which runs the whole save: first the
        // file name with its filter, then the confirmation.
        dialogs.answerFile(dir.filePath(QString::fromLatin1(c.name)), c.filter);
        dialogs.answerMessage(MsgResult::Ok);
        form->btn20Click();
        const QString saved = dir.filePath(QString::fromLatin1(c.saved));
        ASSERT_TRUE(QFile::exists(saved));
        EXPECT_EQ(srecCatWindow(saved, c.format), expected);
        EXPECT_EQ(lastLog(), QStringLiteral("OPT配置字文件已成功保存!保存路径") + saved);
        ASSERT_EQ(dialogs.messages(), QStringList{QStringLiteral("OPT配置字文件已成功保存!")});
        EXPECT_EQ(dialogs.shown.back().caption, QStringLiteral("OK"));
        EXPECT_FALSE(dialogs.anyUnexpected());
    }
}

TEST_F(OptionFilesTest, FailedSaveIsNotConfirmed)
{
    const QString before = form->mmo1->toPlainText();
    // The folder does not exist, so the file cannot be created. The error must be the only
    // message, and the log must not gain a success line.
    dialogs.answerFile(dir.filePath(QStringLiteral("missing/folder/opt.hex")), 1);
    dialogs.answerMessage(MsgResult::Ok);
    form->btn20Click();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].startsWith(QStringLiteral("OPT配置字文件保存失败!")));
    EXPECT_EQ(dialogs.shown.back().caption, QStringLiteral("错误"));
    EXPECT_EQ(form->mmo1->toPlainText(), before);
}

TEST_F(OptionFilesTest, FamilyWithoutOptionFilesSavesNothing)
{
    state.gChipFamily = QStringLiteral("AT");
    state.gChipFamily2 = QStringLiteral("AVR8");
    const QString before = form->mmo1->toPlainText();
    // No answer is queued: the family has to be checked before the file dialog opens, or a dialog
    // would be recorded as shown.
    form->btn20Click();
    EXPECT_TRUE(dialogs.shown.empty());   // no dialog, no confirmation
    EXPECT_EQ(form->mmo1->toPlainText(), before);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.hex"), QStringLiteral("*.s19")}).isEmpty());
}

TEST_F(OptionFilesTest, SrecCatFilesOpen)
{
    // Sixteen bytes from the option base; the file keeps the three option addresses only.
    QByteArray window(16, char(0x77));
    // The 0x77 around these three bytes marks what must not get into the option file; the crop
    // below removes it.
    window[0] = char(0x00);
    window[2] = char(0xFE);
    window[0xC] = char(0x00);
    const QString bin = dir.filePath(QStringLiteral("w.bin"));
    QFile f(bin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(window);
    f.close();
    for (const char *format : {"-Intel", "-Motorola"}) {
        SCOPED_TRACE(format);
        // The values from the first format are wiped, otherwise the second pass could succeed
        // without reading its file.
        state.gOptionBytes.fill(0xFF);
        const QString opt = dir.filePath(QString::fromLatin1(format[1] == 'I' ? "made.hex" : "made.s19"));
        // The crop ranges are half-open pairs, 0 to 1, 2 to 3 and 0xC to 0xD, and come before the
        // offset, so they count from the start of the binary file and not from the option base.
        const auto r = testsupport::runProcess(
            QStringLiteral("srec_cat"),
            {bin, QStringLiteral("-Binary"), QStringLiteral("-crop"), QStringLiteral("0"), QStringLiteral("1"),
             QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("0xC"), QStringLiteral("0xD"), QStringLiteral("-offset"),
             QStringLiteral("0x1FFFF800"), QStringLiteral("-o"), opt, QString::fromLatin1(format)});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        dialogs.shown.clear();
        dialogs.answerFile(opt);
        form->pgc1->setCurrentWidget(form->ts2);
        form->btn18Click();
        EXPECT_TRUE(dialogs.messages().isEmpty()) << dialogs.messages().join(QLatin1Char('|')).toStdString();
        // The addresses are mapped back to word indexes: the byte at offset 0xC lands in
        // gOptionBytes[2]. The combos and the summary text must follow the new bytes, 00 and FE
        // being item 1 of the first two lists.
        EXPECT_EQ(state.gOptionBytes[0], 0x00);
        EXPECT_EQ(state.gOptionBytes[1], 0xFE);
        EXPECT_EQ(state.gOptionBytes[2], 0x00);
        EXPECT_EQ(lastLog(), QStringLiteral("导入OPT配置字文件成功,文件路径:") + opt);
        EXPECT_EQ(form->ConfigCombos[0]->currentIndex(), 1);  // "读保护" 00
        EXPECT_EQ(form->ConfigCombos[1]->currentIndex(), 1);  // FE
        EXPECT_EQ(form->Edt16->text(), QStringLiteral("00 FE 00 "));
    }
    // The shortcut on the main tab opens through the option page and comes back.
    dialogs.answerFile(dir.filePath(QStringLiteral("made.hex")));
    // The file made.hex was left by the first pass of the loop. Opening has to restore the tab it
    // started from, or the user would end up on the option page.
    form->pgc1->setCurrentWidget(form->ts1);
    form->btnOpenOPTClick();
    EXPECT_EQ(form->pgc1->currentWidget(), form->ts1);
    EXPECT_EQ(lastLog(), QStringLiteral("导入OPT配置字文件成功,文件路径:") + dir.filePath(QStringLiteral("made.hex")));
}

TEST_F(OptionFilesTest, OpenForOtherFamilyOrMissingFile)
{
    const QString before = form->mmo1->toPlainText();
    dialogs.answerFile(dir.filePath(QStringLiteral("none.hex")));
    form->btn18Click();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("文件打开失败!")});
    EXPECT_EQ(form->mmo1->toPlainText(), before);

    // LPC has no option files: a chosen file opens nothing and logs nothing.
    QFile f(dir.filePath(QStringLiteral("x.hex")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A lone end-of-file record is valid Intel HEX, so the file gives no cause for a read error;
    // what the checks below see depends on the family.
    f.write(":00000001FF\r\n");
    f.close();
    state.gChipFamily = QStringLiteral("LPC");
    dialogs.shown.clear();
    dialogs.answerFile(f.fileName());
    form->btn18Click();
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(form->mmo1->toPlainText(), before);
}

TEST_F(OptionFilesTest, StepBoxPerFamilyInTheWindow)
{
    // 32-bit: the option page and the summary follow the box.
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    EXPECT_FALSE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->ts2)));
    EXPECT_FALSE(form->MykeyBtn2->isEnabled());
    EXPECT_EQ(form->MykeyBtn2->text(), QStringLiteral("无功能"));
    EXPECT_FALSE(form->Edt16->isEnabled());
    form->PROchk[13]->setChecked(true);
    form->PROchk13Click();
    EXPECT_TRUE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->ts2)));
    EXPECT_EQ(form->MykeyBtn2->text(), QStringLiteral("去配置"));
    EXPECT_TRUE(form->Edt17->isEnabled());

    // LPC: CRP2 chosen, then the step unticked leaves FF FF FF FF and a checksum that fits.
    state.gChipFamily = QStringLiteral("LPC");
    form->ComboBox1->setCurrentIndex(3);
    // The level is a four-byte word at 764..767, low byte first, and writing it brings the used
    // length to 768, just past the word.
    form->PROchk13Click();
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(764), 0x21);
    EXPECT_EQ(state.gFlashUsed, 768u);
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    for (int i = 764; i < 768; ++i)
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(i), 0xFF) << i;
    // All 768 bytes are FF once the word is cleared: 768 x 255 = 195840 = 0x2FD00. The used length
    // is not taken back, so the sum still runs over 768 bytes.
    EXPECT_EQ(state.gFlashChecksum, 768u * 0xFF);
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x2FD00"));
    EXPECT_FALSE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->TabSheet3)));

    // nRF5 with UICR data: answering No keeps the step ticked and changes nothing.
    state.gChipFamily = QStringLiteral("NRF5");
    familyImportState().gNrfUicrLoaded = true;
    form->PROchk[13]->setChecked(true);
    form->PROchk13Click();
    EXPECT_TRUE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->nRFUICRts1)));
    dialogs.shown.clear();
    dialogs.answerMessage(MsgResult::No);
    // The box is already clear when the handler runs. On No the box has to end up ticked again,
    // with its page and button kept, so that the box and the page agree.
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0], QStringLiteral("导入的文件包含了UICR区域数据,若不执行此步骤,芯片可能会工作不正常!\r\r\r"
                                                    "确定不执行UICR区域写入?"));
    EXPECT_TRUE(form->PROchk[13]->isChecked());
    EXPECT_TRUE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->nRFUICRts1)));
    EXPECT_TRUE(form->MykeyBtn2->isEnabled());
    // Yes: the step is off.
    dialogs.answerMessage(MsgResult::Yes);
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    EXPECT_FALSE(form->PROchk[13]->isChecked());
    EXPECT_FALSE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->nRFUICRts1)));

    // This state is reached through a free function and is not held by the fixture, so the flag
    // set above is cleared here, before it can reach the PIC part or a later test.
    familyImportState().reset();

    // PIC: unticking also unticks the user-ID step.
    state.gChipFamily = QStringLiteral("PIC");
    form->PROchk[17]->setEnabled(true);
    form->PROchk[17]->setChecked(true);
    EXPECT_TRUE(form->PROchk[13]->isChecked());  // the user-ID step needs the configuration step
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    EXPECT_FALSE(form->PROchk[17]->isChecked());
    EXPECT_FALSE(dialogs.anyUnexpected());
}

// The option step's page, button and summary follow the box however it changes: a project or
// settings load, code, and the PIC user-ID step that needs it.
TEST_F(OptionFilesTest, StepBoxRulesFollowEveryChange)
{
    auto ts2Shown = [this] { return form->pgc1->isTabVisible(form->pgc1->indexOf(form->ts2)); };
    ASSERT_TRUE(form->PROchk[13]->isChecked());
    ASSERT_TRUE(ts2Shown());
    // Steps counts from 0 and the boxes from 1: Steps[12] is PROchk[13].
    TProjectState p = form->gatherProject();
    p.Steps[12] = false;
    // PROchk13Click is not called in this test: loading a project changes the box from code, and
    // the page, the button and the summary must follow that change alone.
    form->applyProject(p);
    EXPECT_FALSE(ts2Shown());
    EXPECT_FALSE(form->MykeyBtn2->isEnabled());
    EXPECT_EQ(form->MykeyBtn2->text(), QStringLiteral("无功能"));
    EXPECT_FALSE(form->Edt16->isEnabled());
    p.Steps[12] = true;
    form->applyProject(p);
    EXPECT_TRUE(ts2Shown());
    EXPECT_EQ(form->MykeyBtn2->text(), QStringLiteral("去配置"));
    EXPECT_TRUE(form->Edt17->isEnabled());

    // A model change leaves the rules of its ticked step.
    form->PROchk[13]->setChecked(false);
    // The model in the box stays the same, so the remembered one is emptied before the handler
    // runs; cbb1Change then has to tick the step again and bring its page and button back.
    form->gLastChipModel.clear();
    form->cbb1Change();
    EXPECT_TRUE(form->PROchk[13]->isChecked());
    EXPECT_TRUE(ts2Shown());
    EXPECT_TRUE(form->MykeyBtn2->isEnabled());

    // PIC: ticking the user-ID step ticks the option step, with its page.
    form->PROchk[13]->setChecked(false);
    state.gChipFamily = QStringLiteral("PIC");
    form->PROchk[17]->setEnabled(true);
    // Two boxes change on one tick: PROchk[17] ticks PROchk[13], and that second change has to
    // show the page as well.
    form->PROchk[17]->setChecked(true);
    EXPECT_TRUE(form->PROchk[13]->isChecked());
    EXPECT_TRUE(ts2Shown());
    EXPECT_EQ(form->MykeyBtn2->text(), QStringLiteral("去配置"));
    EXPECT_FALSE(dialogs.anyUnexpected());
}

// The LPC protection level starts at CRP2: the step writes the CRP2 word unless another is
// chosen.
TEST_F(OptionFilesTest, LpcProtectionStartsAtCrp2)
{
    EXPECT_EQ(form->ComboBox1->currentIndex(), 3);
    state.gChipFamily = QStringLiteral("LPC");
    form->PROchk[13]->setChecked(true);
    form->PROchk13Click();
    // The CRP2 word 0x87654321 as it lies in FLASH, low byte first.
    const std::uint8_t crp2[4] = {0x21, 0x43, 0x65, 0x87};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(764 + i), crp2[i]) << i;
}
