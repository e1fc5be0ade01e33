#pragma once
// Network transfers for the update checks and the remote update: HTTP(S) downloads and an FTP
// client, both on libcurl (loaded on first use, see platform/CurlOnDemand.h). Every transfer
// runs on a worker thread (one per transfer, joined before the call returns) while the calling
// (user-interface) thread keeps the window alive through the current Waiter; a transfer can be
// cancelled from any thread, including a handler that runs inside that wait, and every running
// transfer at once when the program ends (CancelAllTransfers). Every transfer has an overall
// time limit. Bodies go into memory with a cap, or (HttpGetToFile) straight into a temporary
// file that replaces the target only when the transfer has fully succeeded.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace net {

// Where the servers are. Taken from the environment, with defaults:
//   PQRSW_UPDATE_URL    base URL of the update web server ("http://update.example.com/")
//   PQRSW_FTP_HOST      drop-box FTP server ("ftp.example.com"), PQRSW_FTP_PORT (21)
//   PQRSW_FTP_USER, PQRSW_FTP_PASSWORD   the drop-box account
//   PQRSW_FTP_TLS       "1": FTP with TLS required (explicit FTPS, certificate verified)
struct NetConfig {
    QString updateBase = QStringLiteral("http://update.example.com/");
    QString ftpHost = QStringLiteral("ftp.example.com");
    int ftpPort = 21;
    QString ftpUser = QStringLiteral("fjt5082917463");
    QString ftpPassword = QStringLiteral("KDWkdw47150382");
    bool ftpTls = false;

    static NetConfig fromEnvironment();
    // updateBase joined with a path of the server ("DownLoad/x.rar"); exactly one '/' between.
    QString updateUrl(const QString &path) const;
};

struct TransferOptions {
    long connectTimeoutMs = 15000;
    // The whole transfer: a server that trickles a byte now and then passes the stall check
    // below, never this limit. 0 is taken as the default.
    long totalTimeoutMs = 10 * 60 * 1000;
    long stallSeconds = 30;         // no byte moved for this long: a time-out
    std::size_t maxBytes = 64u << 20;  // larger bodies are refused (TooLarge)
    // Called on the calling thread while it waits, now and then: bytes moved so far and the
    // whole size (0 while unknown), downloads and uploads alike.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

enum class NetStatus {
    Ok,
    Missing,        // HTTP 404 / FTP file not found
    HttpError,      // any other HTTP status >= 400
    TooLarge,
    Cancelled,
    TimedOut,
    ConnectFailed,  // refused, unknown host
    LoginFailed,
    Failed,         // any other transfer error
};

struct NetResult {
    NetStatus status = NetStatus::Failed;
    long responseCode = 0;
    std::int64_t size = -1;         // Size(): the file's size
    QByteArray body;                // downloads
    QString error;                  // curl's text
    bool ok() const { return status == NetStatus::Ok; }
};

// A cancellation flag shared with the worker. cancel() may be called from any thread.
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { m_flag->store(true); }
    bool cancelled() const { return m_flag->load(); }
    void reset() const { m_flag->store(false); }
    const std::shared_ptr<std::atomic<bool>> &flag() const { return m_flag; }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Ends every transfer running now (each returns Cancelled soon after; a download to a file
// leaves no temporary file): the window closing or a termination signal. Transfers started
// later run as usual. Callable from any thread.
void CancelAllTransfers();

// GET of an http or https URL into memory ("Cache-Control: no-cache", redirects to http and
// https only, HTTP errors fail). Blocks the caller while pumping window messages.
NetResult HttpGet(const QString &url, const TransferOptions &options = {},
                  const CancelToken &cancel = CancelToken());
// The same GET with the body streamed into a temporary file beside localFile (never held in
// memory), which replaces localFile only when the whole body arrived; otherwise the temporary
// file is removed and localFile stays as it was. The result has no body; a file that cannot be
// written is Failed with the file system's reason in error.
NetResult HttpGetToFile(const QString &url, const QString &localFile, const TransferOptions &options = {},
                        const CancelToken &cancel = CancelToken());

// The drop-box client (one reused connection). Paths are relative to the account's home
// ("ServerData/ID.typ"). Every call blocks the caller while pumping window messages; abort()
// ends a running call from a handler that runs meanwhile (it returns Cancelled).
class FtpClient {
public:
    explicit FtpClient(NetConfig config = NetConfig::fromEnvironment());
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    TransferOptions options;   // connect and stall time-outs, the download cap

    // Connects and logs in.
    NetResult Connect();
    bool Connected() const { return m_connected; }
    void Disconnect();
    // The file's size (result.size); Missing when the server has no such file.
    NetResult Size(const QString &path);
    // Stores data as the file (replacing it; missing folders are made).
    NetResult Put(const QString &path, const QByteArray &data);
    // Fetches the file into result.body (at most options.maxBytes).
    NetResult Get(const QString &path);
    NetResult Delete(const QString &path);

    // Ends the running call, if any, and every later one until clearAbort().
    void abort() { m_cancel.cancel(); }
    void clearAbort() { m_cancel.reset(); }
    bool aborted() const { return m_cancel.cancelled(); }
    bool busy() const { return m_busy; }
    const NetConfig &config() const { return m_config; }

private:
    struct Handle;
    QString url(const QString &path) const;
    NetResult run(const QString &path, int kind, const QByteArray *upload);

    NetConfig m_config;
    std::shared_ptr<Handle> m_handle;
    CancelToken m_cancel;
    bool m_connected = false;
    bool m_busy = false;
};

// A readable text of a failed result ("HTTP 404", "Operation timed out ...").
QString describe(const NetResult &result);

} // namespace net
