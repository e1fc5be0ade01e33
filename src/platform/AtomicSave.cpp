/*
 * Replaces a file in one step, so that a reader finds either the old contents or the complete new
 * ones. AtomicFile holds the state of a save: open() creates a temporary file, write() appends to
 * it, and commit() syncs, closes and renames it over the target. Failures in these calls go
 * through fail(), which records the reason and drops the temporary file. AtomicSaveDevice puts the
 * same sequence behind QIODevice, and atomicWriteFile runs it for a single block of bytes. A fault
 * armed through savefault is shared by the whole process.
 */
#include "AtomicSave.h"

#include "PlatformError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct Fault {
    bool armed = false;
    savefault::Step step = savefault::Step::Write;
    int error = 0;
    std::size_t afterBytes = 0;
};

std::mutex g_faultMutex;
Fault g_fault;

// The errno an injected fault gives at this step (0: none); a fault fires once.
int injected(savefault::Step step, std::size_t written = 0, std::size_t *allowed = nullptr)
{
    std::lock_guard lock(g_faultMutex);
    if (!g_fault.armed || g_fault.step != step)
        return 0;
    if (step == savefault::Step::Write) {
        // Too early for the fault: it stays armed, and the write is shortened to end exactly at
        // the limit. With afterBytes 10 and a first write of 16 bytes, 10 are allowed and written;
        // the next pass arrives with written at 10 and fails.
        if (written < g_fault.afterBytes) {
            if (allowed)
                *allowed = g_fault.afterBytes - written;
            return 0;
        }
    }
    g_fault.armed = false;
    return g_fault.error;
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace savefault {

void inject(Step step, int error, std::size_t afterBytes)
{
    std::lock_guard lock(g_faultMutex);
    // Replaces a fault still waiting; there is room for one at a time.
    g_fault = Fault{true, step, error, afterBytes};
}

void clear()
{
    std::lock_guard lock(g_faultMutex);
    g_fault = Fault{};
}

} // namespace savefault

AtomicFile::AtomicFile(const QString &path) : m_path(path), m_target(path) {}

AtomicFile::~AtomicFile()
{
    // After a successful commit() there is no descriptor and no temporary name left, so this does
    // nothing.
    cancel();
}

bool AtomicFile::fail(const char *what, int error)
{
    // Names the path the caller gave, not the link target or the temporary file. The error comes
    // in as a number because cancel() makes system calls that may change errno.
    m_error = QStringLiteral("Cannot %1 file \"%2\": %3").arg(QLatin1String(what), m_path, reason(error));
    // Later write() and commit() calls see this flag and return false without replacing the first,
    // real reason.
    m_failed = true;
    cancel();
    return false;
}

bool AtomicFile::open()
{
    // An object may be opened again: an unfinished save is dropped and the old error forgotten.
    cancel();
    m_failed = false;
    m_error.clear();
    // A symbolic link keeps pointing where it did: the data goes to its target.
    const QFileInfo info(m_path);
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        if (!resolved.isEmpty())
            m_target = resolved;
    }
    struct stat old {};
    const QByteArray nativeTarget = QFile::encodeName(m_target);
    const bool exists = ::stat(nativeTarget.constData(), &old) == 0;
    // Renaming over a device or a pipe would put an ordinary file in its place, so only regular
    // files are replaced.
    if (exists && !S_ISREG(old.st_mode))
        return fail("create", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    // The temporary file must be in the target's folder, since rename() does not work across file
    // systems.
    const QString dir = QFileInfo(m_target).absolutePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp = dir + QStringLiteral("/.~save-%1")
                                       .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const QByteArray native = QFile::encodeName(temp);
        // O_EXCL refuses a name already in use, and just that error leads to another attempt. Mode
        // 0666 is reduced by the process's umask, as for any new file.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail("create", errno);
        }
        // Recorded before the permissions are set, so that a failure there lets cancel() close and
        // remove the file.
        m_fd = fd;
        m_temp = temp;
        // The new file takes the old one's permissions (a new name gets the default ones).
        if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
            return fail("create", errno);
        return true;
    }
    return fail("create", EEXIST);
}

bool AtomicFile::write(const void *data, std::size_t size)
{
    if (m_fd < 0)
        return m_failed ? false : fail("write", EBADF);
    const char *p = static_cast<const char *>(data);
    std::size_t done = 0;
    // The system may take fewer bytes than offered, so the loop goes on from where the last call
    // stopped. A size of 0 writes nothing and succeeds.
    while (done < size) {
        std::size_t chunk = size - done;
        std::size_t allowed = chunk;
        if (const int e = injected(savefault::Step::Write, m_written, &allowed); e != 0)
            return fail("write", e);
        chunk = std::min(chunk, allowed);
        const ssize_t n = ::write(m_fd, p + done, chunk);
        if (n < 0) {
            // Interrupted by a signal before anything was written; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return fail("write", errno);
        }
        // No progress and no error would keep the loop running forever, so it counts as a full
        // disk.
        if (n == 0)
            return fail("write", ENOSPC);
        done += std::size_t(n);
        m_written += std::size_t(n);
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return m_failed ? false : fail("save", EBADF);
    // Delayed allocation and network file systems report a full disk only here.
    int e = injected(savefault::Step::Sync);
    // EINVAL and EROFS mean that this file does not support syncing, not that data was lost, so
    // the save goes on.
    if (e == 0 && ::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        e = errno;
    if (e != 0)
        return fail("write", e);
    e = injected(savefault::Step::Close);
    const int fd = m_fd;
    // Forgotten before the close, because the number may be reused afterwards and cancel() must
    // not close it a second time. The close is done even when a fault is injected, so tests leak
    // no descriptor.
    m_fd = -1;
    if (::close(fd) != 0 && e == 0 && errno != EINTR)
        e = errno;
    if (e != 0)
        return fail("write", e);
    e = injected(savefault::Step::Rename);
    const QByteArray from = QFile::encodeName(m_temp);
    const QByteArray to = QFile::encodeName(m_target);
    // The point of no return: up to here the old file is untouched.
    if (e == 0 && ::rename(from.constData(), to.constData()) != 0)
        e = errno;
    if (e != 0)
        return fail("save", e);
    // The temporary name no longer exists, and cancel() must not try to remove it.
    m_temp.clear();
    // The rename itself reaches the disk with the folder (best effort: not every file system
    // syncs folders).
    const QByteArray dir = QFile::encodeName(QFileInfo(m_target).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// May be called at any time and repeatedly. The error text and m_failed are kept, since fail()
// calls this and the caller still wants the reason.
void AtomicFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(QFile::encodeName(m_temp).constData());
        m_temp.clear();
    }
    m_written = 0;
}

bool AtomicSaveDevice::open(OpenMode mode)
{
    // ReadWrite is refused as well, because it contains ReadOnly.
    if ((mode & ReadOnly) || !(mode & WriteOnly)) {
        setErrorString(QStringLiteral("Cannot open file \"%1\" for reading").arg(m_file.fileName()));
        return false;
    }
    if (!m_file.open()) {
        setErrorString(m_file.errorString());
        return false;
    }
    return QIODevice::open(mode | Unbuffered);
}

qint64 AtomicSaveDevice::writeData(const char *data, qint64 size)
{
    // All or nothing: a partial count is never returned. A failure has already dropped the
    // temporary file, so later writes and commit() fail too.
    if (size < 0 || !m_file.write(data, std::size_t(size))) {
        setErrorString(m_file.errorString());
        return -1;
    }
    return size;
}

bool AtomicSaveDevice::commit()
{
    if (!isOpen())
        return false;
    const bool ok = m_file.commit();
    if (!ok)
        setErrorString(m_file.errorString());
    // The device is closed whatever the result; another save starts with open().
    QIODevice::close();
    return ok;
}

void AtomicSaveDevice::close()
{
    m_file.cancel();
    QIODevice::close();
}

void atomicWriteFile(const QString &path, const QByteArray &data)
{
    AtomicFile f(path);
    // The first step that fails stops the chain, so the text raised is the reason for that step.
    if (!f.open() || !f.write(data) || !f.commit())
        throw EPlatformError(f.errorString());
}

} // namespace platform
