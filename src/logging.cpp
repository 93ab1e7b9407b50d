#include "logging.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace ovra::logging {
namespace {

using platform::system_error_text;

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

// Writes all of `bytes` through `call`; returns how many reached the file and, when
// not all did, the error of the write that failed.
std::pair<std::size_t, int> write_through(const WriteCall& call, int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = call(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    if (n == 0) return {done, EIO};  // a write that takes nothing would never end
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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

FileOutput::FileOutput(std::filesystem::path path, WriteCall write_call)
    : path_(std::move(path)), write_call_(std::move(write_call)) {
  if (!write_call_) write_call_ = [](int fd, const char* data, std::size_t size) { return ::write(fd, data, size); };
}

FileOutput::~FileOutput() {
  if (fd_ >= 0) ::close(fd_);
}

std::uintmax_t FileOutput::byte_count() const {
  std::lock_guard lock(mu_);
  return count_;
}

std::expected<void, std::string> FileOutput::open_locked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot open " + path_.string() + ": " + system_error_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected("cannot read the size of " + path_.string() + ": " + system_error_text(err));
  }
  // A file left readable to others (by an older version) is made private: it holds
  // the prompt payloads. Not ours to change otherwise.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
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
    return std::unexpected("cannot delete " + path_.string() + ": " + system_error_text(errno));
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
  auto [done, err] = write_through(write_call_, fd_, pending_);
  // What reached the file is counted and leaves the collection; only the rest is
  // written again, so a partly failed write leaves no doubled fragment.
  count_ += done;
  pending_.erase(0, done);
  if (err != 0) {
    // Reopened on the next record, which then counts the file's size afresh.
    ::close(fd_);
    fd_ = -1;
    return std::unexpected("cannot write " + path_.string() + ": " + system_error_text(err));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier) {
  auto base = platform::local_app_data();
  if (!base) return std::unexpected("cannot find the local data folder: " + base.error());
  return *base / std::string(identifier) / "logs";
}

std::vector<std::string> log_file_names(std::string_view package_name) {
  std::vector<std::string> names;
  for (std::string_view name : {package_name, std::string_view("ovra")}) {
    bool known = false;
    for (const auto& n : names) known = known || same_name_ignoring_case(n, name);
    if (!known) names.emplace_back(name);
  }
  return names;
}

std::expected<void, std::string> install_logging(const std::filesystem::path& folder,
                                                 std::string_view package_name) {
  if (auto made = platform::create_private_folder(folder); !made)
    return std::unexpected("cannot create the log folder " + folder.string() + ": " +
                           system_error_text(made.error()));
  auto logger = std::make_shared<Logger>();
  for (const std::string& name : log_file_names(package_name)) {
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
    auto [done, err] = write_through([](int fd, const char* d, std::size_t n) { return ::write(fd, d, n); }, 1, line);
    if (err != 0) report("cannot write standard output: " + system_error_text(err));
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
