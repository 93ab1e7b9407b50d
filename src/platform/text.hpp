#pragma once
// Text encodings: UTF-8 checks and repair for bytes from outside (the service's
// answers, files, other programs' output), and UTF-16 for task definitions.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ovra {

// Every ill-formed sequence becomes U+FFFD, the way a lossy UTF-8 decoder does it (each
// maximal ill-formed subpart is replaced by one U+FFFD). Valid input is returned
// unchanged.
std::string repair_utf8(std::string_view bytes);

// True when bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// UTF-16 units of consecutive byte pairs, low byte first; an odd last byte is dropped.
std::u16string utf16_from_le_bytes(std::string_view bytes);

// The text as UTF-16 little-endian bytes (no byte-order mark); invalid UTF-8 becomes
// U+FFFD first.
std::string utf16le_bytes(std::string_view utf8_text);

// Text from outside (a page's payload, a path) made safe to write into one log line:
// line feed, carriage return and tab become "\n", "\r" and "\t"; every other control
// character (U+0000 to U+001F, U+007F to U+009F) and the line and paragraph separators
// U+2028 and U+2029 become "\u" and four hex digits. Invalid UTF-8 becomes U+FFFD.
std::string escape_for_log(std::string_view text);

// The text with each character that `table` names replaced by its text there (one pass;
// replacements are not looked at again).
std::string replace_chars(std::string_view text,
                          std::initializer_list<std::pair<char, std::string_view>> table);

// Every byte other than an ASCII letter or digit, or one of `also_keep`, as %XX (upper-case
// hex digits).
std::string percent_encode(std::string_view bytes, std::string_view also_keep);

}  // namespace ovra
