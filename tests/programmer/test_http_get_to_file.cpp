// The HTTP download to a file, on what must not become a file: an address of another scheme
// (or a redirect to one) is refused without reading it, a target in a folder that does not
// exist fails before any request, and a server that takes the connection and never answers
// ends in a time-out by the limits the caller sets. Each time the call says why, the target
// keeps what it held (or stays absent) and no temporary file is left beside it.
#include "NetTransfer.h"
#include "Waiter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A loopback HTTP server on a thread of its own: it accepts every connection, reads the
// request's head and answers with reply, or, when reply is empty, keeps the connection open
// without a word until it is destroyed.
class LoopbackServer {
public:
    explicit LoopbackServer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    QString url(const char *path = "/file.bin") const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
    }

    int port = 0;
    std::atomic<int> requests{0};  // request heads read whole

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            QByteArray head;
            char buffer[4096];
            while (!head.contains("\r\n\r\n") && !m_stop) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 20) <= 0)
                    continue;
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                head.append(buffer, got);
            }
            if (head.contains("\r\n\r\n"))
                ++requests;
            if (m_reply.isEmpty()) {
                m_held.push_back(fd);
                continue;
            }
            for (qsizetype at = 0; at < m_reply.size();) {
                const ssize_t put = ::send(fd, m_reply.constData() + at, std::size_t(m_reply.size() - at), MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                at += put;
            }
            ::close(fd);
        }
    }

    QByteArray m_reply;
    int m_listener = -1;
    std::vector<int> m_held;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

const QByteArray kBody = "the body a good server sends";
const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBody.size())
                       + "\r\nConnection: close\r\n\r\n" + kBody;

class HttpGetToFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options.connectTimeoutMs = 10000;
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList files() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    static QByteArray contents(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
    static void write(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    net::TransferOptions options;
};

// The server this test talks to works: what the failures below leave undone, it does.
TEST_F(HttpGetToFile, AGoodServerFillsTheTarget)
{
    LoopbackServer server(kOk);
    ASSERT_GT(server.port, 0);
    const net::NetResult r = net::HttpGetToFile(server.url(), path(QStringLiteral("got.bin")), options);
    EXPECT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(contents(path(QStringLiteral("got.bin"))).toStdString(), kBody.toStdString());
    EXPECT_EQ(files(), QStringList{QStringLiteral("got.bin")});
}

// Only http and https are fetched: a file, ftp or other address, written as such or reached by
// a redirect, is refused with the scheme named, and nothing is read from it or written.
TEST_F(HttpGetToFile, AddressesOfOtherSchemesAreRefused)
{
    const QString secret = path(QStringLiteral("secret.txt"));
    write(secret, "must not be copied");
    LoopbackServer redirecting("HTTP/1.1 302 Found\r\nLocation: file://" + secret.toUtf8()
                               + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    LoopbackServer plain(kOk);
    ASSERT_GT(redirecting.port, 0);
    ASSERT_GT(plain.port, 0);
    const struct {
        const char *what;
        QString url;
        const char *scheme;  // named in the error
    } cases[] = {
        {"a file address", QStringLiteral("file://") + secret, "file"},
        {"a file address in capitals", QStringLiteral("FILE://") + secret, "file"},
        {"an ftp address", QStringLiteral("ftp://127.0.0.1:%1/file.bin").arg(plain.port), "ftp"},
        {"a dict address", QStringLiteral("dict://127.0.0.1:%1/d:x").arg(plain.port), "dict"},
        {"a redirect to a file", redirecting.url(), "file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool existing : {false, true}) {
            const QString target = path(QStringLiteral("target.bin"));
            QFile::remove(target);
            if (existing)
                write(target, "kept");
            const net::NetResult r = net::HttpGetToFile(c.url, target, options);
            EXPECT_EQ(r.status, net::NetStatus::Failed) << net::describe(r).toStdString();
            EXPECT_TRUE(net::describe(r).contains(QLatin1String(c.scheme), Qt::CaseInsensitive))
                << net::describe(r).toStdString();
            EXPECT_EQ(contents(target).toStdString(), existing ? "kept" : "(none)");
            QStringList expected{QStringLiteral("secret.txt")};
            if (existing)
                expected.append(QStringLiteral("target.bin"));
            expected.sort();
            EXPECT_EQ(files(), expected);
        }
    }
    // The plain server was never asked (its address was given under another scheme).
    EXPECT_EQ(plain.requests.load(), 0);
    EXPECT_EQ(redirecting.requests.load(), 2);
}

// A target whose folder does not exist (or is a file) fails with the file's name and the
// system's reason before any request; no folder is made on the way.
TEST_F(HttpGetToFile, ATargetInAMissingFolderFailsBeforeTheRequest)
{
    LoopbackServer server(kOk);
    ASSERT_GT(server.port, 0);
    write(path(QStringLiteral("plain-file")), "a file, not a folder");
    const struct {
        const char *what;
        QString target;
        const char *reason;
    } cases[] = {
        {"a missing folder", path(QStringLiteral("missing/deeper/got.bin")), "No such file or directory"},
        {"a file in the folder's place", path(QStringLiteral("plain-file/got.bin")), "Not a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const net::NetResult r = net::HttpGetToFile(server.url(), c.target, options);
        EXPECT_EQ(r.status, net::NetStatus::Failed) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(c.target)) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QLatin1String(c.reason))) << r.error.toStdString();
        EXPECT_EQ(files(), QStringList{QStringLiteral("plain-file")});
        EXPECT_EQ(contents(path(QStringLiteral("plain-file"))).toStdString(), "a file, not a folder");
    }
    EXPECT_EQ(server.requests.load(), 0);
}

// A server that takes the connection and the request and never answers: the download ends by
// the overall limit, or by the stall limit when no overall one is set, as a time-out; the
// target keeps what it held and no temporary file stays.
TEST_F(HttpGetToFile, AServerThatNeverAnswersEndsInATimeOut)
{
    const struct {
        const char *what;
        long totalTimeoutMs, stallSeconds;
    } cases[] = {
        {"the overall limit", 1500, 600},
        {"the stall limit", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer silent({});
        ASSERT_GT(silent.port, 0);
        const QString target = path(QStringLiteral("kept.bin"));
        write(target, "kept");
        options.totalTimeoutMs = c.totalTimeoutMs;
        options.stallSeconds = c.stallSeconds;
        const net::NetResult r = net::HttpGetToFile(silent.url(), target, options);
        EXPECT_EQ(r.status, net::NetStatus::TimedOut) << r.error.toStdString();
        EXPECT_FALSE(net::describe(r).isEmpty());
        // The server took the request (it may count it a moment after the call ended).
        const QDeadlineTimer patience(60000);
        while (silent.requests.load() == 0 && !patience.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(silent.requests.load(), 1);
        EXPECT_EQ(contents(target).toStdString(), "kept");
        EXPECT_EQ(files(), QStringList{QStringLiteral("kept.bin")});
    }
}

} // namespace
