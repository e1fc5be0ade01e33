#include "CompletionSound.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QObject>
#include <QStringList>

// The resource is linked from a static library: register it explicitly (outside any namespace,
// as the registration function is a global one).
static void registerResource()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(okwav);
        return true;
    }();
    (void)once;
}

QString CompletionSoundResource()
{
    registerResource();
    return QStringLiteral(":/okwav");
}

namespace {

using PlayFunction = void (*)(QObject *owner, const QString &resource);

// The player module (pqrsw_sound, beside the program; in the build tree for the tests), loaded
// the first time it is asked for and kept; nullptr when it can not be loaded.
PlayFunction player()
{
    static const PlayFunction play = []() -> PlayFunction {
        QStringList dirs{QCoreApplication::applicationDirPath()};
#ifdef PQRSW_SOUND_MODULE_DIR
        dirs << QStringLiteral(PQRSW_SOUND_MODULE_DIR);
#endif
        for (const QString &dir : dirs) {
            QLibrary module(dir + QStringLiteral("/pqrsw_sound"));
            if (auto f = reinterpret_cast<PlayFunction>(module.resolve("pqrswPlayCompletionSound")))
                return f;
        }
        return nullptr;
    }();
    return play;
}

} // namespace

void PlayCompletionSound(QObject *owner)
{
    if (owner == nullptr)
        return;
    if (PlayFunction play = player())
        play(owner, CompletionSoundResource());
}
