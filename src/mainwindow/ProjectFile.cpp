// Projects (.qzpro328, .kflpro32) and the settings file: the window's job gathered into a project
// and written, and a project read, checked whole and only then applied.
#include "MainWindow.h"

#include "ChipFamilies.h"

#include "fileimport/DataFileWriters.h"
#include "fileimport/OpenRoutines.h"
#include "fileimport/TiccImport.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>

using platform::MsgIcon;
using platform::MsgResult;

namespace {

const QString kDamaged = QStringLiteral("工程文件导入失败!工程文件已损坏!");

QString hex8(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// The rows read made into the region as it will be after loading: the rows, then the blank
// fill up to the capacity (in place: the rows already have room for the whole region).
void completeRegion(std::vector<std::uint8_t> &rows, std::int64_t capacity, std::uint8_t blank)
{
    // The resize also cuts rows longer than the capacity, and a negative capacity leaves the
    // region empty.
    rows.resize(std::size_t(std::max<std::int64_t>(capacity, 0)), blank);
}

// Every region of a project read completed as above.
void completeRegions(TProjectState &p, const TProjectLayout &layout, std::uint8_t blank)
{
    completeRegion(p.Flash, layout.FlashSize, blank);
    completeRegion(p.Eeprom, layout.EepromSize, blank);
    completeRegion(p.Otprom, layout.OtpromSize, blank);
}

// Pair i of a hex text, or FF where the text has no such pair.
void applyHexPairs(std::vector<std::uint8_t> &target, const QString &text)
{
    for (std::size_t i = 0; i < target.size(); ++i) {
        // Past the end of the text mid gives an empty string, and a lone last digit fails the size
        // test, so "A1B" over three bytes gives A1, FF, FF. A short text therefore overwrites the
        // rest of the target instead of leaving it alone.
        const QString pair = text.mid(qsizetype(2 * i), 2);
        const auto b = project::HexBytes(pair);
        target[i] = pair.size() == 2 && b ? (*b)[0] : 0xFF;
    }
}

// A stored index beyond the present list becomes -1, which selects nothing: with 4 entries, 3 is
// chosen and 4 clears the box.
void setIndex(QComboBox *c, int index)
{
    c->setCurrentIndex(index < c->count() ? index : -1);
}

} // namespace

// Describes the chip the session is configured for at the moment of the call. Saving, loading the
// settings file and applyProject all take their sizes from here, so the chip has to be configured
// before any of them runs.
TProjectLayout TForm1::projectLayout() const
{
    const AppState &s = m_state;
    TProjectLayout l;
    l.OptionCount = s.gChipFamily == QLatin1String("STM8") ? s.gStm8Chip.OptionByteCount : s.gChip.OptionWordCount;
    // A larger count is cut, 40 to 32 for example. readProjectForOpen applies the same cap, and
    // the two must agree: applyProject takes over the option checksum only when the stored bytes
    // match this count.
    l.OptionCount = std::min(l.OptionCount, 32);
    l.FlashSize = s.gFlashSize;
    l.EepromSize = s.gEepromSize;
    l.OtpromSize = s.gOtpromSize;
    // The OTP ticks take part only when all 17 check boxes exist, because the loops over them
    // index 0 to 16 without a further test.
    l.OtpAreas = s.Is32BitFamily() && s.gChip.OtpromEnd > 0 && gOtpPageChecks.size() == 17;
    l.Cc25 = s.gChipFamily == QLatin1String("CC25");
    return l;
}

// Copies the controls and the session state into one value, which SaveProjectFile then writes.
// Some state is brought up to date here from the controls, but the page-erase mask is taken as it
// was last packed.
TProjectState TForm1::gatherProject()
{
    AppState &s = m_state;
    const TProjectLayout layout = projectLayout();
    TProjectState p;
    p.Model = cbb1->currentText();
    p.Alias = Edit1->text();
    p.ImageIndex = ImageNumCbb->currentIndex();
    p.Password = Edit2->text();
    // Steps counts from 0 and the check boxes from 1: PROchk[1] goes to Steps[0] and PROchk[18] to
    // Steps[17].
    for (int n = 1; n <= 18; ++n)
        p.Steps[std::size_t(n - 1)] = PROchk[std::size_t(n)]->isChecked();
    p.HidePassword = CheckBox[15]->isChecked();
    p.SwitchImage = CheckBox[16]->isChecked();
    p.ShowFileName = CheckBox[18]->isChecked();
    p.UidAsSerial = chk16->isChecked();
    p.SerialBigEndian = SN_checkbox1->isChecked();
    p.SerialAddress = edt3->text();
    p.SerialValue = edt4->text();
    p.SerialIncrement = cbb3->currentIndex();
    p.AutoAssign = CheckBox[11]->isChecked();
    p.CascadeCount = Edit3->text();
    p.CascadePosition = Edit4->text();
    // The range is taken as it stands, so gOptionBytes must hold at least OptionCount entries and
    // the count must not be negative.
    p.OptionBytes.assign(s.gOptionBytes.begin(), s.gOptionBytes.begin() + layout.OptionCount);
    p.FlashPath = s.gFlashFilePath;
    p.EepromPath = s.gEepromFilePath;
    p.OtpromPath = s.gOtpromFilePath;
    p.UicrHex = project::HexText(s.gUicr.Data.data(), s.gUicr.Data.size());
    p.AuxHex = project::HexText(s.gPicConfigArea.Data.data(), s.gPicConfigArea.Data.size());
    p.LpcLevel = ComboBox1->currentIndex();
    p.Hc32Code = s.gHc32LockKey;

    // The key table is stored by column and then by line, so both the column and the line index
    // here must match the ones used when the lines are applied again.
    for (int line = 0; line < 16; ++line) {
        p.KeyRowChecks[std::size_t(line)] = gKeyRowChecks[std::size_t(line)]->isChecked();
        for (int k = 0; k < 8; ++k)
            p.KeyEdits[std::size_t(k)][std::size_t(line)] = keyFieldText(k, line);
        for (int k = 0; k < 5; ++k)
            p.KeyOps[std::size_t(k)][std::size_t(line)] = keyOperationIndex(k, line);
    }
    for (int k = 0; k < 5; ++k)
        p.KeyOpColumns[std::size_t(k)] = KEYchk[std::size_t(17 + k)]->isChecked();
    p.ExternalKeyDevice = RadioButton2->isChecked();

    for (int k = 0; k < 5; ++k)
        p.AvrRcCombos[std::size_t(k)] = AVR_RC_cbb[std::size_t(k + 1)]->currentIndex();
    for (int k = 0; k < 3; ++k)
        p.AvrRcEdits[std::size_t(k)] = AVR_RC_edt[std::size_t(k + 1)]->text();
    p.AvrRcAddress = AVR_RC_edt[4]->text();
    p.AvrFuse1 = AVR_FuseEdit1->text();
    p.AvrFuse2 = AVR_FuseEdit2->text();
    p.AvrLock = AVR_LockEdit1->text();
    p.AvrSerialSpace = AVR_SN_CBB1->currentIndex();

    // For a chip without these areas the field stays unset, which lets applyProject tell "not
    // stored" from "stored with no area ticked".
    if (layout.OtpAreas) {
        std::array<bool, 17> areas{};
        for (int i = 0; i < 17; ++i)
            areas[std::size_t(i)] = gOtpPageChecks[std::size_t(i)]->isChecked();
        p.OtpAreas = areas;
    }
    // Page ticks changed since the last PackPageEraseMask are not in this copy; btnSaveProClick
    // packs them before it saves.
    p.PageMask = s.gPageEraseMask;
    if (layout.Cc25) {
        // The controls go into gTiccLockBits before it is copied; in the other order the project
        // would hold the bits from before the last change in the window.
        TiccControlsToLockBits(s, *this);
        p.TiccLockBits = s.gTiccLockBits;
    }
    p.Voltage = cbbVCCout->currentIndex();
    p.AutoProgram = CheckBox[1]->isChecked();
    // One pass fills two groups of four: check boxes 2 to 5 go to Channels and 6 to 9 to
    // DataUpdate.
    for (int c = 0; c < 4; ++c) {
        p.Channels[std::size_t(c)] = CheckBox[std::size_t(2 + c)]->isChecked();
        p.DataUpdate[std::size_t(c)] = CheckBox[std::size_t(6 + c)]->isChecked();
    }
    p.CountLimit = edt18->text();
    p.SwdEncryption = CheckBox[10]->isChecked();
    p.Socket = ZCheckBox1->isChecked();
    for (int k = 0; k < 3; ++k)
        p.FillEnabled[std::size_t(k)] = CheckBox[std::size_t(12 + k)]->isChecked();
    for (int k = 0; k < 6; ++k)
        p.FillAddresses[std::size_t(k)] = EditFill[std::size_t(5 + k)]->text();

    // The data block: the editors' whole contents at the regions' capacities, with their used
    // lengths and sums taken from those very bytes (a protection word or other bytes written
    // straight into an editor are in them), so that the file reads back whole.
    p.HasData = true;
    p.FlashUsed = s.gFlashUsed;
    p.EepromUsed = s.gEepromUsed;
    p.OtpromUsed = s.gOtpromUsed;
    // Summed over the bytes being stored, which may be fewer than the session holds, so that the
    // sum in the file agrees with the option bytes beside it.
    p.OptionChecksum = project::ByteSum(p.OptionBytes.data(), p.OptionBytes.size());
    std::vector<std::uint8_t> *regions[3] = {&p.Flash, &p.Eeprom, &p.Otprom};
    std::uint32_t *used[3] = {&p.FlashUsed, &p.EepromUsed, &p.OtpromUsed};
    std::uint32_t *sums[3] = {&p.FlashChecksum, &p.EepromChecksum, &p.OtpromChecksum};
    const std::int64_t capacities[3] = {layout.FlashSize, layout.EepromSize, layout.OtpromSize};
    // The arrays run in parallel, with r = 0 for FLASH, 1 for EEPROM and 2 for OTP, and
    // regionEditor has to follow the same numbering.
    for (int r = 0; r < 3; ++r) {
        const QByteArray &d = regionEditor(r)->Data();
        std::vector<std::uint8_t> &bytes = *regions[r];
        bytes.assign(reinterpret_cast<const std::uint8_t *>(d.constData()),
                     reinterpret_cast<const std::uint8_t *>(d.constData()) + d.size());
        // The bytes are brought to the capacity first, then the used length is limited to that
        // size, and only then is the sum taken over the used part. With a capacity of 0x1000 and a
        // used length of 0x1800, the project stores 0x1000 and the sum of those 0x1000 bytes;
        // blank fill beyond the used length is not summed.
        bytes.resize(std::size_t(std::max<std::int64_t>(capacities[r], 0)), s.gChip.BlankByte);
        *used[r] = std::uint32_t(std::min<std::size_t>(*used[r], bytes.size()));
        *sums[r] = project::ByteSum(bytes.data(), *used[r]);
    }
    p.Description = mmo3->toPlainText();
    return p;
}

// Puts a project into the controls and the session state. The chip must already be configured,
// since the layout, the default addresses and the region sizes come from the session and not from
// p. It takes p by value so that the region data can be moved out of it.
void TForm1::applyProject(TProjectState p)
{
    AppState &s = m_state;
    const TProjectLayout layout = projectLayout();
    const std::uint32_t flashEnd = s.gChip.FlashEnd;
    PROchk[1]->setChecked(p.Steps[0]);
    Edit1->setText(p.Alias);
    // Fields held as optionals, such as this one, the serial address and the two hex texts, leave
    // the present value alone when the project has none. The plain fields overwrite it even when
    // they are empty.
    if (p.ImageIndex)
        setIndex(ImageNumCbb, *p.ImageIndex);
    Edit2->setText(p.Password);
    for (int n = 2; n <= 18; ++n)
        PROchk[std::size_t(n)]->setChecked(p.Steps[std::size_t(n - 1)]);
    CheckBox[15]->setChecked(p.HidePassword);
    CheckBox[16]->setChecked(p.SwitchImage);
    CheckBox[18]->setChecked(p.ShowFileName);
    chk16->setChecked(p.UidAsSerial);
    SN_checkbox1->setChecked(p.SerialBigEndian);
    if (p.SerialAddress)
        edt3->setText(*p.SerialAddress);
    edt4->setText(p.SerialValue);
    {
        // The cascade fields as stored, without their handlers' corrections and boxes (the
        // download checks them), and the increment as stored after them.
        const QSignalBlocker quietCount(Edit3), quietPosition(Edit4);
        Edit3->setText(p.CascadeCount);
        Edit4->setText(p.CascadePosition);
    }
    setIndex(cbb3, p.SerialIncrement);
    CheckBox[11]->setChecked(p.AutoAssign);
    // Copies only as many bytes as both sides hold; entries of gOptionBytes past the stored ones
    // keep their values.
    std::copy_n(p.OptionBytes.begin(), std::min<std::size_t>(p.OptionBytes.size(), s.gOptionBytes.size()),
                s.gOptionBytes.begin());
    s.gFlashFilePath = p.FlashPath;
    s.gEepromFilePath = p.EepromPath;
    s.gOtpromFilePath = p.OtpromPath;
    // Only the last part of the path is kept, so "C:/fw/app.bin" gives "app.bin" and an empty path
    // gives an empty name.
    s.gDataFileName = QFileInfo(p.FlashPath).fileName();
    if (p.UicrHex)
        applyHexPairs(s.gUicr.Data, *p.UicrHex);
    if (p.AuxHex)
        applyHexPairs(s.gPicConfigArea.Data, *p.AuxHex);
    setIndex(ComboBox1, p.LpcLevel);
    s.gHc32LockKey = p.Hc32Code;

    applyKeyLines(p);

    for (int k = 0; k < 5; ++k)
        setIndex(AVR_RC_cbb[std::size_t(k + 1)], p.AvrRcCombos[std::size_t(k)]);
    for (int k = 0; k < 3; ++k)
        AVR_RC_edt[std::size_t(k + 1)]->setText(p.AvrRcEdits[std::size_t(k)]);
    // An empty address falls back to the start of the last 16 bytes of FLASH: an end of 0x0800FFFF
    // gives 0800FFF0.
    AVR_RC_edt[4]->setText(p.AvrRcAddress.isEmpty() ? hex8(flashEnd - 15) : p.AvrRcAddress);
    AVR_FuseEdit1->setText(p.AvrFuse1);
    AVR_FuseEdit2->setText(p.AvrFuse2);
    AVR_LockEdit1->setText(p.AvrLock);
    setIndex(AVR_SN_CBB1, p.AvrSerialSpace);
    (p.ExternalKeyDevice ? RadioButton2 : RadioButton1)->setChecked(true);

    // Needs both the 17 boxes and a stored set; otherwise the ticks in the window stay as they
    // are.
    if (layout.OtpAreas && p.OtpAreas)
        for (int i = 0; i < 17; ++i)
            gOtpPageChecks[std::size_t(i)]->setChecked((*p.OtpAreas)[std::size_t(i)]);
    if (p.PageMask && !p.PageMask->empty() && PROchk[3]->isEnabled()) {
        std::vector<std::uint8_t> &mask = s.gPageEraseMask;
        // The session's mask keeps its own size, and only the bytes both masks have are replaced:
        // 5 stored bytes over a mask of 17 change the first 5. The ticks are unpacked afterwards,
        // from the merged mask.
        std::copy_n(p.PageMask->begin(), std::min(p.PageMask->size(), mask.size()), mask.begin());
        UnpackPageEraseMask();
    }
    if (layout.Cc25 && p.TiccLockBits) {
        // The reverse order of gatherProject: the state is set first and the controls are then
        // filled from it.
        s.gTiccLockBits = *p.TiccLockBits;
        TiccLockBitsToControls(s, *this);
    }
    setIndex(cbbVCCout, p.Voltage);
    CheckBox[1]->setChecked(p.AutoProgram);
    for (int c = 0; c < 4; ++c) {
        CheckBox[std::size_t(2 + c)]->setChecked(p.Channels[std::size_t(c)]);
        CheckBox[std::size_t(6 + c)]->setChecked(p.DataUpdate[std::size_t(c)]);
    }
    edt18->setText(p.CountLimit);
    CheckBox[10]->setChecked(p.SwdEncryption);
    ZCheckBox1->setChecked(p.Socket);
    // Distances back from the last FLASH byte, as start and end of three adjoining blocks of 16
    // bytes. With an end of 0x0800FFFF the defaults are 0800FFB0-0800FFBF, 0800FFC0-0800FFCF and
    // 0800FFD0-0800FFDF. Each field falls back on its own when its stored address is empty.
    const int below[6] = {79, 64, 63, 48, 47, 32};
    for (int k = 0; k < 3; ++k)
        CheckBox[std::size_t(12 + k)]->setChecked(p.FillEnabled[std::size_t(k)]);
    for (int k = 0; k < 6; ++k) {
        const QString &a = p.FillAddresses[std::size_t(k)];
        EditFill[std::size_t(5 + k)]->setText(a.isEmpty() ? hex8(flashEnd - std::uint32_t(below[k])) : a);
    }

    // Without a data block the regions, their used lengths and sums, and the description stay as
    // they were.
    if (p.HasData) {
        s.gFlashUsed = p.FlashUsed;
        s.gFlashChecksum = p.FlashChecksum;
        s.gEepromUsed = p.EepromUsed;
        s.gEepromChecksum = p.EepromChecksum;
        // The max keeps a negative count from turning into a huge unsigned number in the
        // comparison; it counts as 0.
        if (p.OptionBytes.size() == std::size_t(std::max(layout.OptionCount, 0)))
            s.gOptionChecksum = p.OptionChecksum;  // option bytes not restored keep the chip's sum
        s.gOtpromUsed = p.OtpromUsed;
        s.gOtpromChecksum = p.OtpromChecksum;
        const std::uint8_t blank = s.gChip.BlankByte;
        // Both readers have already completed the regions from their own layout. Doing it again
        // with the session's sizes changes nothing when the two agree, and otherwise makes the
        // data fit the configured chip.
        completeRegion(p.Flash, s.gFlashSize, blank);
        completeRegion(p.Eeprom, s.gEepromSize, blank);
        completeRegion(p.Otprom, s.gOtpromSize, blank);
        // Only the session state receives the data here; when a project is opened,
        // refreshAfterProjectLoad loads the editors from it afterwards.
        s.gFlashData = std::move(p.Flash);
        s.gEepromData = std::move(p.Eeprom);
        s.gOtpromData = std::move(p.Otprom);
        mmo3->setPlainText(p.Description);
    }
}

// Returns false once the failure has been reported, so callers need no message of their own. m_xls
// is shared with the loading methods, so it is cleared before it is filled and again on each way
// out.
bool TForm1::SaveProjectFile(const QString &fileName)
{
    try {
        const TProjectState p = gatherProject();
        m_xls->Clear();
        project::WriteGrid(*m_xls, p, projectLayout());
        m_xls->Write(fileName);
        m_xls->Clear();
        return true;
    } catch (const EProjectDamaged &e) {
        // EProjectDamaged is caught ahead of std::exception so that the report can use its
        // reason() instead of the general what().
        m_xls->Clear();
        reportError(QStringLiteral("工程文件保存失败! ") + e.reason());
    } catch (const std::exception &e) {
        m_xls->Clear();
        reportError(QStringLiteral("工程文件保存失败! ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// Reads the settings for the chip that is already configured and does not select a model itself.
// False means that the file does not exist or could not be read; a file with some unusable
// settings still gives true, with the reasons logged and added to problemsOut if the caller passed
// one.
bool TForm1::LoadProjectFile(const QString &fileName, QStringList *problemsOut)
{
    AppState &s = m_state;
    if (!QFileInfo::exists(fileName)) {
        platform::messageBox(QStringLiteral("文件丢失!"), QStringLiteral("错误"), MsgIcon::Error);
        return false;
    }
    // The settings file is applied setting by setting: what cannot be read keeps its default
    // and is logged, the rest is restored (a project opened by the user is checked whole). Data
    // is restored only where its sums agree with it, and only for a configured chip.
    TProjectLayout layout = projectLayout();
    project::TRegionSums sums;
    QStringList problems;
    TProjectState p;
    try {
        m_xls->Clear();
        m_xls->Read(fileName);
        // A file that names no model was written with no chip configured: it has no data of a
        // chip (a used length in it is damage). A model that was not configured keeps its data
        // out (the start-up counts it).
        const bool named = !m_xls->GetAsString(0, 1, 1).isEmpty();
        // An index of -1 in cbb1 means that no chip is chosen, and then the data is left out even
        // if the file names a model.
        layout.Data = named && cbb1->currentIndex() >= 0;
        if (!named)
            for (int col : {1, 3, 6}) {
                // An empty cell and "0" both mean no data. The first other value adds the report
                // and ends the loop, so three such cells still give one message.
                const QString used = m_xls->GetAsString(0, col, 300).trimmed();
                if (!used.isEmpty() && used != QLatin1String("0")) {
                    problems << QStringLiteral("单元格 %1: 设置文件没有芯片型号, 数据未恢复").arg(project::CellName(1, 1));
                    break;
                }
            }
        // Unlike ReadGrid in readProjectForOpen, this reader collects what it could not restore in
        // problems, and the settings that could be read are still applied below.
        p = project::ReadGridCellByCell(*m_xls, layout, s.gChip.BlankByte, sums, problems);
        m_xls->Clear();
    } catch (const std::exception &) {
        m_xls->Clear();
        return false;  // not a workbook at all
    }
    completeRegions(p, layout, s.gChip.BlankByte);
    for (const QString &why : problems)
        appendLog(QStringLiteral("设置文件中有一项设置无法恢复: ") + why);
    // Appended, not assigned, so entries the caller already has in the list are kept.
    if (problemsOut != nullptr)
        *problemsOut += problems;
    applyProject(std::move(p));
    return true;
}

void TForm1::btnSaveProClick()
{
    const std::optional<TChosenFile> file = RunSaveDialog(*SaveDialog[1]);
    if (!file)
        return;
    // The comparison ignores case and looks at the last 9 characters: "job.QZPRO328" is kept,
    // while "job.kflpro32" becomes "job.kflpro32.qzpro328".
    QString name = file->fileName;
    if (name.right(9).toLower() != QLatin1String(".qzpro328"))
        name += QStringLiteral(".qzpro328");
    // gatherProject copies the packed mask and not the page ticks, so they are packed first. With
    // the step unticked or disabled, the mask is saved as it stands.
    if (PROchk[3]->isChecked() && PROchk[3]->isEnabled())
        PackPageEraseMask();
    if (!SaveProjectFile(name))
        return;
    appendLog(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"))
              + QStringLiteral("******工程文件已成功保存!"));
    platform::messageBox(QStringLiteral("工程文件已成功保存!"), QStringLiteral("OK"), MsgIcon::Information);
}

// Returns the project only if the file, the chip database and the model's sheet could all be read
// and the data passed its checks; otherwise it reports the cause and returns nullopt. The layout
// is worked out from the database record, because projectLayout would still describe the chip
// chosen before.
std::optional<TProjectState> TForm1::readProjectForOpen(const QString &fileName, TLoadedChip &chip)
{
    // The project, its model's database and sheet, all read and checked before the window
    // changes.
    QString model;
    try {
        m_xls->Clear();
        m_xls->Read(fileName);
        // Only the model is needed now. The rest of the grid stays in m_xls until the layout is
        // known and ReadGrid can use it, which is why each early return in between has to clear
        // it.
        model = m_xls->GetAsString(0, 1, 1);
    } catch (const std::exception &e) {
        m_xls->Clear();
        reportError(kDamaged + QStringLiteral("\n") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    const TFamilyIdentity previous{m_state.gChipFamily, m_state.gChipFamily2, m_state.gChipFamily3,
                                   m_state.gChipDbFileName};
    const TFamilyFromModel family = FamilyFromStoredModel(model, previous);
    const QString dbPath = platform::AppPaths::chipFile(family.Identity.DbFileName);
    // The database gets a workbook of its own, since reading it into m_xls would replace the
    // project still held there.
    auto database = makeChipWorkbook();
    const QString noModel = QStringLiteral("芯片数据库 %1 中没有芯片型号 \"%2\"!").arg(family.Identity.DbFileName, family.Model);
    try {
        if (family.Identity.DbFileName.isEmpty() || !QFileInfo::exists(dbPath)) {
            m_xls->Clear();
            platform::messageBox(QStringLiteral("文件丢失!"), QStringLiteral("错误"), MsgIcon::Error);
            return std::nullopt;
        }
        database->Read(dbPath);
        int sheet = -1;
        // sheet also serves as the found flag: the search ends at the first sheet named exactly
        // like the model, and -1 afterwards means there is none.
        for (int i = 0; i < database->SheetCount() && sheet < 0; ++i)
            if (database->SheetName(i) == family.Model)
                sheet = i;
        if (sheet < 0) {
            m_xls->Clear();
            reportError(noModel);
            return std::nullopt;
        }
        // Models beginning with HC32F4 get their loader from the name alone; for the others
        // ChipLoaderKindFor decides from family and model.
        const TChipLoaderKind kind = family.Model.left(6) == QLatin1String("HC32F4")
                                         ? TChipLoaderKind::Hc32f4
                                         : ChipLoaderKindFor(family.Identity.Family, family.Identity.Family2, family.Model);
        chip = ReadChipSheet(*database, sheet, kind, family.Identity.Family);
    } catch (const std::exception &e) {
        m_xls->Clear();
        reportError(QString::fromUtf8(e.what()));
        return std::nullopt;
    }

    // The layout of the project's chip once it is configured.
    TProjectLayout layout;
    const TChipRecord &c = chip.Model.Chip;
    // Ends are inclusive, and an end of 0 stands for a region the chip does not have: 0x08000000
    // to 0x0800FFFF gives 0x10000. The 64-bit type keeps the added 1 from wrapping.
    auto capacity = [](std::uint32_t start, std::uint32_t end) -> std::int64_t {
        return end == 0 ? 0 : std::int64_t(end) - start + 1;
    };
    if (family.Identity.Family == QLatin1String("STM8")) {
        // ClassifyStm8 works on a copy, so chip stays as read from the sheet; the option count is
        // taken after that call, not before.
        TStm8ChipRecord stm8 = chip.Model.Stm8;
        ClassifyStm8(family.Model, stm8);
        layout.OptionCount = stm8.OptionByteCount;
    } else {
        layout.OptionCount = c.OptionWordCount;
    }
    layout.OptionCount = std::min(layout.OptionCount, 32);
    layout.FlashSize = capacity(c.FlashStart, c.FlashEnd);
    layout.EepromSize = capacity(c.EepromStart, c.EepromEnd);
    layout.OtpromSize = capacity(c.OtpromStart, c.OtpromEnd);
    // projectLayout also asks for the 17 check boxes, but the window still belongs to the previous
    // chip here, so only the chip record can decide.
    layout.OtpAreas = Is32BitFamilyCode(family.Identity.Family) && c.OtpromEnd > 0;
    layout.Cc25 = family.Identity.Family == QLatin1String("CC25");
    try {
        project::TRegionSums sums;
        TProjectState p = project::ReadGrid(*m_xls, layout, c.BlankByte, sums);
        m_xls->Clear();
        completeRegions(p, layout, c.BlankByte);
        // The regions are completed before this check, so it sees them at full capacity. The
        // message tells the two causes apart: data that disagrees with its sums, or a project with
        // no data block.
        if (!project::IntegrityOk(p, sums))
            throw EProjectDamaged(p.HasData ? QStringLiteral("数据与校验和(第301行)不符")
                                            : QStringLiteral("单元格 %1: 没有数据区").arg(project::CellName(1, 300)));
        return p;
    } catch (const std::exception &e) {
        m_xls->Clear();
        appendLog(kDamaged);
        platform::messageBox(kDamaged + QStringLiteral("\n") + QString::fromUtf8(e.what()), QStringLiteral("错误"),
                             MsgIcon::Error);
        return std::nullopt;
    }
}

// Brings the views in line with the state that applyProject has just filled, so it must run after
// it. btnOpenProClick keeps gTrackEdits off around both calls.
void TForm1::refreshAfterProjectLoad(const QString &fileName)
{
    AppState &s = m_state;
    showFamilyOptionViews();
    PROchk13Sync();
    QLabel *pathLabels[3] = {FFilePachLB, EFilePachLB, OFilePachLB};
    const std::uint32_t *used[3] = {&s.gFlashUsed, &s.gEepromUsed, &s.gOtpromUsed};
    for (int r = 0; r < 3; ++r) {
        loadRegionEditor(r);
        ShowRegionFigures(r);
        // The project is named as the source of the data it holds; a region it holds none of
        // names no file.
        pathLabels[r]->setText(openmsg::pathLabel(s.gRegionNames[std::size_t(r)], *used[r] > 0 ? fileName : QString()));
    }
    showHc32f4PageFromFlash();
    const QString *paths[3] = {&s.gFlashFilePath, &s.gEepromFilePath, &s.gOtpromFilePath};
    QString *dates[3] = {&s.gFlashFileDate, &s.gEepromFileDate, &s.gOtpromFileDate};
    // A project stores the paths but not the file dates, so the dates are read from the files
    // themselves; a region with an empty path keeps its previous date.
    for (int r = 0; r < 3; ++r)
        if (!paths[r]->isEmpty())
            *dates[r] = GetFileDateTime(*paths[r], 1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString model = cbb1->currentText();
    if (model.startsWith(QLatin1String("SWM18")) || model.startsWith(QLatin1String("SWM19"))) {
        // Clears bytes 32 to 39, or as many of them as the editor holds: with 36 bytes, only 32 to
        // 35. The figures were shown before this change, so they are refreshed afterwards.
        for (int i = 32; i < 40 && i < HexEditorEx1->GetDataSize(); ++i)
            HexEditorEx1->SetDataByte(i, 0);
        RefreshFlashFigures();
    }
}

// The project is read and checked in full before the chip selection or the controls are touched,
// so a cancelled dialog or a refused file leaves both as they were.
void TForm1::btnOpenProClick()
{
    AppState &s = m_state;
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[2]);
    if (!file)
        return;
    appendLog(QStringLiteral("工程文件开始导入!请稍等......"));
    TLoadedChip chip;
    std::optional<TProjectState> p = readProjectForOpen(file->fileName, chip);
    if (!p)
        return;

    // The project's chip, configured as if the user had picked it; then everything else.
    const QString imageBefore = ImageNumCbb->currentText();
    // The family has to be selected first, because the next line takes the list position from
    // gChipIndex.
    SelectFamilyFromProjectModel(p->Model);
    cbb1->setCurrentIndex(s.gChipIndex);
    gLastChipModel.clear();  // the regions are reloaded even for the model already chosen
    cbb1Change();
    // The stored model text goes through FamilyFromStoredModel again, as the list may hold the
    // name in another form than the project does. On this return the project's settings are not
    // applied, although the family selection has already been changed.
    if (cbb1->currentText() != FamilyFromStoredModel(p->Model, {}).Model)
        return;  // the chip did not configure (its message was shown)
    gTrackEdits = false;
    // p is moved from here, so nothing below may read it; the later steps take their values from
    // the controls and the session.
    applyProject(std::move(*p));
    refreshAfterProjectLoad(file->fileName);
    gTrackEdits = true;

    appendLog(QStringLiteral("工程文件已成功导入!"));
    appendLog(QStringLiteral("工程文件路径:") + file->fileName);
    stat1Panels[0]->setText(QStringLiteral("工程文件路径:") + file->fileName);
    // Qt emits no clicked signal when a box is ticked from code, so the handler is called
    // directly.
    if (CheckBox[11]->isChecked())
        CheckBox11Click();
    // The combo box signals no change when the stored index equals the present one, so this call
    // makes sure the handler runs in that case too.
    ImageNumCbbChange();
    // The project brings its own image number: the question says where a download now goes.
    QString question = QStringLiteral("工程文件已成功导入!是否马上将数据下载到烧录器?");
    const QString imageAfter = ImageNumCbb->currentText();
    if (imageAfter != imageBefore) {
        // The second argument fills both places marked %2: a change from 1 to 3 names 3 as the new
        // number and again as the download target.
        const QString moved = QStringLiteral("镜像号已按工程文件由%1改为%2,数据将下载到%2位置!").arg(imageBefore, imageAfter);
        appendLog(moved);
        question += QLatin1Char('\n') + moved;
    }
    // Pending events are processed before and after the window is raised, so that it is redrawn
    // and in front when the modal question stops the method.
    QApplication::processEvents();
    activateWindow();
    raise();
    QApplication::processEvents();
    if (platform::messageBox(question, QStringLiteral("提示"),
                             MsgIcon::Information, platform::MsgButtons::YesNo)
        == MsgResult::Yes)
        btnSTARTDOWNClick();
}
