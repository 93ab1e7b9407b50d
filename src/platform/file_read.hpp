#pragma once
// Opening and reading a file for hashing.
#include <cstddef>
#include <expected>
#include <filesystem>

namespace ovra::platform {

class ReadFile {
 public:
  // Opens a regular file for reading (other processes may go on reading, writing and
  // deleting it). FIFOs, devices, sockets and folders are refused without being opened
  // for I/O (a FIFO or a device could hold the call): folders with EISDIR, the others
  // with EINVAL. The error is the errno.
  static std::expected<ReadFile, int> open_regular(const std::filesystem::path& path);

  ReadFile(ReadFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ReadFile& operator=(ReadFile&&) = delete;
  ~ReadFile();

  // Reads up to n bytes at the current position; 0 at the end. Interrupted reads are
  // repeated here. The error is the errno.
  std::expected<std::size_t, int> read_some(void* buf, std::size_t n);

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace ovra::platform
