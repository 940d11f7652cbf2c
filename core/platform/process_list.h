// Whether a program runs anywhere on the machine, looked up by its image name (the process list
// stands in for `tasklist /FI "IMAGENAME eq <name>"`).
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace platform::process {

// True when some process's command name (/proc/<pid>/comm) is exactly `name`; an error only when
// the process list cannot be read at all.
std::expected<bool, std::error_code> image_running(std::string_view name);

}  // namespace platform::process
