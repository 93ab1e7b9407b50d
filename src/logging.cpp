#include "logging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra::logging {
namespace {

std::string sys_error(int err) {
  return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
}

struct Logger {
  std::mutex stdout_mu;
  std::vector<std::unique_ptr<FileOutput>> files;
};

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
std::mutex g_install_mu;
std::shared_ptr<Logger> g_logger;  // set once at install, read by writers

std::shared_ptr<Logger> current_logger() {
  std::lock_guard lock(g_install_mu);
  return g_logger;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

std::string format_line(std::time_t utc_seconds, std::string_view target, Level level,
                        std::string_view message) {
  std::tm tm{};
  gmtime_r(&utc_seconds, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  line.reserve(line.size() + target.size() + message.size() + 12);
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

FileOutput::FileOutput(std::filesystem::path path) : path_(std::move(path)) {}

FileOutput::~FileOutput() {
  if (fd_ >= 0) ::close(fd_);
}

std::uintmax_t FileOutput::byte_count() const {
  std::lock_guard lock(mu_);
  return count_;
}

std::expected<void, std::string> FileOutput::open_locked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot open " + path_.string() + ": " + sys_error(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected("cannot read the size of " + path_.string() + ": " + sys_error(err));
  }
  fd_ = fd;
  count_ = static_cast<std::uintmax_t>(st.st_size);
  return {};
}

std::expected<void, std::string> FileOutput::rotate_locked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot delete " + path_.string() + ": " + sys_error(errno));
  auto opened = open_locked();
  if (!opened) return opened;
  count_ = 0;
  return {};
}

std::expected<void, std::string> FileOutput::open_at_setup() {
  std::lock_guard lock(mu_);
  auto opened = open_locked();
  if (!opened) return opened;
  if (count_ >= kFileLimit) return rotate_locked();
  return {};
}

std::expected<void, std::string> FileOutput::write(std::string_view line) {
  std::lock_guard lock(mu_);
  pending_.append(line);
  if (fd_ < 0) {
    auto opened = open_locked();
    if (!opened) return opened;
  }
  if (count_ != 0 && count_ + pending_.size() > kFileLimit) {
    auto rotated = rotate_locked();
    if (!rotated) return rotated;
  }
  auto written = write_all(fd_, pending_);
  if (!written) {
    // The file may hold part of the bytes now; reopen on the next record and count afresh.
    ::close(fd_);
    fd_ = -1;
    return written;
  }
  count_ += pending_.size();
  pending_.clear();
  return {};
}

std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("cannot find the local data folder: HOME is not set"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(identifier) / "logs";
}

std::expected<void, std::string> install_logging(const std::filesystem::path& folder,
                                                 std::string_view package_name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create the log folder " + folder.string() + ": " + ec.message());
  if (!std::filesystem::is_directory(folder, ec))
    return std::unexpected("cannot create the log folder " + folder.string() + ": not a folder");
  auto logger = std::make_shared<Logger>();
  for (std::string name : {std::string(package_name), std::string("ovra")}) {
    auto out = std::make_unique<FileOutput>(folder / (name + ".log"));
    auto opened = out->open_at_setup();
    if (!opened) return std::unexpected(opened.error());
    logger->files.push_back(std::move(out));
  }
  {
    std::lock_guard lock(g_install_mu);
    g_logger = std::move(logger);
  }
  g_max_level.store(static_cast<int>(Level::Info), std::memory_order_release);
  return {};
}

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire) &&
         level != Level::Off;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto logger = current_logger();
  if (!logger) return;
  const std::string line = format_line(std::time(nullptr), target, level, message);
  auto report = [&](const std::string& error) {
    std::string text = "Error performing logging. record: " + std::string(target) + " " +
                       std::string(message) + "; error: " + error + "\n";
    (void)!::write(2, text.data(), text.size());
  };
  {
    std::lock_guard lock(logger->stdout_mu);
    auto written = write_all(1, line);
    if (!written) report(written.error());
  }
  for (auto& file : logger->files) {
    auto written = file->write(line);
    if (!written) report(written.error());
  }
}

void reset_for_tests() {
  g_max_level.store(static_cast<int>(Level::Off));
  std::lock_guard lock(g_install_mu);
  g_logger.reset();
}

}  // namespace ovra::logging
