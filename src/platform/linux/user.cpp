#include "platform/user.hpp"

#include <unistd.h>

namespace ovra::platform {

std::string user_sid() { return "S-1-22-1-" + std::to_string(::getuid()); }

}  // namespace ovra::platform
