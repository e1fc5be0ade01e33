/*
 * Works out where the program's files are and creates its temporary ones. The chip and settings
 * paths start from exeDir(), which gives the override when one is set and the real folder
 * otherwise; chip names then go through findNoCase, which matches them to the spelling on disk.
 * Settings fall back to the user's configuration folder when the program's folder cannot be
 * written. The overrides and the temporary folder are process-wide state behind one mutex.
 */
#include "AppPaths.h"

#include "PlatformError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

const QString kSettingsName = QStringLiteral("system32.bck");

// Guards the two overrides and g_tempDir. It is not recursive, so a method must release it before
// calling another that locks it: settingsFile copies its override in a small block and calls
// exeDir() afterwards.
std::mutex g_mutex;
QString g_exeOverride;
QString g_settingsOverride;
std::unique_ptr<QTemporaryDir> g_tempDir;  // destroyed (and removed) at exit

QString realExeDir()
{
    // applicationDirPath() needs an application object. Before one exists, the link in /proc gives
    // the same folder, so paths can be asked for early in main.
    if (QCoreApplication::instance())
        return QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QDir::cleanPath(QFileInfo(self.symLinkTarget()).absolutePath());
}

QString configHome()
{
    QString dir = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value would depend on the current folder, so it is treated like a missing one.
    if (dir.isEmpty() || QDir::isRelativePath(dir))
        dir = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(dir);
}

bool folderWritable(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    // Creating a file in a folder takes both write and search permission. A folder that does not
    // exist also gives false.
    return ::access(native.constData(), W_OK | X_OK) == 0;
}

QString findOne(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    // An exact match wins even if other spellings exist, and it saves listing the folder.
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    // Sorted by name, so that with several spellings the choice does not depend on the order on
    // disk: for "chip", "CHIP" is taken before "Chip". Hidden and System are needed because the
    // listing leaves such entries out by default.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDir::Name);
    for (const QString &e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return {};
}

} // namespace

QString AppPaths::exeDir()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_exeOverride.isEmpty())
            return g_exeOverride;
    }
    return realExeDir();
}

QString AppPaths::chipDir()
{
    const QString base = exeDir();
    const QString found = findNoCase(base, QStringLiteral("chip"));
    return found.isEmpty() ? QDir(base).filePath(QStringLiteral("chip")) : found;
}

QString AppPaths::chipFile(const QString &fileName)
{
    // The folder is resolved first and the file inside it second, so both may differ in case from
    // what was asked for.
    const QString dir = chipDir();
    const QString found = findNoCase(dir, fileName);
    return found.isEmpty() ? QDir(dir).filePath(fileName) : found;
}

QString AppPaths::settingsFile()
{
    QString forced;
    {
        std::lock_guard lock(g_mutex);
        forced = g_settingsOverride;
    }
    // The forced folder is used as it is, neither created nor tested for writing.
    if (!forced.isEmpty())
        return QDir(forced).filePath(kSettingsName);

    const QString beside = QDir(exeDir()).filePath(kSettingsName);
    // The folder decides, not the file: the path is returned even when no settings have been saved
    // there yet.
    if (folderWritable(exeDir()))
        return beside;

    const QString dir = configHome() + QStringLiteral("/pqrsw");
    if (!QDir().mkpath(dir))
        return beside;  // nowhere better: reading still works, saving reports its error
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ExeOwner);
    const QString path = QDir(dir).filePath(kSettingsName);
    // Copied only while the user has no settings file, since a later copy would overwrite what was
    // saved there.
    if (!QFileInfo::exists(path) && QFileInfo::exists(beside)) {
        // QFile::copy takes over the permissions of the source, which may be read-only; without
        // this step the next change to the copy could be refused.
        if (QFile::copy(beside, path))
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return path;
}

QString AppPaths::tempDir()
{
    std::lock_guard lock(g_mutex);
    // The lock is held during creation, so two threads asking at once get the same folder.
    // g_tempDir is set after the check, so a failure leaves it empty and the next call tries
    // again.
    if (!g_tempDir) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pqrsw-XXXXXX"));
        if (!dir->isValid())
            throw EPlatformError(QStringLiteral("Cannot create a temporary folder in \"%1\": %2")
                                     .arg(QDir::tempPath(), dir->errorString()));
        g_tempDir = std::move(dir);
    }
    return g_tempDir->path();
}

QString AppPaths::newTempFile(const QString &suffix)
{
    // A slash would lead to another folder, and a zero character would end the name early in the
    // system call.
    if (suffix.contains(QLatin1Char('/')) || suffix.contains(QChar(0)))
        throw EPlatformError(QStringLiteral("Invalid temporary file suffix \"%1\"").arg(suffix));
    const QString dir = tempDir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint64 r = QRandomGenerator::system()->generate64();
        // Padded to 16 hex digits, so the names have a fixed length: 0x2a gives
        // "tmp000000000000002a".
        const QString path = dir + QStringLiteral("/tmp") + QString::number(r, 16).rightJustified(16, QLatin1Char('0'))
                           + suffix;
        const QByteArray native = QFile::encodeName(path);
        // O_EXCL makes the test for an existing name and the creation one step, so a file or link
        // already there is never opened. The empty file then keeps the name reserved for the
        // caller.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // A name already taken is worth another attempt; any other error would just repeat.
        if (errno != EEXIST)
            throw EPlatformError(QStringLiteral("Cannot create temporary file \"%1\": %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    throw EPlatformError(QStringLiteral("Cannot create a temporary file in \"%1\"").arg(dir));
}

void AppPaths::setExeDirOverride(const QString &dir)
{
    std::lock_guard lock(g_mutex);
    g_exeOverride = dir.isEmpty() ? QString() : QDir::cleanPath(dir);
}

void AppPaths::setSettingsDirOverride(const QString &dir)
{
    std::lock_guard lock(g_mutex);
    g_settingsOverride = dir.isEmpty() ? QString() : QDir::cleanPath(dir);
}

QString AppPaths::findNoCase(const QString &folder, const QString &name)
{
    // Without this and the comparison at the end, an empty name or one made of slashes alone would
    // report the folder itself as found.
    if (name.isEmpty())
        return {};
    QString current = folder;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current = findOne(current, part);
        if (current.isEmpty())
            return {};
    }
    return current == folder ? QString() : current;
}

} // namespace platform
