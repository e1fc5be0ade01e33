#include "DataImport.h"

#include "FileImportError.h"
#include "appstate/AppState.h"
#include "platform/InputFile.h"

#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

TFileImportState &fileImportState()
{
    static TFileImportState state;
    return state;
}

void OpenDataFile(QFile &f, const QString &fileName, std::uint64_t maxSize)
{
    QString reason;
    if (!platform::openRegularFile(f, fileName, maxSize, QStringLiteral("a data file"), reason))
        throw EInOutError(QString::fromLatin1(importmsg::CannotOpen).arg(fileName, reason));
}

QByteArray ReadWholeFile(const QString &fileName)
{
    QFile f;
    OpenDataFile(f, fileName, kMaxWholeDataFile);
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EInOutError(QString::fromLatin1(importmsg::CannotOpen).arg(fileName, f.errorString()));
    return data;
}

bool RecordFormatOf(const QString &fileName, hexrec::TRecordFormat &format)
{
    // The customary names of both formats.
    static const char *const kIntelHex[] = {".hex", ".eep", ".ihx"};
    static const char *const kSRecord[] = {".s19", ".s28", ".s37", ".srec", ".sx", ".mot"};
    const QString name = fileName.toLower();
    for (const char *ext : kIntelHex)
        if (name.endsWith(QLatin1String(ext))) {
            format = hexrec::TRecordFormat::IntelHex;
            return true;
        }
    for (const char *ext : kSRecord)
        if (name.endsWith(QLatin1String(ext))) {
            format = hexrec::TRecordFormat::SRecord;
            return true;
        }
    return false;
}

namespace {

struct Window {
    std::uint32_t start = 0, end = 0;
    std::int64_t capacity = 0;     // 0 or less: nothing fits (the chip has no such window)
    std::uint32_t *used = nullptr;
    bool *loaded = nullptr;
    std::uint8_t *base = nullptr;  // staging region in the image buffer
};

class RegionSink : public hexrec::IRecordSink {
public:
    Window windows[3];
    int count = 0;
    bool restartUsedLength = false;  // Intel HEX

    int data(std::uint32_t address, const std::uint8_t *bytes, int length) override
    {
        for (int i = 0; i < count; ++i) {
            Window &w = windows[i];
            // A region the chip does not have (no capacity; its start and end read 0) holds no
            // address: data there lies outside the chip, not past the end of a region.
            if (w.capacity <= 0 || address < w.start || address > w.end)
                continue;
            if (restartUsedLength && !*w.loaded)
                *w.used = 0;
            const std::uint64_t offset = address - w.start;
            const std::uint64_t used = std::max<std::uint64_t>(*w.used, offset + std::uint64_t(length));
            *w.used = std::uint32_t(std::min<std::uint64_t>(used, 0xFFFFFFFFu));
            if (std::int64_t(used) > w.capacity)
                return hexrec::kTooLarge;  // not stored; the used length shows the excess
            if (length > 0)
                std::memcpy(w.base + offset, bytes, std::size_t(length));
            *w.loaded = true;
            return 0;
        }
        return hexrec::kAddressOutside;
    }
};

Window makeWindow(AppState &st, std::uint32_t start, std::uint32_t end, std::int32_t capacity,
                  std::uint32_t maximum, std::uint32_t offset, std::uint32_t *used, bool *loaded)
{
    Window w;
    w.start = start;
    w.end = end;
    // Never beyond the staging region, whatever the record says. A capacity of 0 or less (the
    // chip has no such region) keeps its value: the window then holds no address.
    w.capacity = std::min<std::int64_t>(capacity, maximum);
    if (w.capacity > 0 && std::uint64_t(end) > std::uint64_t(start) + std::uint64_t(w.capacity) - 1)
        w.end = start + std::uint32_t(w.capacity) - 1;
    w.used = used;
    w.loaded = loaded;
    w.base = w.capacity > 0 ? st.gImageBuffer.data() + offset : nullptr;
    return w;
}

// The windows of the unit and the region flags cleared for a new parse.
void prepare(AppState &st, TImportUnit unit, hexrec::TRecordFormat format, RegionSink &sink)
{
    using namespace imagelayout;
    const bool hex = format == hexrec::TRecordFormat::IntelHex;
    sink.restartUsedLength = hex;
    sink.windows[0] = makeWindow(st, st.gChip.FlashStart, st.gChip.FlashEnd, st.gFlashSize,
                                 kFlashMax, kFlashOffset, &st.gFlashUsed, &st.gFlashLoaded);
    sink.windows[1] = makeWindow(st, st.gChip.EepromStart, st.gChip.EepromEnd, st.gEepromSize,
                                 kEepromMax, kEepromOffset, &st.gEepromUsed, &st.gEepromLoaded);
    sink.windows[2] = makeWindow(st, st.gChip.OtpromStart, st.gChip.OtpromEnd, st.gOtpromSize,
                                 kOtpromMax, kOtpromOffset, &st.gOtpromUsed, &st.gOtpromLoaded);
    sink.count = unit == TImportUnit::Stm32 ? 3 : 2;
    st.gFlashLoaded = false;
    st.gEepromLoaded = false;
    // The STM8 unit's HEX parser leaves the OTPROM flag alone; every other parser clears it.
    if (unit == TImportUnit::Stm32 || !hex)
        st.gOtpromLoaded = false;
}

} // namespace

// What a parse may change of the region bookkeeping, to be put back when a file turns out to
// hold no data at all (it is refused, not imported as nothing).
struct RegionBookkeeping {
    std::uint32_t used[3];
    explicit RegionBookkeeping(const AppState &st) : used{st.gFlashUsed, st.gEepromUsed, st.gOtpromUsed} {}
    int settle(AppState &st, const RegionSink &sink, int result) const
    {
        if (result != hexrec::kNoData)
            return result;
        st.gFlashUsed = used[0];
        st.gEepromUsed = used[1];
        st.gOtpromUsed = used[2];
        for (int i = 0; i < sink.count; ++i)
            *sink.windows[i].loaded = false;
        return result;
    }
};

int ImportRecordsText(AppState &st, TImportUnit unit, hexrec::TRecordFormat format,
                      const QByteArray &text, int &lineNumber)
{
    const RegionBookkeeping before(st);
    RegionSink sink;
    prepare(st, unit, format, sink);
    return before.settle(st, sink, hexrec::ParseRecords(format, std::span<const char>(text.constData(), std::size_t(text.size())),
                                                        sink, lineNumber));
}

int ParseRecordFile(hexrec::TRecordFormat format, const QString &fileName, hexrec::IRecordSink &sink,
                    int &lineNumber, std::size_t blockSize)
{
    // Read in blocks with lines of bounded length: any size of file is read in bounded memory.
    QFile f;
    OpenDataFile(f, fileName, 0);
    try {
        return ParseRecordStream(format, f, sink, lineNumber, blockSize);
    } catch (const EInOutError &) {
        throw EInOutError(QString::fromLatin1(importmsg::CannotOpen).arg(fileName, f.errorString()));
    }
}

int ParseRecordStream(hexrec::TRecordFormat format, QIODevice &f, hexrec::IRecordSink &sink,
                      int &lineNumber, std::size_t blockSize)
{
    lineNumber = 0;
    hexrec::TRecordParser parser(format, sink, lineNumber);
    // Read in blocks; the unfinished last line of a block moves to the front of the buffer,
    // which grows only for a line longer than the buffer (and lines are bounded by the parser).
    std::vector<char> buffer(std::max<std::size_t>(blockSize, 1));
    std::size_t have = 0;
    for (;;) {
        if (have == buffer.size())
            buffer.resize(buffer.size() * 2);
        const qint64 n = f.read(buffer.data() + have, qint64(buffer.size() - have));
        if (n < 0) {
            const auto *file = qobject_cast<const QFile *>(&f);
            throw EInOutError(QString::fromLatin1(importmsg::CannotOpen)
                                  .arg(file ? file->fileName() : QString(), f.errorString()));
        }
        have += std::size_t(n);
        const bool last = n == 0;
        const char *rest = nullptr;
        const int r = parser.feed(buffer.data(), buffer.data() + have, last, &rest);
        if (r != 0)
            return r;
        const std::size_t done = std::size_t(rest - buffer.data());
        if (done > 0) {
            std::memmove(buffer.data(), rest, have - done);
            have -= done;
        }
    }
}

int ImportRecordsFile(AppState &st, TImportUnit unit, hexrec::TRecordFormat format,
                      const QString &fileName, int &lineNumber)
{
    const RegionBookkeeping before(st);
    RegionSink sink;
    prepare(st, unit, format, sink);
    return before.settle(st, sink, ParseRecordFile(format, fileName, sink, lineNumber));
}

int ImportUnitFile(AppState &st, TImportUnit unit, hexrec::TRecordFormat format, const QString &fileName)
{
    int &line = unit == TImportUnit::Stm32 ? fileImportState().gStm32HexLineNumber
                                           : fileImportState().gStm8HexLineNumber;
    line = 0;
    return ImportRecordsFile(st, unit, format, fileName, line);
}

int Stm32ImportIntelHex(AppState &state, const QString &fileName)
{
    return ImportUnitFile(state, TImportUnit::Stm32, hexrec::TRecordFormat::IntelHex, fileName);
}

int Stm32ImportSRecord(AppState &state, const QString &fileName)
{
    return ImportUnitFile(state, TImportUnit::Stm32, hexrec::TRecordFormat::SRecord, fileName);
}

int Stm8ImportIntelHex(AppState &state, const QString &fileName)
{
    return ImportUnitFile(state, TImportUnit::Stm8, hexrec::TRecordFormat::IntelHex, fileName);
}

int Stm8ImportSRecord(AppState &state, const QString &fileName)
{
    return ImportUnitFile(state, TImportUnit::Stm8, hexrec::TRecordFormat::SRecord, fileName);
}
