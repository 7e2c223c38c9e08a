#pragma once
// A stdio stream in memory (a temporary file) whose text can be read back: for code that
// writes to a FILE* (progress and summaries of the runs without a window).

#include <cstdio>
#include <string>

namespace testing_support {

struct CapturedStream {
    std::FILE* file = std::tmpfile();
    CapturedStream() = default;
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    ~CapturedStream() { std::fclose(file); }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
        return s;
    }
};

}  // namespace testing_support
