#pragma once
// The disks that may be the programmer: removable or USB whole disks large enough to hold the
// programmer's layout, with 512-byte logical sectors. Detection compares the candidate set of
// each tick with the last one and probes only when it changed.
#include "RawDisk.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

struct DiskCandidate {
    QString path;              // what IRawDisk::open* takes
    QString name;              // kernel name ("sdb")
    std::uint64_t device = 0;  // dev_t
    std::uint64_t sequence = 0;  // diskseq where the kernel has it: changes on every replug
    std::uint64_t sizeBytes = 0;
    // Identity of the candidate for change detection.
    QString key() const;
};

class IDeviceEnumerator {
public:
    virtual ~IDeviceEnumerator() = default;
    // The current candidates, in a stable order.
    virtual std::vector<DiskCandidate> candidates() = 0;
    // A new, closed disk object able to open the candidates' paths.
    virtual std::shared_ptr<IRawDisk> createDisk() = 0;
};

// Smallest disk that can hold the programmer's layout (the last per-channel block ends here).
constexpr std::uint64_t kProgrammerMinDiskBytes = 0x341600400ull + 200ull * 4096ull;

// Whole disks listed under /sys/block.
class LinuxDeviceEnumerator : public IDeviceEnumerator {
public:
    explicit LinuxDeviceEnumerator(QString sysBlockDir = QStringLiteral("/sys/block"),
                                   QString devDir = QStringLiteral("/dev"));
    // Disks taken whatever their removable flag and bus (a loop device in a test).
    void setExtraDisks(const QStringList &names) { m_extra = names; }
    void setMinimumBytes(std::uint64_t bytes) { m_minBytes = bytes; }

    std::vector<DiskCandidate> candidates() override;
    std::shared_ptr<IRawDisk> createDisk() override;

private:
    QString m_sysBlock;
    QString m_dev;
    QStringList m_extra;
    std::uint64_t m_minBytes = kProgrammerMinDiskBytes;
};

} // namespace platform
