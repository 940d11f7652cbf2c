// The branch a new worktree starts on: an existing branch, or a new one created from a base, and
// what to do when the local branch holds commits origin lacks.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Tagged by "mode": use_existing {branch} or create_new {branch, base}; base may be empty.
struct BranchAction {
  enum class Mode : std::uint8_t { UseExisting, CreateNew };
  Mode mode = Mode::UseExisting;
  std::string branch;
  std::string base;  // create_new only

  static BranchAction use_existing(std::string branch) { return {Mode::UseExisting, std::move(branch), {}}; }
  static BranchAction create_new(std::string branch, std::string base) {
    return {Mode::CreateNew, std::move(branch), std::move(base)};
  }
  bool creates() const { return mode == Mode::CreateNew; }
  bool operator==(const BranchAction&) const = default;
};

enum class DivergenceResolution : std::uint8_t { ResetToRemote, KeepLocal };

// The name used against origin: the branch (use_existing) or the base (create_new), without one
// leading "origin/".
std::string origin_name(const BranchAction& action);

}  // namespace engine
