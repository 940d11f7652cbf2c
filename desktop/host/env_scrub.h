// The first step of every start: variables whose name begins with KRM_ are meant only for the
// scripts and consoles the program starts, so the process drops them from its own environment.
#pragma once

#include <string>
#include <vector>

namespace app {

// The names in the environment whose first four bytes are "KRM_" without regard to ASCII case,
// compared on the raw bytes (a name that is not valid UTF-8 counts the same).
std::vector<std::string> krm_variable_names();
// Removes every such variable: the names are collected from one snapshot, then removed.
void scrub_krm_environment();

}  // namespace app
