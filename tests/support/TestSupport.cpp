#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PQRSW_TEST_SPAWN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PQRSW_TEST_SPAWN 1
#endif

#ifdef PQRSW_TEST_SPAWN
#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;
#endif

namespace testsupport {

QString fixturePath(const QString &relative)
{
    return QDir(QStringLiteral(PQRSW_FIXTURES_DIR)).filePath(relative);
}

QByteArray readFixture(const QString &relative)
{
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString toolPath(const QString &name)
{
    return QDir(QStringLiteral(PQRSW_BINARY_DIR)).filePath(QStringLiteral("tools/") + name + QLatin1Char('/') + name);
}

QString systemPython()
{
    return QStringLiteral("/usr/bin/python3");
}

#ifdef PQRSW_TEST_SPAWN
namespace {

// Under ThreadSanitizer a program is started with posix_spawn: QProcess starts its child with
// clone(CLONE_VM | CLONE_VFORK), and the sanitizer's runtime (clang 14) does its bookkeeping of
// a fork in that child, which shares the parent's memory, and then aborts on its own check
// ("CHECK failed: tsan_rtl.cpp"). The child's pipes are served here with
// poll, as QProcess would serve them: the input written while the outputs are read, until the
// child has ended (a process it left behind may keep the pipes open) or the time is up.
ProcessResult spawnProcess(const QString &program, const QStringList &args, const QByteArray &input,
                           int timeoutMs)
{
    ProcessResult r;
    int fds[6];  // the child's input, output and error pipes: read end, write end
    for (int k = 0; k < 3; ++k) {
        if (::pipe2(fds + 2 * k, O_CLOEXEC) != 0) {
            for (int j = 0; j < 2 * k; ++j)
                ::close(fds[j]);
            r.err = "cannot make pipes for " + program.toUtf8();
            return r;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[3], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[5], 2);
    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int k : {0, 3, 5})
        ::close(fds[k]);
    int toChild = fds[1];
    int fromChild[2] = {fds[2], fds[4]};
    if (spawned != 0) {
        for (int fd : {toChild, fromChild[0], fromChild[1]})
            ::close(fd);
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    for (int fd : {toChild, fromChild[0], fromChild[1]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A child that does not read all its input must not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    qsizetype written = 0;
    if (input.isEmpty()) {
        ::close(toChild);
        toChild = -1;
    }
    QByteArray *into[2] = {&r.out, &r.err};
    // Reads what the child's outputs hold now; false when the output has ended.
    const auto drain = [&](int k) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fromChild[k], buffer, sizeof buffer);
            if (got > 0) {
                into[k]->append(buffer, got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && errno == EAGAIN;
        }
    };
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = false, timedOut = false;
    int status = 0;
    while (!ended) {
        pollfd polled[3];
        int n = 0;
        for (int k = 0; k < 2; ++k)
            if (fromChild[k] >= 0)
                polled[n++] = {fromChild[k], POLLIN, 0};
        if (toChild >= 0)
            polled[n++] = {toChild, POLLOUT, 0};
        ::poll(polled, nfds_t(n), 20);
        if (toChild >= 0) {
            const ssize_t w = ::write(toChild, input.constData() + written, std::size_t(input.size() - written));
            if (w > 0)
                written += w;
            if ((w < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
                ::close(toChild);
                toChild = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fromChild[k] >= 0 && !drain(k)) {
                ::close(fromChild[k]);
                fromChild[k] = -1;
            }
        }
        pid_t waited;
        while ((waited = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (waited == pid) {
            ended = true;
            for (int k = 0; k < 2; ++k)
                if (fromChild[k] >= 0)
                    drain(k);
        } else if (deadline.hasExpired()) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    for (int fd : {toChild, fromChild[0], fromChild[1]})
        if (fd >= 0)
            ::close(fd);
    if (timedOut) {
        r = ProcessResult{};
        r.err = "timed out";
        return r;
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace
#endif

ProcessResult runProcess(const QString &program, const QStringList &args, const QByteArray &input,
                         int timeoutMs)
{
#ifdef PQRSW_TEST_SPAWN
    return spawnProcess(program, args, input, timeoutMs);
#else
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
#endif
}

ProcessResult runPython(const QString &script, const QStringList &args)
{
    QStringList a{QStringLiteral("-c"), script};
    a += args;
    return runProcess(systemPython(), a);
}

QString sofficePath()
{
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

namespace {

// The profiles of this process by their settings text; each one is a folder under one temporary
// folder that lives as long as the process.
struct SofficeProfiles {
    std::mutex lock;
    std::unique_ptr<QTemporaryDir> root;
    std::map<QByteArray, QString> folders;
    int made = 0;
};

SofficeProfiles &sofficeProfiles()
{
    static SofficeProfiles profiles;
    return profiles;
}

} // namespace

ProcessResult runSoffice(const QStringList &args, const QByteArray &settingsXcu, int timeoutMs)
{
    SofficeProfiles &profiles = sofficeProfiles();
    // One run at a time on a profile: a second thread waits for the first.
    const std::lock_guard<std::mutex> held(profiles.lock);
    if (!profiles.root) {
        profiles.root = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("pqrsw-lo-XXXXXX")));
        if (!profiles.root->isValid()) {
            profiles.root.reset();
            ProcessResult r;
            r.err = "can not make a folder for the LibreOffice profile";
            return r;
        }
    }
    QString &folder = profiles.folders[settingsXcu];
    if (folder.isEmpty()) {
        folder = profiles.root->filePath(QStringLiteral("profile-%1").arg(++profiles.made));
        QDir().mkpath(folder + QStringLiteral("/user"));
        if (!settingsXcu.isEmpty()) {
            QFile xcu(folder + QStringLiteral("/user/registrymodifications.xcu"));
            if (!xcu.open(QIODevice::WriteOnly) || xcu.write(settingsXcu) != settingsXcu.size()) {
                ProcessResult r;
                r.err = "can not write " + xcu.fileName().toUtf8();
                folder.clear();
                return r;
            }
        }
    }
    const ProcessResult r = runProcess(
        QStringLiteral("soffice"),
        QStringList{QStringLiteral("-env:UserInstallation=file://") + folder, QStringLiteral("--headless"),
                    QStringLiteral("--norestore")} + args,
        {}, timeoutMs);
    if (r.exitCode != 0)
        folder.clear();
    return r;
}

ProcessResult convertWithSoffice(const QStringList &files, const QString &format,
                                 const QString &outDir, int timeoutMs)
{
    return runSoffice(QStringList{QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir} + files,
                      {}, timeoutMs);
}

} // namespace testsupport
