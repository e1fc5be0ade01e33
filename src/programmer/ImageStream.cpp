/*
 * Composes the whole download in one buffer. The family's parameter block serves as a template:
 * the data regions are read in behind the four block areas, and their CRCs go into the template
 * before it is copied for each channel. Each copy then gets its own enable byte, serial number,
 * key and block CRC. The codec pass over the full buffer comes last, so the region and block CRCs
 * describe bytes before that pass, while the stream CRC describes the result.
 */
#include "ImageStream.h"

#include "AppState.h"
#include "Crc32.h"
#include "DownloadJob.h"
#include "ImageParamBlock.h"

#include <algorithm>
#include <cstring>

using namespace imagelayout;

namespace {

std::size_t capacityOf(std::int32_t size, std::uint32_t maximum)
{
    // The 64-bit clamp turns a negative size into 0; a direct cast to size_t would make it huge.
    return std::size_t(std::clamp<std::int64_t>(size, 0, maximum));
}

} // namespace

TStreamRegions ImageStreamRegions(const AppState &state)
{
    TStreamRegions r;
    r.Flash = capacityOf(state.gFlashSize, kFlashMax);
    r.Eeprom = capacityOf(state.gEepromSize, kEepromMax);
    if (state.gChip.OtpromEnd == 0 && state.gChipFamily == QLatin1String("NRF5")) {
        r.Otprom = std::min<std::size_t>(state.gUicr.Data.size(), kOtpromMax);
        r.UicrAsOtprom = true;
    } else {
        r.Otprom = capacityOf(state.gOtpromSize, kOtpromMax);
    }
    return r;
}

bool BuildImageStream(const AppState &state, const JobSettings &settings, IDownloadWindow &window,
                      const TTargetDevice &target, TImageStream *out, QString *error, std::size_t reserve)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    const TCheckPositions positions{state.gCheckPositions[0], state.gCheckPositions[1],
                                    state.gCheckPositions[2]};
    // The same positions drive the key coding and the final pass, so they are checked before out
    // is touched.
    if (!CheckPositionsValid(positions)) {
        err = QStringLiteral("镜像数据的校验位置无效");
        return false;
    }

    // The family's block, with the fields every channel shares.
    std::vector<std::uint8_t> block;
    if (!BuildFamilyParamBlock(state, settings, block, &err))
        return false;
    const int channels = std::clamp(target.ChannelCount, 1, kMaxChannels);
    std::uint8_t *blk = block.data();
    blk[151] = settings.switchToImage ? 0xFF : 0x00;
    blk[152] = std::uint8_t(channels);

    // Read the serial-number fields before anything large is made: a bad text ends the build.
    const bool serials = !settings.uidAsSerial.checked && settings.autoAssign.on();
    std::uint64_t serialStart = 0;
    std::int64_t position = 0;
    if (serials) {
        // An empty value reaches here only with the serial step off (the download's checks refuse
        // it otherwise): the numbers count from 0.
        serialStart = settings.serialStartText.trimmed().isEmpty() ? 0 : JobHex64Field(settings.serialStartText);
        // Unlike the start value, an empty position text raises EJobConvertError.
        position = JobDecimalField(settings.positionText);
    }

    const TStreamRegions regions = ImageStreamRegions(state);
    std::vector<std::uint8_t> &bytes = out->Bytes;
    // Asks for an earlier stream's memory to be released before the new reservation, so that two
    // large buffers need not exist together.
    bytes.clear();
    bytes.shrink_to_fit();
    bytes.reserve(regions.total() + reserve);
    // Zero-filled: the areas of the channels the target does not have stay zero.
    bytes.resize(regions.total());

    // The data regions, each with its CRC in the block.
    const std::uint8_t blank = state.gChip.BlankByte;
    // Capping the returned count at size keeps size - got from wrapping. If 600 bytes are read for
    // a 1000-byte region, the last 400 become the blank byte.
    auto fromEditor = [&](int region, std::size_t at, std::size_t size) {
        std::uint8_t *dst = bytes.data() + at;
        const std::size_t got = size == 0 ? 0 : std::min(window.readEditor(region, dst, size), size);
        std::memset(dst + got, blank, size - got);
    };
    const std::size_t flashAt = kStreamBlockAreas;
    const std::size_t eepromAt = flashAt + regions.Flash;
    const std::size_t otpromAt = eepromAt + regions.Eeprom;
    fromEditor(0, flashAt, regions.Flash);
    // The CRC covers the full region, blank padding included. With a zero end address the field
    // keeps what the builder left there.
    if (state.gChip.FlashEnd != 0)
        PutLe32(blk + paramblock::kFlashCrc, Crc32(bytes.data() + flashAt, std::int64_t(regions.Flash)));
    fromEditor(1, eepromAt, regions.Eeprom);
    if (state.gChip.EepromEnd != 0)
        PutLe32(blk + paramblock::kEepromCrc, Crc32(bytes.data() + eepromAt, std::int64_t(regions.Eeprom)));
    if (regions.UicrAsOtprom) {
        if (regions.Otprom > 0)
            std::memcpy(bytes.data() + otpromAt, state.gUicr.Data.data(), regions.Otprom);
        PutLe32(blk + paramblock::kOtpromCrc, Crc32(bytes.data() + otpromAt, std::int64_t(regions.Otprom)));
        // Replaces the builder's UICR byte count with the capped length, so it matches the bytes
        // the CRC covers.
        PutLe32(blk + 20, std::uint32_t(regions.Otprom));
    } else {
        fromEditor(2, otpromAt, regions.Otprom);
        if (state.gChip.OtpromEnd != 0)
            PutLe32(blk + paramblock::kOtpromCrc, Crc32(bytes.data() + otpromAt, std::int64_t(regions.Otprom)));
    }

    // One completed block per channel of the target.
    const int serialBytes = std::clamp(state.gSerialByteCount, 0, 12);
    // Clears keys left from an earlier use of out; entries past the channel count stay zero.
    out->ChannelKeys = {};
    for (int k = 0; k < channels; ++k) {
        std::uint8_t *area = bytes.data() + std::size_t(k) * kParamBlockSize;
        std::memcpy(area, blk, kParamBlockSize);
        area[paramblock::kChannelEnable] = settings.channels[std::size_t(k)].on() ? 0xFF : 0x00;
        if (serials)
            ChannelSerialBytes(serialStart, position, channels, k, serialBytes, area + paramblock::kSerialBytes);
        auto &key = out->ChannelKeys[std::size_t(k)];
        FillUniqueRandomBytes(key.data(), 8);
        // The second half of the key comes from the target's own material: channel 2 takes bytes
        // 16 to 23.
        std::memcpy(key.data() + 8, target.KeyMaterial.data() + 8 * k, 8);
        // Coded here in place, so ChannelKeys and the block hold the same form. Inside the stream
        // the key passes through the codec a second time.
        SwapBitPairs(key.data(), key.data(), key.size(), positions);
        std::memcpy(area + paramblock::kChannelKey, key.data(), key.size());
        // Must follow the enable, serial and key writes, which all lie within the 4070 bytes it
        // covers.
        PutLe32(area + paramblock::kBlockCrc, Crc32(area, paramblock::kBlockCrcSpan));
    }

    // The codec over the whole stream, then its CRC.
    SwapBitPairs(bytes.data(), bytes.data(), bytes.size(), positions);
    // Taken over the coded bytes; anything appended later in the reserved room is outside it.
    out->Crc = Crc32(bytes.data(), std::int64_t(bytes.size()));
    return true;
}
