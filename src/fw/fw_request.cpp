#include "fw/fw_request.hpp"

#include <cerrno>
#include <cstdlib>

#include "platform/json_text.hpp"
#include "platform/service_socket.hpp"
#include "platform/system_error.hpp"

namespace ovra::fw {

using nlohmann::json;

std::string build_request(std::string_view method, json params) {
  json request = json::object();
  request["id"] = "1";
  request["jsonrpc"] = "2.0";
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  return to_json_text(request);
}

std::expected<json, std::string> reduce_answer(std::string_view method, std::string_view bytes) {
  auto read = read_json_value(bytes);
  if (!read) return std::unexpected("bad JSON from " + std::string(method) + ": " + read.error());
  json answer = std::move(*read);
  if (answer.is_object()) {
    auto err = answer.find("error");
    if (err != answer.end() && !err->is_null())
      return std::unexpected(std::string(method) + ": " + to_json_text(*err));
    auto res = answer.find("result");
    if (res != answer.end()) return std::move(*res);
  }
  return answer;
}

std::chrono::milliseconds answer_time_limit() {
  const char* text = std::getenv("OVRA_SERVICE_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return kAnswerTimeLimit;
  char* end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 1 || ms > kAnswerTimeLimit.count()) return kAnswerTimeLimit;
  return std::chrono::milliseconds(ms);
}

namespace {

// "120 s", or "250 ms" for a limit that is not whole seconds.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// One exchange: the request written, the answer read to its end (its bytes), or the
// error text of the open, the write or the read.
std::expected<std::string, std::string> exchange(std::string_view method, json params) {
  const auto limit = answer_time_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string path = platform::service_socket_path();
  auto sock = platform::ServiceSocket::open(path, deadline);
  if (!sock) return std::unexpected("cannot open " + path + ": " + sock.error());

  const std::string request = build_request(method, std::move(params));
  if (!sock->write_message(request, deadline))
    return std::unexpected("write to " + std::string(method) + " failed");

  // The answer is read straight into its own buffer, a piece at a time; the room for a
  // piece is neither zeroed nor copied.
  std::string answer;
  for (;;) {
    std::expected<std::size_t, int> got;
    const std::size_t had = answer.size();
    answer.resize_and_overwrite(had + kAnswerPiece, [&](char* p, std::size_t) {
      got = sock->read_some(p + had, kAnswerPiece, deadline);
      return had + (got ? *got : 0);
    });
    if (!got && got.error() == ETIMEDOUT)
      return std::unexpected("read from " + std::string(method) +
                             " failed: the service sent no complete answer within " + limit_text(limit));
    if (!got)
      return std::unexpected("read from " + std::string(method) +
                             " failed: " + platform::system_error_text(got.error()));
    if (*got == 0) break;  // the service ended its message
  }
  sock->close();
  return answer;
}

}  // namespace

std::expected<json, std::string> fw_request(std::string_view method, json params) {
  auto answer = exchange(method, std::move(params));
  if (!answer) return std::unexpected(answer.error());
  return reduce_answer(method, *answer);
}

std::expected<std::string, std::string> reduce_answer_text(std::string_view method, std::string bytes) {
  // A well-formed answer: its "error" when not null, else its "result", else itself.
  if (auto fast = sorted_json_text(bytes, "error", "result")) {
    if (fast->picked_first) return std::unexpected(std::string(method) + ": " + fast->text);
    return std::move(fast->text);
  }
  auto value = reduce_answer(method, bytes);
  if (!value) return std::unexpected(value.error());
  return to_json_text(*value);
}

std::expected<std::string, std::string> fw_request_text(std::string_view method, json params) {
  auto answer = exchange(method, std::move(params));
  if (!answer) return std::unexpected(answer.error());
  return reduce_answer_text(method, std::move(*answer));
}

}  // namespace ovra::fw
