#include "CompletionSound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>
#include <QSoundEffect>
#include <QUrl>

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

void PlayCompletionSound(QObject *owner)
{
    if (owner == nullptr || QMediaDevices::audioOutputs().isEmpty())
        return;
    const QString name = QStringLiteral("okwav");
    auto *effect = owner->findChild<QSoundEffect *>(name, Qt::FindDirectChildrenOnly);
    if (effect == nullptr) {
        effect = new QSoundEffect(owner);
        effect->setObjectName(name);
        // Loaded in the background; a play() asked for while loading starts once it is loaded.
        effect->setSource(QUrl(QStringLiteral("qrc") + CompletionSoundResource()));
    }
    if (effect->status() == QSoundEffect::Error)
        return;
    effect->stop();
    effect->play();
}
