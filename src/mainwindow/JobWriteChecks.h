#pragma once
// Rules without widgets for what a job writes where: the LPC code-read-protection words, the
// serial numbers a job hands out against the serial's byte width, the address ranges two steps
// write into the chip, and the data steps that are ticked with nothing to write.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jobchecks {

// The LPC read-protection list's items 0..4 (no protection, NO_ISP, CRP1, CRP2, CRP3) and the
// words they write at FLASH 764..767, least significant byte first.
constexpr int kLpcWordOffset = 764;
const std::array<std::uint8_t, 4> &LpcLevelWord(int item);
// The item whose word the bytes are; nullopt for a word that is no level (the chip then is not
// protected).
std::optional<int> LpcLevelOf(std::span<const std::uint8_t, 4> word);
// "AC AD AE AF".
QString WordText(std::span<const std::uint8_t> bytes);

// The serial numbers one download hands out: start, start + 1, ... start + count - 1. A warning
// when the last of them does not fit in byteCount bytes (it wraps to 0 or loses its high digits).
std::optional<QString> SerialWrapWarning(std::uint64_t start, std::uint64_t count, int byteCount);

// One step's bytes in the chip's address space, first..last inclusive.
struct TWriteRange {
    QString Name;
    std::uint32_t First = 0, Last = 0;
};
// One warning per pair of ranges that share bytes.
QStringList OverlapWarnings(const std::vector<TWriteRange> &ranges);

// A data step ticked for a region with no data: the region names ("FLASH", "EEPROM", ...).
struct TDataStep {
    QString Region;
    bool Ticked = false;
    std::uint32_t Used = 0;
};
QStringList EmptyDataSteps(const std::vector<TDataStep> &steps);
// The one question asked for those steps.
QString EmptyDataQuestion(const QStringList &regions);

} // namespace jobchecks
