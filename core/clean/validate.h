// Checks that a text names something inside the folder it is joined to.
#pragma once

#include <string_view>

#include "core/errors.h"

namespace clean {

// Accepts a non-empty relative path without drive, share or device prefix, root or ".." component.
// Both "/" and "\" separate components and drive letters count, so that the check holds for the
// Windows machines these folders travel to. Fails with io {"relative path <text>", cause}.
errors::Result<void> validate_relative_path(std::string_view text);

}  // namespace clean
