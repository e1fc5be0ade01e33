/*
 * Turns an image number into byte offsets on the programmer disk, computed from the slot base,
 * slot size and slot count.
 */
#pragma once
// Byte offsets of the programmer disk and the codes of the command sector.
#include "ImageLayout.h"

#include <cstdint>

namespace disklayout {

constexpr std::uint64_t kSlotBase = 0xC000000ull;
constexpr int kSlotCount = 200;
constexpr std::uint64_t kSlotsEnd = kSlotBase + std::uint64_t(kSlotCount) * imagelayout::kSlotSize;
constexpr std::uint64_t kUiFirmware = 0x340A00000ull;
constexpr std::uint64_t kVedarFirmware = 0x340E00000ull;
constexpr std::uint64_t kInfoSector = 0x341600000ull;
constexpr std::uint64_t kCommandSector = 0x341600200ull;
constexpr std::uint64_t kSdMapBase = 0x341600400ull;
constexpr std::uint64_t kSdMapEnd = kSdMapBase + std::uint64_t(kSlotCount) * 4096ull;
constexpr std::uint32_t kSectorSize = 512;

// image counts from 0 here: 0 gives kSlotBase and 200 would already give kSlotsEnd. There is no
// range check, so callers must make one.
constexpr std::uint64_t slotOffset(int image)
{
    return kSlotBase + std::uint64_t(image) * imagelayout::kSlotSize;
}
constexpr std::uint64_t sdMapOffset(int image)
{
    return kSdMapBase + std::uint64_t(image) * 4096ull;
}
// Adding 511 before the truncating division rounds up: 1 gives 512, 512 stays 512, 513 gives 1024
// and 0 stays 0.
constexpr std::uint32_t roundUp512(std::uint32_t n)
{
    return (n + 511u) / 512u * 512u;
}

static_assert(kSlotsEnd == 0x338800000ull, "last slot ends where the firmware areas begin");

} // namespace disklayout

// Command codes of the command sector.
enum class TDiskCommand : std::uint8_t {
    dcUnlock = 1,
    dcLock = 2,
    dcReset = 3,
    dcImageUpdata = 5,
    dcSelectChannel = 6,
    dcImageDelete = 7,
    dcDownloadIn = 8,
    dcExit = 9,
    dcVersion = 10,
};
