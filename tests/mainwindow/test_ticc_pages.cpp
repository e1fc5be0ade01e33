// TI CC pages: the page range rule (negative and too-large pages refused), the used length
// after a bootloader, and in the window an application then a bootloader, the lock bytes of the
// file, and the range button.
#include "fileimport/DataFileWriters.h"
#include "mainwindow/ChipDatabase.h"
#include "FamilyDatabases.h"
#include "WindowOnDatabase.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/TiccRules.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using platform::MsgResult;
using platform::ScriptedDialogs;

TEST(TiccRules, PageRange)
{
    struct Case { const char *first, *last; bool ok; int a, b; };
    for (const Case &c : {Case{"0", "14", true, 0, 14}, Case{"3", "2", true, 3, 2}, Case{"126", "126", true, 126, 126},
                          Case{"-1", "5", false, 0, 0}, Case{"2", "-3", false, 0, 0}, Case{"0", "127", false, 0, 0},
                          Case{"x", "5", false, 0, 0}, Case{"", "5", false, 0, 0}}) {
        SCOPED_TRACE(std::string(c.first) + ".." + c.last);
        const auto r = ticcrules::PageRange(QString::fromLatin1(c.first), QString::fromLatin1(c.last), 126);
        ASSERT_EQ(bool(r), c.ok);
        if (r) {
            EXPECT_EQ(r->first, c.a);
            EXPECT_EQ(r->second, c.b);
        }
    }
}

TEST(TiccRules, UsedAfterBootloader)
{
    EXPECT_EQ(ticcrules::UsedAfterBootloader(4096, 20480), (std::pair<unsigned, unsigned>{20480, 20480}));
    EXPECT_EQ(ticcrules::UsedAfterBootloader(30000, 20480), (std::pair<unsigned, unsigned>{30000, 30000}));
    EXPECT_EQ(ticcrules::UsedAfterBootloader(0, 0), (std::pair<unsigned, unsigned>{0, 0}));
}

namespace {

class TiccWindowTest : public WindowOnDatabaseTest {
protected:
    TiccWindowTest() : WindowOnDatabaseTest(kTiccDatabase) {}
    void SetUp() override
    {
        WindowOnDatabaseTest::SetUp();
        choose(QStringLiteral("CC25"), QStringLiteral("CC2530F32"));
    }
    QString hexFile(const QString &name, std::uint32_t start, std::uint32_t length, std::uint8_t value)
    {
        const std::vector<std::uint8_t> data(length, value);
        const QString f = dir.filePath(name);
        SaveIntelHexFile(f, data.data(), start, length);
        return f;
    }
};

} // namespace

TEST_F(TiccWindowTest, ApplicationThenBootloaderKeepsTheUsedLength)
{
    ASSERT_EQ(state.gChipFamily, QStringLiteral("CC25"));
    dialogs.answerFile(hexFile(QStringLiteral("app.hex"), 0, 20480, 0x11));
    form->TICCOpenAPPFileClick();
    ASSERT_EQ(state.gFlashUsed, 20480u);
    EXPECT_EQ(state.gDataFileName, QStringLiteral("app.hex"));
    dialogs.answerFile(hexFile(QStringLiteral("boot.hex"), 0, 4096, 0x22));
    form->TICCOpenBTFileClick();
    EXPECT_EQ(state.gFlashUsed, 20480u);
    EXPECT_EQ(state.gFlashChecksum, 4096u * 0x22 + 16384u * 0x11);
    EXPECT_EQ(state.gDataFileName, QStringLiteral("app.hex"));
    // A bootloader larger than the application raises the used length.
    dialogs.answerFile(hexFile(QStringLiteral("big.hex"), 0, 24576, 0x33));
    form->TICCOpenBTFileClick();
    EXPECT_EQ(state.gFlashUsed, 24576u);
    EXPECT_EQ(form->gAppFlashUsed, 24576u);
    // The application's lock bytes lock the debug interface (the page said unlocked): that one
    // box, and no other.
    ASSERT_EQ(dialogs.messages().size(), 1) << dialogs.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(dialogs.messages()[0].contains(QStringLiteral("读保护设置已按文件内容改为:芯片加密")));
}

TEST_F(TiccWindowTest, LockBytesOfTheFileComeBackWhenTheStepIsUnticked)
{
    std::vector<std::uint8_t> data(0x8000, 0xFF);
    data[0] = 0x01;
    for (int i = 0; i < 16; ++i)
        data[0x8000 - 16 + std::size_t(i)] = std::uint8_t(0xF0 + i);
    const QString f = dir.filePath(QStringLiteral("locked.hex"));
    SaveIntelHexFile(f, data.data(), 0, 0x8000);
    dialogs.answerFile(f);
    form->TICCOpenAPPFileClick();
    EXPECT_EQ(state.gTiccLockBits[15], 0xFF & 0x7F);   // bit 7 cleared whatever the file held
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x7FFF), 0xFF);  // the FLASH keeps the file's byte
    // The user changes the lock bytes, then unticks the step: the file's bytes come back.
    for (int i = 0; i < 16; ++i)
        form->HexEditorEx1->SetDataByte(0x8000 - 16 + i, 0x00);
    form->PROchk[13]->setChecked(false);
    form->PROchk13Click();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x8000 - 16 + i), 0xF0 + i) << i;
    std::uint32_t sum = 0;
    for (std::uint8_t b : data)
        sum += b;
    EXPECT_EQ(state.gFlashChecksum, sum);
}

TEST_F(TiccWindowTest, RangeButton)
{
    ASSERT_GE(form->gTiccPageChecks.size(), 15u);
    form->FLEdit1->setText(QStringLiteral("3"));
    form->FLEdit2->setText(QStringLiteral("5"));
    form->FLBitBtn2Click();
    form->FLBitBtn4Click();
    for (std::size_t p = 0; p < form->gTiccPageChecks.size(); ++p)
        EXPECT_EQ(form->gTiccPageChecks[p]->isChecked(), p >= 3 && p <= 5) << p;
    for (const char *bad : {"-1", "99"}) {
        dialogs.answerMessage(MsgResult::Ok);
        form->FLEdit1->setText(QString::fromLatin1(bad));
        form->FLBitBtn4Click();
    }
    EXPECT_EQ(dialogs.messages(), QStringList({QStringLiteral("你所填写的页数,已超出芯片的最大页数!"),
                                               QStringLiteral("你所填写的页数,已超出芯片的最大页数!")}));
    form->FLBitBtn1Click();
    for (QCheckBox *b : form->gTiccPageChecks)
        EXPECT_TRUE(b->isChecked());
}

// The lock page hands the focus to its first page box when it is shown, after the lock list was
// chosen or closed and after a click on the boxes' background, so the wheel moves through them.
TEST_F(TiccWindowTest, LockPageKeepsTheFocusOnItsFirstBox)
{
    form->pgc1->setTabVisible(form->pgc1->indexOf(form->TICCts1), true);
    form->pgc1->setCurrentWidget(form->ts1);
    form->FLEdit1->setFocus();
    form->pgc1->setCurrentWidget(form->TICCts1);
    EXPECT_EQ(form->focusWidget(), form->FLCheckBox1);

    form->FLEdit1->setFocus();
    emit form->TICClockCBB1->activated(1);
    EXPECT_EQ(form->focusWidget(), form->FLCheckBox1);

    form->FLEdit1->setFocus();
    QTest::mouseClick(form->FLScrollBox1->viewport(), Qt::LeftButton);
    EXPECT_EQ(form->focusWidget(), form->FLCheckBox1);

    // Elsewhere the lock list leaves the focus alone.
    form->pgc1->setCurrentWidget(form->ts1);
    form->FLEdit1->setFocus();
    emit form->TICClockCBB1->activated(0);
    EXPECT_EQ(form->focusWidget(), form->FLEdit1);
}
