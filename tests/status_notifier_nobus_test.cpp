// Without any session bus the tray icon cannot be built: a failure with a text.
#include "shell/status_notifier.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(StatusNotifierWithoutBus, FailsWithAText) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovra-test-bus", 1);
  auto tray = ovra::shell::StatusNotifier::create({});
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().rfind("no session bus for the tray icon: ", 0), 0u) << tray.error();
}
