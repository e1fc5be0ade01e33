// The data pages: opening a data file into the region shown through the family's importer,
// saving a region or all three as one file, clearing a region, the used length and checksum of
// edits, the chip addresses in the offset column, and the small handlers around them.
#include "MainWindow.h"

#include "fileimport/DataFileWriters.h"
#include "fileimport/Avr8Import.h"
#include "fileimport/N76eImport.h"
#include "fileimport/OpenRoutines.h"
#include "fileimport/OpenShared.h"
#include "fileimport/Pic8Import.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QUrl>

#include <cstring>
#include <functional>
#include <utility>

using platform::MsgIcon;

// Region indexes run 0 FLASH, 1 EEPROM, 2 OTPROM through all of these handlers; any other value
// falls through to FLASH here. The result is the chip address that btn3Click and btn15Click pass
// to the record writers, so the same editor bytes come out at different addresses for each region.
std::uint32_t TForm1::regionStart(int region) const
{
    const TChipRecord &c = m_state.gChip;
    return region == 1 ? c.EepromStart : region == 2 ? c.OtpromStart : c.FlashStart;
}

// Uses the same region order as regionStart, with the same fall-through to the FLASH editor. The
// table lookups elsewhere have no such fallback, so callers clamp or loop over 0..2 before they
// index.
TDataHexEditor *TForm1::regionEditor(int region) const
{
    return region == 1 ? HexEditorEx2 : region == 2 ? HexEditorEx3 : HexEditorEx1;
}

// Only displays what the state already holds and recounts nothing, so the used length and checksum
// must be updated before the call. The region indexes the arrays directly and has to be 0..2.
void TForm1::ShowRegionFigures(int region)
{
    AppState &s = m_state;
    const std::uint32_t used[3] = {s.gFlashUsed, s.gEepromUsed, s.gOtpromUsed};
    const std::uint32_t sums[3] = {s.gFlashChecksum, s.gEepromChecksum, s.gOtpromChecksum};
    QLabel *usedLabels[3] = {DEVLabel2, DEVLabel4, DEVLabel6};
    QLabel *sumLabels[3] = {DEV3, DEV6, DEV9};
    const QString &name = s.gRegionNames[std::size_t(region)];
    usedLabels[region]->setText(openmsg::usedLabel(name, used[region]));
    sumLabels[region]->setText(openmsg::checksumLabel(sums[region]));
    CopyMemoryInfoLabels();
}

// Copies by value everything an open may change. The field list must stay in step with
// restoreDataSnapshot: a field handled in only one of the two would survive a failed open changed.
// The editors' bytes are kept beside the region arrays because the two can differ while edits are
// pending.
TForm1::TDataSnapshot TForm1::takeDataSnapshot() const
{
    const AppState &s = m_state;
    TDataSnapshot k;
    k.Data = {s.gFlashData, s.gEepromData, s.gOtpromData};
    for (int r = 0; r < 3; ++r)
        k.Editors[std::size_t(r)] = regionEditor(r)->Data();
    // The regions' places in the image buffer: a merged open adds to what they hold.
    if (s.gImageBuffer.allocated()) {
        // The region lookup is called with a mutable state, hence the cast in this const method;
        // the bytes are only read through it.
        auto &st = const_cast<AppState &>(s);
        for (int r = 0; r < 3; ++r) {
            const openshared::Region g = openshared::region(st, r);
            const std::uint8_t *from = st.gImageBuffer.data() + g.stagingOffset;
            // Each region's part is copied at its full capacity, whatever its used length. Without
            // an allocated buffer the vectors stay empty, which restoreDataSnapshot takes as
            // nothing to put back.
            k.Staging[std::size_t(r)].assign(from, from + openshared::capacityOf(g));
        }
    }
    k.Used = {s.gFlashUsed, s.gEepromUsed, s.gOtpromUsed};
    k.Checksums = {s.gFlashChecksum, s.gEepromChecksum, s.gOtpromChecksum};
    k.Paths = {s.gFlashFilePath, s.gEepromFilePath, s.gOtpromFilePath};
    k.Dates = {s.gFlashFileDate, s.gEepromFileDate, s.gOtpromFileDate};
    k.Loaded = {s.gFlashLoaded, s.gEepromLoaded, s.gOtpromLoaded};
    k.OptionChecksum = s.gOptionChecksum;
    k.MergedFlashUsed = s.gMergedFlashUsed;
    k.ComposedFlashLength = s.gComposedFlashLength;
    k.BinLoadOffset = s.gBinLoadOffset;
    k.CombinedFileLoaded = s.gCombinedFileLoaded;
    k.DataFileName = s.gDataFileName;
    k.BurnFileName = s.gBurnFileName;
    k.OptionBytes = s.gOptionBytes;
    k.Uicr = s.gUicr;
    k.PicConfigArea = s.gPicConfigArea;
    k.PicChip = s.gPicChip;
    k.TiccLockBits = s.gTiccLockBits;
    return k;
}

// Consumes the snapshot: the region arrays are moved out of it, so one snapshot serves one
// restore. The state fields are written first because the label refresh at the end reads them
// through ShowRegionFigures.
void TForm1::restoreDataSnapshot(TDataSnapshot &&k)
{
    AppState &s = m_state;
    s.gFlashData = std::move(k.Data[0]);
    s.gEepromData = std::move(k.Data[1]);
    s.gOtpromData = std::move(k.Data[2]);
    for (int r = 0; r < 3; ++r) {
        const std::vector<std::uint8_t> &staged = k.Staging[std::size_t(r)];
        // An empty part means there was nothing in the buffer to save, and the copy is skipped.
        if (!staged.empty())
            std::memcpy(s.gImageBuffer.data() + openshared::region(s, r).stagingOffset, staged.data(), staged.size());
    }
    s.gFlashUsed = k.Used[0];
    s.gEepromUsed = k.Used[1];
    s.gOtpromUsed = k.Used[2];
    s.gFlashChecksum = k.Checksums[0];
    s.gEepromChecksum = k.Checksums[1];
    s.gOtpromChecksum = k.Checksums[2];
    s.gFlashFilePath = k.Paths[0];
    s.gEepromFilePath = k.Paths[1];
    s.gOtpromFilePath = k.Paths[2];
    s.gFlashFileDate = k.Dates[0];
    s.gEepromFileDate = k.Dates[1];
    s.gOtpromFileDate = k.Dates[2];
    s.gFlashLoaded = k.Loaded[0];
    s.gEepromLoaded = k.Loaded[1];
    s.gOtpromLoaded = k.Loaded[2];
    s.gOptionChecksum = k.OptionChecksum;
    s.gMergedFlashUsed = k.MergedFlashUsed;
    s.gComposedFlashLength = k.ComposedFlashLength;
    s.gBinLoadOffset = k.BinLoadOffset;
    s.gCombinedFileLoaded = k.CombinedFileLoaded;
    s.gDataFileName = k.DataFileName;
    s.gBurnFileName = k.BurnFileName;
    s.gOptionBytes = k.OptionBytes;
    s.gUicr = k.Uicr;
    s.gPicConfigArea = k.PicConfigArea;
    s.gPicChip = k.PicChip;
    s.gTiccLockBits = k.TiccLockBits;
    // The editors get back the bytes they showed (edits not yet counted included), the labels
    // the figures of before.
    const bool tracking = std::exchange(gTrackEdits, false);
    QLabel *pathLabels[3] = {FFilePachLB, EFilePachLB, OFilePachLB};
    for (int r = 0; r < 3; ++r) {
        // The buffer reads straight from the snapshot's byte array without a copy; k lives until
        // the method ends, so the array outlasts the stream.
        QBuffer stream(&k.Editors[std::size_t(r)]);
        stream.open(QIODevice::ReadOnly);
        regionEditor(r)->LoadFromStream(stream);
        ShowRegionFigures(r);
        pathLabels[r]->setText(openmsg::pathLabel(s.gRegionNames[std::size_t(r)], k.Paths[std::size_t(r)]));
    }
    // Puts back the earlier value instead of forcing true: btn2Click comes here with tracking
    // already off and turns it on itself when it is done.
    gTrackEdits = tracking;
}

// Runs an import as a transaction. A result that DataTaken accepts is kept, any other result is
// rolled back, and an exception is rolled back and passed on. A nullopt from open means no
// importer ran, so nothing is restored. The optional undo runs after the restore and therefore
// sees the old data.
std::optional<TOpenResult> TForm1::openKeepingData(const std::function<std::optional<TOpenResult>()> &open,
                                                   const std::function<void()> &undo)
{
    TDataSnapshot before = takeDataSnapshot();
    std::optional<TOpenResult> opened;
    try {
        opened = open();
    } catch (...) {
        restoreDataSnapshot(std::move(before));
        if (undo)
            undo();
        // The exception skips the rest of the caller, including its own line that turns edit
        // tracking on again, so that and the repaint happen here before the rethrow.
        gTrackEdits = true;
        repaintEditors();
        throw;
    }
    // A file cut to the region is kept as its message says; any other failure is undone.
    if (opened && !DataTaken(*opened)) {
        restoreDataSnapshot(std::move(before));
        if (undo)
            undo();
    }
    // The result comes back unchanged even after a rollback, so the caller can still tell a
    // cancelled open from a failed one.
    return opened;
}

// pgc3Change() is called by hand because Qt emits no currentChanged when the wanted page is
// already the current one.
void TForm1::btnOpenRegionClick(int region)
{
    QWidget *pages[3] = {ts6, ts7, ts8};
    pgc1->setCurrentWidget(ts3);
    pgc3->setCurrentWidget(pages[region]);
    pgc3Change();
}

// Opens a data file for the active region: the family picks the importer, openKeepingData guards
// the buffers, and the model-specific corrections run only after the import has been accepted.
void TForm1::btn2Click()
{
    AppState &s = m_state;
    QWidget *pages[3] = {ts6, ts7, ts8};
    pgc3->setCurrentWidget(pages[std::clamp(s.gActiveRegion, 0, 2)]);
    const std::optional<TChosenFile> file = RunOpenDialog(*OpenDialog[1]);
    if (!file)
        return;
    // From here on the bytes the importers put into the editors must not count as user edits,
    // which would move the used length in HexEditorChange. Each way out below has to turn tracking
    // on again; a cancelled dialog returns before this line.
    gTrackEdits = false;
    const QString &f = s.gChipFamily;
    const QString model = cbb1->currentText();
    // The choice is read before the import can change it, for the comparison in
    // reportProtectionChange at the end.
    const QString protectionBefore = protectionChoiceText();
    // The importers write into the window's buffers as they read; a file that fails part-way
    // (its message names the line) or cannot be read is undone whole, so the data, sums,
    // lengths and paths of before stay. Only a file imported whole is logged as imported.
    const std::optional<TOpenResult> ok = openKeepingData([&]() -> std::optional<TOpenResult> {
        // The first match wins, so the 32-bit test comes before the single family names. AVR8 is
        // recognised by gChipFamily2, unlike the others.
        if (s.Is32BitFamily() || f == QLatin1String("CHC63") || f == QLatin1String("LPC") || f == QLatin1String("MG17"))
            return Stm32OpenFlashFile(s, *this, file->fileName);
        if (f == QLatin1String("STM8"))
            return Stm8OpenFlashFile(s, *this, file->fileName);
        if (f == QLatin1String("N76E") || f == QLatin1String("NM1"))
            return N76eOpenFlashFile(s, *this, file->fileName);
        if (s.gChipFamily2 == QLatin1String("AVR8"))
            return Avr8OpenFlashFile(s, *this, file->fileName);
        if (f == QLatin1String("PIC"))
            return PicOpenFlashFile(s, *this, file->fileName);
        // A family without an importer gives nullopt: the result-dependent steps below are
        // skipped, and the method still ends by turning tracking on and repainting.
        return std::nullopt;
    });
    if (ok) {
        if (DataTaken(*ok)) {
            // A file cut to the region was said in its box: only a whole one is logged imported.
            if (*ok == kImported)
                appendLog(QStringLiteral("导入数据文件成功,文件路径:") + file->fileName);
            // Taken from the FLASH path in the state, not from the file just chosen.
            s.gBurnFileName = QFileInfo(s.gFlashFilePath).fileName();
        } else {
            // Not opened (a cancelled start address) or failed: nothing of it stayed.
            if (OpenFailed(*ok, file->fileName))
                platform::messageBox(QStringLiteral("文件打开失败!"), QStringLiteral("错误"), MsgIcon::Error);
            // The early return keeps the model corrections below away from the restored data.
            gTrackEdits = true;
            repaintEditors();
            return;
        }
    }
    // For these models bytes 32 to 39 of the FLASH image are set to zero after the import; a
    // shorter image, say 36 bytes, only has 32 to 35 changed. Tracking is off, so the figures must
    // be refreshed explicitly.
    if (ok && *ok != kNotOpened && s.Is32BitFamily() && (model.startsWith(QLatin1String("SWM18")) || model.startsWith(QLatin1String("SWM19")))) {
        for (int i = 32; i < 40 && i < HexEditorEx1->GetDataSize(); ++i)
            HexEditorEx1->SetDataByte(i, 0);
        RefreshFlashFigures();
    }
    // Looks at the four bytes 764 to 767 (0x2FC to 0x2FF); the size test keeps these reads inside
    // the data. Only when all four are 0xFF is item 3 chosen and its handler run.
    if (ok && *ok != kNotOpened && f == QLatin1String("LPC") && HexEditorEx1->GetDataSize() >= 768) {
        bool erased = true;
        for (int i = 764; i < 768; ++i)
            erased = erased && HexEditorEx1->GetDataByte(i) == 0xFF;
        if (erased) {
            ComboBox1->setCurrentIndex(3);
            ComboBox1Change();
        }
    }
    if (ok && f == QLatin1String("PIC")) {
        PicAfterFlashImport(PicConfigLoaded(), PicUserIdsLoaded());
        appendLog(PicChecksumText(PicChecksumForModel(s, model, *HexEditorEx1)));
    }
    // The HC32F4 and LPC pages show what the FLASH holds now, after a failed import as after a
    // good one; a choice the file changed is said.
    showHc32f4PageFromFlash();
    if (ok && DataTaken(*ok))
        reportProtectionChange(protectionBefore);
    gTrackEdits = true;
    repaintEditors();
}

namespace {

// A click on the OTPROM area group or its box container.
class TClickFocus : public QObject {
public:
    TClickFocus(QObject *parent, std::function<void()> onClick) : QObject(parent), m_onClick(std::move(onClick)) {}

protected:
    // Returns false so that the press still reaches the widget it was meant for; the callback is a
    // side effect, not a replacement.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            m_onClick();
        return false;
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

// Moves the focus to the first area box on a click into the group or on a switch to its page. The
// filter is a child of the window and the connection has the window as its context, so neither
// calls the lambda after the window is gone.
void TForm1::connectOtpAreaFocus()
{
    auto focusFirstArea = [this] {
        if (OTPPageCB1->isEnabled())
            OTPPageCB1->setFocus();
    };
    auto *click = new TClickFocus(this, focusFirstArea);
    grp11->installEventFilter(click);
    // A scroll area receives its mouse presses on the viewport, so a filter on ScrollBox1 itself
    // would miss them.
    ScrollBox1->viewport()->installEventFilter(click);
    connect(pgc3, &QTabWidget::currentChanged, this, [this, focusFirstArea] {
        // isVisibleTo(ts3) asks whether the group is hidden below ts3, so the answer does not
        // depend on ts3 itself being on screen.
        if (pgc3->currentWidget() == ts8 && ts8->isEnabled() && grp11->isVisibleTo(ts3))
            focusFirstArea();
    });
}

void TForm1::repaintEditors()
{
    // The importers write bytes one by one without a repaint (a merged file into the buffer
    // already loaded): the editors show what they hold now.
    for (int r = 0; r < 3; ++r)
        regionEditor(r)->viewport()->update();
}

// Saves the editor's bytes over the whole region, not just the used length, so pending edits and
// blank tail bytes are written too.
void TForm1::btn3Click()
{
    const int region = std::clamp(m_state.gActiveRegion, 0, 2);
    const std::optional<TChosenFile> file = RunSaveDialog(*SaveDialog[2]);
    if (!file)
        return;
    // The list must follow the filter order of the dialog, since kind is a 1-based position in it.
    // With "out.hex" the kind is 2 whichever filter was chosen.
    const TSaveTarget target = SaveTargetOf(*file, {QStringLiteral(".bin"), QStringLiteral(".hex"),
                                                    QStringLiteral(".s19"), QStringLiteral(".eep")});
    const int kind = target.kind;
    const QString &name = target.fileName;
    const QByteArray &data = regionEditor(region)->Data();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
    // Kind 1 is raw bytes without addresses and kind 3 is S-records; kinds 2 and 4 share the Intel
    // HEX branch, so an .eep file differs from a .hex file in name only.
    if (kind == 1)
        WriteBufferToFile(name, bytes, data.size());
    else if (kind == 3)
        SaveSRecordFile(name, bytes, regionStart(region), std::uint32_t(data.size()));
    else
        SaveIntelHexFile(name, bytes, regionStart(region), std::uint32_t(data.size()));
}

// Clears the active region in each place that holds it: counters, path, region array, image buffer
// and editor. The other two regions keep their data.
void TForm1::btn7Click()
{
    AppState &s = m_state;
    const int region = std::clamp(s.gActiveRegion, 0, 2);
    gTrackEdits = false;
    std::vector<std::uint8_t> *arrays[3] = {&s.gFlashData, &s.gEepromData, &s.gOtpromData};
    std::uint32_t *used[3] = {&s.gFlashUsed, &s.gEepromUsed, &s.gOtpromUsed};
    std::uint32_t *sums[3] = {&s.gFlashChecksum, &s.gEepromChecksum, &s.gOtpromChecksum};
    QString *paths[3] = {&s.gFlashFilePath, &s.gEepromFilePath, &s.gOtpromFilePath};
    QLabel *pathLabels[3] = {FFilePachLB, EFilePachLB, OFilePachLB};
    *used[region] = 0;
    *sums[region] = 0;
    paths[region]->clear();
    // The data file name and the merged length are dropped with FLASH only; clearing EEPROM or
    // OTPROM leaves them.
    if (region == 0) {
        s.gDataFileName.clear();
        s.gMergedFlashUsed = 0;
    }
    const std::uint8_t blank = s.gChip.BlankByte;
    // The array is filled, not emptied, so the region keeps its size and the editor still shows
    // all its addresses.
    std::fill(arrays[region]->begin(), arrays[region]->end(), blank);
    if (s.gImageBuffer.allocated()) {
        const std::size_t offsets[3] = {imagelayout::kFlashOffset, imagelayout::kEepromOffset, imagelayout::kOtpromOffset};
        // The fill stops at the end of the region or of the buffer, whichever comes first. The
        // subtraction is unsigned, so the buffer has to reach at least to the region's offset.
        const std::size_t n = std::min(arrays[region]->size(), s.gImageBuffer.size() - offsets[region]);
        std::fill_n(s.gImageBuffer.data() + offsets[region], n, blank);
    }
    loadRegionEditor(region);
    pathLabels[region]->setText(openmsg::pathLabel(s.gRegionNames[std::size_t(region)], QString()));
    ShowRegionFigures(region);
    // Turned on without regard to its earlier value, so a caller that needs tracking off must
    // clear it again after this call.
    gTrackEdits = true;
}

// Writes each region to its own temporary file, then joins the three in two steps into the chosen
// file.
void TForm1::btn15Click()
{
    const std::optional<TChosenFile> file = RunSaveDialog(*SaveDialog[3]);
    if (!file)
        return;
    // There is no raw binary kind here, because the three regions keep their places only through
    // the addresses in the records. The 1-based kind becomes a list index by subtracting one: kind
    // 3 gives ".eep".
    static const QStringList exts = {QStringLiteral(".hex"), QStringLiteral(".s19"), QStringLiteral(".eep")};
    const TSaveTarget chosen = SaveTargetOf(*file, exts);
    const QString ext = exts[chosen.kind - 1];
    const QString &target = chosen.fileName;
    // The three regions go through files of the process's private temporary folder.
    const QDir temp(platform::AppPaths::tempDir());
    const QString parts[3] = {temp.filePath(QStringLiteral("TempFA") + ext), temp.filePath(QStringLiteral("TempFB") + ext),
                              temp.filePath(QStringLiteral("TempFC") + ext)};
    const QString joined = temp.filePath(QStringLiteral("Filetemp") + ext);
    // The destructor removes the temporary files on every way out, exceptions included.
    // QFile::remove just returns false for a part that was never written.
    struct Cleanup {
        QStringList files;
        ~Cleanup()
        {
            for (const QString &f : files)
                QFile::remove(f);
        }
    } cleanup{{parts[0], parts[1], parts[2], joined}};
    for (int r = 0; r < 3; ++r) {
        const QByteArray &data = regionEditor(r)->Data();
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
        if (ext == QLatin1String(".s19"))
            SaveSRecordFile(parts[r], bytes, regionStart(r), std::uint32_t(data.size()));
        else
            SaveIntelHexFile(parts[r], bytes, regionStart(r), std::uint32_t(data.size()));
    }
    // OTPROM, EEPROM and FLASH records, one end record.
    AppendHexFileBody(joined, parts[1], parts[0]);
    // Takes the joined file of the step before as its second part, so the two calls cannot be
    // swapped. The chosen file is not passed to any writer before this point.
    AppendHexFileBody(target, parts[2], joined);
}

// Does nothing while the window is busy or when the group has fewer than two items. Item 0 sets
// the open mode back to 0, but only while the first data page is shown.
void TForm1::STM32FileRG1Click(int index)
{
    if (m_state.gBusy || STM32FileRG1->items().size() < 2)
        return;
    if (index == 0) {
        if (pgc3->currentIndex() == 0)
            gFileOpenMode = 0;
        return;
    }
    // The active region is cleared only on the change from mode 0; choosing the item again in mode
    // 1 keeps what has been loaded since.
    if (gFileOpenMode == 0)
        btn7Click();
    gFileOpenMode = 1;
}

// Counts an edit only when tracking is on and the page of this very region is in front; changes
// made by code to a hidden editor leave the figures alone.
void TForm1::HexEditorChange(int region)
{
    AppState &s = m_state;
    QWidget *pages[3] = {ts6, ts7, ts8};
    if (!gTrackEdits || pgc1->currentWidget() != ts3 || pgc3->currentWidget() != pages[region])
        return;
    TDataHexEditor *e = regionEditor(region);
    std::uint32_t *used[3] = {&s.gFlashUsed, &s.gEepromUsed, &s.gOtpromUsed};
    std::uint32_t *sums[3] = {&s.gFlashChecksum, &s.gEepromChecksum, &s.gOtpromChecksum};
    // The used length only grows with edits, and never past the region.
    const std::int64_t size = e->GetDataSize();
    // With 100 bytes used in a region of 256, a caret at 10 leaves 100, and a caret at 299 would
    // give 300, cut to 256 by the next line. The signed 64-bit type lets the unsigned count and
    // the caret position be compared.
    const std::int64_t grown = std::max<std::int64_t>(*used[region], e->GetCaretPosition() + 1);
    *used[region] = std::uint32_t(std::min(grown, size));
    // The checksum is summed afresh over the used bytes, since the old value of an edited byte is
    // not known here.
    const QByteArray &data = e->Data();
    *sums[region] = project::ByteSum(reinterpret_cast<const std::uint8_t *>(data.constData()), *used[region]);
    ShowRegionFigures(region);
}

void TForm1::btn8Click()
{
    for (QCheckBox *b : gOtpPageChecks)
        b->setChecked(true);
}

void TForm1::btn9Click()
{
    for (QCheckBox *b : gOtpPageChecks)
        b->setChecked(false);
}

void TForm1::EpageBtn1Click()
{
    pgc1->setCurrentWidget(ts3);
    pgc3->setCurrentWidget(ts10);
}

// The maker's pages, under the web address a deployment sets in PQRSW_WEB_BASE.
static void openPage(const QString &page)
{
    QByteArray base = qgetenv("PQRSW_WEB_BASE");
    if (base.isEmpty())
        base = "https://example.com/";
    // Without the closing slash the page name would run into the last part of the address.
    if (!base.endsWith('/'))
        base += '/';
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(base) + page));
}

void TForm1::img2Click()
{
    openPage(QStringLiteral("shop"));
}

void TForm1::img3Click()
{
    openPage(QStringLiteral("product"));
}
