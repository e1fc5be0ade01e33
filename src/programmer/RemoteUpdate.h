#pragma once
// The remote update through the FTP drop box. The host and the remote site's client never talk
// directly: both use the folder "ServerData" of one FTP server and exchange small files named
// by the pairing ID. The host tests the line (".tst"), waits for the remote programmer's record
// (".typ"), uploads the check values (".ser") and the image stream (".dat"), then waits for the
// remote side's busy mark (".cbe") and result (".cok" or ".cng").
//
// Everything runs on the user-interface thread as a chain of four one-shot timers (S_Timer1..4)
// that the window arms for the controller; the FTP calls run on a worker meanwhile, and Stop or
// the window's shutdown aborts a running transfer and cleans up on a fresh connection.
#include "ImageStream.h"
#include "NetTransfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class AppState;

// The remote programmer's record (".typ", the layout of its information sector), kept apart
// from the local programmer's state.
struct TRemoteDevice {
    int ChannelCount = 1;          // byte 11, clamped to 1..4
    std::uint32_t DeviceId = 0;    // bytes 12-15
    QString Model;                 // bytes 29.., at most 14 of the length byte 28
    std::uint16_t UiVersion = 0;   // bytes 44-45
    std::uint16_t VedarVersion = 0;  // bytes 46-47
    std::array<std::uint8_t, 32> KeyMaterial{};  // bytes 48-79
};
constexpr int kRemoteRecordMinSize = 80;
constexpr int kRemoteRecordMaxSize = 4096;
// The whole clean-up of the drop box when a session stops or the program ends, in ms.
constexpr long kClearServerFilesMs = 2500;
// False for a record shorter than 80 bytes (it counts as missing).
bool ParseRemoteRecord(const QByteArray &bytes, TRemoteDevice *out);

// Per-channel limit of the busy-mark and result polls: max(45, round(F / 1024 / 360 x 30)),
// halves to even.
int RemoteTickLimit(std::int64_t flashSize);

// The pairing ID: 1 to 32 hexadecimal digits.
bool IsPairingId(const QString &id);
// S_Edit1KeyPress: the key to pass on (hex digits upper-cased, Backspace, Ctrl+V), or a null
// QChar when the key is dropped.
QChar PairingIdKeyPress(QChar key);

// The report block of S_mmo1: header with the time, the lines, a closing line of 53 stars.
QStringList RemoteReport(const QStringList &lines);

// What the remote update needs of the window.
class IRemoteWindow {
public:
    virtual ~IRemoteWindow() = default;
    // Appends lines to S_mmo1.
    virtual void appendReport(const QStringList &lines) = 0;
    // Arms S_Timer<k> (1..4) once with the interval; stops it.
    virtual void armTimer(int k, int ms) = 0;
    virtual void stopTimer(int k) = 0;
    // PrepareDownload; false (after its own message) stops the start.
    virtual bool prepareDownload() = 0;
    // The image description (mmo3Change) and the image stream for the remote programmer.
    // False with *error when it cannot be built.
    virtual bool buildImageStream(const TTargetDevice &target, TImageStream *stream, QString *error) = 0;
    virtual void lockControls() = 0;
    virtual void unlockControls() = 0;
    // DEVNameLBL.
    virtual void showRemoteModel(const QString &caption) = 0;
};

class TRemoteUpdate {
public:
    TRemoteUpdate(AppState &state, IRemoteWindow &window);
    ~TRemoteUpdate();

    // The server and its account; taken from the environment by default.
    net::NetConfig config = net::NetConfig::fromEnvironment();
    // Time-outs of the FTP calls (the read time-out of 10 s by default).
    net::TransferOptions options;

    // S_Button1Click with the text of S_Edit1.
    void Start(const QString &pairingId);
    // S_Button2Click.
    void Stop();
    // The steps of the chain.
    void S_Timer3Timer();
    void S_Timer1Timer();
    void S_Timer2Timer();
    void S_Timer4Timer();
    // Deletes the pairing ID's seven files (a running transfer is aborted first and the
    // deletions use a fresh connection), then disconnects.
    void ClearServerFiles();

    const QString &pairingId() const { return m_id; }
    const std::optional<TRemoteDevice> &remote() const { return m_remote; }
    int gRemoteMissTicks = 0;
    int gRemoteWaitTicks = 0;
    int gRemoteTickLimit = 45;

    // "ServerData/" + ID + extension.
    QString fileName(const char *extension) const;

private:
    bool ConnectServerFtp(net::FtpClient &client);
    bool ConnectServerFtp(net::FtpClient &client, const net::TransferOptions &with);
    void report(const QStringList &lines);
    // Deletes the files of the extensions that exist; false on an FTP error (ends silently).
    bool deleteFiles(net::FtpClient &client, std::initializer_list<const char *> extensions,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    bool stale(int generation) const { return generation != m_generation; }
    void end(bool clearFiles);
    void noAnswerEnd(int timer);
    void recordWaitError(int generation);
    int budget() const;

    AppState &m_state;
    IRemoteWindow &m_window;
    std::unique_ptr<net::FtpClient> m_ftp;  // FtpClient1
    QString m_id;
    std::optional<TRemoteDevice> m_remote;
    int m_generation = 0;   // changes when Stop ends the session: running handlers give up
};
