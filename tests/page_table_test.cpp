// Page origin: key making, fallbacks, content types and headers over a small table of
// real Brotli streams; the built-in table; the packer run as a child process.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/page_table.hpp"

using namespace ovra;
namespace fs = std::filesystem;

namespace {

// Serves as the page for index, about and docs alike, so a body equal to it in the tests means one
// of those entries or the fallback was used.
const std::string kIndex =
    "<!doctype html><html lang=\"en\"><head><title>Ovra</title></head><body><div "
    "id=\"root\"></div></body></html>";
const std::string kScript = "import './core.js';\nconsole.log('main');\n";
const std::string kCss = ":root { --bg: #0e1013; }\n";
// The length 8 is given because the header holds zero bytes; without it the string would end after
// "wOF2".
const std::string kFont = std::string("wOF2\0\1\0\0", 8) + std::string(200, 'f');
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// Compresses data into one Brotli stream. The variable size goes in as the room available and
// comes back as the bytes written, so out is cut to it at the end.
std::string pack(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table over streams that the fixture itself owns. The entries point straight into those
// strings, so streams must not change while the table is in use; being declared first, it is also
// destroyed after the table.
struct Fixture {
  std::vector<std::string> streams;
  std::unique_ptr<PageAssetTable> table;
  Fixture(bool with_index = true) {
    streams = {pack(kIndex), pack(kScript), pack(kCss), pack(kFont), pack(kSvg), std::string("not brotli")};
    // Room is made before any pointer is taken. A later reallocation would move the strings, and a
    // short one such as "not brotli" may keep its bytes inside the string object, leaving its
    // entry dangling.
    streams.reserve(8);
    // Builds the entry for key from stream number s; unpacked is the length of the original data,
    // not of the stream.
    auto e = [&](std::string_view key, size_t s, size_t unpacked) {
      return PackedPage{key, reinterpret_cast<const uint8_t*>(streams[s].data()), streams[s].size(),
                        unpacked};
    };
    // Both Geist files use stream 3, so two keys share one stream. The entry for broken.js points
    // at bytes that are not Brotli, with a made-up length of 100.
    std::vector<PackedPage> entries = {e("/assets/index-C812dX1C.js", 1, kScript.size()),
                                       e("/assets/index-DnCx.css", 2, kCss.size()),
                                       e("/fonts/Geist-300.woff2", 3, kFont.size()),
                                       e("/fonts/Geist-600.woff2", 3, kFont.size()),
                                       e("/icon.svg", 4, kSvg.size()),
                                       e("/broken.js", 5, 100),
                                       e("/docs/index.html", 0, kIndex.size()),
                                       e("/about.html", 0, kIndex.size())};
    // Leaving this entry out removes the last fallback, which is the only way these tests reach
    // the 500 answer.
    if (with_index) entries.push_back(e("/index.html", 0, kIndex.size()));
    table = std::make_unique<PageAssetTable>(entries, std::vector<PolicyDigest>{});
  }
};

// Returns the first value whose name matches exactly, case included. The marker for a missing
// header lets a test tell it from an empty one.
std::string header(const HttpAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "<absent>";
}

}  // namespace

// Both slashes separate segments, and empty and "." segments vanish. So "./assets/./x.js" leaves
// assets and x.js, joined as "/assets/x.js", while an empty name leaves no segment and gives "/".
TEST(PageKey, SplitsDropsAndJoins) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {"assets/index-C812dX1C.js", "/assets/index-C812dX1C.js"},
      {"assets//index-C812dX1C.js", "/assets/index-C812dX1C.js"},
      {"assets\\index-C812dX1C.js", "/assets/index-C812dX1C.js"},
      {"./assets/./x.js", "/assets/x.js"},
      {"", "/"},
      {"../etc/passwd", "/../etc/passwd"},  // ".." stays a segment: it can only miss the table
      {"/index.html/", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_page_key(c.name), c.key) << c.name;
}

// With an index in the table no request fails: a path that matches nothing gets the index page and
// status 200. The path is percent-decoded before the key is made, so "assets%2Findex-C812dX1C.js"
// finds the script, while query and fragment take no part.
TEST(PageOrigin, RequestsResolveByTheKeyRulesOnly) {
  Fixture f;
  struct Case {
    std::string uri;
    std::string body;
    std::string type;
  };
  const std::string js = "text/javascript";
  const Case cases[] = {
      {"ovra://app", kIndex, "text/html"},
      {"ovra://app/", kIndex, "text/html"},
      {"ovra://app/index.html?x=1#y", kIndex, "text/html"},
      {"ovra://app/settings/network", kIndex, "text/html"},
      {"ovra://app/assets/", kIndex, "text/html"},
      {"ovra://app/assets/missing.js", kIndex, "text/html"},  // type from the content
      {"ovra://app/assets%2Findex-C812dX1C.js", kScript, js},
      {"ovra://app/assets/index-C812dX1C.js", kScript, js},
      {"ovra://app/assets/index-DnCx.css", kCss, "text/css"},
      {"ovra://app/fonts/Geist-300.woff2", kFont, "application/font-woff"},
      {"ovra://app/fonts/Geist-600.woff2", kFont, "application/font-woff"},
      {"ovra://app/icon.svg", kSvg, "image/svg+xml"},  // no sniffing for .svg
      {"ovra://app/about", kIndex, "text/html"},       // name + ".html"
      {"ovra://app/docs", kIndex, "text/html"},        // name + "/index.html"
      {"ovra://app/broken.js", kIndex, "text/html"},   // undecodable stream counts as absent
      {"ovra://app/../../etc/passwd", kIndex, "text/html"},
      {"ovra://app/%2e%2e/%2e%2e/etc/passwd", kIndex, "text/html"},
      {"ovra://app/assets/index-C812dX1C.js%00.png", kIndex, "text/html"},
      {"ovra://app/" + std::string(100000, 'a'), kIndex, "text/html"},
      {"ovra://app/index.html?" + std::string(100000, 'q'), kIndex, "text/html"},
      {"ovra://apple/assets/index-C812dX1C.js", kIndex, "text/html"},  // another host: empty path
      {"file:///etc/passwd", kIndex, "text/html"},
  };
  for (const auto& c : cases) {
    // The last argument is the page origin, which comes back unchanged in the
    // Access-Control-Allow-Origin header.
    HttpAnswer a = serve_page_request(*f.table, c.uri, "ovra://app");
    // The URI is cut to 80 characters in messages because two of the cases are over 100000 long.
    EXPECT_EQ(a.status, 200) << c.uri.substr(0, 80);
    EXPECT_EQ(a.body, c.body) << c.uri.substr(0, 80);
    EXPECT_EQ(header(a, "Content-Type"), c.type) << c.uri.substr(0, 80);
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "ovra://app");
    EXPECT_EQ(header(a, "Content-Security-Policy"), "<absent>");
    // Together with the two headers checked above, this count makes any extra header fail the
    // test.
    EXPECT_EQ(a.headers.size(), 2u);
  }
}

// The body names the requested path without its leading slash, and the answer still carries the
// allowed origin so that the page can read the error.
TEST(PageOrigin, TableWithoutIndexAnswers500WithTheName) {
  Fixture f(false);
  HttpAnswer a = serve_page_request(*f.table, "ovra://app/nowhere/x", "ovra://app");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "asset not found: nowhere/x");
  EXPECT_EQ(header(a, "Content-Type"), "text/plain");
  EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "ovra://app");
}

TEST(PageOrigin, PercentDecodingRepairsInvalidUtf8) {
  // "%2F" becomes a slash, while "%zz" and the cut-off "%4" are not full escapes and stay as
  // written.
  EXPECT_EQ(percent_decode_lossy("a%2Fb%zz%4"), "a/b%zz%4");
  // FF can never start a character and gives one U+FFFD. E2 82 is the beginning of a three-byte
  // character that breaks off, and the two bytes together give one replacement, not two.
  EXPECT_EQ(percent_decode_lossy("%FF%E2%82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_lossy("%E2%82%AC"), "\xE2\x82\xAC");
}

// The extension decides while the bytes look like plain text, as "x" does. A recognised signature
// wins over it, so PNG bytes named a.js are image/png. An unknown extension or none gives
// text/html.
TEST(PageContentType, ExtensionTableAndSniffer) {
  struct Case {
    std::string bytes;
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"x", "a.bin", "application/octet-stream"},
      {"x", "a.less", "text/css"},
      {"x", "a.csv", "text/csv"},
      {"x", "a.ico", "image/vnd.microsoft.icon"},
      {"x", "a.mjs", "text/javascript"},
      {"{}", "a.json", "application/json"},
      {"{}", "a.jsonld", "application/ld+json"},
      {"x", "a.txt", "text/plain"},
      {"x", "a.JS", "text/html"},  // pieces compare byte for byte with lower case
      {"x", "noext", "text/html"},
      {"\x89PNG\r\n\x1a\nxxxx", "a.js", "image/png"},
      {"%PDF-1.7", "a.txt", "application/pdf"},
      {"<html><body>", "a.css", "text/html"},
      {"<svg></svg>", "a.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_content_type(c.bytes, c.name), c.type) << c.name;
}

TEST(PageContentType, SnifferSignatures) {
  using namespace std::string_literals;
  // The s suffix keeps zero bytes in the strings. Some literals are split because a \x escape
  // swallows every hex digit after it: "\x18" directly before "ftyp" would take the f as well.
  const std::pair<std::string, const char*> cases[] = {
      {"\x89PNG\r\n\x1a\n"s, "image/png"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"GIF87a"s, "image/gif"},
      {"GIF89a!"s, "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\0\0\0\0WAVEfmt "s, "audio/x-wav"},
      {"RIFF\0\0\0\0AVI "s, "text/plain"},
      {"BM" + std::string(12, '\0'), "image/bmp"},
      {"BM" + std::string(11, '\0'), "text/plain"},  // too short for a bitmap header
      {"\0\0\x01\0"s, "image/x-icon"},
      {"wOFF"s, "application/font-woff"},
      {"wOF2"s, "application/font-woff"},
      {"OTTO"s, "application/font-sfnt"},
      {"\0\x01\0\0\0"s, "application/font-sfnt"},
      {"\0\0\0\x18"
       "ftypmp42"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3"s, "video/webm"},
      {"OggS"s, "audio/ogg"},
      {"ID3\x04"s, "audio/mpeg"},
      {"fLaC"s, "audio/x-flac"},
      {"PK\x03\x04"s, "application/zip"},
      {"\x1F\x8B\x08"s, "application/gzip"},
      {"BZh9"s, "application/x-bzip2"},
      {"\xFD"
       "7zXZ\0\0"s,
       "application/x-xz"},
      {"\xFD"
       "7zXZ"s,
       "text/plain"},  // the signature's last byte missing
      {"7z\xBC\xAF\x27\x1C"s, "application/x-7z-compressed"},
      {"%PDF-1.4"s, "application/pdf"},
      {"{\\rtf1"s, "application/rtf"},
      {"\x7F"
       "ELF\x02"s,
       "application/x-executable"},
      {"MZ\x90"s, "application/vnd.microsoft.portable-executable"},
      {"\0"
       "asm\x01"s,
       "application/wasm"},
      {"#!/bin/sh"s, "text/x-shellscript"},
      {"<?xml version"s, "text/xml"},
      {"  <!DOCTYPE html>"s, "text/html"},
      {"plain words"s, "text/plain"},
      {""s, "text/plain"},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(sniff_content_type(bytes), type) << bytes;
}

// Guards the generated table itself: a stream that does not decode, or a script without a digest,
// fails here and not in a running window.
TEST(BuiltinPageTable, HoldsTheDecodablePageBuild) {
  const auto& t = builtin_page_table();
  auto index = t.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\">"), std::string::npos);
  size_t scripts = 0;
  for (const auto& e : t.entries()) {
    // The comparison adds 1 for a script and 0 for anything else.
    scripts += std::string_view(e.key).ends_with(".js");
    ASSERT_TRUE(t.get(e.key)) << e.key;
  }
  ASSERT_EQ(t.script_digests().size(), scripts);
  for (const auto& d : t.script_digests()) {
    // A SHA-256 is 32 bytes, which is 44 base64 characters ending in one "=". With the 8
    // characters of "'sha256-" and the closing quote that makes 53.
    EXPECT_EQ(d.source.size(), 53u);
    EXPECT_TRUE(d.source.starts_with("'sha256-") && d.source.ends_with("='"));
  }
}

TEST(PackPages, SharesStreamsOfIdenticalFilesAndDigestsScripts) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("ovra-pack-" + std::to_string(::getpid()));
  fs::create_directories(dir / "fonts");
  fs::create_directories(dir / "assets");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the packer starts.
  auto put = [&](const fs::path& p, const std::string& s) { std::ofstream(dir / p, std::ios::binary) << s; };
  put("index.html", kIndex);
  put("assets/a.js", "abc");  // SHA-256 of "abc" is well known
  put("fonts/G-300.woff2", kFont);
  put("fonts/G-400.woff2", kFont);
  // The output lies inside the packed folder, yet the expected count of 4 covers only the files
  // put there above.
  fs::path out = dir / "table.cpp";
  std::string cmd = std::string(OVRA_BUILD_DIR) + "/tools/pack_pages " + dir.string() + " " + out.string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512] = {};
  std::string said;
  while (fgets(buf, sizeof buf, p)) said += buf;
  // The output is read to its end first, so the packer cannot block on a full pipe. pclose then
  // gives its exit status.
  ASSERT_EQ(pclose(p), 0);
  // The two fonts have equal bytes and share a stream, so four files need only three. Both font
  // entries must therefore name the same stream below.
  EXPECT_NE(said.find("4 entries, 3 streams"), std::string::npos) << said;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"), std::string::npos);
  EXPECT_NE(text.find("\"/fonts/G-400.woff2\", kStream1"), std::string::npos);
  EXPECT_NE(text.find("\"/fonts/G-300.woff2\", kStream1"), std::string::npos);
  fs::remove_all(dir);
}
