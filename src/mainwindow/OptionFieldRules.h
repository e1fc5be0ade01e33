#pragma once
// How the option editor's drop-down lists map to the option bytes, without widgets: the field
// codes (list tags) in both directions, the generic and the STM8 rules, the fixed bits, and the
// texts of the option bytes and their checksum.
//
// Generic field codes: 0..7 and 9 a single bit (item 0 = set); 8 the whole byte from the byte's
// value list; 10..79 a two-bit field at bit (code mod 10); 81 and above a multi-bit field whose
// decimal digits name its bits (the last digit is the shift); 80 nothing. STM8 codes: 10 and
// above a two-bit field; 8 a two-value byte; below 10 a single bit (item 1 = set).
#include "ChipRecordLoader.h"

#include "appstate/AppState.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace optionfields {

constexpr int kOptionBytes = 32;

// What the rules need of one list.
struct TFieldState {
    int Code = 0;
    QString Name;      // "OPT0.RDP": characters 4-5 give the option byte number
    int Selection = -1;
};

// The option byte number a field name gives: the digit at position 4 when position 5 is ".",
// else the two digits at positions 4-5. -1 when the name gives no number below 32.
int ByteNumber(const QString &name);

// Mask and shift of a multi-bit code (at most 8 digits; digits 8 and 9 name no bit of a byte).
struct TMultiBit {
    std::uint8_t Mask = 0;
    int Shift = 0;
};
TMultiBit MultiBit(int code);

// The selection a list gets for the byte value; nullopt leaves the list as it is.
std::optional<int> SelectionForByte(const TFieldState &field, std::uint8_t value,
                                    const TOptionValueRow &row, bool stm8);

// Applies a list's selection to its byte (a list with no selection writes nothing).
void ApplySelection(const TFieldState &field, const TOptionValueRow &row, bool stm8,
                    std::uint8_t &byte);

// Lists -> option bytes. The bytes in use (count) start from eraseByte (0 for STM8), the fixed
// bits are applied (not for STM8), then every list in order. Entries naming a byte outside the
// 32 option bytes or a bit outside the byte are ignored. Returns the checksum of the bytes in use.
std::uint32_t BuildOptionBytes(std::span<const TFieldState> fields,
                               std::span<const TFixedOptionBit> fixedBits,
                               const std::array<TOptionValueRow, 32> &table, std::uint8_t eraseByte,
                               int count, bool stm8, std::span<std::uint8_t> bytes);

// Option bytes -> lists: the new selection of every list (unchanged where the rules say so).
void ShowOptionBytes(std::span<TFieldState> fields, const std::array<TOptionValueRow, 32> &table,
                     std::span<const std::uint8_t> bytes, bool stm8);

// "FF 00 A5 " for the bytes in use, and their 32-bit sum.
QString BytesText(std::span<const std::uint8_t> bytes, int count);
std::uint32_t BytesSum(std::span<const std::uint8_t> bytes, int count);
// "0x" and the sum in upper-case hexadecimal, at least two digits.
QString ChecksumText(std::uint32_t sum);

} // namespace optionfields
