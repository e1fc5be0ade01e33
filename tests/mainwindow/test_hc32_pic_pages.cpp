// HC32F4 protection words and code, PIC user IDs: pattern tables both ways, the sample code,
// code byte normalisation, the user-ID count, clamp and byte layout (short areas too), and in
// the window the FLASH words with their checksum and the user-ID warning.
#include "mainwindow/ChipDatabase.h"
#include "mainwindow/Hc32PicRules.h"
#include "WindowOnDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

const char *kDatabase = R"(database STM32
model STM32F103C8
  flash = 8000000 800FFFF
  blank = FF
  pages = 64 1024
)";

class Hc32PicWindowTest : public WindowOnDatabaseTest {
protected:
    Hc32PicWindowTest() : WindowOnDatabaseTest(kDatabase) {}
    void SetUp() override
    {
        WindowOnDatabaseTest::SetUp();
        choose(QStringLiteral("STM32"), QStringLiteral("STM32F103C8"));
    }
};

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
