// The key algorithm's byte operations and address fields, the serial-number parser and the
// random-fill corrections.
#include "mainwindow/KeySerialRules.h"

#include <gtest/gtest.h>

using namespace keyrules;

// One table of single operations, then a chain that feeds each result into the next KeyByteOp
// call, the way several operands on one line are worked off.
TEST(KeyRules, ByteOperations)
{
    // The code is a plain int, so rows can also pass values outside 0 to 7. Both -1 and 8 must
    // give 0 whatever the two bytes are.
    struct Op {
        std::uint8_t value, operand;
        int code;
        std::uint8_t result;
    };
    // Codes 0 to 7 are add, subtract, multiply, and, or, xor, shift left, shift right, each cut to
    // the low byte. For example 81 << 7 = 4080 leaves 80 and 81 << 8 = 8100 leaves 00. A count of
    // 33 acts as 1, so 102 leaves 02, while 31 is still a real count and empties the byte.
    const Op ops[] = {
        {0xFF, 0x02, 0, 0x01},  // add wraps
        {0x00, 0x01, 1, 0xFF},  // subtract wraps
        {0x10, 0x10, 2, 0x00},  // multiply keeps the low byte
        {0xF0, 0x3C, 3, 0x30}, {0xF0, 0x0F, 4, 0xFF}, {0xFF, 0x0F, 5, 0xF0},
        {0x81, 7, 6, 0x80},     {0x81, 8, 6, 0x00},  {0x81, 31, 7, 0x00}, {0x80, 7, 7, 0x01},
        {0x81, 33, 6, 0x02},    // the count is taken mod 32
        {0x12, 0x34, -1, 0x00}, // no selection
        {0x12, 0x34, 8, 0x00},
    };
    // The bytes are cast to int for the failure text because a stream would print a uint8_t as a
    // character.
    for (const Op &o : ops)
        EXPECT_EQ(KeyByteOp(o.value, o.operand, o.code), o.result) << int(o.value) << " " << o.code << " " << int(o.operand);
    // A chain as a line computes it: ((1 + 1) x 3) << 2 = 0x18.
    std::uint8_t r = KeyByteOp(OperandByte(QStringLiteral("1")), OperandByte(QStringLiteral("1")), 0);
    // The chain runs strictly left to right without operator precedence: r goes 02, 06, 18.
    r = KeyByteOp(r, OperandByte(QStringLiteral("3")), 2);
    r = KeyByteOp(r, OperandByte(QStringLiteral("2")), 6);
    EXPECT_EQ(r, 0x18);
    // An empty operand counts as 0, so it leaves an add, or or xor unchanged but turns a multiply
    // or an and into 0.
    EXPECT_EQ(OperandByte(QString()), 0);
}

namespace {

// 64 KB of FLASH and 1 KB of EEPROM. The end addresses are inclusive, which the boundary cases
// below depend on.
TChipRanges stm32()
{
    TChipRanges r;
    r.Chip.FlashStart = 0x08000000;
    r.Chip.FlashEnd = 0x0800FFFF;
    r.Chip.EepromStart = 0x08080000;
    r.Chip.EepromEnd = 0x080803FF;
    return r;
}

// Builds the sixteen address fields from the few lines a case names; the rest stay empty strings.
// The index is not checked, so a line must be 0 to 15.
std::array<QString, 16> addresses(std::initializer_list<std::pair<int, const char *>> set)
{
    std::array<QString, 16> a;
    for (const auto &[line, text] : set)
        a[std::size_t(line)] = QLatin1String(text);
    return a;
}

} // namespace

// The last argument selects between rewriting the fields (true) and only checking them (false). A
// state is optional: no value means that the line was not judged, which differs from Empty,
// Outside and Unused.
TEST(KeyRules, AddressFieldsPerFamily)
{
    // 32-bit: lines 1-3 derived from line 0 (grey), 12-15 left out; address + 3 must be inside.
    auto f = KeyAddressFields(QStringLiteral("STM32"), true, stm32(),
                              addresses({{0, "0800FFF0"}, {4, "0800FFFD"}, {8, "08080000"}}), true);
    // A derived text is the first line's address plus the line's place in its group, as eight
    // upper-case hex digits.
    EXPECT_EQ(f.Texts[1], QStringLiteral("0800FFF1"));
    EXPECT_EQ(f.Texts[3], QStringLiteral("0800FFF3"));
    EXPECT_EQ(f.States[0], TAddressState::Inside);
    EXPECT_EQ(f.States[2], TAddressState::Derived);
    EXPECT_EQ(f.States[4], TAddressState::Outside);  // 0800FFFD + 3 passes the FLASH end
    // 08080000 is outside the FLASH but inside the EEPROM; lying in either region is enough.
    EXPECT_EQ(f.States[8], TAddressState::Inside);
    EXPECT_EQ(f.Texts[12], QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(f.States[15], TAddressState::Unused);

    // An empty first line is painted white and ends the work.
    f = KeyAddressFields(QStringLiteral("STM32"), true, stm32(), addresses({{0, "0800FFF0"}, {8, "0800FF00"}}), true);
    EXPECT_EQ(f.States[4], TAddressState::Empty);
    EXPECT_FALSE(f.States[8].has_value());
    EXPECT_TRUE(f.Texts[12].isEmpty());
    // ... for every group: all first lines are examined before line 0's group is derived.
    EXPECT_TRUE(f.Texts[1].isEmpty());
    EXPECT_FALSE(f.States[0].has_value());
    EXPECT_FALSE(f.States[1].has_value());

    // An address near 4 GiB never wraps into a region.
    TChipRanges low;
    // The region has to start at 0 for this case to prove anything: FFFFFFFE + 3 cut to 32 bits is
    // 1, which would pass as inside 0 to FFFF.
    low.Chip.FlashStart = 0;
    low.Chip.FlashEnd = 0xFFFF;
    f = KeyAddressFields(QStringLiteral("STM32"), true, low, addresses({{0, "FFFFFFFE"}, {4, "0"}, {8, "10"}}), true);
    EXPECT_EQ(f.States[0], TAddressState::Outside);
    // The group is derived even though its first line is outside.
    EXPECT_EQ(f.Texts[1], QStringLiteral("FFFFFFFF"));

    // LPC groups line 12 too; CC25 stops 23 bytes before the FLASH end.
    f = KeyAddressFields(QStringLiteral("LPC"), false, stm32(),
                         addresses({{0, "08000000"}, {4, "08000010"}, {8, "08000020"}, {12, "08000030"}}), true);
    EXPECT_EQ(f.Texts[13], QStringLiteral("08000031"));
    EXPECT_EQ(f.States[15], TAddressState::Derived);
    TChipRanges cc;
    // The last accepted end is 3FFFF - 23 = 3FFE8, so 3FFE5 is the highest first address that
    // fits.
    cc.Chip.FlashEnd = 0x3FFFF;
    f = KeyAddressFields(QStringLiteral("CC25"), false, cc, addresses({{0, "3FFE5"}, {4, "3FFE6"}, {8, "0"}}), true);
    EXPECT_EQ(f.States[0], TAddressState::Inside);   // + 3 = FLASH end - 23
    EXPECT_EQ(f.States[4], TAddressState::Outside);  // + 3 = FLASH end - 22
    EXPECT_EQ(f.Texts[8], QStringLiteral("00020000"));
    EXPECT_EQ(f.States[8], TAddressState::Unused);

    // STM8: twelve free lines, no derivation; the check alone only colours the first lines.
    f = KeyAddressFields(QStringLiteral("STM8"), false, stm32(), addresses({{0, "0800FFFF"}, {1, "1"}}), false);
    // 0800FFFF is the last FLASH byte. Ungrouped lines stand for one byte each, so the + 3 of the
    // grouped families is not applied.
    EXPECT_EQ(f.States[0], TAddressState::Inside);
    EXPECT_EQ(f.States[1], TAddressState::Outside);
    EXPECT_FALSE(f.States[2].has_value());  // empty: skipped by the check
    EXPECT_TRUE(f.Texts[12].isEmpty());
    // Families without rules keep their fields.
    f = KeyAddressFields(QStringLiteral("AT"), false, stm32(), addresses({{0, "1"}}), true);
    EXPECT_FALSE(f.States[0].has_value());
}

// Each entry is the index of the line whose enable box this line follows. The first line of a
// group names itself, and -1 marks a line that is not used.
TEST(KeyRules, EnableBoxesFollowTheirGroups)
{
    auto t = KeyLineTicks(QStringLiteral("STM32"), true, 0);
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(t[6], 4);
    EXPECT_EQ(t[12], -1);
    EXPECT_EQ(t[8], 8);
    t = KeyLineTicks(QStringLiteral("CC25"), false, 6);
    EXPECT_EQ(t[5], 4);
    EXPECT_EQ(t[6], -1);
    EXPECT_EQ(t[8], -1);
    t = KeyLineTicks(QStringLiteral("CC25"), false, 8);
    EXPECT_EQ(t[7], 4);
    t = KeyLineTicks(QStringLiteral("LPC"), false, 0);
    EXPECT_EQ(t[15], 12);
    t = KeyLineTicks(QStringLiteral("NRF5"), false, 0);
    EXPECT_EQ(t[9], -1);
    EXPECT_EQ(t[7], 4);
}

TEST(SerialRules, ValuesAddressesAndRoom)
{
    // A count of 0 and a null canonical or warningStart mean that the row does not check that
    // result, so a valid row does not prove the warning empty. Validity and the number of log
    // lines are compared in every row.
    struct Case {
        const char *what, *address, *value, *family, *family2;
        int multiple;
        bool valid;
        int count;
        const char *canonical;  // nullptr: not checked
        const char *warningStart;
        int logLines;
    };
    // Nine digits make five bytes, 01 23 45 67 89, raised to eight with zeros in front. CC25 is
    // raised to 6 although its rows pass 4. Raising comes before the room check: in "no room" five
    // bytes become eight, which no longer fit from 0800FFFC, and the count and log lines are still
    // reported. 080803FC + 4 bytes ends exactly on the EEPROM's last byte. The odd address 9FF1
    // passes for STM8, while AVR8 refuses 101.
    const Case cases[] = {
        {"pairs without blanks", "0800FFE0", "0123456789ABCDEF", "STM32", "", 4, true, 8, "01 23 45 67 89 AB CD EF", nullptr, 0},
        {"pairs with blanks", "0800FFE0", "01 23 45 67 89 ab cd ef", "STM32", "", 4, true, 8, "01 23 45 67 89 AB CD EF", nullptr, 0},
        {"blank at position 2", "0800FFE0", "1 23", "STM32", "", 4, false, 0, nullptr, "\"序列号(MAC)值\"输入格式有误", 0},
        {"blank at position 4", "0800FFE0", "012 34", "STM32", "", 4, false, 0, nullptr, "\"序列号(MAC)值\"输入格式有误", 0},
        {"pasted text", "0800FFE0", "01-23", "STM32", "", 4, false, 0, nullptr, "\"序列号(MAC)值\"输入格式有误", 0},
        {"3 bytes raised to 4", "0800FFE0", "123456", "STM32", "", 4, true, 4, "00 12 34 56", nullptr, 2},
        {"odd digits keep all", "0800FFE0", "123456789", "STM32", "", 4, true, 8, "00 00 00 01 23 45 67 89", nullptr, 2},
        {"a single digit", "0800FFE0", "7", "STM32", "", 4, true, 4, "00 00 00 07", nullptr, 2},
        {"CC25 5 bytes to 6", "3FFE0", "1122334455", "CC25", "", 4, true, 6, "00 11 22 33 44 55", nullptr, 2},
        {"CC25 6 bytes stay", "3FFE0", "112233445566", "CC25", "", 4, true, 6, "11 22 33 44 55 66", nullptr, 0},
        {"STM8 2 bytes", "9FF1", "1234", "STM8", "", 2, true, 2, "12 34", nullptr, 0},
        {"AVR odd address", "101", "1234", "AT", "AVR8", 2, false, 0, nullptr, "自定义的序列号(MAC)开始地址必须要与2对齐", 0},
        {"AVR even address", "102", "1234", "AT", "AVR8", 2, true, 2, "12 34", nullptr, 0},
        {"unaligned 32-bit", "0800FFE2", "12345678", "STM32", "", 4, false, 0, nullptr, "自定义的序列号(MAC)开始地址必须要与4对齐", 0},
        {"no room", "0800FFFC", "1234567890", "STM32", "", 4, false, 8, nullptr, "序列号(MAC)开始地址太后了", 2},
        {"room in the EEPROM", "080803FC", "12345678", "STM32", "", 4, true, 4, nullptr, nullptr, 0},
        {"no address", "", "12345678", "STM32", "", 4, false, 0, nullptr, "序列号开始地址不能为空!", 0},
        {"no value", "0800FFE0", "", "STM32", "", 4, false, 0, nullptr, "序列号不能为空!", 0},
    };
    TChipRanges chip = stm32();
    chip.Chip.EepromStart = 0x08080000;
    TChipRanges cc;
    cc.Chip.FlashEnd = 0x3FFFF;
    TChipRanges stm8;
    stm8.Chip.FlashStart = 0x8000;
    stm8.Chip.FlashEnd = 0x9FFF;
    TChipRanges avr;
    avr.Chip.FlashEnd = 0x7FFF;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString family = QLatin1String(c.family);
        // A family without ranges of its own here falls back to the STM32 ones, so a row for a new
        // family needs its own branch.
        const TChipRanges &ranges = family == QLatin1String("CC25") ? cc : family == QLatin1String("STM8") ? stm8 : family == QLatin1String("AT") ? avr : chip;
        const TSerialResult r = ParseSerialNumber(QLatin1String(c.address), QString::fromUtf8(c.value), family,
                                                  QLatin1String(c.family2), c.multiple, true, ranges);
        EXPECT_EQ(r.Valid, c.valid) << r.Warning.toStdString();
        if (c.count)
            EXPECT_EQ(r.ByteCount, c.count);
        if (c.canonical)
            EXPECT_EQ(r.Canonical, QLatin1String(c.canonical));
        if (c.warningStart)
            EXPECT_TRUE(r.Warning.startsWith(QString::fromUtf8(c.warningStart))) << r.Warning.toStdString();
        EXPECT_EQ(r.LogLines.size(), c.logLines);
    }
    // Entry 0 is the last pair typed.
    const TSerialResult r = ParseSerialNumber(QStringLiteral("0800FFE0"), QStringLiteral("0123456789ABCDEF"),
                                              QStringLiteral("STM32"), QString(), 4, true, chip);
    // Bytes runs opposite to Canonical, which begins with 01 for this same input.
    EXPECT_EQ(r.Bytes[0], 0xEF);
    EXPECT_EQ(r.Bytes[7], 0x01);
    // The log lines of a raised count name the multiple.
    const TSerialResult raised = ParseSerialNumber(QStringLiteral("0800FFE0"), QStringLiteral("123456"),
                                                   QStringLiteral("STM32"), QString(), 4, true, chip);
    EXPECT_EQ(raised.LogLines[0], QStringLiteral("你输入的\"序列号(MAC)值\"字节数不是4的整数倍(长度:最多8字节,最少4字节)\r"
                                                 "现软件自动帮你转为4的整数倍\r"));
    // The empty second entry is why the rows with a raised count expect two log lines.
    EXPECT_TRUE(raised.LogLines[1].isEmpty());
}

// Both functions take the two fields and return both, but correct only the one being left.
TEST(FillRules, CorrectionsOnLeavingAField)
{
    struct Case {
        bool start;
        const char *s, *e;
        bool endInside;
        const char *warning;  // nullptr: none
        const char *newStart, *newEnd;
    };
    // 08000000 to 08001003 is 4100 bytes. Leaving the end pulls it down to 08000FFF, and leaving
    // the start pushes it up to 08000004, so 4096 remain either way. A start past the end is moved
    // onto the end only when the end is inside; otherwise there is the warning alone.
    const Case cases[] = {
        {true, "0800FFB2", "0800FFBF", true, "随机数的开始地址必须以4对齐", "0800FFB0", "0800FFBF"},
        {false, "0800FFB0", "0800FFBD", true, "填充区字节长度必须为4的整数倍", "0800FFB0", "0800FFBF"},
        {false, "0800FFB0", "0800FFBF", true, nullptr, "0800FFB0", "0800FFBF"},
        {false, "08000000", "08001003", true, "单个随机数填充区最多只能写入4096(4K)字节", "08000000", "08000FFF"},
        {true, "08002000", "08000FFF", true, "随机数的开始地址不能大于结束地址!", "08000FFF", "08000FFF"},
        {true, "08002000", "08000FFF", false, "随机数的开始地址不能大于结束地址!", "08002000", "08000FFF"},
        {true, "08000000", "08001003", true, "单个随机数填充区最多只能写入4096(4K)字节", "08000004", "08001003"},
        {false, "08000000", "08000FFF", true, nullptr, "08000000", "08000FFF"},  // exactly 4096 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.s) + "-" + c.e);
        const TFillCorrection r = c.start ? FillStartExit(QLatin1String(c.s), QLatin1String(c.e), c.endInside)
                                          : FillEndExit(QLatin1String(c.s), QLatin1String(c.e), c.endInside);
        // Unlike in the serial table, a null warning here requires that none is given.
        if (c.warning)
            EXPECT_TRUE(r.Warning.startsWith(QString::fromUtf8(c.warning))) << r.Warning.toStdString();
        else
            EXPECT_TRUE(r.Warning.isEmpty());
        // Comparing both fields in every row also shows that the field not being left stays as
        // typed.
        EXPECT_EQ(r.Start, QLatin1String(c.newStart));
        EXPECT_EQ(r.End, QLatin1String(c.newEnd));
    }
}
