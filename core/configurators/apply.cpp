/*
 * Carries out one configurator run and reports its progress as JSON events. The run passes a
 * series of checks that stops at the first failure, then reads or renders every file into memory,
 * and then performs the steps in manifest order. Old file contents are recorded before each write
 * and script indexes before each start; when a step fails or the run is cancelled, rollback walks
 * both records backwards. Credentials, placeholder maps, script environment and masking list are
 * filled once, between the credential check and the manifest's own checks, and everything after
 * that point relies on them.
 */
#include "core/configurators/apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <nlohmann/json.hpp>

#include "core/configurators/open.h"
#include "core/configurators/runner.h"
#include "core/engine/git_ops.h"
#include "core/files/bounded_read.h"
#include "core/files/no_follow.h"
#include "core/json/write.h"
#include "core/tools/launch.h"
#include "core/paths/lexical.h"
#include "core/platform/child_cell.h"
#include "core/platform/process.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace configurators::apply {

namespace fs = std::filesystem;
namespace proc = platform::process;
using json = nlohmann::ordered_json;

namespace {

// Serves both as the error of step_failed and as the rollback reason, so a listener sees the same
// text in both events.
constexpr std::string_view kCancelled = "cancelado por el usuario";

// nlohmann's dump() throws on a string that is not valid UTF-8, so free text such as script output
// is repaired here before it enters a payload.
std::string lossy(std::string_view s) { return json_write::utf8_lossy(s); }
std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

// Visitor for ApplyEvent with one overload per alternative; std::visit does not compile if a new
// event lacks one. ordered_json keeps insertion order, which is what puts "type" first in the
// written object.
struct ToJson {
  json operator()(const event::Started& e) const { return {{"type", "started"}, {"step_count", e.step_count}}; }
  json operator()(const event::CheckStarted& e) const { return {{"type", "check_started"}, {"name", lossy(e.name)}}; }
  json operator()(const event::CheckLog& e) const { return {{"type", "check_log"}, {"line", lossy(e.line)}}; }
  json operator()(const event::CheckOk& e) const { return {{"type", "check_ok"}, {"name", lossy(e.name)}}; }
  json operator()(const event::CheckFailed& e) const {
    return {{"type", "check_failed"}, {"name", lossy(e.name)}, {"error", error_value(e.error)}};
  }
  json operator()(const event::Failed& e) const { return {{"type", "failed"}, {"error", error_value(e.error)}}; }
  json operator()(const event::StepWarning& e) const {
    json files = json::array();
    for (const std::string& f : e.files) files.push_back(lossy(f));
    return {{"type", "step_warning"}, {"idx", e.idx}, {"name", lossy(e.name)}, {"files", std::move(files)}};
  }
  json operator()(const event::StepStarted& e) const {
    // In a run, kind is one of the fixed ASCII texts of step_kind, so unlike the name it needs no
    // UTF-8 repair.
    return {{"type", "step_started"}, {"idx", e.idx}, {"kind", e.kind}, {"name", lossy(e.name)}};
  }
  json operator()(const event::StepLog& e) const { return {{"type", "step_log"}, {"idx", e.idx}, {"line", lossy(e.line)}}; }
  json operator()(const event::StepCompleted& e) const { return {{"type", "step_completed"}, {"idx", e.idx}}; }
  json operator()(const event::StepFailed& e) const {
    return {{"type", "step_failed"}, {"idx", e.idx}, {"name", lossy(e.name)}, {"error", lossy(e.error)}};
  }
  json operator()(const event::RollbackStarted& e) const {
    return {{"type", "rollback_started"}, {"reason", lossy(e.reason)}};
  }
  json operator()(const event::RollbackLog& e) const { return {{"type", "rollback_log"}, {"line", lossy(e.line)}}; }
  json operator()(const event::RollbackCompleted& e) const {
    // The key incomplete_step is written even when there is none, as null, so the object keeps the
    // same shape.
    return {{"type", "rollback_completed"},
            {"ok", e.ok},
            {"incomplete_step", e.incomplete_step ? json(lossy(*e.incomplete_step)) : json(nullptr)}};
  }
  json operator()(const event::Completed& e) const { return {{"type", "completed"}, {"applied", e.applied}}; }

  // Throws when the error has no JSON form; event_payload catches this and the whole event is
  // dropped rather than sent without its error.
  static json error_value(const errors::CoreError& e) {
    auto v = errors::core_error_to_ordered(e);
    if (!v) throw std::runtime_error(v.error());
    return std::move(*v);
  }
};

// ---- files inside a worktree, never through a link ----

// Creates the missing parent folders of full (below worktree) one level at a time; every level that
// exists must resolve inside the worktree, so nothing is made or written elsewhere.
std::error_code make_parents_inside(const fs::path& worktree, const fs::path& full) {
  std::error_code ec;
  // Both sides of the later comparisons are canonical paths, so a worktree that is itself reached
  // through a link still matches its own folders.
  const fs::path root = fs::canonical(worktree, ec);
  if (ec) return ec;
  const fs::path parent = full.parent_path();
  // Works on the text alone: with worktree /w, /w/out/a.txt gives "out" and /w/a.txt gives ".",
  // which the loop skips. A destination that climbs above the worktree starts with ".." and is
  // refused before the disk is touched.
  const fs::path rel = parent.lexically_relative(worktree);
  if (rel.empty() || *rel.begin() == "..") return std::make_error_code(std::errc::permission_denied);
  fs::path cur = worktree;
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    cur /= part;
    // symlink_status looks at the entry itself, so a link whose target is gone counts as existing
    // and no mkdir is tried on it. A missing level may also be reported through ec, hence the one
    // error that is let through.
    const fs::file_status st = fs::symlink_status(cur, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return ec;
    if (!fs::exists(st)) {
      // The folder that will receive the new level is resolved just before mkdir. If "linked"
      // points outside the worktree, "linked/deeper" is refused here and nothing is made behind
      // the link.
      const fs::path made_in = fs::canonical(cur.parent_path(), ec);
      if (ec) return ec;
      if (!paths::is_within(made_in, root)) return std::make_error_code(std::errc::permission_denied);
      // EEXIST is accepted because another process may create the level after the look above; the
      // check after the loop still covers the result.
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return {errno, std::system_category()};
    }
  }
  // The loop tests only levels it has to create. For "linked/new.txt" the level "linked" already
  // exists and passes the loop, so this last check is what refuses it.
  const fs::path resolved = fs::canonical(parent, ec);
  if (ec) return ec;
  if (!paths::is_within(resolved, root)) return std::make_error_code(std::errc::permission_denied);
  return {};
}

// The parent of full resolves inside the worktree (its folders all exist).
std::error_code parent_inside(const fs::path& worktree, const fs::path& full) {
  std::error_code ec;
  const fs::path root = fs::canonical(worktree, ec);
  if (ec) return ec;
  // canonical needs every folder to exist, so a missing parent comes back as
  // no_such_file_or_directory. run_file_step lets that error pass, while rollback treats it as a
  // failure. The last component of full is not looked at; reading and writing refuse a link there
  // themselves.
  const fs::path resolved = fs::canonical(full.parent_path(), ec);
  if (ec) return ec;
  if (!paths::is_within(resolved, root)) return std::make_error_code(std::errc::permission_denied);
  return {};
}

// Each argument rendered with the map, or placeholder_unresolved {file, every missing name once}.
errors::Result<std::vector<std::string>> render_args(const std::vector<std::string>& raw, const render::Values& map,
                                                     std::string_view file) {
  std::vector<std::string> args;
  std::vector<std::string> unresolved;
  for (const std::string& a : raw) {
    auto r = render::render_template(a, map);
    if (!r.ok()) {
      for (const std::string& k : r.unresolved())
        if (std::find(unresolved.begin(), unresolved.end(), k) == unresolved.end()) unresolved.push_back(k);
      // A failed argument does not end the loop, so one error can name everything missing: "{{a}}"
      // and "{{b}}{{a}}" with an empty map report a and b. The shortened args list is then
      // discarded.
      continue;
    }
    args.push_back(r.text());
  }
  if (!unresolved.empty())
    return errors::fail(errors::PlaceholderUnresolved{.file = std::string(file), .keys = unresolved});
  return args;
}

std::string os_cause(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// ---- local changes ----

struct Changes {
  // Entries in folders keep their trailing slash, so a prefix match on "tools/" covers
  // "tools/a.txt" but not "tools2/a.txt".
  std::set<std::string> files, folders;
};

Changes parse_status(const std::vector<std::string>& lines) {
  Changes out;
  for (const std::string& line : lines) {
    // Three characters are only the status and its space, with no path behind them.
    if (line.size() <= 3) continue;
    const std::string_view status = std::string_view(line).substr(0, 2);
    std::string_view path = std::string_view(line).substr(3);
    // The arrow is looked for only in renames and copies, since " -> " may also occur in an
    // ordinary file name. The 4 is the length of that arrow with its spaces.
    if (status.find_first_of("RC") != std::string_view::npos) {
      if (const std::size_t arrow = path.find(" -> "); arrow != std::string_view::npos) path.remove_prefix(arrow + 4);
    }
    path = text::trim_white_space(path);
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    std::string p = to_forward_slashes(path);
    if (p.ends_with('/'))
      out.folders.insert(std::move(p));
    else
      out.files.insert(std::move(p));
  }
  return out;
}

std::string_view step_kind(const StepSpec& step) {
  // The elevated flag is read only in the Script case, because std::get throws when the step holds
  // a file step.
  switch (step.type) {
    case StepSpec::Type::Template: return "template";
    case StepSpec::Type::Copy: return "copy";
    case StepSpec::Type::Script: return std::get<ScriptStep>(step.value).elevated ? "script_elevated" : "script";
  }
  return "script";
}

render::Values to_values(const std::map<std::string, std::string>& m) { return render::Values(m.begin(), m.end()); }

// The run's state and its event helpers, the texts masked with the run's secrets.
class Run {
 public:
  // Only references are kept, so plan, flag, slot and emitter must outlive the object.
  // run_apply_plan meets this by creating the Run and calling go() in one expression.
  Run(const ApplyRunPlan& plan, const std::atomic<bool>& cancel, platform::ChildCell& slot, const Emitter& emitter)
      : plan_(plan), cancel_(cancel), slot_(slot), emitter_(emitter) {}

  errors::Result<ApplyEnd> go();

 private:
  void emit(const ApplyEvent& e) { emit_event(emitter_, e); }
  std::string masked(std::string_view text) const { return redact::redact(needles_, text); }
  // Emits the check's start; on failure its check_failed and failed events, and false.
  template <class Work>
  bool check(const std::string& name, Work&& work) {
    emit(event::CheckStarted{name});
    auto r = work();
    if (!r) {
      // One error ends up in check_failed, in stopped_by_ and in failed. The last use moves it
      // out, so both clones have to be taken before.
      emit(event::CheckFailed{name, r.error().clone()});
      stopped_by_ = r.error().clone();
      emit(event::Failed{std::move(r.error())});
      return false;
    }
    emit(event::CheckOk{name});
    return true;
  }
  errors::Result<void> run_file_step(std::uint64_t idx, const std::vector<FilePlan>& plans);
  errors::Result<void> run_script_step(std::uint64_t idx, const ScriptStep& step);
  errors::Result<void> prepare(std::vector<FilePlan>& plans);
  // Passes the records as they stand at the moment of the call, so only files and scripts reached
  // so far are undone.
  void undo(std::string_view reason) {
    rollback(plan_, RollbackInput{backups_, started_scripts_, env_, needles_}, reason, emitter_);
  }

  const ApplyRunPlan& plan_;
  const std::atomic<bool>& cancel_;
  platform::ChildCell& slot_;
  const Emitter& emitter_;
  // Stays empty when the manifest declares no credentials; the maps, environment and masking list
  // are then built without any.
  credentials::ResolvedCredentials creds_;
  std::vector<redact::NamedSecret> needles_;
  // Both maps hold the input values and the paths of file credentials, but only file_map_ holds
  // text credentials. A script or check argument that asks for one is therefore reported as
  // unresolved instead of putting the secret on a command line.
  render::Values file_map_, argument_map_;
  EnvMap env_;
  std::vector<FileBackup> backups_;
  // Holds every script step that was entered, including one that failed, as its cleanup has to run
  // too.
  std::vector<std::uint64_t> started_scripts_;
  std::optional<errors::CoreError> stopped_by_;  // the error of the failed check
};

// Reads and renders the files of all steps before any step runs, so a missing placeholder in the
// last step stops the run while the destinations are still untouched. Afterwards it compares the
// planned destinations with git's view of each worktree and warns, without failing, about those
// with local changes.
errors::Result<void> Run::prepare(std::vector<FilePlan>& plans) {
  const FileMaps maps{file_map_, render::json_escaped(file_map_)};
  for (std::size_t idx = 0; idx < plan_.manifest.steps.size(); ++idx) {
    const StepSpec& step = plan_.manifest.steps[idx];
    if (step.type == StepSpec::Type::Script) continue;
    const FileStep& f = std::get<FileStep>(step.value);
    auto wt = plan_.target_worktrees.find(f.target);
    if (wt == plan_.target_worktrees.end()) return errors::fail(errors::TargetRepoMissing{.target = f.target});
    if (auto r = plan_file_step(join_relative(plan_.folder, f.source), wt->second, f.dest, maps,
                                step.type == StepSpec::Type::Copy, idx, plans);
        !r)
      return r;
  }
  // Without planned files there is nothing to compare, and git is not asked at all.
  if (plans.empty()) return {};
  std::map<fs::path, Changes> changes;
  std::set<fs::path> unknown;  // worktrees whose status could not be read
  // Collapses the plans to one entry per worktree, so git status runs once for each however many
  // files go there.
  for (const FilePlan& p : plans) changes.try_emplace(p.worktree);
  for (auto& [worktree, found] : changes) {
    auto lines = engine::git_ops::status_lines(worktree);
    if (!lines) {
      // An unreadable status does not fail the run; it is logged, and the worktree falls back to
      // the coarser rule below.
      emit(event::CheckLog{masked("no se pudieron detectar cambios locales en " + path_text(worktree) + ": " +
                                  errors::fmt_core_error(lines.error()))});
      unknown.insert(worktree);
      continue;
    }
    found = parse_status(*lines);
  }
  // Keyed by step index, so the warnings come out in step order with one event per step, listing
  // its files in plan order.
  std::map<std::uint64_t, std::vector<std::string>> warned;
  for (const FilePlan& p : plans) {
    const std::string dest = to_forward_slashes(p.dest);
    bool changed = false;
    if (unknown.contains(p.worktree)) {
      // Without git's answer every file that would be overwritten counts as changed.
      std::error_code ec;
      changed = fs::exists(fs::symlink_status(p.full_dest, ec));
    } else {
      const Changes& c = changes[p.worktree];
      // Git can list an untracked folder as a single entry, so a destination below such a folder
      // counts as changed even if that very file is not there yet.
      changed = c.files.contains(dest) ||
                std::any_of(c.folders.begin(), c.folders.end(), [&](const std::string& f) { return dest.starts_with(f); });
    }
    if (changed) warned[p.idx].push_back(dest);
  }
  for (auto& [idx, files] : warned)
    emit(event::StepWarning{idx, plan_.manifest.steps[idx].name(), std::move(files)});
  return {};
}

// plans holds the files of every step, and this picks those with its own index. For each file the
// order is fixed: check the parent, read the old content, make missing folders, record the backup,
// write. A step whose source folder is empty has no plans and succeeds without writing.
errors::Result<void> Run::run_file_step(std::uint64_t idx, const std::vector<FilePlan>& plans) {
  for (const FilePlan& p : plans) {
    if (p.idx != idx) continue;
    const std::string shown = path_text(p.full_dest);
    // A parent that does not exist yet is fine, since make_parents_inside creates it below. A
    // parent that leads outside is refused before the old content is read.
    if (auto ec = parent_inside(p.worktree, p.full_dest); ec && ec != std::errc::no_such_file_or_directory)
      return errors::fail(errors::io_error_owned("leer contenido previo de " + shown, ec));
    std::optional<std::string> previous;
    {
      std::error_code ec;
      const bool parent_exists = fs::is_directory(p.full_dest.parent_path(), ec);
      if (parent_exists) {
        // what rollback restores: a regular file, or nothing there yet
        auto read = files::read_regular_file(p.full_dest, kMaxFolderFileBytes, files::FinalLink::Refuse);
        // Only ENOENT counts as "nothing there". A link, a FIFO or any other refusal fails the
        // step, because an empty backup tells rollback to delete the destination.
        if (read)
          previous = std::move(*read);
        else if (read.error().reason != files::ReadRefusal::Reason::Open || read.error().error != ENOENT)
          return errors::fail(read.error().io_error("leer contenido previo de " + shown));
      }
    }
    if (auto ec = make_parents_inside(p.worktree, p.full_dest))
      return errors::fail(errors::io_error_owned("crear parent " + path_text(p.full_dest.parent_path()), ec));
    // Recorded before the write, so a write that breaks off halfway is undone as well. Created
    // folders are not recorded, and rollback leaves them in place.
    backups_.push_back(FileBackup{p.worktree, p.dest, std::move(previous)});
    if (auto ec = files::write_no_follow(p.full_dest, p.content))
      return errors::fail(errors::io_error_owned("escribir " + shown, ec));
    emit(event::StepLog{idx, masked(p.dest)});
  }
  return {};
}

errors::Result<void> Run::run_script_step(std::uint64_t idx, const ScriptStep& step) {
  // Recorded before the arguments are rendered and before the start, so the cleanup also runs when
  // the script could not be launched.
  started_scripts_.push_back(idx);
  auto rendered = render_args(step.args, argument_map_, "args");
  if (!rendered) return errors::fail(std::move(rendered.error()));
  const std::vector<std::string>& args = *rendered;
  const runner::LineSink sink = [&](const std::string& line) { emit(event::StepLog{idx, masked(line)}); };
  // The two kinds are followed differently: the normal one gets the KRM_ environment and the child
  // slot, the elevated one gets neither and is given the log file step-<idx>.log instead.
  auto code = step.elevated
                  ? runner::run_elevated(plan_.folder, step.script, args,
                                         plan_.log_folder / ("step-" + std::to_string(idx) + ".log"), cancel_, sink)
                  : runner::run_script(plan_.folder, step.script, args, env_, cancel_, slot_, sink);
  if (!code) return errors::fail(std::move(code.error()));
  if (*code != 0)
    return errors::fail(errors::ScriptFailed{
        .path = step.script, .exit_code = *code, .stderr_ = "el script salio con codigo " + std::to_string(*code)});
  return {};
}

// A failed check, a completed run and a rolled-back run come back as an ApplyEnd; a cancel and a
// failed file preparation come back as the error of the Result.
errors::Result<ApplyEnd> Run::go() {
  const ConfiguratorManifest& m = plan_.manifest;
  emit(event::Started{m.steps.size()});

  // Scripts carry no download mark on this platform; the check is kept for its events.
  emit(event::CheckStarted{"Preparar scripts del configurador"});
  std::uint64_t unblocked = 0;
  unblock_scripts(plan_.folder, unblocked);
  if (unblocked > 0) emit(event::CheckLog{std::to_string(unblocked) + " script(s) desbloqueado(s)"});
  emit(event::CheckOk{"Preparar scripts del configurador"});

  for (const std::string& target : m.targets) {
    const bool ok = check("Worktree de '" + target + "' disponible", [&]() -> errors::Result<void> {
      auto it = plan_.target_worktrees.find(target);
      std::error_code ec;
      // With ec given, is_directory returns false for a missing path instead of throwing, so an
      // unknown target and a vanished folder end in the same error.
      if (it == plan_.target_worktrees.end() || !fs::is_directory(it->second, ec))
        return errors::fail(errors::TargetRepoMissing{.target = target});
      return {};
    });
    if (!ok) return ApplyEnd{ApplyOutcome::ChecksFailed, std::move(stopped_by_)};
  }

  if (!check("Inputs completos", [&]() -> errors::Result<void> {
        // Only presence is tested, so an empty value passes. The first missing key ends the check:
        // with "one" and "two" both absent, the error names just "one".
        for (const std::string& key : declared_input_keys(m))
          if (!plan_.values.contains(key))
            return errors::fail(errors::PlaceholderUnresolved{.file = "inputs", .keys = {key}});
        return {};
      }))
    return ApplyEnd{ApplyOutcome::ChecksFailed, std::move(stopped_by_)};

  // Without declared credentials the check is skipped along with its events, and a selected
  // credentials file is not looked at.
  if (!m.credentials.empty()) {
    if (!check("Credenciales completas", [&]() -> errors::Result<void> {
          if (!plan_.credentials_file)
            return errors::fail(errors::CredentialsFileInvalid{.path = {},
                                                               .reason = errors::CredentialsFileReason::NotSelected,
                                                               .line = std::nullopt,
                                                               .column = std::nullopt,
                                                               .key = std::nullopt});
          auto resolved = credentials::resolve_credentials(m.credentials, *plan_.credentials_file);
          if (!resolved) return errors::fail(std::move(resolved.error()));
          creds_ = std::move(*resolved);
          return {};
        }))
      return ApplyEnd{ApplyOutcome::ChecksFailed, std::move(stopped_by_)};
  }

  // Has to come after the credentials are resolved and before the manifest's checks, whose
  // arguments are rendered with argument_map_.
  file_map_ = to_values(plan_.values);
  argument_map_ = to_values(plan_.values);
  for (const auto& [key, value] : creds_.strings) file_map_["credentials." + key] = value;
  for (const auto& [key, path] : creds_.files) {
    file_map_["credentials." + key] = path_text(path);
    argument_map_["credentials." + key] = path_text(path);
  }
  env_ = script_env(plan_.values, plan_.target_worktrees, creds_);
  // masked() finds nothing to replace until this list is filled, so it must be ready before a
  // script can print a secret.
  needles_ = redact::secret_needles(creds_.strings);

  for (const CheckSpec& c : m.checks)
    if (!check(c.label(), [&] { return run_check(c, argument_map_); }))
      return ApplyEnd{ApplyOutcome::ChecksFailed, std::move(stopped_by_)};

  std::vector<FilePlan> plans;
  {
    const std::string name = "Preparar archivos y detectar cambios locales";
    emit(event::CheckStarted{name});
    // A failure here returns the error itself, with check_failed but no "failed" event, and needs
    // no undo because no step has started.
    if (auto r = prepare(plans); !r) {
      emit(event::CheckFailed{name, r.error().clone()});
      return errors::fail(std::move(r.error()));
    }
    emit(event::CheckOk{name});
  }

  for (std::uint64_t idx = 0; idx < m.steps.size(); ++idx) {
    const StepSpec& step = m.steps[idx];
    // Looked at before each step. The next step has not been announced yet, so a cancel seen here
    // sends the rollback events without a step_failed.
    if (cancel_.load()) {
      undo(kCancelled);
      return errors::fail(errors::UserAborted{});
    }
    emit(event::StepStarted{idx, std::string(step_kind(step)), step.name()});
    auto r = step.type == StepSpec::Type::Script ? run_script_step(idx, std::get<ScriptStep>(step.value))
                                                 : run_file_step(idx, plans);
    // A step that ended well while the flag was being set is turned into a cancel, so its work is
    // undone too. A step that failed by itself keeps its own error.
    if (r && cancel_.load()) r = errors::fail(errors::UserAborted{});
    if (!r) {
      // Read before the error is moved out below, since it decides both the reason text and the
      // way the run returns.
      const bool aborted = r.error().is<errors::UserAborted>();
      const std::string reason = aborted ? std::string(kCancelled) : masked(errors::fmt_core_error(r.error()));
      emit(event::StepFailed{idx, step.name(), reason});
      undo(reason);
      if (aborted) return errors::fail(errors::UserAborted{});
      return ApplyEnd{ApplyOutcome::RolledBack, std::move(r.error())};
    }
    emit(event::StepCompleted{idx});
  }
  // Each failure returns earlier, so at this point the number of applied steps is the full step
  // count.
  emit(event::Completed{m.steps.size()});
  return ApplyEnd{ApplyOutcome::Applied, std::nullopt};
}

}  // namespace

std::string_view outcome_tag(ApplyOutcome outcome) {
  // There is no default label, so a compiler can warn when a new outcome has no tag. The return
  // after the switch is reached only with a value outside the enum.
  switch (outcome) {
    case ApplyOutcome::Applied: return "applied";
    case ApplyOutcome::ChecksFailed: return "checks_failed";
    case ApplyOutcome::RolledBack: return "rolled_back";
  }
  return "applied";
}

std::optional<json> event_payload(const ApplyEvent& e) {
  try {
    return std::visit(ToJson{}, e);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void emit_event(const Emitter& emitter, const ApplyEvent& e) {
  // The emitter is called outside event_payload's try block, so an exception it throws reaches the
  // caller and is not taken for an event without payload.
  if (auto payload = event_payload(e)) emitter(std::move(*payload));
}

EnvMap script_env(const std::map<std::string, std::string>& values, const std::map<std::string, fs::path>& targets,
                  const credentials::ResolvedCredentials& creds) {
  EnvMap env;
  // Upper-casing can make two keys collide. "apiKey" and "apikey" both become KRM_INPUT_APIKEY,
  // and "apikey" wins because the map visits it later.
  for (const auto& [key, value] : values) env["KRM_INPUT_" + text::to_upper(key)] = value;
  for (const auto& [name, path] : targets) env["KRM_TARGET_" + text::to_upper(name)] = path_text(path);
  for (const auto& [key, value] : creds.strings) env["KRM_CREDENTIAL_" + text::to_upper(key)] = value;
  // Runs after the text credentials and shares their prefix, so on a clash the file's path
  // replaces the text.
  for (const auto& [key, path] : creds.files) env["KRM_CREDENTIAL_" + text::to_upper(key)] = path_text(path);
  return env;
}

errors::Result<void> run_check(const CheckSpec& check, const render::Values& argument_map) {
  auto failed = [&](std::string detail) {
    return errors::fail(errors::CheckFailed{.label = check.label(), .detail = std::move(detail)});
  };
  if (const auto* exe = std::get_if<ExeOnPathCheck>(&check.value)) {
    if (!launch::find_on_path(exe->exe)) return failed("no se encontro '" + exe->exe + "' en el PATH");
    return {};
  }
  // Whatever is not exe_on_path is read as command_ok; a third kind of check would make std::get
  // throw until it gets a branch of its own.
  const auto& cmd = std::get<CommandOkCheck>(check.value);
  auto args = render_args(cmd.args, argument_map, "check args");
  if (!args) return errors::fail(std::move(args.error()));
  proc::Command c;
  c.program = cmd.command;
  c.args = std::move(*args);
  // Both streams are discarded, as only the way the command ends decides the check.
  c.out.mode = proc::Output::Null;
  c.err.mode = proc::Output::Null;
  const auto limit = runner::time_limits().check;
  c.time_limit = limit;
  c.poll_interval = std::chrono::milliseconds(50);
  auto ran = proc::run(c);
  if (!ran) {
    const bool spawn = ran.error().stage == proc::Failure::Stage::Spawn;
    return failed((spawn ? "no se pudo ejecutar '" : "no se pudo esperar '") + cmd.command + "': " +
                  os_cause(ran.error().error));
  }
  // Tested before signal and exit code, because a process ended at its time limit may report one
  // of those as well.
  if (ran->timed_out)
    return failed("'" + cmd.command + "' no respondio en " + std::to_string(limit.count()) + "s (timeout)");
  if (ran->signal != 0) return failed("'" + cmd.command + "' termino con codigo sin codigo");
  if (ran->exit_code != 0)
    return failed("'" + cmd.command + "' termino con codigo " + std::to_string(ran->exit_code));
  return {};
}

errors::Result<void> plan_file_step(const fs::path& source, const fs::path& worktree, std::string_view dest,
                                    const FileMaps& maps, bool copy, std::uint64_t idx, std::vector<FilePlan>& plans) {
  std::error_code ec;
  // The source is looked at without following it, so a link to a folder does not count as a
  // directory and goes on to the read below, which refuses it.
  const fs::file_status st = fs::symlink_status(source, ec);
  if (fs::is_directory(st)) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) return errors::fail(errors::io_error_owned("read_dir " + path_text(source), ec));
    // Directory iteration has no defined order; sorting gives the same plan, events and backups on
    // each run.
    std::sort(names.begin(), names.end());
    // Trailing separators are dropped so that "data/" and "data" both give "data/a.txt" for the
    // file a.txt.
    std::string base(dest);
    while (base.ends_with('/') || base.ends_with('\\')) base.pop_back();
    for (const std::string& name : names)
      if (auto r = plan_file_step(source / name, worktree, base + "/" + name, maps, copy, idx, plans); !r) return r;
    return {};
  }
  // a link is refused, not followed
  auto bytes = files::read_regular_file(source, kMaxFolderFileBytes, files::FinalLink::Refuse);
  if (!bytes) return errors::fail(bytes.error().io_error("leer template " + path_text(source)));
  std::string content = std::move(*bytes);
  // A copy keeps its bytes as they are, and so does a template that is not valid UTF-8, which lets
  // binary files sit in a template folder.
  if (!copy && text::valid_utf8(content)) {
    // The destination's name picks the map, not the source's: the same value is JSON-escaped in
    // out/conf.json and left plain in out/conf.yaml.
    auto rendered = render::render_template(content, render::is_json_destination(dest) ? maps.json : maps.plain);
    if (!rendered.ok())
      return errors::fail(errors::PlaceholderUnresolved{.file = std::string(dest), .keys = rendered.unresolved()});
    content = rendered.text();
  }
  plans.push_back(FilePlan{std::move(content), worktree, std::string(dest), join_relative(worktree, dest), idx});
  return {};
}

// Undoes as much as it can: a failure is logged and clears ok, but the remaining files and
// cleanups still get their turn. The reason is sent as given, so the caller has to mask it first.
void rollback(const ApplyRunPlan& plan, const RollbackInput& input, std::string_view reason, const Emitter& emitter) {
  auto log = [&](std::string line) { emit_event(emitter, event::RollbackLog{redact::redact(input.needles, line)}); };
  emit_event(emitter, event::RollbackStarted{std::string(reason)});
  bool ok = true;
  std::optional<std::string> incomplete;
  // Newest first matters when two steps wrote the same file: the later backup holds the first
  // step's output and the earlier one the original, so the original must be written last.
  for (auto it = input.backups.rbegin(); it != input.backups.rend(); ++it) {
    const fs::path full = join_relative(it->worktree, it->dest);
    // Checked again because scripts may have run since the write and replaced a folder with a
    // link.
    const std::error_code inside = parent_inside(it->worktree, full);
    if (!it->previous) {
      // A set error code in inside means the parent was refused, and the short circuit then skips
      // the unlink.
      if (inside || ::unlink(full.c_str()) != 0) {
        log("fallo borrar " + it->dest);
        ok = false;
      } else {
        log("borrar " + it->dest);
      }
    } else if (inside || files::write_no_follow(full, *it->previous)) {
      log("fallo restaurar " + it->dest);
      ok = false;
    } else {
      log("restaurar " + it->dest);
    }
  }
  for (auto it = input.started_scripts.rbegin(); it != input.started_scripts.rend(); ++it) {
    const StepSpec& step = plan.manifest.steps[*it];
    const ScriptStep& script = std::get<ScriptStep>(step.value);
    // A script without a cleanup cannot be undone, so the rollback counts as incomplete. The loop
    // runs backwards, so of several such scripts the one started first is named: with steps 1 and
    // 3 it is step 1.
    if (!script.cleanup) {
      incomplete = step.name();
      ok = false;
      continue;
    }
    // The run's own flag may already be set and would stop the cleanup at once, so cleanups get a
    // flag that stays false and a slot of their own. They go through run_script even when the step
    // itself was elevated.
    const std::atomic<bool> never{false};
    platform::ChildCell own_slot;
    auto code = runner::run_script(plan.folder, *script.cleanup, {}, input.env, never, own_slot,
                                   [&](const std::string& line) { log(line); });
    if (!code || *code != 0) {
      log("cleanup de '" + step.name() + "' fallo");
      ok = false;
    }
  }
  emit_event(emitter, event::RollbackCompleted{ok, std::move(incomplete)});
}

std::string to_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

errors::Result<ApplyEnd> run_apply_plan(const ApplyRunPlan& plan, const std::atomic<bool>& cancel,
                                            platform::ChildCell& child_slot, const Emitter& emitter) {
  return Run(plan, cancel, child_slot, emitter).go();
}

}  // namespace configurators::apply
