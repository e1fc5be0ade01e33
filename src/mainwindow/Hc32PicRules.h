#pragma once
// HC32F4 protection words and PIC user IDs without widgets.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace hc32pic {

// The FLASH words at 1040..1047 for protection level 0, 1, 2, and the level they show (nullopt:
// no known pattern).
std::array<std::uint8_t, 8> LevelWords(int level);
std::optional<int> LevelOf(std::span<const std::uint8_t, 8> words);
// The encryption words at 1048..1053 (on: 63 78 77 40 and option bytes 1 and 2), and the item
// bytes 1048..1051 show.
std::array<std::uint8_t, 6> EncryptionWords(bool on, std::uint8_t option1, std::uint8_t option2);
std::optional<int> EncryptionOf(std::span<const std::uint8_t, 4> words);

// The sample code used when level 1 is chosen with an all-FF or all-00 code.
QString SampleCode();
// The code the twelve edits give for a level: level 0 all FF, level 2 all 00, level 1 the typed
// code unless it is all FF or all 00 (then the sample).
QString CodeForLevel(int level, const QString &typed);
// A code edit left: empty -> "FF", one digit -> leading "0".
QString NormaliseCodeByte(const QString &text);

// PIC user IDs: 8 edits when the user-ID range spans more than 8 addresses, else 4.
int UserIdCount(std::uint32_t start, std::uint32_t end);
// The largest user-ID value and its text.
std::uint16_t UserIdMax(std::uint8_t highMask, std::uint8_t blank);
QString UserIdMaxText(std::uint8_t highMask, std::uint8_t blank);
// The edits' texts clamped: empty -> the largest, above the largest -> the largest (clamped
// set true). The words then go to bytes (low, high) of the area as far as it holds them.
QStringList ClampUserIds(const QStringList &texts, std::uint16_t max, bool &clamped);
void StoreUserIds(const QStringList &texts, std::span<std::uint8_t> area);
QStringList UserIdsFromBytes(std::span<const std::uint8_t> area, int count);

// Option bytes 0..count-1 from the configuration words a data file held: byte i := the area's
// byte at the chip's option offset i (an offset outside the area leaves the byte), ANDed with the
// high mask for odd i. With keepImageBits an FF byte i >= 1 is ANDed with the chip's option value
// i (the bits the image must keep).
void OptionBytesFromArea(std::span<const std::uint8_t> area, std::span<const std::uint8_t> offsets, int count,
                         std::uint8_t highMask, bool keepImageBits, std::span<const std::uint8_t> chipValues,
                         std::span<std::uint8_t> optionBytes);
// True when one of the first four user-ID words of the area is not the erased word (blank byte,
// high mask), i.e. the file gave user IDs worth writing.
bool UserIdsGiven(std::span<const std::uint8_t> area, std::uint8_t blank, std::uint8_t highMask);

} // namespace hc32pic
