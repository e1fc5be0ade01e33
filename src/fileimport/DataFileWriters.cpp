#include "DataFileWriters.h"

#include "DataImport.h"
#include "FileImportError.h"
#include "platform/AtomicSave.h"
#include "platform/PlatformError.h"

#include <QFile>
#include <QList>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two upper-case hexadecimal digits of every byte value, made by the compiler.
struct HexPairs {
    char pair[256][2];
    constexpr HexPairs() : pair()
    {
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = kDigits[b >> 4];
            pair[b][1] = kDigits[b & 15];
        }
    }
};
constexpr HexPairs kHexPairs;

// The longest line a record writer makes: an S3 record of 16 bytes is 2 + 2 * 22 + 2.
constexpr std::size_t kMaxLine = 64;

// Writes the record lines of a text straight where they are kept: a caller's array of the
// text's exact size, or a block of a file being saved that is written out whenever the next
// line does not fit. Bytes are summed as they are written.
class RecordWriter {
public:
    // The text goes to [begin, end); flush (may be null when the room is known to suffice)
    // takes a full block and returns false when it could not be written.
    RecordWriter(char *begin, char *end, const std::function<bool(const char *, std::size_t)> &flush)
        : m_begin(begin), m_p(begin), m_end(end), m_flush(flush)
    {
    }

    // Starts a line; false when the block before it could not be written.
    bool begin(char mark)
    {
        if (std::size_t(m_end - m_p) < kMaxLine && !drain())
            return false;
        *m_p++ = mark;
        m_sum = 0;
        return true;
    }
    void digit(unsigned d) { *m_p++ = kDigits[d & 15]; }
    void byte(std::uint8_t b)
    {
        std::memcpy(m_p, kHexPairs.pair[b], 2);
        m_p += 2;
        m_sum = std::uint8_t(m_sum + b);
    }
    void bytes(const std::uint8_t *p, int n)
    {
        unsigned sum = m_sum;
        char *o = m_p;
        for (int i = 0; i < n; ++i) {
            std::memcpy(o + 2 * i, kHexPairs.pair[p[i]], 2);
            sum += p[i];
        }
        m_p = o + 2 * n;
        m_sum = std::uint8_t(sum);
    }
    // Writes the given checksum (not summed) and the line end.
    void end(std::uint8_t checksum)
    {
        std::memcpy(m_p, kHexPairs.pair[checksum], 2);
        m_p[2] = '\r';
        m_p[3] = '\n';
        m_p += 4;
    }
    void text(const char *t, std::size_t n)
    {
        if (std::size_t(m_end - m_p) < n && !drain())
            return;
        std::memcpy(m_p, t, n);
        m_p += n;
    }
    std::uint8_t sum() const { return m_sum; }
    // Writes what the block holds; false when it could not be written.
    bool drain()
    {
        if (m_p == m_begin)
            return !m_failed;
        if (!m_flush || !m_flush(m_begin, std::size_t(m_p - m_begin)))
            m_failed = true;
        m_p = m_begin;
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    std::size_t used() const { return std::size_t(m_p - m_begin); }

private:
    char *m_begin, *m_p, *m_end;
    const std::function<bool(const char *, std::size_t)> &m_flush;
    std::uint8_t m_sum = 0;
    bool m_failed = false;
};

bool hexRecord(RecordWriter &w, std::uint16_t address, std::uint8_t type, const std::uint8_t *data, int n)
{
    if (!w.begin(':'))
        return false;
    w.byte(std::uint8_t(n));
    w.byte(std::uint8_t(address >> 8));
    w.byte(std::uint8_t(address));
    w.byte(type);
    w.bytes(data, n);
    w.end(std::uint8_t(0u - w.sum()));
    return true;
}

bool hexLinearAddress(RecordWriter &w, std::uint32_t upper)
{
    const std::uint8_t v[2] = {std::uint8_t(upper >> 8), std::uint8_t(upper)};
    return hexRecord(w, 0, 0x04, v, 2);
}

constexpr char kHexEnd[] = ":00000001FF\r\n";
constexpr std::size_t kHexEndSize = sizeof kHexEnd - 1;

// S1 up to 0xFFFF, S2 up to 0xFFFFFF, else S3.
int sRecordType(std::uint32_t highest)
{
    return highest > 0xFFFFFF ? 3 : highest > 0xFFFF ? 2 : 1;
}

bool sRecord(RecordWriter &w, int type, int addressBytes, std::uint32_t address, const std::uint8_t *data, int n)
{
    if (!w.begin('S'))
        return false;
    w.digit(unsigned(type));
    w.byte(std::uint8_t(addressBytes + n + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        w.byte(std::uint8_t(address >> (8 * i)));
    w.bytes(data, n);
    w.end(std::uint8_t(255u - w.sum()));
    return true;
}

void checkSpan(std::uint32_t start, std::uint32_t length)
{
    if (std::uint64_t(start) + length > 0x100000000ull)
        throw EFileImportError(QStringLiteral("The data from address 0x%1 (%2 bytes) do not fit below 4 GiB")
                                   .arg(start, 8, 16, QLatin1Char('0'))
                                   .arg(length));
}

// The exact size of the texts: an Intel HEX data record of n bytes is 13 + 2n characters, an
// extended linear address record 17; an S-record 8 + 2 * (address bytes + n).
std::uint64_t intelHexSize(std::uint32_t start, std::uint32_t length)
{
    const std::uint64_t last = std::uint64_t(start) + length; // [start, last)
    std::uint64_t size = kHexEndSize + 2 * std::uint64_t(length);
    // Each 64 KiB segment the data touch has its address record and whole records of its own.
    std::uint64_t a = start;
    do {
        const std::uint64_t segmentEnd = std::min(last, (a | 0xFFFF) + 1);
        size += 17 + 13 * ((segmentEnd - a + 15) / 16);
        a = segmentEnd;
    } while (a < last);
    return size;
}

std::uint64_t sRecordSize(std::uint32_t length, int addressBytes)
{
    const std::uint64_t records = (std::uint64_t(length) + 15) / 16;
    return (records + 1) * (8 + 2 * std::uint64_t(addressBytes)) + 2 * std::uint64_t(length);
}

// The texts, record by record; false when a block could not be written.
bool writeIntelHex(RecordWriter &w, const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length)
{
    std::uint32_t upper = start >> 16;
    if (!hexLinearAddress(w, upper))
        return false;
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t address = start + pos;
        if ((address >> 16) != upper) {
            upper = address >> 16;
            if (!hexLinearAddress(w, upper))
                return false;
        }
        const std::uint32_t low = address & 0xFFFF;
        // Whole records up to the segment's end or the data's, whichever comes first.
        const std::uint32_t run = std::min(length - pos, 0x10000u - low);
        const std::uint8_t *p = buffer + pos;
        std::uint32_t done = 0;
        while (done < run) {
            const std::uint32_t n = std::min(16u, run - done);
            if (!hexRecord(w, std::uint16_t(low + done), 0x00, p + done, int(n)))
                return false;
            done += n;
        }
        pos += run;
    }
    w.text(kHexEnd, kHexEndSize);
    return !w.failed();
}

bool writeSRecords(RecordWriter &w, const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length)
{
    const int type = sRecordType(length > 0 ? start + length - 1 : start);
    const int addressBytes = type + 1;
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t n = std::min(16u, length - pos);
        if (!sRecord(w, type, addressBytes, start + pos, buffer + pos, int(n)))
            return false;
        pos += n;
    }
    return sRecord(w, 10 - type, addressBytes, 0, nullptr, 0) && !w.failed();
}

int sRecordAddressBytes(std::uint32_t start, std::uint32_t length)
{
    return sRecordType(length > 0 ? start + length - 1 : start) + 1;
}

// A text of known size built in place in the array returned.
QByteArray textOfSize(std::uint64_t size, const std::function<bool(RecordWriter &)> &write)
{
    if (size > std::uint64_t(std::numeric_limits<qsizetype>::max()) - kMaxLine)
        throw EFileImportError(QStringLiteral("The text of %1 bytes is too large").arg(size));
    // Room for one more line than the text, so that the last line never asks for a flush.
    QByteArray out(qsizetype(size + kMaxLine), Qt::Uninitialized);
    const std::function<bool(const char *, std::size_t)> none;
    RecordWriter w(out.data(), out.data() + out.size(), none);
    if (!write(w) || w.used() != size)
        throw EFileImportError(QStringLiteral("The text of %1 bytes could not be made").arg(size));
    out.truncate(qsizetype(size));
    return out;
}

// Saves a text made block by block: each block is written to the new file as it fills, so the
// text is never held whole.
void saveText(const QString &fileName, const std::function<bool(RecordWriter &)> &write)
{
    platform::AtomicFile file(fileName);
    if (!file.open())
        throw EPlatformError(file.errorString());
    constexpr std::size_t kBlock = std::size_t(1) << 18;
    std::unique_ptr<char[]> block(new char[kBlock]);
    const std::function<bool(const char *, std::size_t)> flush = [&file](const char *p, std::size_t n) {
        return file.write(p, n);
    };
    RecordWriter w(block.get(), block.get() + kBlock, flush);
    if (!write(w) || !w.drain() || !file.commit())
        throw EPlatformError(file.errorString());
}

} // namespace

QByteArray IntelHexText(const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length)
{
    checkSpan(start, length);
    return textOfSize(intelHexSize(start, length),
                      [&](RecordWriter &w) { return writeIntelHex(w, buffer, start, length); });
}

QByteArray SRecordText(const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length)
{
    checkSpan(start, length);
    return textOfSize(sRecordSize(length, sRecordAddressBytes(start, length)),
                      [&](RecordWriter &w) { return writeSRecords(w, buffer, start, length); });
}

namespace {

// The option records: at most two lines per entry, written to an array that grows.
QByteArray optionText(int lastIndex, const std::function<bool(RecordWriter &)> &write)
{
    const std::size_t size = std::size_t(std::max(lastIndex + 1, 0)) * 2 * kMaxLine + 2 * kMaxLine;
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const std::function<bool(const char *, std::size_t)> none;
    RecordWriter w(out.data(), out.data() + out.size(), none);
    write(w);
    out.truncate(qsizetype(w.used()));
    return out;
}

} // namespace

QByteArray OptIntelHexText(const std::uint8_t *values, const std::uint32_t *addresses, int lastIndex)
{
    return optionText(lastIndex, [&](RecordWriter &w) {
        std::uint32_t upper = 0;
        for (int i = 0; i <= lastIndex; ++i) {
            const std::uint32_t a = addresses[i];
            // Before every entry at 0x10000 or above; and back to 0 for a lower entry after one.
            if (a >= 0x10000 || upper != 0) {
                upper = a >> 16;
                hexLinearAddress(w, upper);
            }
            hexRecord(w, std::uint16_t(a & 0xFFFF), 0x00, values + i, 1);
        }
        w.text(kHexEnd, kHexEndSize);
        return true;
    });
}

QByteArray OptSRecordText(const std::uint8_t *values, const std::uint32_t *addresses, int lastIndex)
{
    std::uint32_t highest = 0;
    for (int i = 0; i <= lastIndex; ++i)
        highest = std::max(highest, addresses[i]);
    const int type = sRecordType(highest);
    return optionText(lastIndex, [&](RecordWriter &w) {
        for (int i = 0; i <= lastIndex; ++i)
            sRecord(w, type, type + 1, addresses[i], values + i, 1);
        sRecord(w, 10 - type, type + 1, 0, nullptr, 0);
        return true;
    });
}

void SaveIntelHexFile(const QString &fileName, const std::uint8_t *buffer, std::uint32_t start,
                      std::uint32_t length)
{
    checkSpan(start, length);
    saveText(fileName, [&](RecordWriter &w) { return writeIntelHex(w, buffer, start, length); });
}

void SaveSRecordFile(const QString &fileName, const std::uint8_t *buffer, std::uint32_t start,
                     std::uint32_t length)
{
    checkSpan(start, length);
    saveText(fileName, [&](RecordWriter &w) { return writeSRecords(w, buffer, start, length); });
}

void SaveOptIntelHexFile(const QString &fileName, const std::uint8_t *values,
                         const std::uint32_t *addresses, int lastIndex)
{
    platform::atomicWriteFile(fileName, OptIntelHexText(values, addresses, lastIndex));
}

void SaveOptSRecordFile(const QString &fileName, const std::uint8_t *values,
                        const std::uint32_t *addresses, int lastIndex)
{
    platform::atomicWriteFile(fileName, OptSRecordText(values, addresses, lastIndex));
}

// ---------------------------------------------------------------- joining

namespace {

QList<QByteArray> textLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype p = 0;
    const qsizetype n = text.size();
    while (p < n) {
        qsizetype e = p;
        while (e < n && text[e] != '\n' && text[e] != '\r')
            ++e;
        if (e > p)
            lines.append(text.mid(p, e - p));
        p = e;
        if (p < n && text[p] == '\r' && p + 1 < n && text[p + 1] == '\n')
            ++p;
        if (p < n)
            ++p;
    }
    return lines;
}

} // namespace

bool AppendHexFileBody(const QString &outputFile, const QString &firstFile, const QString &secondFile)
{
    const QByteArray first = ReadWholeFile(firstFile);
    const QByteArray second = ReadWholeFile(secondFile);
    hexrec::TRecordFormat format{};
    const bool known = RecordFormatOf(firstFile, format);
    const bool hex = known && format == hexrec::TRecordFormat::IntelHex;
    const bool srec = known && format == hexrec::TRecordFormat::SRecord;
    QByteArray out;
    out.reserve(first.size() + second.size() + 16);
    for (const QByteArray &line : textLines(first)) {
        if (hex && line == ":00000001FF")
            break;
        if (srec && (line.startsWith("S7") || line.startsWith("S8") || line.startsWith("S9")))
            break;
        out += line;
        out += "\r\n";
    }
    for (const QByteArray &line : textLines(second)) {
        out += line;
        out += "\r\n";
    }
    platform::atomicWriteFile(outputFile, out);
    return true;
}

// ---------------------------------------------------------------- raw files

std::int64_t ReadFileToBuffer(const QString &fileName, std::uint8_t *buffer, std::int64_t maxLength)
{
    QFile f;
    OpenDataFile(f, fileName, 0);  // a regular file: its size is known and the read ends
    const std::int64_t size = f.size();
    const std::int64_t want = std::max<std::int64_t>(0, std::min(size, maxLength));
    std::int64_t got = 0;
    while (got < want) {
        const qint64 r = f.read(reinterpret_cast<char *>(buffer) + got, want - got);
        if (r <= 0)
            throw EInOutError(QString::fromLatin1(importmsg::CannotOpen).arg(fileName, f.errorString()));
        got += r;
    }
    return size;
}

void WriteBufferToFile(const QString &fileName, const std::uint8_t *buffer, std::int64_t length)
{
    // A negative length would make the byte array read the buffer up to a zero byte.
    if (length < 0)
        throw EFileImportError(QStringLiteral("Invalid length %1 for file \"%2\"").arg(length).arg(fileName));
    platform::atomicWriteFile(fileName,
                              QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length)));
}

QDateTime GetFileDateTime(const QString &fileName, int kind)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return {};
    struct statx_timestamp ts = sx.stx_mtime;
    if (kind == 0)
        ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    else if (kind == 2)
        ts = sx.stx_atime;
    // Local time, seconds in two-second steps as the packed date-and-time form keeps them.
    QDateTime t = QDateTime::fromSecsSinceEpoch(ts.tv_sec).toLocalTime();
    const QTime tm = t.time();
    t.setTime(QTime(tm.hour(), tm.minute(), tm.second() & ~1));
    return t;
}
