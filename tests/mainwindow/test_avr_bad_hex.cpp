// Fuse and lock texts that are no hexadecimal byte, where the window meets them: the fuse page
// stores such a text as 0; a model change takes the summaries' bytes for the main tab's option
// figures only when every text is a hexadecimal byte, else they stay as the model change made
// them (the download refuses such summaries with the conversion error).
#include "Stm32F103Window.h"
#include "mainwindow/MainWindow.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// The option words of a three-word chip, viewed as an AVR chip.
const char *kOptionWords = R"(  option_base = 0
  word 0
    field "OPT0.CKSEL" code=8 default=0
      item "内部8M" 62
      item "外部晶振" FF
  word 1
    field "OPT1.SPIEN" code=8 default=0
      item "使能" 99
      item "不使能" D9
  word 2
    field "OPT2.LB" code=8 default=0
      item "不加密" FF
      item "加密" FC
)";
// A chip to change from.
const char *kOtherModel = R"(model STM32F103RB
  flash = 8000000 801FFFF
  blank = FF
  pages = 128 1024
)";

class AvrBadHexTest : public Stm32F103WindowTest {
protected:
    AvrBadHexTest() : Stm32F103WindowTest(kOptionWords, kOtherModel) {}
    void SetUp() override
    {
        // The model change runs with the AVR programmer family already set.
        WindowOnDatabaseTest::SetUp();
        state.gChipFamily2 = QStringLiteral("AVR8");
        chooseChip();
        state.gChipFamily = QStringLiteral("AT");
    }
    std::array<std::uint8_t, 3> optionBytes() const
    {
        return {state.gOptionBytes[0], state.gOptionBytes[1], state.gOptionBytes[2]};
    }
};

struct Case {
    const char *summary, *lock;
    // Option bytes 0..2 (low, high, lock) the fuse page stores from them.
    std::array<std::uint8_t, 3> page;
    // Whether the main tab's figures take the summaries.
    bool taken;
};

const Case kCases[] = {
    {"FFD9FF", "FC", {0xFF, 0xD9, 0xFC}, true},
    {"FFZZ62", "3C", {0x62, 0x00, 0x3C}, false},
    {"FF99G2", "3C", {0x00, 0x99, 0x3C}, false},
    {"FF9962", "ZZ", {0x62, 0x99, 0x00}, false},
    {"FF9962", "-1", {0x62, 0x99, 0x00}, false},
    {"ZZ9962", "3C", {0x62, 0x99, 0x3C}, false},
};

} // namespace

TEST_F(AvrBadHexTest, FusePageStoresZero)
{
    ASSERT_EQ(state.gChip.OptionWordCount, 3);
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.summary) + " " + c.lock);
        state.gOptionBytes.fill(0xAA);
        form->AVR_FuseEdit2->setText(QString::fromLatin1(c.summary));
        form->AVR_LockEdit1->setText(QString::fromLatin1(c.lock));
        form->AVR_FuseEditClick(2);
        EXPECT_EQ(optionBytes(), c.page);
    }
}

TEST_F(AvrBadHexTest, ModelChangeTakesOnlyWholeSummaries)
{
    // The bytes the model change itself makes (from the option lists) stay when the summaries
    // are refused.
    const std::array<std::uint8_t, 3> before{0xFF, 0x99, 0xFF};
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.summary) + " " + c.lock);
        choose(QStringLiteral("STM32"), QStringLiteral("STM32F103RB"));
        form->AVR_FuseEdit1->setText(QStringLiteral("FF9962"));
        form->AVR_FuseEdit2->setText(QString::fromLatin1(c.summary));
        form->AVR_LockEdit1->setText(QString::fromLatin1(c.lock));
        state.gOptionBytes.fill(0xAA);
        choose(QStringLiteral("STM32"), QStringLiteral("STM32F103C8"));
        ASSERT_EQ(state.gChipFamily2, QStringLiteral("AVR8"));
        const std::array<std::uint8_t, 3> expected = c.taken ? c.page : before;
        EXPECT_EQ(optionBytes(), expected);
    }
}
