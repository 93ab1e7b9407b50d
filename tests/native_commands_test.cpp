// The service-link commands as the host collects them, called through dispatch_command
// and the real blocking pool: argument refusals, each command reaching its own work, a
// hung service call beside store writes, and the modules' log records in the host log.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "autostart.hpp"
#include "dispatch.hpp"
#include "fw/fw_commands.hpp"
#include "icon/icon_commands.hpp"
#include "logging.hpp"
#include "platform/json_text.hpp"
#include "platform/session.hpp"
#include "shell/runtime.hpp"
#include "startup.hpp"
#include "support/call.hpp"
#include "support/fake_service.hpp"

using namespace ovra;
using nlohmann::json;
using ovra::test::FakeAnswer;
using ovra::test::FakeService;
using E = std::unexpected<std::string>;

namespace {

using namespace std::chrono_literals;
using ovra::test::wait_until;

// The service-link command sets, as main() collects them.
const CommandTable& service_link() {
  static const CommandTable* table =
      new CommandTable({fw::command_defs(), icon::command_defs(), autostart::command_defs()});
  return *table;
}

ovra::test::Answer call(const std::string& name, json args, bool bytes = false,
                        std::chrono::milliseconds timeout = 10s) {
  return ovra::test::call(service_link(), name, std::move(args), bytes, timeout);
}

bool dispatch_command(CommandCall c) { return ovra::dispatch_command(service_link(), std::move(c)); }

// What the relay answers for a service result: the result already written as compact
// JSON with sorted keys.
CommandResult relayed(const json& result) { return json_text_value(to_json_text(result)); }

std::string method_of(const std::string& request) {
  return request.empty() ? std::string() : json::parse(request).at("method").get<std::string>();
}

class ServiceLink : public ::testing::Test {
 protected:
  ovra::test::TempDir appdata;
  ovra::test::ScopedEnv env{"LOCALAPPDATA", appdata.path().c_str()};
};

}  // namespace

TEST_F(ServiceLink, EveryArgumentIsRefusedBeforeTheCommandRuns) {
  FakeService svc([](const std::string&) { return FakeAnswer{R"({"result":1})"}; });
  struct Case {
    const char* name;
    json args;
    bool bytes;
    std::string expected;
  };
  auto missing = [](const char* c, const char* k) {
    return std::string("command ") + c + " missing required key " + k;
  };
  auto bytes = [](const char* c, const char* k) {
    return std::string("command ") + c + " expected a value for key " + k +
           " but the IPC call used a bytes payload";
  };
  auto invalid = [](const char* c, const char* k, const char* why) {
    return std::string("invalid args `") + k + "` for command `" + c + "`: invalid type: " + why;
  };
  const Case cases[] = {
      {"fw_call", json::object(), false, missing("fw_call", "method")},
      {"fw_call", {{"params", json::object()}}, false, missing("fw_call", "method")},
      {"fw_call",
       {{"method", 5}, {"params", {}}},
       false,
       invalid("fw_call", "method", "integer `5`, expected a string")},
      {"fw_call", {{"method", "ping"}}, false, missing("fw_call", "params")},
      {"fw_call", {{"method", "ping"}, {"params", {}}}, true, bytes("fw_call", "method")},
      {"app_icon", json::object(), false, missing("app_icon", "path")},
      {"app_icon", {{"path", nullptr}}, false, invalid("app_icon", "path", "null, expected a string")},
      {"app_icon", {{"path", "/bin/sh"}}, true, bytes("app_icon", "path")},
      {"file_sha256", {{"Path", "/etc/hostname"}}, false, missing("file_sha256", "path")},
      {"file_sha256",
       {{"path", json::array({"/etc/hostname"})}},
       false,
       invalid("file_sha256", "path", "sequence, expected a string")},
      {"file_sha256", {{"path", "/etc/hostname"}}, true, bytes("file_sha256", "path")},
      {"store_get", json::object(), false, missing("store_get", "key")},
      {"store_get",
       {{"key", 1.5}},
       false,
       invalid("store_get", "key", "floating point `1.5`, expected a string")},
      {"store_get", {{"key", "ovra_x"}}, true, bytes("store_get", "key")},
      {"store_set", {{"value", "v"}}, false, missing("store_set", "key")},
      {"store_set", {{"key", "ovra_x"}}, false, missing("store_set", "value")},
      {"store_set",
       {{"key", "ovra_x"}, {"value", {{"a", 1}}}},
       false,
       invalid("store_set", "value", "map, expected a string")},
      {"store_set",
       {{"key", true}, {"value", "v"}},
       false,
       invalid("store_set", "key", "boolean `true`, expected a string")},
      {"store_set", {{"key", "ovra_x"}, {"value", "v"}}, true, bytes("store_set", "key")},
      {"set_autostart", json::object(), false, missing("set_autostart", "on")},
      {"set_autostart",
       {{"on", 1}},
       false,
       invalid("set_autostart", "on", "integer `1`, expected a boolean")},
      {"set_autostart",
       {{"on", "true"}},
       false,
       invalid("set_autostart", "on", "string \"true\", expected a boolean")},
      {"set_autostart", {{"on", true}}, true, bytes("set_autostart", "on")},
      {"reveal_in_explorer", json::object(), false, missing("reveal_in_explorer", "path")},
      {"reveal_in_explorer",
       {{"path", false}},
       false,
       invalid("reveal_in_explorer", "path", "boolean `false`, expected a string")},
      {"reveal_in_explorer", {{"path", "/bin/sh"}}, true, bytes("reveal_in_explorer", "path")},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args, c.bytes);
    ASSERT_TRUE(a.handled) << c.name;
    ASSERT_TRUE(a.result) << c.name << " not answered";
    EXPECT_EQ(*a.result, CommandResult(E(c.expected))) << c.name << " " << c.args.dump();
  }
  // None of the refused calls reached the service or the store.
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(appdata / "pro.kelv.ovra"));
}

TEST_F(ServiceLink, EachCommandReachesItsOwnWork) {
  FakeService svc([](const std::string& req) {
    const std::string m = method_of(req);
    if (m == "get_prompts") return FakeAnswer{R"({"error":"no prompts today"})"};
    if (m == "get_firewall_apps") return FakeAnswer{R"({"result":{"apps":[{"z":1,"a":2}]}})"};
    if (m == "get_firewall_mode") return FakeAnswer{R"({"result":{"mode":1}})"};
    return FakeAnswer{R"({"id":"1","result":{"b":[1],"a":null}})"};
  });
  ovra::test::write_file(appdata / "f", "abc");
  const json snapshot =
      json::parse(R"({"apps":{"apps":[{"a":2,"z":1}]},"mode":{"mode":1},"prompts":{"prompts":[]}})");
  CommandResult session = E("");
  if (auto id = platform::session_id())
    session = json(*id);
  else
    session = E(id.error());
  struct Case {
    const char* name;
    json args;
    CommandResult expected;
  };
  const Case cases[] = {
      {"fw_call",
       {{"method", "get_x"}, {"params", {{"port", 1}, {"host", "h"}}}},
       relayed(json::parse(R"({"a":null,"b":[1]})"))},
      {"fw_available", json::object(), json(true)},
      {"fw_snapshot", json::object(), snapshot},
      {"fw_session_id", json::object(), session},
      {"fw_is_remote_session", json::object(), json(platform::is_remote_session())},
      {"store_get", {{"key", "ovra_theme"}}, json(nullptr)},
      {"store_set", {{"key", "ovra_theme"}, {"value", "\"light\""}}, json(nullptr)},
      {"store_get", {{"key", "ovra_theme"}}, json("\"light\"")},
      {"store_set", {{"key", "../x"}, {"value", "1"}}, E("bad store key: ../x")},
      {"file_sha256",
       {{"path", (appdata / "f").string()}},
       json("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
      {"app_icon", {{"path", "ovra:kernel-udp:10.0.0.1"}}, json(nullptr)},
      {"app_icon", {{"path", (appdata / "gone").string()}}, json(nullptr)},
      {"reveal_in_explorer", {{"path", "Session:3"}}, E("This is network telemetry, not an executable")},
      {"reveal_in_explorer",
       {{"path", (appdata / "gone").string()}},
       E((appdata / "gone").string() + " is not on disk any more")},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args);
    ASSERT_TRUE(a.handled) << c.name;
    ASSERT_TRUE(a.result) << c.name << " not answered";
    EXPECT_EQ(*a.result, c.expected) << c.name << " " << c.args.dump();
  }
  // The relay wrote the page's params with sorted keys; the snapshot asked its three methods.
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0], R"({"id":"1","jsonrpc":"2.0","method":"get_x","params":{"host":"h","port":1}})");
  EXPECT_EQ(reqs[1], R"({"id":"1","jsonrpc":"2.0","method":"ping","params":{}})");
  EXPECT_EQ(method_of(reqs[2]) + " " + method_of(reqs[3]) + " " + method_of(reqs[4]),
            "get_firewall_apps get_prompts get_firewall_mode");
  // The store file sits under the LOCALAPPDATA stand-in.
  EXPECT_EQ(ovra::test::read_file(appdata / "pro.kelv.ovra" / "store" / "ovra_theme.json"), "\"light\"");
}

// Pseudo-paths are answered inside the dispatch itself, without a task (whose answer
// could only arrive through the main loop); a real path still goes to the pool.
TEST_F(ServiceLink, PseudoPathsAreAnsweredWithoutATask) {
  struct Case {
    const char* name;
    const char* path;
    CommandResult expected;
  };
  const Case cases[] = {
      {"app_icon", "ovra:kernel-udp:10.0.0.1", json(nullptr)},
      {"app_icon", "\\\\KERNEL\\system", json(nullptr)},
      {"reveal_in_explorer", "session:7", E("This is network telemetry, not an executable")},
  };
  for (const auto& c : cases) {
    std::optional<CommandResult> got;
    ASSERT_TRUE(dispatch_command(CommandCall{
        c.name, {{"path", c.path}}, false, "main", [&got](CommandResult r) { got = std::move(r); }}));
    ASSERT_TRUE(got) << c.name << " " << c.path << " was not answered at once";
    EXPECT_EQ(*got, c.expected) << c.name << " " << c.path;
  }
  // Argument errors of such a command are answered at once too, with the same texts.
  std::optional<CommandResult> refused;
  ASSERT_TRUE(dispatch_command(CommandCall{
      "app_icon", {{"path", 3}}, false, "main", [&refused](CommandResult r) { refused = std::move(r); }}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            CommandResult(E(
                "invalid args `path` for command `app_icon`: invalid type: integer `3`, expected a string")));
  // A file path is looked up on the pool: its answer never comes while dispatch_command is
  // still running on this thread. The state is shared, so an answer later than the wait below
  // still has somewhere to go.
  struct Seen {
    std::atomic<bool> answered{false};
    std::atomic<bool> during_dispatch{false};
    bool dispatching = true;  // read only on the calling thread
  };
  auto seen = std::make_shared<Seen>();
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(dispatch_command(CommandCall{
      "app_icon", {{"path", (appdata / "gone").string()}}, false, "main", [seen, caller](CommandResult) {
        if (std::this_thread::get_id() == caller && seen->dispatching) seen->during_dispatch = true;
        seen->answered = true;
      }}));
  seen->dispatching = false;
  EXPECT_TRUE(wait_until([&] { return seen->answered.load(); }));
  EXPECT_FALSE(seen->during_dispatch) << "a file path is looked up on the pool";
}

TEST_F(ServiceLink, ServiceDownIsFalseForAvailableAndATextForTheRelay) {
  ovra::test::TempDir run;
  ovra::test::ScopedEnv run_dir("OVRA_RUN_DIR", run.path().c_str());
  EXPECT_EQ(*call("fw_available", json::object()).result, CommandResult(json(false)));
  auto relay = *call("fw_call", {{"method", "get_prompts"}, {"params", json::object()}}).result;
  ASSERT_FALSE(relay.has_value());
  EXPECT_EQ(relay.error(), "cannot open " + (run.path() / "FirewallService").string() +
                               ": No such file or directory (errno 2)");
  auto snap = *call("fw_snapshot", json::object()).result;
  ASSERT_FALSE(snap.has_value());
  EXPECT_TRUE(snap.error().starts_with("cannot open ")) << snap.error();
}

// A silent service (it takes every request and never answers) holds one service-call
// thread per call. A thousand such calls fill the service pool: those beyond it fail at
// once with the busy text, and store writes and reads, icons and hashes, which run on
// the local pool, still answer promptly.
TEST_F(ServiceLink, SilentServiceHoldsItsCallsAndStarvesNothingElse) {
  FakeService svc([](const std::string&) {
    return FakeAnswer{R"({"result":"late"})", FakeAnswer::Mode::hang};
  });
  constexpr int kCalls = 1000;
  const int held = static_cast<int>(shell::kServiceCalls);
  std::vector<std::optional<CommandResult>> calls(kCalls);
  for (auto& slot : calls)
    ASSERT_TRUE(dispatch_command(CommandCall{"fw_call",
                                             {{"method", "get_live_traffic"}, {"params", json::object()}},
                                             false,
                                             "main",
                                             [&slot](CommandResult r) { slot = std::move(r); }}));
  const auto answered = [&] {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const auto& s) { return s.has_value(); }));
  };
  EXPECT_EQ(answered(), kCalls - held) << "the calls beyond the pool are refused inside the dispatch";
  for (const auto& slot : calls)
    if (slot) {
      EXPECT_EQ(*slot, CommandResult(E(shell::service_busy_text())));
    }
  EXPECT_EQ(shell::service_busy_text(), "service busy: 256 calls are already waiting for the service");
  wait_until([&] { return svc.requests().size() >= static_cast<size_t>(held); }, 20s);
  ASSERT_EQ(svc.requests().size(), static_cast<size_t>(held));
  // The pool stays full: the next service calls fail at once too (availability: false).
  EXPECT_EQ(*call("fw_available", json::object(), false, 100ms).result, CommandResult(json(false)));
  EXPECT_EQ(*call("fw_snapshot", json::object(), false, 100ms).result,
            CommandResult(E(shell::service_busy_text())));
  // A bad argument is still reported as such.
  EXPECT_EQ(
      *call("fw_call", {{"method", 1}, {"params", {}}}, false, 100ms).result,
      CommandResult(
          E("invalid args `method` for command `fw_call`: invalid type: integer `1`, expected a string")));

  ovra::test::write_file(appdata / "f", "abc");
  struct Case {
    const char* name;
    json args;
  };
  const Case local[] = {
      {"store_set", {{"key", "ovra_events"}, {"value", "[1]"}}},
      {"store_get", {{"key", "ovra_events"}}},
      {"file_sha256", {{"path", (appdata / "f").string()}}},
      {"app_icon", {{"path", (appdata / "f").string()}}},
  };
  for (const auto& c : local) {
    const auto start = std::chrono::steady_clock::now();
    auto a = call(c.name, c.args, false, 5s);
    ASSERT_TRUE(a.result) << c.name << " was not answered";
    EXPECT_TRUE(a.result->has_value()) << c.name << ": " << a.result->error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
  EXPECT_EQ(*call("store_get", {{"key", "ovra_events"}}).result, CommandResult(json("[1]")));

  // Once the service answers, the held calls answer, and the pool takes calls again.
  svc.release_hung();
  wait_until([&] { return answered() == kCalls; }, 20s);
  ASSERT_EQ(answered(), kCalls);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::optional<CommandResult>(relayed("late"))), held);
  std::optional<CommandResult> again;
  wait_until(
      [&] {
        again = call("fw_call", {{"method", "x"}, {"params", {}}}, false, 5s).result;
        return again != CommandResult(E(shell::service_busy_text()));
      },
      10s);
  EXPECT_EQ(again, relayed("late"));
}

// Names, paths and store keys are never cut at an embedded NUL: the call is refused
// (file_sha256 of "a\0b" must not hash the file "a").
TEST_F(ServiceLink, EmbeddedNulIsRefusedNeverCut) {
  ovra::test::write_file(appdata / "a", "abc");
  const std::string cut = (appdata / "a").string();
  const std::string with_nul = cut + std::string("\0b", 2);
  struct Case {
    const char* name;
    json args;
    CommandResult expected;
  };
  const Case cases[] = {
      {"file_sha256",
       {{"path", with_nul}},
       E("could not open " + with_nul + ": path contains a NUL character")},
      {"app_icon", {{"path", with_nul}}, E("path contains a NUL character")},
      {"reveal_in_explorer", {{"path", with_nul}}, E("path contains a NUL character")},
      {"store_set",
       {{"key", std::string("ovra_a\0b", 8)}, {"value", "1"}},
       E(std::string("bad store key: ovra_a\0b", 23))},
      {"store_get", {{"key", std::string("ovra_a\0b", 8)}}, E(std::string("bad store key: ovra_a\0b", 23))},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args);
    ASSERT_TRUE(a.result) << c.name;
    EXPECT_EQ(*a.result, c.expected) << c.name;
  }
  // The file the cut path names was not touched and nothing was stored.
  EXPECT_FALSE(std::filesystem::exists(appdata / "pro.kelv.ovra" / "store" / "ovra_a.json"));
  // A command name with a NUL is not the command before it.
  EXPECT_FALSE(dispatch_command(CommandCall{std::string("prompt_payload\0zzz", 18), json::object(), false,
                                            "main", [](CommandResult) {}}));
}

// Store writes that are still waiting when the main loop ends are waited for: here the
// writer lock file is held by another writer, as another session's host would.
TEST_F(ServiceLink, StoreWritesTakenBeforeTheEndFinish) {
  ASSERT_EQ(*call("store_set", {{"key", "ovra_seed"}, {"value", "0"}}).result, CommandResult(json(nullptr)));
  const auto store = appdata / "pro.kelv.ovra" / "store";
  int other = ::open((store / "writer.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file: this descriptor is another writer.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  constexpr int kWrites = 5;
  for (int i = 0; i < kWrites; ++i)
    ASSERT_TRUE(dispatch_command(CommandCall{"store_set",
                                             {{"key", "ovra_k" + std::to_string(i)}, {"value", "v"}},
                                             false,
                                             "main",
                                             [](CommandResult) {}}));
  EXPECT_FALSE(shell::wait_for_work_to_finish(std::chrono::milliseconds(200)));
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::flock(other, LOCK_UN);
  });
  EXPECT_TRUE(shell::wait_for_work_to_finish(std::chrono::seconds(10)));
  release.join();
  ::close(other);
  for (int i = 0; i < kWrites; ++i)
    EXPECT_EQ(ovra::test::read_file(store / ("ovra_k" + std::to_string(i) + ".json")), "v") << i;
  ovra::test::run_pending_main_loop_events();
}

// The modules' spdlog records and the autostart worker's Warn records land in the host's
// log files with the module's target.
TEST_F(ServiceLink, ModuleRecordsReachTheHostLog) {
  const auto tool = std::filesystem::path(OVRA_BUILD_DIR) / "tests" / "ovra-schtasks";
  if (std::filesystem::exists(tool)) GTEST_SKIP() << "a task tool sits beside the test program";
  ovra::test::TempDir data;
  ovra::test::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
  // The logging step of start-up.
  ASSERT_TRUE(start_logging(build_app_context(builtin_page_table())));
  spdlog::get("app_lib::icon")->warn("no icon for /x this time (will retry)");
  spdlog::get("app_lib::icon")->debug("below the filter");
  // The autostart worker's body. Beside this test program there is no task tool: both
  // steps fail and are logged.
  autostart::reconcile_autostart_at_start();
  logging::reset_for_tests();

  const auto logs = data.path() / "pro.kelv.ovra" / "logs";
  std::vector<std::string> lines;
  std::string text = ovra::test::read_file(logs / "Ovra.log");
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at + 22, nl - at - 22));  // past "[date][time]"
  const std::string cause = "Task Scheduler: No such file or directory (errno 2)";
  EXPECT_EQ(lines, (std::vector<std::string>{"[app_lib::icon][WARN] no icon for /x this time (will retry)",
                                             "[app_lib][WARN] Autostart migration: " + cause,
                                             "[app_lib][WARN] Autostart default: " + cause}));
  EXPECT_FALSE(std::filesystem::exists(logs / "ovra.log"));
}
