// Reference texts and Excel string buffers from untrusted bytes: no read past a buffer, and
// every reference that parses prints back to a text that parses to the same cell.
#include "XLSError.h"
#include "XLSUtils.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const QByteArrayView rest(data + 1, qsizetype(size - 1));

    const TXLSSheetLimits limits = (mode & 0x80) ? XLSSheetLimits97 : XLSSheetLimits2007;

    // Buffers: the count comes from the input too.
    const int count = int(mode & 0x3F);
    try {
        (void)ExcelStrToWideString(rest, count);
    } catch (const EXLSError &) {
    }
    try {
        (void)ExcelStrBufToWide(rest, count);
    } catch (const EXLSError &) {
    }
    (void)Utf16BytesToWide(rest);
    (void)ByteStringToWide(rest.toByteArray());
    (void)Crc32Bytes(rest);
    (void)Hash16(rest);

    const QString text = QString::fromLatin1(rest.data(), rest.size());
    int c, r, c2, r2;
    bool ac, ar, ac2, ar2;
    if (RefStrToColRow(text, c, r, ac, ar)) {
        if (c < 0 || c > 255 || r < 0 || r > XLSSheetLimits97.LastRow)
            std::abort();
        int c1, r1;
        bool a1, b1;
        if (!RefStrToColRow(ColRowToRefStr(c, r, ac, ar), c1, r1, a1, b1) || c1 != c || r1 != r
            || a1 != ac || b1 != ar)
            std::abort();
    }
    if (RefStrToColRow2007(text, c, r, ac, ar)) {
        if (c < 0 || c > XLSLastCol() || r < 0 || r > XLSLastRow())
            std::abort();
        int c1, r1;
        bool a1, b1;
        if (!RefStrToColRow2007(ColRowToRefStr2007(c, r, ac, ar), c1, r1, a1, b1) || c1 != c
            || r1 != r || a1 != ac || b1 != ar)
            std::abort();
    }
    (void)RefStrToAreaAbs(text, c, r, c2, r2, ac, ar, ac2, ar2);
    if (RefStrToArea2007(text, c, r, c2, r2, ac, ar, ac2, ar2) && ClipAreaToSheet(c, r, c2, r2, limits)
        && (c < 0 || r < 0 || c2 > limits.LastCol || r2 > limits.LastRow))
        std::abort();
    (void)RefStrToArea2007NoAbs(text, c, r, c2, r2);
    return 0;
}
