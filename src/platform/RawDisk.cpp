/*
 * Owns the aligned memory that uncached transfers need, and turns errno values from opening a disk
 * into text for the user. New memory comes only from resizeForOverwrite; resize adds the zero
 * fill. A null pointer with size 0 is the empty state, which clear and being moved from both leave
 * behind.
 */
#include "RawDisk.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

AlignedBuffer::~AlignedBuffer()
{
    clear();
}

AlignedBuffer::AlignedBuffer(AlignedBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

AlignedBuffer &AlignedBuffer::operator=(AlignedBuffer &&other) noexcept
{
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void AlignedBuffer::resize(std::size_t size)
{
    resizeForOverwrite(size);
    if (m_data)
        std::memset(m_data, 0, m_size);
}

void AlignedBuffer::resizeForOverwrite(std::size_t size)
{
    // Freeing first means the old and new blocks never coexist, and a bad_alloc below leaves the
    // buffer empty.
    clear();
    if (size == 0)
        return;
    // Large buffers (a whole FLASH region) on huge pages where the kernel offers them: a fresh
    // 64 MiB buffer then costs a few hundred page faults instead of sixteen thousand.
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    const std::size_t align = size >= kHuge ? kHuge : 4096;
    // The length becomes a multiple of the alignment, as aligned_alloc expects: 5000 bytes take
    // 8192, and 3 MiB take 4 MiB.
    const std::size_t rounded = (size + align - 1) / align * align;
    void *p = std::aligned_alloc(align, rounded);
    if (p == nullptr)
        throw std::bad_alloc();
    if (align == kHuge)
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
    std::memset(static_cast<std::uint8_t *>(p) + size, 0, rounded - size);
    m_data = static_cast<std::uint8_t *>(p);
    m_size = size;
}

void AlignedBuffer::clear()
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

QString rawDiskOpenErrorText(int error, const QString &path)
{
    switch (error) {
    case 0:
        return {};
    case EACCES:
    case EPERM:
        return QStringLiteral(
                   "没有访问编程器磁盘 %1 的权限. 请把当前用户加入 \"disk\" 组 "
                   "(sudo usermod -aG disk $USER, 然后重新登录), 或者安装允许当前用户访问编程器的 "
                   "udev 规则 (例如 /etc/udev/rules.d/ 中带 TAG+=\"uaccess\" 的规则).")
            .arg(path);
    case EBUSY:
        return QStringLiteral("编程器磁盘 %1 正被占用 (可能有分区被挂载或另一个程序正在使用它), "
                              "请先卸载它的分区再试.")
            .arg(path);
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("编程器磁盘 %1 不存在或已断开.").arg(path);
    // LinuxRawDisk also returns this itself when the device's sector size is not 512.
    case EINVAL:
        return QStringLiteral("编程器磁盘 %1 不支持直接读写 (需要 512 字节扇区和 O_DIRECT).")
            .arg(path);
    // ENOTBLK, for a path that is no block device, ends here with the system's own text.
    default:
        return QStringLiteral("无法打开编程器磁盘 %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
}

} // namespace platform
