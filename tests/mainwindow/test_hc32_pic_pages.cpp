// HC32F4 protection words and code, PIC user IDs: pattern tables both ways, the sample code,
// code byte normalisation, the user-ID count, clamp and byte layout (short areas too), and in
// the window the FLASH words with their checksum and the user-ID warning.
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/Hc32PicRules.h"
#include "Stm32F103Window.h"
#include "FamilyDatabases.h"
#include "WindowOnDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include "../fileimport/RecordText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <vector>

using platform::MsgResult;
using platform::ScriptedDialogs;

TEST(Hc32Rules, PatternsBothWays)
{
    for (int level = 0; level < 3; ++level) {
        const auto w = hc32pic::LevelWords(level);
        EXPECT_EQ(hc32pic::LevelOf(w), level);
    }
    const std::array<std::uint8_t, 8> other{0x02, 0x04, 0x18, 0xAF, 0xAE, 0x73, 0x51, 0xA8};
    EXPECT_FALSE(hc32pic::LevelOf(other));
    EXPECT_EQ(hc32pic::LevelWords(2), (std::array<std::uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xAE, 0x73, 0x51, 0xA8}));
    EXPECT_EQ(hc32pic::EncryptionWords(true, 0x12, 0x34), (std::array<std::uint8_t, 6>{0x63, 0x78, 0x77, 0x40, 0x12, 0x34}));
    EXPECT_EQ(hc32pic::EncryptionWords(false, 0x12, 0x34), (std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::array<std::uint8_t, 4> on{0x63, 0x78, 0x77, 0x40}, off{0xFF, 0xFF, 0xFF, 0xFF}, bad{0x63, 0x78, 0x77, 0x41};
    EXPECT_EQ(hc32pic::EncryptionOf(on), 1);
    EXPECT_EQ(hc32pic::EncryptionOf(off), 0);
    EXPECT_FALSE(hc32pic::EncryptionOf(bad));
}

TEST(Hc32Rules, CodeForLevelAndNormalisation)
{
    const QString ff(24, QLatin1Char('F')), zeros(24, QLatin1Char('0'));
    const QString typed = QStringLiteral("0102030405060708090A0B0C");
    struct Case { int level; QString typed, code; };
    for (const Case &c : {Case{1, ff, hc32pic::SampleCode()}, Case{1, zeros, hc32pic::SampleCode()}, Case{1, typed, typed},
                          Case{0, typed, ff}, Case{2, typed, zeros}})
        EXPECT_EQ(hc32pic::CodeForLevel(c.level, c.typed), c.code) << c.level;
    EXPECT_EQ(hc32pic::NormaliseCodeByte(QStringLiteral("A")), QStringLiteral("0A"));
    EXPECT_EQ(hc32pic::NormaliseCodeByte(QString()), QStringLiteral("FF"));
    EXPECT_EQ(hc32pic::NormaliseCodeByte(QStringLiteral("3C")), QStringLiteral("3C"));
}

TEST(PicRules, UserIds)
{
    EXPECT_EQ(hc32pic::UserIdCount(0x200000, 0x200007), 4);
    EXPECT_EQ(hc32pic::UserIdCount(0x200000, 0x200008), 4);
    EXPECT_EQ(hc32pic::UserIdCount(0x200000, 0x20000F), 8);
    EXPECT_EQ(hc32pic::UserIdMax(0x3F, 0xFF), 0x3FFF);
    EXPECT_EQ(hc32pic::UserIdMaxText(0x3F, 0xFF), QStringLiteral("3FFF"));
    bool clamped = false;
    const QStringList out = hc32pic::ClampUserIds({QStringLiteral("FFFF"), QString(), QStringLiteral("1234"),
                                                   QStringLiteral("3FFF"), QStringLiteral("XY")},
                                                  0x3FFF, clamped);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(out, QStringList({QStringLiteral("3FFF"), QStringLiteral("3FFF"), QStringLiteral("1234"), QStringLiteral("3FFF"),
                                QStringLiteral("3FFF")}));
    hc32pic::ClampUserIds({QStringLiteral("0001"), QString()}, 0x3FFF, clamped);
    EXPECT_FALSE(clamped);  // an empty edit is filled without the warning
    // Words as low, high bytes; an area shorter than the IDs is never overrun.
    std::vector<std::uint8_t> area(5, 0xEE);
    hc32pic::StoreUserIds({QStringLiteral("1234"), QStringLiteral("ABCD"), QStringLiteral("5678")}, area);
    EXPECT_EQ(area, (std::vector<std::uint8_t>{0x34, 0x12, 0xCD, 0xAB, 0x78}));
    EXPECT_EQ(hc32pic::UserIdsFromBytes(area, 4), QStringList({QStringLiteral("1234"), QStringLiteral("ABCD")}));
}

namespace {

// The chip without option words.
class Hc32PicWindowTest : public Stm32F103WindowTest {};

} // namespace

TEST_F(Hc32PicWindowTest, ProtectionWordsReachFlashWithTheirChecksum)
{
    form->ComboBox2->setCurrentIndex(1);
    form->ComboBox2Change();
    EXPECT_EQ(state.gHc32LockKey, hc32pic::SampleCode());
    EXPECT_EQ(form->EditKey[11]->text(), QStringLiteral("5A"));
    EXPECT_EQ(form->EditKey[22]->text(), QStringLiteral("0C"));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1040), 0x02);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1043), 0xAF);
    // A FLASH with nothing used yet: the used length stays, the checksum fits the bytes.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < state.gFlashUsed; ++i)
        sum += form->HexEditorEx1->GetDataByte(i);
    EXPECT_EQ(state.gFlashChecksum, sum);

    // A typed code stays at level 1; "A" becomes "0A".
    form->EditKey[12]->setText(QStringLiteral("A"));
    form->Edit11Exit(form->EditKey[12]);
    EXPECT_EQ(form->EditKey[12]->text(), QStringLiteral("0A"));
    EXPECT_EQ(state.gHc32LockKey.mid(2, 2), QStringLiteral("0A"));
    form->ComboBox2->setCurrentIndex(2);
    form->ComboBox2Change();
    EXPECT_EQ(state.gHc32LockKey, QString(24, QLatin1Char('0')));
    EXPECT_FALSE(form->EditKey[11]->isEnabled());
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1044), 0xAE);

    // The page follows the FLASH words.
    form->ComboBox2->setCurrentIndex(0);
    form->ShowHc32f4Config();
    EXPECT_EQ(form->ComboBox2->currentIndex(), 2);
}

TEST_F(Hc32PicWindowTest, UserIdClampWithItsWarning)
{
    state.gChipParam42 = 0x3F;
    state.gPicChip.UserIdStart = 0x200000;
    state.gPicChip.UserIdEnd = 0x200007;  // 8 bytes: four edits
    state.gPicConfigArea.Data.assign(16, 0xFF);
    form->User_ID_edt[1]->setText(QStringLiteral("FFFF"));
    form->User_ID_edt[2]->setText(QStringLiteral("0123"));
    form->User_ID_edt[5]->setText(QStringLiteral("FFFF"));  // not in use
    dialogs.answerMessage(MsgResult::Ok);
    form->User_ID1_edt1Exit();
    EXPECT_EQ(form->User_ID_edt[1]->text(), QStringLiteral("3FFF"));
    EXPECT_EQ(form->User_ID_edt[5]->text(), QStringLiteral("FFFF"));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("User ID最大值为:3FFF")});
    EXPECT_EQ(state.gPicConfigArea.Data[0], 0xFF);
    EXPECT_EQ(state.gPicConfigArea.Data[1], 0x3F);
    EXPECT_EQ(state.gPicConfigArea.Data[2], 0x23);
    EXPECT_EQ(state.gPicConfigArea.Data[3], 0x01);
    EXPECT_EQ(state.gPicChip.UserIds[3], 0x01);
    form->Button1Click();
    EXPECT_EQ(form->User_ID_edt[2]->text(), QStringLiteral("3FFF"));
    EXPECT_FALSE(dialogs.anyUnexpected());
}

namespace {

// A PIC16 whose configuration word sits apart from its user IDs, and a K22 part.
const char *kPicDatabase = R"(database PIC8
model PIC16F877A
  flash = 0 3FFF
  eeprom = 4200 42FF
  aux = 400E 400F
  pic_range = 4000 4007
  blank = FF
  param42 = 3F
  option_base = 400E
  option_erased = FF
  word 0 pic=CF pic7=1 pic8=5
    field "OPT0.WDTE" code=2 default=0
      item "看门狗开启"
      item "看门狗关闭"
  word 1 pic=2F
model PIC18F45K22
  flash = 0 7FFF
  aux = 300000 300003
  pic_range = 200000 200007
  blank = FF
  param42 = FF
  option_base = 300000
  option_erased = FF
  word 0 pic=0
  word 1 pic=FF
    field "OPT1.FOSC" code=0 default=1
      item "a"
      item "b"
  word 2 pic=1F
  word 3 pic=3F
)";

class PicWindowTest : public WindowOnDatabaseTest {
protected:
    PicWindowTest() : WindowOnDatabaseTest(kPicDatabase) {}
    QString hexFile(const QByteArray &records)
    {
        const QString name = dir.filePath(QStringLiteral("pic.hex"));
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(records + rectext::hex(1, 0, QByteArray()));
        return name;
    }
    void open(const QString &file)
    {
        form->btnOpenRegionClick(0);
        dialogs.answerFile(file);
        form->btn2Click();
    }
};

} // namespace

// A FLASH file with configuration words, user IDs and EEPROM data: the option bytes and their
// lists follow the words, the user IDs are shown and their step ticked, the EEPROM steps too.
TEST_F(PicWindowTest, FileWithConfigurationAndUserIds)
{
    choose(QStringLiteral("PIC"), QStringLiteral("PIC16F877A"));
    for (int k : {7, 8, 17})
        form->PROchk[k]->setChecked(false);
    open(hexFile(rectext::hex(0, 0x0000, QByteArray::fromHex("8A01"))
                 + rectext::hex(0, 0x4000, QByteArray::fromHex("0100020003000400"))
                 + rectext::hex(0, 0x400E, QByteArray::fromHex("3AFF"))
                 + rectext::hex(0, 0x4200, QByteArray::fromHex("AA00BB00"))));
    EXPECT_EQ(state.gOptionBytes[0], 0x3A);
    EXPECT_EQ(state.gOptionBytes[1], 0x3F);  // the word's high byte under the mask
    EXPECT_EQ(form->ConfigCombos[0]->currentIndex(), 1);  // bit 2 of 3A is clear
    EXPECT_EQ(form->User_ID_edt[1]->text(), QStringLiteral("0001"));
    EXPECT_EQ(form->User_ID_edt[4]->text(), QStringLiteral("0004"));
    EXPECT_TRUE(form->PROchk[17]->isChecked());
    EXPECT_TRUE(form->PROchk[7]->isChecked());
    EXPECT_TRUE(form->PROchk[8]->isChecked());
    // The user-ID check stored them where the image takes them.
    EXPECT_EQ(state.gPicConfigArea.Data[2], 0x02);
    EXPECT_EQ(state.gPicChip.UserIds[6], 0x04);
    EXPECT_FALSE(dialogs.anyUnexpected());

    // A file without user IDs or EEPROM leaves those steps as they are.
    for (int k : {7, 8, 17})
        form->PROchk[k]->setChecked(false);
    open(hexFile(rectext::hex(0, 0x400E, QByteArray::fromHex("3E3F"))));
    EXPECT_EQ(state.gOptionBytes[0], 0x3E);
    EXPECT_EQ(form->ConfigCombos[0]->currentIndex(), 0);
    for (int k : {7, 8, 17})
        EXPECT_FALSE(form->PROchk[k]->isChecked()) << k;
}

// The download takes the user IDs as the page shows them, also when no edit was left: the
// defaults button and a value typed last reach the configuration area with the clamp applied.
TEST_F(PicWindowTest, DownloadTakesTheUserIdsShown)
{
    choose(QStringLiteral("PIC"), QStringLiteral("PIC16F877A"));
    form->Button1Click();
    form->User_ID_edt[2]->setText(QStringLiteral("FFFF"));
    form->User_ID_edt[3]->setText(QStringLiteral("0123"));
    static_cast<IDownloadChecks &>(*form).picUserIdExit();
    const std::vector<std::uint8_t> expected = {0xFF, 0x3F, 0xFF, 0x3F, 0x23, 0x01, 0xFF, 0x3F};
    ASSERT_GE(state.gPicConfigArea.Data.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(state.gPicConfigArea.Data.begin(), state.gPicConfigArea.Data.begin() + 8),
              expected);
    EXPECT_EQ(state.gPicChip.UserIds[4], 0x23);
    EXPECT_EQ(form->User_ID_edt[2]->text(), QStringLiteral("3FFF"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("User ID最大值为:3FFF"));
}

// K22 parts: an erased configuration byte keeps only the bits the chip's image gives it.
TEST_F(PicWindowTest, K22ErasedBytesKeepTheImageBits)
{
    choose(QStringLiteral("PIC"), QStringLiteral("PIC18F45K22"));
    const std::array<std::uint8_t, 4> image = {state.gChip.OptionValues[0], state.gChip.OptionValues[1],
                                               state.gChip.OptionValues[2], state.gChip.OptionValues[3]};
    open(hexFile(rectext::hex(4, 0, QByteArray::fromHex("0030"))
                 + rectext::hex(0, 0x0000, QByteArray::fromHex("FFFF12FF"))));
    EXPECT_EQ(state.gOptionBytes[0], 0xFF);  // byte 0 is never adjusted
    EXPECT_EQ(state.gOptionBytes[1], std::uint8_t(0xFF & image[1]));
    EXPECT_EQ(state.gOptionBytes[2], 0x12);
    EXPECT_EQ(state.gOptionBytes[3], std::uint8_t(0xFF & image[3]));
    EXPECT_FALSE(form->PROchk[17]->isChecked());
}

TEST(PicRules, OptionBytesFromTheArea)
{
    const std::vector<std::uint8_t> area = {0x11, 0xFF, 0x33, 0xFF};
    const std::array<std::uint8_t, 32> offsets = {0, 1, 2, 3, 9};  // offset 9 lies outside
    const std::array<std::uint8_t, 32> values = {0, 0x0F, 0, 0x70, 0};
    std::array<std::uint8_t, 32> out{};
    out[4] = 0x5A;
    hc32pic::OptionBytesFromArea(area, offsets, 5, 0x3F, false, values, out);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[1], 0x3F);  // odd bytes under the high mask
    EXPECT_EQ(out[3], 0x3F);
    EXPECT_EQ(out[4], 0x5A);  // outside the area: kept
    hc32pic::OptionBytesFromArea(area, offsets, 5, 0xFF, true, values, out);
    EXPECT_EQ(out[1], 0x0F);
    EXPECT_EQ(out[3], 0x70);
    EXPECT_EQ(out[2], 0x33);
    // User IDs worth writing: any of the first four words not erased.
    EXPECT_FALSE(hc32pic::UserIdsGiven(std::vector<std::uint8_t>{0xFF, 0x3F, 0xFF, 0x3F}, 0xFF, 0x3F));
    EXPECT_TRUE(hc32pic::UserIdsGiven(std::vector<std::uint8_t>{0xFF, 0x3F, 0xFE, 0x3F}, 0xFF, 0x3F));
    EXPECT_FALSE(hc32pic::UserIdsGiven(std::vector<std::uint8_t>{0x00}, 0xFF, 0x3F));  // too short for a word
}

namespace {

class Hc32OptionWindowTest : public WindowOnDatabaseTest {
protected:
    Hc32OptionWindowTest() : WindowOnDatabaseTest(kHc32Database) {}
};

} // namespace

TEST_F(Hc32OptionWindowTest, OptionListsLiveOnTheProtectionPage)
{
    const int cbb2Items = form->cbb2->count();
    choose(QStringLiteral("HC32"), QStringLiteral("HC32F460KE"));
    ASSERT_EQ(form->gOptionFieldCount, 3);
    EXPECT_EQ(form->ConfigCombos[0], form->ComboBox3);
    EXPECT_EQ(form->ConfigLabels[0], form->ComboBox3Lbl);
    EXPECT_EQ(form->ComboBox3->itemText(1), QStringLiteral("加密,FLASH数据暗文存储"));
    EXPECT_EQ(form->ConfigCombos[1]->parentWidget(), form->ComboBox3->parentWidget());
    EXPECT_EQ(form->ConfigLabels[2]->text(), QStringLiteral("OPT2.SWD"));
    EXPECT_GT(form->ConfigCombos[2]->y(), form->ConfigCombos[1]->y());
    EXPECT_EQ(form->cbb2->count(), cbb2Items);  // the option page's editor is not touched
    EXPECT_EQ(state.gOptionBytes[1] & 0x08, 0x08);
    EXPECT_EQ(state.gOptionBytes[2], 0x5A);

    // Encryption on: the words and option bytes 1 and 2 go into FLASH; every list of the editor
    // shares the encryption list's handler, so a later choice rewrites them.
    form->ComboBox3->setCurrentIndex(1);
    emit form->ComboBox3->activated(1);
    const std::uint8_t expected[6] = {0x63, 0x78, 0x77, 0x40, state.gOptionBytes[1], 0x5A};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(1048 + i), expected[i]) << i;
    form->ConfigCombos[2]->setCurrentIndex(1);
    emit form->ConfigCombos[2]->activated(1);
    EXPECT_EQ(state.gOptionBytes[2], 0xA5);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1053), 0xA5);
    form->ConfigCombos[1]->setCurrentIndex(1);
    emit form->ConfigCombos[1]->activated(1);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1052) & 0x08, 0);

    // The page follows the data: a single-bit list from its byte, the whole-byte list keeps its
    // choice.
    state.gOptionBytes[1] |= 0x08;
    state.gOptionBytes[2] = 0x00;
    form->ShowHc32f4Config();
    EXPECT_EQ(form->ConfigCombos[1]->currentIndex(), 0);
    EXPECT_EQ(form->ConfigCombos[2]->currentIndex(), 1);
    EXPECT_EQ(form->ComboBox3->currentIndex(), 1);
}

// The restored chip's lists past the encryption list are made when the protection page is first
// shown: until then the page's following of the data sets the choices they are made with.
TEST_F(Hc32OptionWindowTest, RestoredListsFollowTheDataBeforeTheyAreMade)
{
    form->FormActivate();
    choose(QStringLiteral("HC32"), QStringLiteral("HC32F460KE"));
    form->ConfigCombos[2]->setCurrentIndex(1);
    emit form->ConfigCombos[2]->activated(1);
    form->FormClose();

    dialogs.shown.clear();
    makeForm();
    form->FormActivate();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.messages().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(form->cbb1->currentText(), QStringLiteral("HC32F460KE"));
    EXPECT_EQ(form->ConfigCombos[1], nullptr);
    EXPECT_EQ(state.gOptionBytes[2], 0xA5);
    state.gOptionBytes[1] &= ~0x08;
    state.gOptionBytes[2] = 0x00;
    form->ShowHc32f4Config();
    form->pgc1->setCurrentWidget(form->HC32Lockts1);
    ASSERT_NE(form->ConfigCombos[1], nullptr);
    EXPECT_EQ(form->ConfigCombos[1]->currentIndex(), 1);  // bit 3 clear
    EXPECT_EQ(form->ConfigCombos[2]->currentIndex(), 1);  // a whole byte keeps its choice
    EXPECT_EQ(form->ConfigLabels[2]->text(), QStringLiteral("OPT2.SWD"));
}

// The window closed (its close button, or log-out) while a code byte is still being typed: the
// settings keep what the field shows, as a click elsewhere first would have, and the next start
// shows it again.
TEST_F(Hc32OptionWindowTest, CodeByteBeingTypedAtCloseIsKept)
{
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    choose(QStringLiteral("HC32"), QStringLiteral("HC32F460KE"));
    form->pgc1->setCurrentWidget(form->HC32Lockts1);
    form->ComboBox2->setCurrentIndex(1);
    emit form->ComboBox2->activated(1);
    ASSERT_EQ(state.gHc32LockKey, hc32pic::SampleCode());
    QLineEdit *byte0 = form->EditKey[11];
    byte0->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(byte0->hasFocus());
    byte0->selectAll();
    QTest::keyClicks(byte0, QStringLiteral("c"));
    ASSERT_EQ(byte0->text(), QStringLiteral("C"));
    form->close();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.messages().join(u'|').toStdString();
    EXPECT_EQ(state.gHc32LockKey, QStringLiteral("0C") + hc32pic::SampleCode().mid(2));

    makeForm();
    form->FormActivate();
    EXPECT_EQ(form->EditKey[11]->text(), QStringLiteral("0C"));
    EXPECT_EQ(state.gHc32LockKey, QStringLiteral("0C") + hc32pic::SampleCode().mid(2));
}
