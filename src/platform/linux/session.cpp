#include "platform/session.hpp"

#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system_error.hpp"

namespace ovra::platform {

std::expected<std::uint32_t, std::string> session_id() {
  std::ifstream in("/proc/self/sessionid");
  if (!in) return std::unexpected(system_error_text(errno != 0 ? errno : ENOENT));
  unsigned long long value = 0;
  if (!(in >> value) || value > 0xFFFFFFFFull) return std::unexpected(system_error_text(EINVAL));
  // 4294967295 is the kernel's "no audit session": the process was not started in a login.
  if (value == 0xFFFFFFFFull) return std::unexpected(system_error_text(ESRCH));
  return static_cast<std::uint32_t>(value);
}

static bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

bool is_remote_session() {
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) >= 0 && session != nullptr) {
    int remote = sd_session_is_remote(session);
    std::free(session);
    if (remote >= 0) return remote > 0;
  }
  return env_set("SSH_CONNECTION") || env_set("XRDP_SESSION");
}

}  // namespace ovra::platform
