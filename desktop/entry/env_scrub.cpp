/*
 * Picks the prefixed names out of an environment block and unsets them in the running process.
 */
#include "desktop/entry/env_scrub.h"

#include <cstdlib>
#include <string_view>

#include "core/text/utf8.h"

extern char** environ;

namespace app {
namespace {

bool has_krm_prefix(std::string_view name) {
  if (name.size() < 4 || name[3] != '_') return false;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(name[0]) == 'K' && up(name[1]) == 'R' && up(name[2]) == 'M';
}

}  // namespace

std::vector<std::string> prefixed_env_names(char* const* environment) {
  std::vector<std::string> names;
  for (char* const* e = environment; e && *e; ++e) {
    std::string_view entry(*e);
    // An entry without '=' counts as a name in full.
    std::string_view name = entry.substr(0, entry.find('='));
    if (has_krm_prefix(name) && text::valid_utf8(name)) names.emplace_back(name);
  }
  return names;
}

void scrub_krm_environment() {
  // The names are copied first because unsetenv can shift the array being walked, which would skip
  // entries.
  for (const std::string& name : prefixed_env_names(environ)) ::unsetenv(name.c_str());
}

}  // namespace app
