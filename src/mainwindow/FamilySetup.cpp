// The family setup routines run by a model change: region names, step captions and states, the
// family's pages and group box, the chip record loader, the page lists, the option controls,
// and the default serial-number and key-algorithm addresses.
#include "MainWindow.h"

#include "fileimport/TiccImport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Always at least eight digits, zero-filled and in capitals: 0x1FE0 becomes "00001FE0".
QString hex8(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// How a family shows its option controls (the option edits, the option step with its button,
// the option-file button).
enum class TOptionStep { Off, On, OnKeepCaption };
// The three parts are independent: {false, On, false} offers the step and its button while the
// edits and the file button stay disabled.
struct TOptionControls {
    bool edits;
    // On and Off each set the button's caption; OnKeepCaption enables the button and leaves the
    // text it has.
    TOptionStep step;
    bool file;
};

// What the families' routines share, in the order they apply it.
struct TFamilyPlan {
    // The family routines fill this struct by position, so a field inserted or moved here changes
    // the meaning of each of their lists. The value ends up in gSerialByteMultiple, a single byte.
    int align = 4;
    // Compared with the three known boxes in beginFamily; a null pointer would hide them all.
    QGroupBox *group = nullptr;         // the data-file group box shown
    int singleFile = 1;                 // gSingleFileOpen, -1: left as it is
    bool n76eRegions = false;           // APROM / LDROM / SPROM
    bool cb10Enabled = false, cb10Checked = true;
    // beginFamily uses this only to decide whether the AVR fuse fields are shown. The loading
    // itself is done by the function each routine calls, so the two have to be kept matching by
    // hand.
    TChipLoaderKind loader = TChipLoaderKind::Generic;
};

} // namespace

// Fills 16 lines with consecutive addresses. With first at 0x0800FFF0 the last line gets
// 0x0800FFFF, so callers pass the last flash address minus 15 to end exactly on it.
void TForm1::setKeyTargetAddresses(std::uint32_t first)
{
    // Lines not made yet keep their address until they are (a model chosen at start makes none).
    for (int k = 0; k < 16; ++k)
        setKeyFieldText(7, k, hex8(first + std::uint32_t(k)));
}

// The option edits, the option step with its button and the option-file button.
static void setOptionControls(TForm1 &w, const TOptionControls &c)
{
    for (QWidget *e : std::initializer_list<QWidget *>{w.OPTlbl1, w.Edt16, w.lbloptcs, w.Edt17})
        e->setEnabled(c.edits);
    // The step box and its button share one state: both On kinds enable them and only Off disables
    // them.
    const bool on = c.step != TOptionStep::Off;
    w.PROchk[13]->setEnabled(on);
    w.MykeyBtn2->setEnabled(on);
    if (c.step == TOptionStep::On)
        w.MykeyBtn2->setText(QStringLiteral("去配置"));
    else if (c.step == TOptionStep::Off)
        w.MykeyBtn2->setText(QStringLiteral("无功能"));
    w.btnOpenOPT->setEnabled(c.file);
}

// Puts the shared controls into a known state so that captions and ticks of the family chosen
// before do not linger. It has to run first in each routine: their own captions, such as the one
// for PROchk[15], overwrite what is set here.
static void beginFamily(TForm1 &w, AppState &s, const TFamilyPlan &p)
{
    s.gSerialByteMultiple = std::uint8_t(p.align);
    for (QGroupBox *g : {w.STM32GroupBox1, w.nRFGroupBox1, w.TICCGroupBox1})
        g->setVisible(g == p.group);
    // A negative value keeps the mode of the family before; only the CC25 routine asks for that.
    if (p.singleFile >= 0)
        s.gSingleFileOpen = std::uint8_t(p.singleFile);
    // These names go into the region labels, so they are set on both branches; otherwise APROM
    // would stay on after leaving an N76E chip.
    if (p.n76eRegions)
        s.gRegionNames = {QStringLiteral("APROM"), QStringLiteral("LDROM"), QStringLiteral("SPROM")};
    else
        s.gRegionNames = {QStringLiteral("FLASH"), QStringLiteral("EEPROM"), QStringLiteral("OTPROM")};
    w.CheckBox[10]->setEnabled(p.cb10Enabled);
    w.CheckBox[10]->setChecked(p.cb10Checked);

    w.PROchk[12]->setText(QStringLiteral("执行定义算法加密>"));
    w.PROchk[13]->setText(QStringLiteral("配置字写入并校验>"));
    w.PROchk[15]->setText(QStringLiteral("重新上电运行芯片代码"));
    w.PROchk[15]->setChecked(false);
    // The erase step is unticked here, but its enabled state is left to the routines, each of
    // which sets it.
    w.PROchk[3]->setText(QStringLiteral("擦除所选页数据>"));
    w.PROchk[3]->setChecked(false);
    w.PROchk[1]->setChecked(false);
    w.PROchk[1]->setEnabled(false);

    // The AVR fuse fields of the main page belong to the AVR family alone.
    const bool avr = p.loader == TChipLoaderKind::Avr8;
    for (QWidget *e : std::initializer_list<QWidget *>{w.AVR_FuseEdit1, w.AVR_FuseEdit2, w.AVR_LockEdit1, w.AVR_SN_CBB1})
        e->setVisible(avr);
    for (QWidget *b : std::initializer_list<QWidget *>{w.EpageBtn1, w.MykeyBtn1, w.MykeyBtn2})
        b->setVisible(true);

    w.PROchk[17]->setText(QStringLiteral("未使用(保留)"));
    w.PROchk[4]->setText(QStringLiteral("芯片查空"));
    w.PROchk[4]->setChecked(false);
    w.PROchk[4]->setEnabled(true);
}

// The erase list of a 32-bit or nRF5 chip: sectors or equal pages, the mask sized to the list.
static void buildPageList(TForm1 &w, AppState &s, bool sectors)
{
    if (sectors)
        w.BuildSectorEraseChecks();
    else
        w.BuildPageEraseChecks();
    // One bit for each check, all clear: 10 checks give 2 bytes and 128 give 17, one more than
    // strictly needed. The count is read only now because the list built above determines it.
    s.gPageEraseMask.assign(std::size_t(w.gPageEraseCheckCount) / 8 + 1, 0);
}

// The key-algorithm tab and step after loading: shown and enabled, or hidden and disabled.
static void setKeyStep(TForm1 &w, bool on)
{
    // Changes the tab and the enabled state but not the tick; untickKeyStep does that part, and
    // most routines call both.
    w.showTab(w.ts4, on);
    w.PROchk[12]->setEnabled(on);
}

// Also disables chk16, so a routine that wants it offered must enable it after this call.
static void untickKeyStep(TForm1 &w)
{
    w.PROchk[12]->setChecked(false);
    w.chk16->setEnabled(false);
}

// The common path for ARM chips. Whatever depends on the chip comes after LoadChipRecord, because
// it reads the freshly loaded gChip. When loading fails the routine returns false, and the
// settings made by beginFamily stay.
bool TForm1::SetupArmStepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, STM32GroupBox1, 1, false, true, false, TChipLoaderKind::Generic});
    if (!LoadChipRecord(path, index))
        return false;
    const QString model = cbb1->currentText();
    // The names are compared by prefix. Chips of other makers share this routine but get no erase
    // list and no page-erase step.
    if (!model.startsWith(QLatin1String("STM32"))) {
        PROchk[3]->setEnabled(false);
    } else {
        // The F2, F4 and F7 lines are listed by sector, other STM32 models by equal pages:
        // STM32F407 gets sectors, STM32F103 pages.
        const bool sectors = model.startsWith(QLatin1String("STM32F7")) || model.startsWith(QLatin1String("STM32F2"))
                             || model.startsWith(QLatin1String("STM32F4"));
        buildPageList(*this, s, sectors);
        PROchk[3]->setEnabled(true);
    }
    // A record without option words hides the option page and switches off its edits, step and
    // file button together.
    const bool options = s.gChip.OptionWordCount != 0;
    showTab(ts2, options);
    setOptionControls(*this, {options, options ? TOptionStep::On : TOptionStep::Off, options});
    untickKeyStep(*this);
    setKeyStep(*this, s.gChip.ChipParam33 != 0);
    if (s.gChipFamily == QLatin1String("MM32") || s.gChipFamily == QLatin1String("BLM32")
        || model.startsWith(QLatin1String("MS17"))) {
        ZCheckBox1->setText(QStringLiteral("是否用烧录座烧录"));
        ZCheckBox1->setEnabled(true);
        // Enabling a box emits no click, so its handler is run by hand to bring what depends on it
        // into line.
        ZCheckBox1Click();
    }
    // FlashEnd is the last address itself, not one past it. For 0x0800FFFF this field gets
    // 0x0800FFE0 and the key lines start at 0x0800FFF0, so the two defaults lie 16 bytes apart in
    // the last 32 bytes.
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

// The captions are set before the record is loaded and therefore stay even when loading fails; the
// page and key settings come after it.
bool TForm1::SetupStm8StepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {2, STM32GroupBox1, 1, false, false, true, TChipLoaderKind::Stm8});
    PROchk[15]->setText(QStringLiteral("烧录完成后运行代码"));
    PROchk[15]->setChecked(true);
    PROchk[3]->setText(QStringLiteral("只擦除FLASH数据"));
    PROchk[3]->setEnabled(true);
    if (!LoadStm8ChipRecord(path, index))
        return false;
    ClassifyStm8Model(cbb1->currentText());
    showTab(ts2, true);
    setOptionControls(*this, {true, TOptionStep::On, true});
    untickKeyStep(*this);
    setKeyStep(*this, true);
    // Takes back the key step enabled just above when the record's parameter 5 is zero, and marks
    // the button as having no function.
    if (s.gStm8Chip.Params[5] == 0) {
        setKeyStep(*this, false);
        chk16->setEnabled(false);
        setNoFunction(MykeyBtn1);
    }
    // This family has no OTPROM page here: the tab, its two steps, its open button and its data
    // button are all switched off.
    showTab(ts10, false);
    PROchk[9]->setEnabled(false);
    PROchk[10]->setEnabled(false);
    btnOpenOTPROM->setEnabled(false);
    setNoFunction(OdataBtn1);
    btnOpenOPT->setEnabled(true);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

// The one family with the APROM, LDROM and SPROM names. Steps 3 and 4 become separate erase
// choices, so the blank-check caption beginFamily gave step 4 is replaced.
bool TForm1::SetupN76eStepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {2, STM32GroupBox1, 1, true, false, true, TChipLoaderKind::Generic});
    PROchk[3]->setText(QStringLiteral("只擦除APROM数据"));
    PROchk[3]->setEnabled(true);
    PROchk[4]->setText(QStringLiteral("只擦除LDROM数据"));
    PROchk[4]->setEnabled(true);
    PROchk[15]->setText(QStringLiteral("烧录完成后运行代码"));
    PROchk[15]->setChecked(true);
    EpageBtn1->setVisible(false);
    setNoFunction(EpageBtn1);
    PROchk[7]->setChecked(false);
    PROchk[8]->setChecked(false);
    showTab(ts10, false);
    pgc1->setTabText(pgc1->indexOf(ts3), QStringLiteral("数据编辑选项"));
    btn15->setEnabled(false);
    if (!LoadChipRecord(path, index))
        return false;
    showTab(ts2, true);
    setOptionControls(*this, {true, TOptionStep::On, true});
    untickKeyStep(*this);
    showTab(ts4, false);
    // Unlike in the other families, the key page stays hidden while its step may still be offered.
    // These lines follow untickKeyStep because that call disables chk16.
    const bool key = s.gChip.ChipParam33 != 0;
    PROchk[12]->setEnabled(key);
    chk16->setEnabled(key);
    setNoFunction(MykeyBtn1);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

// Uses its own file group box and a single-file mode of 0, so the combined-file button is disabled
// below and the three separate ones are enabled.
bool TForm1::SetupNrf5StepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, nRFGroupBox1, 0, false, false, true, TChipLoaderKind::Generic});
    PROchk[13]->setText(QStringLiteral("UICR写入并校验>"));
    PROchk[3]->setEnabled(true);
    if (!LoadChipRecord(path, index))
        return false;
    showTab(nRFUICRts1, true);
    setOptionControls(*this, {true, TOptionStep::On, false});
    untickKeyStep(*this);
    setKeyStep(*this, true);

    nRFOpenAllFile->setEnabled(false);
    for (QPushButton *b : {nRFOpenSDFile, nRFOpenAPPFile, nRFOpenBTFile})
        b->setEnabled(true);
    buildPageList(*this, s, false);
    // One flash page filled with 0xFF; the size comes from the record, so this cannot move above
    // LoadChipRecord.
    s.gUicr.Data.assign(s.gChip.PageSize, 0xFF);
    const QString model = cbb1->currentText();
    const bool nrf51 = model.startsWith(QLatin1String("NRF51"));
    const bool nrf52 = model.startsWith(QLatin1String("NRF52"));
    NRF51_UICRgrb1->setVisible(nrf51);
    NRF52_UICRgrb1->setVisible(nrf52);
    if (nrf52) {
        // The option fields 4..8 a sub-model has.
        std::array<bool, 9> on{};
        // The empty branch is deliberate in effect: NRF52805 and names such as NRF52810 leave
        // fields 4 to 8 disabled. Without it they would reach the final else and get field 4.
        if (model.startsWith(QLatin1String("NRF5281")) || model.startsWith(QLatin1String("NRF52805"))) {
        } else if (model.startsWith(QLatin1String("NRF5282"))) {
            on[6] = on[8] = true;
        } else if (model.startsWith(QLatin1String("NRF52840"))) {
            on[4] = on[5] = on[6] = on[7] = on[8] = true;
        } else if (model.startsWith(QLatin1String("NRF52833"))) {
            // The same set as for the NRF52840 except field 7.
            on[4] = on[5] = on[6] = on[8] = true;
        } else {
            // Other NRF52 models, NRF52832 for one, have only field 4.
            on[4] = true;
        }
        for (int k = 4; k <= 8; ++k) {
            N52_Label[std::size_t(k)]->setEnabled(on[std::size_t(k)]);
            N52_Cbb[std::size_t(k)]->setEnabled(on[std::size_t(k)]);
        }
    }
    // Comes after the data was reset and the fields were enabled, so the view is built from the
    // new chip's values.
    UpdateNrf5UicrView();
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

// The -1 in the plan keeps the single-file mode as it was. The option step is offered without the
// option edits, since its settings are on the TICC page.
bool TForm1::SetupCc25StepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, TICCGroupBox1, -1, false, false, true, TChipLoaderKind::Generic});
    PROchk[13]->setText(QStringLiteral("芯片加密和写保护>"));
    PROchk[15]->setText(QStringLiteral("烧录完成后运行代码"));
    PROchk[15]->setChecked(true);
    PROchk[3]->setText(QStringLiteral("擦除所选页数据"));
    PROchk[3]->setEnabled(false);
    PROchk[4]->setEnabled(false);
    if (!LoadChipRecord(path, index))
        return false;
    showTab(TICCts1, true);
    setOptionControls(*this, {false, TOptionStep::On, false});
    untickKeyStep(*this);
    setKeyStep(*this, true);

    // Page numbers count from 0, so 128 pages give 126, the last but one.
    s.gTiccLastPage = int(s.gChip.PageCount) - 2;
    s.gTiccLockBits.fill(0xFF);
    // An empty list gets -1, Qt's value for no selection, instead of an index that does not exist.
    cbb2->setCurrentIndex(cbb2->count() > 0 ? 0 : -1);
    FLCheckBox1->setChecked(false);
    TiccChipChosen(s, *this);
    KEYchk[8]->setChecked(true);
    KEYchk[9]->setChecked(true);
    const std::uint32_t serialBytes = s.gChip.ChipParam33;
    // Leaves room for the serial bytes plus 16 more at the end of flash: with FlashEnd 0x3FFFF and
    // 8 bytes the field gets 0x3FFE8.
    edt3->setText(hex8(s.gChip.FlashEnd + 1 - 16 - serialBytes));
    // The limits are two digits for each byte plus the spaces between: 6 bytes take 17 characters
    // and 8 take 23. The limit is set before the text because a line edit cuts text that is longer
    // than its maximum. Other lengths leave the field as it is.
    if (serialBytes == 6) {
        edt4->setMaxLength(17);
        edt4->setText(QStringLiteral("01 23 45 67 89 AB"));
    } else if (serialBytes == 8) {
        edt4->setMaxLength(23);
        edt4->setText(QStringLiteral("01 23 45 67 89 AB CD EF"));
    }
    // A lower place than in the other families: FlashEnd 0x3FFFF puts the 16 key lines at 0x3FFA0
    // to 0x3FFAF, clear of the serial number above.
    setKeyTargetAddresses(s.gChip.FlashEnd - 95);
    return true;
}

// The plainest setup: no option page, no option controls and no key step. The default addresses
// are filled in all the same. SetupMg17StepCaptions runs this routine too, so a change here
// reaches both families.
bool TForm1::SetupChc63StepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, STM32GroupBox1, 1, false, false, false, TChipLoaderKind::Generic});
    PROchk[3]->setText(QStringLiteral("擦除所选页数据"));
    PROchk[3]->setEnabled(false);
    if (!LoadChipRecord(path, index))
        return false;
    showTab(ts2, false);
    setOptionControls(*this, {false, TOptionStep::Off, false});
    untickKeyStep(*this);
    setKeyStep(*this, false);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

bool TForm1::SetupMg17StepCaptions(const QString &path, int index)
{
    // The MG17 chips are configured like the CHC63 ones.
    return SetupChc63StepCaptions(path, index);
}

// The option step carries the read-protection value here, so it is on while the option edits and
// the file button are off; its settings are on TabSheet3.
bool TForm1::SetupLpcStepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, STM32GroupBox1, 1, false, true, false, TChipLoaderKind::Generic});
    PROchk[13]->setText(QStringLiteral("写入芯片读保护值>"));
    PROchk[3]->setText(QStringLiteral("擦除所选页数据"));
    PROchk[3]->setEnabled(false);
    if (!LoadChipRecord(path, index))
        return false;
    showTab(TabSheet3, true);
    setOptionControls(*this, {false, TOptionStep::On, false});
    untickKeyStep(*this);
    setKeyStep(*this, true);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

// Here PROchk[12] is the fuse step and PROchk[13] the lock-bit step, which is why setKeyStep is
// not called: it would tie the fuse step to the key page.
bool TForm1::SetupAvr8StepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {2, STM32GroupBox1, 1, false, false, true, TChipLoaderKind::Avr8});
    PROchk[17]->setText(QStringLiteral("写RC校准字>"));
    PROchk[17]->setEnabled(true);
    PROchk[12]->setText(QStringLiteral("熔丝位写入并校验>"));
    PROchk[12]->setEnabled(true);
    PROchk[12]->setChecked(false);
    PROchk[13]->setText(QStringLiteral("加密位写入并校验>"));
    PROchk[15]->setText(QStringLiteral("烧录完成后运行代码"));
    PROchk[15]->setChecked(true);
    PROchk[3]->setText(QStringLiteral("预写熔丝位>"));
    PROchk[3]->setEnabled(true);
    PROchk[1]->setChecked(true);
    PROchk[1]->setEnabled(true);
    if (!LoadAvr8ChipRecord(path, index))
        return false;
    setOptionControls(*this, {false, TOptionStep::On, false});
    untickKeyStep(*this);
    // No key-algorithm page; the step box is the fuse step here and stays offered.
    showTab(ts4, false);

    // With 3 words the high fuse field is enabled and the extended one is not; 4 enable both and 2
    // neither.
    const int words = s.gChip.OptionWordCount;
    for (QWidget *e : std::initializer_list<QWidget *>{Label27, FuseEXEdit1})
        e->setEnabled(words > 3);
    for (QWidget *e : std::initializer_list<QWidget *>{Label26, FuseHEdit1})
        e->setEnabled(words >= 3);
    btn15->setEnabled(false);
    btnOpenOPT->setEnabled(false);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    // This family has no key lines to fill, so the address 15 below the flash end goes to the RC
    // field instead: 0x1FF0 for a FlashEnd of 0x1FFF.
    AVR_RC_edt[4]->setText(hex8(s.gChip.FlashEnd - 15));
    return true;
}

// Loads through its own record loader and is the one user of OnKeepCaption: the button is enabled
// with whatever caption it already shows.
bool TForm1::SetupHc32f4StepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, STM32GroupBox1, 1, false, true, false, TChipLoaderKind::Hc32f4});
    PROchk[13]->setText(QStringLiteral("读保护加密配置>"));
    if (!LoadHc32f4ChipRecord(path, index))
        return false;
    PROchk[3]->setEnabled(false);
    showTab(HC32Lockts1, true);
    setOptionControls(*this, {true, TOptionStep::OnKeepCaption, true});
    untickKeyStep(*this);
    setKeyStep(*this, true);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}

bool TForm1::SetupPicStepCaptions(const QString &path, int index)
{
    AppState &s = m_state;
    beginFamily(*this, s, {4, STM32GroupBox1, 1, false, false, false, TChipLoaderKind::Generic});
    PROchk[15]->setText(QStringLiteral("烧录完运行芯片代码"));
    PROchk[17]->setText(QStringLiteral("用户ID写入并校验"));
    PROchk[17]->setEnabled(true);
    PROchk[17]->setChecked(false);
    PROchk[1]->setChecked(true);
    PROchk[1]->setEnabled(true);
    // These boxes are switched off before the record is loaded, so they stay off on a failed load
    // as well.
    for (QCheckBox *b : {CheckBox[1], CheckBox[10], PROchk[11], PROchk[16]})
        b->setEnabled(false);
    if (!LoadChipRecord(path, index))
        return false;
    PROchk[3]->setEnabled(false);
    showTab(ts2, true);
    setOptionControls(*this, {true, TOptionStep::On, true});
    untickKeyStep(*this);
    // Both parameters must be above zero for the key step; the tab, the step and the button with
    // its caption all follow this one result.
    const bool key = s.gChip.ChipParam33 > 0 && s.gChip.ChipParam32 > 0;
    setKeyStep(*this, key);
    MykeyBtn1->setEnabled(key);
    MykeyBtn1->setText(key ? QStringLiteral("去定义") : QStringLiteral("无功能"));

    // The configuration area: the blank byte at even and the high byte of a word (low byte of
    // parameter 42) at odd positions; the user IDs start the same way.
    const std::uint8_t even = s.gChip.BlankByte;
    const std::uint8_t odd = std::uint8_t(s.gChipParam42 & 0xFF);
    // Widened to signed 64 bits before subtracting, so an end below its start gives a negative
    // span and not a huge unsigned one.
    const std::int64_t idSpan = std::int64_t(s.gPicChip.UserIdEnd) - s.gPicChip.UserIdStart;
    const std::int64_t auxSpan = std::int64_t(s.gPicConfigArea.End) - s.gPicConfigArea.Start;
    // The ends are inclusive, hence the plus one: spans of 7 and 13 give 14 bytes. The zero in the
    // list keeps at least one byte when both spans are negative.
    s.gPicConfigArea.Data.resize(std::size_t(std::max<std::int64_t>({idSpan, auxSpan, 0}) + 1));
    // With a blank byte of 0xFF and a parameter low byte of 0x3F the area reads FF 3F FF 3F and so
    // on. The area is filled after the resize so that bytes kept from an earlier chip are
    // overwritten too.
    for (std::size_t i = 0; i < s.gPicConfigArea.Data.size(); ++i)
        s.gPicConfigArea.Data[i] = i % 2 == 0 ? even : odd;
    for (std::size_t i = 0; i < s.gPicChip.UserIds.size(); ++i)
        s.gPicChip.UserIds[i] = i % 2 == 0 ? even : odd;
    // The span is the end minus the start, one less than the byte count: 7 hides fields 5 to 8 and
    // 15 shows them.
    const bool eightIds = idSpan > 8;
    for (int k = 5; k <= 8; ++k) {
        User_ID_lb[std::size_t(k)]->setVisible(eightIds);
        User_ID_edt[std::size_t(k)]->setVisible(eightIds);
    }
    btnOpenOPT->setEnabled(true);
    edt3->setText(hex8(s.gChip.FlashEnd - 31));
    setKeyTargetAddresses(s.gChip.FlashEnd - 15);
    return true;
}
