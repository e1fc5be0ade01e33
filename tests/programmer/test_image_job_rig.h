#pragma once
// The image rig for the read-back and delete tests: an image can be stored by the download
// job, then read back (the report is kept) and deleted.
#include "ImageConfigReport.h"
#include "ProgrammerRig.h"

struct ImageJobRig : ImageRig {
    TImageConfigReader reader{state};
    QStringList report;
    int reports = 0;

    ImageJobRig()
    {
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
        useStm32(3000);
        window.editors[0] = randomBytes(3000, 7);
        JobSettings s = downloadSettings(image);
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
        return ProgrammerRig::order([](const EmuEvent &e) {
            const std::uint64_t rel = e.offset - disklayout::kSlotBase;
            if (e.offset >= disklayout::kSlotBase && rel % imagelayout::kSlotSize == 0)
                return QStringLiteral("zero %1 %2").arg(rel / imagelayout::kSlotSize).arg(e.length);
            return QStringLiteral("write 0x%1 %2").arg(e.offset, 0, 16).arg(e.length);
        });
    }
};
