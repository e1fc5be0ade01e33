/*
 * Watches the candidate disks for the one that carries the programmer's information sector and
 * keeps AppState and the device labels in step with it. Ticks come from the one-second timer or
 * from poll(), and both end in DiskTimerTimer. That method compares the disk set with the one kept
 * in gRemovableDrives, probes the disks in list order when it differs, and hands the first sector
 * that parses to ApplyDeviceInfo. During a job the tick leaves gRemovableDrives as it is, so a
 * later tick still sees the change.
 */
#include "ProgrammerDetection.h"

#include "AppState.h"
#include "DeviceEnumerator.h"
#include "DeviceInfo.h"
#include "DiskChannel.h"
#include "DiskLayout.h"
#include "ProgrammerUi.h"
#include "RawDisk.h"
#include "Waiter.h"

#include <QTimer>

#include <cerrno>

TProgrammerDetector::TProgrammerDetector(AppState &state,
                                         std::shared_ptr<platform::IDeviceEnumerator> bus,
                                         const TDiskChannel *channel, QObject *parent)
    : QObject(parent), m_state(state), m_bus(std::move(bus)), m_channel(channel)
{
}

void TProgrammerDetector::start()
{
    // Created on the first start and then kept, so a stop followed by a new start does not connect
    // the slot twice.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setObjectName(QStringLiteral("DiskTimer"));
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, this, &TProgrammerDetector::DiskTimerTimer);
    }
    m_timer->start();
}

void TProgrammerDetector::stop()
{
    if (m_timer)
        m_timer->stop();
}

void TProgrammerDetector::poll()
{
    const std::uint64_t now = platform::waiter().tickCount();
    // The first call ticks at once because m_ticked is still false. After that, a call 999 ms
    // after the last tick returns and one at 1000 ms runs. Ticks of the QTimer do not touch
    // m_lastTick.
    if (m_ticked && now - m_lastTick < 1000)
        return;
    m_ticked = true;
    m_lastTick = now;
    DiskTimerTimer();
}

void TProgrammerDetector::SetChannelCount(int count)
{
    m_state.gChannelCount = ClampChannelCount(count);
    if (m_state.ui)
        m_state.ui->setChannelBoxesEnabled(m_state.gChannelCount);
}

void TProgrammerDetector::DiskTimerTimer()
{
    // A job holds the drive (or is about to): rescanning now could replace the drive and the
    // keys under it. The next tick after the job does the scan.
    if (m_state.gBusy || (m_channel && m_channel->jobActive())) {
        m_deferred = true;
        return;
    }
    m_deferred = false;
    const std::vector<platform::DiskCandidate> candidates = m_bus->candidates();
    QString set;
    for (const auto &c : candidates)
        set += c.key() + QLatin1Char(';');
    // Unchanged since the last tick (at first: no disk at all) means nothing to do, so the
    // labels keep their captions until a scan has something to look at.
    if (set == m_state.gRemovableDrives)
        return;
    // Stored before the probing, so a disk that fails to open or to parse is not tried again until
    // the set changes.
    m_state.gRemovableDrives = set;
    ++m_scans;

    platform::AlignedBuffer sector(512);
    int deniedError = 0;
    QString deniedPath;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
        auto disk = m_bus->createDisk();
        // Read-only: a probe never opens a disk for writing.
        if (const int err = disk->openReadOnly(candidates[n].path); err != 0) {
            if ((err == EACCES || err == EPERM) && deniedPath.isEmpty()) {
                deniedError = err;
                deniedPath = candidates[n].path;
            }
            continue;
        }
        const bool whole = disk->pread(sector.data(), 512, disklayout::kInfoSector) == 512;
        // The probe's handle is not kept: the state receives the path, and a job opens the drive
        // for itself.
        disk->close();
        DeviceInfoRecord info;
        if (!whole || !ParseDeviceInfo(sector.data(), 512, &info))
            continue;
        m_state.gDriveNumber = int(n) + 1;
        m_state.gDrivePath = candidates[n].path;
        m_state.gDriveDevice = candidates[n].device;
        m_state.gProgrammerPresent = true;
        // Type 1 is the default. ApplyDeviceInfo raises it to 2 when the sector says so, hence
        // this has to be set before that call.
        m_state.gDeviceType = 1;
        ApplyDeviceInfo(info);
        // The first match wins, and a disk that was denied earlier in the loop is then not
        // reported.
        return;
    }
    // The drive path, number and ID keep their last values here; this flag tells whether a
    // programmer is there.
    m_state.gProgrammerPresent = false;
    if (IProgrammerUi *ui = m_state.ui) {
        // A disk this user may not read could be the programmer: say once per change of the
        // disk set how to get access, or the programmer would just never show up.
        if (!deniedPath.isEmpty())
            ui->appendLog(platform::rawDiskOpenErrorText(deniedError, deniedPath));
        ui->setDeviceLabel(TDeviceLabel::DEVIDLBL, QStringLiteral("设备ID号:"));
        ui->setDeviceLabel(TDeviceLabel::DEVNameLBL, QStringLiteral("设备型号:"));
        ui->setDeviceLabel(TDeviceLabel::DEVTypeLBL1, QStringLiteral("设备已断开"));
        ui->setDeviceLabel(TDeviceLabel::VISLBL1, QStringLiteral("设备版本:"));
        ui->setDownloadEnabled(false);
    }
}

void TProgrammerDetector::ApplyDeviceInfo(const DeviceInfoRecord &info)
{
    IProgrammerUi *ui = m_state.ui;
    // Must come first: the index and the type label below use the clamped gChannelCount, not the
    // raw byte.
    SetChannelCount(info.ChannelCountByte);
    if (ui && ui->autoAssignChecked())
        ui->setChannelNumberIndex(m_state.gChannelCount);
    m_state.gDeviceId = info.DeviceId;
    // Padded to eight hex digits in upper case: 0x1a2b is shown as 00001A2B.
    if (ui)
        ui->setDeviceLabel(TDeviceLabel::DEVIDLBL,
                           QStringLiteral("设备ID号:TARVO")
                               + QStringLiteral("%1").arg(info.DeviceId, 8, 16, QLatin1Char('0')).toUpper());
    m_state.gProgrammerId = info.ProgrammerId;
    if (ui)
        ui->setDeviceLabel(TDeviceLabel::DEVNameLBL, QStringLiteral("设备型号:") + PrintableDeviceText(info.ModelName));
    // The state keeps the model text as parsed; the label gets it through PrintableDeviceText.
    m_state.gDeviceModel = info.ModelName;
    m_state.gUiVersion = info.UiVersion;
    m_state.gVedarVersion = info.VedarVersion;
    m_state.gDeviceKeyMaterial = info.KeyMaterial;
    m_state.gCurrentImages = info.CurrentImages;
    if (info.DeviceType == 2)
        m_state.gDeviceType = 2;
    m_state.gProgrammerMcu = info.ProgrammerMcu;
    if (ui) {
        QString type = QStringLiteral("设备类型:1拖") + QString::number(m_state.gChannelCount)
                       + QStringLiteral("脱机版-") + QString::number(m_state.gDeviceType);
        if (m_state.gProgrammerMcu == QLatin1String("AT32F403A"))
            type += QStringLiteral("A0");
        ui->setDeviceLabel(TDeviceLabel::DEVTypeLBL1, type);
        ui->setDeviceLabel(TDeviceLabel::VISLBL1, QStringLiteral("设备版本:V")
                                                      + QString::number(m_state.gUiVersion)
                                                      + QLatin1Char('.')
                                                      + QString::number(m_state.gVedarVersion));
        ui->setDownloadEnabled(true);
    }
}
