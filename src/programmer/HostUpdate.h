#pragma once
// The host software check and the programmer firmware update of the update tab. Both run on
// the user-interface thread (their downloads on a worker while the window stays alive) and end
// with the controls unlocked on every path.
#include "NetTransfer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class AppState;
class TDiskChannel;

// The host's own release number.
constexpr int kHostRelease = 28;

// Overall limits: the version file (a few lines) and the archive (up to 512 MiB) of a host
// update check, unless the caller's options give others.
constexpr long kHostVersionTimeoutMs = 60 * 1000;
constexpr long kHostArchiveTimeoutMs = 60 * 60 * 1000;

// What the update jobs need of the main window besides the log and the gauge (AppState::ui).
class IUpdateWindow {
public:
    virtual ~IUpdateWindow() = default;
    // Brings the first tab (ts1) to the front.
    virtual void showMainTab() = 0;
    // UnlockControlsAfterJob.
    virtual void unlockControls() = 0;
    // A long transfer (the archive) starts: the window shows its progress with a button that
    // cancels it through cancel; transferProgress follows it (total 0 while unknown), and
    // endTransfer takes the progress away again.
    virtual void beginTransfer(const QString &caption, const net::CancelToken &cancel) {}
    virtual void transferProgress(std::int64_t done, std::int64_t total) {}
    virtual void endTransfer() {}
};

// The host version file ("PQRSW_APP_Version.txt"), read up to its first empty line.
struct THostVersionFile {
    bool HasVersion = false;   // a "version:" line was found
    bool Readable = true;      // false: a "version:" value that is not a number
    int Release = 0;
    QString AppName;
    QString Notes;             // each line followed by a CR; cut (and so marked) at the limits
};
// The release notes shown are cut to this many lines and characters.
constexpr int kHostNotesMaxLines = 40;
constexpr int kHostNotesMaxChars = 4000;
THostVersionFile ParseHostVersionFile(const QByteArray &bytes);

// A name the server may give for the archive: a plain file name (no folder parts, no control
// characters, not "." or "..", at most 200 characters).
bool IsPlainAppName(const QString &name);

// The log line of the update jobs: text, time stamp "yyyy-mm-dd,hh:nn:ss", closing stars.
QString UpdateLogLine(const QString &text, const QString &stars = QStringLiteral("******"));

// tmr3Timer: the host software check. The version file and the archive come from the update
// server of config.
void RunHostUpdateCheck(AppState &state, IUpdateWindow &window, const net::NetConfig &config,
                        const net::TransferOptions &options = {});
