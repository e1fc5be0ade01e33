#include "ProjectState.h"

#include "platform/HexDigit.h"
#include "platform/MemoryAdvice.h"
#include "platform/ParallelFor.h"

#include <deque>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PQRSW_HEX_AVX2 1
#include <immintrin.h>
#endif

namespace project {

namespace {

constexpr int kSheet = 0;

[[noreturn]] void damaged(int col, int row, const QString &what)
{
    throw EProjectDamaged(QStringLiteral("单元格 %1: %2").arg(CellName(col, row), what));
}

using platform::hexDigit;

#ifdef __SSE2__
// 16 characters as bytes: 8-bit characters as they are, 16-bit ones above 255 as a byte that
// is no hex digit (the pack saturates them to 0 or FF).
inline __m128i load16(const char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline __m128i load16(const char16_t *p)
{
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)));
}

// The digit values of 16 characters; ok is cleared when one of them is no hex digit.
inline __m128i digitValues(__m128i c, bool &ok)
{
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
        ok = false;
    return _mm_or_si128(_mm_and_si128(isDigit, d),
                        _mm_and_si128(isLetter, _mm_add_epi8(l, _mm_set1_epi8(10))));
}

// Pairs of digit values (high first) as bytes, in the low byte of each 16-bit lane.
inline __m128i pairBytes(__m128i v)
{
    return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(v, 4), _mm_srli_epi16(v, 8)), _mm_set1_epi16(0xFF));
}
#endif

#ifdef PQRSW_HEX_AVX2
// The digit values of 32 characters, paired (high first) into the low byte of each 16-bit
// lane; the lanes of digits are cleared where a character is no hex digit.
__attribute__((target("avx2"))) inline __m256i pairedValues(const char *p, __m256i &digits)
{
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    const __m256i l = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
    digits = _mm256_and_si256(digits, _mm256_or_si256(isDigit, isLetter));
    const __m256i v = _mm256_or_si256(_mm256_and_si256(isDigit, d),
                                      _mm256_and_si256(isLetter, _mm256_add_epi8(l, _mm256_set1_epi8(10))));
    return _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(v, 4), _mm256_srli_epi16(v, 8)),
                            _mm256_set1_epi16(0xFF));
}

// 32 bytes from 64 8-bit characters at a time, where the processor has AVX2: the steps of the
// 16-byte loop below on twice the width, the bad characters gathered and looked at once at the
// end. The bytes done (whole blocks of 32); bad is set when one of their characters is no hex
// digit.
__attribute__((target("avx2"))) std::size_t decodeHexAvx2(const char *text, std::size_t count, std::uint8_t *out,
                                                          bool &bad)
{
    __m256i digits = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32, text += 64) {
        const __m256i first = pairedValues(text, digits), second = pairedValues(text + 32, digits);
        // The pack works within 128-bit halves: its 64-bit quarters are put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), packed);
    }
    bad = _mm256_movemask_epi8(digits) != -1;
    return i;
}

bool haveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

template <class Char>
bool decodeHex(const Char *text, std::size_t count, std::uint8_t *out)
{
    std::size_t i = 0;
#ifdef PQRSW_HEX_AVX2
    if constexpr (std::is_same_v<Char, char>) {
        if (count >= 32 && haveAvx2()) {
            bool bad = false;
            i = decodeHexAvx2(text, count, out, bad);
            if (bad)
                return false;
            text += 2 * i;
        }
    }
#endif
#ifdef __SSE2__
    bool ok = true;
    for (; i + 16 <= count && ok; i += 16, text += 32) {
        const __m128i a = pairBytes(digitValues(load16(text), ok));
        const __m128i b = pairBytes(digitValues(load16(text + 16), ok));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    if (!ok)
        return false;
#endif
    for (; i < count; ++i, text += 2) {
        const int hi = hexDigit(char16_t(std::make_unsigned_t<Char>(text[0])));
        const int lo = hexDigit(char16_t(std::make_unsigned_t<Char>(text[1])));
        if (hi < 0 || lo < 0)
            return false;
        out[i] = std::uint8_t(hi * 16 + lo);
    }
    return true;
}

// Reading cells: every kind with and without its default.
class Reader {
public:
    explicit Reader(const IChipWorkbook &book) : m_book(book) {}

    QString text(int col, int row) const { return m_book.GetAsString(kSheet, col, row); }

    std::int32_t integer(int col, int row) const
    {
        if (m_book.CellKind(kSheet, col, row) != TChipCellKind::Number)
            damaged(col, row, QStringLiteral("缺少该单元格或类型不符"));
        return m_book.GetAsInteger(kSheet, col, row);
    }
    bool flag(int col, int row) const { return integer(col, row) == 1; }
    bool flag(int col, int row, bool def) const { return text(col, row).isEmpty() ? def : flag(col, row); }
    int index(int col, int row, int count) const
    {
        const std::int32_t v = integer(col, row);
        if (v < -1 || v >= count)
            damaged(col, row, QStringLiteral("序号 %1 超出 0..%2").arg(v).arg(count - 1));
        return v;
    }
    int index(int col, int row, int count, int def) const
    {
        return text(col, row).isEmpty() ? def : index(col, row, count);
    }
    QString textOr(int col, int row, const QString &def) const
    {
        const QString t = text(col, row);
        return t.isEmpty() ? def : t;
    }
    std::vector<std::uint8_t> hex(int col, int row) const
    {
        auto bytes = HexBytes(text(col, row));
        if (!bytes)
            damaged(col, row, QStringLiteral("不是十六进制数据"));
        return *bytes;
    }
    // A decimal text of a 32-bit value (signed as written, or unsigned).
    std::uint32_t decimal(int col, int row) const
    {
        bool ok = false;
        const qlonglong v = text(col, row).trimmed().toLongLong(&ok, 10);
        if (!ok || v < INT32_MIN || v > qlonglong(UINT32_MAX))
            damaged(col, row, QStringLiteral("不是32位十进制数"));
        return std::uint32_t(v);
    }

private:
    const IChipWorkbook &m_book;
};

// Counts of the lists whose indexes the grid holds.
constexpr int kImages = 200;
constexpr int kIncrements = 129;
constexpr int kLpcLevels = 5;
constexpr int kKeyOperations = 8;
constexpr int kRcOperations = 8;
constexpr int kVoltages = 4;

void writeFlag(IChipWorkbook &b, int col, int row, bool on)
{
    b.SetAsInteger(kSheet, col, row, on ? 1 : 0);
}

void writeText(IChipWorkbook &b, int col, int row, const QString &text)
{
    b.SetAsString(kSheet, col, row, text);
}

// Rows of one region: rowBytes per row from row 301, the last one the remainder.
void writeRegion(IChipWorkbook &b, int col, const std::vector<std::uint8_t> &data, int rowBytes)
{
    for (std::size_t at = 0, row = kFirstDataRow; at < data.size(); at += std::size_t(rowBytes), ++row) {
        const std::size_t n = std::min(data.size() - at, std::size_t(rowBytes));
        writeText(b, col, int(row), HexText(data.data() + at, n));
    }
}

// Reads a region's rows until the first empty one; each row holds at least the bytes it must.
// Texts the workbook holds in place are decoded there, without a copy; the rows of a large
// region are looked up first and then decoded on a few threads. A damaged region reports the
// first bad row, as a reading row by row would. With wholeRows, rows that end before the
// capacity are damage too. The sums of the first used bytes and of the whole region, completed
// to its capacity with blank bytes, are taken on the way.
struct RegionSum {
    std::uint32_t used = 0, whole = 0;
};
std::vector<std::uint8_t> readRegion(const IChipWorkbook &book, int col, std::int64_t capacity, int rowBytes,
                                     std::int64_t used, std::uint8_t blank, bool wholeRows, RegionSum &sum)
{
    struct Row {
        QAnyStringView text;
        std::int64_t at, bytes;
    };
    std::vector<Row> rows;
    std::deque<QString> copies;  // texts the workbook gives only as a copy
    std::int64_t at = 0, row = kFirstDataRow, shortRow = -1, shortSize = 0;
    for (; at < capacity && row <= kLastRow; at += rowBytes, ++row) {
        std::optional<QAnyStringView> view = book.TextView(kSheet, col, int(row));
        if (!view) {
            copies.push_back(book.GetAsString(kSheet, col, int(row)));
            view = QAnyStringView(copies.back());
        }
        if (view->isEmpty()) {
            if (wholeRows)
                damaged(col, int(row), QStringLiteral("缺少数据行"));
            break;
        }
        const std::int64_t n = std::min<std::int64_t>(capacity - at, rowBytes);
        if (view->size() < 2 * n) {
            shortRow = row;
            shortSize = view->size();
            break;
        }
        rows.push_back({*view, at, n});
    }
    // Room for the whole region (the caller completes it in place), backed by huge pages where
    // the system has them: a few page faults for megabytes instead of thousands.
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(std::max<std::int64_t>(capacity, 0)));
    platform::adviseLargeFill(out.data(), out.capacity());
    out.resize(std::size_t(std::clamp<std::int64_t>(at, 0, capacity)));
    // Each part of the rows notes its first bad row; parts are in row order. Decoding waits on
    // memory more than on the processor: a thread per 256 rows, up to 8 where the machine has
    // the cores.
    // Each row is summed right after it is decoded, while its bytes are in the cache.
    std::vector<std::size_t> firstBad(rows.size() + 1, rows.size());
    std::vector<RegionSum> partSums(rows.size() + 1);
    const unsigned threads = unsigned(std::clamp<std::size_t>(rows.size() / 256, 1, 8));
    platform::parallelFor(rows.size(), 256, threads, [&](std::size_t begin, std::size_t end) {
        RegionSum part;
        for (std::size_t i = begin; i < end; ++i) {
            std::uint8_t *bytes = out.data() + rows[i].at;
            if (!HexDecode(rows[i].text, std::size_t(rows[i].bytes), bytes)) {
                firstBad[begin] = i;
                return;
            }
            const std::int64_t head = std::clamp<std::int64_t>(used - rows[i].at, 0, rows[i].bytes);
            const std::uint32_t headSum = ByteSum(bytes, std::size_t(head));
            part.used += headSum;
            part.whole += headSum + ByteSum(bytes + head, std::size_t(rows[i].bytes - head));
        }
        partSums[begin] = part;
    });
    const std::size_t bad = *std::min_element(firstBad.begin(), firstBad.end());
    // The blank bytes that complete the region count as well.
    const std::int64_t read = std::int64_t(out.size()), whole = std::max<std::int64_t>(capacity, 0);
    sum.used = std::uint32_t(std::uint64_t(std::max<std::int64_t>(used - std::min(used, read), 0)) * blank);
    sum.whole = std::uint32_t(std::uint64_t(std::max<std::int64_t>(whole - read, 0)) * blank);
    for (const RegionSum &part : partSums) {
        sum.used += part.used;
        sum.whole += part.whole;
    }
    if (bad < rows.size())
        damaged(col, kFirstDataRow + int(bad), QStringLiteral("不是十六进制数据"));
    if (shortRow >= 0)
        damaged(col, int(shortRow), QStringLiteral("数据行只有 %1 字节, 应有 %2 字节")
                                        .arg(shortSize / 2)
                                        .arg(std::min<std::int64_t>(capacity - at, rowBytes)));
    return out;
}

} // namespace

QString CellName(int col, int row)
{
    QString letters;
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

QString HexText(const std::uint8_t *bytes, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    QString t(qsizetype(2 * count), Qt::Uninitialized);
    QChar *out = t.data();
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = QLatin1Char(digits[bytes[i] >> 4]);
        *out++ = QLatin1Char(digits[bytes[i] & 15]);
    }
    return t;
}

std::optional<std::vector<std::uint8_t>> HexBytes(const QString &text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out(std::size_t(text.size() / 2));
    if (!HexDecode(text, out.size(), out.data()))
        return std::nullopt;
    return out;
}

bool HexDecode(QAnyStringView digits, std::size_t count, std::uint8_t *out)
{
    return digits.visit([count, out](auto text) {
        using View = decltype(text);
        if constexpr (std::is_same_v<View, QStringView>) {
            return std::size_t(text.size()) >= 2 * count
                   && decodeHex(reinterpret_cast<const char16_t *>(text.utf16()), count, out);
        } else if constexpr (std::is_same_v<View, QLatin1String>) {
            return std::size_t(text.size()) >= 2 * count && decodeHex(text.data(), count, out);
        } else {
            const QString wide = text.toString();  // UTF-8: never long here
            return std::size_t(wide.size()) >= 2 * count
                   && decodeHex(reinterpret_cast<const char16_t *>(wide.utf16()), count, out);
        }
    });
}

std::uint32_t ByteSum(const std::uint8_t *bytes, std::size_t count)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
#ifdef __SSE2__
    // 16 bytes at a time: the sums of absolute differences from zero are two 64-bit lane sums.
    __m128i lanes = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16)
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)),
                                                  _mm_setzero_si128()));
    sum = std::uint32_t(_mm_cvtsi128_si32(lanes)) + std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
#endif
    for (; i < count; ++i)
        sum += bytes[i];
    return sum;
}

namespace {

void readKeyBlock(const Reader &r, TProjectState &s)
{
    for (int line = 0; line < 12; ++line)
        s.KeyRowChecks[std::size_t(line)] = r.flag(1, 50 + line);
    s.KeyLines12To15 = !r.text(2, 50).isEmpty();
    for (int line = 0; line < 16; ++line) {
        if (line >= 12 && !s.KeyLines12To15)
            break;
        const int col = line < 12 ? 1 : 2;
        if (line >= 12)
            s.KeyRowChecks[std::size_t(line)] = r.flag(2, 50 + line - 12);
        for (int k = 0; k < 8; ++k)
            s.KeyEdits[std::size_t(k)][std::size_t(line)] = r.text(col, 62 + 12 * k + line % 12);
        for (int k = 0; k < 5; ++k)
            s.KeyOps[std::size_t(k)][std::size_t(line)] = r.index(col, 158 + 12 * k + line % 12, kKeyOperations);
    }
    for (int k = 0; k < 5; ++k)
        s.KeyOpColumns[std::size_t(k)] = r.flag(1, 219 + k);

    // The fields hold hex digits only: an operand or result has at most 2, an address 8.
    for (int k = 0; k < 8; ++k)
        for (int line = 0; line < 16; ++line) {
            const QString &t = s.KeyEdits[std::size_t(k)][std::size_t(line)];
            const int col = line < 12 ? 1 : 2;
            if (t.size() > (k == 7 ? 8 : 2))
                damaged(col, 62 + 12 * k + line % 12, QStringLiteral("十六进制位数过多"));
            for (QChar c : t)
                if (hexDigit(c.unicode()) < 0)
                    damaged(col, 62 + 12 * k + line % 12, QStringLiteral("不是十六进制数"));
        }
}

} // namespace

void WriteKeyBlock(IChipWorkbook &b, const TProjectState &s)
{
    // Key algorithm: lines 0..11 in column 1, 12..15 in column 2.
    auto keyCell = [](int line, int base, int k) { return std::pair<int, int>{line < 12 ? 1 : 2, base + 12 * k + line % 12}; };
    for (int line = 0; line < 12; ++line)
        writeFlag(b, 1, 50 + line, s.KeyRowChecks[std::size_t(line)]);
    for (int line = 0; line < 12; ++line) {
        for (int k = 0; k < 8; ++k) {
            const auto [c, r] = keyCell(line, 62, k);
            writeText(b, c, r, s.KeyEdits[std::size_t(k)][std::size_t(line)]);
        }
        for (int k = 0; k < 5; ++k) {
            const auto [c, r] = keyCell(line, 158, k);
            b.SetAsInteger(kSheet, c, r, s.KeyOps[std::size_t(k)][std::size_t(line)]);
        }
    }
    for (int k = 0; k < 5; ++k)
        writeFlag(b, 1, 219 + k, s.KeyOpColumns[std::size_t(k)]);
    for (int line = 12; line < 16; ++line) {
        writeFlag(b, 2, 50 + line - 12, s.KeyRowChecks[std::size_t(line)]);
        for (int k = 0; k < 8; ++k) {
            const auto [c, r] = keyCell(line, 62, k);
            writeText(b, c, r, s.KeyEdits[std::size_t(k)][std::size_t(line)]);
        }
        for (int k = 0; k < 5; ++k) {
            const auto [c, r] = keyCell(line, 158, k);
            b.SetAsInteger(kSheet, c, r, s.KeyOps[std::size_t(k)][std::size_t(line)]);
        }
    }

}

void ReadKeyBlock(const IChipWorkbook &book, TProjectState &s)
{
    readKeyBlock(Reader(book), s);
}

void WriteGrid(IChipWorkbook &b, const TProjectState &s, const TProjectLayout &layout)
{
    if (std::int64_t(s.Flash.size()) > kMaxFlashBytes)
        throw EProjectDamaged(QStringLiteral("FLASH有 %1 字节, 超出 Excel 97 工作表所能保存的 %2 字节")
                                  .arg(s.Flash.size())
                                  .arg(kMaxFlashBytes));
    writeText(b, 1, 1, s.Model);
    writeText(b, 2, 1, s.Alias);
    b.SetAsInteger(kSheet, 3, 1, s.ImageIndex.value_or(0));
    writeText(b, 4, 1, s.Password);
    for (int n = 0; n < 15; ++n)
        writeFlag(b, 1, 2 + n, s.Steps[std::size_t(n)]);
    for (int n = 0; n < 3; ++n)
        writeFlag(b, 1 + n, 17, s.Steps[std::size_t(15 + n)]);
    writeFlag(b, 1, 18, s.HidePassword);
    writeFlag(b, 1, 19, s.SwitchImage);
    writeFlag(b, 1, 20, s.ShowFileName);
    writeFlag(b, 1, 31, s.UidAsSerial);
    writeFlag(b, 2, 31, s.SerialBigEndian);
    writeText(b, 1, 32, s.SerialAddress.value_or(QString()));
    writeText(b, 1, 33, s.SerialValue);
    b.SetAsInteger(kSheet, 1, 34, s.SerialIncrement);
    writeFlag(b, 2, 34, s.AutoAssign);
    writeText(b, 3, 34, s.CascadeCount);
    writeText(b, 4, 34, s.CascadePosition);
    for (int i = 0; i < layout.OptionCount && i < int(s.OptionBytes.size()); ++i)
        writeText(b, 1 + i, 35, HexText(&s.OptionBytes[std::size_t(i)], 1));
    writeText(b, 1, 36, s.FlashPath);
    writeText(b, 1, 37, s.EepromPath);
    writeText(b, 1, 38, s.OtpromPath);
    writeText(b, 1, 39, s.UicrHex.value_or(QString()));
    writeText(b, 2, 39, s.AuxHex.value_or(QString()));
    b.SetAsInteger(kSheet, 1, 40, s.LpcLevel);
    writeText(b, 1, 41, s.Hc32Code);

    WriteKeyBlock(b, s);

    for (int k = 0; k < 5; ++k)
        b.SetAsInteger(kSheet, 3, 50 + k, s.AvrRcCombos[std::size_t(k)]);
    for (int k = 0; k < 3; ++k)
        writeText(b, 3, 55 + k, s.AvrRcEdits[std::size_t(k)]);
    writeText(b, 3, 58, s.AvrRcAddress);
    writeText(b, 3, 59, s.AvrFuse1);
    writeText(b, 3, 60, s.AvrFuse2);
    writeText(b, 3, 61, s.AvrLock);
    b.SetAsInteger(kSheet, 3, 62, s.AvrSerialSpace);
    b.SetAsInteger(kSheet, 1, 224, s.ExternalKeyDevice ? 1 : 0);

    if (layout.OtpAreas && s.OtpAreas)
        for (int i = 0; i < 17; ++i)
            writeFlag(b, 1, 228 + i, (*s.OtpAreas)[std::size_t(i)]);
    if (s.PageMask)
        writeText(b, 1, 247, HexText(s.PageMask->data(), s.PageMask->size()));
    if (layout.Cc25 && s.TiccLockBits)
        writeText(b, 1, 248, HexText(s.TiccLockBits->data(), s.TiccLockBits->size()));
    b.SetAsInteger(kSheet, 1, 250, s.Voltage);
    writeFlag(b, 1, 251, s.AutoProgram);
    for (int c = 0; c < 4; ++c) {
        writeFlag(b, 1, 252 + c, s.Channels[std::size_t(c)]);
        writeFlag(b, 1, 256 + c, s.DataUpdate[std::size_t(c)]);
    }
    writeText(b, 1, 260, s.CountLimit);
    writeFlag(b, 1, 261, s.SwdEncryption);
    writeFlag(b, 1, 262, s.Socket);
    for (int k = 0; k < 3; ++k) {
        writeFlag(b, 1, 270 + k, s.FillEnabled[std::size_t(k)]);
        writeText(b, 2, 270 + k, s.FillAddresses[std::size_t(2 * k)]);
        writeText(b, 3, 270 + k, s.FillAddresses[std::size_t(2 * k + 1)]);
    }

    // The data block: the first seven figures as signed 32-bit decimals, the whole-region sums
    // unsigned.
    const std::uint32_t optionSum = ByteSum(s.OptionBytes.data(), std::min<std::size_t>(s.OptionBytes.size(), std::size_t(std::max(layout.OptionCount, 0))));
    const std::uint32_t figures[7] = {s.FlashUsed, s.FlashChecksum, s.EepromUsed, s.EepromChecksum,
                                      optionSum, s.OtpromUsed, s.OtpromChecksum};
    for (int k = 0; k < 7; ++k)
        writeText(b, 1 + k, 300, QString::number(std::int32_t(figures[k])));
    writeText(b, 8, 300, QString::number(ByteSum(s.Flash.data(), s.Flash.size())));
    writeText(b, 9, 300, QString::number(ByteSum(s.Eeprom.data(), s.Eeprom.size())));
    writeText(b, 10, 300, QString::number(ByteSum(s.Otprom.data(), s.Otprom.size())));
    writeRegion(b, 1, s.Flash, kFlashRowBytes);
    writeRegion(b, 2, s.Eeprom, kSmallRowBytes);
    writeRegion(b, 3, s.Otprom, kSmallRowBytes);
    writeText(b, 4, 305, s.Description);
}

TProjectState ReadGrid(const IChipWorkbook &book, const TProjectLayout &layout)
{
    TRegionSums sums;
    return ReadGrid(book, layout, 0xFF, sums);
}

namespace {

// Runs one field's reading. Read whole (problems null), a damaged cell ends the reading; read
// cell by cell, the field keeps its default and the reason is noted.
template <class F>
bool field(QStringList *problems, F &&read)
{
    if (problems == nullptr) {
        read();
        return true;
    }
    try {
        read();
        return true;
    } catch (const EProjectDamaged &e) {
        problems->append(e.reason());
        return false;
    }
}

// An address field of the window: empty, or at most 8 hex digits.
bool addressText(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() > 8)
        return false;
    for (QChar c : t)
        if (hexDigit(c.unicode()) < 0)
            return false;
    return true;
}

// A cascade field: a count of programmers from 1 to 32.
bool cascadeText(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok && n >= 1 && n <= 32;
}

TProjectState readGrid(const IChipWorkbook &book, const TProjectLayout &layout, std::uint8_t blank,
                       TRegionSums &sums, QStringList *problems)
{
    const Reader r(book);
    TProjectState s;
    s.Model = r.text(1, 1);
    s.Alias = r.text(2, 1);
    field(problems, [&] {
        if (!r.text(3, 1).isEmpty())
            s.ImageIndex = r.index(3, 1, kImages);
    });
    s.Password = r.text(4, 1);
    for (int n = 0; n < 15; ++n)
        field(problems, [&] { s.Steps[std::size_t(n)] = r.flag(1, 2 + n); });
    for (int n = 0; n < 3; ++n)
        field(problems, [&] { s.Steps[std::size_t(15 + n)] = r.flag(1 + n, 17, false); });
    field(problems, [&] { s.HidePassword = r.flag(1, 18, false); });
    field(problems, [&] { s.SwitchImage = r.flag(1, 19, true); });
    field(problems, [&] { s.ShowFileName = r.flag(1, 20, false); });
    field(problems, [&] { s.UidAsSerial = r.flag(1, 31); });
    field(problems, [&] { s.SerialBigEndian = r.flag(2, 31, true); });
    field(problems, [&] {
        const QString t = r.text(1, 32);
        if (!addressText(t))
            damaged(1, 32, QStringLiteral("序列号写入地址不是8位以内的十六进制数"));
        s.SerialAddress = t;
    });
    s.SerialValue = r.text(1, 33);
    field(problems, [&] { s.SerialIncrement = r.index(1, 34, kIncrements); });
    field(problems, [&] { s.AutoAssign = r.flag(2, 34, true); });
    // The cascade count and position; the increment above is kept whatever they hold.
    for (auto [col, target] : {std::pair{3, &s.CascadeCount}, std::pair{4, &s.CascadePosition}}) {
        field(problems, [&, col = col, target = target] {
            const QString t = r.textOr(col, 34, QStringLiteral("1"));
            if (!cascadeText(t))
                damaged(col, 34, col == 3 ? QStringLiteral("级联台数不是1到32之间的数") : QStringLiteral("本机级联序号不是1到32之间的数"));
            *target = t;
        });
    }
    // The option bytes are one setting: a byte that cannot be read leaves them all out.
    s.OptionBytes.assign(std::size_t(layout.Data ? std::max(layout.OptionCount, 0) : 0), 0);
    const bool optionsOk = field(problems, [&] {
        try {
            for (std::size_t i = 0; i < s.OptionBytes.size(); ++i) {
                const QString t = r.text(1 + int(i), 35);
                if (t.isEmpty())
                    continue;
                const auto b = HexBytes(t.left(2));
                if (!b || b->size() != 1)
                    damaged(1 + int(i), 35, QStringLiteral("不是十六进制字节"));
                s.OptionBytes[i] = (*b)[0];
            }
        } catch (const EProjectDamaged &e) {
            if (problems == nullptr)
                throw;
            throw EProjectDamaged(QStringLiteral("选项字节未恢复, ") + e.reason());
        }
    });
    s.FlashPath = r.text(1, 36);
    s.EepromPath = r.text(1, 37);
    s.OtpromPath = r.text(1, 38);
    for (auto [col, target] : {std::pair{1, &s.UicrHex}, std::pair{2, &s.AuxHex}}) {
        field(problems, [&, col = col, target = target] {
            const QString t = r.text(col, 39);
            if (t.isEmpty())
                return;
            // Pairs beyond the array are not read; each pair present must be hexadecimal.
            if (!HexBytes(t.left(t.size() & ~1)))
                damaged(col, 39, QStringLiteral("不是十六进制数据"));
            *target = t;
        });
    }
    field(problems, [&] { s.LpcLevel = r.index(1, 40, kLpcLevels, 3); });
    s.Hc32Code = r.textOr(1, 41, QStringLiteral("FFFFFFFFFFFFFFFFFFFFFFFF"));

    if (problems == nullptr) {
        readKeyBlock(r, s);
    } else {
        // The key block is one setting: damaged anywhere, it keeps its defaults whole.
        TProjectState keys = s;
        field(problems, [&] {
            readKeyBlock(r, keys);
            s = std::move(keys);
        });
    }

    for (int k = 0; k < 5; ++k)
        field(problems, [&] { s.AvrRcCombos[std::size_t(k)] = r.index(3, 50 + k, k == 4 ? 2 : kRcOperations, 0); });
    for (int k = 0; k < 3; ++k)
        s.AvrRcEdits[std::size_t(k)] = r.textOr(3, 55 + k, QStringLiteral("00"));
    s.AvrRcAddress = r.text(3, 58);
    s.AvrFuse1 = r.textOr(3, 59, QStringLiteral("FFFF"));
    s.AvrFuse2 = r.textOr(3, 60, QStringLiteral("FFFF"));
    s.AvrLock = r.textOr(3, 61, QStringLiteral("FF"));
    field(problems, [&] { s.AvrSerialSpace = r.index(3, 62, 2, 0); });
    field(problems, [&] { s.ExternalKeyDevice = !r.text(1, 224).isEmpty() && r.integer(1, 224) == 1; });

    if (layout.OtpAreas) {
        std::array<bool, 17> areas;
        areas.fill(true);
        for (int i = 0; i < 17; ++i)
            field(problems, [&] { areas[std::size_t(i)] = r.flag(1, 228 + i, true); });
        s.OtpAreas = areas;
    }
    field(problems, [&] {
        if (!r.text(1, 247).isEmpty())
            s.PageMask = r.hex(1, 247);
    });
    field(problems, [&] {
        if (!layout.Cc25 || r.text(1, 248).isEmpty())
            return;
        const std::vector<std::uint8_t> bits = r.hex(1, 248);
        if (bits.size() < 16)
            damaged(1, 248, QStringLiteral("锁定位只有 %1 字节, 应有 16 字节").arg(bits.size()));
        std::array<std::uint8_t, 16> lock{};
        std::copy_n(bits.begin(), 16, lock.begin());
        s.TiccLockBits = lock;
    });
    field(problems, [&] { s.Voltage = r.index(1, 250, kVoltages, 0); });
    field(problems, [&] { s.AutoProgram = r.flag(1, 251, true); });
    for (int c = 0; c < 4; ++c) {
        field(problems, [&] { s.Channels[std::size_t(c)] = r.flag(1, 252 + c, true); });
        field(problems, [&] { s.DataUpdate[std::size_t(c)] = r.flag(1, 256 + c, true); });
    }
    s.CountLimit = r.textOr(1, 260, QStringLiteral("10000000"));
    field(problems, [&] { s.SwdEncryption = r.flag(1, 261, true); });
    field(problems, [&] { s.Socket = r.flag(1, 262, true); });
    for (int k = 0; k < 3; ++k) {
        field(problems, [&] { s.FillEnabled[std::size_t(k)] = r.flag(1, 270 + k, false); });
        for (int end = 0; end < 2; ++end)
            field(problems, [&] {
                const QString t = r.text(2 + end, 270 + k);
                if (!addressText(t))
                    damaged(2 + end, 270 + k, QStringLiteral("随机填充地址不是8位以内的十六进制数"));
                s.FillAddresses[std::size_t(2 * k + end)] = t;
            });
    }

    const bool cellByCell = problems != nullptr;
    QString *paths[3] = {&s.FlashPath, &s.EepromPath, &s.OtpromPath};
    if (!layout.Data) {
        // No chip to hold them: the option bytes and the data stay out, and the files they came
        // from are not named.
        s.OptionBytes.clear();
        for (QString *path : paths)
            path->clear();
        return s;
    }
    s.HasData = !r.text(1, 300).isEmpty();
    if (!s.HasData) {
        if (cellByCell) {
            // The settings file always has its data block: without it nothing of the data or
            // the option bytes can be told whole.
            problems->append(QStringLiteral("单元格 %1: 没有数据区, 选项字节和数据未恢复").arg(CellName(1, 300)));
            s.OptionBytes.clear();
            for (QString *path : paths)
                path->clear();
        }
        return s;
    }
    std::uint32_t *figures[10] = {&s.FlashUsed, &s.FlashChecksum, &s.EepromUsed, &s.EepromChecksum,
                                  &s.OptionChecksum, &s.OtpromUsed, &s.OtpromChecksum, &s.FlashSum,
                                  &s.EepromSum, &s.OtpromSum};
    // A figure that cannot be read is counted with what it was to confirm.
    QString figureDamage[10];
    for (int k = 0; k < 10; ++k) {
        try {
            *figures[k] = r.decimal(1 + k, 300);
        } catch (const EProjectDamaged &e) {
            if (!cellByCell)
                throw;
            figureDamage[k] = e.reason();
        }
    }
    struct Region {
        std::uint32_t *used, *checksum, *whole;
        std::int64_t capacity;
        int usedCol, sumCol, wholeCol, dataCol, rowBytes;
        std::vector<std::uint8_t> *data;
    };
    const Region regions[3] = {
        {&s.FlashUsed, &s.FlashChecksum, &s.FlashSum, layout.FlashSize, 1, 2, 8, 1, kFlashRowBytes, &s.Flash},
        {&s.EepromUsed, &s.EepromChecksum, &s.EepromSum, layout.EepromSize, 3, 4, 9, 2, kSmallRowBytes, &s.Eeprom},
        {&s.OtpromUsed, &s.OtpromChecksum, &s.OtpromSum, layout.OtpromSize, 6, 7, 10, 3, kSmallRowBytes, &s.Otprom}};
    static const char *const names[3] = {"FLASH", "EEPROM", "OTPROM"};
    for (int k = 0; k < 3; ++k) {
        const Region &g = regions[k];
        RegionSum sum;
        // A region not restored: blank, none of its bytes used, no file named.
        auto drop = [&] {
            g.data->clear();
            *g.used = 0;
            *g.checksum = 0;
            sum.used = 0;
            sum.whole = std::uint32_t(std::uint64_t(std::max<std::int64_t>(g.capacity, 0)) * blank);
            paths[k]->clear();
        };
        const bool read = field(problems, [&] {
            try {
                for (int col : {g.usedCol, g.sumCol, g.wholeCol})
                    if (!figureDamage[col - 1].isEmpty())
                        throw EProjectDamaged(figureDamage[col - 1]);
                if (std::int32_t(*g.used) < 0 || std::int64_t(*g.used) > g.capacity)
                    damaged(g.usedCol, 300, QStringLiteral("已用长度 %1 超出 %2 字节的区域")
                                                .arg(std::int32_t(*g.used))
                                                .arg(g.capacity));
                *g.data = readRegion(book, g.dataCol, g.capacity, g.rowBytes, *g.used, blank, cellByCell, sum);
                if (cellByCell && (sum.used != *g.checksum || sum.whole != *g.whole))
                    throw EProjectDamaged(QStringLiteral("数据与校验和(单元格 %1, %2)不符")
                                              .arg(CellName(g.sumCol, 300), CellName(g.wholeCol, 300)));
            } catch (const EProjectDamaged &e) {
                drop();
                if (!cellByCell)
                    throw;
                throw EProjectDamaged(QStringLiteral("%1数据及其文件路径未恢复, %2").arg(QLatin1String(names[k]), e.reason()));
            }
        });
        if (!read)
            drop();
        sums.Used[std::size_t(k)] = sum.used;
        sums.Whole[std::size_t(k)] = sum.whole;
    }
    if (cellByCell) {
        // The option bytes are restored only with a sum that agrees with them.
        if (!optionsOk) {
            s.OptionBytes.clear();  // its cell is counted already
        } else if (!figureDamage[4].isEmpty()) {
            s.OptionBytes.clear();
            problems->append(QStringLiteral("选项字节未恢复, ") + figureDamage[4]);
        } else if (ByteSum(s.OptionBytes.data(), s.OptionBytes.size()) != s.OptionChecksum) {
            s.OptionBytes.clear();
            problems->append(QStringLiteral("选项字节未恢复, 选项字节与校验和(单元格 %1)不符").arg(CellName(5, 300)));
        }
    }
    s.Description = r.text(4, 305);
    return s;
}

} // namespace

TProjectState ReadGrid(const IChipWorkbook &book, const TProjectLayout &layout, std::uint8_t blank,
                       TRegionSums &sums)
{
    return readGrid(book, layout, blank, sums, nullptr);
}

TProjectState ReadGridCellByCell(const IChipWorkbook &book, const TProjectLayout &layout, std::uint8_t blank,
                                 TRegionSums &sums, QStringList &problems)
{
    return readGrid(book, layout, blank, sums, &problems);
}

bool IntegrityOk(const TProjectState &s, const std::vector<std::uint8_t> &flash,
                 const std::vector<std::uint8_t> &eeprom, const std::vector<std::uint8_t> &otprom)
{
    if (!s.HasData)
        return false;
    // One pass over each region: the sum of its used bytes, and that plus the rest.
    auto sumsMatch = [](const std::vector<std::uint8_t> &v, std::uint32_t used, std::uint32_t usedSum,
                        std::uint32_t wholeSum) {
        const std::size_t n = std::min<std::size_t>(v.size(), used);
        const std::uint32_t head = ByteSum(v.data(), n);
        return head == usedSum && head + ByteSum(v.data() + n, v.size() - n) == wholeSum;
    };
    return sumsMatch(flash, s.FlashUsed, s.FlashChecksum, s.FlashSum)
           && sumsMatch(eeprom, s.EepromUsed, s.EepromChecksum, s.EepromSum)
           && sumsMatch(otprom, s.OtpromUsed, s.OtpromChecksum, s.OtpromSum)
           && ByteSum(s.OptionBytes.data(), s.OptionBytes.size()) == s.OptionChecksum;
}

bool IntegrityOk(const TProjectState &s, const TRegionSums &sums)
{
    return s.HasData && sums.Used[0] == s.FlashChecksum && sums.Whole[0] == s.FlashSum
           && sums.Used[1] == s.EepromChecksum && sums.Whole[1] == s.EepromSum
           && sums.Used[2] == s.OtpromChecksum && sums.Whole[2] == s.OtpromSum
           && ByteSum(s.OptionBytes.data(), s.OptionBytes.size()) == s.OptionChecksum;
}

} // namespace project
