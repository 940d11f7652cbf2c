/*
 * Builds git argument lists, one string per argument, and hands them to the shared runner. run
 * reports a nonzero exit as an ordinary result, so a caller can give codes such as "key not set"
 * their own meaning; run_git_ok turns the same exit into an error, for commands where only 0 will
 * do.
 */
#include "core/policy_overrides/git_commands.h"

#include "core/policy_overrides/outcome.h"

namespace policy_overrides::git_commands {

namespace fs = std::filesystem;

namespace {
std::string s(std::string_view v) { return std::string(v); }
}  // namespace

Args config_bool(std::string_view key) { return {"config", "--bool", "--get", s(key)}; }
Args local_values(std::string_view key) { return {"config", "--local", "--null", "--get-all", s(key)}; }
Args nonlocal_values(std::string_view key) { return {"config", "--show-scope", "--get-all", s(key)}; }
Args set_local_value(std::string_view key, std::string_view value) {
  return {"config", "--local", "--replace-all", s(key), s(value)};
}
Args unset_local_value(std::string_view key) { return {"config", "--local", "--unset-all", s(key)}; }
Args worktree_list() { return {"worktree", "list", "--porcelain", "-z"}; }
Args sparse_file_path() { return {"rev-parse", "--path-format=absolute", "--git-path", "info/sparse-checkout"}; }
Args protected_index_flags() {
  Args args{"ls-files", "-v", "-z", "--"};
  for (std::string_view f : kProtectedFiles) args.emplace_back(f);
  return args;
}
Args all_index_flags() { return {"ls-files", "-v", "-z"}; }
Args unmerged_entries() { return {"ls-files", "--unmerged", "-z"}; }
Args tracked_test(const fs::path& file) { return {"ls-files", "--error-unmatch", "--", file.native()}; }
// The answer is the exit code: --quiet gives 0 for no difference and 1 for a difference.
// --no-optional-locks keeps git from locking the index just to save refreshed file times. With no
// files nothing follows "--", and git compares every tracked file.
Args unchanged_test(const std::vector<fs::path>& files) {
  Args args{"--no-optional-locks", "diff", "--quiet", "--no-ext-diff", "--"};
  for (const fs::path& f : files) args.push_back(f.native());
  return args;
}
Args file_status(const std::vector<fs::path>& files) {
  Args args{"--no-optional-locks", "-c", "core.fsmonitor=false", "status", "--porcelain=v1", "-z",
            "--untracked-files=all", "--"};
  for (const fs::path& f : files) args.push_back(f.native());
  return args;
}
Args index_refresh() { return {"update-index", "-q", "--refresh"}; }
Args reapply() { return {"sparse-checkout", "reapply"}; }
// sparse-checkout reapply refuses to run while core.sparseCheckout is off, so -c supplies both
// keys for this one process instead of relying on the stored configuration.
Args reapply_without_configuration() {
  return {"-c", "core.sparseCheckout=true", "-c", "core.sparseCheckoutCone=false", "sparse-checkout", "reapply"};
}

// The views point into bytes, so its buffer must outlive them. The loop goes one step past the end
// to close a last piece without NUL: "a\0\0b" gives "a" and "b".
std::vector<std::string_view> nul_pieces(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\0') continue;
    if (i > start) out.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

errors::Result<engine::git_exec::GitResult> run(const fs::path& folder, const Args& args) {
  return engine::git_exec::run_git(folder, args);
}

errors::CoreError failed(const Args& args, std::string_view err) {
  return engine::git_exec::git_failed(args, err);
}

}  // namespace policy_overrides::git_commands

namespace policy_overrides {

errors::Result<std::string> run_git_ok(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  auto r = git_commands::run(folder, args);
  if (!r) return errors::fail(std::move(r.error()));
  if (r->exit_code != 0) return errors::fail(git_commands::failed(args, r->err));
  return std::move(r->out);
}

}  // namespace policy_overrides
