#pragma once
// The identity of the user running this process.
#include <string>

namespace ovra::platform {

// The user's security identifier in its usual form for a Unix user: "S-1-22-1-" + uid.
std::string user_sid();

}  // namespace ovra::platform
