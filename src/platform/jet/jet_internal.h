#pragma once
// Shared between the reader's source files only.

#include <string>

#include "platform/jet/jet_reader.h"

namespace jetfile {

// The last part of a path, for messages.
std::string baseName(const std::string& path);

}  // namespace jetfile
