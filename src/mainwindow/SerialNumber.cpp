// The serial number (MAC) group: the value check and parser, the UID choice, byte order, the
// cascade of programmers, and the address checks a download runs first.
#include "MainWindow.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

using platform::MsgIcon;

namespace {

// Checks and stores the serial number, and keeps its fields consistent with the UID and cascade
// choices. edt4Change limits the length while typing, and edt4Exit parses the text and puts the
// bytes and their validity into m_state. gSerialText holds the last accepted text, used to undo an
// overlong entry and to bring the number back after the UID display. Cascade count times channel
// count selects the entry of cbb3. CheckSerialAndKeyAddresses and CascadeFieldsValid refuse bad
// values rather than let a job go on with them.
void warn(const QString &text)
{
    platform::messageBox(text, QStringLiteral("提示"), MsgIcon::Warning);
}

} // namespace

bool TForm1::edt4Exit(bool fromDownload)
{
    AppState &s = m_state;
    // With the chip's UID as serial number the text in edt4 is not parsed; only the length of 12
    // bytes and the valid flag are set, and gSerialBytes keeps its former content.
    if (chk16->isChecked()) {
        s.gSerialByteCount = 12;
        s.gSerialValid = true;
        return true;
    }
    // Cleared first, so that each refusal below leaves the serial number marked as invalid.
    s.gSerialValid = false;
    const keyrules::TSerialResult r = keyrules::ParseSerialNumber(
        edt3->text(), edt4->text(), s.gChipFamily, s.gChipFamily2, s.gSerialByteMultiple,
        edt3->property("AddressState").toInt() == int(keyrules::TAddressState::Inside), chipRanges());
    for (const QString &line : r.LogLines)
        appendLog(line);
    // A usable parse is stored even when a warning follows, so bytes and count can be set while
    // gSerialValid is still false.
    if (r.ByteCount > 0 && !r.Canonical.isEmpty()) {
        s.gSerialByteCount = r.ByteCount;
        s.gSerialBytes = r.Bytes;
        if (edt4->text() != r.Canonical) {
            // With signals blocked edt4Change does not see the rewritten text, which is why
            // gSerialText is updated by hand.
            const QSignalBlocker quiet(edt4);
            edt4->setText(r.Canonical);
            gSerialText = r.Canonical;
        }
    }
    if (!r.Warning.isEmpty()) {
        warn(r.Warning);
        if (r.FocusAddress)
            edt3->setFocus();
        // Only a download in preparation has a job to end; a focus change never touches one.
        if (r.RoomShort && fromDownload) {
            // The download had already marked itself busy and locked the controls, so both are
            // undone before it is refused.
            s.gBusy = false;
            UnlockControlsAfterJob();
        }
        return false;
    }
    s.gSerialValid = r.Valid;
    return r.Valid;
}

void TForm1::edt4Change()
{
    if (chk16->isChecked())
        return;
    // Spaces do not count: "01 02 03 04 05 06 07 08" has 23 characters but 16 digits and is
    // accepted. A 17th digit brings back the text saved in gSerialText.
    QString digits = edt4->text();
    digits.remove(QLatin1Char(' '));
    if (digits.size() <= 16) {
        gSerialText = edt4->text();
        return;
    }
    warn(QStringLiteral("序列号(MAC)最多只能输入8个字节的长度!"));
    // Blocked so that restoring the old text does not run this check again.
    const QSignalBlocker quiet(edt4);
    edt4->setText(gSerialText);
    edt4->end(false);
}

void TForm1::chk16Click()
{
    // A checked but disabled box does not count as the UID choice here, so the normal fields come
    // back.
    const bool uid = chk16->isChecked() && chk16->isEnabled();
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, cbb3, CheckBox[11]})
        w->setEnabled(!uid);
    if (uid) {
        // The user's number is saved before the fixed text replaces it. That text is for display
        // only: edt4Exit returns before parsing while the box is checked.
        gSerialText = edt4->text();
        edt4->setReadOnly(true);
        const QSignalBlocker quiet(edt4);
        edt4->setText(QStringLiteral("EF FF AE CD EE 45 33 35 48 79 A9 BB"));
        Edit3->setEnabled(false);
        Edit4->setEnabled(false);
        return;
    }
    edt4->setReadOnly(false);
    {
        const QSignalBlocker quiet(edt4);
        edt4->setText(gSerialText);
    }
    // The loop above has just enabled cbb3. In cascade mode the increment comes from Edit3, so the
    // list is disabled again and the cascade fields are opened instead.
    if (CheckBox[11]->isChecked()) {
        cbb3->setEnabled(false);
        Edit3->setEnabled(true);
        Edit4->setEnabled(true);
    }
}

void TForm1::SN_checkbox1Click()
{
    SN_checkbox1->setText(SN_checkbox1->isChecked() ? QStringLiteral("序列号大端模式写入") : QStringLiteral("序列号小端模式写入"));
}

void TForm1::PROchk11Click()
{
    if (PROchk[11]->isChecked()) {
        // Enabling comes before the check because edt4Exit may move the focus to edt3, and a
        // disabled field cannot take it.
        EnableSerialOptions();
        edt4Exit();
    } else {
        DisableSerialOptions();
    }
}

void TForm1::DisableSerialOptions()
{
    for (QWidget *w : std::initializer_list<QWidget *>{grp5, chk16, SN_checkbox1, lbl25, edt3, lbl26, edt4, Label1, cbb3,
                                                       CheckBox[11], Label6, Label7, Label8, Edit3, Edit4, AVR_SN_CBB1})
        w->setEnabled(false);
}

void TForm1::EnableSerialOptions()
{
    const AppState &s = m_state;
    grp5->setEnabled(true);
    // The UID choice is offered only when one of the two chip parameters is above or different
    // from zero, and not for the LPC family.
    chk16->setEnabled((s.gChip.ChipParam33 != 0 || s.gStm8Chip.Params[5] > 0) && s.gChipFamily != QLatin1String("LPC"));
    for (QWidget *w : std::initializer_list<QWidget *>{SN_checkbox1, lbl25, edt3, lbl26, edt4, Label1, CheckBox[11], AVR_SN_CBB1})
        w->setEnabled(true);
    // The list and the cascade fields exclude each other: one of them sets the increment, and the
    // other is disabled.
    const bool cascade = CheckBox[11]->isChecked();
    cbb3->setEnabled(!cascade);
    for (QWidget *w : std::initializer_list<QWidget *>{Label6, Label7, Label8, Edit3, Edit4})
        w->setEnabled(cascade);
}

void TForm1::Edit3Change()
{
    bool ok = false;
    int n = Edit3->text().toInt(&ok);
    if (Edit3->text().isEmpty())
        return;  // being typed: the count is taken once there is one
    if (!ok || n < 1 || n > 32) {
        warn(QStringLiteral("至少1台,最多32台\r"));
        // A number above 32 becomes 32; zero, negative or unreadable input becomes 1.
        n = ok && n > 32 ? 32 : 1;
        const QSignalBlocker quiet(Edit3);
        Edit3->setText(QString::number(n));
    }
    // A count of 3 with 4 channels selects entry 12. If the list is shorter, its last entry is
    // taken.
    const int increment = n * m_state.gChannelCount;
    cbb3->setCurrentIndex(increment < cbb3->count() ? increment : cbb3->count() - 1);
}

void TForm1::Edit4Change()
{
    if (Edit4->text().isEmpty())
        return;
    bool ok = false;
    const int n = Edit4->text().toInt(&ok);
    // Covers both corrections below, so neither calls this handler again.
    const QSignalBlocker quiet(Edit4);
    if (!ok || n < 1 || n > 32) {
        warn(QStringLiteral("至少1台,最多32台\r"));
        Edit4->setText(QStringLiteral("1"));
    } else if (n > Edit3->text().toInt()) {
        // With a count of 3, position 5 is set back to 3.
        warn(QStringLiteral("不能大于总的级联台数\r"));
        Edit4->setText(Edit3->text());
    }
}

bool TForm1::CheckSerialAndKeyAddresses()
{
    AppState &s = m_state;
    // The shared way out of a failed check: it logs when there is a log text, reports, ends the
    // busy state and unlocks the controls. Its false is returned directly as the result of the
    // whole check.
    auto refuse = [&](const QString &log, const QString &text) {
        if (!log.isEmpty())
            appendLog(log);
        reportError(text);
        s.gBusy = false;
        UnlockControlsAfterJob();
        return false;
    };
    const QString model = cbb1->currentText();
    // A step that is checked but disabled is not part of the download, so its fields are not
    // tested.
    if (PROchk[11]->isEnabled() && PROchk[11]->isChecked()) {
        if (edt3->text().isEmpty())
            return refuse(QStringLiteral("错误:序列号开始地址不能为空!"), QStringLiteral("序列号开始地址不能为空!"));
        if (edt4->text().isEmpty())
            return refuse(QStringLiteral("错误:序列号不能为空!"), QStringLiteral("序列号不能为空!"));
        // The state left by the last address check decides here; the text of edt3 is not parsed
        // again.
        if (addressRed(edt3))
            return refuse(QString(), QStringLiteral("写入序列号的开始地址已超出") + model + QStringLiteral("的FLASH或EEPROM或OTPROM地址!"));
    }
    if (PROchk[12]->isEnabled() && PROchk[12]->isChecked()) {
        // The key addresses as their texts give them now (derived ones written again), not the
        // colours an earlier edit left.
        applyKeyAddressFields(true);
        // False means an address was refused, so only the busy state and the controls remain to be
        // restored here.
        if (!refuseKeyAddressOutside()) {
            s.gBusy = false;
            UnlockControlsAfterJob();
            return false;
        }
    }
    return true;
}

// Unlike the change handlers, this check corrects nothing: it warns, puts the focus on the wrong
// field and returns false. It also catches an empty field, which those handlers let pass while
// typing.
bool TForm1::CascadeFieldsValid()
{
    bool countOk = false, positionOk = false;
    const int count = Edit3->text().trimmed().toInt(&countOk);
    const int position = Edit4->text().trimmed().toInt(&positionOk);
    if (!countOk || count < 1 || count > 32) {
        warn(QStringLiteral("至少1台,最多32台\r"));
        Edit3->setFocus();
        return false;
    }
    if (!positionOk || position < 1 || position > 32) {
        warn(QStringLiteral("至少1台,最多32台\r"));
        Edit4->setFocus();
        return false;
    }
    // Reached only when both numbers are within 1 to 32, so the comparison is between valid
    // values; position equal to count is allowed.
    if (position > count) {
        warn(QStringLiteral("不能大于总的级联台数\r"));
        Edit4->setFocus();
        return false;
    }
    // The increment follows the count shown (a count being typed left the list as it was).
    const int increment = count * m_state.gChannelCount;
    // Limited to the last entry, since an index beyond the list would leave the combo box without
    // a selection.
    cbb3->setCurrentIndex(increment < cbb3->count() ? increment : cbb3->count() - 1);
    return true;
}
