#pragma once
// The file-attribute component: set FileName, read LastWriteTime as text in the
// component's form, e.g. "2024年4月17日 9:05:07" (local time; month, day and hour without
// leading zeros, minutes and seconds with two digits).

#include <string>

namespace files {

class FileAttr {
  public:
    virtual ~FileAttr() = default;
    virtual void setFileName(const std::string& path) { fileName_ = path; }
    const std::string& fileName() const { return fileName_; }
    // The last-write time of FileName, or "" when the file cannot be examined.
    virtual std::string lastWriteTime() const;

  private:
    std::string fileName_;
};

// The component's text for a time given as seconds since the epoch, in local time.
[[nodiscard]] std::string formatLocalTime(long long secondsSinceEpoch);

}  // namespace files
