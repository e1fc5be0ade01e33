/*
 * Imports Intel HEX, S-record or raw files into the region whose page is showing, one address
 * window at a time. Record data passes through a sink into gImageBuffer; OpenSingleWindowFile then
 * copies it to the region's own array, caps the used length, reloads the editor and, if the data
 * were taken, sets the path. The sinks update used lengths through references, so a failed parse
 * still shows how far the data reached. TComposeSink works differently: it writes straight into
 * gFlashData and an optional UICR array.
 */
#include "FamilyImport.h"

#include "DataImport.h"
#include "FileImportError.h"
#include "IMainWindowFiles.h"
#include "OpenRoutines.h"
#include "OpenShared.h"
#include "appstate/AppState.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

TFamilyImportState &familyImportState()
{
    static TFamilyImportState state;
    return state;
}

namespace familyimport {

// The lower of capacity and bufferSize becomes the limit, so the copy in data() cannot run past
// the buffer even when the window is larger. Buffer and used length stay the caller's and must
// outlive the sink.
TSingleWindowSink::TSingleWindowSink(std::int32_t start, std::int32_t end, std::int64_t capacity,
                                     std::uint8_t *buffer, std::int64_t bufferSize, std::uint32_t &used)
    : m_start(start), m_end(end), m_capacity(std::min(capacity, bufferSize)), m_buffer(buffer),
      m_used(used)
{
}

int TSingleWindowSink::data(std::uint32_t address, const std::uint8_t *bytes, int length)
{
    // Addresses compare as signed 32-bit numbers, as the window bounds do.
    const std::int32_t a = std::int32_t(address);
    // Both bounds are inclusive here; an end below the start makes a window that accepts no
    // address.
    if (a < m_start || a > m_end)
        return hexrec::kAddressOutside;
    // Widened to 64 bits before subtracting, because a window that starts at a negative signed
    // address could overflow 32 bits.
    const std::int64_t offset = std::int64_t(a) - m_start;
    const std::int64_t used = std::max<std::int64_t>(m_used, offset + length);
    // Stored before the capacity check so that the caller can see the excess. With a capacity of
    // 256, 16 bytes at offset 248 set the used length to 264 and return kTooLarge with nothing
    // copied.
    m_used = std::uint32_t(std::min<std::int64_t>(used, 0x7FFFFFFF));
    // The region's own capacity: a file larger than its region is refused, never cut silently.
    if (used > m_capacity)
        return hexrec::kTooLarge;
    if (length > 0)
        std::memcpy(m_buffer + offset, bytes, std::size_t(length));
    return 0;
}

// Keeps only references and pointers. A null uicr switches the UICR window off; a non-null one
// needs uicrLoaded as well, since data() writes through it unchecked. lowestOffset may be null.
TComposeSink::TComposeSink(AppState &st, bool intelHex, std::vector<std::uint8_t> *uicr,
                           std::uint32_t uicrStart, std::uint32_t uicrEnd, bool *uicrLoaded,
                           std::uint32_t *lowestOffset)
    : m_st(st), m_intelHex(intelHex), m_uicr(uicr), m_uicrStart(uicrStart), m_uicrEnd(uicrEnd),
      m_uicrLoaded(uicrLoaded), m_lowestOffset(lowestOffset)
{
}

// Tries FLASH first, then UICR, and refuses whatever lies in neither. gFlashData must already have
// its size, because it is written in place and never grown here.
int TComposeSink::data(std::uint32_t address, const std::uint8_t *bytes, int length)
{
    AppState &st = m_st;
    const TChipRecord &c = st.gChip;
    if (st.gFlashSize > 0 && address >= c.FlashStart && address <= c.FlashEnd) {
        // Intel HEX restarts the used length at its first FLASH record, which is recognised by
        // gFlashLoaded still being false; the caller therefore has to clear that flag before a
        // parse. S-records only raise the existing value.
        if (m_intelHex && !st.gFlashLoaded)
            st.gFlashUsed = 0;
        const std::uint64_t offset = address - c.FlashStart;
        const std::uint64_t used = std::max<std::uint64_t>(st.gFlashUsed, offset + std::uint64_t(length));
        st.gFlashUsed = std::uint32_t(std::min<std::uint64_t>(used, 0x7FFFFFFF));
        // The limit is the smaller of the configured size and the array's real size, so an array
        // shorter than gFlashSize is not overrun.
        const std::uint64_t capacity = std::min<std::uint64_t>(std::uint64_t(st.gFlashSize), st.gFlashData.size());
        if (used > capacity)
            return hexrec::kTooLarge;
        if (length > 0)
            std::memcpy(st.gFlashData.data() + offset, bytes, std::size_t(length));
        st.gFlashLoaded = true;
        // The first stored record sets the value whatever the caller left there, and later ones
        // only lower it: offsets 0x200, 0x100, 0x180 give 0x100.
        if (m_lowestOffset && (!m_anyFlash || offset < *m_lowestOffset))
            *m_lowestOffset = std::uint32_t(offset);
        m_anyFlash = true;
        return 0;
    }
    // UICR bytes do not count towards gFlashUsed or the lowest offset.
    if (m_uicr && address >= m_uicrStart && address <= m_uicrEnd) {
        const std::uint64_t offset = address - m_uicrStart;
        // A record running past the UICR bytes is refused as an address outside every window.
        if (offset + std::uint64_t(length) > m_uicr->size())
            return hexrec::kAddressOutside;
        if (length > 0)
            std::memcpy(m_uicr->data() + offset, bytes, std::size_t(length));
        *m_uicrLoaded = true;
        return 0;
    }
    return hexrec::kAddressOutside;
}

QString regionName(const AppState &st, int k)
{
    // An index outside 0 to 2 takes the nearest name, so -1 reads entry 0 and 5 reads entry 2.
    return st.gRegionNames[std::size_t(std::clamp(k, 0, 2))];
}

// Adds the bytes modulo 2^32, so 0xFF and 0x02 give 0x101; with n of 0 the result is 0 and p is
// not read.
std::uint32_t byteSum(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i];
    return s;
}

} // namespace familyimport

namespace familymsg {

QString addressOutsideRegion(const QString &model, const QString &region)
{
    return QStringLiteral("你所导入的数据地址已超出") + model + QStringLiteral("的") + region + QStringLiteral("地址");
}

// Names two regions; used when the N76e unit imports records on the FLASH page, where the address
// may belong to neither.
QString addressOutsideFlashOr(const QString &model, const QString &r0, const QString &r1)
{
    return QStringLiteral("你所导入的数据地址已超出") + model + QStringLiteral("的") + r0 + QStringLiteral("地址或") +
           r1 + QStringLiteral("地址");
}

QString tooLargeRemoved(const QString &model, const QString &region)
{
    return QStringLiteral("你所导入的文件太大,已超出") + model + QStringLiteral("的") + region + QStringLiteral("容量") +
           QStringLiteral("\r多余部分已去掉,如继续写入可能导致MCU无法正常工作!");
}

QString tooLargeCut(const QString &model, const QString &region)
{
    return QStringLiteral("你所导入的文件太大,已超出") + model + QStringLiteral("的") + region + QStringLiteral("容量") +
           QStringLiteral("\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!");
}

// Unlike the two texts above, this one does not say that the excess was removed. It serves raw
// files for the pages other than FLASH.
QString tooLargeRegion(const QString &model, const QString &region)
{
    return QStringLiteral("你所导入的文件太大,已超出") + model + QStringLiteral("的") + region + QStringLiteral("容量") +
           QStringLiteral("\r如继续写入可能导致MCU无法正常工作!");
}

// Also covers a start address so late that the data run past the region's end.
QString startTooLate(const QString &model, const QString &region)
{
    return QStringLiteral("你所导入的文件太大或者输入的开始地址太后了,已超出") + model + QStringLiteral("的有效") +
           region + QStringLiteral("空间") + QStringLiteral("\r超出部分已去掉,如继续写入可能导致MCU无法正常工作!");
}

QString openFailed()
{
    return QStringLiteral("文件打开失败!");
}

QString importedLog(const QString &fileName)
{
    return QStringLiteral("导入数据文件成功,文件路径:") + fileName;
}

} // namespace familymsg

// ---------------------------------------------------------------- single-window units


namespace familyimport {

namespace {

// The two units keep their counters in different state objects. The reference lets the parser
// update the counter directly, and OpenSingleWindowFile reads it afterwards for its messages.
int &lineCounter(TSingleWindowUnit unit)
{
    return unit == TSingleWindowUnit::N76e ? fileImportState().gN76eHexLineNumber
                                           : familyImportState().gAvr8HexLineNumber;
}

// Only counts: the used length the records give in the window.
class TScanSink : public hexrec::IRecordSink {
public:
    TScanSink(std::int32_t start, std::int32_t end, std::int64_t capacity, std::uint32_t &used)
        : m_start(start), m_end(end), m_capacity(capacity), m_used(used)
    {
    }
    int data(std::uint32_t address, const std::uint8_t *, int length) override
    {
        const std::int32_t a = std::int32_t(address);
        if (a < m_start || a > m_end)
            return hexrec::kAddressOutside;
        // Same arithmetic as TSingleWindowSink, so both passes over a file agree on the length,
        // but no byte is stored.
        const std::int64_t used = std::max<std::int64_t>(m_used, std::int64_t(a) - m_start + length);
        m_used = std::uint32_t(std::min<std::int64_t>(used, 0x7FFFFFFF));
        return used > m_capacity ? hexrec::kTooLarge : 0;
    }

private:
    std::int32_t m_start, m_end;
    std::int64_t m_capacity;
    std::uint32_t &m_used;
};

} // namespace

// Leaves in used the end of the furthest record counted, relative to windowStart, even when the
// parse stops early. The line counter is a local one, so the unit's own counter is not disturbed.
int ScanSingleWindow(hexrec::TRecordFormat format, const QString &fileName, std::uint32_t &used,
                     std::int32_t windowStart, std::int32_t windowEnd, std::int64_t capacity)
{
    used = 0;
    int line = 0;
    TScanSink sink(windowStart, windowEnd, capacity, used);
    return ParseRecordFile(format, fileName, sink, line);
}

// Leaves the result in gImageBuffer from offset 0, whatever the window's address; the caller
// copies it on. The previous contents of that buffer are lost even if the file holds no data.
int ImportSingleWindow(AppState &st, TSingleWindowUnit unit, hexrec::TRecordFormat format,
                       const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                       std::int32_t windowEnd)
{
    int &line = lineCounter(unit);
    // ParseRecordStream clears the counter too, but only once the file is open; clearing it here
    // keeps an earlier file's line number from surviving a failed open.
    line = 0;
    used = 0;
    std::uint8_t *buffer = st.gImageBuffer.data();
    std::memset(buffer, 0xFF, st.gImageBuffer.size());
    // windowEnd is one past the region's last byte here, while the sink accepts it as an address.
    // For a region 0 to 0xFF it is 0x100 and the capacity 256: a byte at 0x100 makes the used
    // length 257 and gives kTooLarge, while one at 0x101 gives kAddressOutside.
    const std::int64_t capacity = std::max<std::int64_t>(0, std::int64_t(windowEnd) - windowStart);
    if (unit == TSingleWindowUnit::N76e && st.gFlashSize > 0
        && windowStart == std::int32_t(st.gChip.FlashStart)) {
        // The span the file covers in FLASH reads 0x00 where no record lands.
        std::uint32_t span = 0;
        // The result code is ignored because the real parse below meets the same error and returns
        // it.
        ScanSingleWindow(format, fileName, span, std::int32_t(st.gChip.FlashStart),
                         std::int32_t(st.gChip.FlashEnd) + 1, st.gFlashSize);
        // A last record of 16 bytes at offset 0x100 gives a span of 0x110: bytes 0 to 0x10F become
        // 0x00 and the rest stay 0xFF. The span can exceed the capacity when the file is too
        // large, hence the limits.
        std::memset(buffer, 0x00, std::min<std::size_t>({span, std::size_t(st.gFlashSize), st.gImageBuffer.size()}));
    }
    TSingleWindowSink sink(windowStart, windowEnd, capacity, buffer, std::int64_t(st.gImageBuffer.size()), used);
    return ParseRecordFile(format, fileName, sink, line);
}

// Checks the file and its kind before touching any region, then imports into the region of the
// showing page: records through the staging buffer, raw files through the shared routines. Parse
// failures are reported by a warning and by the returned outcome.
TOpenResult OpenSingleWindowFile(AppState &st, IMainWindowFiles &w, TSingleWindowUnit unit, const QString &fileName)
{
    using namespace openshared;
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return kNotOpened;
    hexrec::TRecordFormat format{};
    const bool records = RecordFormatOf(fileName, format);
    const bool raw = openmsg::IsRawFileName(fileName);
    if (!records && !raw)
        return refuseUnknownKind(fileName);
    TOpenResult outcome = kImported;
    const int k = w.dataPageShowing();
    const QString model = w.chipModelText();
    if (k >= 0 && k <= 2) {
        const Region r = region(st, k);
        const QString rk = regionName(st, k);
        if (records) {
            const TChipRecord &c = st.gChip;
            const std::uint32_t starts[3] = {c.FlashStart, c.EepromStart, c.OtpromStart};
            const std::uint32_t ends[3] = {c.FlashEnd, c.EepromEnd, c.OtpromEnd};
            // A region the chip does not have takes no record.
            const std::int32_t ws = std::int32_t(starts[k]);
            // Passes the end as one past the last byte, as ImportSingleWindow expects. Without
            // capacity the end lies below the start, so each address is refused.
            const std::int32_t we = r.capacity > 0 ? std::int32_t(ends[k] + 1) : ws - 1;
            // Saved because the import counts directly into the region's used length and resets it
            // first.
            const std::uint32_t usedBefore = *r.used;
            *r.used = 0;
            const int result = ImportSingleWindow(st, unit, format, fileName, *r.used, ws, we);
            const int line = lineCounter(unit);
            if (result == hexrec::kNoData) {
                // A file without data is refused; the region keeps what it held.
                *r.used = usedBefore;
                warn(openmsg::noData());
                w.CopyMemoryInfoLabels();
                return kImportFailed;
            }
            // These failures only warn and go on: the records accepted before the bad one are
            // still copied to the region and shown.
            switch (result) {
            case hexrec::kAddressOutside:
                warn(unit == TSingleWindowUnit::N76e && k == 0
                         ? familymsg::addressOutsideFlashOr(model, regionName(st, 0), regionName(st, 1))
                         : familymsg::addressOutsideRegion(model, rk));
                break;
            case hexrec::kTooLarge:
                warn(familymsg::tooLargeRemoved(model, rk));
                break;
            case hexrec::kChecksum:
                warn(openmsg::checksum(line));
                break;
            case hexrec::kFormat:
                warn(format == hexrec::TRecordFormat::SRecord ? openmsg::sRecordFormat(line) : openmsg::format(line));
                break;
            default:
                break;
            }
            const std::uint32_t cap = capacityOf(r);
            // After kTooLarge the used length includes the excess, so it is brought back to what
            // the region can hold.
            if (*r.used > cap)
                *r.used = cap;
            // Has to come before the copy, which takes its length from the array. The whole array
            // is overwritten, including the fill bytes where no record landed.
            ensureDataArray(st, r);
            if (!r.data->empty())
                std::memcpy(r.data->data(), st.gImageBuffer.data(), r.data->size());
            loadEditor(w, r);
            // Only a file imported whole, or cut to the region, names the region's path.
            outcome = OutcomeOf(result);
            if (DataTaken(outcome)) {
                *r.path = fileName;
                if (k == 0)
                    st.gDataFileName = info.fileName();
            }
            refreshLabels(st, w, r);
        } else if (k == 0) {
            // Raw files carry no addresses, so there is no window to check; the open mode is
            // passed on instead.
            outcome = importRawFlash(st, w, fileName, w.openFileMode(), familymsg::tooLargeCut(model, rk),
                                     familymsg::startTooLate(model, rk));
            // Returns without refreshing the memory labels.
            if (outcome == kNotOpened)
                return kNotOpened;
        } else {
            outcome = importRawSmall(st, w, fileName, k, familymsg::tooLargeRegion(model, rk));
        }
    }
    w.CopyMemoryInfoLabels();
    return outcome;
}

} // namespace familyimport
