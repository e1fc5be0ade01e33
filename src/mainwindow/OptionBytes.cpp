// The option bytes and the option-field editor: lists to bytes and back, the option text and
// checksum, the defaults button, and the two protection words written straight into FLASH (the
// LPC code-read-protection level and the SWM protection word).
#include "MainWindow.h"

#include "JobWriteChecks.h"

#include "appstate/AvrFuses.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

std::vector<optionfields::TFieldState> TForm1::optionFieldStates() const
{
    std::vector<optionfields::TFieldState> fields;
    const int n = std::clamp(gOptionFieldCount, 0, int(ConfigCombos.size()));
    fields.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        if (const QComboBox *c = ConfigCombos[std::size_t(i)]) {
            fields.push_back({c->property("Tag").toInt(), c->property("FieldName").toString(), c->currentIndex()});
        } else if (optionSlotHeld(i)) {
            // A list not made yet: its field, or none (a slot past the fields, as a hidden list).
            const std::vector<TOptionFieldSpec> &specs = m_pendingOptionEditor->Fields;
            const bool field = std::size_t(i) < specs.size();
            fields.push_back({field ? specs[std::size_t(i)].Code : 0, field ? specs[std::size_t(i)].Name : QString(),
                              optionFieldSelection(i)});
        } else {
            break;
        }
    }
    return fields;
}

void TForm1::setOptionFieldSelections(const std::vector<optionfields::TFieldState> &fields)
{
    // Setting the item index does not run the lists' change handler (activated).
    for (int i = 0; i < int(fields.size()) && i < int(ConfigCombos.size()); ++i) {
        const int now = optionFieldSelection(i);
        if (optionSlotHeld(i) && now != fields[std::size_t(i)].Selection)
            setOptionFieldSelection(i, fields[std::size_t(i)].Selection < optionFieldItemCount(i) ? fields[std::size_t(i)].Selection : now);
    }
}

static int optionBytesInUse(const AppState &s, bool stm8)
{
    return std::min<int>(stm8 ? s.gStm8Chip.OptionByteCount : s.gChip.OptionWordCount, optionfields::kOptionBytes);
}

void TForm1::showOptionFigures(int count)
{
    AppState &s = m_state;
    const std::span<const std::uint8_t> bytes(s.gOptionBytes.data(), s.gOptionBytes.size());
    if (!s.gBusy) {
        edt1->setText(optionfields::BytesText(bytes, count));
        Edt16->setText(edt1->text());
    }
    edt2->setText(optionfields::ChecksumText(optionfields::BytesSum(bytes, count)));
    Edt17->setText(edt2->text());
    DEV10->setText(QStringLiteral("配置字校验和: ") + edt2->text());
}

void TForm1::applyOptionBytes(bool stm8)
{
    AppState &s = m_state;
    std::vector<optionfields::TFieldState> fields = optionFieldStates();
    optionfields::ShowOptionBytes(fields, s.gOptionValueTable,
                                  std::span<const std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()), stm8);
    setOptionFieldSelections(fields);
    showOptionFigures(optionBytesInUse(s, stm8));
}

void TForm1::showModelOptionFigures()
{
    AppState &s = m_state;
    if (s.gChipFamily == QLatin1String("NRF5")) {
        UpdateNrf5UicrView();  // the UICR bytes and their sum are this family's option figures
        return;
    }
    if (s.gChipFamily2 == QLatin1String("AVR8")) {
        // The fuse and lock bytes the download takes: those of the summaries on the main page.
        TAvrFuseBytes fuses;
        QString bad;
        if (AvrFuseBytesFromTexts(s.gChip.OptionWordCount, AVR_FuseEdit1->text(), AVR_FuseEdit2->text(),
                                  AVR_LockEdit1->text(), &fuses, &bad))
            std::copy_n(fuses.Bytes.begin(), fuses.ByteCount, s.gOptionBytes.begin());
    }
    const bool stm8 = s.gChipFamily == QLatin1String("STM8");
    const int count = optionBytesInUse(s, stm8);
    s.gOptionChecksum =
        optionfields::BytesSum(std::span<const std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()), count);
    showOptionFigures(count);
}

void TForm1::OptionBytesToControls()
{
    applyOptionBytes(false);
}

void TForm1::FuseBytesToControls()
{
    applyOptionBytes(false);
}

void TForm1::Stm8OptionBytesToControls()
{
    applyOptionBytes(true);
}

static void buildOptionBytes(AppState &s, const std::vector<optionfields::TFieldState> &fields,
                             const std::vector<TFixedOptionBit> &fixed, bool stm8)
{
    const int count = optionBytesInUse(s, stm8);
    s.gOptionChecksum = optionfields::BuildOptionBytes(
        fields, fixed, s.gOptionValueTable, s.gChip.OptionEraseByte, count, stm8,
        std::span<std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()));
    s.gOptionByteCount = count;
}

void TForm1::ControlsToOptionBytes()
{
    buildOptionBytes(m_state, optionFieldStates(), gOptionFixedBits, false);
    showOptionFigures(optionBytesInUse(m_state, false));
}

void TForm1::Stm8ControlsToOptionBytes()
{
    buildOptionBytes(m_state, optionFieldStates(), {}, true);
    showOptionFigures(optionBytesInUse(m_state, true));
}

void TForm1::cbb2Change()
{
    const AppState &s = m_state;
    if (s.Is32BitFamily() || s.gChipFamily == QLatin1String("N76E") || s.gChipFamily == QLatin1String("PIC"))
        ControlsToOptionBytes();
    else if (s.gChipFamily == QLatin1String("STM8"))
        Stm8ControlsToOptionBytes();
    // AVR8: the fuse page's lists have their own handler (FuseCBB1Change); nothing here.
}

void TForm1::btn6Click()
{
    for (int i = 0; i < gOptionFieldCount && i < int(ConfigCombos.size()); ++i)
        if (optionSlotHeld(i)) {
            const int def = gOptionFieldDefaults[std::size_t(i)];
            setOptionFieldSelection(i, def < optionFieldItemCount(i) ? def : -1);
        }
    cbb2Change();
    std::copy_n(m_state.gOptionBytes.begin(), 20, m_state.gChip.OptionValues.begin());
    if (pgc1->currentWidget() == ts2)
        cbb2->setFocus();
}

void TForm1::RefreshFlashFigures()
{
    AppState &s = m_state;
    const std::int64_t size = HexEditorEx1->GetDataSize();
    s.gFlashUsed = std::uint32_t(std::clamp<std::int64_t>(s.gFlashUsed, 0, std::min<std::int64_t>(size, s.gFlashSize)));
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < s.gFlashUsed; ++i)
        sum += HexEditorEx1->GetDataByte(i);
    s.gFlashChecksum = sum;
    DEV3->setText(QStringLiteral("Check Sum: ") + optionfields::ChecksumText(sum));
    DEVLabel2->setText(QStringLiteral("已用") + s.gRegionNames[0] + QStringLiteral(": ") + QString::number(s.gFlashUsed)
                       + QStringLiteral(" 字节"));
    CopyMemoryInfoLabels();
}

// Writes bytes into the FLASH editor from offset on, as far as the editor holds them.
static void writeFlash(TDataHexEditor *editor, std::int64_t offset, std::initializer_list<std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        if (offset < editor->GetDataSize())
            editor->SetDataByte(offset, b);
        ++offset;
    }
}

void TForm1::ComboBox1Change()
{
    if (m_state.gChipFamily != QLatin1String("LPC"))
        return;
    const int item = ComboBox1->currentIndex();
    // A word of the file that is no level, or no word at all (both shown as such), is written by
    // no item: the data stays as it is.
    if (item < 0 || item > 4)
        return;
    const auto &word = jobchecks::LpcLevelWord(item);
    writeFlash(HexEditorEx1, jobchecks::kLpcWordOffset, {word[0], word[1], word[2], word[3]});
    // The protection word lies inside the used FLASH length (never beyond the capacity).
    if (m_state.gFlashUsed < 768)
        m_state.gFlashUsed = 768;
    RefreshFlashFigures();
}

void TForm1::showLpcPageFromFlash()
{
    // The LPC page shows the word the FLASH data holds at 764..767: the level it is, or the
    // word itself when it is none (the chip is then not protected). Data that ends before the
    // word (none loaded, or a short file's before a level was chosen) gives the chip no word: it
    // keeps the erased word, and the page says so.
    if (m_state.gChipFamily != QLatin1String("LPC"))
        return;
    const QSignalBlocker quiet(ComboBox1);
    if (HexEditorEx1->GetDataSize() < jobchecks::kLpcWordOffset + 4
        || m_state.gFlashUsed < std::uint32_t(jobchecks::kLpcWordOffset + 4)) {
        ComboBox1->setPlaceholderText(QStringLiteral("未写入保护字(FLASH数据不到0x300字节),无读保护,数据可读"));
        ComboBox1->setCurrentIndex(-1);
        return;
    }
    std::array<std::uint8_t, 4> word{};
    for (int i = 0; i < 4; ++i)
        word[std::size_t(i)] = HexEditorEx1->GetDataByte(jobchecks::kLpcWordOffset + i);
    if (const auto level = jobchecks::LpcLevelOf(word)) {
        ComboBox1->setCurrentIndex(*level);
        return;
    }
    ComboBox1->setPlaceholderText(QStringLiteral("保护字") + jobchecks::WordText(word)
                                  + QStringLiteral("(不是读保护级别,无读保护,数据可读)"));
    ComboBox1->setCurrentIndex(-1);
}

QString TForm1::shownChoiceText(const QComboBox *list)
{
    return list->currentIndex() < 0 ? list->placeholderText() : list->currentText();
}

QString TForm1::lpcChoiceText() const
{
    return shownChoiceText(ComboBox1);
}

void TForm1::ts2Exit()
{
    if (m_state.gChipFamily != QLatin1String("SWM"))
        return;
    switch (cbb2->currentIndex()) {
    case 0: {
        // No protection: only a protection word is cleared; any other bytes there are the
        // firmware's own and stay as the file gave them.
        std::uint8_t word[4];
        for (int i = 0; i < 4; ++i)
            word[i] = HexEditorEx1->GetDataSize() > 28 + i ? HexEditorEx1->GetDataByte(28 + i) : 0;
        const bool locked = word[0] == 0x34 && word[1] == 0x12
                            && ((word[2] == 0xCD && word[3] == 0xAB) || (word[2] == 0x21 && word[3] == 0x43));
        if (!locked)
            return;
        writeFlash(HexEditorEx1, 28, {0x00, 0x00, 0x00, 0x00});
        break;
    }
    case 1:
        if (cbb2->count() > 2)
            writeFlash(HexEditorEx1, 28, {0x34, 0x12, 0x21, 0x43});
        else
            writeFlash(HexEditorEx1, 28, {0x34, 0x12, 0xCD, 0xAB});
        break;
    case 2: writeFlash(HexEditorEx1, 28, {0x34, 0x12, 0xCD, 0xAB}); break;
    default: return;
    }
    // The checksum follows the written word, so a project saved now opens again.
    RefreshFlashFigures();
}
