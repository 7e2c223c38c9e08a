#pragma once
// The program's version. There is one for every program of the project: the top-level
// CMakeLists passes project(... VERSION) to each of them as the compile definition
// TARNWICK_VERSION. A file compiled outside that build reports "dev".

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "dev"
#endif

namespace common {

// The version as "major.minor.patch" (ASCII), e.g. "1.1.0".
[[nodiscard]] constexpr const char* programVersion() {
    return TARNWICK_VERSION;
}

}  // namespace common
