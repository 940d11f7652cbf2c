#include "desktop/host/env_scrub.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace app {
namespace {

bool has_krm_prefix(const char* entry, std::size_t name_len) {
  static constexpr char kPrefix[] = "krm_";
  if (name_len < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = entry[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> krm_variable_names() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::size_t len = eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e);
    if (has_krm_prefix(*e, len)) names.emplace_back(*e, len);
  }
  return names;
}

void scrub_krm_environment() {
  for (const std::string& name : krm_variable_names()) ::unsetenv(name.c_str());
}

}  // namespace app
