#include "platform/json_text.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <vector>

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

namespace dom = simdjson::dom;

constexpr char kHex[] = "0123456789abcdef";
// A parser that grew past this for one large answer gives its memory back afterwards.
constexpr std::size_t kKeptParserCapacity = 8u << 20;

// Bytes that a JSON string cannot hold as they are.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// The output text, written through a pointer into room reserved ahead.
class Out {
 public:
  explicit Out(std::size_t hint) { grow(hint); }
  void put(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  void put(const char* s, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  // Room for n bytes at once; advance() then counts what was written into it.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void advance(char* to) { p_ = to; }
  std::string take() {
    text_.resize(static_cast<std::size_t>(p_ - text_.data()));
    return std::move(text_);
  }

 private:
  void grow(std::size_t need) {
    const std::size_t used = text_.empty() ? 0 : static_cast<std::size_t>(p_ - text_.data());
    const std::size_t size = std::max(text_.size() * 2, used + need + 4096);
    // Only the bytes below p_ are ever read: the new room is written before it is.
    text_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    p_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }
  std::string text_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// A JSON string as dump() writes it: quote, backslash and the control characters
// escaped (the short forms where JSON has them, else \u00XX in lower-case hex), every
// other character as its own UTF-8 bytes.
void put_string(Out& out, std::string_view s) {
  out.put('"');
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t run = 0;  // s[run, i) is still to be copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = b[i];
    if (!kEscaped[c]) continue;
    out.put(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.put("\\\"", 2);
        break;
      case '\\':
        out.put("\\\\", 2);
        break;
      case '\b':
        out.put("\\b", 2);
        break;
      case '\f':
        out.put("\\f", 2);
        break;
      case '\n':
        out.put("\\n", 2);
        break;
      case '\r':
        out.put("\\r", 2);
        break;
      case '\t':
        out.put("\\t", 2);
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(u, 6);
      }
    }
  }
  out.put(s.data() + run, s.size() - run);
  out.put('"');
}

template <typename Int>
void put_integer(Out& out, Int v) {
  char* p = out.room(24);
  out.advance(std::to_chars(p, p + 24, v).ptr);
}

// A double in dump()'s own form: the shortest text that reads back to the same value,
// with ".0" on whole numbers and an exponent of at least two digits.
void put_double(Out& out, double v) {
  char* p = out.room(64);
  out.advance(nlohmann::detail::to_chars(p, p + 64, v));
}

// Writes a parsed value with the members of every object ordered by key, byte by byte;
// of a key given more than once the last member is written, as a parsed tree keeps it.
class SortedWriter {
 public:
  explicit SortedWriter(Out& out) : out_(out) {}

  void write(dom::element e, std::size_t depth = 0) {
    switch (e.type()) {
      case dom::element_type::ARRAY: {
        out_.put('[');
        bool first = true;
        for (dom::element v : dom::array(e)) {
          if (!first) out_.put(',');
          first = false;
          write(v, depth + 1);
        }
        out_.put(']');
        break;
      }
      case dom::element_type::OBJECT:
        write_object(dom::object(e), depth);
        break;
      case dom::element_type::STRING:
        put_string(out_, std::string_view(e.get_string().value_unsafe()));
        break;
      case dom::element_type::INT64:
        put_integer(out_, int64_t(e.get_int64().value_unsafe()));
        break;
      case dom::element_type::UINT64:
        put_integer(out_, uint64_t(e.get_uint64().value_unsafe()));
        break;
      case dom::element_type::DOUBLE:
        put_double(out_, double(e.get_double().value_unsafe()));
        break;
      case dom::element_type::BOOL:
        out_.put(e.get_bool().value_unsafe() ? "true" : "false");
        break;
      case dom::element_type::NULL_VALUE:
        out_.put("null", 4);
        break;
    }
  }

 private:
  void member(std::string_view key, dom::element value, bool first, std::size_t depth) {
    if (!first) out_.put(',');
    put_string(out_, key);
    out_.put(':');
    write(value, depth + 1);
  }

  void write_object(dom::object o, std::size_t depth) {
    out_.put('{');
    // Members already in order (strictly ascending: no key twice) are written as they come.
    bool ordered = true;
    std::string_view last;
    bool first = true;
    for (dom::key_value_pair kv : o) {
      if (!first && !(last < kv.key)) {
        ordered = false;
        break;
      }
      last = kv.key;
      first = false;
    }
    if (ordered) {
      first = true;
      for (dom::key_value_pair kv : o) {
        member(kv.key, kv.value, first, depth);
        first = false;
      }
      out_.put('}');
      return;
    }
    // One list of members per depth, kept across objects (a deque keeps the lists of
    // the outer objects in place while deeper ones are added).
    if (members_.size() <= depth) members_.resize(depth + 1);
    auto& m = members_[depth];
    m.clear();
    for (dom::key_value_pair kv : o) m.push_back(kv);
    const auto before = [](const dom::key_value_pair& a, const dom::key_value_pair& b) {
      return a.key < b.key;
    };
    if (m.size() <= 32) {
      // A record's few members: an insertion sort (stable, and nothing to allocate).
      for (std::size_t i = 1; i < m.size(); ++i)
        for (std::size_t j = i; j > 0 && before(m[j], m[j - 1]); --j) std::swap(m[j], m[j - 1]);
    } else {
      std::stable_sort(m.begin(), m.end(), before);
    }
    first = true;
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (i + 1 < m.size() && m[i + 1].key == m[i].key) continue;  // a later one wins
      member(m[i].key, m[i].value, first, depth);
      first = false;
    }
    out_.put('}');
  }

  Out& out_;
  std::deque<std::vector<dom::key_value_pair>> members_;
};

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

nlohmann::json json_text_value(std::string_view text) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}

std::optional<std::string_view> json_text_of(const nlohmann::json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kJsonTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string to_json_text(const nlohmann::json& value) {
  if (auto text = json_text_of(value)) return std::string(*text);
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<PickedJsonText> sorted_json_text(std::string& bytes, std::string_view first,
                                               std::string_view second) {
  // The strict reader names these faults itself (and the parser would skip a byte-order
  // mark and stop at a NUL).
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string::npos) return std::nullopt;
  thread_local dom::parser parser;
  bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
  if (parser.capacity() < bytes.size() || parser.max_depth() != kMaxJsonDepth) {
    if (parser.allocate(std::max<std::size_t>(bytes.size(), 4096), kMaxJsonDepth) != simdjson::SUCCESS)
      return std::nullopt;
  }
  // The parser refuses ill-formed UTF-8, lone surrogate escapes, nesting deeper than
  // kMaxJsonDepth, integers beyond 64 bits and every syntax fault: all for the strict reader.
  auto parsed = parser.parse(bytes.data(), bytes.size(), false);
  if (parsed.error() != simdjson::SUCCESS) return std::nullopt;
  dom::element root = parsed.value_unsafe();

  PickedJsonText out;
  dom::element chosen = root;
  if (root.is_object()) {
    // Of a member given twice the last one counts, as in a parsed tree.
    std::optional<dom::element> a, b;
    for (dom::key_value_pair kv : dom::object(root)) {
      if (kv.key == first)
        a = kv.value;
      else if (kv.key == second)
        b = kv.value;
    }
    if (a && !a->is_null()) {
      out.picked_first = true;
      chosen = *a;
    } else if (b) {
      chosen = *b;
    }
  }
  Out text(bytes.size() + bytes.size() / 8);
  SortedWriter(text).write(chosen);
  out.text = text.take();
  if (parser.capacity() > kKeptParserCapacity) parser = dom::parser();
  return out;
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
