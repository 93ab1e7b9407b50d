/*
 * Checks, repairs, converts and escapes text held as bytes or UTF-16 units. One scanner,
 * sequence_at, decides what counts as well-formed UTF-8 for both is_valid_utf8 and repair_utf8.
 * utf16le_bytes and escape_for_log pass their input through repair_utf8 first and then decode or
 * match bytes without checking again, so the repair has to stay ahead of their loops. In the other
 * direction, utf8_from_utf16 resolves surrogates before append_utf8 encodes each code point.
 */
#include "platform/text.hpp"

#include <algorithm>

namespace ovra {

namespace {

// Length of the well-formed sequence at s[i] (1 to 4), or 0 when it is ill-formed; in
// that case *bad is set to the length of the maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad) {
  // The caller must pass i below s.size(), since s[i] is read unchecked. *bad is written only when
  // 0 is returned.
  const std::size_t n = s.size();
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII; they end in the
  // last branch with stray continuation bytes and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c == 0xE0) {
    need = 2;
    // E0 followed by 80 to 9F would be an overlong form of a code point below U+0800.
    lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    need = 2;
  else if (c == 0xED) {
    need = 2;
    // ED followed by A0 to BF would encode a surrogate, U+D800 to U+DFFF.
    hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3;
    // F0 followed by 80 to 8F would be an overlong form of a code point below U+10000.
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3)
    need = 3;
  else if (c == 0xF4) {
    need = 3;
    // F4 followed by 90 or more would pass U+10FFFF.
    hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // k counts the continuation bytes accepted so far. For E2 82 41 the loop stops at k = 1, so *bad
  // is 2 and the 41 is read again as the letter A.
  std::size_t k = 0;
  for (; k < need; ++k) {
    std::size_t j = i + 1 + k;
    if (j >= n) break;
    auto d = static_cast<unsigned char>(s[j]);
    if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) break;
  }
  if (k == need) return need + 1;
  *bad = k + 1;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t len = sequence_at(s, i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Fast path over ASCII runs.
    std::size_t start = i;
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    out.append(s.data() + start, i - start);
    if (i >= n) break;

    std::size_t bad = 0;
    std::size_t len = sequence_at(s, i, &bad);
    if (len > 0) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += kReplacement;  // one replacement per maximal ill-formed subpart
      // bad is at least 1 here, so the loop always advances.
      i += bad;
    }
  }
  return out;
}

// The value isn't checked: a surrogate or anything above U+10FFFF would give ill-formed output.
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only this unit is consumed, so D800 0041 gives U+FFFD and then the letter A.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf16_from_le_bytes(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return units;
}

std::string utf16le_bytes(std::string_view utf8_text) {
  const std::string text = repair_utf8(utf8_text);
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // After the repair the lead byte alone fixes the length, and text[i + k] below stays in range.
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // For U+1F600 this leaves 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string s = repair_utf8(text);
  std::string out;
  out.reserve(s.size());
  auto escape = [&out](unsigned cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // At the last byte next is 0, which matches none of the ranges below.
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F)
      escape(c);
    else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
      escape(next);
      ++i;
    } else if (c == 0xE2 && next == 0x80 && i + 2 < s.size() &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      escape(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string replace_chars(std::string_view text,
                          std::initializer_list<std::pair<char, std::string_view>> table) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // With duplicate keys the first entry wins; an empty replacement deletes the character.
    auto hit = std::find_if(table.begin(), table.end(), [c](const auto& entry) { return entry.first == c; });
    if (hit == table.end())
      out += c;
    else
      out += hit->second;
  }
  return out;
}

std::string percent_encode(std::string_view bytes, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned bytes keep c >> 4 within 0 to 15 as an index into kHex. Multi-byte characters are
  // encoded byte by byte, so C3 A9 becomes %C3%A9.
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                also_keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace ovra
