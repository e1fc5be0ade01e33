// Chip families: the family from a stored model, the model list of a database, the look-up of
// a model's worksheet and the family list.
#include "ChipSheets.h"

#include "mainwindow/ChipFamilies.h"
#include "mainwindow/MainWindow.h"

#include "platform/Dialogs.h"

#include <QComboBox>
#include <gtest/gtest.h>

using namespace chipsheets;
using platform::ScriptedDialogs;

// Each row runs one stored model through FamilyFromStoredModel and compares the whole result: the
// three prefixes, the database file name, the list index and the name to look up afterwards.
TEST(ChipFamilies, FamilyFromStoredModel)
{
    // listIndex does not identify a family by itself: the STM32 and SWM rows both expect 0.
    struct Case {
        const char *model;
        const char *family, *family2, *family3, *file;
        int listIndex;
        // The name to search for in the database, which can differ from the stored one. An empty
        // model becomes STM32F030x4, and MM32 names may lose their 11th character: MM32F103RBnT
        // gives MM32F103RBT, while in MM32F031n the 'n' is the 9th character and stays. The 'F'
        // that matters for an 'm' is not the one right before it: MM32F031K6mT drops the 'm',
        // MM32L073PFmT keeps it.
        const char *lookFor;
    } cases[] = {
        {"STM32F103C8", "STM32", "", "", "system_STM32.kfl", 0, "STM32F103C8"},
        {"", "STM32", "", "", "system_STM32.kfl", 0, "STM32F030x4"},
        {"GD32F450ZK", "GD32", "", "", "system_GD32.kfl", 1, "GD32F450ZK"},
        {"AT32F403ACGT7", "AT32", "", "", "system_AT32.kfl", 14, "AT32F403ACGT7"},
        {"ATmega328P", "AT", "AVR8", "", "system_AVR8.kfl", 21, "ATmega328P"},
        {"ATtiny13A", "AT", "AVR8", "", "system_AVR8.kfl", 21, "ATtiny13A"},
        {"AT90CAN128", "AT", "AVR8", "", "system_AVR8.kfl", 21, "AT90CAN128"},
        {"HA18F2550", "PIC", "HA", "", "system_PIC8.kfl", 25, "HA18F2550"},
        {"PIC16F1509", "PIC", "HA", "", "system_PIC8.kfl", 25, "PIC16F1509"},
        {"N76E003", "N76E", "MS51", "ML51", "system_N76E.kfl", 6, "N76E003"},
        {"MS51FB9AE", "N76E", "MS51", "ML51", "system_N76E.kfl", 6, "MS51FB9AE"},
        {"MS17F1234", "MS16", "MS17", "", "system_MSMG.kfl", 18, "MS17F1234"},
        {"MG17F2345", "MG17", "", "", "system_MSMG.kfl", 19, "MG17F2345"},
        {"LPC1768", "LPC", "", "", "system_LPC.kfl", 11, "LPC1768"},
        {"SWM181CBT6", "SWM", "", "", "system_SWM.kfl", 0, "SWM181CBT6"},
        {"CKS32F103", "CKS32", "", "", "system_CKS32.kfl", 24, "CKS32F103"},
        // The MM32 name rule: the 11th character goes when it is 'n' or 'q', or 'm' after an 'F'.
        {"MM32F103RBnT", "MM32", "", "", "system_MM32.kfl", 3, "MM32F103RBT"},
        {"MM32F103RBqT", "MM32", "", "", "system_MM32.kfl", 3, "MM32F103RBT"},
        {"MM32F031K6mT", "MM32", "", "", "system_MM32.kfl", 3, "MM32F031K6T"},
        {"MM32L073PFmT", "MM32", "", "", "system_MM32.kfl", 3, "MM32L073PFmT"},
        {"MM32F031n", "MM32", "", "", "system_MM32.kfl", 3, "MM32F031n"},
        {"MM32F103RBn", "MM32", "", "", "system_MM32.kfl", 3, "MM32F103RB"},
    };
    // No row expects any of these values, so a field carried over from the previous family fails
    // the comparison. The STM32 rows, for example, need X and Y replaced by empty prefixes.
    const TFamilyIdentity previous{QStringLiteral("CC25"), QStringLiteral("X"), QStringLiteral("Y"),
                                   QStringLiteral("system_CC25.kfl")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const TFamilyFromModel r = FamilyFromStoredModel(QString::fromLatin1(c.model), previous);
        EXPECT_TRUE(r.Matched);
        EXPECT_EQ(r.Identity.Family, QLatin1String(c.family));
        EXPECT_EQ(r.Identity.Family2, QLatin1String(c.family2));
        EXPECT_EQ(r.Identity.Family3, QLatin1String(c.family3));
        EXPECT_EQ(r.Identity.DbFileName, QLatin1String(c.file));
        EXPECT_EQ(r.ListIndex, c.listIndex);
        EXPECT_EQ(r.Model, QLatin1String(c.lookFor));
    }
}

// Without a match the result is a mixture: the family and file name come from the previous
// identity, the other two prefixes are emptied, and the model text is handed back unchanged.
TEST(ChipFamilies, UnknownAndNm1ModelsKeepThePreviousFamily)
{
    const TFamilyIdentity previous{QStringLiteral("CC25"), QStringLiteral("X"), QStringLiteral("Y"),
                                   QStringLiteral("system_CC25.kfl")};
    // NM1120 belongs to a listed family that has no prefixes, XYZ123 to none, and at32f403 shows
    // that prefixes are compared with letter case.
    for (const char *model : {"NM1120", "XYZ123", "at32f403"}) {
        SCOPED_TRACE(model);
        const TFamilyFromModel r = FamilyFromStoredModel(QString::fromLatin1(model), previous);
        EXPECT_FALSE(r.Matched);
        EXPECT_EQ(r.Identity.Family, QStringLiteral("CC25"));
        EXPECT_EQ(r.Identity.DbFileName, QStringLiteral("system_CC25.kfl"));
        // The second and third prefixes are cleared first.
        EXPECT_TRUE(r.Identity.Family2.isEmpty());
        EXPECT_TRUE(r.Identity.Family3.isEmpty());
        EXPECT_EQ(r.Model, QString::fromLatin1(model));
    }
}

TEST(ChipFamilies, TableAndSheetFilter)
{
    // Adding or removing a family row means changing this count too.
    ASSERT_EQ(ChipFamilyTable().size(), 32u);
    const TChipFamilyRow *swm = FamilyByListText(QStringLiteral("SWM Family"));
    ASSERT_NE(swm, nullptr);
    EXPECT_STREQ(swm->Code, "SWM");
    const TChipFamilyRow *nm1 = FamilyByListText(QStringLiteral("NM1 Family"));
    ASSERT_NE(nm1, nullptr);
    // The family can be chosen from the list but has no prefix to match, which is why a stored
    // NM1120 finds no family.
    EXPECT_TRUE(nm1->Prefixes.empty());
    EXPECT_EQ(FamilyByListText(QStringLiteral("swm family")), nullptr);

    const TFamilyIdentity n76e{QStringLiteral("N76E"), QStringLiteral("MS51"), QStringLiteral("ML51"), {}};
    // The third prefix is empty and must count as absent. Every string starts with an empty one,
    // so taking it literally would list STM32F103 under AVR as well.
    const TFamilyIdentity avr{QStringLiteral("AT"), QStringLiteral("AVR8"), {}, {}};
    struct Case {
        const TFamilyIdentity *family;
        const char *sheet;
        bool listed;
    } cases[] = {
        {&n76e, "N76E003", true}, {&n76e, "MS51FB9AE", true}, {&n76e, "ML51PC0AE", true},
        {&n76e, "N76E616", true}, {&n76e, "MG51", false},     {&avr, "ATmega328P", true},
        // The AVR family compares two characters: an AT32 sheet in its database is listed too.
        {&avr, "AT32F403", true}, {&avr, "STM32F103", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SheetMatchesFamily(QString::fromLatin1(c.sheet), *c.family), c.listed) << c.sheet;
}

namespace {

// Runs a real window against a temporary chip folder and scripted dialogs. The dialogs are
// installed before the window is built and removed after it is destroyed, so the window never
// outlives them.
class FamilyWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.reset();
        platform::setDialogs(&dialogs);
        form = std::make_unique<TForm1>(state);
    }
    void TearDown() override
    {
        form.reset();
        platform::setDialogs(nullptr);
    }
    QStringList models() const
    {
        QStringList out;
        for (int i = 0; i < form->cbb1->count(); ++i)
            out << form->cbb1->itemText(i);
        return out;
    }

    ChipFolder folder;
    ScriptedDialogs dialogs;
    AppState state;
    // Built on state, so it is declared after it: members are destroyed in reverse order.
    std::unique_ptr<TForm1> form;
};

// The STM32 sheet sits third on purpose, so that sheet numbers and model list rows drift apart.
// SWM320VET7 is sheet 3 in the book but row 2 in the list, because the filter skips sheet 2.
Book swmDatabase()
{
    Book b;
    for (const char *name : {"SWM181CBT6", "SWM190RBT6", "STM32F103C8", "SWM320VET7"})
        addGenericSheet(b, QString::fromLatin1(name));
    return b;
}

} // namespace

TEST_F(FamilyWindowTest, ChoosingTheFamilyListsItsModels)
{
    folder.chip(QStringLiteral("system_SWM.kfl"), swmDatabase());
    form->cbb4->setCurrentIndex(0);
    // Setting the index from code does not emit activated, so the signal is sent by hand to test
    // the connection as a user's choice would.
    emit form->cbb4->activated(0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(state.gChipFamily, QStringLiteral("SWM"));
    EXPECT_EQ(state.gChipDbFileName, QStringLiteral("system_SWM.kfl"));
    EXPECT_EQ(models(), (QStringList{QStringLiteral("SWM181CBT6"), QStringLiteral("SWM190RBT6"),
                                     QStringLiteral("SWM320VET7")}));
    EXPECT_EQ(state.gChipIndex, 0);
}

TEST_F(FamilyWindowTest, FamilyListReportsAMissingDatabase)
{
    // A leftover item shows that the model list is emptied even when the database cannot be
    // opened.
    form->cbb1->addItem(QStringLiteral("OLD"));
    form->cbb4->setCurrentIndex(0);
    form->cbb4Change();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("文件丢失!"));
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(form->cbb1->count(), 0);
}

TEST_F(FamilyWindowTest, ChipFolderNameIsMatchedWithoutCase)
{
    // The rename matters where file names are case-sensitive; elsewhere either spelling opens the
    // folder.
    QDir(folder.exeDir()).rename(QStringLiteral("chip"), QStringLiteral("Chip"));
    folder.put(QStringLiteral("Chip/system_SWM.kfl"), swmDatabase());
    form->cbb4->setCurrentIndex(0);
    form->cbb4Change();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(form->cbb1->count(), 3);
}

// One window serves all rows, so the lower-case row runs with SWM already chosen by the rows
// before it. Moved to the front, it would lose that starting point.
TEST_F(FamilyWindowTest, StoredModelSelectsFamilyAndIndex)
{
    folder.chip(QStringLiteral("system_SWM.kfl"), swmDatabase());
    struct Case {
        const char *stored;
        // Row in the filtered model list, or -1 when no name matches exactly. A miss still fills
        // the list and shows no box.
        int index;
    } cases[] = {{"SWM190RBT6", 1}, {"SWM320VET7", 2}, {"swm190rbt6", -1}, {"SWM999", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        const QString settings = folder.put(QStringLiteral("system32.bck"), settingsBook(QString::fromLatin1(c.stored)));
        form->SelectFamilyFromProject(settings);
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_EQ(state.gChipFamily, QStringLiteral("SWM"));
        EXPECT_EQ(form->cbb4->currentText(), QStringLiteral("SWM Family"));
        EXPECT_EQ(form->cbb1->count(), 3);
        EXPECT_EQ(state.gChipIndex, c.index);
    }
}

TEST_F(FamilyWindowTest, EmptyStoredModelFallsBackToStm32F030x4)
{
    Book stm32;
    addGenericSheet(stm32, QStringLiteral("STM32F030x4"));
    addGenericSheet(stm32, QStringLiteral("STM32F030x6"));
    folder.chip(QStringLiteral("system_STM32.kfl"), stm32);
    const QString settings = folder.put(QStringLiteral("system32.bck"), settingsBook(QString()));
    form->SelectFamilyFromProject(settings);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(state.gChipFamily, QStringLiteral("STM32"));
    EXPECT_EQ(state.gChipIndex, 0);
    EXPECT_EQ(form->cbb1->itemText(state.gChipIndex), QStringLiteral("STM32F030x4"));
}

TEST_F(FamilyWindowTest, MissingSettingsOrDatabase)
{
    // Unlike a choice in the family list, which empties the models when the database is missing,
    // this path must leave them alone.
    form->cbb1->addItem(QStringLiteral("KEPT"));
    form->SelectFamilyFromProject(QDir(folder.exeDir()).filePath(QStringLiteral("system32.bck")));
    ASSERT_EQ(dialogs.messages(), QStringList{QStringLiteral("文件丢失!")});
    EXPECT_EQ(state.gChipIndex, 0);

    // The settings name a model whose database is not shipped: the list keeps its items.
    const QString settings = folder.put(QStringLiteral("system32.bck"), settingsBook(QStringLiteral("GD32F450ZK")));
    form->SelectFamilyFromProject(settings);
    // Messages add up over the test: one for the missing settings, one for the missing database.
    EXPECT_EQ(dialogs.messages().size(), 2);
    EXPECT_EQ(dialogs.shown.back().caption, QStringLiteral("错误"));
    // The family has already moved to GD32 although its database could not be opened, so state and
    // model list disagree here.
    EXPECT_EQ(state.gChipFamily, QStringLiteral("GD32"));
    EXPECT_EQ(form->cbb1->count(), 1);
    EXPECT_EQ(state.gChipIndex, 0);
    // GD32's list index is beyond the family list's one item: no selection.
    EXPECT_EQ(form->cbb4->currentIndex(), -1);
}

TEST_F(FamilyWindowTest, SheetLookUpRefusesAMissingModel)
{
    const QString db = folder.chip(QStringLiteral("system_SWM.kfl"), swmDatabase());
    // Counts every sheet of the book, including the STM32 one that the model list leaves out.
    EXPECT_EQ(form->FindChipSheetIndex(db, QStringLiteral("SWM320VET7")), 3);
    EXPECT_EQ(form->XLS().SheetCount(), 4);  // left loaded for the loader
    EXPECT_TRUE(dialogs.shown.empty());

    // Letter case counts; the first sheet is never taken in its place.
    EXPECT_EQ(form->FindChipSheetIndex(db, QStringLiteral("swm320vet7")), -1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("swm320vet7")));
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("错误"));

    // A missing file gives the same -1 as a missing model; the text of the box tells them apart.
    EXPECT_EQ(form->FindChipSheetIndex(QDir(folder.exeDir()).filePath(QStringLiteral("chip/none.kfl")),
                                       QStringLiteral("SWM320VET7")),
              -1);
    EXPECT_EQ(dialogs.shown.back().text, QStringLiteral("文件丢失!"));
    // A refused look-up loads nothing.
    EXPECT_FALSE(form->LoadChipRecord(db, -1));
}
