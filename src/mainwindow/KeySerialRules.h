#pragma once
// The rules of the custom key algorithm, the serial number and the random-fill areas, without
// widgets: the byte operations, the key lines' address fields per family, the serial-number
// parser with its byte count and room, and the corrections of a random-fill area's fields.
#include "appstate/ChipRecord.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace keyrules {

// One 8-bit operation of a key line: 0 add, 1 subtract, 2 multiply, 3 and, 4 or, 5 exclusive
// or, 6 shift left, 7 shift right (by the operand mod 32; 8 and more give 0); any other code 0.
std::uint8_t KeyByteOp(std::uint8_t value, std::uint8_t operand, int code);

// A hex field as the lines read it ("$" + text): empty is 0, the low 8 bits count.
std::uint8_t OperandByte(const QString &text);

// The state an address field is shown in (white, green, red, grey, silver).
enum class TAddressState { Empty, Inside, Outside, Derived, Unused };

// The address fields of the 16 lines after the family's rules: the text (derived and fixed lines
// rewritten) and the state of each. Families without rules keep every field as it is (Empty
// state for an empty text, else unchanged = nullopt).
struct TKeyAddressFields {
    std::array<QString, 16> Texts;
    std::array<std::optional<TAddressState>, 16> States;
};
struct TChipRanges {
    TChipRecord Chip;
    std::uint32_t UicrStart = 0, UicrEnd = 0;
};
// derive: true for UpdateKeyAddressFields (derived lines rewritten), false for the check of the
// first lines only.
TKeyAddressFields KeyAddressFields(const QString &family, bool is32Bit, const TChipRanges &chip,
                                   const std::array<QString, 16> &texts, bool derive);

// Which enable boxes follow which (the click rule of the enable boxes): for each line, the line
// whose tick it takes (itself when it is free), or -1 when the family leaves it out (unticked).
std::array<int, 16> KeyLineTicks(const QString &family, bool is32Bit, int chipParam33);

// ---- serial number ----

struct TSerialResult {
    bool Valid = false;
    QString Warning;           // a refusal shown to the user (empty when none)
    bool FocusAddress = false; // the warning is about the start address
    int ByteCount = 0;
    std::array<std::uint8_t, 12> Bytes{};  // entry 0 = the least significant (last typed) byte
    QString Canonical;         // "01 23 45 67"
    QStringList LogLines;      // the byte-count adjustment lines
    bool RoomShort = false;    // refused for room (the caller unlocks a running job's controls)
};
// The value check of the serial number: address and value texts, the family identity, the
// multiple the byte count is raised to, whether the address field is green, and the chip's
// ranges (for the room left after the address).
TSerialResult ParseSerialNumber(const QString &addressText, const QString &valueText, const QString &family,
                                const QString &family2, int multiple, bool addressInside, const TChipRanges &chip);

// ---- random-fill areas ----

// The corrections on leaving a start or end field: the warning (empty: none), and the new start
// and end texts (unchanged when the rule does not touch them).
struct TFillCorrection {
    QString Warning;
    QString Start, End;
};
TFillCorrection FillStartExit(const QString &start, const QString &end, bool endInside);
TFillCorrection FillEndExit(const QString &start, const QString &end, bool endInside);

QString Hex8(std::uint32_t v);

} // namespace keyrules
