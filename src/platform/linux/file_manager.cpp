#include "platform/file_manager.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "platform/text.hpp"

namespace ovra::platform {

namespace {

constexpr const char* kFm1Name = "org.freedesktop.FileManager1";
constexpr const char* kFm1Path = "/org/freedesktop/FileManager1";

// True when some program owns the file-manager name on the session bus or the bus can
// start one for it. Both questions are answered by the bus daemon itself.
bool file_manager_on_bus(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  bool found = false;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error, &reply, "s", kFm1Name) >= 0) {
    int has = 0;
    if (sd_bus_message_read(reply, "b", &has) >= 0) found = has != 0;
  }
  sd_bus_message_unref(reply);
  reply = nullptr;
  sd_bus_error_free(&error);
  if (found) return true;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", &error, &reply, "") >= 0) {
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply, &names) >= 0 && names != nullptr) {
      for (char** n = names; *n != nullptr; ++n) {
        if (std::strcmp(*n, kFm1Name) == 0) found = true;
        std::free(*n);
      }
      std::free(names);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return found;
}

// Sends ShowItems([uri], "") without asking for a reply, so the call never waits for
// the file manager (which the bus may first have to start). 0 or a negative errno.
int send_show_items(sd_bus* bus, const std::string& uri) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, kFm1Name, kFm1Path, kFm1Name, "ShowItems");
  char* items[] = {const_cast<char*>(uri.c_str()), nullptr};
  if (r >= 0) r = sd_bus_message_append_strv(m, items);
  if (r >= 0) r = sd_bus_message_append(m, "s", "");
  if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
  if (r >= 0) r = sd_bus_send(bus, m, nullptr);
  if (r >= 0) r = sd_bus_flush(bus);
  sd_bus_message_unref(m);
  return r < 0 ? r : 0;
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
  return "file://" + percent_encode(absolute_path.string(), "-._~/");
}

std::expected<void, std::string> FileManager::show_item(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(file, ec);
  if (ec) return std::unexpected(system_error_text(ec.value()));
  abs = abs.lexically_normal();

  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) >= 0) {
    int r = -ENOENT;
    if (file_manager_on_bus(bus)) r = send_show_items(bus, file_uri(abs));
    sd_bus_flush_close_unref(bus);
    if (r == 0) return {};
  }

  // No file manager on the bus: open the folder. A file URI can never be read as an
  // option by the opener.
  auto opener = find_in_path("xdg-open");
  if (!opener) return std::unexpected(system_error_text(opener.error()));
  auto started = spawn_detached(*opener, {file_uri(abs.parent_path())});
  if (!started) return std::unexpected(system_error_text(started.error()));
  return {};
}

std::expected<void, std::string> open_firewall_settings() {
  for (const char* tool : {"firewall-config", "gufw"}) {
    auto found = find_in_path(tool);
    if (!found) continue;
    auto started = spawn_detached(*found, {});
    if (!started) return std::unexpected(system_error_text(started.error()));
    return {};
  }
  return std::unexpected(std::string("no firewall settings tool is installed (firewall-config or gufw)"));
}

}  // namespace ovra::platform
