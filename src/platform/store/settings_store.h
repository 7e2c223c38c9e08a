#pragma once
// The settings store that all programs of the product share: text values addressed by
// (application, section, key).
//
// On Linux the store is a folder of INI files, one per application:
//   <root>/<application>.ini      with   [section]  key=value
// Folders are searched in order, the first that holds a key giving its value: the user's
// own, $XDG_CONFIG_HOME/Fendral (default $HOME/.config/Fendral), then the site's, each
// folder of $XDG_CONFIG_DIRS followed by /Fendral (default /etc/xdg/Fendral), so an admin
// can set an installation once for every account and a user still override one key.
//
// Files are read once each, whole (up to kMaxFileBytes), and decoded as the product's
// Windows programs write them: UTF-16 with a byte-order mark, UTF-8 (with or without a
// BOM), or CP932 when the bytes are not valid UTF-8. Lines end in LF or CR LF. Values are
// taken literally (no escapes, no quotes, surrounding blanks trimmed) so that Windows-style
// paths with backslashes read back exactly; lines starting with ';' or '#' are comments.
// Application, section and key names compare without regard to ASCII letter case, as the
// registry that the store stands in for does.
//
// What cannot be read as stored is never taken for a missing key silently: the first such
// problem is kept (problem()), naming the file, and the caller refuses to work with it.
// The store is only read; this program never writes it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace store {

// Why the settings cannot be read as stored.
struct Problem {
    enum class Kind {
        None,
        NoUserFolder,  // neither XDG_CONFIG_HOME nor HOME is set: no folder of the user's
        Unreadable,    // a settings file that exists cannot be read (`err`)
        TooBig,        // a settings file beyond kMaxFileBytes (`bytes`)
        BadEncoding,   // neither UTF-8 nor CP932, or a UTF-16 file that does not decode
        BadValue,      // a value holding a control character (`line`, `key`)
    };
    Kind kind = Kind::None;
    std::filesystem::path file;
    int err = 0;
    std::uintmax_t bytes = 0;
    int line = 0;
    std::string key;
    explicit operator bool() const { return kind != Kind::None; }
};

class SettingsStore {
  public:
    static constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

    // The store in `root` (the user's folder; empty: there is none, a problem), then in
    // each of `siteRoots`.
    explicit SettingsStore(std::filesystem::path root,
                           std::vector<std::filesystem::path> siteRoots = {});

    // $XDG_CONFIG_HOME/Fendral, or $HOME/.config/Fendral when XDG_CONFIG_HOME is unset or
    // not absolute; empty when there is neither (never the current folder).
    static std::filesystem::path defaultRoot();
    // Each absolute folder of $XDG_CONFIG_DIRS (default /etc/xdg) followed by /Fendral.
    static std::vector<std::filesystem::path> siteRoots();

    const std::filesystem::path& root() const { return root_; }
    // Every folder searched, in order.
    std::vector<std::filesystem::path> roots() const;

    // The stored value, or `defaultValue` when no folder holds the application, section
    // or key (or the application's file has a problem). An application name that is not a
    // plain file name (empty, "." or "..", or holding a path separator) names no
    // application: it cannot lead the read out of the store's folders.
    [[nodiscard]] std::string read(const std::string& application, const std::string& section,
                                   const std::string& key, const std::string& defaultValue) const;
    // The settings file that gave `key`'s value; empty when the default was used.
    [[nodiscard]] std::filesystem::path sourceOf(const std::string& application,
                                                 const std::string& section,
                                                 const std::string& key) const;

    // The first problem met by the reads so far (and the missing user folder).
    const Problem& problem() const { return problem_; }

    // One settings file as read: (lower-case section, lower-case key) -> value.
    struct Parsed {
        std::filesystem::path file;
        std::map<std::pair<std::string, std::string>, std::string> values;
    };

  private:
    const std::vector<Parsed>& filesOf(const std::string& application) const;

    std::filesystem::path root_;
    std::vector<std::filesystem::path> siteRoots_;
    mutable std::map<std::string, std::vector<Parsed>> cache_;  // by lower-case application
    mutable Problem problem_;
};

}  // namespace store
