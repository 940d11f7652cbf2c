// Sync targets asked of Tralvex: request files in <config>/target-requests, the answers Tralvex
// writes beside them, and the one exchange (write, wait, read) every caller uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/tralvex/release.h"

namespace tralvex_targets {

enum class TargetKind : std::uint8_t { RegisterTarget, UnregisterTarget };
enum class TargetSource : std::uint8_t { WorkflowRoot, WorkflowWorktree };

std::string_view kind_name(TargetKind kind);      // "register_target", "unregister_target"
std::string_view operation_label(TargetKind kind);  // "registro de target", "baja de target"

inline constexpr std::string_view kRequestsFolder = "target-requests";

// What a caller asks for; the request adds its id, version and time stamp.
struct TargetFields {
  TargetKind kind = TargetKind::RegisterTarget;
  std::string context;
  std::filesystem::path path;
  std::optional<std::string> label;
  std::optional<TargetSource> source;
  std::optional<std::vector<std::string>> worktree_dirs;
};

struct TargetRequest {
  std::uint32_t version = 1;
  std::string id;
  TargetKind kind = TargetKind::RegisterTarget;
  std::string context;
  std::string path;  // the folder's text, invalid UTF-8 replaced
  std::optional<std::string> label;
  std::optional<TargetSource> source;
  std::optional<std::vector<std::string>> worktree_dirs;
  std::string requested_by;
  std::string requested_at;
};

struct TargetAck {
  std::uint64_t version = 0;
  std::string status;
  std::optional<std::string> id;
  std::optional<std::string> target_id;
  std::optional<std::string> context;
  std::optional<std::string> message;
};

namespace outcome {
struct Registered {
  std::optional<std::string> target_id;
  bool operator==(const Registered&) const = default;
};
struct AlreadyRegistered {
  std::optional<std::string> target_id;
  bool operator==(const AlreadyRegistered&) const = default;
};
struct UnknownContext {
  bool operator==(const UnknownContext&) const = default;
};
struct Unregistered {
  bool operator==(const Unregistered&) const = default;
};
struct NotATarget {
  bool operator==(const NotATarget&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
struct TimedOut {
  bool operator==(const TimedOut&) const = default;
};
}  // namespace outcome
using TargetOutcome = std::variant<outcome::Registered, outcome::AlreadyRegistered, outcome::UnknownContext,
                                   outcome::Unregistered, outcome::NotATarget, outcome::Error, outcome::TimedOut>;

// A fresh id, "korvane-manager", the current time stamp, version 1.
TargetRequest new_target_request(const TargetFields& fields);
// The compact request text: members in order, "source" and "worktree_dirs" left out when absent.
std::string target_request_json(const TargetRequest& request);
// "<id>.json.tmp" renamed to "<id>.json" in `dir`; nothing flushed; the temporary file stays when the
// rename fails.
std::error_code write_target_request(const std::filesystem::path& dir, const std::string& id,
                                     const TargetRequest& request);
// The answer read strictly from its raw text; none while it is missing, unreadable, not JSON, lacks
// "version" or "status", or repeats a member.
std::optional<TargetAck> read_target_ack(const std::filesystem::path& file);

// Sends without waiting: io {"creando dir <folder>"} or io {"escribiendo request <folder>/<id>"}.
errors::Result<void> send_target_request(const std::filesystem::path& config_dir, const TargetFields& fields);

// Writes the request and waits for its answer until the target time-out (register) or the release
// time-out (unregister), polling on the monotonic clock. Every line goes to `sink`. Never fails:
// a folder or request that cannot be written, or no answer, is TimedOut.
TargetOutcome request_target_change(const tralvex_release::TralvexConfig& config, const TargetFields& fields,
                                    const tralvex_release::LineSink& sink);

}  // namespace tralvex_targets
