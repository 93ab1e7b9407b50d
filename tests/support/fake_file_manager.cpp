// A stand-in desktop file manager for end-to-end checks: it takes the name
// org.freedesktop.FileManager1 on the session bus of its environment and prints one line
// "show <uri>" for every item that a ShowItems call asks it to show. It prints "ready"
// once it owns the name, and runs until it is told to stop (SIGTERM or SIGINT).
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t stop = 0;

int show_items(sd_bus_message* m, void*, sd_bus_error*) {
  char** uris = nullptr;
  const char* startup = nullptr;
  if (sd_bus_message_read_strv(m, &uris) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
  for (char** u = uris; u != nullptr && *u != nullptr; ++u) {
    std::printf("show %s\n", *u);
    std::free(*u);
  }
  std::free(uris);
  std::fflush(stdout);
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "ass", "", show_items, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
  std::signal(SIGTERM, [](int) { stop = 1; });
  std::signal(SIGINT, [](int) { stop = 1; });
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                               kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) < 0) {
    std::fprintf(stderr, "fake_file_manager: cannot serve org.freedesktop.FileManager1\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (stop == 0) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    sd_bus_wait(bus, 100000);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
