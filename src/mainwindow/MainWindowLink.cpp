// The window's side of the data-file import and of the programmer link: the editors, labels
// and option controls the open routines use, the settings snapshot of a download, the checks
// of its preparation, the download button and programmer detection.
#include "MainWindow.h"

#include "CompletionSound.h"

#include "fileimport/TiccImport.h"
#include "platform/DeviceEnumerator.h"
#include "platform/Dialogs.h"
#include "programmer/DiskChannel.h"
#include "programmer/DownloadJob.h"
#include "programmer/ProgrammerDetection.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <cstring>

namespace {

TBoxState boxState(const QAbstractButton *b)
{
    TBoxState s;
    s.checked = b->isChecked();
    s.enabled = b->isEnabled();
    return s;
}

} // namespace

// ---------------------------------------------------------------- data files

IHexBuffer &TForm1::hexEditor(int region)
{
    switch (region) {
    case 1: return *HexEditorEx2;
    case 2: return *HexEditorEx3;
    default: return *HexEditorEx1;
    }
}

void TForm1::focusHexEditor(int region)
{
    TDataHexEditor *e = region == 1 ? HexEditorEx2 : region == 2 ? HexEditorEx3 : HexEditorEx1;
    e->setFocus();
}

void TForm1::setFileLabel(TFileLabel label, const QString &text)
{
    switch (label) {
    case TFileLabel::DEVLabel2: DEVLabel2->setText(text); break;
    case TFileLabel::DEV3: DEV3->setText(text); break;
    case TFileLabel::FFilePachLB: FFilePachLB->setText(text); break;
    case TFileLabel::DEVLabel4: DEVLabel4->setText(text); break;
    case TFileLabel::DEV6: DEV6->setText(text); break;
    case TFileLabel::EFilePachLB: EFilePachLB->setText(text); break;
    case TFileLabel::DEVLabel6: DEVLabel6->setText(text); break;
    case TFileLabel::DEV9: DEV9->setText(text); break;
    case TFileLabel::OFilePachLB: OFilePachLB->setText(text); break;
    case TFileLabel::DEV10: DEV10->setText(text); break;
    case TFileLabel::edt2: edt2->setText(text); break;
    case TFileLabel::Edt17: Edt17->setText(text); break;
    }
}

int TForm1::openFileMode() const
{
    return STM32FileRG1->itemIndex();
}

bool TForm1::flashPageShowing() const
{
    return pgc3->currentWidget() == ts6;
}

QString TForm1::chipModelText() const
{
    return cbb1->currentText();
}

int TForm1::readProtectionItemCount() const
{
    return cbb2->count();
}

void TForm1::setReadProtectionIndex(int index)
{
    cbb2->setCurrentIndex(index);
}

int TForm1::configControlCount() const
{
    int n = 0;
    // A slot whose list is not made yet holds one all the same.
    while (n < int(ConfigCombos.size())
           && ((ConfigCombos[std::size_t(n)] != nullptr && ConfigLabels[std::size_t(n)] != nullptr)
               || (ConfigCombos[std::size_t(n)] == nullptr && optionSlotHeld(n))))
        ++n;
    return n;
}

QString TForm1::configLabelCaption(int i) const
{
    if (i < 0 || i >= int(ConfigLabels.size()))
        return {};
    if (ConfigLabels[std::size_t(i)] != nullptr)
        return ConfigLabels[std::size_t(i)]->text();
    if (!optionSlotHeld(i) || std::size_t(i) >= m_pendingOptionEditor->Fields.size())
        return {};
    return optionFieldCaption(m_pendingOptionEditor->Fields[std::size_t(i)].Name, m_pendingOptionEditor->N76e);
}

int TForm1::configComboItemCount(int i) const
{
    if (i < 0 || i >= int(ConfigCombos.size()) || !optionSlotHeld(i))
        return 0;
    return optionFieldItemCount(i);
}

void TForm1::setConfigComboIndex(int i, int index)
{
    if (i >= 0 && i < int(ConfigCombos.size()) && optionSlotHeld(i))
        setOptionFieldSelection(i, index);
}

int TForm1::dataPageShowing() const
{
    QWidget *page = pgc3->currentWidget();
    return page == ts6 ? 0 : page == ts7 ? 1 : page == ts8 ? 2 : -1;
}

int TForm1::nrfOpenFileMode() const
{
    return nRFFileRG1->itemIndex();
}

bool TForm1::stepBoxChecked(int n) const
{
    return n >= 1 && n <= 18 && PROchk[std::size_t(n)]->isChecked();
}

void TForm1::setStepBoxChecked(int n, bool checked)
{
    if (n >= 1 && n <= 18)
        PROchk[std::size_t(n)]->setChecked(checked);
}

void TForm1::setBootAddressText(const QString &text)
{
    BOOTADDR_EDT->setText(text);
}

void TForm1::ticcRebuildPageBoxes(const QStringList &captions)
{
    for (std::size_t i = 1; i < gTiccPageChecks.size(); ++i)
        delete gTiccPageChecks[i];
    gTiccPageChecks.clear();
    if (captions.isEmpty())
        return;
    FLCheckBox1->setText(captions[0]);
    FLCheckBox1->adjustSize();
    gTiccPageChecks.push_back(FLCheckBox1);
    const int step = FLCheckBox1->height() + 10;
    int width = FLCheckBox1->width();
    for (int i = 1; i < captions.size(); ++i) {
        auto *c = new QCheckBox(captions[i], FLCheckBox1->parentWidget());
        c->setObjectName(QStringLiteral("FLCheckBox%1").arg(i + 1));
        c->adjustSize();
        c->move(FLCheckBox1->x(), FLCheckBox1->y() + i * step);
        c->setVisible(true);
        c->installEventFilter(this);
        width = std::max(width, c->width());
        gTiccPageChecks.push_back(c);
    }
    if (QWidget *content = FLCheckBox1->parentWidget())
        content->setMinimumSize(FLCheckBox1->x() + width + 10, FLCheckBox1->y() + step * int(captions.size()) + 10);
}

int TForm1::ticcPageBoxCount() const
{
    return int(gTiccPageChecks.size());
}

bool TForm1::ticcPageBoxChecked(int page) const
{
    return page >= 0 && page < int(gTiccPageChecks.size()) && gTiccPageChecks[std::size_t(page)]->isChecked();
}

void TForm1::setTiccPageBoxChecked(int page, bool checked)
{
    if (page >= 0 && page < int(gTiccPageChecks.size()))
        gTiccPageChecks[std::size_t(page)]->setChecked(checked);
}

int TForm1::ticcLockIndex() const
{
    return TICClockCBB1->currentIndex();
}

void TForm1::setTiccLockIndex(int index)
{
    TICClockCBB1->setCurrentIndex(index < TICClockCBB1->count() ? index : -1);
}

QString TForm1::avrFuseText(int which) const
{
    return which == 2 ? AVR_FuseEdit2->text() : AVR_FuseEdit1->text();
}

QString TForm1::avrLockText() const
{
    return AVR_LockEdit1->text();
}

// ---------------------------------------------------------------- download

JobSettings TForm1::jobSettings()
{
    JobSettings s;
    for (int n = 1; n <= 18; ++n) {
        TStepBoxState &step = s.step(n);
        step.checked = PROchk[std::size_t(n)]->isChecked();
        step.enabled = PROchk[std::size_t(n)]->isEnabled();
        step.caption = PROchk[std::size_t(n)]->text();
    }
    for (int c = 0; c < 4; ++c)
        s.channels[std::size_t(c)] = boxState(CheckBox[std::size_t(2 + c)]);

    s.uidAsSerial = boxState(chk16);
    s.serialIncrementIndex = cbb3->currentIndex();
    s.serialAddressText = edt3->text();
    s.serialStartText = edt4->text();
    s.autoAssign = boxState(CheckBox[11]);
    s.positionText = Edit4->text();
    s.serialBigEndian = boxState(SN_checkbox1);

    for (int k = 0; k < 3; ++k)
        s.randomAreaEnabled[std::size_t(k)] = CheckBox[std::size_t(12 + k)]->isChecked();
    for (int k = 0; k < 6; ++k)
        s.randomAreaTexts[std::size_t(k)] = EditFill[std::size_t(5 + k)]->text();

    s.externalKeyDevice = RadioButton2->isChecked();
    for (int line = 0; line < 16; ++line) {
        for (int row = 0; row < 8; ++row)
            s.keyEdits[std::size_t(row)][std::size_t(line)] = keyFieldText(row, line);
        for (int op = 0; op < 5; ++op)
            s.keyOps[std::size_t(op)][std::size_t(line)] = keyOperationIndex(op, line);
        s.keyRowChecks[std::size_t(line)] = gKeyRowChecks[std::size_t(line)]->isChecked();
    }

    s.imageNumber = ImageNumCbb->currentIndex();
    s.voltageIndex = cbbVCCout->currentIndex();
    s.countText = edt18->text();
    s.alias = Edit1->text();
    s.password = Edit2->text();
    s.modelName = cbb1->currentText();
    s.modelIndex = cbb1->currentIndex();
    s.descriptionText = mmo3->toPlainText();
    s.showFileName = boxState(CheckBox[18]);
    s.autoProgram = CheckBox[1]->isChecked();
    s.swdEncryption = boxState(CheckBox[10]);
    s.socket = boxState(ZCheckBox1);
    s.switchToImage = CheckBox[16]->isChecked();
    for (QCheckBox *b : gOtpPageChecks)
        s.otpPages.push_back(b != nullptr && b->isChecked());
    for (int k = 0; k < 5; ++k)
        s.avrRcIndexes[std::size_t(k)] = AVR_RC_cbb[std::size_t(k + 1)]->currentIndex();
    for (int k = 0; k < 4; ++k)
        s.avrRcTexts[std::size_t(k)] = AVR_RC_edt[std::size_t(k + 1)]->text();
    s.avrSerialTarget = AVR_SN_CBB1->currentIndex();
    s.avrFuseText1 = AVR_FuseEdit1->text();
    s.avrFuseText2 = AVR_FuseEdit2->text();
    s.avrLockText = AVR_LockEdit1->text();
    return s;
}

void TForm1::setControlsEnabled(const std::vector<std::pair<QString, bool>> &controls)
{
    for (const auto &[name, on] : controls)
        if (auto *w = findChild<QWidget *>(name))
            w->setEnabled(on);
}

void TForm1::armDownloadTimer(int ms)
{
    tmr4->setInterval(ms);
    tmr4->setSingleShot(true);
    tmr4->start();
}

std::size_t TForm1::readEditor(int region, std::uint8_t *destination, std::size_t count)
{
    // One copy of the editor's bytes (the image stream reads tens of MiB this way).
    const TDataHexEditor *e = region == 1 ? HexEditorEx2 : region == 2 ? HexEditorEx3 : HexEditorEx1;
    const QByteArray &data = e->Data();
    const std::size_t n = std::min<std::size_t>(count, std::size_t(data.size()));
    if (n > 0)
        std::memcpy(destination, data.constData(), n);
    return n;
}

void TForm1::playCompletionSound()
{
    PlayCompletionSound(this);
}

void TForm1::bringToFront()
{
    raise();
    activateWindow();
}

bool TForm1::serialNumberExit()
{
    // The start address is judged by its text now, not by the colour an earlier edit or model
    // left on it.
    edt3Change();
    return edt4Exit(true);
}

bool TForm1::checkSerialAndKeyAddresses()
{
    return CheckSerialAndKeyAddresses();
}

bool TForm1::keyFieldsComplete()
{
    return KeyFieldsComplete();
}

bool TForm1::checkKeyAddressFields()
{
    // The derived addresses are written again from their group's first address and every
    // address is coloured by its text now: what the image takes is what the page shows.
    applyKeyAddressFields(true);
    return refuseKeyAddressOutside();
}

void TForm1::evaluateKeyAlgorithm()
{
    applyKeyAddressFields(true);
    EvaluateKeyAlgorithm();
}

void TForm1::optionPageExit()
{
    ts2Exit();
}

bool TForm1::cascadeFieldsValid()
{
    return CascadeFieldsValid();
}

void TForm1::fillEmptyKeyFields()
{
    FillEmptyKeyFields();
}

void TForm1::showKeyAlgorithmPage()
{
    pgc1->setTabVisible(pgc1->indexOf(ts4), true);
    pgc1->setCurrentWidget(ts4);
}

void TForm1::ticcLockPageExit()
{
    TiccLockPageExit(m_state, *this);
}

void TForm1::picUserIdExit()
{
    // The user IDs as the page shows them (the defaults button and a value typed last have not
    // left their edit yet), clamped, into the configuration area the image takes.
    User_ID1_edt1Exit();
}

void TForm1::btnSTARTDOWNClick()
{
    // A job that no channel runs would be written and reported as done.
    bool channel = false;
    for (int c = 0; c < 4; ++c)
        channel = channel || (CheckBox[std::size_t(2 + c)]->isEnabled() && CheckBox[std::size_t(2 + c)]->isChecked());
    if (!channel) {
        platform::messageBox(QStringLiteral("没有使能任何通道,请至少使能一个通道后再下载!"), QStringLiteral("提示"),
                             platform::MsgIcon::Warning);
        return;
    }
    if (StartDownload(m_state, *this, *this, &m_jobSettings))
        logWriteWarnings();
}

void TForm1::tmr4Timer()
{
    tmr4->stop();
    // The job runs on its own copy of the snapshot the button took: the window's copy may be
    // replaced while the job pumps messages.
    const JobSettings settings = m_jobSettings;
    try {
        DownloadJob(settings);
    } catch (const std::exception &e) {
        // Whatever ends the job, the drive is closed and the window is not left locked.
        if (m_disk != nullptr)
            m_disk->CloseDrive();
        setProgressPosition(0);
        ::UnlockControlsAfterJob(m_state, *this, settings);
        reportError(QString::fromUtf8(e.what()));
    }
}

void TForm1::DownloadJob(const JobSettings &settings)
{
    if (m_disk == nullptr) {
        // Detection never ran, so there is no drive to open: the job's CreateLock failure.
        TDiskChannel none(m_state, nullptr);
        none.FailJob(ImageWriteFailure(QStringLiteral("CreateLock")), false);
        ::UnlockControlsAfterJob(m_state, *this, settings);
        return;
    }
    TDownloadJob job(m_state, *m_disk, *this);
    job.Run(settings);
    // The job closes the drive on every exit of its own; make sure of it for the next one.
    m_disk->CloseDrive();
    if (m_state.gBusy)
        ::UnlockControlsAfterJob(m_state, *this, settings);
}

// ---------------------------------------------------------------- programmer detection

void TForm1::ReportProgrammerProblem(const QString &text)
{
    appendLog(text);
    // The box waits for the start-up's own boxes: one box at a time.
    if (!gBuffersReady) {
        m_programmerProblem = text;
        return;
    }
    platform::messageBox(text, QStringLiteral("提示"), platform::MsgIcon::Warning);
}

void TForm1::StartProgrammerDetection(std::shared_ptr<platform::IDeviceEnumerator> bus)
{
    if (m_detector == nullptr) {
        // The jobs open the drive detection found through the same disks; while a job holds
        // it, detection waits.
        m_disk = std::make_unique<TDiskChannel>(m_state, bus);
        m_detector = new TProgrammerDetector(m_state, std::move(bus), m_disk.get(), this);
        connect(DiskTimer, &QTimer::timeout, this, [this] { guarded([this] { m_detector->DiskTimerTimer(); }); });
    }
    DiskTimer->start();
}
