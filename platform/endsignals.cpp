// The end signals through a pipe.
#include "platform/endsignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace plat {

namespace {

// Carries signals out of the handler as single bytes in one process-wide pipe, which TakeEndSignal
// empties one byte per call. WatchEndSignals makes the pipe before it installs the handler, so
// Caught has a descriptor to write to.
int g_pipe[2] = {-1, -1};

void Caught(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to end.
    if (write(g_pipe[1], &number, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

int WatchEndSignals() {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = Caught;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
    return g_pipe[0];
}

int TakeEndSignal() {
    if (g_pipe[0] < 0) return 0;
    unsigned char number = 0;
    return read(g_pipe[0], &number, 1) == 1 ? number : 0;
}

}  // namespace plat
