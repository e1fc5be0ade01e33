#pragma once
// Reading one chip model's worksheet of a chip database into a staged record: the chip record
// and the family records, the fixed option bits, and the option fields from which the window
// builds its option-word editor. Nothing global changes here; the window validates and commits
// the staged record as a whole, so a sheet outside the format leaves the previous chip in place.
#include "ChipWorkbook.h"

#include "appstate/AppState.h"
#include "appstate/ChipRecord.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

enum class TChipLoaderKind { Generic, Avr8, Hc32f4, Stm8 };

// Limits of the format.
namespace chipdb {
constexpr int kMaxOptionWords = 32;
constexpr int kMaxStm8Options = 18;
constexpr int kMaxOptionFields = 256;    // editor slots 0..255
constexpr int kMaxFixedBits = 65;
// A multi-bit field names up to 8 bits, one decimal digit each.
constexpr int kMaxFieldCode = 99999999;
constexpr int kMaxWordPairs = 40;
constexpr int kMaxValueItems = 126;      // texts and values must fit in columns 4..255
constexpr int kLastColumn = 255;
constexpr int kLastRow = 65535;
} // namespace chipdb

// One entry of the fixed option bits: byte index, bit number, state.
struct TFixedOptionBit {
    std::int32_t ByteIndex = 0;
    std::int32_t Bit = 0;
    std::int32_t State = 0;
    bool operator==(const TFixedOptionBit &) const = default;
};

// One option field (one drop-down list of the editor).
struct TOptionFieldSpec {
    int Word = 0;              // option word it belongs to
    int Row = 0;               // its worksheet row (0-based)
    QString Name;              // column 0
    int DefaultIndex = 0;      // column 1
    int Code = 0;              // column 2: the list's tag
    QStringList Items;
    std::vector<std::uint8_t> Values;  // code 8 and codes from 81: one byte per item
};

struct TLoadedChip {
    TChipLoaderKind Kind = TChipLoaderKind::Generic;
    TChipModel Model;          // Name = the sheet name
    std::uint8_t ChipParam23 = 0;
    std::uint32_t ChipParam42 = 0, ChipParam43 = 0, ChipParam44 = 0;
    std::array<std::uint16_t, 5> AvrChipWords{};
    std::vector<TFixedOptionBit> FixedBits;
    std::vector<TOptionFieldSpec> Fields;     // in editor slot order
    std::array<TOptionValueRow, 32> ValueTable{};
    int OptionFieldCount = 0;
};

// How a cell is read: hex ("$" + text), plain (text as a decimal or "$" number), text, or a
// number cell.
enum class TChipCellForm { Hex, Plain, Text, Number };
struct TChipCellRead {
    int Col = 0, Row = 0;
    TChipCellForm Form = TChipCellForm::Text;
};

// Reads sheet `sheet` of the loaded workbook with the given loader. family is gChipFamily
// (it selects the family checks of the chip validation). Raises EChipDatabase with a text
// naming the sheet and the cell when a cell cannot be read or the sheet is outside the format.
// trace, when given, receives every cell read, in reading order (optional cells only when
// they are not empty).
TLoadedChip ReadChipSheet(const IChipWorkbook &book, int sheet, TChipLoaderKind kind,
                          const QString &family, std::vector<TChipCellRead> *trace = nullptr);

// The loader the model change uses for a model of a family: HC32F4 models the HC32F4 loader,
// the STM8 family the STM8 loader, the AVR family (second prefix "AVR8") the AVR8 loader,
// every other family the generic loader.
TChipLoaderKind ChipLoaderKindFor(const QString &family, const QString &family2,
                                  const QString &model);

// The STM8 model class and option-byte block of a model name.
void ClassifyStm8(const QString &model, TStm8ChipRecord &record);

// Number texts of the databases: "plain" is a decimal integer (optional sign) or "$" followed
// by up to 8 hexadecimal digits; a hex cell is read as "$" + its text. nullopt when the text is
// not such a number or does not fit 32 bits.
std::optional<std::int32_t> ParseDelphiInt(const QString &text);

// A1 name of a cell, for messages ("D2" for (3, 1)).
QString CellName(int col, int row);
