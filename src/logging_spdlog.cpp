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
    // spdlog's levels in their order (trace to critical), then "off".
    constexpr Level kLevels[] = {Level::Trace, Level::Debug, Level::Info,
                                 Level::Warn,  Level::Error, Level::Error};
    const auto index = static_cast<std::size_t>(msg.level);
    if (index >= std::size(kLevels)) return;
    const Level level = kLevels[index];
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
