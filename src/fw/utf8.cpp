#include "fw/utf8.hpp"

namespace ovra {

namespace {

// Length of the well-formed sequence at s[i] (1 to 4), or 0 when it is ill-formed; in
// that case *bad is set to the length of the maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad) {
  const std::size_t n = s.size();
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else {
    *bad = 1;
    return 0;
  }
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
      i += bad;
    }
  }
  return out;
}

}  // namespace ovra
