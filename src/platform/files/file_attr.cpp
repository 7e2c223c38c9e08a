/*
 * Turns a file's modification time into the component's local-time text. lastWriteTime stats
 * FileName and passes the seconds to formatLocalTime. An empty name, a failed stat or a failed
 * localtime_r gives an empty string.
 */
#include "platform/files/file_attr.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace files {

std::string formatLocalTime(long long secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d年%d月%d日 %d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string FileAttr::lastWriteTime() const {
    struct stat st {};
    if (fileName_.empty() || ::stat(fileName_.c_str(), &st) != 0) return {};
    return formatLocalTime(st.st_mtim.tv_sec);
}

}  // namespace files
