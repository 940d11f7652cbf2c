/*
 * Talks to Tralvex about a workflow's targets: one for the workflow folder and one for each
 * worktree in it. The register functions send requests and turn the outcomes into progress lines,
 * and retry_workflow_registration repeats what the manifest still lacks and saves what was
 * settled. Removal goes the other way and notes unconfirmed drops in a journal. Throughout, a
 * time-out sets an `unresponsive` flag, after which further requests are sent without waiting, so
 * a silent Tralvex costs one wait per run rather than one per target.
 */
#include "core/workflows/registration.h"

#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/tralvex/pending_journal.h"
#include "core/workflows/manifest.h"

namespace workflows {

namespace fs = std::filesystem;
namespace out = tralvex_targets::outcome;
using tralvex_targets::TargetFields;
using tralvex_targets::TargetKind;
using tralvex_targets::TargetOutcome;
using tralvex_targets::TargetSource;

namespace {

constexpr std::string_view kTarget = "korvane_core::workflows";

// Worktrees go under the context "auto", while the root request names the workflow's own context.
// Building and retrying share this function, so both send the same path and label.
TargetFields worktree_request(const fs::path& folder, const std::string& slug, const std::string& dir) {
  return {.kind = TargetKind::RegisterTarget, .context = "auto", .path = folder / dir,
          .label = worktree_target_label(slug, dir), .source = TargetSource::WorkflowWorktree,
          .worktree_dirs = std::nullopt};
}

// Registered or AlreadyRegistered, with the answer's target id.
std::optional<std::optional<std::string>> confirmed(const TargetOutcome& outcome) {
  // The two levels of optional differ in meaning: an empty outer one is "not confirmed", an empty
  // inner one is "confirmed, but no id was given". Callers therefore test the outer level first;
  // Registered without an id still counts as success.
  if (const auto* r = std::get_if<out::Registered>(&outcome)) return r->target_id;
  if (const auto* r = std::get_if<out::AlreadyRegistered>(&outcome)) return r->target_id;
  return std::nullopt;
}

// stat follows symbolic links, so a link to a directory passes. Any failure of stat, not just a
// missing path, gives false.
bool is_folder(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string root_target_label(std::string_view slug) { return "Workflow: " + std::string(slug); }
std::string worktree_target_label(std::string_view slug, std::string_view dir) {
  return "Workflow: " + std::string(slug) + "/" + std::string(dir);
}

TargetFields root_request(const std::string& context, const fs::path& folder, const std::string& slug,
                          const std::vector<std::string>& dirs) {
  return {.kind = TargetKind::RegisterTarget, .context = context, .path = folder, .label = root_target_label(slug),
          .source = TargetSource::WorkflowRoot, .worktree_dirs = dirs};
}

std::string outcome_debug(const TargetOutcome& outcome) {
  // There is no catch-all overload, so a new outcome type will not compile until it gets a name
  // here.
  struct Name {
    std::string operator()(const out::Registered&) const { return "Registered"; }
    std::string operator()(const out::AlreadyRegistered&) const { return "AlreadyRegistered"; }
    std::string operator()(const out::UnknownContext&) const { return "UnknownContext"; }
    std::string operator()(const out::Unregistered&) const { return "Unregistered"; }
    std::string operator()(const out::NotATarget&) const { return "NotATarget"; }
    // Dumping the message as JSON adds the quotes and escapes line breaks, which keeps the text on
    // one log line.
    std::string operator()(const out::Error& e) const { return "Error(" + nlohmann::json(e.message).dump() + ")"; }
    std::string operator()(const out::TimedOut&) const { return "TimedOut"; }
  };
  return std::visit(Name{}, outcome);
}

RootRegistration register_workflow_root(const tralvex_release::TralvexConfig& config, const std::string& context,
                                        const fs::path& workflow_folder, const std::string& slug,
                                        const std::vector<std::string>& dirs, std::uint32_t idx, bool& unresponsive,
                                        const ProgressSink& sink) {
  const TargetFields fields = root_request(context, workflow_folder, slug, dirs);
  // Tralvex has already let a request time out in this run. The request is still sent, but with no
  // answer to go by the root is reported as unregistered.
  if (unresponsive) {
    (void)tralvex_targets::send_target_request(config.config_dir, fields);
    emit_step_warning(sink, idx, "solicitud enviada sin espera (Tralvex sin responder); el registro del root queda pendiente");
    return {};
  }
  const TargetOutcome outcome = tralvex_targets::request_target_change(config, fields, step_log_at(sink, idx));
  // A confirmation without an id still returns registered as true, with target_id left empty.
  if (auto id = confirmed(outcome)) return {true, std::move(*id)};
  std::string warning;
  if (std::holds_alternative<out::UnknownContext>(outcome)) {
    warning = "Tralvex no conoce el contexto '" + context + "'; el registro del root queda pendiente";
  } else if (const auto* e = std::get_if<out::Error>(&outcome)) {
    warning = "Tralvex no pudo registrar el root: " + e->message;
  } else if (std::holds_alternative<out::TimedOut>(outcome)) {
    // The caller owns this flag, so later calls that share it stop waiting as well. An Error
    // outcome leaves it alone, because Tralvex did answer.
    unresponsive = true;
    warning = "Tralvex no respondio; el registro del root queda pendiente de reintento";
  } else {
    // What remains is Unregistered or NotATarget, neither of which answers a register request.
    warning = "respuesta inesperada de Tralvex; el registro del root queda pendiente";
  }
  emit_step_warning(sink, idx, std::move(warning));
  return {};
}

bool register_workflow_worktrees(const tralvex_release::TralvexConfig& config, const fs::path& workflow_folder,
                                 const std::string& slug, const std::vector<std::string>& dirs, std::uint32_t idx,
                                 bool& unresponsive, const ProgressSink& sink) {
  bool all = true;
  // One failure does not stop the others. With folders a, b and c, if a is confirmed and b times
  // out, b gets a warning, c is sent without waiting and the result is false.
  for (const std::string& dir : dirs) {
    const TargetFields fields = worktree_request(workflow_folder, slug, dir);
    if (unresponsive) {
      (void)tralvex_targets::send_target_request(config.config_dir, fields);
      emit_step_log(sink, idx, dir + ": solicitud enviada sin espera (Tralvex sin responder)");
      all = false;
      continue;
    }
    const TargetOutcome outcome = tralvex_targets::request_target_change(
        config, fields, [&](const std::string& line) { emit_step_log(sink, idx, dir + ": " + line); });
    // Only the fact of the confirmation counts here; the target id is not kept for worktrees.
    if (confirmed(outcome)) continue;
    // Unlike for the root, an unknown context leaves nothing to do for a worktree, so `all` stays
    // true and the line is a plain log, not a warning.
    if (std::holds_alternative<out::UnknownContext>(outcome)) {
      emit_step_log(sink, idx, dir + ": sin contexto en Tralvex (nada que sincronizar)");
      continue;
    }
    all = false;
    if (const auto* e = std::get_if<out::Error>(&outcome)) {
      emit_step_warning(sink, idx, dir + ": Tralvex no pudo registrar el worktree: " + e->message);
    } else if (std::holds_alternative<out::TimedOut>(outcome)) {
      unresponsive = true;
      emit_step_warning(sink, idx, dir + ": Tralvex no respondio; el registro queda pendiente");
    } else {
      emit_step_warning(sink, idx, dir + ": respuesta inesperada de Tralvex; queda pendiente");
    }
  }
  return all;
}

errors::Result<bool> retry_workflow_registration(const fs::path& workflow_folder,
                                                 const tralvex_release::TralvexConfig& config) {
  auto read = read_workflow_manifest(workflow_folder);
  if (!read) return errors::fail(std::move(read.error()));
  WorkflowManifest manifest = std::move(*read);
  WorkflowTralvexFlags& flags = manifest.tralvex;
  // A workflow still being created is left untouched, and one that owes nothing needs no request.
  // Either way the result says whether something is owed, so a Creating workflow with open
  // registrations gives false.
  if (manifest.status == WorkflowStatus::Creating || !tralvex_pending(flags)) return !tralvex_pending(flags);

  const std::string& slug = manifest.slug;
  // The flag is local, so each retry waits for Tralvex afresh, and a time-out on the root spares
  // the waits for the worktrees that follow.
  bool unresponsive = false, changed = false;
  std::vector<std::string> dirs;
  for (const WorkflowRepoEntry& e : manifest.repos) dirs.push_back(e.dir);

  if (!flags.root_registered) {
    const TargetOutcome outcome = tralvex_targets::request_target_change(
        config, root_request(manifest.context, workflow_folder, slug, dirs),
        [&](const std::string& line) { logging::debug(kTarget, "retry register root " + slug + ": " + line); });
    if (auto id = confirmed(outcome)) {
      flags.root_registered = true;
      // An id stored earlier is kept when the answer brings none or an empty one.
      if (*id && !(*id)->empty()) flags.root_target_id = std::move(*id);
      changed = true;
    } else if (std::holds_alternative<out::UnknownContext>(outcome)) {
      // An unknown context is saved as a final state of its own; root_registered stays false.
      flags.root_context_missing = true;
      changed = true;
      logging::info(kTarget, "retry register root " + slug + ": context '" + manifest.context +
                                 "' does not exist in Tralvex; terminal");
    } else if (std::holds_alternative<out::TimedOut>(outcome)) {
      unresponsive = true;
    } else if (const auto* e = std::get_if<out::Error>(&outcome); e && !is_folder(workflow_folder)) {
      // The folder is gone: the retry never writes into it again.
      flags.root_context_missing = true;
      // `changed` is not set in this branch, so the flag affects this call's result but does not
      // by itself cause a write.
      logging::info(kTarget, "retry register root " + slug + ": folder does not exist (" + e->message + "); terminal");
    } else {
      // No flag changes here, so the root remains unregistered and a later retry can ask again.
      logging::info(kTarget, "retry register root " + slug + ": still pending (" + outcome_debug(outcome) + ")");
    }
  }

  if (!flags.worktrees_registered) {
    // One flag covers all the worktrees. If one of three fails, the next retry asks for all three
    // again, and an AlreadyRegistered answer counts as confirmed. With no folders the flag is set
    // at once.
    bool all = true;
    for (const std::string& dir : dirs) {
      const TargetFields fields = worktree_request(workflow_folder, slug, dir);
      // The request goes out, but without an answer it cannot count as confirmed, so the shared
      // flag has to stay false.
      if (unresponsive) {
        (void)tralvex_targets::send_target_request(config.config_dir, fields);
        all = false;
        continue;
      }
      const TargetOutcome outcome = tralvex_targets::request_target_change(
          config, fields, [&](const std::string& line) { logging::debug(kTarget, "retry register " + dir + ": " + line); });
      if (confirmed(outcome) || std::holds_alternative<out::UnknownContext>(outcome)) continue;
      all = false;
      if (std::holds_alternative<out::TimedOut>(outcome)) unresponsive = true;
      else logging::info(kTarget, "retry register " + dir + ": still pending (" + outcome_debug(outcome) + ")");
    }
    if (all) {
      flags.worktrees_registered = true;
      changed = true;
    }
  }

  // The folder is checked again because the requests may have taken a while and it can disappear
  // meanwhile. Partial progress is saved too: if the root is confirmed and a worktree times out,
  // the root's flag is written and the result is still false.
  if (changed && is_folder(workflow_folder)) {
    if (auto written = write_workflow_manifest(workflow_folder, manifest); !written)
      return errors::fail(std::move(written.error()));
  }
  return !tralvex_pending(flags);
}

nlohmann::json to_value(const RegistrationRetryCounters& c) {
  return {{"flushed", c.flushed}, {"remaining", c.remaining}, {"retried", c.retried}, {"resolved", c.resolved},
          {"skipped", c.skipped}};
}

void run_registration_retry_loop(const std::function<RegistrationRetryCounters()>& pass,
                                 const std::function<bool(std::chrono::seconds)>& sleep) {
  bool first = true;
  // The pass comes before the first sleep, so work left from an earlier run does not wait a whole
  // interval.
  do {
    const RegistrationRetryCounters c = pass();
    // The exchange has to stand first in the condition. Behind the counters it would be skipped
    // whenever one of them is nonzero, and a later idle pass would then be logged as if it were
    // the first.
    if (std::exchange(first, false) || c.flushed || c.remaining || c.retried || c.skipped)
      logging::info(kTarget, "Tralvex registration retry: flushed=" + std::to_string(c.flushed) +
                                 " remaining=" + std::to_string(c.remaining) + " retried=" + std::to_string(c.retried) +
                                 " resolved=" + std::to_string(c.resolved) + " skipped=" + std::to_string(c.skipped));
  } while (sleep(kRegistrationRetryInterval));
}

namespace remove {

bool unregister_workflow_target(const tralvex_release::TralvexConfig& config, const std::string& context,
                                const fs::path& folder, const std::string& label, bool registered, bool& unresponsive,
                                const fs::path& journal, std::uint32_t idx, std::string_view prefix,
                                const ProgressSink& sink) {
  const std::string head = std::string(prefix) + ": ";
  const auto log = [&](const std::string& line) { emit_remove_step_log(sink, idx, prefix, line); };
  const auto warn = [&](const std::string& line) {
    remove_event_to_value(sink, event::StepWarning{idx, head + line});
  };
  // Notes the drop, then warns: `noted` ends the warning when the journal took it.
  const auto owed = [&](const std::string& why, const std::string& noted) {
    // The journal is written before the warning because the wording depends on whether that
    // worked. The drop counts as owed in both cases.
    const bool written = tralvex_targets::note_pending_unregister(journal, folder, context, label);
    warn(why + "; " + (written ? noted : "la baja no pudo anotarse para reintento"));
    return true;
  };
  // Skipping needs both signs: no registration on record and a definite NotATarget from the
  // lookup. Any other lookup result goes on to the request, and a registered target is not looked
  // up at all.
  if (!registered &&
      tralvex_release::is_sync_target(config.config_dir, folder) == tralvex_release::SyncTargetCheck::NotATarget) {
    log("no estaba registrado en Tralvex; se saltea");
    return false;
  }
  const TargetFields fields{.kind = TargetKind::UnregisterTarget, .context = context, .path = folder, .label = label,
                            .source = std::nullopt, .worktree_dirs = std::nullopt};
  // Nothing will confirm this request, so the drop is noted in the journal as well as sent.
  if (unresponsive) {
    (void)tralvex_targets::send_target_request(config.config_dir, fields);
    return owed("solicitud enviada sin espera (Tralvex sin responder)", "la baja queda anotada para reintento");
  }
  const TargetOutcome outcome = tralvex_targets::request_target_change(config, fields, log);
  if (std::holds_alternative<out::UnknownContext>(outcome)) {
    log("sin contexto en Tralvex; nada que soltar");
    return false;
  }
  // NotATarget is as good as Unregistered here, since the target is gone from Tralvex either way.
  if (std::holds_alternative<out::Unregistered>(outcome) || std::holds_alternative<out::NotATarget>(outcome))
    return false;
  // Tralvex answered, so the flag stays clear and later targets are still waited for.
  if (const auto* e = std::get_if<out::Error>(&outcome))
    return owed("Tralvex no pudo dar de baja el target (" + e->message + ")", "queda anotado para reintento");
  if (std::holds_alternative<out::TimedOut>(outcome)) {
    unresponsive = true;
    return owed("Tralvex no respondio", "la baja queda anotada para reintento");
  }
  // Only Registered and AlreadyRegistered get this far. They do not confirm a drop, so it is
  // treated as still owed.
  return owed("respuesta inesperada de Tralvex", "la baja queda anotada para reintento");
}

}  // namespace remove
}  // namespace workflows
