#pragma once
// A temporary folder that is removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path() / name
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes `bytes` to `file` (creating parent folders).
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// Reads the whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

}  // namespace testing_support
