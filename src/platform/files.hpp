#pragma once
// The file toolkit of the host's modules: reading a regular file (whole, or piece by
// piece), writing a file or replacing one atomically with a mode, appending to a log
// file, removing a file, and a lock file shared by the processes of the user.
//
// Every write goes through a `WriteCall`: the system's write, or in tests a double in
// front of it that takes fewer bytes or fails.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/descriptor.hpp"

namespace ovra::platform {

// One write to an open file: takes at most `size` bytes and returns how many it took,
// or -1 with the error in errno.
using WriteCall = std::function<std::int64_t(int fd, const char* data, std::size_t size)>;
const WriteCall& system_write();

// How far a write of all bytes came: the bytes that reached the file, and the error of
// the write that failed (0 when all did; a write that took nothing is EIO).
struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;
};

// A regular file opened for reading (other processes may go on reading, writing and
// deleting it).
class ReadFile {
 public:
  // FIFOs, devices, sockets and folders are refused without being opened for I/O (a
  // FIFO or a device could hold the call): folders with EISDIR, the others with EINVAL.
  // The error is the errno.
  static std::expected<ReadFile, int> open_regular(const std::filesystem::path& path);

  // Reads up to n bytes at the current position; 0 at the end. Interrupted reads are
  // repeated here. The error is the errno.
  std::expected<std::size_t, int> read_some(void* buf, std::size_t n);

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  Descriptor fd_;
};

// The whole content of a regular file (refused as open_regular refuses). The error is
// the errno (ENOENT or ENOTDIR when there is no such file).
std::expected<std::string, int> read_regular_file(const std::filesystem::path& path);

// The step of a file write that failed, with its errno.
struct FileWriteError {
  enum class Step { Open, Write, Flush, Replace } step;
  int error;
};

struct WriteOptions {
  unsigned mode = 0600;    // of a file that is created
  bool exclusive = false;  // fail (EEXIST) when the name exists, instead of truncating
  bool flush = false;      // to the disk before the file is closed
};

// Writes `bytes` into `path`, created or truncated; a link at that name is refused, never
// written through (ELOOP). A failure after the file was opened removes it: what is left
// is a whole file or none.
std::expected<void, FileWriteError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                               WriteOptions options = {},
                                               const WriteCall& write = system_write());

// Replaces `target` with a file holding `bytes` (mode `mode`) that no reader ever sees
// half written: the bytes go to `temp` (in the same folder; truncated when it exists),
// which is flushed and moved over the target; then the folder is flushed, so the move
// itself is on disk. A failure after `temp` was opened removes it. Two writers must not
// use one `temp` at the same time.
std::expected<void, FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                          const std::filesystem::path& temp,
                                                          std::string_view bytes, unsigned mode = 0600,
                                                          const WriteCall& write = system_write());

// Removes a file; one that is not there is no error. The error is the errno.
std::expected<void, int> remove_file(const std::filesystem::path& path);

// A file opened for appending (a log): its size, its bytes written through a WriteCall.
class AppendFile {
 public:
  // Opens `path`, creating it with `mode`. The error is the errno.
  static std::expected<AppendFile, int> open(const std::filesystem::path& path, unsigned mode);

  AppendFile() = default;

  bool is_open() const { return fd_.valid(); }
  // The file's size now. The error is the errno.
  std::expected<std::uintmax_t, int> size() const;
  // When this user owns the file and it grants any access to group or others, its mode
  // becomes `mode`. Failing to change it is not reported.
  void restrict_mode(unsigned mode) const;
  // Writes all of `bytes` at the end, repeating short and interrupted writes.
  WriteOutcome append(std::string_view bytes, const WriteCall& write = system_write()) const;
  void close() { fd_.reset(); }

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  Descriptor fd_;
};

// Writes all of `bytes` to the process's standard output or standard error stream.
WriteOutcome write_standard_output(std::string_view bytes);
WriteOutcome write_standard_error(std::string_view bytes);

// An exclusive lock on a lock file, shared by every process of the user that locks the
// same file; released when the object goes (or the process ends).
class FileLock {
 public:
  // Opens (creating with mode 0600; a link at that name is refused) and locks the file,
  // waiting while another holds it. The error is the errno.
  static std::expected<FileLock, int> exclusive(const std::filesystem::path& path);

  // The lock goes with the descriptor.
 private:
  explicit FileLock(int fd) : fd_(fd) {}
  Descriptor fd_;
};

}  // namespace ovra::platform
