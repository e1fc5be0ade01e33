// Option-byte files: options by address (contiguous and gapped offsets), result messages,
// labels, round trips through the option writers, and the staging area left alone.
#include "DataFileWriters.h"
#include "MemoryHexBuffer.h"
#include "OpenRoutines.h"
#include "OptionImport.h"
#include "RecordText.h"
#include "TestFiles.h"
#include "appstate/AppState.h"
#include "platform/Dialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace rectext;

namespace {

// Exercises option-byte import at two levels: the record importer called directly with an address
// list, and the open routines that take a file and report through dialogs and labels. The fixture
// supplies the chip state, a headless window, scripted dialogs and a temporary folder. Tests of
// the 32-bit and N76E open routines call setOptions first, because the option addresses come from
// the chip state. Results are then read from gOptionBytes, the recorded messages and the window
// labels.
class OptionTest : public ::testing::Test {
protected:
    AppState st;
    THeadlessMainWindowFiles win;
    platform::ScriptedDialogs dialogs;
    // Declared after dialogs, so it is constructed later and destroyed earlier than the object it
    // refers to.
    platform::ScopedDialogs scoped{dialogs};
    QTemporaryDir dir;

    // Options at 0x1FFFF800 + offsets.
    void setOptions(std::initializer_list<int> offsets)
    {
        st.gChip.OptionBaseAddress = 0x1FFFF800;
        st.gChip.OptionWordCount = std::uint8_t(offsets.size());
        int k = 0;
        // List order is option order: {0, 2, 4, 6} makes option 1 the byte at 0x1FFFF802. Count
        // and offsets are narrowed to 8 bits, so neither may exceed 255.
        for (int o : offsets)
            st.gChip.OptionOffset[std::size_t(k++)] = std::uint8_t(o);
        st.gChip.BlankByte = 0xFF;
        win.model = QStringLiteral("STM32F103C8");
    }

    QString file(const QString &name, const QByteArray &content)
    {
        return testfiles::writeFile(dir.filePath(name), content);
    }

    QByteArray options(int n) const
    {
        // This constructor copies the bytes, so a result does not change with a later import. n
        // must stay within gOptionBytes.
        return QByteArray(reinterpret_cast<const char *>(st.gOptionBytes.data()), n);
    }
};

} // namespace

TEST_F(OptionTest, OptionsByAddress)
{
    struct Case {
        const char *name;
        std::vector<int> offsets;
        QByteArray text;
        int result;
        QByteArray expected;
    };
    const QByteArray sixteen = bytes(16);
    // The explicit length is needed because the third byte is 0x00, where a plain C string would
    // end. With options at offsets 0, 2, 4 and 6, bytes A5, 00, 33 and 0F are taken and the ones
    // between them dropped.
    const QByteArray pairs("\xA5\x5A\x00\xFF\x33\xCC\x0F\xF0", 8);
    // An address between two options is accepted and stores nothing, while one outside the option
    // range gives 1: with options at 0 and 2, 0xF803 is already too high. Options that no record
    // reaches read as the blank byte 0xFF, and records of length 0 do not count as data.
    const Case cases[] = {
        {"contiguous 16", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         hexLinear(0x1FFF) + hex(0, 0xF800, sixteen), 255, sixteen},
        // Options with complement bytes between them: each byte goes to the option at its address.
        {"gapped", {0, 2, 4, 6}, hexLinear(0x1FFF) + hex(0, 0xF800, pairs), 255, QByteArray("\xA5\x00\x33\x0F", 4)},
        {"record between options", {0, 2, 4, 6}, hexLinear(0x1FFF) + hex(0, 0xF801, "\x11"), 255, QByteArray(4, char(0xFF))},
        {"one record per option", {0, 2}, hexLinear(0x1FFF) + hex(0, 0xF802, "\x22") + hexLinear(0x1FFF) + hex(0, 0xF800, "\x11"),
         255, "\x11\x22"},
        {"length 0", {0, 2}, hexLinear(0x1FFF) + hex(0, 0xF800, {}) + hex(0, 0xF802, "\x22"), 255, QByteArray("\xFF\x22", 2)},
        {"length 0 only", {0, 2}, hexLinear(0x1FFF) + hex(0, 0xF800, {}), hexrec::kNoData, {}},
        {"empty", {0, 2}, {}, hexrec::kNoData, {}},
        {"flash record", {0, 2}, hexLinear(0x1FFF) + hex(0, 0xF800, "\x11") + hexLinear(0x0800) + hex(0, 0, "\x22"), 1, {}},
        {"above the last option", {0, 2}, hexLinear(0x1FFF) + hex(0, 0xF803, "\x22"), 1, {}},
        {"srecords", {0, 1}, srec(3, 0x1FFFF800, "\x44\x55") + srec(7, 0, {}), 255, "\x44\x55"},
        {"srecord checksum", {0, 1}, srec(3, 0x1FFFF800, "\x44\x55", 1), 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> addresses;
        for (int o : c.offsets)
            addresses.push_back(0x1FFFF800u + std::uint32_t(o));
        std::vector<std::uint8_t> out;
        int line = 0;
        const auto format = c.text.startsWith('S') ? hexrec::TRecordFormat::SRecord : hexrec::TRecordFormat::IntelHex;
        EXPECT_EQ(ImportOptionRecords(format, c.text, addresses, 0xFF, out, line), c.result);
        // Output is compared for successful imports only; the failing cases leave expected empty.
        if (c.result == 255)
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size())), c.expected);
    }
}

// The open routine: messages for results 1, 3 and 4 (gOptionBytes kept), labels on success.
TEST_F(OptionTest, OpenRoutineMessagesAndLabels)
{
    setOptions({0, 2, 4, 6});
    // 0x77 is neither the blank byte nor a value in the failing files, so any write by a failed
    // import shows up.
    st.gOptionBytes.fill(0x77);
    struct Case { const char *name; QByteArray text; QString message; };
    // Line numbers count address records and blank lines. In format.s19 the blank line is 1, the
    // valid record 2 and the stray x 3; that valid record must still not reach gOptionBytes.
    const Case failures[] = {
        {"flash.hex", hexLinear(0x0800) + hex(0, 0, "\x11"), QStringLiteral("你所导入的数据地址已超出STM32F103C8的OPT配置字地址")},
        {"sum.hex", hexLinear(0x1FFF) + hex(0, 0xF800, "\x11", 1), QStringLiteral("文件Check Sum错误,第2行错误!")},
        {"format.s19", "\r\n" + srec(3, 0x1FFFF800, "\x11") + "x", QStringLiteral("你所打开的文件不符合Motorola的S-record文件格式,第3行不符合!")},
        {"empty.hex", "", QStringLiteral("你所打开的文件中没有任何数据!")},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // A refused import still returns true; the missing file further down returns false.
        EXPECT_TRUE(Stm32OpenOptFile(st, win, file(c.name, c.text)));
        EXPECT_EQ(dialogs.messages(), QStringList{c.message});
        EXPECT_EQ(options(4), QByteArray(4, 0x77));
        EXPECT_TRUE(win.labels.isEmpty());
    }
    dialogs.shown.clear();
    const std::uint8_t values[] = {0xA5, 0x5A, 0x01, 0xFE};
    const std::uint32_t addresses[] = {0x1FFFF800, 0x1FFFF802, 0x1FFFF804, 0x1FFFF806};
    const QString hexPath = dir.filePath("opt.hex");
    // The 3 is the index of the last entry, not a count: all four values come back below.
    SaveOptIntelHexFile(hexPath, values, addresses, 3);
    EXPECT_TRUE(Stm32OpenOptFile(st, win, hexPath));
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(options(4), QByteArray("\xA5\x5A\x01\xFE", 4));
    // 0xA5 + 0x5A = 0xFF, plus 0x01 = 0x100, plus 0xFE = 0x1FE, so the sum is not cut to one byte.
    EXPECT_EQ(st.gOptionChecksum, 0x1FEu);
    EXPECT_EQ(win.label(TFileLabel::edt2), QStringLiteral("0x1FE"));
    EXPECT_EQ(win.label(TFileLabel::Edt17), QStringLiteral("0x1FE"));
    EXPECT_EQ(win.label(TFileLabel::DEV10), QStringLiteral("配置字校验和: 0x1FE"));
    // edt2 then Edt17 (whose change handler reads edt2's text), then DEV10.
    EXPECT_TRUE(win.labelLog.indexOf(QString::number(int(TFileLabel::edt2)) + "=0x1FE") <
                win.labelLog.indexOf(QString::number(int(TFileLabel::Edt17)) + "=0x1FE"));

    // Each value differs from the one loaded before at its position, so leftovers from the first
    // file would be noticed.
    const std::uint8_t others[] = {1, 2, 3, 4};
    const QString srecPath = dir.filePath("opt.S19");
    SaveOptSRecordFile(srecPath, others, addresses, 3);
    EXPECT_TRUE(Stm32OpenOptFile(st, win, srecPath));
    EXPECT_EQ(options(4), QByteArray("\x01\x02\x03\x04", 4));
    // 1 + 2 + 3 + 4 = 10, shown padded to two hexadecimal digits.
    EXPECT_EQ(win.label(TFileLabel::edt2), QStringLiteral("0x0A"));

    EXPECT_FALSE(Stm32OpenOptFile(st, win, dir.filePath("none.hex")));
    // A file of no known kind reads nothing and says so.
    const QString txt = file("opt.txt", "junk");
    EXPECT_TRUE(Stm32OpenOptFile(st, win, txt));
    EXPECT_EQ(options(4), QByteArray("\x01\x02\x03\x04", 4));
    // The list was last cleared before the successful imports, so only its newest entry is
    // checked.
    EXPECT_EQ(dialogs.messages().back(), openmsg::unknownKind(txt));
}

// The option import never touches the image buffer: a merged import after it still finds the
// data staged before.
TEST_F(OptionTest, StagingAreaKept)
{
    setOptions({0, 1});
    st.gChip.FlashStart = 0x08000000;
    st.gChip.FlashEnd = 0x08000FFF;
    st.gFlashSize = 0x1000;
    st.gFlashData.assign(0x1000, 0xFF);
    win.editors[0].bytes = QByteArray(0x1000, char(0xFF));
    win.mode = 1;
    const QByteArray a = bytes(16, 1), b = bytes(16, 2);
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("a.hex", hexLinear(0x0800) + hex(0, 0, a))));
    ASSERT_TRUE(Stm32OpenOptFile(st, win, file("o.hex", hexLinear(0x1FFF) + hex(0, 0xF800, "\x11\x22"))));
    // The second image lands at offset 0x100, clear of the first one's 16 bytes, so both can be
    // checked in one editor.
    ASSERT_TRUE(Stm32OpenFlashFile(st, win, file("b.hex", hexLinear(0x0800) + hex(0, 0x100, b))));
    EXPECT_EQ(win.editors[0].bytes.left(16), a);
    EXPECT_EQ(win.editors[0].bytes.mid(0x100, 16), b);
}

// STM8 options come from its own address list; N76E uses the 32-bit list with its own counter.
TEST_F(OptionTest, Stm8AndN76eUnits)
{
    st.gStm8Chip.OptionWordCount = 3;
    st.gStm8Chip.OptionAddress[0] = 0x4800;
    st.gStm8Chip.OptionAddress[1] = 0x4801;
    st.gStm8Chip.OptionAddress[2] = 0x4803;
    st.gChip.BlankByte = 0x00;
    // The four bytes cover 0x4800 to 0x4803. No option lies at 0x4802, so 0x03 is dropped and the
    // third option receives 0x04.
    ASSERT_TRUE(Stm8OpenOptFile(st, win, file("o.hex", hex(0, 0x4800, "\x01\x02\x03\x04"))));
    EXPECT_EQ(options(3), QByteArray("\x01\x02\x04", 3));
    setOptions({0, 1});
    ASSERT_TRUE(N76eOpenOptFile(st, win, file("n.hex", hexLinear(0x1FFF) + hex(0, 0xF800, "\x09\x08", 1))));
    // Comparing the whole list also proves that the STM8 import before it showed no message.
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("文件Check Sum错误,第2行错误!")});
}
