#pragma once
// JSON text in and out of the host. Out: compact, with every object's keys sorted at
// every depth, invalid UTF-8 in strings written as U+FFFD. In: reading JSON text that
// comes from outside the host: the service's answers and the
// pages' bridge messages. The bytes are repaired first (ill-formed UTF-8 and lone
// surrogate escapes become U+FFFD, which the parser would otherwise refuse), then
// exactly one JSON value is read, with only white space around it: a NUL byte, a
// byte-order mark or anything after the value is a fault. Nesting is bounded before
// the parser runs, so that nothing done with the value later (copying it, writing it
// out) recurses deeper than a thread's stack allows.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovra {

inline constexpr std::size_t kMaxJsonDepth = 1000;

// The text with every ill-formed UTF-8 sequence and every lone surrogate escape
// ("\ud800" without its pair) replaced by U+FFFD (the escape by "\uFFFD"). A valid
// surrogate pair and an escaped backslash before "u" stay as they are.
std::string repair_json_text(std::string_view text);

// True when arrays and objects in `text` nest deeper than `max_depth` (brackets inside
// strings do not count). One pass, no recursion.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth);

// The host's one JSON writer: compact, keys sorted at every depth (nlohmann's default
// object keeps them sorted), invalid UTF-8 in strings written as U+FFFD.
std::string to_json_text(const nlohmann::json& value);

// One JSON value from bytes from outside (repaired as above). The error is the
// reader's description of the fault, naming its line and column where it has one.
std::expected<nlohmann::json, std::string> read_json_value(std::string_view bytes,
                                                           std::size_t max_depth = kMaxJsonDepth);

}  // namespace ovra
