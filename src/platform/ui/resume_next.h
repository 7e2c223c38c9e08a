#pragma once
// The one place where the program lets a step fail silently.
//
// The screen, the settings load, the archive engine and the tidy-up skip a step that
// fails at run time and go on with the next one; they report only the conditions they
// name themselves. File-system steps use the std::error_code forms and need no help;
// a step that can throw is wrapped in skipOnError so a reader sees at a glance which
// failures are passed over on purpose.

#include <exception>

namespace ui {

template <typename Step>
void skipOnError(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
        // Deliberately ignored: this step may fail without stopping the ones after it.
    }
}

}  // namespace ui
