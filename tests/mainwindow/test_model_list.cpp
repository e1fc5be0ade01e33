// The family and model lists as a user meets them: the model shown is always the model the
// window is configured for (a family picked again, its model list closed with Escape, with
// Return, with no drop-down, a missing database), and the family list offers every family whose
// database is in the chip folder.
#include "WindowOnDatabase.h"

#include "mainwindow/ChipDatabase.h"
#include "mainwindow/ChipFamilies.h"

#include <QAbstractItemView>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace {

const char *kSwm = R"(database SWM
model SWM050
  flash = 0 1FFF
  blank = FF
  pages = 16 512
model SWM181CBT6
  flash = 0 1FFFF
  blank = FF
  pages = 256 512
model SWM320VET7
  flash = 0 7FFFF
  blank = FF
  pages = 128 4096
)";

void writeDatabase(const QString &exeDir, const char *source)
{
    const chipdb::TChipDbSource db = chipdb::ParseChipDbSource(QString::fromUtf8(source), QStringLiteral("t.chip"));
    chipdb::WriteChipDatabase(db.Book, exeDir + QStringLiteral("/chip/system_") + db.FileCode + QStringLiteral(".kfl"));
}

class ModelListTest : public WindowOnDatabaseTest {
protected:
    ModelListTest() : WindowOnDatabaseTest(kSwm) {}

    // The window on the screen, started (no settings file: its two messages are forgotten).
    void showStarted()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        settle();
        ASSERT_TRUE(form->activated());
        dialogs.shown.clear();
    }
    // The family picked in the family list of the shown window: its model list drops down.
    void pickFamilyShown(const QString &listText)
    {
        const int i = form->cbb4->findText(listText);
        ASSERT_GE(i, 0);
        form->cbb4->setCurrentIndex(i);
        emit form->cbb4->activated(i);
        ASSERT_TRUE(form->cbb1->view()->isVisible());
    }
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    void expectConfigured(const QString &model, std::int32_t flashBytes)
    {
        EXPECT_EQ(form->cbb1->currentText(), model);
        EXPECT_EQ(state.gChipModelName, model);
        EXPECT_EQ(form->gLastChipModel, model);
        EXPECT_EQ(state.gFlashSize, flashBytes);
        EXPECT_EQ(form->DEVLabel1->text(), QStringLiteral("FLASH大小: %1 字节").arg(flashBytes));
    }
};

} // namespace

TEST_F(ModelListTest, ListClosedWithoutAPickKeepsTheConfiguredChipAndItsData)
{
    writeDatabase(dir.filePath(QStringLiteral("exe")),
                  "database LPC\nmodel LPC1768\n  flash = 0 7FFFF\n  blank = FF\n  pages = 30 4096\n");
    form->FillFamilyList();
    showStarted();

    // No chip configured yet (a first start): the list's first model is configured.
    pickFamilyShown(QStringLiteral("SWM Family"));
    QTest::keyClick(form->cbb1->view(), Qt::Key_Escape);
    settle();
    expectConfigured(QStringLiteral("SWM050"), 0x2000);

    // A chip with edited data; the family picked again, the same or another, and its model
    // list closed with Escape or a click elsewhere: the chip, its family and its data stay.
    choose(QStringLiteral("SWM"), QStringLiteral("SWM320VET7"));
    form->pgc1->setCurrentWidget(form->ts3);
    form->pgc3->setCurrentWidget(form->ts6);
    form->HexEditorEx1->SetDataByte(0x40, 0x5A);
    form->HexEditorEx1->SetSelStart(0x40);
    form->HexEditorChange(0);
    ASSERT_EQ(state.gFlashUsed, 0x41u);
    const std::uint32_t sum = state.gFlashChecksum;
    struct Case {
        const char *family;
        bool escape;
    };
    for (const Case &c : {Case{"SWM Family", true}, Case{"NXP LPC Family", true}, Case{"SWM Family", false},
                          Case{"NXP LPC Family", false}}) {
        SCOPED_TRACE(std::string(c.family) + (c.escape ? " Escape" : " click elsewhere"));
        form->mmo1->clear();
        pickFamilyShown(QString::fromLatin1(c.family));
        if (c.escape)
            QTest::keyClick(form->cbb1->view(), Qt::Key_Escape);
        else
            form->cbb1->hidePopup();
        settle();
        EXPECT_FALSE(form->cbb1->view()->isVisible());
        expectConfigured(QStringLiteral("SWM320VET7"), 0x80000);
        EXPECT_EQ(form->cbb4->currentText(), QStringLiteral("SWM Family"));
        EXPECT_EQ(state.gChipFamily, QStringLiteral("SWM"));
        EXPECT_EQ(form->cbb1->count(), 3);
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x40), 0x5A);
        EXPECT_EQ(state.gFlashUsed, 0x41u);
        EXPECT_EQ(state.gFlashChecksum, sum);
        EXPECT_FALSE(form->mmo1->toPlainText().contains(QStringLiteral("原有数据已清空")));
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.messages().join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(ModelListTest, ClosedWhileTheModelListIsOpenKeepsTheChipAndDataForTheNextStart)
{
    // Log-out (the window closed) while the model list of a family picked again is open: the
    // settings name the chip configured, and the next start has it with its data.
    writeDatabase(dir.filePath(QStringLiteral("exe")),
                  "database LPC\nmodel LPC1768\n  flash = 0 7FFFF\n  blank = FF\n  pages = 30 4096\n");
    form->FillFamilyList();
    showStarted();
    choose(QStringLiteral("SWM"), QStringLiteral("SWM181CBT6"));
    form->pgc1->setCurrentWidget(form->ts3);
    form->pgc3->setCurrentWidget(form->ts6);
    form->HexEditorEx1->SetDataByte(0x10, 0xA5);
    form->HexEditorEx1->SetSelStart(0x10);
    form->HexEditorChange(0);
    pickFamilyShown(QStringLiteral("NXP LPC Family"));
    form->close();
    settle();

    makeForm();
    showStarted();
    expectConfigured(QStringLiteral("SWM181CBT6"), 0x20000);
    EXPECT_EQ(form->cbb4->currentText(), QStringLiteral("SWM Family"));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0x10), 0xA5);
    EXPECT_EQ(state.gFlashUsed, 0x11u);
    EXPECT_FALSE(form->mmo1->toPlainText().contains(QStringLiteral("无法恢复")));
}

TEST_F(ModelListTest, ModelPickedWithReturnIsConfiguredAlone)
{
    showStarted();
    choose(QStringLiteral("SWM"), QStringLiteral("SWM050"));
    state.gProgrammerPresent = true;  // the configuring lines are logged
    pickFamilyShown(QStringLiteral("SWM Family"));
    form->mmo1->clear();
    QAbstractItemView *view = form->cbb1->view();
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    expectConfigured(QStringLiteral("SWM181CBT6"), 0x20000);
    // Only the picked model was configured: no detour through the first one.
    EXPECT_FALSE(form->mmo1->toPlainText().contains(QStringLiteral("SWM050")));
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("SWM181CBT6配置完成!")));
}

TEST_F(ModelListTest, ModelChangedOnTheDataPageCountsNoData)
{
    // The editors are reloaded with the new chip's blank buffers while the FLASH page shows:
    // that is no edit, so nothing is counted as used (the image would carry one blank byte).
    showStarted();
    choose(QStringLiteral("SWM"), QStringLiteral("SWM050"));
    form->pgc1->setCurrentWidget(form->ts3);
    form->pgc3->setCurrentWidget(form->ts6);
    settle();
    choose(QStringLiteral("SWM"), QStringLiteral("SWM181CBT6"));
    settle();
    EXPECT_EQ(state.gFlashUsed, 0u);
    EXPECT_EQ(state.gFlashChecksum, 0u);
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 0 字节"));
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x00"));
    EXPECT_TRUE(form->gTrackEdits);  // edits by the user are counted again
}

TEST_F(ModelListTest, FamilyChosenWithoutDropDownOrDatabase)
{
    choose(QStringLiteral("SWM"), QStringLiteral("SWM320VET7"));
    // A hidden window has no drop-down to close: the list's first model is configured at once.
    form->cbb4->setCurrentIndex(0);
    form->cbb4Change();
    expectConfigured(QStringLiteral("SWM050"), 0x2000);
    // The close-up of a list whose model is shown changes nothing.
    form->cbb1CloseUp();
    expectConfigured(QStringLiteral("SWM050"), 0x2000);

    // The database gone: the list is empty and no model is left chosen (a download refuses).
    ASSERT_TRUE(QFile::remove(form->chipDatabasePath()));
    form->cbb4Change();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("文件丢失!"));
    EXPECT_EQ(form->cbb1->count(), 0);
    EXPECT_TRUE(form->gLastChipModel.isEmpty());
    EXPECT_TRUE(state.gChipModelName.isEmpty());
}

TEST_F(ModelListTest, FamilyListOffersEveryFamilyWithADatabase)
{
    const QString exe = dir.filePath(QStringLiteral("exe"));
    writeDatabase(exe, "database LPC\nmodel LPC1768\n  flash = 0 7FFFF\n  blank = FF\n  pages = 30 4096\n");
    writeDatabase(exe, "database AVR8\nmodel ATmega328P\n  flash = 0 7FFF\n  eeprom = 0 3FF\n  blank = FF\n"
                       "  pages = 256 128\n");
    writeDatabase(exe, "database NRF5\nmodel NRF52832\n  flash = 0 7FFFF\n  blank = FF\n  pages = 128 4096\n");
    makeForm();
    QStringList texts;
    for (int i = 0; i < form->cbb4->count(); ++i)
        texts << form->cbb4->itemText(i);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("SWM Family"), QStringLiteral("NRF5 Family"),
                                  QStringLiteral("NXP LPC Family"), QStringLiteral("AVR 8bit Family")}));
    EXPECT_EQ(form->cbb4->currentIndex(), -1);

    // A stored model selects its family by the family's text.
    form->SelectFamilyFromProjectModel(QStringLiteral("LPC1768"));
    EXPECT_EQ(form->cbb4->currentText(), QStringLiteral("NXP LPC Family"));
    EXPECT_EQ(state.gChipFamily, QStringLiteral("LPC"));
    form->SelectFamilyFromProjectModel(QStringLiteral("SWM181CBT6"));
    EXPECT_EQ(form->cbb4->currentText(), QStringLiteral("SWM Family"));
    // A family whose database is absent shows no family.
    form->SelectFamilyFromProjectModel(QStringLiteral("STM32F103C8"));
    EXPECT_EQ(form->cbb4->currentIndex(), -1);
    dialogs.shown.clear();

    // Each listed family chosen in the list lists and configures its models.
    struct Pick {
        const char *listText, *family, *model;
        std::int32_t flashBytes;
    };
    for (const Pick &p : {Pick{"AVR 8bit Family", "AT", "ATmega328P", 0x8000},
                          Pick{"NXP LPC Family", "LPC", "LPC1768", 0x80000},
                          Pick{"NRF5 Family", "NRF5", "NRF52832", 0x80000},
                          Pick{"SWM Family", "SWM", "SWM050", 0x2000}}) {
        SCOPED_TRACE(p.listText);
        form->cbb4->setCurrentIndex(form->cbb4->findText(QString::fromLatin1(p.listText)));
        form->cbb4Change();
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_EQ(state.gChipFamily, QLatin1String(p.family));
        expectConfigured(QLatin1String(p.model), p.flashBytes);
    }
    EXPECT_EQ(state.gChipFamily2, QString());
}

TEST(ChipFamilyList, SwmFirstThenTableOrder)
{
    const QStringList present{QStringLiteral("system_PIC8.kfl"), QStringLiteral("system_STM32.kfl"),
                              QStringLiteral("system_MSMG.kfl"), QStringLiteral("system_SWM.kfl"),
                              QStringLiteral("system_GD32.kfl")};
    const QStringList texts = FamilyListTexts([&](const QString &f) { return present.contains(f); });
    // MS16 and MG17 share one database; SWM is listed once, first.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("SWM Family"), QStringLiteral("STM32 Family"),
                                  QStringLiteral("GD32 Family"), QStringLiteral("MS16/MS17 Family"),
                                  QStringLiteral("MG17 Family"), QStringLiteral("PIC 8bit Family")}));
    EXPECT_EQ(FamilyListTexts([](const QString &) { return false; }), QStringList{QStringLiteral("SWM Family")});
}
