/*
 * Checks through a table of argument strings that features_off_for_browser_args turns browser
 * switches into the names of engine features to switch off, and that blank, unknown or merely
 * similar words add nothing.
 */
#include "shell/webkitgtk/browser_args.hpp"

#include <gtest/gtest.h>

using ovra::shell::webkitgtk::features_off_for_browser_args;
using V = std::vector<std::string>;

TEST(BrowserArgs, MapsTheSwitchesThatHaveAnEngineCounterpart) {
  // Vectors compare element by element, so the names must come in this order, and a switch given
  // twice must not list them twice.
  const V timers{"HiddenPageDOMTimerThrottling", "DOMTimersThrottling"};
  struct Case {
    const char* args;
    V want;
  } cases[] = {
      {"--disable-background-timer-throttling --disable-renderer-backgrounding "
       "--disable-backgrounding-occluded-windows",
       timers},
      {"", {}},
      {"   ", {}},
      {"--disable-renderer-backgrounding --disable-backgrounding-occluded-windows", {}},
      {"\t--disable-background-timer-throttling  --disable-background-timer-throttling ", timers},
      // Whole switches only: a longer or shorter word is another switch.
      {"--disable-background-timer-throttling=1 --disable-background-timer", {}},
      {"--unknown --disable-background-timer-throttling", timers},
  };
  for (const Case& c : cases)
    EXPECT_EQ(features_off_for_browser_args(c.args), c.want) << '"' << c.args << '"';
}
