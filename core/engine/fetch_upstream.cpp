#include "core/engine/fetch_upstream.h"

#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/case_twins.h"
#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/text/unicode.h"

namespace engine::fetch_upstream {

namespace fs = std::filesystem;
namespace git_args = engine::git_args;
namespace git_exec = engine::git_exec;
using engine::fetch::FetchSpec;

namespace {

using Config = std::unique_ptr<git_config, git::Deleter<&git_config_free>>;
using Buffer = std::unique_ptr<git_buf, git::Deleter<&git_buf_dispose>>;

std::optional<std::string> config_text(git_config& config, const std::string& key) {
  git_buf buf = GIT_BUF_INIT;
  if (git_config_get_string_buf(&buf, &config, key.c_str()) < 0) return std::nullopt;
  Buffer owned(&buf);
  return std::string(buf.ptr, buf.size);
}

// The branch's remote and merge ref from its configuration; none when either is missing, unusable
// or not a name git could take safely.
std::optional<FetchSpec> configured_spec(const fs::path& worktree, std::string_view branch) {
  auto repo = git::open(worktree);
  if (!repo) return std::nullopt;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo->get()) < 0) return std::nullopt;
  Config config(raw);
  const std::string prefix = "branch." + std::string(branch);
  auto remote = config_text(*config, prefix + ".remote");
  auto merge = config_text(*config, prefix + ".merge");
  if (!remote || !merge || *remote == ".") return std::nullopt;
  constexpr std::string_view kHeads = "refs/heads/";
  if (!merge->starts_with(kHeads) || merge->size() == kHeads.size()) return std::nullopt;
  std::string name = merge->substr(kHeads.size());
  if (!git_args::ref_name_ok(*remote) || !git_args::branch_name_ok(name)) return std::nullopt;
  return FetchSpec{.remote = std::move(*remote), .refspec = std::move(*merge), .branch = std::move(name)};
}

}  // namespace

errors::Result<void> fetch_repo(const fs::path& repo) {
  auto outcome = engine::fetch::fetch_refs(repo, {"fetch", "--all", "--prune"}, "origin");
  if (!outcome.result) return errors::fail(std::move(outcome.result.error()));
  return {};
}

FetchSpec branch_fetch_spec(const fs::path& worktree, std::string_view branch, std::string_view remote) {
  if (auto configured = configured_spec(worktree, branch)) return std::move(*configured);
  return FetchSpec{.remote = std::string(remote), .refspec = "refs/heads/" + std::string(branch), .branch = std::string(branch)};
}

std::string to_json(const FetchRemoteResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ahead"] = r.ahead;
  j["behind"] = r.behind;
  j["dirty_count"] = r.dirty_count;
  j["upstream_full"] = r.upstream_full;
  j["fetch_fallback"] = r.fetch_fallback ? engine::fetch::fallback_to_json(*r.fetch_fallback) : nullptr;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

errors::Result<FetchRemoteResult> fetch_remote_for_branch(const fs::path& worktree, std::string_view branch,
                                                          std::string_view remote) {
  if (auto ok = git_args::check_branch_name(branch, "rama"); !ok) return errors::fail(std::move(ok.error()));
  auto fetch_args = git_args::Builder{"fetch"}.remote(remote).build();
  if (!fetch_args) return errors::fail(std::move(fetch_args.error()));
  const std::string b(branch);
  const std::string r(remote);

  const FetchSpec wanted = branch_fetch_spec(worktree, branch, remote);
  auto fetched = engine::fetch::fetch_with_case_twins(worktree, *fetch_args, wanted);
  if (!fetched) {
    // The error names the command as the user knows it, without the separator of ours.
    if (auto* g = fetched.error().get<errors::GitFailed>(); g && g->command == git_args::join(*fetch_args))
      g->command = "fetch " + r;
    return errors::fail(std::move(fetched.error()));
  }

  FetchRemoteResult out;
  out.fetch_fallback = std::move(fetched->fallback);

  // rev-parse echoes "--end-of-options" into its output, so the checked name goes in alone.
  auto upstream = git_exec::run_git(worktree, {"rev-parse", "--abbrev-ref", b + "@{upstream}"},
                                    git_exec::direct("spawn git rev-parse @{upstream}"));
  if (!upstream) return errors::fail(std::move(upstream.error()));
  if (upstream->success()) {
    out.upstream_full = git_exec::decoded_trimmed(upstream->out);
  } else {
    const std::string candidate = r + "/" + b;
    auto verified = git_exec::run_git(worktree, {"rev-parse", "--verify", "--quiet", candidate},
                                      git_exec::direct("spawn git rev-parse --verify"));
    if (!verified) return errors::fail(std::move(verified.error()));
    if (!verified->success())
      return errors::fail(git_exec::git_failed("rev-parse --abbrev-ref " + b + "@{upstream}", upstream->err));
    out.upstream_full = candidate;
  }

  if (auto shadowed = engine::case_twins::pack_if_shadowed(worktree, wanted.remote, wanted.branch); !shadowed)
    return errors::fail(std::move(shadowed.error()));

  auto counted = engine::git_ops::ahead_behind(worktree, b, out.upstream_full);
  if (!counted) return errors::fail(std::move(counted.error()));
  // Each count was read as a 32-bit number.
  out.ahead = static_cast<std::uint32_t>(counted->ahead);
  out.behind = static_cast<std::uint32_t>(counted->behind);

  auto dirty = engine::git_ops::status_lines(worktree);
  if (!dirty) return errors::fail(std::move(dirty.error()));
  out.dirty_count = static_cast<std::uint32_t>(dirty->size());
  return out;
}

errors::Result<void> set_branch_upstream(const fs::path& worktree, std::string_view branch, std::string_view upstream) {
  if (auto ok = git_args::check_ref_name(upstream, "upstream"); !ok) return errors::fail(std::move(ok.error()));
  const std::string option = "--set-upstream-to=" + std::string(upstream);
  auto args = git_args::Builder{"branch"}.word(option).branch(branch).build();
  if (!args) return errors::fail(std::move(args.error()));
  auto result = git_exec::run_git(worktree, *args);
  if (!result) return errors::fail(std::move(result.error()));
  if (!result->success()) return errors::fail(git_exec::git_failed("branch " + option + " " + std::string(branch), result->err));
  return {};
}

}  // namespace engine::fetch_upstream
