/*
 * Opens data files into up to three memory regions and keeps the data array, the staging buffer,
 * the editor and the labels of each in step. OpenStagedFile chooses by file name: record files are
 * parsed into staging and copied out region by region, while raw files are read into the active
 * region. A Region bundles pointers into AppState, so the same helpers serve all three. Arrays
 * must be sized before bytes are copied, and the used length and path set before refreshLabels,
 * which prints them and derives the checksum.
 */
#include "OpenRoutines.h"

#include "DataFileWriters.h"
#include "DataImport.h"
#include "FileImportError.h"
#include "IMainWindowFiles.h"
#include "OpenShared.h"
#include "StartAddressDialog.h"
#include "appstate/AppState.h"
#include "hexeditor/HexBuffer.h"
#include "platform/Dialogs.h"

#include <QBuffer>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace openmsg {

static const QString kCutTail =
    QStringLiteral("\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!");

QString addressOutside(const QString &model)
{
    return QStringLiteral("你所导入的数据地址已超出") + model + QStringLiteral("的FLASH地址或EEPROM地址");
}

QString tooLarge(const QString &model, const QString &region)
{
    return QStringLiteral("你所导入的文件太大,已超出") + model + QStringLiteral("的") + region +
           QStringLiteral("容量") + kCutTail;
}

QString checksum(int line)
{
    return QStringLiteral("文件Check Sum错误,第") + QString::number(line) + QStringLiteral("行错误!");
}

QString format(int line)
{
    return QStringLiteral("你所打开的文件不符合Intel的Hex文件格式,第") + QString::number(line) +
           QStringLiteral("行不符合!");
}

QString sRecordFormat(int line)
{
    return QStringLiteral("你所打开的文件不符合Motorola的S-record文件格式,第") + QString::number(line) +
           QStringLiteral("行不符合!");
}

QString noData()
{
    return QStringLiteral("你所打开的文件中没有任何数据!");
}

QString startAddressTooLate(const QString &model)
{
    return QStringLiteral("你所导入的文件太大或者输入的开始地址太后了,已超出") + model +
           QStringLiteral("的有效FLASH空间") + kCutTail;
}

QString startAddressOutside(const QString &model, std::uint32_t start, std::uint32_t end)
{
    // Pads to eight digits, so 0x801FFFF is shown as 0801FFFF.
    auto hex8 = [](std::uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); };
    return QStringLiteral("输入的开始地址不在") + model + QStringLiteral("的FLASH地址范围内(0x") + hex8(start) +
           QStringLiteral(" - 0x") + hex8(end) + QStringLiteral(")");
}

QString unknownKind(const QString &fileName)
{
    return QStringLiteral("无法识别的文件类型,没有导入任何数据:") + fileName + QStringLiteral("\r")
           + QStringLiteral("可导入的文件: Intel HEX (.hex .eep .ihx), S-record (.s19 .s28 .s37 .srec .sx .mot), 二进制 (.bin)");
}

bool IsRawFileName(const QString &fileName)
{
    // Compared in lower case, so a name ending in .BIN counts as raw too.
    return fileName.toLower().endsWith(QLatin1String(".bin"));
}

QString usedLabel(const QString &regionName, std::uint32_t used)
{
    return QStringLiteral("已用") + regionName + QStringLiteral(": ") + QString::number(used) +
           QStringLiteral(" 字节");
}

QString checksumLabel(std::uint32_t sum)
{
    // Two digits is a minimum: a sum of 5 shows as 05, and 0x1234 keeps all four digits.
    return QStringLiteral("Check Sum: 0x") + QStringLiteral("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper();
}

QString pathLabel(const QString &regionName, const QString &path)
{
    return regionName + QStringLiteral("文件路径:") + path;
}

} // namespace openmsg

namespace openshared {

void warn(const QString &text)
{
    platform::messageBox(text, QStringLiteral("提示"), platform::MsgIcon::Warning);
}

// The result points at members of st, so a write such as *r.used = n changes the application state
// directly. Any r other than 0 and 1 gives the third region.
Region region(AppState &st, int r)
{
    using namespace imagelayout;
    switch (r) {
    case 0:
        return {0, &st.gFlashUsed, st.gFlashSize, &st.gFlashData, &st.gFlashFilePath,
                &st.gFlashChecksum, kFlashOffset, kFlashMax,
                TFileLabel::DEVLabel2, TFileLabel::DEV3, TFileLabel::FFilePachLB};
    case 1:
        return {1, &st.gEepromUsed, st.gEepromSize, &st.gEepromData, &st.gEepromFilePath,
                &st.gEepromChecksum, kEepromOffset, kEepromMax,
                TFileLabel::DEVLabel4, TFileLabel::DEV6, TFileLabel::EFilePachLB};
    default:
        return {2, &st.gOtpromUsed, st.gOtpromSize, &st.gOtpromData, &st.gOtpromFilePath,
                &st.gOtpromChecksum, kOtpromOffset, kOtpromMax,
                TFileLabel::DEVLabel6, TFileLabel::DEV9, TFileLabel::OFilePachLB};
    }
}

// The capacity that the data array and the staging region can both hold.
std::uint32_t capacityOf(const Region &r)
{
    // A negative size becomes 0 and one above stagingMax is cut to it: 0x30000 with a stagingMax
    // of 0x20000 gives 0x20000. Copies between the array and staging rely on this bound.
    return std::uint32_t(std::clamp<std::int64_t>(r.capacity, 0, r.stagingMax));
}

// The data array always holds exactly the capacity.
void ensureDataArray(AppState &st, const Region &r)
{
    const std::uint32_t cap = capacityOf(r);
    // An array of the right size is left untouched, so repeated calls keep imported data; a
    // changed capacity discards the content for blank bytes.
    if (r.data->size() != cap)
        r.data->assign(cap, st.gChip.BlankByte);
}

// Loads the region's editor from its whole data array (through a memory stream).
void loadEditor(IMainWindowFiles &w, const Region &r)
{
    // The bytes and the stream over them are locals, so the editor has to take its copy during
    // LoadFromStream and must not keep the stream.
    QByteArray bytes(reinterpret_cast<const char *>(r.data->data()), qsizetype(r.data->size()));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    w.hexEditor(r.index).LoadFromStream(stream);
}

// Besides writing labels this stores the region's checksum, so call it after the data, used length
// and path are settled.
void refreshLabels(AppState &st, IMainWindowFiles &w, const Region &r)
{
    const QString &name = st.gRegionNames[std::size_t(r.index)];
    w.setFileLabel(r.usedLabel, openmsg::usedLabel(name, *r.used));
    // The byte sum of the first used bytes of the region's data (the editor holds the same).
    const std::size_t n = std::min<std::size_t>(*r.used, r.data->size());
    // The sum is kept modulo 2^32. With bytes FF 02 05 and a used length of 2 it is 0x101; the
    // limit n keeps a used length beyond the array from reading past its end.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (*r.data)[i];
    *r.checksum = sum;
    w.setFileLabel(r.checksumLabel, openmsg::checksumLabel(sum));
    w.setFileLabel(r.pathLabel, openmsg::pathLabel(name, *r.path));
}

// Copies a staged region into its data array and editor and refreshes its labels.
void showStagedRegion(AppState &st, IMainWindowFiles &w, const Region &r, const QString *path)
{
    ensureDataArray(st, r);
    // The whole array is overwritten, bytes past the used length included. An empty region is
    // skipped, as its data() may be null.
    if (!r.data->empty())
        std::memcpy(r.data->data(), st.gImageBuffer.data() + r.stagingOffset, r.data->size());
    loadEditor(w, r);
    // A null path keeps the name of the file shown before, which is how a failed parse leaves it.
    if (path)
        *r.path = *path;
    refreshLabels(st, w, r);
}

// Writes bytes into an editor at an offset: byte by byte when the editor holds the region,
// else the editor is loaded from the whole data array (which already holds the bytes).
void placeInEditor(IMainWindowFiles &w, const Region &r, std::uint32_t offset, const std::uint8_t *bytes,
                   std::uint32_t n)
{
    IHexBuffer &e = w.hexEditor(r.index);
    // The sizes differ when, for instance, the editor has not been loaded yet; single writes could
    // then fall outside it. Callers must therefore have put the bytes into the data array before
    // calling.
    if (e.GetDataSize() != std::int64_t(r.data->size())) {
        loadEditor(w, r);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        e.SetDataByte(std::int64_t(offset) + i, bytes[i]);
}

// Reads a raw file into the region from its start (the rest blank), cut to the capacity with
// a message; the staging region and the editor get the same bytes.
bool loadRawRegion(AppState &st, IMainWindowFiles &w, const Region &r, const QString &fileName,
                   const QString &tooLargeText)
{
    static const char *const kNames[] = {"FLASH", "EEPROM", "OTPROM"};
    const std::uint32_t cap = capacityOf(r);
    // Sizing comes first, because the read below may write up to cap bytes through data().
    ensureDataArray(st, r);
    std::fill(r.data->begin(), r.data->end(), st.gChip.BlankByte);
    // Read no more than the region holds; the file's size tells whether it was cut.
    const std::int64_t size = ReadFileToBuffer(fileName, r.data->data(), cap);
    *r.used = std::uint32_t(std::min<std::int64_t>(size, cap));
    // size is the length of the whole file, not of what was stored: 70000 bytes into a region of
    // 65536 leave the used length at 65536, show the warning and make the function return false.
    if (size > std::int64_t(cap))
        warn(tooLargeText.isEmpty() ? openmsg::tooLarge(w.chipModelText(), QString::fromLatin1(kNames[r.index]))
                                    : tooLargeText);
    // All cap bytes are copied, the blank tail too, so nothing of an earlier file remains in this
    // region's staging.
    std::memcpy(st.gImageBuffer.data() + r.stagingOffset, r.data->data(), cap);
    loadEditor(w, r);
    return size <= std::int64_t(cap);
}

// Mode 0 replaces the whole FLASH region with the file. Any other mode asks for a start address
// and lays the file over the present data, so bytes outside it survive. Empty message texts select
// the standard warnings.
TOpenResult importRawFlash(AppState &st, IMainWindowFiles &w, const QString &fileName, int mode,
                           const QString &tooLargeText, const QString &tooLateText)
{
    const Region r = region(st, 0);
    const std::uint32_t cap = capacityOf(r);
    bool whole = true;
    st.gFlashFilePath = fileName;
    st.gDataFileName = QFileInfo(fileName).fileName();
    ensureDataArray(st, r);

    if (mode == 0) {
        // Reset so that the maximum taken at the end is this file's length alone.
        st.gMergedFlashUsed = 0;
        st.gBinLoadOffset = 0;
        whole = loadRawRegion(st, w, r, fileName, tooLargeText);
        w.focusHexEditor(0);
    } else {
        std::uint32_t start = 0;
        // Repeats until an address inside the region is given; Cancel returns and text that is not
        // a hex number throws. With a capacity of 0 no address is accepted, so those are the only
        // ways out.
        for (;;) {
            QString text;
            if (!AskStartAddress(st.gChip.FlashStart, text))
                return kNotOpened;
            bool ok = false;
            const qulonglong v = text.toULongLong(&ok, 16);
            // The limit of eight characters guarantees that the value fits the 32-bit cast below.
            if (!ok || text.size() > 8)
                throw EConvertError(QString::fromLatin1(importmsg::InvalidInteger).arg(QLatin1Char('$') + text));
            start = std::uint32_t(v);
            // The lower bound is tested before the subtraction, which would otherwise wrap. With
            // FlashStart 0x08000000 and a capacity of 0x10000, 0x0800FFFF is accepted and
            // 0x08010000 is not.
            if (cap > 0 && start >= st.gChip.FlashStart && start - st.gChip.FlashStart < cap)
                break;
            // A start outside the window would place the file outside the region: ask again.
            warn(openmsg::startAddressOutside(w.chipModelText(), st.gChip.FlashStart,
                                              st.gChip.FlashStart + (cap > 0 ? cap - 1 : 0)));
        }
        const std::uint32_t offset = start - st.gChip.FlashStart;
        st.gBinLoadOffset = std::int32_t(offset);
        // At least 1, since the offset is below cap. A capacity of 0x10000 and an offset of 0xF000
        // leave 0x1000 bytes, so a file of 0x1800 bytes is cut to 0x1000 and reported as cut.
        const std::uint32_t room = cap - offset;
        std::vector<std::uint8_t> bytes(room);
        const std::int64_t size = ReadFileToBuffer(fileName, bytes.data(), room);
        std::uint32_t used = std::uint32_t(std::min<std::int64_t>(size, room));
        whole = size <= std::int64_t(room);
        if (!whole)
            warn(tooLateText.isEmpty() ? openmsg::startAddressTooLate(w.chipModelText()) : tooLateText);
        // The same bytes at the same place in the data array, the staging region and the editor.
        std::memcpy(r.data->data() + offset, bytes.data(), used);
        std::memcpy(st.gImageBuffer.data() + r.stagingOffset + offset, bytes.data(), used);
        // Must follow the copy into the data array, from which placeInEditor may reload the whole
        // editor.
        placeInEditor(w, r, offset, bytes.data(), used);
        w.focusHexEditor(0);
        // The used length counts from the region's start, so 0x200 bytes at offset 0x1000 give
        // 0x1200.
        st.gFlashUsed = used + offset;
    }
    // A file placed below data that is already there must not shorten the used length: an end at
    // 0x1200 under an earlier end at 0x8000 leaves 0x8000.
    st.gMergedFlashUsed = std::max(st.gMergedFlashUsed, st.gFlashUsed);
    st.gFlashUsed = st.gMergedFlashUsed;
    refreshLabels(st, w, r);
    return whole ? kImported : kImportCut;
}

// For the regions other than FLASH: the file starts at the region's first byte and replaces all of
// it, with no start address and no merged length. The path is stored before the labels that print
// it.
TOpenResult importRawSmall(AppState &st, IMainWindowFiles &w, const QString &fileName, int index,
                           const QString &tooLargeText)
{
    const Region r = region(st, index);
    const bool whole = loadRawRegion(st, w, r, fileName, tooLargeText);
    *r.path = fileName;
    refreshLabels(st, w, r);
    return whole ? kImported : kImportCut;
}

TOpenResult OutcomeOf(int parseResult)
{
    // A cut file still counts as taken; every result other than these two is a failure.
    return parseResult == hexrec::kEnd ? kImported : parseResult == hexrec::kTooLarge ? kImportCut : kImportFailed;
}

TOpenResult refuseUnknownKind(const QString &fileName)
{
    warn(openmsg::unknownKind(fileName));
    return kImportFailed;
}

namespace {

TOpenResult importTextFile(AppState &st, IMainWindowFiles &w, const QString &fileName, hexrec::TRecordFormat format,
                           const TStagedUnit &unit)
{
    int line = 0;
    const int result = unit.parse(format, fileName, line);
    ReportImportResult(result, line, w.chipModelText(), format);
    if (result == hexrec::kNoData)
        return kImportFailed;  // refused: the regions keep what they held
    // Only a file imported whole, or cut to the regions, names the regions' paths.
    const TOpenResult outcome = OutcomeOf(result);
    const bool whole = DataTaken(outcome);
    const QString *path = whole ? &fileName : nullptr;

    // What was read before a failure is shown all the same; used lengths are cut to capacity.
    const int regionCount = unit.regionCount;
    // The cut comes before the maximum below, so an oversized length does not enter
    // gMergedFlashUsed and stay there for later files.
    for (int i = 0; i < regionCount; ++i) {
        Region r = region(st, i);
        if (std::int64_t(*r.used) > std::int64_t(capacityOf(r)))
            *r.used = capacityOf(r);
    }
    const bool loaded[3] = {st.gFlashLoaded, st.gEepromLoaded, st.gOtpromLoaded};
    // While this flag is set, regions that the present file did not load are shown again as well,
    // with a used length of 0. Its new value is stored only at the end, after both loops have used
    // the old one.
    const bool combined = st.gCombinedFileLoaded;
    if (loaded[0] || combined) {
        st.gMergedFlashUsed = std::max(st.gMergedFlashUsed, st.gFlashUsed);
        st.gFlashUsed = st.gMergedFlashUsed;
        // Only the shown length is zeroed; gMergedFlashUsed keeps its value for the next maximum.
        if (combined && !loaded[0])
            st.gFlashUsed = 0;
        if (whole)
            st.gDataFileName = QFileInfo(fileName).fileName();
        showStagedRegion(st, w, region(st, 0), path);
    }
    for (int i = 1; i < regionCount; ++i) {
        if (loaded[i] || combined) {
            Region r = region(st, i);
            if (combined && !loaded[i])
                *r.used = 0;
            showStagedRegion(st, w, r, path);
        }
    }
    // A two-region unit needs both regions loaded to count as combined; a three-region unit needs
    // FLASH and at least one of the others.
    st.gCombinedFileLoaded = regionCount == 2 ? (loaded[0] && loaded[1]) : (loaded[0] && (loaded[1] || loaded[2]));
    return outcome;
}

} // namespace

TOpenResult OpenStagedFile(AppState &st, IMainWindowFiles &w, const QString &fileName, const TStagedUnit &unit)
{
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return kNotOpened;
    hexrec::TRecordFormat format{};
    const bool records = RecordFormatOf(fileName, format);
    const bool raw = openmsg::IsRawFileName(fileName);
    if (!records && !raw) {
        // Nothing would be imported: say so rather than report an open that read nothing.
        return refuseUnknownKind(fileName);
    }
    // Mode 0 starts from a fresh staging buffer, while other modes keep it so that files can be
    // merged. The checks above come first, so a missing or refused file leaves the buffer as it
    // was.
    if (w.openFileMode() == 0) {
        if (unit.singleFill)
            unit.singleFill();
        else
            std::memset(st.gImageBuffer.data(), st.gChip.BlankByte, st.gImageBuffer.size());
        // The merged length is dropped only while the FLASH page is showing; from another page it
        // survives the open.
        if (w.flashPageShowing())
            st.gMergedFlashUsed = 0;
    }
    TOpenResult result = kImported;
    // A record file is parsed whichever region is active; a raw file goes to the region that
    // gActiveRegion names.
    if (records) {
        result = importTextFile(st, w, fileName, format, unit);
    } else if (st.gActiveRegion == 0) {
        result = importRawFlash(st, w, fileName, w.openFileMode(), {}, {});
        // A cancelled start-address dialog leaves here, before the memory info labels are copied.
        if (result == kNotOpened)
            return kNotOpened;
    } else if (st.gActiveRegion == 1) {
        result = importRawSmall(st, w, fileName, 1, {});
    } else if (st.gActiveRegion == 2 && unit.regionCount == 3) {
        result = importRawSmall(st, w, fileName, 2, {});
    }
    w.CopyMemoryInfoLabels();
    return result;
}

} // namespace openshared

namespace {

using namespace openshared;

TOpenResult openFlashFile(AppState &st, IMainWindowFiles &w, const QString &fileName, bool stm8)
{
    // singleFill stays unset, so OpenStagedFile fills staging with the chip's BlankByte.
    TStagedUnit unit;
    unit.regionCount = stm8 ? 2 : 3;
    // st is captured by reference, which holds because the unit is used only within this call. The
    // line number is fetched after the import, from the counter of the same unit.
    unit.parse = [&st, stm8](hexrec::TRecordFormat format, const QString &file, int &line) {
        const int r = ImportUnitFile(st, stm8 ? TImportUnit::Stm8 : TImportUnit::Stm32, format, file);
        line = stm8 ? fileImportState().gStm8HexLineNumber : fileImportState().gStm32HexLineNumber;
        return r;
    };
    return OpenStagedFile(st, w, fileName, unit);
}

} // namespace

void ReportImportResult(int result, int lineNumber, const QString &model, hexrec::TRecordFormat format)
{
    // kEnd and unlisted codes show nothing. The line number is used just for checksum and format
    // errors, and the format picks the wording of the latter.
    switch (result) {
    case hexrec::kAddressOutside:
        warn(openmsg::addressOutside(model));
        break;
    case hexrec::kTooLarge:
        warn(openmsg::tooLarge(model, QStringLiteral("FLASH")));
        break;
    case hexrec::kChecksum:
        warn(openmsg::checksum(lineNumber));
        break;
    case hexrec::kFormat:
        warn(format == hexrec::TRecordFormat::SRecord ? openmsg::sRecordFormat(lineNumber)
                                                      : openmsg::format(lineNumber));
        break;
    case hexrec::kNoData:
        warn(openmsg::noData());
        break;
    default:
        break;
    }
}

// Passing false selects the Stm32 parser and three regions; the Stm8 routine below passes true and
// gets two.
TOpenResult Stm32OpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return openFlashFile(state, window, fileName, false);
}

TOpenResult Stm8OpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return openFlashFile(state, window, fileName, true);
}
