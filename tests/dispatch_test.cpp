// The command dispatcher and the task runtime: name matching, argument texts, join
// failures, sorted compact answers, independent concurrent calls, a growing pool.
#include <algorithm>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "lib.hpp"
#include "shell/runtime.hpp"

using namespace ovra;
using nlohmann::json;

namespace {

// Dispatches one call and runs the main loop until it is answered.
struct Answer {
  bool handled = false;
  std::optional<CommandResult> result;
};

Answer call(const std::string& name, json args, bool bytes = false, int timeout_ms = 5000) {
  Answer a;
  auto* out = &a;
  a.handled = dispatch_command(CommandCall{name, std::move(args), bytes, "main",
                                           [out](CommandResult r) { out->result = std::move(r); }});
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (a.handled && !a.result && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::microseconds(200));
  return a;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_commands();
    // Echo the read arguments back, so the argument rules are visible in the answer.
    for (const char* name : {"fw_call", "store_set", "set_autostart", "file_sha256", "fw_available"})
      set_blocking_command(name, [](const CommandArgs& a) -> CommandResult { return a.json(); });
    set_window_task("park_prompt", [](const CommandArgs& a, const std::string& label, Responder r) {
      r(json{{"args", a.json()}, {"label", label}});
    });
  }
  void TearDown() override { clear_commands(); }
};

}  // namespace

TEST(FindCommand, LengthThenContentExactly) {
  const char* names[] = {"fw_call", "app_icon", "store_get", "store_set", "file_sha256", "fw_snapshot",
                         "open_prompt", "park_prompt", "fw_available", "close_prompt", "set_autostart",
                         "fw_session_id", "prompt_payload", "autostart_enabled", "reveal_in_explorer",
                         "fw_is_remote_session", "open_windows_firewall"};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(find_command(names[i]), i) << names[i];
  for (const char* bad : {"FW_CALL", "fw_calls", "fw_cal", "", "plugin:app|version",
                          "open_windows_firewall_", "store_gex"})
    EXPECT_EQ(find_command(bad), -1) << bad;
  EXPECT_EQ(find_command(std::string_view("fw_call\0", 8)), -1);
}

TEST_F(Dispatch, UnknownOrNotYetProvidedNamesAreNotHandled) {
  EXPECT_FALSE(call("Fw_call", json::object()).handled);
  EXPECT_FALSE(call("fw_call2", json::object()).handled);
  EXPECT_FALSE(call("app_icon", json{{"path", "/x"}}).handled);  // slot empty
  EXPECT_FALSE(set_blocking_command("prompt_payload", [](const CommandArgs&) -> CommandResult { return 1; }));
  EXPECT_FALSE(set_blocking_command("nope", [](const CommandArgs&) -> CommandResult { return 1; }));
}

TEST_F(Dispatch, ArgumentRulesAndTheirTexts) {
  struct Case { const char* name; json args; bool bytes; CommandResult expected; };
  using E = std::unexpected<std::string>;
  const Case cases[] = {
      {"fw_call", json::object(), false, E("command fw_call missing required key method")},
      {"fw_call", {{"method", 5}}, false,
       E("invalid args `method` for command `fw_call`: invalid type: integer `5`, expected a string")},
      {"fw_call", {{"method", "get_apps"}}, false, E("command fw_call missing required key params")},
      {"fw_call", {{"method", "m"}, {"params", nullptr}, {"extra", 1}}, false,
       json{{"method", "m"}, {"params", nullptr}}},
      {"fw_call", {{"method", "m"}}, true,
       E("command fw_call expected a value for key method but the IPC call used a bytes payload")},
      {"store_set", {{"key", "k"}}, false, E("command store_set missing required key value")},
      {"store_set", {{"key", "k"}, {"value", nullptr}}, false,
       E("invalid args `value` for command `store_set`: invalid type: null, expected a string")},
      {"set_autostart", {{"on", "yes"}}, false,
       E("invalid args `on` for command `set_autostart`: invalid type: string \"yes\", expected a boolean")},
      {"set_autostart", {{"on", true}}, false, json{{"on", true}}},
      {"file_sha256", {{"path", json::array()}}, false,
       E("invalid args `path` for command `file_sha256`: invalid type: sequence, expected a string")},
      {"park_prompt", json::object(), false, json{{"args", json::object()}, {"label", "main"}}},
      {"park_prompt", {{"width", nullptr}, {"height", 300.5}}, false,
       json{{"args", {{"height", 300.5}}}, {"label", "main"}}},
      {"park_prompt", {{"width", "436"}}, false,
       E("invalid args `width` for command `park_prompt`: invalid type: string \"436\", expected f64")},
      {"park_prompt", {{"width", 1}, {"height", json::object()}}, false,
       E("invalid args `height` for command `park_prompt`: invalid type: map, expected f64")},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.args, c.bytes);
    ASSERT_TRUE(a.handled) << c.name;
    ASSERT_TRUE(a.result) << c.name << " not answered";
    EXPECT_EQ(*a.result, c.expected) << c.name << " " << c.args.dump();
  }
}

TEST_F(Dispatch, JoinFailuresCarryTheCommandsPrefix) {
  set_blocking_command("file_sha256", [](const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); });
  set_blocking_command("fw_available", [](const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); });
  set_blocking_command("set_autostart", [](const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); });
  set_blocking_command("fw_call", [](const CommandArgs&) -> CommandResult { return std::unexpected("own text"); });
  EXPECT_EQ(*call("file_sha256", {{"path", "/x"}}).result, CommandResult(std::unexpected("hash failed: task panicked: boom")));
  EXPECT_EQ(*call("fw_available", json::object()).result, CommandResult(json(false)));
  EXPECT_EQ(*call("set_autostart", {{"on", true}}).result, CommandResult(std::unexpected("task panicked: boom")));
  EXPECT_EQ(*call("fw_call", {{"method", "m"}, {"params", 1}}).result, CommandResult(std::unexpected("own text")));
}

TEST_F(Dispatch, SyncCommandAnswersInsideTheDispatch) {
  set_sync_command("fw_session_id", []() -> CommandResult { return 7; });
  std::optional<CommandResult> got;
  EXPECT_TRUE(dispatch_command(CommandCall{"fw_session_id", json::object(), false, "prompt",
                                           [&](CommandResult r) { got = std::move(r); }}));
  ASSERT_TRUE(got);  // no loop iteration needed
  EXPECT_EQ(**got, json(7));
}

TEST(JsonText, CompactSortedAndRepaired) {
  json v = json::parse(R"({"b":1,"a":{"d":[1,{"z":0,"y":null}],"c":"x"}})");
  EXPECT_EQ(to_json_text(v), R"({"a":{"c":"x","d":[1,{"y":null,"z":0}]},"b":1})");
  EXPECT_EQ(to_json_text(json(std::string("a\xFFz"))), "\"a\xEF\xBF\xBDz\"");
}

TEST_F(Dispatch, CallsAreIndependent) {
  // The first call holds its thread until the second has been answered on the main
  // loop: both must answer, the second first.
  auto second_answered = std::make_shared<std::latch>(1);
  set_blocking_command("fw_call", [second_answered](const CommandArgs& a) -> CommandResult {
    if (a.str("method") == "slow") {
      second_answered->wait();
      return "slow";
    }
    return "fast";
  });
  std::vector<std::string> order;
  auto responder = [&, second_answered](const CommandResult& r) {
    order.push_back(r && r->is_string() ? r->get<std::string>() : std::string("error"));
    if (order.back() == "fast") second_answered->count_down();
  };
  ASSERT_TRUE(dispatch_command(CommandCall{"fw_call", {{"method", "slow"}, {"params", nullptr}}, false, "main", responder}));
  ASSERT_TRUE(dispatch_command(CommandCall{"fw_call", {{"method", "fast"}, {"params", nullptr}}, false, "main", responder}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (order.size() < 2 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  // Both answered although the first waited on the second; the two answers reach the
  // main loop from different threads, so their order is not fixed.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(BlockingPool, GrowsWhileEveryThreadIsBusyAndIdleThreadsRetire) {
  shell::BlockingPool pool(512, shell::BlockingPool::WhenFull::Queue, std::chrono::milliseconds(200));
  constexpr int kJobs = 64;
  std::atomic<int> started{0};
  std::latch release(1);
  for (int i = 0; i < kJobs; ++i)
    pool.submit([&] {
      ++started;
      release.wait();
    });
  // Every job runs at once (each holds its thread), so none waits behind another.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (started.load() < kJobs && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started.load(), kJobs);
  EXPECT_EQ(pool.threads(), static_cast<size_t>(kJobs));
  release.count_down();
  // Idle threads are reused rather than multiplied.
  std::atomic<int> ran{0};
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 10; ++i) pool.submit([&] { ++ran; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran.load(), 10);
  EXPECT_LE(pool.threads(), static_cast<size_t>(kJobs));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.threads() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.threads(), 0u);
}

// A bounded pool refuses a job at once while all of its jobs are in progress, whether
// running or not yet started, and takes jobs again as soon as one has finished.
TEST(BlockingPool, RefusingPoolTakesAtMostItsLimit) {
  // Its threads are detached and retire after the test's checks: the pool outlives them,
  // as the process's own pool does (it is never destroyed).
  auto& pool = *new shell::BlockingPool(4, shell::BlockingPool::WhenFull::Refuse, std::chrono::milliseconds(200));
  std::latch release(1);
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(pool.submit([&] {
      ++started;
      release.wait();
      ++finished;
    }));
  EXPECT_FALSE(pool.submit([&] { ++started; })) << "refused even before the four have started";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (started.load() < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(pool.submit([] {}));
  EXPECT_EQ(pool.threads(), 4u);
  release.count_down();
  while (finished.load() < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // A finished job frees its place at once.
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < until) {
    taken = pool.submit([] {});
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(taken);
  EXPECT_LE(pool.threads(), 4u);
}

TEST(StartupFlag, ExactArgumentOnly) {
  struct Case { std::vector<const char*> args; bool flag; };
  const Case cases[] = {
      {{"ovra", "--autostart"}, true}, {{"--autostart"}, true}, {{"ovra", "x", "--autostart", "y"}, true},
      {{"ovra", "--autostart", "--autostart"}, true}, {{"ovra"}, false}, {{"ovra", "--AUTOSTART"}, false},
      {{"ovra", "-autostart"}, false}, {{"ovra", "--autostart=1"}, false}, {{"ovra", "--autostart "}, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(has_autostart_flag(static_cast<int>(argv.size()), argv.data()), c.flag) << c.args.back();
  }
}
