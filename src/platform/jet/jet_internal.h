#pragma once
// Shared between the reader's source files only.

#include <string>

#include "platform/jet/jet_reader.h"

namespace jet {

// The last part of a path, for messages.
std::string baseName(const std::string& path);

}  // namespace jet
