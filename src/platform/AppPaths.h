#pragma once
// Where the program finds its files: the executable's folder, the chip databases in "chip"
// beside it (names matched without regard to case), the settings file, and a private folder
// for temporary files. Tests point everything at a temporary folder with setOverride.
#include <QString>

namespace platform {

class AppPaths {
public:
    // Folder of the running executable.
    static QString exeDir();
    // The "chip" folder beside the executable (any case of the name); the expected path when
    // it does not exist.
    static QString chipDir();
    // A file of the chip folder, found without regard to case; the expected path when missing.
    static QString chipFile(const QString &fileName);
    // system32.bck: beside the executable when that folder is writable, else in
    // $XDG_CONFIG_HOME/pqrsw/ (created on demand).
    static QString settingsFile();
    // The process's private temporary folder (created on first use, removed at exit).
    static QString tempDir();
    // A new, unpredictable file name inside tempDir() ending in suffix; the file is created empty.
    static QString newTempFile(const QString &suffix = QString());

    // Tests: take exeDir (and so chip/, settings) from dir; an empty dir restores the real one.
    static void setExeDirOverride(const QString &dir);
    // Tests: force the settings file's folder.
    static void setSettingsDirOverride(const QString &dir);

    // Finds name in folder without regard to case; empty when absent.
    static QString findNoCase(const QString &folder, const QString &name);
};

} // namespace platform
