#pragma once
// Facts about the login session the host runs in.
#include <cstdint>
#include <expected>
#include <string>

namespace ovra::platform {

// The kernel's audit session id of this process (/proc/self/sessionid). An unset id
// (4294967295) or an unreadable file is a failure with a system error text.
std::expected<std::uint32_t, std::string> session_id();

// True when this process's login session is a remote one: logind's answer for the
// session when logind knows the process, else the presence of SSH_CONNECTION or
// XRDP_SESSION in the environment. Never fails.
bool is_remote_session();

}  // namespace ovra::platform
