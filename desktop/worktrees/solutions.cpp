/*
 * Finds the solutions of a worktree in two independent ways. The built-in route parses a YAML
 * list, checks and normalises its paths, and joins them to the worktree without looking at the
 * disk. The scanning route walks the folders recursively, each opened relative to its parent's
 * descriptor, and then sorts what it found, since directory order is arbitrary. Both produce the
 * same entry type, with `preloaded` telling them apart. In either route the first error ends the
 * work and no partial list is returned, except that scan_solution_files() appends to its caller's
 * vector as it goes.
 */
#include "desktop/worktrees/solutions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/json/write.h"
#include "core/state/yaml_doc.h"
#include "core/text/ascii.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using state::yaml_doc::Kind;
using state::yaml_doc::Node;

// A neutral example: one product repository with its main solution and a tool's solution.
constexpr std::string_view kBuiltinSolutionsYaml = R"yaml(# Solutions offered without scanning the worktree, per repository.
# - Each key under repos is a repository folder name, compared exactly
#   (letter case counts) with the worktree's repository name.
# - Each entry needs rel_path: the solution's path relative to the
#   worktree root, with / separators (a \ is read as /).
# - A rel_path must not be empty, absolute (leading / or any :) or hold
#   a .. component, and must end in .sln or .slnx (any letter case).
# - One bad entry fails the whole list; entries are listed in this order.
# - The list is built into the program: edit it here and rebuild.
repos:
  example-suite:
    - rel_path: example-suite/example-suite.sln
    - rel_path: ExampleTool/ExampleTool.slnx
)yaml";

errors::CoreError yaml_error(std::string context, std::string cause) {
  return errors::Yaml{.context = std::move(context), .cause = std::move(cause)};
}

std::string at(const Node& n) {
  return " at line " + std::to_string(n.mark.line) + " column " + std::to_string(n.mark.column);
}

// A mapping keeps its children flat, as key, value, key, value, hence the step of two. The first
// match is returned, so a second occurrence has to be looked for with repeated().
const Node* member(const Node& map, std::string_view key) {
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2)
    if (map.items[i]->is_scalar() && map.items[i]->value == key) return map.items[i + 1];
  return nullptr;
}

// The second occurrence of a key, when the map holds it twice.
const Node* repeated(const Node& map, std::string_view key) {
  bool seen = false;
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2)
    if (map.items[i]->is_scalar() && map.items[i]->value == key) {
      if (seen) return map.items[i];
      seen = true;
    }
  return nullptr;
}

// The checked form of a list entry, or the reason it is refused.
std::expected<std::string, std::string> normalize(std::string_view raw) {
  // Blanks at both ends are cut first, so " Suite\Suite.sln " ends up as "Suite/Suite.sln" and a
  // text of blanks alone is refused as empty.
  const auto ws = " \t\r\n\f\v";
  const auto b = raw.find_first_not_of(ws);
  std::string s = b == std::string_view::npos ? std::string() : std::string(raw.substr(b, raw.find_last_not_of(ws) - b + 1));
  // Has to come before the checks below, so that "\x.sln" and "..\x.sln" are refused just like
  // their "/" forms.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty()) return std::unexpected("vacio");
  // A colon at any position refuses the path, which also covers drive forms without a slash such
  // as "C:x.sln".
  if (s.front() == '/' || s.find(':') != std::string::npos) return std::unexpected("absoluto");
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    // Only a whole component of two dots is refused: "a/../x.sln" fails, while "a/..b/x.sln"
    // passes.
    if (s.compare(i, j - i, "..") == 0 && j - i == 2) return std::unexpected("escapa del worktree con '..'");
    i = j + 1;
  }
  // The lowered copy serves the suffix test alone; the returned path keeps its letter case.
  const std::string lower = text::ascii_lowered(s);
  if (!lower.ends_with(".sln") && !lower.ends_with(".slnx")) return std::unexpected("no termina en .sln/.slnx");
  return s;
}

// The parts are views into `rel` and are valid only as long as that text lives.
std::vector<std::string_view> segments(std::string_view rel) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    out.push_back(rel.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The last dot decides, so "x.sln.bak" is no solution, and a dot at the very start leaves no name,
// so ".sln" is none either.
bool is_solution_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = text::ascii_lowered(name.substr(dot + 1));
  return (ext == "sln" || ext == "slnx") && json_write::is_utf8(ext);
}

// Only folders met during the walk are tested, so a worktree that is itself named "bin" is still
// scanned.
bool skipped_folder(std::string_view name) {
  const std::string lower = text::ascii_lowered(name);
  return lower == "node_modules" || lower == "bin" || lower == "obj" || lower == ".git" || lower == "target";
}

// One folder level: `dir` is the folder's path text, `rel` its path below the root ("" at the root).
errors::Result<void> scan_level(int dirfd_parent, const char* open_name, const std::string& dir, const std::string& rel,
                                int depth, std::vector<SolutionEntry>& out) {
  // The root has depth 0, so files inside the eighth nested folder are still found. A ninth folder
  // is passed over as a success, without being opened.
  if (depth > kSolutionScanMaxDepth) return {};
  // O_NOFOLLOW makes the open fail if the last component is a link, even when it became one after
  // being listed.
  const int fd = ::openat(dirfd_parent, open_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    // The code is saved first because close() may change errno. The descriptor is closed here only
    // when no DIR took it over; otherwise closedir() does that.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return errors::fail(errors::io_error_errno("read_dir " + dir, err));
  }
  errors::Result<void> result;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some filesystems do not report the type while listing, so it is asked for separately,
    // without following a link. An entry that cannot be examined is skipped.
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // Links to files and to folders are both passed over, which keeps the walk inside the worktree
    // and free of loops.
    if (type == DT_LNK) continue;
    if (type == DT_DIR) {
      if (skipped_folder(name)) continue;
      // The parent stays open during the recursion, so one descriptor is held per level. The
      // joined `dir` text serves messages and `abs_path`, not the opening.
      result = scan_level(::dirfd(d), e->d_name, dir + "/" + std::string(name),
                          rel.empty() ? std::string(name) : rel + "/" + std::string(name), depth + 1, out);
      // Leaves the loop instead of returning, so that the folder is closed before the error is
      // passed up.
      if (!result) break;
      continue;
    }
    if (!is_solution_name(name)) continue;
    SolutionEntry s;
    s.abs_path = json_write::utf8_lossy(dir + "/" + std::string(name));
    s.rel_path = json_write::utf8_lossy(rel.empty() ? std::string(name) : rel + "/" + std::string(name));
    s.name = json_write::utf8_lossy(name);
    out.push_back(std::move(s));
  }
  ::closedir(d);
  return result;
}

}  // namespace

std::string_view builtin_solutions_text() { return kBuiltinSolutionsYaml; }

errors::Result<BuiltinSolutionsYaml> BuiltinSolutionsYaml::deserialize(std::string_view text) {
  constexpr std::string_view kParse = "parse builtin-solutions.yaml";
  auto doc = state::yaml_doc::parse(text);
  if (!doc) return errors::fail(yaml_error(std::string(kParse), doc.error()));
  const Node& root = doc->root();
  if (root.kind != Kind::Mapping) return errors::fail(yaml_error(std::string(kParse), "invalid type, expected struct BuiltinSolutionsYaml" + at(root)));
  const Node* repos = member(root, "repos");
  if (!repos) return errors::fail(yaml_error(std::string(kParse), "missing field `repos`" + at(root)));
  // member() returned the first `repos`, so a second one would go unnoticed without this check.
  if (const Node* again = repeated(root, "repos"))
    return errors::fail(yaml_error(std::string(kParse), "duplicate field `repos`" + at(*again)));
  if (repos->kind != Kind::Mapping) return errors::fail(yaml_error(std::string(kParse), "repos: invalid type, expected a map" + at(*repos)));
  // Read everything first, then check the entries, repositories in ascending byte order.
  std::map<std::string, std::vector<std::string>> raw;
  for (std::size_t i = 0; i + 1 < repos->items.size(); i += 2) {
    const Node& key = *repos->items[i];
    const Node& list = *repos->items[i + 1];
    if (!key.is_scalar()) return errors::fail(yaml_error(std::string(kParse), "invalid type, expected a string" + at(key)));
    if (list.kind != Kind::Sequence)
      return errors::fail(yaml_error(std::string(kParse), "repos." + key.value + ": invalid type, expected a sequence" + at(list)));
    std::vector<std::string>& entries = raw[key.value];
    // When a repository is listed twice, the later list replaces the earlier one instead of being
    // added to it.
    entries.clear();
    for (const Node* item : list.items) {
      const Node* rel = item->kind == Kind::Mapping ? member(*item, "rel_path") : nullptr;
      if (item->kind != Kind::Mapping)
        return errors::fail(yaml_error(std::string(kParse), "invalid type, expected struct BuiltinSolutionDef" + at(*item)));
      if (!rel) return errors::fail(yaml_error(std::string(kParse), "missing field `rel_path`" + at(*item)));
      if (const Node* again = repeated(*item, "rel_path"))
        return errors::fail(yaml_error(std::string(kParse), "duplicate field `rel_path`" + at(*again)));
      if (!rel->is_scalar()) return errors::fail(yaml_error(std::string(kParse), "invalid type, expected a string" + at(*rel)));
      entries.push_back(rel->value);
    }
  }
  BuiltinSolutionsYaml out;
  for (const auto& [repo, entries] : raw) {
    // Creates the key even when the list is empty, so "Empty: []" later answers with an empty list
    // and not with none.
    std::vector<std::string>& checked = out.repos[repo];
    for (const std::string& e : entries) {
      auto n = normalize(e);
      if (!n)
        return errors::fail(yaml_error("builtin-solutions.yaml repo '" + repo + "' rel_path '" + e + "'", n.error()));
      checked.push_back(std::move(*n));
    }
  }
  return out;
}

std::optional<std::vector<SolutionEntry>> builtin_solutions(const BuiltinSolutionsYaml& list, const std::string& repo,
                                                            const fs::path& worktree) {
  auto it = list.repos.find(repo);
  if (it == list.repos.end()) return std::nullopt;
  // Separators at the end are dropped before joining: "/w/wt/" and "Suite/Suite.sln" give
  // "/w/wt/Suite/Suite.sln".
  std::string base = json_write::path_lossy(worktree);
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::vector<SolutionEntry> out;
  for (const std::string& rel : it->second) {
    SolutionEntry e;
    e.abs_path = base + "/" + rel;
    e.rel_path = rel;
    const auto slash = rel.rfind('/');
    e.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    e.preloaded = true;
    out.push_back(std::move(e));
  }
  return out;
}

errors::Result<void> scan_solution_files(const fs::path& root, const fs::path& dir, int depth,
                                         std::vector<SolutionEntry>& out) {
  std::string rel;
  // For equal paths the relative form would be ".", which would then show up at the front of each
  // `rel_path`, so the root keeps an empty text.
  if (dir != root) rel = json_write::path_lossy(dir.lexically_relative(root));
  return scan_level(AT_FDCWD, dir.c_str(), dir.native(), rel, depth, out);
}

errors::Result<std::vector<SolutionEntry>> scan_worktree_solutions(const fs::path& worktree) {
  std::vector<SolutionEntry> out;
  std::error_code ec;
  // A missing folder is an empty result and not an error.
  if (!fs::is_directory(worktree, ec)) return out;
  // The worktree itself may be reached through a link; only what lies inside is never followed.
  std::error_code cec;
  // The links are resolved up front because scan_level() refuses to open one. `abs_path` is still
  // built from the caller's spelling in `shown`.
  const fs::path real = fs::canonical(worktree, cec);
  std::string shown = worktree.native();
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (auto r = scan_level(AT_FDCWD, (cec ? worktree : real).c_str(), shown, "", 0, out); !r)
    return errors::fail(std::move(r.error()));
  if (out.size() > 1)
    std::stable_sort(out.begin(), out.end(), [](const SolutionEntry& a, const SolutionEntry& b) {
      // Comparing by component puts "a/x.sln" before "a-b/x.sln", because "a" sorts before "a-b".
      // Comparing the plain text would reverse them, as "-" comes before "/".
      const auto sa = segments(a.rel_path), sb = segments(b.rel_path);
      return std::lexicographical_compare(sa.begin(), sa.end(), sb.begin(), sb.end());
    });
  return out;
}

}  // namespace app
