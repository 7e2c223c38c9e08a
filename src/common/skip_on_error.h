#pragma once
// The one place where the program lets a step fail silently.
//
// The screen, the settings load, the archive engine, the tidy-up and the data access
// layer's recordset open each let certain steps fail without stopping the ones after them
// (the failures that matter are reported where they happen, or show later in the state).
// Every such step is wrapped in skipOnError, so a reader sees at a glance which failures
// are passed over on purpose. File-system steps use the engine's file-system seam and its
// Status values instead.
//
// Only std::exception is caught: ending the program at once is never an exception of that
// kind and always passes through.

#include <exception>

namespace common {

// Runs `step`; returns false when it threw (the failure is then deliberately ignored).
template <typename Step>
bool skipOnError(Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;  // skipped on purpose: this step may fail without stopping the next
    }
}

}  // namespace common
