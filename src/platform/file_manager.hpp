#pragma once
// Showing files in the desktop's file manager and opening the firewall settings tool.
// Neither waits for the program it starts.
#include <expected>
#include <filesystem>
#include <string>

namespace ovra::platform {

class FileManager {
 public:
  // Shows file selected in its folder: through org.freedesktop.FileManager1.ShowItems on
  // the session bus when a file manager serves (or can be activated for) that name,
  // else opens the file's folder with xdg-open. The call does not wait for the file
  // manager. The error is a cause text (system error text form).
  static std::expected<void, std::string> show_item(const std::filesystem::path& file);
};

// Starts the desktop's firewall settings tool (firewall-config, else gufw) detached.
// The error is a cause text: the system error of the start, or the text saying that
// no such tool is installed.
std::expected<void, std::string> open_firewall_settings();

// "file://" followed by the absolute path with every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

}  // namespace ovra::platform
