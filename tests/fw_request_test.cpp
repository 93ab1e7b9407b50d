// The service socket client against a fake service on a real Unix socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "fw/fw_request.hpp"
#include "platform/json_text.hpp"
#include "platform/service_socket.hpp"
#include "platform/text.hpp"
#include "support/fake_service.hpp"
#include "support/wait.hpp"

using nlohmann::json;
using ovra::fw::fw_request;
using ovra::test::FakeAnswer;
using ovra::test::FakeService;

namespace {
// Sends the same bytes whatever was asked. They need not be JSON, which lets tests send broken
// answers.
FakeService::Handler answer_with(std::string bytes) {
  return [bytes](const std::string&) { return FakeAnswer{bytes}; };
}
}  // namespace

TEST(FwRequest, WritesOneCompactRequestWithSortedKeys) {
  FakeService svc(answer_with(R"({"result":true})"));
  ASSERT_TRUE(fw_request("ping", json::object()).has_value());
  // The keys are given out of order at three depths, to show that sorting reaches into nested
  // objects and into objects inside arrays.
  ASSERT_TRUE(
      fw_request("probe", json::parse(R"({"port":80,"host":"h","nested":{"z":1,"a":[{"y":2,"b":3}]}})")));
  // Null parameters are written as null; they are neither left out nor turned into an empty
  // object.
  ASSERT_TRUE(fw_request("nothing", nullptr));
  ASSERT_TRUE(fw_request("text", json{{"name", "Zürich \"q\"\n"}, {"n", 1.5}, {"i", -3}}));
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0], R"({"id":"1","jsonrpc":"2.0","method":"ping","params":{}})");
  EXPECT_EQ(
      reqs[1],
      R"({"id":"1","jsonrpc":"2.0","method":"probe","params":{"host":"h","nested":{"a":[{"b":3,"y":2}],"z":1},"port":80}})");
  EXPECT_EQ(reqs[2], R"({"id":"1","jsonrpc":"2.0","method":"nothing","params":null})");
  // Non-ASCII letters go out as plain UTF-8 bytes, while quotes and line breaks are escaped. The
  // key n sorts before name, being its beginning.
  EXPECT_EQ(reqs[3],
            "{\"id\":\"1\",\"jsonrpc\":\"2.0\",\"method\":\"text\",\"params\":{\"i\":-3,\"n\":1.5,"
            "\"name\":\"Z\xC3\xBCrich \\\"q\\\"\\n\"}}");
}

struct AnswerCase {
  const char* name;
  std::string answer;
  // Decides how expect is read: a value when true, an error text when false. prefix matters only
  // for errors.
  bool ok;
  std::string expect;  // the value as compact JSON, or the exact error / its prefix
  // Set where the tail of the text comes from the JSON library, so that its exact wording is not
  // pinned here.
  bool prefix = false;
};

TEST(FwRequest, ReducesEveryKindOfAnswer) {
  const std::vector<AnswerCase> cases = {
      {"result null", R"({"jsonrpc":"2.0","id":"1","result":null})", true, "null"},
      {"error null beside result", R"({"error":null,"result":5})", true, "5"},
      {"string error keeps its quotes", R"({"error":"denied"})", false, R"(m: "denied")"},
      {"object error is written sorted", R"({"error":{"message":"x","code":-32601}})", false,
       R"(m: {"code":-32601,"message":"x"})"},
      {"error wins over result", R"({"error":false,"result":1})", false, "m: false"},
      {"array returned whole", R"([1,{"b":2,"a":1}])", true, R"([1,{"a":1,"b":2}])"},
      {"object without result returned whole", R"({"success":true,"error":null})", true,
       R"({"error":null,"success":true})"},
      {"bare string", R"("hi")", true, R"("hi")"},
      {"bare null", "null", true, "null"},
      {"white space around", " \n\t{\"result\":[]} \r\n", true, "[]"},
      {"result keys sorted", R"({"result":{"b":1,"a":2}})", true, R"({"a":2,"b":1})"},
      {"invalid UTF-8 becomes U+FFFD",
       "{\"result\":\"a\xFF"
       "b\xE2\x82"
       "c\"}",
       true,
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\""},
      {"empty answer", "", false,
       "bad JSON from m: [json.exception.parse_error.101] parse error at line 1, column 1", true},
      {"not JSON", "hello", false, "bad JSON from m: ", true},
      {"trailing garbage", R"({"result":1} x)", false, "bad JSON from m: ", true},
      {"two values", R"({"result":1}{"result":2})", false, "bad JSON from m: ", true},
      {"deep nesting refused", std::string(5000, '[') + std::string(5000, ']'), false,
       "bad JSON from m: nesting deeper than 1000 levels"},
      {"1000 levels are read", std::string(1000, '[') + std::string(1000, ']'), true,
       std::string(1000, '[') + std::string(1000, ']')},
      // Exactly one value: a NUL byte does not end the answer, a byte-order mark does not
      // begin it.
      {"NUL then garbage", std::string("{\"result\":1}\0garbage", 20), false,
       "bad JSON from m: parse error at line 1, column 13: unexpected NUL byte"},
      {"NUL alone after the value", std::string("{\"result\":1}\n\0", 14), false,
       "bad JSON from m: parse error at line 2, column 1: unexpected NUL byte"},
      {"byte-order mark", "\xEF\xBB\xBF{\"result\":1}", false,
       "bad JSON from m: parse error at line 1, column 1: unexpected byte-order mark"},
      // Lone surrogate escapes are repaired like ill-formed bytes; pairs and escaped
      // backslashes are kept.
      {"lone high surrogate", R"({"result":"a\ud800b"})", true,
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"lone low surrogate", R"({"result":"\uDC00"})", true, "\"\xEF\xBF\xBD\""},
      {"high surrogate before a non-surrogate", R"({"result":"\ud83d\u0041"})", true,
       "\"\xEF\xBF\xBD"
       "A\""},
      {"surrogate pair", R"({"result":"\ud83d\ude00"})", true, "\"\xF0\x9F\x98\x80\""},
      {"escaped backslash before u", R"({"result":"\\ud800"})", true, R"("\\ud800")"},
      {"ill-formed UTF-8 in a key", "{\"result\":{\"k\xC0\":1}}", true, "{\"k\xEF\xBF\xBD\":1}"},
  };
  // Both roads give the same outcome: the value read into a tree, and the relay's text
  // written without one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc(answer_with(c.answer));
    auto r = fw_request("m", json::object());
    auto t = ovra::fw::fw_request_text("m", json::object());
    // Has to stop the test on a mismatch, since the branches below dereference either the value or
    // the error.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->dump() : r.error());
    ASSERT_EQ(t.has_value(), c.ok) << (t ? *t : t.error());
    if (c.ok) {
      EXPECT_EQ(ovra::to_json_text(*r), c.expect);
      EXPECT_EQ(*t, c.expect);
    } else if (c.prefix) {
      EXPECT_EQ(r.error().substr(0, c.expect.size()), c.expect) << r.error();
      // Only the beginning is fixed in the table, but both functions must still give the same full
      // text.
      EXPECT_EQ(t.error(), r.error());
    } else {
      EXPECT_EQ(r.error(), c.expect);
      EXPECT_EQ(t.error(), c.expect);
    }
  }
}

TEST(FwRequest, ReadsALargeAnswerWhole) {
  // 3 MiB plus a little: more than three read pieces.
  std::string big(3 * (1u << 20) + 17, 'x');
  FakeService svc(answer_with(R"({"result":")" + big + R"("})"));
  auto r = fw_request("get_history", json::object());
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->is_string());
  // Compared on its own first, which tells an answer cut short from one with altered content.
  EXPECT_EQ(r->get<std::string>().size(), big.size());
  EXPECT_EQ(r->get<std::string>(), big);
}

TEST(FwRequest, NoServiceFailsToOpen) {
  ovra::test::TempDir dir;
  ovra::test::ScopedEnv env("OVRA_RUN_DIR", dir.path().c_str());
  auto r = fw_request("ping", json::object());
  ASSERT_FALSE(r.has_value());
  // The folder exists but has no socket file, so connecting gives errno 2.
  EXPECT_EQ(r.error(), "cannot open " + (dir.path() / "FirewallService").string() +
                           ": No such file or directory (errno 2)");

  // A socket file that nobody listens on any more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = (dir.path() / "FirewallService").string();
  // The extra byte copies the closing NUL along with the path.
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. The path then
  // exists with no listener behind it, so the error is "refused" and not "no such file".
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  r = fw_request("ping", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot open " + p + ": Connection refused (errno 111)");
}

TEST(FwRequest, DefaultSocketPathWithoutRunDir) {
  ovra::test::ScopedEnv env("OVRA_RUN_DIR", nullptr);
  EXPECT_EQ(ovra::platform::service_socket_path(), "/run/ovra/FirewallService");
}

TEST(FwRequest, ServiceThatClosesWithoutAnswering) {
  {
    // Reads the request, then ends without a byte of answer: an empty answer.
    FakeService svc(answer_with(""));
    // A connection that ends normally with no bytes is not a read failure. The empty text goes to
    // the parser, and the complaint comes from there.
    auto r = fw_request("get_prompts", json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("bad JSON from get_prompts: ", 0), 0u) << r.error();
  }
  {
    // Closes with the request unread: the connection is reset under the reader.
    FakeService svc(answer_with(""));
    // Closing a Unix socket with unread data makes the other side's read fail with errno 104, so
    // here the error comes from the read and not from the parser.
    svc.set_close_unread(true);
    auto r = fw_request("get_prompts", json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "read from get_prompts failed: Connection reset by peer (errno 104)");
  }
}

TEST(FwRequest, HungCallDoesNotHoldOthers) {
  FakeService svc([](const std::string& req) {
    // Looks for the name with its quotes, as it stands in the compact request, so the quick call's
    // request does not match.
    if (req.find("\"slow\"") != std::string::npos)
      return FakeAnswer{R"({"result":"late"})", FakeAnswer::Mode::hang};
    return FakeAnswer{R"({"result":"quick"})"};
  });
  auto slow = std::async(std::launch::async, [] { return fw_request("slow", json::object()); });
  // Wait until the slow request has reached the service.
  ovra::test::wait_until([&] { return !svc.requests().empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(svc.requests().size(), 1u);
  auto quick = fw_request("fast", json::object());
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, "quick");
  // Still pending after the quick call has been answered, so the two calls did overlap.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  svc.release_hung();
  auto late = slow.get();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, "late");
}

// A service whose queue of connections is full is a busy service: the open fails at
// once instead of waiting for room.
TEST(FwRequest, FullConnectionQueueFailsAtOnce) {
  ovra::test::TempDir dir;
  ovra::test::ScopedEnv env("OVRA_RUN_DIR", dir.path().c_str());
  const std::string p = (dir.path() / "FirewallService").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The smallest backlog, so that a few connections fill the queue.
  ASSERT_EQ(::listen(listener, 0), 0);  // nobody ever accepts
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, because a blocking connect to a full queue would wait for ever with nobody
    // accepting. This way the full queue shows as a failed connect and ends the loop.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  ASSERT_FALSE(queued.empty());
  // Fewer than 64 means that the loop ended on a refused connect. If all had fitted, the request
  // below would not meet a full queue.
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";

  const auto start = std::chrono::steady_clock::now();
  auto r = fw_request("get_prompts", json::object());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot open " + p + ": Resource temporarily unavailable (errno 11)");
  // The error text alone would not show a delay, so the time is measured too.
  EXPECT_LT(took, std::chrono::seconds(1));
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

// A service that takes the request and never answers holds the call until the time
// limit, then the call fails with a clear text. Tests shorten the limit by the
// environment; anything but whole milliseconds up to 120 s leaves the 120 s.
TEST(FwRequest, SilentServiceFailsAtTheTimeLimit) {
  // Empty, zero, negative, not a number, a number with a unit, and one millisecond above the
  // maximum: each falls back to 120 s and is not clamped or read in part.
  for (const char* text : {"", "0", "-5", "abc", "250ms", "120001"}) {
    ovra::test::ScopedEnv env("OVRA_SERVICE_TIMEOUT_MS", text);
    EXPECT_EQ(ovra::fw::answer_time_limit(), std::chrono::seconds(120)) << text;
  }
  {
    ovra::test::ScopedEnv env("OVRA_SERVICE_TIMEOUT_MS", nullptr);
    EXPECT_EQ(ovra::fw::answer_time_limit(), std::chrono::seconds(120));
  }
  FakeService svc([](const std::string&) {
    return FakeAnswer{R"({"result":"late"})", FakeAnswer::Mode::hang};
  });
  struct Case {
    const char* setting;
    const char* shown;
  };
  // The limit appears in the error text, as whole seconds where it divides evenly: 1000 becomes "1
  // s", 300 stays "300 ms".
  for (const Case c : {Case{"300", "300 ms"}, Case{"1000", "1 s"}}) {
    ovra::test::ScopedEnv env("OVRA_SERVICE_TIMEOUT_MS", c.setting);
    const auto start = std::chrono::steady_clock::now();
    auto r = fw_request("trace", json::object());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              std::string("read from trace failed: the service sent no complete answer within ") + c.shown);
    // The lower bound shows that the call really waited and did not fail early. The two seconds on
    // top leave room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(std::stoi(c.setting)));
    EXPECT_LT(took, std::chrono::milliseconds(std::stoi(c.setting)) + std::chrono::seconds(2));
  }
  EXPECT_EQ(svc.requests().size(), 2u);  // both requests were delivered whole
}

// A service of another user is refused at open. Needs root to start a listener as an
// unprivileged uid.
TEST(FwRequest, RefusesAServiceOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another uid";
  ovra::test::TempDir dir;
  // The child gives up root before it binds, so it needs write access to this folder to create the
  // socket file.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  ovra::test::ScopedEnv env("OVRA_RUN_DIR", dir.path().c_str());
  const std::string p = (dir.path() / "FirewallService").string();
  // The child writes one byte here once it is listening, which keeps the parent from connecting
  // too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to go first, since after setuid the process may no longer change it. _exit
    // ends the child without running the test program's exit handlers a second time.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    int c = ::accept(fd, nullptr, nullptr);
    char buf[256];
    // Reads until the client ends its side. The answer after it would be a valid one, so a client
    // that skipped the check of the owner would succeed and fail the test.
    while (::read(c, buf, sizeof buf) > 0) {
    }
    (void)!::write(c, R"({"result":"spoofed"})", 20);
    ::_exit(0);
  }
  ::close(ready[1]);
  char b;
  // The parent has closed its own write end by now. If the child exits early, the read therefore
  // returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  auto r = fw_request("ping", json::object());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(r.has_value());
  // The text shows uid 0 because this part only runs as root.
  EXPECT_EQ(r.error(),
            "cannot open " + p + ": the service is run by uid 65534, not by root or this user (uid 0)");
}

TEST(Utf8, RepairsEachIllFormedSubpartOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // One replacement stands for the longest piece that could still have begun a character: E2 82
  // lacks only its last byte and gives one. ED may not be followed by A0, so ED, A0 and 80 are
  // each replaced and give three. In the same way F4 90 80 80 gives four.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", R},
      {"a\xE2\x82", "a" + R},               // truncated three-byte sequence: one replacement
      {"\xF0\x9F\x98z", R + "z"},           // truncated four-byte sequence
      {"\xED\xA0\x80", R + R + R},          // an encoded surrogate is not UTF-8
      {"\xC0\xAF", R + R},                  // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xFF\xFE", R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ovra::repair_utf8(c.in), c.out);
    // Ties the two functions together: text is valid exactly when the repair leaves it unchanged,
    // which here holds for the first two cases.
    EXPECT_EQ(ovra::is_valid_utf8(c.in), c.in == c.out);
  }
}
