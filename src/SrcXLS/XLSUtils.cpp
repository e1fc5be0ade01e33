/*
 * Supplies the workbook library's shared conversions as free functions: checksums, flagged
 * character buffers, error codes, A1 references, packed numbers, areas, text and temporary file
 * names. The routines that unpack flagged buffers compare the requested count with the buffer size
 * before reading, and failures leave through raiseShortBuffer as EXLSError. The reference parsers
 * instead return false, and they gather their results in locals so that a text rejected halfway
 * leaves the caller's variables alone. No state changes between calls apart from a CPU check that
 * is made once; the checksum tables are built at compile time.
 */
#include "XLSUtils.h"

#include "XLSError.h"
#include "platform/AppPaths.h"
#include "platform/CodePage.h"

#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr std::array<std::uint32_t, 256> buildCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // One turn per bit, lowest bit first, because the polynomial is reflected. n = 0x80 is
        // shifted down to 1 by seven turns, and the eighth leaves 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = buildCrc32Table();

// Table k gives the register after byte value n and k zero bytes: eight bytes are taken in one
// step of independent look-ups instead of eight dependent ones.
constexpr std::array<std::array<std::uint32_t, 256>, 8> buildCrc32Slices()
{
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    t[0] = buildCrc32Table();
    // Each table pushes one more zero byte through the previous one, so k must rise: t[k] reads
    // the finished t[k - 1].
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrc32Slices = buildCrc32Slices();

// Advances the register by one byte. It inverts nothing, so the caller supplies the start value
// and carries the register on.
inline std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte)
{
    return kCrc32Table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

[[noreturn]] void raiseShortBuffer()
{
    throw EXLSError("Excel string exceeds its buffer");
}

// UTF-16LE characters from bytes (count characters, the bytes must hold them).
QString utf16LeToString(const char *data, qsizetype count)
{
    QString out(count, Qt::Uninitialized);
    QChar *dst = out.data();
    const auto *src = reinterpret_cast<const std::uint8_t *>(data);
    // Joining the bytes by hand makes the result independent of the host's byte order and of the
    // alignment of data: 41 04 becomes U+0441.
    for (qsizetype i = 0; i < count; ++i)
        dst[i] = QChar(static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
    return out;
}

// Plain ASCII ranges on purpose: lower-case letters, and digits of other scripts that Unicode also
// counts as digits, must not pass as part of a reference.
inline bool isUpperLetter(QChar c) { return c >= u'A' && c <= u'Z'; }
inline bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Parses the digits of a row text (at least one digit, nothing else) into a 0-based row that
// lies within 0..lastRow.
bool parseRowDigits(QStringView digits, int lastRow, int &row)
{
    if (digits.isEmpty())
        return false;
    std::int64_t value = 0;
    for (QChar c : digits) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c.unicode() - u'0');
        // Tested after every digit, so value cannot overflow however long the text is. With
        // lastRow 65535, "65536" gives row 65535 and "65537" fails. Leading zeros are accepted.
        if (value > std::int64_t(lastRow) + 1)
            return false;
    }
    // Printed rows start at 1, so "0" has no 0-based row.
    if (value < 1)
        return false;
    row = int(value - 1);
    return true;
}

// Shared parser behind the four Excel 2007 entry points. With allowAbs false a "$" is not
// consumed: before the letters it leaves no letters to read, and after them it reaches
// parseRowDigits, which refuses it.
bool parse2007(QStringView text, bool allowAbs, int &col, int &row, bool &absCol, bool &absRow)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool ac = false;
    bool ar = false;
    if (allowAbs && i < n && text[i] == u'$') {
        ac = true;
        ++i;
    }
    const qsizetype lettersStart = i;
    std::int64_t value = 0;
    while (i < n && isUpperLetter(text[i])) {
        // Letters count from A = 1 with no zero digit: "AB" is 1 * 26 + 2 = 28, hence column 27.
        // The limit is tested per letter, which also prevents overflow; "XFD" reaches 16384
        // (column 16383) and passes, "XFE" fails.
        value = value * 26 + (text[i].unicode() - u'A' + 1);
        if (value - 1 > XLSLastCol())
            return false;
        ++i;
    }
    if (i == lettersStart)
        return false;
    if (allowAbs && i < n && text[i] == u'$') {
        ar = true;
        ++i;
    }
    int r = 0;
    // All remaining text must be row digits, so anything trailing makes the whole reference fail.
    if (!parseRowDigits(text.mid(i), XLSLastRow(), r))
        return false;
    col = int(value - 1);
    row = r;
    absCol = ac;
    absRow = ar;
    return true;
}

QString refText(const QString &letters, int row, bool absCol, bool absRow)
{
    QString s;
    // Room for two "$" signs and the ten digits of the largest possible row number.
    s.reserve(letters.size() + 12);
    if (absCol)
        s += u'$';
    s += letters;
    if (absRow)
        s += u'$';
    // Widened before adding 1, since the largest int would overflow.
    s += QString::number(std::int64_t(row) + 1);
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CRC-32 and hashes

std::array<std::uint32_t, 256> MakeCrc32Table()
{
    return buildCrc32Table();
}

const std::array<std::uint32_t, 256> &Crc32Table()
{
    return kCrc32Table;
}

namespace {
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
// Carries the 128-bit remainder a forward onto block b: each 64-bit half is multiplied by its own
// constant from k, and both products are xor-ed into b. The distance carried depends on the
// constants passed.
__attribute__((target("pclmul,sse4.1"))) inline __m128i crc32FoldStep(__m128i a, __m128i b,
                                                                       __m128i k)
{
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, b), lo);
}

// The same CRC register as Crc32Bytes over whole 16-byte blocks (at least 64 bytes), folded
// with carry-less multiplication (Intel's method for the reflected polynomial 0xEDB88320).
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32Fold(const std::uint8_t *buf,
                                                                  std::size_t len,
                                                                  std::uint32_t crc)
{
    // Each pair of multipliers belongs to one fold distance: k1k2 carries a block 64 bytes ahead,
    // k3k4 16 bytes ahead, and the other two serve the final reduction. _mm_load_si128 requires
    // the 16-byte alignment.
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    auto load = [](const std::uint8_t *p) {
        // An unaligned load, as the caller's data may start at any address.
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
    // The incoming register is combined with the first four data bytes, just as the table routines
    // do, and this has to happen before the first fold.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
    buf += 64;
    len -= 64;
    // Four lanes advance independently, each folded onto the block 64 bytes further on. The
    // low-half products x5 to x8 must be taken first, because the high-half products overwrite x1
    // to x4.
    while (len >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(buf));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(buf + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(buf + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(buf + 48));
        buf += 64;
        len -= 64;
    }
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
    // Merges the lanes in data order. Neighbouring lanes lie 16 bytes apart, hence the switch to
    // k3k4.
    x1 = crc32FoldStep(x1, x2, x0);
    x1 = crc32FoldStep(x1, x3, x0);
    x1 = crc32FoldStep(x1, x4, x0);
    // Takes the up to three whole blocks left over. Bytes beyond a multiple of 16 would be
    // ignored, so the caller passes a rounded-down length.
    while (len >= 16) {
        x1 = crc32FoldStep(x1, load(buf), x0);
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64, then Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // Keeps the low 32 bits of each 64-bit half, so that the following products take 32-bit
    // operands.
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x00), x2);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
    // The first product estimates the quotient and the second turns it into the multiple to
    // cancel. After the xor the remainder sits in the second 32-bit element, which is why element
    // 1 is returned.
    x2 = _mm_and_si128(x1, mask);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, mask);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return std::uint32_t(_mm_extract_epi32(x1, 1));
}

// Must be true before crc32Fold is called, because a processor without these instructions would
// fault on them. The static runs the check once.
bool haveCrc32Fold()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

} // namespace

// Picks one of three routes by size, and all of them yield the same register. The start value is
// fixed, so a checksum cannot be continued over a second buffer by calling this again.
std::uint32_t Crc32Bytes(const void *Buffer, qsizetype Length)
{
    if (Length <= 0 || !Buffer)
        return 0xFFFFFFFFu;
    const auto *data = static_cast<const std::uint8_t *>(Buffer);
    const std::size_t size = std::size_t(Length);
    if (size < 64) {
        // Most cell texts are short: eight bytes a step, then a byte loop, beat the set-up of
        // the word routines.
        const auto &t = kCrc32Slices;
        std::uint32_t c = 0xFFFFFFFFu;
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            // Bytes are assembled low first, whatever the alignment, and the register is mixed
            // into the first four.
            const std::uint32_t lo = (std::uint32_t(data[i]) | std::uint32_t(data[i + 1]) << 8 |
                                      std::uint32_t(data[i + 2]) << 16 | std::uint32_t(data[i + 3]) << 24) ^ c;
            // The table number is the count of bytes that still follow in the group: the first
            // byte has seven after it and uses t[7], the last uses t[0].
            c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
        }
        for (; i < size; ++i)
            c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
        return c;
    }
#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
    if (size >= 256 && haveCrc32Fold()) {
        // Carry-less multiplication folding over the 16-byte blocks (the shared strings of a
        // project hold megabytes of text), zlib for the tail.
        const std::size_t head = size & ~std::size_t(15);
        // For 300 bytes head is 288, and the remaining 12 go to zlib.
        const std::uint32_t reg = crc32Fold(data, head, 0xFFFFFFFFu);
        if (head == size)
            return reg;
        // zlib continues from a finished (inverted) value and finishes by inverting again.
        return ~std::uint32_t(crc32_z(~reg, data + head, size - head));
    }
#endif
    // The same table and start value as zlib's CRC-32, without its final inversion: zlib's
    // word-at-a-time routine, inverted back.
    return ~std::uint32_t(crc32_z(0, data, size));
}

std::uint32_t Crc32WideStr(QStringView Text)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (QChar c : Text) {
        const char16_t u = c.unicode();
        // Text up to U+00FF gives the same value as Crc32Bytes over its Latin-1 bytes. U+0141
        // feeds 01 then 41, exactly like the two characters U+0001 and "A", so equal checksums do
        // not prove equal texts.
        if (u > 255)
            crc = crcStep(crc, std::uint8_t(u >> 8));
        crc = crcStep(crc, std::uint8_t(u & 0xFF));
    }
    return crc;
}

std::uint16_t Hash16(const void *Buffer, qsizetype Length)
{
    std::uint16_t h = 0;
    if (Length <= 0 || !Buffer)
        return h;
    const auto *p = static_cast<const std::uint8_t *>(Buffer);
    for (qsizetype i = 0; i < Length; ++i) {
        // The cast drops the bits shifted beyond 16, while h >> 11 brings them back at the bottom.
        // Bytes 01 02 give 1, then 32 xor 2 = 34.
        h = std::uint16_t((h << 5) | (h >> 11));
        h ^= p[i];
    }
    return h;
}

// ---------------------------------------------------------------------------------------------
// Excel string buffers

QString ExcelStrToWideString(QByteArrayView Buffer, int CharCount)
{
    if (CharCount < 0)
        raiseShortBuffer();
    // Zero characters need no flag byte, so an empty buffer is acceptable here but raises for any
    // larger count.
    if (CharCount == 0)
        return QString();
    if (Buffer.isEmpty())
        raiseShortBuffer();
    const char *chars = Buffer.data() + 1;
    const qsizetype available = Buffer.size() - 1;
    if (std::uint8_t(Buffer[0]) == 1) {
        // Halving the available bytes avoids overflow from doubling CharCount. Five bytes hold two
        // characters; asking for three raises.
        if (available / 2 < CharCount)
            raiseShortBuffer();
        return utf16LeToString(chars, CharCount);
    }
    // Any flag other than 1 is read as 8-bit characters.
    if (available < CharCount)
        raiseShortBuffer();
    return QString::fromLatin1(chars, CharCount);
}

QString BytesToWideString(QByteArrayView Bytes)
{
    return QString::fromLatin1(Bytes.data(), Bytes.size());
}

QByteArray WideStringToExcelStr(QStringView Text)
{
    QByteArray out(1 + 2 * Text.size(), Qt::Uninitialized);
    WideStringToExcelStr(Text, std::span<std::uint8_t>(
                                   reinterpret_cast<std::uint8_t *>(out.data()), out.size()));
    return out;
}

qsizetype WideStringToExcelStr(QStringView Text, std::span<std::uint8_t> Buffer)
{
    const qsizetype needed = 1 + 2 * Text.size();
    // Checked before the first write, so a buffer that is too small stays untouched.
    if (qsizetype(Buffer.size()) < needed)
        raiseShortBuffer();
    Buffer[0] = 1;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t u = Text[i].unicode();
        Buffer[1 + 2 * i] = std::uint8_t(u & 0xFF);
        Buffer[2 + 2 * i] = std::uint8_t(u >> 8);
    }
    return needed;
}

int ExcelStrCharCount(const QByteArray &Str)
{
    if (Str.isEmpty())
        return 0;
    if (std::uint8_t(Str[0]) == 1)
        return int((Str.size() - 1) / 2);
    return int(Str.size() - 1);
}

QByteArray ExcelStrBufToByteString(QByteArrayView Buffer, int Count)
{
    // Unlike in ExcelStrToWideString, the flag byte is required even for a Count of 0, and the
    // result is then that byte alone.
    if (Count < 0 || Buffer.isEmpty())
        raiseShortBuffer();
    // Count is widened before doubling, so a large value cannot wrap past the size check.
    const qsizetype bytes = (std::uint8_t(Buffer[0]) == 1) ? qsizetype(Count) * 2 : Count;
    if (Buffer.size() - 1 < bytes)
        raiseShortBuffer();
    return Buffer.first(1 + bytes).toByteArray();
}

QString Utf16BytesToWide(QByteArrayView Bytes)
{
    if (Bytes.size() < 2)
        return QString();
    // The last pair is dropped as the terminator without looking at it: 8 bytes give three
    // characters, 2 or 3 bytes give none.
    const qsizetype count = Bytes.size() / 2 - 1;
    QString s = utf16LeToString(Bytes.data(), count);
    const qsizetype zero = s.indexOf(QChar(0));
    if (zero >= 0)
        s.truncate(zero);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Error codes

namespace {
// Positions match XLSErrorTexts. Slot 0 holds -1 because 0 is a real code, that of #NULL!;
// searches start at 1, so "none" is never matched.
constexpr std::array<int, 8> kErrorCodes = {-1, 0, 7, 15, 23, 29, 36, 42};
}

QString ErrorCodeToText(int Code)
{
    const int index = ErrorCodeToIndex(Code);
    if (index == 0)
        return QStringLiteral("#???");
    return XLSErrorTexts[index].toString();
}

int ErrorCodeToIndex(int Code)
{
    for (int i = 1; i < XLSErrorTextCount; ++i)
        if (kErrorCodes[i] == Code)
            return i;
    return 0;
}

int IndexToErrorCode(int Index)
{
    // The top bit of the low byte is ignored: 0x82 becomes 2 and yields 7. Index 7 needs no
    // look-up, since the fallback 42 is its code.
    const int low = Index & 0x7F;
    if (low >= 1 && low <= 6)
        return kErrorCodes[low];
    return 42;
}

int ErrorTextToCellError(QStringView Text, bool *Found)
{
    // Starts at 1 so that the "no error" entry is not reported as an error. The comparison is
    // exact, so "#n/a" is not found.
    for (int i = 1; i < XLSErrorTextCount; ++i) {
        if (Text == XLSErrorTexts[i]) {
            if (Found)
                *Found = true;
            return i;
        }
    }
    if (Found)
        *Found = false;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// A1 references

QString ColToLetters2007(int Col)
{
    if (Col < 0)
        return QString();
    // Eight places suffice, as the largest int needs seven letters. They are filled from the end
    // because the last letter comes out first.
    char16_t buf[8];
    int pos = 8;
    std::int64_t n = std::int64_t(Col) + 1;
    while (n > 0 && pos > 0) {
        // Taking 1 off in every round maps A-Z to 0-25. Column 702 starts as 703 and runs through
        // 27 and 1, giving "AAA".
        --n;
        buf[--pos] = char16_t(u'A' + n % 26);
        n /= 26;
    }
    return QString(reinterpret_cast<const QChar *>(buf + pos), 8 - pos);
}

QString ColRowToRefStr(int Col, int Row, bool AbsCol, bool AbsRow)
{
    // Below column 702 the two-letter BIFF form and the 2007 letters are the same; beyond, the
    // two-letter form has no letters, so the 2007 letters are used.
    return ColRowToRefStr2007(Col, Row, AbsCol, AbsRow);
}

QString ColRowToRefStr2007(int Col, int Row, bool AbsCol, bool AbsRow)
{
    if (Col < 0 || Row < 0)
        return QStringLiteral("#REF!");
    return refText(ColToLetters2007(Col), Row, AbsCol, AbsRow);
}

QString AreaToRefStr(int Col1, int Row1, int Col2, int Row2, bool AbsCol1, bool AbsRow1,
                     bool AbsCol2, bool AbsRow2)
{
    // The corners are printed as given, without sorting, and a negative one spoils only its own
    // half, as in "#REF!:B2".
    return ColRowToRefStr(Col1, Row1, AbsCol1, AbsRow1) + u':'
           + ColRowToRefStr(Col2, Row2, AbsCol2, AbsRow2);
}

QString AreaToRefStr2007(int Col1, int Row1, int Col2, int Row2, bool AbsCol1, bool AbsRow1,
                         bool AbsCol2, bool AbsRow2)
{
    return ColRowToRefStr2007(Col1, Row1, AbsCol1, AbsRow1) + u':'
           + ColRowToRefStr2007(Col2, Row2, AbsCol2, AbsRow2);
}

bool RefStrToColRow(QStringView Text, int &Col, int &Row, bool &AbsCol, bool &AbsRow)
{
    const qsizetype n = Text.size();
    qsizetype i = 0;
    bool ac = false;
    bool ar = false;
    if (i < n && Text[i] == u'$') {
        ac = true;
        ++i;
    }
    if (i >= n || !isUpperLetter(Text[i]))
        return false;
    const int first = Text[i].unicode();
    int col = first - 'A';
    ++i;
    if (i < n && isUpperLetter(Text[i])) {
        // With J or later in front, even the smallest second letter gives column 260, beyond 255.
        if (first > 'I')
            return false;
        // "IV" gives 9 * 26 + 21 = 255, the last column, while "IW" fails. A third letter is not
        // consumed here and is refused by parseRowDigits.
        col = (first - 64) * 26 + Text[i].unicode() - 65;
        if (col > 255)
            return false;
        ++i;
    }
    if (i < n && Text[i] == u'$') {
        ar = true;
        ++i;
    }
    int row = 0;
    if (!parseRowDigits(Text.mid(i), XLSSheetLimits97.LastRow, row))
        return false;
    Col = col;
    Row = row;
    AbsCol = ac;
    AbsRow = ar;
    return true;
}

bool RefStrToAreaAbs(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2,
                     bool &AbsCol1, bool &AbsRow1, bool &AbsCol2, bool &AbsRow2)
{
    // The last "!" is used so that one inside a quoted sheet name does no harm: "'a!b'!A1:B2"
    // leaves "A1:B2".
    const qsizetype bang = Text.lastIndexOf(u'!');
    if (bang >= 0)
        Text = Text.mid(bang + 1);
    // Splitting at the first colon leaves a second one in the right-hand corner, where it fails as
    // a non-digit.
    const qsizetype colon = Text.indexOf(u':');
    if (colon < 0)
        return false;
    int c1, r1, c2, r2;
    bool ac1, ar1, ac2, ar2;
    if (!RefStrToColRow(Text.left(colon), c1, r1, ac1, ar1)
        || !RefStrToColRow(Text.mid(colon + 1), c2, r2, ac2, ar2))
        return false;
    Col1 = c1;
    Row1 = r1;
    Col2 = c2;
    Row2 = r2;
    AbsCol1 = ac1;
    AbsRow1 = ar1;
    AbsCol2 = ac2;
    AbsRow2 = ar2;
    return true;
}

bool RefStrToArea(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2)
{
    // "$" signs are still accepted; only the information about them is dropped.
    bool a, b, c, d;
    return RefStrToAreaAbs(Text, Col1, Row1, Col2, Row2, a, b, c, d);
}

bool RefStrToColRow2007(QStringView Text, int &Col, int &Row, bool &AbsCol, bool &AbsRow)
{
    return parse2007(Text, true, Col, Row, AbsCol, AbsRow);
}

bool RefStrToColRow2007NoAbs(QStringView Text, int &Col, int &Row)
{
    bool a, b;
    return parse2007(Text, false, Col, Row, a, b);
}

bool RefStrToArea2007(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2,
                      bool &AbsCol1, bool &AbsRow1, bool &AbsCol2, bool &AbsRow2)
{
    // No sheet name is removed here, unlike in RefStrToAreaAbs, so the caller must pass the bare
    // area. The corners come back in text order; NormalizeArea sorts them.
    const qsizetype colon = Text.indexOf(u':');
    if (colon < 0)
        return false;
    int c1, r1, c2, r2;
    bool ac1, ar1, ac2, ar2;
    if (!parse2007(Text.left(colon), true, c1, r1, ac1, ar1)
        || !parse2007(Text.mid(colon + 1), true, c2, r2, ac2, ar2))
        return false;
    Col1 = c1;
    Row1 = r1;
    Col2 = c2;
    Row2 = r2;
    AbsCol1 = ac1;
    AbsRow1 = ar1;
    AbsCol2 = ac2;
    AbsRow2 = ar2;
    return true;
}

bool RefStrToArea2007NoAbs(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2)
{
    const qsizetype colon = Text.indexOf(u':');
    if (colon < 0)
        return false;
    int c1, r1, c2, r2;
    bool a, b;
    if (!parse2007(Text.left(colon), false, c1, r1, a, b)
        || !parse2007(Text.mid(colon + 1), false, c2, r2, a, b))
        return false;
    Col1 = c1;
    Row1 = r1;
    Col2 = c2;
    Row2 = r2;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Numbers, colours and areas

double DecodeRK(std::uint32_t RK)
{
    double value;
    // Bit 1 marks a signed 30-bit integer, and the signed shift keeps its sign. 0x134B has both
    // low bits set: shifted it is 1234, and the division below makes it 12.34.
    if (RK & 0x02u) {
        value = double(std::int32_t(RK) >> 2);
    } else {
        // Otherwise the upper 30 bits are the top of an IEEE double whose remaining bits are zero:
        // 0x3FF00000 is 1.0. The two flag bits are masked out first.
        const std::uint64_t bits = std::uint64_t(RK & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if (RK & 0x01u)
        value /= 100.0;
    return value;
}

int ClampColorIndex(int Index)
{
    // Negative indexes pass through unchanged.
    return Index >= 65 ? 64 : Index;
}

void NormalizeArea(int &Col1, int &Row1, int &Col2, int &Row2)
{
    // The axes are ordered separately, so D2:B5 becomes B2:D5.
    if (Col1 > Col2)
        std::swap(Col1, Col2);
    if (Row1 > Row2)
        std::swap(Row1, Row2);
}

bool ClipAreaToSheet(int &Col1, int &Row1, int &Col2, int &Row2, const TXLSSheetLimits &Limits)
{
    // Relies on ordered corners, so call NormalizeArea first if they may be swapped. On false
    // nothing is changed. With Excel 97 limits, columns 250 to 300 become 250 to 255.
    if (Col1 > Limits.LastCol || Row1 > Limits.LastRow || Col2 < 0 || Row2 < 0)
        return false;
    Col1 = std::max(Col1, 0);
    Row1 = std::max(Row1, 0);
    Col2 = std::min(Col2, Limits.LastCol);
    Row2 = std::min(Row2, Limits.LastRow);
    return true;
}

double EmuToCm(double Emu)
{
    return Emu / 360000.0;
}

std::int64_t CmToEmu(double Cm)
{
    const double emu = Cm * 360000.0;
    // NaN fails every comparison below and would reach llround, so it is caught first.
    if (std::isnan(emu))
        return 0;
    // Lies below the 64-bit maximum of about 9.22e18, so the casts stay in range. Infinities end
    // up at these bounds too.
    constexpr double kMax = 9.0e18;
    if (emu >= kMax)
        return std::int64_t(kMax);
    if (emu <= -kMax)
        return -std::int64_t(kMax);
    return std::llround(emu);
}

// ---------------------------------------------------------------------------------------------
// Text routines

int PosOfAnsiChar(char C, QByteArrayView Text)
{
    const qsizetype i = Text.indexOf(C);
    // Turns the 0-based index into a 1-based position, so the first character gives 1.
    return i < 0 ? -1 : int(i + 1);
}

int PosOfWideChar(QChar C, QStringView Text)
{
    const qsizetype i = Text.indexOf(C);
    return i < 0 ? -1 : int(i + 1);
}

int LastPosOfWideChar(QChar C, QStringView Text)
{
    const qsizetype i = Text.lastIndexOf(C);
    return i < 0 ? -1 : int(i + 1);
}

int IndexOfWideStr(QStringView Text, const QStringList &Strings)
{
    for (qsizetype i = 0; i < Strings.size(); ++i)
        if (Strings[i] == Text)
            return int(i);
    return -1;
}

int IndexOfWideStr(QStringView Text, std::span<const QStringView> Strings)
{
    for (size_t i = 0; i < Strings.size(); ++i)
        if (Strings[i] == Text)
            return int(i);
    return -1;
}

QString XLSWideUpperCase(QStringView Text)
{
    // Names are mostly ASCII: mapped here without the Unicode tables.
    QString out(Text.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        // The first non-ASCII character discards the partial result and converts the whole text,
        // because full upper-casing can change the length: "ß" becomes "SS".
        if (c >= 0x80)
            return Text.toString().toUpper();
        d[i] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c);
    }
    return out;
}

QString WideReplaceAll(QStringView Text, QStringView OldPattern, QStringView NewPattern)
{
    // An empty pattern would match without moving from, and the loop would never end.
    if (OldPattern.isEmpty())
        return Text.toString();
    QString out;
    out.reserve(Text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype hit = Text.indexOf(OldPattern, from);
        if (hit < 0)
            break;
        out += Text.mid(from, hit - from);
        out += NewPattern;
        // Continues behind the match, so matches do not overlap: replacing "aa" by "b" in "aaa"
        // gives "ba".
        from = hit + OldPattern.size();
    }
    out += Text.mid(from);
    return out;
}

int HexToInt(QStringView Text)
{
    std::uint32_t value = 0;
    for (QChar c : Text) {
        const char16_t u = c.unicode();
        std::uint32_t digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else
            continue;
        // Unsigned arithmetic wraps, so only the last eight digits count and "FFFFFFFF" returns
        // -1. As other characters are skipped, "0x1F" still gives 31.
        value = value * 16 + digit;
    }
    return int(value);
}

QString Utf8EncodeWide(QStringView Text)
{
    // "é" becomes the two characters U+00C3 and U+00A9; Utf8DecodeWide reverses this.
    return QString::fromLatin1(Text.toUtf8());
}

QByteArray Utf8EncodeToBytes(QStringView Text)
{
    return Text.toUtf8();
}

QString Utf8DecodeWide(QStringView Text)
{
    // Text must hold only characters up to U+00FF, since each has to map back to one byte.
    return QString::fromUtf8(Text.toLatin1());
}

// ---------------------------------------------------------------------------------------------
// Code-page strings and temporary files

QString ByteStringToWide(const QByteArray &Str)
{
    if (Str.isEmpty())
        return QString();
    const std::uint8_t flag = std::uint8_t(Str[0]);
    if (flag == 0)
        return platform::codepage::toUnicode(Str.mid(1));
    if (flag == 1)
        return utf16LeToString(Str.constData() + 1, (Str.size() - 1) / 2);
    // Without a known flag the first byte counts as text and is converted too.
    return platform::codepage::toUnicode(Str);
}

QString ExcelStrBufToWide(QByteArrayView Buffer, int Count)
{
    // 8-bit characters go through the system code page here, whereas ExcelStrToWideString widens
    // them directly.
    return ByteStringToWide(ExcelStrBufToByteString(Buffer, Count));
}

QString MakeTempFileName()
{
    QTemporaryFile file(platform::AppPaths::tempDir() + QStringLiteral("/XLSXXXXXXXXXXXX.tmp"));
    // Otherwise the file would vanish with this object and its name would no longer be reserved.
    // Deleting it is left to the caller.
    file.setAutoRemove(false);
    if (!file.open())
        throw EXLSError(QStringLiteral("Can not create a temporary file: %1").arg(file.errorString()));
    // The name is taken after open, when Qt has filled in the random part. Callers prepend
    // GetTempDir to reach the file.
    const QString name = QFileInfo(file.fileName()).fileName();
    file.close();
    return name;
}

QString GetTempDir()
{
    return platform::AppPaths::tempDir() + u'/';
}
