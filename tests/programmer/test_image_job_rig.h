#pragma once
// A 4-channel emulated programmer on fake time with a window double, for the read-back and
// delete tests: an image can be stored by the download job, then read back and deleted.
#include "AppState.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DownloadJob.h"
#include "EmulatedProgrammer.h"
#include "ImageConfigReport.h"
#include "ProgrammerUi.h"
#include "Waiter.h"
#include "test_download_fakes.h"

#include <QStringList>

#include <memory>
#include <random>

struct ImageJobRig {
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
    TImageConfigReader reader{state};
    QStringList report;
    int reports = 0;

    static QString path() { return QStringLiteral("/dev/emu0"); }

    ImageJobRig()
    {
        for (int i = 0; i < 32; ++i)
            dev->info.keyMaterial[std::size_t(i)] = std::uint8_t(0xB0 + i);
        dev->writeInfoSector();
        bus->plug(path(), dev);
        state.ui = &ui;
        state.gDrivePath = path();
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
        reader.showReport = [this](const QStringList &lines) {
            report = lines;
            ++reports;
        };
        window.settings = DefaultJobSettings();
    }

    // Stores image (0-based) with the download job: an STM32 model with 3000 bytes of FLASH,
    // four channels of which D is disabled, count 1234, serial numbers from 0x100.
    bool download(int image)
    {
        state.gChipFamily = QStringLiteral("STM32");
        TChipRecord &c = state.gChip;
        c.FlashStart = 0x08000000;
        c.FlashEnd = c.FlashStart + 3000 - 1;
        c.BlankByte = 0xFF;
        state.gFlashSize = 3000;
        state.gSerialByteCount = 4;
        std::mt19937 gen(7);
        window.editors[0].resize(3000);
        for (auto &b : window.editors[0])
            b = std::uint8_t(gen());
        JobSettings s = DefaultJobSettings();
        s.imageNumber = image;
        s.countText = QStringLiteral("1234");
        s.autoAssign = {true, true};
        s.serialStartText = QStringLiteral("0000 0100");
        s.positionText = QStringLiteral("2");
        s.channels[3] = {true, false};
        s.step(1).checked = true;   // compare ID
        s.step(2).checked = true;   // erase
        s.step(5).checked = true;   // program FLASH
        s.step(6).checked = true;   // verify FLASH
        s.voltageIndex = 1;
        s.alias = QStringLiteral("<b>别名</b>");
        s.descriptionText = QStringLiteral("测试镜像");
        s.showFileName = {false, true};
        s.description = QByteArray("\xb2\xe2\xca\xd4\xbe\xb5\xcf\xf1");  // 测试镜像 in GBK
        state.gCheckPositions = PickRandomCheckPositions();
        BuildStepList(state, s);
        state.gBusy = true;
        TDownloadJob job(state, *channel, window);
        return job.Run(s);
    }

    // Commands and slot writes in order ("cmd 7 1 ok", "zero 5 20480"); reads are left out.
    QStringList order() const
    {
        QStringList out;
        for (const EmuEvent &e : dev->trace()) {
            if (e.kind == EmuEvent::Command) {
                QString line = QStringLiteral("cmd %1").arg(e.code);
                if (e.code == 6 || e.code == 7)
                    line += QStringLiteral(" %1").arg(std::uint8_t(e.args[0]));
                out << line + QLatin1Char(' ') + e.note;
            } else if (e.kind == EmuEvent::Write && e.offset != disklayout::kCommandSector) {
                const std::uint64_t rel = e.offset - disklayout::kSlotBase;
                if (e.offset >= disklayout::kSlotBase && rel % imagelayout::kSlotSize == 0)
                    out << QStringLiteral("zero %1 %2").arg(rel / imagelayout::kSlotSize).arg(e.length);
                else
                    out << QStringLiteral("write 0x%1 %2").arg(e.offset, 0, 16).arg(e.length);
            } else if (e.kind == EmuEvent::Open || e.kind == EmuEvent::Close) {
                out << (e.kind == EmuEvent::Open ? QStringLiteral("open") : QStringLiteral("close"));
            }
        }
        return out;
    }
    QString stamp() { return waiter.now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss")); }
    bool unlocked() const
    {
        return window.enabled.count(QStringLiteral("cbb1")) && window.enabled.at(QStringLiteral("cbb1"))
               && !window.enabled.at(QStringLiteral("S_Button2"));
    }
    bool locked() const { return window.locked(); }
    bool closed() const
    {
        const auto t = dev->trace();
        return !channel->jobActive() && !t.empty() && t.back().kind == EmuEvent::Close;
    }
};
