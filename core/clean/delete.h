// The clean guard and the parallel deletion: one candidate (a file, a link or a folder tree) removed
// depth-first through descriptors, its leaves by worker threads in batches, every removal attempt
// timed against the guard's limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/platform/tree_fs.h"
#include "core/state/app_state.h"

namespace clean {

using SteadyClock = std::chrono::steady_clock;
using Duration = SteadyClock::duration;

struct CleanGuard {
  std::chrono::milliseconds throttle_threshold{10};
  std::chrono::seconds stall_timeout{300};
  std::optional<std::chrono::milliseconds> progress_interval{std::chrono::seconds(2)};
  std::uint64_t throttle_min_entries = 100;
  std::uint32_t parallel_deletes = 8;
  bool stop_if_throttled = false;
  std::string log_line;
};

inline constexpr std::uint64_t kLargeEntryBytes = 64ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxStallMinutes = 20;
inline constexpr std::uint32_t kMaxParallelDeletes = 16;

// Limits of one clean from the settings and "Limpiar igual" (force).
CleanGuard guard_from_settings(const state::AppState& state, bool force);

struct DeleteStop {
  enum class Kind : std::uint8_t { Cancelled, Throttled, Stalled, Failed };
  Kind kind = Kind::Cancelled;
  std::uint64_t ms = 0;  // ms per entry (throttled), or the offending attempt's ms (stalled)
  std::string message;   // failed
  bool operator==(const DeleteStop&) const = default;
};
// "cancelado", "borrado frenado (<n> ms/entrada)", "borrado estancado (<n> ms en una entrada)", or
// the failure's message.
std::string display(const DeleteStop& stop);

struct DeleteOutcome {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;
  std::optional<DeleteStop> stop;  // none: done
};

// Shared by every deletion of one worktree clean.
struct DeleteRun {
  std::function<bool()> cancel;
  std::function<void(std::uint64_t entries, std::uint64_t bytes, double avg_ms)> progress;
  double average_ms = 0;
  std::uint64_t entries_counted = 0;
  CleanGuard guard;
  Duration measured{0};
  SteadyClock::time_point progress_deadline{};
  Duration progress_interval{0};
  // The clock around removal attempts and progress reports; steady_clock when empty.
  std::function<SteadyClock::time_point()> clock;

  SteadyClock::time_point now() const;
  bool cancelled() const { return cancel && cancel(); }
  void arm();
  void tick(std::uint64_t entries, std::uint64_t bytes);
  // The verdict on one removal attempt of an entry of `size` bytes, if any.
  std::optional<DeleteStop> check_entry_time(Duration d, std::uint64_t size);
};

// The clock of runs that bring none (steady_clock when empty), for tests that stand in for slow disks.
void set_clock_for_tests(std::function<SteadyClock::time_point()> clock);

// Sleeps in slices of at most 20 ms, asking the cancel check before each; false when cancelled.
bool sleep_cancellable(const DeleteRun& run, Duration d);

// One removal with its timed attempts (read-only cleared once, one retry): none when the entry is
// gone, else a verdict or a failure (the system's error text).
std::optional<DeleteStop> remove_entry_checked(int dir_fd, std::string_view name, platform::tree_fs::Kind kind,
                                               bool read_only, std::uint64_t size, DeleteRun& run);

// The candidate `name` of the open folder `dir_fd`, whatever its kind; never follows a link and never
// enters a folder on another device. Throws only when a worker thread faulted.
DeleteOutcome delete_parallel_at(int dir_fd, std::string_view name, DeleteRun& run);
// The same for a path (its parent opened as given).
DeleteOutcome delete_parallel(const std::filesystem::path& path, DeleteRun& run);

// The text of a failure: the failing path relative to the candidate ("a/b: <error>"), or the
// error alone for the candidate itself.
std::string failure_text(std::string_view rel, int errnum);

}  // namespace clean
