// The spdlog loggers of the service-link modules ("app_lib", "app_lib::icon") routed into
// the host's log, with the logger's name as the record's target.
#include <memory>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "logging.hpp"

namespace ovra::logging {
namespace {

// Hands spdlog's records to the host's logging, which does its own level filtering and
// locking.
class HostLogSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level = Level::Info;
    switch (msg.level) {
      case spdlog::level::trace:
        level = Level::Trace;
        break;
      case spdlog::level::debug:
        level = Level::Debug;
        break;
      case spdlog::level::info:
        level = Level::Info;
        break;
      case spdlog::level::warn:
        level = Level::Warn;
        break;
      case spdlog::level::err:
      case spdlog::level::critical:
        level = Level::Error;
        break;
      default:
        return;
    }
    if (!enabled(level)) return;
    write(level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
          std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

std::shared_ptr<HostLogSink> host_sink() {
  static auto sink = std::make_shared<HostLogSink>();
  return sink;
}

}  // namespace

void route_spdlog_logger(std::string_view name) {
  const std::string n(name);
  auto logger = std::make_shared<spdlog::logger>(n, host_sink());
  logger->set_level(spdlog::level::trace);  // the host's filter decides
  spdlog::drop(n);
  if (n == "app_lib") {
    // Records of spdlog's default logger carry the crate's own target too.
    spdlog::set_default_logger(logger);
  } else {
    spdlog::register_logger(logger);
  }
}

}  // namespace ovra::logging
