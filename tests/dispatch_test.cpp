// The command dispatcher and the task runtime: the command set and its lookup, argument
// texts, join failures, sorted compact answers, independent concurrent calls, a growing
// pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "autostart.hpp"
#include "dispatch.hpp"
#include "fw/fw_commands.hpp"
#include "icon/icon_commands.hpp"
#include "platform/json_text.hpp"
#include "prompt/prompt.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "startup.hpp"
#include "support/call.hpp"

using namespace ovra;
using namespace std::chrono_literals;
using nlohmann::json;
using ovra::test::call;
using ovra::test::wait_until;

namespace {

// The host's command sets, as main() collects them.
std::vector<std::vector<CommandDef>> host_command_sets() {
  // Built on the first call and never deleted, so one Shell serves every call of this function and
  // outlives whatever the prompt definitions keep of it, even in a table destroyed late.
  static shell::Shell* shell = new shell::Shell(build_app_context(builtin_page_table()));
  return {fw::command_defs(), icon::command_defs(), autostart::command_defs(), prompt_command_defs(*shell)};
}

// The host's commands with their own argument rules, each answering with the arguments
// it read (the window task with its window's label too), so the rules show in the answer.
std::vector<CommandDef> echoing_commands() {
  // Name, kind and argument rules stay the host's. Only the functions are swapped, so a test can
  // run any command without touching the real service, store or windows.
  std::vector<CommandDef> out;
  for (auto& set : host_command_sets())
    for (auto& def : set) {
      // Emptied so that no host check can answer ahead of the echo; what a test then sees comes
      // from the argument rules.
      def.precheck = {};
      // The kind decides which of the three functions is replaced, because the table refuses a
      // command that lacks the function for its kind.
      if (def.kind == CommandKind::Blocking)
        def.blocking = [](const CommandArgs& a) -> CommandResult { return a.json(); };
      if (def.kind == CommandKind::Sync) def.sync = []() -> CommandResult { return json("sync"); };
      // A window task returns nothing and answers through its responder, so the echo has to call r
      // itself or the test would see no answer.
      if (def.kind == CommandKind::WindowTask)
        def.window_task = [](const CommandArgs& a, const std::string& label, Responder r) {
          r(json{{"args", a.json()}, {"label", label}});
        };
      // Moving is fine here because host_command_sets() returns fresh vectors by value, and this
      // loop is their only user.
      out.push_back(std::move(def));
    }
  return out;
}

// The echoing commands with one command's function replaced.
std::vector<CommandDef> with(std::vector<CommandDef> defs, std::string_view name,
                             std::function<CommandResult(const CommandArgs&)> fn) {
  // Sets only the blocking function, so the name must belong to a Blocking command for the
  // replacement to be what runs. A name that matches nothing leaves the list unchanged without a
  // message. The list is taken by value, which lets callers move it in and chain several
  // replacements.
  for (auto& def : defs)
    if (def.name == name) def.blocking = fn;
  return defs;
}

class Dispatch : public ::testing::Test {
 protected:
  // googletest makes a new fixture object for each test, so each one gets its own table. The inner
  // braces wrap the echoing commands as a single set, since the table takes a list of sets.
  CommandTable table{{echoing_commands()}};
};

}  // namespace

TEST(CommandSet, TheHostsCommandsAndHowEachRuns) {
  // Uses the host's real definitions, but only looks them up and runs none.
  const CommandTable table(host_command_sets());
  const std::pair<const char*, CommandKind> commands[] = {
      {"fw_call", CommandKind::Blocking},
      {"app_icon", CommandKind::Blocking},
      {"store_get", CommandKind::Blocking},
      {"store_set", CommandKind::Blocking},
      {"file_sha256", CommandKind::Blocking},
      {"fw_snapshot", CommandKind::Blocking},
      {"open_prompt", CommandKind::WindowTask},
      {"park_prompt", CommandKind::WindowTask},
      {"fw_available", CommandKind::Blocking},
      {"close_prompt", CommandKind::WindowTask},
      {"set_autostart", CommandKind::Blocking},
      {"fw_session_id", CommandKind::Sync},
      {"prompt_payload", CommandKind::Sync},
      {"autostart_enabled", CommandKind::Blocking},
      {"reveal_in_explorer", CommandKind::Blocking},
      {"fw_is_remote_session", CommandKind::Sync},
      {"open_windows_firewall", CommandKind::Blocking},
  };
  // The equal count together with the lookups below makes the list exact: a command added to the
  // host fails here until it is listed with its kind.
  EXPECT_EQ(table.size(), std::size(commands));
  for (const auto& [name, kind] : commands) {
    auto def = table.find(name);
    ASSERT_TRUE(def) << name;
    EXPECT_EQ(def->name, name);
    EXPECT_EQ(def->kind, kind) << name;
  }
  // Near misses for the lookup: other case, one character more or less, an equally long name with
  // a different last letter, the empty name, and one longer than any real command.
  for (const char* bad : {"FW_CALL", "fw_calls", "fw_cal", "", "plugin:app|version", "open_windows_firewall_",
                          "store_gex", "open_windows_firewall_and_more_than_anyone_asked_for"})
    EXPECT_FALSE(table.find(bad)) << bad;
  // The length 8 takes in the NUL after the seven letters of fw_call. Without it the view would
  // end at the NUL and match the real command.
  EXPECT_FALSE(table.find(std::string_view("fw_call\0", 8)));
}

TEST(CommandSet, ANameDefinedTwiceOrWithoutItsFunctionIsRefused) {
  auto one = [] {
    // No kind is given, so this relies on the default one accepting a blocking function, which the
    // last expectation of this test confirms.
    return CommandDef{.name = "x", .blocking = [](const CommandArgs&) -> CommandResult { return 1; }};
  };
  // The two equal names sit in different sets, so the check has to cover the whole table and not
  // each set by itself.
  EXPECT_THROW(CommandTable({{one()}, {one()}}), std::logic_error);
  EXPECT_THROW(CommandTable({{CommandDef{.name = "y", .kind = CommandKind::Sync}}}), std::logic_error);
  EXPECT_NO_THROW(CommandTable({{one()}}));
}

TEST_F(Dispatch, UnknownNamesAreNotHandled) {
  EXPECT_FALSE(call(table, "Fw_call", json::object()).handled);
  EXPECT_FALSE(call(table, "fw_call2", json::object()).handled);
  EXPECT_TRUE(call(table, "app_icon", json{{"path", "/x"}}).handled);
}

TEST_F(Dispatch, ArgumentRulesAndTheirTexts) {
  struct Case {
    const char* name;
    json args;
    bool bytes;
    CommandResult expected;
  };
  using E = std::unexpected<std::string>;
  // Keys are checked in order and the first failure is the answer: with no arguments fw_call
  // complains about method, not params. Keys outside the rules are dropped, as extra is. A null
  // satisfies params but is refused for a string, while for the optional width it counts as absent
  // and vanishes from the echo. A bytes payload fails at the first key even though method is
  // given.
  const Case cases[] = {
      {"fw_call", json::object(), false, E("command fw_call missing required key method")},
      {"fw_call",
       {{"method", 5}},
       false,
       E("invalid args `method` for command `fw_call`: invalid type: integer `5`, expected a string")},
      {"fw_call", {{"method", "get_apps"}}, false, E("command fw_call missing required key params")},
      {"fw_call",
       {{"method", "m"}, {"params", nullptr}, {"extra", 1}},
       false,
       json{{"method", "m"}, {"params", nullptr}}},
      {"fw_call",
       {{"method", "m"}},
       true,
       E("command fw_call expected a value for key method but the IPC call used a bytes payload")},
      {"store_set", {{"key", "k"}}, false, E("command store_set missing required key value")},
      {"store_set",
       {{"key", "k"}, {"value", nullptr}},
       false,
       E("invalid args `value` for command `store_set`: invalid type: null, expected a string")},
      {"set_autostart",
       {{"on", "yes"}},
       false,
       E("invalid args `on` for command `set_autostart`: invalid type: string \"yes\", expected a boolean")},
      {"set_autostart", {{"on", true}}, false, json{{"on", true}}},
      {"file_sha256",
       {{"path", json::array()}},
       false,
       E("invalid args `path` for command `file_sha256`: invalid type: sequence, expected a string")},
      {"park_prompt", json::object(), false, json{{"args", json::object()}, {"label", "main"}}},
      {"park_prompt",
       {{"width", nullptr}, {"height", 300.5}},
       false,
       json{{"args", {{"height", 300.5}}}, {"label", "main"}}},
      {"park_prompt",
       {{"width", "436"}},
       false,
       E("invalid args `width` for command `park_prompt`: invalid type: string \"436\", expected f64")},
      {"park_prompt",
       {{"width", 1}, {"height", json::object()}},
       false,
       E("invalid args `height` for command `park_prompt`: invalid type: map, expected f64")},
  };
  for (const auto& c : cases) {
    auto a = call(table, c.name, c.args, c.bytes);
    ASSERT_TRUE(a.handled) << c.name;
    // Being handled only means that the name was found. The answer is checked separately, because
    // it is dereferenced next.
    ASSERT_TRUE(a.result) << c.name << " not answered";
    // Compares the whole result, so an error with the right text does not pass for a value with
    // the same text.
    EXPECT_EQ(*a.result, c.expected) << c.name << " " << c.args.dump();
  }
}

TEST(DispatchFrame, JoinFailuresCarryTheCommandsPrefix) {
  // Throws instead of returning an error, to take the path on which the task itself fails.
  auto boom = [](const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); };
  auto defs = echoing_commands();
  // The same exception must come out in three ways: with a "hash failed: " prefix, as the plain
  // value false, and with no prefix of the command's own.
  for (const char* name : {"file_sha256", "fw_available", "set_autostart"})
    defs = with(std::move(defs), name, boom);
  // An error that the command returns is not a failed task, so its text must pass through without
  // the "task panicked" wording.
  defs = with(std::move(defs), "fw_call",
              [](const CommandArgs&) -> CommandResult { return std::unexpected("own text"); });
  const CommandTable table({std::move(defs)});
  EXPECT_EQ(*call(table, "file_sha256", {{"path", "/x"}}).result,
            CommandResult(std::unexpected("hash failed: task panicked: boom")));
  EXPECT_EQ(*call(table, "fw_available", json::object()).result, CommandResult(json(false)));
  EXPECT_EQ(*call(table, "set_autostart", {{"on", true}}).result,
            CommandResult(std::unexpected("task panicked: boom")));
  EXPECT_EQ(*call(table, "fw_call", {{"method", "m"}, {"params", 1}}).result,
            CommandResult(std::unexpected("own text")));
}

TEST_F(Dispatch, SyncCommandAnswersInsideTheDispatch) {
  std::optional<CommandResult> got;
  // The responder writes to a local by reference, which works because a Sync command calls it
  // before dispatch_command returns.
  EXPECT_TRUE(dispatch_command(table, CommandCall{"fw_session_id", json::object(), false, "prompt",
                                                  [&](CommandResult r) { got = std::move(r); }}));
  ASSERT_TRUE(got);  // no loop iteration needed
  // The first star opens the optional, the second the result inside it.
  EXPECT_EQ(**got, json("sync"));
}

TEST(JsonText, CompactSortedAndRepaired) {
  // Keys are sorted at every depth, here b after a and z after y, while array elements keep their
  // order.
  json v = json::parse(R"({"b":1,"a":{"d":[1,{"z":0,"y":null}],"c":"x"}})");
  EXPECT_EQ(to_json_text(v), R"({"a":{"c":"x","d":[1,{"y":null,"z":0}]},"b":1})");
  // The byte 0xFF never occurs in UTF-8. It becomes U+FFFD, written as the bytes EF BF BD, where
  // the JSON library's plain dump() would throw.
  EXPECT_EQ(to_json_text(json(std::string("a\xFFz"))), "\"a\xEF\xBF\xBDz\"");
}

TEST(DispatchFrame, CallsAreIndependent) {
  // The first call holds its thread until the second has been answered on the main
  // loop: both must answer, the second first.
  auto second_answered = std::make_shared<std::latch>(1);
  // The job holds its own share of the latch, so the latch lives as long as the table's function
  // does.
  const CommandTable table(
      {with(echoing_commands(), "fw_call", [second_answered](const CommandArgs& a) -> CommandResult {
        // The slow call can only finish if the pool gives the fast one another thread; with a
        // single thread both would be stuck.
        if (a.str("method") == "slow") {
          second_answered->wait();
          return "slow";
        }
        return "fast";
      })});
  std::vector<std::string> order;
  // The latch is released here and not in the fast job, so the slow one goes on only after the
  // fast answer has been delivered. Errors are recorded too, so a failed call shows up in the
  // final comparison.
  auto responder = [&, second_answered](const CommandResult& r) {
    order.push_back(r && r->is_string() ? r->get<std::string>() : std::string("error"));
    if (order.back() == "fast") second_answered->count_down();
  };
  // params is null but present, because fw_call refuses a call that lacks the key.
  ASSERT_TRUE(dispatch_command(
      table, CommandCall{"fw_call", {{"method", "slow"}, {"params", nullptr}}, false, "main", responder}));
  ASSERT_TRUE(dispatch_command(
      table, CommandCall{"fw_call", {{"method", "fast"}, {"params", nullptr}}, false, "main", responder}));
  // The result is not tested here: a missing answer leaves the list short and fails the comparison
  // below.
  wait_until([&] { return order.size() >= 2; }, 5s);
  // Both answered although the first waited on the second; the two answers reach the
  // main loop from different threads, so their order is not fixed.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(BlockingPool, GrowsWhileEveryThreadIsBusyAndIdleThreadsRetire) {
  // The limit of 512 is far above the 64 jobs, so nothing should have to queue. The 200 ms idle
  // time keeps the final wait for retirement short.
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
  EXPECT_TRUE(wait_until([&] { return started.load() == kJobs; }, 5s));
  EXPECT_EQ(pool.threads(), static_cast<size_t>(kJobs));
  release.count_down();
  // Idle threads are reused rather than multiplied.
  std::atomic<int> ran{0};
  // The ten short jobs must wait until all 64 threads are idle. Submitted earlier, they could find
  // every thread busy and rightly start new ones.
  EXPECT_TRUE(wait_until([&] { return pool.idle() == static_cast<size_t>(kJobs); }, 5s));
  for (int i = 0; i < 10; ++i) pool.submit([&] { ++ran; });
  EXPECT_TRUE(wait_until([&] { return ran.load() == 10; }, 5s));
  // An upper bound and not an equality, since some threads may already have passed their idle time
  // and gone.
  EXPECT_LE(pool.threads(), static_cast<size_t>(kJobs));
  // Also makes sure that no pool thread is left when the pool, a local here, is destroyed.
  EXPECT_TRUE(wait_until([&] { return pool.threads() == 0; }, 5s));
}

// A bounded pool refuses a job at once while all of its jobs are in progress, whether
// running or not yet started, and takes jobs again as soon as one has finished.
TEST(BlockingPool, RefusingPoolTakesAtMostItsLimit) {
  // Its threads are detached and retire after the test's checks: the pool outlives them,
  // as the process's own pool does (it is never destroyed).
  auto& pool =
      *new shell::BlockingPool(4, shell::BlockingPool::WhenFull::Refuse, std::chrono::milliseconds(200));
  // The jobs refer to these locals although the pool lives on. Each job touches finished last, so
  // the wait for four finished jobs has to come before the test returns.
  std::latch release(1);
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(pool.submit([&] {
      ++started;
      release.wait();
      ++finished;
    }));
  // Counts as well, so a job wrongly taken here would push started past 4.
  EXPECT_FALSE(pool.submit([&] { ++started; })) << "refused even before the four have started";
  ASSERT_TRUE(wait_until([&] { return started.load() == 4; }, 5s));
  // Asked again now that all four are running, the other half of the rule: neither waiting nor
  // running jobs leave room for a fifth.
  EXPECT_FALSE(pool.submit([] {}));
  EXPECT_EQ(pool.threads(), 4u);
  release.count_down();
  ASSERT_TRUE(wait_until([&] { return finished.load() == 4; }, 5s));
  // A finished job frees its place at once.
  EXPECT_TRUE(wait_until([&] { return pool.submit([] {}); }, 5s));
  EXPECT_LE(pool.threads(), 4u);
}

TEST(StartupFlag, ExactArgumentOnly) {
  struct Case {
    std::vector<const char*> args;
    bool flag;
  };
  // The scan includes the first place, where a program name usually stands: "--autostart" alone
  // counts. Other case, a single dash, a value or a trailing space does not.
  const Case cases[] = {
      {{"ovra", "--autostart"}, true},
      {{"--autostart"}, true},
      {{"ovra", "x", "--autostart", "y"}, true},
      {{"ovra", "--autostart", "--autostart"}, true},
      {{"ovra"}, false},
      {{"ovra", "--AUTOSTART"}, false},
      {{"ovra", "-autostart"}, false},
      {{"ovra", "--autostart=1"}, false},
      {{"ovra", "--autostart "}, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The cast only serves the char** parameter. These are string literals, so the function must
    // not write to them.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // The list has no closing null pointer, unlike the one main() receives, so the scan has to
    // stop by the count.
    EXPECT_EQ(has_autostart_flag(static_cast<int>(argv.size()), argv.data()), c.flag) << c.args.back();
  }
}
