// Lets GoogleTest show a CoreError in failure messages (found through argument-dependent lookup).
#pragma once

#include <ostream>

#include "core/errors.h"

namespace errors {
inline void PrintTo(const CoreError& e, std::ostream* os) { *os << debug_core_error(e); }
}  // namespace errors
