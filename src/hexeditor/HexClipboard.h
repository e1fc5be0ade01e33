#pragma once
// Clipboard and drop formats of the hex editor, and the conversions between their bytes and the
// editor's bytes. Clipboard and drop data come from other programs: every decoder is bounded by
// the bytes actually there. Pure functions over bytes (no widgets).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The formats the editor accepts, in order of preference.
enum class TClipFormat {
    Own,          // "THexEditorEx Clipboard Format"
    HDrop,        // file drop (text/uri-list)
    Text,         // CF_TEXT (text/plain)
    RichText,     // "Rich Text Format" (text/rtf)
    UnicodeText,  // CF_UNICODETEXT (text/plain;charset=utf-16)
    Bitmap,       // CF_BITMAP (image/bmp, a bitmap file)
    MetafilePict, // CF_METAFILEPICT (image/x-wmf)
    Tiff,         // CF_TIFF (image/tiff)
    Riff,         // CF_RIFF (audio/x-riff)
    Wave,         // CF_WAVE (audio/wav)
    EnhMetafile,  // CF_ENHMETAFILE (image/emf)
    RegEditHexData, // "RegEdit_HexData"
    None
};

namespace hexclip {

inline constexpr char OwnFormatName[] = "THexEditorEx Clipboard Format";
inline constexpr uint32_t OwnVersion = 0x00010001;

// The MIME type that carries a format here; the registered Windows names go through Qt's
// "application/x-qt-windows-mime;value=..." form so they meet Qt programs on Windows too.
QString mimeType(TClipFormat f);
// The name shown in the format chooser ("Text", "Unicode Text", ...).
QString formatName(TClipFormat f);
// The accepted formats among the offered MIME types, in order of preference. Standard formats
// other than the own one and file drops only with otherFormats.
QList<TClipFormat> acceptedFormats(const QStringList &offeredMimeTypes, bool otherFormats);

// Own format: "MPTH", version 0x00010001, 32-bit count, the bytes.
QByteArray encodeOwn(const char *data, int64_t n);
// The bytes of an own-format block, or nothing when the magic or version differ or the count
// exceeds the bytes present.
std::optional<QByteArray> decodeOwn(const QByteArray &block);
// "RegEdit_HexData": a 32-bit length and that many bytes (bounded by the block).
std::optional<QByteArray> decodeRegEditHexData(const QByteArray &block);

// Text offered on the clipboard: hex digits (two per byte, upper case, high nibble first unless
// swapNibbles), or the bytes up to the first 0 byte.
QByteArray bytesToText(const char *data, int64_t n, bool asHexText, bool swapNibbles);
// 8-bit text up to its terminating 0 or the end of the block.
QByteArray textUpToNull(const QByteArray &block);
// Two-byte characters up to the terminating 0 (a trailing odd byte is ignored), swapped to big
// endian when asked.
QByteArray unicodeTextToBytes(const QByteArray &block, bool bigEndian);
// Hex digits pair up into bytes; other characters are skipped; a last lone digit becomes the
// first nibble of one more byte.
QByteArray hexTextToBytes(const QByteArray &text, bool swapNibbles);
// Local file paths of a text/uri-list block (comments and non-file URLs skipped).
QStringList uriListFiles(const QByteArray &block);

// The bytes of a medium by its format (file drops are read by the caller). Returns an empty
// array when the medium holds nothing usable.
QByteArray convertMedium(TClipFormat f, const QByteArray &medium, bool hexText, bool swapNibbles,
                         bool unicodeBigEndian);

} // namespace hexclip
