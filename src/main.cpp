// Process entry: runs the start-up; any uncaught exception prints its text on the
// standard error stream and ends the process with exit code 101.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "lib.hpp"
#include "native_commands.hpp"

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
  try {
    ovra::register_service_link_commands();
    return ovra::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Ovra ended on an uncaught exception: %s\n", e.what());
    return 101;
  }
}
