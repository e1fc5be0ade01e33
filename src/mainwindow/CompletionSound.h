// The short chime played when a job has ended.
#pragma once

#include <QString>

class QObject;

// The chime's resource (a 16-bit PCM wave made with the program's build).
QString CompletionSoundResource();

// Starts the chime on the default audio output and returns at once; the player lives as a child
// of `owner`. With no audio output (or a sound that cannot be played) nothing happens and nothing
// is reported: the chime is a courtesy, never part of the job's result.
void PlayCompletionSound(QObject *owner);
