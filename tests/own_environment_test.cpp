// Variables of this program's own runtime reach this process (and the engine's helper
// processes, which inherit its environment) but not the programs it starts for the user;
// a variable the user had already set is kept and passed on as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using ovra::test::ScopedEnv;
using ovra::test::TempDir;

namespace {

bool has_entry(const std::string& env, const std::string& entry) {
  return ("\n" + env).find("\n" + entry + "\n") != std::string::npos;
}

TEST(OwnEnvironment, ReachesThisProcessButNotTheProgramsItStarts) {
  ScopedEnv users("OVRA_TEST_USERS_OWN", "theirs");
  ScopedEnv plain("OVRA_TEST_PLAIN", "passed");
  ScopedEnv own("OVRA_TEST_OURS", nullptr);
  ScopedEnv prefix("OVRA_TEST_OURS_TOO", "a longer name");

  ovra::platform::set_own_environment("OVRA_TEST_USERS_OWN", "ours");
  ovra::platform::set_own_environment("OVRA_TEST_OURS", "1");
  EXPECT_STREQ(std::getenv("OVRA_TEST_USERS_OWN"), "theirs");
  EXPECT_STREQ(std::getenv("OVRA_TEST_OURS"), "1");
  EXPECT_EQ(ovra::platform::own_environment_names(), std::vector<std::string>{"OVRA_TEST_OURS"});

  auto captured = ovra::platform::run_captured("/usr/bin/env", {});
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->exit_code, 0);
  EXPECT_TRUE(has_entry(captured->out, "OVRA_TEST_USERS_OWN=theirs")) << captured->out;
  EXPECT_TRUE(has_entry(captured->out, "OVRA_TEST_PLAIN=passed"));
  EXPECT_TRUE(has_entry(captured->out, "OVRA_TEST_OURS_TOO=a longer name"));
  EXPECT_EQ(captured->out.find("OVRA_TEST_OURS="), std::string::npos);

  TempDir dir;
  const auto written = dir / "env";
  const auto done = dir / "done";
  ASSERT_TRUE(ovra::platform::spawn_detached(
                  "/bin/sh", {"-c", "env > '" + written.string() + "' && : > '" + done.string() + "'"})
                  .has_value());
  ASSERT_TRUE(ovra::test::wait_until([&] { return std::filesystem::exists(done); }));
  const std::string detached = ovra::test::read_file(written);
  EXPECT_TRUE(has_entry(detached, "OVRA_TEST_USERS_OWN=theirs")) << detached;
  EXPECT_TRUE(has_entry(detached, "OVRA_TEST_PLAIN=passed"));
  EXPECT_EQ(detached.find("OVRA_TEST_OURS="), std::string::npos);
}

}  // namespace
