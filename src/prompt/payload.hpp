// The pending prompt payload: one process-wide text slot that `open_prompt`
// fills and `prompt_payload` reads back, behind a mutex. The host never looks
// inside the text; it only stores it, logs its beginning and hands it back.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovra {

class PendingPromptPayload {
 public:
  // Replaces the stored text. Does nothing once the slot is poisoned.
  void store(std::string text);
  // A copy of the stored text; nothing before the first store or once poisoned.
  std::optional<std::string> load() const;
  // Marks the slot poisoned, as when a holder of the lock failed half-way.
  void poison();

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<std::string> text_;
};

// The process's one slot.
PendingPromptPayload& pending_prompt_payload();

// The first `count` characters of UTF-8 text, never cut inside a character.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace ovra
