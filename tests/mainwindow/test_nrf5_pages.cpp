// nRF5 UICR fields: model groups, fields to bytes and back per group, the text and sum forms,
// bytes beyond a short UICR array, and in the window the view, edits, defaults, grey fields
// and the merged FLASH+UICR save read back by srec_cat.
#include "mainwindow/ChipDatabase.h"
#include "WindowOnDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/NrfUicr.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include "../fileimport/RecordText.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using nrfuicr::TUicrGroup;
using platform::MsgResult;
using platform::ScriptedDialogs;

// The group decides which UICR fields a model has. The names are close on purpose: NRF52833 is
// extended, while NRF52832 and the shortened NRF5283 are basic, so one character changes the
// result. NRF53xx shows that a placeholder name gets a group too.
TEST(NrfUicr, ModelGroups)
{
    struct Case { const char *model; TUicrGroup g; };
    for (const Case &c : {Case{"NRF51822", TUicrGroup::Nrf51}, Case{"NRF52832", TUicrGroup::Basic52},
                          Case{"NRF52810", TUicrGroup::Basic52}, Case{"NRF52840", TUicrGroup::Extended52},
                          Case{"NRF52820", TUicrGroup::Extended52}, Case{"NRF52833", TUicrGroup::Extended52},
                          Case{"NRF53xx", TUicrGroup::Extended52}, Case{"NRF5283", TUicrGroup::Basic52}})
        EXPECT_EQ(nrfuicr::GroupOf(QString::fromLatin1(c.model)), c.g) << c.model;
}

TEST(NrfUicr, Nrf51FieldsRoundTrip)
{
    // The 0x55 fill matches neither a blank byte nor a value written below, so it shows which
    // bytes the conversion writes. The 32 bytes are the 24 of the nRF51 fields and 8 that must
    // stay as they are.
    std::vector<std::uint8_t> b(32, 0x55);
    nrfuicr::TNrf51Fields f;
    f.Clenr0 = 0x00018000;
    f.Region0Protect = 1;
    f.AllProtect = 0;
    f.Xtal = 1;
    f.Fwid = 0x00A5;
    f.BootloaderAddress = 0x0003C000;
    nrfuicr::Nrf51ToBytes(f, b);
    // Words are stored low byte first: 0x00018000 becomes 00 80 01 00. For the lists, item 1 is
    // stored as 00 and item 0 as FF, hence 00 at byte 4, FF at byte 5 and 00 at byte 8. The two
    // FWID bytes start at 16 and the bootloader address at 20. The gaps between fields are written
    // as FF.
    const std::vector<std::uint8_t> expected = {0x00, 0x80, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xA5, 0x00, 0xFF, 0xFF, 0x00, 0xC0, 0x03, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 24), expected);
    EXPECT_EQ(b[24], 0x55);  // past the nRF51 fields: untouched
    const nrfuicr::TNrf51Fields back = nrfuicr::Nrf51FromBytes(b, {});
    EXPECT_EQ(back.Clenr0, f.Clenr0);
    EXPECT_EQ(back.Region0Protect, 1);
    EXPECT_EQ(back.AllProtect, 0);
    EXPECT_EQ(back.Xtal, 1);
    EXPECT_EQ(back.Fwid, 0x00A5);
    EXPECT_EQ(back.BootloaderAddress, 0x0003C000u);
    // A list byte that is neither FF nor 00 keeps the list's item.
    b[4] = 0x12;
    // The second argument of Nrf51FromBytes holds the fields as they stand. A byte that decodes to
    // no list item leaves the value given here.
    nrfuicr::TNrf51Fields cur;
    cur.Region0Protect = 0;
    EXPECT_EQ(nrfuicr::Nrf51FromBytes(b, cur).Region0Protect, 0);
    // Two digits a byte with a space between and none at the end: 24 bytes give 71 characters. The
    // array has 32 bytes, so the text stops at the nRF51 fields.
    EXPECT_EQ(nrfuicr::UicrText(b, TUicrGroup::Nrf51).size(), 24 * 3 - 1);
    EXPECT_TRUE(nrfuicr::UicrText(b, TUicrGroup::Nrf51).startsWith(QStringLiteral("00 80 01 00 12 FF")));
}

TEST(NrfUicr, Nrf52FieldsRoundTripPerGroup)
{
    // Both passes write the same fields. The basic pass must leave the bytes of the extended-only
    // fields alone, although those fields are set.
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "extended" : "basic");
        // 776 bytes reach just past the last UICR word used here, which starts at 768 + 4.
        std::vector<std::uint8_t> b(776, 0xFF);
        // The low three bits start at 5, which differs from the 2 written later and from the blank
        // 7. An extended write turns 0xFD into 0xFA, and a basic write leaves 0xFD.
        b[772] = 0xF8 | 0x05;
        nrfuicr::TNrf52Fields f;
        // The pin number takes bits 0..4 of its word. Pin 21 is 0x15; pin 18 is 0x12 and reads
        // 0xF2 with the three disconnected bits set.
        f.ResetPin[0] = 21;
        f.Connected[0] = true;
        f.ResetPin[1] = 18;
        f.Connected[1] = false;
        // The lists do not share one polarity. Item 1 of APPROTECT stores 00, while item 0 of the
        // NFC pins clears bit 0 and stores FE.
        f.Approtect = 1;
        f.NfcPins = 0;
        f.CpuTrace = 1;
        f.CpuBreakpoints = 0;
        f.ExtSupply = 0;
        f.RegOut0 = 2;
        nrfuicr::Nrf52ToBytes(f, ext, b);
        EXPECT_EQ(b[512], 21);            // connected: bits 5..7 clear
        EXPECT_EQ(b[515], 0x7F);          // and bit 7 of the top byte
        EXPECT_EQ(b[516], 0xE0 | 18);     // disconnected: set
        EXPECT_EQ(b[519], 0xFF);
        EXPECT_EQ(b[520], 0x00);
        EXPECT_EQ(b[524], 0xFE);
        EXPECT_EQ(b[528], ext ? 0x00 : 0xFF);
        EXPECT_EQ(b[529], 0xFF);
        EXPECT_EQ(b[768], ext ? 0xFE : 0xFF);
        EXPECT_EQ(b[772], ext ? 0xFA : 0xFD);  // bits 3..7 kept
        const nrfuicr::TNrf52Fields back = nrfuicr::Nrf52FromBytes(b, ext, {});
        EXPECT_EQ(back.ResetPin[0], 21);
        EXPECT_TRUE(back.Connected[0]);
        EXPECT_EQ(back.ResetPin[1], 18);
        EXPECT_FALSE(back.Connected[1]);
        EXPECT_EQ(back.Approtect, 1);
        EXPECT_EQ(back.NfcPins, 0);
        // The basic group never writes these fields, so only the extended pass can bring them back
        // from the bytes.
        if (ext) {
            EXPECT_EQ(back.CpuTrace, 1);
            EXPECT_EQ(back.ExtSupply, 0);
            EXPECT_EQ(back.RegOut0, 2);
        }
    }
}

TEST(NrfUicr, TextAndSumForms)
{
    std::vector<std::uint8_t> b(776, 0xFF);
    // Each byte carries its own position, so a wrong offset or length shows in the text. The FF
    // bytes around the two blocks would also raise the sums if they were counted.
    for (std::size_t i = 512; i < 532; ++i)
        b[i] = std::uint8_t(i - 512);
    for (std::size_t i = 768; i < 776; ++i)
        b[i] = 0xA0 + std::uint8_t(i - 768);
    const QString basic = nrfuicr::UicrText(b, TUicrGroup::Basic52);
    EXPECT_EQ(basic, QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
    EXPECT_EQ(nrfuicr::UicrSum(b, TUicrGroup::Basic52), 120u);
    const QString ext = nrfuicr::UicrText(b, TUicrGroup::Extended52);
    // The extended text joins 20 bytes from 512 and 8 from 768, with nothing to mark the gap. Its
    // sum is 190 + 1280 + 28 = 1498; the basic sum covers only 00..0F, which is 120.
    EXPECT_EQ(ext, QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 "
                                  "A0 A1 A2 A3 A4 A5 A6 A7"));
    EXPECT_EQ(nrfuicr::UicrSum(b, TUicrGroup::Extended52), 190u + 8u * 0xA0 + 28u);
}

TEST(NrfUicr, ShortArrayIsNeverOverrun)
{
    // A UICR range the database sized to 16 bytes: the nRF52 offsets lie beyond it.
    std::vector<std::uint8_t> b(16, 0xFF);
    nrfuicr::TNrf52Fields f;
    // On a full array this would store 00 at offset 520, so a missing bounds check could not pass
    // unnoticed as a blank byte.
    f.Approtect = 1;
    nrfuicr::Nrf52ToBytes(f, true, b);
    EXPECT_EQ(b, std::vector<std::uint8_t>(16, 0xFF));
    nrfuicr::Nrf51ToBytes({}, b);  // 24 bytes of fields, 16 of room
    // The text is cut to the bytes present: 16 of them give 47 characters. The extended form
    // starts at 512, so nothing is left of it.
    EXPECT_EQ(nrfuicr::UicrText(b, TUicrGroup::Nrf51).size(), 16 * 3 - 1);
    EXPECT_EQ(nrfuicr::UicrText(b, TUicrGroup::Extended52), QString());
    const nrfuicr::TNrf51Fields back = nrfuicr::Nrf51FromBytes(b, {});
    EXPECT_EQ(back.BootloaderAddress, 0xFFFFFFFFu);  // not in the array: the field as it was
}

namespace {

// The aux range is the UICR and its length sizes the byte array: 0x400 bytes for the NRF52840,
// enough for offset 775, and 0x100 for the NRF51822.
const char *kDatabase = R"(database NRF5
model NRF52840
  flash = 0 FFFFF
  aux = 10001000 100013FF
  blank = FF
  pages = 256 1024
model NRF51822
  flash = 0 3FFFF
  aux = 10001000 100010FF
  blank = FF
  pages = 256 1024
)";

class Nrf5WindowTest : public WindowOnDatabaseTest {
protected:
    Nrf5WindowTest() : WindowOnDatabaseTest(kDatabase) {}
    // This hides the two-argument choose of the base class, so the base version has to be called
    // by its qualified name.
    void choose(const QString &model) { WindowOnDatabaseTest::choose(QStringLiteral("NRF5"), model); }
};

} // namespace

TEST_F(Nrf5WindowTest, Nrf52FieldsReachTheBytesAndTheSummary)
{
    choose(QStringLiteral("NRF52840"));
    ASSERT_EQ(state.gUicr.Data.size(), 0x400u);
    form->pgc1->setCurrentWidget(form->nRFUICRts1);
    // List 3 is APPROTECT. The list and the check box are both set first, and the handler call
    // below then carries them to the bytes together.
    form->N52_Cbb[3]->setCurrentIndex(1);
    form->N52_checkbox1->setChecked(true);
    form->N52_Cbb1Change();
    EXPECT_EQ(state.gUicr.Data[520], 0x00);
    EXPECT_EQ(form->N52_checkbox1->text(), QStringLiteral("Connect"));
    EXPECT_EQ(form->Edt16->text(), form->nRFUICRedt->text());
    EXPECT_TRUE(form->nRFUICRedt->text().endsWith(QStringLiteral("FF FF FF FF FF FF FF FF")));
    // 20 bytes from 512 and 8 from 768, at three characters each less the last space, make 83.
    EXPECT_EQ(form->nRFUICRedt->text().size(), 28 * 3 - 1);
    EXPECT_EQ(form->Edt17->text(), form->nRFUICR_CSedt->text());
    EXPECT_EQ(form->DEV10->text(), QStringLiteral("配置字校验和: ") + form->nRFUICR_CSedt->text());
    EXPECT_EQ(state.gOptionChecksum, nrfuicr::UicrSum(state.gUicr.Data, TUicrGroup::Extended52));

    // The view follows the bytes.
    state.gUicr.Data[772] = 0xFB;
    // The bytes are changed behind the window's back, so only the refresh below can move the
    // lists. The low three bits of 0xFB are 3, the item expected in list 8.
    state.gUicr.Data[520] = 0xFF;
    form->UpdateNrf5UicrView();
    EXPECT_EQ(form->N52_Cbb[8]->currentIndex(), 3);
    EXPECT_EQ(form->N52_Cbb[3]->currentIndex(), 0);

    // Defaults: every byte blank, then the default fields written.
    form->BitBtn3Click();
    // Item 31 is all five pin bits set. Together with the disconnected bits it gives the blank
    // byte FF at 512.
    EXPECT_EQ(form->N52_Cbb[1]->currentIndex(), 31);
    EXPECT_EQ(state.gUicr.Data[512], 0xFF);
    EXPECT_EQ(state.gUicr.Data[524], 0xFF);
    EXPECT_EQ(state.gUicr.Data[768], 0xFF);
    EXPECT_EQ(state.gUicr.Data[772], 0xFF);
}

// Clearing the FLASH buffer (the button, or leaving merged mode) clears FLASH as the data page
// does, the file it came from included; the UICR settings and their view stay.
TEST_F(Nrf5WindowTest, FlashClearKeepsTheUicr)
{
    choose(QStringLiteral("NRF52840"));
    // The first pass clears with the button, the second by leaving merged mode. The first pass
    // blanks the FLASH state, so everything is set up again inside the loop.
    for (int leaveMerged = 0; leaveMerged < 2; ++leaveMerged) {
        SCOPED_TRACE(leaveMerged);
        form->pgc1->setCurrentWidget(form->nRFUICRts1);
        form->N52_Cbb[3]->setCurrentIndex(1);  // APPROTECT on
        form->N52_Cbb[8]->setCurrentIndex(5);  // REGOUT0 3.3 V
        form->N52_Cbb1Change();
        // A copy, so that the comparison after the clear does not look at the same array twice.
        const std::vector<std::uint8_t> uicr = state.gUicr.Data;
        const QString uicrText = form->nRFUICRedt->text();
        ASSERT_EQ(uicr[520], 0x00);
        form->pgc1->setCurrentWidget(form->ts3);
        form->pgc3->setCurrentWidget(form->ts6);
        // FLASH is held in the state buffer and in the editor. Both get data here, because both
        // must be blank after the clear.
        std::fill_n(state.gFlashData.begin(), 16, std::uint8_t(0x12));
        form->HexEditorEx1->SetDataByte(0, 0x12);
        state.gFlashUsed = 16;
        state.gFlashChecksum = 16 * 0x12;
        state.gFlashFilePath = QStringLiteral("/tmp/app.hex");
        state.gDataFileName = QStringLiteral("app.hex");
        form->gAppFlashUsed = 16;
        if (leaveMerged == 1) {
            // Merged mode is entered first so that the next call really leaves it.
            form->nRFFileRG1Click(1);
            form->nRFFileRG1Click(0);
        } else {
            form->nRFClearData->click();
        }
        EXPECT_EQ(state.gUicr.Data, uicr);
        EXPECT_EQ(form->nRFUICRedt->text(), uicrText);
        EXPECT_EQ(form->N52_Cbb[3]->currentIndex(), 1);
        EXPECT_EQ(state.gFlashUsed, 0u);
        EXPECT_EQ(state.gFlashChecksum, 0u);
        EXPECT_EQ(form->gAppFlashUsed, 0u);
        EXPECT_TRUE(state.gFlashFilePath.isEmpty());
        EXPECT_TRUE(state.gDataFileName.isEmpty());
        EXPECT_EQ(state.gFlashData[0], 0xFF);
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0xFF);
        EXPECT_EQ(form->FFilePachLB->text(), QStringLiteral("FLASH文件路径:"));
        EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x00"));
    }
}

TEST_F(Nrf5WindowTest, GreyFieldsAndNrf51Edits)
{
    choose(QStringLiteral("NRF51822"));
    form->pgc1->setCurrentWidget(form->nRFUICRts1);
    EXPECT_TRUE(form->gUicrFieldsLocked);
    // The answer is queued before the key press, since the message appears while the key is being
    // handled.
    dialogs.answerMessage(MsgResult::Ok);
    const QString before = form->CLENR0_EDT->text();
    QTest::keyClick(form->CLENR0_EDT, Qt::Key_1);
    EXPECT_EQ(form->CLENR0_EDT->text(), before);
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("更改灰色选项可能导致芯片无法工作,确定要更改请双击灰色选项.")});
    QTest::mouseDClick(form->CLENR0_EDT, Qt::LeftButton);  // a double-click unlocks them
    EXPECT_FALSE(form->gUicrFieldsLocked);
    // The text is hexadecimal: 18000 is 0x00018000, stored as 00 80 01 00. setText sends
    // textChanged but not textEdited, and no handler is called here, so the bytes must follow a
    // change made by code too.
    form->CLENR0_EDT->setText(QStringLiteral("18000"));
    EXPECT_EQ(state.gUicr.Data[0], 0x00);
    EXPECT_EQ(state.gUicr.Data[1], 0x80);
    EXPECT_EQ(state.gUicr.Data[2], 0x01);
    EXPECT_EQ(state.gUicr.Data[3], 0x00);
    form->FWID_EDT->clear();  // empty counts as 0
    EXPECT_EQ(state.gUicr.Data[16], 0x00);
    EXPECT_TRUE(form->nRFUICRedt->text().startsWith(QStringLiteral("00 80 01 00 FF FF FF FF FF")));
    EXPECT_FALSE(dialogs.anyUnexpected());
}

// An nRF51 SoftDevice without UICR records: CLENR0 is the SoftDevice's size word at 0x3008.
// An application opened after it keeps it; a second SoftDevice clears the buffer first.
TEST_F(Nrf5WindowTest, Nrf51SoftDeviceGivesClenr0)
{
    choose(QStringLiteral("NRF51822"));
    const QString sd = dir.filePath(QStringLiteral("sd.hex"));
    const QString app = dir.filePath(QStringLiteral("app.hex"));
    const QString sd2 = dir.filePath(QStringLiteral("sd2.hex"));
    // The lambda appends the end record (type 1) to the data records. A failed ASSERT leaves only
    // the lambda, not the test.
    auto write = [](const QString &name, const QByteArray &body) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body + rectext::hex(1, 0, QByteArray()));
    };
    // The word at 0x3008 is stored low byte first, so 00 80 01 00 reads as 0x00018000.
    write(sd, rectext::hex(0, 0x0000, QByteArray::fromHex("1122"))
                  + rectext::hex(0, 0x3008, QByteArray::fromHex("00800100")));
    write(app, rectext::hex(0, 0x8000, QByteArray::fromHex("A1A2")));
    // This file has no data at address 0 or 0x8000, so old bytes there could only come from a
    // buffer that was not cleared.
    write(sd2, rectext::hex(0, 0x3008, QByteArray::fromHex("00600100")));
    form->PROchk[3]->setChecked(true);  // keep the file's protection bytes

    dialogs.answerFile(sd);
    form->nRFOpenSDFile->click();
    EXPECT_EQ(form->CLENR0_EDT->text(), QStringLiteral("00018000"));
    EXPECT_EQ(state.gUicr.Data[0], 0x00);
    EXPECT_EQ(state.gUicr.Data[2], 0x01);
    EXPECT_EQ(state.gUicr.Data[4], 0xFF);  // the rest of the UICR erased

    dialogs.answerFile(app);
    form->nRFOpenAPPFile->click();
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0x11);  // the SoftDevice stays
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x8000), 0xA1);
    EXPECT_EQ(form->CLENR0_EDT->text(), QStringLiteral("00018000"));

    dialogs.answerFile(sd2);
    form->nRFOpenSDFile->click();
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0xFF);  // a new SoftDevice starts from a blank buffer
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x8000), 0xFF);
    EXPECT_EQ(form->CLENR0_EDT->text(), QStringLiteral("00016000"));
    EXPECT_FALSE(dialogs.anyUnexpected());
}

TEST_F(Nrf5WindowTest, MergedSaveHoldsFlashAndEveryUicrByte)
{
    choose(QStringLiteral("NRF52840"));
    form->pgc1->setCurrentWidget(form->ts3);
    form->pgc3->setCurrentWidget(form->ts6);
    form->HexEditorEx1->SetDataByte(0, 0x11);
    // The last byte of the 1 MB FLASH, which shows that the save covers the whole range.
    form->HexEditorEx1->SetDataByte(0xFFFFF, 0x22);
    std::fill(state.gUicr.Data.begin(), state.gUicr.Data.end(), 0xFF);
    state.gUicr.Data.front() = 0x33;
    state.gUicr.Data.back() = 0x44;  // the last byte, at 0x100013FF
    for (const char *ext : {".hex", ".s19"}) {
        SCOPED_TRACE(ext);
        const QString name = dir.filePath(QStringLiteral("all"));
        // The name is given without an extension, and the number picks the file type: 1 for .hex,
        // 2 for .s19. The save has to add the extension itself.
        dialogs.answerFile(name, ext[1] == 'h' ? 1 : 2);
        form->nRFSaveAllFileClick();
        const QString saved = name + QString::fromLatin1(ext);
        ASSERT_TRUE(QFile::exists(saved));
        const QString format = ext[1] == 'h' ? QStringLiteral("-Intel") : QStringLiteral("-Motorola");
        const QString uicrBin = dir.filePath(QStringLiteral("uicr.bin"));
        // An independent tool reads the file back. The end of the crop range is exclusive, and the
        // negative offset moves the UICR to address 0; without it the binary would start with a
        // gap of over 256 MB.
        auto r = testsupport::runProcess(QStringLiteral("srec_cat"),
                                         {saved, format, QStringLiteral("-crop"), QStringLiteral("0x10001000"),
                                          QStringLiteral("0x10001400"), QStringLiteral("-offset"), QStringLiteral("-0x10001000"),
                                          QStringLiteral("-o"), uicrBin, QStringLiteral("-Binary")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        QFile u(uicrBin);
        ASSERT_TRUE(u.open(QIODevice::ReadOnly));
        const QByteArray uicr = u.readAll();
        // The binary ends at the highest address present, so the full size needs the byte at
        // 0x100013FF in the file.
        ASSERT_EQ(uicr.size(), 0x400);
        EXPECT_EQ(std::uint8_t(uicr.front()), 0x33);
        EXPECT_EQ(std::uint8_t(uicr.back()), 0x44);
        const QString flashBin = dir.filePath(QStringLiteral("flash.bin"));
        // FLASH already starts at 0 and needs no offset. The crop drops the UICR records, which
        // lie far above it.
        r = testsupport::runProcess(QStringLiteral("srec_cat"), {saved, format, QStringLiteral("-crop"), QStringLiteral("0"),
                                                                 QStringLiteral("0x100000"), QStringLiteral("-o"), flashBin,
                                                                 QStringLiteral("-Binary")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        QFile fl(flashBin);
        ASSERT_TRUE(fl.open(QIODevice::ReadOnly));
        const QByteArray flash = fl.readAll();
        ASSERT_EQ(flash.size(), 0x100000);
        EXPECT_EQ(std::uint8_t(flash.front()), 0x11);
        EXPECT_EQ(std::uint8_t(flash.back()), 0x22);
    }
    // Neither save may leave its temporary files behind.
    EXPECT_TRUE(QDir(platform::AppPaths::tempDir()).entryList({QStringLiteral("TempF*")}).isEmpty());
}
