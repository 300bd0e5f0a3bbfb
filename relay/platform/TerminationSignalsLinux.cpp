/*
 * Turns SIGTERM and SIGINT into a normal event-loop exit through a socket pair. The handler only
 * writes one byte, which is async-signal-safe. A socket notifier on the main thread reads it and
 * calls QCoreApplication::exit(0).
 */
#include "relay/platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvane::Skyrelay::Platform
{

namespace
{
int s_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_signalPipe[0], &byte, 1);
}
} // namespace

void quitApplicationOnTermination()
{
    // A second call, or a failed socketpair, changes nothing.
    if (s_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [notifier] {
        // Disabled first so that a second signal triggers no further exit.
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const auto readBytes = ::read(s_signalPipe[1], &byte, 1);
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace Orvane::Skyrelay::Platform
