#pragma once
// Opening a file that the program reads as data (data files, workbooks): only a regular file
// is read. A FIFO, a device or a folder is refused at once (opening never waits for a writer),
// and so is a file larger than the most its format can hold, before anything is read.
#include <QString>

#include <cstdint>

class QFile;

namespace platform {

// Opens path into file (read only). On failure returns false and sets reason to the system's
// reason, "Not a regular file", or "The file is too large for <kind> (<n> bytes; at most
// <max>)". maxSize 0: no limit.
bool openRegularFile(QFile &file, const QString &path, std::uint64_t maxSize, const QString &kind,
                     QString &reason);

} // namespace platform
