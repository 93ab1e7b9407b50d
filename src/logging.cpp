/*
 * Formats log records and sends them to standard output and to size-limited files. A record passes
 * the level filter, takes a reference to the shared logger, becomes one line of text, and then
 * goes to standard output and to each file in turn. Installation opens the files first, then
 * publishes the logger, and raises the level last, so records are refused until that order has
 * completed. Each output has its own lock, and a failure in one is reported on standard error
 * without stopping the others.
 */
#include "logging.hpp"

#include <cstdio>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace ovra::logging {
namespace {

using platform::system_error_text;

// The file list is filled before the logger is published and not changed afterwards, so writers
// walk it without a lock; stdout_mu covers standard output only.
struct Logger {
  std::mutex stdout_mu;
  std::vector<std::unique_ptr<FileOutput>> files;
};

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
std::mutex g_install_mu;
std::shared_ptr<Logger> g_logger;  // set once at install, read by writers

// Returns a counted reference, so a writer keeps its logger alive even if the global one is
// replaced or reset meanwhile. The lock is held only for the copy, not during output.
std::shared_ptr<Logger> current_logger() {
  std::lock_guard lock(g_install_mu);
  return g_logger;
}

// Folds only A-Z; bytes outside ASCII must match exactly.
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
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

// For example, time 0, target "app", Info and "hi" give "[1970-01-01][00:00:00][app][INFO] hi" and
// a line feed.
std::string format_line(std::time_t utc_seconds, std::string_view target, Level level,
                        std::string_view message) {
  std::tm tm{};
  gmtime_r(&utc_seconds, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp);
  // Brackets, space and line feed take 6 bytes and the longest level name 5, so 12 avoids a second
  // allocation.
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

FileOutput::FileOutput(std::filesystem::path path, platform::WriteCall write_call)
    : path_(std::move(path)), write_call_(std::move(write_call)) {}

FileOutput::~FileOutput() = default;

std::uintmax_t FileOutput::byte_count() const {
  std::lock_guard lock(mu_);
  return count_;
}

// The caller must hold mu_. The open file and its count are replaced only once both the open and
// the size query have succeeded.
std::expected<void, std::string> FileOutput::open_locked() {
  auto file = platform::AppendFile::open(path_, 0600);
  if (!file) return std::unexpected("cannot open " + path_.string() + ": " + system_error_text(file.error()));
  auto size = file->size();
  if (!size)
    return std::unexpected("cannot read the size of " + path_.string() + ": " +
                           system_error_text(size.error()));
  // A file left readable to others (by an older version) is made private: it holds
  // the prompt payloads. Not ours to change otherwise.
  file->restrict_mode(0600);
  file_ = std::move(*file);
  count_ = *size;
  return {};
}

// The caller must hold mu_. The old content is deleted, not renamed, while pending_ is left alone
// so that waiting lines go into the new file. If a step fails, file_ stays closed and the next
// write tries to open it again.
std::expected<void, std::string> FileOutput::rotate_locked() {
  file_.close();
  if (auto removed = platform::remove_file(path_); !removed)
    return std::unexpected("cannot delete " + path_.string() + ": " + system_error_text(removed.error()));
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
  // Queued before anything can fail, so a line whose open or rotation fails is still kept for the
  // next call.
  pending_.append(line);
  if (!file_.is_open()) {
    auto opened = open_locked();
    if (!opened) return opened;
  }
  // A file may fill to exactly the limit: with 39950 bytes present, 50 more stay and 51 rotate.
  // The zero test lets a batch larger than the limit go into an empty file, where rotating would
  // gain no room.
  if (count_ != 0 && count_ + pending_.size() > kFileLimit) {
    auto rotated = rotate_locked();
    if (!rotated) return rotated;
  }
  const platform::WriteOutcome out = file_.append(pending_, write_call_);
  // What reached the file is counted and leaves the collection; only the rest is
  // written again, so a partly failed write leaves no doubled fragment.
  count_ += out.written;
  pending_.erase(0, out.written);
  if (out.error != 0) {
    // Reopened on the next record, which then counts the file's size afresh.
    file_.close();
    return std::unexpected("cannot write " + path_.string() + ": " + system_error_text(out.error));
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
  // The package name comes first, so its spelling wins over "ovra"; a package called "demo" yields
  // both names.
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
    // Returning here leaves any earlier logger and level in place, since nothing has been
    // published yet.
    if (!opened) return std::unexpected(opened.error());
    logger->files.push_back(std::move(out));
  }
  {
    std::lock_guard lock(g_install_mu);
    g_logger = std::move(logger);
  }
  // Raised after the logger is set, so a writer that sees Info through the acquire load also finds
  // the logger.
  g_max_level.store(static_cast<int>(Level::Info), std::memory_order_release);
  return {};
}

bool enabled(Level level) {
  // Off is 0 and would pass the comparison at every maximum, hence the separate test.
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_acquire) && level != Level::Off;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  auto logger = current_logger();
  if (!logger) return;
  const std::string line = format_line(std::time(nullptr), target, level, message);
  // Goes straight to standard error, because logging the failure through write() could fail the
  // same way and recurse.
  auto report = [&](const std::string& error) {
    (void)platform::write_standard_error("Error performing logging. record: " + std::string(target) + " " +
                                         std::string(message) + "; error: " + error + "\n");
  };
  {
    std::lock_guard lock(logger->stdout_mu);
    if (auto out = platform::write_standard_output(line); out.error != 0)
      report("cannot write standard output: " + system_error_text(out.error));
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
