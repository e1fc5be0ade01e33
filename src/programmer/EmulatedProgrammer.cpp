/*
 * Emulates a programmer that the host sees as a disk, for work without the hardware. EmulatedBus
 * lists the plugged devices and hands out raw disks, whose reads and writes reach
 * EmulatedProgrammer; checkTransfer applies the device's rules and planned faults, then storageIo
 * moves the bytes to memory or a backing file. A write covering the command sector runs a command,
 * and its answer appears in a later read of that sector. Commands must come in session order:
 * version, download, unlock, and only then the gated areas. State, trace and reply plans share
 * m_mutex, which the internal helpers expect to be held already.
 */
#include "EmulatedProgrammer.h"

#include "Crc32.h"
#include "DiskLayout.h"
#include "ImageParamBlock.h"
#include "Tea.h"

#include <QFile>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

using namespace disklayout;

namespace {

// Where the per-channel blocks are kept: beyond everything the host addresses.
constexpr std::uint64_t kBankBase = 0x380000000ull;

// The byte depends only on offset and seed, so unwritten areas read the same every time without
// being stored, whatever the size or alignment of the read.
std::uint8_t patternByte(std::uint64_t offset, std::uint32_t seed)
{
    std::uint64_t x = offset * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(seed) << 32 | seed);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return std::uint8_t(x);
}

// Ranges are half open and an empty one overlaps nothing. For example 0+512 and 512+512 only
// touch: 512 < 512 is false, so the result is false.
bool overlaps(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen)
{
    return alen > 0 && blen > 0 && a < b + blen && b < a + alen;
}

// Counts the argument bytes after the code byte, without the checksum that follows them. A command
// with 4 arguments has its code in byte 0, arguments in bytes 1 to 4 and the checksum in byte 5.
// Unknown codes give -1.
int argumentCount(std::uint8_t code)
{
    switch (code) {
    case 1: case 2: case 3: case 5: case 8: case 9:
        return 4;
    case 6: case 7:
        return 5;
    case 10:
        return 6;
    default:
        return -1;
    }
}

} // namespace

// ------------------------------------------------------------------ storage

void MemoryEmuStorage::setRandomFill(std::uint64_t begin, std::uint64_t end, std::uint32_t seed)
{
    // The pattern shows only in pages that have no stored copy yet; a page that was written before
    // this call keeps its contents.
    m_random.push_back({begin, end, seed});
}

// Produces what an area holds before its first write: zeros, with the random ranges laid over
// them. Where ranges overlap, the one added last wins. Both read and write use it, so a page looks
// the same before and after it gets a stored copy.
void MemoryEmuStorage::fillUnwritten(std::uint64_t offset, std::uint8_t *buffer,
                                     std::size_t count) const
{
    std::memset(buffer, 0, count);
    for (const RandomRange &r : m_random) {
        // The part of the range inside the buffer; when the two do not meet, b is not below e and
        // the loop does nothing.
        const std::uint64_t b = std::max(offset, r.begin), e = std::min(offset + count, r.end);
        for (std::uint64_t o = b; o < e; ++o)
            buffer[o - offset] = patternByte(o, r.seed);
    }
}

// Works page by page and never creates pages, so reading a huge empty disk costs no memory. The
// offset is not compared with the disk size here; checkTransfer limits the host's transfers.
bool MemoryEmuStorage::read(std::uint64_t offset, std::uint8_t *buffer, std::size_t count)
{
    while (count > 0) {
        const std::uint64_t page = offset / kPage, in = offset % kPage;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kPage - in));
        auto it = m_pages.find(page);
        if (it == m_pages.end())
            fillUnwritten(offset, buffer, n);
        else
            std::memcpy(buffer, it->second.data() + in, n);
        offset += n;
        buffer += n;
        count -= n;
    }
    return true;
}

bool MemoryEmuStorage::write(std::uint64_t offset, const std::uint8_t *buffer, std::size_t count)
{
    while (count > 0) {
        const std::uint64_t page = offset / kPage, in = offset % kPage;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kPage - in));
        auto it = m_pages.find(page);
        if (it == m_pages.end()) {
            // The first write to a page stores the whole page with its background first. Without
            // that, the bytes around a small write would change from the pattern to zeros.
            std::vector<std::uint8_t> fresh(kPage);
            fillUnwritten(page * kPage, fresh.data(), kPage);
            it = m_pages.emplace(page, std::move(fresh)).first;
        }
        std::memcpy(it->second.data() + in, buffer, n);
        offset += n;
        buffer += n;
        count -= n;
    }
    return true;
}

FileEmuStorage::~FileEmuStorage()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns an empty string on success and the message for the user otherwise. O_EXCL makes the
// first attempt succeed only for a new file, so *created tells reliably whether the disk still
// needs its information sector.
QString FileEmuStorage::open(const QString &path, std::uint64_t size, bool *created)
{
    const QByteArray native = QFile::encodeName(path);
    if (created)
        *created = false;
    // A new file becomes a disk of the full size (holes cost nothing).
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        if (::ftruncate(m_fd, off_t(size)) != 0) {
            // The error text is taken before close and unlink, since either call may change errno.
            // The file is removed because a leftover of the wrong size would be refused at the
            // next start.
            const QString e = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fd);
            m_fd = -1;
            ::unlink(native.constData());
            return QStringLiteral("无法创建模拟编程器的磁盘文件\"%1\": %2").arg(path, e);
        }
        m_size = size;
        if (created)
            *created = true;
        return {};
    }
    // Only "already exists" leads on to the existing file; any other error ends here. The opens
    // below use O_NONBLOCK and O_NOCTTY because the path may name a pipe or a terminal, which is
    // refused only after fstat.
    if (errno != EEXIST)
        return QStringLiteral("无法打开模拟编程器的磁盘文件\"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    // An existing file is used as it is, never resized: only a regular file of the disk's size.
    m_fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        // A disk that cannot be written (a read-only mount, no write permission) is still read,
        // so its images show; every write to it fails.
        m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        m_readOnly = m_fd >= 0;
    }
    if (m_fd < 0)
        return QStringLiteral("无法打开模拟编程器的磁盘文件\"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    // The check uses the open descriptor and not the path, so it concerns exactly the file that
    // will be read and written.
    struct stat st {};
    QString why;
    if (::fstat(m_fd, &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("不是普通文件");
    else if (std::uint64_t(st.st_size) != size)
        why = QStringLiteral("文件大小为%1字节,磁盘应为%2字节").arg(qint64(st.st_size)).arg(size);
    if (!why.isEmpty()) {
        ::close(m_fd);
        // Marks the descriptor as gone so that the destructor does not close the number a second
        // time.
        m_fd = -1;
        return notADisk(path, why);
    }
    m_size = size;
    return {};
}

QString FileEmuStorage::notADisk(const QString &path, const QString &why)
{
    return QStringLiteral("文件\"%1\"不是模拟编程器的磁盘文件(%2),该文件保持不变").arg(path, why);
}

// Loops because pread may deliver less than asked. Reaching the end of the file counts as a
// failure, and the buffer may then already hold the first part.
bool FileEmuStorage::read(std::uint64_t offset, std::uint8_t *buffer, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::pread(m_fd, buffer, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        offset += std::uint64_t(n);
        buffer += n;
        count -= std::size_t(n);
    }
    return true;
}

// Same loop as read. A failure in the middle leaves the bytes written so far in the file.
bool FileEmuStorage::write(std::uint64_t offset, const std::uint8_t *buffer, std::size_t count)
{
    if (m_readOnly)
        return false;
    while (count > 0) {
        const ssize_t n = ::pwrite(m_fd, buffer, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        offset += std::uint64_t(n);
        buffer += n;
        count -= std::size_t(n);
    }
    return true;
}

// ------------------------------------------------------------------ information sector

DeviceInfoBuilder::DeviceInfoBuilder()
{
    // Default key material A0, A1 and so on up to BF. Each channel owns 8 bytes of it: decodeImage
    // compares the tail of channel c's key with the bytes from 8 * c.
    for (int i = 0; i < 32; ++i)
        keyMaterial[i] = std::uint8_t(0xA0 + i);
}

// Lays the fields out at their fixed places in a zeroed 512-byte sector. Numbers are little
// endian, so deviceId 0x12345678 is stored as 78 56 34 12. Texts longer than their field are cut,
// so they cannot run into the next one.
QByteArray DeviceInfoBuilder::build() const
{
    QByteArray s(512, '\0');
    auto *p = reinterpret_cast<std::uint8_t *>(s.data());
    std::memcpy(p, name.constData(), std::min<qsizetype>(name.size(), 11));
    p[11] = channelCount;
    for (int i = 0; i < 4; ++i)
        p[12 + i] = std::uint8_t(deviceId >> (8 * i));
    std::memcpy(p + 16, programmerId.data(), 12);
    // A modelLengthByte of 0 or more replaces the real length, which allows a sector whose length
    // byte disagrees with the name after it.
    p[28] = std::uint8_t(modelLengthByte >= 0 ? modelLengthByte : modelName.size());
    std::memcpy(p + 29, modelName.constData(), std::min<qsizetype>(modelName.size(), 15));
    p[44] = std::uint8_t(uiVersion);
    p[45] = std::uint8_t(uiVersion >> 8);
    p[46] = std::uint8_t(vedarVersion);
    p[47] = std::uint8_t(vedarVersion >> 8);
    std::memcpy(p + 48, keyMaterial.data(), 32);
    for (int i = 0; i < 4; ++i) {
        p[80 + 2 * i] = std::uint8_t(currentImages[i]);
        p[81 + 2 * i] = std::uint8_t(currentImages[i] >> 8);
    }
    p[90] = mark90;
    p[91] = mark91;
    // The name may start up to 15 bytes into its 16-byte field and is cut at byte 272. With a
    // padding of 15 it starts at 271 and keeps one character.
    const int at = 256 + std::clamp(mcuPadding, 0, 15);
    std::memcpy(p + at, mcuName.constData(), std::min<qsizetype>(mcuName.size(), 272 - at));
    return s;
}

// ------------------------------------------------------------------ device

EmulatedProgrammer::EmulatedProgrammer(std::uint64_t size)
{
    auto mem = std::make_unique<MemoryEmuStorage>(size);
    // Gives the blocks of all four channels a noise background, so a per-channel block that was
    // never written does not look like a zeroed one.
    mem->setRandomFill(kBankBase, kBankBase + 4ull * kSlotCount * 4096ull, 0x5D);
    m_storage = std::move(mem);
    writeInfoSector();
}

// The device is usable after this constructor in every case. If the file cannot be used, it works
// in memory and *error says so; if the file can only be read, it is still used and *error holds a
// warning. A text in *error therefore does not mean that construction failed.
EmulatedProgrammer::EmulatedProgrammer(const QString &backingFile, QString *error)
{
    auto file = std::make_unique<FileEmuStorage>();
    bool created = false;
    QString err = file->open(backingFile, 0x400000000ull, &created);
    if (err.isEmpty() && !created) {
        // An existing file must already be a disk: its information sector names the device.
        std::uint8_t head[11];
        // Runs only when open succeeded on an existing file, since a new one has no information
        // sector yet. The check keeps a foreign file that merely has the right size from being
        // used and overwritten.
        if (!file->read(kInfoSector, head, 11) || std::memcmp(head, "TARVO-VEDAR", 11) != 0)
            err = FileEmuStorage::notADisk(backingFile, QStringLiteral("没有编程器信息扇区"));
    }
    if (!err.isEmpty()) {
        if (error)
            *error = err + QStringLiteral(",模拟编程器改在内存中工作!");
        m_storage = std::make_unique<MemoryEmuStorage>(0x400000000ull);
        writeInfoSector();
        return;
    }
    if (file->readOnly() && error)
        *error = QStringLiteral("模拟编程器的磁盘文件\"%1\"不能写入(只读文件系统或没有写权限):"
                                "可以读出其中的镜像,但所有下载和删除都会失败!")
                     .arg(backingFile);
    m_storage = std::move(file);
    // Only a new disk gets the default sector; an existing one keeps its own device data and
    // current image numbers.
    if (created)
        writeInfoSector();
}

// A disk that is no programmer: the constructor has already written the information sector, so it
// is zeroed again. With m_programmer false, the gated areas are open and writes to the command
// sector start nothing.
std::shared_ptr<EmulatedProgrammer> EmulatedProgrammer::plainDisk(std::uint64_t size)
{
    auto d = std::make_shared<EmulatedProgrammer>(size);
    d->m_programmer = false;
    std::vector<std::uint8_t> zero(512, 0);
    if (size >= kInfoSector + 512)
        d->m_storage->write(kInfoSector, zero.data(), 512);
    return d;
}

void EmulatedProgrammer::writeInfoSector()
{
    setInfoSector(info.build());
}

// Writes straight to the storage, without trace, gating or operation count. A disk too small for
// the sector is left alone, a longer array is cut at 512 bytes, and a shorter one changes only the
// bytes it has.
void EmulatedProgrammer::setInfoSector(const QByteArray &sector)
{
    std::lock_guard lock(m_mutex);
    if (m_storage->size() >= kInfoSector + 512)
        m_storage->write(kInfoSector, reinterpret_cast<const std::uint8_t *>(sector.constData()),
                         std::size_t(std::min<qsizetype>(sector.size(), 512)));
}

std::uint64_t EmulatedProgrammer::size() const
{
    return m_storage->size();
}

// Plans for one code queue up and are used in order, one for each command received. When the queue
// is empty, the plan from setDefaultReply applies, which is not used up.
void EmulatedProgrammer::planReply(std::uint8_t code, ReplyPlan plan)
{
    std::lock_guard lock(m_mutex);
    m_plans[code].push_back(plan);
}

void EmulatedProgrammer::setDefaultReply(std::uint8_t code, ReplyPlan plan)
{
    std::lock_guard lock(m_mutex);
    m_defaultPlans[code] = plan;
}

// Takes the next queued plan, then the lasting default, then a default-built plan. Call it with
// m_mutex held and once per command, because it removes the plan it returns.
ReplyPlan EmulatedProgrammer::takePlan(std::uint8_t code)
{
    auto it = m_plans.find(code);
    if (it != m_plans.end() && !it->second.empty()) {
        ReplyPlan p = it->second.front();
        it->second.pop_front();
        return p;
    }
    auto d = m_defaultPlans.find(code);
    return d != m_defaultPlans.end() ? d->second : ReplyPlan{};
}

void EmulatedProgrammer::record(EmuEvent e)
{
    m_trace.push_back(std::move(e));
}

// Only notes the broken rule in the trace. Whether the transfer or command also fails is decided
// by the caller.
void EmulatedProgrammer::violation(int handle, const QString &note)
{
    EmuEvent e{EmuEvent::Violation};
    e.handle = handle;
    e.note = note;
    record(e);
}

std::vector<EmuEvent> EmulatedProgrammer::trace() const
{
    std::lock_guard lock(m_mutex);
    return m_trace;
}

// One line per event, for comparing whole sessions as text. Exclusive handles are negative, and a
// failed transfer shows its negative error number, as in "write #-1 0x1000+512 -> -5".
QStringList EmulatedProgrammer::traceText() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const EmuEvent &e : m_trace) {
        switch (e.kind) {
        case EmuEvent::Open:
            out << QStringLiteral("open %1 #%2").arg(e.note).arg(e.handle);
            break;
        case EmuEvent::OpenFailed:
            out << QStringLiteral("open %1 failed %2").arg(e.note).arg(e.result);
            break;
        case EmuEvent::Close:
            out << QStringLiteral("close #%1").arg(e.handle);
            break;
        case EmuEvent::Read:
        case EmuEvent::Write:
            out << QStringLiteral("%1 #%2 0x%3+%4 -> %5")
                       .arg(e.kind == EmuEvent::Read ? QStringLiteral("read") : QStringLiteral("write"))
                       .arg(e.handle)
                       .arg(e.offset, 0, 16)
                       .arg(e.length)
                       .arg(e.result);
            break;
        case EmuEvent::Command:
            out << QStringLiteral("cmd %1 %2 %3").arg(e.code).arg(QString::fromLatin1(e.args.toHex()), e.note);
            break;
        case EmuEvent::Violation:
            out << QStringLiteral("VIOLATION #%1 %2").arg(e.handle).arg(e.note);
            break;
        case EmuEvent::Detach:
            out << QStringLiteral("detach");
            break;
        }
    }
    return out;
}

// The commands alone, with arguments in hex including the checksum byte, then the outcome.
// Transfers are left out, so the list does not depend on how often the host polled for a reply.
QStringList EmulatedProgrammer::commandTrace() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const EmuEvent &e : m_trace)
        if (e.kind == EmuEvent::Command)
            out << QStringLiteral("%1 %2 %3").arg(e.code).arg(QString::fromLatin1(e.args.toHex()), e.note);
    return out;
}

QStringList EmulatedProgrammer::violations() const
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const EmuEvent &e : m_trace)
        if (e.kind == EmuEvent::Violation)
            out << e.note;
    return out;
}

void EmulatedProgrammer::clearTrace()
{
    std::lock_guard lock(m_mutex);
    m_trace.clear();
}

// The counter that the "AtOp" faults are compared with: the first transfer is number 1. Transfers
// that fail in checkTransfer count too, those through a closed handle do not, and clearTrace
// leaves it running.
std::int64_t EmulatedProgrammer::transferCount() const
{
    std::lock_guard lock(m_mutex);
    return m_ops;
}

int EmulatedProgrammer::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

int EmulatedProgrammer::selectedChannel() const
{
    std::lock_guard lock(m_mutex);
    return m_channel;
}

bool EmulatedProgrammer::detached() const
{
    std::lock_guard lock(m_mutex);
    return m_detached;
}

// A second call adds no second event. Open handles stay in the table and can still be closed, but
// their transfers now fail with ENODEV.
void EmulatedProgrammer::detach()
{
    std::lock_guard lock(m_mutex);
    if (!m_detached) {
        m_detached = true;
        record({EmuEvent::Detach});
    }
}

// Starts a new session like a fresh plug-in: no version exchanged, no channel, no reply waiting.
// The handle table is kept, so an exclusive handle that was never closed still blocks another
// exclusive open.
void EmulatedProgrammer::attach()
{
    std::lock_guard lock(m_mutex);
    m_detached = false;
    m_state = Idle;
    m_channel = 0;
    m_pending = {};
    // Drops a planned detach whose transfer number has been reached; one planned for a later
    // transfer stays in force.
    if (faults.detachAtOp >= 0 && faults.detachAtOp <= m_ops)
        faults.detachAtOp = -1;
}

// Returns 0 or a positive error number, and sets *handle only on success. Causes are tried in
// order: detached, planned error, planned busy, then a real conflict. Only exclusive opens exclude
// each other; read-only opens are possible beside them.
int EmulatedProgrammer::open(bool exclusive, int *handle)
{
    std::lock_guard lock(m_mutex);
    EmuEvent e{EmuEvent::OpenFailed};
    e.note = exclusive ? QStringLiteral("exclusive") : QStringLiteral("read-only");
    int err = 0;
    if (m_detached)
        err = ENODEV;
    else if (faults.openError != 0)
        err = faults.openError;
    else if (exclusive && (faults.busyExclusiveOpens < 0 || m_busyServed < faults.busyExclusiveOpens)) {
        // With busyExclusiveOpens at 2, the first two exclusive opens fail with EBUSY and the
        // third goes on; a negative value keeps them busy for good.
        ++m_busyServed;
        err = EBUSY;
    } else if (exclusive) {
        for (const auto &[h, open] : m_handles)
            if (open && h < 0)
                err = EBUSY;
    }
    if (err != 0) {
        e.result = err;
        record(e);
        return err;
    }
    // Exclusive handles are kept negative so that a second exclusive open can see them.
    const int h = exclusive ? -m_nextHandle : m_nextHandle;
    ++m_nextHandle;
    m_handles[h] = true;
    e.kind = EmuEvent::Open;
    e.handle = h;
    record(e);
    *handle = h;
    return 0;
}

void EmulatedProgrammer::close(int handle)
{
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end() || !it->second) {
        violation(handle, QStringLiteral("close of a handle that is not open"));
        return;
    }
    it->second = false;
    EmuEvent e{EmuEvent::Close};
    e.handle = handle;
    record(e);
}

// The areas a programmer serves only while unlocked: the image slots, the range from kUiFirmware
// up to the information sector, and the per-channel blocks. The second range ends before the
// information sector, so the host can identify the device before any unlock.
bool EmulatedProgrammer::gated(std::uint64_t offset, std::uint64_t length) const
{
    return overlaps(offset, length, kSlotBase, kSlotsEnd - kSlotBase)
           || overlaps(offset, length, kUiFirmware, kInfoSector - kUiFirmware)
           || overlaps(offset, length, kSdMapBase, kSdMapEnd - kSdMapBase);
}

// All channels share one address range for their blocks, so each piece inside it is redirected to
// the selected channel's bank. Channels count from 1, and for a programmer checkTransfer has
// already refused channel 0.
bool EmulatedProgrammer::storageIo(std::uint64_t offset, std::uint8_t *buffer, std::size_t count,
                                   bool write)
{
    // The per-channel blocks are served from the bank of the selected channel.
    while (count > 0) {
        std::uint64_t target = offset;
        std::size_t n = count;
        if (offset >= kSdMapBase && offset < kSdMapEnd) {
            const std::uint64_t image = (offset - kSdMapBase) / 4096, in = (offset - kSdMapBase) % 4096;
            n = std::size_t(std::min<std::uint64_t>(count, 4096 - in));
            // For channel 2, image 3 and byte 512 of the block, the target is kBankBase +
            // (kSlotCount + 3) * 4096 + 512.
            target = kBankBase + (std::uint64_t(m_channel - 1) * kSlotCount + image) * 4096 + in;
        } else if (offset < kSdMapBase && offset + count > kSdMapBase) {
            // A transfer that begins before the area is cut at its start, so that the next round
            // can redirect the rest.
            n = std::size_t(kSdMapBase - offset);
        }
        const bool ok = write ? m_storage->write(target, buffer, n) : m_storage->read(target, buffer, n);
        if (!ok)
            return false;
        offset += n;
        buffer += n;
        count -= n;
    }
    return true;
}

// The checks and faults that a transfer meets before it reaches the storage: 0 with the number
// of bytes to move in *n, or the error (with *why, when it breaks the device's rules).
int EmulatedProgrammer::checkTransfer(int handle, std::uint64_t offset, std::size_t count,
                                      bool write, QString *why, std::size_t *n)
{
    const QString verb = write ? QStringLiteral("write") : QStringLiteral("read");
    // Counted before any check, so that fault numbers match the transfers the host issued and not
    // just the successful ones.
    ++m_ops;
    if (faults.detachAtOp == m_ops && !m_detached) {
        m_detached = true;
        record({EmuEvent::Detach});
    }
    if (m_detached)
        return ENODEV;
    // Raw disk access works in whole sectors, so an offset or length that is no multiple of 512 is
    // refused like an unaligned direct transfer.
    if (offset % 512 != 0 || count % 512 != 0) {
        *why = QStringLiteral("unaligned %1 0x%2+%3").arg(verb).arg(offset, 0, 16).arg(count);
        return EINVAL;
    }
    // The banks live in the same storage. Without this check the host could read one channel's
    // blocks without selecting it, bypassing the redirection in storageIo.
    if (offset >= kBankBase) {
        *why = QStringLiteral("%1 of the reserved area").arg(verb);
        return EIO;
    }
    if (m_programmer && gated(offset, count) && m_state != Unlocked) {
        // Recorded here and not through *why, because with serveGatedAccess the transfer goes on
        // and the caller would never report it.
        violation(handle, QStringLiteral("%1 0x%2 outside Unlock..lock").arg(verb).arg(offset, 0, 16));
        if (!serveGatedAccess)
            return EIO;
    }
    if (m_programmer && overlaps(offset, count, kSdMapBase, kSdMapEnd - kSdMapBase) && m_channel == 0) {
        *why = QStringLiteral("per-channel block %1 without a selected channel").arg(verb);
        return EIO;
    }
    if (faults.ioErrorAtOp == m_ops)
        return EIO;
    if ((write ? faults.ioErrorOnWrite : faults.ioErrorOnRead) &&
        overlaps(offset, count, faults.ioErrorOffset, faults.ioErrorLength))
        return EIO;
    *n = offset >= m_storage->size()
             ? 0
             : std::size_t(std::min<std::uint64_t>(count, m_storage->size() - offset));
    // A planned short transfer loses its last sector: 4096 bytes become 3584, and a single sector
    // becomes 0. It still counts as a success, so the host has to notice the length itself.
    if (faults.shortAtOp == m_ops)
        *n = *n >= 512 ? *n - 512 : 0;
    return 0;
}

// Returns the bytes read, which may be fewer than asked at the end of the disk, or a negative
// error number. Each call leaves one Read event, preceded by a violation if a rule was broken.
std::int64_t EmulatedProgrammer::read(int handle, std::uint64_t offset, std::uint8_t *buffer,
                                      std::size_t count)
{
    std::lock_guard lock(m_mutex);
    EmuEvent e{EmuEvent::Read};
    e.handle = handle;
    e.offset = offset;
    e.length = count;
    auto fail = [&](int err, const QString &why = {}) {
        if (!why.isEmpty())
            violation(handle, why);
        e.result = -err;
        record(e);
        return std::int64_t(-err);
    };
    auto h = m_handles.find(handle);
    if (h == m_handles.end() || !h->second)
        return fail(EBADF, QStringLiteral("read through a closed handle"));
    std::size_t n = 0;
    QString why;
    if (const int err = checkTransfer(handle, offset, count, false, &why, &n); err != 0)
        return fail(err, why);
    // The command reply appears when the device has answered.
    if (m_programmer && m_pending.active && overlaps(offset, n, kCommandSector, 512)) {
        // Each read touching the command sector uses up one of the planned reads. With readsLeft
        // at 3, two reads still show the command as the host wrote it; the third stores the answer
        // first and so delivers it. Only the first two bytes of the sector change.
        if (--m_pending.readsLeft <= 0) {
            const std::uint8_t reply[2] = {m_pending.b0, m_pending.b1};
            m_storage->write(kCommandSector, reply, 2);
            m_pending.active = false;
        }
    }
    if (n > 0 && !storageIo(offset, buffer, n, false))
        return fail(EIO);
    // Flips the last byte of the overlap in the returned data only; the storage stays intact.
    // Reading 1024 bytes from 0 with a corrupt range of 10 bytes at 100 flips byte 109. A
    // corruptLength of 0 turns this off.
    if (overlaps(offset, n, faults.corruptOffset, faults.corruptLength)) {
        const std::uint64_t last = std::min(offset + n, faults.corruptOffset + faults.corruptLength) - 1;
        buffer[last - offset] ^= 0xFF;
    }
    e.result = std::int64_t(n);
    record(e);
    return std::int64_t(n);
}

std::int64_t EmulatedProgrammer::write(int handle, std::uint64_t offset,
                                       const std::uint8_t *buffer, std::size_t count)
{
    // The delay comes before the lock, so other threads can still read, detach or query the device
    // while this write waits.
    if (faults.writeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.writeDelayMs));
    std::lock_guard lock(m_mutex);
    EmuEvent e{EmuEvent::Write};
    e.handle = handle;
    e.offset = offset;
    e.length = count;
    auto fail = [&](int err, const QString &why = {}) {
        if (!why.isEmpty())
            violation(handle, why);
        e.result = -err;
        record(e);
        return std::int64_t(-err);
    };
    auto h = m_handles.find(handle);
    if (h == m_handles.end() || !h->second)
        return fail(EBADF, QStringLiteral("write through a closed handle"));
    // Positive handles come from read-only opens. The answer is EBADF, as the kernel gives for a
    // write through a descriptor opened for reading.
    if (handle > 0)
        return fail(EBADF, QStringLiteral("write through a read-only handle"));
    std::size_t n = 0;
    QString why;
    if (const int err = checkTransfer(handle, offset, count, true, &why, &n); err != 0)
        return fail(err, why);
    if (n > 0 && faults.readOnlyStorage)
        return fail(EROFS);
    // storageIo has one buffer parameter for both directions; with write set it only reads from
    // it, which makes the const_cast harmless.
    if (n > 0 && !storageIo(offset, const_cast<std::uint8_t *>(buffer), n, true))
        return fail(m_storage->readOnly() ? EROFS : EIO);
    // A write starting exactly at a slot's first byte tells which image is being downloaded:
    // kSlotBase + 2 * kSlotSize gives image 2. dcImageUpdata later uses this number. The test
    // offset >= kSlotBase is needed because the unsigned difference wraps below the base.
    if (m_programmer && overlaps(offset, n, kSlotBase, kSlotsEnd - kSlotBase)
        && (offset - kSlotBase) % imagelayout::kSlotSize == 0 && offset >= kSlotBase)
        m_lastParamImage = int((offset - kSlotBase) / imagelayout::kSlotSize);
    e.result = std::int64_t(n);
    record(e);
    // Only a write covering the whole command sector starts a command. It comes after record, so
    // the trace shows the write before the command it caused.
    if (m_programmer && offset <= kCommandSector && offset + n >= kCommandSector + 512)
        onCommandWritten(handle);
    return std::int64_t(n);
}

// Runs under the lock taken by write. The plan decides whether the command is executed: Normal and
// AfterReads run it, while Fail, Never and Garbage leave the device state untouched.
void EmulatedProgrammer::onCommandWritten(int handle)
{
    std::uint8_t s[512];
    m_storage->read(kCommandSector, s, 512);
    const std::uint8_t code = s[0];
    EmuEvent e{EmuEvent::Command};
    e.handle = handle;
    e.code = code;
    const int k = argumentCount(code);
    e.args = QByteArray(reinterpret_cast<const char *>(s + 1), k > 0 ? k + 1 : 0);
    const ReplyPlan plan = takePlan(code);
    bool ok = false;
    QString note;
    switch (plan.mode) {
    case ReplyPlan::Normal:
    case ReplyPlan::AfterReads:
        ok = runCommand(code, s, &note);
        break;
    case ReplyPlan::Fail:
        note = QStringLiteral("planned failure");
        break;
    case ReplyPlan::Never:
    case ReplyPlan::Garbage:
        note = QStringLiteral("no reply");
        break;
    }
    // A new command discards an earlier answer that the host has not fetched.
    m_pending = {};
    // A reset is never answered, whatever its plan says, so the host must not wait for a reply to
    // it.
    if (code == std::uint8_t(TDiskCommand::dcReset)) {
        note = ok ? QStringLiteral("ok (no reply)") : note;
    } else if (plan.mode == ReplyPlan::Garbage) {
        m_pending = {true, 1, 0x12, 0x34};
    } else if (plan.mode != ReplyPlan::Never) {
        // The answer is only prepared here; read puts it into the sector when the planned number
        // of reads is reached. 55 AA means done and 33 CC refused. Under Never nothing is pending,
        // and the sector keeps showing the command.
        m_pending.active = true;
        m_pending.readsLeft = plan.mode == ReplyPlan::AfterReads ? std::max(1, plan.reads) : 1;
        m_pending.b0 = ok ? 0x55 : 0x33;
        m_pending.b1 = ok ? 0xAA : 0xCC;
        if (note.isEmpty())
            note = ok ? QStringLiteral("ok") : QStringLiteral("refused");
    }
    e.note = note;
    record(e);
}

// Checks the form of the command, then the state, and changes the state only if both fit, so a
// refused command has no effect. Turning strict off skips the checksum and the fixed argument
// bytes, but not the order of commands, the unlock key or the channel range.
bool EmulatedProgrammer::runCommand(std::uint8_t code, const std::uint8_t *s, QString *note)
{
    const int k = argumentCount(code);
    if (k < 0) {
        *note = QStringLiteral("refused: unknown code");
        violation(0, QStringLiteral("unknown command code %1").arg(code));
        return false;
    }
    // Arguments and checksum must add up to 0 modulo 256; the code byte is not included. The
    // arguments 3C 3C 69 69 add up to 4A in the low byte, so their checksum is B6.
    std::uint8_t sum = 0;
    for (int i = 1; i <= k + 1; ++i)
        sum = std::uint8_t(sum + s[i]);
    if (sum != 0 && strict) {
        *note = QStringLiteral("refused: checksum");
        violation(0, QStringLiteral("command %1 with a wrong checksum").arg(code));
        return false;
    }
    auto fixed = [&](int from, std::initializer_list<std::uint8_t> bytes) {
        int i = from;
        for (std::uint8_t b : bytes)
            if (s[i++] != b)
                return false;
        return true;
    };
    auto refuse = [&](const QString &why) {
        *note = QStringLiteral("refused: ") + why;
        return false;
    };
    auto badArgs = [&]() {
        violation(0, QStringLiteral("command %1 with wrong arguments").arg(code));
        return refuse(QStringLiteral("arguments"));
    };
    switch (TDiskCommand(code)) {
    case TDiskCommand::dcVersion: {
        if (strict && !fixed(1, {0xA5, 0xA5, 0x99, 0x66}))
            return badArgs();
        // High byte first, unlike the other numbers here: 01 02 is release 258.
        const int release = s[5] << 8 | s[6];
        if (release < minimumRelease)
            return refuse(QStringLiteral("release"));
        // Only an idle device moves on. Asking for the version again in the middle of a session
        // does not throw it back.
        if (m_state == Idle)
            m_state = Versioned;
        return true;
    }
    case TDiskCommand::dcDownloadIn:
        if (strict && !fixed(1, {0x3C, 0x3C, 0x69, 0x69}))
            return badArgs();
        // Any state after the version exchange will do. From Unlocked this leads back to
        // ImageMode, so the gated areas close until the next unlock.
        if (m_state == Idle)
            return refuse(QStringLiteral("no version exchanged"));
        m_state = ImageMode;
        return true;
    case TDiskCommand::dcUnlock: {
        // The key is the sum of the three little-endian words of the programmer id, modulo 2^32;
        // words 1, 2 and 3 give 6. The id comes from the stored sector, so a sector changed with
        // setInfoSector changes the key too.
        std::uint32_t want = 0;
        std::uint8_t id[12];
        m_storage->read(kInfoSector + 16, id, 12);
        for (int w = 0; w < 3; ++w)
            want += std::uint32_t(id[4 * w]) | std::uint32_t(id[4 * w + 1]) << 8
                    | std::uint32_t(id[4 * w + 2]) << 16 | std::uint32_t(id[4 * w + 3]) << 24;
        const std::uint32_t got = std::uint32_t(s[1]) | std::uint32_t(s[2]) << 8
                                  | std::uint32_t(s[3]) << 16 | std::uint32_t(s[4]) << 24;
        if (got != want) {
            violation(0, QStringLiteral("unlock with a wrong key"));
            return refuse(QStringLiteral("key"));
        }
        // Tested after the key, so a wrong key is recorded as a violation in every state. Locked
        // is accepted, which lets the host unlock again without a new dcDownloadIn.
        if (m_state != ImageMode && m_state != Locked)
            return refuse(QStringLiteral("not in image mode"));
        m_state = Unlocked;
        return true;
    }
    case TDiskCommand::dcLock:
        if (strict && !fixed(1, {0x33, 0xCC, 0x55, 0xAA}))
            return badArgs();
        // Locking twice is allowed. The selected channel is kept, unlike with dcExit and dcReset.
        if (m_state != Unlocked && m_state != Locked)
            return refuse(QStringLiteral("not unlocked"));
        m_state = Locked;
        return true;
    case TDiskCommand::dcExit:
        if (strict && !fixed(1, {0x69, 0x69, 0x3C, 0x3C}))
            return badArgs();
        m_state = Idle;
        m_channel = 0;
        return true;
    case TDiskCommand::dcReset:
        if (strict && !fixed(1, {0x03, 0x30, 0x03, 0x30}))
            return badArgs();
        m_state = Idle;
        m_channel = 0;
        return true;
    case TDiskCommand::dcSelectChannel: {
        if (strict && !fixed(2, {0x78, 0x56, 0x34, 0x12}))
            return badArgs();
        std::uint8_t count = 0;
        m_storage->read(kInfoSector + 11, &count, 1);
        // The channel count of the information sector is brought into 1 to 4 first: a count of 0
        // still allows channel 1, and a count of 9 allows no more than 4.
        if (s[1] < 1 || s[1] > std::min<int>(4, std::max<int>(1, count)))
            return refuse(QStringLiteral("channel"));
        if (m_state != Unlocked)
            return refuse(QStringLiteral("not unlocked"));
        m_channel = s[1];
        return true;
    }
    case TDiskCommand::dcImageUpdata:
        if (strict && !fixed(1, {0x44, 0xDD, 0x66, 0xBB}))
            return badArgs();
        if (m_state != Unlocked)
            return refuse(QStringLiteral("not unlocked"));
        // Enters the image last begun in a slot as the current one of all four channels, low byte
        // first: image 258 becomes 02 01. Without liveCurrentImages, or before any slot was
        // written, the command succeeds and changes nothing.
        if (liveCurrentImages && m_lastParamImage >= 0)
            for (int c = 0; c < 4; ++c) {
                const std::uint8_t v[2] = {std::uint8_t(m_lastParamImage), std::uint8_t(m_lastParamImage >> 8)};
                m_storage->write(kInfoSector + 80 + 2 * c, v, 2);
            }
        return true;
    case TDiskCommand::dcImageDelete: {
        if (strict && !fixed(2, {0xF0, 0xDE, 0xBC, 0x9A}))
            return badArgs();
        std::uint8_t count = 0;
        m_storage->read(kInfoSector + 11, &count, 1);
        // Channel 0 passes here on purpose of the loop below, where it stands for all channels.
        if (s[1] > std::min<int>(4, std::max<int>(1, count)))
            return refuse(QStringLiteral("channel"));
        if (m_state != Unlocked)
            return refuse(QStringLiteral("not unlocked"));
        // Only the current image numbers are set to FFFF. The slot contents stay as they are;
        // clearing them takes ordinary writes by the host.
        if (liveCurrentImages)
            for (int c = 0; c < 4; ++c)
                if (s[1] == 0 || s[1] == c + 1) {
                    const std::uint8_t v[2] = {0xFF, 0xFF};
                    m_storage->write(kInfoSector + 80 + 2 * c, v, 2);
                }
        return true;
    }
    }
    return refuse(QStringLiteral("unknown"));
}

// ------------------------------------------------------------------ oracle

QByteArray EmulatedProgrammer::peek(std::uint64_t offset, std::size_t length) const
{
    std::lock_guard lock(m_mutex);
    QByteArray out(qsizetype(length), '\0');
    m_storage->read(offset, reinterpret_cast<std::uint8_t *>(out.data()), length);
    return out;
}

void EmulatedProgrammer::poke(std::uint64_t offset, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_storage->write(offset, reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                     std::size_t(bytes.size()));
}

// Channel counts from 1 and image from 0. The address must stay the same as the one storageIo
// computes, or the result would not be what the host wrote.
QByteArray EmulatedProgrammer::sdMapBank(int channel, int image) const
{
    return peek(kBankBase + (std::uint64_t(channel - 1) * kSlotCount + std::uint64_t(image)) * 4096, 4096);
}

// Cut at 4096 bytes, since a longer block would run into that of the next image.
void EmulatedProgrammer::setSdMapBank(int channel, int image, const QByteArray &block)
{
    poke(kBankBase + (std::uint64_t(channel - 1) * kSlotCount + std::uint64_t(image)) * 4096,
         block.left(4096));
}

QByteArray EmulatedProgrammer::slotRegion(int image, std::uint32_t offset, std::uint32_t length) const
{
    return peek(slotOffset(image) + offset, length);
}

// Here the channel counts from 0, as its parameter block lies at channel * 4096 in the slot;
// sdMapBank counts from 1.
TCheckPositions EmulatedProgrammer::slotPositions(int image, int channel) const
{
    const QByteArray b = peek(slotOffset(image) + std::uint64_t(channel) * 4096 + 482, 6);
    return DecodeCheckPositions(reinterpret_cast<const std::uint8_t *>(b.constData()));
}

QByteArray EmulatedProgrammer::decodeSlotRegion(int image, std::uint32_t offset,
                                                std::uint32_t length) const
{
    return decodeSlotRegion(image, offset, length, slotPositions(image));
}

QByteArray EmulatedProgrammer::decodeSlotRegion(int image, std::uint32_t offset, std::uint32_t length,
                                                const TCheckPositions &positions) const
{
    QByteArray raw = slotRegion(image, offset, length);
    // The region at offset 0 holds the parameter blocks, which decodeImage also reads unswapped,
    // so it is returned as stored. Any other region has its bit pairs swapped back in place.
    if (offset != 0) {
        auto *p = reinterpret_cast<std::uint8_t *>(raw.data());
        SwapBitPairs(p, p, std::size_t(raw.size()), positions);
    }
    return raw;
}

namespace {

std::uint32_t le32(const QByteArray &b, int at)
{
    return GetLe32(reinterpret_cast<const std::uint8_t *>(b.constData()) + at);
}

std::uint32_t crcOf(const QByteArray &b, int from, int length)
{
    return Crc32(b.constData() + from, length);
}

} // namespace

// Rebuilds an image from what the host wrote and checks it on the way. Each channel's key comes
// from its parameter block and opens that channel's own block; the regions shared by all channels
// are then decoded with the first channel's positions. Failed checks only clear their flags, so a
// damaged image is still returned for inspection. An image number out of range gives an empty
// result.
DecodedImage EmulatedProgrammer::decodeImage(int image, int channelCount, std::uint32_t flashSize,
                                             std::uint32_t eepromSize, std::uint32_t otpromSize,
                                             bool otpromPlain) const
{
    DecodedImage out;
    if (image < 0 || image >= kSlotCount)
        return out;
    // At least one channel is always decoded, because the regions below need the first one.
    channelCount = std::clamp(channelCount, 1, imagelayout::kMaxChannels);
    flashSize = std::min(flashSize, imagelayout::kFlashMax);
    eepromSize = std::min(eepromSize, imagelayout::kEepromMax);
    otpromSize = std::min(otpromSize, imagelayout::kOtpromMax);
    const QByteArray keyMaterial = peek(kInfoSector + 48, 32);
    for (int c = 0; c < channelCount; ++c) {
        DecodedChannel ch;
        ch.paramBlock = slotRegion(image, std::uint32_t(c) * 4096, 4096);
        const QByteArray &p = ch.paramBlock;
        ch.paramCrcOk = crcOf(p, 0, paramblock::kBlockCrcSpan) == le32(p, paramblock::kBlockCrc);
        const auto *pb = reinterpret_cast<const std::uint8_t *>(p.constData());
        ch.hasData = std::any_of(pb, pb + 512, [](std::uint8_t v) { return v != 0; });
        ch.positions = DecodeCheckPositions(pb + paramblock::kCheckPositions);
        // Positions must lie in 1 to 15 and not be 8. Decoding goes on with unusable ones too, and
        // this flag tells that the result means nothing.
        ch.positionsUsable = std::all_of(ch.positions.begin(), ch.positions.end(),
                                         [](std::uint8_t q) { return q >= 1 && q <= 15 && q != 8; });
        // The key is stored with its bit pairs swapped, so it must be restored before it is
        // compared or used for decryption.
        SwapKeyBitPairs(pb + paramblock::kChannelKey, ch.key.data(), 16, ch.positions);
        ch.keyTailOk = std::memcmp(ch.key.data() + 8, keyMaterial.constData() + 8 * c, 8) == 0;
        ch.enabled = std::uint8_t(p[paramblock::kChannelEnable]) == 0xFF;
        ch.sdMap = sdMapBank(c + 1, image);
        auto *m = reinterpret_cast<std::uint8_t *>(ch.sdMap.data());
        // Everything read from the block after this line, checksums included, refers to the
        // decrypted bytes.
        TeaDecryptBuffer(m, 4096, ch.key.data());
        // The last 8 bytes of the block hold two checksums: at 4088 that of the first 1024 bytes,
        // at 4092 that of the 2048 bytes after them, which include the count and the serial.
        ch.headCrcOk = crcOf(ch.sdMap, 0, 1024) == le32(ch.sdMap, 4088);
        ch.countCrcOk = crcOf(ch.sdMap, 1024, 2048) == le32(ch.sdMap, 4092);
        ch.countPositions = {m[1024], m[1028], m[1029], m[1033]};
        // The four count bytes are scattered, their places given by countPositions, lowest byte
        // first. Going from 3 down to 0 puts them together: 10 27 00 00 in hex gives 0x2710, which
        // is 10000.
        for (int i = 3; i >= 0; --i)
            ch.count = ch.count << 8 | m[2048 + ch.countPositions[std::size_t(i)]];
        ch.serial = ch.sdMap.mid(2560, 8);
        out.channels.push_back(std::move(ch));
    }
    const DecodedChannel &first = out.channels.front();
    const TCheckPositions positions = first.positions;
    // The host codes whole sectors, so a region of odd length has its last byte in a word
    // with the padding: decode whole words, then cut.
    auto region = [&](std::uint32_t offset, std::uint32_t size, bool plain) {
        if (size == 0)
            return QByteArray();
        // Rounds up to whole words: 5 bytes are decoded as 6 and cut back to 5.
        const std::uint32_t even = (size + 1) & ~1u;
        QByteArray r = plain ? slotRegion(image, offset, size)
                             : decodeSlotRegion(image, offset, even, positions);
        r.truncate(qsizetype(size));
        return r;
    };
    out.flash = region(imagelayout::kFlashOffset, flashSize, false);
    // The first 1024 bytes of the flash are taken from the first channel's decrypted block instead
    // of the slot. A flash of 300 bytes comes from there completely. This must happen before the
    // checksum, which covers the combined data.
    if (flashSize > 0) {
        const int head = int(std::min<std::uint32_t>(1024, flashSize));
        out.flash.replace(0, head, first.sdMap.left(head));
    }
    out.eeprom = region(imagelayout::kEepromOffset, eepromSize, false);
    out.otprom = region(imagelayout::kOtpromOffset, otpromSize, otpromPlain);
    const QByteArray &p = first.paramBlock;
    // The checksums run over exactly the sizes passed in, so these must be the sizes the image was
    // made with.
    out.flashCrcOk = Crc32(out.flash.constData(), out.flash.size()) == le32(p, paramblock::kFlashCrc);
    out.eepromCrcOk = Crc32(out.eeprom.constData(), out.eeprom.size()) == le32(p, paramblock::kEepromCrc);
    out.otpromCrcOk = Crc32(out.otprom.constData(), out.otprom.size()) == le32(p, paramblock::kOtpromCrc);
    return out;
}

// Looks at the first five 4096-byte blocks of the slot. A slot that was never written and reads as
// zeros counts as deleted as well.
bool EmulatedProgrammer::imageDeleted(int image) const
{
    if (image < 0 || image >= kSlotCount)
        return false;
    const QByteArray head = slotRegion(image, 0, 20480);
    return std::all_of(head.begin(), head.end(), [](char v) { return v == 0; });
}

// ------------------------------------------------------------------ bus and disks

namespace {

// Connects the raw disk interface to one handle of a device. A set m_device means open. The shared
// pointer keeps the device alive after an unplug, so transfers then report ENODEV; the bus is held
// by a plain pointer and must outlive the disk.
class EmulatedRawDisk : public platform::IRawDisk {
public:
    explicit EmulatedRawDisk(EmulatedBus *bus) : m_bus(bus) {}
    ~EmulatedRawDisk() override { close(); }

    int openReadOnly(const QString &path) override { return openWith(path, false); }
    int openExclusive(const QString &path) override { return openWith(path, true); }
    bool isOpen() const override { return m_device != nullptr; }
    std::int64_t pread(void *buffer, std::size_t count, std::uint64_t offset) override
    {
        if (!m_device)
            return -EBADF;
        return m_device->read(m_handle, offset, static_cast<std::uint8_t *>(buffer), count);
    }
    std::int64_t pwrite(const void *buffer, std::size_t count, std::uint64_t offset) override
    {
        if (!m_device)
            return -EBADF;
        return m_device->write(m_handle, offset, static_cast<const std::uint8_t *>(buffer), count);
    }
    void close() override
    {
        if (m_device) {
            m_device->close(m_handle);
            m_device.reset();
        }
    }
    std::uint64_t deviceNumber() const override { return m_number; }

private:
    // Returns 0 or a positive error number, while pread and pwrite return negative ones. An
    // earlier open is closed first, so that reopening exclusively does not collide with the disk's
    // own handle.
    int openWith(const QString &path, bool exclusive)
    {
        close();
        auto device = m_bus->device(path);
        if (!device)
            return ENOENT;
        int handle = 0;
        const int err = device->open(exclusive, &handle);
        if (err != 0)
            return err;
        m_device = device;
        m_handle = handle;
        // The number is looked up through candidates, so each successful open also raises the
        // count returned by scans.
        for (const auto &c : m_bus->candidates())
            if (c.path == path)
                m_number = c.device;
        return 0;
    }

    EmulatedBus *m_bus;
    std::shared_ptr<EmulatedProgrammer> m_device;
    int m_handle = 0;
    std::uint64_t m_number = 0;
};

} // namespace

// Replaces an entry of the same path. Every plug gets a new number and sequence, so the same
// device plugged again can be told from its earlier presence.
void EmulatedBus::plug(const QString &path, std::shared_ptr<EmulatedProgrammer> device)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Entry &e) { return e.path == path; });
    device->attach();
    m_entries.push_back({path, std::move(device), m_nextNumber++, m_sequence++});
}

void EmulatedBus::unplug(const QString &path)
{
    std::lock_guard lock(m_mutex);
    // Detaching comes before removal, because open disks hold their own pointer to the device and
    // would otherwise go on working.
    for (Entry &e : m_entries)
        if (e.path == path)
            e.device->detach();
    std::erase_if(m_entries, [&](const Entry &e) { return e.path == path; });
}

std::shared_ptr<EmulatedProgrammer> EmulatedBus::device(const QString &path) const
{
    std::lock_guard lock(m_mutex);
    // A device that a planned fault has detached is still in the list, but can no longer be found
    // until it is plugged again.
    for (const Entry &e : m_entries)
        if (e.path == path && !e.device->detached())
            return e.device;
    return nullptr;
}

int EmulatedBus::scans() const
{
    std::lock_guard lock(m_mutex);
    return m_scans;
}

std::vector<platform::DiskCandidate> EmulatedBus::candidates()
{
    std::lock_guard lock(m_mutex);
    ++m_scans;
    std::vector<platform::DiskCandidate> out;
    for (const Entry &e : m_entries) {
        // Disks below the minimum size of a programmer are not listed, though device still finds
        // them by path.
        if (e.device->detached() || e.device->size() < platform::kProgrammerMinDiskBytes)
            continue;
        platform::DiskCandidate c;
        c.path = e.path;
        c.name = e.path.section(QLatin1Char('/'), -1);
        c.device = e.number;
        c.sequence = e.sequence;
        c.sizeBytes = e.device->size();
        out.push_back(c);
    }
    return out;
}

std::shared_ptr<platform::IRawDisk> EmulatedBus::createDisk()
{
    return std::make_shared<EmulatedRawDisk>(this);
}

// Without the variable the real Linux enumerator is returned and *error is left untouched. With
// it, the bus holds one emulated device that works even when *error is filled, from memory if the
// file could not be used.
std::shared_ptr<platform::IDeviceEnumerator> CreateDeviceEnumerator(QString *error)
{
    const QString backing = qEnvironmentVariable("PQRSW_EMULATED_PROGRAMMER");
    if (backing.isEmpty())
        return std::make_shared<platform::LinuxDeviceEnumerator>();
    QString err;
    auto device = std::make_shared<EmulatedProgrammer>(backing, &err);
    // Like a real programmer, the information sector follows the current-image commands.
    device->liveCurrentImages = true;
    if (error)
        *error = err;
    auto bus = std::make_shared<EmulatedBus>();
    bus->plug(QStringLiteral("emulated:") + backing, device);
    return bus;
}
