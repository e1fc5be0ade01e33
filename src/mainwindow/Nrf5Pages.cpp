// The nRF5 UICR page: the nRF51 and nRF52 fields shown from and written to the UICR bytes, the
// UICR text and sum, the defaults, the grey address fields, and the merged save of FLASH and
// UICR.
#include "MainWindow.h"
#include "NrfUicr.h"

#include "fileimport/DataFileWriters.h"
#include "fileimport/Nrf5xImport.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using platform::MsgIcon;

namespace {

// The span is a view onto the UICR bytes in the state, not a copy: what Nrf51ToBytes or
// Nrf52ToBytes writes through it lands there directly.
std::span<std::uint8_t> uicrBytes(AppState &s)
{
    return {s.gUicr.Data.data(), s.gUicr.Data.size()};
}

// Pads with zeros up to the given width but cuts nothing: 0x1F000 with 8 digits gives "0001F000",
// while 0x12345 with 4 digits still gives five.
QString hexText(std::uint32_t v, int digits)
{
    return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
}

// Text that is not hexadecimal, or is too large for 32 bits, also reads as 0, so a failed parse
// cannot be told from a typed zero.
std::uint32_t hexValue(const QLineEdit *e)
{
    bool ok = false;
    const std::uint32_t v = e->text().trimmed().toUInt(&ok, 16);
    return ok ? v : 0;  // an empty field counts as 0
}

// An index outside the list, -1 included, leaves the present selection standing instead of
// emptying the combo box.
void setItem(QComboBox *c, int item)
{
    if (item >= 0 && item < c->count())
        c->setCurrentIndex(item);
}

void setConnectCaption(QCheckBox *b)
{
    b->setText(b->isChecked() ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
}

// Double-clicks and keys on the three grey nRF51 address fields.
class TUicrEventFilter : public QObject {
public:
    // The form is also the QObject parent, so it deletes the filter and the reference stays valid
    // for as long as the filter lives.
    explicit TUicrEventFilter(TForm1 &w) : QObject(&w), m_w(w) {}

protected:
    // Keys are held back only while gUicrFieldsLocked is set. A double-click on one of the fields
    // lifts that lock for all three.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_w.UicrAddressFieldsUnlock();
        } else if (event->type() == QEvent::KeyPress && m_w.gUicrFieldsLocked) {
            const auto *k = static_cast<QKeyEvent *>(event);
            // Keys that produce no text, such as the arrows, still reach the field so the caret
            // can move. Backspace and Delete are named because they change the content whether or
            // not they carry text.
            if (!k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete) {
                platform::messageBox(QStringLiteral("更改灰色选项可能导致芯片无法工作,确定要更改请双击灰色选项."),
                                     QStringLiteral("提示"), MsgIcon::Warning);
                // Returning true swallows the key, so the field keeps its value after the warning.
                return true;
            }
        }
        (void)watched;
        return false;
    }

private:
    TForm1 &m_w;
};

} // namespace

// Goes from bytes to controls: the UICR bytes are decoded by the group of the selected model and
// the matching controls are set. writeNrf51Fields and writeNrf52Fields go the other way.
void TForm1::UpdateNrf5UicrView()
{
    AppState &s = m_state;
    if (s.gChipFamily != QLatin1String("NRF5"))
        return;
    // Each setText below emits textChanged, which leads to CLENR0_EDTChange. Without this flag the
    // first field set would write the controls back while the others still show old values,
    // overwriting the bytes being displayed.
    gUicrViewBusy = true;
    const std::span<const std::uint8_t> b(s.gUicr.Data.data(), s.gUicr.Data.size());
    const nrfuicr::TUicrGroup g = nrfuicr::GroupOf(cbb1->currentText());
    if (g == nrfuicr::TUicrGroup::Nrf51) {
        nrfuicr::TNrf51Fields cur;
        cur.Region0Protect = N51_Cbb1->currentIndex();
        cur.AllProtect = N51_Cbb2->currentIndex();
        cur.Xtal = N51_Cbb3->currentIndex();
        const nrfuicr::TNrf51Fields f = nrfuicr::Nrf51FromBytes(b, cur);
        CLENR0_EDT->setText(hexText(f.Clenr0, 8));
        setItem(N51_Cbb1, f.Region0Protect);
        setItem(N51_Cbb2, f.AllProtect);
        setItem(N51_Cbb3, f.Xtal);
        FWID_EDT->setText(hexText(f.Fwid, 4));
        BOOTADDR_EDT->setText(hexText(f.BootloaderAddress, 8));
    } else {
        const bool ext = g == nrfuicr::TUicrGroup::Extended52;
        const nrfuicr::TNrf52Fields f = nrfuicr::Nrf52FromBytes(b, ext, nrf52Fields());
        setItem(N52_Cbb[1], f.ResetPin[0]);
        setItem(N52_Cbb[2], f.ResetPin[1]);
        N52_checkbox1->setChecked(f.Connected[0]);
        N52_checkbox2->setChecked(f.Connected[1]);
        // setChecked does not emit clicked, so the handler that normally renews the captions does
        // not run and they are set here.
        setConnectCaption(N52_checkbox1);
        setConnectCaption(N52_checkbox2);
        setItem(N52_Cbb[3], f.Approtect);
        setItem(N52_Cbb[4], f.NfcPins);
        // The last four combo boxes are set for the Extended52 group alone; for another nRF52
        // model they keep whatever they showed.
        if (ext) {
            setItem(N52_Cbb[5], f.CpuTrace);
            setItem(N52_Cbb[6], f.CpuBreakpoints);
            setItem(N52_Cbb[7], f.ExtSupply);
            setItem(N52_Cbb[8], f.RegOut0);
        }
    }
    gUicrViewBusy = false;
    showUicrFigures();
}

// Serves both directions: the result is the starting value for decoding in UpdateNrf5UicrView and
// the source for encoding in writeNrf52Fields. A combo box with no selection gives -1. Slots 1 to
// 8 of N52_Cbb are used, and slot 0 is not read.
nrfuicr::TNrf52Fields TForm1::nrf52Fields() const
{
    nrfuicr::TNrf52Fields f;
    f.ResetPin[0] = N52_Cbb[1]->currentIndex();
    f.ResetPin[1] = N52_Cbb[2]->currentIndex();
    f.Connected[0] = N52_checkbox1->isChecked();
    f.Connected[1] = N52_checkbox2->isChecked();
    f.Approtect = N52_Cbb[3]->currentIndex();
    f.NfcPins = N52_Cbb[4]->currentIndex();
    f.CpuTrace = N52_Cbb[5]->currentIndex();
    f.CpuBreakpoints = N52_Cbb[6]->currentIndex();
    f.ExtSupply = N52_Cbb[7]->currentIndex();
    f.RegOut0 = N52_Cbb[8]->currentIndex();
    return f;
}

// Text and sum come from the bytes, not from the controls, so this has to run after the bytes have
// been written. The sum is also kept in gOptionChecksum, which resetForModelChange zeroes when
// another chip is chosen.
void TForm1::showUicrFigures()
{
    AppState &s = m_state;
    const std::span<const std::uint8_t> b(s.gUicr.Data.data(), s.gUicr.Data.size());
    const nrfuicr::TUicrGroup g = nrfuicr::GroupOf(cbb1->currentText());
    const QString text = nrfuicr::UicrText(b, g);
    s.gOptionChecksum = nrfuicr::UicrSum(b, g);
    nRFUICRedt->setText(text);
    Edt16->setText(text);
    const QString sum = optionfields::ChecksumText(s.gOptionChecksum);
    nRFUICR_CSedt->setText(sum);
    Edt17->setText(sum);
    // The chip summary shows the same sum, not the one of a chip chosen before.
    DEV10->setText(QStringLiteral("配置字校验和: ") + sum);
}

void TForm1::writeNrf51Fields()
{
    nrfuicr::TNrf51Fields f;
    f.Clenr0 = hexValue(CLENR0_EDT);
    f.Region0Protect = N51_Cbb1->currentIndex();
    f.AllProtect = N51_Cbb2->currentIndex();
    f.Xtal = N51_Cbb3->currentIndex();
    // The cast keeps the low 16 bits: 12345 in the field would be stored as 2345.
    f.Fwid = std::uint16_t(hexValue(FWID_EDT));
    f.BootloaderAddress = hexValue(BOOTADDR_EDT);
    nrfuicr::Nrf51ToBytes(f, uicrBytes(m_state));
    showUicrFigures();
}

void TForm1::writeNrf52Fields()
{
    setConnectCaption(N52_checkbox1);
    setConnectCaption(N52_checkbox2);
    const bool ext = nrfuicr::GroupOf(cbb1->currentText()) == nrfuicr::TUicrGroup::Extended52;
    nrfuicr::Nrf52ToBytes(nrf52Fields(), ext, uicrBytes(m_state));
    showUicrFigures();
}

// Shared by the three address fields and the three nRF51 combo boxes; any change rewrites all six
// values. The page test keeps changes made while another tab is showing from touching the bytes.
void TForm1::CLENR0_EDTChange()
{
    if (!gUicrViewBusy && pgc1->currentWidget() == nRFUICRts1)
        writeNrf51Fields();
}

// The nRF52 counterpart, shared by the eight combo boxes and both check boxes.
void TForm1::N52_Cbb1Change()
{
    if (!gUicrViewBusy && pgc1->currentWidget() == nRFUICRts1)
        writeNrf52Fields();
}

// Restores the defaults in three steps: all bytes blank, controls to their default items, then the
// controls encoded over the blank bytes. Filling first matters because bytes that no control
// covers would otherwise keep their old values.
void TForm1::BitBtn3Click()
{
    AppState &s = m_state;
    std::fill(s.gUicr.Data.begin(), s.gUicr.Data.end(), s.gChip.BlankByte);
    // Holds back the textChanged handler until every control has its default; the single write at
    // the end then sees a complete set.
    gUicrViewBusy = true;
    const bool nrf51 = nrfuicr::GroupOf(cbb1->currentText()) == nrfuicr::TUicrGroup::Nrf51;
    if (nrf51) {
        CLENR0_EDT->setText(QStringLiteral("FFFFFFFF"));
        BOOTADDR_EDT->setText(QStringLiteral("FFFFFFFF"));
        FWID_EDT->setText(QStringLiteral("FFFF"));
        for (QComboBox *c : {N51_Cbb1, N51_Cbb2, N51_Cbb3})
            setItem(c, 0);
    } else {
        // These are list positions, not pin values read from the bytes. setItem ignores a position
        // the list does not have, so shortening a list would silently leave the old selection in
        // place.
        setItem(N52_Cbb[1], 31);
        setItem(N52_Cbb[2], 31);
        N52_checkbox1->setChecked(false);
        N52_checkbox2->setChecked(false);
        setItem(N52_Cbb[3], 0);
        setItem(N52_Cbb[4], 1);
        setItem(N52_Cbb[5], 0);
        setItem(N52_Cbb[6], 0);
        setItem(N52_Cbb[7], 1);
        setItem(N52_Cbb[8], 7);
    }
    gUicrViewBusy = false;
    // The write functions are called directly, not through the change handlers, so the defaults
    // reach the bytes whichever tab is current.
    if (nrf51)
        writeNrf51Fields();
    else
        writeNrf52Fields();
}

// Runs whenever the UICR tab becomes the current one, so an unlock lasts only until the page is
// left and shown again. The grey is just a sign; the event filter is what blocks the keys.
void TForm1::nRFUICRts1Show()
{
    gUicrFieldsLocked = true;
    for (QLineEdit *e : {CLENR0_EDT, FWID_EDT, BOOTADDR_EDT}) {
        QPalette p = e->palette();
        p.setColor(QPalette::Base, QColor(0xB4, 0xB4, 0xB4));
        e->setPalette(p);
    }
}

void TForm1::UicrAddressFieldsUnlock()
{
    gUicrFieldsLocked = false;
    for (QWidget *e : std::initializer_list<QWidget *>{CLENR0_EDT, FWID_EDT, BOOTADDR_EDT, N51_Cbb3})
        e->setPalette(palette());
}

// Writes the memory region and the UICR as two temporary files of one format, then merges them
// into the chosen target. Cancelling the dialog ends it before any file is touched.
void TForm1::nRFSaveAllFileClick()
{
    AppState &s = m_state;
    const std::optional<TChosenFile> file = RunSaveDialog(*SaveDialog[3]);
    if (!file)
        return;
    static const QString exts[3] = {QStringLiteral(".hex"), QStringLiteral(".s19"), QStringLiteral(".eep")};
    // The filter index counts from 1; the clamp turns 0 into the first extension and anything
    // above 3 into the last.
    const QString ext = exts[std::clamp(file->filterIndex, 1, 3) - 1];
    // The chosen filter decides the extension: with .hex, "a.bin" becomes "a.bin.hex", while
    // "A.HEX" stays as typed because the comparison ignores case.
    const QString target = file->fileName.right(ext.size()).toLower() == ext ? file->fileName : file->fileName + ext;
    const QDir temp(platform::AppPaths::tempDir());
    const QString partA = temp.filePath(QStringLiteral("TempFA") + ext);
    const QString partB = temp.filePath(QStringLiteral("TempFB") + ext);
    // The destructor removes both parts on every way out of the function, an exception included,
    // which is why it is set up before the first part is written.
    struct Cleanup {
        QStringList files;
        ~Cleanup()
        {
            for (const QString &f : files)
                QFile::remove(f);
        }
    } cleanup{{partA, partB}};
    // Any page other than ts7 and ts8 counts as FLASH. Editor and start address below must follow
    // the same region number, or the data would be saved at another region's addresses.
    const int region = pgc3->currentWidget() == ts7 ? 1 : pgc3->currentWidget() == ts8 ? 2 : 0;
    TDataHexEditor *editor = region == 1 ? HexEditorEx2 : region == 2 ? HexEditorEx3 : HexEditorEx1;
    const std::uint32_t start = region == 1 ? s.gChip.EepromStart : region == 2 ? s.gChip.OtpromStart : s.gChip.FlashStart;
    const QByteArray &data = editor->Data();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
    const bool srec = ext == QLatin1String(".s19");
    // Every UICR byte goes into the file, the last one included.
    const std::uint32_t uicrCount = std::uint32_t(s.gUicr.Data.size());
    // Only .s19 selects S-records; .eep is written as Intel HEX like .hex. Both parts take the
    // same branch because they end up in one file.
    if (srec) {
        SaveSRecordFile(partA, bytes, start, std::uint32_t(data.size()));
        SaveSRecordFile(partB, s.gUicr.Data.data(), s.gUicr.Start, uicrCount);
    } else {
        SaveIntelHexFile(partA, bytes, start, std::uint32_t(data.size()));
        SaveIntelHexFile(partB, s.gUicr.Data.data(), s.gUicr.Start, uicrCount);
    }
    // The target is first named to a writer here, so an exception while a part is being written
    // leaves an existing target file alone.
    AppendHexFileBody(target, partA, partB);
}

// The command is a TNrfOpenCommand passed as int. The tabs are switched before the dialog opens,
// so they stay switched when it is cancelled.
void TForm1::nRFOpenClick(int command)
{
    pgc1->setCurrentWidget(ts3);
    pgc3->setCurrentWidget(ts6);
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[1]);
    if (!file)
        return;
    // Loading data into the editors is not an edit and must not count as one; tracking is switched
    // on again once the open is done.
    gTrackEdits = false;
    // Has to be taken before the open, which can change the UICR bytes, so that the report has the
    // earlier choice to compare with.
    const QString protectionBefore = protectionChoiceText();
    // A file that fails part-way is undone whole (a SoftDevice or merged open clears the FLASH
    // and the UICR bytes before it reads): the data of before stays.
    const TOpenResult opened = *openKeepingData(
        [&] { return Nrf5xOpenCommand(m_state, *this, TNrfOpenCommand(command), file->fileName); });
    // The view is renewed for every result except kNotOpened, while the protection report below
    // also needs DataTaken to hold.
    if (opened != kNotOpened)
        UpdateNrf5UicrView();
    if (DataTaken(opened))
        reportProtectionChange(protectionBefore);
    gTrackEdits = true;
    repaintEditors();
}

void TForm1::nRFClearDataClick()
{
    // The UICR bytes are settings of their own (APPROTECT, reset pins, REGOUT0): they stay.
    clearFlashPage();
}

// Item 1 selects merged mode, where only the merged open button works; any other item brings back
// the three separate buttons. Nothing changes while the programmer is busy.
void TForm1::nRFFileRG1Click(int index)
{
    if (m_state.gBusy)
        return;
    if (index == 1) {
        gNrfMergedMode = true;
        nRFOpenAllFile->setEnabled(true);
        for (QPushButton *b : {nRFOpenSDFile, nRFOpenAPPFile, nRFOpenBTFile})
            b->setEnabled(false);
        gAppFlashUsed = 0;
        return;
    }
    // The data is cleared only on really leaving merged mode. Clicking the separate item again
    // while it is already active keeps the files opened so far, so the flag must be reset after
    // this test.
    if (gNrfMergedMode)
        nRFClearDataClick();
    nRFOpenAllFile->setEnabled(false);
    for (QPushButton *b : {nRFOpenSDFile, nRFOpenAPPFile, nRFOpenBTFile})
        b->setEnabled(true);
    gNrfMergedMode = false;
}

// Meant to run once per form: a second call would connect every signal again and run each handler
// twice.
void TForm1::connectNrf5Pages()
{
    const std::pair<QPushButton *, TNrfOpenCommand> opens[] = {{nRFOpenSDFile, TNrfOpenCommand::SoftDevice},
                                                              {nRFOpenAPPFile, TNrfOpenCommand::Application},
                                                              {nRFOpenBTFile, TNrfOpenCommand::Bootloader},
                                                              {nRFOpenAllFile, TNrfOpenCommand::Merged}};
    for (const auto &[button, command] : opens) {
        // The lambda holds its own int, since the opens array is local and gone by the time a
        // button is clicked.
        const int c = int(command);
        connect(button, &QPushButton::clicked, this, [this, c] { guarded([this, c] { nRFOpenClick(c); }); });
    }
    connect(nRFClearData, &QPushButton::clicked, this, [this] { guarded([this] { nRFClearDataClick(); }); });
    connect(nRFFileRG1, &TRadioGroup::itemClicked, this, [this](int index) { guarded([this, index] { nRFFileRG1Click(index); }); });
    auto *filter = new TUicrEventFilter(*this);
    for (QLineEdit *e : {CLENR0_EDT, FWID_EDT, BOOTADDR_EDT}) {
        e->installEventFilter(filter);
        setHexFilter(e, false, false);
        // textChanged fires for typing and for setText alike, which is why the handler has to
        // check gUicrViewBusy.
        connect(e, &QLineEdit::textChanged, this, [this] { guarded([this] { CLENR0_EDTChange(); }); });
    }
    // activated fires only for a user's pick, not for setCurrentIndex, so filling the lists from
    // the bytes does not trigger a write.
    for (QComboBox *c : {N51_Cbb1, N51_Cbb2, N51_Cbb3})
        connect(c, &QComboBox::activated, this, [this] { guarded([this] { CLENR0_EDTChange(); }); });
    for (int k = 1; k <= 8; ++k)
        connect(N52_Cbb[std::size_t(k)], &QComboBox::activated, this, [this] { guarded([this] { N52_Cbb1Change(); }); });
    for (QCheckBox *b : {N52_checkbox1, N52_checkbox2})
        connect(b, &QCheckBox::clicked, this, [this] { guarded([this] { N52_Cbb1Change(); }); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn3Click(); }); });
    connect(nRFSaveAllFile, &QPushButton::clicked, this, [this] { guarded([this] { nRFSaveAllFileClick(); }); });
    connect(pgc1, &QTabWidget::currentChanged, this, [this] {
        if (pgc1->currentWidget() == nRFUICRts1)
            nRFUICRts1Show();
    });
}
