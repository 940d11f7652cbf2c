// Log lines of the core with their target (the module path, e.g. "korvane_core::listing"). The
// host decides where they go by configuring spdlog's default logger.
#pragma once

#include <string_view>

namespace logging {

enum class Level { Debug, Info, Warn, Error };

void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }

}  // namespace logging
