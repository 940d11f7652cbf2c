#include "core/logging.h"

#include <spdlog/spdlog.h>

namespace logging {

void write(Level level, std::string_view target, std::string_view message) {
  spdlog::level::level_enum l = spdlog::level::info;
  switch (level) {
    case Level::Debug: l = spdlog::level::debug; break;
    case Level::Info: l = spdlog::level::info; break;
    case Level::Warn: l = spdlog::level::warn; break;
    case Level::Error: l = spdlog::level::err; break;
  }
  auto* logger = spdlog::default_logger_raw();
  if (logger && logger->should_log(l)) logger->log(l, "{}: {}", target, message);
}

}  // namespace logging
