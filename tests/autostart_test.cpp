// Start at logon: the Task XML and its readers, the steps against the real ovra-schtasks
// in temporary folders, and a fake tool where a failure must be forced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "autostart.hpp"
#include "support/temp_dir.hpp"

namespace as = ovra::autostart;
using ovra::test::ScopedEnv;
using ovra::test::TempDir;

namespace {

// Built from the uid of the running process, because the code under test works out the owner's id
// for itself and the tests compare the two. For uid 1000 this is S-1-22-1-1000. kOwnTask is made
// from it, so kSid must stay defined first: strings at namespace scope in one file are constructed
// in order.
const std::string kSid = "S-1-22-1-" + std::to_string(::getuid());
const std::string kOwnTask = "Ovra Firewall UI - " + kSid;
// The blank in the folder name is deliberate: it forces quotes around the program in the autostart
// entry's Exec line.
const std::string kProgram = "/opt/Ovra Apps/ovra";

// Builds a small definition that can be switched off in two separate places, the logon trigger and
// the settings. Both texts go in without escaping, so a caller can pass " false\n" to try the
// reader's handling of blanks. The command differs from kProgram, which marks the task as one the
// application did not just write.
std::string task_for(const std::string& sid, bool logon_enabled = true,
                     const char* settings_enabled = nullptr) {
  std::string x =
      "<?xml version=\"1.0\"?>\n<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
      "<Triggers><LogonTrigger><Enabled>" +
      std::string(logon_enabled ? "true" : "false") +
      "</Enabled></LogonTrigger></Triggers><Principals><Principal id=\"Owner\"><UserId>" + sid +
      "</UserId></Principal></Principals>";
  // A null pointer leaves the whole Settings element out, which is a different case from Settings
  // that say true.
  if (settings_enabled != nullptr)
    x += std::string("<Settings><Enabled>") + settings_enabled + "</Enabled></Settings>";
  return x + "<Actions Context=\"Owner\"><Exec><Command>/old/ovra</Command></Exec></Actions></Task>";
}

// Folders of one test: the tool's task and autostart folders, the store and the
// temporary folder all live in one temporary folder.
struct Sandbox {
  // Must stay the first member: the environment guards below take their paths from it, and members
  // are constructed in declaration order and destroyed in reverse, so the guards go before the
  // folder they point into.
  TempDir root;
  ScopedEnv data{"XDG_DATA_HOME", (root.path() / "data").c_str()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").c_str()};
  ScopedEnv appdata{"LOCALAPPDATA", (root.path() / "appdata").c_str()};
  // The definition file handed to the tool is written below TMPDIR, so a folder of its own lets
  // temp_files() count what one test left behind.
  ScopedEnv tmp{"TMPDIR", (root.path() / "tmp").c_str()};
  // The temporary folder is the one made up front. The data, config and appdata folders start out
  // absent, so a test also shows that they are created on demand.
  Sandbox() { std::filesystem::create_directories(root.path() / "tmp"); }
  // Once this file exists, apply_autostart_default leaves the user's choice alone. It holds the
  // text "1".
  std::filesystem::path marker() const {
    return root.path() / "appdata" / "pro.kelv.ovra" / "store" / as::kDefaultMarker;
  }
  std::filesystem::path autostart_dir() const { return root.path() / "config" / "autostart"; }
  // Task definition files left in the temporary folder.
  std::size_t temp_files() const {
    // Counts names that begin with the prefix; rfind with position 0 can match at the start and
    // nowhere else. The iterator throws if the folder is missing, which is why the constructor
    // creates it.
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(root.path() / "tmp"))
      if (e.path().filename().string().rfind("ovra-startup-", 0) == 0) ++n;
    return n;
  }
};

// A context holds no tasks itself. The tool keeps them in the folders named by the environment, so
// a Sandbox must exist first, and two contexts made within the same Sandbox see the same tasks.
as::Context real_tool() {
  return as::Context{ovra::platform::TaskScheduler(std::filesystem::path(OVRA_BUILD_DIR) / "ovra-schtasks"),
                     kProgram};
}

// Registers a task with the real tool from raw XML text (UTF-8 file).
void put_task(const as::Context& ctx, const std::string& name, const std::string& xml, const TempDir& dir) {
  // Written beside the tmp folder and not in it, so it does not disturb temp_files().
  auto f = dir / "def.xml";
  ovra::test::write_file(f, xml);
  auto r = ctx.scheduler.run({"/Create", "/TN", name, "/XML", f.string(), "/F"});
  // A fatal assertion in a helper returns from the helper, not from the test. The test goes on
  // after a failed registration, and its own checks then fail too.
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : "start failed");
}

// A fake tool: logs each call's arguments (one line, separated by \x1f), keeps tasks as
// files, copies the definition it was given, and fails where a file says so.
struct FakeTool {
  // Declared before the guard that passes its path to the script.
  TempDir dir;
  ScopedEnv env{"FAKE_SCHTASKS_DIR", dir.path().c_str()};
  FakeTool() {
    // The script copies definitions into this folder and does not create it, so a /Create would
    // leave no task without it.
    std::filesystem::create_directory(dir / "tasks");
    auto script = dir / "schtasks";
    // The script logs before it acts, so refused calls are recorded as well. It reads arguments by
    // position: $3 is the task name and $5 the definition file, which fits "/Create /TN name /XML
    // file /F". The two fail files are tested for existence, and fail-create also supplies the
    // error text. Deleting an unknown task succeeds here, whereas the real tool exits with 1.
    // Anything but the three verbs ends with 2.
    ovra::test::write_file(script, R"(#!/bin/bash
d="$FAKE_SCHTASKS_DIR"
printf '%s\x1f' "$@" >> "$d/log"; printf '\n' >> "$d/log"
case "$1" in
  /Query) if [ -f "$d/tasks/$3" ]; then [ "$4" = /XML ] && cat "$d/tasks/$3"; exit 0; fi
          echo "ERROR: The system cannot find the file specified." >&2; exit 1 ;;
  /Create) if [ -f "$d/fail-create" ]; then cat "$d/fail-create" >&2; exit 1; fi
           cp "$5" "$d/last-definition"; cp "$5" "$d/tasks/$3"; exit 0 ;;
  /Delete) [ -f "$d/fail-delete" ] && exit 1; rm -f "$d/tasks/$3"; exit 0 ;;
esac
exit 2
)");
    // The file is started as a program, so it needs its execute bit.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  as::Context context() const {
    return as::Context{ovra::platform::TaskScheduler(dir / "schtasks"), kProgram};
  }
  // Turns the log back into argument lists, one per call and in call order. The line
  // "/Query\x1f/TN\x1fname\x1f" gives three arguments. Because blanks are not separators, a task
  // name that contains them comes back whole, and a name wrongly split by the caller would show up
  // as extra arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::string log = ovra::test::read_file(dir / "log");
    std::size_t pos = 0;
    while (pos < log.size()) {
      auto nl = log.find('\n', pos);
      std::string line = log.substr(pos, nl - pos);
      std::vector<std::string> args;
      std::size_t a = 0;
      while (a < line.size()) {
        auto sep = line.find('\x1f', a);
        args.push_back(line.substr(a, sep - a));
        // The script ends each argument with a separator, the last one too, so the search finds
        // one as long as text remains and the loop stops exactly at the end of the line. This
        // relies on arguments that contain no line feed.
        a = sep + 1;
      }
      out.push_back(args);
      pos = nl + 1;
    }
    return out;
  }
  // Shortens each call to its verb and task name, such as "/Delete name". A query that asks for
  // the definition becomes "/Query /XML name", so a test can tell it from a plain check for
  // existence. Each call must have at least three arguments.
  std::vector<std::string> verbs() const {
    std::vector<std::string> v;
    for (auto& c : calls())
      v.push_back(c[0] + (c.size() > 3 && c[3] == "/XML" && c[0] == "/Query" ? " /XML" : "") + " " + c[2]);
    return v;
  }
  // Puts the task in place behind the tool's back, so the log holds nothing but the calls of the
  // code under test.
  void task(const std::string& name, const std::string& xml) {
    ovra::test::write_file(dir / "tasks" / name, xml);
  }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / "tasks" / name); }
};

}  // namespace

TEST(TaskXml, EscapingAndLayout) {
  // The input ends in text that already looks escaped. Its ampersand is escaped again, giving
  // "&amp;amp;", so that reading the XML returns the text exactly as it went in.
  EXPECT_EQ(as::xml_escape(R"(a&b<c>d"e'f&amp;)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f&amp;amp;");
  // The id is not a real one. Its markup characters show that both UserId elements are escaped,
  // just like the command path.
  const std::string xml = as::task_xml("S-1-<&>", "/opt/A & B/it's \"ovra\"");
  EXPECT_EQ(
      xml,
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "<Triggers><LogonTrigger><Enabled>true</Enabled><UserId>S-1-&lt;&amp;&gt;</UserId></LogonTrigger>"
      "</Triggers>\n"
      "<Principals><Principal id=\"Owner\"><UserId>S-1-&lt;&amp;&gt;</UserId><LogonType>InteractiveToken"
      "</LogonType><RunLevel>HighestAvailable</RunLevel></Principal></Principals>\n"
      "<Settings><MultipleInstancesPolicy>IgnoreNew</"
      "MultipleInstancesPolicy><DisallowStartIfOnBatteries>false"
      "</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</"
      "StopIfGoingOnBatteries><ExecutionTimeLimit>"
      "PT0S</ExecutionTimeLimit></Settings>\n"
      "<Actions Context=\"Owner\"><Exec><Command>/opt/A &amp; B/it&apos;s &quot;ovra&quot;</Command>"
      "<Arguments>--autostart</Arguments></Exec></Actions></Task>");
  // The readers take back what the writer wrote.
  EXPECT_TRUE(as::task_xml_enabled(xml));
  // The id is passed unescaped, so a match means that the reader resolved the entities before
  // comparing.
  EXPECT_TRUE(as::task_xml_owned_by(xml, "S-1-<&>"));

  // Covers one, two and four byte UTF-8 characters. The letter é becomes E9 00. The emoji U+1F600
  // lies above FFFF and becomes the surrogate pair D83D DE00, stored low byte first as 3D D8 00
  // DE.
  const std::string bytes = as::utf16le_file_bytes("<a>é😀</a>");
  // The length is given because the literal contains NUL bytes, at which a plain conversion would
  // stop: 2 bytes for the byte-order mark, 6 for "<a>", 2 for é, 4 for the emoji and 8 for "</a>"
  // make 22.
  EXPECT_EQ(bytes, std::string("\xFF\xFE<\0a\0>\0\xE9\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 22));
  EXPECT_EQ(as::decode_schtasks_output(bytes), "<a>é😀</a>");
}

TEST(TaskXml, DecodingTheToolsOutput) {
  struct Case {
    std::string in, out;
  };
  // Inputs with NUL bytes carry an explicit length. Bytes that do not decode become U+FFFD,
  // written here as EF BF BD, and the text after them survives: 00 D8 is half of a pair, so it is
  // replaced, while the "o" that follows is kept. In "ok\xFF" the last byte stands alone, so it is
  // bad UTF-8 and no byte-order mark.
  const std::vector<Case> cases = {
      {std::string("\xFF\xFE"
                   "o\0k\0",
                   6),
       "ok"},
      {std::string("o\0k\0", 4), "ok"},                          // UTF-16 without a byte-order mark
      {std::string("o\0k", 3), "o"},                             // an odd last byte is dropped
      {std::string("\xFF\xFE\x00\xD8o\0", 6), "\xEF\xBF\xBDo"},  // unpaired surrogate
      {"ok \xC3\xA9", "ok \xC3\xA9"},                            // UTF-8
      {"ok\xFF", "ok\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(as::decode_schtasks_output(c.in), c.out);
}

// A task counts as enabled unless its logon trigger or its settings say false, so missing elements
// mean enabled. Text that is not well-formed XML counts as neither enabled nor owned.
TEST(TaskXml, WhatCountsAsEnabledAndOwned) {
  struct Case {
    std::string xml;
    bool enabled;
  };
  // The time trigger's false is ignored because it is no logon trigger. Namespace prefixes make no
  // difference, blanks around the value are trimmed, and the reference &#108; is the letter l, so
  // "fa&#108;se" reads as false.
  const std::vector<Case> cases = {
      {task_for(kSid), true},
      {task_for(kSid, false), false},
      {task_for(kSid, true, "false"), false},
      {task_for(kSid, true, " false\n"), false},
      {task_for(kSid, true, "true"), true},
      {"<Task><Triggers><TimeTrigger><Enabled>false</Enabled></TimeTrigger></Triggers></Task>", true},
      {"<t:Task xmlns:t=\"x\"><t:Settings><t:Enabled>false</t:Enabled></t:Settings></t:Task>", false},
      {"<Task><Settings><Enabled>fa&#108;se</Enabled></Settings></Task>", false},
      {"<Task/>", true},
      {"<Task><Settings>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(as::task_xml_enabled(c.xml), c.enabled) << c.xml;

  // Blanks around the id are trimmed before the comparison.
  EXPECT_TRUE(as::task_xml_owned_by(task_for(" " + kSid + "\n"), kSid));
  EXPECT_FALSE(as::task_xml_owned_by(task_for("S-1-22-1-99999"), kSid));
  // The same id with a small s is refused: the comparison is case-sensitive.
  EXPECT_FALSE(as::task_xml_owned_by(task_for("s" + kSid.substr(1)), kSid));
  // The right id in the wrong place proves nothing; it has to stand inside a Principal.
  EXPECT_FALSE(as::task_xml_owned_by("<Task><UserId>" + kSid + "</UserId></Task>", kSid));
  EXPECT_FALSE(as::task_xml_owned_by("<Task><Principal>", kSid));
}

TEST(Autostart, FirstStartThenSwitchingWithTheRealTool) {
  Sandbox box;
  auto ctx = real_tool();
  // With no older task present the migration has nothing to do, and that is a success. It comes
  // before the default, the order the two steps also have at a real start.
  ASSERT_TRUE(as::migrate_legacy_startup_task(ctx));
  ASSERT_TRUE(as::apply_autostart_default(ctx));
  EXPECT_EQ(ovra::test::read_file(box.marker()), "1");
  // value() throws when the query failed, which fails the test here instead of comparing a missing
  // answer.
  EXPECT_EQ(as::autostart_enabled_blocking(ctx).value(), true);
  EXPECT_EQ(box.temp_files(), 0u);  // the definition file is removed after the create

  // The desktop starts the host at login through the autostart entry the tool keeps.
  const auto entry = box.autostart_dir() / "ovra-task-Ovra%20Firewall%20UI%20-%20S-1-22-1-" +=
      std::to_string(::getuid()) + ".desktop";
  std::string text = ovra::test::read_file(entry);
  // The line feeds on both sides make this a match of the whole line, so the quotes around the
  // path and the single argument are checked exactly.
  EXPECT_NE(text.find("\nExec=\"/opt/Ovra Apps/ovra\" --autostart\n"), std::string::npos) << text;

  // The answer is the new state, not a success flag, so switching off correctly answers false.
  EXPECT_EQ(as::set_autostart_blocking(false, ctx).value(), false);
  EXPECT_EQ(as::autostart_enabled_blocking(ctx).value(), false);
  // Switching off must take the entry away with the task, or the desktop would go on starting the
  // program at login.
  EXPECT_FALSE(std::filesystem::exists(entry));
  // The default was applied once: a user who switched it off keeps it off.
  ASSERT_TRUE(as::apply_autostart_default(ctx));
  EXPECT_EQ(as::autostart_enabled_blocking(ctx).value(), false);
  // Off again when already off succeeds and answers false.
  EXPECT_EQ(as::set_autostart_blocking(false, ctx).value(), false);

  EXPECT_EQ(as::set_autostart_blocking(true, ctx).value(), true);
  EXPECT_EQ(as::autostart_enabled_blocking(ctx).value(), true);
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Deleting the marker applies the default again at the next start.
  std::filesystem::remove(box.marker());
  // The task is still registered at this point, so the step has just the marker to put back.
  ASSERT_TRUE(as::apply_autostart_default(ctx));
  EXPECT_TRUE(std::filesystem::exists(box.marker()));
}

TEST(Autostart, MigrationWithTheRealTool) {
  struct Case {
    const char* name;
    std::string legacy;
    bool legacy_left, own_created;
  };
  // The older task's owner and state decide the outcome. This user's enabled task is replaced by
  // one under the new name, a disabled one is removed without a successor so that the user's
  // choice holds, and another user's is not touched.
  const std::vector<Case> cases = {
      {"enabled, this user", task_for(kSid), false, true},
      {"disabled, this user", task_for(kSid, true, "false"), false, false},
      {"another user", task_for("S-1-22-1-99999"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Sandbox for each case; a task left over from the previous one would spoil the checks
    // for existence.
    Sandbox box;
    auto ctx = real_tool();
    put_task(ctx, as::kLegacyTaskName, c.legacy, box.root);
    ASSERT_TRUE(as::migrate_legacy_startup_task(ctx));
    // value() also separates "no such task" from a tool that could not be asked, which would
    // throw.
    EXPECT_EQ(as::startup_task_exists(ctx, as::kLegacyTaskName).value(), c.legacy_left);
    EXPECT_EQ(as::startup_task_exists(ctx, kOwnTask).value(), c.own_created);
  }
  {
    // Only this user's older task is enabled: start at logon reads as on.
    Sandbox box;
    // No migration runs in this block, so the answer must come from the query looking at the older
    // name itself.
    auto ctx = real_tool();
    put_task(ctx, as::kLegacyTaskName, task_for(kSid), box.root);
    EXPECT_EQ(as::autostart_enabled_blocking(ctx).value(), true);
    // Switching removes the older task as well.
    EXPECT_EQ(as::set_autostart_blocking(false, ctx).value(), false);
    // If the older task stayed behind, the next query would find it enabled and report start at
    // logon as on again.
    EXPECT_EQ(as::startup_task_exists(ctx, as::kLegacyTaskName).value(), false);
    EXPECT_EQ(as::autostart_enabled_blocking(ctx).value(), false);
  }
}

TEST(Autostart, CreateCommandAndDefinitionFile) {
  Sandbox box;
  FakeTool tool;
  // The fake tool is used because it keeps a copy of the definition, which is gone from the
  // temporary folder by the time this call returns.
  ASSERT_TRUE(as::set_autostart_blocking(true, tool.context()));
  auto calls = tool.calls();
  // At least one call, since looking for the older task may add more. The create has to come
  // first.
  ASSERT_GE(calls.size(), 1u);
  const auto& create = calls[0];
  // Exactly six arguments: had the task name been split at its blanks, there would be more.
  ASSERT_EQ(create.size(), 6u);
  EXPECT_EQ(create[0], "/Create");
  EXPECT_EQ(create[1], "/TN");
  EXPECT_EQ(create[2], kOwnTask);  // one argument, blanks and all
  EXPECT_EQ(create[3], "/XML");
  // The name carries the process id, which keeps two running instances from writing to the same
  // file.
  const std::string prefix =
      (box.root.path() / "tmp" / ("ovra-startup-" + std::to_string(::getpid()) + "-")).string();
  EXPECT_EQ(create[4].rfind(prefix, 0), 0u) << create[4];
  EXPECT_EQ(create[4].substr(create[4].size() - 4), ".xml");
  EXPECT_EQ(create[5], "/F");
  EXPECT_FALSE(std::filesystem::exists(create[4]));
  std::string def = ovra::test::read_file(tool.dir / "last-definition");
  // Compares bytes, not decoded text, so the encoding and the byte-order mark are covered along
  // with the content.
  EXPECT_EQ(def, as::utf16le_file_bytes(as::task_xml(kSid, kProgram)));
  EXPECT_EQ(def.substr(0, 2), "\xFF\xFE");
  // The last line is the Task end tag, with no line feed after it.
  EXPECT_EQ(def.substr(def.size() - 16), std::string(">\0<\0/\0T\0a\0s\0k\0>\0", 16));
}

TEST(Autostart, DefaultStepRunsOnlyWhatItNeeds) {
  {
    Sandbox box;
    FakeTool tool;
    // The Sandbox does not create the store folder, and the marker is written here by hand.
    std::filesystem::create_directories(box.marker().parent_path());
    ovra::test::write_file(box.marker(), "1");
    ASSERT_TRUE(as::apply_autostart_default(tool.context()));
    // With the marker in place the step ends before it asks the tool anything, so later starts do
    // not launch a process for it.
    EXPECT_TRUE(tool.calls().empty());
  }
  {
    Sandbox box;
    FakeTool tool;
    tool.task(kOwnTask, task_for(kSid));
    ASSERT_TRUE(as::apply_autostart_default(tool.context()));
    // One plain query and no create: that the task exists is enough, and its definition is not
    // read. The marker is written all the same, so the question is not asked again.
    EXPECT_EQ(tool.verbs(), std::vector<std::string>{"/Query " + kOwnTask});
    EXPECT_EQ(ovra::test::read_file(box.marker()), "1");
  }
}

TEST(Autostart, FailuresAndTheirTexts) {
  {
    // A failed registration leaves no marker, no definition file, and the text of the tool.
    Sandbox box;
    FakeTool tool;
    // The blanks in front and the line ending behind must be trimmed before the text is joined to
    // the message.
    ovra::test::write_file(tool.dir / "fail-create", "  ERROR: Access is denied.\r\n");
    auto r = as::apply_autostart_default(tool.context());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Could not register startup task: ERROR: Access is denied.");
    // Without a marker the next start tries again. Writing it before the registration would turn
    // one failure into a permanent one.
    EXPECT_FALSE(std::filesystem::exists(box.marker()));
    EXPECT_EQ(box.temp_files(), 0u);
    EXPECT_EQ(as::set_autostart_blocking(true, tool.context()).error(),
              "Could not register startup task: ERROR: Access is denied.");
  }
  {
    // The older task is kept when its replacement cannot be registered.
    Sandbox box;
    FakeTool tool;
    tool.task(as::kLegacyTaskName, task_for(kSid));
    ovra::test::write_file(tool.dir / "fail-create", "ERROR: Access is denied.");
    auto r = as::migrate_legacy_startup_task(tool.context());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Could not register startup task: ERROR: Access is denied.");
    EXPECT_TRUE(tool.has(as::kLegacyTaskName));
    // The replacement has to be registered before the older task is removed. Checking the calls
    // shows that no delete was even requested, so a failure at this point leaves the user with a
    // working task.
    for (const auto& v : tool.verbs()) EXPECT_EQ(v.rfind("/Delete", 0), std::string::npos) << v;
  }
  {
    Sandbox box;
    FakeTool tool;
    tool.task(kOwnTask, task_for(kSid));
    // An empty file is enough, as the script tests for its existence. It prints nothing on this
    // path, so the expected message ends without a colon and a cause.
    ovra::test::write_file(tool.dir / "fail-delete", "");
    EXPECT_EQ(as::set_autostart_blocking(false, tool.context()).error(), "Could not remove startup task");
  }
  {
    Sandbox box;
    // Here the process cannot be started at all, unlike a tool that runs and exits with 1. The
    // four steps pass on the same system error, with no "Could not register" in front.
    as::Context missing{ovra::platform::TaskScheduler(box.root / "no-such-tool"), kProgram};
    const std::string text = "Task Scheduler: No such file or directory (errno 2)";
    EXPECT_EQ(as::migrate_legacy_startup_task(missing).error(), text);
    EXPECT_EQ(as::apply_autostart_default(missing).error(), text);
    EXPECT_EQ(as::set_autostart_blocking(true, missing).error(), text);
    EXPECT_EQ(as::autostart_enabled_blocking(missing).error(), text);
  }
  {
    Sandbox box;
    // Overrides the value the Sandbox set. Being declared later, this guard is destroyed first.
    ScopedEnv bad("LOCALAPPDATA", "");
    FakeTool tool;
    EXPECT_EQ(as::apply_autostart_default(tool.context()).error(), "no LOCALAPPDATA");
    // The marker's folder is worked out before the tool is asked, so no task gets registered when
    // its marker would have no place to go.
    EXPECT_TRUE(tool.calls().empty());
  }
}

// Runs last in this file's process: the lock stays poisoned for the life of the process.
TEST(AutostartZ, PoisonedLockRefusesEveryStep) {
  Sandbox box;
  FakeTool tool;
  // The lock is shared by the whole process, and the four steps below report it as busy instead of
  // waiting.
  as::AUTOSTART_LOCK.poison();
  const std::string busy = "Startup settings are busy";
  EXPECT_EQ(as::migrate_legacy_startup_task(tool.context()).error(), busy);
  EXPECT_EQ(as::apply_autostart_default(tool.context()).error(), busy);
  EXPECT_EQ(as::set_autostart_blocking(true, tool.context()).error(), busy);
  EXPECT_EQ(as::autostart_enabled_blocking(tool.context()).error(), busy);
  // The lock is taken before any use of the tool, so a refused step has changed nothing.
  EXPECT_TRUE(tool.calls().empty());
}

// The stand-in tool on its own: answers and exit codes as schtasks gives them, and an
// autostart entry whose Exec gives back the exact program path, however odd.
TEST(SchtasksTool, AnswersAndAutostartEntry) {
  Sandbox box;
  const ovra::platform::TaskScheduler tool(std::filesystem::path(OVRA_BUILD_DIR) / "ovra-schtasks");
  // An exit code other than 0 is still a result; r is empty only when running the tool itself
  // failed. The lambda returns a value, so it cannot use a fatal assertion. It records the failure
  // and returns an empty result, which the caller can inspect without harm.
  auto run = [&](std::vector<std::string> args) {
    auto r = tool.run(args);
    EXPECT_TRUE(r.has_value());
    return r.value_or(ovra::platform::ProcessResult{});
  };
  // A fixed id instead of the current user's: the tool treats the name as plain text, and the
  // expected file name below can be written out in full.
  const std::string name = "Ovra Firewall UI - S-1-22-1-1000";
  auto missing = run({"/Query", "/TN", name});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "ERROR: The system cannot find the file specified.\n");
  // /F does not turn the deletion of an unknown task into a success.
  EXPECT_EQ(run({"/Delete", "/TN", name, "/F"}).exit_code, 1);
  EXPECT_EQ(run({"/Query"}).exit_code, 1);
  EXPECT_EQ(run({"/Bogus", "/TN", name}).exit_code, 1);

  // Both elements are left open, so the definition is refused before anything is stored.
  ovra::test::write_file(box.root / "bad.xml", "<Task><Triggers>");
  auto bad = run({"/Create", "/TN", name, "/XML", (box.root / "bad.xml").string(), "/F"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "ERROR: The task XML is malformed.\n");

  // GIO takes an entry only when its program exists: make the odd path real.
  std::filesystem::create_directories(box.root / "we$ird \"dir\"");
  // Blank, dollar sign, double quote, backslash, backtick and apostrophe each have a meaning in a
  // shell or in a desktop entry's Exec line, so one path tries the whole chain of escapes.
  const std::string odd = (box.root / "we$ird \"dir\"" / "ab\\c`x'y").string();
  ovra::test::write_file(odd, "#!/bin/sh\n");
  // The file must be executable for GIO to accept it as the entry's program.
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
  // Encoded exactly as the application hands it over, so the tool's own UTF-16 reading is part of
  // the test.
  ovra::test::write_file(box.root / "def.xml", as::utf16le_file_bytes(as::task_xml("S-1-22-1-1000", odd)));
  auto created = run({"/Create", "/TN", name, "/XML", (box.root / "def.xml").string(), "/F"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, "SUCCESS: The scheduled task \"" + name + "\" has successfully been created.\n");
  EXPECT_EQ(run({"/Create", "/TN", name, "/XML", (box.root / "def.xml").string()}).exit_code,
            1);  // exists, no /F

  auto xml = run({"/Query", "/TN", name, "/XML"});
  EXPECT_EQ(xml.exit_code, 0);
  // The definition comes back unchanged, which the migration depends on when it reads owner and
  // state from a stored task.
  EXPECT_EQ(as::decode_schtasks_output(xml.out), as::task_xml("S-1-22-1-1000", odd));

  // Blanks in the task name become %20 in the file name, while letters, digits and hyphens stay as
  // they are.
  auto entry = box.autostart_dir() / "ovra-task-Ovra%20Firewall%20UI%20-%20S-1-22-1-1000.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << ovra::test::read_file(entry);
  // GIO accepted the entry, so its program exists; the command line splits back into
  // exactly the program path and "--autostart".
  gchar** argv = nullptr;
  gint argc = 0;
  // Splits the line by shell quoting rules, much as a launch would. On success argv is a newly
  // allocated array that g_strfreev must release.
  ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr));
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(std::string(argv[0]), odd);
  EXPECT_EQ(std::string(argv[1]), "--autostart");
  g_strfreev(argv);
  g_object_unref(info);
  struct stat st {};
  ASSERT_EQ(::stat((box.root / "data" / "ovra" / "tasks").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. What remains must be 0700: nobody but the
  // owner may list or change the stored tasks.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A task whose settings disable it keeps no autostart entry.
  std::string disabled = as::task_xml("S-1-22-1-1000", "/usr/bin/ovra");
  // The number 10 is the length of "<Settings>". The search relies on task_xml writing that tag
  // without attributes.
  disabled.replace(disabled.find("<Settings>"), 10, "<Settings><Enabled>false</Enabled>");
  ovra::test::write_file(box.root / "off.xml", disabled);
  EXPECT_EQ(run({"/Create", "/TN", name, "/XML", (box.root / "off.xml").string(), "/F"}).exit_code, 0);
  // The /F create replaced an enabled task, so this also shows that the earlier entry was taken
  // away and not merely left unwritten.
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(run({"/Delete", "/TN", name, "/F"}).exit_code, 0);
  EXPECT_EQ(run({"/Query", "/TN", name}).exit_code, 1);
}

// A newcomer can learn the tool's options: --help and /? print the usage on standard
// output, --version the version; a command line it cannot read points to --help.
TEST(SchtasksTool, HelpVersionAndSyntaxErrors) {
  Sandbox box;
  const ovra::platform::TaskScheduler tool(std::filesystem::path(OVRA_BUILD_DIR) / "ovra-schtasks");
  for (std::string flag : {"--help", "-h", "/?"}) {
    auto r = tool.run({flag});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 0) << flag;
    EXPECT_EQ(r->err, "") << flag;
    // Looks for fragments, so the wording around them may change. The two blanks after /Query
    // belong to the aligned usage text and must match.
    for (const char* form : {"/Query  /TN name [/XML]", "/Create /TN name /XML file [/F]",
                             "/Delete /TN name [/F]", "--version", "ovra/tasks/", "autostart/ovra-task-"})
      EXPECT_NE(r->out.find(form), std::string::npos) << flag << " lacks " << form;
  }
  auto version = tool.run({"--version"});
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->exit_code, 0);
  // The version is spelled out, so this line has to change together with the tool's version.
  EXPECT_EQ(version->out, "ovra-schtasks 0.1.19\n");
  const std::string hint = "Type \"ovra-schtasks --help\" for usage.\n";
  // Help counts when it is the first argument; after /Query the same word is an unknown option,
  // and the message names it. An empty command line is a syntax error too, not a request for help.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{}, "ERROR: Invalid syntax.\n"},
      {{"--bogus"}, "ERROR: Invalid syntax.\n"},
      {{"/Query", "/TN", "x", "--help"}, "ERROR: Invalid argument/option - '--help'.\n"},
      {{"/Create", "/TN", "x"}, "ERROR: Invalid syntax.\n"},
  };
  for (const auto& [args, first] : bad) {
    auto r = tool.run(args);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 1);
    // Compares the whole error output, so nothing may follow the hint.
    EXPECT_EQ(r->err, first + hint);
    EXPECT_EQ(r->out, "");
  }
  // Asking for help writes nothing.
  EXPECT_FALSE(std::filesystem::exists(box.root / "data" / "ovra"));
  EXPECT_FALSE(std::filesystem::exists(box.autostart_dir()));
}

namespace {
// Captures the log records of the default logger for one test.
struct LogCapture {
  // Keeps the last 64 records, far more than the steps log here.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // Member initialisers run before the constructor's body, so this still holds the logger that was
  // active before the swap.
  std::shared_ptr<spdlog::logger> old = spdlog::default_logger();
  LogCapture() {
    // Level and message without a time, so that lines can be compared as whole strings. The
    // formatter adds a line feed, hence the "\n" in the expected texts.
    sink->set_pattern("%l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("app_lib", sink));
  }
  // Puts the earlier logger back even when a fatal assertion leaves the test early, so later tests
  // do not log into this sink.
  ~LogCapture() { spdlog::set_default_logger(old); }
  std::vector<std::string> lines() { return sink->last_formatted(); }
};
}  // namespace

TEST(AutostartWorker, LogsEachFailedStepAtWarn) {
  {
    Sandbox box;
    LogCapture log;
    as::reconcile_autostart_at_start(real_tool());
    EXPECT_TRUE(log.lines().empty());  // first start: both steps succeed, nothing logged
    as::reconcile_autostart_at_start(real_tool());
    EXPECT_TRUE(log.lines().empty());  // later start: nothing to do
    EXPECT_EQ(as::autostart_enabled_blocking(real_tool()).value(), true);
  }
  {
    Sandbox box;
    LogCapture log;
    // The call returns nothing, so the log is where a failure shows. Two lines, in this order,
    // prove that a failed migration does not keep the default step from running.
    as::reconcile_autostart_at_start(
        as::Context{ovra::platform::TaskScheduler(box.root / "missing"), kProgram});
    const std::string cause = "Task Scheduler: No such file or directory (errno 2)";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning Autostart migration: " + cause + "\n",
                                                     "warning Autostart default: " + cause + "\n"}));
  }
  {
    // Only the migration fails (the older task cannot be removed): the default step runs.
    Sandbox box;
    FakeTool tool;
    // A disabled older task of this user needs no successor, so the migration consists of the
    // delete alone, and that is the call made to fail.
    tool.task(as::kLegacyTaskName, task_for(kSid, true, "false"));
    ovra::test::write_file(tool.dir / "fail-delete", "");
    LogCapture log;
    as::reconcile_autostart_at_start(tool.context());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning Autostart migration: Could not remove startup task\n"});
    // The task under the new name can only come from the default step, since the migration creates
    // none for a disabled older task.
    EXPECT_TRUE(tool.has(kOwnTask));
    EXPECT_EQ(ovra::test::read_file(box.marker()), "1");
  }
}
