#pragma once

#include <string_view>

namespace app {

// The program's version, "1.8.24".
constexpr std::string_view version() { return KORVANE_VERSION; }

}  // namespace app
