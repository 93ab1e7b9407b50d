#include "fw/fw_request.hpp"

#include <vector>

#include "platform/text.hpp"
#include "platform/service_socket.hpp"
#include "platform/system_error.hpp"

namespace ovra::fw {

using nlohmann::json;

namespace {

// Deeper nesting than this is refused as bad JSON: writing such a value back out (to
// the page) recurses once per level and could exhaust a thread's stack.
constexpr std::size_t kMaxDepth = 1000;

bool nesting_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string build_request(std::string_view method, json params) {
  json request = json::object();
  request["id"] = "1";
  request["jsonrpc"] = "2.0";
  request["method"] = std::string(method);
  request["params"] = std::move(params);
  return dump_compact(request);
}

std::expected<json, std::string> reduce_answer(std::string_view method, std::string_view bytes) {
  std::string text = repair_utf8(bytes);
  if (nesting_too_deep(text))
    return std::unexpected("bad JSON from " + std::string(method) + ": nesting deeper than " +
                           std::to_string(kMaxDepth) + " levels");
  json answer;
  try {
    answer = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected("bad JSON from " + std::string(method) + ": " + e.what());
  }
  if (answer.is_object()) {
    auto err = answer.find("error");
    if (err != answer.end() && !err->is_null())
      return std::unexpected(std::string(method) + ": " + dump_compact(*err));
    auto res = answer.find("result");
    if (res != answer.end()) return std::move(*res);
  }
  return answer;
}

std::expected<json, std::string> fw_request(std::string_view method, json params) {
  const std::string path = platform::service_socket_path();
  auto sock = platform::ServiceSocket::open(path);
  if (!sock) return std::unexpected("cannot open " + path + ": " + sock.error());

  const std::string request = build_request(method, std::move(params));
  if (!sock->write_message(request)) return std::unexpected("write to " + std::string(method) + " failed");

  std::vector<char> piece(kAnswerPiece, '\0');
  std::string answer;
  answer.reserve(kAnswerPiece);
  for (;;) {
    auto got = sock->read_some(piece.data(), piece.size());
    if (!got)
      return std::unexpected("read from " + std::string(method) + " failed: " +
                             platform::system_error_text(got.error()));
    if (*got == 0) break;  // the service ended its message
    answer.append(piece.data(), *got);
  }
  sock->close();
  return reduce_answer(method, answer);
}

}  // namespace ovra::fw
