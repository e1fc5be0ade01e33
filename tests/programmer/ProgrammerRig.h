#pragma once
// The programmer test rigs: an emulated programmer plugged into a device bus, fake time whose
// every wait lets the disk worker finish first, scripted dialogs and a recording UI; the
// globals a detection leaves; and, for the jobs that store images, the window double and a
// small STM32 download.
#include "AppState.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DownloadJob.h"
#include "EmulatedProgrammer.h"
#include "ProgrammerUi.h"
#include "RandomBytes.h"
#include "Waiter.h"
#include "test_download_fakes.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <random>

struct ProgrammerRig {
    static inline const QString kPath = QStringLiteral("/dev/emu0");

    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    RecordingProgrammerUi ui;
    AppState state;
    std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
    std::shared_ptr<EmulatedProgrammer> dev = std::make_shared<EmulatedProgrammer>();
    std::unique_ptr<TDiskChannel> channel;

    ProgrammerRig()
    {
        bus->plug(kPath, dev);
        state.ui = &ui;
        state.gDrivePath = kPath;
        state.gProgrammerId = dev->info.programmerId;
        channel = std::make_unique<TDiskChannel>(state, bus);
        channel->workerSleep = [](int) {};
        waiter.onSleep = [this](int) { channel->waitForWorker(); };
    }

    // Writes the information sector as dev->info now holds it and sets the globals the
    // detection takes from it.
    void detected()
    {
        dev->writeInfoSector();
        state.gProgrammerPresent = true;
        state.gDriveNumber = 1;
        state.gProgrammerId = dev->info.programmerId;
        state.gDeviceKeyMaterial = dev->info.keyMaterial;
        state.gUiVersion = dev->info.uiVersion;
        state.gVedarVersion = dev->info.vedarVersion;
        state.gChannelCount = dev->info.channelCount;
    }

    QString stamp() { return waiter.now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss")); }
    bool closed() const
    {
        const auto t = dev->trace();
        return !channel->jobActive() && !t.empty() && t.back().kind == EmuEvent::Close;
    }
    // Commands ("cmd 6 01 ok"), opens, closes and the writes outside the command sector as
    // writeLine names them, in order; reads are left out.
    QStringList order(const std::function<QString(const EmuEvent &)> &writeLine) const
    {
        QStringList out;
        for (const EmuEvent &e : dev->trace()) {
            if (e.kind == EmuEvent::Command) {
                QString line = QStringLiteral("cmd %1").arg(e.code);
                if (e.code == 6 || e.code == 7)
                    line += QStringLiteral(" %1").arg(std::uint8_t(e.args[0]));
                out << line + QLatin1Char(' ') + e.note;
            } else if (e.kind == EmuEvent::Write && e.offset != disklayout::kCommandSector) {
                out << writeLine(e);
            } else if (e.kind == EmuEvent::Open || e.kind == EmuEvent::Close) {
                out << (e.kind == EmuEvent::Open ? QStringLiteral("open") : QStringLiteral("close"));
            }
        }
        return out;
    }
};

// A detected 4-channel programmer with key material of its own, and the main window's double,
// for the jobs that store, read back and delete images.
struct ImageRig : ProgrammerRig {
    FakeDownloadWindow window;

    ImageRig()
    {
        for (int i = 0; i < 32; ++i)
            dev->info.keyMaterial[std::size_t(i)] = std::uint8_t(0xB0 + i);
        detected();
    }

    bool unlocked() const { return window.unlocked(); }
    bool locked() const { return window.locked(); }

    // An STM32 model with flashBytes of FLASH at 0x08000000 and serial numbers of 4 bytes.
    void useStm32(std::uint32_t flashBytes)
    {
        state.gChipFamily = QStringLiteral("STM32");
        TChipRecord &c = state.gChip;
        c.FlashStart = 0x08000000;
        c.FlashEnd = c.FlashStart + flashBytes - 1;
        c.BlankByte = 0xFF;
        state.gFlashSize = flashBytes;
        state.gSerialByteCount = 4;
    }
    // A download into image (0-based): count 1234, serial numbers from 0x100 assigned
    // automatically at position 2, channel D checked but disabled.
    static JobSettings downloadSettings(int image)
    {
        JobSettings s = DefaultJobSettings();
        s.imageNumber = image;
        s.countText = QStringLiteral("1234");
        s.autoAssign = {true, true};
        s.serialStartText = QStringLiteral("0000 0100");
        s.positionText = QStringLiteral("2");
        s.channels[3] = {true, false};
        return s;
    }
};
