#pragma once
// How a data-file open routine ended. Zero is the routine's false (nothing opened); the other
// two are its true, so a caller that only asks whether the file was opened still can.
#include <QFileInfo>
#include <QString>

enum TOpenResult : int {
    // The file does not exist, or the start-address dialog was cancelled.
    kNotOpened = 0,
    // The whole file was imported: the region's data, used length, checksum, path and labels
    // are the file's.
    kImported = 1,
    // The file was opened but not imported whole (a record failed: address, checksum or
    // format; a file without data; a file of no known kind). The message was shown; what was
    // read before the failure is shown with its used length and checksum, and the region's file
    // path and path label keep what they named before.
    kImportFailed = 2,
    // The file was larger than the region (or than the room after a merged file's start): what
    // fits was imported and the rest cut off, as the message shown says. The region's data,
    // used length, checksum and path are the file's, cut.
    kImportCut = 3,
};

// Whether the region holds the file's data after the open (whole, or cut to the region).
inline bool DataTaken(TOpenResult result)
{
    return result == kImported || result == kImportCut;
}

// Whether a routine's result is reported to the user as a failed open ("文件打开失败!"): nothing
// was opened and the file is not there to open. The only other way to open nothing is the
// user's Cancel in the start-address dialog, which is the user's choice, not a failure.
inline bool OpenFailed(TOpenResult result, const QString &fileName)
{
    if (result != kNotOpened)
        return false;
    const QFileInfo info(fileName);
    return !info.exists() || info.isDir();
}
