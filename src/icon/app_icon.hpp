#pragma once
// Application icons (the work behind app_icon; join failure text "icon task failed: ").
// The icon of an executable comes from the desktop entry whose Exec names the file and
// the icon theme; an executable without an entry gets the theme's generic executable
// icon. Answers are PNG data URLs, kept in ICON_CACHE for the life of the process.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/poison_mutex.hpp"

namespace ovra::icon {

// Path text (as received, case kept) -> data URL, or nothing for "has no icon".
struct IconCache {
  platform::PoisonMutex lock;
  std::unordered_map<std::string, std::optional<std::string>> entries;  // guarded by lock
};
extern IconCache ICON_CACHE;

// Pixel edge of the icons handed out (the size of a shell's large icon).
inline constexpr int kIconSize = 32;

// After ASCII lower-casing: exactly "\\kernel\system", or beginning "ovra:" or
// "session:". Paths shorter than 5 characters never are.
bool is_pseudo_path(std::string_view path);

// The error of a path that holds a NUL character (file names cannot, and the path would
// otherwise be cut there): such a path is refused, never looked up.
inline constexpr const char* kNulInPath = "path contains a NUL character";

// app_icon {path}: the data URL ("data:image/png;base64,..."), nothing when the path has
// no icon, or an error text (kNulInPath, "icon cache poisoned", "could not read the icon's
// colour bitmap", "PNG encode failed: " + encoder text). A pseudo-path answers nothing at once
// and is not cached; so does a file that exists but has no icon this time (logged at
// Warn, asked again next time). A path that does not exist is remembered as no icon.
// Blocking.
std::expected<std::optional<std::string>, std::string> extract_icon_data_url(const std::string& path);

}  // namespace ovra::icon
