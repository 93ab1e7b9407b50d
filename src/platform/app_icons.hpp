#pragma once
// The desktop's icon of an executable file, as a PNG image.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ovra::platform {

// The icon of the executable `file` at `size` by `size` pixels as PNG bytes (RGBA, an
// image without alpha made fully opaque): the icon of the desktop entry whose Exec names
// the file (an absolute Exec, or one found through PATH, compared after resolving links),
// else the icon theme's generic executable icon. Nothing when the theme has no such icon
// at all. Errors: "could not read the icon's colour bitmap", "PNG encode failed: " + the
// encoder's text. Blocking; safe to call from several threads at once.
std::expected<std::optional<std::string>, std::string> executable_icon_png(const std::filesystem::path& file,
                                                                           int size);

}  // namespace ovra::platform
