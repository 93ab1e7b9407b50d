#pragma once
// What the shell does with a file that a page downloads: which downloads may go ahead,
// the file name made safe, and the file saved into the user's download folder under the
// first free form of that name, readable by the user only, never over an existing file.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::shell {

// The name a download gets when nothing usable is left of the one it suggests.
inline constexpr std::string_view kFallbackDownloadName = "download";

// Whether a download may go ahead: only one that our own page starts from its own data,
// a blob: address of the page origin or a data: address, while the view shows a page of
// that origin. Anything else (an outside address, a page of the origin itself) is refused.
bool download_allowed(std::string_view page_uri, std::string_view request_uri);

// The suggested name as a plain file name: invalid UTF-8 is repaired to U+FFFD; control
// characters (U+0000 to U+001F, U+007F to U+009F) are dropped; path separators ("/",
// "\") become "_"; surrounding blanks and leading dots go; a name longer than 200 bytes
// is cut at a character boundary (its extension kept when short). An empty result is
// kFallbackDownloadName.
std::string safe_download_name(std::string_view suggested);

// The n-th other form of a name, as file managers number copies: "id_ed25519 (1)",
// "key (2).pem" (the number goes before the last extension). n = 0 is the name itself.
std::string numbered_download_name(std::string_view name, unsigned n);

// Saves `bytes` in `folder` (made, with mode 0700, when missing) under the first free form
// of the safe form of `suggested`: created exclusively with mode 0600, so an existing file
// or link is never written. Returns the file's path, or a text naming what failed.
std::expected<std::filesystem::path, std::string> save_download(const std::filesystem::path& folder,
                                                                std::string_view suggested,
                                                                std::string_view bytes);

}  // namespace ovra::shell
