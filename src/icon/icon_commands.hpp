#pragma once
// The file and desktop commands as the dispatcher runs them: app_icon, file_sha256,
// store_get, store_set, reveal_in_explorer and open_windows_firewall. Each definition
// names its join failure prefix; the work behind each is in the file named for it.
#include <vector>

#include "commands.hpp"

namespace ovra::icon {

// The file and desktop commands' definitions.
std::vector<CommandDef> command_defs();

}  // namespace ovra::icon
