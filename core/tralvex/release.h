// The file exchange with the sibling application Tralvex: where its configuration folder is, the
// sync targets it lists in sync-targets.json, and the release requests that ask it to let go of a
// folder before the folder is moved or deleted. Nothing here fails the caller: a release that is
// refused or not answered only produces lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tralvex_release {

// Tralvex's configuration folder and the time limits of the exchanges. The loader fills in the fixed
// limits; tests may shorten them.
struct TralvexConfig {
  std::filesystem::path config_dir;
  std::chrono::milliseconds release_timeout{10'000};
  std::chrono::milliseconds target_timeout{35'000};
  std::chrono::milliseconds poll_interval{200};
};

// KORVANE_TRALVEX_CONFIG_DIR as given, else the roaming application data folder joined with
// "com.tralvex.app"; none when neither is known. The folder need not exist.
std::optional<TralvexConfig> load_tralvex_config();

enum class SyncTargetCheck : std::uint8_t { NotATarget, Target, Unknown };

// Whether `path` is listed in the folder's sync-targets.json. A missing list is NotATarget at once;
// a list that cannot be read or parsed three times (100 ms apart) is Unknown.
SyncTargetCheck is_sync_target(const std::filesystem::path& config_dir, const std::filesystem::path& path);

// The loose comparison key of a path: "/" turned into "\", one leading "\\?\" and every trailing
// "\" removed, then lower-cased (full Unicode).
std::string normalize_target_path(std::string_view path);

// "<ms since 1970>-<process id>-<process-wide counter>".
std::string new_request_id();
// 2026-03-01T09:15:02Z; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string format_rfc3339_utc(std::int64_t seconds);
std::string now_rfc3339();

struct ReleaseRequest {
  std::string id;
  std::string worktree_path;
  std::string requested_at;
};
ReleaseRequest new_release_request(const std::filesystem::path& folder);
// {"version":1,"id","worktree_path","requested_by":"korvane-manager","requested_at"}, compact.
std::string release_request_json(const ReleaseRequest& request);
// Writes "<id>.json.tmp" in `dir`, then renames it to "<id>.json".
std::error_code write_release_request(const std::filesystem::path& dir, const ReleaseRequest& request);

struct ReleaseAck {
  std::uint64_t version = 0;
  std::string status;  // "released", "not_a_target", anything else a failure
  std::optional<std::string> message;
};
// None while the answer is missing, unreadable, not JSON, lacks "version" or "status", or repeats
// a member.
std::optional<ReleaseAck> read_release_ack(const std::filesystem::path& file);

using LineSink = std::function<void(const std::string& line)>;

// Releases the folders that Tralvex lists (or cannot tell about): one request each, all answers
// waited for together until the release time-out. True when at least one folder was a listed target.
bool request_tralvex_release(const TralvexConfig& config, const std::vector<std::filesystem::path>& folders,
                             const LineSink& sink);

// One release request for one folder, with lines of its own. Answered: Tralvex wrote an answer.
enum class SingleRelease : std::uint8_t { Answered, NotSent, TimedOut };
SingleRelease release_one(const TralvexConfig& config, const std::filesystem::path& folder, const LineSink& sink);

// The release of one folder inside a run that keeps one unresponsive flag: skipped once the flag is
// set, no request for a folder that is not a target, and a request that could not be sent or was not
// answered sets the flag.
enum class RunRelease : std::uint8_t { Skipped, NotATarget, Answered, Unanswered };
RunRelease release_in_run(const TralvexConfig& config, const std::filesystem::path& folder, bool& unresponsive,
                          const LineSink& sink);

}  // namespace tralvex_release
