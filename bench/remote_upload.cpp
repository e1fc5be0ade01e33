// Uploading a 64 MiB image stream (".dat") to python3-pyftpdlib on 127.0.0.1.
//   BM_FtpClientPut64MiB: our FTP client (worker thread, the window's event loop running
//     meanwhile). Counters: "MiB/s", and "timer_late_ms_max", the worst lateness of a 20-ms
//     user-interface timer during the upload (goal: under 100 ms).
//   BM_CurlCliPut64MiB: the curl program uploading the same bytes to the same server.
// Goal: our upload within 2x of curl's time. Skipped (with the reason) when the peer cannot run.
#include "NetTransfer.h"
#include "Waiter.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

constexpr int kSize = 64 << 20;

struct Peer {
    QTemporaryDir root;
    QProcess process;
    int port = 0;
    QString why;

    Peer()
    {
        // The peer script of the tests: beside this source, or found from build/bench/.
        QString script = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../tests/programmer/ftp_peer.py"));
        if (!QFileInfo::exists(script))
            script = QCoreApplication::applicationDirPath() + QStringLiteral("/../../tests/programmer/ftp_peer.py");
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) {
            why = QStringLiteral("/usr/bin/python3 is missing");
            return;
        }
        QDir(root.path()).mkpath(QStringLiteral("ServerData"));
        process.start(QStringLiteral("/usr/bin/python3"),
                      {script, QStringLiteral("--root"), root.path(), QStringLiteral("--lifetime"), QStringLiteral("600")});
        process.waitForStarted(10000);
        QByteArray line;
        while (!line.contains('\n') && process.waitForReadyRead(10000))
            line += process.readAllStandardOutput();
        port = line.trimmed().toInt();
        if (port <= 0)
            why = QString::fromUtf8(line.trimmed()) + QStringLiteral(" (no FTP peer)");
    }
    ~Peer()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
};

Peer &peer()
{
    static Peer p;
    return p;
}

QByteArray payload()
{
    static QByteArray bytes = [] {
        QByteArray b(kSize, Qt::Uninitialized);
        std::mt19937 gen(7);
        for (int i = 0; i < kSize; i += 4) {
            const std::uint32_t v = gen();
            std::memcpy(b.data() + i, &v, 4);
        }
        return b;
    }();
    return bytes;
}

void BM_FtpClientPut64MiB(benchmark::State &state)
{
    Peer &p = peer();
    if (p.port <= 0) {
        state.SkipWithError(p.why.toStdString().c_str());
        return;
    }
    net::NetConfig config;
    config.ftpHost = QStringLiteral("127.0.0.1");
    config.ftpPort = p.port;
    config.ftpUser = QStringLiteral("tester");
    config.ftpPassword = QStringLiteral("secret");
    const QByteArray data = payload();
    double lateMax = 0;
    for (auto _ : state) {
        net::FtpClient client(config);
        QElapsedTimer clock;
        qint64 last = -1;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            if (last >= 0)
                lateMax = std::max(lateMax, double(now - last - 20));
            last = now;
        });
        clock.start();
        timer.start(20);
        const net::NetResult r = client.Put(QStringLiteral("ServerData/BENCH.dat"), data);
        timer.stop();
        if (!r.ok()) {
            state.SkipWithError(net::describe(r).toStdString().c_str());
            return;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kSize);
    state.counters["timer_late_ms_max"] = lateMax;
}
BENCHMARK(BM_FtpClientPut64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlCliPut64MiB(benchmark::State &state)
{
    Peer &p = peer();
    if (p.port <= 0) {
        state.SkipWithError(p.why.toStdString().c_str());
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("BENCH.dat"));
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(payload());
    }
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-T"), file,
                                            QStringLiteral("ftp://tester:secret@127.0.0.1:%1/ServerData/CURL.dat").arg(p.port)});
        if (!curl.waitForStarted(10000)) {
            state.SkipWithError("the curl program is not installed");
            return;
        }
        curl.waitForFinished(600000);
        if (curl.exitCode() != 0) {
            state.SkipWithError(curl.readAllStandardError().constData());
            return;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_CurlCliPut64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
