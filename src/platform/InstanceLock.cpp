/*
 * Takes an flock on the folder of the settings file and keeps the descriptor open for the lifetime
 * of the InstanceLock. The caller must therefore keep the returned object as long as it uses the
 * settings.
 */
#include "InstanceLock.h"

#include "Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::InstanceLock(const QString &settingsFile)
    : m_folder(QFileInfo(settingsFile).absolutePath())
{
    const QByteArray native = QFile::encodeName(m_folder);
    m_fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The state stays NotLockable, its initial value.
    if (m_fd < 0)
        return;
    int r;
    do {
        // A signal can interrupt the call, which says nothing about the lock, so it is repeated.
        r = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        m_state = State::Held;
        return;
    }
    // errno is read before close(), which may change it.
    m_state = errno == EWOULDBLOCK ? State::HeldElsewhere : State::NotLockable;
    ::close(m_fd);
    m_fd = -1;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing the only descriptor releases the lock
}

QString SecondInstanceMessage(const QString &settingsFile)
{
    return QStringLiteral("另一个PQRSW程序正在使用同一个设置文件:\n%1\n"
                          "两个程序同时运行时,后关闭的程序会覆盖先关闭的程序保存的设置,"
                          "所以本程序不再启动。请切换到已经运行的程序,或者先关闭它再启动本程序。")
        .arg(QDir::toNativeSeparators(settingsFile));
}

std::unique_ptr<InstanceLock> ClaimSettingsFolder(const QString &settingsFile)
{
    auto lock = std::make_unique<InstanceLock>(settingsFile);
    // NotLockable also passes: the caller then gets an object that holds nothing.
    if (lock->state() != InstanceLock::State::HeldElsewhere)
        return lock;
    messageBox(SecondInstanceMessage(settingsFile), QStringLiteral("提示"), MsgIcon::Warning);
    return nullptr;
}

} // namespace platform
