#pragma once
// Per-user folders, private folders and the program's own path.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::platform {

// The per-user application data folder (the log folder's base): $XDG_DATA_HOME when it
// is an absolute path, else $HOME/.local/share (HOME from the password database when
// the variable is unset). Error: a short text when no home folder can be found.
std::expected<std::filesystem::path, std::string> local_app_data();

// The settings store's base folder: $LOCALAPPDATA when set, else local_app_data().
// Fails with "no LOCALAPPDATA" when nothing resolves, or when the variable is set but
// empty or not valid UTF-8.
std::expected<std::filesystem::path, std::string> localappdata_folder();

// The per-user configuration folder: $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::expected<std::filesystem::path, std::string> config_home();

// The folder for temporary files: $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_folder();

// Creates path and every missing parent with mode 0700 (an existing folder is no error;
// the mode of existing folders is left alone). Returns the errno of the failing mkdir.
std::expected<void, int> create_private_folders(const std::filesystem::path& path);

// create_private_folders, then the folder itself is made private: when this user owns
// it and it grants any access to group or others (made by an older version, or by
// hand), its mode becomes 0700. Parents that already existed are left alone.
std::expected<void, int> create_private_folder(const std::filesystem::path& path);

// The full path of the running program (/proc/self/exe), or the errno.
std::expected<std::filesystem::path, int> own_executable();

// The first executable file called name in the folders of $PATH, or nothing.
std::expected<std::filesystem::path, int> find_in_path(const std::string& name);

}  // namespace ovra::platform
