// Process entry: runs the start-up; any uncaught exception prints its text on the
// standard error stream and ends the process with exit code 101.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "clipboard_grant.hpp"
#include "instance.hpp"
#include "lib.hpp"
#include "native_commands.hpp"
#include "prompt.hpp"
#include "tray.hpp"

namespace {

[[noreturn]] void on_terminate() {
  const char* what = "unknown exception";
  std::string text;
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
      what = text.c_str();
    } catch (...) {
    }
  }
  std::fprintf(stderr, "Ovra ended on an uncaught exception: %s\n", what);
  std::fflush(nullptr);
  _exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(on_terminate);
  // The desktop host's pieces: instance gate and reveal listener, tray and the
  // close rule of "main", the prompt window's commands, the clipboard grant.
  ovra::install_instance_hooks();
  ovra::install_tray_hooks();
  ovra::install_prompt_commands();
  ovra::install_clipboard_grant();
  try {
    ovra::register_service_link_commands();
    return ovra::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Ovra ended on an uncaught exception: %s\n", e.what());
    return 101;
  }
}
