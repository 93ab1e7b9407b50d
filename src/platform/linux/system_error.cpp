#include "platform/system_error.hpp"

#include <cstring>

namespace ovra::platform {

std::string system_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the message, which may or may not live in buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (errno " + std::to_string(err) + ")";
}

}  // namespace ovra::platform
