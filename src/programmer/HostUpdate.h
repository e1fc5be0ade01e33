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

// What the update jobs need of the main window besides the log and the gauge (AppState::ui).
class IUpdateWindow {
public:
    virtual ~IUpdateWindow() = default;
    // Brings the first tab (ts1) to the front.
    virtual void showMainTab() = 0;
    // UnlockControlsAfterJob.
    virtual void unlockControls() = 0;
};

// The host version file ("PQRSW_APP_Version.txt"), read up to its first empty line.
struct THostVersionFile {
    bool HasVersion = false;   // a "version:" line was found
    bool Readable = true;      // false: a "version:" value that is not a number
    int Release = 0;
    QString AppName;
    QString Notes;             // each line followed by a CR
};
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
