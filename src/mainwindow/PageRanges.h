#pragma once
// The FLASH pages and sectors a chip can erase one by one, the OTP areas, their captions, and
// the page-erase mask (one bit per page, least significant bit first), without widgets.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace pageranges {

struct TRange {
    std::uint32_t Start = 0, End = 0;
    bool operator==(const TRange &) const = default;
};

// count pages of pageSize bytes from flashStart.
std::vector<TRange> Pages(std::uint32_t flashStart, std::uint32_t pageSize, std::uint32_t count);

// count sectors laid end to end from flashStart: 16 KiB, then 16 KiB x 3, 64 KiB, 128 KiB x 7,
// and for a FLASH other than 0x180000 bytes a second bank of the same shape; 128 KiB after that.
std::vector<TRange> Sectors(std::uint32_t flashStart, std::uint32_t flashEnd, std::uint32_t count);

// "第k页擦除,擦除的地址范围:0x00000000-0x000003FF"
QString PageCaption(int k, const TRange &r);

// The 17 OTP areas: 16 of 32 bytes from otpStart, then the write-protection area of 16 bytes
// at otpStart + 512.
std::vector<TRange> OtpAreas(std::uint32_t otpStart);
QString OtpAreaCaption(int k, const TRange &r);

// The mask of (count div 8) + 1 bytes for the ticks of count pages, and back.
std::vector<std::uint8_t> PackMask(const std::vector<bool> &ticks);
std::vector<bool> UnpackMask(const std::vector<std::uint8_t> &mask, std::size_t count);

// A page number typed into the range fields: a decimal number (negative ones included, so the
// range check can refuse them), nullopt for any other text.
std::optional<int> PageNumber(const QString &text);

} // namespace pageranges
