#include "AtomicSave.h"

#include "PlatformError.h"

#include <QSaveFile>

namespace platform {

void atomicWriteFile(const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw EPlatformError(QStringLiteral("Cannot create file \"%1\": %2").arg(path, f.errorString()));
    if (f.write(data) != data.size()) {
        const QString why = f.errorString();
        f.cancelWriting();
        throw EPlatformError(QStringLiteral("Cannot write file \"%1\": %2").arg(path, why));
    }
    if (!f.commit())
        throw EPlatformError(QStringLiteral("Cannot save file \"%1\": %2").arg(path, f.errorString()));
}

} // namespace platform
