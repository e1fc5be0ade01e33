// Chip databases as files: the text sources of chipdb, the databases it writes, their check,
// the shipped databases read by python3-xlrd, and databases made by python3-xlwt and by chipdb
// read through the window's loaders with the program's workbook component.
#include "ChipSheets.h"
#include "TestSupport.h"

#include "mainwindow/ChipDatabase.h"
#include "mainwindow/ChipFamilies.h"
#include "mainwindow/ChipRecordLoader.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"

#include "platform/Dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace chipsheets;
using platform::ScriptedDialogs;

namespace {

// The build passes the root of the source tree in as a string literal macro. The .chip sources and
// the Python helper scripts are located from here, so the tests do not depend on the current
// directory.
QString sourceDir()
{
    return QStringLiteral(PQRSW_SOURCE_DIR);
}

// Path in the build tree, for example chip/system_SWM.kfl for the code SWM. Nothing here tests
// that the file exists; callers find that out when they check for it, copy it or read it.
QString shippedDatabase(const QString &code)
{
    return QDir(QStringLiteral(PQRSW_BINARY_DIR)).filePath(QStringLiteral("chip/system_") + code + QStringLiteral(".kfl"));
}

// The name test.chip never refers to a file. It is the name the parser puts in front of its
// messages, and ErrorsNameTheLine compares against exactly that prefix.
chipdb::TChipDbSource parse(const QString &text)
{
    return chipdb::ParseChipDbSource(text, QStringLiteral("test.chip"));
}

// Returns the parser's message, or an empty string if the text was accepted, so a source that
// wrongly parses fails the caller's comparison of the text. Another exception type is not caught
// and ends the test as a failure.
QString parseError(const QString &text)
{
    try {
        parse(text);
    } catch (const EChipDatabase &e) {
        return e.message();
    }
    return {};
}

// The problems of an in-memory book.
QStringList check(const Book &book, const QString &code)
{
    // The book is served under a path that is only a key into the registered books. The
    // registration is dropped as soon as Read returns, so the check works on what wb holds and no
    // book leaks into the next test. Each test below that reads an in-memory book follows the same
    // order: register, Read, unregister.
    TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/check.kfl"), book);
    TMemoryChipWorkbook wb;
    wb.Read(QStringLiteral("/nonexistent/check.kfl"));
    TMemoryChipWorkbook::unregisterAll();
    return chipdb::CheckChipDatabase(wb, code);
}

// A source with one model of each loader layout is built from these parts.
const char *kGenericModel = R"(
model STM32G0TEST
  flash = 8000000 800FFFF
  eeprom = 8080000 80803FF
  otprom = 1FFF7000 1FFF73FF
  aux = 10001000 100010FF
  pic_range = 200000 200007
  param23 = A5
  param24 = 24
  param25 = 25
  param26 = 26
  param27 = 27
  blank = FF
  param29 = 29
  param30 = 30
  word_pairs = "00010203"
  param32 = 32
  param33 = 1
  pages = 64 $400
  param36 = 36
  param37 = 37
  option_erased = 5A
  param42 = 42
  param43 = 43
  param44 = 44
  option_base = 1FFF7800
  fixed 1 3 1
  fixed 1 7 0
  word 0 aux1=11 aux2=22 pic=3F pic7=4 pic8=5
    field "OPT0.RDP" code=8 default=1
      item "无读保护" AA
      item "读保护" BB
    field "OPT0.ZERO" code=80
  word 2
    field "OPT1.WDG" code=0 default=1
      item "软件" # a comment after an item
      item "硬件"
    field "OPT1.BOR" code=21 default=3
      item "B0"
      item "B1"
      item "B2"
      item "B3"
    field "OPT1.MODE" code=432 default=0
      item "M0" 0
      item "M1" 1
      item "M \"2\"" 7
)";

} // namespace

// ---------------------------------------------------------------- text sources

TEST(ChipDbSource, GenericModelFillsTheLoaderLayout)
{
    // kGenericModel carries no database line, which lets the test that writes files append a
    // second model to the same text. It holds Chinese item texts, hence fromUtf8.
    const chipdb::TChipDbSource src = parse(QStringLiteral("database STM32\n") + QString::fromUtf8(kGenericModel));
    EXPECT_EQ(src.FileCode, QStringLiteral("STM32"));
    ASSERT_EQ(src.Book.sheets.size(), 1);
    // The check has to pass before single cells are compared. Its second call, in the streamed
    // message, runs only on failure and prints the problems found.
    EXPECT_TRUE(check(src.Book, QStringLiteral("STM32")).isEmpty()) << check(src.Book, QStringLiteral("STM32")).join(QLatin1Char('\n')).toStdString();

    TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/g.kfl"), src.Book);
    TMemoryChipWorkbook wb;
    wb.Read(QStringLiteral("/nonexistent/g.kfl"));
    TMemoryChipWorkbook::unregisterAll();
    // Reads the sheet with the same kind of loader that the window uses for such a family, so the
    // assertions below cover the way from a source key over its cell to the record member.
    const TLoadedChip r = ReadChipSheet(wb, 0, TChipLoaderKind::Generic, QStringLiteral("STM32"));
    const TChipRecord &c = r.Model.Chip;
    EXPECT_EQ(r.Model.Name, QStringLiteral("STM32G0TEST"));
    EXPECT_EQ(c.FlashStart, 0x08000000u);
    EXPECT_EQ(c.FlashEnd, 0x0800FFFFu);
    EXPECT_EQ(c.EepromEnd, 0x080803FFu);
    EXPECT_EQ(c.OtpromStart, 0x1FFF7000u);
    EXPECT_EQ(r.Model.Uicr.End, 0x100010FFu);
    EXPECT_EQ(r.Model.Pic.UserIdEnd, 0x200007u);
    // Parameters are hexadecimal without a prefix: the text A5 becomes 0xA5, and param24 = 24
    // becomes 0x24, not 24.
    EXPECT_EQ(r.ChipParam23, 0xA5);
    EXPECT_EQ(c.ChipParam24, 0x24u);
    EXPECT_EQ(c.ChipParam27, 0x27u);
    EXPECT_EQ(c.BlankByte, 0xFF);
    EXPECT_EQ(c.ChipParam29, 0x29u);
    EXPECT_EQ(c.ChipParam30, 0x30u);
    EXPECT_EQ(c.WordPairs[0], 1);  // "0001" -> 1
    EXPECT_EQ(c.WordPairs[2], 0xCB);  // "0203" is decimal 203
    EXPECT_EQ(c.ChipParam32, 0x32u);
    EXPECT_EQ(c.ChipParam33, 1);
    EXPECT_EQ(c.PageCount, 64u);
    // The two numbers of the pages key are written differently: 64 is decimal, while $400 has the
    // dollar sign that marks hexadecimal, which makes 1024 bytes.
    EXPECT_EQ(c.PageSize, 0x400u);
    // This one is decimal, unlike its neighbours: the text 36 stays 36, while 32 and 37 come back
    // as 0x32 and 0x37.
    EXPECT_EQ(c.ChipParam36, 36u);
    EXPECT_EQ(c.ChipParam37, 0x37u);
    EXPECT_EQ(c.OptionEraseByte, 0x5A);  // the erased value, whatever the cell holds
    EXPECT_EQ(r.ChipParam44, 0x44u);
    // The entries keep the order of the source, and one whose last number is 0 is an entry like
    // the others, not an absent one.
    EXPECT_EQ(r.FixedBits, (std::vector<TFixedOptionBit>{{1, 3, 1}, {1, 7, 0}}));
    EXPECT_EQ(c.OptionBaseAddress, 0x1FFF7800u);
    EXPECT_EQ(c.OptionWordCount, 2);
    EXPECT_EQ(c.OptionAux1[0], 0x11);
    EXPECT_EQ(c.OptionAux2[0], 0x22);
    // The offset is the number written after 'word', not the position in the list. The second word
    // is 'word 2', so index 1 holds 2.
    EXPECT_EQ(c.OptionOffset[1], 2);
    EXPECT_EQ(r.Model.Pic.ConfigMasks[0], 0x3F);
    EXPECT_EQ(r.Model.Pic.CodeProtectIndex, 4);
    EXPECT_EQ(r.Model.Pic.CodeProtectBit, 5);
    // Two fields under word 0 and three under word 2, numbered through in source order without a
    // restart at the second word. The size is asserted because the lines below index into the
    // vector.
    ASSERT_EQ(r.Fields.size(), 5u);
    // A field with code=8 takes its values from the items: AA and BB, read as hexadecimal bytes.
    // Fields such as code=0 or code=21 have items without values.
    EXPECT_EQ(r.Fields[0].Values, (std::vector<std::uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(r.Fields[0].DefaultIndex, 1);
    // A field with code=80 has no items, yet it still takes its place in the list and shifts the
    // index of those after it.
    EXPECT_TRUE(r.Fields[1].Items.isEmpty());
    EXPECT_EQ(r.Fields[2].Items, (QStringList{QStringLiteral("软件"), QStringLiteral("硬件")}));
    EXPECT_EQ(r.Fields[3].Items.size(), 4);
    // The source writes the quotes as \" inside the quoted text; the backslashes must be gone
    // after parsing.
    EXPECT_EQ(r.Fields[4].Items[2], QStringLiteral("M \"2\""));
    EXPECT_EQ(r.Fields[4].Values, (std::vector<std::uint8_t>{0, 1, 7}));
    // The value table counts only the fields whose items carry values. OPT1.MODE is the fifth
    // field but the second one with values, so it is at index 1 here and at index 4 in Fields.
    EXPECT_EQ(r.ValueTable[1].Name, QStringLiteral("OPT1.MODE"));
}

TEST(ChipDbSource, FixedBitsBeyondSixteenUseColumnGroups)
{
    // Forty entries fill two column groups of sixteen and half of a third. Entry e is written as e
    // / 8, e % 8 and 1, so each has its own pair and a swapped or lost entry shows up.
    QString text = QStringLiteral("database STM32\nmodel STM32X\n flash 0 FFF\n blank FF\n");
    for (int e = 0; e < 40; ++e)
        text += QStringLiteral(" fixed %1 %2 1\n").arg(e / 8).arg(e % 8);
    const chipdb::TChipDbSource src = parse(text);
    TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/f.kfl"), src.Book);
    TMemoryChipWorkbook wb;
    wb.Read(QStringLiteral("/nonexistent/f.kfl"));
    TMemoryChipWorkbook::unregisterAll();
    // A group takes sixteen rows from row 70 on, and the next group starts four columns further
    // right. Entry 16 is therefore back at row 70 in column 4, with 16 / 8 = 2 as its first
    // number. Entry 39 has 39 % 16 = 7, and its second number is 39 % 8 = 7.
    EXPECT_EQ(wb.GetAsString(0, 4, 70), QStringLiteral("2"));    // entry 16 in column group 1
    EXPECT_EQ(wb.GetAsString(0, 9, 77), QStringLiteral("7"));    // entry 39: row 70 + 7, column 8 + 1
    // Reading back has to join the groups into one list in the order of writing, with neither a
    // gap nor a repeat at entries 16 and 32.
    const TLoadedChip r = ReadChipSheet(wb, 0, TChipLoaderKind::Generic, QStringLiteral("STM32"));
    ASSERT_EQ(r.FixedBits.size(), 40u);
    for (int e = 0; e < 40; ++e)
        EXPECT_EQ(r.FixedBits[std::size_t(e)], (TFixedOptionBit{e / 8, e % 8, 1})) << e;
}

TEST(ChipDbSource, Stm8Model)
{
    // The text opens with an empty line, which the parser skips. An STM8 model needs no 'blank'
    // key, while an STM32 model without one is refused in ErrorsNameTheLine.
    const chipdb::TChipDbSource src = parse(QStringLiteral(R"(
database STM8
model STM8S003F3
  flash 8000 9FFF
  eeprom 4000 407F
  params 1 2 3 4 5 6
  param6 7
  option 0 4800
    field "OPT0.ROP" code=8 default=0
      item "关" 0
      item "开" AA
  option 12 4801
    field "OPT1.AFR" code=12
      item "a"
      item "b"
      item "c"
      item "d"
)"));
    ASSERT_TRUE(check(src.Book, QStringLiteral("STM8")).isEmpty()) << check(src.Book, QStringLiteral("STM8")).join(QLatin1Char('\n')).toStdString();
    TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/s.kfl"), src.Book);
    TMemoryChipWorkbook wb;
    wb.Read(QStringLiteral("/nonexistent/s.kfl"));
    TMemoryChipWorkbook::unregisterAll();
    const TLoadedChip r = ReadChipSheet(wb, 0, TChipLoaderKind::Stm8, QStringLiteral("STM8"));
    EXPECT_EQ(r.Model.Chip.FlashEnd, 0x9FFFu);
    EXPECT_EQ(r.Model.Chip.EepromStart, 0x4000u);
    EXPECT_EQ(r.Model.Stm8.Params[5], 6u);
    // Two source lines feed one array: 'params' gives the elements 0 to 5 and 'param6' the
    // seventh.
    EXPECT_EQ(r.Model.Stm8.Params[6], 7u);
    EXPECT_EQ(r.Model.Stm8.OptionWordCount, 2);
    // The number after 'option' is decimal, so 12 stays 12, while the address next to it is
    // hexadecimal.
    EXPECT_EQ(r.Model.Stm8.OptionCode[1], 12);
    EXPECT_EQ(r.Model.Stm8.OptionAddress[1], 0x4801u);
    EXPECT_EQ(r.ValueTable[0].Values, (std::vector<std::uint8_t>{0x00, 0xAA}));
    ASSERT_EQ(r.Fields.size(), 2u);
    // With code=12 the field takes four items. The code fixes the number of items, and a wrong
    // number is refused by the parser.
    EXPECT_EQ(r.Fields[1].Items, (QStringList{"a", "b", "c", "d"}));
    // No line of the source gives this address. It has to be filled in for an STM8 chip without
    // the source's help.
    EXPECT_EQ(r.Model.Stm8.OptionByteAddress, 0x505Fu);
}

TEST(ChipDbSource, ErrorsNameTheLine)
{
    const QString head = QStringLiteral("database STM32\nmodel STM32A\n flash 0 FFF\n blank FF\n");
    // One rejected source for each rule of the language. The fragment is a part of the message
    // that is particular to the rule, so a case cannot pass because of some other error.
    struct Case {
        QString text;
        // The line the message must name, counted from 1. An error about one line names that line,
        // such as an item value that is not one byte. One found only at the end of a block names
        // the block's start: a missing 'flash' names the model line, a wrong number of items the
        // field line. A source with no model names the line after the last one.
        int line;
        const char *fragment;
    } cases[] = {
        {QStringLiteral("model STM32A\n"), 1, "database CODE"},
        {QStringLiteral("database NOPE\n"), 1, "file code of no chip family"},
        {QStringLiteral("database STM32\n"), 2, "no model"},
        {QStringLiteral("database STM32\nmodel STM32A\n blank FF\n"), 2, "has no 'flash'"},
        {QStringLiteral("database STM32\nmodel STM32A\n flash 0 FFF\n"), 2, "has no 'blank'"},
        {head + QStringLiteral(" flash 0 1\n"), 5, "given twice"},
        {head + QStringLiteral(" eeprom 0\n"), 5, "takes 2 value(s)"},
        {head + QStringLiteral(" param23 100000000\n"), 5, "hexadecimal digits"},
        {head + QStringLiteral(" pages 0x10 4\n"), 5, "decimal number"},
        {head + QStringLiteral(" colour red\n"), 5, "unknown key"},
        {head + QStringLiteral(" word_pairs 0001\n"), 5, "quoted text"},
        {head + QStringLiteral(" option_erased 1FF\n"), 5, "one byte"},
        {head + QStringLiteral(" field \"OPT0.A\" code=1\n"), 5, "belongs to an option word"},
        {head + QStringLiteral(" word 0\n item \"x\"\n"), 6, "belongs to a field"},
        {head + QStringLiteral(" word 0 colour=1\n"), 5, "unknown option"},
        {head + QStringLiteral(" word 0\n word 1 pic7=1\n"), 6, "unknown option"},
        {head + QStringLiteral(" word 0\n pages 1 2\n"), 6, "before the option words"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" default=0\n"), 6, "no code="},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=100000000\n"), 6, "from 0 to 99999999"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=1\n item \"x\"\n"), 6, "has 1 items, not 2"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=1\n item \"x\" 1\n item \"y\"\n"), 6, "have no value"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=8\n item \"x\"\n"), 6, "has a value"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=8\n item \"x\" 100\n"), 7, "one byte"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=80\n item \"x\"\n"), 6, "not 0"},
        {head + QStringLiteral(" word 0\n field \"OPT0.A\" code=1\n item \"x\n"), 7, "closing"},
        {head + QStringLiteral("model STM32a\n flash 0 1\n blank 0\n"), 5, "defined twice"},
        {head + QStringLiteral("model STM32:A\n"), 5, "no sheet name"},
        {head + QStringLiteral("model STM32_ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"), 5, "no sheet name"},
        {QStringLiteral("database STM8\nmodel STM8S\n flash 0 1\n word 0\n"), 4, "STM8 option is"},
        {QStringLiteral("database STM8\nmodel STM8S\n flash 0 1\n fixed 0 0 0\n"), 4, "no fixed option bits"},
    };
    // Some rules are easy to miss in the table. Model names differing only in case count as the
    // same, so STM32a collides with STM32A. A model name must also serve as a sheet name: a colon
    // is refused, and so is STM32_ followed by the 26 letters, which makes 32 characters where a
    // sheet name may have 31.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString msg = parseError(c.text);
        EXPECT_TRUE(msg.startsWith(QStringLiteral("test.chip:%1:").arg(c.line))) << msg.toStdString();
        EXPECT_TRUE(msg.contains(QLatin1String(c.fragment))) << msg.toStdString();
    }
    // Limits: 33 option words, more than 256 fields, STM8 field rows past row 255.
    QString words = head;
    // One word more than the limit of 32. The offsets are written in base 16, so the last one
    // reads 'word 20'.
    for (int i = 0; i < 33; ++i)
        words += QStringLiteral(" word %1\n").arg(i, 0, 16);
    EXPECT_TRUE(parseError(words).contains(QStringLiteral("more than 32 option words")));
    // Code 80 needs no items, so the fields can be repeated as single lines. 257 of them is the
    // first number beyond the limit.
    QString fields = head + QStringLiteral(" word 0\n");
    for (int i = 0; i < 257; ++i)
        fields += QStringLiteral(" field \"OPT0.X\" code=80\n");
    EXPECT_TRUE(parseError(fields).contains(QStringLiteral("more than 256 option fields")));
    // Four option words with 80 fields each make 320 fields, yet the message expected is the one
    // about rows: an STM8 sheet runs out of rows before the general limit on fields is reported.
    QString stm8 = QStringLiteral("database STM8\nmodel STM8S\n flash 0 1\n");
    for (int i = 0; i < 4; ++i) {
        stm8 += QStringLiteral(" option 0 4800\n");
        for (int j = 0; j < 80; ++j)
            stm8 += QStringLiteral(" field \"OPT0.X\" code=0\n item \"a\"\n item \"b\"\n");
    }
    EXPECT_TRUE(parseError(stm8).contains(QStringLiteral("pass row 255")));
}

// ---------------------------------------------------------------- the check

TEST(ChipDbCheck, FindsWhatTheLoadersWouldTripOver)
{
    // Each case damages one thing in a valid book and names a part of the problem text it must
    // cause. The cell names in those texts count rows from 1: column 3, row 27 of the book is D28,
    // and column 3, row 90 is D91.
    struct Case {
        const char *what;
        // Edits the copy of the book made for this case. Column 0 of row 130 holds the name of the
        // first field and column 1 its default index. With two items the valid defaults are 0 and
        // 1, so 2 is the first bad one.
        std::function<void(Book &)> change;
        const char *fragment;
        // The database code to check against. Only the case of the unknown database sets it, since
        // there the book itself stays as it was.
        const char *code = "STM32";
    } cases[] = {
        {"hex cell holding a number", [](Book &b) { b.sheets[0].setNumber(3, 27, 5); }, "单元格 D28 应为十六进制单元格"},
        {"text cell holding a number", [](Book &b) { b.sheets[0].setNumber(3, 31, 1); }, "单元格 D32 应为文本单元格"},
        {"loader error", [](Book &b) { b.sheets[0].setText(3, 90, QStringLiteral("40")); }, "D91"},
        {"default beyond the items", [](Book &b) { b.sheets[0].setNumber(1, 130, 2); }, "默认选项 2 不在 2 个选项之中"},
        {"name without byte number", [](Book &b) { b.sheets[0].setText(0, 130, QStringLiteral("RDP")); }, "不是配置字节序号"},
        {"byte number beyond the words", [](Book &b) { b.sheets[0].setText(0, 130, QStringLiteral("OPT12.RDP")); }, "配置字节序号 12 超出 1 个配置字"},
        {"sheet of another family", [](Book &b) { b.sheets[0].name = QStringLiteral("GD32F103"); }, "不会出现在型号列表中"},
        {"duplicate sheet", [](Book &b) { b.sheets.push_back(b.sheets[0]); b.sheets[1].name = QStringLiteral("stm32ok"); }, "重名"},
        {"unknown database", [](Book &) {}, "不是任何芯片系列的数据库代码", "XYZ"},
        {"family validation", [](Book &b) { b.sheets[0].setText(3, 2, QStringLiteral("7FFFFFF")); }, "大于结束地址"},
    };
    // The smallest book the cases need: one option word with one field of two items. The flash
    // start 8000000 matters too: the family validation case writes 7FFFFFF, one less, as the end
    // address, so the start is above the end.
    const chipdb::TChipDbSource good = parse(QStringLiteral(R"(database STM32
model STM32OK
  flash 8000000 8003FFF
  blank FF
  word 0
    field "OPT0.RDP" code=1
      item "a"
      item "b"
)"));
    // The undamaged book must have no problems, or a problem found below could not be put down to
    // the change.
    ASSERT_TRUE(check(good.Book, QStringLiteral("STM32")).isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so the damage of one does not carry over into the next.
        Book b = good.Book;
        c.change(b);
        const QStringList problems = check(b, QString::fromLatin1(c.code));
        ASSERT_FALSE(problems.isEmpty());
        // The problems are joined because one change may cause several; the expected text has to
        // be among them, in no particular place.
        EXPECT_TRUE(problems.join(QLatin1Char('\n')).contains(QString::fromUtf8(c.fragment)))
            << problems.join(QLatin1Char('\n')).toStdString();
    }
    // Plain cells may hold numbers (another program's habit), number cells must.
    Book b = good.Book;
    // Column 3, row 34 is such a plain cell. The same kind of change at row 27 or row 31 is a
    // problem in the table above.
    b.sheets[0].setNumber(3, 34, 16);
    EXPECT_TRUE(check(b, QStringLiteral("STM32")).isEmpty());
    // The loader of the family is the one used: an HC32F4 sheet of the HC32 database is read
    // without the generic rows, an AVR sheet with its words.
    Book hc;
    addGenericSheet(hc, QStringLiteral("HC32F460"));
    hc.sheets[0].setText(3, 23, QStringLiteral("XYZ"));  // not read by the HC32F4 loader
    EXPECT_TRUE(check(hc, QStringLiteral("HC32")).isEmpty());
    Book avr;
    addGenericSheet(avr, QStringLiteral("ATmega328P"));
    // X is not a number. The problem must name D53, which shows that the AVR words were really
    // read.
    avr.sheets[0].setText(3, 52, QStringLiteral("X"));
    EXPECT_TRUE(check(avr, QStringLiteral("AVR8")).join(QString()).contains(QStringLiteral("D53")));
    // The code is cut out of the file name between 'system_' and the extension, ignoring the case
    // of both and the folders before. Without the prefix there is no code, and the result is
    // empty.
    EXPECT_EQ(chipdb::DatabaseFileCode(QStringLiteral("/a/chip/System_MSMG.KFL")), QStringLiteral("MSMG"));
    EXPECT_TRUE(chipdb::DatabaseFileCode(QStringLiteral("/a/chip/MSMG.kfl")).isEmpty());
}

// ---------------------------------------------------------------- files

TEST(ChipDbFiles, WrittenDatabaseReadsBackTheSameThroughTheComponent)
{
    QTemporaryDir dir;
    // The second model gives the file a second sheet, so that the order of sheets and the sheet
    // index of a cell are tested as well.
    const chipdb::TChipDbSource src = parse(QStringLiteral("database STM32\n") + QString::fromUtf8(kGenericModel)
                                            + QStringLiteral("model STM32B\n flash 0 FFF\n blank 0\n"));
    const QString path = dir.filePath(QStringLiteral("system_STM32.kfl"));
    chipdb::WriteChipDatabase(src.Book, path);
    TXlsChipWorkbook wb;
    wb.Read(path);
    ASSERT_EQ(wb.SheetCount(), 2);
    EXPECT_EQ(wb.SheetName(1), QStringLiteral("STM32B"));
    EXPECT_TRUE(chipdb::CheckChipDatabase(wb, QStringLiteral("STM32")).isEmpty());
    for (int i = 0; i < 2; ++i) {
        const Sheet &s = src.Book.sheets[i];
        for (auto it = s.cells.constBegin(); it != s.cells.constEnd(); ++it) {
            // The key of a cell packs the column into the upper 32 bits and the row into the lower
            // 32. Cell D28 has the key (3 << 32) | 27 and comes apart into column 3 and row 27.
            // The test of the shipped databases uses the same packing in both directions.
            const int col = int(it.key() >> 32), row = int(it.key() & 0xFFFFFFFFu);
            // The type held in the variant decides how the cell was written: a double is a number
            // cell, anything else a text cell.
            if (it.value().typeId() == QMetaType::Double) {
                EXPECT_EQ(wb.CellKind(i, col, row), TChipCellKind::Number);
                EXPECT_EQ(wb.GetAsInteger(i, col, row), int(it.value().toDouble()));
            } else {
                EXPECT_EQ(wb.CellKind(i, col, row), TChipCellKind::Text);
                EXPECT_EQ(wb.GetAsString(i, col, row), it.value().toString());
            }
        }
    }
    // The workbook's own cell error keeps its text.
    try {
        // Column 3, row 1 is a text cell of the generic sheet. Without an exception FAIL ends the
        // test, so the comparison in the handler cannot be skipped unnoticed.
        wb.GetAsInteger(0, 3, 1);
        FAIL() << "a text cell read as a number";
    } catch (const EChipDatabase &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cell is missing/is of wrong type"));
    }
    EXPECT_THROW(wb.Read(dir.filePath(QStringLiteral("missing.kfl"))), EChipDatabase);
    // A file that is no workbook: the workbook's error, and an empty workbook afterwards.
    QFile junk(dir.filePath(QStringLiteral("junk.kfl")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Long enough for the 512-byte header of a compound file, but the bytes are not its signature.
    junk.write(QByteArray(1536, 'x'));
    junk.close();
    EXPECT_THROW(wb.Read(junk.fileName()), EChipDatabase);
    // The two sheets read earlier must not survive the failed Read. What remains is one sheet, and
    // the cell that held text a moment ago is empty.
    EXPECT_EQ(wb.SheetCount(), 1);
    EXPECT_TRUE(wb.GetAsString(0, 3, 1).isEmpty());
}

// The shipped databases: their sources build them, chipdb's check passes, and xlrd reads the
// same sheets and cells as the sources hold.
TEST(ChipDbFiles, ShippedDatabasesPassTheCheckAndReadTheSameInXlrd)
{
    // Every source in chip/ (SWM, STM32 and the family databases).
    QStringList codes;
    // The list comes from the folder, so a new source is tested without a change here. Its base
    // name is the database code.
    for (const QFileInfo &fi : QDir(QDir(sourceDir()).filePath(QStringLiteral("chip")))
                                   .entryInfoList({QStringLiteral("*.chip")}, QDir::Files, QDir::Name))
        codes << fi.completeBaseName();
    // Guards against a folder that is empty or has lost a source: the loop below would then pass
    // without testing anything.
    for (const char *family : {"SWM", "STM32", "NRF5", "CC25", "AVR8", "PIC8", "N76E", "STM8", "HC32", "LPC", "GD32"})
        EXPECT_TRUE(codes.contains(QLatin1String(family))) << family;
    for (const QString &code : codes) {
        SCOPED_TRACE(code.toStdString());
        const QString db = shippedDatabase(code);
        // Stops the test here if the database was not built, since the steps after it would fail
        // with less telling messages.
        ASSERT_TRUE(QFile::exists(db)) << db.toStdString() << " is built by the chip_databases target";
        QFile f(QDir(sourceDir()).filePath(QStringLiteral("chip/") + code + QStringLiteral(".chip")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const chipdb::TChipDbSource src = chipdb::ParseChipDbSource(QString::fromUtf8(f.readAll()), f.fileName());

        // Runs the check as a separate program, the way the build or a user would, and relies on
        // its exit code: 0 means no problems.
        const auto tool = testsupport::runProcess(testsupport::toolPath(QStringLiteral("chipdb")),
                                                  {QStringLiteral("check"), db});
        EXPECT_EQ(tool.exitCode, 0) << tool.err.toStdString();

        // Our reader: the same sheets and cells as the source.
        TXlsChipWorkbook ours;
        ours.Read(db);
        ASSERT_EQ(ours.SheetCount(), src.Book.sheets.size());
        for (int i = 0; i < ours.SheetCount(); ++i) {
            const Sheet &expected = src.Book.sheets[i];
            EXPECT_EQ(ours.SheetName(i), expected.name);
            // This loop finds source cells that are missing or changed in the database, but not
            // cells the database has in addition. Those are caught by the comparison of cell
            // counts in the xlrd part below.
            for (auto it = expected.cells.constBegin(); it != expected.cells.constEnd(); ++it) {
                const int col = int(it.key() >> 32), row = int(it.key() & 0xFFFFFFFFu);
                const bool number = it.value().typeId() == QMetaType::Double;
                EXPECT_EQ(ours.CellKind(i, col, row), number ? TChipCellKind::Number : TChipCellKind::Text);
                // A number read as text must look the way QString::number writes it, so 5 gives
                // "5" and not "5.0".
                EXPECT_EQ(ours.GetAsString(i, col, row),
                          number ? QString::number(it.value().toDouble()) : it.value().toString());
            }
        }

        // A second, independent reader: an error made alike by our writer and our reader would
        // cancel out above, but not here.
        const auto dump = testsupport::runProcess(
            testsupport::systemPython(),
            {QDir(sourceDir()).filePath(QStringLiteral("tests/mainwindow/xlrd_dump.py")), db});
        ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
        const QJsonObject root = QJsonDocument::fromJson(dump.out).object();
        // xlrd reports BIFF8, the format of Excel 97 and later, as 80.
        EXPECT_EQ(root.value(QStringLiteral("biff_version")).toInt(), 80);
        const QJsonArray sheets = root.value(QStringLiteral("sheets")).toArray();
        // Asserted, because the sheets of both sides are paired by index below.
        ASSERT_EQ(sheets.size(), src.Book.sheets.size());
        for (int i = 0; i < sheets.size(); ++i) {
            const QJsonObject sheet = sheets[i].toObject();
            const Sheet &expected = src.Book.sheets[i];
            EXPECT_EQ(sheet.value(QStringLiteral("name")).toString(), expected.name);
            const QJsonArray cells = sheet.value(QStringLiteral("cells")).toArray();
            // Together with the lookup of each dumped cell below, equal counts mean that neither
            // side has a cell the other lacks.
            EXPECT_EQ(cells.size(), expected.cells.size()) << expected.name.toStdString();
            for (const QJsonValue &v : cells) {
                const QJsonArray c = v.toArray();
                // A dumped cell is an array of column, row, kind and value. The first two are
                // packed into the key again to find the cell of the source.
                const quint64 key = (quint64(c[0].toInt()) << 32) | quint32(c[1].toInt());
                const QVariant want = expected.cells.value(key);
                SCOPED_TRACE(CellName(c[0].toInt(), c[1].toInt()).toStdString());
                // An invalid variant means that the source has no cell at this place.
                ASSERT_TRUE(want.isValid());
                if (want.typeId() == QMetaType::Double) {
                    EXPECT_EQ(c[2].toString(), QStringLiteral("number"));
                    EXPECT_EQ(c[3].toDouble(), want.toDouble());
                } else {
                    EXPECT_EQ(c[2].toString(), QStringLiteral("text"));
                    EXPECT_EQ(c[3].toString(), want.toString());
                }
            }
        }
    }
    // The fallback model of an empty stored model is there.
    TXlsChipWorkbook wb;
    // Selecting a family for a project without a stored model falls back to this name, so the
    // STM32 database must keep a sheet called exactly that.
    wb.Read(shippedDatabase(QStringLiteral("STM32")));
    bool found = false;
    for (int i = 0; i < wb.SheetCount(); ++i)
        found = found || wb.SheetName(i) == FallbackChipModel();
    EXPECT_TRUE(found);
}

TEST(ChipDbFiles, ToolRefusesABadSourceAndAWronglyNamedOutput)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("SWM.chip"));
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // This source parses without an error. Only the field name LOCK is wrong: the part that gives
    // the byte number, as in OPT0.RDP, is missing, and the check finds that, not the parser.
    f.write("database SWM\nmodel SWM1\n flash 0 FFF\n blank FF\n word 0\n field \"LOCK\" code=1\n item \"a\"\n item \"b\"\n");
    // Closing writes the buffered text to disk before the tool opens the file.
    f.close();
    const QString tool = testsupport::toolPath(QStringLiteral("chipdb"));
    // The field name carries no option byte number: the check refuses and nothing is written.
    const QString out = dir.filePath(QStringLiteral("system_SWM.kfl"));
    auto r = testsupport::runProcess(tool, {QStringLiteral("build"), src, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("配置字节序号"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    // The output name has to agree with the code on the database line. The message gives the name
    // that would be accepted.
    r = testsupport::runProcess(tool, {QStringLiteral("build"), src, dir.filePath(QStringLiteral("swm.kfl"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("system_SWM.kfl")));
    // Neither this file nor the next one exists, but the exit codes differ: a name that yields no
    // database code gives 2, like a call without arguments, while a well-named database that
    // cannot be read gives 1.
    r = testsupport::runProcess(tool, {QStringLiteral("check"), dir.filePath(QStringLiteral("nothing.kfl"))});
    EXPECT_EQ(r.exitCode, 2);
    r = testsupport::runProcess(tool, {QStringLiteral("check"), dir.filePath(QStringLiteral("system_SWM.kfl"))});
    EXPECT_EQ(r.exitCode, 1);
    r = testsupport::runProcess(tool, {});
    EXPECT_EQ(r.exitCode, 2);
}

// ---------------------------------------------------------------- through the window

namespace {

// Runs a real TForm1 on a temporary program folder with the real workbook component. Dialogs are
// recorded in 'dialogs' instead of shown, so a test can assert that none appeared.
class XlsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The form is created last: by then the state is clean and the dialogs, the workbook
        // factory and the program folder are those of the test, whatever the constructor asks for.
        state.reset();
        platform::setDialogs(&dialogs);
        setChipWorkbookFactory(&makeXlsChipWorkbook);
        QDir(exe.path()).mkdir(QStringLiteral("chip"));
        platform::AppPaths::setExeDirOverride(exe.path());
        form = std::make_unique<TForm1>(state);
    }
    void TearDown() override
    {
        // The form goes first, while everything it was created with is still in place. The rest
        // resets process-wide settings, one of which points to a member of this fixture and must
        // not outlive it.
        form.reset();
        platform::AppPaths::setExeDirOverride(QString());
        setChipWorkbookFactory(nullptr);
        platform::setDialogs(nullptr);
    }
    QString chipPath(const QString &file) const
    {
        return QDir(exe.path()).filePath(QStringLiteral("chip/") + file);
    }
    // Writes a database from source text into the test's chip folder and returns its path. The
    // code only makes the file name and is not compared with the database line of the text, so
    // both have to be given alike. The check is not run here.
    QString build(const QString &code, const QString &text)
    {
        const QString path = chipPath(QStringLiteral("system_") + code + QStringLiteral(".kfl"));
        chipdb::WriteChipDatabase(parse(text).Book, path);
        return path;
    }
    // The names in the model list from top to bottom, for comparing both content and order.
    QStringList models() const
    {
        QStringList out;
        for (int i = 0; i < form->cbb1->count(); ++i)
            out << form->cbb1->itemText(i);
        return out;
    }

    QTemporaryDir exe;
    ScriptedDialogs dialogs;
    AppState state;
    // Declared after the state and the dialogs, so it would be destroyed before them even without
    // TearDown.
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(XlsWindowTest, ShippedSwmDatabaseListsItsModels)
{
    ASSERT_TRUE(QFile::copy(shippedDatabase(QStringLiteral("SWM")), chipPath(QStringLiteral("system_SWM.kfl"))));
    ASSERT_EQ(form->cbb4->count(), 1);
    EXPECT_EQ(form->cbb4->itemText(0), QStringLiteral("SWM Family"));
    form->cbb4->setCurrentIndex(0);
    // The test calls the change handler itself after setting the index, as the form's reaction to
    // a choice of family.
    form->cbb4Change();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(models(), (QStringList{"SWM050", "SWM181CBT6", "SWM320VET7", "SWM341RET7"}));
    EXPECT_EQ(state.gChipDbFileName, QStringLiteral("system_SWM.kfl"));

    const QString db = chipPath(QStringLiteral("system_SWM.kfl"));
    const int index = form->FindChipSheetIndex(db, QStringLiteral("SWM320VET7"));
    // SWM320VET7 is third in the list above, and the sheet index counts from 0.
    ASSERT_EQ(index, 2);
    ASSERT_TRUE(form->LoadChipRecord(db, index));
    EXPECT_EQ(state.gChip.FlashStart, 0u);
    EXPECT_EQ(state.gChip.FlashEnd, 0x7FFFFu);
    EXPECT_EQ(state.gChip.BlankByte, 0xFF);
    // The page layout covers the flash exactly: 128 pages of 4096 bytes are 0x80000 bytes, and the
    // flash runs from 0 to 0x7FFFF.
    EXPECT_EQ(state.gChip.PageCount, 128u);
    EXPECT_EQ(state.gChip.PageSize, 4096u);
    // The protection choice is the template list (item 1 writes the protection word).
    EXPECT_EQ(form->gOptionFieldCount, 1);
    EXPECT_EQ(form->cbb2->count(), 2);
    EXPECT_EQ(form->cbb2->currentIndex(), 0);
}

TEST_F(XlsWindowTest, StoredModelFindsTheShippedFallbackModel)
{
    ASSERT_TRUE(QFile::copy(shippedDatabase(QStringLiteral("STM32")), chipPath(QStringLiteral("system_STM32.kfl"))));
    // A settings file whose model cell is empty.
    const QString settings = QDir(exe.path()).filePath(QStringLiteral("system32.bck"));
    // A single cell at column 0, row 0 makes a readable workbook in which the cell for the model
    // is simply absent. WriteChipDatabase does not insist on chip sheets, so it can write a
    // settings file too.
    Book b;
    b.add(QStringLiteral("Sheet1")).setText(0, 0, QStringLiteral("x"));
    chipdb::WriteChipDatabase(b, settings);
    form->SelectFamilyFromProject(settings);
    EXPECT_TRUE(dialogs.shown.empty());
    // The family was not set by the test; it has to follow from the fallback model.
    EXPECT_EQ(state.gChipFamily, QStringLiteral("STM32"));
    // Asserted, because the index is used on the model list next; a negative one means that no
    // model was selected.
    ASSERT_GE(state.gChipIndex, 0);
    EXPECT_EQ(form->cbb1->itemText(state.gChipIndex), QStringLiteral("STM32F030x4"));
    const QString db = chipPath(QStringLiteral("system_STM32.kfl"));
    ASSERT_TRUE(form->LoadChipRecord(db, form->FindChipSheetIndex(db, QStringLiteral("STM32F030x4"))));
    EXPECT_EQ(state.gChip.FlashEnd, 0x08003FFFu);
    EXPECT_EQ(state.gChip.OptionBaseAddress, 0x1FFFF800u);
    EXPECT_EQ(state.gChip.OptionWordCount, 6);
    EXPECT_EQ(state.gChip.OptionEraseByte, 0xFF);
    EXPECT_EQ(form->gOptionFixedBits.size(), 2u);
    EXPECT_EQ(form->cbb2->itemText(1), QStringLiteral("读保护(Level 1)"));
}

// Each loader variant on a database written by chipdb.
TEST_F(XlsWindowTest, LoaderVariantsOnChipdbDatabases)
{
    // One form goes through three loaders in a row, so the later parts also show what a loader
    // leaves of the chip before it.
    const QString avr = build(QStringLiteral("AVR8"), QStringLiteral(R"(database AVR8
model ATmega328P
  flash 0 7FFF
  eeprom 0 3FF
  blank FF
  pic_range 1 2
  avr_words 1 2 3 4 65535
  word 0
    field "OPT0.CKSEL" code=10
      item "a"
      item "b"
      item "c"
      item "d"
)"));
    // The loader is called directly instead of through the family list, so the test sets the
    // family members that a selection would have set.
    state.gChipFamily = QStringLiteral("AT");
    state.gChipFamily2 = QStringLiteral("AVR8");
    ASSERT_TRUE(form->LoadAvr8ChipRecord(avr, form->FindChipSheetIndex(avr, QStringLiteral("ATmega328P"))));
    // 65535 is the largest value that fits the 16-bit words.
    EXPECT_EQ(state.gAvrChipWords, (std::array<std::uint16_t, 5>{1, 2, 3, 4, 65535}));
    EXPECT_EQ(state.gPicChip.UserIdEnd, 0u);  // row 10 is not the AVR loader's
    EXPECT_EQ(form->FuseCBB1->count(), 4);  // the AVR editor lives on the fuse page
    EXPECT_EQ(form->ConfigCombos[0], form->FuseCBB1);

    const QString hc = build(QStringLiteral("HC32"), QStringLiteral(R"(database HC32
model HC32F460KETA
  flash 0 7FFFF
  blank FF
  param23 7
  param42 AB
)"));
    state.gChipFamily = QStringLiteral("HC32");
    state.gChipFamily2.clear();
    ASSERT_TRUE(form->LoadHc32f4ChipRecord(hc, form->FindChipSheetIndex(hc, QStringLiteral("HC32F460KETA"))));
    EXPECT_EQ(state.gChip.FlashEnd, 0x7FFFFu);
    // The sheet does hold 7 for param23. The HC32F4 loader skips that row, so 0 is expected, while
    // param42 is read.
    EXPECT_EQ(state.gChipParam23, 0);
    EXPECT_EQ(state.gChipParam42, 0xABu);
    // The previous editor stays: the HC32 sheet has no option words.
    EXPECT_EQ(form->ConfigCombos[0], form->FuseCBB1);
    EXPECT_EQ(form->FuseCBB1->count(), 4);

    const QString stm8 = build(QStringLiteral("STM8"), QStringLiteral(R"(database STM8
model STM8S105K4
  flash 8000 BFFF
  eeprom 4000 43FF
  option 0 4800
    field "OPT0.ROP" code=0 default=1
      item "关"
      item "开"
)"));
    state.gChipFamily = QStringLiteral("STM8");
    ASSERT_TRUE(form->LoadStm8ChipRecord(stm8, form->FindChipSheetIndex(stm8, QStringLiteral("STM8S105K4"))));
    EXPECT_EQ(state.gChip.FlashEnd, 0xBFFFu);
    EXPECT_EQ(state.gStm8Chip.OptionAddress[0], 0x4800u);
    // The field has default=1, and defaults count from 0, so the second item is the one selected.
    EXPECT_EQ(form->cbb2->currentText(), QStringLiteral("开"));
    EXPECT_TRUE(dialogs.shown.empty());

    // A model missing from its database is refused, nothing is loaded under its name.
    EXPECT_EQ(form->FindChipSheetIndex(stm8, QStringLiteral("STM8S105k4")), -1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(form->LoadStm8ChipRecord(stm8, -1));
    // The refused load must leave the record of the previous chip as it was.
    EXPECT_EQ(state.gChip.FlashEnd, 0xBFFFu);
}

// A database made by python3-xlwt: numbers are float cells, plain cells partly numbers.
TEST_F(XlsWindowTest, DatabaseMadeByXlwt)
{
    const QString db = chipPath(QStringLiteral("system_STM32.kfl"));
    // Lets a foreign library write the workbook, so the loaders are not tested solely on files
    // from our own writer.
    const auto r = testsupport::runProcess(
        testsupport::systemPython(), {QDir(sourceDir()).filePath(QStringLiteral("tests/mainwindow/xlwt_chipdb.py")), db});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    {
        // In a block of its own, so this workbook is gone before the window opens the same file.
        TXlsChipWorkbook wb;
        wb.Read(db);
        EXPECT_TRUE(chipdb::CheckChipDatabase(wb, QStringLiteral("STM32")).isEmpty())
            << chipdb::CheckChipDatabase(wb, QStringLiteral("STM32")).join(QLatin1Char('\n')).toStdString();
    }
    // Set by hand, as LoadFamilyChipList is called directly and not through a choice in the family
    // box.
    state.gChipFamily = QStringLiteral("STM32");
    state.gChipDbFileName = QStringLiteral("system_STM32.kfl");
    ASSERT_TRUE(form->LoadFamilyChipList(db));
    EXPECT_EQ(models(), (QStringList{"STM32F103C8", "STM32F030x4"}));
    const int index = form->FindChipSheetIndex(db, QStringLiteral("STM32F103C8"));
    ASSERT_EQ(index, 0);
    ASSERT_TRUE(form->LoadChipRecord(db, index));
    EXPECT_TRUE(dialogs.shown.empty());
    const TChipRecord &c = state.gChip;
    EXPECT_EQ(c.FlashStart, 0x08000000u);
    EXPECT_EQ(c.FlashEnd, 0x0800FFFFu);
    EXPECT_EQ(c.BlankByte, 0xFF);
    EXPECT_EQ(c.ChipParam33, 1);
    EXPECT_EQ(c.PageCount, 64u);
    EXPECT_EQ(c.PageSize, 1024u);
    EXPECT_EQ(c.WordPairs[0], 1);
    EXPECT_EQ(c.WordPairs[2], 0xCB);
    EXPECT_EQ(c.OptionBaseAddress, 0x1FFFF800u);
    EXPECT_EQ(c.OptionWordCount, 2);
    EXPECT_EQ(c.OptionOffset[1], 2);
    EXPECT_EQ(c.OptionFieldRow[1], 134);
    EXPECT_EQ(form->gOptionFixedBits, (std::vector<TFixedOptionBit>{{1, 3, 1}, {1, 7, 0}}));
    EXPECT_EQ(form->gOptionFieldCount, 5);
    EXPECT_EQ(form->cbb2->count(), 2);
    EXPECT_EQ(form->cbb2->currentText(), QStringLiteral("读保护"));
    EXPECT_EQ(form->ConfigCombos[2]->count(), 0);  // code 80
    EXPECT_EQ(form->ConfigCombos[3]->currentText(), QStringLiteral("M2"));
    EXPECT_EQ(form->ConfigLabels[4]->text(), QStringLiteral("OPT1.LEVEL"));
    // Two of the five fields carry values, and the table holds just those. The value is what
    // counts, not the position: the third item of the second entry stands for 3, not for 2.
    EXPECT_EQ(state.gOptionValueTable[0].Values, (std::vector<std::uint8_t>{0xA5, 0x00}));
    EXPECT_EQ(state.gOptionValueTable[1].Values, (std::vector<std::uint8_t>{0, 1, 3}));

    ASSERT_TRUE(form->LoadChipRecord(db, form->FindChipSheetIndex(db, QStringLiteral("STM32F030x4"))));
    EXPECT_EQ(state.gChip.FlashEnd, 0x08003FFFu);
    // Loading the second model over the first has to bring the number of option words from 2 down
    // to 0; a count left over would attach the first chip's words to this one.
    EXPECT_EQ(state.gChip.OptionWordCount, 0);
}
