// AVR fuse and lock bytes: the mapping by option word count, the summary texts, the typing gate,
// the RC address rule, and the fuse page, summaries and step boxes in the window.
#include "appstate/AvrFuses.h"
#include "mainwindow/ChipDatabase.h"
#include "Stm32F103Window.h"
#include "WindowOnDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::MsgResult;
using platform::ScriptedDialogs;

TEST(AvrFuses, SummaryToBytesByWordCount)
{
    struct Case {
        const char *summary;
        int words;
        std::array<std::uint8_t, 4> bytes;  // after storing with lock "3C"
        const char *low, *high, *ext;        // the page texts the bytes give back
        const char *joined;
    };
    const Case cases[] = {
        {"9962", 4, {0x62, 0x99, 0x00, 0x3C}, "62", "99", "00", "009962"},
        {"FF9962", 4, {0x62, 0x99, 0xFF, 0x3C}, "62", "99", "FF", "FF9962"},
        {"9962", 3, {0x62, 0x99, 0x3C, 0xEE}, "62", "99", "00", "9962"},
        {"FF9962", 3, {0x62, 0x99, 0x3C, 0xEE}, "62", "99", "00", "9962"},
        {"9962", 2, {0x62, 0x3C, 0xEE, 0xEE}, "62", "00", "00", "0062"},
        {"62", 1, {0x62, 0x3C, 0xEE, 0xEE}, "62", "00", "00", "0062"},
        {"", 4, {0x00, 0x00, 0x00, 0x3C}, "00", "00", "00", "000000"},
        {"12345678", 4, {0x78, 0x56, 0x34, 0x3C}, "78", "56", "34", "345678"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.summary) + " n=" + std::to_string(c.words));
        avrfuse::TFuseTexts t = avrfuse::SplitSummary(QString::fromLatin1(c.summary));
        t.Lock = QStringLiteral("3C");
        std::array<std::uint8_t, 4> bytes{0xEE, 0xEE, 0xEE, 0xEE};
        avrfuse::StoreFuses(t, c.words, bytes);
        EXPECT_EQ(bytes, c.bytes);
        const avrfuse::TFuseTexts back = avrfuse::FusesFromBytes(bytes, c.words);
        EXPECT_EQ(back.Low, QString::fromLatin1(c.low));
        EXPECT_EQ(back.High, QString::fromLatin1(c.high));
        EXPECT_EQ(back.Extended, QString::fromLatin1(c.ext));
        EXPECT_EQ(back.Lock, QStringLiteral("3C"));
        EXPECT_EQ(avrfuse::JoinSummary(back, c.words), QString::fromLatin1(c.joined));
    }
    // Bytes beyond a short array are not written.
    std::array<std::uint8_t, 1> one{0};
    avrfuse::StoreFuses({QStringLiteral("11"), QStringLiteral("22"), QStringLiteral("33"), QStringLiteral("44")}, 4, one);
    EXPECT_EQ(one[0], 0x11);
}

TEST(AvrFuses, TypingGateAndPadding)
{
    EXPECT_FALSE(avrfuse::TextsComplete({QStringLiteral("6"), QString(), QStringLiteral("FF"), QStringLiteral("FF")}));
    EXPECT_FALSE(avrfuse::TextsComplete({QStringLiteral("6"), QStringLiteral("9"), QStringLiteral("FF"), QStringLiteral("FF")}));
    EXPECT_TRUE(avrfuse::TextsComplete({QStringLiteral("6"), QStringLiteral("99"), QStringLiteral("FF"), QStringLiteral("FF")}));
    EXPECT_EQ(avrfuse::PadFuse(QStringLiteral("7")), QStringLiteral("07"));
    EXPECT_EQ(avrfuse::PadFuse(QStringLiteral("A7")), QStringLiteral("A7"));
    EXPECT_EQ(avrfuse::PadFuse(QString()), QString());
}

TEST(AvrFuses, RcAddressMadeEven)
{
    struct Case { const char *in; const char *out; };  // out nullptr: unchanged
    for (const Case &c : {Case{"0800FFF1", "0800FFF0"}, Case{"0800FFF0", nullptr}, Case{"FFFFFFFD", "FFFFFFFE"},
                          Case{"FFFFFFFF", "00000000"}, Case{"1", "00000000"}, Case{"7FFFFFFF", "7FFFFFFE"},
                          Case{"80000001", "80000002"}, Case{"", nullptr}, Case{"XYZ", nullptr}}) {
        SCOPED_TRACE(c.in);
        const auto r = avrfuse::EvenRcAddress(QString::fromLatin1(c.in));
        if (c.out == nullptr)
            EXPECT_FALSE(r);
        else
            EXPECT_EQ(r.value_or(QStringLiteral("-")), QString::fromLatin1(c.out));
    }
}

namespace {

// Three option words, the second a list of codes without values.
const char *kOptionWords = R"(  option_base = 0
  word 0
    field "OPT0.CKSEL" code=8 default=0
      item "内部8M" 62
      item "外部晶振" FF
  word 1
    field "OPT1.SPIEN" code=5 default=0
      item "使能"
      item "不使能"
  word 2
    field "OPT2.LB" code=8 default=0
      item "不加密" FF
      item "加密" FC
)";

class AvrWindowTest : public Stm32F103WindowTest {
protected:
    AvrWindowTest() : Stm32F103WindowTest(kOptionWords) {}
    void SetUp() override
    {
        Stm32F103WindowTest::SetUp();
        // The three-word chip viewed as an AVR chip.
        state.gChipFamily = QStringLiteral("AT");
        state.gChipFamily2 = QStringLiteral("AVR8");
    }
};

} // namespace

TEST_F(AvrWindowTest, SummaryOpensThePageAndComesBack)
{
    ASSERT_EQ(state.gChip.OptionWordCount, 3);
    form->AVR_FuseEdit2->setText(QStringLiteral("9962"));
    form->AVR_LockEdit1->clear();
    form->AVR_FuseEditClick(2);
    EXPECT_EQ(form->pgc1->currentWidget(), form->AVR8ts1);
    EXPECT_EQ(form->FuseLEdit1->text(), QStringLiteral("62"));
    EXPECT_EQ(form->FuseHEdit1->text(), QStringLiteral("99"));
    EXPECT_EQ(form->FuseEXEdit1->text(), QStringLiteral("00"));
    EXPECT_EQ(form->LockEdit1->text(), QStringLiteral("FF"));
    EXPECT_EQ(form->AVR_LockEdit1->text(), QStringLiteral("FF"));
    EXPECT_EQ(state.gOptionBytes[0], 0x62);
    EXPECT_EQ(state.gOptionBytes[1], 0x99);
    EXPECT_EQ(state.gOptionBytes[2], 0xFF);
    EXPECT_EQ(form->ConfigCombos[0]->currentIndex(), 0);  // 62 = "内部8M"

    // Typing: a single digit changes nothing until the texts hold 7 characters.
    form->gAvrFuseEditing = true;
    form->LockEdit1->setText(QString());
    EXPECT_EQ(state.gOptionBytes[2], 0xFF);   // six characters: nothing stored
    form->LockEdit1->setText(QStringLiteral("C"));
    EXPECT_EQ(state.gOptionBytes[2], 0x0C);   // seven
    form->FuseEditExit(form->LockEdit1);
    EXPECT_EQ(form->LockEdit1->text(), QStringLiteral("0C"));
    form->gAvrFuseEditing = true;
    form->LockEdit1->setText(QStringLiteral("FC"));
    EXPECT_EQ(state.gOptionBytes[2], 0xFC);
    EXPECT_EQ(form->ConfigCombos[2]->currentIndex(), 1);  // "加密"
    form->gAvrFuseEditing = false;

    // Leaving the page writes the summary it was opened from and the lock summary.
    form->pgc1->setCurrentWidget(form->ts1);
    EXPECT_EQ(form->AVR_FuseEdit2->text(), QStringLiteral("9962"));
    EXPECT_EQ(form->AVR_LockEdit1->text(), QStringLiteral("FC"));
}

TEST_F(AvrWindowTest, ListsToBytesStartFromTheBlankByte)
{
    form->ConfigCombos[0]->setCurrentIndex(1);
    form->ConfigCombos[1]->setCurrentIndex(1);
    form->ConfigCombos[2]->setCurrentIndex(1);
    state.gOptionBytes[1] = 0x00;
    // The option page's handler leaves the fuse bytes alone; the fuse lists' handler builds them.
    const auto before = state.gOptionBytes;
    form->cbb2Change();
    EXPECT_EQ(state.gOptionBytes, before);
    form->FuseCBB1Change();
    EXPECT_EQ(state.gOptionBytes[0], 0xFF);
    EXPECT_EQ(state.gOptionBytes[1], 0xDF);  // blank FF with bit 5 cleared by the second item
    EXPECT_EQ(state.gOptionBytes[2], 0xFC);
    EXPECT_EQ(form->FuseLEdit1->text(), QStringLiteral("FF"));
    EXPECT_EQ(form->FuseHEdit1->text(), QStringLiteral("DF"));
    EXPECT_EQ(form->FuseEXEdit1->text(), QStringLiteral("00"));
    EXPECT_EQ(form->LockEdit1->text(), QStringLiteral("FC"));
    // Defaults.
    form->BitBtn6Click();
    EXPECT_EQ(form->ConfigCombos[2]->currentIndex(), 0);
    EXPECT_EQ(form->LockEdit1->text(), QStringLiteral("FF"));
}

TEST_F(AvrWindowTest, StepBoxesAndRcAddress)
{
    form->PROchk[17]->setEnabled(true);
    form->PROchk[17]->setChecked(true);
    EXPECT_TRUE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->AVR_RCts1)));
    EXPECT_EQ(form->MykeyBtn3->text(), QStringLiteral("去配置"));
    form->MykeyBtn3Click();
    EXPECT_EQ(form->pgc1->currentWidget(), form->AVR_RCts1);
    form->PROchk[17]->setChecked(false);
    EXPECT_FALSE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->AVR_RCts1)));
    EXPECT_EQ(form->MykeyBtn3->text(), QStringLiteral("无功能"));

    // Automatic mode keeps the run step ticked.
    form->CheckBox[1]->setChecked(false);
    form->PROchk[15]->setChecked(false);
    form->CheckBox[1]->setChecked(true);
    EXPECT_TRUE(form->PROchk[15]->isChecked());
    dialogs.answerMessage(MsgResult::Ok);
    form->PROchk[15]->setChecked(false);
    form->PROchk15Click();
    EXPECT_TRUE(form->PROchk[15]->isChecked());
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("若要取消此步骤,先将自动模式的勾去掉,改用手动模式")});

    dialogs.answerMessage(MsgResult::Ok);
    form->AVR_RC_edt[4]->setText(QStringLiteral("FFFFFFFD"));
    form->AVR_RC_edt4Exit();
    EXPECT_EQ(form->AVR_RC_edt[4]->text(), QStringLiteral("FFFFFFFE"));
    EXPECT_EQ(dialogs.messages().last(), QStringLiteral("写入地址必须要与2对齐,也即地址的最后一位必须为偶数:0,2,4...\r"));
    form->AVR_RC_edt4Exit();  // even now: no second message
    EXPECT_EQ(dialogs.messages().size(), 2);
    EXPECT_FALSE(dialogs.anyUnexpected());
}

namespace {

// A real AVR8 database with fuse fields: the editor is built on the fuse page.
const char *kAvrDatabase = R"db(database AVR8
model ATmega328P
  flash = 0 7FFF
  eeprom = 0 3FF
  blank = FF
  pages = 256 128
  word 0
    field "OPT0.CKDIV8" code=7 default=1
      item "不分频(1)"
      item "8分频(0)"
  word 1
    field "OPT1.SPIEN" code=5 default=1
      item "禁止串行编程(1)"
      item "允许串行编程(0)"
  word 2
  word 3
    field "OPT3.LB" code=10 default=3
      item "模式3(00)"
      item "模式2(01)"
      item "保留(10)"
      item "模式1(11)"
)db";

class AvrDatabaseWindowTest : public WindowOnDatabaseTest {
protected:
    AvrDatabaseWindowTest() : WindowOnDatabaseTest(kAvrDatabase) {}
};

} // namespace

TEST_F(AvrDatabaseWindowTest, FuseListsAreBuiltOnTheFusePage)
{
    const int cbb2Items = form->cbb2->count();
    state.gChipFamily2 = QStringLiteral("AVR8");
    choose(QStringLiteral("AT"), QStringLiteral("ATmega328P"));
    ASSERT_EQ(form->gOptionFieldCount, 3);
    EXPECT_EQ(form->ConfigCombos[0], form->FuseCBB1);
    EXPECT_EQ(form->ConfigLabels[0], form->FuseLbl1);
    EXPECT_EQ(form->FuseLbl1->text(), QStringLiteral("OPT0.CKDIV8"));
    EXPECT_EQ(form->FuseCBB1->count(), 2);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(form->ConfigCombos[std::size_t(i)]->parentWidget(), form->FuseCBB1->parentWidget()) << i;
        EXPECT_TRUE(form->ConfigCombos[std::size_t(i)]->isVisibleTo(form->ScrollBox4)) << i;
    }
    EXPECT_EQ(form->cbb2->count(), cbb2Items);

    // A choice in any list of the page reaches the bytes and the page's edits.
    form->ConfigCombos[1]->setCurrentIndex(0);
    emit form->ConfigCombos[1]->activated(0);
    EXPECT_EQ(form->FuseHEdit1->text(), QStringLiteral("FF"));
    form->FuseCBB1->setCurrentIndex(1);
    emit form->FuseCBB1->activated(1);
    EXPECT_EQ(form->FuseLEdit1->text(), QStringLiteral("7F"));
    form->ConfigCombos[2]->setCurrentIndex(0);
    emit form->ConfigCombos[2]->activated(0);
    EXPECT_EQ(form->LockEdit1->text(), QStringLiteral("FC"));
    // Defaults come back through the same editor.
    form->BitBtn6Click();
    EXPECT_EQ(form->FuseLEdit1->text(), QStringLiteral("7F"));
    EXPECT_EQ(form->FuseHEdit1->text(), QStringLiteral("DF"));
    EXPECT_EQ(form->LockEdit1->text(), QStringLiteral("FF"));
}

// The option checksum the window shows for the fuse and lock bytes is the checksum the image
// carries (the sum of the bytes the download takes from the summaries).
TEST_F(AvrDatabaseWindowTest, ShownOptionChecksumIsTheImagesChecksum)
{
    state.gChipFamily2 = QStringLiteral("AVR8");
    choose(QStringLiteral("AT"), QStringLiteral("ATmega328P"));
    form->AVR_FuseEdit2->setText(QStringLiteral("FF9962"));
    form->AVR_LockEdit1->setText(QStringLiteral("FF"));
    form->AVR_FuseEditClick(2);
    form->AVR8ts1Exit();
    ASSERT_EQ(state.gOptionBytes[0], 0x62);
    ASSERT_EQ(state.gOptionBytes[1], 0x99);
    EXPECT_EQ(form->Edt17->text(), QStringLiteral("0x2F9"));
    EXPECT_EQ(form->DEV10->text(), QStringLiteral("配置字校验和: 0x2F9"));
    ASSERT_TRUE(PrepareDownload(state, form->jobSettings(), *form));
    EXPECT_EQ(state.gOptionChecksum, 0x2F9u);
}

// A model change leaves nothing of the previous chip's option bytes: an AVR chip after an
// STM32 one shows its own fuse bytes and their sum.
TEST_F(AvrDatabaseWindowTest, ModelChangeShowsTheNewChipsOptionBytes)
{
    state.gOptionBytes.fill(0xBB);
    form->Edt16->setText(QStringLiteral("BB FF FF FF FF FF"));
    form->Edt17->setText(QStringLiteral("0x5B6"));
    state.gOptionChecksum = 0x5B6;
    state.gChipFamily2 = QStringLiteral("AVR8");
    choose(QStringLiteral("AT"), QStringLiteral("ATmega328P"));
    std::uint32_t sum = 0;
    QStringList bytes;
    for (int i = 0; i < 4; ++i) {
        sum += state.gOptionBytes[std::size_t(i)];
        bytes << QStringLiteral("%1").arg(state.gOptionBytes[std::size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    }
    EXPECT_NE(state.gOptionBytes[2], 0xBB);
    EXPECT_EQ(form->Edt16->text(), bytes.join(QLatin1Char(' ')) + QLatin1Char(' '));
    EXPECT_EQ(form->Edt17->text(), optionfields::ChecksumText(sum));
    EXPECT_EQ(form->DEV10->text(), QStringLiteral("配置字校验和: ") + form->Edt17->text());
    EXPECT_EQ(state.gOptionChecksum, sum);
}

// The shortcut buttons of an AVR chip: the one beside "预写熔丝位>" has no page-erase list to
// open (an earlier chip's is out of reach), and the RC-calibration button sits beside its step.
TEST_F(AvrDatabaseWindowTest, ShortcutButtonsBelongToTheirSteps)
{
    // As an STM32 chip with page erase ticked leaves them.
    form->EpageBtn1->setEnabled(true);
    form->EpageBtn1->setText(QStringLiteral("去选择"));
    form->showTab(form->ts10, true);
    state.gChipFamily2 = QStringLiteral("AVR8");
    choose(QStringLiteral("AT"), QStringLiteral("ATmega328P"));
    EXPECT_EQ(form->PROchk[3]->text(), QStringLiteral("预写熔丝位>"));
    form->PROchk[3]->setChecked(true);
    form->PROchk3Click();
    EXPECT_FALSE(form->EpageBtn1->isEnabled());
    EXPECT_EQ(form->EpageBtn1->text(), QStringLiteral("无功能"));
    EXPECT_FALSE(form->pgc3->isTabVisible(form->pgc3->indexOf(form->ts10)));

    // Each shortcut stands in the row of its own step.
    auto *grid = qobject_cast<QGridLayout *>(form->PROchk[17]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    auto rowOf = [grid](QWidget *w) {
        int row = -1, col = -1, rs = 0, cs = 0;
        const int i = grid->indexOf(w);
        if (i >= 0)
            grid->getItemPosition(i, &row, &col, &rs, &cs);
        return row;
    };
    EXPECT_EQ(rowOf(form->MykeyBtn3), rowOf(form->PROchk[17]));
    EXPECT_EQ(rowOf(form->EpageBtn1), rowOf(form->PROchk[3]));
    EXPECT_EQ(rowOf(form->MykeyBtn1), rowOf(form->PROchk[12]));
    EXPECT_EQ(rowOf(form->MykeyBtn2), rowOf(form->PROchk[13]));
    form->PROchk[17]->setEnabled(true);
    form->PROchk[17]->setChecked(true);
    form->PROchk17Click();
    EXPECT_EQ(form->MykeyBtn3->text(), QStringLiteral("去配置"));
    form->MykeyBtn3->click();
    EXPECT_EQ(form->pgc1->currentWidget(), form->AVR_RCts1);
}

// The option step's shortcut of an AVR chip leads to its fuse and lock page.
TEST_F(AvrDatabaseWindowTest, OptionShortcutOpensTheFusePage)
{
    state.gChipFamily2 = QStringLiteral("AVR8");
    choose(QStringLiteral("AT"), QStringLiteral("ATmega328P"));
    form->PROchk[13]->setEnabled(true);
    form->PROchk[13]->setChecked(true);
    form->PROchk13Click();
    ASSERT_TRUE(form->MykeyBtn2->isEnabled());
    EXPECT_EQ(form->MykeyBtn2->text(), QStringLiteral("去配置"));
    form->pgc1->setCurrentIndex(0);
    form->MykeyBtn2->click();
    EXPECT_TRUE(form->pgc1->isTabVisible(form->pgc1->indexOf(form->AVR8ts1)));
    EXPECT_EQ(form->pgc1->currentWidget(), form->AVR8ts1);
    EXPECT_EQ(form->FuseHEdit1->text(), form->AVR_FuseEdit2->text().mid(2, 2));
}
