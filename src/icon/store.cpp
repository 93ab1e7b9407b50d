#include "icon/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace ovra::store {

platform::PoisonMutex STORE_WRITER_LOCK;

namespace {

using platform::system_error_text;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release_close() {  // closes now; returns the close result
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

bool valid_store_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> store_dir() {
  auto base = platform::localappdata_folder();
  if (!base) return std::unexpected(base.error());
  std::filesystem::path dir = *base / "pro.kelv.ovra" / "store";
  auto made = platform::create_private_folders(dir);
  if (!made) return std::unexpected("could not create the store: " + system_error_text(made.error()));
  return dir;
}

std::expected<std::filesystem::path, std::string> store_path(const std::string& key) {
  if (!valid_store_key(key)) return std::unexpected("bad store key: " + key);
  auto dir = store_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / (key + ".json");
}

std::expected<std::optional<std::string>, std::string> store_get_blocking(const std::string& key) {
  auto path = store_path(key);
  if (!path) return std::unexpected(path.error());
  auto fail = [&](int err) { return std::unexpected("could not read " + key + ": " + system_error_text(err)); };

  // O_NONBLOCK: a FIFO planted under a key's name must not hold the call.
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return fail(errno);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) < 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);

  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return std::unexpected("could not read " + key + ": stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> store_set_blocking(const std::string& key, const std::string& value) {
  auto guard = STORE_WRITER_LOCK.lock();
  if (!guard) return std::unexpected(std::string("settings writer unavailable"));

  auto path = store_path(key);
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path dir = path->parent_path();
  const std::filesystem::path tmp = dir / (key + ".tmp");
  auto failed = [&](const char* step, const std::string& cause) {
    return std::unexpected(std::string(step) + key + ": " + cause);
  };

  // Writers of other processes of this user use the same temporary name: hold the
  // store's writer lock file for the whole write.
  Fd lock(::open((dir / kWriterLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return failed("could not write ", system_error_text(errno));
  while (::flock(lock.get(), LOCK_EX) < 0) {
    if (errno != EINTR) return failed("could not write ", system_error_text(errno));
  }

  // O_NOFOLLOW: a link planted at the temporary name is refused, never written through.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return failed("could not write ", system_error_text(errno));
  // From here the temporary file is ours (the writer lock keeps other writers off its
  // name): a write that fails removes it, so nothing is left behind in the store.
  auto failed_written = [&](const char* step, const std::string& cause) {
    out.reset();
    ::unlink(tmp.c_str());
    return failed(step, cause);
  };
  if (auto written = platform::write_all(out.get(), value); !written)
    return failed_written("could not write ",
                          written.error() == 0 ? "failed to write whole buffer" : system_error_text(written.error()));
  if (::fsync(out.get()) < 0) return failed_written("could not flush ", system_error_text(errno));
  if (out.release_close() < 0) return failed_written("could not flush ", system_error_text(errno));

  auto replaced = platform::replace_file(tmp, *path);
  if (!replaced) return failed_written("could not replace ", system_error_text(replaced.error()));
  return {};
}

}  // namespace ovra::store
