#pragma once
// The 4096-byte image parameter block: the description of one channel's programming job that
// the programmer reads from the start of an image slot. The builders here fill everything that
// is the same for all channels (the generic families and STM8); the download job and the image
// stream then complete one copy per channel (channel enable, serial number, channel key and the
// CRC-32 values).
#include "JobSettings.h"

#include <QString>

#include <utility>

#include <array>
#include <cstdint>
#include <vector>

class AppState;
struct TChipRecord;

constexpr int kImageParamBlockSize = 4096;
constexpr int kOptionGroupsMax = 16;   // 64 bytes of option image, 4 per group

// Fixed positions of the block used by more than one part of the program.
namespace paramblock {
constexpr int kChannelEnable = 78;
constexpr int kSerialBytes = 102;
constexpr int kCheckPositions = 482;
constexpr int kChannelKey = 546;
constexpr int kProgrammingCount = 642;
constexpr int kDescriptionLength = 1056;
constexpr int kImageNumber = 1358;
constexpr int kPasswordCheck = 1360;
constexpr int kBlockCrc = 4072;        // CRC-32 of bytes 0..4069
constexpr int kBlockCrcSpan = 4070;
constexpr int kFlashCrc = 4076;
constexpr int kEepromCrc = 4080;
constexpr int kOtpromCrc = 4084;
} // namespace paramblock

// The option words of the chip record packed into 4-byte groups with their complement bytes.
struct TOptionByteLayout {
    std::array<std::uint32_t, 32> gOptionWordAddresses{};
    std::array<std::uint8_t, 64> gOptionValues{};     // from the chip record's option image
    std::array<std::uint8_t, 64> gOptionByteImage{};  // from gOptionBytes
    int gOptionImageLength = 0;                       // 4 x groups
};

// Packs the option words; false with a message when the record needs more than 16 groups (the
// block has room for 64 bytes of option image).
bool BuildOptionByteLayout(const TChipRecord &chip, const std::uint8_t *optionBytes,
                           TOptionByteLayout *out, QString *error);

// Bytes 1360-1363: from the password text and the three check positions.
std::uint32_t ImagePasswordCheckValue(const QString &password, const std::array<std::uint8_t, 3> &p);

// Builders. They read the chip record, data bookkeeping, option bytes, serial, key, page and
// step globals of state and the snapshot. A number field that is not a number raises
// EJobConvertError; a chip record or selection that does not fit the block gives false and a
// message (nothing is cut silently).
bool BuildImageParamBlock(const AppState &state, const JobSettings &settings,
                          std::vector<std::uint8_t> &block, QString *error);
bool BuildStm8ImageParamBlock(const AppState &state, const JobSettings &settings,
                              std::vector<std::uint8_t> &block, QString *error);

// The image blocks of the NRF5, CC25, AVR8 and PIC families: the generic block with the
// family's own fields (Nrf5xBuildImage, TiccBuildImage, Avr8BuildImage, PicBuildImage):
//  - 20-23 and 416-423 (NRF5): the UICR byte count and range;
//  - 81, 82 (AVR8, PIC): PROchk17, PROchk18; 161 (NRF5, CC25, PIC): 0; 162 (PIC): row 23;
//  - 372-384 (AVR8): the RC calibration settings; 688-697 (AVR8): the five AVR chip words;
//  - 432-443 and the OTP page bytes 449-465: 0; 647-654 (NRF5, CC25, PIC): 0;
//  - 509: the option-word count (AVR8, PIC), 0 (NRF5, CC25);
//  - 1984-2239: AVR8 the option image and gOptionBytes ungrouped (32 bytes each), PIC the
//    first 16 bytes of the option image, count option bytes and their addresses; NRF5, CC25 0;
//  - 3328-3391 (NRF5, CC25, PIC): 0.
// Nothing in them depends on an earlier block of the run. AVR8 takes its fuse and lock bytes
// from the snapshot's texts (EJobConvertError when one is not a number).
enum class TImageFamily { Nrf5, Cc25, Avr8, Pic };
bool BuildFamilyImageParamBlock(const AppState &state, const JobSettings &settings, TImageFamily family,
                                std::vector<std::uint8_t> &block, QString *error);
// The byte ranges in which a family block may differ from the generic block of the same state.
std::vector<std::pair<int, int>> FamilyBlockRanges(TImageFamily family);

// Little-endian stores used by the builders and the job.
inline void PutLe16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void PutLe32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline std::uint32_t GetLe32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}
