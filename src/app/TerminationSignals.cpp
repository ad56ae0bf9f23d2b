/*
 * Carries the three termination signals from the signal handler to the window thread over a local
 * socket pair. The handler writes one byte to one end. A QSocketNotifier on the other end reads
 * that byte in the event loop and emits received(), so slots never run inside the handler. The
 * handlers are installed only once the pair exists, and the destructor restores the default
 * actions.
 */
#include "app/TerminationSignals.h"

#include "channel/ProgramClosing.h"

#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Shared with the handler, which can reach nothing else. [0] is written by the handler and [1] is
// watched by the notifier; -1 means closed or never opened.
int g_wakeFds[2] = {-1, -1};

void onSignal(int) {
    ProgramClosing::begin();
    const char byte = 1;
    // Nothing else may be done in a signal handler; a full pipe means a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(g_wakeFds[0], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Without the pair, no handler is installed and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_wakeFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_wakeFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_wakeFds[1], &byte, 1);
        emit received();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // Defaults come back before the descriptors close, so a late signal cannot write to a closed
    // or reused descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
