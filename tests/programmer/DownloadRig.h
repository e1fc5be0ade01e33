#pragma once
// The download job's test rig: the image rig set up for a generic 32-bit chip with random
// editor contents; and the device-side decoding of what the job wrote.
#include "Crc32.h"
#include "ImageParamBlock.h"
#include "ProgrammerRig.h"
#include "Tea.h"
#include "TransferCodec.h"

using namespace disklayout;
using namespace imagelayout;

namespace downloadrig {

constexpr int kImage = 5;
constexpr std::uint32_t kFlashBytes = 3000;   // written as 3072
constexpr std::uint32_t kEepromBytes = 256;
constexpr std::uint32_t kOtpromBytes = 100;

inline QByteArray qb(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

inline std::uint32_t le32(const QByteArray &b, int at)
{
    return GetLe32(reinterpret_cast<const std::uint8_t *>(b.constData()) + at);
}

struct Rig : ImageRig {
    JobSettings settings;

    Rig()
    {
        useStm32(kFlashBytes);
        TChipRecord &c = state.gChip;
        c.EepromStart = 0x08080000;
        c.EepromEnd = c.EepromStart + kEepromBytes - 1;
        c.OtpromStart = 0x1FFF7000;
        c.OtpromEnd = c.OtpromStart + kOtpromBytes - 1;
        state.gEepromSize = kEepromBytes;
        state.gOtpromSize = kOtpromBytes;
        window.editors[0] = randomBytes(kFlashBytes, 1);
        window.editors[1] = randomBytes(kEepromBytes, 2);
        window.editors[2] = randomBytes(kOtpromBytes, 3);

        settings = downloadSettings(kImage);
        state.gCheckPositions = PickRandomCheckPositions();
        BuildStepList(state, settings);
        state.gBusy = true;  // set by the download button
        window.setControlsEnabled(ControlsForJob());
    }

    bool run()
    {
        TDownloadJob job(state, *channel, window);
        return job.Run(settings);
    }

    // The device side of the image: each channel's block, its plain key and its deciphered
    // per-channel block.
    struct Channel {
        QByteArray block;
        TCheckPositions positions;
        std::array<std::uint8_t, 16> key;
        QByteArray sdmap;
    };
    Channel decode(int c, int image = kImage) const
    {
        Channel ch;
        ch.block = dev->slotRegion(image, std::uint32_t(c) * 4096, 4096);
        const auto *b = reinterpret_cast<const std::uint8_t *>(ch.block.constData());
        ch.positions = DecodeCheckPositions(b + 482);
        SwapBitPairs(b + 546, ch.key.data(), 16, ch.positions);
        ch.sdmap = dev->sdMapBank(c + 1, image);
        TeaDecryptBuffer(reinterpret_cast<std::uint8_t *>(ch.sdmap.data()), 4096, ch.key.data());
        return ch;
    }
    // Rewrites the remaining count of a channel's per-channel block as the programmer does.
    void setRemainingCount(int c, std::uint32_t count)
    {
        Channel ch = decode(c);
        auto *s = reinterpret_cast<std::uint8_t *>(ch.sdmap.data());
        const int q[4] = {1024, 1028, 1029, 1033};
        for (int i = 0; i < 4; ++i)
            s[2048 + s[q[i]]] = std::uint8_t(count >> (8 * i));
        PutLe32(s + 4092, Crc32(s + 1024, 2048));
        TeaEncryptBuffer(s, 4096, ch.key.data());
        dev->setSdMapBank(c + 1, kImage, ch.sdmap);
    }
    // Commands and writes in order ("cmd 6 01 ok", "write Flash 3072", ...); reads are left out.
    QStringList order() const
    {
        return ProgrammerRig::order([](const EmuEvent &e) {
            QString what = QStringLiteral("0x%1").arg(e.offset, 0, 16);
            const std::uint64_t slot = slotOffset(kImage);
            const std::pair<std::uint64_t, const char *> names[] = {
                {slot, "Config"}, {slot + kFlashOffset, "Flash"}, {slot + kEepromOffset, "EEPROM"},
                {slot + kOtpromOffset, "OTPROM"}, {sdMapOffset(kImage), "SDMAP"}};
            for (auto [off, name] : names)
                if (e.offset == off)
                    what = QLatin1String(name);
            return QStringLiteral("write %1 %2").arg(what).arg(e.length);
        });
    }
};

} // namespace downloadrig

using namespace downloadrig;
