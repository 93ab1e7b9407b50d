// The page table: the page build stored inside the program, one Brotli stream per
// distinct file, found by exact key; and the rules by which a request to the private
// page origin becomes an answer (key making, fallbacks, content types, headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra {

// Scheme and host of the pages' private origin.
inline constexpr std::string_view kPageScheme = "ovra";
inline constexpr std::string_view kPageOrigin = "ovra://app";

struct PackedPage {
  std::string_view key;        // "/assets/index-xxxx.js"
  const std::uint8_t* packed;  // one Brotli stream (shared by entries with identical bytes)
  std::size_t packed_size;
  std::size_t unpacked_size;
};

struct PolicyDigest {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string source;  // "'sha256-<base64>'"
};

class PageAssetTable {
 public:
  // `entries` must stay alive as long as the table (the built-in table is static data).
  PageAssetTable(std::vector<PackedPage> entries, std::vector<PolicyDigest> script_digests);

  // Decoded bytes of the entry with exactly this key; nothing when absent or undecodable.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<PolicyDigest> digests_for(std::string_view page_key) const;
  const std::vector<PackedPage>& entries() const { return entries_; }
  const std::vector<PolicyDigest>& script_digests() const { return script_digests_; }

 private:
  std::vector<PackedPage> entries_;  // sorted by key
  std::vector<PolicyDigest> script_digests_;
};

// The table made from web/dist when the program was built.
const PageAssetTable& builtin_page_table();

struct PageAnswer {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> policy_header;
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

std::string make_page_key(std::string_view name);
std::string page_content_type(std::string_view bytes, std::string_view name);
// The sniffer alone: a type for well-known leading bytes, else "text/plain".
std::string sniff_content_type(std::string_view bytes);
std::string percent_decode_lossy(std::string_view text);
std::expected<PageAnswer, std::string> resolve_page_asset(const PageAssetTable& table, std::string_view path);
HttpAnswer serve_page_request(const PageAssetTable& table, std::string_view uri,
                              std::string_view window_origin);

}  // namespace ovra
