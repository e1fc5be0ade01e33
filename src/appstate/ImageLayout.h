#pragma once
// Layout of one image slot of the programmer disk, which is also the layout of gImageBuffer:
// the per-channel parameter blocks, then the data regions at fixed offsets with fixed maxima.
#include <cstdint>

namespace imagelayout {

constexpr std::uint32_t kSlotSize = 0x4100000;
constexpr std::uint32_t kParamBlockSize = 4096;      // one per channel, channel c at c * 4096
constexpr int kMaxChannels = 4;

constexpr std::uint32_t kFlashOffset = 0x4000;
constexpr std::uint32_t kFlashMax = 0x4000000;
constexpr std::uint32_t kEepromOffset = 0x4004000;
constexpr std::uint32_t kEepromMax = 0x40000;
constexpr std::uint32_t kOtpromOffset = 0x4044000;   // nRF5: the UICR bytes
constexpr std::uint32_t kOtpromMax = 0x40000;
constexpr std::uint32_t kData4Offset = 0x4084000;
constexpr std::uint32_t kData4Max = 0x40000;
constexpr std::uint32_t kData5Offset = 0x40C4000;
constexpr std::uint32_t kData5Max = 0x3C000;

static_assert(kData5Offset + kData5Max == kSlotSize, "regions fill the slot");

} // namespace imagelayout
