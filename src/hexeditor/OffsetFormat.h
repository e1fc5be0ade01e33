#pragma once
// The offset column format ("-!10:0x|" and friends), number/radix conversion and the
// character translations. Pure functions, no widgets.
#include <QString>
#include <array>
#include <cstdint>

// Flags of a parsed offset format.
enum : unsigned {
    offCalcWidth = 1,        // "-!": the digit count follows the largest offset
    offCalcRow = 2,          // "R%": the unit is BytesPerRow
    offCalcColumn = 4,       // "C%": the unit is BytesPerColumn
    offBytesPerUnit = 8,     // the unit follows the ruler unit
};

struct TMPHOffsetFormat {
    QString Format;
    QString Prefix;
    QString Suffix;
    int MinWidth = 1;
    unsigned Flags = 0;
    int Radix = 16;
    int BytesPerUnit = 1;
};

// The longest digit run accepted in a format and the largest padding asked for.
inline constexpr int MaxOffsetDigits = 64;

// Parses a format text; raises EHexEditor with the fixed texts. An empty text is valid.
TMPHOffsetFormat ParseOffsetFormat(const QString &text, int bytesPerRow, int bytesPerColumn,
                                   int rulerBytesPerUnit);

// Number in a radix (2..16) with at least minLength digits, zero-padded.
QString IntToRadix(uint64_t value, int radix, int minLength = 0, bool lowerCase = false);
// Text in a radix to a number; raises "Invalid character %s, cannot convert using radix %xh"
// and refuses numbers beyond 64 bits.
uint64_t RadixToInt(const QString &text, int radix);

// The offset text of a number by a parsed format.
QString FormatOffset(const TMPHOffsetFormat &fmt, uint64_t number, bool lowerCase);

enum TMPHTranslationKind { tkAsIs, tkDos8, tkASCII, tkMac, tkBCD, tkCustom };
inline constexpr int TranslationKindCount = 6;
QString TranslationLongName(TMPHTranslationKind kind);
QString TranslationShortName(TMPHTranslationKind kind);

// Buffer byte to shown character code (0..255) and typed character code to buffer byte
// (0 = refused). The custom tables are the editor's own.
struct TMPHTranslationTables {
    std::array<uint8_t, 256> customToBuffer{};   // first custom table: typed -> buffer
    std::array<uint8_t, 256> customFromBuffer{}; // second custom table: buffer -> shown
    TMPHTranslationTables();
};
uint8_t TranslateFromBuffer(TMPHTranslationKind kind, uint8_t b, uint8_t maskChar,
                            const TMPHTranslationTables &custom);
uint8_t TranslateToBuffer(TMPHTranslationKind kind, uint8_t c, const TMPHTranslationTables &custom);
