#pragma once
// SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C in a terminal) turned into a call on the
// event loop, so the program closes as if its window were closed and saves its settings.
#include <functional>

class QObject;

namespace platform {

// Calls onSignal (once per signal) on the thread of context's event loop. Install once.
void OnTerminationSignal(QObject *context, std::function<void()> onSignal);

} // namespace platform
