// Block devices through O_DIRECT, positioned 64-bit transfers, exclusive opens.
#include "RawDisk.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kBounce = 1u << 20;

bool aligned(const void *p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 4096 == 0;
}

} // namespace

LinuxRawDisk::LinuxRawDisk() = default;

LinuxRawDisk::~LinuxRawDisk()
{
    close();
}

int LinuxRawDisk::openReadOnly(const QString &path)
{
    return openWith(path, false);
}

int LinuxRawDisk::openExclusive(const QString &path)
{
    return openWith(path, true);
}

int LinuxRawDisk::openWith(const QString &path, bool exclusive)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL on a block device refuses it while a file system or another exclusive holder has
    // it; O_DIRECT keeps every transfer away from the page cache.
    const int flags = exclusive ? (O_RDWR | O_DIRECT | O_EXCL | O_CLOEXEC)
                                : (O_RDONLY | O_DIRECT | O_CLOEXEC);
    int fd;
    do {
        fd = ::open(native.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    if (S_ISBLK(st.st_mode)) {
        int sector = 0;
        if (::ioctl(fd, BLKSSZGET, &sector) != 0 || sector != int(kSector)) {
            ::close(fd);
            return EINVAL;  // the programmer's sectors sit at 512-byte offsets
        }
        m_device = st.st_rdev;
    } else if (S_ISREG(st.st_mode) && m_allowRegularFile) {
        m_device = st.st_dev ^ (std::uint64_t(st.st_ino) << 20);
    } else {
        ::close(fd);
        return ENOTBLK;
    }
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another program (or udev's probing) holds the advisory lock: busy, like a volume lock.
        const int e = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return e;
    }
    m_fd = fd;
    return 0;
}

bool LinuxRawDisk::isOpen() const
{
    return m_fd >= 0;
}

std::int64_t LinuxRawDisk::pread(void *buffer, std::size_t count, std::uint64_t offset)
{
    return transfer(buffer, count, offset, false);
}

std::int64_t LinuxRawDisk::pwrite(const void *buffer, std::size_t count, std::uint64_t offset)
{
    return transfer(const_cast<void *>(buffer), count, offset, true);
}

std::int64_t LinuxRawDisk::transfer(void *buffer, std::size_t count, std::uint64_t offset,
                                    bool write)
{
    if (m_fd < 0)
        return -EBADF;
    if (count % kSector != 0 || offset % kSector != 0 || buffer == nullptr)
        return -EINVAL;
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    // Unaligned caller buffers go through an aligned bounce buffer, piece by piece.
    AlignedBuffer bounce;
    if (!aligned(buffer))
        bounce.resize(std::min(count, kBounce));
    std::size_t done = 0;
    while (done < count) {
        std::size_t piece = count - done;
        std::uint8_t *io = bytes + done;
        if (!bounce.empty()) {
            piece = std::min(piece, bounce.size());
            io = bounce.data();
            if (write)
                std::memcpy(io, bytes + done, piece);
        }
        ssize_t n;
        do {
            n = write ? ::pwrite(m_fd, io, piece, off_t(offset + done))
                      : ::pread(m_fd, io, piece, off_t(offset + done));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return -errno;
        if (n == 0)
            break;  // end of the device: a short transfer
        if (!write && !bounce.empty())
            std::memcpy(bytes + done, io, std::size_t(n));
        done += std::size_t(n);
        if (std::size_t(n) % kSector != 0)
            break;  // cannot continue at an unaligned position
    }
    return std::int64_t(done);
}

void LinuxRawDisk::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // also drops the flock
        m_fd = -1;
    }
    m_device = 0;
}

} // namespace platform
