/*
 * Checks a slot that hands out the newest stored text, and reads as empty once poisoned even after
 * another store, and a cut that shortens UTF-8 text by characters.
 */
#include "prompt/payload.hpp"

#include <gtest/gtest.h>

using namespace ovra;

TEST(PromptPayload, StoresTheLatestTextAndNeverClearsIt) {
  PendingPromptPayload slot;
  EXPECT_EQ(slot.load(), std::nullopt);
  slot.store("{\"a\":1}");
  slot.store("{\"b\":2}");
  EXPECT_EQ(slot.load(), "{\"b\":2}");
  EXPECT_EQ(slot.load(), "{\"b\":2}");  // reading does not clear
}

TEST(PromptPayload, APoisonedSlotStoresNothingAndReadsNull) {
  PendingPromptPayload slot;
  slot.store("x");
  slot.poison();
  slot.store("y");
  EXPECT_EQ(slot.load(), std::nullopt);
}

TEST(PromptPayload, LogExcerptCountsCharactersNotBytes) {
  const std::string ascii(1000, 'a');
  EXPECT_EQ(first_characters(ascii, 400).size(), 400u);
  EXPECT_EQ(first_characters("short", 400), "short");
  std::string multi;
  for (int i = 0; i < 500; ++i) multi += "\xC3\xA9";  // é, two bytes
  // 400 characters of two bytes each make 800 bytes.
  EXPECT_EQ(first_characters(multi, 400).size(), 800u);
  // A four-byte character at the cut stays whole.
  const std::string mixed = std::string(399, 'a') + "\xF0\x9F\x94\xA5" + "tail";
  // 399 letters and the four-byte character are 400 characters in 403 bytes, so only "tail" is
  // dropped.
  EXPECT_EQ(first_characters(mixed, 400), std::string(399, 'a') + "\xF0\x9F\x94\xA5");
}
