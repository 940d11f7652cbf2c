/*
 * Takes hooks and command-running configuration out of an unpacked repository's git folder and
 * tells whether that folder is the repository's own. disable moves the hooks aside first, then
 * scrubs the two configuration files, asking is_disabled_key about each key, and reports what it
 * took out. foreign_git_dir changes nothing on disk: it returns a reason for refusal, or none.
 * Since disable works on the folder it is handed, that check has to come first, or the scrub could
 * miss the configuration git really reads.
 */
#include "core/repos/zip_import/untrusted.h"

#include "core/files/bounded_read.h"
#include "core/git/libgit2.h"
#include "core/text/unicode.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string_view>

namespace git_import::untrusted {
namespace fs = std::filesystem;

namespace {

using Config = std::unique_ptr<git_config, git::Deleter<&git_config_free>>;
using ConfigIterator = std::unique_ptr<git_config_iterator, git::Deleter<&git_config_iterator_free>>;

// Folds ASCII letters without consulting the locale; other bytes, including those of UTF-8
// sequences, pass through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// section.key
constexpr std::array<std::string_view, 15> kPlainKeys = {
    "core.fsmonitor",  "core.hookspath", "core.sshcommand",   "core.pager",  "core.editor",
    "core.askpass",    "core.gitproxy",  "core.alternaterefscommand", "core.worktree", "sequence.editor",
    "diff.external",   "include.path",   "credential.helper", "gpg.program", "protocol.allow",
};

// section.<subsection>.key
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kSubsectionKeys = {{
    {"diff", "command"},     {"diff", "textconv"},     {"merge", "driver"},         {"filter", "clean"},
    {"filter", "smudge"},    {"filter", "process"},    {"difftool", "cmd"},         {"mergetool", "cmd"},
    {"includeif", "path"},   {"credential", "helper"}, {"gpg", "program"},          {"gpg", "defaultkeycommand"},
    {"protocol", "allow"},   {"remote", "uploadpack"}, {"remote", "receivepack"},   {"remote", "vcs"},
}};

// Works in two passes, collecting the matching names and then deleting them, so the configuration
// is not changed while it is being iterated. A missing file and one that cannot be opened both
// give an empty list, not an error; a failed deletion is an error.
errors::Result<std::vector<std::string>> scrub_config(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::vector<std::string>{};
  git::init();
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, file.c_str()) != 0) return std::vector<std::string>{};
  Config config(raw);

  // A key with several values is met once per value. The set keeps it once, because the first
  // deletion removes all its values and a second would find nothing and fail. It also gives the
  // result its sorted order.
  std::set<std::string> names;
  {
    git_config_iterator* raw_it = nullptr;
    if (git_config_iterator_new(&raw_it, config.get()) != 0) return std::vector<std::string>{};
    ConfigIterator it(raw_it);
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, it.get()) == 0) {
      // Included files stop applying once the include keys are gone.
      if (entry->include_depth == 0 && entry->name && is_disabled_key(entry->name)) names.insert(entry->name);
    }
  }
  for (const std::string& name : names) {
    // The pattern is matched against the values, and ".*" accepts any value, so a multi-valued key
    // goes completely.
    if (int rc = git_config_delete_multivar(config.get(), name.c_str(), ".*"); rc != 0)
      return errors::fail(git::last_error(rc).io("desactivar " + name + " en " + file.string()));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

// Lists the folder in full before moving anything, since renaming entries during the iteration
// would leave it unspecified which ones are still visited. If a rename fails, the entries already
// moved stay in quarantine and a later call takes up those left.
errors::Result<std::vector<std::string>> quarantine_hooks(const fs::path& git_dir) {
  const fs::path hooks = git_dir / "hooks";
  std::vector<std::string> moved;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(hooks, ec))) return moved;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(hooks, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".sample")) entries.push_back(it->path());
  }
  // The loop ends both at the last entry and on a read error; this tells the two apart before
  // anything is moved.
  if (ec) return errors::fail(errors::io_error_owned("leer hooks " + hooks.string(), ec));
  // Returning here keeps a repository without active hooks from gaining an empty quarantine
  // folder.
  if (entries.empty()) return moved;

  const fs::path quarantine = git_dir / kQuarantineDir;
  fs::create_directories(quarantine, ec);
  if (ec) return errors::fail(errors::io_error_owned("crear dir " + quarantine.string(), ec));
  for (const fs::path& entry : entries) {
    fs::rename(entry, quarantine / entry.filename(), ec);
    if (ec) return errors::fail(errors::io_error_owned("poner en cuarentena " + entry.string(), ec));
    moved.push_back(entry.filename().string());
  }
  // Directory order is unspecified, so sorting makes the report the same from run to run.
  std::sort(moved.begin(), moved.end());
  return moved;
}

constexpr std::uint64_t kGitFileLimit = 64 * 1024;

// The folder a `.git` file names ("gitdir: <path>", relative to the folder holding it); none when
// it names nothing git would take.
std::optional<fs::path> git_file_target(const fs::path& git_file) {
  auto text = files::read_regular_file(git_file, kGitFileLimit, files::FinalLink::Refuse);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  // Without a newline find gives npos, and substr then takes the whole text.
  line = line.substr(0, line.find('\n'));
  if (!line.starts_with("gitdir: ")) return std::nullopt;
  // 8 is the length of "gitdir: ". From "gitdir: ../real\r\n" the cut above leaves a trailing
  // "\r", which the trim removes to give "../real".
  const std::string_view named = text::trim_white_space(line.substr(8));
  if (named.empty()) return std::nullopt;
  // Joining keeps a relative name below the parent, so "../x" in /r/.git gives /r/../x, while an
  // absolute name replaces the parent altogether.
  return git_file.parent_path() / fs::path(std::string(named));
}

}  // namespace

// Returns the first reason that applies. The status is read without following links, so a `.git`
// that is a symbolic link is neither file nor folder here and is refused, even when it leads to a
// folder.
std::optional<std::string> foreign_git_dir(const fs::path& root) {
  const fs::path git = root / ".git";
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(git, ec);
  if (fs::is_regular_file(st)) {
    const std::optional<fs::path> target = git_file_target(git);
    if (!target || !fs::exists(fs::symlink_status(*target, ec))) return std::nullopt;
    return ".git es un archivo que apunta a otra carpeta (" + target->lexically_normal().string() +
           "): el repositorio tomaría de allí su configuración y sus hooks";
  }
  // A missing `.git` ends here too, since its status is not that of a folder.
  if (!fs::is_directory(st)) return std::string(".git no es una carpeta");
  if (fs::exists(fs::symlink_status(git / "commondir", ec)))
    return std::string(".git/commondir apunta a otra carpeta: el repositorio tomaría de allí su configuración y sus hooks");
  const fs::path worktrees = git / "worktrees";
  // The body returns at the first entry, so one entry is enough to refuse. When the folder does
  // not exist, ec is set and the loop is not entered.
  for (fs::directory_iterator it(worktrees, ec), end; !ec && it != end; it.increment(ec))
    return ".git/worktrees lleva un worktree enlazado (" + it->path().filename().string() +
           ") cuyos gitdir y commondir apuntan a otras carpetas";
  return std::nullopt;
}

// Splits at the first and the last dot, because a subsection may hold dots itself:
// "filter.a.b.clean" gives section "filter" and name "clean". Section and name are compared in
// lower case; the subsection plays no part in the decision. A key without a dot is not disabled.
bool is_disabled_key(std::string_view key) {
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  if (first == std::string_view::npos) return false;
  const std::string section = lower_ascii(key.substr(0, first));
  const std::string name = lower_ascii(key.substr(last + 1));
  if (first == last) {
    // The names in this section are git commands, so no fixed list could cover them and the whole
    // section counts.
    if (section == "pager") return true;
    const std::string plain = section + "." + name;
    return std::find(kPlainKeys.begin(), kPlainKeys.end(), plain) != kPlainKeys.end();
  }
  return std::any_of(kSubsectionKeys.begin(), kSubsectionKeys.end(), [&](const auto& rule) {
    return rule.first == section && rule.second == name;
  });
}

// Stops at the first error. Steps already done are not undone: hooks stay in quarantine when a
// configuration file then fails.
errors::Result<Disabled> disable(const fs::path& git_dir) {
  Disabled disabled;
  auto hooks = quarantine_hooks(git_dir);
  if (!hooks) return errors::fail(std::move(hooks.error()));
  disabled.hooks = std::move(*hooks);

  // A key removed from both files is reported once.
  std::set<std::string> keys;
  for (const char* file : {"config", "config.worktree"}) {
    auto removed = scrub_config(git_dir / file);
    if (!removed) return errors::fail(std::move(removed.error()));
    keys.insert(removed->begin(), removed->end());
  }
  disabled.config.assign(keys.begin(), keys.end());
  return disabled;
}

}  // namespace git_import::untrusted
