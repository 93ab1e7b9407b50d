// Process-wide logging: one level filter (Info), standard output and the log file
// "Ovra.log" in the log folder, limited to 40000 bytes with keep-one rotation, lines in
// UTC: "[date][time][target][LEVEL] message\n". Records raised before `install_logging`
// are dropped. The log folder is private (0700) and its file 0600: it holds prompt
// payloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace ovra::logging {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::uintmax_t kFileLimit = 40000;

std::string_view level_name(Level level);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n" for a UTC time.
std::string format_line(std::time_t utc_seconds, std::string_view target, Level level,
                        std::string_view message);

// One file output: its own open file, byte count, lock and pending bytes.
class FileOutput {
 public:
  // `write_call` is the file's write; tests put a fault-injecting double in its place.
  explicit FileOutput(std::filesystem::path path, platform::WriteCall write_call = platform::system_write());
  ~FileOutput();
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Opens (creating, 0600) the file for appending; rotates when it already holds the limit.
  std::expected<void, std::string> open_at_setup();
  // Writes one line (already ending in a line feed). On failure the bytes not yet in
  // the file stay pending and go out before the next line; bytes already written are
  // never written twice.
  std::expected<void, std::string> write(std::string_view line);

  const std::filesystem::path& path() const { return path_; }
  std::uintmax_t byte_count() const;

 private:
  std::expected<void, std::string> open_locked();
  std::expected<void, std::string> rotate_locked();

  std::filesystem::path path_;
  platform::WriteCall write_call_;
  mutable std::mutex mu_;
  platform::AppendFile file_;
  std::uintmax_t count_ = 0;
  std::string pending_;
};

// The log folder: the Local AppData stand-in ($XDG_DATA_HOME, else ~/.local/share),
// then the application identifier, then "logs".
std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier);

// The file outputs' names: the package name and "ovra". On the product's own platform
// file names ignore letter case, so two names that differ only in case are one file,
// written once: "Ovra" and "ovra" give the one file "Ovra.log".
std::vector<std::string> log_file_names(std::string_view package_name);

// Installs the process-wide logger (stdout and one file output per distinct name of
// log_file_names in `folder`) and raises the maximum level to Info. Creates the folder
// and its missing parents 0700 and makes the folder itself private. Errors name what
// could not be done.
std::expected<void, std::string> install_logging(const std::filesystem::path& folder,
                                                 std::string_view package_name);

// True when a record at this level passes the installed filter (one comparison).
bool enabled(Level level);

// Writes one record to every output. Failures go to stderr ("Error performing logging. ...").
void write(Level level, std::string_view target, std::string_view message);

// Makes the spdlog logger `name` write its records into this logging with `name` as the
// record's target ("app_lib" also becomes spdlog's default logger).
void route_spdlog_logger(std::string_view name);

// Test seam: drops the installed logger (the maximum level returns to Off).
void reset_for_tests();

}  // namespace ovra::logging

#define OVRA_LOG(level, target, ...)                                                                        \
  do {                                                                                                      \
    if (::ovra::logging::enabled(level)) ::ovra::logging::write(level, target, ::std::string(__VA_ARGS__)); \
  } while (0)
#define OVRA_ERROR(target, ...) OVRA_LOG(::ovra::logging::Level::Error, target, __VA_ARGS__)
#define OVRA_WARN(target, ...) OVRA_LOG(::ovra::logging::Level::Warn, target, __VA_ARGS__)
#define OVRA_INFO(target, ...) OVRA_LOG(::ovra::logging::Level::Info, target, __VA_ARGS__)
#define OVRA_DEBUG(target, ...) OVRA_LOG(::ovra::logging::Level::Debug, target, __VA_ARGS__)
