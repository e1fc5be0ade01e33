#include "DataFileWriters.h"

#include "DataImport.h"
#include "FileImportError.h"
#include "platform/AtomicSave.h"

#include <QFile>
#include <QList>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Builds record lines: bytes are summed as they are written.
class LineWriter {
public:
    explicit LineWriter(QByteArray &out) : m_out(out) {}

    void begin(char mark)
    {
        m_pos = 0;
        m_line[m_pos++] = mark;
        m_sum = 0;
    }
    void digit(unsigned d) { m_line[m_pos++] = kDigits[d & 15]; }
    void byte(std::uint8_t b)
    {
        m_line[m_pos++] = kDigits[b >> 4];
        m_line[m_pos++] = kDigits[b & 15];
        m_sum = std::uint8_t(m_sum + b);
    }
    void bytes(const std::uint8_t *p, int n)
    {
        for (int i = 0; i < n; ++i)
            byte(p[i]);
    }
    // Writes the given checksum (not summed) and the line end.
    void end(std::uint8_t checksum)
    {
        m_line[m_pos++] = kDigits[checksum >> 4];
        m_line[m_pos++] = kDigits[checksum & 15];
        m_line[m_pos++] = '\r';
        m_line[m_pos++] = '\n';
        m_out.append(m_line, m_pos);
    }
    std::uint8_t sum() const { return m_sum; }

private:
    QByteArray &m_out;
    char m_line[600];
    int m_pos = 0;
    std::uint8_t m_sum = 0;
};

void hexRecord(LineWriter &w, std::uint16_t address, std::uint8_t type, const std::uint8_t *data, int n)
{
    w.begin(':');
    w.byte(std::uint8_t(n));
    w.byte(std::uint8_t(address >> 8));
    w.byte(std::uint8_t(address));
    w.byte(type);
    w.bytes(data, n);
    w.end(std::uint8_t(0u - w.sum()));
}

void hexLinearAddress(LineWriter &w, std::uint32_t upper)
{
    const std::uint8_t v[2] = {std::uint8_t(upper >> 8), std::uint8_t(upper)};
    hexRecord(w, 0, 0x04, v, 2);
}

const QByteArray kHexEnd = QByteArrayLiteral(":00000001FF\r\n");

// S1 up to 0xFFFF, S2 up to 0xFFFFFF, else S3.
int sRecordType(std::uint32_t highest)
{
    return highest > 0xFFFFFF ? 3 : highest > 0xFFFF ? 2 : 1;
}

void sRecord(LineWriter &w, int type, int addressBytes, std::uint32_t address, const std::uint8_t *data, int n)
{
    w.begin('S');
    w.digit(unsigned(type));
    w.byte(std::uint8_t(addressBytes + n + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        w.byte(std::uint8_t(address >> (8 * i)));
    w.bytes(data, n);
    w.end(std::uint8_t(255u - w.sum()));
}

void checkSpan(std::uint32_t start, std::uint32_t length)
{
    if (std::uint64_t(start) + length > 0x100000000ull)
        throw EFileImportError(QStringLiteral("The data from address 0x%1 (%2 bytes) do not fit below 4 GiB")
                                   .arg(start, 8, 16, QLatin1Char('0'))
                                   .arg(length));
}

} // namespace

QByteArray IntelHexText(const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length)
{
    checkSpan(start, length);
    QByteArray out;
    out.reserve(qsizetype(length / 16 + 1) * 45 + (length >> 16) * 17 + 64);
    LineWriter w(out);
    std::uint32_t upper = start >> 16;
    hexLinearAddress(w, upper);
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t address = start + pos;
        if ((address >> 16) != upper) {
            upper = address >> 16;
            hexLinearAddress(w, upper);
        }
        const std::uint32_t low = address & 0xFFFF;
        const std::uint32_t n = std::min({16u, length - pos, 0x10000u - low});
        hexRecord(w, std::uint16_t(low), 0x00, buffer + pos, int(n));
        pos += n;
    }
    out.append(kHexEnd);
    return out;
}

QByteArray SRecordText(const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length)
{
    checkSpan(start, length);
    const int type = sRecordType(length > 0 ? start + length - 1 : start);
    const int addressBytes = type + 1;
    QByteArray out;
    out.reserve(qsizetype(length / 16 + 1) * (46 + 2 * addressBytes) + 64);
    LineWriter w(out);
    std::uint32_t pos = 0;
    while (pos < length) {
        const std::uint32_t n = std::min(16u, length - pos);
        sRecord(w, type, addressBytes, start + pos, buffer + pos, int(n));
        pos += n;
    }
    sRecord(w, 10 - type, addressBytes, 0, nullptr, 0);
    return out;
}

QByteArray OptIntelHexText(const std::uint8_t *values, const std::uint32_t *addresses, int lastIndex)
{
    QByteArray out;
    LineWriter w(out);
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
    out.append(kHexEnd);
    return out;
}

QByteArray OptSRecordText(const std::uint8_t *values, const std::uint32_t *addresses, int lastIndex)
{
    std::uint32_t highest = 0;
    for (int i = 0; i <= lastIndex; ++i)
        highest = std::max(highest, addresses[i]);
    const int type = sRecordType(highest);
    QByteArray out;
    LineWriter w(out);
    for (int i = 0; i <= lastIndex; ++i)
        sRecord(w, type, type + 1, addresses[i], values + i, 1);
    sRecord(w, 10 - type, type + 1, 0, nullptr, 0);
    return out;
}

void SaveIntelHexFile(const QString &fileName, const std::uint8_t *buffer, std::uint32_t start,
                      std::uint32_t length)
{
    platform::atomicWriteFile(fileName, IntelHexText(buffer, start, length));
}

void SaveSRecordFile(const QString &fileName, const std::uint8_t *buffer, std::uint32_t start,
                     std::uint32_t length)
{
    platform::atomicWriteFile(fileName, SRecordText(buffer, start, length));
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
