#pragma once
// The download job's test rig: an emulated programmer on a device bus, fake time, scripted
// dialogs, a recording UI and a fake window with random editor contents, set up for a generic
// 32-bit chip; and the device-side decoding of what the job wrote.
#include "AppState.h"
#include "Crc32.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DownloadJob.h"
#include "EmulatedProgrammer.h"
#include "ImageParamBlock.h"
#include "ProgrammerUi.h"
#include "Tea.h"
#include "TransferCodec.h"
#include "Waiter.h"
#include "test_download_fakes.h"

#include <memory>
#include <random>

using namespace disklayout;
using namespace imagelayout;

namespace downloadrig {

inline const QString kPath = QStringLiteral("/dev/emu0");
constexpr int kImage = 5;
constexpr std::uint32_t kFlashBytes = 3000;   // written as 3072
constexpr std::uint32_t kEepromBytes = 256;
constexpr std::uint32_t kOtpromBytes = 100;

inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = std::uint8_t(gen());
    return v;
}

inline QByteArray qb(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

inline std::uint32_t le32(const QByteArray &b, int at)
{
    return GetLe32(reinterpret_cast<const std::uint8_t *>(b.constData()) + at);
}

struct Rig {
    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    RecordingProgrammerUi ui;
    AppState state;
    std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
    std::shared_ptr<EmulatedProgrammer> dev = std::make_shared<EmulatedProgrammer>();
    std::unique_ptr<TDiskChannel> channel;
    FakeDownloadWindow window;
    JobSettings settings;

    Rig()
    {
        for (int i = 0; i < 32; ++i)
            dev->info.keyMaterial[std::size_t(i)] = std::uint8_t(0xB0 + i);
        dev->writeInfoSector();
        bus->plug(kPath, dev);
        state.ui = &ui;
        state.gDrivePath = kPath;
        state.gProgrammerPresent = true;
        state.gDriveNumber = 1;
        state.gProgrammerId = dev->info.programmerId;
        state.gDeviceKeyMaterial = dev->info.keyMaterial;
        state.gUiVersion = 13;
        state.gVedarVersion = 21;
        state.gChannelCount = 4;
        channel = std::make_unique<TDiskChannel>(state, bus);
        channel->workerSleep = [](int) {};
        waiter.onSleep = [this](int) { channel->waitForWorker(); };

        state.gChipFamily = QStringLiteral("STM32");
        TChipRecord &c = state.gChip;
        c.FlashStart = 0x08000000;
        c.FlashEnd = c.FlashStart + kFlashBytes - 1;
        c.EepromStart = 0x08080000;
        c.EepromEnd = c.EepromStart + kEepromBytes - 1;
        c.OtpromStart = 0x1FFF7000;
        c.OtpromEnd = c.OtpromStart + kOtpromBytes - 1;
        c.BlankByte = 0xFF;
        state.gFlashSize = kFlashBytes;
        state.gEepromSize = kEepromBytes;
        state.gOtpromSize = kOtpromBytes;
        state.gSerialByteCount = 4;
        window.editors[0] = randomBytes(kFlashBytes, 1);
        window.editors[1] = randomBytes(kEepromBytes, 2);
        window.editors[2] = randomBytes(kOtpromBytes, 3);

        settings = DefaultJobSettings();
        settings.imageNumber = kImage;
        settings.countText = QStringLiteral("1234");
        settings.autoAssign = {true, true};
        settings.serialStartText = QStringLiteral("0000 0100");
        settings.positionText = QStringLiteral("2");
        settings.channels[3] = {true, false};  // channel D: checked but disabled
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
    QString stamp() { return waiter.now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss")); }
    bool unlocked() const
    {
        return window.enabled.at(QStringLiteral("cbb1")) && !window.enabled.at(QStringLiteral("S_Button2"));
    }
    bool closed() const
    {
        const auto t = dev->trace();
        return !channel->jobActive() && !t.empty() && t.back().kind == EmuEvent::Close;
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
        QStringList out;
        for (const EmuEvent &e : dev->trace()) {
            if (e.kind == EmuEvent::Command) {
                QString line = QStringLiteral("cmd %1").arg(e.code);
                if (e.code == 6 || e.code == 7)
                    line += QStringLiteral(" %1").arg(std::uint8_t(e.args[0]));
                out << line + QLatin1Char(' ') + e.note;
            } else if (e.kind == EmuEvent::Write && e.offset != kCommandSector) {
                QString what = QStringLiteral("0x%1").arg(e.offset, 0, 16);
                const std::uint64_t slot = slotOffset(kImage);
                const std::pair<std::uint64_t, const char *> names[] = {
                    {slot, "Config"}, {slot + kFlashOffset, "Flash"}, {slot + kEepromOffset, "EEPROM"},
                    {slot + kOtpromOffset, "OTPROM"}, {sdMapOffset(kImage), "SDMAP"}};
                for (auto [off, name] : names)
                    if (e.offset == off)
                        what = QLatin1String(name);
                out << QStringLiteral("write %1 %2").arg(what).arg(e.length);
            } else if (e.kind == EmuEvent::Open || e.kind == EmuEvent::Close) {
                out << (e.kind == EmuEvent::Open ? QStringLiteral("open") : QStringLiteral("close"));
            }
        }
        return out;
    }
};

} // namespace downloadrig

using namespace downloadrig;
