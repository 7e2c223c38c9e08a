#pragma once
// The per-user settings store that all programs of the product share: text values
// addressed by (application, section, key).
//
// On Linux the store is a folder of INI files, one per application:
//   <root>/<application>.ini      with   [section]  key=value
// where <root> is $XDG_CONFIG_HOME/Fendral (default ~/.config/Fendral). Files are UTF-8;
// values are taken literally (no escapes, no quotes, surrounding blanks trimmed) so that
// Windows-style paths with backslashes read back exactly; lines starting with ';' or '#'
// are comments. Application, section and key names compare without regard to ASCII
// letter case, as the registry that the store stands in for does.
//
// The store is only read; this program never writes it.

#include <filesystem>
#include <string>

namespace store {

class SettingsStore {
  public:
    explicit SettingsStore(std::filesystem::path root);

    // $XDG_CONFIG_HOME/Fendral, or ~/.config/Fendral when XDG_CONFIG_HOME is unset.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return root_; }

    // The stored value, or `defaultValue` when the application, section or key is missing
    // or cannot be read. An application name that is not a plain file name (empty, "." or
    // "..", or holding a path separator) names no application: it cannot lead the read out
    // of the store's folder.
    [[nodiscard]] std::string read(const std::string& application, const std::string& section,
                                   const std::string& key, const std::string& defaultValue) const;

  private:
    std::filesystem::path root_;
};

}  // namespace store
