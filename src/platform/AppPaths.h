#pragma once
// Where the program finds its files: the executable's folder, the chip databases in "chip"
// beside it (names matched without regard to case), the settings file, and a private folder
// for temporary files. Tests point everything at a temporary folder with setOverride.
#include <QString>

namespace platform {

class AppPaths {
public:
    // Folder of the running executable (no trailing separator).
    static QString exeDir();
    // The "chip" folder beside the executable (any case of the name); the expected path when
    // it does not exist.
    static QString chipDir();
    // A file of the chip folder, found without regard to case; the expected path when missing.
    static QString chipFile(const QString &fileName);
    // system32.bck: beside the executable when that folder is writable, else in
    // $XDG_CONFIG_HOME/pqrsw/ (created on demand; a system32.bck shipped beside the executable
    // is copied there the first time, so its settings are not lost).
    static QString settingsFile();
    // The process's private temporary folder (created on first use, owner-only, removed at
    // exit). Raises EPlatformError when it cannot be made.
    static QString tempDir();
    // A new, unpredictable file name inside tempDir() ending in suffix; the file is created empty,
    // readable and writable by the owner only. Raises EPlatformError when it cannot be made.
    static QString newTempFile(const QString &suffix = QString());

    // Tests: take exeDir (and so chip/, settings) from dir; an empty dir restores the real one.
    static void setExeDirOverride(const QString &dir);
    // Tests: force the settings file's folder.
    static void setSettingsDirOverride(const QString &dir);

    // Finds name in folder without regard to case (an exact match first); the full path, or
    // empty when absent. A name with '/' is resolved part by part.
    static QString findNoCase(const QString &folder, const QString &name);
};

} // namespace platform
