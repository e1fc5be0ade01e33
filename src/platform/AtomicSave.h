#pragma once
// Saving a file that holds user data: the bytes go to a temporary file in the same folder,
// are flushed, and replace the old file by a rename. A failure leaves the old file intact and
// raises EPlatformError with a message naming the file.
#include <QByteArray>
#include <QString>

namespace platform {

void atomicWriteFile(const QString &path, const QByteArray &data);

} // namespace platform
