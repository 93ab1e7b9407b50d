/*
 * Works out the user's folders from environment variables with fallbacks, creates private folders
 * and finds programs. The XDG variables, HOME, TMPDIR and the entries of PATH count only when
 * absolute; a relative value is passed over as if it were not there. The folder lookups only build
 * paths, so a returned folder may not exist yet.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text.hpp"

namespace ovra::platform {

namespace {

// HOME comes before the user database. A database entry too big for the buffer counts as no home
// folder.
std::expected<std::filesystem::path, std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::unexpected(std::string("no home folder"));
}

// With the variable unset and HOME=/home/u, the fallback ".config" gives /home/u/.config.
std::expected<std::filesystem::path, std::string> xdg_folder(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_app_data() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> config_home() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

// Once LOCALAPPDATA is set it decides the result: an empty or ill-formed value is an error and
// does not lead to the fallback.
std::expected<std::filesystem::path, std::string> localappdata_folder() {
  const char* v = std::getenv("LOCALAPPDATA");
  if (v != nullptr) {
    std::string_view s(v);
    if (s.empty() || !is_valid_utf8(s)) return std::unexpected(std::string("no LOCALAPPDATA"));
    return std::filesystem::path(s);
  }
  auto base = local_app_data();
  if (!base) return std::unexpected(std::string("no LOCALAPPDATA"));
  return *base;
}

std::filesystem::path temp_folder() {
  const char* v = std::getenv("TMPDIR");
  if (v != nullptr && v[0] == '/') return std::filesystem::path(v);
  return "/tmp";
}

// For /a/b this makes /a, then /a/b. Folders that already exist keep their mode, and those made
// before a failure stay.
std::expected<void, int> create_private_folders(const std::filesystem::path& path) {
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    // The root needs no making, and a trailing slash yields an empty last part.
    if (part == "/" || part.empty()) continue;
    if (::mkdir(built.c_str(), 0700) < 0) {
      int err = errno;
      if (err != EEXIST) return std::unexpected(err);
      struct stat st {};
      // EEXIST does not say what exists, so this check does; a symbolic link to a folder passes.
      if (::stat(built.c_str(), &st) < 0) return std::unexpected(errno);
      if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    }
  }
  return {};
}

// Also tightens a last folder that was there before: 0755 & 077 is 055, so this user's own folder
// becomes 0700. Its parents are left as they are.
std::expected<void, int> create_private_folder(const std::filesystem::path& path) {
  if (auto made = create_private_folders(path); !made) return made;
  struct stat st {};
  if (::stat(path.c_str(), &st) < 0) return std::unexpected(errno);
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) < 0)
    return std::unexpected(errno);
  return {};
}

std::expected<std::filesystem::path, int> own_executable() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(errno);
  // readlink does not report a cut, so a result that fills the buffer may be incomplete and is
  // refused.
  if (static_cast<std::size_t>(n) >= buf.size()) return std::unexpected(ENAMETOOLONG);
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

// The first match in PATH order wins.
std::expected<std::filesystem::path, int> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    // At the last entry colon is npos, and substr then takes the whole rest.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      // Folders usually pass the X_OK test as well, so the regular-file check has to rule them
      // out.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(ENOENT);
}

}  // namespace ovra::platform
