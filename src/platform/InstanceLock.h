#pragma once
// One running program per settings file. Two programs on the same settings would each save
// theirs at exit, the later one silently overwriting the other's; the second program is told
// and stops before it reads anything. The folder that holds the settings file is locked
// (flock on the folder itself: nothing is created, and the kernel drops the lock of a program
// that ended, however it ended, so a crash never blocks the next start). A folder that cannot
// be locked (gone, a file system without locks) does not stop the program: it runs as before.
#include <QString>

#include <memory>

namespace platform {

class InstanceLock {
public:
    enum class State {
        Held,         // this program holds the folder
        HeldElsewhere, // another running program holds it
        NotLockable,  // the folder cannot be locked; nothing is held
    };
    // Tries once, without waiting.
    explicit InstanceLock(const QString &settingsFile);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    State state() const { return m_state; }
    QString folder() const { return m_folder; }

private:
    int m_fd = -1;
    State m_state = State::NotLockable;
    QString m_folder;
};

// The box of a second program on the same settings file.
QString SecondInstanceMessage(const QString &settingsFile);

// The start of the program: the lock of settingsFile's folder, or (another program holds it)
// nullptr after the box that says so.
std::unique_ptr<InstanceLock> ClaimSettingsFolder(const QString &settingsFile);

} // namespace platform
