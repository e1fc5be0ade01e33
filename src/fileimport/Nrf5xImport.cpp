/*
 * Composes several files into one FLASH image with its UICR bytes. Nrf5xOpenCommand wraps
 * Nrf5xOpenFile: it clears first where the command asks for it, raises the bootloader flag for the
 * length of the call, and afterwards adjusts UICR bytes and window controls from what the parse
 * recorded. The steps share familyImportState(), which carries the UICR mark, the lowest offset
 * and the line number, so these values must be used before another import resets them.
 */
#include "Nrf5xImport.h"

#include "DataImport.h"
#include "FamilyImport.h"
#include "OpenRoutines.h"
#include "OpenShared.h"
#include "platform/Dialogs.h"

#include <QFileInfo>
#include <algorithm>

namespace {

using namespace openshared;

int importNrf(AppState &st, hexrec::TRecordFormat format, const QString &fileName, std::vector<std::uint8_t> &data)
{
    TFamilyImportState &fs = familyImportState();
    // The values of a single file start afresh here. gNrfUicrLoaded is left alone, because UICR
    // data from an earlier file still counts; Nrf5xClearFlash is what resets it.
    fs.gNrfLowestOffset = 0;
    fs.gNrfHexLineNumber = 0;
    st.gFlashLoaded = st.gEepromLoaded = st.gOtpromLoaded = false;
    (void)data;  // the sink writes gFlashData, which callers pass
    familyimport::TComposeSink sink(st, format == hexrec::TRecordFormat::IntelHex, &st.gUicr.Data, st.gUicr.Start,
                                    st.gUicr.End, &fs.gNrfUicrLoaded, &fs.gNrfLowestOffset);
    return ParseRecordFile(format, fileName, sink, fs.gNrfHexLineNumber);
}

bool isNrf51(const AppState &st)
{
    return st.gChipModelName.startsWith(QLatin1String("NRF51"), Qt::CaseInsensitive);
}

} // namespace

int Nrf5xImportIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &data)
{
    return importNrf(state, hexrec::TRecordFormat::IntelHex, fileName, data);
}

int Nrf5xImportSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &data)
{
    return importNrf(state, hexrec::TRecordFormat::SRecord, fileName, data);
}

TOpenResult Nrf5xOpenFile(AppState &st, IMainWindowFiles &w, const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return kNotOpened;
    TFamilyImportState &fs = familyImportState();
    hexrec::TRecordFormat format{};
    const bool records = RecordFormatOf(fileName, format);
    const bool raw = openmsg::IsRawFileName(fileName);
    const Region r = region(st, 0);
    // Refills the array only when its size differs from the capacity, so data from earlier files
    // survives and this file is laid over it.
    ensureDataArray(st, r);
    TOpenResult outcome = kImported;
    if (records) {
        const int result = importNrf(st, format, fileName, st.gFlashData);
        outcome = OutcomeOf(result);
        ReportImportResult(result, fs.gNrfHexLineNumber, w.chipModelText(), format);
        // The used length is the furthest end reached by the files so far: after one that ends at
        // 0x20000, a file ending at 0x1B000 leaves it at 0x20000.
        st.gMergedFlashUsed = std::max(st.gMergedFlashUsed, st.gFlashUsed);
        st.gFlashUsed = st.gMergedFlashUsed;
        // The bootloader settings record, when the file left it blank and it lies in FLASH.
        const std::int64_t at = std::int64_t(st.gFlashSize) - std::int64_t(st.gChip.PageSize);
        // With 0x80000 bytes of FLASH and a distance of 0x1000 the record starts at 0x7F000. The
        // range tests in the condition below stand before the byte read, since a negative or too
        // large offset must not reach the index.
        fs.gNrfSettingsOffset = std::int32_t(at);
        if (fs.gNrfBootloaderFile && st.gChip.PageSize != 0 && at >= 0 && at + 32 <= std::int64_t(st.gFlashData.size())
            && st.gFlashData[std::size_t(at)] == st.gChip.BlankByte) {
            st.gFlashData[std::size_t(at)] = 0x01;
            std::fill_n(st.gFlashData.begin() + at + 1, 31, std::uint8_t(0x00));
            st.gFlashUsed = st.gMergedFlashUsed = std::uint32_t(st.gFlashSize);
        }
        loadEditor(w, r);
        if (DataTaken(outcome)) {
            st.gFlashFilePath = fileName;
            st.gDataFileName = info.fileName();
        }
        refreshLabels(st, w, r);
    } else if (raw) {
        if (st.gActiveRegion == 0) {
            // Item 0 places the file at a start address; item 1 (a merged SD+AP+BT image) is the
            // whole FLASH from its start.
            const int mode = w.nrfOpenFileMode() == 0 ? 1 : 0;
            // importRawFlash takes mode 0 as the whole region and other modes as a placed file,
            // the reverse of the tab's item numbers, hence the swap above.
            outcome = importRawFlash(st, w, fileName, mode, {}, {});
            if (outcome == kNotOpened)
                return kNotOpened;
        }
    } else {
        return refuseUnknownKind(fileName);
    }
    w.CopyMemoryInfoLabels();
    return outcome;
}

void Nrf5xClearFlash(AppState &st, IMainWindowFiles &w)
{
    const Region r = region(st, 0);
    ensureDataArray(st, r);
    std::fill(st.gFlashData.begin(), st.gFlashData.end(), st.gChip.BlankByte);
    st.gFlashUsed = st.gMergedFlashUsed = 0;
    // UICR bytes are set to 0xFF whatever the chip's BlankByte is, and the mark is reset with them
    // so that later steps do not take the cleared bytes for file data.
    std::fill(st.gUicr.Data.begin(), st.gUicr.Data.end(), std::uint8_t(0xFF));
    familyImportState().gNrfUicrLoaded = false;
    loadEditor(w, r);
    refreshLabels(st, w, r);
}

TOpenResult Nrf5xOpenCommand(AppState &st, IMainWindowFiles &w, TNrfOpenCommand command, const QString &fileName)
{
    TFamilyImportState &fs = familyImportState();
    if (command == TNrfOpenCommand::SoftDevice || command == TNrfOpenCommand::Merged)
        Nrf5xClearFlash(st, w);
    // Taken after the clear, which resets the mark, so it is true only when UICR data from an
    // earlier file is still held.
    const bool uicrBefore = fs.gNrfUicrLoaded;
    fs.gNrfBootloaderFile = command == TNrfOpenCommand::Bootloader;
    TOpenResult outcome = kNotOpened;
    // Nrf5xOpenFile can throw, for example on an unreadable start address. The flag is dropped on
    // both ways out, or the next plain open would also write the settings mark.
    try {
        outcome = Nrf5xOpenFile(st, w, fileName);
    } catch (...) {
        fs.gNrfBootloaderFile = false;
        throw;
    }
    fs.gNrfBootloaderFile = false;
    if (outcome == kNotOpened) {
        if (OpenFailed(outcome, fileName))
            platform::messageBox(familymsg::openFailed(), QStringLiteral("错误"), platform::MsgIcon::Error);
        return kNotOpened;
    }
    std::vector<std::uint8_t> &uicr = st.gUicr.Data;
    if (command != TNrfOpenCommand::Merged && fs.gNrfUicrLoaded)
        w.setStepBoxChecked(13, true);
    // The copy takes bytes 0x3008 to 0x300B, which is why the FLASH data must hold at least 0x300C
    // bytes and the UICR at least 4.
    if (isNrf51(st)) {
        // A SoftDevice without UICR data: its size word becomes the code-region length.
        if ((command == TNrfOpenCommand::SoftDevice || command == TNrfOpenCommand::Merged) && !uicrBefore
            && !fs.gNrfUicrLoaded && uicr.size() >= 4 && st.gFlashData.size() >= 0x300C)
            std::copy_n(st.gFlashData.begin() + 0x3008, 4, uicr.begin());
        // Acts only while UICR bytes 21 to 23 are all FF. The lowest offset of the import is then
        // shown in hex with at least two digits, so 0x3C000 appears as 3C000.
        if (command == TNrfOpenCommand::Bootloader && uicr.size() >= 24 && uicr[21] == 0xFF && uicr[22] == 0xFF
            && uicr[23] == 0xFF)
            w.setBootAddressText(QStringLiteral("%1").arg(fs.gNrfLowestOffset, 2, 16, QLatin1Char('0')).toUpper());
    }
    // Without the page-erase step the chip is erased whole: the UICR byte that asks for it.
    if (!w.stepBoxChecked(3)) {
        const std::size_t at = isNrf51(st) ? 5 : 520;
        if (at < uicr.size())
            uicr[at] = 0x00;
    }
    if (outcome == kImported)
        w.appendLog(familymsg::importedLog(fileName));
    return outcome;
}
