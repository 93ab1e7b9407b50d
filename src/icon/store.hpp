#pragma once
// The settings store, native side: one file per key, "<key>.json" in
// $LOCALAPPDATA/pro.kelv.ovra/store (the LOCALAPPDATA stand-in of platform/paths.hpp).
// The dispatcher runs these in the blocking part of store_get (join failure text
// "store read failed: ") and store_set ("store write failed: ").
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/poison_mutex.hpp"

namespace ovra::store {

// Serialises every write of the store in this process. A poisoned lock makes every later
// write fail with "settings writer unavailable".
extern platform::PoisonMutex STORE_WRITER_LOCK;

// Name of the file in the store folder that writers of all processes of this user lock
// (flock) while they write; it keeps two host processes (two sessions) from mixing their
// writes in the one temporary file of a key.
inline constexpr const char* kWriterLockFile = "writer.lock";

// True for a non-empty key of ASCII letters, digits, "-", "." and "_" only.
bool valid_store_key(std::string_view key);

// The store folder, created (0700, with missing parents) when missing.
// Errors: "no LOCALAPPDATA", "could not create the store: " + system error text.
std::expected<std::filesystem::path, std::string> store_dir();

// Checks the key first ("bad store key: " + key), then store_dir(); the value file path.
std::expected<std::filesystem::path, std::string> store_path(const std::string& key);

// store_get {key}: the file's text, nothing when there is no file, or an error text:
// "could not read " + key + ": " + system error text (or "stream did not contain valid
// UTF-8").
std::expected<std::optional<std::string>, std::string> store_get_blocking(const std::string& key);

// store_set {key, value}: replaces the value file with value (temp file "<key>.tmp",
// written, flushed, renamed over, folder flushed; file mode 0600) while holding the
// writer lock file. Errors: "settings writer unavailable", the store_path errors, "could
// not write " / "could not flush " / "could not replace " + key + ": " + system error
// text. A write that fails after creating the temporary file removes it. `write` is the
// file writes' system call (tests put a faulty one in its place).
std::expected<void, std::string> store_set_blocking(
    const std::string& key, const std::string& value,
    const platform::WriteCall& write = platform::system_write());

}  // namespace ovra::store
