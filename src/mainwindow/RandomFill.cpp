// The three random-fill areas: colours, length labels, an emptied field restored, and the
// corrections made when a field is left.
#include "MainWindow.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

// Keeps the three fill areas' address fields, checks and length labels in step. Area 0 uses
// EditFill 5 and 6, area 1 uses 7 and 8, area 2 uses 9 and 10, so (field - 5) / 2 gives the area.
// A change stores inside or outside as the field's AddressState property, and fillFieldInside
// reads it back for the length label and for the correction on exit. The state must therefore be
// set before showFillLength runs.
bool TForm1::fillFieldInside(int field) const
{
    return EditFill[std::size_t(field)]->property("AddressState").toInt() == int(keyrules::TAddressState::Inside);
}

void TForm1::showFillLength(int area, int editedField)
{
    QLabel *labels[3] = {Label11, Label15, Label19};
    QLineEdit *start = EditFill[std::size_t(5 + 2 * area)], *end = EditFill[std::size_t(6 + 2 * area)];
    // Until the settings are loaded, or while either end is empty, the label keeps its earlier
    // text.
    if (!gSettingsLoaded || start->text().isEmpty() || end->text().isEmpty())
        return;
    const std::uint32_t s = start->text().toUInt(nullptr, 16), e = end->text().toUInt(nullptr, 16);
    // After an edit the edited field's state counts; after the enable box, both fields'.
    const bool green = editedField != 0 ? fillFieldInside(editedField)
                                        : fillFieldInside(5 + 2 * area) && fillFieldInside(6 + 2 * area);
    // The length counts both ends. Widening to 64 bits before the subtraction keeps the full range
    // right: 0 to FFFFFFFF gives 4294967296, where 32 bits would give 0.
    if (green && s < e)
        labels[area]->setText(QStringLiteral("填充区的字节长度为:") + QString::number(std::uint64_t(e) - s + 1) + QStringLiteral("字节"));
}

void TForm1::RandomFillBoxClick(int area)
{
    const bool on = CheckBox[std::size_t(12 + area)]->isChecked();
    QLabel *lengths[3] = {Label11, Label15, Label19};
    EditFill[std::size_t(5 + 2 * area)]->setEnabled(on);
    EditFill[std::size_t(6 + 2 * area)]->setEnabled(on);
    lengths[area]->setEnabled(on);
    if (on)
        showFillLength(area);
}

void TForm1::FillFieldChange(int field)
{
    const AppState &s = m_state;
    QLineEdit *e = EditFill[std::size_t(field)];
    if (e->text().isEmpty()) {
        // The defaults: 16-byte areas ending 64, 48 and 32 bytes below the top of FLASH.
        static const int below[6] = {79, 64, 63, 48, 47, 32};
        platform::messageBox(QStringLiteral("地址栏不能为空"), QStringLiteral("提示"), platform::MsgIcon::Warning);
        // With FlashEnd 0800FFFF, field 5 gets 0800FFB0 and field 6 gets 0800FFBF, which are 16
        // bytes.
        e->setText(keyrules::Hex8(s.gChip.FlashEnd - std::uint32_t(below[field - 5])));
        e->setFocus();
        return;
    }
    bool ok = false;
    const std::uint64_t a = e->text().toULongLong(&ok, 16);
    // A region whose end is 0 counts as absent; without that test address 0 would lie inside an
    // empty 0..0 region. The address is held in 64 bits, so nine or more digits cannot wrap into a
    // region.
    auto inside = [a](std::uint32_t start, std::uint32_t end) { return end != 0 && a >= start && a <= end; };
    const TChipRecord &c = s.gChip;
    const bool in = ok && (inside(c.EepromStart, c.EepromEnd) || inside(c.FlashStart, c.FlashEnd) || inside(c.OtpromStart, c.OtpromEnd));
    setAddressState(e, in ? keyrules::TAddressState::Inside : keyrules::TAddressState::Outside);
    showFillLength((field - 5) / 2, field);
}

void TForm1::FillFieldExit(int field)
{
    QLineEdit *e = EditFill[std::size_t(field)];
    if (e->text().isEmpty())
        return;
    const int area = (field - 5) / 2;
    QLineEdit *start = EditFill[std::size_t(5 + 2 * area)], *end = EditFill[std::size_t(6 + 2 * area)];
    const bool isStart = field % 2 == 1;
    const keyrules::TFillCorrection c = isStart ? keyrules::FillStartExit(start->text(), end->text(), fillFieldInside(6 + 2 * area))
                                                : keyrules::FillEndExit(start->text(), end->text(), fillFieldInside(6 + 2 * area));
    // An empty warning means there is nothing to correct, and both fields stay as typed.
    if (c.Warning.isEmpty())
        return;
    platform::messageBox(c.Warning, QStringLiteral("提示"), platform::MsgIcon::Warning);
    // setText also resets the cursor and the undo history, so a field that already holds the
    // corrected text is left alone.
    if (start->text() != c.Start)
        start->setText(c.Start);
    if (end->text() != c.End)
        end->setText(c.End);
    e->setFocus();
}
