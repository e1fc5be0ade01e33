// The window starts without Qt Multimedia: the chime's player module, and the audio libraries
// below it, are loaded when a job first ends.
#include "mainwindow/CompletionSound.h"

#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

namespace {

bool multimediaLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt6Multimedia.so");
}

} // namespace

TEST(SoundModule, QtMultimediaIsLoadedWhenTheChimeFirstPlays)
{
    EXPECT_FALSE(multimediaLoaded());
    QObject owner;
    PlayCompletionSound(&owner);
    EXPECT_TRUE(multimediaLoaded());
    PlayCompletionSound(&owner);  // the module is kept
}
