#pragma once
// Text of an operating-system error, in the form every native failure text uses:
// the system's message, a blank and the error number in parentheses,
// e.g. "No such file or directory (errno 2)".
#include <string>

namespace ovra::platform {

std::string system_error_text(int err);

}  // namespace ovra::platform
