#pragma once
// Small routines shared by the whole workbook library: sheet limits, CRC-32, Excel string
// buffers, error codes and texts, A1 reference texts, RK numbers, colour-index and area
// routines, unit conversions, text and UTF-8 routines, temporary file names.
//
// Companion headers: XLSStrBucketList.h (string-keyed bucket list), XLSFormulaValue.h (the
// value record of formula evaluation), XLSWideStringList.h (TXLSWideStringList).
//
// Every routine that reads a buffer takes its length (a QByteArrayView) and never reads past
// it; a count that does not fit the buffer raises EXLSError.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>
#include <span>

// ---------------------------------------------------------------------------------------------
// Sheet limits

// The last column and row (0-based) a sheet holds. Each workbook keeps its own
// (TXLSWorkbook::Limits(): the Excel 97 ones before Excel 2007); nothing here changes them.
struct TXLSSheetLimits {
    int LastCol = 16383;
    int LastRow = 0xFFFFF;
    friend bool operator==(const TXLSSheetLimits &, const TXLSSheetLimits &) = default;
};
inline constexpr TXLSSheetLimits XLSSheetLimits2007{16383, 0xFFFFF};
inline constexpr TXLSSheetLimits XLSSheetLimits97{255, 65535};

// The widest limits (Excel 2007's): what the reference parsers of Excel 2007 texts, the area
// clipping without limits given and a storage of no workbook take.
inline constexpr int XLSLastCol() { return XLSSheetLimits2007.LastCol; }
inline constexpr int XLSLastRow() { return XLSSheetLimits2007.LastRow; }

// ---------------------------------------------------------------------------------------------
// Constant texts

inline constexpr QStringView StrTRUE = u"TRUE";
inline constexpr QStringView StrFALSE = u"FALSE";

// Picture store: the file extensions it knows, the open-dialog filter and the type names
// (indexed by picture type: 0 error, 1 unknown, 2 EMF, 3 WMF, 4 PICT, 5 JPEG, 6 PNG, 7 BMP).
inline constexpr std::array<QStringView, 7> XLSPictureExtensions = {
    u"wmf", u"emf", u"pic", u"jpg", u"jpeg", u"png", u"bmp"};
inline constexpr QStringView XLSPictureFilter =
    u"Picture files|*.wmf;*.emf;*.pic;*.jpg;*.jpeg;*.png;*.bmp|All files (*.*)|*.*";
inline constexpr std::array<QStringView, 8> XLSPictureTypeNames = {
    u"ERROR", u"UNKNOWN", u"EMF", u"WMF", u"PICT", u"JPEG", u"PNG", u"BMP"};

// ---------------------------------------------------------------------------------------------
// CRC-32 and hashes

// The 256-entry table of the reflected polynomial 0xEDB88320.
std::array<std::uint32_t, 256> MakeCrc32Table();
// The table built once for the library.
const std::array<std::uint32_t, 256> &Crc32Table();

// CRC-32 with start value 0xFFFFFFFF and no final inversion; a length of 0 or less gives
// 0xFFFFFFFF.
std::uint32_t Crc32Bytes(const void *Buffer, qsizetype Length);
inline std::uint32_t Crc32Bytes(QByteArrayView Bytes)
{
    return Crc32Bytes(Bytes.data(), Bytes.size());
}
// CRC-32 over the characters of a text: a character above 255 feeds its high byte first, then
// every character feeds its low byte. An empty text gives 0xFFFFFFFF.
std::uint32_t Crc32WideStr(QStringView Text);
// 16-bit hash: h rotated left by 5 within 16 bits, then its low byte xor-ed with each byte.
std::uint16_t Hash16(const void *Buffer, qsizetype Length);
inline std::uint16_t Hash16(QByteArrayView Bytes) { return Hash16(Bytes.data(), Bytes.size()); }

// ---------------------------------------------------------------------------------------------
// Excel string buffers: a flag byte (1 = UTF-16LE characters, 0 = 8-bit characters widened
// without a code page) followed by the characters.

// Buffer = flag byte + characters; CharCount characters are read.
QString ExcelStrToWideString(QByteArrayView Buffer, int CharCount);
// Each byte becomes one character (no code page).
QString BytesToWideString(QByteArrayView Bytes);
// Flag byte 1 followed by the UTF-16LE characters.
QByteArray WideStringToExcelStr(QStringView Text);
// The same written into Buffer; returns the bytes written (1 + 2 * length). Raises when the
// buffer is too small.
qsizetype WideStringToExcelStr(QStringView Text, std::span<std::uint8_t> Buffer);
// Characters of a flagged byte string: 0 when empty, (length - 1) / 2 when the flag is set,
// else length - 1.
int ExcelStrCharCount(const QByteArray &Str);
// The flag byte and Count characters (Count * 2 bytes when the flag is set) as a byte string.
QByteArray ExcelStrBufToByteString(QByteArrayView Buffer, int Count);
// A flagged byte string as text: flag 0 = system code page, flag 1 = UTF-16LE, any other first
// byte = the whole string in the system code page.
QString ByteStringToWide(const QByteArray &Str);
QString ExcelStrBufToWide(QByteArrayView Buffer, int Count);
// UTF-16LE bytes that end with a zero character (the view's size is the byte count including
// it): (size / 2) - 1 characters, cut at the first zero character. Fewer than 2 bytes give an
// empty text.
QString Utf16BytesToWide(QByteArrayView Bytes);

// ---------------------------------------------------------------------------------------------
// Error codes. Error index 0-7: none, #NULL!, #DIV/0!, #VALUE!, #REF!, #NAME?, #NUM!, #N/A;
// BIFF error codes 0, 7, 15, 23, 29, 36, 42.

inline constexpr int XLSErrorTextCount = 8;
// The error-text table, indexed by error index.
inline constexpr std::array<QStringView, XLSErrorTextCount> XLSErrorTexts = {
    u"[int] No error value", u"#NULL!", u"#DIV/0!", u"#VALUE!",
    u"#REF!",                u"#NAME?", u"#NUM!",   u"#N/A"};

// The text of a BIFF error code; "#???" for an unknown code.
QString ErrorCodeToText(int Code);
// 1-7 for the BIFF codes 0, 7, 15, 23, 29, 36, 42; else 0.
int ErrorCodeToIndex(int Code);
// 1 -> 0, 2 -> 7, 3 -> 15, 4 -> 23, 5 -> 29, 6 -> 36 (low 7 bits of Index); anything else 42.
int IndexToErrorCode(int Index);
// The error index 1-7 of an error text, 0 when the text is none of them. Found (optional) is
// set to whether the text was found.
int ErrorTextToCellError(QStringView Text, bool *Found = nullptr);

// ---------------------------------------------------------------------------------------------
// A1 references. Columns and rows are 0-based; the row is printed 1-based; "$" marks an
// absolute column or row.

// Column letters of the Excel 2007 notation: A-Z, AA-ZZ, AAA... (bijective base 26).
QString ColToLetters2007(int Col);
// BIFF form: one letter below column 26, else two (enough for columns up to 255); columns
// beyond the two-letter range get the 2007 letters. A negative column or row gives "#REF!".
QString ColRowToRefStr(int Col, int Row, bool AbsCol = false, bool AbsRow = false);
QString ColRowToRefStr2007(int Col, int Row, bool AbsCol = false, bool AbsRow = false);
QString AreaToRefStr(int Col1, int Row1, int Col2, int Row2, bool AbsCol1 = false,
                     bool AbsRow1 = false, bool AbsCol2 = false, bool AbsRow2 = false);
QString AreaToRefStr2007(int Col1, int Row1, int Col2, int Row2, bool AbsCol1 = false,
                         bool AbsRow1 = false, bool AbsCol2 = false, bool AbsRow2 = false);

// BIFF form: optional "$", one letter A-Z or two letters of which the first is A-I (column at
// most 255), optional "$", then only digits (row 1 up to 65536, Excel 97's last). Upper case
// only. The outputs are written only on success.
bool RefStrToColRow(QStringView Text, int &Col, int &Row, bool &AbsCol, bool &AbsRow);
// "[Sheet!]A1:B2": the part after the last "!" split at the first ":", both corners through
// RefStrToColRow.
bool RefStrToAreaAbs(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2,
                     bool &AbsCol1, bool &AbsRow1, bool &AbsCol2, bool &AbsRow2);
bool RefStrToArea(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2);

// Excel 2007 form: optional "$", letters A-Z (base 26, A = 1), optional "$", digits; succeeds
// when column and row lie within the current sheet limits.
bool RefStrToColRow2007(QStringView Text, int &Col, int &Row, bool &AbsCol, bool &AbsRow);
// The same without "$" (a "$" fails).
bool RefStrToColRow2007NoAbs(QStringView Text, int &Col, int &Row);
bool RefStrToArea2007(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2,
                      bool &AbsCol1, bool &AbsRow1, bool &AbsCol2, bool &AbsRow2);
bool RefStrToArea2007NoAbs(QStringView Text, int &Col1, int &Row1, int &Col2, int &Row2);

// ---------------------------------------------------------------------------------------------
// Numbers, colours and areas

// The BIFF RK number encoding.
double DecodeRK(std::uint32_t RK);
// Colour indexes of 65 and more become 64.
int ClampColorIndex(int Index);
// Swaps so that Col1 <= Col2 and Row1 <= Row2.
void NormalizeArea(int &Col1, int &Row1, int &Col2, int &Row2);
// False when the area lies wholly outside the sheet; else clamps it to the sheet limits.
bool ClipAreaToSheet(int &Col1, int &Row1, int &Col2, int &Row2,
                     const TXLSSheetLimits &Limits = XLSSheetLimits2007);

double EmuToCm(double Emu);
std::int64_t CmToEmu(double Cm);

// ---------------------------------------------------------------------------------------------
// Text routines

// First 1-based position of C in Text, -1 when absent.
int PosOfAnsiChar(char C, QByteArrayView Text);
int PosOfWideChar(QChar C, QStringView Text);
// Last 1-based position, -1 when absent.
int LastPosOfWideChar(QChar C, QStringView Text);
// Index of the entry exactly equal to Text, -1 when absent.
int IndexOfWideStr(QStringView Text, const QStringList &Strings);
int IndexOfWideStr(QStringView Text, std::span<const QStringView> Strings);
QString XLSWideUpperCase(QStringView Text);
// Every occurrence of OldPattern (case-sensitive) replaced, scanning left to right without
// rescanning replaced text. An empty OldPattern leaves the text unchanged.
QString WideReplaceAll(QStringView Text, QStringView OldPattern, QStringView NewPattern);
// Hexadecimal digits accumulated (32-bit), other characters skipped; empty gives 0.
int HexToInt(QStringView Text);

// UTF-8 bytes of the text, one character per byte.
QString Utf8EncodeWide(QStringView Text);
QByteArray Utf8EncodeToBytes(QStringView Text);
// A text holding UTF-8 bytes one per character, decoded.
QString Utf8DecodeWide(QStringView Text);

// ---------------------------------------------------------------------------------------------
// Temporary files. They live in the process's private temporary folder.

// A new, unpredictable file name "XLS<random>.tmp" (name only, no folder) of a file created
// empty in GetTempDir().
QString MakeTempFileName();
// The folder for the library's temporary files, with a trailing separator.
QString GetTempDir();
