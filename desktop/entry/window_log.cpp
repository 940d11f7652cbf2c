/*
 * Installs a spdlog default logger whose sink hands each message to the program's log.
 */
#include "desktop/entry/window_log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>

#include "core/logging.h"

namespace app {
namespace {

logging::Level level_of(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return logging::Level::Trace;
    case spdlog::level::debug: return logging::Level::Debug;
    case spdlog::level::info: return logging::Level::Info;
    case spdlog::level::warn: return logging::Level::Warn;
    // Error, critical and anything else all become Error.
    default: return logging::Level::Error;
  }
}

class ProgramLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The raw payload is passed on, without spdlog's own formatting.
    logging::event(level_of(msg.level), kWindowLogTarget, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

}  // namespace

void route_window_log() {
  auto logger = std::make_shared<spdlog::logger>("korvane-shell", std::make_shared<ProgramLogSink>());
  // spdlog's default level would drop trace and debug lines before the program's filter sees them.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace app
