// The chip record loaders and the option-word editor, on in-memory chip databases: every cell of
// the layouts, every field code, the editor's layout, the loader variants, and sheets outside
// the format (refused, the previous chip stays).
#include "ChipSheets.h"

#include "mainwindow/ChipRecordLoader.h"
#include "mainwindow/MainWindow.h"

#include "platform/Dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <gtest/gtest.h>

using namespace chipsheets;
using platform::ScriptedDialogs;

// Pins which texts ParseDelphiInt accepts. A hex text may use all 32 bits and is then taken as
// signed, so "$FFFFFFFF" gives -1, while a decimal must fit the signed range, so "2147483648" is
// refused. Leading blanks and a sign before the digits pass; a trailing blank, a sign after "$"
// and a lone "$" do not.
TEST(ChipNumbers, DelphiIntegerTexts)
{
    struct Case {
        const char *text;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {"$8000000", true, 0x08000000}, {"$FFFFFFFF", true, -1},     {"$ff", true, 255},
        {"123", true, 123},             {"-5", true, -5},            {"+7", true, 7},
        {"  42", true, 42},             {"0x1F", true, 31},          {"2147483647", true, 2147483647},
        {"2147483648", false, 0},       {"-2147483648", true, INT32_MIN},
        {"$100000000", false, 0},       {"", false, 0},              {"$", false, 0},
        {"12 ", false, 0},              {"1.5", false, 0},           {"A1B2", false, 0},
        {"$-1", false, 0},              {"$G", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = ParseDelphiInt(QString::fromLatin1(c.text));
        EXPECT_EQ(v.has_value(), c.ok);
        // A wrong has_value is already reported above by an EXPECT, which lets the loop go on;
        // testing v as well keeps an empty optional from being dereferenced.
        if (c.ok && v)
            EXPECT_EQ(*v, c.value);
    }
    // CellName takes column and row counted from 0, column first, in the same order as the sheet
    // setters used below. So setText(3, 28, ...) writes the cell that an error message calls D29.
    EXPECT_EQ(CellName(3, 1), QStringLiteral("D2"));
    EXPECT_EQ(CellName(26, 0), QStringLiteral("AA1"));
}

// ClassifyStm8 works from the model name alone. The cases hold near neighbours that must be told
// apart: STM8L152 is class 2 but STM8L101 is class 1, and STM8AL3L68 is class 2 but STM8AF6266 is
// class 1.
TEST(ChipNumbers, Stm8Classification)
{
    struct Case {
        const char *model;
        std::uint32_t cls, address;
        int count;
    } cases[] = {
        {"STM8S003F3", 1, 0x505F, 7}, {"STM8S103F3", 1, 0x505F, 7}, {"STM8S105K4", 1, 0x5808, 3},
        {"STM8S207RB", 1, 0x5808, 3}, {"STM8AF6266", 1, 0x5808, 3}, {"STM8AL3L68", 2, 0x5808, 3},
        {"STM8L152C6", 2, 0, 0},      {"STM8L101F3", 1, 0, 0},      {"STM8S903K3", 1, 0, 0},
    };
    for (const Case &c : cases) {
        TStm8ChipRecord r;
        // Seeded with a value no case expects, so a model without an option byte address must have
        // 0 written to it; a field merely left alone would still read 99.
        r.OptionByteAddress = 99;
        ClassifyStm8(QString::fromLatin1(c.model), r);
        EXPECT_EQ(r.ModelClass, c.cls) << c.model;
        EXPECT_EQ(r.OptionByteAddress, c.address) << c.model;
        EXPECT_EQ(r.OptionByteCount, c.count) << c.model;
    }
}

namespace {

// Reads one sheet of a book directly (no window).
TLoadedChip readSheet(const Book &book, int sheet, TChipLoaderKind kind, const QString &family = QStringLiteral("STM32"))
{
    // The path is just a key into the in-memory workbooks, so no file has to exist. Every call
    // uses the same key, which relies on the latest registration being the one that Read finds.
    TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/db.kfl"), book);
    TMemoryChipWorkbook wb;
    wb.Read(QStringLiteral("/nonexistent/db.kfl"));
    return ReadChipSheet(wb, sheet, kind, family);
}

// Turns a refusal into its message, and an accepted sheet into an empty string. Only EChipDatabase
// is caught: an exception of another type leaves the helper and fails the calling test, so a
// refusal has to be raised as that type.
QString readError(const Book &book, TChipLoaderKind kind = TChipLoaderKind::Generic,
                  const QString &family = QStringLiteral("STM32"))
{
    try {
        readSheet(book, 0, kind, family);
    } catch (const EChipDatabase &e) {
        return e.message();
    }
    return {};
}

// A chip whose rows all hold distinct values.
Book fullGenericBook()
{
    Book b;
    Sheet &s = addGenericSheet(b, QStringLiteral("TEST32F0"));
    // Each pair is a row counted from 0 and the text for column 3 (D) of that row. The row is
    // written in decimal, the cell text is hex without a prefix: {"38", "FF"} puts 0xFF in D39.
    const char *hex[][2] = {{"1", "8000000"}, {"2", "801FFFF"}, {"3", "8080000"}, {"4", "80803FF"},
                            {"5", "1FFF7800"}, {"6", "1FFF7A0F"}, {"7", "10001000"}, {"8", "100010FF"},
                            {"9", "200000"},   {"10", "200007"},   {"23", "1A5"},     {"24", "24"},
                            {"25", "25"},      {"26", "26"},       {"27", "27"},      {"28", "0"},
                            {"29", "29"},      {"30", "30"},       {"32", "32"},      {"37", "37"},
                            {"38", "FF"},      {"42", "42"},       {"43", "43"},      {"44", "44"},
                            {"89", "1FFFC000"}};
    for (auto &r : hex)
        s.setText(3, QString::fromLatin1(r[0]).toInt(), QString::fromLatin1(r[1]));
    // Rows 33 to 36 are number texts, not bare hex: "128" is read as decimal 128, and hex needs
    // the "$" prefix, so "$400" is 0x400.
    s.setText(3, 33, QStringLiteral("300"));  // u8: 300 -> 44
    s.setText(3, 34, QStringLiteral("128"));
    s.setText(3, 35, QStringLiteral("$400"));
    s.setText(3, 36, QStringLiteral("36"));
    // Groups are four characters long. After 0001, 0203 and 6553 the rest "5XY" is too short for a
    // group, so its letters are never parsed; a full group with letters, such as "A1B2", makes the
    // sheet refused.
    s.setText(3, 31, QStringLiteral("0001020365535XY"));  // three groups, the rest ignored
    // Rows 49 to 53 are the five AVR words. They are filled here so that the tests can show both
    // that the Avr8 loader reads them and that the other kinds leave them at zero.
    for (int k = 0; k < 5; ++k)
        s.setText(3, 49 + k, QString::number(1000 + k));
    return b;
}

} // namespace

TEST(ChipLoader, GenericSheetFillsEveryField)
{
    const TLoadedChip r = readSheet(fullGenericBook(), 0, TChipLoaderKind::Generic);
    const TChipRecord &c = r.Model.Chip;
    EXPECT_EQ(r.Model.Name, QStringLiteral("TEST32F0"));
    EXPECT_EQ(c.FlashStart, 0x08000000u);
    EXPECT_EQ(c.FlashEnd, 0x0801FFFFu);
    EXPECT_EQ(c.EepromStart, 0x08080000u);
    EXPECT_EQ(c.EepromEnd, 0x080803FFu);
    EXPECT_EQ(c.OtpromStart, 0x1FFF7800u);
    EXPECT_EQ(c.OtpromEnd, 0x1FFF7A0Fu);
    // Rows 7 and 8 feed two records in the generic loader, the UICR range and the auxiliary range.
    // The AVR8 and HC32F4 variants fill just the first of them.
    EXPECT_EQ(r.Model.Uicr.Start, 0x10001000u);
    EXPECT_EQ(r.Model.Uicr.End, 0x100010FFu);
    EXPECT_EQ(r.Model.AuxRange.Start, 0x10001000u);
    EXPECT_EQ(r.Model.AuxRange.End, 0x100010FFu);
    EXPECT_EQ(r.Model.Pic.UserIdStart, 0x200000u);
    EXPECT_EQ(r.Model.Pic.UserIdEnd, 0x200007u);
    EXPECT_EQ(r.ChipParam23, 0xA5);  // truncated to a byte
    EXPECT_EQ(c.ChipParam24, 0x24u);
    EXPECT_EQ(c.ChipParam25, 0x25u);
    EXPECT_EQ(c.ChipParam26, 0x26u);
    EXPECT_EQ(c.ChipParam27, 0x27u);
    EXPECT_EQ(c.BlankByte, 0x00);
    EXPECT_EQ(c.ChipParam29, 0x29u);
    EXPECT_EQ(c.ChipParam30, 0x30u);
    EXPECT_EQ(c.ChipParam32, 0x32u);
    EXPECT_EQ(c.ChipParam33, 44);
    EXPECT_EQ(c.PageCount, 128u);
    EXPECT_EQ(c.PageSize, 0x400u);
    EXPECT_EQ(c.ChipParam36, 36u);
    EXPECT_EQ(c.ChipParam37, 0x37u);
    EXPECT_EQ(c.OptionEraseByte, 0x00);  // the complement of FF
    EXPECT_EQ(r.ChipParam42, 0x42u);
    EXPECT_EQ(r.ChipParam43, 0x43u);
    EXPECT_EQ(r.ChipParam44, 0x44u);
    EXPECT_EQ(c.OptionBaseAddress, 0x1FFFC000u);
    EXPECT_EQ(r.AvrChipWords, (std::array<std::uint16_t, 5>{}));  // generic loader: not read
    // Word pairs "0001" "0203" "6553": 1, 203 (0xCB), 6553 (0x1999), low byte first.
    const std::uint8_t pairs[] = {0x01, 0x00, 0xCB, 0x00, 0x99, 0x19, 0x00};
    // Six bytes come from the three groups; the seventh must still be zero, which shows that
    // nothing was stored for the incomplete fourth group.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(c.WordPairs[std::size_t(i)], pairs[i]) << i;
    EXPECT_TRUE(r.FixedBits.empty());
    EXPECT_EQ(c.OptionWordCount, 0);
}

// Both variants read the same fully filled book, so a zero in the result means that the loader
// skipped the row, not that the cell was empty.
TEST(ChipLoader, VariantsReadTheirOwnRows)
{
    const Book b = fullGenericBook();
    const TLoadedChip avr = readSheet(b, 0, TChipLoaderKind::Avr8);
    const TLoadedChip hc = readSheet(b, 0, TChipLoaderKind::Hc32f4);
    for (const TLoadedChip *r : {&avr, &hc}) {
        // Rows 9, 10, 23, 24, 38 and the aux range are not read: they start from zero.
        EXPECT_EQ(r->Model.Pic.UserIdStart, 0u);
        EXPECT_EQ(r->Model.Pic.UserIdEnd, 0u);
        EXPECT_EQ(r->ChipParam23, 0);
        EXPECT_EQ(r->Model.Chip.ChipParam24, 0u);
        EXPECT_EQ(r->Model.Chip.OptionEraseByte, 0);
        EXPECT_EQ(r->Model.AuxRange.Start, 0u);
        EXPECT_EQ(r->Model.AuxRange.End, 0u);
        // The UICR range and the common rows are.
        EXPECT_EQ(r->Model.Uicr.Start, 0x10001000u);
        EXPECT_EQ(r->Model.Chip.ChipParam25, 0x25u);
        EXPECT_EQ(r->ChipParam44, 0x44u);
    }
    // Rows 49 to 53 belong to the Avr8 kind; the same cells leave the HC32F4 result at zero.
    EXPECT_EQ(avr.AvrChipWords, (std::array<std::uint16_t, 5>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(hc.AvrChipWords, (std::array<std::uint16_t, 5>{}));
}

// The entry count stands in B70 and the entries start on the row below it, three cells to an
// entry. The first block stays within one group of columns, the second has to wrap into the next.
TEST(ChipLoader, FixedOptionBits)
{
    {
        Book b;
        Sheet &s = addGenericSheet(b, QStringLiteral("F3"));
        s.setText(1, 69, QStringLiteral("3"));
        // Entry k holds 10k, 10k+1 and 10k+2, so a swapped row or column shows in the value: entry
        // 2 must read 20, 21, 22.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                s.setText(c, 70 + k, QString::number(10 * k + c));
        const TLoadedChip r = readSheet(b, 0, TChipLoaderKind::Generic);
        ASSERT_EQ(r.FixedBits.size(), 3u);
        EXPECT_EQ(r.FixedBits[2], (TFixedOptionBit{20, 21, 22}));
    }
    {
        // 20 entries: groups of 16 in columns 0-2 and 4-6.
        Book b;
        Sheet &s = addGenericSheet(b, QStringLiteral("F20"));
        s.setText(1, 69, QStringLiteral("20"));
        // Entry 19, for example, goes to column 4 * (19 / 16) = 4 and row 70 + 19 % 16 = 73, with
        // the values 1900 to 1902 in columns 4 to 6.
        for (int e = 0; e < 20; ++e)
            for (int c = 0; c < 3; ++c)
                s.setText(4 * (e / 16) + c, 70 + e % 16, QString::number(100 * e + c));
        const TLoadedChip r = readSheet(b, 0, TChipLoaderKind::Generic);
        ASSERT_EQ(r.FixedBits.size(), 20u);
        // Entries 15 and 16 lie on either side of the wrap: the first is the last row of columns
        // 0-2, the second is back on row 70 in columns 4-6.
        EXPECT_EQ(r.FixedBits[15], (TFixedOptionBit{1500, 1501, 1502}));
        EXPECT_EQ(r.FixedBits[16], (TFixedOptionBit{1600, 1601, 1602}));
        EXPECT_EQ(r.FixedBits[19], (TFixedOptionBit{1900, 1901, 1902}));
    }
}

namespace {

// Two option words: word 0 with every kind of field code, word 1 with one field.
// With `emptyWords`, the same fields in words 1 and 3 of four, words 0 and 2 without fields.
Book optionBook(bool emptyWords = false)
{
    // Builds the sheet shared by the loader and editor tests. The word count is in D91, the word
    // records follow from row 91 (counted from 0), and each record points to its block of field
    // rows by a row counted from 1 and a field count.
    Book b;
    Sheet &s = addGenericSheet(b, QStringLiteral("OPT32"));
    s.setText(3, 90, QStringLiteral("2"));
    setOptionWord(s, 0, QStringLiteral("0"), 121, 5);  // rows 120..124 (0-based)
    setOptionWord(s, 1, QStringLiteral("2"), 131, 1);  // row 130
    // The word records are rewritten but the field rows stay where they are, so both forms of the
    // book give the same six fields in the same order. A word without fields still has a first
    // row; its count of 0 is what makes it empty.
    if (emptyWords) {
        s.setText(3, 90, QStringLiteral("4"));
        setOptionWord(s, 0, QStringLiteral("0"), 121, 0);
        setOptionWord(s, 1, QStringLiteral("1"), 121, 5);
        setOptionWord(s, 2, QStringLiteral("2"), 131, 0);
        setOptionWord(s, 3, QStringLiteral("3"), 131, 1);
    }
    s.setText(6, 91, QStringLiteral("3F"));
    s.setText(7, 91, QStringLiteral("1"));
    s.setText(8, 91, QStringLiteral("7"));
    // The two numbers after the name are the default item and the field code, in that order: here
    // item 1 is preselected and the code is 3. setField takes them in the same order.
    setTwoItemField(s, 120, QStringLiteral("OPT0.RDP"), 1, 3, QStringLiteral("不加密"), QStringLiteral("加密"));
    // code 10..79: four items
    setField(s, 121, QStringLiteral("OPT0.BOR"), 2, 12, {"BOR0", "BOR1", "BOR2", "BOR3"});
    // code 8: three items with byte values in columns 7, 8, 9
    s.setText(0, 122, QStringLiteral("OPT0.LEVEL"));
    // Columns 1 to 3 are the default item, the field code and the item count. The items start at
    // column 4 and the hex value bytes follow directly after them, so three items put the values
    // at 4 + 3 = column 7.
    s.setNumber(1, 122, 0);
    s.setNumber(2, 122, 8);
    s.setNumber(3, 122, 3);
    s.setText(4, 122, QStringLiteral("Level 0"));
    s.setText(5, 122, QStringLiteral("Level 1"));
    s.setText(6, 122, QStringLiteral("Level 2"));
    s.setText(7, 122, QStringLiteral("AA"));
    s.setText(8, 122, QStringLiteral("BB"));
    s.setText(9, 122, QStringLiteral("CC"));
    // code 80: no items
    setField(s, 123, QStringLiteral("OPT0.NONE"), 0, 80);
    // code 81: two items with values
    s.setText(0, 124, QStringLiteral("OPT0.WDG"));
    // Same arrangement as code 8, but with two items the values already start at column 6. This
    // field lies in the same word as OPT0.LEVEL, so both compete for one row of the value table.
    s.setNumber(1, 124, 1);
    s.setNumber(2, 124, 81);
    s.setNumber(3, 124, 2);
    s.setText(4, 124, QStringLiteral("软件看门狗"));
    s.setText(5, 124, QStringLiteral("硬件看门狗"));
    s.setText(6, 124, QStringLiteral("1"));
    s.setText(7, 124, QStringLiteral("0"));
    setTwoItemField(s, 130, QStringLiteral("OPT2.nBOOT1"), 0, 1, QStringLiteral("OFF"), QStringLiteral("ON"));
    return b;
}

} // namespace

TEST(ChipLoader, EveryFieldCode)
{
    const TLoadedChip r = readSheet(optionBook(), 0, TChipLoaderKind::Generic);
    const TChipRecord &c = r.Model.Chip;
    EXPECT_EQ(c.OptionWordCount, 2);
    // A word's offset is not its index: the second word, index 1, carries offset 2 from its
    // record.
    EXPECT_EQ(c.OptionOffset[1], 2);
    EXPECT_EQ(c.OptionAux2[0], 1);
    // The row is stored as the sheet gives it, counted from 1; the field itself is on row 120
    // counted from 0.
    EXPECT_EQ(c.OptionFieldRow[0], 121);
    EXPECT_EQ(c.OptionFieldCount[0], 5);
    EXPECT_EQ(r.Model.Pic.ConfigMasks[0], 0x3F);
    EXPECT_EQ(r.Model.Pic.ConfigMasks[1], 0x00);  // empty: unchanged from zero
    EXPECT_EQ(r.Model.Pic.CodeProtectIndex, 1);
    EXPECT_EQ(r.Model.Pic.CodeProtectBit, 7);
    // Fatal on purpose: the loop below indexes the expected table by the loader's field count, and
    // a seventh field would read past its end.
    ASSERT_EQ(r.Fields.size(), 6u);
    EXPECT_EQ(r.OptionFieldCount, 6);

    struct Expect {
        const char *name;
        int code, def;
        QStringList items;
        std::vector<std::uint8_t> values;
        // Index of the option word in the record, not its offset: OPT2.nBOOT1 belongs to word 1,
        // whose offset is 2.
        int word;
    } expect[] = {
        {"OPT0.RDP", 3, 1, {QStringLiteral("不加密"), QStringLiteral("加密")}, {}, 0},
        {"OPT0.BOR", 12, 2, {"BOR0", "BOR1", "BOR2", "BOR3"}, {}, 0},
        {"OPT0.LEVEL", 8, 0, {"Level 0", "Level 1", "Level 2"}, {0xAA, 0xBB, 0xCC}, 0},
        {"OPT0.NONE", 80, 0, {}, {}, 0},
        {"OPT0.WDG", 81, 1, {QStringLiteral("软件看门狗"), QStringLiteral("硬件看门狗")}, {1, 0}, 0},
        {"OPT2.nBOOT1", 1, 0, {"OFF", "ON"}, {}, 1},
    };
    for (std::size_t i = 0; i < r.Fields.size(); ++i) {
        SCOPED_TRACE(expect[i].name);
        EXPECT_EQ(r.Fields[i].Name, QString::fromUtf8(expect[i].name));
        EXPECT_EQ(r.Fields[i].Code, expect[i].code);
        EXPECT_EQ(r.Fields[i].DefaultIndex, expect[i].def);
        EXPECT_EQ(r.Fields[i].Items, expect[i].items);
        EXPECT_EQ(r.Fields[i].Values, expect[i].values);
        EXPECT_EQ(r.Fields[i].Word, expect[i].word);
    }
    // The value table row of word 0: the later value field of the word overwrote the earlier.
    EXPECT_EQ(r.ValueTable[0].Name, QStringLiteral("OPT0.WDG"));
    // The table has one row per word, not per field. LEVEL with its three values came first, so a
    // count of 2 shows that the row was replaced as a whole and not appended to.
    EXPECT_EQ(r.ValueTable[0].Count, 2);
    EXPECT_EQ(r.ValueTable[0].Values, (std::vector<std::uint8_t>{1, 0}));
    // Word 1 has just a code 1 field, which has no value bytes, so its row stays empty.
    EXPECT_TRUE(r.ValueTable[1].Name.isEmpty());
}

// Each case spoils a fresh generic sheet. The message must name the sheet, and where the fault
// belongs to one cell, that cell too, so that a bad database can be found and mended from the
// message.
TEST(ChipLoader, SheetsOutsideTheFormatAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(Sheet &)> change;
        // Names here count rows from 1: a change to row 2 of column 3 is reported as D3.
        const char *cell;  // the cell the message names (empty: not checked)
        TChipLoaderKind kind = TChipLoaderKind::Generic;
        const char *family = "STM32";
    } cases[] = {
        {"empty hex cell", [](Sheet &s) { s.setText(3, 2, QString()); }, "D3"},
        {"bad hex text", [](Sheet &s) { s.setText(3, 28, QStringLiteral("XY")); }, "D29"},
        {"hex beyond 32 bits", [](Sheet &s) { s.setText(3, 89, QStringLiteral("100000000")); }, "D90"},
        {"word pair not decimal", [](Sheet &s) { s.setText(3, 31, QStringLiteral("A1B2")); }, "D32"},
        {"word count over 32", [](Sheet &s) { s.setText(3, 90, QStringLiteral("33")); }, "D91"},
        {"negative word count", [](Sheet &s) { s.setText(3, 90, QStringLiteral("-1")); }, "D91"},
        {"fixed bits over 65", [](Sheet &s) { s.setText(1, 69, QStringLiteral("66")); }, "B70"},
        {"field count is text",
         [](Sheet &s) {
             s.setText(3, 90, QStringLiteral("1"));
             setOptionWord(s, 0, QStringLiteral("0"), 121, 1);
             // Written after setOptionWord, so that it replaces the field count with text. The
             // content "1" would be a valid number, but the cell's type is wrong.
             s.setText(5, 91, QStringLiteral("1"));
         },
         "F92"},
        {"field row 0",
         [](Sheet &s) {
             // First rows are counted from 1, so 0 points above the sheet.
             s.setText(3, 90, QStringLiteral("1"));
             setOptionWord(s, 0, QStringLiteral("0"), 0, 1);
         },
         "E92"},
        {"field rows past the last row",
         [](Sheet &s) {
             // An .xls sheet has 65536 rows. The first field would lie on the last of them and the
             // second on row 65537.
             s.setText(3, 90, QStringLiteral("1"));
             setOptionWord(s, 0, QStringLiteral("0"), 65536, 2);
         },
         "E92"},
        {"more than 256 fields",
         [](Sheet &s) {
             s.setText(3, 90, QStringLiteral("2"));
             // The limit holds for all words together: 200 fields pass, 57 more make 257. The
             // message therefore names the count of the second word, F93, though neither count is
             // over 256 by itself.
             setOptionWord(s, 0, QStringLiteral("0"), 200, 200);
             setOptionWord(s, 1, QStringLiteral("1"), 400, 57);
         },
         "F93"},
        {"value list too long",
         [](Sheet &s) {
             s.setText(3, 90, QStringLiteral("1"));
             setOptionWord(s, 0, QStringLiteral("0"), 121, 1);
             setField(s, 120, QStringLiteral("X"), 0, 90);
             // With 127 items from column 4 and as many values after them, the last would lie in
             // column 4 + 254 - 1 = 257, while an .xls sheet ends at column 255.
             s.setNumber(3, 120, 127);
         },
         "D121"},
        {"negative field code",
         [](Sheet &s) {
             s.setText(3, 90, QStringLiteral("1"));
             setOptionWord(s, 0, QStringLiteral("0"), 121, 1);
             setField(s, 120, QStringLiteral("X"), 0, -1);
         },
         "C121"},
        {"FLASH end below start", [](Sheet &s) { s.setText(3, 2, QStringLiteral("7FFFFFF")); }, ""},
        {"FLASH beyond the image", [](Sheet &s) { s.setText(3, 2, QStringLiteral("C000000")); }, ""},
        {"CC25 with one page",
         [](Sheet &s) {
             // Rows 34 and 35 are the page count and the page size. This is the one case with a
             // family other than STM32, since the rule it checks goes by the family.
             s.setText(3, 34, QStringLiteral("1"));
             s.setText(3, 35, QStringLiteral("2048"));
         },
         "", TChipLoaderKind::Generic, "CC25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new book for every case keeps the faults apart: a refusal cannot come from a change
        // made by an earlier case.
        Book b;
        Sheet &s = addGenericSheet(b, QStringLiteral("BAD32"));
        c.change(s);
        const QString msg = readError(b, c.kind, QString::fromLatin1(c.family));
        EXPECT_FALSE(msg.isEmpty());
        EXPECT_TRUE(msg.contains(QStringLiteral("BAD32"))) << msg.toStdString();
        // Tests the first character, so a case with an empty cell name skips this check and needs
        // just a message that names the sheet.
        if (*c.cell != 0)
            EXPECT_TRUE(msg.contains(QStringLiteral("单元格 ") + QLatin1String(c.cell))) << msg.toStdString();
    }
    // A number cell holding text gives the workbook's own message.
    Book b;
    Sheet &s = addStm8Sheet(b, QStringLiteral("STM8S003F3"));
    // The text "2" would make a valid word count, but the STM8 layout wants a number cell here, so
    // the refusal is about the cell's type and not its content.
    s.setText(3, 15, QStringLiteral("2"));
    EXPECT_TRUE(readError(b, TChipLoaderKind::Stm8, QStringLiteral("STM8"))
                    .contains(QStringLiteral("Cell is missing/is of wrong type")));
    Book b2;
    Sheet &s2 = addStm8Sheet(b2, QStringLiteral("STM8S003F3"));
    // A proper number cell this time, so the refusal is about the range of the word count, and the
    // message names the cell.
    s2.setNumber(3, 15, 19);
    EXPECT_TRUE(readError(b2, TChipLoaderKind::Stm8, QStringLiteral("STM8")).contains(QStringLiteral("D16")));
}

// The STM8 layout differs from the generic one: the word count is a number cell on row 15, the
// word records start on row 16, and their code, address, first field row and field count stand in
// columns 2 to 5.
TEST(ChipLoader, Stm8Sheet)
{
    Book b;
    Sheet &s = addStm8Sheet(b, QStringLiteral("STM8S003F3"));
    // Rows 5 to 10 hold hex texts, "10" to "15", while row 11 below is a number cell. That is why
    // Params[5] is expected as 0x15 and Params[6] as plain 66.
    for (int k = 0; k < 6; ++k)
        s.setText(3, 5 + k, QString::number(0x10 + k, 16));
    s.setNumber(3, 11, 66);
    s.setNumber(3, 15, 2);
    const int rows[2] = {41, 44};  // first field rows, counted from 1
    // Word i gets i + 1 fields: one on row 41 for word 0, two on rows 44 and 45 for word 1, which
    // makes the three fields expected below.
    for (int i = 0; i < 2; ++i) {
        s.setNumber(2, 16 + i, 8 + i);
        s.setText(3, 16 + i, QString::number(0x4800 + i, 16));
        s.setNumber(4, 16 + i, rows[i]);
        s.setNumber(5, 16 + i, i + 1);
    }
    setTwoItemField(s, 40, QStringLiteral("ROP"), 1, 8, QStringLiteral("OFF"), QStringLiteral("ON"));
    // In this layout the value bytes of a two-item code 8 field are in columns 5 and 6, unlike the
    // generic sheet, where code 8 has an item count and its values follow the items. They are hex:
    // "AA" is 0xAA.
    s.setText(5, 40, QStringLiteral("0"));
    s.setText(6, 40, QStringLiteral("AA"));
    setTwoItemField(s, 43, QStringLiteral("AFR0"), 0, 2, QStringLiteral("a"), QStringLiteral("b"));
    setField(s, 44, QStringLiteral("HSITRIM"), 3, 10, {"T3", "T4", "T5", "T6"});

    const TLoadedChip r = readSheet(b, 0, TChipLoaderKind::Stm8, QStringLiteral("STM8"));
    const TStm8ChipRecord &st = r.Model.Stm8;
    EXPECT_EQ(r.Model.Chip.FlashStart, 0x8000u);
    EXPECT_EQ(r.Model.Chip.EepromEnd, 0x427Fu);
    EXPECT_EQ(r.Model.Chip.BlankByte, 0x00);  // no cell: erased STM8 memory reads 0
    EXPECT_EQ(st.Params[5], 0x15u);
    EXPECT_EQ(st.Params[6], 66u);
    EXPECT_EQ(st.OptionWordCount, 2);
    EXPECT_EQ(st.OptionCode[1], 9);
    EXPECT_EQ(st.OptionAddress[1], 0x4801u);
    EXPECT_EQ(st.OptionFieldRow[1], 44);
    // Class and option byte address are not cells of the sheet; they follow from the model name,
    // as in the Stm8Classification test.
    EXPECT_EQ(st.ModelClass, 1u);
    EXPECT_EQ(st.OptionByteAddress, 0x505Fu);
    ASSERT_EQ(r.Fields.size(), 3u);
    EXPECT_EQ(r.Fields[0].Items, (QStringList{"OFF", "ON"}));
    EXPECT_EQ(r.ValueTable[0].Name, QStringLiteral("ROP"));
    EXPECT_EQ(r.ValueTable[0].Values, (std::vector<std::uint8_t>{0x00, 0xAA}));
    EXPECT_EQ(r.Fields[2].Items, (QStringList{"T3", "T4", "T5", "T6"}));
    EXPECT_EQ(r.Fields[2].Word, 1);
}

// ---------------------------------------------------------------- through the window

namespace {

// Runs the loaders through a real main window that is never shown, with scripted dialogs that
// record messages instead of opening them. Tests put a book into the folder, load a sheet by
// index, then check the shared state, the option editor's controls and the recorded dialogs.
class LoaderWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.reset();
        state.gChipFamily = QStringLiteral("STM32");
        platform::setDialogs(&dialogs);
        form = std::make_unique<TForm1>(state);
    }
    void TearDown() override
    {
        // The window goes first, while the dialogs it may use are still installed; clearing them
        // first would leave its destruction without them.
        form.reset();
        platform::setDialogs(nullptr);
    }
    int visibleCombos() const
    {
        int n = 0;
        // isHidden rather than isVisible: the window is never shown, so isVisible would be false
        // for every list, while isHidden tells just the lists that were hidden explicitly.
        for (QComboBox *c : form->ScrollBox18Content->findChildren<QComboBox *>())
            n += c->isHidden() ? 0 : 1;
        return n;
    }

    ChipFolder folder;
    ScriptedDialogs dialogs;
    AppState state;
    // Declared after the state it is built on, so that it is also destroyed before it if the
    // members are torn down without TearDown.
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(LoaderWindowTest, EditorLayoutFollowsTheFields)
{
    const QString db = folder.chip(QStringLiteral("system_STM32.kfl"), optionBook());
    ASSERT_TRUE(form->LoadChipRecord(db, 0));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(form->gOptionEditorBuilt);
    EXPECT_EQ(form->gOptionFieldCount, 6);
    EXPECT_EQ(state.gChip.FlashEnd, 0x0800FFFFu);

    QComboBox *c[6];
    QLabel *l[6];
    for (int s = 0; s < 6; ++s) {
        c[s] = form->ConfigCombos[std::size_t(s)];
        l[s] = form->ConfigLabels[std::size_t(s)];
        ASSERT_NE(c[s], nullptr);
        ASSERT_NE(l[s], nullptr);
        EXPECT_FALSE(c[s]->isHidden()) << s;
        EXPECT_EQ(c[s]->x(), form->cbb2->x());
        EXPECT_EQ(l[s]->x(), form->lbl3->x());
        EXPECT_EQ(l[s]->y(), c[s]->y() + 2);
    }
    // Slot 0 is the form's own pair of controls, which also serves as the template for position;
    // the other slots are made by the editor.
    EXPECT_EQ(c[0], form->cbb2);
    EXPECT_EQ(l[0], form->lbl3);
    const int h = form->cbb2->height();
    EXPECT_EQ(c[0]->y(), 16);
    for (int s = 1; s < 5; ++s)
        EXPECT_EQ(c[s]->y(), 16 + s * (h + 2));
    // The sixth list is the first of word 1. With a list height of 20 it lies at 16 + 5 * 22 + 36
    // = 162; without the gap between words it would be at 126.
    EXPECT_EQ(c[5]->y(), 16 + 5 * (h + 2) + 36);  // next word: 36 more

    EXPECT_EQ(l[0]->text(), QStringLiteral("OPT0.RDP"));
    // The Tag property carries the field code and FieldName the full name, so code that handles a
    // list can tell its field without the loaded sheet.
    EXPECT_EQ(c[0]->property("Tag").toInt(), 3);
    EXPECT_EQ(c[0]->property("FieldName").toString(), QStringLiteral("OPT0.RDP"));
    EXPECT_EQ(c[0]->currentIndex(), 1);
    EXPECT_EQ(c[1]->count(), 4);
    EXPECT_EQ(c[1]->currentIndex(), 2);
    EXPECT_EQ(c[2]->count(), 3);
    EXPECT_EQ(c[3]->count(), 0);  // code 80
    // The sheet gives default item 0, but a list without items can select nothing, so the index
    // stays at -1 and the stored default below becomes 0xFF.
    EXPECT_EQ(c[3]->currentIndex(), -1);
    EXPECT_EQ(c[4]->currentText(), QStringLiteral("硬件看门狗"));
    const QFontMetrics fm(form->lblTemp->font());
    // Widths are measured in the font of lblTemp, not of the list, plus 30 pixels. The four BOR
    // items differ in one digit, so measuring one of them is taken to do for all.
    EXPECT_EQ(c[1]->width(), fm.horizontalAdvance(QStringLiteral("BOR0")) + 30);
    EXPECT_EQ(form->gOptionFieldDefaults[0], 1);
    EXPECT_EQ(form->gOptionFieldDefaults[2], 0);
    EXPECT_EQ(form->gOptionFieldDefaults[3], 0xFF);  // no item chosen
    // Every slot holds a control; the unused ones are hidden.
    ASSERT_NE(form->ConfigCombos[255], nullptr);
    // The last of the 256 slots, matching the limit of 256 fields that the loader enforces.
    EXPECT_TRUE(form->ConfigCombos[255]->isHidden());
    EXPECT_EQ(visibleCombos(), 6);
    EXPECT_EQ(state.gOptionValueTable[0].Name, QStringLiteral("OPT0.WDG"));
    EXPECT_EQ(state.gPicChip.ConfigMasks[0], 0x3F);
}

// Words without fields take no room: the first list stays at the top when the first words
// have none, and the next word's lists follow 36 pixels below the last list.
TEST_F(LoaderWindowTest, WordsWithoutFieldsTakeNoRoom)
{
    ASSERT_TRUE(form->LoadChipRecord(folder.chip(QStringLiteral("system_STM32.kfl"), optionBook(true)), 0));
    ASSERT_EQ(form->gOptionFieldCount, 6);
    const int h = form->cbb2->height();
    QComboBox *c[6];
    for (int s = 0; s < 6; ++s)
        c[s] = form->ConfigCombos[std::size_t(s)];
    EXPECT_EQ(c[0]->y(), 16);
    EXPECT_EQ(c[4]->y(), 16 + 4 * (h + 2));
    // An empty word lies between the two words with fields, yet there is a single gap of 36. With
    // a list height of 20 the result is again 162, where a gap for the empty word as well would
    // give 198.
    EXPECT_EQ(c[5]->y(), 16 + 5 * (h + 2) + 36);
    EXPECT_EQ(c[5]->property("FieldName").toString(), QStringLiteral("OPT2.nBOOT1"));
}

// For this family the label shows the part after the dot, and a name without a dot is shown whole.
// The FieldName property keeps the full name in either case, so lookups by name must not use the
// label.
TEST_F(LoaderWindowTest, N76eLabelsShowTheBitName)
{
    state.gChipFamily = QStringLiteral("N76E");
    Book b;
    Sheet &s = addGenericSheet(b, QStringLiteral("N76E003"));
    s.setText(3, 1, QStringLiteral("0"));
    s.setText(3, 2, QStringLiteral("47FF"));
    s.setText(3, 90, QStringLiteral("1"));
    setOptionWord(s, 0, QStringLiteral("0"), 101, 2);
    setTwoItemField(s, 100, QStringLiteral("CONFIG0.LOCK"), 0, 1, QStringLiteral("a"), QStringLiteral("b"));
    setTwoItemField(s, 101, QStringLiteral("BOOTSEL"), 0, 1, QStringLiteral("a"), QStringLiteral("b"));
    ASSERT_TRUE(form->LoadChipRecord(folder.chip(QStringLiteral("system_N76E.kfl"), b), 0));
    EXPECT_EQ(form->ConfigLabels[0]->text(), QStringLiteral("LOCK"));
    EXPECT_EQ(form->ConfigLabels[1]->text(), QStringLiteral("BOOTSEL"));
    EXPECT_EQ(form->ConfigCombos[0]->property("FieldName").toString(), QStringLiteral("CONFIG0.LOCK"));
}

TEST_F(LoaderWindowTest, RebuildFreesThePreviousControlsAndZeroWordsKeepThem)
{
    Book b = optionBook();
    Sheet &none = addGenericSheet(b, QStringLiteral("NOOPT32"));
    none.setText(3, 2, QStringLiteral("8001FFF"));
    const QString db = folder.chip(QStringLiteral("system_STM32.kfl"), b);
    ASSERT_TRUE(form->LoadChipRecord(db, 0));
    // QPointer becomes null when its object is destroyed, so the test can ask about freed controls
    // without touching them. One slot in use and one hidden slot are watched, since a rebuild has
    // to free both kinds.
    QPointer<QComboBox> old = form->ConfigCombos[5];
    QPointer<QLabel> oldLabel = form->ConfigLabels[200];
    ASSERT_TRUE(form->LoadChipRecord(db, 0));
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(oldLabel.isNull());
    // Slots 1..255 plus the template: nothing left over from the first build.
    EXPECT_EQ(form->ScrollBox18Content->findChildren<QComboBox *>().size(), 256);
    EXPECT_EQ(form->ScrollBox18Content->findChildren<QLabel *>().size(), 256 + 1);  // and lblTemp

    // No option words: the record changes, the editor stays.
    QPointer<QComboBox> kept = form->ConfigCombos[5];
    // Sheet 1 has no option words, so its load replaces the chip record and leaves the editor
    // alone. Visible lists therefore do not prove that the current chip has option words;
    // OptionWordCount does.
    ASSERT_TRUE(form->LoadChipRecord(db, 1));
    EXPECT_EQ(state.gChip.FlashEnd, 0x08001FFFu);
    EXPECT_EQ(state.gChip.OptionWordCount, 0);
    EXPECT_FALSE(kept.isNull());
    EXPECT_EQ(visibleCombos(), 6);
}

// A load is all or nothing: the second sheet has good FLASH rows and a fault further down in a
// field row, so nothing of it may reach the state or the editor.
TEST_F(LoaderWindowTest, RefusedSheetKeepsThePreviousChip)
{
    Book b = optionBook();
    Sheet &bad = addGenericSheet(b, QStringLiteral("BAD32"));
    bad.setText(3, 90, QStringLiteral("1"));
    setOptionWord(bad, 0, QStringLiteral("0"), 121, 1);
    // A valid end that differs from the first chip's 0x0800FFFF, so that a partly applied record
    // would show in the FlashEnd check.
    bad.setText(3, 2, QStringLiteral("8003FFF"));
    bad.setText(0, 120, QStringLiteral("X"));
    bad.setNumber(1, 120, 0);
    bad.setText(2, 120, QStringLiteral("code"));  // a number cell holding text
    const QString db = folder.chip(QStringLiteral("system_STM32.kfl"), b);
    ASSERT_TRUE(form->LoadChipRecord(db, 0));
    const TChipRecord before = state.gChip;
    QPointer<QComboBox> editor = form->ConfigCombos[4];

    EXPECT_FALSE(form->LoadChipRecord(db, 1));
    // Exactly one message for one refused sheet; the size is asserted because the next lines read
    // the first entry.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("错误"));
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("Cell is missing/is of wrong type")));
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("C121")));
    EXPECT_EQ(state.gChip.FlashEnd, before.FlashEnd);
    EXPECT_EQ(state.gChip.OptionWordCount, 2);
    EXPECT_FALSE(editor.isNull());
    EXPECT_EQ(visibleCombos(), 6);
}

TEST_F(LoaderWindowTest, LoadsStartFromCleanRecords)
{
    Book b = fullGenericBook();
    addGenericSheet(b, QStringLiteral("PLAIN32"));
    const QString db = folder.chip(QStringLiteral("system_STM32.kfl"), b);
    // Set before the first load, to show at the end that neither loader clears what the user
    // entered.
    state.gPicChip.UserIdFlag = 1;
    state.gPicChip.UserIds[0] = 0x3F;
    ASSERT_TRUE(form->LoadChipRecord(db, 0));
    EXPECT_EQ(state.gChipParam23, 0xA5);
    EXPECT_EQ(state.gPicChip.UserIdEnd, 0x200007u);
    // The HC32F4 loader reads neither row 23 nor rows 9 and 10: they do not stay from before.
    ASSERT_TRUE(form->LoadHc32f4ChipRecord(db, 1));
    // Sheet 0 left 0xA5 here, so a 0 proves that the record was reset before the HC32F4 loader
    // filled it.
    EXPECT_EQ(state.gChipParam23, 0);
    EXPECT_EQ(state.gPicChip.UserIdEnd, 0u);
    EXPECT_EQ(state.gChip.OptionEraseByte, 0);
    EXPECT_EQ(state.gPicConfigArea.End, 0u);
    // This loader does read the UICR rows, so the 0 comes from the plain sheet's own cells and not
    // from a skipped row.
    EXPECT_EQ(state.gUicr.End, 0u);
    // The user's PIC IDs are not database values.
    EXPECT_EQ(state.gPicChip.UserIdFlag, 1);
    EXPECT_EQ(state.gPicChip.UserIds[0], 0x3F);

    // Back to sheet 0, whose row 23 holds 1A5: ChipParam23 must still be 0, as the AVR8 loader
    // does not read that row, while the fifth AVR word arrives from row 53.
    ASSERT_TRUE(form->LoadAvr8ChipRecord(db, 0));
    EXPECT_EQ(state.gAvrChipWords[4], 1004);
    EXPECT_EQ(state.gChipParam23, 0);
}

TEST_F(LoaderWindowTest, Stm8LoaderBuildsItsEditor)
{
    state.gChipFamily = QStringLiteral("STM8");
    Book b;
    Sheet &s = addStm8Sheet(b, QStringLiteral("STM8S105K4"));
    // One option word, whose record on row 16 points to two fields from row 31 counted from 1,
    // that is rows 30 and 31 as the setters count them.
    s.setNumber(3, 15, 1);
    s.setNumber(2, 16, 0);
    s.setText(3, 16, QStringLiteral("4800"));
    s.setNumber(4, 16, 31);
    s.setNumber(5, 16, 2);
    setTwoItemField(s, 30, QStringLiteral("ROP"), 1, 0, QStringLiteral("OFF"), QStringLiteral("ON"));
    setTwoItemField(s, 31, QStringLiteral("UBC"), 0, 0, QStringLiteral("0"), QStringLiteral("1"));
    // A nonzero byte left in the state before the load, so that old content carried over into the
    // STM8 option values would not pass for the expected 0.
    state.gOptionBytes[0] = 0x5A;
    ASSERT_TRUE(form->LoadStm8ChipRecord(folder.chip(QStringLiteral("system_STM8.kfl"), b), 0));
    EXPECT_EQ(form->gOptionFieldCount, 2);
    EXPECT_EQ(form->ConfigLabels[1]->text(), QStringLiteral("UBC"));
    // Derived from the name STM8S105K4; a model such as STM8S003F3 would give 0x505F with the same
    // sheet.
    EXPECT_EQ(state.gStm8Chip.OptionByteAddress, 0x5808u);
    // The STM8 option bytes in use start from 0; fields whose names give no byte number write
    // nothing.
    EXPECT_EQ(state.gStm8Chip.OptionValues[0], 0);
    EXPECT_EQ(state.gChip.BlankByte, 0);
}
