// Option-byte files (open and save as Intel HEX or S-records) and the option-write step box with
// the pages and buttons it governs per family.
#include "MainWindow.h"
#include "OptionStep.h"

#include "fileimport/DataFileWriters.h"
#include "fileimport/FamilyImport.h"
#include "fileimport/OptionImport.h"
#include "fileimport/Pic8Import.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>

using platform::MsgIcon;
using platform::MsgResult;

void connectAvrPagesOf(TForm1 &w);

void TForm1::connectFamilyPages()
{
    // Call this once: the connections are to lambdas, so a second call would add to them and run
    // each handler twice. When the user clicks PROchk[13], Qt emits toggled before clicked, so
    // PROchk13Sync has already run when PROchk13Click starts.
    connectAvrPagesOf(*this);
    connectNrf5Pages();
    connectTiccPages();
    connectHc32PicPages();
    connect(btn18, &QPushButton::clicked, this, [this] { guarded([this] { btn18Click(); }); });
    connect(btn20, &QPushButton::clicked, this, [this] { guarded([this] { btn20Click(); }); });
    connect(btnOpenOPT, &QToolButton::clicked, this, [this] { guarded([this] { btnOpenOPTClick(); }); });
    // Any change of the box (a settings or project load, a model change, the PIC user-ID step)
    // brings its page, button and summary rules; the user's click also its questions and words.
    connect(PROchk[13], &QCheckBox::toggled, this, [this] { guarded([this] { PROchk13Sync(); }); });
    connect(PROchk[13], &QCheckBox::clicked, this, [this] { guarded([this] { PROchk13Click(); }); });
}

void TForm1::btn18Click()
{
    AppState &s = m_state;
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[3]);
    if (file) {
        // Three outcomes: unset when no importer ran, which gives no message; false for a failed
        // import, which gives the error box; true for success, which gives the log line. The
        // controls are refreshed only on success, so a failed import does not push bytes into them
        // from here.
        std::optional<bool> ok;
        switch (optstep::OpenUnit(s.gChipFamily, s.Is32BitFamily())) {
        case optstep::TOptFileUnit::Stm32:
            ok = Stm32OpenOptFile(s, *this, file->fileName);
            if (*ok)
                OptionBytesToControls();
            break;
        case optstep::TOptFileUnit::Stm8:
            ok = Stm8OpenOptFile(s, *this, file->fileName);
            if (*ok)
                Stm8OptionBytesToControls();
            break;
        case optstep::TOptFileUnit::N76e:
            ok = N76eOpenOptFile(s, *this, file->fileName);
            if (*ok)
                OptionBytesToControls();
            break;
        case optstep::TOptFileUnit::Pic:
            ok = PicOpenOptFile(s, *this, file->fileName);
            if (*ok)
                ShowPicConfigWords();
            break;
        case optstep::TOptFileUnit::None:
            break;
        }
        if (ok) {
            if (*ok)
                appendLog(QStringLiteral("导入OPT配置字文件成功,文件路径:") + file->fileName);
            else
                platform::messageBox(QStringLiteral("文件打开失败!"), QStringLiteral("错误"), MsgIcon::Error);
        }
    }
    // Runs after a cancelled dialog too. The focus moves only when the option page is the current
    // one.
    if (pgc1->currentWidget() == ts2)
        cbb2->setFocus();
}

void TForm1::btn20Click()
{
    // The entries are collected before the dialog, so a chip that has none never gets asked for a
    // file name.
    const std::optional<optstep::TOptEntries> entries = optstep::SaveEntries(m_state);
    // A family without option files writes nothing and confirms nothing.
    if (entries) {
        const std::optional<TChosenFile> file = RunSaveDialog(*SaveDialog[5]);
        if (file) {
            const TSaveTarget target = SaveTargetOf(*file, {QStringLiteral(".hex"), QStringLiteral(".s19")});
            const bool srec = target.kind == 2;
            const QString &name = target.fileName;
            // The writers take the index of the last entry, not the count: 16 entries pass 15.
            // SaveEntries returns no empty list, so this is at least 0.
            const int last = int(entries->Addresses.size()) - 1;
            bool written = false;
            try {
                if (srec)
                    SaveOptSRecordFile(name, entries->Values.data(), entries->Addresses.data(), last);
                else
                    SaveOptIntelHexFile(name, entries->Values.data(), entries->Addresses.data(), last);
                // Reached only when the writer returned without throwing, which keeps the success
                // log and box from following a failed save.
                written = true;
            } catch (const std::exception &e) {
                platform::messageBox(QStringLiteral("OPT配置字文件保存失败!") + QString::fromUtf8(e.what()),
                                     QStringLiteral("错误"), MsgIcon::Error);
            }
            if (written) {
                appendLog(QStringLiteral("OPT配置字文件已成功保存!保存路径") + name);
                platform::messageBox(QStringLiteral("OPT配置字文件已成功保存!"), QStringLiteral("OK"), MsgIcon::Information);
            }
        }
    }
    if (pgc1->currentWidget() == ts2)
        cbb2->setFocus();
}

void TForm1::btnOpenOPTClick()
{
    // The option page has to be current before the call, because btn18Click looks at the current
    // page to place the focus. Afterwards the view goes to ts1, whether a file was loaded or not.
    pgc1->setCurrentWidget(ts2);
    btn18Click();
    pgc1->setCurrentWidget(ts1);
}

bool TForm1::nrfUicrLoaded() const
{
    // Feeds the uicrLoaded argument in PROchk13Click, where it decides whether unticking the step
    // asks first.
    return familyImportState().gNrfUicrLoaded;
}

namespace {

QWidget *stepPage(TForm1 &w, optstep::TStepPage page)
{
    switch (page) {
    case optstep::TStepPage::Hc32Lock: return w.HC32Lockts1;
    case optstep::TStepPage::Options: return w.ts2;
    case optstep::TStepPage::Uicr: return w.nRFUICRts1;
    case optstep::TStepPage::Ticc: return w.TICCts1;
    case optstep::TStepPage::Lpc: return w.TabSheet3;
    case optstep::TStepPage::None: break;
    }
    // Null tells applyStepView to leave the pages and MykeyBtn2 as they are.
    return nullptr;
}

// The pages, buttons and edits of an action (no questions, no FLASH writes).
void applyStepView(TForm1 &w, const optstep::TStepAction &a)
{
    // An action without a page, such as the AVR one, skips this block, so the button keeps its
    // earlier state.
    if (QWidget *page = stepPage(w, a.Page)) {
        w.showTab(page, a.ShowPage);
        if (a.ButtonOn) {
            w.MykeyBtn2->setEnabled(true);
            w.MykeyBtn2->setText(QStringLiteral("去配置"));
        } else {
            w.setNoFunction(w.MykeyBtn2);
        }
    }
    // The first test asks whether the action has a say at all, the dereference below gives the
    // value. Testing only the value would disable the summary for families that mean to leave it
    // alone.
    if (a.SummaryEnabled)
        for (QWidget *e : std::initializer_list<QWidget *>{w.OPTlbl1, w.Edt16, w.lbloptcs, w.Edt17})
            e->setEnabled(*a.SummaryEnabled);
    if (a.AvrLockEnabled)
        w.AVR_LockEdit1->setEnabled(*a.AvrLockEnabled);
}

} // namespace

void TForm1::PROchk13Click()
{
    AppState &s = m_state;
    // The box has already changed when clicked arrives, so this is the new state, not the one
    // before the click.
    const bool ticked = PROchk[13]->isChecked();
    const optstep::TStepAction a = optstep::StepAction(cbb1->currentText(), s.gChipFamily, s.gChipFamily2,
                                                       s.Is32BitFamily(), ticked, nrfUicrLoaded());
    if (a.AskUicr) {
        const MsgResult r = platform::messageBox(
            QStringLiteral("导入的文件包含了UICR区域数据,若不执行此步骤,芯片可能会工作不正常!\r\r\r确定不执行UICR区域写入?"),
            QStringLiteral("提示"), MsgIcon::Question, platform::MsgButtons::YesNo);
        // Any answer but Yes puts the tick back and returns before the FLASH actions below.
        if (r != MsgResult::Yes) {
            {
                // The blocker holds back toggled, which would otherwise run PROchk13Sync as well.
                // Its scope ends before the explicit call, so the view is brought in line exactly
                // once with the restored tick.
                const QSignalBlocker block(PROchk[13]);
                PROchk[13]->setChecked(true);
            }
            PROchk13Sync();
            return;
        }
    }
    applyStepView(*this, a);
    if (a.WriteLpcLevel)
        ComboBox1Change();
    if (a.ClearLpcLevel) {
        // Clears the four bytes 764 to 767, stopping early at the end of the data: with 766 bytes
        // only 764 and 765 are written.
        for (std::int64_t i = 764; i < 768 && i < HexEditorEx1->GetDataSize(); ++i)
            HexEditorEx1->SetDataByte(i, 0xFF);
        RefreshFlashFigures();
    }
    // Must follow both changes above, since the page is filled from the data as it stands at this
    // point.
    if (a.WriteLpcLevel || a.ClearLpcLevel)
        showLpcPageFromFlash();  // the word the data holds now (a cleared one is no protection)
    if (a.RestoreTiccLock) {
        // The lock bytes are the last 16 bytes of the FLASH buffer.
        const std::int64_t size = HexEditorEx1->GetDataSize();
        // A shorter buffer is skipped because size - 16 would be negative. With 32768 bytes the
        // lock bytes go to 32752 through 32767.
        if (size >= 16) {
            for (std::int64_t i = 0; i < 16; ++i)
                HexEditorEx1->SetDataByte(size - 16 + i, gTiccFileLockBits[std::size_t(i)]);
            RefreshFlashFigures();
        }
    }
    // Set only when the PIC step is unticked, so the user-ID step is not left ticked without it.
    if (a.UntickUserIds)
        PROchk[17]->setChecked(false);
}

void TForm1::PROchk13Sync()
{
    // Applies only the view part of the action, so a tick changed by a settings or project load
    // writes nothing to FLASH from here. False for uicrLoaded is enough because it affects only
    // AskUicr, which this path does not use.
    const AppState &s = m_state;
    applyStepView(*this, optstep::StepAction(cbb1->currentText(), s.gChipFamily, s.gChipFamily2, s.Is32BitFamily(),
                                             PROchk[13]->isChecked(), false));
}
