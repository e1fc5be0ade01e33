// The family data-file units: N76E gap fill, AVR8 regions and fuse texts, nRF5 composition of a
// SoftDevice, an application and a bootloader with UICR records and the settings mark (against
// srec_cat), TI CC lock bits, PIC half-density EEPROM, user IDs and device checksums. Memory
// editors and scripted dialogs; every expected value is worked out by hand.
#include "Avr8Import.h"
#include "DataFileWriters.h"
#include "FamilyImport.h"
#include "FileImportError.h"
#include "MemoryHexBuffer.h"
#include "N76eImport.h"
#include "Nrf5xImport.h"
#include "OpenRoutines.h"
#include "Pic8Import.h"
#include "RecordText.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "TiccImport.h"
#include "appstate/AppState.h"
#include "platform/Dialogs.h"

#include <QDialog>
#include <QDir>
#include <QStandardPaths>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace rectext;
using platform::ScriptedDialogs;

namespace {

QByteArray fill(int n, int v)
{
    return QByteArray(n, char(v));
}

class FamilyTest : public ::testing::Test {
protected:
    AppState st;
    THeadlessMainWindowFiles win;
    ScriptedDialogs dialogs;
    platform::ScopedDialogs scoped{dialogs};
    QTemporaryDir dir;

    void SetUp() override { familyImportState().reset(); }

    // Chooses a model as the window does (validated), and loads the editors from the arrays.
    void choose(const QString &family, TChipModel model)
    {
        st.gChipFamily = family;
        QString message;
        ASSERT_TRUE(ChooseChipModel(st, model, &message)) << message.toStdString();
        win.model = model.Name;
        win.editors[0].bytes = QByteArray(reinterpret_cast<const char *>(st.gFlashData.data()), st.gFlashSize);
        win.editors[1].bytes = QByteArray(reinterpret_cast<const char *>(st.gEepromData.data()), st.gEepromSize);
        win.editors[2].bytes = QByteArray(reinterpret_cast<const char *>(st.gOtpromData.data()), st.gOtpromSize);
    }
    QString file(const QString &name, const QByteArray &content)
    {
        return testfiles::writeFile(dir.filePath(name), content);
    }
    QByteArray editor(int r, int offset, int n) const { return win.editors[r].bytes.mid(offset, n); }
    QByteArray flash(int offset, int n) const
    {
        return QByteArray(reinterpret_cast<const char *>(st.gFlashData.data()) + offset, n);
    }
    void answerStart(const QString &text)
    {
        dialogs.answerDialog([text](QDialog &d) {
            d.findChild<QLineEdit *>("Edit1")->setText(text);
            return int(QDialog::Accepted);
        });
    }
};

TChipModel n76e003()
{
    TChipModel m;
    m.Name = QStringLiteral("N76E003AT20");
    m.Chip.FlashEnd = 0x47FF;        // 18 KiB APROM
    m.Chip.OtpromStart = 0x4800;     // LDROM stands in as the third region here
    m.Chip.OtpromEnd = 0x4FFF;
    m.Chip.BlankByte = 0xFF;
    return m;
}

TChipModel atmega328p(int optionWords)
{
    TChipModel m;
    m.Name = QStringLiteral("ATmega328P");
    m.Chip.FlashEnd = 0x7FFF;
    m.Chip.EepromStart = 0x810000;   // the .eep convention of avr-objcopy
    m.Chip.EepromEnd = 0x8103FF;
    m.Chip.OtpromStart = 0x820000;
    m.Chip.OtpromEnd = 0x82000F;
    m.Chip.BlankByte = 0x00;         // shows that the regions are filled with FF whatever it is
    m.Chip.OptionWordCount = std::uint8_t(optionWords);
    return m;
}

} // namespace

// ---------------------------------------------------------------- N76E

// Data at 0x000-0x0FF and 0x200-0x2FF: the gap reads 0x00, the rest 0xFF; a second file never
// merges with the first.
TEST_F(FamilyTest, N76eGapFillThenBlank)
{
    choose(QStringLiteral("N76E"), n76e003());
    const QByteArray a = bytes(256, 1), b = bytes(256, 2);
    QByteArray text;
    for (int i = 0; i < 16; ++i)
        text += hex(0, std::uint16_t(16 * i), a.mid(16 * i, 16));
    for (int i = 0; i < 16; ++i)
        text += hex(0, std::uint16_t(0x200 + 16 * i), b.mid(16 * i, 16));
    const QString f = file("app.hex", text + hex(0, 0x300, {}) + hex(1, 0, {}));
    ASSERT_TRUE(N76eOpenFlashFile(st, win, f));
    EXPECT_EQ(editor(0, 0, 256), a);
    EXPECT_EQ(editor(0, 0x100, 256), fill(256, 0x00));
    EXPECT_EQ(editor(0, 0x200, 256), b);
    EXPECT_EQ(editor(0, 0x300, 0x4800 - 0x300), fill(0x4800 - 0x300, 0xFF));
    EXPECT_EQ(st.gFlashUsed, 0x300u);
    EXPECT_EQ(st.gDataFileName, QStringLiteral("app.hex"));
    std::uint32_t sum = 0;
    for (char c : a + b)
        sum += std::uint8_t(c);
    EXPECT_EQ(st.gFlashChecksum, sum);
    EXPECT_TRUE(dialogs.shown.empty());

    const QString g = file("small.s19", srec(1, 0x10, bytes(16, 3)));
    ASSERT_TRUE(N76eOpenFlashFile(st, win, g));
    EXPECT_EQ(editor(0, 0, 16), fill(16, 0x00));
    EXPECT_EQ(editor(0, 0x10, 16), bytes(16, 3));
    EXPECT_EQ(editor(0, 0x20, 0x300), fill(0x300, 0xFF));
    EXPECT_EQ(st.gFlashUsed, 0x20u);
}

// The region is the page shown. A record outside it is result 1 with the region's caption; a
// file larger than its region is result 2 (never cut silently); what came before stays.
TEST_F(FamilyTest, N76eRegionOfThePageShown)
{
    choose(QStringLiteral("N76E"), n76e003());
    st.gRegionNames = {QStringLiteral("APROM"), QStringLiteral("DATA"), QStringLiteral("LDROM")};
    win.pageShowing = 2;
    const QString outside = file("out.hex", hex(0, 0x4800, bytes(16)) + hex(0, 0x100, bytes(16)));
    ASSERT_EQ(N76eOpenFlashFile(st, win, outside), kImportFailed);
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出N76E003AT20的LDROM地址")});
    EXPECT_EQ(editor(2, 0, 16), bytes(16));
    EXPECT_EQ(editor(2, 16, 16), fill(16, 0xFF));
    // Not imported whole: the file does not name the region.
    EXPECT_EQ(win.label(TFileLabel::OFilePachLB), QStringLiteral("LDROM文件路径:"));
    EXPECT_EQ(st.gOtpromUsed, 16u);
    EXPECT_EQ(win.label(TFileLabel::DEVLabel6), QStringLiteral("已用LDROM: 16 字节"));

    dialogs.shown.clear();
    // One byte past the 2 KiB region: refused, the records before it stay.
    const QString big = file("big.hex", hex(0, 0x4800, bytes(16)) + hex(0, 0x4FF8, bytes(9)));
    ASSERT_TRUE(N76eOpenFlashFile(st, win, big));
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("你所导入的文件太大,已超出N76E003AT20的LDROM容量\r多余部分已去掉,如继续写入可能导致MCU无法正常工作!")});
    EXPECT_EQ(st.gOtpromUsed, 0x800u);
    EXPECT_EQ(editor(2, 0x7F8, 8), fill(8, 0xFF));

    // A file without data is refused and the region keeps what it held; an S-record format
    // error names S-records.
    dialogs.shown.clear();
    ASSERT_TRUE(N76eOpenFlashFile(st, win, file("empty.hex", hex(1, 0, {}))));
    EXPECT_EQ(dialogs.messages(), QStringList{openmsg::noData()});
    EXPECT_EQ(st.gOtpromUsed, 0x800u);
    EXPECT_EQ(editor(2, 0, 16), bytes(16));
    dialogs.shown.clear();
    ASSERT_TRUE(N76eOpenFlashFile(st, win, file("bad.s19", srec(1, 0x4800, bytes(4)) + "junk\r\n")));
    EXPECT_EQ(dialogs.messages(), QStringList{openmsg::sRecordFormat(2)});

    dialogs.shown.clear();
    win.pageShowing = 0;
    ASSERT_TRUE(N76eOpenFlashFile(st, win, file("far.hex", hexLinear(0x0001) + hex(0, 0, bytes(16)))));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出N76E003AT20的APROM地址或DATA地址")});
}

// ---------------------------------------------------------------- AVR8

// An .eep file on the EEPROM page fills the EEPROM from its window's start; the rest is FF
// whatever the blank byte; an OTPROM file names the OTPROM path label.
TEST_F(FamilyTest, Avr8RegionsByPage)
{
    choose(QStringLiteral("AT"), atmega328p(3));
    win.pageShowing = 1;
    const QByteArray e = bytes(16, 5);
    const QString eep = file("data.eep", hexLinear(0x0081) + hex(0, 0x0000, e) + hex(1, 0, {}));
    ASSERT_TRUE(Avr8OpenFlashFile(st, win, eep));
    EXPECT_EQ(editor(1, 0, 16), e);
    EXPECT_EQ(editor(1, 16, 0x400 - 16), fill(0x400 - 16, 0xFF));
    EXPECT_EQ(st.gEepromUsed, 16u);
    EXPECT_EQ(win.label(TFileLabel::EFilePachLB), QStringLiteral("EEPROM文件路径:") + eep);
    EXPECT_EQ(win.label(TFileLabel::DEVLabel4), QStringLiteral("已用EEPROM: 16 字节"));

    win.pageShowing = 2;
    const QString otp = file("sig.hex", hexLinear(0x0082) + hex(0, 0, bytes(4, 6)));
    ASSERT_TRUE(Avr8OpenFlashFile(st, win, otp));
    EXPECT_EQ(win.label(TFileLabel::OFilePachLB), QStringLiteral("OTPROM文件路径:") + otp);
    EXPECT_EQ(win.label(TFileLabel::EFilePachLB), QStringLiteral("EEPROM文件路径:") + eep);
    // 17 bytes into the 16-byte region: result 2, not a silent cut.
    ASSERT_TRUE(Avr8OpenFlashFile(st, win, file("big.hex", hexLinear(0x0082) + hex(0, 0, bytes(17, 6)))));
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("你所导入的文件太大,已超出ATmega328P的OTPROM容量\r多余部分已去掉,如继续写入可能导致MCU无法正常工作!")});

    // A .bin file in single-file mode replaces the whole FLASH (blank beyond its end).
    dialogs.shown.clear();
    win.pageShowing = 0;
    st.gActiveRegion = 0;
    st.gFlashData.assign(0x8000, 0x77);
    ASSERT_TRUE(Avr8OpenFlashFile(st, win, file("app.bin", bytes(100, 7))));
    EXPECT_EQ(editor(0, 0, 100), bytes(100, 7));
    EXPECT_EQ(editor(0, 100, 0x8000 - 100), fill(0x8000 - 100, 0x00));
    EXPECT_EQ(st.gFlashUsed, 100u);
    EXPECT_EQ(win.focused, 0);
}

TEST_F(FamilyTest, Avr8FuseTexts)
{
    struct Case {
        int words;
        const char *fuse1, *fuse2, *lock;
        std::vector<int> values, bytes;
    } cases[] = {
        {3, "FF9962", "FF9962", "FF", {0x62, 0x99}, {0x62, 0x99, 0xFF}},
        {4, "FF9962", "FF9962", "FF", {0x62, 0x99, 0xFF}, {0x62, 0x99, 0xFF, 0xFF}},
        {3, "62", "62", "3C", {0x62, 0x00}, {0x62, 0x00, 0x3C}},
        {4, "62", "FDDE62", "3c", {0x62, 0x00, 0x00}, {0x62, 0xDE, 0xFD, 0x3C}},
        {3, "12345678FF9962", "", "0", {0x62, 0x99}, {0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fuse1);
        st.gChip.OptionWordCount = std::uint8_t(c.words);
        st.gChip.OptionValues.fill(0xAA);
        st.gOptionBytes.fill(0xAA);
        win.avrFuse1 = QString::fromLatin1(c.fuse1);
        win.avrFuse2 = QString::fromLatin1(c.fuse2);
        win.avrLock = QString::fromLatin1(c.lock);
        Avr8ReadFuseEdits(st, win);
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(st.gChip.OptionValues[i], c.values[i]) << i;
        EXPECT_EQ(st.gChip.OptionValues[c.values.size()], 0xAA);
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(st.gOptionBytes[i], c.bytes[i]) << i;
    }
    // Not a number, or no lock at all: the conversion error, and nothing changed.
    for (auto [f1, lock] : {std::pair{"FF99G2", "FF"}, std::pair{"FF9962", ""}, std::pair{"FF9962", "1FF"}}) {
        st.gOptionBytes.fill(0xAA);
        win.avrFuse1 = QString::fromLatin1(f1);
        win.avrLock = QString::fromLatin1(lock);
        EXPECT_THROW(Avr8ReadFuseEdits(st, win), EConvertError) << f1 << " " << lock;
        EXPECT_EQ(st.gOptionBytes[0], 0xAA);
    }
}

// ---------------------------------------------------------------- nRF5

namespace {

constexpr std::uint32_t kUicr = 0x10001000;

TChipModel nrf52832()
{
    TChipModel m;
    m.Name = QStringLiteral("nRF52832_xxAA");
    m.Chip.FlashEnd = 0x7FFFF;       // 512 KiB
    m.Chip.BlankByte = 0xFF;
    m.Chip.PageSize = 0x1000;        // bootloader settings in the last page
    m.Uicr.Start = kUicr;
    m.Uicr.End = kUicr + 0x3FF;
    return m;
}

} // namespace

// SoftDevice + application + bootloader compose in FLASH; UICR records land in the UICR bytes;
// the bootloader's blank settings record gets its mark. The composed FLASH, written out and read
// back by srec_cat, equals srec_cat's own merge of the three files.
TEST_F(FamilyTest, Nrf5ComposeSoftDeviceApplicationBootloader)
{
    choose(QStringLiteral("NRF5"), nrf52832());
    const QByteArray sd = bytes(0x2000, 1), app = bytes(0x1800, 2), bl = bytes(0x800, 3);
    const QByteArray uicrBoot = QByteArray::fromHex("00800700");   // NRFFW[0]: bootloader at 0x78000
    const QString sdFile = file("s132.hex", hexAt(0x1000, sd) + hex(1, 0, {}));
    const QString appFile = file("app.hex", hexAt(0x26000, app) + hex(1, 0, {}));
    const QString blFile = file("bl.hex", hexAt(0x78000, bl) + hexAt(kUicr + 0x14, uicrBoot) + hex(1, 0, {}));

    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::SoftDevice, sdFile));
    EXPECT_EQ(st.gFlashUsed, 0x3000u);
    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Application, appFile));
    EXPECT_EQ(flash(0x1000, 0x2000), sd);
    EXPECT_EQ(st.gFlashUsed, 0x27800u);
    EXPECT_FALSE(win.stepBoxChecked(13));
    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Bootloader, blFile));
    EXPECT_TRUE(familyImportState().gNrfUicrLoaded);
    EXPECT_TRUE(win.stepBoxChecked(13));
    EXPECT_FALSE(familyImportState().gNrfBootloaderFile);
    EXPECT_EQ(familyImportState().gNrfLowestOffset, 0x78000u);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(win.log.size(), 3);
    EXPECT_EQ(win.log.back(), QStringLiteral("导入数据文件成功,文件路径:") + blFile);

    // Settings mark at 0x80000 - 0x1000; the used length is the whole FLASH.
    EXPECT_EQ(flash(0x7F000, 32), QByteArray(1, 1) + fill(31, 0));
    EXPECT_EQ(flash(0x7F020, 16), fill(16, 0xFF));
    EXPECT_EQ(st.gFlashUsed, 0x80000u);
    EXPECT_EQ(st.gMergedFlashUsed, 0x80000u);
    // UICR bytes 0x14..0x17, and byte 520 cleared (no page-erase step: the chip is erased whole).
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(st.gUicr.Data.data()) + 0x14, 4), uicrBoot);
    EXPECT_EQ(st.gUicr.Data[520], 0x00);
    EXPECT_EQ(st.gUicr.Data[0x13], 0xFF);
    EXPECT_EQ(win.editors[0].bytes, flash(0, 0x80000));

    // Against srec_cat: the three files merged over a blank FLASH (settings mark added).
    const QString merged = dir.filePath("merged.bin");
    auto r = testsupport::runProcess("srec_cat", {"(", sdFile, "-Intel", appFile, "-Intel", blFile, "-Intel", ")",
                                                  "-crop", "0", "0x80000", "-fill", "0xFF", "0", "0x80000", "-o",
                                                  merged, "-Binary"});
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty())
        GTEST_SKIP() << "srec_cat is not installed";
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QByteArray expected = testfiles::readFile(merged);
    ASSERT_EQ(expected.size(), 0x80000);
    expected[0x7F000] = 1;
    for (int i = 1; i < 32; ++i)
        expected[0x7F000 + i] = 0;
    const QString ours = dir.filePath("ours.hex"), back = dir.filePath("back.bin");
    SaveIntelHexFile(ours, st.gFlashData.data(), 0, st.gFlashUsed);
    r = testsupport::runProcess("srec_cat", {ours, "-Intel", "-o", back, "-Binary"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(testfiles::readFile(back) == expected);
    // srec_cat reads the UICR part of the bootloader file to the same bytes.
    r = testsupport::runProcess("srec_cat", {blFile, "-Intel", "-crop", QStringLiteral("0x%1").arg(kUicr, 0, 16),
                                             QStringLiteral("0x%1").arg(kUicr + 0x400, 0, 16), "-offset",
                                             QStringLiteral("-0x%1").arg(kUicr + 0x14, 0, 16), "-o", back, "-Binary"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(testfiles::readFile(back), uicrBoot);
}

// Records outside FLASH and UICR, a UICR record running past the UICR bytes, a settings record
// supplied by the file, and raw files placed where they belong.
TEST_F(FamilyTest, Nrf5EdgeCases)
{
    TChipModel m = nrf52832();
    m.Uicr.End = kUicr + 0x0F;       // 16 UICR bytes
    choose(QStringLiteral("NRF5"), m);
    win.steps[3] = true;              // page-erase step: UICR byte 520 (absent here) untouched

    const QString below = file("below.hex", hexAt(0x100, bytes(16)) + hexAt(0x0FFF0000, bytes(16)));
    ASSERT_EQ(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Application, below), kImportFailed);
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出nRF52832_xxAA的FLASH地址或EEPROM地址")});
    EXPECT_EQ(flash(0x100, 16), bytes(16));
    // A failed import is not logged as imported, and does not name the FLASH data.
    EXPECT_TRUE(win.log.isEmpty()) << win.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_NE(st.gFlashFilePath, below);

    dialogs.shown.clear();
    const QString overrun = file("uicr.hex", hexAt(kUicr + 8, bytes(16, 4)));
    ASSERT_TRUE(Nrf5xOpenFile(st, win, overrun));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出nRF52832_xxAA的FLASH地址或EEPROM地址")});
    EXPECT_EQ(st.gUicr.Data, std::vector<std::uint8_t>(16, 0xFF));

    // Without a settings distance the record would lie past the end of FLASH: no mark.
    {
        const std::uint32_t keep = st.gChip.PageSize;
        st.gChip.PageSize = 0;
        ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Bootloader, file("bl0.hex", hexAt(0x70000, bytes(16)))));
        EXPECT_EQ(flash(0x7FFE0, 32), fill(32, 0xFF));
        EXPECT_EQ(st.gFlashUsed, 0x70010u);
        st.gChip.PageSize = keep;
    }

    // A bootloader file that brings its own settings keeps them.
    dialogs.shown.clear();
    const QByteArray settings = bytes(32, 8);
    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Bootloader, file("bls.hex", hexAt(0x7F000, settings))));
    EXPECT_EQ(flash(0x7F000, 32), settings);

    // A .bin at its start address, then a HEX file: the .bin stays where it was put.
    answerStart(QStringLiteral("40000"));
    ASSERT_TRUE(Nrf5xOpenFile(st, win, file("part.bin", bytes(64, 9))));
    EXPECT_EQ(flash(0x40000, 64), bytes(64, 9));
    EXPECT_EQ(flash(0, 16), fill(16, 0xFF));
    ASSERT_TRUE(Nrf5xOpenFile(st, win, file("more.hex", hexAt(0x50000, bytes(16, 10)))));
    EXPECT_EQ(editor(0, 0x40000, 64), bytes(64, 9));
    EXPECT_EQ(editor(0, 0x50000, 16), bytes(16, 10));

    // A merged image as .bin (item 1) is read from the start of FLASH.
    win.nrfMode = 1;
    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Merged, file("all.bin", bytes(0x100, 11))));
    EXPECT_EQ(flash(0, 0x100), bytes(0x100, 11));
    EXPECT_EQ(flash(0x40000, 64), fill(64, 0xFF));
    EXPECT_EQ(st.gFlashUsed, 0x100u);

    // Unknown kinds say so; missing files fail with the caller's message.
    dialogs.shown.clear();
    ASSERT_TRUE(Nrf5xOpenFile(st, win, file("notes.txt", "x")));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Application, dir.filePath("none.hex")));
    EXPECT_EQ(dialogs.messages().back(), QStringLiteral("文件打开失败!"));
}

// An NRF51 SoftDevice without UICR data gives its size word as the code-region length, and a
// bootloader without a UICR address shows its lowest offset in BOOTADDR_EDT.
TEST_F(FamilyTest, Nrf51SoftDeviceSizeAndBootAddress)
{
    TChipModel m = nrf52832();
    m.Name = QStringLiteral("nRF51822_xxAA");
    m.Chip.FlashEnd = 0x3FFFF;
    m.Chip.PageSize = 0x400;
    choose(QStringLiteral("NRF5"), m);
    QByteArray sd = bytes(0x20, 1);
    sd.replace(8, 4, QByteArray::fromHex("00800100"));   // size word at 0x3008
    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::SoftDevice, file("sd.hex", hexAt(0x3000, sd))));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(st.gUicr.Data.data()), 4), QByteArray::fromHex("00800100"));
    EXPECT_EQ(st.gUicr.Data[5], 0x00);
    ASSERT_TRUE(Nrf5xOpenCommand(st, win, TNrfOpenCommand::Bootloader, file("bl.hex", hexAt(0x3C000, bytes(16)))));
    EXPECT_EQ(win.bootAddress, QStringLiteral("3C000"));
}

// ---------------------------------------------------------------- TI CC

namespace {

TChipModel cc2530(int pages = 128)
{
    TChipModel m;
    m.Name = QStringLiteral("CC2530F256");
    m.Chip.FlashStart = 0;
    m.Chip.FlashEnd = std::uint32_t(pages) * 2048 - 1;
    m.Chip.BlankByte = 0xFF;
    m.Chip.PageCount = std::uint32_t(pages);
    m.Chip.PageSize = 2048;
    return m;
}

} // namespace

TEST_F(FamilyTest, TiccLockBitTables)
{
    choose(QStringLiteral("CC25"), cc2530());
    TiccChipChosen(st, win);
    EXPECT_EQ(st.gTiccLastPage, 126);
    ASSERT_EQ(win.ticcPageBoxCount(), 127);
    EXPECT_EQ(win.ticcCaptions[0], QStringLiteral("第0页FLASH写保护,地址范围:0x00000000-0x000007FF"));
    EXPECT_EQ(win.ticcCaptions[126], QStringLiteral("第126页FLASH写保护,地址范围:0x0003F000-0x0003F7FF"));

    // All FF: every box unticked, the debug interface open.
    win.ticcChecks.fill(true);
    win.ticcLock = 0;
    TiccLockBitsToControls(st, win);
    EXPECT_EQ(win.ticcChecks.count(true), 0);
    EXPECT_EQ(win.ticcLock, 1);

    // Page 126 ticked: bit 6 of byte 15 clear; bit 7 follows the lock list only.
    win.ticcChecks[126] = true;
    TiccControlsToLockBits(st, win);
    EXPECT_EQ(st.gTiccLockBits[15], 0xBF);
    win.ticcLock = 0;
    TiccControlsToLockBits(st, win);
    EXPECT_EQ(st.gTiccLockBits[15], 0x3F);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(st.gTiccLockBits[std::size_t(i)], 0xFF) << i;

    // 10 pages (boxes 0 to 8): only bytes 0 and 1 are written; bits 1-7 of byte 1 become 1.
    choose(QStringLiteral("CC25"), cc2530(10));
    TiccChipChosen(st, win);
    ASSERT_EQ(win.ticcPageBoxCount(), 9);
    st.gTiccLockBits.fill(0x00);
    win.ticcChecks.fill(false);
    win.ticcChecks[0] = win.ticcChecks[8] = true;
    win.ticcLock = 1;
    TiccControlsToLockBits(st, win);
    EXPECT_EQ(st.gTiccLockBits[0], 0xFE);
    EXPECT_EQ(st.gTiccLockBits[1], 0xFE);
    for (int i = 2; i < 15; ++i)
        EXPECT_EQ(st.gTiccLockBits[std::size_t(i)], 0x00) << i;
    EXPECT_EQ(st.gTiccLockBits[15], 0x80);
}

// A bootloader whose last 16 bytes leave the debug lock open still shows "locked" after the
// open command; the lock bytes are the last 16 of the capacity, wherever FLASH starts; the lock
// page's exit puts them back into the FLASH data and editor.
TEST_F(FamilyTest, TiccOpenTakesTheLockBytesFromTheFlashEnd)
{
    TChipModel m = cc2530(8);
    m.Chip.FlashStart = 0x8000;
    m.Chip.FlashEnd = 0x8000 + 8 * 2048 - 1;
    choose(QStringLiteral("CC25"), m);
    TiccChipChosen(st, win);
    QByteArray tail = fill(16, 0xFF);
    tail[0] = char(0xFD);             // page 1 protected
    const QString boot = file("boot.hex", hexAt(0x8000, bytes(32)) + hexAt(0x8000 + 0x4000 - 16, tail));
    ASSERT_TRUE(TiccOpenCommand(st, win, false, boot));
    EXPECT_EQ(st.gTiccLockBits[0], 0xFD);
    EXPECT_EQ(st.gTiccLockBits[15], 0x7F);
    EXPECT_EQ(win.ticcLock, 0);
    EXPECT_TRUE(win.ticcChecks[1]);
    EXPECT_FALSE(win.ticcChecks[0]);
    EXPECT_EQ(st.gFlashUsed, 0x4000u);

    // The application command clears the FLASH first.
    ASSERT_TRUE(TiccOpenCommand(st, win, true, file("app.hex", hexAt(0x8100, bytes(16, 2)))));
    EXPECT_EQ(flash(0, 32), fill(32, 0xFF));
    EXPECT_EQ(st.gFlashUsed, 0x110u);
    EXPECT_EQ(st.gTiccLockBits[0], 0xFF);

    win.ticcChecks[2] = true;
    win.ticcLock = 0;
    TiccLockPageExit(st, win);
    EXPECT_EQ(flash(0x4000 - 16, 1), QByteArray(1, char(0xFB)));
    EXPECT_EQ(editor(0, 0x4000 - 1, 1), QByteArray(1, char(0x7F)));

    // A record outside FLASH is result 1.
    dialogs.shown.clear();
    ASSERT_TRUE(TiccOpenFile(st, win, file("low.hex", hexAt(0x100, bytes(16)))));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出CC2530F256的FLASH地址或EEPROM地址")});
}

// ---------------------------------------------------------------- PIC8

namespace {

TChipModel pic16f877a()
{
    TChipModel m;
    m.Name = QStringLiteral("PIC16F877A");
    m.Chip.FlashEnd = 0x3FFF;          // 8 K words, byte addresses of the HEX file
    m.Chip.EepromStart = 0x4200;       // 0x2100 x 2
    m.Chip.EepromEnd = 0x42FF;         // 256 bytes
    m.Chip.BlankByte = 0xFF;
    m.Chip.OptionWordCount = 2;
    m.Chip.OptionBaseAddress = 0x400E;
    m.Chip.OptionOffset = {0, 1};
    m.AuxRange.Start = 0x400E;         // the configuration word
    m.AuxRange.End = 0x400F;
    m.Pic.UserIdStart = 0x4000;
    m.Pic.UserIdEnd = 0x4007;
    m.Pic.ConfigMasks = {0xFF, 0x3F};
    m.Pic.CodeProtectIndex = 1;
    m.Pic.CodeProtectBit = 5;          // CP, bit 13 of the word
    return m;
}

} // namespace

TEST_F(FamilyTest, PicEepromUserIdsAndConfiguration)
{
    choose(QStringLiteral("PIC"), pic16f877a());
    st.gChipParam42 = 0x3F;
    const QString f = file("app.hex", hex(0, 0x0000, QByteArray::fromHex("8A3000")) +
                                          hex(0, 0x4000, QByteArray::fromHex("01000200030004")) +
                                          hex(0, 0x400E, QByteArray::fromHex("723F")) +
                                          hex(0, 0x4200, QByteArray::fromHex("12003400")) + hex(1, 0, {}));
    ASSERT_TRUE(PicOpenFlashFile(st, win, f));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(editor(1, 0, 3), QByteArray::fromHex("1234FF"));
    EXPECT_EQ(st.gEepromUsed, 2u);
    EXPECT_EQ(st.gFlashUsed, 3u);
    // Single-file mode: 16-bit blank words FF 3F behind the data.
    EXPECT_EQ(editor(0, 0, 6), QByteArray::fromHex("8A30003FFF3F"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(st.gPicChip.UserIds.data()), 8),
              QByteArray::fromHex("0100020003000400"));
    EXPECT_EQ(st.gPicConfigArea.Data, (std::vector<std::uint8_t>{0x72, 0x3F}));
    EXPECT_TRUE(PicConfigLoaded());
    EXPECT_TRUE(st.gEepromLoaded);

    // Records that would run past the configuration area or the user IDs: result 1.
    for (const QByteArray &text : {hex(0, 0x400E, QByteArray::fromHex("723F00")), hex(0, 0x4006, bytes(4))}) {
        dialogs.shown.clear();
        ASSERT_TRUE(PicOpenFlashFile(st, win, file("bad.hex", text)));
        EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("你所导入的数据地址已超出PIC16F877A的FLASH地址或EEPROM地址")});
    }
}

// The database's indexes are checked when the model is chosen: a code-protect byte beyond the
// configuration bytes is refused.
TEST_F(FamilyTest, PicCodeProtectIndexWithinTheConfigurationBytes)
{
    TChipModel m = pic16f877a();
    m.Pic.CodeProtectIndex = 2;
    st.gChipFamily = QStringLiteral("PIC");
    QString message;
    EXPECT_FALSE(ChooseChipModel(st, m, &message));
    EXPECT_TRUE(message.contains(QStringLiteral("代码保护位 2/5 无效"))) << message.toStdString();
    m.Pic.CodeProtectIndex = 1;
    EXPECT_TRUE(ChooseChipModel(st, m, &message));
}

// Device checksums, worked out by hand.
TEST_F(FamilyTest, PicChecksums)
{
    choose(QStringLiteral("PIC"), pic16f877a());
    TMemoryHexBuffer e;
    // Word-wide: P = 0x308A + 0x3FFF = 0x7089.
    e.bytes = QByteArray::fromHex("8A30FF3F");
    st.gOptionBytes[0] = 0x72;
    st.gOptionBytes[1] = 0x1F;          // CP (bit 5 of byte 1) clear = protected
    st.gPicChip.UserIds = {0x01, 0, 0x12, 0, 0x03, 0, 0x04, 0};
    // C_off = 0x3F72 & 0x3FFF = 0x3F72; C_on = 0x1F72; U = 0x1234.
    EXPECT_EQ(PicChecksum(st, e), (0x7089u + 0x3F72u) << 16 | (0x1F72u + 0x1234u));
    EXPECT_EQ(PicChecksumText(PicChecksum(st, e)), QStringLiteral("AFFB31A6"));
    EXPECT_EQ(PicChecksumForModel(st, QStringLiteral("PIC16F877A"), e), PicChecksum(st, e));

    // Byte-wide: all FLASH FF, one configuration byte FF under mask FF holding CP bit 7, user IDs
    // 0: the halves differ by the FLASH sum + 0x80.
    st.gChip.OptionWordCount = 1;
    st.gPicChip.ConfigMasks = {0xFF};
    st.gPicChip.CodeProtectIndex = 0;
    st.gPicChip.CodeProtectBit = 7;
    st.gOptionBytes[0] = 0xFF;
    st.gPicChip.UserIds.fill(0);
    e.bytes = fill(64, 0xFF);
    const std::uint32_t k40 = PicChecksumK40(st, e);
    EXPECT_EQ(k40, std::uint32_t((64 * 0xFF + 0xFF) & 0xFFFF) << 16 | 0x7F);
    EXPECT_EQ((k40 >> 16) - (k40 & 0xFFFF), 64u * 0xFF + 0x80);
    EXPECT_EQ(PicChecksumForModel(st, QStringLiteral("PIC18F45K22"), e), k40);
    // User IDs count their low four bits.
    st.gPicChip.UserIds.fill(0x1F);
    EXPECT_EQ(PicChecksumK22(st, e) & 0xFFFF, 0x7Fu + 16 * 0x0F);
    // No data, no option words: only the user IDs.
    e.bytes.clear();
    st.gChip.OptionWordCount = 0;
    EXPECT_EQ(PicChecksumK40(st, e), 16u * 0x0F);
    EXPECT_EQ(PicChecksum(st, e), 0x0000FFFFu);
}
