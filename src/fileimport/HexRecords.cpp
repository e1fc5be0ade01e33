#include "HexRecords.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace hexrec {

namespace {

constexpr std::array<std::int8_t, 256> makeHexTable()
{
    std::array<std::int8_t, 256> t{};
    for (auto &v : t)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = std::int8_t(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = std::int8_t(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = std::int8_t(c - 'a' + 10);
    return t;
}
constexpr std::array<std::int8_t, 256> kHex = makeHexTable();

// One line of text; positions are 1-based like the record layouts are described. A number
// field that is not hexadecimal, or that runs past the end of the line, makes the line no
// record of its format.
struct Line {
    const char *s;
    int n;

    // The hexadecimal number of count characters from position pos.
    bool field(int pos, int count, std::uint32_t &v) const
    {
        if (pos < 1 || pos - 1 + count > n)
            return false;
        v = 0;
        for (int i = 0; i < count; ++i) {
            const int d = kHex[static_cast<unsigned char>(s[pos - 1 + i])];
            if (d < 0)
                return false;
            v = (v << 4) | std::uint32_t(d);
        }
        return true;
    }

    // count bytes (two characters each) from position pos into out, and their 8-bit sum.
    bool bytes(int pos, int count, std::uint8_t *out, std::uint8_t &sum) const
    {
        if (pos < 1 || pos - 1 + 2 * count > n)
            return false;
        sum = 0;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(s + pos - 1);
        for (int i = 0; i < count; ++i) {
            const int hi = kHex[p[2 * i]];
            const int lo = kHex[p[2 * i + 1]];
            if ((hi | lo) < 0)
                return false;
            const std::uint8_t b = std::uint8_t((hi << 4) | lo);
            out[i] = b;
            sum = std::uint8_t(sum + b);
        }
        return true;
    }
};

struct HexState {
    std::uint32_t &base;
    bool &segmented;
    std::uint64_t &dataBytes;
    std::uint8_t buf[260];
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\x1A';
}

// Only blanks after position pos (1-based) of the line.
bool restIsBlank(const Line &line, int pos)
{
    for (int i = pos - 1; i < line.n; ++i) {
        if (!isBlank(line.s[i]))
            return false;
    }
    return true;
}

// Hands length bytes at address to the sink, split where the address runs past 0xFFFFFFFF
// (the rest goes on at 0).
int deliver(IRecordSink &sink, HexState &st, std::uint32_t address, const std::uint8_t *data, int length)
{
    st.dataBytes += std::uint64_t(length);
    const std::uint64_t room = std::uint64_t(1) << 32;
    if (length > 0 && std::uint64_t(address) + std::uint64_t(length) > room) {
        const int first = int(room - address);
        if (const int r = sink.data(address, data, first); r != 0)
            return r;
        return sink.data(0, data + first, length - first);
    }
    return sink.data(address, data, length);
}

int intelHexLine(const Line &line, IRecordSink &sink, HexState &st)
{
    if (line.s[0] != ':')
        return kFormat;
    std::uint32_t type = 0, length = 0, checksum = 0;
    std::uint8_t sum = 0;
    // Length, address high and low, type and the data bytes are summed; then the checksum.
    if (!line.field(8, 2, type) || !line.field(2, 2, length) || !line.bytes(2, int(length) + 4, st.buf, sum)
        || !line.field(2 * int(length) + 10, 2, checksum))
        return kFormat;
    if (std::uint8_t(0u - sum) != checksum)
        return kChecksum;
    if (!restIsBlank(line, 2 * int(length) + 12))
        return kFormat;
    const std::uint8_t *data = st.buf + 4;
    switch (type) {
    case 0x00: {
        const std::uint32_t offset = (std::uint32_t(st.buf[1]) << 8) | st.buf[2];
        if (st.segmented && offset + length > 0x10000u) {
            // The offset wraps within the segment.
            const int first = int(0x10000u - offset);
            if (const int r = deliver(sink, st, st.base + offset, data, first); r != 0)
                return r;
            return deliver(sink, st, st.base, data + first, int(length) - first);
        }
        return deliver(sink, st, st.base + offset, data, int(length));
    }
    case 0x01:
        return kEnd;
    case 0x02:
    case 0x04: {
        // An address record holds exactly one 16-bit value; the latest one gives the base.
        if (length != 2)
            return kFormat;
        const std::uint32_t v = (std::uint32_t(data[0]) << 8) | data[1];
        st.segmented = type == 0x02;
        st.base = st.segmented ? v << 4 : v << 16;
        return 0;
    }
    default:
        return 0;
    }
}

int sRecordLine(const Line &line, IRecordSink &sink, HexState &st)
{
    if (line.s[0] != 's' && line.s[0] != 'S')
        return kFormat;
    std::uint32_t type = 0, countField = 0, checksum = 0;
    std::uint8_t sum = 0;
    // The count byte and the count - 1 bytes it covers before the checksum.
    if (!line.field(2, 1, type) || !line.field(3, 2, countField) || !line.bytes(3, int(countField), st.buf, sum)
        || !line.field(2 * int(countField) + 3, 2, checksum))
        return kFormat;
    const int count = int(countField);
    if (std::uint8_t(255u - sum) != checksum)
        return kChecksum;
    if (!restIsBlank(line, 2 * count + 5))
        return kFormat;
    const int addressBytes = int(type) + 1;
    switch (type) {
    case 1:
    case 2:
    case 3: {
        const int length = count - 1 - addressBytes;
        if (length < 0)
            return kFormat;  // the count does not even cover the address
        std::uint32_t address = 0;
        for (int i = 0; i < addressBytes; ++i)
            address = (address << 8) | st.buf[1 + i];
        return deliver(sink, st, address, st.buf + 1 + addressBytes, length);
    }
    case 7:
    case 8:
    case 9:
        return kEnd;
    default:
        return 0;
    }
}

} // namespace

TRecordParser::TRecordParser(TRecordFormat format, IRecordSink &sink, int &lineNumber)
    : m_format(format), m_sink(sink), m_lineNumber(lineNumber)
{
}

int TRecordParser::feed(const char *p, const char *const end, bool last, const char **rest)
{
    HexState st{m_base, m_segmented, m_dataBytes, {}};
    // The end of the parse: a file that held no data byte is no data file.
    auto finished = [&] { return m_dataBytes > 0 ? kEnd : kNoData; };
    // The next LF is looked up once and kept until the parse passes it, so that files with
    // CR-only line ends do not make every line search the rest of the text.
    const char *nextLf = nullptr;
    auto lineEnd = [&](const char *from) {
        if (nextLf == nullptr || nextLf < from) {
            const void *lf = std::memchr(from, '\n', std::size_t(end - from));
            nextLf = lf ? static_cast<const char *>(lf) : end;
        }
        const void *cr = std::memchr(from, '\r', std::size_t(nextLf - from));
        return cr ? static_cast<const char *>(cr) : nextLf;
    };
    while (p < end) {
        // Line ends: CR LF, LF or CR. Empty lines are skipped, never taken as the end.
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p + 1 == end && !last)
                break;  // perhaps the CR of a CR LF pair split between two pieces
            if (*p == '\r' && p + 1 < end && p[1] == '\n')
                ++p;
            ++p;
            ++m_lineNumber;
            continue;
        }
        if (m_afterEofMark) {
            // After the end-of-file character only blanks: records there would be lost.
            if (!isBlank(*p)) {
                ++m_lineNumber;
                return kFormat;
            }
            ++p;
            continue;
        }
        if (*p == '\x1A') {
            m_afterEofMark = true;
            ++p;
            continue;
        }
        const char *e = lineEnd(p);
        if (e - p > kMaxLineLength) {
            // Longer than any record: never buffered to its end.
            ++m_lineNumber;
            return kFormat;
        }
        if (!last && (e == end || (*e == '\r' && e + 1 == end)))
            break;  // the line goes on in the next piece
        ++m_lineNumber;
        const Line line{p, int(e - p)};
        const int r = m_format == TRecordFormat::IntelHex ? intelHexLine(line, m_sink, st)
                                                          : sRecordLine(line, m_sink, st);
        if (r == kEnd)
            return finished();
        if (r != 0)
            return r;
        p = e;
        if (p < end) {
            if (*p == '\r' && p + 1 < end && p[1] == '\n')
                ++p;
            ++p;
        }
    }
    if (rest)
        *rest = p;
    return last ? finished() : 0;
}

int ParseRecords(TRecordFormat format, std::span<const char> text, IRecordSink &sink,
                 int &lineNumber)
{
    lineNumber = 0;
    TRecordParser parser(format, sink, lineNumber);
    return parser.feed(text.data(), text.data() + text.size(), true, nullptr);
}

} // namespace hexrec
