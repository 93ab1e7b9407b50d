// The writer's road without a tree (what the relay answers with) against the strict
// reader: which answers it takes, and that what it writes is byte for byte what the tree
// of the strict reader gives.
#include <gtest/gtest.h>

#include <random>

#include "fw/fw_request.hpp"
#include "platform/json_text.hpp"

using nlohmann::json;

namespace {

// What the strict road gives: the value (or the error) as fw_request reduces it.
std::string strict(std::string_view bytes) {
  auto v = ovra::fw::reduce_answer("m", bytes);
  return v ? "ok " + ovra::to_json_text(*v) : "err " + v.error();
}

// Gives the outcome in the same form as strict(), so that the two strings can be compared
// directly. The "m: " added here stands for the method name that strict() passes to reduce_answer.
// "not taken" is a third outcome which strict() never gives.
std::string fast(std::string bytes) {
  auto v = ovra::sorted_json_text(bytes, "error", "result");
  if (!v) return "not taken";
  return v->picked_first ? "err m: " + v->text : "ok " + v->text;
}

// Raw JSON text of random values, spelled in the ways a service may spell them: keys out
// of order and given twice, every kind of escape, numbers of every form.
class Corpus {
 public:
  // Within one build a seed gives the same documents on each run, so a failing answer can be
  // produced again.
  explicit Corpus(unsigned seed) : rng_(seed) {}

  std::string value(int depth) {
    // Cases 6 and 7 are the only ones that nest. Below depth 5 the pick is 0 to 4, which leaves
    // only null, booleans, numbers and strings, so the recursion ends: a value at depth 6 is never
    // an array or an object.
    switch (pick(depth > 5 ? 5 : 8)) {
      case 0:
        return "null";
      case 1:
        return pick(2) ? "true" : "false";
      case 2:
        return number();
      case 3:
      case 4:
        return string();
      case 5:
        return number();
      case 6: {
        std::string out = "[";
        // Arrays put a space after the comma and objects do not, so the writer meets both
        // spacings. n may be 0, which gives "[]".
        for (int i = 0, n = pick(5); i < n; ++i) out += (i ? ", " : "") + value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int i = 0, n = pick(6); i < n; ++i) out += (i ? "," : "") + key() + ":" + value(depth + 1);
        return out + "}";
      }
    }
  }

 private:
  // Gives 0 to n - 1, both included; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string key() {
    static const char* keys[] = {"\"a\"",   "\"b\"", "\"Z\"",  "\"\xC3\xA9\"",
                                 "\"a b\"", "\"\"",  "\"ab\"", "\"\\u0041\""};
    return keys[pick(8)];
  }

  std::string number() {
    // These sit at the edges of the 64-bit integers and of double, with 1e-400 too small for a
    // double. Each must be one the fast road takes, since the test below counts every answer as
    // taken: 18446744073709551616 or 1e400 would break that count.
    static const char* spelled[] = {"0",
                                    "-0",
                                    "-0.0",
                                    "1.0",
                                    "12345.5",
                                    "-3",
                                    "1e5",
                                    "1E+2",
                                    "2.5e-3",
                                    "1e-400",
                                    "5e-324",
                                    "1.7976931348623157e308",
                                    "9223372036854775807",
                                    "-9223372036854775808",
                                    "18446744073709551615",
                                    "0.1",
                                    "100000000000000000000.0",
                                    "123456789012345678",
                                    "3.14159265358979",
                                    "1e21",
                                    "1e-7"};
    return spelled[pick(sizeof spelled / sizeof *spelled)];
  }

  std::string string() {
    // A doubled backslash here is an escape in the JSON text, while "\x7f" and the UTF-8 parts are
    // raw bytes. Parts are joined in random order, so each must be well formed alone: the
    // surrogate pair stays in one part because half of it would be a fault.
    static const char* parts[] = {"plain",
                                  "Z\xC3\xBCrich",
                                  "\\\"q\\\"",
                                  "\\\\",
                                  "\\/",
                                  "\\b\\f\\n\\r\\t",
                                  "\\u0000",
                                  "\\u001f",
                                  "\\u007f",
                                  "\x7f",
                                  "\\u00e9",
                                  "\\ud83d\\ude00",
                                  "\xF0\x9F\x98\x80",
                                  "\\u2028",
                                  "tab\\tend",
                                  " "};
    std::string out = "\"";
    for (int i = 0, n = pick(4); i < n; ++i) out += parts[pick(sizeof parts / sizeof *parts)];
    return out + "\"";
  }

  std::mt19937 rng_;
};

}  // namespace

TEST(SortedJsonText, TakesWellFormedAnswersAndLeavesFaultsToTheStrictReader) {
  struct Case {
    const char* name;
    std::string answer;
    bool taken;
  };
  // The nesting limit lies between the two level cases: 1000 open brackets are taken, 1001 are
  // not. The NUL case gives its length, 12 characters of JSON plus the NUL, because a plain C
  // string would end before that byte.
  const std::vector<Case> cases = {
      {"result", R"({"jsonrpc":"2.0","id":"1","result":{"b":1,"a":[true,null]}})", true},
      {"service error", R"({"error":{"message":"x","code":-32601}})", true},
      {"bare value", R"("hi")", true},
      {"1000 levels", std::string(1000, '[') + std::string(1000, ']'), true},
      {"1001 levels", std::string(1001, '[') + std::string(1001, ']'), false},
      {"ill-formed UTF-8", "{\"result\":\"a\xFF\"}", false},
      {"lone surrogate", R"({"result":"\ud800"})", false},
      {"NUL after the value", std::string("{\"result\":1}\0", 13), false},
      {"byte-order mark", "\xEF\xBB\xBF{\"result\":1}", false},
      {"integer beyond 64 bits", R"({"result":18446744073709551616})", false},
      {"number out of range", R"({"result":1e400})", false},
      {"unescaped control character", "{\"result\":\"a\tb\"}", false},
      {"trailing bytes", R"({"result":1} x)", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.answer;
    EXPECT_EQ(ovra::sorted_json_text(bytes, "error", "result").has_value(), c.taken);
    EXPECT_EQ(bytes, c.answer) << "the answer's bytes are left as they are";
    // Taken or not, the relay's text is what the strict reader's tree gives.
    auto text = ovra::fw::reduce_answer_text("m", c.answer);
    auto tree = ovra::fw::reduce_answer("m", c.answer);
    ASSERT_EQ(text.has_value(), tree.has_value());
    if (tree)
      EXPECT_EQ(*text, ovra::to_json_text(*tree));
    else
      EXPECT_EQ(text.error(), tree.error());
  }
}

TEST(SortedJsonText, WritesWhatTheTreeWritesForEveryFormOfValue) {
  Corpus corpus(20240601);
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string doc = corpus.value(0);
    // Each document is tried as a result, as an error and as the whole answer, hence 3000 * 3 =
    // 9000 answers. No generated key is "error" or "result", so the bare form never picks a member
    // of its own.
    for (const std::string& answer :
         {"{\"id\":\"1\",\"result\":" + doc + ",\"jsonrpc\":\"2.0\"}", "{\"error\":" + doc + "}", doc}) {
      const std::string want = strict(answer);
      const std::string got = fast(answer);
      // An answer not taken is passed over here and shows up only as a shortfall in the final
      // count.
      if (got == "not taken") continue;
      ++taken;
      ASSERT_EQ(got, want) << answer;
    }
  }
  // Every generated answer is well formed: the fast road takes all of them.
  EXPECT_EQ(taken, 9000);
}

TEST(SortedJsonText, LaterMemberOfAKeyGivenTwiceWins) {
  EXPECT_EQ(fast(R"({"result":{"b":1,"a":2,"b":3}})"), R"(ok {"a":2,"b":3})");
  EXPECT_EQ(fast(R"({"result":1,"result":2})"), "ok 2");
  // The last "error" is null, which counts as no error, so the result is given. Keeping the first
  // one would turn this answer into a failure.
  EXPECT_EQ(fast(R"({"error":"x","error":null,"result":7})"), "ok 7");
  EXPECT_EQ(strict(R"({"error":"x","error":null,"result":7})"), "ok 7");
}

TEST(SortedJsonText, LargeAnswerOfApplications) {
  std::string answer = R"({"id":"1","jsonrpc":"2.0","result":{"apps":[)";
  // Entries are added until the text reaches 2 MiB, so the loop ends on size and not on a count.
  // The members are spelled out of sorted order, which makes the writer reorder each entry.
  for (int i = 0; answer.size() < (2u << 20); ++i) {
    if (i > 0) answer += ',';
    answer += R"({"path":"/opt/app)" + std::to_string(i) + R"(","name":"app \u00e9 )" + std::to_string(i) +
              R"(","verdict":1,"rate_in":12345.5,"bytes_in":)" + std::to_string(i * 7919) + "}";
  }
  answer += "],\"now_sec\":1800000000}}";
  // strict() starts with "ok " or "err ", so "not taken" could not pass as equal here.
  EXPECT_EQ(fast(answer), strict(answer));
}
