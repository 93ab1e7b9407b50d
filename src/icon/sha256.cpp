/*
 * Hashes a regular file with OpenSSL piece by piece and returns the digest as hex text. Failures
 * to open carry the path, read errors carry the system text alone, and hashing errors come from
 * OpenSSL's queue.
 */
#include "icon/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "icon/app_icon.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"

namespace ovra::icon {

namespace {

std::string openssl_error_text() {
  // Takes the oldest queued error and drops the rest, so a later failure on this thread does not
  // report a stale one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "SHA-256 failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected("could not open " + path + ": " + kNulInPath);
  auto file = platform::ReadFile::open_regular(path);
  if (!file)
    return std::unexpected("could not open " + path + ": " + platform::system_error_text(file.error()));

  // One buffer serves all reads, so memory use stays at 1 MiB however large the file is.
  std::vector<unsigned char> buf(kHashPiece, 0);
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(openssl_error_text());

  for (;;) {
    auto got = file->read_some(buf.data(), buf.size());
    if (!got) return std::unexpected(platform::system_error_text(got.error()));
    // A read of zero bytes is the end of the file; an empty file gets here at once and yields the
    // digest of no data.
    if (*got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), *got) != 1) return std::unexpected(openssl_error_text());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 32)
    return std::unexpected(openssl_error_text());

  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first: the byte 0xA7 becomes "a7".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace ovra::icon
