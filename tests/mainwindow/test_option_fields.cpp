// The option field codes in both directions, the STM8 rules, fixed bits, the option text and
// checksum, the page and sector lists and the page-erase mask.
#include "mainwindow/OptionFieldRules.h"
#include "mainwindow/PageRanges.h"

#include <gtest/gtest.h>

using namespace optionfields;

namespace {

TOptionValueRow row(const QString &name, std::vector<std::uint8_t> values)
{
    TOptionValueRow r;
    r.Name = name;
    // The count is read before the next statement moves the list out; after the move the size of
    // the argument can no longer be relied on.
    r.Count = int(values.size());
    r.Values = std::move(values);
    return r;
}

// One field code checked in both directions: the byte shown goes through SelectionForByte and must
// give the selection, the chosen selection goes through ApplySelection and must turn "before" into
// "after". The value list is empty for codes that need none.
struct CodeCase {
    const char *what;
    int code;
    const char *name;
    std::vector<std::uint8_t> values;  // the byte's value list (named after the field)
    std::uint8_t byte;                 // byte shown
    std::optional<int> shown;          // selection for it (nullopt: left as it was)
    int chosen;                        // selection applied ...
    std::uint8_t before, after;        // ... to this byte
};

} // namespace

TEST(OptionFieldCodes, GenericRulesBothWays)
{
    // In the multi-bit codes each digit is a bit position, and the list holds the values shifted
    // down. For 654, 0x5F & 0x70 is 0x50, which shifted by 4 is 5, found first at item 0; choosing
    // item 1 puts 7 in the same bits, so 0x8F becomes 0xFF. For 432 the mask is 0x1C: item 1 has
    // the value 1, so 0xFF becomes 0xE3 | 0x04 = 0xE7.
    const CodeCase cases[] = {
        {"bit 3 set shows item 0", 3, "OPT0.B", {}, 0x08, 0, 0, 0x00, 0x08},
        {"bit 3 clear shows item 1", 3, "OPT0.B", {}, 0xF7, 1, 1, 0xFF, 0xF7},
        {"bit 9 lies outside the byte", 9, "OPT0.B", {}, 0xFF, 1, 0, 0x12, 0x12},
        {"code 8: last match wins", 8, "OPT0.RDP", {0xAA, 0xBB, 0xAA}, 0xAA, 2, 1, 0x00, 0xBB},
        {"code 8: no match keeps the list", 8, "OPT0.RDP", {0xAA, 0xBB}, 0x12, std::nullopt, 0, 0x00, 0xAA},
        {"two bits at 1", 21, "OPT1.BOR", {}, 0x06, 3, 2, 0xFF, 0xFD},
        {"two bits at 6", 76, "OPT1.X", {}, 0x40, 1, 2, 0x00, 0x80},
        {"multi-bit 654: mask 0x70, shift 4, first match", 654, "OPT0.M", {5, 7, 5}, 0x5F, 0, 1, 0x8F, 0xFF},
        {"multi-bit 432", 432, "OPT0.M", {0, 1, 7}, 0x1C, 2, 1, 0xFF, 0xE7},
        {"code 80 does nothing", 80, "OPT0.N", {}, 0xFF, std::nullopt, 3, 0x5A, 0x5A},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TOptionValueRow r = row(QString::fromLatin1(c.name), c.values);
        TFieldState f{c.code, QString::fromLatin1(c.name), -1};
        EXPECT_EQ(SelectionForByte(f, c.byte, r, false), c.shown);
        f.Selection = c.chosen;
        std::uint8_t b = c.before;
        ApplySelection(f, r, false, b);
        EXPECT_EQ(b, c.after);
    }
}

TEST(OptionFieldCodes, ValueListsCountOnlyUnderTheirOwnName)
{
    // This list carries a name other than that of the fields. Code 8 then acts like a bit outside
    // the byte, as in the bit 9 case above: it shows item 1 even for 0xAA, which is item 0 of the
    // list, and leaves 0x33 alone.
    const TOptionValueRow other = row(QStringLiteral("OPT0.OTHER"), {0xAA, 0xBB});
    TFieldState code8{8, QStringLiteral("OPT0.RDP"), 0};
    EXPECT_EQ(SelectionForByte(code8, 0xAA, other, false), 1);
    std::uint8_t b = 0x33;
    ApplySelection(code8, other, false, b);
    EXPECT_EQ(b, 0x33);

    TFieldState multi{654, QStringLiteral("OPT0.M"), 0};
    EXPECT_EQ(SelectionForByte(multi, 0x50, other, false), std::nullopt);
    ApplySelection(multi, other, false, b);
    EXPECT_EQ(b, 0x33);

    // A list with no selection writes nothing.
    const TOptionValueRow own = row(QStringLiteral("OPT0.RDP"), {0xAA, 0xBB});
    code8.Selection = -1;
    ApplySelection(code8, own, false, b);
    EXPECT_EQ(b, 0x33);
}

TEST(OptionFieldCodes, Stm8RulesInvertTheBitSense)
{
    const TOptionValueRow r = row(QStringLiteral("OPT1.ROP"), {0x00, 0xAA});
    TFieldState bit{2, QStringLiteral("OPT1.B2"), -1};
    EXPECT_EQ(SelectionForByte(bit, 0x04, r, true), 1);
    EXPECT_EQ(SelectionForByte(bit, 0x04, r, false), 0);
    EXPECT_EQ(SelectionForByte(bit, 0x00, r, true), 0);

    // With the STM8 flag, a byte missing from the list falls back to item 0, where the general
    // rule gives nullopt. Applying selection 3, past the two values, writes 0x00 instead of
    // keeping the 0xAA written before.
    TFieldState rop{8, QStringLiteral("OPT1.ROP"), -1};
    EXPECT_EQ(SelectionForByte(rop, 0xAA, r, true), 1);
    EXPECT_EQ(SelectionForByte(rop, 0x55, r, true), 0);
    std::uint8_t b = 0;
    rop.Selection = 1;
    ApplySelection(rop, r, true, b);
    EXPECT_EQ(b, 0xAA);
    rop.Selection = 3;
    ApplySelection(rop, r, true, b);
    EXPECT_EQ(b, 0x00);

    // Codes from 10 are two-bit fields on STM8, 81 and above included.
    TFieldState pair{83, QStringLiteral("OPT1.P"), 2};
    // Code 83 covers bits 3 and 4: 0x18 >> 3 is 3, and selection 2 is written as 2 << 3 = 0x10.
    EXPECT_EQ(SelectionForByte(pair, 0x18, r, true), 3);
    b = 0;
    ApplySelection(pair, r, true, b);
    EXPECT_EQ(b, 0x10);
}

TEST(OptionFieldCodes, ByteNumbersFromNames)
{
    EXPECT_EQ(ByteNumber(QStringLiteral("OPT0.RDP")), 0);
    EXPECT_EQ(ByteNumber(QStringLiteral("OPT7.X")), 7);
    EXPECT_EQ(ByteNumber(QStringLiteral("OPT12.X")), 12);
    EXPECT_EQ(ByteNumber(QStringLiteral("OPT31")), 31);
    EXPECT_EQ(ByteNumber(QStringLiteral("OPT32.X")), -1);  // beyond the 32 option bytes
    EXPECT_EQ(ByteNumber(QStringLiteral("ROP")), -1);
    EXPECT_EQ(ByteNumber(QStringLiteral("OPTx.X")), -1);
}

TEST(OptionBytes, ListsFixedBitsAndChecksum)
{
    std::array<TOptionValueRow, 32> table{};
    table[0] = row(QStringLiteral("OPT0.RDP"), {0xAA, 0xBB});
    const std::vector<TFieldState> fields = {
        {8, QStringLiteral("OPT0.RDP"), 1},
        {0, QStringLiteral("OPT1.WDG"), 1},   // clears bit 0 of byte 1
        {21, QStringLiteral("OPT1.BOR"), 2},  // bits 1..2 of byte 1 := 2
        {0, QStringLiteral("OPT40.X"), 0},    // no such byte: ignored
    };
    // Fixed bits: byte 0 bit 7 forced to 1 is overwritten by the code-8 list after it; byte 1
    // bit 7 cleared; entries outside the bytes or bits are ignored.
    const std::vector<TFixedOptionBit> fixed = {{0, 7, 1}, {1, 7, 0}, {1, 3, 2}, {40, 0, 1}, {2, 9, 1}};
    // The array is longer than the bytes in use and filled with a value that no rule here
    // produces, so a write past the count would show up.
    std::array<std::uint8_t, 64> bytes{};
    bytes.fill(0x11);
    // Byte 1 shows the order of the steps: from 0xFF the fixed bit gives 0x7F, the selection for
    // bit 0 gives 0x7E, and 2 in bits 1..2 gives 0x7C. Byte 2 has neither a field nor a valid
    // fixed bit and keeps the start value 0xFF.
    const std::uint32_t sum = BuildOptionBytes(fields, fixed, table, 0xFF, 3, false, bytes);
    EXPECT_EQ(bytes[0], 0xBB);
    EXPECT_EQ(bytes[1], 0x7C);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0x11);  // not in use
    EXPECT_EQ(sum, 0xBBu + 0x7C + 0xFF);
    EXPECT_EQ(BytesText(bytes, 3), QStringLiteral("BB 7C FF "));

    // STM8: the bytes in use start from 0 and take no fixed bits.
    bytes.fill(0x11);
    BuildOptionBytes({}, fixed, table, 0xFF, 2, true, bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);

    // Shown again, the lists come back to their selections.
    std::vector<TFieldState> shown = fields;
    for (TFieldState &f : shown)
        f.Selection = -1;
    bytes[0] = 0xBB;
    bytes[1] = 0x7C;
    // 0xBB is item 1; 0x7C has bit 0 clear (item 1) and binary 10 in bits 1..2 (item 2). The OPT40
    // field has no byte and keeps its -1.
    ShowOptionBytes(shown, table, bytes, false);
    EXPECT_EQ(shown[0].Selection, 1);
    EXPECT_EQ(shown[1].Selection, 1);
    EXPECT_EQ(shown[2].Selection, 2);
    EXPECT_EQ(shown[3].Selection, -1);
}

TEST(OptionBytes, ChecksumTexts)
{
    std::array<std::uint8_t, 32> ff;
    ff.fill(0xFF);
    EXPECT_EQ(ChecksumText(BytesSum(ff, 32)), QStringLiteral("0x1FE0"));
    EXPECT_EQ(ChecksumText(BytesSum(ff, 0)), QStringLiteral("0x00"));
    EXPECT_EQ(ChecksumText(0xA), QStringLiteral("0x0A"));
    EXPECT_EQ(BytesText(ff, 0), QString());
    const std::uint8_t three[3] = {0xFF, 0x00, 0xA5};
    EXPECT_EQ(BytesText(three, 3), QStringLiteral("FF 00 A5 "));
}

TEST(PageRanges, PagesSectorsAndOtpAreas)
{
    const auto pages = pageranges::Pages(0x08000000, 0x400, 128);
    ASSERT_EQ(pages.size(), 128u);
    EXPECT_EQ(pageranges::PageCaption(127, pages[127]),
              QStringLiteral("第127页擦除,擦除的地址范围:0x0801FC00-0x0801FFFF"));
    EXPECT_EQ(pageranges::PageCaption(0, pages[0]), QStringLiteral("第0页擦除,擦除的地址范围:0x08000000-0x080003FF"));
    EXPECT_TRUE(pageranges::Pages(0, 0x400, 0).empty());

    // 0x180000 bytes: 16 KiB x 4, 64 KiB, then 128 KiB sectors.
    const auto f4 = pageranges::Sectors(0x08000000, 0x0817FFFF, 16);
    const std::uint32_t sizes180[16] = {0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000, 0x20000, 0x20000,
                                        0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(f4[std::size_t(k)].End - f4[std::size_t(k)].Start + 1, sizes180[k]) << k;
    EXPECT_EQ(f4[5].Start, 0x08020000u);
    // Two banks of 1 MiB: the second starts again with 16 KiB sectors.
    const auto dual = pageranges::Sectors(0x08000000, 0x081FFFFF, 24);
    // Each bank has 12 sectors (4 x 16 KiB, 64 KiB, 7 x 128 KiB), so index 12 opens the second
    // bank, and 16 and 17 are its 64 KiB and its first 128 KiB sector.
    EXPECT_EQ(dual[12].Start, 0x08100000u);
    EXPECT_EQ(dual[12].End, 0x08103FFFu);
    EXPECT_EQ(dual[16].End - dual[16].Start + 1, 0x10000u);
    EXPECT_EQ(dual[17].End - dual[17].Start + 1, 0x20000u);

    // Sixteen areas of 32 bytes and then one of 16: area 15 starts 15 x 0x20 = 0x1E0 above the
    // base. The last one has a caption of its own.
    const auto otp = pageranges::OtpAreas(0x1FFF7800);
    ASSERT_EQ(otp.size(), 17u);
    EXPECT_EQ(pageranges::OtpAreaCaption(0, otp[0]), QStringLiteral("第0区:0x1FFF7800-0x1FFF781F"));
    EXPECT_EQ(pageranges::OtpAreaCaption(15, otp[15]), QStringLiteral("第15区:0x1FFF79E0-0x1FFF79FF"));
    EXPECT_EQ(pageranges::OtpAreaCaption(16, otp[16]), QStringLiteral("写保护区:0x1FFF7A00-0x1FFF7A0F"));
}

TEST(PageRanges, MaskIsLeastSignificantBitFirst)
{
    std::vector<bool> ticks(10, false);
    ticks[0] = ticks[3] = ticks[9] = true;
    // Page n goes to bit n % 8 of byte n / 8: pages 0 and 3 give 0x09, page 9 gives 0x02 in the
    // second byte. The length is pages / 8 + 1, hence two bytes for 10 pages.
    EXPECT_EQ(pageranges::PackMask(ticks), (std::vector<std::uint8_t>{0x09, 0x02}));
    EXPECT_EQ(pageranges::UnpackMask({0x09, 0x02}, 10), ticks);
    // Sixteen pages still get the extra byte; bits beyond the pages stay 0.
    EXPECT_EQ(pageranges::PackMask(std::vector<bool>(16, true)), (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00}));
    // A mask shorter than the page count is no error: pages 8 to 11 have no byte and come back
    // unticked.
    EXPECT_EQ(pageranges::UnpackMask({0xFF}, 12), (std::vector<bool>{true, true, true, true, true, true, true, true,
                                                                      false, false, false, false}));
    // Surrounding spaces are accepted and a negative number is returned as it is, so a result
    // other than nullopt does not yet mean that the page exists.
    EXPECT_EQ(pageranges::PageNumber(QStringLiteral(" 12 ")), 12);
    EXPECT_EQ(pageranges::PageNumber(QStringLiteral("-1")), -1);
    EXPECT_EQ(pageranges::PageNumber(QStringLiteral("1a")), std::nullopt);
}
