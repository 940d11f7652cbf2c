// One run of an apply configurator over its target worktrees: checks that change nothing, files
// prepared in memory with a look at local changes, then the steps one by one, undone on a failure
// or a cancel (files restored newest first, then the cleanups of the started scripts).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/configurators/credentials.h"
#include "core/configurators/manifest.h"
#include "core/configurators/render.h"
#include "core/errors.h"
#include "core/redact.h"

namespace platform {
class ChildCell;
}

namespace configurators::apply {

struct ApplyRunPlan {
  ConfiguratorManifest manifest;
  std::filesystem::path folder;      // the configurator's folder
  std::filesystem::path log_folder;  // where elevated steps write step-<idx>.log
  std::optional<std::filesystem::path> credentials_file;
  std::map<std::string, std::string> values;
  std::map<std::string, std::filesystem::path> target_worktrees;
};

enum class ApplyOutcome : std::uint8_t { Applied, ChecksFailed, RolledBack };
std::string_view outcome_tag(ApplyOutcome outcome);  // "applied", "checks_failed", "rolled_back"

// How a run ended; a stopped run carries the error that stopped it: the failed check's (the one
// its "failed" event names) or the failing step's, once the changes were undone.
struct ApplyEnd {
  ApplyOutcome outcome = ApplyOutcome::Applied;
  std::optional<errors::CoreError> error;
};

namespace event {
struct Started { std::uint64_t step_count = 0; };
struct CheckStarted { std::string name; };
struct CheckLog { std::string line; };
struct CheckOk { std::string name; };
struct CheckFailed { std::string name; errors::CoreError error; };
struct Failed { errors::CoreError error; };
struct StepWarning { std::uint64_t idx = 0; std::string name; std::vector<std::string> files; };
struct StepStarted { std::uint64_t idx = 0; std::string kind, name; };
struct StepLog { std::uint64_t idx = 0; std::string line; };
struct StepCompleted { std::uint64_t idx = 0; };
struct StepFailed { std::uint64_t idx = 0; std::string name, error; };
struct RollbackStarted { std::string reason; };
struct RollbackLog { std::string line; };
struct RollbackCompleted { bool ok = true; std::optional<std::string> incomplete_step; };
struct Completed { std::uint64_t applied = 0; };
}  // namespace event

using ApplyEvent = std::variant<event::Started, event::CheckStarted, event::CheckLog, event::CheckOk, event::CheckFailed,
                                event::Failed, event::StepWarning, event::StepStarted, event::StepLog,
                                event::StepCompleted, event::StepFailed, event::RollbackStarted, event::RollbackLog,
                                event::RollbackCompleted, event::Completed>;

// Receives each event's payload: an object whose first key is "type".
using Emitter = std::function<void(nlohmann::ordered_json payload)>;

// The payload of an event; none when it cannot be written as JSON (an error with a path that is not
// UTF-8). Texts are written with invalid UTF-8 replaced.
std::optional<nlohmann::ordered_json> event_payload(const ApplyEvent& event);
// Sends the payload to the emitter; an event without one is dropped.
void emit_event(const Emitter& emitter, const ApplyEvent& event);

using EnvMap = std::map<std::string, std::string>;

// KRM_INPUT_<KEY>, KRM_TARGET_<NAME>, KRM_CREDENTIAL_<KEY> (a text, or a file credential's path),
// names upper-cased; a later entry replaces an earlier one of the same name.
EnvMap script_env(const std::map<std::string, std::string>& values,
                  const std::map<std::string, std::filesystem::path>& targets,
                  const credentials::ResolvedCredentials& credentials);

// exe_on_path or command_ok; check_failed {label, detail} or placeholder_unresolved {"check args"}.
errors::Result<void> run_check(const CheckSpec& check, const render::Values& argument_map);

struct FilePlan {
  std::string content;
  std::filesystem::path worktree;
  std::string dest;  // relative to the worktree, "/" between the levels of a source folder
  std::filesystem::path full_dest;
  std::uint64_t idx = 0;
};

// The file maps of template rendering: plain, and JSON-escaped for destinations ending in .json.
struct FileMaps {
  render::Values plain;
  render::Values json;
};

// Appends the files of one template or copy step (a source folder gives one per file, read without
// following links). Errors: io "read_dir <source>", io "leer template <source>", placeholder_unresolved
// {destination}.
errors::Result<void> plan_file_step(const std::filesystem::path& source, const std::filesystem::path& worktree,
                                    std::string_view dest, const FileMaps& maps, bool copy, std::uint64_t idx,
                                    std::vector<FilePlan>& plans);

struct FileBackup {
  std::filesystem::path worktree;
  std::string dest;
  std::optional<std::string> previous;  // none: the file did not exist
};

// What an undo needs besides the plan.
struct RollbackInput {
  const std::vector<FileBackup>& backups;
  const std::vector<std::uint64_t>& started_scripts;  // step indexes, in start order
  const EnvMap& env;
  const std::vector<redact::NamedSecret>& needles;
};
void rollback(const ApplyRunPlan& plan, const RollbackInput& input, std::string_view reason, const Emitter& emitter);

std::string to_forward_slashes(std::string_view text);

// The whole run. user_aborted after a cancel; the error of the file preparation as it is.
errors::Result<ApplyEnd> run_apply_plan(const ApplyRunPlan& plan, const std::atomic<bool>& cancel,
                                            platform::ChildCell& child_slot, const Emitter& emitter);

}  // namespace configurators::apply
