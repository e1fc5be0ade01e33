// The shipped family databases as the program reads them: every model loads with its family's
// loader and validation into its datasheet memory map, and the family's routines work on it
// (an nRF52832 bootloader gets its settings mark in the last page, a PIC18 K22 picks the
// byte-wide checksum, the AVR8 fuse layout follows the four option words).
#include "TestSupport.h"

#include "fileimport/Avr8Import.h"
#include "fileimport/FamilyImport.h"
#include "fileimport/MemoryHexBuffer.h"
#include "fileimport/Nrf5xImport.h"
#include "fileimport/Pic8Import.h"
#include "mainwindow/ChipRecordLoader.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "appstate/AppState.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString shippedDatabase(const QString &code)
{
    return QDir(QStringLiteral(PQRSW_BINARY_DIR)).filePath(QStringLiteral("chip/system_") + code + QStringLiteral(".kfl"));
}

struct Expected {
    const char *code, *family, *family2, *model;
    std::uint32_t flashStart, flashEnd, eepromStart, eepromEnd, otpStart, otpEnd, auxStart, auxEnd;
    int pageCount, pageSize, optionWords;
};

// Memory maps of the public datasheets, written out again here.
const Expected kModels[] = {
    {"NRF5", "NRF5", "", "NRF51822", 0, 0x3FFFF, 0, 0, 0, 0, 0x10001000, 0x100010FF, 256, 1024, 0},
    {"NRF5", "NRF5", "", "NRF52832", 0, 0x7FFFF, 0, 0, 0, 0, 0x10001000, 0x100013FF, 128, 4096, 0},
    {"NRF5", "NRF5", "", "NRF52840", 0, 0xFFFFF, 0, 0, 0, 0, 0x10001000, 0x100013FF, 256, 4096, 0},
    {"CC25", "CC25", "", "CC2530F256", 0, 0x3FFFF, 0, 0, 0, 0, 0, 0, 128, 2048, 0},
    {"CC25", "CC25", "", "CC2540F256", 0, 0x3FFFF, 0, 0, 0, 0, 0, 0, 128, 2048, 0},
    {"AVR8", "AT", "AVR8", "ATmega328P", 0, 0x7FFF, 0, 0x3FF, 0, 0, 0, 0, 256, 128, 4},
    {"AVR8", "AT", "AVR8", "ATmega2560", 0, 0x3FFFF, 0, 0xFFF, 0, 0, 0, 0, 1024, 256, 4},
    {"AVR8", "AT", "AVR8", "ATtiny85", 0, 0x1FFF, 0, 0x1FF, 0, 0, 0, 0, 128, 64, 4},
    {"PIC8", "PIC", "HA", "PIC16F877A", 0, 0x3FFF, 0x4200, 0x42FF, 0, 0, 0x400E, 0x400F, 0, 0, 2},
    {"PIC8", "PIC", "HA", "PIC18F45K22", 0, 0x7FFF, 0xF00000, 0xF000FF, 0, 0, 0x300000, 0x30000D, 0, 0, 14},
    {"PIC8", "PIC", "HA", "PIC18F46K40", 0, 0xFFFF, 0x310000, 0x3100FF, 0, 0, 0x300000, 0x30000B, 0, 0, 12},
    {"N76E", "N76E", "MS51", "N76E003", 0, 0x47FF, 0, 0, 0, 0, 0, 0, 144, 128, 5},
    {"STM8", "STM8", "", "STM8S103F3", 0x8000, 0x9FFF, 0x4000, 0x427F, 0, 0, 0, 0, 0, 0, 0},
    {"HC32", "HC32", "", "HC32F460JETA", 0, 0x7FFFF, 0, 0, 0x3000C00, 0x3000FFF, 0, 0, 64, 8192, 0},
    {"LPC", "LPC", "", "LPC1768", 0, 0x7FFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"GD32", "GD32", "", "GD32F103C8", 0x08000000, 0x0800FFFF, 0, 0, 0, 0, 0, 0, 64, 1024, 8},
};

struct Loaded {
    AppState state;
    TLoadedChip chip;
};

// Loads a model as the model choice does: its family's loader, then the validated choice.
void load(const Expected &e, Loaded &out)
{
    TXlsChipWorkbook book;
    book.Read(shippedDatabase(QLatin1String(e.code)));
    int sheet = -1;
    for (int i = 0; i < book.SheetCount(); ++i)
        if (book.SheetName(i) == QLatin1String(e.model))
            sheet = i;
    ASSERT_GE(sheet, 0) << e.model;
    const TChipLoaderKind kind = ChipLoaderKindFor(QLatin1String(e.family), QLatin1String(e.family2), QLatin1String(e.model));
    out.chip = ReadChipSheet(book, sheet, kind, QLatin1String(e.family));
    out.state.gChipFamily = QLatin1String(e.family);
    out.state.gChipFamily2 = QLatin1String(e.family2);
    QString message;
    ASSERT_TRUE(ChooseChipModel(out.state, out.chip.Model, &message)) << message.toStdString();
    out.state.gChipParam42 = out.chip.ChipParam42;
}

} // namespace

TEST(FamilyDatabases, EveryModelLoadsWithItsMemoryMap)
{
    for (const Expected &e : kModels) {
        SCOPED_TRACE(e.model);
        Loaded l;
        load(e, l);
        if (HasFailure())
            return;
        const TChipRecord &c = l.state.gChip;
        EXPECT_EQ(c.FlashStart, e.flashStart);
        EXPECT_EQ(c.FlashEnd, e.flashEnd);
        EXPECT_EQ(c.EepromStart, e.eepromStart);
        EXPECT_EQ(c.EepromEnd, e.eepromEnd);
        EXPECT_EQ(c.OtpromStart, e.otpStart);
        EXPECT_EQ(c.OtpromEnd, e.otpEnd);
        EXPECT_EQ(std::int64_t(l.state.gFlashSize), std::int64_t(e.flashEnd) - e.flashStart + 1);
        if (QLatin1String(e.family) == QLatin1String("STM8")) {
            EXPECT_EQ(c.BlankByte, 0);
            EXPECT_EQ(l.state.gStm8Chip.OptionWordCount, 6);
            EXPECT_EQ(l.state.gStm8Chip.OptionAddress[0], 0x4800u);
            EXPECT_EQ(l.state.gStm8Chip.Params[5], 0x4865u);
            continue;
        }
        EXPECT_EQ(c.BlankByte, 0xFF);
        EXPECT_EQ(int(c.PageCount), e.pageCount);
        EXPECT_EQ(int(c.PageSize), e.pageSize);
        EXPECT_EQ(int(c.OptionWordCount), e.optionWords);
        if (QLatin1String(e.family) == QLatin1String("NRF5")) {
            EXPECT_EQ(l.state.gUicr.Start, e.auxStart);
            EXPECT_EQ(l.state.gUicr.End, e.auxEnd);
            EXPECT_EQ(l.state.gUicr.Data.size(), std::size_t(e.auxEnd - e.auxStart + 1));
        }
        if (QLatin1String(e.family) == QLatin1String("PIC")) {
            EXPECT_EQ(l.state.gPicConfigArea.Start, e.auxStart);
            EXPECT_EQ(l.state.gPicConfigArea.End, e.auxEnd);
            EXPECT_EQ(int(c.OptionBaseAddress), int(e.auxStart));
            EXPECT_EQ(l.state.gPicChip.UserIdStart & 0xFFF, 0u);
        }
    }
}

// The family routines on the shipped models.
TEST(FamilyDatabases, FamilyRoutinesOnTheShippedModels)
{
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scoped(dialogs);
    QTemporaryDir dir;
    familyImportState().reset();

    // nRF52832: a bootloader without settings gets the mark at 0x7F000.
    {
        Loaded l;
        load(kModels[1], l);
        THeadlessMainWindowFiles w;
        w.model = QStringLiteral("NRF52832");
        const QString bl = dir.filePath(QStringLiteral("bl.hex"));
        QFile f(bl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(":020000040007F3\r\n:10800000000102030405060708090A0B0C0D0E0FF8\r\n:00000001FF\r\n");
        f.close();
        ASSERT_TRUE(Nrf5xOpenCommand(l.state, w, TNrfOpenCommand::Bootloader, bl));
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.messages().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(l.state.gFlashData[0x78000], 0x00);
        EXPECT_EQ(l.state.gFlashData[0x7800F], 0x0F);
        EXPECT_EQ(l.state.gFlashData[0x7F000], 0x01);
        EXPECT_EQ(l.state.gFlashUsed, 0x80000u);
        EXPECT_EQ(l.state.gUicr.Data[520], 0x00);
    }
    // PIC18F45K22: the byte-wide checksum, the code-protect bit in CONFIG5L.
    {
        Loaded l;
        load(kModels[9], l);
        EXPECT_EQ(l.state.gPicChip.CodeProtectIndex, 8);
        EXPECT_EQ(l.state.gPicChip.CodeProtectBit, 0);
        EXPECT_EQ(l.state.gPicChip.ConfigMasks[8], 0x0F);
        TMemoryHexBuffer e;
        e.bytes = QByteArray(4, char(0xFF));
        l.state.gOptionBytes.fill(0xFF);
        const std::uint32_t sum = PicChecksumForModel(l.state, QStringLiteral("PIC18F45K22"), e);
        EXPECT_EQ(sum, PicChecksumK22(l.state, e));
        // Code protection on clears CP0 only: the halves differ by the FLASH sum and one bit.
        EXPECT_EQ((sum >> 16) - (sum & 0xFFFF), 4u * 0xFF + 1);
    }
    // ATmega328P: four option words, so the extended fuse and the lock byte both count.
    {
        Loaded l;
        load(kModels[5], l);
        Avr8ReadFuseTexts(l.state, QStringLiteral("FDD9FF"), QStringLiteral("FDDEE2"), QStringLiteral("CF"));
        EXPECT_EQ(l.state.gChip.OptionValues[2], 0xFD);
        EXPECT_EQ(l.state.gOptionBytes[3], 0xCF);
    }
}
