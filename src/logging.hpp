// Process-wide logging: one level filter (Info), three outputs (standard output and
// two files in the log folder), each file limited to 40000 bytes with keep-one
// rotation, lines in UTC: "[date][time][target][LEVEL] message\n".
// Records raised before `install_logging` are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
  explicit FileOutput(std::filesystem::path path);
  ~FileOutput();
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Opens (creating) the file for appending; rotates when it already holds the limit.
  std::expected<void, std::string> open_at_setup();
  // Writes one line (already ending in a line feed); on failure the bytes stay pending.
  std::expected<void, std::string> write(std::string_view line);

  const std::filesystem::path& path() const { return path_; }
  std::uintmax_t byte_count() const;

 private:
  std::expected<void, std::string> open_locked();
  std::expected<void, std::string> rotate_locked();

  std::filesystem::path path_;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::uintmax_t count_ = 0;
  std::string pending_;
};

// The log folder: the Local AppData stand-in ($XDG_DATA_HOME, else ~/.local/share),
// then the application identifier, then "logs".
std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier);

// Installs the process-wide logger (stdout, <folder>/<package>.log, <folder>/ovra.log)
// and raises the maximum level to Info. Errors name what could not be done.
std::expected<void, std::string> install_logging(const std::filesystem::path& folder,
                                                 std::string_view package_name);

// True when a record at this level passes the installed filter (one comparison).
bool enabled(Level level);

// Writes one record to every output. Failures go to stderr ("Error performing logging. ...").
void write(Level level, std::string_view target, std::string_view message);

// Test seam: drops the installed logger (the maximum level returns to Off).
void reset_for_tests();

}  // namespace ovra::logging

#define OVRA_LOG(level, target, ...)                                                 \
  do {                                                                               \
    if (::ovra::logging::enabled(level))                                             \
      ::ovra::logging::write(level, target, ::std::string(__VA_ARGS__));             \
  } while (0)
#define OVRA_ERROR(target, ...) OVRA_LOG(::ovra::logging::Level::Error, target, __VA_ARGS__)
#define OVRA_WARN(target, ...) OVRA_LOG(::ovra::logging::Level::Warn, target, __VA_ARGS__)
#define OVRA_INFO(target, ...) OVRA_LOG(::ovra::logging::Level::Info, target, __VA_ARGS__)
#define OVRA_DEBUG(target, ...) OVRA_LOG(::ovra::logging::Level::Debug, target, __VA_ARGS__)
