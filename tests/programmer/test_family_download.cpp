// A 2-channel download of each family on the emulated programmer, from data files opened with
// the family's own routine to the image the device decodes: nRF52832 with SoftDevice,
// application, bootloader and UICR records; CC2530 with its lock bits; ATmega328P with fuses;
// PIC16F877A with its configuration word; N76E003.
#include "DownloadRig.h"

#include "Avr8Import.h"
#include "FamilyImport.h"
#include "MemoryHexBuffer.h"
#include "N76eImport.h"
#include "Nrf5xImport.h"
#include "Pic8Import.h"
#include "../fileimport/RecordText.h"
#include "TiccImport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace rectext;

namespace {

// Each test fills a TChipModel, passes it to choose(), opens its data files through the family's
// routine and ends with download(). choose() must come before the files are opened, because it
// overwrites the three editors with the buffers of the newly chosen chip.
class FamilyDownload : public ::testing::Test {
protected:
    Rig r;
    THeadlessMainWindowFiles files;
    QTemporaryDir dir;

    void SetUp() override
    {
        // This state is reached through a plain function and is not a member of the fixture, so a
        // new fixture object does not renew it. Without the reset, a test could start with what an
        // earlier one opened.
        familyImportState().reset();
        // The channel count is set on both sides, in the program's state and in the emulated
        // device. writeInfoSector() follows the assignment so that the stored sector carries the
        // 2.
        r.state.gChannelCount = 2;
        r.dev->info.channelCount = 2;
        r.dev->writeInfoSector();
        r.settings.channels = {TBoxState{true, true}, TBoxState{true, true}, TBoxState{}, TBoxState{}};
    }

    // A failed ASSERT in a helper leaves only the helper. The calling test goes on, so the
    // streamed message is what points to the chip choice as the cause.
    void choose(const QString &family, const QString &family2, const TChipModel &m)
    {
        r.state.gChipFamily = family;
        r.state.gChipFamily2 = family2;
        QString message;
        ASSERT_TRUE(ChooseChipModel(r.state, m, &message)) << message.toStdString();
        r.settings.modelName = m.Name;
        files.model = m.Name;
        // Index 0 is flash, 1 is EEPROM and 2 is OTP, the same order download() uses. The
        // QByteArray constructor copies the bytes, so later edits in an editor do not change the
        // vectors in the state.
        for (int k = 0; k < 3; ++k) {
            const std::vector<std::uint8_t> &d = k == 0 ? r.state.gFlashData : k == 1 ? r.state.gEepromData
                                                                                       : r.state.gOtpromData;
            files.editors[k].bytes = QByteArray(reinterpret_cast<const char *>(d.data()), qsizetype(d.size()));
        }
    }
    // Returns the full path inside the temporary directory. The QFile is closed by its destructor
    // on return, so the content is on disk before an import routine opens the path.
    QString file(const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    // The preparation, the job, and the device's decoding of the stored image.
    DecodedImage download(bool uicr = false)
    {
        // The editors are copied to the rig's window only now, after every import, so the job
        // sends what the files left there and not the blank buffers from choose().
        for (int k = 0; k < 3; ++k) {
            const QByteArray &e = files.editors[k].bytes;
            r.window.editors[k].assign(e.begin(), e.end());
        }
        FakeDownloadChecks checks;
        // These are EXPECT and not ASSERT checks because the function returns a value, and ASSERT
        // needs a void function.
        EXPECT_TRUE(PrepareDownload(r.state, r.settings, checks));
        EXPECT_TRUE(r.run()) << r.dialogs.messages().join(QLatin1Char('\n')).toStdString();
        const AppState &st = r.state;
        // The third region is either UICR or OTP, never both. The decoder needs its size up front:
        // 0x400 for the nRF test, gOtpromSize for the others.
        const std::uint32_t third = uicr ? std::uint32_t(st.gUicr.Data.size()) : std::uint32_t(st.gOtpromSize);
        DecodedImage img = r.dev->decodeImage(kImage, 2, std::uint32_t(st.gFlashSize), std::uint32_t(st.gEepromSize),
                                              third, uicr);
        EXPECT_EQ(img.channels.size(), 2u);
        for (const DecodedChannel &ch : img.channels)
            EXPECT_TRUE(ch.paramCrcOk && ch.keyTailOk && ch.headCrcOk && ch.countCrcOk && ch.enabled);
        EXPECT_TRUE(img.flashCrcOk);
        // The comparison covers the whole flash, so the fill between and after the file's records
        // is checked along with the data.
        EXPECT_EQ(img.flash, files.editors[0].bytes);
        if (st.gEepromSize > 0) {
            EXPECT_TRUE(img.eepromCrcOk);
            EXPECT_EQ(img.eeprom, files.editors[1].bytes);
        }
        return img;
    }
    // The pointer leads into img's own parameter block, so it is valid only while that image
    // exists unchanged.
    const std::uint8_t *block(const DecodedImage &img, int c = 0) const
    {
        return reinterpret_cast<const std::uint8_t *>(img.channels[std::size_t(c)].paramBlock.constData());
    }
};

} // namespace

TEST_F(FamilyDownload, Nrf52832SoftDeviceApplicationBootloaderAndUicr)
{
    TChipModel m;
    m.Name = QStringLiteral("nRF52832_xxAA");
    // End addresses are inclusive: 0x7FFFF means 0x80000 bytes of flash, and the UICR range below
    // holds 0x400 bytes.
    m.Chip.FlashEnd = 0x7FFFF;
    m.Chip.BlankByte = 0xFF;
    m.Chip.PageSize = 0x1000;
    m.Uicr.Start = 0x10001000;
    m.Uicr.End = 0x100013FF;
    choose(QStringLiteral("NRF5"), {}, m);
    // The three images do not overlap: 0x1000 to 0x3FFF, 0x26000 to 0x27FFF and 0x78000 to
    // 0x78FFF.
    ASSERT_TRUE(Nrf5xOpenCommand(r.state, files, TNrfOpenCommand::SoftDevice, file("sd.hex", hexAt(0x1000, bytes(0x3000, 1)))));
    ASSERT_TRUE(Nrf5xOpenCommand(r.state, files, TNrfOpenCommand::Application, file("app.hex", hexAt(0x26000, bytes(0x2000, 2)))));
    // The second record lies 0x14 into the UICR range. Its bytes 00 80 07 00 are little-endian for
    // 0x00078000, the address where the bootloader data starts.
    ASSERT_TRUE(Nrf5xOpenCommand(r.state, files, TNrfOpenCommand::Bootloader,
                                 file("bl.hex", hexAt(0x78000, bytes(0x1000, 3)) + hexAt(0x10001014, QByteArray::fromHex("00800700")))));
    // The preparation reads the settings and not the window, so the step box has to be carried
    // over after the files are opened.
    r.settings.step(13).checked = files.stepBoxChecked(13);
    const DecodedImage img = download(true);
    // None of the three files has data at 0x7F000, the start of the last 0x1000 page. The 01 00
    // found there was therefore added on the way to the device.
    EXPECT_EQ(img.flash.mid(0x7F000, 2), QByteArray::fromHex("0100"));
    EXPECT_EQ(img.otprom, QByteArray(reinterpret_cast<const char *>(r.state.gUicr.Data.data()), 0x400));
    EXPECT_EQ(img.otprom.mid(0x14, 4), QByteArray::fromHex("00800700"));
    EXPECT_TRUE(img.otpromCrcOk);
    // The UICR region goes to the disk without the codec.
    EXPECT_EQ(r.dev->slotRegion(kImage, kOtpromOffset, 0x400), img.otprom);
    const std::uint8_t *b = block(img, 1);
    EXPECT_EQ(GetLe32(b + 20), 0x400u);
    EXPECT_EQ(GetLe32(b + 416), 0x10001000u);
    EXPECT_EQ(GetLe32(b + 420), 0x100013FFu);
    // The flash length is FlashEnd + 1, the full 0x80000, although the last file ends at 0x78FFF.
    // Compare the ATmega328P and N76E003 tests, where the length stops at the end of the file.
    EXPECT_EQ(GetLe32(b + 4), 0x80000u);
    EXPECT_EQ(b[509], 0);
}

TEST_F(FamilyDownload, Cc2530WithLockBits)
{
    TChipModel m;
    m.Name = QStringLiteral("CC2530F256");
    m.Chip.FlashEnd = 0x3FFFF;
    m.Chip.BlankByte = 0xFF;
    // 128 pages of 2048 bytes make 0x40000, which agrees with FlashEnd. One lock bit for each page
    // gives 128 bits, the 16 bytes compared at the end of flash.
    m.Chip.PageCount = 128;
    m.Chip.PageSize = 2048;
    choose(QStringLiteral("CC25"), {}, m);
    TiccChipChosen(r.state, files);
    ASSERT_TRUE(TiccOpenCommand(r.state, files, true, file("app.hex", hexAt(0, bytes(0x800, 4)))));
    // A ticked box clears its bit: box 0 is bit 0 of byte 0 (FE) and box 9 is bit 1 of byte 1
    // (FD). ticcLock 0 clears the top bit of byte 15 (7F). The exit call must follow these
    // assignments to pick them up.
    files.ticcChecks[0] = files.ticcChecks[9] = true;
    files.ticcLock = 0;
    TiccLockPageExit(r.state, files);   // what the preparation's lock-page exit does
    const DecodedImage img = download();
    QByteArray lock = QByteArray(16, char(0xFF));
    lock[0] = char(0xFE);
    lock[1] = char(0xFD);
    lock[15] = char(0x7F);
    EXPECT_EQ(img.flash.right(16), lock);
    EXPECT_EQ(img.flash.left(0x800), bytes(0x800, 4));
    const std::uint8_t *b = block(img);
    EXPECT_EQ(b[161], 0);
    EXPECT_EQ(b[509], 0);
}

TEST_F(FamilyDownload, Atmega328pWithFuses)
{
    TChipModel m;
    m.Name = QStringLiteral("ATmega328P");
    m.Chip.FlashEnd = 0x7FFF;
    m.Chip.EepromStart = 0x810000;
    m.Chip.EepromEnd = 0x8103FF;
    m.Chip.BlankByte = 0xFF;
    m.Chip.OptionWordCount = 4;
    choose(QStringLiteral("AT"), QStringLiteral("AVR8"), m);
    r.state.gAvrChipWords = {0x1E95, 0x0F, 0, 0, 0};
    // The same open routine serves both memories, and the page showing selects the target. With
    // page 1, address 0x810000 becomes offset 0 of the EEPROM editor.
    files.pageShowing = 0;
    ASSERT_TRUE(Avr8OpenFlashFile(r.state, files, file("app.hex", hexAt(0, bytes(0x1234, 5)))));
    files.pageShowing = 1;
    ASSERT_TRUE(Avr8OpenFlashFile(r.state, files, file("app.eep", hexAt(0x810000, bytes(0x20, 6)))));
    r.settings.avrFuseText1 = QStringLiteral("FDD9FF");
    r.settings.avrFuseText2 = QStringLiteral("FDDEE2");
    r.settings.avrLockText = QStringLiteral("CF");
    r.settings.avrRcTexts[3] = QStringLiteral("7FFF");
    const DecodedImage img = download();
    EXPECT_EQ(img.eeprom.left(0x20), bytes(0x20, 6));
    const std::uint8_t *b = block(img);
    EXPECT_EQ(b[509], 4);
    // The fuse texts are written high byte first and stored reversed: FDD9FF becomes FF D9 FD
    // here, and FDDEE2 becomes E2 DE FD at 2048, followed by the lock byte CF.
    EXPECT_EQ(std::vector<std::uint8_t>(b + 1984, b + 1987), (std::vector<std::uint8_t>{0xFF, 0xD9, 0xFD}));
    EXPECT_EQ(std::vector<std::uint8_t>(b + 2048, b + 2052), (std::vector<std::uint8_t>{0xE2, 0xDE, 0xFD, 0xCF}));
    EXPECT_EQ(GetLe32(b + 380), 0x7FFFu);
    EXPECT_EQ(b[688], 0x95);
    EXPECT_EQ(GetLe32(b + 4), 0x1234u);
}

TEST_F(FamilyDownload, Pic16f877aWithConfigurationWord)
{
    TChipModel m;
    m.Name = QStringLiteral("PIC16F877A");
    m.Chip.FlashEnd = 0x3FFF;
    m.Chip.EepromStart = 0x4200;
    m.Chip.EepromEnd = 0x42FF;
    m.Chip.BlankByte = 0xFF;
    m.Chip.OptionWordCount = 2;
    m.Chip.OptionBaseAddress = 0x400E;
    m.Chip.OptionOffset = {0, 1};
    m.AuxRange.Start = 0x400E;
    m.AuxRange.End = 0x400F;
    m.Pic.UserIdStart = 0x4000;
    m.Pic.UserIdEnd = 0x4007;
    // The masks apply to the low and high byte of the configuration word. The file's 72 3F lies
    // within FF 3F, so it passes unchanged.
    m.Pic.ConfigMasks = {0xFF, 0x3F};
    m.Pic.CodeProtectIndex = 1;
    m.Pic.CodeProtectBit = 5;
    choose(QStringLiteral("PIC"), QStringLiteral("HA"), m);
    r.state.gChipParam42 = 0x3F;
    r.state.gChipParam23 = 0x16;
    ASSERT_TRUE(PicOpenFlashFile(r.state, files,
                                 file("app.hex", hexAt(0, bytes(0x100, 7)) + hexAt(0x400E, QByteArray::fromHex("723F")) +
                                                     hexAt(0x4200, QByteArray::fromHex("AB00CD00")))));
    // The option view shows the file's configuration word; the preparation takes it too.
    r.state.gOptionBytes[0] = r.state.gPicConfigArea.Data[0];
    r.state.gOptionBytes[1] = r.state.gPicConfigArea.Data[1];
    const DecodedImage img = download();
    // The EEPROM data takes every second byte of the file: AB 00 CD 00 becomes AB CD, and the next
    // cell is still the blank FF.
    EXPECT_EQ(img.eeprom.left(3), QByteArray::fromHex("ABCDFF"));
    // Just past the 0x100 file bytes the blank words read FF 3F and not FF FF, as a program word
    // has 14 bits.
    EXPECT_EQ(img.flash.mid(0x100, 4), QByteArray::fromHex("FF3FFF3F"));
    const std::uint8_t *b = block(img, 1);
    EXPECT_EQ(b[509], 2);
    EXPECT_EQ(b[162], 0x16);
    EXPECT_EQ(std::vector<std::uint8_t>(b + 1984, b + 1986), (std::vector<std::uint8_t>{0x72, 0x3F}));
    EXPECT_EQ(std::vector<std::uint8_t>(b + 2048, b + 2050), (std::vector<std::uint8_t>{0x72, 0x3F}));
    EXPECT_EQ(GetLe32(b + 2112), 0x400Eu);
    EXPECT_EQ(GetLe32(b + 2116), 0x400Fu);
    // The device checksum the log shows for this image.
    TMemoryHexBuffer e;
    e.bytes = img.flash;
    // The decoded flash goes through both routines, so the choice by model name must lead to the
    // same sum as the direct call.
    EXPECT_EQ(PicChecksumForModel(r.state, m.Name, e), PicChecksum(r.state, e));
}

TEST_F(FamilyDownload, N76e003)
{
    TChipModel m;
    m.Name = QStringLiteral("N76E003AT20");
    m.Chip.FlashEnd = 0x47FF;
    m.Chip.BlankByte = 0xFF;
    choose(QStringLiteral("N76E"), {}, m);
    files.pageShowing = 0;
    ASSERT_TRUE(N76eOpenFlashFile(r.state, files, file("app.hex", hexAt(0, bytes(0x100, 8)) + hexAt(0x200, bytes(0x10, 9)))));
    const DecodedImage img = download();
    // The gap between the two records (0x100 to 0x1FF) is filled with zeros, while the space after
    // the last record keeps the blank FF. The length is therefore 0x210, the end of the last
    // record.
    EXPECT_EQ(img.flash.mid(0x100, 0x100), QByteArray(0x100, '\0'));
    EXPECT_EQ(img.flash.mid(0x210, 0x10), QByteArray(0x10, char(0xFF)));
    EXPECT_EQ(GetLe32(block(img) + 4), 0x210u);
}
