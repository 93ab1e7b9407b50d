/*
 * Opens, reads, writes, appends to and locks files through POSIX calls, handing failures back as
 * errno values. Whole-file writes, appends and the two standard streams share one loop, which
 * takes the write call as a parameter so that a caller can pass in another. The atomic write
 * builds on the plain one: it fills and flushes a temporary file, renames it over the target and
 * flushes the folder last.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ovra::platform {
namespace {

// A folder gets EISDIR, so that callers can tell it from a FIFO, socket or device, which get
// EINVAL.
int refusal_for(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// Repeats the write until every byte is taken, since one call may accept only part: if 4 of 10
// bytes go out, the next call starts at offset 4 with 6 left. After a failure, written still tells
// how much went out before it.
WriteOutcome write_through(int fd, std::string_view bytes, const WriteCall& write) {
  WriteOutcome out;
  while (out.written < bytes.size()) {
    const std::int64_t n = write(fd, bytes.data() + out.written, bytes.size() - out.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      return out;
    }
    if (n == 0) {
      out.error = EIO;  // a write that takes nothing would never end
      return out;
    }
    out.written += static_cast<std::size_t>(n);
  }
  return out;
}

// Moves the complete, flushed file tmp over target in the same folder, then flushes the
// folder so the rename itself is on disk.
int replace(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  // rename swaps the name in one step, so whoever opens target gets the old file or the new one,
  // not a mix.
  if (::rename(tmp.c_str(), target.c_str()) < 0) return errno;
  std::filesystem::path dir = target.parent_path();
  // A bare name such as "a.json" has an empty parent path, which open would refuse.
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd);
  // Saved here because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc < 0 && err != EINVAL) return err;  // EINVAL: no folder sync here
  return 0;
}

}  // namespace

// Setting -1 makes a second reset do nothing; otherwise it could close a number the system has
// since given to another file.
void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

const WriteCall& system_write() {
  static const WriteCall call = [](int fd, const char* data, std::size_t size) -> std::int64_t {
    return ::write(fd, data, size);
  };
  return call;
}

// The first check turns devices and FIFOs away without opening them; the second looks at the file
// actually opened, in case the name changed in between.
std::expected<ReadFile, int> ReadFile::open_regular(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) < 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal_for(st.st_mode));
  // O_NONBLOCK keeps the open itself from waiting when the name was swapped for a FIFO
  // after the check above; fstat then refuses it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  ReadFile file(fd);
  if (::fstat(fd, &st) < 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(refusal_for(st.st_mode));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

// May return fewer bytes than asked for; 0 means the end of the file.
std::expected<std::size_t, int> ReadFile::read_some(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_.get(), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Reads until the end is reported instead of relying on a size taken beforehand, so a file that
// grows meanwhile is still read on. A failed read discards the part already gathered.
std::expected<std::string, int> read_regular_file(const std::filesystem::path& path) {
  auto file = ReadFile::open_regular(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  char buf[65536];
  for (;;) {
    auto got = file->read_some(buf, sizeof buf);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return text;
    text.append(buf, *got);
  }
}

std::expected<void, FileWriteError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                               WriteOptions options, const WriteCall& write) {
  using Step = FileWriteError::Step;
  // O_EXCL makes an existing file an error and leaves it untouched, while O_TRUNC empties it at
  // the open. O_NOFOLLOW refuses a symbolic link as the last part of the path.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (options.exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.mode));
  if (fd < 0) return std::unexpected(FileWriteError{Step::Open, errno});
  // From here the file is this write's own: a failure removes it.
  auto failed = [&](Step step, int err) {
    // fd is already -1 when close itself failed, so it is not closed twice.
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(FileWriteError{step, err});
  };
  if (auto out = write_through(fd, bytes, write); out.error != 0) return failed(Step::Write, out.error);
  if (options.flush && ::fsync(fd) < 0) return failed(Step::Flush, errno);
  // Some filesystems report a delayed write error only at close, so its result counts as a flush
  // failure.
  const int closed = ::close(fd);
  fd = -1;
  if (closed < 0) return failed(Step::Flush, errno);
  return {};
}

std::expected<void, FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                          const std::filesystem::path& temp,
                                                          std::string_view bytes, unsigned mode,
                                                          const WriteCall& write) {
  // Flushed before the rename, or a crash could leave target naming a file whose content had not
  // reached the disk.
  auto written = write_file(temp, bytes, WriteOptions{.mode = mode, .flush = true}, write);
  if (!written) return written;
  if (int err = replace(temp, target); err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(FileWriteError{FileWriteError::Step::Replace, err});
  }
  return {};
}

// A file that is already gone counts as removed.
std::expected<void, int> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

// O_APPEND places each write at the current end of the file, even when another process has added
// to it.
std::expected<AppendFile, int> AppendFile::open(const std::filesystem::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errno);
  return AppendFile(fd);
}

std::expected<std::uintmax_t, int> AppendFile::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(errno);
  return static_cast<std::uintmax_t>(st.st_size);
}

// Acts only on a file this user owns that group or others can use: 0644 & 077 is 044, so the mode
// changes; 0600 gives 0 and stays.
void AppendFile::restrict_mode(unsigned mode) const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::fchmod(fd_.get(), static_cast<mode_t>(mode));
}

WriteOutcome AppendFile::append(std::string_view bytes, const WriteCall& write) const {
  return write_through(fd_.get(), bytes, write);
}

WriteOutcome write_standard_output(std::string_view bytes) { return write_through(1, bytes, system_write()); }
WriteOutcome write_standard_error(std::string_view bytes) { return write_through(2, bytes, system_write()); }

// Waits without a time limit. The lock belongs to the open file, so the system drops it when the
// process ends; the file itself stays.
std::expected<FileLock, int> FileLock::exclusive(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno);
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX) < 0)
    if (errno != EINTR) return std::unexpected(errno);
  return lock;
}

}  // namespace ovra::platform
