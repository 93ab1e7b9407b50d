#include "platform/json_text.hpp"

#include "platform/text.hpp"

namespace ovra {

namespace {

// Value of the four hex digits after "\u" at s[at], or -1.
long escape_at(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = s[k];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// "parse error at line L, column C: " for the byte at `at` (lines and columns from 1).
std::string position_of(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

}  // namespace

std::string repair_json_text(std::string_view text) {
  std::string s = repair_utf8(text);
  if (s.find("\\u") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;  // s[copied, i) is still to be appended
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) continue;
    if (s[i + 1] != 'u') {
      ++i;  // an escaped character (an escaped backslash included) is passed over whole
      continue;
    }
    const long u = escape_at(s, i);
    if (u < 0xD800 || u > 0xDFFF) {
      i += 1;
      continue;
    }
    const long low = u <= 0xDBFF ? escape_at(s, i + 6) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i += 11;  // a valid pair
      continue;
    }
    out.append(s, copied, i - copied);
    out += "\\uFFFD";
    i += 5;
    copied = i + 1;
  }
  out.append(s, copied, std::string::npos);
  return out;
}

bool json_nesting_exceeds(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> read_json_value(std::string_view bytes, std::size_t max_depth) {
  const std::string text = repair_json_text(bytes);
  // The parser would skip a leading byte-order mark and take a NUL byte for the end of
  // its input (leaving whatever follows unread): both are faults here.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(position_of(text, 0) + "unexpected byte-order mark");
  if (auto nul = text.find('\0'); nul != std::string::npos)
    return std::unexpected(position_of(text, nul) + "unexpected NUL byte");
  if (json_nesting_exceeds(text, max_depth))
    return std::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ovra
