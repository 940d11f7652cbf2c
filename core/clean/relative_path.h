// The relative-path rule of the cleaning: what a path inside a folder may look like.
#pragma once

#include <string_view>

#include "core/errors.h"

namespace clean {

// io {"relative path <text>", cause}: empty once trimmed, absolute (drive, share or root), or
// holding a ".." component. "." components and plain names pass.
errors::Result<void> validate_relative_path(std::string_view text);

}  // namespace clean
