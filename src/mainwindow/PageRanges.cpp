/*
 * Turns a chip's FLASH and OTP layout into address ranges, words those ranges as captions, and
 * converts per-page ticks to a bit mask and back. The functions share no state, so each result
 * depends on its arguments alone.
 */
#include "PageRanges.h"

namespace pageranges {

namespace {

QString hex8(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// End is the last byte of the range, not the one after it: 0x08000000 with size 0x400 gives
// 0x080003FF.
TRange span(std::uint64_t start, std::uint64_t size)
{
    return {std::uint32_t(start), std::uint32_t(start + size - 1)};
}

std::uint32_t sectorSize(std::uint64_t flashBytes, std::uint32_t k)
{
    if (k == 0 || k <= 3)
        return 0x4000;
    if (k == 4)
        return 0x10000;
    // The order of tests matters: a FLASH of 0x180000 bytes stops here for each index from 5 up,
    // so only other sizes reach the second bank, 12 to 15 at 16 KiB and 16 at 64 KiB.
    if (k <= 11 || flashBytes == 0x180000 || k >= 17)
        return 0x20000;
    return k <= 15 ? 0x4000 : 0x10000;
}

} // namespace

std::vector<TRange> Pages(std::uint32_t flashStart, std::uint32_t pageSize, std::uint32_t count)
{
    std::vector<TRange> out;
    out.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k)
        out.push_back(span(flashStart + std::uint64_t(k) * pageSize, pageSize));
    return out;
}

std::vector<TRange> Sectors(std::uint32_t flashStart, std::uint32_t flashEnd, std::uint32_t count)
{
    // flashEnd is inclusive; widening before the 1 is added keeps 0xFFFFFFFF from wrapping to 0.
    const std::uint64_t flashBytes = std::uint64_t(flashEnd) + 1 - flashStart;
    std::vector<TRange> out;
    out.reserve(count);
    std::uint64_t start = flashStart;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t size = sectorSize(flashBytes, k);
        out.push_back(span(start, size));
        start += size;
    }
    return out;
}

QString PageCaption(int k, const TRange &r)
{
    return QStringLiteral("第%1页擦除,擦除的地址范围:0x%2-0x%3").arg(k).arg(hex8(r.Start), hex8(r.End));
}

std::vector<TRange> OtpAreas(std::uint32_t otpStart)
{
    std::vector<TRange> out;
    for (int k = 0; k < 16; ++k)
        out.push_back(span(std::uint64_t(otpStart) + 32u * unsigned(k), 32));
    out.push_back(span(std::uint64_t(otpStart) + 512, 16));
    return out;
}

QString OtpAreaCaption(int k, const TRange &r)
{
    if (k == 16)
        return QStringLiteral("写保护区:0x%1-0x%2").arg(hex8(r.Start), hex8(r.End));
    return QStringLiteral("第%1区:0x%2-0x%3").arg(k).arg(hex8(r.Start), hex8(r.End));
}

std::vector<std::uint8_t> PackMask(const std::vector<bool> &ticks)
{
    // A multiple of 8 still gets the extra byte: 16 ticks make 3 bytes, the last one 0.
    std::vector<std::uint8_t> mask(ticks.size() / 8 + 1, 0);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        if (ticks[i])
            mask[i / 8] |= std::uint8_t(1u << (i % 8));
    return mask;
}

std::vector<bool> UnpackMask(const std::vector<std::uint8_t> &mask, std::size_t count)
{
    std::vector<bool> ticks(count, false);
    // Ticks beyond the end of a short mask stay false.
    for (std::size_t i = 0; i < count && i / 8 < mask.size(); ++i)
        ticks[i] = (mask[i / 8] >> (i % 8)) & 1;
    return ticks;
}

std::optional<int> PageNumber(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(n) : std::nullopt;
}

} // namespace pageranges
