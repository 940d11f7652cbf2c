// The environment scrub of the process entry: the KRM_ variables are meant only for the scripts and
// consoles the program starts, so they are removed before anything else runs.
#pragma once

#include <string>
#include <vector>

namespace app {

// The names in an environment block (NAME=value entries, null-terminated) that are valid UTF-8, at
// least four bytes long and begin with "KRM_" in any ASCII letter case, in block order.
std::vector<std::string> prefixed_env_names(char* const* environment);

// Collects the names from one snapshot of the process environment, then removes each.
void scrub_krm_environment();

}  // namespace app
