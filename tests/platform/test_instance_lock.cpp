// One running program per settings file: a second program on the same file is refused with a
// box before it reads anything; a program that ended (also by a crash) leaves nothing behind
// that blocks the next start; a folder that cannot be locked lets the program run as before.
#include "Dialogs.h"
#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

QString settingsIn(const QTemporaryDir &dir)
{
    return QDir(dir.path()).filePath(QStringLiteral("system32.bck"));
}

} // namespace

TEST(InstanceLock, SecondProgramOnTheSameSettingsIsRefusedWithABox)
{
    QTemporaryDir dir, other;
    ASSERT_TRUE(dir.isValid() && other.isValid());
    ScriptedDialogs dialogs;
    ScopedDialogs scoped(dialogs);

    auto first = ClaimSettingsFolder(settingsIn(dir));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state(), InstanceLock::State::Held);
    EXPECT_TRUE(dialogs.shown.empty());

    // Another settings folder is another program's: no conflict.
    auto elsewhere = ClaimSettingsFolder(settingsIn(other));
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->state(), InstanceLock::State::Held);

    // The same folder, reached by another spelling of its path.
    const QString spelled = dir.path() + QStringLiteral("/./system32.bck");
    EXPECT_FALSE(ClaimSettingsFolder(spelled));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("另一个PQRSW程序正在使用同一个设置文件")));
    EXPECT_TRUE(dialogs.shown[0].text.contains(dir.path())) << dialogs.shown[0].text.toStdString();

    // Once the first program ends, the next one starts.
    first.reset();
    auto next = ClaimSettingsFolder(settingsIn(dir));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->state(), InstanceLock::State::Held);
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

// The lock is another process's (a program that runs) and goes with it when it is killed: a
// crashed program never blocks the next start.
TEST(InstanceLock, HeldByAnotherProcessUntilItIsKilled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray folder = QFile::encodeName(dir.path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: take the folder as the program does, say so, wait.
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    EXPECT_EQ(InstanceLock(settingsIn(dir)).state(), InstanceLock::State::HeldElsewhere);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(InstanceLock(settingsIn(dir)).state(), InstanceLock::State::Held);
}

// A folder that is not there cannot be locked; the program still runs (and reports its missing
// settings as before). A folder the user cannot write (settings only read) is locked all the same.
TEST(InstanceLock, FoldersThatCannotBeLockedOrWrittenLetTheProgramRun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedDialogs dialogs;
    ScopedDialogs scoped(dialogs);

    auto missing = ClaimSettingsFolder(dir.path() + QStringLiteral("/gone/system32.bck"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->state(), InstanceLock::State::NotLockable);
    EXPECT_EQ(InstanceLock(dir.path() + QStringLiteral("/gone/system32.bck")).state(),
              InstanceLock::State::NotLockable);  // nothing held: no conflict either

    const QString readOnly = QDir(dir.path()).filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    {
        auto held = ClaimSettingsFolder(readOnly + QStringLiteral("/system32.bck"));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->state(), InstanceLock::State::Held);
        EXPECT_EQ(InstanceLock(readOnly + QStringLiteral("/system32.bck")).state(),
                  InstanceLock::State::HeldElsewhere);
        EXPECT_TRUE(QDir(readOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
    EXPECT_TRUE(dialogs.shown.empty());
}
