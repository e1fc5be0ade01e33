/*
 * Drives a remote update from the host side by exchanging small files through an FTP folder. Start
 * checks the ID and arms timer 3, which tests the line and arms timer 1. Timer 1 waits for the
 * remote record, builds the image for that device, uploads it and arms timer 2. Timer 2 waits for
 * the busy mark and timer 4 for the result. A handler can be overtaken by Start or Stop while it
 * waits, so it remembers m_generation on entry and gives up without a word once stale() is true.
 */
#include "RemoteUpdate.h"

#include "AppState.h"
#include "DeviceInfo.h"
#include "Dialogs.h"
#include "TransferCodec.h"
#include "Waiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using platform::MsgIcon;

const char *const kAllFiles[] = {".typ", ".ser", ".dat", ".cbe", ".cok", ".cng", ".tst"};
// Polls are 2000 ms apart, so 60 of them make the two minutes announced to the user. Missing
// records and FTP errors are counted separately, each against this limit.
constexpr int kRecordPollLimit = 60;

const QStringList kTimeout{QStringLiteral("与远程端编程器连接超时!"), QStringLiteral("请检查配对ID是否匹配!")};

// An empty file does not count as present, so a mark that has been created but not yet filled is
// polled again.
bool present(const net::NetResult &r)
{
    return r.ok() && r.size > 0;
}

} // namespace

bool ParseRemoteRecord(const QByteArray &bytes, TRemoteDevice *out)
{
    // This length covers the highest offset read below, byte 79, so no further bounds checks are
    // needed. On failure *out is left untouched.
    if (bytes.size() < kRemoteRecordMinSize)
        return false;
    const auto *s = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    TRemoteDevice d;
    d.ChannelCount = ClampChannelCount(s[11]);
    // Low byte first: the bytes 78 56 34 12 give 0x12345678.
    d.DeviceId = std::uint32_t(s[12]) | std::uint32_t(s[13]) << 8 | std::uint32_t(s[14]) << 16
                 | std::uint32_t(s[15]) << 24;
    // The length byte comes from the other side and is capped at 14, which keeps the text in bytes
    // 29 to 42, ahead of the version at 44.
    const int length = std::min<int>(s[28], 14);
    for (int i = 0; i < length; ++i) {
        const std::uint8_t c = s[29 + i];
        // Shown in labels and the memo: control characters become '?'.
        d.Model += (c < 0x20 || c == 0x7F) ? QLatin1Char('?') : QLatin1Char(char(c));
    }
    d.UiVersion = std::uint16_t(s[44] | s[45] << 8);
    d.VedarVersion = std::uint16_t(s[46] | s[47] << 8);
    std::copy(s + 48, s + 80, d.KeyMaterial.begin());
    *out = d;
    return true;
}

int RemoteTickLimit(std::int64_t flashSize)
{
    // Works out as one tick per 12 KiB: 1 MiB gives 1024 / 12 = 85.33, so 85 ticks, while 512 KiB
    // gives 43 and is raised to 45.
    const double ticks = std::nearbyint(double(flashSize) / 1024.0 / 360.0 * 30.0);
    if (!(ticks > 45.0))
        return 45;
    // The cap keeps the conversion to int in range, and also the product with up to four channels
    // in budget().
    return ticks > 1e6 ? 1000000 : int(ticks);
}

bool IsPairingId(const QString &id)
{
    // The ID becomes part of a server path in fileName(), so the digit check also keeps slashes
    // and dots out of it.
    if (id.isEmpty() || id.size() > 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    });
}

QChar PairingIdKeyPress(QChar key)
{
    const char16_t u = key.unicode();
    // 8 is Backspace and 22 is Ctrl+V. Pasted text is not filtered key by key here; Start checks
    // the whole ID again.
    if (u == 8 || u == 22 || (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F'))
        return key;
    if (u >= u'a' && u <= u'f')
        return QChar(char16_t(u - u'a' + u'A'));
    return QChar();
}

QStringList RemoteReport(const QStringList &lines)
{
    const QString stars(15, u'*');
    QStringList out;
    out << stars + platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd  hh:mm:ss")) + stars;
    out << lines;
    out << QString(53, u'*');
    return out;
}

TRemoteUpdate::TRemoteUpdate(AppState &state, IRemoteWindow &window) : m_state(state), m_window(window)
{
    // Defaults for the session's connection; maxBytes is the largest record accepted.
    // ConnectServerFtp copies them into the client, so a later change takes effect at the next
    // connect.
    options.connectTimeoutMs = 10000;
    options.stallSeconds = 10;
    options.maxBytes = kRemoteRecordMaxSize;
}

TRemoteUpdate::~TRemoteUpdate() = default;

QString TRemoteUpdate::fileName(const char *extension) const
{
    return QStringLiteral("ServerData/") + m_id + QLatin1String(extension);
}

void TRemoteUpdate::report(const QStringList &lines)
{
    m_window.appendReport(RemoteReport(lines));
}

bool TRemoteUpdate::ConnectServerFtp(net::FtpClient &client)
{
    return ConnectServerFtp(client, options);
}

bool TRemoteUpdate::ConnectServerFtp(net::FtpClient &client, const net::TransferOptions &with)
{
    // Drops the old connection and pauses for a second before connecting again. The options are
    // set before Connect so that its time-out already applies.
    client.Disconnect();
    platform::waiter().sleep(1000);
    client.options = with;
    return client.Connect().ok();
}

bool TRemoteUpdate::deleteFiles(net::FtpClient &client, std::initializer_list<const char *> extensions,
                                std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // With a deadline every call gets what is left of it as its overall limit.
    auto withinDeadline = [&] {
        if (!deadline)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // These limits stay in the client after the return, so a caller that goes on using it has
        // to restore its options, as ClearServerFiles does.
        client.options.totalTimeoutMs = long(left.count());
        client.options.connectTimeoutMs = std::min(client.options.connectTimeoutMs, long(left.count()));
        return true;
    };
    for (const char *ext : extensions) {
        if (!withinDeadline())
            return false;
        // Asking for the size first lets a file that does not exist be skipped instead of ending
        // the loop as a failed deletion.
        const net::NetResult size = client.Size(fileName(ext));
        if (size.status == net::NetStatus::Missing)
            continue;
        // The deadline is checked again because the Size call may have used up what was left, and
        // Delete needs the shorter limit.
        if (!size.ok() || !withinDeadline())
            return false;
        if (!client.Delete(fileName(ext)).ok())
            return false;
    }
    return true;
}

void TRemoteUpdate::ClearServerFiles()
{
    // No session was ever started, so there are no names to delete.
    if (m_id.isEmpty())
        return;
    // A transfer still running (a handler called from inside its wait) is ended, and its
    // connection is not used again: the deletions go through a connection of their own.
    // It runs when the session stops and when the program ends: a slow server gets a few
    // seconds in all for it, not a time-out per file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClearServerFilesMs);
    net::FtpClient *client = m_ftp.get();
    std::unique_ptr<net::FtpClient> fresh;
    // deleteFiles shortens the client's time-outs as the deadline nears; this copy gives the
    // session's client its own values back at the end.
    const net::TransferOptions kept = client != nullptr ? client->options : options;
    // The session's client is reused just when it is idle and connected. The deadline is already
    // running at this point, so the pause and the connect of a fresh client come out of the same
    // budget.
    if (client == nullptr || client->busy() || !client->Connected()) {
        if (client != nullptr && client->busy())
            client->abort();
        fresh = std::make_unique<net::FtpClient>(config);
        client = fresh.get();
        net::TransferOptions bounded = options;
        bounded.connectTimeoutMs = std::min<long>(bounded.connectTimeoutMs, kClearServerFilesMs);
        bounded.totalTimeoutMs = kClearServerFilesMs;
        if (!ConnectServerFtp(*client, bounded))
            return;
    }
    deleteFiles(*client, {kAllFiles[0], kAllFiles[1], kAllFiles[2], kAllFiles[3], kAllFiles[4], kAllFiles[5],
                          kAllFiles[6]},
                deadline);
    client->options = kept;
    client->Disconnect();
}

// Common ending of a session from inside a handler. It leaves gRemoteSessionActive and
// m_generation alone, so a caller that wants the flag cleared does that itself.
void TRemoteUpdate::end(bool clearFiles)
{
    if (clearFiles)
        ClearServerFiles();
    if (m_ftp)
        m_ftp->Disconnect();
    m_window.unlockControls();
}

void TRemoteUpdate::Start(const QString &text)
{
    // Upper case makes the file names independent of how the ID was typed.
    const QString id = text.trimmed().toUpper();
    if (id.isEmpty()) {
        platform::messageBox(QStringLiteral("配对ID不能为空!"), QStringLiteral("ERROR"), MsgIcon::Error);
        return;
    }
    if (!IsPairingId(id)) {
        platform::messageBox(QStringLiteral("配对ID只能是1到32位十六进制数字!"), QStringLiteral("ERROR"), MsgIcon::Error);
        return;
    }
    // Asked before any session state changes, so a refusal leaves the previous session as it was.
    if (!m_window.prepareDownload())
        return;
    // Makes handlers of the previous session that are still waiting in a call stale, so they do
    // not go on under the new ID.
    ++m_generation;
    m_id = id;
    m_remote.reset();
    m_state.gRemoteSessionActive = false;
    for (int k = 1; k <= 4; ++k)
        m_window.stopTimer(k);
    // A new session gets a new client with the current server settings (unless a transfer of
    // the old one is still running below this call).
    if (!m_ftp || !m_ftp->busy())
        m_ftp = std::make_unique<net::FtpClient>(config);
    // An earlier Stop may have left the abort request set on a client that is kept.
    m_ftp->clearAbort();
    m_window.armTimer(3, 100);
}

void TRemoteUpdate::Stop()
{
    for (int k = 1; k <= 4; ++k)
        m_window.stopTimer(k);
    // Raised before the abort, so the handler whose transfer fails because of it finds itself
    // stale and shows no error.
    ++m_generation;
    if (m_ftp && m_ftp->busy())
        m_ftp->abort();
    ClearServerFiles();
    if (m_ftp)
        m_ftp->Disconnect();
    m_window.unlockControls();
    m_state.gRemoteSessionActive = false;
}

void TRemoteUpdate::S_Timer3Timer()
{
    m_window.stopTimer(3);
    if (m_state.gClosing || !m_ftp)
        return;
    // The calls below can let other events in, Stop among them, which is why stale() is tested
    // after each wait.
    const int generation = m_generation;
    m_ftp->Disconnect();
    m_ftp->clearAbort();
    report({QStringLiteral("正在测试网络和系统!")});
    if (!ConnectServerFtp(*m_ftp)) {
        if (stale(generation))
            return;
        const QString text = QStringLiteral("网络问题无法建立连接!");
        report({text});
        platform::messageBox(text, QStringLiteral("ERROR"), MsgIcon::Error);
        m_window.unlockControls();
        return;
    }
    if (stale(generation))
        return;

    const auto ftpError = [&] {
        // An aborted transfer also comes back as an error, and a stopped session must not report
        // one.
        if (stale(generation))
            return;
        report({QStringLiteral("无法传送和接收测试文件!"), QStringLiteral("请检查系统权限!")});
        end(true);
    };
    // Files an earlier session left (its busy mark, its result) must not answer this one; the
    // remote record may already be waiting and stays.
    deleteFiles(*m_ftp, {".ser", ".dat", ".cbe", ".cok", ".cng", ".tst"});
    // The result of the deletion is not used here: S_Timer1Timer removes the leftover marks and
    // results again before its upload, and there a failure counts.
    if (stale(generation))
        return;
    if (!m_ftp->Put(fileName(".tst"), QByteArrayLiteral("TEST")).ok())
        return ftpError();
    // Waits 41 x 50 = 2050 ms in slices, so the window stays responsive and a Stop takes effect
    // within one slice.
    for (int i = 0; i < 41; ++i) {
        platform::waiter().sleep(50);
        platform::waiter().processEvents();
        if (stale(generation) || m_state.gClosing)
            return;
    }
    const net::NetResult back = m_ftp->Get(fileName(".tst"));
    if (!back.ok())
        return ftpError();
    // Getting a file back is not enough; its content must match what was sent.
    if (back.body != QByteArrayLiteral("TEST")) {
        report({QStringLiteral("测试文件读回的内容不一致!"), QStringLiteral("请检查服务器和网络!")});
        end(true);
        return;
    }
    report({QStringLiteral("主机端网络和系统测试OK,可进行远程连接.")});
    gRemoteMissTicks = 0;
    gRemoteWaitTicks = 0;
    // Chosen once per session and kept in the state, because the same three positions are later
    // sent in the .ser file.
    const TCheckPositions positions = PickRandomCheckPositions();
    std::copy(positions.begin(), positions.end(), m_state.gCheckPositions.begin());
    m_window.armTimer(1, 50);
    m_window.lockControls();
    report({QStringLiteral("正在与远程编程器建立连接!"), QStringLiteral("如果2分钟内无连接,则超时!")});
}

// Counts an FTP error and tries again in two seconds. The retry runs S_Timer1Timer from its
// beginning, so a failed upload also fetches the record and builds the image again. The 60th error
// ends the session.
void TRemoteUpdate::recordWaitError(int generation)
{
    if (stale(generation))
        return;
    ++gRemoteWaitTicks;
    if (gRemoteWaitTicks < kRecordPollLimit) {
        m_window.armTimer(1, 2000);
        return;
    }
    report(kTimeout);
    end(true);
}

void TRemoteUpdate::S_Timer1Timer()
{
    m_window.stopTimer(1);
    if (m_state.gClosing || !m_ftp)
        return;
    const int generation = m_generation;

    // Used while the record is not there yet. Unlike the error path, giving up here leaves the
    // server files in place.
    const auto missing = [&] {
        ++gRemoteMissTicks;
        if (gRemoteMissTicks < kRecordPollLimit) {
            m_window.armTimer(1, 2000);
            return;
        }
        report(kTimeout);
        end(false);
    };
    const net::NetResult size = m_ftp->Size(fileName(".typ"));
    if (stale(generation))
        return;
    if (size.status == net::NetStatus::Missing || (size.ok() && size.size <= 0))
        return missing();
    if (!size.ok())
        return recordWaitError(generation);
    const net::NetResult got = m_ftp->Get(fileName(".typ"));
    if (stale(generation))
        return;
    TRemoteDevice device;
    // An oversized record or one too short to parse is treated like a missing one, so a file
    // caught half uploaded is read again at the next poll.
    if (got.status == net::NetStatus::Missing || got.status == net::NetStatus::TooLarge
        || (got.ok() && !ParseRemoteRecord(got.body, &device)))
        return missing();
    if (!got.ok())
        return recordWaitError(generation);

    // Stored after the whole record was accepted, so remote() never shows a partly read device.
    m_remote = device;
    m_state.gRemoteModel = device.Model;
    m_state.gRemoteKeyMaterial = device.KeyMaterial;
    m_window.showRemoteModel(QStringLiteral("设备型号:") + PrintableDeviceText(device.Model));
    gRemoteTickLimit = RemoteTickLimit(m_state.gFlashSize);
    report({QStringLiteral("已与远程客户端编程器建立连接!"), QStringLiteral("远程端设备型号:") + device.Model,
            QStringLiteral("远程端设备类型:1拖") + QString::number(device.ChannelCount) + QStringLiteral("脱机版"),
            QStringLiteral("远程端设备版本:V%1.%2").arg(device.UiVersion).arg(device.VedarVersion),
            QStringLiteral("远程端设备ID:TARVO") + QStringLiteral("%1").arg(device.DeviceId, 8, 16, QLatin1Char('0')).toUpper()});
    // Timers 2 and 4 do nothing without this flag, so it has to be set before they are armed.
    m_state.gRemoteSessionActive = true;

    // The image is built for the channel count and key material of the remote device, not for the
    // programmer connected here.
    TTargetDevice target;
    target.ChannelCount = device.ChannelCount;
    target.KeyMaterial = device.KeyMaterial;
    TImageStream stream;
    QString error;
    if (!m_window.buildImageStream(target, &stream, &error)) {
        if (stale(generation))
            return;
        report({error});
        platform::messageBox(error, QStringLiteral("ERROR"), MsgIcon::Error);
        m_state.gRemoteSessionActive = false;
        end(true);
        return;
    }
    if (stale(generation))
        return;
    // Nothing an earlier attempt left may stand beside the new image.
    if (!deleteFiles(*m_ftp, {".ser", ".dat", ".cbe", ".cok", ".cng"}))
        return recordWaitError(generation);
    // Seven bytes: the three check positions, then the checksum with its high byte first, so
    // 0x12345678 is sent as 12 34 56 78.
    QByteArray ser;
    ser.append(char(m_state.gCheckPositions[0])).append(char(m_state.gCheckPositions[1]));
    ser.append(char(m_state.gCheckPositions[2]));
    for (int shift = 24; shift >= 0; shift -= 8)
        ser.append(char(stream.Crc >> shift));
    // Goes up before .dat, so a client that finds the image also finds its check values.
    if (!m_ftp->Put(fileName(".ser"), ser).ok())
        return recordWaitError(generation);
    // Wraps the stream's memory without copying it, so stream must stay alive and unchanged until
    // Put has returned.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(stream.Bytes.data()),
                                                    qsizetype(stream.Bytes.size()));
    if (!m_ftp->Put(fileName(".dat"), data).ok())
        return recordWaitError(generation);
    if (stale(generation))
        return;
    m_window.armTimer(2, 1000);
    // The counters start again here, because from now on they measure the wait for the busy mark
    // and the result.
    gRemoteMissTicks = 0;
    gRemoteWaitTicks = 0;
}

int TRemoteUpdate::budget() const
{
    // With 85 ticks and four channels this is 340 ticks, a little over 11 minutes at two seconds
    // each. Without a remote record one channel is assumed.
    return gRemoteTickLimit * (m_remote ? m_remote->ChannelCount : 1);
}

void TRemoteUpdate::noAnswerEnd(int timer)
{
    m_window.stopTimer(timer);
    // Silence is not reported as a failure: the remote side may have finished its update without
    // the result getting through.
    report({QStringLiteral("远程端编程器无响应!无法获取编程器状态!可与客户沟通"),
            QStringLiteral("如客户端更新数据成功,则本次操作也就成功结束!")});
    end(true);
}

void TRemoteUpdate::S_Timer2Timer()
{
    m_window.stopTimer(2);
    if (m_state.gClosing || !m_state.gRemoteSessionActive || !m_ftp)
        return;
    const int generation = m_generation;
    const net::NetResult busy = m_ftp->Size(fileName(".cbe"));
    if (stale(generation))
        return;
    if (present(busy)) {
        report({QStringLiteral("远程编程器正在更新数据,请稍等...")});
        // gRemoteWaitTicks is not reset here, so the waits for the busy mark and for the result
        // share one budget.
        m_window.armTimer(4, 2000);
        return;
    }
    ++gRemoteWaitTicks;
    // An FTP error and a missing mark both use up a tick. With a budget of 45, the 44th miss arms
    // the timer again and the 45th ends the session.
    if (budget() > gRemoteWaitTicks)
        m_window.armTimer(2, 2000);
    else
        noAnswerEnd(2);
}

void TRemoteUpdate::S_Timer4Timer()
{
    m_window.stopTimer(4);
    if (m_state.gClosing || !m_state.gRemoteSessionActive || !m_ftp)
        return;
    const int generation = m_generation;
    // Success is looked for first, so it wins if both result files exist.
    const net::NetResult ok = m_ftp->Size(fileName(".cok"));
    if (stale(generation))
        return;
    if (present(ok)) {
        report({QStringLiteral("远程客户端编程器更新数据成功!")});
        m_state.gRemoteSessionActive = false;
        end(true);
        return;
    }
    // The failure mark is asked for when the first query got an answer. After an FTP error that
    // error is reused, which saves waiting for a second time-out in the same tick.
    const net::NetResult failed = ok.ok() || ok.status == net::NetStatus::Missing
                                      ? m_ftp->Size(fileName(".cng"))
                                      : ok;
    if (stale(generation))
        return;
    if (present(failed)) {
        report({QStringLiteral("远程客户端编程器更新数据失败!")});
        end(true);  // the session flag stays: closing the window clears the files once more
        return;
    }
    ++gRemoteWaitTicks;
    if (budget() > gRemoteWaitTicks)
        m_window.armTimer(4, 2000);
    else
        noAnswerEnd(4);
}
