#include "icon/store.hpp"

#include <cerrno>

#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"

namespace ovra::store {

platform::PoisonMutex STORE_WRITER_LOCK;

using platform::system_error_text;

bool valid_store_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> store_dir() {
  auto base = platform::localappdata_folder();
  if (!base) return std::unexpected(base.error());
  std::filesystem::path dir = *base / "pro.kelv.ovra" / "store";
  auto made = platform::create_private_folders(dir);
  if (!made) return std::unexpected("could not create the store: " + system_error_text(made.error()));
  return dir;
}

std::expected<std::filesystem::path, std::string> store_path(const std::string& key) {
  if (!valid_store_key(key)) return std::unexpected("bad store key: " + key);
  auto dir = store_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / (key + ".json");
}

std::expected<std::optional<std::string>, std::string> store_get_blocking(const std::string& key) {
  auto path = store_path(key);
  if (!path) return std::unexpected(path.error());
  // A FIFO or a device planted under a key's name is refused without being read.
  auto text = platform::read_regular_file(*path);
  if (!text) {
    if (text.error() == ENOENT || text.error() == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected("could not read " + key + ": " + system_error_text(text.error()));
  }
  if (!is_valid_utf8(*text))
    return std::unexpected("could not read " + key + ": stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, std::string> store_set_blocking(const std::string& key, const std::string& value,
                                                    const platform::WriteCall& write) {
  auto guard = STORE_WRITER_LOCK.lock();
  if (!guard) return std::unexpected(std::string("settings writer unavailable"));

  auto path = store_path(key);
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path dir = path->parent_path();

  // Writers of other processes of this user use the same temporary name: hold the
  // store's writer lock file for the whole write.
  auto lock = platform::FileLock::exclusive(dir / kWriterLockFile);
  if (!lock) return std::unexpected("could not write " + key + ": " + system_error_text(lock.error()));

  // A link planted at the temporary name is refused, never written through; a write that
  // fails removes the temporary file, so nothing is left behind in the store.
  auto written = platform::write_file_atomically(*path, dir / (key + ".tmp"), value, 0600, write);
  if (!written) {
    using Step = platform::FileWriteError::Step;
    const char* step = written.error().step == Step::Flush     ? "could not flush "
                       : written.error().step == Step::Replace ? "could not replace "
                                                               : "could not write ";
    return std::unexpected(step + key + ": " + system_error_text(written.error().error));
  }
  return {};
}

}  // namespace ovra::store
