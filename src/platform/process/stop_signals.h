#pragma once
// How the window-less runs (the pass, and the second stage) meet the signals that ask a
// program to stop, and the standard streams they start with. Standard library and POSIX
// only.
//
// SIGTERM, SIGINT and SIGHUP do not end the process where it stands: the handler only
// notes the signal (stopSignal) and passes it on to the child being waited for (the
// second stage), and the pass stops at its next safe point — between two steps or rows,
// or through the archiver's cancel flag (stopRequested) — so that the work in progress is
// left as a failure leaves it, the stop is logged, and the process ends with 128 + the
// signal's number. SIGPIPE is ignored: a closed pipe becomes a write error the program
// reports, not a silent death.

#include <sys/types.h>

#include <atomic>

namespace process {

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed, so that the first
// files the program opens never take their place (progress written into a lock file).
// Call first in main.
void guardStandardStreams();

// Ignores SIGPIPE, and installs the handlers of SIGTERM, SIGINT and SIGHUP.
void installStopSignals();

// The first stop signal received (0: none yet).
[[nodiscard]] int stopSignal();

// True once a stop signal was received; for a worker's cancel flag.
[[nodiscard]] const std::atomic<bool>& stopRequested();

// While one is alive the current point is not a safe one to stop at (a worker is cancelling
// through stopRequested and must be waited for): stopsHeld() is true.
class StopHold {
  public:
    StopHold();
    ~StopHold();
    StopHold(const StopHold&) = delete;
    StopHold& operator=(const StopHold&) = delete;
};
[[nodiscard]] bool stopsHeld();

// The child a stop signal is passed on to (0: none). A signal received before the child
// was named is passed on at once.
void forwardStopTo(pid_t child);

// The signal's short name: "SIGTERM".
[[nodiscard]] const char* signalName(int signal);

// For tests: forgets a received signal.
void resetStopSignal();

}  // namespace process
