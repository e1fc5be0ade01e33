#include "NetTransfer.h"

#include "AtomicSave.h"
#include "Waiter.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace net {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs job on a worker thread; the caller waits, pumping window messages through the current
// Waiter (so a button press or another timer can run meanwhile), and gets the job's result.
NetResult runOnWorker(std::function<NetResult()> job)
{
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        NetResult result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, job = std::move(job)] {
        NetResult r;
        try {
            r = job();
        } catch (...) {
            r.status = NetStatus::Failed;
            r.error = QStringLiteral("transfer error");
        }
        std::lock_guard<std::mutex> lock(shared->m);
        shared->result = std::move(r);
        shared->done = true;
        shared->cv.notify_all();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->m);
            if (shared->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared->done; }))
                break;
        }
        platform::waiter().processEvents();
    }
    worker.join();
    return std::move(shared->result);
}

struct Sink {
    QByteArray *body = nullptr;
    std::size_t max = 0;
    bool tooLarge = false;
};

size_t writeSink(char *data, size_t size, size_t count, void *user)
{
    auto *s = static_cast<Sink *>(user);
    const size_t n = size * count;
    if (std::size_t(s->body->size()) + n > s->max) {
        s->tooLarge = true;
        return 0;
    }
    s->body->append(data, qsizetype(n));
    return n;
}

struct Source {
    const QByteArray *data = nullptr;
    std::size_t at = 0;
};

size_t readSource(char *buffer, size_t size, size_t count, void *user)
{
    auto *s = static_cast<Source *>(user);
    const std::size_t left = std::size_t(s->data->size()) - s->at;
    const std::size_t n = std::min(left, size * count);
    std::memcpy(buffer, s->data->constData() + s->at, n);
    s->at += n;
    return n;
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

int progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(user)->load() ? 1 : 0;
}

void commonOptions(CURL *c, const TransferOptions &o, std::atomic<bool> *cancel)
{
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.totalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.stallSeconds);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
    static const bool verbose = qgetenv("PQRSW_NET_VERBOSE") == "1";
    if (verbose)
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
}

NetResult finish(CURL *c, CURLcode rc, const Sink *sink, const std::atomic<bool> &cancel,
                 const char *errorBuffer)
{
    NetResult r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.responseCode);
    r.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_OK: r.status = NetStatus::Ok; r.error.clear(); break;
    case CURLE_REMOTE_FILE_NOT_FOUND: r.status = NetStatus::Missing; break;
    case CURLE_HTTP_RETURNED_ERROR:
        r.status = r.responseCode == 404 || r.responseCode == 410 ? NetStatus::Missing : NetStatus::HttpError;
        break;
    case CURLE_ABORTED_BY_CALLBACK: r.status = NetStatus::Cancelled; break;
    case CURLE_OPERATION_TIMEDOUT: r.status = NetStatus::TimedOut; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: r.status = NetStatus::ConnectFailed; break;
    case CURLE_LOGIN_DENIED: r.status = NetStatus::LoginFailed; break;
    default: r.status = NetStatus::Failed; break;
    }
    if (sink != nullptr && sink->tooLarge)
        r.status = NetStatus::TooLarge;
    if (rc != CURLE_OK && cancel.load())
        r.status = NetStatus::Cancelled;
    return r;
}

QString envOr(const char *name, const QString &fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromUtf8(v);
}

} // namespace

NetConfig NetConfig::fromEnvironment()
{
    NetConfig c;
    c.updateBase = envOr("PQRSW_UPDATE_URL", c.updateBase);
    c.ftpHost = envOr("PQRSW_FTP_HOST", c.ftpHost);
    bool ok = false;
    const int port = envOr("PQRSW_FTP_PORT", QString()).toInt(&ok);
    if (ok && port > 0 && port < 65536)
        c.ftpPort = port;
    c.ftpUser = envOr("PQRSW_FTP_USER", c.ftpUser);
    c.ftpPassword = envOr("PQRSW_FTP_PASSWORD", c.ftpPassword);
    c.ftpTls = qgetenv("PQRSW_FTP_TLS") == "1";
    return c;
}

QString NetConfig::updateUrl(const QString &path) const
{
    QString base = updateBase;
    while (base.endsWith(u'/'))
        base.chop(1);
    QString p = path;
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    return base + u'/' + p;
}

QString describe(const NetResult &r)
{
    if (r.responseCode >= 400 && r.status != NetStatus::Ok)
        return QStringLiteral("HTTP %1").arg(r.responseCode);
    return r.error;
}

// ---------------------------------------------------------------- HTTP

NetResult HttpGet(const QString &url, const TransferOptions &options, const CancelToken &cancel)
{
    globalInit();
    const QByteArray u = url.toUtf8();
    auto flag = cancel.flag();
    return runOnWorker([u, options, flag]() {
        CURL *c = curl_easy_init();
        if (c == nullptr)
            return NetResult{};
        char errorBuffer[CURL_ERROR_SIZE] = {};
        QByteArray body;
        Sink sink{&body, options.maxBytes};
        curl_slist *headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
        curl_easy_setopt(c, CURLOPT_URL, u.constData());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeSink);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        commonOptions(c, options, flag.get());
        const CURLcode rc = curl_easy_perform(c);
        NetResult r = finish(c, rc, &sink, *flag, errorBuffer);
        if (r.ok())
            r.body = std::move(body);
        curl_easy_cleanup(c);
        curl_slist_free_all(headers);
        return r;
    });
}

bool HttpGetToFile(const QString &url, const QString &localFile, const TransferOptions &options,
                   QString *error, const CancelToken &cancel)
{
    const NetResult r = HttpGet(url, options, cancel);
    if (!r.ok()) {
        if (error)
            *error = describe(r);
        return false;
    }
    platform::AtomicFile file(localFile);
    if (!file.open() || !file.write(r.body) || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancel();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- FTP

struct FtpClient::Handle {
    CURL *curl = nullptr;
    ~Handle()
    {
        if (curl != nullptr)
            curl_easy_cleanup(curl);
    }
};

namespace {
enum Kind { kConnect, kSize, kPut, kGet, kDelete };
}

FtpClient::FtpClient(NetConfig config) : m_config(std::move(config)) {}

FtpClient::~FtpClient() = default;

QString FtpClient::url(const QString &path) const
{
    // "%2F" makes the path absolute on the server (the drop box lies under its root).
    QString p = path;
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    // An empty path is the root folder itself (a folder URL ends in '/').
    const QString scheme = QStringLiteral("ftp://");
    return scheme + m_config.ftpHost + u':' + QString::number(m_config.ftpPort) + QStringLiteral("/%2F")
           + (p.isEmpty() ? QStringLiteral("/") : QString::fromLatin1(QUrl::toPercentEncoding(p, "/")));
}

NetResult FtpClient::run(const QString &path, int kind, const QByteArray *upload)
{
    NetResult refused;
    refused.status = NetStatus::Failed;
    if (m_busy) {
        refused.error = QStringLiteral("another transfer is running");
        return refused;
    }
    if (m_cancel.cancelled()) {
        refused.status = NetStatus::Cancelled;
        refused.error = QStringLiteral("cancelled");
        return refused;
    }
    globalInit();
    if (!m_handle) {
        m_handle = std::make_shared<Handle>();
        m_handle->curl = curl_easy_init();
        if (m_handle->curl == nullptr) {
            m_handle.reset();
            return refused;
        }
    }
    const QByteArray u = url(kind == kConnect || kind == kDelete ? QString() : path).toUtf8();
    QByteArray dele;
    if (kind == kDelete) {
        QString p = path;
        while (p.startsWith(u'/'))
            p.remove(0, 1);
        dele = "DELE /" + p.toUtf8();
    }
    const QByteArray user = m_config.ftpUser.toUtf8();
    const QByteArray password = m_config.ftpPassword.toUtf8();
    const QByteArray data = upload != nullptr ? *upload : QByteArray();
    auto handle = m_handle;
    auto flag = m_cancel.flag();
    const TransferOptions o = options;
    const bool tls = m_config.ftpTls;

    m_busy = true;
    NetResult r = runOnWorker([=]() {
        CURL *c = handle->curl;
        curl_easy_reset(c);
        char errorBuffer[CURL_ERROR_SIZE] = {};
        QByteArray body;
        Sink sink{&body, o.maxBytes};
        Source source{&data, 0};
        curl_slist *quote = nullptr;
        curl_easy_setopt(c, CURLOPT_URL, u.constData());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, std::max(1L, o.stallSeconds));
        if (tls)
            curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        commonOptions(c, o, flag.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
        switch (kind) {
        case kConnect:
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
            break;
        case kSize:
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
            break;
        case kGet:
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeSink);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
            break;
        case kPut:
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_READFUNCTION, &readSource);
            curl_easy_setopt(c, CURLOPT_READDATA, &source);
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
            curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
            break;
        case kDelete:
            quote = curl_slist_append(nullptr, dele.constData());
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(c, CURLOPT_QUOTE, quote);
            break;
        }
        const CURLcode rc = curl_easy_perform(c);
        NetResult res = finish(c, rc, kind == kGet ? &sink : nullptr, *flag, errorBuffer);
        if (res.ok() && kind == kSize) {
            curl_off_t length = -1;
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            res.size = length;
            if (length < 0) {
                res.status = NetStatus::Failed;
                res.error = QStringLiteral("the server reported no size");
            }
        }
        if (res.ok() && kind == kGet)
            res.body = std::move(body);
        // The handle outlives this call; nothing may point at this frame afterwards.
        curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(quote);
        return res;
    });
    m_busy = false;
    if (kind == kConnect)
        m_connected = r.ok();
    else if (r.status == NetStatus::ConnectFailed || r.status == NetStatus::LoginFailed
             || r.status == NetStatus::Cancelled || r.status == NetStatus::TimedOut)
        m_connected = false;
    return r;
}

NetResult FtpClient::Connect()
{
    Disconnect();
    return run(QString(), kConnect, nullptr);
}

void FtpClient::Disconnect()
{
    if (m_busy) {
        // Called from a handler inside a running transfer: end that transfer; its own call
        // drops the connection when it returns.
        abort();
        return;
    }
    m_handle.reset();
    m_connected = false;
}

NetResult FtpClient::Size(const QString &path)
{
    return run(path, kSize, nullptr);
}

NetResult FtpClient::Put(const QString &path, const QByteArray &data)
{
    return run(path, kPut, &data);
}

NetResult FtpClient::Get(const QString &path)
{
    return run(path, kGet, nullptr);
}

NetResult FtpClient::Delete(const QString &path)
{
    return run(path, kDelete, nullptr);
}

} // namespace net
