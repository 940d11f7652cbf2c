// The repository catalogue's commands: clone and zip-import tasks, the discovery of repositories in
// a folder, and the bootstrap list.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/repos/bootstrap.h"
#include "core/repos/discovery.h"
#include "core/repos/zip_import/import.h"
#include "core/json/write.h"
#include "core/repos/clone.h"
#include "core/repos/destination.h"
#include "core/repos/identity.h"
#include "core/repos/rename/folder_name.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/commands/repo_registration.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
using repo_destination::DestinationReservation;
using repo_destination::DestinationReservations;
using Outcome = errors::Result<nlohmann::json>;

// The work root of state.yaml; empty when there is no data folder, no readable file or no root.
fs::path configured_work_root() {
  auto file = state::state_yaml_location();
  if (!file) return {};
  auto loaded = state::read_state_file(*file);
  // A failed read looks the same as an unset root, so callers have just one case to test: empty().
  return loaded ? loaded->root : fs::path();
}

// Reads the state file off the calling coroutine. A job that did not finish also gives an empty
// path, which the commands then report as a missing work root.
rt::Task<fs::path> work_root(App& app) {
  auto joined = co_await app.runtime().blocking(configured_work_root);
  co_return joined ? *joined : fs::path();
}

errors::CoreError no_work_root(std::string_view context) {
  return errors::Io{.context = std::string(context), .cause = "work root no configurado"};
}

// Settled by the body: the destination stays reserved until the task has ended.
struct Reserved {
  // Empty until reserve_destination fills it and again after finish_and_release. It lives in the
  // task body's frame, so it outlasts the steps that work under it.
  std::optional<DestinationReservation> guard;
};

// Reserves the destination, then runs the registration check against the settings as they are now
// (no StateLock: the registration repeats it under the lock).
errors::Result<void> reserve_destination(const std::shared_ptr<DestinationReservations>& reservations,
                                         const fs::path& destination, Reserved& reserved) {
  // On failure reserved stays empty, so the later release has nothing to let go of.
  auto guard = DestinationReservations::reserve(reservations, destination);
  if (!guard) return errors::fail(std::move(guard.error()));
  // Moving the guard into the caller's object keeps the reservation beyond this call and beyond
  // the blocking job that made it.
  reserved.guard.emplace(std::move(*guard));
  return {};
}

// Finds a clash of name, destination or origin before the slow clone or import starts. Here an
// unreadable state file is an error, whereas configured_work_root treats it as no root. The origin
// is nullopt for a zip import, which has no URL to compare.
errors::Result<void> precheck_registration(const std::string& name, const fs::path& destination,
                                           const std::optional<std::string>& origin) {
  auto file = state::state_path();
  if (!file) return errors::fail(std::move(file.error()));
  auto loaded = state::read_state_file(*file);
  if (!loaded) return errors::fail(std::move(loaded.error()));
  auto checked = check_repo_registration(loaded->repos, name, destination, origin);
  if (!checked) return errors::fail(std::move(checked.error()));
  return {};
}

// Folds the two layers of a blocking call into one Result: a job that did not finish becomes an
// Internal error under the given label, otherwise the job's own result is passed on.
template <class T>
errors::Result<T> joined_or_internal(rt::Joined<errors::Result<T>> joined, std::string_view label) {
  if (!joined) return errors::fail(errors::Internal{.context = std::string(label), .cause = joined.error().text});
  return std::move(*joined);
}

// A JSON value of a path; none when the path is not UTF-8 text.
std::optional<nlohmann::json> path_value(const fs::path& p) {
  // JSON text has to be UTF-8, and nlohmann throws when it dumps a string that is not, so such a
  // path is turned away here.
  if (!json_write::is_utf8(p.native())) return std::nullopt;
  return nlohmann::json(p.native());
}

// Ends the task, then lets go of the destination.
void finish_and_release(tasks::TaskHandle& handle, const Outcome& outcome, Reserved& reserved) {
  // The order matters: releasing first would let another task reserve the same destination while
  // this one still counts as running.
  tasks::finish_from_result(handle, outcome);
  reserved.guard.reset();
}

// ---- clone ----

struct CloneJob {
  std::string url;  // as given: only git sees it
  std::string name;
  fs::path parent;
  // Equal to parent / name. git is started with parent and name while the reservation uses this
  // path, so the three must agree.
  fs::path destination;
  std::shared_ptr<DestinationReservations> reservations;
};

// Runs after registration, so a path that is not UTF-8 gives a successful task with a null result,
// not a failure.
nlohmann::json cloned_repo_to_value(const state::RepoEntry& entry) {
  auto path = path_value(entry.path);
  if (!path) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  out["name"] = entry.name;
  out["repo_path"] = std::move(*path);
  return out;
}

// Runs git; the destination is removed after every end but a completed clone.
rt::Task<errors::Result<void>> run_git_clone(App& app, const tasks::TaskHandle& handle, const CloneJob& job,
                                             DestinationReservation& guard) {
  // The cell belongs to the task handle, so the process id stored in it can be reached from
  // outside this coroutine while git runs.
  const std::shared_ptr<platform::ChildCell> cell = handle.child_cell();
  // Set by on_child and read after run_clone returns, so that the cell is cleared for the very
  // process that was started here.
  std::uint32_t started = 0;
  // Holds a raw pointer to the cancel flag and lambdas that refer to locals and to handle. All of
  // them must stay alive until the job ends, which the suspended frames of this coroutine and its
  // callers ensure.
  repo_clone::CloneControl control{
      .cancel = handle.cancel_flag().get(),
      .on_child =
          [&](std::uint32_t pid) {
            started = pid;
            cell->set(pid);
          },
      .on_progress =
          [&](const std::string& line) {
            handle.push_event(nlohmann::json{{"type", "progress"}, {"line", line}}, true);
          },
  };
  auto joined = co_await app.runtime().blocking([&] {
    auto outcome = repo_clone::run_clone(job.parent, job.name, job.url, control);
    // git has been reaped: a later cancel or kill must not signal whatever process reuses its id.
    cell->clear_and_reap(started, {});
    return outcome;
  });

  // Sorts the endings into one optional error: job not finished, error from run_clone, cancelled,
  // or git failed. Whatever remains is a completed clone and leaves it empty.
  std::optional<errors::CoreError> failure;
  if (!joined) {
    failure = errors::Internal{.context = "clone_repo task", .cause = joined.error().text};
  } else if (!*joined) {
    failure = std::move(joined->error());
  } else if (std::holds_alternative<repo_clone::Cancelled>(**joined)) {
    failure = errors::UserAborted{};
  } else if (const auto* failed = std::get_if<repo_clone::Failed>(&**joined)) {
    // The command text is shown to the user, so the URL goes through the redactor, and only the
    // tail of git's error output is kept.
    failure = errors::GitFailed{.command = "clone " + repo_clone::UrlRedactor(job.url)(job.url),
                                .stderr_ = failed->stderr_tail};
  }
  if (!failure) co_return errors::Result<void>{};
  // Runs while the destination is still reserved, so no other task can claim the folder during its
  // removal. The caller gets the failure that ended the clone, whatever comes of the cleanup.
  co_await app.runtime().blocking([&guard] { guard.cleanup_partial_clone(); });
  co_return errors::fail(std::move(*failure));
}

// Works in a fixed order: reserve, check, clone if needed, register. Any step may return early
// without releasing anything, because clone_body lets go of the reservation on every returned
// outcome.
rt::Task<Outcome> clone_steps(App& app, const tasks::TaskHandle& handle, const CloneJob& job, Reserved& reserved) {
  // Each co_await is a statement of its own: g++ 12 mishandles temporaries around an awaited call
  // inside a larger expression.
  auto reserving = co_await app.runtime().blocking(
      [&] { return reserve_destination(job.reservations, job.destination, reserved); });
  auto reserved_ok = joined_or_internal(std::move(reserving), "clone_repo task");
  if (!reserved_ok) co_return errors::fail(std::move(reserved_ok.error()));
  // A cancel that arrived during the reservation ends the task before the checks and before git is
  // started.
  if (handle.cancel_requested()) co_return errors::fail(errors::UserAborted{});

  auto checking = co_await app.runtime().blocking([&]() -> errors::Result<bool> {
    if (auto checked = precheck_registration(job.name, job.destination, job.url); !checked)
      return errors::fail(std::move(checked.error()));
    // True means that the destination is free for a new clone, false that it already holds a clone
    // of this remote. The guard can be dereferenced because the reservation succeeded above.
    return reserved.guard->check_destination(job.url);
  });
  auto fresh = joined_or_internal(std::move(checking), "clone_repo task");
  if (!fresh) co_return errors::fail(std::move(fresh.error()));

  // An existing clone of the same remote is adopted as it is.
  if (*fresh) {
    auto cloned = co_await run_git_clone(app, handle, job, *reserved.guard);
    if (!cloned) co_return errors::fail(std::move(cloned.error()));
  }

  // Both paths end here; the last argument tells registration whether the folder was newly cloned
  // or adopted.
  auto entry = co_await register_new_repo(app, job.name, job.destination, *fresh);
  if (!entry) co_return errors::fail(std::move(entry.error()));
  co_return cloned_repo_to_value(*entry);
}

// Takes handle and job by value, so the coroutine's frame owns them after the lambda that started
// it has returned. The steps below borrow them by reference.
rt::Task<void> clone_body(App& app, tasks::TaskHandle handle, CloneJob job) {
  handle.mark_running();
  Reserved reserved;
  Outcome outcome = co_await clone_steps(app, handle, job, reserved);
  finish_and_release(handle, outcome, reserved);
}

// Validates everything that needs no task first, so a bad URL, name or missing root is answered at
// once and no task is created.
rt::Task<Reply> start_clone_repo_task(CommandContext& ctx) {
  auto reservations = ctx.app.state<DestinationReservations>();
  if (!reservations) co_return map_command_error(not_registered("DestinationReservations"));
  const std::string url = ctx.args.text("url");
  const repo_clone::UrlRedactor redact(url);
  // git would read a URL that begins with '-' as an option; such a URL is never passed on.
  if (url.starts_with('-')) co_return map_command_error(errors::InvalidRepoUrl{.url = redact(url)});

  fs::path parent;
  // A given parent folder makes the work root unnecessary, so cloning then works even when none is
  // configured.
  if (const fs::path* given = ctx.args.opt_path("parentDir")) {
    parent = *given;
  } else {
    const fs::path root = co_await work_root(ctx.app);
    if (root.empty()) co_return map_command_error(no_work_root("clonar repo"));
    // With root /w and name app, the destination becomes /w/repos/app.
    parent = root / "repos";
  }

  std::string name;
  if (const std::string* given = ctx.args.opt_text("name")) {
    // A bad name from the caller is reported as such, while a bad name derived from the URL is
    // blamed on the URL below.
    if (auto valid = repo_rename::validate_folder_name(*given); !valid) co_return map_command_error(valid.error());
    name = *given;
  } else {
    name = repo_clone::folder_name_from_url(url);
    if (!repo_rename::is_valid_folder_name(name)) co_return map_command_error(errors::InvalidRepoUrl{.url = redact(url)});
  }

  CloneJob job{.url = url, .name = name, .parent = parent, .destination = parent / name,
               .reservations = std::move(reservations)};
  // The task's description carries the redacted URL; the raw one stays inside the job.
  tasks::kind::CloneRepo kind{.url = redact(url), .name = name};
  // The lambda owns the job and hands clone_body a copy, so the running coroutine does not depend
  // on the lambda's captures.
  co_return start_task(ctx, std::move(kind), true, [job = std::move(job)](App& app, tasks::TaskHandle handle) {
    return clone_body(app, std::move(handle), job);
  });
}

// ---- zip import ----

struct ImportJob {
  fs::path archive;
  std::string name;
  fs::path destination;
  std::shared_ptr<DestinationReservations> reservations;
};

// {"repo_path"}, with "disabled" {"config", "hooks"} when the import took anything out of use.
nlohmann::json imported_to_value(const git_import::Imported& imported) {
  auto path = path_value(imported.repo_path);
  if (!path) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  out["repo_path"] = std::move(*path);
  // The key is left out when nothing was disabled, so readers must treat its absence as the normal
  // case.
  if (!imported.disabled.empty())
    out["disabled"] = nlohmann::json{{"hooks", imported.disabled.hooks}, {"config", imported.disabled.config}};
  return out;
}

// Takes no task handle, so unlike clone_steps it neither reports progress nor looks for a cancel
// between steps.
rt::Task<Outcome> import_steps(App& app, const ImportJob& job, Reserved& reserved) {
  auto checking = co_await app.runtime().blocking([&]() -> errors::Result<void> {
    // Reservation and check share one job. If the check fails, the reservation is already held and
    // import_body releases it.
    if (auto r = reserve_destination(job.reservations, job.destination, reserved); !r) return r;
    return precheck_registration(job.name, job.destination, std::nullopt);
  });
  auto checked = joined_or_internal(std::move(checking), "import_repo_zip task");
  if (!checked) co_return errors::fail(std::move(checked.error()));

  auto importing =
      co_await app.runtime().blocking([&] { return git_import::import_zip(job.archive, job.destination); });
  auto imported = joined_or_internal(std::move(importing), "import_repo_zip task");
  if (!imported) co_return errors::fail(std::move(imported.error()));

  // Registered as new without a choice: there is no path here that adopts an existing folder, as
  // the clone has.
  auto entry = co_await register_new_repo(app, job.name, job.destination, true);
  if (!entry) co_return errors::fail(std::move(entry.error()));
  co_return imported_to_value(*imported);
}

// Same contract as clone_body: it owns its arguments, and the reservation outlives the outcome
// being reported.
rt::Task<void> import_body(App& app, tasks::TaskHandle handle, ImportJob job) {
  handle.mark_running();
  Reserved reserved;
  Outcome outcome = co_await import_steps(app, job, reserved);
  finish_and_release(handle, outcome, reserved);
}

rt::Task<Reply> start_import_repo_zip_task(CommandContext& ctx) {
  auto reservations = ctx.app.state<DestinationReservations>();
  if (!reservations) co_return map_command_error(not_registered("DestinationReservations"));
  const fs::path archive = ctx.args.path("zipPath");

  // An import has no parent argument, so the work root is required and the target is its repos
  // folder.
  const fs::path root = co_await work_root(ctx.app);
  if (root.empty()) co_return map_command_error(no_work_root("importar repo"));

  const std::optional<std::string> name = git_import::archive_folder_name(archive);
  // The folder name comes from the archive alone. When it is missing or invalid, the error reuses
  // InvalidRepoUrl with the archive's path in the url field.
  if (!name || !repo_rename::is_valid_folder_name(*name))
    co_return map_command_error(errors::InvalidRepoUrl{.url = json_write::path_lossy(archive)});

  ImportJob job{.archive = archive, .name = *name, .destination = root / "repos" / *name,
                .reservations = std::move(reservations)};
  // For /tmp/a.zip the task shows a.zip. A path that ends in a slash has no file name, so the
  // whole path is shown instead.
  tasks::kind::ImportRepoZip kind{
      .zip_name = json_write::path_lossy(archive.has_filename() ? archive.filename() : archive)};
  co_return start_task(ctx, std::move(kind), false, [job = std::move(job)](App& app, tasks::TaskHandle handle) {
    return import_body(app, std::move(handle), job);
  });
}

// ---- discovery ----

struct FoundRepo {
  discovery::DiscoveredRepo repo;
  // The registered repository's name, or empty when no origin matched.
  std::optional<std::string> managed_as;
};

// Marks each repository found with the registered repository of the same origin identity. Settings
// that cannot be read count as no registered repositories.
errors::Result<std::vector<FoundRepo>> scan_and_match(const fs::path& root) {
  auto found = discovery::scan_repos(root);
  if (!found) return errors::fail(std::move(found.error()));
  std::vector<state::RepoEntry> registered;
  if (auto file = state::state_yaml_location())
    if (auto loaded = state::read_state_file(*file)) registered = std::move(loaded->repos);
  // The matches are read through pointers held by the index, so registered must stay alive and
  // unchanged until the loop is done.
  const auto index = repo_identity::index_registered_by_identity(registered);

  std::vector<FoundRepo> out;
  out.reserve(found->size());
  for (discovery::DiscoveredRepo& repo : *found) {
    // The repository is moved out of found here, so the lines below have to read f.repo, not repo.
    FoundRepo f{.repo = std::move(repo), .managed_as = std::nullopt};
    // Without an origin URL there is nothing to compare and the repository stays unmanaged. The
    // URL is normalized before the lookup because the index is keyed by identity, not by the text
    // in the settings.
    if (auto origin = repo_identity::read_origin_url(f.repo.path))
      if (auto it = index.find(repo_identity::normalize_url(*origin)); it != index.end()) f.managed_as = it->second->name;
    out.push_back(std::move(f));
  }
  return out;
}

// Writes the array by hand. An unmanaged repository a in /r gives
// [{"name":"a","path":"/r/a","managed_as":null}].
Reply write_found(const std::vector<FoundRepo>& found) {
  std::string out = "[";
  std::expected<void, std::string> written;
  // written starts out as success, and the loop stops after the first path that cannot be written.
  // The text is then incomplete, so the error is handed to answer_written with it.
  for (std::size_t i = 0; i < found.size() && written; ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    json_write::append_string_lossy(out, found[i].repo.name);
    out += ",\"path\":";
    // A name may be written with replacements, but a path that cannot be written exactly fails the
    // whole answer.
    written = json_write::append_path(out, found[i].repo.path);
    out += ",\"managed_as\":";
    if (found[i].managed_as) json_write::append_string_lossy(out, *found[i].managed_as);
    else out += "null";
    out += '}';
  }
  out += ']';
  return answer_written(std::move(out), written);
}

rt::Task<Reply> scan_repos_cmd(CommandContext& ctx) {
  const fs::path root = ctx.args.path("scanRoot");
  // By reference: g++ 12 destroys the owning captures of a lambda temporary in a co_await twice.
  auto joined = co_await ctx.app.runtime().blocking([&root] { return scan_and_match(root); });
  if (!joined) co_return map_command_error(join_error("scan_repos", joined.error().text));
  co_return map_command_error(*joined, write_found);
}

// ---- bootstrap list ----

Reply get_bootstrap_repos(CommandContext&) {
  // Read directly on the calling thread: this command is no coroutine and is registered with
  // inline_body, so it should stay short.
  auto list = bootstrap::read_bootstrap_repos();
  if (!list) return map_command_error(list.error());
  std::string out;
  bootstrap::write_bootstrap_repos(out, *list);
  return answer_json(std::move(out));
}

}  // namespace

// The task-starting commands return once their task has been started, while scan_repos_cmd answers
// only after the scan has ended.
void register_catalog_commands(CommandRegistry& r) {
  r.job("start_clone_repo_task", start_clone_repo_task);
  r.job("start_import_repo_zip_task", start_import_repo_zip_task);
  r.job("scan_repos_cmd", scan_repos_cmd);
  r.inline_body("get_bootstrap_repos", get_bootstrap_repos);
}

}  // namespace app::commands
