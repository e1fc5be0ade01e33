#pragma once
// Raw access to a whole disk at byte offsets: the programmer shows up as a removable disk that
// is read and written without a file system. Detection opens read-only; a job opens the disk
// exclusively. Transfers are uncached: offsets and lengths are multiples of 512 bytes.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class IRawDisk {
public:
    virtual ~IRawDisk() = default;
    // Opens path for reading only (a probe). Returns 0 or an errno value.
    virtual int openReadOnly(const QString &path) = 0;
    // Opens path for reading and writing, exclusively: no other holder, no file system mounted.
    // EBUSY means another holder has it (retried by the caller, as a volume lock is).
    virtual int openExclusive(const QString &path) = 0;
    virtual bool isOpen() const = 0;
    // 64-bit positioned transfers. Return the bytes transferred (possibly short) or a negated
    // errno value. Offsets and counts must be multiples of 512.
    virtual std::int64_t pread(void *buffer, std::size_t count, std::uint64_t offset) = 0;
    virtual std::int64_t pwrite(const void *buffer, std::size_t count, std::uint64_t offset) = 0;
    virtual void close() = 0;
    // Device number of the open disk (dev_t on Linux), 0 when unknown.
    virtual std::uint64_t deviceNumber() const = 0;
};

// A zero-filled buffer whose start is 4096-aligned, as uncached transfers need.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size) { resize(size); }
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    AlignedBuffer(AlignedBuffer &&other) noexcept;
    AlignedBuffer &operator=(AlignedBuffer &&other) noexcept;

    // New size, zero-filled (old contents are not kept).
    void resize(std::size_t size);
    // New size for a caller that overwrites all size bytes at once: only the rounding to the
    // next 4096 bytes is zeroed (saves clearing a large buffer twice).
    void resizeForOverwrite(std::size_t size);
    void clear();
    std::uint8_t *data() { return m_data; }
    const std::uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint8_t &operator[](std::size_t i) { return m_data[i]; }
    const std::uint8_t &operator[](std::size_t i) const { return m_data[i]; }

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

// The user's explanation of an open failure of a raw disk (permissions, busy, missing...).
QString rawDiskOpenErrorText(int error, const QString &path);

// Block devices of the Linux kernel, opened with O_DIRECT (never buffered: read-back
// verification and command polling must see the device, not the page cache).
class LinuxRawDisk : public IRawDisk {
public:
    LinuxRawDisk();
    ~LinuxRawDisk() override;
    // Tests and benchmarks: accept a regular file on a file system that supports O_DIRECT.
    void setAllowRegularFile(bool allow) { m_allowRegularFile = allow; }

    int openReadOnly(const QString &path) override;
    int openExclusive(const QString &path) override;
    bool isOpen() const override;
    std::int64_t pread(void *buffer, std::size_t count, std::uint64_t offset) override;
    std::int64_t pwrite(const void *buffer, std::size_t count, std::uint64_t offset) override;
    void close() override;
    std::uint64_t deviceNumber() const override { return m_device; }

private:
    int openWith(const QString &path, bool exclusive);
    std::int64_t transfer(void *buffer, std::size_t count, std::uint64_t offset, bool write);

    int m_fd = -1;
    std::uint64_t m_device = 0;
    bool m_allowRegularFile = false;
};

} // namespace platform
