// Cleaning one worktree: the ticked candidates, known build output deleted in parallel under the
// guard, everything else sent to the recycle bin, every step reported as a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clean/candidates.h"
#include "core/clean/delete.h"
#include "core/errors.h"
#include "core/paths/fs.h"

namespace clean {

// The path's canonical form, or the path unchanged when it cannot be made canonical: how the
// repository clean compares worktree paths.
inline std::filesystem::path canonical_or_given(const std::filesystem::path& path) { return paths::canonical_or_given(path); }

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
using EventSink = std::function<void(nlohmann::ordered_json payload)>;
using CancelCheck = std::function<bool()>;

// "<rel>: <n> entradas, <x.x> MB, <y.y> ms/entrada", the progress line of a deletion.
std::string progress_line(std::string_view rel, std::uint64_t entries, std::uint64_t bytes, double avg_ms);


// How a pass treats local-exclude candidates and words its lines. Chosen: the user ticked the
// candidates, so local-exclude ones go to the recycle bin with a line each, and the probe lines name
// the canonical folder. Whole: every candidate of the worktree, so local-exclude ones are kept on
// disk with one summary line, the probe lines name the candidate, and a cancelled deletion that
// removed nothing leaves its candidate among those not handled.
enum class PassMode : std::uint8_t { Chosen, Whole };

// The per-worktree steps every clean shares, from the local-exclude lines on: `kept` are the
// candidates to clean, in order; `worktree` is the worktree path the lines name.
errors::Result<WorktreeCleanResult> clean_kept_candidates(const std::filesystem::path& worktree,
                                                          const std::vector<CleanCandidate>& kept,
                                                          const CleanGuard& guard, const LineSink& line,
                                                          const CancelCheck& cancel, PassMode mode = PassMode::Chosen);

// "<k> <what> por reglas locales, se conservan: <first 8 rels>[ y <k - 8> mas]" over the candidates
// with local_exclude; none when there are none.
std::optional<std::string> local_exclude_line(const std::vector<CleanCandidate>& candidates, std::string_view what);

// The line that ends a clean of several worktrees stopped by clean_throttled or clean_stalled:
// "<reason>; se detiene la limpieza <of> (<bytes> bytes liberados en <done> <units>) (modo ..., tope
// <n> min)".
std::string guard_stop_line(const errors::CoreError& stop, const CleanGuard& guard, std::string_view of,
                            std::uint64_t bytes_freed, std::uint64_t done, std::string_view units);

// The whole clean of one worktree of `repo`: settings, guard, membership, candidates, `only`.
errors::Result<WorktreeCleanResult> clean_worktree(const std::filesystem::path& repo,
                                                   const std::filesystem::path& worktree,
                                                   const std::vector<std::string>& only, bool force,
                                                   const LineSink& line, const CancelCheck& cancel);

}  // namespace clean
