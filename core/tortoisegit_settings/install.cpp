/*
 * Lists the places where TortoiseGitProc may be, picks the first that is a regular file, and reads
 * a four-part version from an executable. Candidates enter the list unfiltered, blank ones
 * included; locate_proc does the sorting out. require_installed chains the two for callers that
 * need a yes or no, and passes on the error with its tried paths. The version functions stand
 * apart from this search.
 */
#include "core/tortoisegit_settings/install.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "core/tools/launch.h"
#include "core/platform/registry.h"
#include "core/platform/version_info.h"
#include "core/text/unicode.h"
#include "core/tools/user_path.h"

namespace tortoisegit_settings {
namespace {

namespace reg = platform::registry;

// A string value of any of the three string types, trailing NULs removed; REG_MULTI_SZ's separating
// NULs become line breaks.
std::optional<std::string> read_text(std::string_view name) {
  auto v = reg::read_value(reg::Root::LocalMachine, "SOFTWARE\\TortoiseGit", name);
  // Either level being empty gives none, so proc_candidates just leaves that source out.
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
  // Trailing backslashes go first, so "D:\Git\" and "D:\Git" both give
  // "D:\Git\bin\TortoiseGitProc.exe".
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
    // Trimming serves this test only; a path with outer spaces is tried as it stands. An empty
    // configured path ends here and stays out of the error's list.
    if (text::trim_white_space(c).empty()) continue;
    struct stat st{};
    // stat follows links, so a link to a regular file counts. Any stat failure, not just absence,
    // moves on to the next candidate.
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
    tried.push_back(c);
  }
  return errors::fail(errors::TortoiseGitNotFound{.tried = std::move(tried)});
}

errors::Result<void> require_installed(std::string_view configured) {
  auto found = locate_proc(proc_candidates(configured));
  if (!found) return errors::fail(std::move(found.error()));
  return {};
}

std::optional<std::vector<std::uint32_t>> parse_version_text(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (;;) {
    const std::size_t dot = text.find('.');
    // Without a dot the count is npos, which takes the rest of the text as the last piece.
    const std::string_view piece = text.substr(0, dot);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The end check refuses "3rc", and ec refuses signs, spaces and numbers above 32 bits.
    // "2.15.0" gives {2, 15, 0}; "", "2." and "2..1" give none.
    if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
  auto res = platform::version_info::read(path);
  if (!res) return std::nullopt;
  if (res->product_version) {
    std::string_view text = *res->product_version;
    // A NUL left in the text would make parse_version_text refuse the last piece.
    text = text.substr(0, text.find('\0'));
    if (auto parts = parse_version_text(text); parts && parts->size() == 4)
      return FileVersion{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
  }
  // Reached also when the product version has another count of parts: "2.15.0" has three, so the
  // fixed version is used.
  if (const auto& fixed = res->fixed_file_version) return FileVersion{(*fixed)[0], (*fixed)[1], (*fixed)[2], (*fixed)[3]};
  return std::nullopt;
}

}  // namespace tortoisegit_settings
