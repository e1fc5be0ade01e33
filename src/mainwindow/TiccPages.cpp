// The TI CC data-file buttons (application, bootloader on top, clear, save) and the lock page's
// page-range and all/none buttons.
#include "MainWindow.h"
#include "TiccRules.h"

#include "fileimport/DataFileWriters.h"
#include "fileimport/OpenRoutines.h"
#include "fileimport/TiccImport.h"
#include "platform/Dialogs.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using platform::MsgIcon;

// Keeps the last 16 bytes of FLASH as the opened file left them. With a 0x8000-byte FLASH and an
// editor at least that long, these are 0x7FF0 to 0x7FFF. The smaller of the two sizes sets the
// end, so the reads stay inside the editor; below 16 bytes the earlier copy is kept.
void TForm1::rememberTiccFileLockBits()
{
    const std::int64_t cap = std::min<std::int64_t>(m_state.gFlashSize, HexEditorEx1->GetDataSize());
    if (cap >= 16)
        for (int i = 0; i < 16; ++i)
            gTiccFileLockBits[std::size_t(i)] = HexEditorEx1->GetDataByte(cap - 16 + i);
}

// Opens an application file into FLASH and records its length in gAppFlashUsed, which a later
// bootloader import compares against.
void TForm1::TICCOpenAPPFileClick()
{
    AppState &s = m_state;
    // The tabs change before the dialog opens, so a cancelled dialog still leaves the FLASH data
    // page in front.
    pgc1->setCurrentWidget(ts3);
    pgc3->setCurrentWidget(ts6);
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[1]);
    if (!file)
        return;
    gTrackEdits = false;
    // Must be read before the import, because reportProtectionChange compares it with the choice
    // afterwards.
    const QString protectionBefore = protectionChoiceText();
    // A file that fails part-way is undone whole: the data of before stays.
    const std::uint32_t appUsedBefore = gAppFlashUsed;
    const TOpenResult opened = *openKeepingData(
        [&] {
            // The previous application's length must not count for the new file; the second
            // callable puts it back if the import fails.
            gAppFlashUsed = 0;
            return TiccOpenCommand(s, *this, true, file->fileName);
        },
        [&] { gAppFlashUsed = appUsedBefore; });
    // File name, lock bytes and application length change only once the data was taken, so a
    // refused file leaves them describing the old data.
    if (DataTaken(opened)) {
        s.gDataFileName = QFileInfo(file->fileName).fileName();
        rememberTiccFileLockBits();
        gAppFlashUsed = s.gFlashUsed;
        reportProtectionChange(protectionBefore);
    }
    gTrackEdits = true;
    repaintEditors();
}

// Adds a bootloader to the data already loaded. gAppFlashUsed is not touched before the import
// succeeds, so no undo callable is passed here.
void TForm1::TICCOpenBTFileClick()
{
    AppState &s = m_state;
    pgc1->setCurrentWidget(ts3);
    pgc3->setCurrentWidget(ts6);
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[1]);
    if (!file)
        return;
    gTrackEdits = false;
    // The data file name stays the application's.
    const QString dataFileName = s.gDataFileName;
    const QString protectionBefore = protectionChoiceText();
    const TOpenResult opened = *openKeepingData([&] { return TiccOpenCommand(s, *this, false, file->fileName); });
    if (DataTaken(opened)) {
        // Put back because the import may have set the bootloader's name.
        s.gDataFileName = dataFileName;
        rememberTiccFileLockBits();
        // With an application length of 0x5000 and an import that leaves gFlashUsed at 0x800, both
        // become 0x5000. If the import leaves 0x7000, both become 0x7000.
        const auto [used, app] = ticcrules::UsedAfterBootloader(s.gFlashUsed, gAppFlashUsed);
        gAppFlashUsed = app;
        // The values differ only when the length was raised back to the application's, and then
        // the figures on screen need refreshing.
        if (used != s.gFlashUsed) {
            s.gFlashUsed = used;
            RefreshFlashFigures();
        }
        reportProtectionChange(protectionBefore);
    }
    gTrackEdits = true;
    repaintEditors();
}

void TForm1::TICCClearDataClick()
{
    clearFlashPage();
}

// The FLASH page's clear of the nRF5 and TI CC data tabs: as the data page's clear of FLASH,
// the image buffer and the UICR bytes untouched.
void TForm1::clearFlashPage()
{
    AppState &s = m_state;
    // Does nothing unless the FLASH tab is the current data page, so a click made over another
    // region's tab cannot wipe FLASH.
    if (pgc3->currentWidget() != ts6)
        return;
    gTrackEdits = false;
    s.gFlashUsed = 0;
    s.gFlashChecksum = 0;
    s.gMergedFlashUsed = 0;
    gAppFlashUsed = 0;
    s.gFlashFilePath.clear();
    s.gDataFileName.clear();
    // Filled with the chip's blank value rather than zero, and before loadRegionEditor(0), so that
    // the editor is reloaded after the buffer has changed.
    std::fill(s.gFlashData.begin(), s.gFlashData.end(), s.gChip.BlankByte);
    loadRegionEditor(0);
    FFilePachLB->setText(openmsg::pathLabel(s.gRegionNames[0], QString()));
    ShowRegionFigures(0);
    gTrackEdits = true;
}

void TForm1::TICCSaveAllFileClick()
{
    btn3Click();
}

// Ticks the pages of the typed range and leaves ticks outside it alone, so several ranges can be
// added one after another.
void TForm1::FLBitBtn4Click()
{
    const std::optional<std::pair<int, int>> r = ticcrules::PageRange(FLEdit1->text(), FLEdit2->text(), m_state.gTiccLastPage);
    if (!r) {
        platform::messageBox(QStringLiteral("你所填写的页数,已超出芯片的最大页数!"), QStringLiteral("提示"), MsgIcon::Warning);
        return;
    }
    // Also bounded by the number of boxes, since gTiccLastPage is a separate value. A range such
    // as 3 to 1 passes the check and ticks nothing, though the focus still moves to page 3.
    for (int p = r->first; p <= r->second && p < int(gTiccPageChecks.size()); ++p)
        gTiccPageChecks[std::size_t(p)]->setChecked(true);
    if (r->first < int(gTiccPageChecks.size()))
        gTiccPageChecks[std::size_t(r->first)]->setFocus();
}

void TForm1::FLBitBtn1Click()
{
    for (QCheckBox *b : gTiccPageChecks)
        b->setChecked(true);
}

void TForm1::FLBitBtn2Click()
{
    for (QCheckBox *b : gTiccPageChecks)
        b->setChecked(false);
}

namespace {

// The lock page keeps the keyboard focus on its first page box, so the wheel and the arrow keys
// move through the boxes: after the lock list closed and after a click on the box's background.
class TTiccFocusFilter : public QObject {
public:
    // The window is the filter's parent and deletes it, so connectTiccPages keeps no pointer to
    // it.
    explicit TTiccFocusFilter(TForm1 &w) : QObject(&w), m_w(w) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // QComboBox has no signal for its list closing, so the Hide event of the list view stands
        // for it.
        if (event->type() == QEvent::Hide && watched == m_w.TICClockCBB1->view())
            m_w.guarded([this] { m_w.TICClockCBB1CloseUp(); });
        else if (event->type() == QEvent::MouseButtonPress)
            m_w.guarded([this] { m_w.FLScrollBox1Click(); });
        // The event is passed on, so the list and the scroll area still handle it as usual.
        return false;
    }

private:
    TForm1 &m_w;
};

} // namespace

void TForm1::TICClockCBB1Change()
{
    if (pgc1->currentWidget() == TICCts1)
        FLCheckBox1->setFocus();
}

void TForm1::TICClockCBB1CloseUp()
{
    FLCheckBox1->setFocus();
}

void TForm1::TICCts1Show()
{
    FLCheckBox1->setFocus();
}

void TForm1::FLScrollBox1Click()
{
    FLCheckBox1->setFocus();
}

void TForm1::connectTiccPages()
{
    auto *focus = new TTiccFocusFilter(*this);
    TICClockCBB1->view()->installEventFilter(focus);
    // Presses on the free area reach the viewport and presses between the boxes reach the content
    // widget, so both need the filter.
    FLScrollBox1->viewport()->installEventFilter(focus);
    if (QWidget *content = FLScrollBox1->widget())
        content->installEventFilter(focus);
    // activated is sent for a choice by the user, not for an index set by code, so filling in a
    // stored lock choice does not move the focus.
    connect(TICClockCBB1, &QComboBox::activated, this, [this] { guarded([this] { TICClockCBB1Change(); }); });
    connect(TICCOpenAPPFile, &QPushButton::clicked, this, [this] { guarded([this] { TICCOpenAPPFileClick(); }); });
    connect(TICCOpenBTFile, &QPushButton::clicked, this, [this] { guarded([this] { TICCOpenBTFileClick(); }); });
    connect(TICCClearData, &QPushButton::clicked, this, [this] { guarded([this] { TICCClearDataClick(); }); });
    connect(TICCSaveAllFile, &QPushButton::clicked, this, [this] { guarded([this] { TICCSaveAllFileClick(); }); });
    connect(FLBitBtn4, &QPushButton::clicked, this, [this] { guarded([this] { FLBitBtn4Click(); }); });
    connect(FLBitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { FLBitBtn1Click(); }); });
    connect(FLBitBtn2, &QPushButton::clicked, this, [this] { guarded([this] { FLBitBtn2Click(); }); });
    // Leaving the lock page writes the lock bytes into FLASH.
    auto previous = std::make_shared<QWidget *>(pgc1->currentWidget());
    // currentChanged reports only the new tab, so the lambda holds the last page in a shared
    // pointer that lives as long as the connection.
    connect(pgc1, &QTabWidget::currentChanged, this, [this, previous] {
        // The stored page is updated before either handler runs, so a tab change made inside a
        // handler starts from the right page.
        QWidget *was = *previous;
        *previous = pgc1->currentWidget();
        // Guarded by family, so leaving this page with another chip selected does not write CC25
        // lock bytes into its FLASH.
        if (was == TICCts1 && *previous != TICCts1 && m_state.gChipFamily == QLatin1String("CC25"))
            guarded([this] { ticcLockPageExit(); });
        if (*previous == TICCts1 && was != TICCts1)
            guarded([this] { TICCts1Show(); });
    });
}
