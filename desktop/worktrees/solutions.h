// The IDE solutions of a worktree: the built-in list for known repositories, and the bounded scan
// for ".sln" and ".slnx" files that never follows a link.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "desktop/worktrees/solution_cache.h"

namespace app {

inline constexpr int kSolutionScanMaxDepth = 8;

// builtin-solutions.yaml: repository folder name -> solution paths relative to the worktree.
struct BuiltinSolutionsYaml {
  std::map<std::string, std::vector<std::string>> repos;
  // Parses and checks every entry; yaml errors with the contexts of the list.
  static errors::Result<BuiltinSolutionsYaml> deserialize(std::string_view text);
};

// The list stored in the program.
std::string_view builtin_solutions_text();

// The built-in answer for a repository, or none when the list does not name it.
std::optional<std::vector<SolutionEntry>> builtin_solutions(const BuiltinSolutionsYaml& list, const std::string& repo,
                                                            const std::filesystem::path& worktree);

// Appends every solution file found in dir (nested `depth` below root) to out; io "read_dir <dir>"
// when a folder cannot be listed.
errors::Result<void> scan_solution_files(const std::filesystem::path& root, const std::filesystem::path& dir, int depth,
                                         std::vector<SolutionEntry>& out);

// The scan of a worktree folder (empty when it is not a folder), in segment-wise rel_path order.
errors::Result<std::vector<SolutionEntry>> scan_worktree_solutions(const std::filesystem::path& worktree);

}  // namespace app
