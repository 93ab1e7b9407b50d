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
#include <cstdint>
#include <expected>
#include <optional>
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
// object keeps them sorted), invalid UTF-8 in strings written as U+FFFD. A value made by
// json_text_value is its own text.
std::string to_json_text(const nlohmann::json& value);

// The same writer's text for JSON text from outside, written without a tree of nlohmann
// values (a service answer of a few megabytes then costs one fast parse and one pass of
// writing): of an object, its member `first` when that is present and not null
// (`picked_first`), else its member `second` when present; else the whole value. The
// text is what to_json_text gives for that value as read_json_value reads it: keys
// sorted byte by byte at every depth, a key given twice kept with its last value.
//
// Only well-formed text is taken here. Empty for whatever read_json_value would repair,
// refuse or describe itself (ill-formed UTF-8, lone surrogate escapes, a NUL byte, a
// byte-order mark, nesting deeper than kMaxJsonDepth, a number only a double holds, any
// syntax fault), so that both roads accept, repair and refuse alike. `bytes` may gain
// spare capacity (the parser reads a few bytes past the end); its content is not changed.
struct PickedJsonText {
  bool picked_first = false;
  std::string text;
};
std::optional<PickedJsonText> sorted_json_text(std::string& bytes, std::string_view first,
                                               std::string_view second);

// A value that is already compact JSON text with sorted keys (the relay's service results,
// which may be megabytes), held as a byte string of a subtype of its own, which no parsed
// text can be, so that it travels as a value and is written out as the text itself,
// never parsed into a tree on its way.
inline constexpr std::uint64_t kJsonTextSubtype = 0x6a736f6e;  // "json"
nlohmann::json json_text_value(std::string_view text);
// The text of such a value; empty for any other value.
std::optional<std::string_view> json_text_of(const nlohmann::json& value);

// One JSON value from bytes from outside (repaired as above). The error is the
// reader's description of the fault, naming its line and column where it has one.
std::expected<nlohmann::json, std::string> read_json_value(std::string_view bytes,
                                                           std::size_t max_depth = kMaxJsonDepth);

}  // namespace ovra
