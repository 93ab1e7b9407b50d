/*
 * Guards one optional text with a mutex; poisoning is one-way, since no method here clears the
 * flag, and text is shortened by walking UTF-8 lead and continuation bytes.
 */
#include "prompt/payload.hpp"

namespace ovra {

void PendingPromptPayload::store(std::string text) {
  std::lock_guard lock(mutex_);
  if (!poisoned_) text_ = std::move(text);
}

std::optional<std::string> PendingPromptPayload::load() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  return text_;
}

void PendingPromptPayload::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

PendingPromptPayload& pending_prompt_payload() {
  static PendingPromptPayload slot;
  return slot;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Ends at the count or the last byte, whichever comes first: "éa" with count 1 gives the two
  // bytes of "é".
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;  // past the lead byte, then past its continuation bytes
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace ovra
