/*
 * Opens a path without blocking, checks the resulting descriptor, and passes it to the caller's
 * QFile once it proves to be a regular file within the size limit.
 */
#include "InputFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool openRegularFile(QFile &file, const QString &path, std::uint64_t maxSize, const QString &kind,
                     QString &reason)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that a FIFO without a writer does not hang the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Type and size are read from the open descriptor, not the path, so they describe the very
    // file that will be read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("Not a regular file");
        ::close(fd);
        return false;
    }
    if (maxSize != 0 && std::uint64_t(st.st_size) > maxSize) {
        reason = QStringLiteral("The file is too large for %1 (%2 bytes; at most %3)")
                     .arg(kind)
                     .arg(qint64(st.st_size))
                     .arg(maxSize);
        ::close(fd);
        return false;
    }
    // Waiting was unwanted only during the open; later reads get ordinary blocking behaviour back.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here file closes the descriptor; if this fails, it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace platform
