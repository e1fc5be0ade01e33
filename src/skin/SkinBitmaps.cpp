/*
 * Converts skin colours between text, integer and QColor, turns images around, and loads BMP data
 * after checking its header. The image operations pass through to24 first, because their byte
 * copies count on 3 bytes per pixel, and they leave a null image alone. Both rotations share one
 * template and differ in the coordinate map they give it.
 */
#include "SkinBitmaps.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>

#include <cstring>

int ParseSkinColour(const QString &text)
{
    int parts[3] = {0, 0, 0};
    int found = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && found < 3) {
        // isDigit also accepts digits of other scripts; the second test makes those separators.
        if (!text.at(i).isDigit() || text.at(i).unicode() > 0x7F) {
            ++i;
            continue;
        }
        qsizetype j = i;
        qint64 v = 0;
        bool converts = true;
        while (j < n && text.at(j).unicode() >= u'0' && text.at(j).unicode() <= u'9') {
            v = v * 10 + (text.at(j).unicode() - u'0');
            // The clamp keeps v from overflowing while the loop consumes the rest of a long
            // number.
            if (v > 0x7FFFFFFF)
                converts = false, v = 0x7FFFFFFF;
            ++j;
        }
        parts[found++] = converts ? int(v % 256) : 0;
        i = j;
    }
    // "10,300,5" gives the parts 10, 44 and 5, since 300 % 256 = 44, and the result 10 + 11264 +
    // 327680 = 338954.
    return parts[0] + 256 * parts[1] + 65536 * parts[2];
}

QColor SkinColourToQColor(int colour)
{
    // Bits above the lowest 24 are ignored, so kSkinNoColour would come out as white; callers have
    // to test for it first.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

int QColorToSkinColour(const QColor &colour)
{
    return colour.red() + 256 * colour.green() + 65536 * colour.blue();
}

namespace {
void to24(QImage &image)
{
    if (image.format() != QImage::Format_RGB888)
        image = image.convertToFormat(QImage::Format_RGB888);
}
} // namespace

void MirrorBitmapRows(QImage &image)
{
    if (image.isNull())
        return;
    to24(image);
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        // The indexes meet in the middle, where the centre pixel of an odd width stays put.
        for (int a = 0, b = w - 1; a < b; ++a, --b) {
            uchar t[3];
            std::memcpy(t, row + 3 * a, 3);
            std::memcpy(row + 3 * a, row + 3 * b, 3);
            std::memcpy(row + 3 * b, t, 3);
        }
    }
}

void FlipBitmapRows(QImage &image)
{
    if (image.isNull())
        return;
    to24(image);
    QImage flipped(image.size(), image.format());
    const int h = image.height();
    // Counts the pixel bytes alone, as QImage pads its scan lines to a multiple of 4 bytes.
    const qsizetype bytes = qsizetype(image.width()) * 3;
    for (int y = 0; y < h; ++y)
        std::memcpy(flipped.scanLine(h - 1 - y), image.constScanLine(y), std::size_t(bytes));
    image = flipped;
}

namespace {
template <typename Map>
void rotate(QImage &image, Map map)
{
    if (image.isNull())
        return;
    to24(image);
    const int w = image.width(), h = image.height();
    // Width and height trade places, so the result needs an image of its own.
    QImage out(h, w, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        const uchar *src = image.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const auto [tx, ty] = map(x, y, w, h);
            std::memcpy(out.scanLine(ty) + 3 * tx, src + 3 * x, 3);
        }
    }
    image = out;
}
} // namespace

void RotateBitmapLeft(QImage &image)
{
    // With width 4, pixel (3, 0) goes to (0, 0): the top right corner becomes the top left.
    rotate(image, [](int x, int y, int w, int) { return std::pair{y, w - 1 - x}; });
}

void RotateBitmapRight(QImage &image)
{
    rotate(image, [](int x, int y, int, int h) { return std::pair{h - 1 - y, x}; });
}

QImage LoadSkinBmp(const QByteArray &data)
{
    // File header (14 bytes), then an info header that starts with its own size.
    if (data.size() < 26 || !data.startsWith("BM"))
        return {};
    auto u16 = [&](int at) { return quint32(quint8(data[at])) | quint32(quint8(data[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const quint32 infoSize = u32(14);
    qint64 width, height;
    quint32 bits, compression = 0;
    // The 26 bytes checked above are the file header plus this 12-byte one, so the reads up to
    // byte 25 stay inside the data.
    if (infoSize == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (infoSize < 40 || data.size() < 14 + 40)
            return {};
        width = qint32(u32(18));
        height = qint32(u32(22));
        bits = u16(28);
        compression = u32(30);
    }
    // A negative height marks rows stored from the top down; the checks need just its size.
    if (height < 0)
        height = -height;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || bits == 0 || bits > 32)
        return {};
    // Uncompressed rows must all be present; compressed data may be smaller, but not by more
    // than its codes can make up.
    const qint64 rowBytes = (width * bits + 31) / 32 * 4;
    // Rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, 151 / 32 * 4 = 16 bytes, so ten
    // rows need 160.
    const qint64 needed = rowBytes * height;
    const bool plain = compression == 0 || compression == 3 || compression == 6;
    // Other compression values may claim up to 256 pixels per byte of data. The test comes before
    // the reader allocates an image of the claimed size.
    if (plain ? needed > data.size() : width * height > qint64(data.size()) * 256)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "BMP");
    // Qt's own BMP reader, without asking (and so loading) every image format plugin first.
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}
