// Workbook utilities: CRC and hashes, Excel string buffers, error codes, RK numbers, areas,
// text and UTF-8 routines, temporary files.
#include "XLSError.h"
#include "XLSUtils.h"

#include "BiffBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <cmath>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace {

using biffbytes::bytes;

// The fixture holds no state and does no set-up; it only gathers the tests under one suite name,
// so each test stands alone and can run in any order.
class UtilsTest : public ::testing::Test {
protected:
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CRC and hashes

TEST_F(UtilsTest, Crc32TableIsThePublishedTable)
{
    // Entry 128 equals the reflected CRC-32 polynomial itself: 0x80 is shifted right seven times
    // until its single bit reaches the bottom, and the eighth step XORs the polynomial in. Entry 0
    // has no bits to feed, so it stays 0.
    const auto &t = Crc32Table();
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 0x77073096u);
    EXPECT_EQ(t[128], 0xEDB88320u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
    EXPECT_EQ(MakeCrc32Table(), t);
}

TEST_F(UtilsTest, Crc32BytesKnownValues)
{
    // The register starts at 0xFFFFFFFF and is returned without the usual final inversion. The
    // standard CRC-32 of "abc" is 0x352441C2, and its complement is the 0xCADBBE3D expected here.
    // Empty input therefore gives the start value back.
    EXPECT_EQ(Crc32Bytes(QByteArrayView("abc")), 0xCADBBE3Du);
    EXPECT_EQ(Crc32Bytes(QByteArrayView("")), 0xFFFFFFFFu);
    const char one = 'x';
    // A zero or negative length reads nothing and returns the start value, even with a valid
    // pointer.
    EXPECT_EQ(Crc32Bytes(&one, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32Bytes(&one, -5), 0xFFFFFFFFu);
}

TEST_F(UtilsTest, Crc32BytesIsInvertedZlibCrcOnRandomBuffers)
{
    // The fixed seed gives the same buffers on each run, so a failing size can be reproduced.
    QRandomGenerator rng(0x5EED);
    for (int round = 0; round < 200; ++round) {
        QByteArray buf(int(rng.bounded(1, 5000)), Qt::Uninitialized);
        for (auto &c : buf)
            c = char(rng.bounded(256));
        // zlib inverts its result at the end, so ~z undoes that step. uLong may be 64 bits wide,
        // where ~z also sets the upper half; the cast to 32 bits drops it before the comparison.
        const uLong z = crc32(0L, reinterpret_cast<const Bytef *>(buf.constData()),
                              uInt(buf.size()));
        ASSERT_EQ(Crc32Bytes(buf), std::uint32_t(~z) & 0xFFFFFFFFu) << "size " << buf.size();
    }
    // Every length of the short texts' path and the step past it, at every alignment of 8.
    QByteArray all(80, Qt::Uninitialized);
    for (auto &c : all)
        c = char(rng.bounded(256));
    for (int from = 0; from < 8; ++from) {
        // The largest offset, 7, plus the longest length, 72, makes 79, which fits in the 80
        // bytes; mid() therefore returns the full n bytes and the same n can be given to zlib.
        for (int n = 1; n <= 72; ++n) {
            const QByteArray buf = all.mid(from, n);
            const uLong z = crc32(0L, reinterpret_cast<const Bytef *>(buf.constData()), uInt(n));
            ASSERT_EQ(Crc32Bytes(buf), std::uint32_t(~z) & 0xFFFFFFFFu) << from << " " << n;
        }
    }
}

TEST_F(UtilsTest, Crc32WideStrFeedsHighByteOnlyAboveLatin1)
{
    // Characters up to 255 feed one byte: same as the CRC over Latin-1 bytes.
    EXPECT_EQ(Crc32WideStr(u"abc"), Crc32Bytes(QByteArrayView("abc")));
    EXPECT_EQ(Crc32WideStr(u"\u00E9"), Crc32Bytes(bytes({0xE9})));
    // A character above 255 feeds its high byte, then its low byte.
    EXPECT_EQ(Crc32WideStr(u"\u4E2D"), Crc32Bytes(bytes({0x4E, 0x2D})));
    // U+0100 is the first character past the one-byte range. Its low byte is zero and must still
    // be fed, while the neighbours 'a' and 'b' go on feeding one byte each.
    EXPECT_EQ(Crc32WideStr(u"a\u0100b"), Crc32Bytes(bytes({'a', 0x01, 0x00, 'b'})));
    EXPECT_EQ(Crc32WideStr(u""), 0xFFFFFFFFu);
}

TEST_F(UtilsTest, Hash16)
{
    // Each byte rotates the 16-bit value left by five and is then XORed in, starting from 0. In
    // the four-byte case below, 0xFF is rotated three times, 15 bits in all, which equals one bit
    // to the right: 0x807F.
    EXPECT_EQ(Hash16(QByteArrayView()), 0);
    EXPECT_EQ(Hash16(bytes({0x41})), 0x41);
    // h = rol5(0x41) ^ 0x42 = 0x820 ^ 0x42
    EXPECT_EQ(Hash16(bytes({0x41, 0x42})), 0x862);
    // Bits leaving the top come back at the bottom.
    EXPECT_EQ(Hash16(bytes({0xFF, 0, 0, 0})), std::uint16_t(((0xFF << 15) | (0xFF >> 1)) & 0xFFFF));
    // Reference implementation over a longer buffer.
    QByteArray buf;
    for (int i = 0; i < 300; ++i)
        buf.append(char(i * 7 + 3));
    // The model keeps its 16-bit value in 32 bits, so the mask has to drop what the shift pushes
    // past bit 15. The buffer holds bytes of 0x80 and above; without the cast to uint8_t, a signed
    // char would extend its sign and disturb the high bits.
    std::uint32_t h = 0;
    for (char c : buf) {
        h = ((h << 5) | (h >> 11)) & 0xFFFF;
        h ^= std::uint8_t(c);
    }
    EXPECT_EQ(Hash16(buf), h);
}

// ---------------------------------------------------------------------------------------------
// Excel string buffers

TEST_F(UtilsTest, ExcelStrToWideStringReadsBothForms)
{
    // The first byte selects the form: 1 means two bytes per character, low byte first, so 2D 4E
    // is U+4E2D; 0 means one byte per character, widened as it is. The second argument counts
    // characters, not bytes.
    EXPECT_EQ(ExcelStrToWideString(bytes({1, 0x2D, 0x4E, 'A', 0}), 2), QString::fromUtf16(u"\u4E2DA"));
    EXPECT_EQ(ExcelStrToWideString(bytes({0, 'A', 0xE9, 'C'}), 3), QString::fromUtf16(u"A\u00E9C"));
    // Only the counted characters are taken.
    EXPECT_EQ(ExcelStrToWideString(bytes({0, 'A', 'B', 'C'}), 2), QStringLiteral("AB"));
    EXPECT_EQ(ExcelStrToWideString(QByteArrayView(), 0), QString());
}

TEST_F(UtilsTest, ExcelStrBuffersNeverReadPastTheirLength)
{
    // The bytes needed are 1 + 2 * count in the 16-bit form and 1 + count in the other. The first
    // case needs 5 and has 4. A missing flag byte and a negative count must be refused too.
    struct Case {
        QByteArray buf;
        int count;
    } cases[] = {
        {bytes({1, 'A', 0, 'B'}), 2}, // 16-bit: 3 bytes for 2 characters
        {bytes({0, 'A'}), 2},
        {QByteArray(), 1},
        {bytes({0, 'A'}), -1},
    };
    for (const Case &c : cases) {
        EXPECT_THROW(ExcelStrToWideString(c.buf, c.count), EXLSError) << c.buf.toHex().data();
        EXPECT_THROW(ExcelStrBufToByteString(c.buf, c.count), EXLSError) << c.buf.toHex().data();
    }
    // The view's own length bounds the read, not the data behind it.
    const QByteArray big = bytes({1, 'A', 0, 'B', 0});
    // Two 16-bit characters need 5 bytes. A view of 3 must throw although the array behind it
    // holds them all.
    EXPECT_THROW(ExcelStrToWideString(QByteArrayView(big.constData(), 3), 2), EXLSError);
    EXPECT_EQ(ExcelStrToWideString(QByteArrayView(big.constData(), 5), 2), QStringLiteral("AB"));
}

TEST_F(UtilsTest, WideStringToExcelStr)
{
    // The writer produces the 16-bit form, with flag byte 1, even for text that would fit in
    // single bytes, as "AB" shows below. Empty text still gets its flag byte.
    EXPECT_EQ(WideStringToExcelStr(u"A\u4E2D"), bytes({1, 'A', 0, 0x2D, 0x4E}));
    EXPECT_EQ(WideStringToExcelStr(u""), bytes({1}));

    std::uint8_t buf[6];
    // The 0xCC filling makes the sixth byte a guard: two characters take 1 + 2 * 2 = 5 bytes, the
    // return value is that byte count, and the guard must survive. A span of 4 is refused.
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(WideStringToExcelStr(u"AB", std::span<std::uint8_t>(buf, 5)), 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 6), bytes({1, 'A', 0, 'B', 0, 0xCC}));
    EXPECT_THROW(WideStringToExcelStr(u"AB", std::span<std::uint8_t>(buf, 4)), EXLSError);
}

TEST_F(UtilsTest, ExcelStrCharCountAndByteStrings)
{
    // The count comes from the size alone: (5 - 1) / 2 = 2 in the 16-bit form, 4 - 1 = 3 in the
    // one-byte form, and 0 when even the flag byte is absent.
    EXPECT_EQ(ExcelStrCharCount(QByteArray()), 0);
    EXPECT_EQ(ExcelStrCharCount(bytes({1, 'A', 0, 'B', 0})), 2);
    EXPECT_EQ(ExcelStrCharCount(bytes({0, 'A', 'B', 'C'})), 3);

    // The result keeps the flag byte, so it remains a readable Excel string, and data after the
    // counted characters is cut off. A count of 0 leaves the flag alone.
    EXPECT_EQ(ExcelStrBufToByteString(bytes({1, 'A', 0, 'B', 0, 'x'}), 2),
              bytes({1, 'A', 0, 'B', 0}));
    EXPECT_EQ(ExcelStrBufToByteString(bytes({0, 'A', 'B', 'C'}), 2), bytes({0, 'A', 'B'}));
    EXPECT_EQ(ExcelStrBufToByteString(bytes({0}), 0), bytes({0}));
}

TEST_F(UtilsTest, BytesToWideStringWidensWithoutCodePage)
{
    // B0 A1 would be a single character in GBK; here each byte becomes the character with the same
    // number. ByteStringToWide is the routine that applies the code page.
    EXPECT_EQ(BytesToWideString(bytes({'a', 0xB0, 0xA1})), QString::fromUtf16(u"a\u00B0\u00A1"));
    EXPECT_EQ(BytesToWideString(QByteArrayView()), QString());
}

TEST_F(UtilsTest, Utf16BytesToWide)
{
    // The buffer is taken as size / 2 characters, the last of which is dropped as the terminator
    // whatever it holds; the rest is then cut at the first zero. Five bytes make two whole
    // characters, and dropping the second leaves "A".
    struct Case {
        QByteArray buf;
        QString expected;
    } cases[] = {
        {QByteArray(), QString()},
        {bytes({'A'}), QString()}, // a count below 2
        {bytes({0, 0}), QString()},
        {bytes({'A', 0, 'B', 0, 0, 0}), QStringLiteral("AB")},
        {bytes({'A', 0, 'B', 0, 'C', 0}), QStringLiteral("AB")}, // last character is the zero
        {bytes({'A', 0, 0, 0, 'B', 0, 0, 0}), QStringLiteral("A")}, // cut at the first zero
        {bytes({'A', 0, 'B', 0, 0}), QStringLiteral("A")},          // odd count
        {bytes({0x2D, 0x4E, 0, 0}), QString::fromUtf16(u"\u4E2D")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utf16BytesToWide(c.buf), c.expected) << c.buf.toHex().data();
}

// ---------------------------------------------------------------------------------------------
// Error codes

TEST_F(UtilsTest, ErrorCodesTextsAndIndexes)
{
    // Codes are the sparse values stored for errors; indexes run from 1 to 7 without gaps. The
    // loop checks both directions, and that looking up a text yields the index, not the code.
    struct Case {
        int code;
        int index;
        const char16_t *text;
    } cases[] = {
        {0, 1, u"#NULL!"}, {7, 2, u"#DIV/0!"}, {15, 3, u"#VALUE!"}, {23, 4, u"#REF!"},
        {29, 5, u"#NAME?"}, {36, 6, u"#NUM!"}, {42, 7, u"#N/A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ErrorCodeToText(c.code), QString::fromUtf16(c.text));
        EXPECT_EQ(ErrorCodeToIndex(c.code), c.index);
        EXPECT_EQ(IndexToErrorCode(c.index), c.code);
        bool found = false;
        EXPECT_EQ(ErrorTextToCellError(QString::fromUtf16(c.text), &found), c.index);
        EXPECT_TRUE(found);
    }
    // 0x100 | 7 has the low byte of a valid code and must still be unknown, so codes are compared
    // whole, unlike indexes, which are masked below.
    for (int code : {5, 1, -1, 43, 255, 0x100 | 7}) {
        EXPECT_EQ(ErrorCodeToText(code), QStringLiteral("#???")) << code;
        EXPECT_EQ(ErrorCodeToIndex(code), 0) << code;
    }
    // An index outside 1 to 7 falls back to 42, the code of #N/A. 0x80 | 2 loses its top bit,
    // becomes 2 and gives 7.
    EXPECT_EQ(IndexToErrorCode(0), 42);
    EXPECT_EQ(IndexToErrorCode(8), 42);
    EXPECT_EQ(IndexToErrorCode(0x7F), 42);
    EXPECT_EQ(IndexToErrorCode(0x80 | 2), 7); // only the low 7 bits count

    // Starting from true proves that a failed lookup writes false. The match is case-sensitive.
    bool found = true;
    EXPECT_EQ(ErrorTextToCellError(u"#n/a", &found), 0);
    EXPECT_FALSE(found);
    // This is entry 0 of XLSErrorTexts, so its result of 0 looks the same as a text that was not
    // found. The found pointer may be left out.
    EXPECT_EQ(ErrorTextToCellError(u"[int] No error value"), 0);
    EXPECT_EQ(ErrorTextToCellError(u""), 0);
}

// ---------------------------------------------------------------------------------------------
// RK numbers

TEST_F(UtilsTest, DecodeRK)
{
    // Bit 0 asks for a division by 100. Bit 1 says the upper 30 bits are a signed integer; without
    // it they are the top bits of a double whose remaining bits are zero. So 6 is binary 110:
    // integer 1, not divided, and 7 is the same integer divided, 0.01.
    struct Case {
        std::uint32_t rk;
        double value;
    } cases[] = {
        {0x00000006u, 1.0},
        {0x00000007u, 0.01},
        {0x00000002u, 0.0},
        {0xFFFFFFFEu, -1.0},          // signed 30-bit integer
        {0xFFFFFFFFu, -0.01},
        {0x80000002u, -536870912.0},  // smallest 30-bit integer
        {0x7FFFFFFEu, 536870911.0},   // largest
        {0x3FF00000u, 1.0},           // high bits of the double 1.0
        {0x3FF00001u, 0.01},
        {0xC0000000u, -2.0},
        {0x00000000u, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeRK(c.rk), c.value) << std::hex << c.rk;
    // A double RK with the hundredths bit: the high 32 bits of 123.456 divided by 100.
    double d = 0;
    // The expected double is built by hand: the RK value fills the upper 32 bits and the lower 32
    // are zero. 0x405EDD2C has both flag bits clear, so it passes through unchanged; setting bit 0
    // gives ...2D, the same double divided by 100.
    const std::uint64_t bits = std::uint64_t(0x405EDD2Cu) << 32;
    std::memcpy(&d, &bits, sizeof d);
    EXPECT_EQ(DecodeRK(0x405EDD2Du), d / 100.0);
    EXPECT_EQ(DecodeRK(0x405EDD2Cu), d);
    EXPECT_NEAR(d, 123.456, 1e-3); // the low 34 bits of the double are lost
    // The same bits with bit 1 set are an integer.
    EXPECT_EQ(DecodeRK(0x405EDD2Fu), double(0x405EDD2F >> 2) / 100.0);
}

// ---------------------------------------------------------------------------------------------
// Colours, areas, units

TEST_F(UtilsTest, ClampColorIndex)
{
    EXPECT_EQ(ClampColorIndex(0), 0);
    EXPECT_EQ(ClampColorIndex(64), 64);
    EXPECT_EQ(ClampColorIndex(65), 64);
    EXPECT_EQ(ClampColorIndex(0x7FFF), 64);
}

TEST_F(UtilsTest, NormalizeAndClipAreas)
{
    int c1 = 5, r1 = 9, c2 = 2, r2 = 3;
    // Columns and rows are ordered separately, in place: 5 and 2 swap, then 9 and 3.
    NormalizeArea(c1, r1, c2, r2);
    EXPECT_EQ((std::array{c1, r1, c2, r2}), (std::array{2, 3, 5, 9}));

    // Arrays hold first column, first row, last column, last row. Clipping works in place and
    // returns false when no cell of the area lies on the sheet; 16384 and 0x100000 are the first
    // column and row past the end.
    struct Case {
        std::array<int, 4> in;
        bool ok;
        std::array<int, 4> out;
    } cases[] = {
        {{-3, -4, 10, 20}, true, {0, 0, 10, 20}},
        {{100, 70000, 300, 80000}, true, {100, 70000, 300, 80000}},
        {{0, 0, 20000, 0x200000}, true, {0, 0, 16383, 0xFFFFF}},
        {{16384, 0, 16390, 5}, false, {}},
        {{0, 0x100000, 5, 0x100005}, false, {}},
        {{-5, 0, -1, 5}, false, {}},
        {{0, -5, 5, -1}, false, {}},
    };
    for (const Case &c : cases) {
        auto v = c.in;
        EXPECT_EQ(ClipAreaToSheet(v[0], v[1], v[2], v[3]), c.ok);
        // After a false return the four values are not checked, so callers should not rely on
        // them.
        if (c.ok)
            EXPECT_EQ(v, c.out);
    }
    // The limits given (a workbook's) apply.
    std::array<int, 4> v{250, 65000, 300, 70000};
    // The older limits end at column 255 and row 65535, so 300 and 70000 are pulled back, and an
    // area starting at column 256 has nothing left.
    EXPECT_TRUE(ClipAreaToSheet(v[0], v[1], v[2], v[3], XLSSheetLimits97));
    EXPECT_EQ(v, (std::array{250, 65000, 255, 65535}));
    v = {256, 0, 260, 1};
    EXPECT_FALSE(ClipAreaToSheet(v[0], v[1], v[2], v[3], XLSSheetLimits97));
    EXPECT_EQ(XLSLastCol(), 16383);
    EXPECT_EQ(XLSLastRow(), 0xFFFFF);
}

TEST_F(UtilsTest, EmuConversions)
{
    EXPECT_DOUBLE_EQ(EmuToCm(360000), 1.0);
    EXPECT_DOUBLE_EQ(EmuToCm(90000), 0.25);
    EXPECT_EQ(CmToEmu(1.0), 360000);
    // One inch, 2.54 cm, is 914400 EMU. The product may land just beside the whole number in
    // floating point, so the result has to be rounded, not truncated.
    EXPECT_EQ(CmToEmu(2.54), 914400);
    EXPECT_EQ(CmToEmu(0.0000014), 1); // 0.504 EMU rounds up
    EXPECT_EQ(CmToEmu(-1.5), -540000);
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so both need
    // handling before the cast. For the huge value only the sign is checked: it must not turn
    // negative.
    EXPECT_EQ(CmToEmu(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_GT(CmToEmu(1e300), 0);
}

// ---------------------------------------------------------------------------------------------
// Text routines

TEST_F(UtilsTest, Positions)
{
    // Character positions count from 1, so the first 'b' of "abcb" is at 2, yet a miss gives -1
    // and not 0. IndexOfWideStr below counts from 0, as its list result of 2 for the third entry
    // shows.
    EXPECT_EQ(PosOfAnsiChar('b', "abcb"), 2);
    EXPECT_EQ(PosOfAnsiChar('z', "abcb"), -1);
    EXPECT_EQ(PosOfAnsiChar('a', QByteArrayView()), -1);
    EXPECT_EQ(PosOfWideChar(u'\u4E2D', u"a\u4E2Db\u4E2D"), 2);
    EXPECT_EQ(LastPosOfWideChar(u'\u4E2D', u"a\u4E2Db\u4E2D"), 4);
    EXPECT_EQ(PosOfWideChar(u'x', u"abc"), -1);
    EXPECT_EQ(LastPosOfWideChar(u'x', u""), -1);
    const QStringList list{"Sheet1", "sheet2", "Sheet2"};
    EXPECT_EQ(IndexOfWideStr(u"Sheet2", list), 2);
    EXPECT_EQ(IndexOfWideStr(u"SHEET1", list), -1);
    EXPECT_EQ(IndexOfWideStr(u"x", QStringList()), -1);
    EXPECT_EQ(IndexOfWideStr(u"png", XLSPictureExtensions), 5);
    EXPECT_EQ(IndexOfWideStr(u"PNG", XLSPictureExtensions), -1);
}

TEST_F(UtilsTest, WideReplaceAllDoesNotRescan)
{
    // The search goes on after the inserted text. "aaaa" with "aa" replaced by "a" gives "aa",
    // where a rescan would shrink it to "a"; replacing "a" by "aa" with a rescan would never end.
    struct Case {
        const char16_t *text, *oldp, *newp, *expected;
    } cases[] = {
        {u"aaa", u"a", u"aa", u"aaaaaa"},
        {u"abab", u"ab", u"b", u"bb"},
        {u"aaaa", u"aa", u"a", u"aa"},
        {u"Hello", u"l", u"", u"Heo"},
        {u"abc", u"B", u"x", u"abc"}, // case-sensitive
        {u"abc", u"", u"x", u"abc"},  // nothing to find
        {u"", u"a", u"b", u""},
        {u"\u4E2D\u6587\u4E2D", u"\u4E2D", u"[\u4E2D]", u"[\u4E2D]\u6587[\u4E2D]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WideReplaceAll(QString::fromUtf16(c.text), QString::fromUtf16(c.oldp),
                                 QString::fromUtf16(c.newp)),
                  QString::fromUtf16(c.expected));
}

TEST_F(UtilsTest, HexToIntAndUpperCase)
{
    EXPECT_EQ(HexToInt(u""), 0);
    EXPECT_EQ(HexToInt(u"ff"), 255);
    EXPECT_EQ(HexToInt(u"0x1A"), 0x1A); // 'x' is skipped: 0, 1, A
    EXPECT_EQ(HexToInt(u"$12 34"), 0x1234);
    // The 32 accumulated bits are returned as a signed int, so all ones read as -1. With nine
    // digits the first is shifted out at the top.
    EXPECT_EQ(HexToInt(u"FFFFFFFF"), -1);
    EXPECT_EQ(HexToInt(u"123456789"), 0x23456789); // 32-bit accumulation
    EXPECT_EQ(XLSWideUpperCase(u"abc\u00e9\u4E2D"), QString::fromUtf16(u"ABC\u00C9\u4E2D"));
}

TEST_F(UtilsTest, Utf8RoundTrips)
{
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8. The last is a surrogate pair in
    // UTF-16 and must become one four-byte sequence, not two of three bytes.
    const QString text = QString::fromUtf16(u"A\u00E9\u4E2D\U0001F600");
    const QByteArray utf8 = Utf8EncodeToBytes(text);
    EXPECT_EQ(utf8, QByteArray("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    const QString oneByteEach = Utf8EncodeWide(text);
    // The wide form carries one UTF-8 byte per 16-bit character, so both sizes must agree before
    // the loop indexes the two together.
    ASSERT_EQ(oneByteEach.size(), utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i)
        EXPECT_EQ(oneByteEach[i].unicode(), std::uint8_t(utf8[i]));
    EXPECT_EQ(Utf8DecodeWide(oneByteEach), text);
    EXPECT_EQ(Utf8EncodeWide(u""), QString());
    EXPECT_EQ(Utf8DecodeWide(u""), QString());
}

TEST_F(UtilsTest, ConstantTexts)
{
    EXPECT_EQ(StrTRUE, u"TRUE");
    EXPECT_EQ(StrFALSE, u"FALSE");
    // These checks fix the position as well as the text, because a shifted entry would change what
    // an index names.
    EXPECT_EQ(XLSErrorTexts[0], u"[int] No error value");
    EXPECT_EQ(XLSPictureTypeNames[7], u"BMP");
}

// ---------------------------------------------------------------------------------------------
// Code-page strings and temporary files

TEST_F(UtilsTest, ByteStringToWide)
{
    // "中文" in GBK is D6 D0 CE C4.
    EXPECT_EQ(ByteStringToWide(QByteArray()), QString());
    // With flag 0 the remaining bytes are decoded in the code page, two per Chinese character
    // here; with flag 1 they are 16-bit characters.
    EXPECT_EQ(ByteStringToWide(bytes({0, 0xD6, 0xD0, 0xCE, 0xC4})),
              QString::fromUtf16(u"\u4E2D\u6587"));
    EXPECT_EQ(ByteStringToWide(bytes({1, 0x2D, 0x4E, 'A', 0})), QString::fromUtf16(u"\u4E2DA"));
    EXPECT_EQ(ByteStringToWide(bytes({1, 'A', 0, 'B'})), QStringLiteral("A")); // half character
    // Any other first byte: the whole string in the code page.
    EXPECT_EQ(ByteStringToWide(bytes({'a', 'b', 0xD6, 0xD0})), QString::fromUtf16(u"ab\u4E2D"));
    // In the one-byte form the count is in bytes: 4 bytes give 2 characters, and the 'x' after
    // them is left out. In the 16-bit form it counts characters.
    EXPECT_EQ(ExcelStrBufToWide(bytes({0, 0xD6, 0xD0, 0xCE, 0xC4, 'x'}), 4),
              QString::fromUtf16(u"\u4E2D\u6587"));
    EXPECT_EQ(ExcelStrBufToWide(bytes({1, 0x2D, 0x4E, 'x'}), 1), QString::fromUtf16(u"\u4E2D"));
    // Two characters need 5 bytes and only 3 are present. This routine throws, where
    // ByteStringToWide silently drops an incomplete character.
    EXPECT_THROW(ExcelStrBufToWide(bytes({1, 0x2D, 0x4E}), 2), EXLSError);
}

TEST_F(UtilsTest, TemporaryFilesArePrivateAndUnpredictable)
{
    const QString dir = GetTempDir();
    // Names are appended directly to the directory below, so the closing slash is required.
    ASSERT_TRUE(dir.endsWith(u'/'));
    // Canonical paths resolve symbolic links, so the comparison shows that the directory differs
    // from the shared temporary one even when the two are spelled differently.
    EXPECT_NE(QDir(dir).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    const QFileInfo dirInfo(dir);
    EXPECT_TRUE(dirInfo.isDir());
    // The mask picks out read and write rights for group and others, and none of the four may be
    // set.
    EXPECT_EQ(dirInfo.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup
                                       | QFile::WriteGroup),
              QFile::Permissions());

    QSet<QString> names;
    for (int i = 0; i < 20; ++i) {
        const QString name = MakeTempFileName();
        EXPECT_TRUE(name.startsWith(QStringLiteral("XLS"))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
        EXPECT_FALSE(name.contains(u'/'));
        // The file exists at once, so nobody else can take the name.
        EXPECT_TRUE(QFileInfo::exists(dir + name));
        // The set drops repeated names, so a final size of 20 proves that no two calls returned
        // the same one.
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20);
    // Each call left a real file behind, so the test deletes the ones it made.
    for (const QString &n : names)
        QFile::remove(dir + n);
}
