// Choosing a chip model: the window is reset, the family's setup routine loads the chip record,
// and the captions, region controls, capacities, labels and blank data buffers follow the chip.
#include "MainWindow.h"

#include "fileimport/ReadProtection.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <optional>
#include <utility>

namespace {

QString hex8(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

std::int32_t capacity(std::uint32_t start, std::uint32_t end)
{
    return end == 0 ? 0 : std::int32_t(std::int64_t(end) - start + 1);
}

} // namespace

void TForm1::showTab(QWidget *page, bool visible)
{
    for (QWidget *p = page->parentWidget(); p != nullptr; p = p->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(p)) {
            const int i = tabs->indexOf(page);
            if (i >= 0) {
                tabs->setTabVisible(i, visible);
                return;
            }
        }
}

void TForm1::setNoFunction(QPushButton *b)
{
    b->setEnabled(false);
    b->setText(QStringLiteral("无功能"));
}

namespace {

// Reports the hiding of the model list's drop-down (Escape, a click outside, or a pick).
class TCloseUpWatch : public QObject {
public:
    TCloseUpWatch(QObject *parent, std::function<void()> onHide) : QObject(parent), m_onHide(std::move(onHide)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            m_onHide();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onHide;
};

} // namespace

void TForm1::watchModelListCloseUp()
{
    // A pick from the list reaches the activation after the drop-down has hidden (Return hides
    // it even before the pick is selected): the close-up step runs once the event is over, and
    // only when no model was picked.
    QWidget *dropDown = cbb1->view()->parentWidget();
    dropDown->installEventFilter(new TCloseUpWatch(this, [this] {
        m_cbb1CloseUpPending = true;
        QTimer::singleShot(0, this, [this] {
            if (!m_cbb1CloseUpPending)
                return;
            m_cbb1CloseUpPending = false;
            guarded([this] { cbb1CloseUp(); });
        });
    }));
}

void TForm1::cbb1CloseUp()
{
    if (!cbb1->currentText().isEmpty() || cbb1->count() == 0)
        return;
    // Closed with no pick after a family was picked again: the chip and its data stay.
    if (ShowConfiguredModel() || cbb1->count() == 0)
        return;
    cbb1->setCurrentIndex(0);
    cbb1Change();
}

bool TForm1::ShowConfiguredModel()
{
    AppState &s = m_state;
    const TConfiguredFamily &f = m_configuredFamily;
    if (gLastChipModel.isEmpty() || f.DbFileName.isEmpty())
        return false;
    s.gChipFamily = f.Family;
    s.gChipFamily2 = f.Family2;
    s.gChipFamily3 = f.Family3;
    s.gChipDbFileName = f.DbFileName;
    cbb4->setCurrentIndex(cbb4->findText(f.ListText, Qt::MatchExactly | Qt::MatchCaseSensitive));
    cbb1->clear();
    const QString path = chipDatabasePath();
    if (QFileInfo::exists(path)) {
        LoadFamilyChipList(path);
        m_xls->Clear();
    }
    s.gChipIndex = cbb1->findText(gLastChipModel, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (s.gChipIndex < 0)
        return false;
    cbb1->setCurrentIndex(s.gChipIndex);
    return true;
}

void TForm1::cbb1Change()
{
    AppState &s = m_state;
    const QString model = cbb1->currentText();
    // No model to configure (a first start without settings or databases): nothing to say.
    if (model.isEmpty() && gLastChipModel.isEmpty())
        return;
    if (model == gLastChipModel) {
        appendLog(QStringLiteral("你选择的芯片型号和上次选择的一样,无需重新配置!"));
        return;
    }
    const QString path = chipDatabasePath();
    if (s.gProgrammerPresent)
        appendLog(QStringLiteral("正在对") + model + QStringLiteral("进行配置,请稍等!"));

    m_xls->Clear();
    const int index = FindChipSheetIndex(path, model);
    // The model's sheet is read and checked before anything of the current chip changes: a
    // model that cannot be loaded leaves the configured chip and its data as they are, with no
    // model selected (so no download or project takes it), and can be picked again.
    const std::optional<TChipLoaderKind> kind = familyLoaderKind(model);
    if (kind) {
        m_stagedChip.reset();
        if (index >= 0) {
            try {
                m_stagedChip = ReadChipSheet(*m_xls, index, *kind, s.gChipFamily);
                m_stagedIndex = index;
            } catch (const EChipDatabase &e) {
                reportError(e.message());
            } catch (const std::exception &e) {
                reportError(QString::fromUtf8(e.what()));
            }
        }
        if (!m_stagedChip) {
            m_xls->Clear();
            gLastChipModel.clear();
            cbb1->setCurrentIndex(-1);
            return;
        }
    }
    const QString heldData = heldDataText();
    resetForModelChange();
    runFamilySetup(model, path, index);
    m_stagedChip.reset();
    gLastChipModel = model;
    s.gChipModelName = model;
    m_configuredFamily = {s.gChipFamily, s.gChipFamily2, s.gChipFamily3, s.gChipDbFileName, cbb4->currentText()};

    SetReadProtectionDefaults(*this, model);
    setRegionControls();

    // Random-fill defaults: three 16-byte areas below the last 32 bytes of FLASH.
    const std::uint32_t end = s.gChip.FlashEnd;
    const int offsets[6] = {79, 64, 63, 48, 47, 32};
    for (int k = 0; k < 6; ++k)
        EditFill[std::size_t(5 + k)]->setText(hex8(end - std::uint32_t(offsets[k])));

    PROchk[16]->setChecked(false);
    Edit3->setText(QStringLiteral("1"));
    Edit4->setText(QStringLiteral("1"));
    RadioButton1->setChecked(true);
    CheckBox[11]->setChecked(true);
    PROchk12Click();
    PROchk16Click();
    for (int area = 0; area < 3; ++area)
        RandomFillBoxClick(area);
    CheckBox11Click();
    cbb2Change();
    edt3Change();
    if (PROchk[12]->isEnabled())
        UpdateKeyAddressFields();
    PROchk3Click();
    PROchk2Click();
    pgc3->setCurrentIndex(0);
    STM32FileRG1->setItemIndex(0);
    pgc3Change();
    showModelOptionFigures();

    if (s.gProgrammerPresent && !model.isEmpty())
        appendLog(model + QStringLiteral("配置完成!"));
    m_xls->Clear();

    if (pgc1->currentWidget() == ts1)
        mmo1->setFocus();
    loadBlankBuffers();
    showLpcPageFromFlash();  // the emptied FLASH holds no protection word
    if (s.gChip.OtpromEnd != 0)
        BuildOtpAreaChecks();
    if (!heldData.isEmpty())
        appendLog(QStringLiteral("已更换芯片型号为") + model + QStringLiteral(",原有数据已清空:") + heldData);
}

QString TForm1::heldDataText() const
{
    // What the data buffers hold before a model change empties them.
    const AppState &s = m_state;
    if (!gBuffersReady)
        return {};
    const std::uint32_t used[3] = {s.gFlashUsed, s.gEepromUsed, s.gOtpromUsed};
    const QString *paths[3] = {&s.gFlashFilePath, &s.gEepromFilePath, &s.gOtpromFilePath};
    QStringList held;
    for (int r = 0; r < 3; ++r) {
        if (used[r] == 0 && paths[r]->isEmpty())
            continue;
        const QString name = QFileInfo(*paths[r]).fileName();
        held << s.gRegionNames[std::size_t(r)] + QStringLiteral("(") + (name.isEmpty() ? QString() : name + QStringLiteral(","))
                    + QString::number(used[r]) + QStringLiteral("字节)");
    }
    return held.join(QStringLiteral("、"));
}

void TForm1::resetForModelChange()
{
    AppState &s = m_state;
    PROchk[2]->setChecked(true);
    PROchk[3]->setChecked(false);
    btn15->setEnabled(true);

    s.gChip.FlashStart = s.gChip.FlashEnd = 0;
    s.gChip.EepromStart = s.gChip.EepromEnd = 0;
    s.gChip.OtpromStart = s.gChip.OtpromEnd = 0;
    s.gChip.ChipParam33 = 0;
    s.gStm8Chip.Params[5] = 0;
    s.gFlashSize = s.gEepromSize = s.gOtpromSize = 0;
    s.gComposedFlashLength = 0;
    gBuffersReady = false;
    // The option bytes of the previous chip: the new chip's loader builds its own.
    s.gOptionBytes.fill(0xFF);
    s.gOptionChecksum = 0;

    s.gFlashFilePath.clear();
    s.gEepromFilePath.clear();
    s.gOtpromFilePath.clear();
    // The emptied data names no file: neither the job's description nor its file name field.
    s.gDataFileName.clear();
    s.gBurnFileName.clear();
    FFilePachLB->clear();
    EFilePachLB->clear();
    OFilePachLB->clear();
    stat1Panels[0]->clear();  // no project's data is left to name

    CheckBox[1]->setChecked(true);
    CheckBox[1]->setEnabled(true);
    ZCheckBox1->setText(QStringLiteral("无功能"));
    ZCheckBox1->setEnabled(false);
    PROchk[15]->setEnabled(true);

    for (QWidget *page : {ts2, TabSheet3, nRFUICRts1, TICCts1, AVR8ts1, AVR_RCts1, HC32Lockts1,
                          PIC_UserIDts1})
        showTab(page, false);
    for (QGroupBox *g : {STM32GroupBox1, nRFGroupBox1, TICCGroupBox1, grp11})
        g->setVisible(false);

    for (int n : {7, 8, 9, 10, 11, 12, 16})
        PROchk[std::size_t(n)]->setChecked(false);
    PROchk[13]->setChecked(true);  // its rules apply; the family routine has the last word
    for (int n : {17, 18}) {
        PROchk[std::size_t(n)]->setChecked(false);
        PROchk[std::size_t(n)]->setEnabled(false);
    }
    setNoFunction(MykeyBtn3);
    CheckBox[10]->setEnabled(true);
    PROchk[11]->setEnabled(true);
    PROchk[16]->setEnabled(true);
    CheckBox[18]->setChecked(true);
    edt4->setReadOnly(false);
    chk16->setChecked(false);
}

namespace {

enum class TSetup { Hc32f4, Arm, N76e, Stm8, Nrf5, Cc25, Chc63, Lpc, Mg17, Avr8, Pic };

// The family setup routine of a model: the first rule that holds.
std::optional<TSetup> setupFor(const AppState &s, const QString &model)
{
    const QString &f = s.gChipFamily;
    if (model.left(6) == QLatin1String("HC32F4"))
        return TSetup::Hc32f4;
    if (s.Is32BitFamily())
        return TSetup::Arm;
    if (f == QLatin1String("N76E") || f == QLatin1String("NM1"))
        return TSetup::N76e;
    if (f == QLatin1String("STM8"))
        return TSetup::Stm8;
    if (f == QLatin1String("NRF5"))
        return TSetup::Nrf5;
    if (f == QLatin1String("CC25"))
        return TSetup::Cc25;
    if (f == QLatin1String("CHC63"))
        return TSetup::Chc63;
    if (f == QLatin1String("LPC"))
        return TSetup::Lpc;
    if (f == QLatin1String("MG17"))
        return TSetup::Mg17;
    if (s.gChipFamily2 == QLatin1String("AVR8"))
        return TSetup::Avr8;
    if (f == QLatin1String("PIC"))
        return TSetup::Pic;
    return std::nullopt;
}

} // namespace

std::optional<TChipLoaderKind> TForm1::familyLoaderKind(const QString &model) const
{
    const std::optional<TSetup> setup = setupFor(m_state, model);
    if (!setup)
        return std::nullopt;
    switch (*setup) {
    case TSetup::Hc32f4: return TChipLoaderKind::Hc32f4;
    case TSetup::Stm8: return TChipLoaderKind::Stm8;
    case TSetup::Avr8: return TChipLoaderKind::Avr8;
    default: return TChipLoaderKind::Generic;
    }
}

bool TForm1::runFamilySetup(const QString &model, const QString &path, int index)
{
    const std::optional<TSetup> setup = setupFor(m_state, model);
    if (!setup)
        return false;  // no family routine: nothing is loaded
    switch (*setup) {
    case TSetup::Hc32f4: return SetupHc32f4StepCaptions(path, index);
    case TSetup::Arm: return SetupArmStepCaptions(path, index);
    case TSetup::N76e: return SetupN76eStepCaptions(path, index);
    case TSetup::Stm8: return SetupStm8StepCaptions(path, index);
    case TSetup::Nrf5: return SetupNrf5StepCaptions(path, index);
    case TSetup::Cc25: return SetupCc25StepCaptions(path, index);
    case TSetup::Chc63: return SetupChc63StepCaptions(path, index);
    case TSetup::Lpc: return SetupLpcStepCaptions(path, index);
    case TSetup::Mg17: return SetupMg17StepCaptions(path, index);
    case TSetup::Avr8: return SetupAvr8StepCaptions(path, index);
    case TSetup::Pic: return SetupPicStepCaptions(path, index);
    }
    return false;
}

// The region steps, pages and captions of the loaded chip, and its capacities and labels.
void TForm1::setRegionControls()
{
    AppState &s = m_state;
    struct Region {
        std::uint32_t end;
        QCheckBox *load, *verify;
        QPushButton *shortcut;
        QToolButton *open;
        QWidget *page;
    };
    const Region regions[2] = {
        {s.gChip.EepromEnd, PROchk[7], PROchk[8], EdataBtn1, btnOpenEEPROM, ts7},
        {s.gChip.OtpromEnd, PROchk[9], PROchk[10], OdataBtn1, btnOpenOTPROM, ts8},
    };
    for (const Region &r : regions) {
        if (r.end != 0) {
            r.load->setEnabled(true);
            r.verify->setEnabled(true);
            if (r.load->isEnabled() && r.load->isChecked()) {
                r.shortcut->setEnabled(true);
                r.shortcut->setText(QStringLiteral("导入数据"));
                r.open->setEnabled(true);
                showTab(r.page, true);
            }
        } else {
            showTab(r.page, false);
            r.load->setEnabled(false);
            r.verify->setEnabled(false);
            r.open->setEnabled(false);
            setNoFunction(r.shortcut);
        }
    }

    const auto &n = s.gRegionNames;
    QWidget *pages[3] = {ts6, ts7, ts8};
    QToolButton *opens[3] = {btnOpenFLASH, btnOpenEEPROM, btnOpenOTPROM};
    for (int r = 0; r < 3; ++r) {
        PROchk[std::size_t(5 + 2 * r)]->setText(QStringLiteral("下载") + n[r] + QStringLiteral("数据>"));
        PROchk[std::size_t(6 + 2 * r)]->setText(QStringLiteral("校验") + n[r] + QStringLiteral("数据"));
        pgc3->setTabText(pgc3->indexOf(pages[r]), n[r] + QStringLiteral("数据"));
        opens[r]->setText(QStringLiteral("打开") + n[r] + QStringLiteral("数据文件"));
    }
    btn2->setText(QStringLiteral("打开") + n[0] + QStringLiteral("文件"));
    btn3->setText(QStringLiteral("保存") + n[0] + QStringLiteral("文件"));

    s.gFlashSize = capacity(s.gChip.FlashStart, s.gChip.FlashEnd);
    s.gEepromSize = capacity(s.gChip.EepromStart, s.gChip.EepromEnd);
    s.gOtpromSize = capacity(s.gChip.OtpromStart, s.gChip.OtpromEnd);
    s.gFlashChecksum = s.gEepromChecksum = s.gOtpromChecksum = 0;
    s.gFlashUsed = s.gEepromUsed = s.gOtpromUsed = 0;
    const std::int32_t sizes[3] = {s.gFlashSize, s.gEepromSize, s.gOtpromSize};
    QLabel *sizeLabels[3] = {DEVLabel1, DEVLabel3, DEVLabel5};
    QLabel *usedLabels[3] = {DEVLabel2, DEVLabel4, DEVLabel6};
    QLabel *sumLabels[3] = {DEV3, DEV6, DEV9};
    for (int r = 0; r < 3; ++r) {
        sizeLabels[r]->setText(n[r] + QStringLiteral("大小: ") + QString::number(sizes[r]) + QStringLiteral(" 字节"));
        usedLabels[r]->setText(QStringLiteral("已用") + n[r] + QStringLiteral(": 0 字节"));
        sumLabels[r]->setText(QStringLiteral("Check Sum: 0x00"));
    }
    CopyMemoryInfoLabels();
}

void TForm1::loadRegionEditor(int region)
{
    const AppState &s = m_state;
    const std::vector<std::uint8_t> *arrays[3] = {&s.gFlashData, &s.gEepromData, &s.gOtpromData};
    const std::vector<std::uint8_t> &a = *arrays[std::clamp(region, 0, 2)];
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(a.data()), qsizetype(a.size()));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    // Loading the editor is no edit: its change signal must not grow the used length from the
    // caret (a model changed while the data page is showing would count one blank byte).
    const bool tracking = std::exchange(gTrackEdits, false);
    regionEditor(region)->LoadFromStream(stream);
    gTrackEdits = tracking;
}

void TForm1::showFamilyOptionViews()
{
    const AppState &s = m_state;
    const QString &f = s.gChipFamily;
    if (s.Is32BitFamily() || f == QLatin1String("N76E"))
        OptionBytesToControls();
    if (f == QLatin1String("STM8"))
        Stm8OptionBytesToControls();
    if (f == QLatin1String("NRF5"))
        UpdateNrf5UicrView();
    if (f == QLatin1String("PIC"))
        ShowPicConfigWords();
    if (s.gChipFamily2 == QLatin1String("AVR8"))
        showModelOptionFigures();  // the fuse and lock bytes of the summaries
}

void TForm1::showHc32f4PageFromFlash()
{
    // The HC32F4 protection page shows the words the FLASH data holds; so does the LPC page
    // (after an import, a project open and at start-up alike).
    if (cbb1->currentText().startsWith(QLatin1String("HC32F4")))
        ShowHc32f4Config();
    showLpcPageFromFlash();
}

// The data arrays at their capacities, every byte blank, loaded into the three editors.
void TForm1::loadBlankBuffers()
{
    AppState &s = m_state;
    const std::uint8_t blank = s.gChip.BlankByte;
    s.gFlashData.assign(std::size_t(std::max(s.gFlashSize, 0)), blank);
    s.gEepromData.assign(std::size_t(std::max(s.gEepromSize, 0)), blank);
    s.gOtpromData.assign(std::size_t(std::max(s.gOtpromSize, 0)), blank);
    for (int r = 0; r < 3; ++r)
        loadRegionEditor(r);
    gBuffersReady = true;
    s.gFlashFilePath.clear();
    s.gEepromFilePath.clear();
    s.gOtpromFilePath.clear();
    mmo1->setPalette(QPalette());
}
