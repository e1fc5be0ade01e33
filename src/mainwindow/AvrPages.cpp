// The AVR fuse and lock page with its two summaries on the main tab, the RC calibration page,
// and the AVR rules of the step boxes.
#include "appstate/AvrFuses.h"
#include "MainWindow.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>

using platform::MsgIcon;

namespace {

// The order must follow the members of TFuseTexts (low, high, extended, lock), since the braces
// fill them by position.
avrfuse::TFuseTexts pageTexts(const TForm1 &w)
{
    return {w.FuseLEdit1->text(), w.FuseHEdit1->text(), w.FuseEXEdit1->text(), w.LockEdit1->text()};
}

// Each setText that changes a text fires textChanged and so FuseLEdit1Change. Callers clear
// gAvrFuseEditing first, or a half-written page would be stored.
void setPageTexts(TForm1 &w, const avrfuse::TFuseTexts &t)
{
    w.FuseLEdit1->setText(t.Low);
    w.FuseHEdit1->setText(t.High);
    w.FuseEXEdit1->setText(t.Extended);
    w.LockEdit1->setText(t.Lock);
}

bool isAvr(const AppState &s)
{
    return s.gChipFamily2 == QLatin1String("AVR8");
}

// Clicks on the summaries, focus in and out of the fuse edits and the RC address.
class TAvrEventFilter : public QObject {
public:
    // The form is the parent, so Qt deletes the filter with it and m_w does not outlive its
    // target.
    explicit TAvrEventFilter(TForm1 &w) : QObject(&w), m_w(w) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        TForm1 &w = m_w;
        const QEvent::Type t = event->type();
        if (t == QEvent::MouseButtonRelease) {
            if (watched == w.AVR_FuseEdit1 && w.AVR_FuseEdit1->isEnabled())
                w.guarded([&w] { w.AVR_FuseEditClick(1); });
            else if (watched == w.AVR_FuseEdit2 && w.AVR_FuseEdit2->isEnabled())
                w.guarded([&w] { w.AVR_FuseEditClick(2); });
        } else if (t == QEvent::FocusIn) {
            // The two summaries also come through here, so focusing one sets the editing flag.
            // AVR_FuseEditClick clears it again before it fills the page.
            if (watched != w.AVR_RC_edt[4])
                w.FuseEditEnter();
        } else if (IsFieldExit(event)) {
            if (watched == w.AVR_RC_edt[4]) {
                // The check may show a box and take the focus back: after the focus change.
                QTimer::singleShot(0, &w, [&w] { w.guarded([&w] { w.AVR_RC_edt4Exit(); }); });
            } else if (auto *e = qobject_cast<QLineEdit *>(watched)) {
                w.FuseEditExit(e);
            }
        }
        // The event is only watched: false lets the edit handle it as usual.
        return false;
    }

private:
    TForm1 &m_w;
};

} // namespace

void TForm1::AVR_FuseEditClick(int which)
{
    AppState &s = m_state;
    // Remembered until the page is left, when AVR8ts1Exit picks the summary to write back to.
    gAvrFuseOpener = which;
    QLineEdit *summary = which == 1 ? AVR_FuseEdit1 : AVR_FuseEdit2;
    avrfuse::TFuseTexts t = avrfuse::SplitSummary(summary->text());
    if (AVR_LockEdit1->text().isEmpty())
        AVR_LockEdit1->setText(QStringLiteral("FF"));
    // SplitSummary leaves the lock text empty, so it comes from the main tab, with FF standing in
    // for an empty edit.
    t.Lock = AVR_LockEdit1->text();
    gAvrFuseEditing = false;
    setPageTexts(*this, t);
    avrfuse::StoreFuses(t, s.gChip.OptionWordCount, std::span<std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()));
    FuseBytesToControls();
    showTab(AVR8ts1, true);
    pgc1->setCurrentWidget(AVR8ts1);
}

void TForm1::AVR8ts1Exit()
{
    // The summary carries no lock text, which is why the lock edit is copied back separately
    // below. An opener of 1 is used up here; other values, 0 included, lead to the second summary.
    const QString summary = avrfuse::JoinSummary(pageTexts(*this), m_state.gChip.OptionWordCount);
    if (gAvrFuseOpener == 1) {
        AVR_FuseEdit1->setText(summary);
        gAvrFuseOpener = 0;
    } else {
        AVR_FuseEdit2->setText(summary);
    }
    AVR_LockEdit1->setText(LockEdit1->text());
    if (PROchk[3]->isChecked() && PROchk[3]->isEnabled())
        showTab(AVR8ts1, false);
}

void TForm1::FuseLEdit1Change()
{
    AppState &s = m_state;
    const avrfuse::TFuseTexts t = pageTexts(*this);
    // textChanged also fires for texts set by code, so the flag lets only typing through. The
    // length test holds back the store while two or more digits are missing.
    if (!gAvrFuseEditing || !avrfuse::TextsComplete(t))
        return;
    avrfuse::StoreFuses(t, s.gChip.OptionWordCount, std::span<std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()));
    FuseBytesToControls();
}

void TForm1::FuseEditEnter()
{
    gAvrFuseEditing = true;
}

void TForm1::FuseEditExit(QLineEdit *edit)
{
    // Cleared before the padding, so that turning "5" into "05" does not store the bytes again;
    // both texts give the same byte.
    gAvrFuseEditing = false;
    const QString padded = avrfuse::PadFuse(edit->text());
    if (padded != edit->text())
        edit->setText(padded);
}

void TForm1::FuseControlsToBytes()
{
    AppState &s = m_state;
    const int n = std::min<int>(s.gChip.OptionWordCount, optionfields::kOptionBytes);
    // The AVR bytes start from the chip's blank byte; no checksum is kept for them.
    optionfields::BuildOptionBytes(optionFieldStates(), gOptionFixedBits, s.gOptionValueTable, s.gChip.BlankByte, n,
                                   false, std::span<std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()));
    // The new texts come from the bytes just built and must not be stored back. The flag is
    // restored rather than set to false, so an edit that still has the focus keeps accepting
    // typing.
    const bool editing = gAvrFuseEditing;
    gAvrFuseEditing = false;
    setPageTexts(*this, avrfuse::FusesFromBytes(std::span<const std::uint8_t>(s.gOptionBytes.data(), s.gOptionBytes.size()),
                                                s.gChip.OptionWordCount));
    gAvrFuseEditing = editing;
}

void TForm1::FuseCBB1Change()
{
    FuseControlsToBytes();
}

void TForm1::BitBtn6Click()
{
    for (int i = 0; i < gOptionFieldCount && i < int(ConfigCombos.size()); ++i)
        if (optionSlotHeld(i)) {
            const int def = gOptionFieldDefaults[std::size_t(i)];
            // A default past the item list selects nothing: default 3 with two items gives -1.
            setOptionFieldSelection(i, def < optionFieldItemCount(i) ? def : -1);
        }
    // Needed once after the loop, because QComboBox emits activated only for a choice by the user,
    // not for a selection made by code.
    FuseControlsToBytes();
    if (pgc1->currentWidget() == AVR8ts1)
        FuseCBB1->setFocus();
}

void TForm1::PROchk15Click()
{
    // The click has already toggled the box, so an unchecked box here means the user has just
    // cleared it. With CheckBox[1] on, it is set again after the message.
    if (!isAvr(m_state) || !CheckBox[1]->isChecked() || PROchk[15]->isChecked())
        return;
    platform::messageBox(QStringLiteral("若要取消此步骤,先将自动模式的勾去掉,改用手动模式"), QStringLiteral("提示"),
                         MsgIcon::Warning);
    const QSignalBlocker block(PROchk[15]);
    PROchk[15]->setChecked(true);
}

void TForm1::CheckBox1Click()
{
    if (isAvr(m_state) && CheckBox[1]->isChecked())
        PROchk[15]->setChecked(true);
}

void TForm1::PROchk17Click()
{
    const AppState &s = m_state;
    const bool pic = s.gChipFamily == QLatin1String("PIC");
    if (!isAvr(s) && !pic)
        return;
    // PIC is told by gChipFamily but AVR by gChipFamily2. The same box opens the PIC or the AVR
    // page, and for PIC it also ticks PROchk[13], which stays ticked when this box is cleared.
    const bool on = PROchk[17]->isChecked();
    showTab(pic ? PIC_UserIDts1 : AVR_RCts1, on);
    if (on) {
        MykeyBtn3->setEnabled(true);
        MykeyBtn3->setText(QStringLiteral("去配置"));
        if (pic)
            PROchk[13]->setChecked(true);
    } else {
        setNoFunction(MykeyBtn3);
    }
}

void TForm1::MykeyBtn3Click()
{
    const AppState &s = m_state;
    if (isAvr(s))
        pgc1->setCurrentWidget(AVR_RCts1);
    else if (s.gChipFamily == QLatin1String("PIC"))
        pgc1->setCurrentWidget(PIC_UserIDts1);
}

void TForm1::AVR_RC_edt4Exit()
{
    const std::optional<QString> even = avrfuse::EvenRcAddress(AVR_RC_edt[4]->text());
    if (!even)
        return;
    platform::messageBox(QStringLiteral("写入地址必须要与2对齐,也即地址的最后一位必须为偶数:0,2,4...\r"), QStringLiteral("提示"),
                         MsgIcon::Warning);
    // The corrected address is even, so leaving the edit again passes the check without a second
    // message.
    AVR_RC_edt[4]->setText(*even);
    AVR_RC_edt[4]->setFocus();
}

// Called from connectFamilyPages.
static void connectAvrPages(TForm1 &w)
{
    auto *filter = new TAvrEventFilter(w);
    for (QLineEdit *e : {w.AVR_FuseEdit1, w.AVR_FuseEdit2, w.FuseLEdit1, w.FuseHEdit1, w.FuseEXEdit1, w.LockEdit1,
                         w.AVR_RC_edt[4]})
        e->installEventFilter(filter);
    for (QLineEdit *e : {w.FuseLEdit1, w.FuseHEdit1, w.FuseEXEdit1, w.LockEdit1}) {
        TForm1::setHexFilter(e, false, false);
        // Two digits fit one byte, so hexByte cuts nothing off a typed text.
        e->setMaxLength(2);
        QObject::connect(e, &QLineEdit::textChanged, &w, [&w] { w.guarded([&w] { w.FuseLEdit1Change(); }); });
    }
    QObject::connect(w.FuseCBB1, &QComboBox::activated, &w, [&w] { w.guarded([&w] { w.FuseCBB1Change(); }); });
    QObject::connect(w.BitBtn6, &QPushButton::clicked, &w, [&w] { w.guarded([&w] { w.BitBtn6Click(); }); });
    QObject::connect(w.MykeyBtn3, &QPushButton::clicked, &w, [&w] { w.guarded([&w] { w.MykeyBtn3Click(); }); });
    // PROchk[15] uses clicked so that only the user's own click brings up the message. The next
    // two use toggled, so changes made by code count as well.
    QObject::connect(w.PROchk[15], &QCheckBox::clicked, &w, [&w] { w.guarded([&w] { w.PROchk15Click(); }); });
    QObject::connect(w.PROchk[17], &QCheckBox::toggled, &w, [&w] { w.guarded([&w] { w.PROchk17Click(); }); });
    QObject::connect(w.CheckBox[1], &QCheckBox::toggled, &w, [&w] { w.guarded([&w] { w.CheckBox1Click(); }); });
    // Leaving the fuse page writes the summaries back.
    auto previous = std::make_shared<QWidget *>(w.pgc1->currentWidget());
    QObject::connect(w.pgc1, &QTabWidget::currentChanged, &w, [&w, previous] {
        // currentChanged reports only the new page, so the old one is remembered in a pointer the
        // lambda shares. It is updated before the handler runs, because AVR8ts1Exit may hide a tab
        // and so change the page again.
        QWidget *was = *previous;
        *previous = w.pgc1->currentWidget();
        if (was == w.AVR8ts1 && *previous != w.AVR8ts1 && w.state().gChipFamily2 == QLatin1String("AVR8"))
            w.guarded([&w] { w.AVR8ts1Exit(); });
    });
}

void connectAvrPagesOf(TForm1 &w)
{
    connectAvrPages(w);
}
