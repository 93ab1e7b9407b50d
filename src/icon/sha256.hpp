#pragma once
// File SHA-256 (the work behind file_sha256; join failure text "hash failed: ").
#include <expected>
#include <string>

namespace ovra::icon {

inline constexpr std::size_t kHashPiece = 1u << 20;

// The SHA-256 digest of the file's whole content as 64 lower-case hex digits. Blocking.
// Errors: "could not open " + path as given + ": " + system error text (missing file,
// no access, a folder, a FIFO, a device or a socket), or + "path contains a NUL
// character" (such a path is refused, never cut at the NUL); a read error's system text alone;
// the crypto library's text when hashing fails.
std::expected<std::string, std::string> sha256_file_hex(const std::string& path);

}  // namespace ovra::icon
