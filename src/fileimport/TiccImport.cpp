/*
 * Loads record files and raw files into the FLASH data and keeps a 16-byte lock record in step
 * with the page boxes, the lock list and the end of that data. An open command imports the file,
 * lifts the last 16 bytes out of the editor and shows them in the controls. Leaving the lock page
 * runs the other way, from the controls through gTiccLockBits into the FLASH array and the editor.
 * TiccChipChosen sets the last page that both directions loop over, so it has to run before them.
 */
#include "TiccImport.h"

#include "DataImport.h"
#include "FamilyImport.h"
#include "OpenRoutines.h"
#include "OpenShared.h"
#include "hexeditor/HexBuffer.h"
#include "platform/Dialogs.h"

#include <QFileInfo>
#include <algorithm>

namespace {

using namespace openshared;

// The line counter lives in the shared family state, so TiccOpenFile can still report the line at
// which parsing stopped after this returns.
int importTicc(AppState &st, hexrec::TRecordFormat format, const QString &fileName)
{
    TFamilyImportState &fs = familyImportState();
    fs.gTiccHexLineNumber = 0;
    st.gFlashLoaded = false;
    familyimport::TComposeSink sink(st, format == hexrec::TRecordFormat::IntelHex, nullptr, 0, 0, nullptr, nullptr);
    return ParseRecordFile(format, fileName, sink, fs.gTiccHexLineNumber);
}

// Eight upper-case digits with leading zeros, for example 0x7FF becomes 000007FF.
QString hex8(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

int TiccImportIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &)
{
    return importTicc(state, hexrec::TRecordFormat::IntelHex, fileName);
}

int TiccImportSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &)
{
    return importTicc(state, hexrec::TRecordFormat::SRecord, fileName);
}

TOpenResult TiccOpenFile(AppState &st, IMainWindowFiles &w, const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return kNotOpened;
    hexrec::TRecordFormat format{};
    const bool records = RecordFormatOf(fileName, format);
    const bool raw = openmsg::IsRawFileName(fileName);
    const Region r = region(st, 0);
    ensureDataArray(st, r);
    TOpenResult outcome = kImported;
    if (records) {
        const int result = importTicc(st, format, fileName);
        ReportImportResult(result, familyImportState().gTiccHexLineNumber, w.chipModelText(), format);
        // Files opened one after another add up: with 0x4000 bytes merged so far and a new file
        // ending at 0x1000, both counters stay at 0x4000.
        st.gMergedFlashUsed = std::max(st.gMergedFlashUsed, st.gFlashUsed);
        st.gFlashUsed = st.gMergedFlashUsed;
        loadEditor(w, r);
        outcome = OutcomeOf(result);
        // The editor shows the array whatever the result, but the path and name change only if
        // data was taken from the file.
        if (DataTaken(outcome)) {
            st.gFlashFilePath = fileName;
            st.gDataFileName = info.fileName();
        }
        refreshLabels(st, w, r);
    } else if (raw) {
        if (st.gActiveRegion == 0) {
            outcome = importRawFlash(st, w, fileName, 1, {}, {});
            if (outcome == kNotOpened)
                return kNotOpened;
        }
    } else {
        return refuseUnknownKind(fileName);
    }
    w.CopyMemoryInfoLabels();
    return outcome;
}

void TiccLockBitsToControls(AppState &st, IMainWindowFiles &w)
{
    const auto &b = st.gTiccLockBits;
    // Page 127 would fall on bit 7 of byte 15, which holds the debug lock, so page bits stop at
    // 126.
    const int last = std::min(st.gTiccLastPage, 126);
    // A clear bit ticks the box: with b[1] = 0xFD, bit 1 is 0 and page 9 is ticked.
    for (int p = 0; p <= last; ++p)
        w.setTiccPageBoxChecked(p, ((b[std::size_t(p / 8)] >> (p % 8)) & 1) == 0);
    w.setTiccLockIndex((b[15] & 0x80) != 0 ? 1 : 0);
}

void TiccControlsToLockBits(AppState &st, IMainWindowFiles &w)
{
    auto &b = st.gTiccLockBits;
    const int last = std::min(st.gTiccLastPage, 126);
    std::uint8_t acc = 0;
    for (int p = 0; p <= last; ++p) {
        if (p % 8 == 0)
            acc = 0;
        if (w.ticcPageBoxChecked(p))
            acc |= std::uint8_t(1u << (p % 8));
        // Stored after every page so that a last byte with fewer than eight pages is written too.
        // With last page 9 and just box 8 ticked, b[1] becomes 0xFE, its unused bits set.
        b[std::size_t(p / 8)] = std::uint8_t(~acc);
    }
    // Bit 7 of byte 15 (page 127 never has a box) follows the debug-lock list only.
    if (w.ticcLockIndex() != 0)
        b[15] |= 0x80;
    else
        b[15] &= 0x7F;
}

QStringList TiccPageCaptions(const AppState &st)
{
    QStringList out;
    const std::uint32_t size = st.gChip.PageSize;
    for (int i = 0; i <= st.gTiccLastPage; ++i) {
        // With FLASH start 0 and page size 0x800, page 3 runs from 0x00001800 to 0x00001FFF.
        const std::uint32_t start = st.gChip.FlashStart + size * std::uint32_t(i);
        const std::uint32_t end = start + size - 1;
        out << QStringLiteral("第") + QString::number(i) + QStringLiteral("页FLASH写保护,地址范围:0x") + hex8(start) +
                   QStringLiteral("-0x") + hex8(end);
    }
    return out;
}

void TiccShowWriteProtectRanges(AppState &st, IMainWindowFiles &w)
{
    w.ticcRebuildPageBoxes(TiccPageCaptions(st));
}

void TiccChipChosen(AppState &st, IMainWindowFiles &w)
{
    // The page count was checked (2..128) when the model was chosen.
    st.gTiccLastPage = std::clamp(int(st.gChip.PageCount) - 2, 0, 126);
    // All ones means no page protected and the debug lock open.
    st.gTiccLockBits.fill(0xFF);
    TiccShowWriteProtectRanges(st, w);
}

TOpenResult TiccOpenCommand(AppState &st, IMainWindowFiles &w, bool application, const QString &fileName)
{
    if (application) {
        const Region r = region(st, 0);
        ensureDataArray(st, r);
        std::fill(st.gFlashData.begin(), st.gFlashData.end(), st.gChip.BlankByte);
        // Both counters must go to zero, or the maximum taken in TiccOpenFile would keep the
        // extent of the cleared data.
        st.gFlashUsed = st.gMergedFlashUsed = 0;
        loadEditor(w, r);
        refreshLabels(st, w, r);
    }
    const TOpenResult outcome = TiccOpenFile(st, w, fileName);
    if (outcome == kNotOpened) {
        if (OpenFailed(outcome, fileName))
            platform::messageBox(familymsg::openFailed(), QStringLiteral("错误"), platform::MsgIcon::Error);
        return kNotOpened;
    }
    // The lock bits are the last 16 bytes of the FLASH capacity.
    IHexBuffer &e = w.hexEditor(0);
    // The smaller of the chip's capacity and the editor's content keeps the reads inside the
    // editor; below 16 bytes the previous lock bits stay.
    const std::int64_t cap = std::min<std::int64_t>(st.gFlashSize, e.GetDataSize());
    if (cap >= 16)
        for (int i = 0; i < 16; ++i)
            st.gTiccLockBits[std::size_t(i)] = e.GetDataByte(cap - 16 + i);
    // The debug lock is switched on whatever the file holds in that bit, before the controls are
    // filled from the bits.
    st.gTiccLockBits[15] &= 0x7F;
    TiccLockBitsToControls(st, w);
    if (outcome == kImported)
        w.appendLog(familymsg::importedLog(fileName));
    return outcome;
}

void TiccLockPageExit(AppState &st, IMainWindowFiles &w)
{
    TiccControlsToLockBits(st, w);
    const Region r = region(st, 0);
    ensureDataArray(st, r);
    const std::int64_t cap = std::int64_t(st.gFlashData.size());
    if (cap < 16)
        return;
    std::copy(st.gTiccLockBits.begin(), st.gTiccLockBits.end(), st.gFlashData.begin() + (cap - 16));
    IHexBuffer &e = w.hexEditor(0);
    // With matching sizes 16 byte writes are enough; otherwise the editor is reloaded from the
    // array, which already holds the new bits.
    if (e.GetDataSize() == cap) {
        for (int i = 0; i < 16; ++i)
            e.SetDataByte(cap - 16 + i, st.gTiccLockBits[std::size_t(i)]);
    } else {
        loadEditor(w, r);
    }
    // The sum covers the used bytes, limited to the array in case the used count exceeds it.
    st.gFlashChecksum = familyimport::byteSum(st.gFlashData.data(), std::min<std::size_t>(st.gFlashUsed, st.gFlashData.size()));
    refreshLabels(st, w, r);
}
