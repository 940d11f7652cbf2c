// Cleaning one worktree: the ticked candidates, known build output deleted in parallel under the
// guard, everything else sent to the recycle bin, every step reported as a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clean/candidates.h"
#include "core/clean/delete.h"
#include "core/errors.h"

namespace clean {

struct WorktreeCleanResult {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t recycled = 0;
  std::uint64_t bytes_recycled = 0;
  bool operator==(const WorktreeCleanResult&) const = default;
};

// {"files", "dirs", "bytes_freed", "skipped", "recycled", "bytes_recycled"}
nlohmann::ordered_json to_json(const WorktreeCleanResult& r);
// The same six keys appended to an event object.
template <class Json>
void append_counts(Json& j, const WorktreeCleanResult& r) {
  j["files"] = r.files;
  j["dirs"] = r.dirs;
  j["bytes_freed"] = r.bytes_freed;
  j["skipped"] = r.skipped;
  j["recycled"] = r.recycled;
  j["bytes_recycled"] = r.bytes_recycled;
}

using LineSink = std::function<void(const std::string& line)>;
// Appends one payload to a task's events (the task manager and the task id behind it).
using EventSink = std::function<void(nlohmann::json payload)>;
using CancelCheck = std::function<bool()>;

// "<rel>: <n> entradas, <x.x> MB, <y.y> ms/entrada", the progress line of a deletion.
std::string progress_line(std::string_view rel, std::uint64_t entries, std::uint64_t bytes, double avg_ms);

// The canonical form of the path, or the path as given when it has none.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// The per-worktree steps every clean shares, from the local-exclude lines on: `kept` are the
// candidates to clean, in order; `worktree` is the worktree path the lines name.
errors::Result<WorktreeCleanResult> clean_kept_candidates(const std::filesystem::path& worktree,
                                                          const std::vector<CleanCandidate>& kept,
                                                          const CleanGuard& guard, const LineSink& line,
                                                          const CancelCheck& cancel);

// The whole clean of one worktree of `repo`: settings, guard, membership, candidates, `only`.
errors::Result<WorktreeCleanResult> clean_worktree(const std::filesystem::path& repo,
                                                   const std::filesystem::path& worktree,
                                                   const std::vector<std::string>& only, bool force,
                                                   const LineSink& line, const CancelCheck& cancel);

}  // namespace clean
