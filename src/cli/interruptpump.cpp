/*
 * Turns SIGINT and SIGTERM into a flag that stays set and a byte in a pipe that wakes a waiting
 * ppoll. A signal handler gets no object, so this state is at file scope. The constructor opens
 * the pipe before installing the handler, and the destructor restores the old actions before
 * closing it, so the handler finds the pipe in place.
 */
#include "cli/interruptpump.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "core/timelywakeups.h"

namespace cli {

namespace {

volatile std::sig_atomic_t g_signals = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

extern "C" void onSignal(int signal) {
    const int saved = errno;
    // Either signal counts as the second one: SIGTERM after SIGINT also ends the program.
    const bool again = g_signals != 0;
    g_signals = 1;
    if (again) {
        // The second one: whatever hangs, end now.
        std::signal(signal, SIG_DFL);
        // The signal is blocked while its own handler runs, so the raised one is delivered on
        // return and then meets the default action.
        std::raise(signal);
    }
    const char byte = 1;
    // The pipe does not block, so a full one drops the byte; the bytes already in it wake the wait
    // just as well. errno is restored because the handler may interrupt code about to read it.
    [[maybe_unused]] const auto written = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

InterruptPump::InterruptPump() {
    // A dwell ends on a timer, as the console's and the server's waiting threads ask for.
    core::askForFineTimerSlack();
    // A descriptor of -1 marks a missing pipe, which drain(), the wait and the destructor skip.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    g_signals = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

InterruptPump::~InterruptPump() {
    handOver();
    for (int& fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

core::EventPump::Clock::time_point InterruptPump::now() const {
    return Clock::now();
}

void InterruptPump::drain() {
    char buffer[64];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

void InterruptPump::processPendingEvents() {
    drain();
}

void InterruptPump::waitForEventsUntil(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    // The flag is tested as well as the pipe, since an earlier drain() may have taken the signal's
    // byte and later waits must still end at once.
    if (left <= Clock::duration::zero() || interrupted()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Whole seconds and the remainder go in separately: 1.5 s gives 1 and 500000000.
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    pollfd wake{g_pipe[0], POLLIN, 0};
    // An interrupted ppoll returns early; the caller re-checks the clock and the flag.
    ppoll(&wake, g_pipe[0] >= 0 ? 1 : 0, &timeout, nullptr);
    drain();
}

bool InterruptPump::interrupted() const {
    return g_signals > 0;
}

void InterruptPump::handOver() {
    // May run twice, by an explicit call and again in the destructor; both put back the same saved
    // actions. The flag and the pipe are left alone.
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

}  // namespace cli
