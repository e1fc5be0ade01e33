// Choosing a chip model in the window: every family's setup (steps, captions, pages, regions,
// page lists, serial address), the capacities, labels and blank editors, the same model twice,
// a model that cannot be loaded, the page-list buttons and the option page's protection words.
#include "ChipSheets.h"

#include "mainwindow/ChipDatabase.h"
#include "mainwindow/ChipFamilies.h"
#include "mainwindow/Hc32PicRules.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/XlsChipWorkbook.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace chipsheets;
using platform::ScriptedDialogs;

namespace {

// One model per family setup routine, as text sources of the chip database tool.
struct FamilySource {
    // Goes into both the "database" header line and the file name, so "STM32" is written as
    // system_STM32.kfl.
    const char *code;  // database file code
    const char *model;
    // Model records in the text form that ParseChipDbSource reads, without the "database" line,
    // which choose() adds. One text may hold several models; the STM32 and N76E texts hold two.
    const char *text;
};

// The array has static storage, so the references source() hands out stay valid for the whole run.
const FamilySource kSources[] = {
    {"STM32", "STM32F103C8", R"(
model STM32F103C8
  flash = 8000000 800FFFF
  blank = FF
  pages = 64 1024
  param33 = 12
  option_base = 1FFFF800
  word 0
    field "OPT0.RDP" code=8 default=0
      item "无读保护" A5
      item "读保护" 00
model STM32F407VG
  flash = 8000000 80FFFFF
  blank = FF
  pages = 12 $4000
  otprom = 1FFF7800 1FFF7A0F
)"},
    {"GD32", "GD32F103C8", R"(
model GD32F103C8
  flash = 8000000 800FFFF
  blank = FF
  pages = 64 1024
)"},
    {"HC32", "HC32F460KE", R"(
model HC32F460KE
  flash = 0 7FFFF
  blank = FF
  option_base = 400
  word 0
    field "OPT0.X" code=0
      item "a"
      item "b"
)"},
    {"N76E", "N76E003", R"(
model N76E003
  flash = 0 47FF
  eeprom = 0 FFF
  blank = FF
  param33 = 1
  option_base = 30000
  word 0
    field "CONFIG0.LOCK" code=1 default=0
      item "unlocked"
      item "locked"
model MS51FB9AE
  flash = 0 3FFF
  blank = FF
)"},
    {"STM8", "STM8S103F3", R"(
model STM8S103F3
  flash 8000 9FFF
  eeprom 4000 427F
  params 0 0 0 0 0 0
  param6 0
  option 0 4800
    field "OPT1.ROP" code=8 default=0
      item "关" 0
      item "开" AA
)"},
    {"NRF5", "NRF52832", R"(
model NRF52832
  flash = 0 7FFFF
  aux = 10001000 10001307
  blank = FF
  pages = 128 $1000
)"},
    {"CC25", "CC2530F256", R"(
model CC2530F256
  flash = 0 3FFFF
  blank = FF
  pages = 128 $800
  param33 = 8
)"},
    {"CHC63", "CHC6301", R"(
model CHC6301
  flash = 0 FFFF
  blank = FF
)"},
    {"LPC", "LPC1768", R"(
model LPC1768
  flash = 0 7FFFF
  blank = FF
)"},
    {"MSMG", "MG17F32", R"(
model MG17F32
  flash = 0 7FFF
  blank = FF
)"},
    {"AVR8", "ATmega328P", R"(
model ATmega328P
  flash = 0 7FFF
  eeprom = 0 3FF
  blank = FF
  avr_words = 1 2 3 4 5
  option_base = 0
  word 0
    field "OPT0.L" code=0
      item "a"
      item "b"
  word 1
    field "OPT1.H" code=0
      item "a"
      item "b"
  word 2
    field "OPT2.E" code=0
      item "a"
      item "b"
)"},
    {"PIC8", "PIC16F1827", R"(
model PIC16F1827
  flash = 0 FFF
  eeprom = F000 F0FF
  aux = 1000E 10011
  pic_range = 10000 1000F
  blank = FF
  param42 = 3F
  option_base = 1000E
  word 0
    field "OPT0.FOSC" code=0
      item "a"
      item "b"
)"},
};

// Finds the entry whose text holds the model. The headline models are tried first, then the texts
// themselves, so "STM32F407VG" returns the STM32F103C8 entry.
const FamilySource &source(const char *model)
{
    for (const FamilySource &s : kSources)
        if (qstrcmp(s.model, model) == 0)
            return s;
    // The newline after the name makes this a whole-name match: "STM32F407" would not be found in
    // "model STM32F407VG".
    for (const FamilySource &s : kSources)
        if (QString::fromUtf8(s.text).contains(QStringLiteral("model ") + QLatin1String(model) + QLatin1Char('\n')))
            return s;
    // A reference must be returned, so an unknown name throws, which fails the test that asked for
    // it.
    throw std::runtime_error(std::string("no source for ") + model);
}

// Fixture with one window on one application state. Some tests call TearDown() and SetUp()
// themselves to get a fresh window between models, so both must work repeatedly within one test.
// The form is declared after the state it is built on, so it is also destroyed first.
class ModelChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state is cleared before the form is built on it, and the scripted dialogs are
        // installed first so that a message during construction would be recorded too. Clearing
        // the memo afterwards leaves log() with only the lines written after construction.
        state.reset();
        platform::setDialogs(&dialogs);
        form = std::make_unique<TForm1>(state);
        form->mmo1->clear();
    }
    void TearDown() override
    {
        // The window goes first, while its dialogs are still installed.
        form.reset();
        platform::setDialogs(nullptr);
    }

    // The family's database in the chip folder, the family chosen from a stored model, the model
    // picked in the list as a user picks it.
    void choose(const char *model)
    {
        const FamilySource &src = source(model);
        // The header line is put in front of the family text, giving for example "database LPC"
        // followed by its models. The second argument is the name given to this source.
        const chipdb::TChipDbSource db = chipdb::ParseChipDbSource(
            QStringLiteral("database ") + QLatin1String(src.code) + QLatin1Char('\n') + QString::fromUtf8(src.text),
            QStringLiteral("test.chip"));
        folder.chip(QStringLiteral("system_") + QLatin1String(src.code) + QStringLiteral(".kfl"), db.Book);
        // The stored model only decides the family. The database file must already be in the
        // folder by then, because pick() expects the family's models in the list.
        form->SelectFamilyFromProject(folder.put(QStringLiteral("p.qzpro328"), settingsBook(QLatin1String(model))));
        pick(model);
    }
    void pick(const char *model)
    {
        const int i = form->cbb1->findText(QLatin1String(model));
        // A failed ASSERT leaves only this helper, not the calling test, which then runs on with
        // the old selection. The streamed name tells which model was absent.
        ASSERT_GE(i, 0) << model;
        // QComboBox emits activated only for user action, not for an index set from code, so the
        // change handler is called directly afterwards.
        form->cbb1->setCurrentIndex(i);
        form->cbb1Change();
    }
    // The page must sit in a tab widget: its parent is the inner stacked widget, and the parent of
    // that is the QTabWidget. The tab's own visible flag is asked, which does not depend on the
    // window being on screen or the tab being current.
    bool tabShown(QWidget *page) const
    {
        auto *tabs = qobject_cast<QTabWidget *>(page->parentWidget()->parentWidget());
        return tabs->isTabVisible(tabs->indexOf(page));
    }
    // Names come out in the order of this list, not in tab order, so an expected list with several
    // names has to follow it. ts10, the page list, is included to show that it stays hidden right
    // after a model choice, even for models that have pages.
    QStringList familyTabsShown() const
    {
        QStringList out;
        for (QWidget *p : {form->ts2, form->ts4, form->TabSheet3, form->nRFUICRts1, form->TICCts1, form->AVR8ts1,
                           form->HC32Lockts1, form->PIC_UserIDts1, form->ts10})
            if (tabShown(p))
                out << p->objectName();
        return out;
    }
    // Without SkipEmptyParts an empty memo would give one empty string instead of an empty list.
    QStringList log() const { return form->mmo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    ChipFolder folder;
    ScriptedDialogs dialogs;
    AppState state;
    std::unique_ptr<TForm1> form;
};

// Expected state of one step box, with n as its index in PROchk.
struct StepState {
    int n;
    const char *caption;  // nullptr: not checked
    int ticked;           // -1: not checked
    // 0 or 1. Unlike the other two, this has no "not checked" value and is compared for each
    // listed step.
    int enabled;
};

// What the window and the state must look like straight after the model is chosen in a fresh
// window.
struct FamilyCase {
    const char *model;
    QStringList tabs;                 // family tabs shown afterwards
    const char *group;                // the data-file group shown
    // Woven into two captions: "APROM" expects "下载APROM数据>" on step 5 and "打开APROM数据文件" on the
    // open button.
    const char *region0;              // FLASH region name
    std::vector<StepState> steps;
    // Enabled and ticked state of CheckBox[10]. The two are independent: it can be ticked while
    // disabled, as for the N76E003.
    bool cb10Enabled, cb10Ticked;
    // -1 is compared as a count of 0. The GD32 and CC2530 have a "pages" line in their text and
    // still build no list.
    int pages;                        // boxes in the page list (-1: no list built)
    // Compared with gSerialByteMultiple and gSingleFileOpen in the state.
    int align, singleFile;
    // Derived from the end of FLASH: the first of its last 32 bytes, so 0800FFFF gives 0800FFE0.
    // The CC2530 is the exception with the last 24 bytes, 0003FFFF giving 0003FFE8.
    const char *serialAddress;
};

} // namespace

TEST_F(ModelChoiceTest, EveryFamilySetupConfiguresTheWindow)
{
    const QString ts2 = QStringLiteral("ts2");
    const FamilyCase cases[] = {
        {"STM32F103C8", {ts2}, "STM32GroupBox1", "FLASH",
         {{3, "擦除所选页数据>", 0, 1}, {4, "芯片查空", 0, 1}, {12, "执行定义算法加密>", 0, 1},
          {13, "配置字写入并校验>", 1, 1}, {15, "重新上电运行芯片代码", 0, 1}, {1, nullptr, 0, 0},
          {17, "未使用(保留)", 0, 0}},
         true, false, 64, 4, 1, "0800FFE0"},
        {"GD32F103C8", {}, "STM32GroupBox1", "FLASH",
         {{3, "擦除所选页数据>", 0, 0}, {12, nullptr, 0, 0}, {13, nullptr, 1, 0}},
         true, false, -1, 4, 1, "0800FFE0"},
        {"HC32F460KE", {QStringLiteral("HC32Lockts1")}, "STM32GroupBox1", "FLASH",
         {{3, nullptr, 0, 0}, {13, "读保护加密配置>", 1, 1}, {12, nullptr, 0, 1}},
         true, false, -1, 4, 1, "0007FFE0"},
        {"N76E003", {ts2}, "STM32GroupBox1", "APROM",
         {{3, "只擦除APROM数据", 0, 1}, {4, "只擦除LDROM数据", 0, 1}, {15, "烧录完成后运行代码", 1, 1},
          {12, nullptr, 0, 1}, {13, "配置字写入并校验>", 1, 1}},
         false, true, -1, 2, 1, "000047E0"},
        {"STM8S103F3", {ts2}, "STM32GroupBox1", "FLASH",
         {{3, "只擦除FLASH数据", 0, 1}, {15, "烧录完成后运行代码", 1, 1}, {12, nullptr, 0, 0},
          {9, nullptr, 0, 0}, {10, nullptr, 0, 0}},
         false, true, -1, 2, 1, "00009FE0"},
        {"NRF52832", {QStringLiteral("nRFUICRts1")}, "nRFGroupBox1", "FLASH",
         {{3, "擦除所选页数据>", 0, 1}, {13, "UICR写入并校验>", 1, 1}, {12, nullptr, 0, 1}},
         false, true, 128, 4, 0, "0007FFE0"},
        {"CC2530F256", {QStringLiteral("TICCts1")}, "TICCGroupBox1", "FLASH",
         {{3, "擦除所选页数据", 0, 0}, {4, nullptr, 0, 0}, {13, "芯片加密和写保护>", 1, 1},
          {15, "烧录完成后运行代码", 1, 1}, {12, nullptr, 0, 1}},
         false, true, -1, 4, 1, "0003FFE8"},
        {"CHC6301", {}, "STM32GroupBox1", "FLASH",
         {{3, "擦除所选页数据", 0, 0}, {13, nullptr, 1, 0}, {12, nullptr, 0, 0}},
         false, false, -1, 4, 1, "0000FFE0"},
        {"LPC1768", {QStringLiteral("TabSheet3")}, "STM32GroupBox1", "FLASH",
         {{3, "擦除所选页数据", 0, 0}, {13, "写入芯片读保护值>", 1, 1}, {12, nullptr, 0, 1}},
         true, false, -1, 4, 1, "0007FFE0"},
        {"MG17F32", {}, "STM32GroupBox1", "FLASH",
         {{3, "擦除所选页数据", 0, 0}, {13, nullptr, 1, 0}, {12, nullptr, 0, 0}},
         false, false, -1, 4, 1, "00007FE0"},
        {"ATmega328P", {}, "STM32GroupBox1", "FLASH",
         {{1, nullptr, 1, 1}, {3, "预写熔丝位>", 0, 1}, {12, "熔丝位写入并校验>", 0, 1},
          {13, "加密位写入并校验>", 1, 1}, {15, "烧录完成后运行代码", 1, 1}, {17, "写RC校准字>", 0, 1}},
         false, true, -1, 2, 1, "00007FE0"},
        {"PIC16F1827", {ts2}, "STM32GroupBox1", "FLASH",
         {{1, nullptr, 1, 1}, {3, nullptr, 0, 0}, {11, nullptr, 0, 0}, {16, nullptr, 0, 0},
          {15, "烧录完运行芯片代码", 0, 1}, {17, "用户ID写入并校验", 0, 1}, {12, nullptr, 0, 0}},
         false, false, -1, 4, 1, "00000FE0"},
    };
    for (const FamilyCase &c : cases) {
        // Puts the model name into each failure message of this round, since all families share
        // the same checks.
        SCOPED_TRACE(c.model);
        // Each model gets a new window and a cleared state, so nothing left by the previous family
        // can satisfy or spoil a check. The tear-down comes first because the test framework has
        // already run SetUp() once.
        TearDown();
        SetUp();
        choose(c.model);
        // A load failure is reported through a dialog, so its recorded text is printed as the
        // reason.
        EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown[0].text.toStdString());
        EXPECT_EQ(form->gLastChipModel, QLatin1String(c.model));
        EXPECT_EQ(familyTabsShown(), c.tabs);
        // isHidden() reads the widget's own flag. isVisible() would be false for all three groups,
        // because the window itself is never shown.
        for (QGroupBox *g : {form->STM32GroupBox1, form->nRFGroupBox1, form->TICCGroupBox1})
            EXPECT_EQ(!g->isHidden(), g->objectName() == QLatin1String(c.group)) << g->objectName().toStdString();
        EXPECT_EQ(form->PROchk[5]->text(), QStringLiteral("下载") + QLatin1String(c.region0) + QStringLiteral("数据>"));
        EXPECT_EQ(form->btnOpenFLASH->text(), QStringLiteral("打开") + QLatin1String(c.region0) + QStringLiteral("数据文件"));
        for (const StepState &st : c.steps) {
            QCheckBox *b = form->PROchk[std::size_t(st.n)];
            SCOPED_TRACE(st.n);
            if (st.caption)
                EXPECT_EQ(b->text(), QString::fromUtf8(st.caption));
            if (st.ticked >= 0)
                EXPECT_EQ(b->isChecked(), st.ticked == 1);
            EXPECT_EQ(b->isEnabled(), st.enabled == 1);
        }
        EXPECT_EQ(form->CheckBox[10]->isEnabled(), c.cb10Enabled);
        EXPECT_EQ(form->CheckBox[10]->isChecked(), c.cb10Ticked);
        if (c.pages >= 0)
            EXPECT_EQ(form->gPageEraseCheckCount, c.pages);
        else
            EXPECT_EQ(form->gPageEraseCheckCount, 0);
        EXPECT_EQ(state.gSerialByteMultiple, c.align);
        EXPECT_EQ(state.gSingleFileOpen, c.singleFile);
        EXPECT_EQ(form->edt3->text(), QLatin1String(c.serialAddress));
        // The editors hold the blank-filled buffers of the capacities.
        EXPECT_EQ(form->HexEditorEx1->GetDataSize(), state.gFlashSize);
        // The last valid index is size - 1, so this also shows that the fill reaches the end of
        // the buffer.
        EXPECT_EQ(form->HexEditorEx1->GetDataByte(state.gFlashSize - 1), state.gChip.BlankByte);
        EXPECT_TRUE(form->gBuffersReady);
    }
}

// Details that only one family has and the shared table cannot express, each checked in a window
// of its own.
TEST_F(ModelChoiceTest, FamilyExtras)
{
    choose("NRF52832");
    // The buffer is a full 0x1000 bytes, although the model's aux range 10001000 to 10001307
    // covers only 0x308.
    EXPECT_EQ(state.gUicr.Data, std::vector<std::uint8_t>(0x1000, 0xFF));
    EXPECT_FALSE(form->NRF52_UICRgrb1->isHidden());
    EXPECT_TRUE(form->NRF51_UICRgrb1->isHidden());
    EXPECT_TRUE(form->N52_Cbb[4]->isEnabled());
    // These lists stay disabled for the NRF52832 although they belong to the same group as list 4.
    for (int k : {5, 6, 7, 8})
        EXPECT_FALSE(form->N52_Cbb[std::size_t(k)]->isEnabled()) << k;
    EXPECT_FALSE(form->nRFOpenAllFile->isEnabled());
    EXPECT_TRUE(form->nRFOpenSDFile->isEnabled());

    TearDown();
    SetUp();
    choose("CC2530F256");
    // The model has 128 pages of 0x800 bytes, numbered 0 to 127, so this value is one below the
    // highest page number.
    EXPECT_EQ(state.gTiccLastPage, 126);
    // 16 bytes hold 128 bits, as many as the model has pages; all of them start set.
    EXPECT_EQ(state.gTiccLockBits, (std::array<std::uint8_t, 16>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(form->edt4->text(), QStringLiteral("01 23 45 67 89 AB CD EF"));
    // Eight bytes as two hex digits each, with seven spaces between them: 16 + 7 = 23.
    EXPECT_EQ(form->edt4->maxLength(), 23);
    EXPECT_EQ(form->KEYedt[8]->text(), QStringLiteral("0003FFA0"));  // FLASH end - 95
    EXPECT_TRUE(form->KEYchk[8]->isChecked());

    TearDown();
    SetUp();
    choose("ATmega328P");
    EXPECT_TRUE(form->FuseHEdit1->isEnabled());      // three option words: the high fuse
    EXPECT_FALSE(form->FuseEXEdit1->isEnabled());
    // 15 below the end of FLASH at 7FFF, the start of its last 16 bytes.
    EXPECT_EQ(form->AVR_RC_edt[4]->text(), QStringLiteral("00007FF0"));
    EXPECT_FALSE(form->btn15->isEnabled());
    // The words keep the order of the avr_words line "1 2 3 4 5", so index 4 holds the fifth.
    EXPECT_EQ(state.gAvrChipWords[4], 5);

    TearDown();
    SetUp();
    choose("PIC16F1827");
    // An ASSERT, because the next lines index into the buffer.
    ASSERT_EQ(state.gPicConfigArea.Data.size(), 16u);  // max(range words 15, area 3) + 1
    EXPECT_EQ(state.gPicConfigArea.Data[0], 0xFF);
    // Blank words are stored low byte first as FF 3F, so odd bytes do not take the blank value FF.
    // 3F is also what param42 holds in the model's text, and the user IDs below follow the same
    // pattern.
    EXPECT_EQ(state.gPicConfigArea.Data[1], 0x3F);
    EXPECT_EQ(state.gPicChip.UserIds[1], 0x3F);
    EXPECT_FALSE(form->User_ID_edt[8]->isHidden());    // 16 bytes of IDs: eight edits
    EXPECT_FALSE(form->CheckBox[1]->isEnabled());
    EXPECT_EQ(form->MykeyBtn1->text(), QStringLiteral("无功能"));

    TearDown();
    SetUp();
    choose("STM8S103F3");
    EXPECT_EQ(state.gStm8Chip.ModelClass, 1u);
    EXPECT_EQ(state.gStm8Chip.OptionByteAddress, 0x505Fu);
    EXPECT_EQ(state.gStm8Chip.OptionByteCount, 7);
    // Each byte is written as two digits and a space, including after the last one, so
    // OptionByteCount 7 gives 21 characters.
    EXPECT_EQ(form->edt1->text(), QStringLiteral("00 00 00 00 00 00 00 "));

    TearDown();
    SetUp();
    choose("N76E003");
    // The label is the part of the field name after the dot: "CONFIG0.LOCK" becomes "LOCK".
    EXPECT_EQ(form->ConfigLabels[0]->text(), QStringLiteral("LOCK"));
    EXPECT_EQ(form->PROchk[7]->text(), QStringLiteral("下载LDROM数据>"));
    // 0 to 47FF is 0x4800 bytes, 18432 in decimal. The region name in the label is APROM here, not
    // FLASH.
    EXPECT_EQ(form->DEVLabel1->text(), QStringLiteral("APROM大小: 18432 字节"));
    EXPECT_TRUE(form->EpageBtn1->isHidden());
    // MS51 models are in the N76E list too.
    EXPECT_GE(form->cbb1->findText(QStringLiteral("MS51FB9AE")), 0);
}

TEST_F(ModelChoiceTest, RegionsLabelsAndDefaults)
{
    choose("STM32F103C8");
    // Both ends belong to the region: 800FFFF - 8000000 + 1 = 0x10000.
    EXPECT_EQ(state.gFlashSize, 0x10000);
    EXPECT_EQ(form->DEVLabel1->text(), QStringLiteral("FLASH大小: 65536 字节"));
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 0 字节"));
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: 0x00"));
    EXPECT_EQ(form->DEVLabel3->text(), QStringLiteral("EEPROM大小: 0 字节"));
    EXPECT_EQ(form->RegionLabelCopies[1][0]->text(), QStringLiteral("FLASH大小: 65536 字节"));
    // No EEPROM: its page is hidden, its steps and buttons are off.
    EXPECT_FALSE(tabShown(form->ts7));
    EXPECT_FALSE(form->PROchk[7]->isEnabled());
    EXPECT_FALSE(form->btnOpenEEPROM->isEnabled());
    EXPECT_EQ(form->EdataBtn1->text(), QStringLiteral("无功能"));
    // Random-fill areas below the last 32 bytes of FLASH.
    const char *fill[6] = {"0800FFB0", "0800FFBF", "0800FFC0", "0800FFCF", "0800FFD0", "0800FFDF"};
    // Edits 5 to 10 are three start and end pairs of 16 bytes each. The last one ends at 0800FFDF,
    // directly below the serial address 0800FFE0.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(form->EditFill[std::size_t(5 + k)]->text(), QLatin1String(fill[k]));
    // The offset from the FLASH end depends on the family: 15 here, 95 for the CC2530.
    EXPECT_EQ(form->KEYedt[8]->text(), QStringLiteral("0800FFF0"));
    // The option word: the loaded default (A5) went into the chip record; then the read-out
    // protection default of the model selected item 1, and the bytes and checksum follow it.
    EXPECT_EQ(state.gChip.OptionValues[0], 0xA5);
    // The chip record and the list differ on purpose here: the record keeps the default A5 of item
    // 0, while the list stands on item 1, whose value is 00. The byte text and the checksum come
    // from the list.
    EXPECT_EQ(form->ConfigCombos[0]->currentIndex(), 1);
    EXPECT_EQ(form->edt1->text(), QStringLiteral("00 "));
    EXPECT_EQ(form->edt2->text(), QStringLiteral("0x00"));
    EXPECT_EQ(form->DEV10->text(), QStringLiteral("配置字校验和: 0x00"));
    EXPECT_EQ(state.gOptionChecksum, 0u);
    // The FLASH editor keeps the region's size whatever the user types.
    form->HexEditorEx1->setFocus();
    for (Qt::Key k : {Qt::Key_Insert, Qt::Key_A, Qt::Key_Delete, Qt::Key_Backspace})
        QTest::keyClick(form->HexEditorEx1, k);
    EXPECT_EQ(form->HexEditorEx1->GetDataSize(), 0x10000);
    // No programmer: neither configuring line is logged.
    EXPECT_TRUE(log().isEmpty());

    // An F4 model with an OTPROM gets the sector list and the 17 OTP areas.
    pick("STM32F407VG");
    // An ASSERT, since box 11 is read below. The list is rebuilt for the new model without a new
    // window.
    ASSERT_EQ(form->gPageEraseCheckCount, 12);
    // The sectors are not all $4000 long as the pages line reads: 12 of them would end at
    // 0802FFFF. Sectors 0 to 3 fill the first 64 KB, sector 4 is 64 KB, and 5 to 11 are 128 KB
    // each, so sector 11 starts at 080E0000.
    EXPECT_EQ(form->gPageEraseChecks[4]->text(), QStringLiteral("第4页擦除,擦除的地址范围:0x08010000-0x0801FFFF"));
    EXPECT_EQ(form->gPageEraseChecks[11]->text(), QStringLiteral("第11页擦除,擦除的地址范围:0x080E0000-0x080FFFFF"));
    // One bit per sector: 12 sectors take two bytes.
    EXPECT_EQ(state.gPageEraseMask.size(), 2u);
    ASSERT_EQ(form->gOtpPageChecks.size(), 17u);
    // The last area is the 16 bytes from 1FFF7A00 to the end of the OTPROM; the other sixteen lie
    // in the 512 bytes below it.
    EXPECT_EQ(form->gOtpPageChecks[16]->text(), QStringLiteral("写保护区:0x1FFF7A00-0x1FFF7A0F"));
    // Its steps are offered; the page shows once the step is ticked.
    EXPECT_TRUE(form->PROchk[9]->isEnabled());
    // An enabled step alone does not show its page.
    EXPECT_FALSE(tabShown(form->ts8));
    form->PROchk[9]->setChecked(true);
    EXPECT_TRUE(tabShown(form->ts8));
    EXPECT_EQ(form->OdataBtn1->text(), QStringLiteral("导入数据"));
    // 1FFF7A0F - 1FFF7800 + 1 = 0x210, or 528 bytes.
    EXPECT_EQ(form->HexEditorEx3->GetDataSize(), 0x210);
}

TEST_F(ModelChoiceTest, SameModelTwiceAndProgrammerLines)
{
    // Set before the choice, because the two configuring lines are logged only with a programmer
    // present. Without one the log stays empty, as the previous test checks.
    state.gProgrammerPresent = true;
    choose("STM32F103C8");
    EXPECT_EQ(log(), (QStringList{QStringLiteral("正在对STM32F103C8进行配置,请稍等!"),
                                  QStringLiteral("STM32F103C8配置完成!")}));
    // A marker in the blank-filled data: a second configuration would refill the editor and turn
    // it back into FF.
    form->HexEditorEx1->SetDataByte(0, 0x12);
    form->cbb1Change();
    // Only the "same model" line was added to the two already there.
    EXPECT_EQ(log().size(), 3);
    EXPECT_EQ(log().last(), QStringLiteral("你选择的芯片型号和上次选择的一样,无需重新配置!"));
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0x12);  // nothing was reconfigured
}

TEST_F(ModelChoiceTest, ModelThatCannotLoadKeepsTheChipAndCanBeRetried)
{
    choose("STM32F103C8");
    form->HexEditorEx1->SetDataByte(0, 0x12);
    // A second model whose FLASH ends before it starts.
    Book book = chipdb::ParseChipDbSource(QStringLiteral("database STM32\n") + QString::fromUtf8(source("STM32F103C8").text),
                                          QStringLiteral("t.chip"))
                    .Book;
    Sheet &bad = addGenericSheet(book, QStringLiteral("STM32BAD"));
    bad.setText(3, 1, QStringLiteral("8010000"));
    // The file name matches the one choose() wrote, so the next load reads this book, which holds
    // the good models and the bad one.
    folder.chip(QStringLiteral("system_STM32.kfl"), book);
    // The list was filled from the earlier file and does not know the new sheet, so the name is
    // added by hand.
    form->cbb1->addItem(QStringLiteral("STM32BAD"));
    pick("STM32BAD");
    // Exactly one message, and an ASSERT because its entry is read next.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("错误"));
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("STM32BAD"))) << dialogs.shown[0].text.toStdString();
    // No model is selected; the configured chip and its data are as they were.
    EXPECT_EQ(form->cbb1->currentIndex(), -1);
    // The failed load must not have touched the chip record, so a record has to be read and
    // checked completely before it replaces the current one.
    EXPECT_EQ(state.gChip.FlashEnd, 0x0800FFFFu);
    EXPECT_EQ(state.gFlashSize, 0x10000);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0x12);
    // The remembered name is cleared although the old chip stays configured. If it were kept,
    // picking the old model again would be answered with "same as last time" and no configuration.
    EXPECT_TRUE(form->gLastChipModel.isEmpty());
    // Picking the good model again configures it (it is not "the same as last time").
    pick("STM32F103C8");
    EXPECT_EQ(form->gLastChipModel, QStringLiteral("STM32F103C8"));
    // The marker 0x12 is gone, which shows that the good model was really configured again.
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(0), 0xFF);
    // A model the database does not hold is refused the same way.
    form->cbb1->addItem(QStringLiteral("STM32NONE"));
    pick("STM32NONE");
    EXPECT_EQ(form->cbb1->currentIndex(), -1);
    EXPECT_EQ(state.gChip.FlashEnd, 0x0800FFFFu);
}

TEST_F(ModelChoiceTest, PageListButtonsAndEraseSteps)
{
    choose("STM32F103C8");
    ASSERT_EQ(form->gPageEraseCheckCount, 64);
    // Page 63 starts at 0x08000000 + 63 * 0x400 = 0x0800FC00 and ends with the FLASH.
    EXPECT_EQ(form->gPageEraseChecks[63]->text(), QStringLiteral("第63页擦除,擦除的地址范围:0x0800FC00-0x0800FFFF"));

    // Erasing selected pages shows the page tab; erasing the whole chip hides it again.
    form->PROchk[3]->setChecked(true);
    // Steps 2 and 3 exclude each other: ticking either one unticks the other, and the tab and
    // button follow without any further call.
    EXPECT_FALSE(form->PROchk[2]->isChecked());
    EXPECT_TRUE(tabShown(form->ts10));
    // A double ampersand in a tab text is how Qt shows a single one; a lone "&" would mark a
    // shortcut key.
    EXPECT_EQ(form->pgc1->tabText(form->pgc1->indexOf(form->ts3)), QStringLiteral("数据编辑&&页擦除选项"));
    EXPECT_EQ(form->EpageBtn1->text(), QStringLiteral("去选择"));
    form->PROchk[2]->setChecked(true);
    EXPECT_FALSE(form->PROchk[3]->isChecked());
    EXPECT_FALSE(tabShown(form->ts10));
    EXPECT_EQ(form->EpageBtn1->text(), QStringLiteral("无功能"));

    // One input to the page range edits and what must come of it. Pages count from 0 and the last
    // one is included.
    struct RangeCase {
        const char *first, *last;
        const char *message;  // nullptr: accepted
        std::vector<int> ticked;
    };
    // A reversed range such as 5 to 3 is accepted silently and ticks nothing. 64 is refused
    // because the highest of 64 pages is 63. A refused range ticks nothing at all, not even the
    // valid pages 60 to 63, so it has to be checked before the first box changes.
    const RangeCase ranges[] = {
        {"5", "3", nullptr, {}},
        {"0", "2", nullptr, {0, 1, 2}},
        {"", "3", "页数不能为空!", {}},
        {"60", "64", "你所填写的页数,已超出芯片的最大页数!", {}},
        {"-1", "3", "你所填写的页数,已超出芯片的最大页数!", {}},
        {"x", "3", "'x' is not a valid integer value", {}},
    };
    for (const RangeCase &r : ranges) {
        SCOPED_TRACE(std::string(r.first) + ".." + r.last);
        // Unticks all pages, so the ticks of the previous range cannot be counted in this one.
        form->btn22Click();
        // The recorder keeps older messages, and the size check below expects only those of this
        // range.
        dialogs.shown.clear();
        form->PEedt1->setText(QLatin1String(r.first));
        form->PEedt2->setText(QLatin1String(r.last));
        form->btn23Click();
        std::vector<int> ticked;
        // Collected in rising page order, which is how the expected lists are written.
        for (int i = 0; i < form->gPageEraseCheckCount; ++i)
            if (form->gPageEraseChecks[std::size_t(i)]->isChecked())
                ticked.push_back(i);
        EXPECT_EQ(ticked, r.ticked);
        if (r.message) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, QString::fromUtf8(r.message));
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
    }

    // The mask: pages 0, 3 and 9 of the list, least significant bit first, and back.
    form->btn22Click();
    // Pages 0 and 3 are bits 0 and 3 of byte 0, 0x01 + 0x08 = 0x09. Page 9 is bit 1 of byte 1,
    // 0x02.
    for (int i : {0, 3, 9})
        form->gPageEraseChecks[std::size_t(i)]->setChecked(true);
    form->PackPageEraseMask();
    // Eight bytes would hold 64 pages, but the mask has one more. Both masks in these tests fit
    // count / 8 + 1: 64 gives 9 and 12 gives 2.
    ASSERT_EQ(state.gPageEraseMask.size(), 9u);
    EXPECT_EQ(state.gPageEraseMask[0], 0x09);
    EXPECT_EQ(state.gPageEraseMask[1], 0x02);
    form->btn21Click();
    // The ticks are taken from the mask: page 9 is set, and page 10 is bit 2 of byte 1, which is
    // clear in 0x02.
    form->UnpackPageEraseMask();
    EXPECT_TRUE(form->gPageEraseChecks[9]->isChecked());
    EXPECT_FALSE(form->gPageEraseChecks[10]->isChecked());

    // A new model frees the boxes of the previous list.
    QPointer<QCheckBox> old = form->gPageEraseChecks[63];
    choose("NRF52832");
    // A QPointer turns null when its object is destroyed, so the old box must really be deleted by
    // the time the choice returns, not just hidden or dropped from the list.
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(form->gPageEraseCheckCount, 128);
}

// A model whose custom algorithm step is offered gives lines 1..15 their addresses without
// making the lines: once made, they show the addresses and colours they would have had if
// they had been made before the choice.
TEST_F(ModelChoiceTest, ModelChoiceSetsTheKeyAddressesWithoutMakingTheLines)
{
    // Reads text and colour state of the sixteen address edits. Calling gKeyEdits() also makes the
    // lines if they do not exist yet, so this must not run before the checks that they are still
    // unmade.
    auto addresses = [this] {
        std::vector<std::pair<QString, QVariant>> out;
        for (QLineEdit *e : form->gKeyEdits()[7])
            out.emplace_back(e->text(), e->property("AddressState"));
        return out;
    };
    form->gKeyEdits();  // made before the choice
    choose("STM32F103C8");
    // The addresses are expected only when step 12 is offered, so the comparison would mean
    // nothing without it.
    ASSERT_TRUE(form->PROchk[12]->isEnabled());
    const auto made = addresses();
    EXPECT_FALSE(made[1].first.isEmpty());
    // An invalid QVariant would mean that the property was never set on the edit.
    EXPECT_TRUE(made[1].second.isValid());  // a derived or unused line is coloured

    // The form was built on the state, so it is destroyed before the state is cleared. The second
    // run then starts without lines.
    form.reset();
    state.reset();
    form = std::make_unique<TForm1>(state);
    choose("STM32F103C8");
    // Choosing the model must not create the edits.
    EXPECT_FALSE(form->KeyLinesMade());
    // The settings give the addresses while no edits exist. They are read before addresses() is
    // called again, since that call makes the lines.
    const std::array<QString, 16> kept = form->jobSettings().keyEdits[7];
    for (std::size_t line = 0; line < 16; ++line)
        EXPECT_EQ(kept[line], made[line].first) << line;
    // This call makes the lines late; text and colour state must both equal those of the lines
    // made early.
    EXPECT_EQ(addresses(), made);
}

// The option lists, the option bytes and the shown texts are kept in step by two calls:
// cbb2Change() goes from lists to bytes, OptionBytesToControls() from bytes to lists.
TEST_F(ModelChoiceTest, OptionEditorDrivesTheBytesBothWays)
{
    choose("STM32F103C8");
    QComboBox *rdp = form->ConfigCombos[0];
    rdp->setCurrentIndex(1);
    form->cbb2Change();
    // Item 1 of the RDP field carries the value 00, and the byte takes that value, not the item's
    // index.
    EXPECT_EQ(state.gOptionBytes[0], 0x00);
    EXPECT_EQ(form->Edt16->text(), QStringLiteral("00 "));
    // Bytes back to the lists.
    state.gOptionBytes[0] = 0xA5;
    form->OptionBytesToControls();
    // A5 is looked up among the item values and found at item 0.
    EXPECT_EQ(rdp->currentIndex(), 0);
    EXPECT_EQ(form->edt2->text(), QStringLiteral("0xA5"));
    // During a job the option text stays; the checksums follow.
    rdp->setCurrentIndex(1);
    state.gBusy = true;
    form->cbb2Change();
    // The text still shows the byte from before the job, while the checksum beside it already
    // shows the new value 00.
    EXPECT_EQ(form->edt1->text(), QStringLiteral("A5 "));
    EXPECT_EQ(form->edt2->text(), QStringLiteral("0x00"));
    state.gBusy = false;
    // Defaults: the list's first selection, copied into the chip record's option values.
    form->btn6Click();
    // The list stood on item 1 before, so the return to the field's default=0 is a visible change.
    // Item 0 carries A5, which is what the chip record receives.
    EXPECT_EQ(rdp->currentIndex(), 0);
    EXPECT_EQ(state.gChip.OptionValues[0], 0xA5);
}

TEST_F(ModelChoiceTest, LpcProtectionWordRaisesTheUsedLength)
{
    choose("LPC1768");
    // Less than the end of the protection word, so the word lies outside the used part until the
    // handler raises the length.
    state.gFlashUsed = 100;
    form->ComboBox1->setCurrentIndex(4);  // CRP3
    form->ComboBox1Change();
    // The word 0x43218765 is stored low byte first at offset 764: 65, 87, 21, 43.
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(764), 0x65);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(767), 0x43);
    // The used length now ends right after the word: 764 + 4 = 768.
    EXPECT_EQ(state.gFlashUsed, 768u);
    // 764 blank bytes and the word.
    const std::uint32_t sum = 764u * 0xFF + 0x65 + 0x87 + 0x21 + 0x43;
    // The sum runs over the new length of 768 bytes, not over the old 100: 194820 for the blank
    // bytes and 336 for the word give 195156.
    EXPECT_EQ(state.gFlashChecksum, sum);
    EXPECT_EQ(form->DEV3->text(), QStringLiteral("Check Sum: ") + optionfields::ChecksumText(sum));
    EXPECT_EQ(form->DEVLabel2->text(), QStringLiteral("已用FLASH: 768 字节"));
    EXPECT_EQ(form->RegionLabelCopies[0][1]->text(), QStringLiteral("已用FLASH: 768 字节"));
}

// The counterpart to the LPC test: here the word lies inside the used part, so the length can stay
// and only the checksum has to follow.
TEST_F(ModelChoiceTest, SwmProtectionWordKeepsTheChecksumTrue)
{
    Book book = chipdb::ParseChipDbSource(QStringLiteral(R"(database SWM
model SWM181CBT6
  flash = 0 1FFFF
  blank = FF
  word 0
    field "OPT0.LOCK" code=8 default=0
      item "不加密" 00
      item "加密" 01
)"), QStringLiteral("t.chip")).Book;
    folder.chip(QStringLiteral("system_SWM.kfl"), book);
    // This family has no entry in kSources, so choose() cannot be used; it is selected through its
    // own list, and pick() then needs the model in cbb1.
    form->cbb4->setCurrentIndex(0);
    form->cbb4Change();
    pick("SWM181CBT6");
    // Covers offsets 28 to 31, where the word goes.
    state.gFlashUsed = 64;
    form->cbb2->setCurrentIndex(1);
    // Leaving the option page is what writes the word into the FLASH data, so the new list
    // selection alone is not enough.
    form->ts2Exit();
    // Stored low byte first as 34, 12, CD, AB.
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(28), 0x34);
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(31), 0xAB);
    // 64 used bytes less the four of the word leave 60 blank ones: 15300 + 446 = 15746.
    EXPECT_EQ(state.gFlashChecksum, 60u * 0xFF + 0x34 + 0x12 + 0xCD + 0xAB);
}

// Every model of every database the program ships is chosen from the window, read by the
// program's own workbook reader, without a message.
TEST(ShippedDatabases, EveryModelConfiguresTheWindow)
{
    const QDir shipped(QDir(QStringLiteral(PQRSW_BINARY_DIR)).filePath(QStringLiteral("chip")));
    const QStringList files = shipped.entryList({QStringLiteral("system_*.kfl")}, QDir::Files, QDir::Name);
    // With no files the loops below would check nothing and the test would pass.
    ASSERT_FALSE(files.isEmpty());
    QTemporaryDir exe;
    QDir(exe.path()).mkdir(QStringLiteral("chip"));
    // The databases are copied under "chip" in a temporary folder that then acts as the program's
    // folder, so the window finds them by its usual path and the build folder is left alone.
    for (const QString &f : files)
        ASSERT_TRUE(QFile::copy(shipped.filePath(f), QDir(exe.path()).filePath(QStringLiteral("chip/") + f)));
    platform::AppPaths::setExeDirOverride(exe.path());
    // The factory is set before the window is built, so the form reads the files with the real
    // workbook reader.
    setChipWorkbookFactory(&makeXlsChipWorkbook);
    ScriptedDialogs dialogs;
    platform::setDialogs(&dialogs);
    AppState state;
    {
        // One window serves all models in turn, unlike the fixture tests, so each choice also has
        // to cope with what the previous model left behind. The inner block destroys it before the
        // dialogs and the factory are taken away.
        TForm1 form(state);
        int models = 0;
        for (const QString &f : files) {
            // A second reader, used only to list the sheet names; each sheet is one model. The
            // window opens the file on its own.
            auto book = makeXlsChipWorkbook();
            book->Read(shipped.filePath(f));
            for (int i = 0; i < book->SheetCount(); ++i) {
                const QString model = book->SheetName(i);
                SCOPED_TRACE(model.toStdString());
                // The family comes from the model name, as a project naming it chooses it.
                const TFamilyFromModel choice = FamilyFromStoredModel(model, {});
                // Without a match there is no family to configure, and the fields below would be
                // meaningless.
                ASSERT_TRUE(choice.Matched);
                // The identity is put into the state by hand before the list is loaded. The path
                // from chipDatabasePath() is asked for only after the file name is set.
                state.gChipFamily = choice.Identity.Family;
                state.gChipFamily2 = choice.Identity.Family2;
                state.gChipFamily3 = choice.Identity.Family3;
                state.gChipDbFileName = choice.Identity.DbFileName;
                // Emptied first, so a name can be found only if this family's file supplied it.
                form.cbb1->clear();
                form.LoadFamilyChipList(form.chipDatabasePath());
                form.cbb1->setCurrentIndex(form.cbb1->findText(model));
                ASSERT_GE(form.cbb1->currentIndex(), 0);
                form.cbb1Change();
                EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown[0].text.toStdString());
                // Cleared for each model, so one message is reported for one model and not again
                // for all that follow.
                dialogs.shown.clear();
                EXPECT_EQ(form.gLastChipModel, model);
                EXPECT_GT(state.gFlashSize, 0);
                EXPECT_EQ(form.HexEditorEx1->GetDataSize(), state.gFlashSize);
                ++models;
            }
        }
        EXPECT_GT(models, 0);
    }
    // These settings are process-wide and would otherwise reach the tests that run later, with
    // pointers to objects that no longer exist.
    platform::setDialogs(nullptr);
    setChipWorkbookFactory(nullptr);
    platform::AppPaths::setExeDirOverride(QString());
}

// The HC32F4 protection page follows the words of a FLASH file opened on the data page.
TEST_F(ModelChoiceTest, Hc32f4PageFollowsTheOpenedFlash)
{
    choose("HC32F460KE");
    ASSERT_TRUE(dialogs.shown.empty());
    // The bytes that stand for list entry 1; the record below declares eight data bytes, so the
    // array has to hold eight.
    const auto words = hc32pic::LevelWords(1);
    // Start of an Intel HEX record: 08 data bytes, address 0410, type 00 for data.
    QString line = QStringLiteral(":08041000");
    // The checksum covers the length and both address bytes as well; the type is 00 and adds
    // nothing.
    std::uint8_t sum = 0x08 + 0x04 + 0x10;
    for (std::uint8_t b : words) {
        line += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        sum = std::uint8_t(sum + b);
    }
    // The two's complement makes all bytes of the record add up to 0 modulo 256. For a sum of 0
    // the mask turns 0x100 into 00.
    line += QStringLiteral("%1").arg(std::uint8_t(0x100 - sum) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    const QString hex = folder.exeDir() + QStringLiteral("/level.hex");
    QFile f(hex);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second record marks the end of the file.
    f.write((line + QStringLiteral("\r\n:00000001FF\r\n")).toLatin1());
    // Closing flushes the buffered text to disk before the window reads the file.
    f.close();
    // Set to another entry than the one expected, so that the change to 1 must come from the file.
    form->ComboBox2->setCurrentIndex(0);
    form->btnOpenRegionClick(0);
    // The path is handed to the scripted dialogs before btn2Click(), so no real file dialog is
    // needed.
    dialogs.answerFile(hex);
    form->btn2Click();
    // 1040 is the record address 0x0410; FLASH starts at 0 for this model, so address and editor
    // offset are the same.
    EXPECT_EQ(form->HexEditorEx1->GetDataByte(1040), words[0]);
    EXPECT_EQ(form->ComboBox2->currentIndex(), 1);
}
