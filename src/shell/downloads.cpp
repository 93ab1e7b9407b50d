/*
 * Decides whether a page's download may go ahead and writes its bytes to disk under a cleaned,
 * unused name. download_allowed is a separate check that save_download does not make, so a caller
 * has to ask it first. save_download cleans the suggested name once with safe_download_name, then
 * takes a new form from numbered_download_name on each attempt until a file can be created. The
 * decoding and cutting helpers rely on the name having been repaired to valid UTF-8 beforehand.
 */
#include "shell/downloads.hpp"

#include <cerrno>

#include "config/page_table.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"
#include "shell/bridge.hpp"

namespace ovra::shell {

namespace {

constexpr std::size_t kMaxNameBytes = 200;  // room for " (9999)" within a file system's 255
// Counted with the dot, so at most 15 bytes may follow it.
constexpr std::size_t kMaxKeptExtension = 16;
constexpr unsigned kMaxNumbered = 9999;

// The length of the UTF-8 sequence that starts with byte c (valid input).
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

// `len` must come from sequence_length for the byte at `at`. For "é" (C3 A9) the two-byte case
// gives (0x03 << 6) | 0x29 = 0xE9.
char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
  }
}

// Takes a code point, not a byte: 0x80 to 0x9F also occur as continuation bytes inside ordinary
// characters.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The longest prefix of valid UTF-8 `s` of at most `bytes` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  // s[end] is the first byte left out; while it is a continuation byte the cut would split a
  // character. "aé" cut to 2 bytes moves back to 1 and gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0u) == 0x80u) --end;
  return s.substr(0, end);
}

}  // namespace

bool download_allowed(std::string_view page_uri, std::string_view request_uri) {
  if (!is_page_origin_uri(page_uri)) return false;
  if (request_uri.starts_with("data:")) return true;
  constexpr std::string_view blob = "blob:";
  if (!request_uri.starts_with(blob)) return false;
  // The size test comes before the index and also asks for at least one byte of id after the
  // slash.
  const std::string_view inner = request_uri.substr(blob.size());
  // A blob address names its origin and then "/" with the blob's id.
  return inner.starts_with(kPageOrigin) && inner.size() > kPageOrigin.size() + 1 &&
         inner[kPageOrigin.size()] == '/';
}

std::string safe_download_name(std::string_view suggested) {
  const std::string text = repair_utf8(suggested);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
    const char32_t cp = decode(text, i, len);
    if (cp == '/' || cp == '\\')
      out += '_';
    else if (!is_control(cp))
      out.append(text, i, len);
    i += len;
  }
  const auto blank_or_dot = [](char c) { return c == ' ' || c == '.'; };
  // Trimming runs after the replacements, so a dot behind a dropped control character goes too,
  // and "../x" becomes ".._x" and then "_x".
  std::size_t start = 0;
  while (start < out.size() && blank_or_dot(out[start])) ++start;
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') --end;
  std::string_view name = std::string_view(out).substr(start, end - start);
  if (name.empty()) return std::string(kFallbackDownloadName);
  if (name.size() <= kMaxNameBytes) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // A 300-byte name ending in ".pdf" keeps those 4 bytes and has its stem cut to at most 196.
  const std::string_view ext =
      dot != std::string_view::npos && name.size() - dot <= kMaxKeptExtension ? name.substr(dot) : "";
  std::string cut(cut_at_boundary(name.substr(0, name.size() - ext.size()), kMaxNameBytes - ext.size()));
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + std::string(ext);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string number = " (" + std::to_string(n) + ")";
  // "a.tar.gz" with n = 2 becomes "a.tar (2).gz".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::expected<std::filesystem::path, std::string> save_download(const std::filesystem::path& folder,
                                                                std::string_view suggested,
                                                                std::string_view bytes) {
  if (auto made = platform::create_private_folders(folder); !made)
    return std::unexpected("cannot create " + folder.string() + ": " +
                           platform::system_error_text(made.error()));
  const std::string name = safe_download_name(suggested);
  for (unsigned n = 0; n <= kMaxNumbered; ++n) {
    const std::filesystem::path path = folder / numbered_download_name(name, n);
    // The exclusive creation is itself the test for a free name, which leaves no gap between
    // looking and creating.
    auto written = platform::write_file(path, bytes, {.mode = 0600, .exclusive = true, .flush = true});
    if (written) return path;
    // Only a name already taken moves on to the next number; other errors would likely repeat for
    // each one, so they end the save.
    if (written.error().step == platform::FileWriteError::Step::Open && written.error().error == EEXIST)
      continue;
    return std::unexpected("cannot write " + path.string() + ": " +
                           platform::system_error_text(written.error().error));
  }
  return std::unexpected("no free name for " + name + " in " + folder.string());
}

}  // namespace ovra::shell
