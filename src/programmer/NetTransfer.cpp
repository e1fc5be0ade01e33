/*
 * Carries out HTTP downloads and FTP commands with libcurl on a worker thread while the calling
 * thread waits and pumps window messages. Each request builds a Control, packs its curl work into
 * a job and hands both to runOnWorker; curl's callbacks fill a Sink or drain a Source and poll the
 * Control for cancellation, and finish turns curl's code into a NetResult. HTTP takes a fresh curl
 * handle per request, while FtpClient keeps one across calls so that connection and log-in can be
 * reused. A handler may call the client again during the wait, so a busy flag guards that handle.
 */
#include "NetTransfer.h"

#include "AtomicSave.h"
#include "CurlOnDemand.h"
#include "Waiter.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace net {

namespace {

const platform::CurlApi &api()
{
    return platform::curlApi();
}

// One option through the library's own variadic setter (the value's type is the option's).
template <typename T>
void set(CURL *c, CURLoption option, T value)
{
    // The value passes through C varargs, which do not convert it to the option's type: a number
    // must already be a long or a curl_off_t as the option demands, hence 1L and the casts at the
    // call sites.
    api().easySetopt(c, option, value);
}

void globalInit()
{
    // Runs on the calling thread before a worker exists; the flag keeps two first callers from
    // initialising together. Without the library nothing happens here, and the callers end in
    // notStarted.
    static std::once_flag once;
    std::call_once(once, [] {
        if (api().ok)
            api().globalInit(CURL_GLOBAL_DEFAULT);
    });
}

// Raised by CancelAllTransfers: a transfer that started under an older value ends.
std::atomic<std::uint64_t> g_cancelEpoch{0};

// What a transfer's worker and its caller share: the cancellation (the caller's token and the
// process-wide one), and the bytes moved for the caller's progress report.
struct Control {
    std::shared_ptr<std::atomic<bool>> flag;
    // Read when the Control is built on the calling thread, so a CancelAllTransfers that arrives
    // before the worker gets going still ends this transfer.
    std::uint64_t epoch = g_cancelEpoch.load();
    std::atomic<std::int64_t> done{0}, total{0};

    bool cancelled() const { return flag->load() || g_cancelEpoch.load() != epoch; }
};

// Runs job on a worker thread; the caller waits, pumping window messages through the current
// Waiter (so a button press or another timer can run meanwhile) and reporting progress, and
// gets the job's result.
NetResult runOnWorker(std::function<NetResult()> job, const Control &control,
                      const std::function<void(std::int64_t, std::int64_t)> &progress)
{
    // done and result change together under m, so a waiter that sees done also sees the whole
    // result.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        NetResult result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, job = std::move(job)] {
        NetResult r;
        // An exception leaving a thread's function would terminate the program, so it becomes a
        // Failed result instead.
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
    // -1 differs from the starting counts, so the first pass reports even 0 of 0; after that only
    // changed figures are reported.
    std::int64_t shownDone = -1, shownTotal = -1;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->m);
            // The 10 ms limit sets how often messages are pumped. The lock ends with this block,
            // so progress and handlers run unlocked and the worker can publish its result
            // meanwhile.
            if (shared->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared->done; }))
                break;
        }
        const std::int64_t done = control.done.load(), total = control.total.load();
        if (progress && (done != shownDone || total != shownTotal)) {
            shownDone = done;
            shownTotal = total;
            progress(done, total);
        }
        // A handler run from here may call back into the very object whose transfer is waiting;
        // FtpClient::run refuses such a call through m_busy.
        platform::waiter().processEvents();
    }
    worker.join();
    // The last figures too: a transfer that ends between two reports ends at its full count.
    if (progress && (control.done.load() != shownDone || control.total.load() != shownTotal))
        progress(control.done.load(), control.total.load());
    // The worker has been joined, so the result can be moved out without the lock.
    return std::move(shared->result);
}

// Where a body goes: memory (body) or a file being saved (file), at most max bytes.
struct Sink {
    QByteArray *body = nullptr;
    platform::AtomicFile *file = nullptr;
    std::size_t max = 0;
    std::size_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

// Returning fewer bytes than offered makes curl stop with a write error, so the flags record the
// real cause for finish. The cap is tested before anything is stored: with max 100 and 90
// received, a block of 10 is taken and a block of 20 is refused whole.
size_t writeSink(char *data, size_t size, size_t count, void *user)
{
    auto *s = static_cast<Sink *>(user);
    const size_t n = size * count;
    if (s->received + n > s->max) {
        s->tooLarge = true;
        return 0;
    }
    if (s->file != nullptr) {
        if (!s->file->write(data, n)) {
            s->writeFailed = true;
            return 0;
        }
    } else {
        s->body->append(data, qsizetype(n));
    }
    s->received += n;
    return n;
}

struct Source {
    const QByteArray *data = nullptr;
    std::size_t at = 0;
};

// Hands out the next piece of the upload, and 0 once nothing is left. With 40000 bytes and a
// 16384-byte buffer the pieces are 16384, 16384 and 7232.
size_t readSource(char *buffer, size_t size, size_t count, void *user)
{
    auto *s = static_cast<Source *>(user);
    const std::size_t left = std::size_t(s->data->size()) - s->at;
    const std::size_t n = std::min(left, size * count);
    std::memcpy(buffer, s->data->constData() + s->at, n);
    s->at += n;
    return n;
}

// Claims every byte as consumed, so curl carries on; with no write function set, curl would print
// the data to standard output.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Runs on the worker inside easyPerform and is the place where a cancellation takes effect: a
// non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK. The two directions are added so
// that one pair of counters serves downloads and uploads.
int progressCallback(void *user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto *c = static_cast<Control *>(user);
    c->done.store(std::int64_t(downNow + upNow));
    c->total.store(std::int64_t(downTotal + upTotal));
    return c->cancelled() ? 1 : 0;
}

// NOSIGNAL keeps curl from using signals for time-outs, which would not suit worker threads. A
// total limit of 0 would mean no limit to curl, so 0 or less is replaced by the default.
// NOPROGRESS must be 0, or progressCallback is not called and neither cancellation nor progress
// works. control must outlive the transfer, as curl keeps only the pointer.
void commonOptions(CURL *c, const TransferOptions &o, Control *control)
{
    set(c, CURLOPT_NOSIGNAL, 1L);
    set(c, CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
    set(c, CURLOPT_TIMEOUT_MS, o.totalTimeoutMs > 0 ? o.totalTimeoutMs : TransferOptions().totalTimeoutMs);
    set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(c, CURLOPT_LOW_SPEED_TIME, o.stallSeconds);
    set(c, CURLOPT_NOPROGRESS, 0L);
    set(c, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    set(c, CURLOPT_XFERINFODATA, static_cast<void *>(control));
    // Read once per process; changing the variable after the first transfer has no effect.
    static const bool verbose = qgetenv("PQRSW_NET_VERBOSE") == "1";
    if (verbose)
        set(c, CURLOPT_VERBOSE, 1L);
}

// Must run before the handle is cleaned up, because the response code is read from it. The checks
// go from general to specific, and a later one overrides the status set before it.
NetResult finish(CURL *c, CURLcode rc, const Sink *sink, const Control &control, const char *errorBuffer)
{
    NetResult r;
    api().easyGetinfo(c, CURLINFO_RESPONSE_CODE, &r.responseCode);
    r.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : api().easyStrerror(rc));
    switch (rc) {
    case CURLE_OK: r.status = NetStatus::Ok; r.error.clear(); break;
    case CURLE_REMOTE_FILE_NOT_FOUND: r.status = NetStatus::Missing; break;
    // HTTP replies of 400 and above arrive here because httpGet sets CURLOPT_FAILONERROR; 404 and
    // 410 both count as Missing.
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
    // A write refused by the sink shows up as curl's write error, which the switch maps to Failed;
    // the flags put the actual cause in its place.
    if (sink != nullptr && sink->tooLarge)
        r.status = NetStatus::TooLarge;
    if (sink != nullptr && sink->writeFailed && sink->file != nullptr) {
        r.status = NetStatus::Failed;
        r.error = sink->file->errorString();
    }
    // Tested last, so a cancellation wins over the error it caused; a transfer that had already
    // succeeded stays Ok.
    if (rc != CURLE_OK && control.cancelled())
        r.status = NetStatus::Cancelled;
    return r;
}

// A transfer that could not start: no library, or no handle.
NetResult notStarted()
{
    NetResult r;
    r.status = NetStatus::Failed;
    r.error = api().ok ? QStringLiteral("the transfer could not start") : QStringLiteral("libcurl could not be loaded");
    return r;
}

// The GET of HttpGet and HttpGetToFile: the body into memory, or into file when given.
NetResult httpGet(const QString &url, const TransferOptions &options, const CancelToken &cancel,
                  platform::AtomicFile *file)
{
    globalInit();
    if (!api().ok)
        return notStarted();
    const QByteArray u = url.toUtf8();
    auto control = std::make_shared<Control>();
    control->flag = cancel.flag();
    // The job holds file as a plain pointer, which works because runOnWorker joins the worker
    // before HttpGetToFile's AtomicFile goes out of scope.
    return runOnWorker(
        [u, options, control, file]() {
            CURL *c = api().easyInit();
            if (c == nullptr)
                return notStarted();
            char errorBuffer[CURL_ERROR_SIZE] = {};
            QByteArray body;
            Sink sink{&body, file, options.maxBytes};
            // curl refers to this list without copying it, so it is freed only after the handle is
            // gone.
            curl_slist *headers = api().slistAppend(nullptr, "Cache-Control: no-cache");
            headers = api().slistAppend(headers, "Pragma: no-cache");
            set(c, CURLOPT_URL, u.constData());
            set(c, CURLOPT_PROTOCOLS_STR, "http,https");
            set(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            set(c, CURLOPT_FOLLOWLOCATION, 1L);
            set(c, CURLOPT_MAXREDIRS, 10L);
            set(c, CURLOPT_FAILONERROR, 1L);
            set(c, CURLOPT_HTTPHEADER, headers);
            set(c, CURLOPT_ERRORBUFFER, static_cast<char *>(errorBuffer));
            set(c, CURLOPT_WRITEFUNCTION, &writeSink);
            set(c, CURLOPT_WRITEDATA, static_cast<void *>(&sink));
            commonOptions(c, options, control.get());
            const CURLcode rc = api().easyPerform(c);
            NetResult r = finish(c, rc, &sink, *control, errorBuffer);
            // Bytes received before a failure are dropped, so a failed result has an empty body.
            if (r.ok() && file == nullptr)
                r.body = std::move(body);
            api().easyCleanup(c);
            api().slistFreeAll(headers);
            return r;
        },
        *control, options.progress);
}

// A variable that is set but empty counts as unset.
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
    // An unset variable gives an empty string, which toInt rejects, so the default port stays; so
    // it does for text, 0 or 70000.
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
    // Slashes are stripped from both sides before one is put back: a base ending in "//" and the
    // path "//a" still meet at a single '/'.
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
    // The status code takes precedence over curl's text; a reply of 200 that then timed out still
    // shows that text.
    if (r.responseCode >= 400 && r.status != NetStatus::Ok)
        return QStringLiteral("HTTP %1").arg(r.responseCode);
    return r.error;
}

// ---------------------------------------------------------------- HTTP

void CancelAllTransfers()
{
    // No list of running transfers is needed: one that started at epoch 4 finds 5 at its next
    // progress callback and aborts, while one started afterwards takes 5 as its own value.
    g_cancelEpoch.fetch_add(1);
}

NetResult HttpGet(const QString &url, const TransferOptions &options, const CancelToken &cancel)
{
    return httpGet(url, options, cancel, nullptr);
}

NetResult HttpGetToFile(const QString &url, const QString &localFile, const TransferOptions &options,
                        const CancelToken &cancel)
{
    platform::AtomicFile file(localFile);
    // Opened before the request, so a target that cannot be written fails without any network
    // traffic.
    if (!file.open()) {
        NetResult r;
        r.status = NetStatus::Failed;
        r.error = file.errorString();
        return r;
    }
    NetResult r = httpGet(url, options, cancel, &file);
    if (!r.ok()) {
        file.cancel();
        return r;
    }
    // An Ok transfer is not yet a saved file: if the commit fails, the result turns to Failed
    // although the download worked.
    if (!file.commit()) {
        r.status = NetStatus::Failed;
        r.error = file.errorString();
    }
    return r;
}

// ---------------------------------------------------------------- FTP

struct FtpClient::Handle {
    CURL *curl = nullptr;
    // Cleaning up the curl handle also closes the FTP connection it keeps.
    ~Handle()
    {
        if (curl != nullptr)
            api().easyCleanup(curl);
    }
};

namespace {
// run takes these as int, since the header does not know this enum.
enum Kind { kConnect, kSize, kPut, kGet, kDelete };
}

FtpClient::FtpClient(NetConfig config) : m_config(std::move(config)) {}

FtpClient::~FtpClient() = default;

QString FtpClient::url(const QString &path) const
{
    // "%2F" makes the path absolute on the server (the drop box lies under its root).
    QString p = path;
    // Leading slashes go because "%2F" already stands for the root. "/a b/c#1" ends up as
    // "/%2Fa%20b/c%231": separators stay, while other special characters are escaped.
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    // An empty path is the root folder itself (a folder URL ends in '/').
    const QString scheme = QStringLiteral("ftp://");
    return scheme + m_config.ftpHost + u':' + QString::number(m_config.ftpPort) + QStringLiteral("/%2F")
           + (p.isEmpty() ? QStringLiteral("/") : QString::fromLatin1(QUrl::toPercentEncoding(p, "/")));
}

// The one path by which every FTP call reaches the server: refuse if busy or aborted, create the
// handle on first need, copy the inputs, run the job, then update m_connected. upload is used by
// kPut only.
NetResult FtpClient::run(const QString &path, int kind, const QByteArray *upload)
{
    NetResult refused;
    refused.status = NetStatus::Failed;
    if (m_busy) {
        refused.error = QStringLiteral("another transfer is running");
        return refused;
    }
    // The flag stays set after abort(), so calls keep being refused until clearAbort().
    if (m_cancel.cancelled()) {
        refused.status = NetStatus::Cancelled;
        refused.error = QStringLiteral("cancelled");
        return refused;
    }
    globalInit();
    if (!m_handle) {
        m_handle = std::make_shared<Handle>();
        m_handle->curl = api().ok ? api().easyInit() : nullptr;
        if (m_handle->curl == nullptr) {
            m_handle.reset();
            return notStarted();
        }
    }
    // Connecting and deleting need no file to transfer, so they address the root folder; the DELE
    // command carries its own absolute path.
    const QByteArray u = url(kind == kConnect || kind == kDelete ? QString() : path).toUtf8();
    QByteArray dele;
    if (kind == kDelete) {
        QString p = path;
        while (p.startsWith(u'/'))
            p.remove(0, 1);
        dele = "DELE /" + p.toUtf8();
    }
    // The job captures copies, so a handler that changes options during the wait does not affect
    // the running transfer, and the pointers given to curl stay valid throughout.
    const QByteArray user = m_config.ftpUser.toUtf8();
    const QByteArray password = m_config.ftpPassword.toUtf8();
    const QByteArray data = upload != nullptr ? *upload : QByteArray();
    auto handle = m_handle;
    auto control = std::make_shared<Control>();
    control->flag = m_cancel.flag();
    const TransferOptions o = options;
    const bool tls = m_config.ftpTls;

    m_busy = true;
    NetResult r = runOnWorker([=]() {
        CURL *c = handle->curl;
        // Clears the options of the previous call but keeps the live connection, so the log-in is
        // not repeated.
        api().easyReset(c);
        char errorBuffer[CURL_ERROR_SIZE] = {};
        QByteArray body;
        Sink sink{&body, nullptr, o.maxBytes};
        Source source{&data, 0};
        curl_slist *quote = nullptr;
        set(c, CURLOPT_URL, u.constData());
        set(c, CURLOPT_PROTOCOLS_STR, "ftp");
        set(c, CURLOPT_USERNAME, user.constData());
        set(c, CURLOPT_PASSWORD, password.constData());
        set(c, CURLOPT_ERRORBUFFER, errorBuffer);
        set(c, CURLOPT_FTP_RESPONSE_TIMEOUT, std::max(1L, o.stallSeconds));
        if (tls)
            set(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        commonOptions(c, o, control.get());
        set(c, CURLOPT_WRITEFUNCTION, &discard);
        switch (kind) {
        case kConnect:
            set(c, CURLOPT_NOBODY, 1L);
            break;
        // Binary mode is chosen because a size in text mode may differ from the stored byte count.
        case kSize:
            set(c, CURLOPT_NOBODY, 1L);
            set(c, CURLOPT_TRANSFERTEXT, 0L);
            break;
        case kGet:
            set(c, CURLOPT_WRITEFUNCTION, &writeSink);
            set(c, CURLOPT_WRITEDATA, &sink);
            break;
        // The upload size is announced beforehand. A missing folder is created and then entered
        // again.
        case kPut:
            set(c, CURLOPT_UPLOAD, 1L);
            set(c, CURLOPT_READFUNCTION, &readSource);
            set(c, CURLOPT_READDATA, &source);
            set(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
            set(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
            break;
        // Quoted commands are sent before the transfer proper, and NOBODY leaves nothing to
        // transfer after the DELE.
        case kDelete:
            quote = api().slistAppend(nullptr, dele.constData());
            set(c, CURLOPT_NOBODY, 1L);
            set(c, CURLOPT_QUOTE, quote);
            break;
        }
        const CURLcode rc = api().easyPerform(c);
        NetResult res = finish(c, rc, kind == kGet ? &sink : nullptr, *control, errorBuffer);
        if (res.ok() && kind == kSize) {
            // Both this start value and curl's answer for an unknown length are -1, so a negative
            // value means no size; 0 is a valid, empty file.
            curl_off_t length = -1;
            api().easyGetinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            res.size = length;
            if (length < 0) {
                res.status = NetStatus::Failed;
                res.error = QStringLiteral("the server reported no size");
            }
        }
        if (res.ok() && kind == kGet)
            res.body = std::move(body);
        // The handle outlives this call; nothing may point at this frame afterwards.
        set(c, CURLOPT_QUOTE, static_cast<curl_slist *>(nullptr));
        set(c, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
        api().slistFreeAll(quote);
        return res;
    }, *control, o.progress);
    m_busy = false;
    // Only kConnect can set m_connected. Other calls merely clear it, on errors that put the
    // connection itself in doubt; a Missing file leaves it as it was.
    if (kind == kConnect)
        m_connected = r.ok();
    else if (r.status == NetStatus::ConnectFailed || r.status == NetStatus::LoginFailed
             || r.status == NetStatus::Cancelled || r.status == NetStatus::TimedOut)
        m_connected = false;
    return r;
}

NetResult FtpClient::Connect()
{
    // Dropping the old handle forces a new connection and log-in. During a running transfer this
    // aborts that transfer, and run then refuses the connect because m_busy is still set.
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
    // The connection closes with the last owner of the handle; the next run creates a new one.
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
