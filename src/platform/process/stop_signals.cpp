/*
 * The handler records the first stop signal, raises the stop flag and passes the signal on to the
 * child named through forwardStopTo. The rest of the program polls stopSignal and stopRequested at
 * its safe points, and StopHold objects count the places where it must not stop yet.
 * guardStandardStreams has to run before any file is opened.
 */
#include "platform/process/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace process {
namespace {

// Only lock-free atomics are touched by the handler.
std::atomic<int> received{0};
std::atomic<bool> requested{false};
std::atomic<pid_t> child{0};
std::atomic<int> holds{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    // errno is saved and restored because kill may change it while the interrupted code is still
    // reading it.
    const int saved = errno;
    int none = 0;
    // Swaps only from 0, so the first signal stays: SIGINT then SIGTERM leaves SIGINT recorded,
    // though each is still forwarded.
    received.compare_exchange_strong(none, signal);
    requested.store(true);
    if (const pid_t c = child.load(); c > 0) ::kill(c, signal);
    errno = saved;
}

}  // namespace

void guardStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only a failure with EBADF marks the descriptor as closed; an open one is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, since those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void installStopSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    ::sigemptyset(&stop.sa_mask);
    // SA_RESTART lets interrupted reads and waits resume instead of failing with EINTR.
    stop.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &stop, nullptr);
}

int stopSignal() {
    return received.load();
}

const std::atomic<bool>& stopRequested() {
    return requested;
}

StopHold::StopHold() {
    ++holds;
}

StopHold::~StopHold() {
    --holds;
}

bool stopsHeld() {
    return holds.load() > 0;
}

void forwardStopTo(pid_t c) {
    child.store(c);
    if (const int s = received.load(); s != 0 && c > 0) ::kill(c, s);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

void resetStopSignal() {
    received.store(0);
    requested.store(false);
    child.store(0);
}

}  // namespace process
