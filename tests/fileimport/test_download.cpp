// URL download against python's http.server on 127.0.0.1: a file, an HTTP error (never saved),
// a redirect, a server that never answers, and refused protocols.
#include "DataFileWriters.h"
#include "TestFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testfiles::readFile;

namespace {

// A listening socket on 127.0.0.1 (port chosen by the system) that never accepts.
class Listener {
public:
    int fd = -1;
    quint16 port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

quint16 freePort()
{
    Listener l;
    return l.port;
}

bool canConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class HttpServer {
public:
    QTemporaryDir root;
    QProcess process;
    quint16 port = 0;

    bool start()
    {
        port = freePort();
        process.setProgram(testsupport::systemPython());
        process.setArguments({"-m", "http.server", QString::number(port), "--bind", "127.0.0.1",
                              "--directory", root.path()});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        // Python takes a moment to listen, ten times as long on a busy machine: at most a minute.
        if (!process.waitForStarted(60000))
            return false;
        for (int i = 0; i < 1200; ++i) {
            if (canConnect(port))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    ~HttpServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }
};

} // namespace

TEST(DownloadFile, AgainstHttpServer)
{
    HttpServer server;
    const QByteArray body = QByteArray(100000, 'x') + "end";
    {
        QFile f(server.root.filePath("version.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    }
    QDir(server.root.path()).mkdir("sub");
    ASSERT_TRUE(server.start());

    QTemporaryDir local;
    const QString target = local.filePath("version.txt");
    EXPECT_TRUE(DownloadFile(server.url("version.txt"), target));
    EXPECT_EQ(readFile(target), body);

    // An HTTP error is a failure; the old file stays, no error page is saved, no temporary left.
    EXPECT_FALSE(DownloadFile(server.url("missing.txt"), target));
    EXPECT_EQ(readFile(target), body);
    const QString fresh = local.filePath("fresh.txt");
    EXPECT_FALSE(DownloadFile(server.url("missing.txt"), fresh));
    EXPECT_FALSE(QFile::exists(fresh));
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files), QStringList{"version.txt"});

    // The server redirects "sub" to "sub/" (its listing).
    const QString listing = local.filePath("listing.html");
    EXPECT_TRUE(DownloadFile(server.url("sub"), listing));
    EXPECT_TRUE(readFile(listing).contains("Directory listing"));

    // Other protocols are refused; a folder that does not exist is a failure too.
    EXPECT_FALSE(DownloadFile(QStringLiteral("file:///etc/hostname"), local.filePath("h.txt")));
    EXPECT_FALSE(DownloadFile(server.url("version.txt"), local.filePath("no/such/dir/v.txt")));
}

// A server that accepts the connection and never answers: a time-out, reported as a failure.
TEST(DownloadFile, SilentServerTimesOut)
{
    Listener silent;
    ASSERT_NE(silent.port, 0);
    QTemporaryDir local;
    TDownloadOptions options;
    options.connectTimeoutSeconds = 2;
    options.totalTimeoutSeconds = 3;
    options.lowSpeedSeconds = 1;
    const QString target = local.filePath("v.txt");
    EXPECT_FALSE(DownloadFile(QStringLiteral("http://127.0.0.1:%1/v.txt").arg(silent.port), target, options));
    EXPECT_FALSE(QFile::exists(target));
}
