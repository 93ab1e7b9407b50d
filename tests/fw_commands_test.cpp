// The relay and session commands against a fake service on a real Unix socket.
#include <gtest/gtest.h>
#include <systemd/sd-login.h>

#include <fstream>

#include <future>

#include "fw/fw_commands.hpp"
#include "icon/sha256.hpp"
#include "icon/store.hpp"
#include "support/fake_service.hpp"
#include "support/wait.hpp"

using nlohmann::json;
using ovra::test::FakeAnswer;
using ovra::test::FakeService;

namespace {
// An empty request is given back as an empty name, because parsing it would throw. A request
// without a method still throws.
std::string method_of(const std::string& request) {
  if (request.empty()) return {};
  return json::parse(request).at("method").get<std::string>();
}
}  // namespace

TEST(FwCall, RelaysTheResult) {
  FakeService svc(
      [](const std::string&) { return FakeAnswer{R"({"jsonrpc":"2.0","id":"1","result":{"prompts":[]}})"}; });
  auto r = ovra::fw::fw_call("get_prompts", json::object());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"prompts":[]})"));
  // An ASSERT and not an EXPECT, since the next line indexes the list.
  ASSERT_EQ(svc.requests().size(), 1u);
  // The id is the fixed text "1" and the keys are sorted, so the whole request can be compared as
  // one string. Of the answer, only the value under result comes back.
  EXPECT_EQ(svc.requests()[0], R"({"id":"1","jsonrpc":"2.0","method":"get_prompts","params":{}})");
}

TEST(FwCall, StoppedServiceRejects) {
  ovra::test::TempDir dir;
  // The socket is looked up in this folder, which is empty, so the open fails as it does when no
  // service runs.
  ovra::test::ScopedEnv env("OVRA_RUN_DIR", dir.path().c_str());
  auto r = ovra::fw::fw_call("get_prompts", json::object());
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 matches only at the start; the rest of the text depends on the temporary
  // folder.
  EXPECT_EQ(r.error().rfind("cannot open ", 0), 0u);
  EXPECT_FALSE(ovra::fw::fw_available());
}

TEST(FwAvailable, AnyValueIsTrueAnErrorIsFalse) {
  // An error of null is no error, so the second answer counts as a value even though success is
  // false. Text that is not JSON, including an empty answer, counts as a failure.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"result":null})", true},
      {R"({"success":false,"error":null})", true},
      {"[]", true},
      {R"({"error":"down"})", false},
      {"garbage", false},
      {"", false},
  };
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer);
    FakeService svc([answer](const std::string&) { return FakeAnswer{answer}; });
    EXPECT_EQ(ovra::fw::fw_available(), expected);
    ASSERT_EQ(svc.requests().size(), 1u);
    EXPECT_EQ(svc.requests()[0], R"({"id":"1","jsonrpc":"2.0","method":"ping","params":{}})");
  }
}

// Prompts and mode may fail without failing the overview: prompts then become an empty list inside
// their object, and mode an empty object.
TEST(FwSnapshot, FallbacksForPromptsAndMode) {
  struct Case {
    bool prompts_fail, mode_fail;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {false, false, R"({"apps":{"apps":[1]},"mode":{"mode":1},"prompts":{"prompts":[2]}})"},
      {true, false, R"({"apps":{"apps":[1]},"mode":{"mode":1},"prompts":{"prompts":[]}})"},
      {false, true, R"({"apps":{"apps":[1]},"mode":{},"prompts":{"prompts":[2]}})"},
      {true, true, R"({"apps":{"apps":[1]},"mode":{},"prompts":{"prompts":[]}})"},
  };
  for (const auto& c : cases) {
    // The two failures differ on purpose in kind: prompts fail by an error answer, mode by text
    // that is not JSON. Both must lead to the fallback.
    FakeService svc([&c](const std::string& req) {
      std::string m = method_of(req);
      if (m == "get_firewall_apps") return FakeAnswer{R"({"result":{"apps":[1]}})"};
      if (m == "get_prompts")
        return FakeAnswer{c.prompts_fail ? R"({"error":"x"})" : R"({"result":{"prompts":[2]}})"};
      return FakeAnswer{c.mode_fail ? "not json" : R"({"result":{"mode":1}})"};
    });
    auto r = ovra::fw::query_firewall_overview();
    ASSERT_TRUE(r.has_value()) << r.error();
    // The text lists apps, mode, prompts because keys are sorted; the order of the calls is
    // checked separately below.
    EXPECT_EQ(r->dump(), c.expect);
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(method_of(reqs[0]), "get_firewall_apps");
    EXPECT_EQ(method_of(reqs[1]), "get_prompts");
    EXPECT_EQ(method_of(reqs[2]), "get_firewall_mode");
  }
}

TEST(FwSnapshot, AppsFailureStopsAtOnce) {
  FakeService svc([](const std::string&) { return FakeAnswer{R"({"error":{"code":1}})"}; });
  auto r = ovra::fw::query_firewall_overview();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), R"(get_firewall_apps: {"code":1})");
  // One request means that prompts and mode are not asked for once the apps have failed. Unlike
  // those two, the apps have no fallback.
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST(FwSessionId, IsTheAuditSessionOfTheProcess) {
  std::ifstream in("/proc/self/sessionid");
  unsigned long long raw = 0;
  ASSERT_TRUE(in >> raw);
  auto r = ovra::fw::fw_session_id();
  // 4294967295 is the kernel's value for a process with no audit session, which happens in
  // containers and services. The command must then report errno 3 and not hand out the number.
  if (raw == 4294967295ull) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such process (errno 3)");
  } else {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_number_unsigned());
    EXPECT_EQ(r->get<unsigned long long>(), raw);
  }
}

TEST(FwIsRemoteSession, FallsBackToTheEnvironmentWithoutLogind) {
  char* session = nullptr;
  // Pid 0 means the calling process. On success the library allocates the session name, which the
  // caller has to free.
  if (sd_pid_get_session(0, &session) >= 0) {
    std::free(session);
    GTEST_SKIP() << "this process has a logind session; the environment is not consulted";
  }
  {
    // Both variables are set or removed in each block, so the environment the tests were started
    // from cannot change the outcome.
    ovra::test::ScopedEnv a("SSH_CONNECTION", nullptr), b("XRDP_SESSION", nullptr);
    EXPECT_EQ(ovra::fw::fw_is_remote_session(), json(false));
  }
  {
    ovra::test::ScopedEnv a("SSH_CONNECTION", "10.0.0.2 5555 10.0.0.1 22"), b("XRDP_SESSION", nullptr);
    EXPECT_EQ(ovra::fw::fw_is_remote_session(), json(true));
  }
  {
    ovra::test::ScopedEnv a("SSH_CONNECTION", nullptr), b("XRDP_SESSION", "1");
    EXPECT_EQ(ovra::fw::fw_is_remote_session(), json(true));
  }
}

// A service that never answers holds only its own call: the store (its own lock), the
// hash and another service call go on meanwhile. (Whether the task runtime's pool
// grows past the held thread is the dispatcher's part.)
TEST(FwCall, HungServiceHoldsNothingShared) {
  FakeService svc([](const std::string& req) {
    if (method_of(req) == "hang") return FakeAnswer{R"({"result":1})", FakeAnswer::Mode::hang};
    return FakeAnswer{R"({"result":2})"};
  });
  ovra::test::TempDir appdata;
  // Sends the store to a temporary folder, so the test does not write to the user's own.
  ovra::test::ScopedEnv env("LOCALAPPDATA", appdata.path().c_str());
  // The launch policy matters: a deferred call would not start until get(), and no request would
  // ever hang.
  auto hung = std::async(std::launch::async, [] { return ovra::fw::fw_call("hang", json::object()); });
  // Going on before the hanging request has arrived would test the other calls with nothing held.
  ovra::test::wait_until([&] { return !svc.requests().empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(svc.requests().size(), 1u);

  ASSERT_TRUE(ovra::store::store_set_blocking("ovra_events", "[]"));
  EXPECT_EQ(ovra::store::store_get_blocking("ovra_events")->value(), "[]");
  ovra::test::write_file(appdata / "f", "abc");
  EXPECT_TRUE(ovra::icon::sha256_file_hex((appdata / "f").string()).has_value());
  EXPECT_EQ(ovra::fw::fw_call("other", json::object()).value(), 2);
  EXPECT_TRUE(ovra::fw::fw_available());
  // A wait of zero only looks at the state. Still pending here, the hung call was held during all
  // the calls above.
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Must come before get(), which would otherwise block until the call's time limit.
  svc.release_hung();
  EXPECT_EQ(hung.get().value(), 1);
}
