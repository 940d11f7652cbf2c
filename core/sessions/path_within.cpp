/*
 * Tests whether one folder lies within another through the caseless comparison of core/paths.
 */
#include "core/sessions/path_within.h"

#include "core/paths/lexical.h"

namespace sessions {

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& container) {
  return paths::caseless_is_within(path, container);
}

}  // namespace sessions
