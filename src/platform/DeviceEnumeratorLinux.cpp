// Candidate disks from sysfs: removable or USB whole disks, large enough, 512-byte sectors.
#include "DeviceEnumerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/sysmacros.h>

#include <algorithm>

namespace platform {

// Turns the entries of a sysfs block directory into disk candidates by reading small attribute
// files, dropping an entry at the first test it fails. Names given as extra disks skip the
// removable and USB test but still have to pass those on sector size and capacity. The key joins
// path, device number, sequence and size, so a change in one of them makes a different key.
QString DiskCandidate::key() const
{
    return QStringLiteral("%1:%2:%3:%4").arg(path).arg(device).arg(sequence).arg(sizeBytes);
}

LinuxDeviceEnumerator::LinuxDeviceEnumerator(QString sysBlockDir, QString devDir)
    : m_sysBlock(std::move(sysBlockDir)), m_dev(std::move(devDir))
{
}

namespace {

QByteArray readSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(256).trimmed();
}

// A file that can't be opened reads as empty text, which fails to parse: the result is then false
// and *value is 0.
bool readNumber(const QString &path, std::uint64_t *value)
{
    bool ok = false;
    *value = readSmall(path).toULongLong(&ok);
    return ok;
}

} // namespace

std::vector<DiskCandidate> LinuxDeviceEnumerator::candidates()
{
    std::vector<DiskCandidate> out;
    const QStringList names = QDir(m_sysBlock).entryList(QDir::Dirs | QDir::NoDotAndDotDot
                                                         | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString dir = m_sysBlock + QLatin1Char('/') + name;
        const bool extra = m_extra.contains(name);
        if (!extra) {
            std::uint64_t removable = 0;
            // The result can be ignored: without a readable flag removable is 0, and only the USB
            // path can admit the disk.
            readNumber(dir + QStringLiteral("/removable"), &removable);
            // The device link of a USB disk resolves below a usb node of the device tree.
            const QString real = QFileInfo(dir + QStringLiteral("/device")).canonicalFilePath();
            const bool usb = real.contains(QStringLiteral("/usb"));
            if (removable != 1 && !usb)
                continue;
        }
        std::uint64_t sectors = 0, logical = 0;
        if (!readNumber(dir + QStringLiteral("/size"), &sectors))
            continue;
        if (!readNumber(dir + QStringLiteral("/queue/logical_block_size"), &logical)
            || logical != 512)
            continue;
        DiskCandidate c;
        c.name = name;
        c.path = m_dev + QLatin1Char('/') + name;
        c.sizeBytes = sectors * 512;  // sysfs counts 512-byte units whatever the sector size
        if (c.sizeBytes < m_minBytes)
            continue;
        // The text "8:16" splits into major 8 and minor 16; text of another shape leaves device at
        // 0.
        const QList<QByteArray> majmin = readSmall(dir + QStringLiteral("/dev")).split(':');
        if (majmin.size() == 2)
            c.device = makedev(majmin[0].toUInt(), majmin[1].toUInt());
        // Optional: without this file sequence stays 0 and the disk is still listed.
        readNumber(dir + QStringLiteral("/diskseq"), &c.sequence);
        out.push_back(c);
    }
    return out;
}

std::shared_ptr<IRawDisk> LinuxDeviceEnumerator::createDisk()
{
    return std::make_shared<LinuxRawDisk>();
}

} // namespace platform
