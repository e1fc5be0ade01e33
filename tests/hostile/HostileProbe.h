#pragma once
// The hostile-input harness: an input is read by the probe (tests/hostile/probe) in a child
// process, whose peak memory (getrusage of the child) the test checks against the bound every
// hostile input must keep. Work that could blow up with the input's size is checked by reading
// the same kind of input in two sizes in one run and comparing their processor times
// (expectGrowth): a machine busy with other work slows both alike, a read that scans the whole
// input again for each part of it grows by the square of the size. The inputs are made by the
// tests at run time; with PQRSW_HOSTILE_LARGE=1 they take the full sizes of the reports (slower
// to make, same bounds; meant for a build without sanitizers).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hostile {

// Every hostile input is refused or read within this memory.
constexpr long kMaxMegabytes = 300;
// A run that has not ended after this long (wall time) is taken for one that never ends, and
// killed: the probe's reads take a few seconds even on a busy machine. No bound on the work.
constexpr double kHangSeconds = 300;

inline bool largeMode()
{
    return qEnvironmentVariableIntValue("PQRSW_HOSTILE_LARGE") == 1;
}

// size in the default run, full in the large mode.
inline qint64 sized(qint64 size, qint64 full)
{
    return largeMode() ? full : size;
}

struct Run {
    bool exited = false;  // ended by itself (not by a signal, not killed as hung)
    int exitCode = -1;
    int signal = 0;
    QString out;          // what it printed
    double seconds = 0;   // processor time (user and system): what the run costs, compared
                          // only with another run of the same test (expectGrowth)
    double wallSeconds = 0;
    long megabytes = 0;   // peak resident set
};

// Measures one run the way /usr/bin/time does: a small launcher (the system python) forks and
// execs the program and takes its processor time, peak memory and end from wait4. (Forked from the test itself
// the child would count the test's own memory: the peak of a process includes what it had
// before its exec.) Writes "exited code signal seconds maxrss_kb" to argv[1].
inline const char *kLauncher = R"(
import os, sys, time
report, limit, argv = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
start = time.monotonic()
pid = os.fork()
if pid == 0:
    try:
        os.execv(argv[0], argv)
    finally:
        os._exit(127)
killed = False
while True:
    done, status, usage = os.wait4(pid, os.WNOHANG)
    if done == pid:
        break
    if not killed and time.monotonic() - start > limit:
        os.kill(pid, 9)
        killed = True
    time.sleep(0.005)
seconds = time.monotonic() - start
exited = os.WIFEXITED(status) and not killed
code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
signal = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
with open(report, "w") as f:
    f.write("%d %d %d %f %d %f" % (exited, code, signal, seconds, usage.ru_maxrss, usage.ru_utime + usage.ru_stime))
)";

// Runs program with args (no shell), with the environment variables env ("NAME=value") added;
// kills it after limitSeconds. Its output (stdout and stderr) becomes Run::out.
inline Run runMeasured(const QString &program, const QStringList &args, const QStringList &env = {},
                       double limitSeconds = kHangSeconds)
{
    Run r;
    char outName[] = "/tmp/pqrsw-hostile-XXXXXX";
    const int outFd = mkstemp(outName);
    if (outFd < 0)
        return r;
    unlink(outName);
    char reportName[] = "/tmp/pqrsw-hostile-report-XXXXXX";
    const int reportFd = mkstemp(reportName);
    if (reportFd < 0) {
        close(outFd);
        return r;
    }
    close(reportFd);
    std::vector<std::string> argStore{"/usr/bin/python3", "-c", kLauncher, reportName,
                                      std::to_string(limitSeconds), program.toStdString()};
    for (const QString &a : args)
        argStore.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const QString &e : env)
        envStore.push_back(e.toStdString());
    // A small sanitizer quarantine: freed memory would otherwise count as in use.
    const QByteArray asan = qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=8:thread_local_quarantine_size_kb=256";

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(outFd, 2);
        setenv("ASAN_OPTIONS", asan.constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (std::string &e : envStore)
            putenv(e.data());
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        QFile report(QString::fromLocal8Bit(reportName));
        if (report.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> f = report.readAll().split(' ');
            if (f.size() == 6) {
                r.exited = f[0] == "1";
                r.exitCode = f[1].toInt();
                r.signal = f[2].toInt();
                r.wallSeconds = f[3].toDouble();
                r.megabytes = f[4].toLong() / 1024;
                r.seconds = f[5].toDouble();
            }
        }
    }
    unlink(reportName);
    QByteArray out;
    lseek(outFd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(outFd, buf, sizeof buf)) > 0;)
        out.append(buf, n);
    close(outFd);
    r.out = QString::fromUtf8(out).trimmed();
    return r;
}

inline QString probePath()
{
    return QDir(QStringLiteral(PQRSW_BINARY_DIR)).filePath(QStringLiteral("tests/hostile_probe"));
}

// The probe reads file in mode (book, pictures, zip, png, killed).
inline Run probe(const QString &mode, const QString &file, const QStringList &env = {})
{
    return runMeasured(probePath(), {mode, file}, env);
}

inline std::string describe(const Run &r)
{
    return QStringLiteral("exited=%1 code=%2 signal=%3 %4 s (%5 s wall) %6 MB: %7")
        .arg(r.exited)
        .arg(r.exitCode)
        .arg(r.signal)
        .arg(r.seconds, 0, 'f', 2)
        .arg(r.wallSeconds, 0, 'f', 2)
        .arg(r.megabytes)
        .arg(r.out.left(2000))
        .toStdString();
}

// The run ended by itself within the memory bound, and its output starts with expected ("ok",
// "error: ...").
#define EXPECT_HOSTILE_RUN(run, expected)                                                     \
    do {                                                                                       \
        const ::hostile::Run &r_ = (run);                                                      \
        EXPECT_TRUE(r_.exited) << ::hostile::describe(r_);                                     \
        EXPECT_LE(r_.megabytes, ::hostile::kMaxMegabytes) << ::hostile::describe(r_);          \
        EXPECT_TRUE(r_.out.startsWith(QString(expected))) << ::hostile::describe(r_);          \
    } while (0)

// The usual ratio of the two sizes of a growth check: the small input has an eighth of the
// records of the large one (expectGrowth: at most sixteen times the cost).
constexpr int kGrowth = 8;

// One input of a growth check: how to read it, what the read prints first.
struct Sized {
    std::function<Run()> run;
    QString expected;
};

// The probe reading file in mode, its output starting with expected.
inline Sized probed(const QString &mode, const QString &file, const QString &expected)
{
    return {[mode, file] { return probe(mode, file); }, expected};
}

// The processor time a read costs: the smaller of two runs, so that a moment of contention on a
// busy machine does not count. Both runs must pass EXPECT_HOSTILE_RUN.
inline double costOf(const Sized &input)
{
    double cost = 0;
    for (int i = 0; i < 2; ++i) {
        const Run r = input.run();
        EXPECT_HOSTILE_RUN(r, input.expected);
        cost = i == 0 ? r.seconds : std::min(cost, r.seconds);
    }
    return cost;
}

// big is times times the size of small, and may cost at most bound times as much (twice times
// unless given), the start of the process included. A read whose work follows the input's size
// costs at most times as much on the big input (less: the start, the same for both, is much of
// the small input's cost); one that scans the input again for each part of it costs about
// times squared as much on its own, which fails the check once that scan does as much work on
// the big input as the rest of the read. The ratio is what is checked, never a time: a busy
// machine slows both reads alike.
inline void expectGrowth(const Sized &small, const Sized &big, double times, double bound = 0)
{
    if (bound <= 0)
        bound = 2 * times;
    const double smallCost = costOf(small), bigCost = costOf(big);
    std::printf("processor time: %.3f s small, %.3f s big, %.2f times (at most %.1f)\n", smallCost, bigCost,
                bigCost / std::max(smallCost, 1e-9), bound);
    EXPECT_LE(bigCost, bound * smallCost) << "processor time " << smallCost << " s for the small input, " << bigCost
                                          << " s for one " << times << " times its size (at most " << bound
                                          << " times as much)";
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The tests' fixture: a folder of their own for the inputs they make.
class Hostile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    QString file(const QString &name, const QByteArray &bytes) const
    {
        const QString p = path(name);
        writeFile(p, bytes);
        return p;
    }
};

} // namespace hostile
