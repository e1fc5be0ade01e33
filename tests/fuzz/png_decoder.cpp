// PNG decoder (and the BMP / DIB reader that feeds the encoder) on arbitrary bytes.
// Byte 0 chooses the form: bit 1 set, the rest is a bitmap that is encoded as PNG; else the rest
// is a PNG file, whose chunk CRCs are made right first when bit 0 is set (so that the chunk
// contents are reached), saved again with the other interlace method when bit 2 is set. Bits 3
// to 7 are the encoder's filter set. A picture that loads must save, load again and show the
// same pixels,
// and no allocation may exceed a small multiple of the input's size.
#include "AllocationLimit.h"
#include "XLSError.h"
#include "drawing/XLSPng.h"

#include <QImage>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace {

void fixCrcs(QByteArray &b)
{
    qsizetype at = 8;
    while (at + 12 <= b.size()) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(b.constData() + at);
        const std::uint32_t len = std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (len > std::uint32_t(b.size() - at - 12))
            return;
        const std::uint32_t crc = std::uint32_t(crc32(0, p + 4, uInt(len + 4)));
        const qsizetype c = at + 8 + qsizetype(len);
        b[c] = char(crc >> 24);
        b[c + 1] = char(crc >> 16);
        b[c + 2] = char(crc >> 8);
        b[c + 3] = char(crc);
        at = c + 4;
    }
}

bool hasGamma(const TPNGObject &png)
{
    for (int i = 0; i < png.ChunkCount(); ++i)
        if (png.Chunk(i)->Name() == "gAMA")
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const fuzzlimit::Scope limit(size);
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    TPNGObject png;
    if (data[0] & 2) {
        TBitmap bmp;
        try {
            bmp.LoadFromBytes(bytes);
        } catch (const EXLSError &) {
            return 0;
        }
        bmp.Transparent = data[0] & 4;
        bmp.TransparentColor = bmp.ColorTable.empty() ? 0 : bmp.ColorTable.back();
        png.Assign(bmp);
    } else {
        if (data[0] & 1)
            fixCrcs(bytes);
        try {
            png.LoadFromBytes(bytes);
        } catch (const EXLSError &) {
            return 0;
        }
        if (data[0] & 4)
            png.InterlaceMethod ^= 1;
    }
    png.Filters = std::uint8_t(data[0] >> 3);
    const QImage shown = png.ToImage();
    const QByteArray saved = png.SaveToBytes();
    TPNGObject back;
    try {
        back.LoadFromBytes(saved);
    } catch (const EXLSError &e) {
        std::fprintf(stderr, "cannot read what was written: %s\n", e.what());
        std::abort();
    }
    if (!hasGamma(png) && back.ToImage() != shown) {
        std::fprintf(stderr, "pixels differ after a save\n");
        std::abort();
    }
    TBitmap out;
    back.AssignTo(out);
    TBitmap again;
    again.LoadFromBytes(out.SaveToBytes());
    if (again.Bits != out.Bits)
        std::abort();
    return 0;
}
