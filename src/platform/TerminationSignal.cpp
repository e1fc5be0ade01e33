/*
 * Carries a signal out of its handler, where few calls are allowed, to the event loop: the handler
 * writes one byte to a socket pair, and a notifier on the other end reads it and runs the
 * callback.
 */
#include "TerminationSignal.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void writeSignal(int signal)
{
    const char c = char(signal);
    // Only async-signal-safe calls here; a full pipe just drops the extra signal.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}

} // namespace

void OnTerminationSignal(QObject *context, std::function<void()> onSignal)
{
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    // One byte is read per activation; the notifier fires again while more wait.
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char c = 0;
        if (::read(g_pipe[0], &c, 1) == 1)
            onSignal();
    });
    // Handlers go in last, once the sockets they write to exist.
    struct sigaction sa {};
    sa.sa_handler = writeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

} // namespace platform
