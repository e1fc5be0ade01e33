// The step boxes and their shortcut buttons, the cascade and random-fill boxes the model change
// runs, the data pages' page switch and the serial-number address colour.
#include "MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

// On N76E, ticking box 4 clears boxes 2 and 3. Unticking it does not bring them back, and on other
// families the click changes nothing.
void TForm1::PROchk4Click()
{
    if (m_state.gChipFamily == QLatin1String("N76E") && PROchk[4]->isChecked()) {
        PROchk[2]->setChecked(false);
        PROchk[3]->setChecked(false);
    }
}

// Looks at the tick alone, unlike regionStep, which also needs the box enabled, and it leaves the
// open button and the data pages as they are.
void TForm1::PROchk5Click()
{
    if (PROchk[5]->isChecked()) {
        FdataBtn1->setEnabled(true);
        FdataBtn1->setText(QStringLiteral("导入数据"));
    } else {
        setNoFunction(FdataBtn1);
    }
}

// A region's download step: its shortcut button, open button and data page.
static void regionStep(TForm1 &w, QCheckBox *step, QPushButton *shortcut, QToolButton *open, QWidget *page)
{
    // A disabled step counts as off even if its tick is still there, so a box the chip does not
    // offer cannot keep its page open.
    const bool on = step->isEnabled() && step->isChecked();
    if (on) {
        shortcut->setEnabled(true);
        shortcut->setText(QStringLiteral("导入数据"));
    } else {
        w.setNoFunction(shortcut);
    }
    open->setEnabled(on);
    w.showTab(page, on);
}

void TForm1::PROchk7Click()
{
    regionStep(*this, PROchk[7], EdataBtn1, btnOpenEEPROM, ts7);
}

void TForm1::PROchk9Click()
{
    regionStep(*this, PROchk[9], OdataBtn1, btnOpenOTPROM, ts8);
}

// The box has two meanings. With AVR8 in gChipFamily2 it governs the fuse field and returns early;
// otherwise it shows page ts4 and its shortcut.
void TForm1::PROchk12Click()
{
    const bool on = PROchk[12]->isEnabled() && PROchk[12]->isChecked();
    if (m_state.gChipFamily2 == QLatin1String("AVR8")) {
        AVR_FuseEdit2->setEnabled(PROchk[12]->isChecked());
        // AVR8ts1 is shared with box 13, so it is hidden only when both boxes are clear. With 12
        // cleared and 13 still ticked the page stays.
        if (!PROchk[12]->isChecked() && !PROchk[13]->isChecked())
            showTab(AVR8ts1, false);
        return;
    }
    showTab(ts4, on);
    if (on) {
        MykeyBtn1->setEnabled(true);
        MykeyBtn1->setText(QStringLiteral("去定义"));
    } else {
        setNoFunction(MykeyBtn1);
    }
}

void TForm1::PROchk16Click()
{
    const bool on = PROchk[16]->isChecked();
    showTab(TabSheet2, on);
    if (on) {
        RANBtn1->setEnabled(true);
        RANBtn1->setText(QStringLiteral("去设置"));
    } else {
        setNoFunction(RANBtn1);
    }
}

// Box 15 is locked out while ZCheckBox1 is both enabled and ticked. Its own tick is not changed,
// so it is still there when the box is enabled again.
void TForm1::ZCheckBox1Click()
{
    PROchk[15]->setEnabled(!(ZCheckBox1->isEnabled() && ZCheckBox1->isChecked()));
}

void TForm1::CheckBox11Click()
{
    const bool on = CheckBox[11]->isEnabled() && CheckBox[11]->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{Label6, Label7, Label8, Edit3, Edit4})
        w->setEnabled(on);
    if (on) {
        // The increment is worked out from Edit3 while this box is on, so the list is closed to
        // manual choice.
        cbb3->setEnabled(false);
        // The increment covers every channel of every cascaded programmer.
        bool ok = false;
        const int programmers = Edit3->text().toInt(&ok);
        const int increment = ok ? programmers * m_state.gChannelCount : -1;
        // The item index is the increment itself: 2 programmers with 4 channels select item 8. A
        // text that is no number gives -1, and that or a product past the end of the list keeps
        // the present selection.
        cbb3->setCurrentIndex(increment >= 0 && increment < cbb3->count() ? increment : cbb3->currentIndex());
    } else if (PROchk[11]->isChecked()) {
        // The list is handed back only if step 11 is ticked; otherwise its enabled state is left
        // alone.
        cbb3->setEnabled(true);
    }
}

void TForm1::pgc3Change()
{
    AppState &s = m_state;
    const int page = pgc3->currentIndex();
    // isHidden() tells whether the group itself was hidden, where isVisible() would also be false
    // whenever an enclosing page is not showing.
    if (!STM32GroupBox1->isHidden()) {
        const bool merged = (s.Is32BitFamily() || s.gChipFamily == QLatin1String("STM8")
                             || s.gChipFamily == QLatin1String("LPC"))
                            && (page == 0 || pgc3->currentWidget() == ts10);
        if (merged) {
            STM32FileRG1->setItems({QStringLiteral("单个文件方式打开"), QStringLiteral("合并文件方式打开")});
            STM32FileRG1->setItemIndex(gFileOpenMode);
        } else {
            STM32FileRG1->setItems({QStringLiteral("单个文件方式打开")});
            STM32FileRG1->setItemIndex(0);
        }
        Label57->setEnabled(merged);
    }
    // ts10 belongs to no single region, so the method returns before the captions and
    // gActiveRegion change; both keep the region shown last.
    if (pgc3->currentWidget() == ts10) {
        grp11->setVisible(false);
        return;
    }
    // ts7 gives 1 and ts8 gives 2; any other page falls back to 0. The number indexes gRegionNames
    // and becomes gActiveRegion.
    const int region = pgc3->currentWidget() == ts7 ? 1 : pgc3->currentWidget() == ts8 ? 2 : 0;
    const QString &cap = s.gRegionNames[std::size_t(region)];
    btn2->setText(QStringLiteral("打开") + cap + QStringLiteral("文件"));
    btn3->setText(QStringLiteral("保存") + cap + QStringLiteral("文件"));
    btn7->setText(cap + QStringLiteral("数据缓冲区清0"));
    s.gActiveRegion = region;
    const QString model = cbb1->currentText();
    grp11->setVisible(region == 2 && (model.startsWith(QLatin1String("STM32F2")) || model.startsWith(QLatin1String("STM32F4"))));
}

void TForm1::edt3Change()
{
    const AppState &s = m_state;
    const QString text = edt3->text().trimmed();
    if (text.isEmpty()) {
        setAddressState(edt3, keyrules::TAddressState::Empty);
        return;
    }
    bool ok = false;
    // Read as hexadecimal, with or without 0x. A failed conversion returns 0, which would match a
    // region starting at 0, so ok is tested before the value is used.
    const std::uint64_t a = text.toULongLong(&ok, 16);
    // Both ends belong to the region. An end of 0 marks a region that is absent; without that test
    // address 0 would count as inside it.
    auto inside = [a](std::uint32_t start, std::uint32_t end) { return end != 0 && a >= start && a <= end; };
    const bool in = ok && a <= 0xFFFFFFFFu
                    && (inside(s.gChip.EepromStart, s.gChip.EepromEnd) || inside(s.gChip.FlashStart, s.gChip.FlashEnd)
                        || inside(s.gChip.OtpromStart, s.gChip.OtpromEnd) || inside(s.gUicr.Start, s.gUicr.End));
    setAddressState(edt3, in ? keyrules::TAddressState::Inside : keyrules::TAddressState::Outside);
}

void TForm1::MykeyBtn2Click()
{
    const AppState &s = m_state;
    const QString &f = s.gChipFamily;
    QWidget *page = nullptr;
    if (cbb1->currentText().startsWith(QLatin1String("HC32F4")))
        page = HC32Lockts1;
    else if (s.Is32BitFamily())
        page = ts2;
    // This second chain runs after the model and 32-bit choice above and replaces it on a match.
    // With no match the earlier choice stands.
    if (f == QLatin1String("STM8") || f == QLatin1String("N76E") || f == QLatin1String("NM1") || f == QLatin1String("PIC"))
        page = ts2;
    else if (f == QLatin1String("NRF5"))
        page = nRFUICRts1;
    else if (f == QLatin1String("CC25"))
        page = TICCts1;
    else if (f == QLatin1String("LPC"))
        page = TabSheet3;
    else if (s.gChipFamily2 == QLatin1String("AVR8")) {
        // The AVR's option page is its fuse and lock page, opened as its fuse summary opens it.
        AVR_FuseEditClick(2);
        return;
    }
    // A null page means that neither chain knows the chip, and the current tab stays.
    if (page != nullptr)
        pgc1->setCurrentWidget(page);
}
