#pragma once
// UTF-8 repair for bytes that come from outside (the service's answers): every
// ill-formed sequence becomes U+FFFD, the way a lossy UTF-8 decoder does it (each
// maximal ill-formed subpart is replaced by one U+FFFD). Valid input is returned
// unchanged.
#include <string>
#include <string_view>

namespace ovra {

std::string repair_utf8(std::string_view bytes);

// True when bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace ovra
