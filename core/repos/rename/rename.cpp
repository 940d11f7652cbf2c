/*
 * Plans the rename of a cloned repository's folder and its worktrees folder, carries out the
 * folder moves, repairs the git links between them and can undo the whole. plan_rename only reads
 * the state and the disk; the RenamePlan it returns holds the paths that the moves, the link
 * repair and roll_back work from. Link repair has to come after the moves, because it looks for
 * the clone and the worktrees where they now stand. Folder moves all pass through move_folder,
 * whose test hook, guarded by a mutex, is the one piece of mutable state shared between calls.
 */
#include "core/paths/lexical.h"
#include "core/repos/rename/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/files/whole_file.h"
#include "core/git/libgit2.h"
#include "core/json/write.h"
#include "core/logging.h"
#include "core/platform/process.h"
#include "core/repos/rename/folder_name.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace repo_rename {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "korvane_core::repo_rename";

std::mutex g_fault_mu;
std::function<int(const fs::path&, const fs::path&)> g_fault;

errors::CoreError not_allowed(const std::string& repo, std::string cause) {
  return errors::RepoRenameNotAllowed{.repo = repo, .cause = std::move(cause)};
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Looks at the entry itself without following a link, so a dangling symlink still counts as
// occupying the name.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// One move of a folder that never lands on an existing entry: 0 or the errno.
int move_folder(const fs::path& from, const fs::path& to) {
  {
    // The hook runs with the mutex held, so it must not call set_move_fault_for_tests itself. The
    // lock is released before the real rename starts.
    std::lock_guard lk(g_fault_mu);
    if (g_fault)
      if (int err = g_fault(from, to); err != 0) return err;
  }
  // RENAME_NOREPLACE makes the kernel check the destination and move in one step, so an entry
  // created after plan_rename looked gives EEXIST instead of being replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

bool retryable(int err) { return err == EACCES || err == EBUSY || err == ENOTEMPTY; }

// filename() of "/a/app/" is empty, so callers trim first to get "app". The size check keeps a
// lone "/" intact.
std::string trim_trailing_separators(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// canonical resolves symlinks but needs both paths to exist. When either fails, the comparison
// falls back to the path text, where an empty relative path means the same folder.
bool same_folder(const fs::path& listed, const fs::path& clone) {
  std::error_code e1, e2;
  const fs::path a = fs::canonical(listed, e1);
  const fs::path b = fs::canonical(clone, e2);
  if (!e1 && !e2) return a == b;
  auto rel = paths::loose_relative_components(clone, listed);
  return rel && rel->empty();
}

std::string trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

errors::Result<void> write_link(const fs::path& file, const std::string& text) {
  if (auto written = files::write_atomic(file, text, files::kUniqueTempReplace); !written)
    return errors::fail(errors::io_error("escribir " + file.native(), written.error().cause));
  return {};
}

// Each side of a linked worktree names the other by absolute path: <worktree>/.git points to the
// admin folder, and <admin>/gitdir points back to that file. Both are rewritten here, so `repo`
// and `worktree` must already be at their final places.
errors::Result<void> rewrite_links(const fs::path& repo, const fs::path& worktree) {
  const fs::path link = worktree / ".git";
  auto bytes = files::read_whole(link);
  if (!bytes) return errors::fail(errors::io_error("leer link file " + link.native(), bytes.error()));
  const std::string line = trim(*bytes);
  if (line.size() < 7 || !line.starts_with("gitdir:"))
    return errors::fail(errors::io_error_msg("parsear link file " + link.native(), "no empieza con 'gitdir:'"));
  // The recorded path may still name the clone's old place, so only its last component is kept.
  // "gitdir: /r/app/.git/worktrees/feat1" gives the id "feat1", which is then looked up under the
  // current `repo`.
  const std::string admin_old = trim(std::string_view(line).substr(7));
  const fs::path id = fs::path(trim_trailing_separators(admin_old)).filename();
  if (id.empty() || id == "/" || id == "." || id == "..")
    return errors::fail(errors::io_error_msg("parsear link file " + link.native(), "gitdir sin id: " + admin_old));
  const fs::path admin = repo / ".git" / "worktrees" / id;
  // Checked before the first write, so an unknown id leaves both link files as they were.
  if (!is_dir(admin))
    return errors::fail(errors::io_error_msg("reparar worktree " + worktree.native(), "no existe " + admin.native()));
  if (auto r = write_link(link, "gitdir: " + git_path_text(admin) + "\n"); !r) return r;
  return write_link(admin / "gitdir", git_path_text(link) + "\n");
}

// A case-only move that failed half-way may have left the folder under its temporary name; it goes
// back to `home` when nothing took that place.
errors::Result<void> restore_stranded(const fs::path& home, const fs::path& to,
                                      std::chrono::steady_clock::time_point deadline, const RenameRetry& retry) {
  const fs::path tmp = case_rename_temp(to);
  // Nothing to do when no temporary folder exists, or when `home` is occupied. The temporary name
  // holds this process's pid, so only a folder left by the same process is found.
  if (!exists_any(tmp) || exists_any(home)) return {};
  logging::warn(kTarget, "restoring " + tmp.native() + " -> " + home.native());
  // case_only is false because the temporary name differs from `home` by more than case, so a
  // plain move is enough.
  return rename_with_retries(tmp, home, false, deadline, retry.backoff_ms);
}

}  // namespace

RenameRetry default_retry() { return {{50, 100, 200, 400, 500}, std::chrono::seconds(5)}; }

void set_move_fault_for_tests(std::function<int(const fs::path&, const fs::path&)> fault) {
  std::lock_guard lk(g_fault_mu);
  g_fault = std::move(fault);
}

std::string git_path_text(const fs::path& path) {
  std::string s = json_write::path_lossy(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  // Runs after the separators are unified, so "\\?\C:\x" has become "//?/C:/x" and ends as "C:/x".
  if (s.starts_with("//?/")) s.erase(0, 4);
  return s;
}

fs::path case_rename_temp(const fs::path& to) {
  return to.parent_path() / (to.filename().native() + ".km-rename-" + std::to_string(::getpid()));
}

errors::Result<std::vector<fs::path>> existing_worktree_paths(const fs::path& repo_path) {
  auto repo = git::open(repo_path);
  if (!repo) return errors::fail(repo.error().io("open repo " + repo_path.native()));
  std::vector<fs::path> out;
  // A bare repository has no working directory and gives null here; the list then starts with the
  // linked worktrees.
  if (const char* workdir = git_repository_workdir(repo->get())) {
    fs::path main = git::to_path(workdir);
    if (is_dir(main)) out.push_back(std::move(main));
  }
  auto names = git::worktree_names(*repo->get());
  if (!names) return errors::fail(names.error().io("listar worktrees " + repo_path.native()));
  for (const std::string& name : *names) {
    // Names that are not UTF-8, worktrees that cannot be looked up and worktrees whose folder is
    // gone are left out without failing the call.
    if (!text::valid_utf8(name)) continue;
    auto wt = git::lookup_worktree(*repo->get(), name);
    if (!wt) continue;
    fs::path folder = git::to_path(git_worktree_path(wt->get()));
    if (is_dir(folder)) out.push_back(std::move(folder));
  }
  return out;
}

errors::Result<RenamePlan> plan_rename(const state::AppState& state, const std::string& repo_name,
                                       const std::string& new_name) {
  if (auto ok = validate_folder_name(new_name); !ok) return errors::fail(std::move(ok.error()));
  const state::RepoEntry* entry = nullptr;
  for (const auto& r : state.repos)
    if (r.name == repo_name) {
      entry = &r;
      break;
    }
  if (!entry) return errors::fail(errors::RepoNotFound{.path = repo_name, .cause = "repo no registrado en state.yaml"});
  if (repo_name == "korvane-manager")
    return errors::fail(not_allowed(repo_name, "el repositorio de la propia app no se renombra"));
  if (new_name == repo_name) return errors::fail(not_allowed(repo_name, "el nombre nuevo es igual al actual"));

  RenamePlan plan{.old_name = repo_name, .new_name = new_name, .old_path = entry->path};
  // Equal names were refused above, so true means that the names differ in ASCII case alone, as
  // "app" and "App".
  plan.case_only = text::ascii_iequal(new_name, repo_name);

  // The last folder name must equal the registered name byte for byte, since new_path is built by
  // replacing that component.
  const std::string last = fs::path(trim_trailing_separators(entry->path.native())).filename().native();
  if (!text::valid_utf8(last) || last != repo_name)
    return errors::fail(not_allowed(repo_name, "el nombre registrado no coincide con la carpeta del clon"));
  // The entry being renamed is skipped, otherwise a case-only rename would collide with itself.
  for (const auto& r : state.repos)
    if (r.name != repo_name && text::ascii_iequal(r.name, new_name))
      return errors::fail(errors::RepoNameTaken{.name = new_name, .existing_path = r.path});
  // In a linked worktree .git is a file, so this test accepts only a clone that holds its own
  // repository data.
  if (!is_dir(entry->path / ".git"))
    return errors::fail(not_allowed(repo_name, "la carpeta no es un clon principal (.git no es un directorio)"));
  if (!entry->path.has_parent_path() || entry->path.parent_path() == entry->path)
    return errors::fail(not_allowed(repo_name, "el clon no tiene carpeta padre"));
  plan.new_path = entry->path.parent_path() / new_name;
  // On a case-insensitive folder the new spelling finds the old folder itself, so a case-only
  // rename skips this check and the one for the worktrees folder.
  if (!plan.case_only && exists_any(plan.new_path)) return errors::fail(errors::DestExists{.path = plan.new_path});

  const fs::path old_wt = state.root / "worktrees" / repo_name;
  const fs::path new_wt = state.root / "worktrees" / new_name;
  // An entry under the new worktrees name blocks the rename even when the repository has no
  // worktrees folder to move.
  if (!plan.case_only && exists_any(new_wt)) return errors::fail(errors::DestExists{.path = new_wt});
  if (is_dir(old_wt)) {
    plan.old_worktrees_dir = old_wt;
    plan.new_worktrees_dir = new_wt;
  }

  auto listed = existing_worktree_paths(entry->path);
  if (!listed) return errors::fail(std::move(listed.error()));
  for (const fs::path& raw : *listed) {
    const fs::path p = trim_trailing_separators(raw.native());
    // The list includes the clone itself, which is moved on its own and is not a worktree to
    // repair.
    if (same_folder(p, entry->path)) continue;
    if (!plan.old_worktrees_dir) {
      plan.others.push_back(p);
      continue;
    }
    // Sorts by depth under the old worktrees folder. With worktrees/app renamed to web,
    // worktrees/app/feat1 gives one component and moves to worktrees/web/feat1; a path outside
    // stays put and goes to `others`, because its links still name the old clone path;
    // worktrees/app/x/feat1 gives two and refuses the plan.
    auto rel = paths::loose_relative_components(p, *plan.old_worktrees_dir);
    if (!rel || rel->empty()) {
      plan.others.push_back(p);
    } else if (rel->size() == 1) {
      plan.moved.push_back({.alias = rel->front(),
                            .old_path = *plan.old_worktrees_dir / rel->front(),
                            .new_path = *plan.new_worktrees_dir / rel->front()});
    } else {
      return errors::fail(not_allowed(
          repo_name, "el worktree " + p.native() + " esta anidado a mas de un nivel bajo la carpeta de worktrees"));
    }
  }
  return plan;
}

errors::Result<void> rename_with_retries(const fs::path& from, const fs::path& to, bool case_only,
                                         std::chrono::steady_clock::time_point deadline,
                                         const std::vector<std::uint64_t>& pauses) {
  std::size_t attempt = 0;
  for (;;) {
    int err = move_folder(from, to);
    if (err == 0) return {};
    // Where names ignore case, the new spelling can already resolve to the folder being moved,
    // which shows as EEXIST. Going through a temporary name avoids that: app ->
    // App.km-rename-<pid> -> App.
    if (case_only && err == EEXIST) {
      const fs::path tmp = case_rename_temp(to);
      err = move_folder(from, tmp);
      if (err == 0) {
        err = move_folder(tmp, to);
        if (err == 0) return {};
        // Putting the folder back leaves `err` from the failed second step, and that error decides
        // below whether the whole detour is tried again. If this move fails too, no retry could
        // find `from`, so the call ends and names the temporary folder.
        if (move_folder(tmp, from) != 0) {
          const std::string cause = errors::os_error_text(err) + "; la carpeta quedo como " + tmp.native();
          logging::warn(kTarget, "case-only rename of " + from.native() + " left the folder at " + tmp.native());
          return errors::fail(errors::RepoRenameBlocked{.path = from, .cause = cause});
        }
      }
    }
    if (retryable(err) && std::chrono::steady_clock::now() < deadline) {
      // The last pause repeats once the list runs out: with the defaults the waits are 50, 100,
      // 200, 400, 500, 500 and so on. The deadline is tested before sleeping, so the call can
      // overrun it by one pause plus a last attempt.
      const std::uint64_t ms = pauses.empty() ? 100 : pauses[std::min(attempt, pauses.size() - 1)];
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ++attempt;
      continue;
    }
    return errors::fail(errors::RepoRenameBlocked{.path = from, .cause = errors::os_error_text(err)});
  }
}

errors::Result<void> repair_worktree_links(const fs::path& repo, const std::vector<WorktreePair>& pairs, bool rewrite) {
  if (pairs.empty()) return {};
  // The rewrite stops at the first pair that fails, leaving earlier pairs rewritten and later ones
  // untouched.
  if (rewrite) {
    for (const WorktreePair& p : pairs)
      if (auto r = rewrite_links(repo, p.b); !r) return r;
    return {};
  }
  platform::process::Command cmd{.program = platform::process::program_path("git"), .args = {"-C", repo.native(), "worktree", "repair"}};
  for (const WorktreePair& p : pairs) cmd.args.push_back(p.b.native());
  auto run = platform::process::run(cmd);
  if (!run) return errors::fail(errors::io_error("spawn git worktree repair", run.error().error));
  if (run->exit_code != 0)
    return errors::fail(errors::GitFailed{.command = "worktree repair", .stderr_ = trim(run->err.bytes)});
  return {};
}

// Can be called after a rename that stopped at any step: folders that never moved are skipped. A
// failed move ends it with RepoRenameInconsistent, while a failed link repair only adds a warning.
errors::Result<std::vector<std::string>> roll_back(const RenamePlan& plan, const RenameRetry& retry) {
  // One deadline covers both folders, so time spent on the worktrees folder is no longer available
  // for the clone.
  const auto deadline = std::chrono::steady_clock::now() + retry.timeout;
  auto inconsistent = [&](std::string_view what, const errors::CoreError& e) {
    return errors::fail(errors::RepoRenameInconsistent{
        .old_path = plan.old_path, .new_path = plan.new_path, .cause = std::string(what) + errors::fmt_core_error(e)});
  };
  auto move_back = [&](const fs::path& old_p, const fs::path& new_p) -> errors::Result<void> {
    if (plan.case_only)
      if (auto r = restore_stranded(old_p, new_p, deadline, retry); !r) return r;
    // Exact names matter here: on a case-insensitive folder a plain existence test would find both
    // spellings and could not tell whether the move had happened.
    if (exists_with_exact_name(new_p) && !exists_with_exact_name(old_p))
      return rename_with_retries(new_p, old_p, plan.case_only, deadline, retry.backoff_ms);
    return {};
  };
  if (plan.old_worktrees_dir && plan.new_worktrees_dir)
    if (auto r = move_back(*plan.old_worktrees_dir, *plan.new_worktrees_dir); !r)
      return inconsistent("rename-back de worktrees: ", r.error());
  if (auto r = move_back(plan.old_path, plan.new_path); !r) return inconsistent("rename-back del clon: ", r.error());

  std::vector<WorktreePair> pairs;
  // The second path is where the worktree stands after the moves above, here its old path;
  // worktrees outside never moved, so both halves are equal.
  for (const MovedWorktree& m : plan.moved) pairs.push_back({m.new_path, m.old_path});
  for (const fs::path& p : plan.others) pairs.push_back({p, p});
  std::vector<std::string> warnings;
  // Pairs are repaired one at a time so that one broken worktree does not keep the rest from being
  // tried.
  for (const WorktreePair& p : pairs)
    if (auto r = repair_worktree_links(plan.old_path, {p}, plan.case_only); !r)
      warnings.push_back("no se pudo reparar el worktree " + p.b.native() + ": " + errors::fmt_core_error(r.error()));
  return warnings;
}

// exists() may match another case, so the parent folder is listed and names are compared exactly:
// with only "App" on disk, "app" gives false. If the parent cannot be listed, the answer of
// exists() stands.
bool exists_with_exact_name(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  const fs::path name = path.filename();
  if (name.empty() || !path.has_parent_path()) return true;
  fs::directory_iterator it(path.parent_path(), ec);
  if (ec) return true;
  for (const fs::directory_entry& e : it)
    if (e.path().filename() == name) return true;
  return false;
}

}  // namespace repo_rename
