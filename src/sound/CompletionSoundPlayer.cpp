// The chime's player, a module of its own: Qt Multimedia and the audio libraries below it are
// loaded by the window only when a job first ends (see src/mainwindow/CompletionSound.cpp).
#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>
#include <QSoundEffect>
#include <QString>
#include <QUrl>

extern "C" Q_DECL_EXPORT void pqrswPlayCompletionSound(QObject *owner, const QString &resource)
{
    if (owner == nullptr || QMediaDevices::audioOutputs().isEmpty())
        return;
    const QString name = QStringLiteral("okwav");
    auto *effect = owner->findChild<QSoundEffect *>(name, Qt::FindDirectChildrenOnly);
    if (effect == nullptr) {
        effect = new QSoundEffect(owner);
        effect->setObjectName(name);
        // Loaded in the background; a play() asked for while loading starts once it is loaded.
        effect->setSource(QUrl(QStringLiteral("qrc") + resource));
    }
    if (effect->status() == QSoundEffect::Error)
        return;
    effect->stop();
    effect->play();
}
