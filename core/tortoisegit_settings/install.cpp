#include "core/tortoisegit_settings/install.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/launch.h"
#include "core/platform/registry.h"
#include "core/text/unicode.h"
#include "core/user_path.h"

namespace tortoisegit_settings {
namespace {

namespace reg = platform::registry;

// A string value of any of the three string types, trailing NULs removed; REG_MULTI_SZ's separating
// NULs become line breaks.
std::optional<std::string> read_text(std::string_view name) {
  auto v = reg::read_value(reg::Root::LocalMachine, "SOFTWARE\\TortoiseGit", name);
  if (!v || !*v) return std::nullopt;
  const std::uint32_t type = (*v)->type;
  if (type != reg::kSz && type != reg::kExpandSz && type != reg::kMultiSz) return std::nullopt;
  std::string s = user_path::utf16_bytes_to_string((*v)->bytes);
  if (type == reg::kMultiSz) std::replace(s.begin(), s.end(), '\0', '\n');
  return s;
}

}  // namespace

std::vector<std::string> proc_candidates(std::string_view configured) {
  std::vector<std::string> out{std::string(configured)};
  if (auto proc = read_text("ProcPath")) out.push_back(*proc);
  if (auto dir = read_text("Directory")) {
    while (!dir->empty() && dir->back() == '\\') dir->pop_back();
    out.push_back(*dir + "\\bin\\TortoiseGitProc.exe");
  }
  if (auto on_path = launch::find_on_path("TortoiseGitProc")) out.push_back(text::utf8_lossy(on_path->native()));
  out.emplace_back("C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe");
  out.emplace_back("C:\\Program Files (x86)\\TortoiseGit\\bin\\TortoiseGitProc.exe");
  return out;
}

errors::Result<std::string> locate_proc(const std::vector<std::string>& candidates) {
  std::vector<std::string> tried;
  for (const std::string& c : candidates) {
    if (text::trim_white_space(c).empty()) continue;
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
    tried.push_back(c);
  }
  return errors::fail(errors::TortoiseGitNotFound{.tried = std::move(tried)});
}

}  // namespace tortoisegit_settings
