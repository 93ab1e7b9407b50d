#include "config/page_table.hpp"

#include <brotli/decode.h>
#include <algorithm>

#include "logging.hpp"
#include "platform/text.hpp"

namespace ovra {

PageAssetTable::PageAssetTable(std::vector<PackedPage> entries, std::vector<PolicyDigest> script_digests)
    : entries_(std::move(entries)), script_digests_(std::move(script_digests)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const PackedPage& a, const PackedPage& b) { return a.key < b.key; });
}

std::optional<std::string> PageAssetTable::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const PackedPage& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return std::nullopt;
  std::string out(it->unpacked_size, '\0');
  size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(it->packed_size, it->packed, &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->unpacked_size) return std::nullopt;
  return out;
}

std::vector<PolicyDigest> PageAssetTable::digests_for(std::string_view) const {
  // No page carries digests of inline scripts in this build.
  return script_digests_;
}

std::string percent_decode_lossy(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return repair_utf8(bytes);
}

std::string make_page_key(std::string_view name) {
  std::string key;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      std::string_view seg = name.substr(start, i - start);
      if (!seg.empty() && seg != ".") {
        key += '/';
        key += seg;
      }
      start = i + 1;
    }
  }
  return key.empty() ? std::string("/") : key;
}

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool sniff_html(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
  std::string_view rest = s.substr(i);
  if (starts_with_ci(rest, "<!--")) return true;
  static constexpr std::string_view kTags[] = {
      "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
      "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p"};
  for (auto tag : kTags) {
    if (!starts_with_ci(rest, tag) || rest.size() == tag.size()) continue;
    char next = rest[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

}  // namespace

std::string sniff_content_type(std::string_view b) {
  using namespace std::string_view_literals;
  // Leading bytes and the type they name, tried in this order. A byte that a letter or
  // digit follows is written as a hex escape of its own ("\x37" is '7').
  struct Signature {
    std::string_view bytes;
    std::size_t at = 0;          // where they stand
    std::string_view also = {};  // and these at offset 8 (RIFF containers)
    std::size_t min_size = 0;    // and at least this many bytes in all
    const char* type = "";
  };
  static constexpr Signature kSignatures[] = {
      {.bytes = "\x89PNG\r\n\x1a\n"sv, .type = "image/png"},
      {.bytes = "\xFF\xD8\xFF"sv, .type = "image/jpeg"},
      {.bytes = "GIF87a"sv, .type = "image/gif"},
      {.bytes = "GIF89a"sv, .type = "image/gif"},
      {.bytes = "RIFF"sv, .also = "WEBP"sv, .type = "image/webp"},
      {.bytes = "RIFF"sv, .also = "WAVE"sv, .type = "audio/x-wav"},
      {.bytes = "BM"sv, .min_size = 14, .type = "image/bmp"},
      {.bytes = "\x00\x00\x01\x00"sv, .type = "image/x-icon"},
      {.bytes = "wOFF"sv, .type = "application/font-woff"},
      {.bytes = "wOF2"sv, .type = "application/font-woff"},
      {.bytes = "OTTO"sv, .type = "application/font-sfnt"},
      {.bytes = "\x00\x01\x00\x00\x00"sv, .type = "application/font-sfnt"},
      {.bytes = "ftyp"sv, .at = 4, .type = "video/mp4"},
      {.bytes = "\x1A\x45\xDF\xA3"sv, .type = "video/webm"},
      {.bytes = "OggS"sv, .type = "audio/ogg"},
      {.bytes = "ID3"sv, .type = "audio/mpeg"},
      {.bytes = "fLaC"sv, .type = "audio/x-flac"},
      {.bytes = "PK\x03\x04"sv, .type = "application/zip"},
      {.bytes = "\x1F\x8B"sv, .type = "application/gzip"},
      {.bytes = "BZh"sv, .type = "application/x-bzip2"},
      {.bytes = "\xFD\x37zXZ\x00"sv, .type = "application/x-xz"},
      {.bytes = "7z\xBC\xAF\x27\x1C"sv, .type = "application/x-7z-compressed"},
      {.bytes = "%PDF-"sv, .type = "application/pdf"},
      {.bytes = "{\\rtf"sv, .type = "application/rtf"},
      {.bytes = "\x7F\x45LF"sv, .type = "application/x-executable"},
      {.bytes = "MZ"sv, .type = "application/vnd.microsoft.portable-executable"},
      {.bytes = "\x00\x61sm"sv, .type = "application/wasm"},
      {.bytes = "#!"sv, .type = "text/x-shellscript"},
      {.bytes = "<?xml"sv, .type = "text/xml"},
  };
  auto has = [&](std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  for (const Signature& sig : kSignatures)
    if (has(sig.at, sig.bytes) && (sig.also.empty() || has(8, sig.also)) && b.size() >= sig.min_size)
      return sig.type;
  if (sniff_html(b)) return "text/html";
  return "text/plain";
}

std::string page_content_type(std::string_view bytes, std::string_view name) {
  const bool svg = name.size() >= 4 && name.substr(name.size() - 4) == ".svg";
  if (!svg) {
    std::string sniffed = sniff_content_type(bytes);
    if (sniffed != "text/plain") return sniffed;
  }
  auto dot = name.rfind('.');
  std::string_view piece = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Row {
    std::string_view piece, type;
  };
  static constexpr Row kTypes[] = {{"bin", "application/octet-stream"},
                                   {"css", "text/css"},
                                   {"less", "text/css"},
                                   {"sass", "text/css"},
                                   {"styl", "text/css"},
                                   {"csv", "text/csv"},
                                   {"html", "text/html"},
                                   {"ico", "image/vnd.microsoft.icon"},
                                   {"js", "text/javascript"},
                                   {"mjs", "text/javascript"},
                                   {"json", "application/json"},
                                   {"jsonld", "application/ld+json"},
                                   {"mp4", "video/mp4"},
                                   {"rtf", "application/rtf"},
                                   {"svg", "image/svg+xml"},
                                   {"txt", "text/plain"}};
  for (const auto& row : kTypes)
    if (row.piece == piece) return std::string(row.type);
  return "text/html";
}

std::expected<PageAnswer, std::string> resolve_page_asset(const PageAssetTable& table,
                                                          std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  std::string name;
  if (decoded.empty())
    name = "index.html";
  else
    name = decoded.front() == '/' ? decoded.substr(1) : decoded;

  const std::string attempts[] = {name, name + ".html", name + "/index.html", "index.html"};
  for (const auto& attempt : attempts) {
    auto bytes = table.get(make_page_key(attempt));
    if (!bytes) {
      OVRA_DEBUG("shell::pages", "page table miss: " + attempt);
      continue;
    }
    PageAnswer answer;
    if (attempt.size() >= 5 && attempt.ends_with(".html"))
      answer.bytes = repair_utf8(*bytes);
    else
      answer.bytes = std::move(*bytes);
    answer.content_type = page_content_type(answer.bytes, name);
    return answer;
  }
  std::string error = "asset not found: " + name;
  OVRA_ERROR("shell::pages", escape_for_log(error));
  return std::unexpected(error);
}

HttpAnswer serve_page_request(const PageAssetTable& table, std::string_view uri,
                              std::string_view window_origin) {
  auto cut = uri.find_first_of("?#");
  if (cut != std::string_view::npos) uri = uri.substr(0, cut);
  std::string_view path;
  if (uri.starts_with(kPageOrigin)) {
    std::string_view rest = uri.substr(kPageOrigin.size());
    // Only this exact host: "ovra://apple/x" is not under the origin.
    if (rest.empty() || rest.front() == '/') path = rest;
  }
  HttpAnswer answer;
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
  auto resolved = resolve_page_asset(table, path);
  if (resolved) {
    answer.status = 200;
    answer.headers.emplace_back("Content-Type", resolved->content_type);
    if (resolved->policy_header)
      answer.headers.emplace_back("Content-Security-Policy", *resolved->policy_header);
    answer.body = std::move(resolved->bytes);
  } else {
    answer.status = 500;
    answer.headers.emplace_back("Content-Type", "text/plain");
    answer.body = resolved.error();
  }
  return answer;
}

}  // namespace ovra
