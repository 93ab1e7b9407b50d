#pragma once
// The host's client of the firewall service socket (platform ServiceSocket): one
// JSON-RPC 2.0 request and one answer per call, over a connection of its own.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovra::fw {

// Size of one read of the answer; the answer buffer grows as it fills (at least doubling).
inline constexpr std::size_t kAnswerPiece = 64u << 10;

// The longest one exchange with the service may take, from opening the connection to
// the end of the answer: 120 s, longer than any probe the tools send (a 30-hop trace, a
// thorough scan slice). Tests shorten it with the environment variable
// OVRA_SERVICE_TIMEOUT_MS (whole milliseconds, 1 to 120000; anything else is ignored).
inline constexpr std::chrono::milliseconds kAnswerTimeLimit{120'000};
std::chrono::milliseconds answer_time_limit();

// Sends {"id":"1","jsonrpc":"2.0","method":method,"params":params} (compact, keys sorted
// at every depth) and reads the answer to its end. Blocking: call it from a blocking-pool
// thread, never from the main thread. Opening does not wait for a service whose queue
// of connections is full, and the whole exchange ends at answer_time_limit().
//
// Result: the answer's "result" member (null included); or the whole answer when it is
// not an object or has no "result". Errors (exact texts, path as opened):
//   "cannot open " + socket path + ": " + cause   (no service, refused peer, ...)
//   "write to " + method + " failed"
//   "read from " + method + " failed: " + system error text
//   "read from " + method + " failed: the service sent no complete answer within " + limit
//   "bad JSON from " + method + ": " + the JSON reader's description
//   method + ": " + the answer's non-null "error" value as compact JSON
// The answer must be exactly one JSON value with white space around it (a NUL byte, a
// byte-order mark or trailing bytes are bad JSON); invalid UTF-8 and lone surrogate
// escapes are replaced by U+FFFD before parsing.
std::expected<nlohmann::json, std::string> fw_request(std::string_view method, nlohmann::json params);

// fw_request with the result (or the service's error value in the error text) written
// as compact JSON with sorted keys: the text to_json_text gives for fw_request's value,
// made without a tree of nlohmann values for a well-formed answer (sorted_json_text).
// The relay's road to the pages.
std::expected<std::string, std::string> fw_request_text(std::string_view method, nlohmann::json params);

// The request text fw_request writes for method and params.
std::string build_request(std::string_view method, nlohmann::json params);

// Decodes, parses and reduces one answer as fw_request does (steps after the read).
std::expected<nlohmann::json, std::string> reduce_answer(std::string_view method, std::string_view bytes);

// reduce_answer with the value written as to_json_text writes it.
std::expected<std::string, std::string> reduce_answer_text(std::string_view method, std::string bytes);

}  // namespace ovra::fw
