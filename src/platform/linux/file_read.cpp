#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ovra::platform {

namespace {
int refusal_for(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }
}  // namespace

std::expected<ReadFile, int> ReadFile::open_regular(const std::filesystem::path& path) {
  struct stat st{};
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

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, int> ReadFile::read_some(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace ovra::platform
