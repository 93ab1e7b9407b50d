#pragma once
// Starting other programs. Programs are started directly (never through a shell), with
// the arguments as given, one argv entry each.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ovra::platform {

// Starts program with args, detached: the program is not waited for and does not
// become a child of this process (it is started from a short-lived intermediate child
// that is reaped at once, in a new session). Standard input is /dev/null; standard
// output and error are inherited; no other descriptor of this process is. The error is
// the errno of the failed start (exec of the program included).
std::expected<void, int> spawn_detached(const std::filesystem::path& program,
                                        const std::vector<std::string>& args);

struct ProcessResult {
  int exit_code = -1;  // the exit status; 128 + signal number when a signal ended it
  std::string out;     // raw standard output
  std::string err;     // raw standard error
};

// Runs program with args, standard input closed (/dev/null), standard output and error
// captured, no other descriptor inherited, and waits for it to end. The error is the errno of the failed
// start.
std::expected<ProcessResult, int> run_captured(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

// This process's id.
int process_id();

// Ends this process at once with `code`, after flushing the standard streams: no exit
// handlers and no destructors of static objects run (threads may still be using them).
[[noreturn]] void exit_now(int code);

// Removes a variable from this process's environment (and so from every program it starts).
void unset_environment(const char* name);

// Sets a variable for this process and for the engine's own helper processes, which
// inherit this process's environment, but not for the programs started through
// spawn_detached and run_captured: a setting of this program's runtime that the user's
// other programs (a browser, a file manager) must not pick up. A variable that is already
// set is kept as it is and passed on as before. Call it before other threads start.
void set_own_environment(const char* name, const char* value);

// The variables that set_own_environment set, in the order they were set.
std::vector<std::string> own_environment_names();

}  // namespace ovra::platform
