/*
 * Translates between clipboard or drag-and-drop blocks and the plain bytes of the hex editor,
 * holding no state of its own. acceptedFormats picks the usable formats from the offered MIME
 * types, and convertMedium then hands the fetched block to the decoder for its format. In the
 * other direction, encodeOwn and bytesToText build blocks from editor bytes. File lists take a
 * separate path through uriListFiles, which yields paths instead of bytes.
 */
#include "HexClipboard.h"

#include <QUrl>
#include <cstring>

namespace hexclip {

namespace {

// Wraps a native Windows clipboard format name in the MIME form that Qt uses for formats without a
// standard MIME type.
QString winMime(const char *name)
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(name));
}

uint32_t readLE32(const char *p)
{
    // Going through uint8_t keeps bytes from 0x80 up from being sign-extended where char is
    // signed. Bytes 2C 01 00 00 read as 300 on any host byte order.
    const auto *u = reinterpret_cast<const uint8_t *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void appendLE32(QByteArray &out, uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char((v >> 24) & 0xFF)};
    out.append(b, 4);
}

// Returns 0 to 15 for a hex digit of either case and -1 for any other character, which
// hexTextToBytes uses to skip separators.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString mimeType(TClipFormat f)
{
    switch (f) {
    case TClipFormat::Own: return winMime(OwnFormatName);
    case TClipFormat::HDrop: return QStringLiteral("text/uri-list");
    case TClipFormat::Text: return QStringLiteral("text/plain");
    case TClipFormat::RichText: return QStringLiteral("text/rtf");
    case TClipFormat::UnicodeText: return QStringLiteral("text/plain;charset=utf-16");
    case TClipFormat::Bitmap: return QStringLiteral("image/bmp");
    case TClipFormat::MetafilePict: return QStringLiteral("image/x-wmf");
    case TClipFormat::Tiff: return QStringLiteral("image/tiff");
    case TClipFormat::Riff: return QStringLiteral("audio/x-riff");
    case TClipFormat::Wave: return QStringLiteral("audio/wav");
    case TClipFormat::EnhMetafile: return QStringLiteral("image/emf");
    case TClipFormat::RegEditHexData: return winMime("RegEdit_HexData");
    case TClipFormat::None: break;
    }
    return QString();
}

QString formatName(TClipFormat f)
{
    switch (f) {
    case TClipFormat::Own: return QString::fromLatin1(OwnFormatName);
    case TClipFormat::HDrop: return QStringLiteral("File List");
    case TClipFormat::Text: return QStringLiteral("Text");
    case TClipFormat::RichText: return QStringLiteral("Rich Text Format");
    case TClipFormat::UnicodeText: return QStringLiteral("Unicode Text");
    case TClipFormat::Bitmap: return QStringLiteral("Bitmap Picture");
    case TClipFormat::MetafilePict: return QStringLiteral("Metafile Picture");
    case TClipFormat::Tiff: return QStringLiteral("Tagged Image File Format (TIFF) Picture");
    case TClipFormat::Riff: return QStringLiteral("RIFF Audio Data");
    case TClipFormat::Wave: return QStringLiteral("Wave Audio");
    case TClipFormat::EnhMetafile: return QStringLiteral("Enhanced Metafile Picture");
    case TClipFormat::RegEditHexData: return QStringLiteral("RegEdit_HexData");
    case TClipFormat::None: break;
    }
    return QString();
}

// The result follows the numeric order of TClipFormat, not the order of the offer. MIME strings
// must match exactly, parameters included. Without otherFormats only Own and HDrop can be
// returned.
QList<TClipFormat> acceptedFormats(const QStringList &offered, bool otherFormats)
{
    QList<TClipFormat> out;
    // None must stay the last enumerator, since it serves as the loop bound.
    for (int i = 0; i < int(TClipFormat::None); ++i) {
        const auto f = TClipFormat(i);
        if (!otherFormats && f != TClipFormat::Own && f != TClipFormat::HDrop)
            continue;
        if (offered.contains(mimeType(f)))
            out.append(f);
    }
    return out;
}

// Writes a 12-byte header (tag, version, length, the numbers little-endian) and then the data, so
// 3 bytes give a 15-byte block. decodeOwn relies on this same layout.
QByteArray encodeOwn(const char *data, int64_t n)
{
    QByteArray out;
    out.reserve(qsizetype(12 + n));
    out.append("MPTH", 4);
    appendLE32(out, OwnVersion);
    appendLE32(out, uint32_t(n));
    out.append(data, qsizetype(n));
    return out;
}

std::optional<QByteArray> decodeOwn(const QByteArray &block)
{
    // The size test must come first, because the tag and version reads need the 12 header bytes.
    if (block.size() < 12 || std::memcmp(block.constData(), "MPTH", 4) != 0 ||
        readLE32(block.constData() + 4) != OwnVersion)
        return std::nullopt;
    const uint64_t n = readLE32(block.constData() + 8);
    // The stored length may be smaller than the payload, in which case the surplus tail is
    // dropped, but a length beyond the block is rejected.
    if (n > uint64_t(block.size() - 12))
        return std::nullopt;
    return block.mid(12, qsizetype(n));
}

// The block is a 4-byte little-endian count followed by the data. An empty optional means
// malformed, while a count of 0 gives a valid empty array.
std::optional<QByteArray> decodeRegEditHexData(const QByteArray &block)
{
    if (block.size() < 4)
        return std::nullopt;
    const uint64_t n = readLE32(block.constData());
    if (n > uint64_t(block.size() - 4))
        return std::nullopt;
    return block.mid(4, qsizetype(n));
}

QByteArray bytesToText(const char *data, int64_t n, bool asHexText, bool swapNibbles)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!asHexText) {
        // Plain text ends before the first zero byte, so 41 42 00 43 gives "AB". Hex text below
        // covers all n bytes, zeros included.
        const void *z = n > 0 ? std::memchr(data, 0, size_t(n)) : nullptr;
        const int64_t len = z ? static_cast<const char *>(z) - data : n;
        return QByteArray(data, qsizetype(len));
    }
    QByteArray out(qsizetype(n * 2), Qt::Uninitialized);
    char *o = out.data();
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(data[i]);
        // Byte 0x4A becomes "4A", or "A4" with swapNibbles; hexTextToBytes reverses this when
        // given the same flag.
        const char hi = digits[b >> 4], lo = digits[b & 15];
        *o++ = swapNibbles ? lo : hi;
        *o++ = swapNibbles ? hi : lo;
    }
    return out;
}

QByteArray textUpToNull(const QByteArray &block)
{
    const qsizetype z = block.indexOf('\0');
    return z < 0 ? block : block.left(z);
}

QByteArray unicodeTextToBytes(const QByteArray &block, bool bigEndian)
{
    QByteArray out;
    // Integer division drops an odd trailing byte.
    const qsizetype pairs = block.size() / 2;
    out.reserve(pairs * 2);
    for (qsizetype i = 0; i < pairs; ++i) {
        const char a = block[2 * i], b = block[2 * i + 1];
        // Only an aligned zero pair ends the text; the single zero in 41 00 is part of a
        // character.
        if (a == 0 && b == 0)
            break;
        // Input pairs are taken as low byte first, so 41 00 is stored as 00 41 for a big-endian
        // view.
        if (bigEndian) {
            out.append(b);
            out.append(a);
        } else {
            out.append(a);
            out.append(b);
        }
    }
    return out;
}

QByteArray hexTextToBytes(const QByteArray &text, bool swapNibbles)
{
    QByteArray out;
    out.reserve(text.size() / 2 + 1);
    // Holds the first digit of a byte until its partner arrives, -1 when none is waiting. Skipped
    // characters leave it alone, so "4 1" still gives 0x41.
    int pending = -1;
    for (char c : text) {
        const int v = hexValue(c);
        if (v < 0)
            continue;
        if (pending < 0) {
            pending = v;
        } else {
            out.append(char(swapNibbles ? (v << 4 | pending) : (pending << 4 | v)));
            pending = -1;
        }
    }
    // An odd last digit is completed with a zero: "5" gives 0x50, or 0x05 with swapNibbles.
    if (pending >= 0)
        out.append(char(swapNibbles ? pending : pending << 4));
    return out;
}

QStringList uriListFiles(const QByteArray &block)
{
    QStringList files;
    for (const QByteArray &raw : block.split('\n')) {
        // Trimming also removes the carriage return left by CRLF line ends; lines starting with #
        // are comments in a URI list.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line);
        if (url.isValid() && url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

// A malformed Own or RegEditHexData block gives an empty array, the same result as a valid empty
// one. hexText and swapNibbles affect only Text, and unicodeBigEndian only UnicodeText.
QByteArray convertMedium(TClipFormat f, const QByteArray &medium, bool hexText, bool swapNibbles,
                         bool unicodeBigEndian)
{
    switch (f) {
    case TClipFormat::Own: return decodeOwn(medium).value_or(QByteArray());
    case TClipFormat::RegEditHexData: return decodeRegEditHexData(medium).value_or(QByteArray());
    case TClipFormat::Text:
        // Cutting at the zero byte first keeps hex digits behind the terminator out of the result.
        return hexText ? hexTextToBytes(textUpToNull(medium), swapNibbles) : textUpToNull(medium);
    case TClipFormat::RichText: return textUpToNull(medium);
    case TClipFormat::UnicodeText: return unicodeTextToBytes(medium, unicodeBigEndian);
    case TClipFormat::HDrop: return QByteArray(); // files are read by the editor
    default: return medium;
    }
}

} // namespace hexclip
