// The application state: model choice with record validation, reset, the lazy image buffer.
#include "AppState.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A record that passes the checks, used as the base for the cases below. Window ends are
// inclusive, and whatever is not set here keeps its default, such as the OTPROM window.
TChipModel smallChip()
{
    TChipModel m;
    m.Name = QStringLiteral("TEST32F030");
    m.Chip.FlashStart = 0x08000000;
    m.Chip.FlashEnd = 0x0800FFFF;
    m.Chip.EepromStart = 0x0;
    m.Chip.EepromEnd = 0x3FF;
    m.Chip.BlankByte = 0xFF;
    m.Chip.OptionWordCount = 4;
    return m;
}

} // namespace

TEST(ChooseChipModel, SoundRecordSetsCapacitiesAndBlankArrays)
{
    AppState s;
    s.gChipFamily = QStringLiteral("STM32");
    // Starts nonzero so that the check for 0 below proves the choice clears the old used length;
    // the message starts as "x" for the same reason.
    s.gFlashUsed = 77;
    QString msg = QStringLiteral("x");
    ASSERT_TRUE(ChooseChipModel(s, smallChip(), &msg));
    EXPECT_TRUE(msg.isEmpty());
    // The end address belongs to the window: 0x0800FFFF - 0x08000000 + 1 = 0x10000 bytes.
    EXPECT_EQ(s.gFlashSize, 0x10000);
    EXPECT_EQ(s.gEepromSize, 0x400);
    EXPECT_EQ(s.gOtpromSize, 0);  // end 0: no window
    EXPECT_EQ(s.gFlashData.size(), 0x10000u);
    EXPECT_EQ(s.gFlashData.front(), 0xFF);
    EXPECT_EQ(s.gEepromData.size(), 0x400u);
    EXPECT_TRUE(s.gOtpromData.empty());
    EXPECT_EQ(s.gFlashUsed, 0u);
    EXPECT_EQ(s.gChip.FlashEnd, 0x0800FFFFu);
    EXPECT_TRUE(s.Is32BitFamily());
}

TEST(ChooseChipModel, UnsoundRecordsAreRefusedAndChangeNothing)
{
    struct Case {
        const char *what;
        const char *family;
        // Breaks a fresh copy of the good record, so a refusal can be traced to this change.
        std::function<void(TChipModel &)> spoil;
    };
    // Several cases miss by a single step: FLASH 0 to 0x4000000 is 64 MiB plus one byte, EEPROM 0
    // to 0x40000 is one byte over the largest accepted size, and the UICR end lies one below its
    // start.
    const Case cases[] = {
        {"end before start", "STM32", [](TChipModel &m) { m.Chip.FlashStart = 0x08010000; }},
        {"FLASH above 64 MiB", "STM32",
         [](TChipModel &m) { m.Chip.FlashStart = 0; m.Chip.FlashEnd = 0x4000000; }},
        {"EEPROM above its region", "STM32", [](TChipModel &m) { m.Chip.EepromEnd = 0x40000; }},
        {"DATA5 above its region", "STM32",
         [](TChipModel &m) { m.Chip.Data5Start = 0; m.Chip.Data5End = 0x3C000; }},
        {"33 option words", "STM32", [](TChipModel &m) { m.Chip.OptionWordCount = 33; }},
        {"too many option fields", "STM32",
         [](TChipModel &m) { m.Chip.OptionFieldCount.fill(9); m.Chip.OptionWordCount = 32; }},
        {"STM8 option count 19", "STM8", [](TChipModel &m) { m.Stm8.OptionWordCount = 19; }},
        {"UICR end before start", "NRF5",
         [](TChipModel &m) { m.Uicr.Start = 0x10001000; m.Uicr.End = 0x10000FFF; }},
        {"TI CC page count 1", "CC25",
         [](TChipModel &m) { m.Chip.PageCount = 1; m.Chip.PageSize = 2048; }},
        {"TI CC page count 200", "CC25",
         [](TChipModel &m) { m.Chip.PageCount = 200; m.Chip.PageSize = 256; }},
        {"PIC protect bit 8", "PIC", [](TChipModel &m) { m.Pic.CodeProtectBit = 8; }},
        {"PIC config range reversed", "PIC",
         [](TChipModel &m) { m.Pic.UserIdStart = 0x10; m.Pic.UserIdEnd = 0x0F; }},
    };
    for (const Case &c : cases) {
        // A new state for each case, so the zero size and empty array checked below show that the
        // refusal came before either was set.
        AppState s;
        s.gChipFamily = QLatin1String(c.family);
        TChipModel m = smallChip();
        c.spoil(m);
        QString msg;
        EXPECT_FALSE(ChooseChipModel(s, m, &msg)) << c.what;
        // Compares only the fixed start of the message with the model name; the reason after it
        // differs by case.
        EXPECT_TRUE(msg.startsWith(QStringLiteral("芯片型号 TEST32F030 的数据库记录无效: "))) << c.what;
        EXPECT_EQ(s.gFlashSize, 0) << c.what;
        EXPECT_TRUE(s.gFlashData.empty()) << c.what;
    }
}

// The accepted side of the limits: 0x3FFFFFF + 1 is exactly 64 MiB and 0x3FFFF + 1 is 0x40000,
// where one byte more is refused above.
TEST(ChooseChipModel, LargestWindowsFitTheirRegions)
{
    AppState s;
    s.gChipFamily = QStringLiteral("CC25");
    TChipModel m = smallChip();
    m.Chip.FlashStart = 0;
    m.Chip.FlashEnd = 0x3FFFFFF;
    m.Chip.EepromEnd = 0x3FFFF;
    m.Chip.PageCount = 128;
    m.Chip.PageSize = 2048;
    QString msg;
    ASSERT_TRUE(ChooseChipModel(s, m, &msg)) << msg.toStdString();
    EXPECT_EQ(s.gFlashSize, 0x4000000);
    EXPECT_EQ(s.gEepromSize, 0x40000);
}

TEST(AppState, ImageBufferIsLazyAlignedAndResetGivesItBack)
{
    AppState s;
    EXPECT_FALSE(s.gImageBuffer.allocated());
    std::uint8_t *p = s.gImageBuffer.data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(p[0], 0);
    // Touches the last byte of the slot, so the buffer must cover all of kSlotSize and be zeroed
    // to its end.
    EXPECT_EQ(p[imagelayout::kSlotSize - 1], 0);
    // A mark that must be gone after reset; the channel count likewise moves off its default of 4.
    p[100] = 7;
    s.gChannelCount = 2;
    s.gBusy = true;
    s.gChipFamily = QStringLiteral("NRF5");
    s.reset();
    EXPECT_FALSE(s.gImageBuffer.allocated());
    EXPECT_EQ(s.gChannelCount, 4);
    EXPECT_FALSE(s.gBusy);
    EXPECT_TRUE(s.gChipFamily.isEmpty());
    // Must follow the allocated() check, because data() allocates again. A zero here shows that
    // the new buffer does not carry the old 7.
    EXPECT_EQ(s.gImageBuffer.data()[100], 0);
}
