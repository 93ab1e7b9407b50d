// How a failed system call reads in the texts the host shows or prints.
#pragma once

#include <string>

namespace ovra::platform {

// On Linux: the strerror text, a blank and "(errno N)", for example
// "Permission denied (errno 13)".
std::string system_error_text(int err);

}  // namespace ovra::platform
