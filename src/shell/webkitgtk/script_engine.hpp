#pragma once
// The pages' script runtime is tuned for what this program runs: a handful of small pages
// that stay up for days and do a little work every second (a poll, a pulse, a repaint),
// not a browser's large and short-lived sites. The runtime reads its settings from
// environment variables when it starts, in this process and in every web process the
// engine starts, so they are put in place before the first web context is made.

namespace ovra::shell::webkitgtk {

/// Puts the settings into this process's environment for the engine's processes, except
/// those whose variable is already set (a user's own choice is kept). Programs the host
/// starts for the user do not inherit them.
void apply_script_engine_settings();

}  // namespace ovra::shell::webkitgtk
