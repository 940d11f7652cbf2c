/*
 * Walks environ for names starting with KRM_ and unsets them in a second pass, since unsetenv may
 * rearrange the array being walked.
 */
#include "desktop/host/env_scrub.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/text/ascii.h"

extern char** environ;

namespace app {

std::vector<std::string> krm_variable_names() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An entry without an equals sign counts whole as a name.
    const std::size_t len = eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e);
    if (text::ascii_istarts_with(std::string_view(*e, len), "KRM_")) names.emplace_back(*e, len);
  }
  return names;
}

void scrub_krm_environment() {
  for (const std::string& name : krm_variable_names()) ::unsetenv(name.c_str());
}

}  // namespace app
