#pragma once
// A read-only view of the program's windows for scripts that drive the real program (the
// end-to-end tests). It exists only when PQRSW_TEST_PROBE names a file: every 100 ms, also
// inside modal dialogs, the file is replaced (write, rename) by a text listing the active
// window, the focused widget, every visible window and named widget with its screen geometry,
// state and text, the tabs of tab widgets, the rows of open lists and the last log lines. The
// scripts wait on it and click what it locates; they never change the program through it.
#include <QString>

class QObject;

// Starts the probe when the environment asks for it; the probe lives as long as parent.
void StartTestProbeFromEnvironment(QObject *parent);

// The text the probe writes, as of now.
QString TestProbeSnapshot();
