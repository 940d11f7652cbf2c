/*
 * Decides from git configuration whether a clone has the expected origin and whether its
 * sparse-checkout keys still hold what the policy record allows. The origin URL is read through
 * libgit2, the other keys through the git program. Both the writer and the final check start from
 * local_config_value; the check passes its result on to nonlocal_config_values, which compares it
 * with the effective configuration.
 */
#include "core/policy_overrides/git_config.h"

#include <cstdlib>

#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/policy_overrides/git_commands.h"
#include "core/repos/identity.h"
#include "core/text/utf8.h"

// The build's origin (the KORVANE_BUILTIN_ORIGIN_URL CMake setting); a placeholder no clone has.
#ifndef KORVANE_BUILTIN_ORIGIN_URL
#define KORVANE_BUILTIN_ORIGIN_URL "https://example.invalid/policy-overrides/origin-not-configured.git"
#endif

namespace policy_overrides {

const std::string_view BUILTIN_ORIGIN_URL = KORVANE_BUILTIN_ORIGIN_URL;

namespace fs = std::filesystem;
namespace cmd = git_commands;

namespace {

std::string with_key(std::string_view key, std::string_view rest) { return std::string(key) + std::string(rest); }

}  // namespace

std::string builtin_origin_url() {
  if (const char* v = std::getenv("KORVANE_POLICY_ORIGIN_URL"); v && *v) return v;
  return std::string(BUILTIN_ORIGIN_URL);
}

// Both URLs are normalized first, so spellings that normalize alike match. No origin is a plain
// false, but several URLs are an error even if the first would match, because there is no single
// origin to judge.
errors::Result<bool> origin_matches(const fs::path& clone) {
  auto repo = engine::open_repo(clone);
  if (!repo) return errors::fail(std::move(repo.error()));
  auto config = git::config(**repo);
  if (!config) return errors::fail(config.error().io("read repository configuration"));
  auto values = git::config_values(**config, "remote.origin.url");
  if (!values) {
    if (values.error().code == GIT_ENOTFOUND) return false;
    return errors::fail(values.error().io("read origin URL"));
  }
  if (values->empty()) return false;
  if (!text::valid_utf8(values->front()))
    return errors::fail(errors::policy_override_invalid(clone, "the origin URL is not valid UTF-8"));
  if (values->size() > 1) return errors::fail(errors::policy_override_invalid(clone, "several origin URLs are configured"));
  return repo_identity::normalize_url(values->front()) == repo_identity::normalize_url(builtin_origin_url());
}

// Reads the effective value over all scopes. --bool makes git print yes, on or 1 as "true", so one
// comparison is enough; exit 1 means the key is not set, which counts as false here.
errors::Result<bool> git_config_bool(const fs::path& folder, std::string_view key) {
  const cmd::Args args = cmd::config_bool(key);
  auto r = cmd::run(folder, args);
  if (!r) return errors::fail(std::move(r.error()));
  if (r->exit_code == 0) return r->out == "true\n";
  if (r->exit_code == 1) return false;
  return errors::fail(cmd::failed(args, r->err));
}

errors::Result<std::optional<std::string>> local_config_value(const fs::path& folder, std::string_view key) {
  const cmd::Args args = cmd::local_values(key);
  auto r = cmd::run(folder, args);
  if (!r) return errors::fail(std::move(r.error()));
  if (r->exit_code == 1) return std::optional<std::string>{};
  if (r->exit_code != 0) return errors::fail(cmd::failed(args, r->err));
  const auto pieces = cmd::nul_pieces(r->out);
  // nul_pieces drops empty pieces, so a lone empty value leaves 0 and two non-empty values leave
  // 2; neither fits the one optional string returned.
  if (pieces.size() != 1)
    return errors::fail(errors::policy_override_invalid(folder, with_key(key, " has several or empty local values")));
  if (!text::valid_utf8(pieces.front()))
    return errors::fail(errors::policy_override_invalid(folder, "the local " + with_key(key, " is not valid UTF-8")));
  return std::optional<std::string>(std::string(pieces.front()));
}

// Keeps the scope in front of each returned value, as in "global", a tab and "true", so the same
// value moved to another scope compares as different.
errors::Result<std::vector<std::string>> nonlocal_config_values(const fs::path& folder, std::string_view key,
                                                                const std::optional<std::string>& expected_local) {
  const cmd::Args args = cmd::nonlocal_values(key);
  auto r = cmd::run(folder, args);
  if (!r) return errors::fail(std::move(r.error()));
  if (r->exit_code == 1) {
    if (expected_local)
      return errors::fail(errors::policy_override_invalid(
          folder, "the local " + with_key(key, " is missing from the effective configuration")));
    return std::vector<std::string>{};
  }
  if (r->exit_code != 0) return errors::fail(cmd::failed(args, r->err));
  if (!text::valid_utf8(r->out))
    return errors::fail(errors::policy_override_invalid(folder, with_key(key, " is not valid UTF-8")));
  std::vector<std::string> local, kept;
  std::string_view rest = r->out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
      return errors::fail(errors::policy_override_invalid(folder, with_key(key, " has a value with several lines")));
    if (line.substr(0, tab) == "local") local.emplace_back(line.substr(tab + 1));
    else kept.emplace_back(line);
  }
  // --local skips include files by default, while --show-scope lists their values as local too.
  // With true in the clone's own file and false in an included one, local is {"true", "false"}
  // against an expected {"true"}, which is an error.
  const std::vector<std::string> expected =
      expected_local ? std::vector<std::string>{*expected_local} : std::vector<std::string>{};
  if (local != expected)
    return errors::fail(errors::policy_override_invalid(folder, with_key(key, " has included or several local values")));
  return kept;
}

// An empty desired removes the key. An equal value returns before any write, so a repeated call
// leaves the configuration file alone.
errors::Result<void> set_local_config(const fs::path& folder, std::string_view key,
                                      const std::optional<std::string>& desired) {
  auto current = local_config_value(folder, key);
  if (!current) return errors::fail(std::move(current.error()));
  if (*current == desired) return {};
  std::optional<errors::CoreError> unset_failure;
  if (desired) {
    if (auto ok = run_git_ok(folder, cmd::set_local_value(key, *desired)); !ok) return errors::fail(std::move(ok.error()));
  } else {
    const cmd::Args args = cmd::unset_local_value(key);
    auto r = cmd::run(folder, args);
    if (!r) return errors::fail(std::move(r.error()));
    // Held back, not returned: if the key is gone at the second read, for example because another
    // process removed it first, the goal is reached and the failed exit does not matter.
    if (r->exit_code != 0) unset_failure = cmd::failed(args, r->err);
  }
  auto again = local_config_value(folder, key);
  if (!again) return errors::fail(std::move(again.error()));
  if (*again != desired) {
    if (unset_failure) return errors::fail(std::move(*unset_failure));
    return errors::fail(errors::policy_override_invalid(folder, with_key(key, " did not keep the written value")));
  }
  return {};
}

// False means the configuration was readable but differs from what the record allows; an error
// means it could not be read or expressed.
errors::Result<bool> managed_config_intact(const fs::path& main_worktree, const PolicyRecord& record) {
  auto worktree_config = git_config_bool(main_worktree, "extensions.worktreeConfig");
  if (!worktree_config) return errors::fail(std::move(worktree_config.error()));
  // With this extension a worktree can have its own config file that overrides the local values,
  // so checking the local ones would prove nothing.
  if (*worktree_config) return false;
  auto sparse = local_config_value(main_worktree, "core.sparseCheckout");
  if (!sparse) return errors::fail(std::move(sparse.error()));
  auto cone = local_config_value(main_worktree, "core.sparseCheckoutCone");
  if (!cone) return errors::fail(std::move(cone.error()));
  auto nonlocal_sparse = nonlocal_config_values(main_worktree, "core.sparseCheckout", *sparse);
  if (!nonlocal_sparse) return errors::fail(std::move(nonlocal_sparse.error()));
  if (*nonlocal_sparse != record.nonlocal_sparse) return false;
  auto nonlocal_cone = nonlocal_config_values(main_worktree, "core.sparseCheckoutCone", *cone);
  if (!nonlocal_cone) return errors::fail(std::move(nonlocal_cone.error()));
  if (*nonlocal_cone != record.nonlocal_cone) return false;

  // set_local_config writes one key per call, so a run can stop with only one key changed, and
  // each key is judged alone. With a previous cone of "true", sparse "true" and cone "true" pass
  // while Applying but not once Applied.
  const bool sparse_ok = *sparse == record.previous_sparse || *sparse == "true";
  const bool cone_ok = *cone == record.previous_cone || *cone == "false";
  switch (record.phase) {
    case PolicyPhase::Applied: return *sparse == "true" && *cone == "false";
    case PolicyPhase::Restoring:
      if (configuration_given_back(record)) return *sparse == record.previous_sparse && *cone == record.previous_cone;
      return sparse_ok && cone_ok;
    case PolicyPhase::Applying: return sparse_ok && cone_ok;
  }
  return false;
}

}  // namespace policy_overrides
