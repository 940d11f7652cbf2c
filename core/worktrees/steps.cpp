/*
 * Puts a task's stash back after a failed step, and checks recorded commit ids against the
 * worktree. The checks answer a mismatch with CheckFailed and pass on other errors from git as
 * they are. restore_stash reports its own failure as a log line and a false, which leaves the
 * caller free to report the error that stopped the step.
 */
#include "core/worktrees/steps.h"

#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/engine/stash.h"
#include "core/logging.h"
#include "core/text/unicode.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace git_exec = engine::git_exec;

namespace {
constexpr std::string_view kTarget = "korvane_core::worktrees";
}

bool restore_stash(StepReporter& reporter, const fs::path& worktree, std::size_t idx, std::string_view sha,
                   std::string_view task) {
  auto popped = engine::stash::pop_entry(worktree, sha);
  if (popped) {
    for (const std::string& line : *popped) reporter.log(idx, line);
    logging::info(kTarget, std::string(task) + ": stash " + std::string(sha) + " restored in " + worktree.string());
    return true;
  }
  const std::string text = "stash " + std::string(sha) + " kept: " + error_text(popped.error());
  reporter.log(idx, text);
  logging::warn(kTarget, std::string(task) + ": " + text + " (" + worktree.string() + ")");
  return false;
}

bool full_hex_id(std::string_view id) {
  // 40 digits are a SHA-1 id, 64 a SHA-256 one; shortened ids are refused.
  if (id.size() != 40 && id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

errors::Result<void> check_commit_id(const fs::path& worktree, std::string_view label, std::string_view id) {
  auto refused = [&](std::string detail) {
    return errors::fail(errors::CheckFailed{.label = std::string(label), .detail = std::move(detail)});
  };
  // Checked before git sees the text, so a name such as HEAD or something that reads as an option
  // is refused here.
  if (!full_hex_id(id)) return refused("not a full object id: " + text::utf8_lossy(id));
  // The ^{commit} suffix makes git refuse the id of a tree or a blob. A failing exit is an answer
  // here, not an error, so it is examined separately below.
  auto verified = git_exec::run_git(worktree, {"rev-parse", "-q", "--verify", std::string(id) + "^{commit}"},
                                    git_exec::direct("spawn git rev-parse"));
  if (!verified) return errors::fail(std::move(verified.error()));
  if (!verified->success()) return refused("no such commit: " + std::string(id));
  return {};
}

errors::Result<void> check_head_at(const fs::path& worktree, std::string_view expected) {
  auto head = engine::git_ops::rev_parse_head(worktree);
  if (!head) return errors::fail(std::move(head.error()));
  // Compares the texts exactly, so a shortened id or one in other letter case does not match.
  if (*head == expected) return {};
  return errors::fail(errors::CheckFailed{
      .label = "HEAD", .detail = "HEAD is at " + *head + ", not at " + std::string(expected) + " where the task left it"});
}

}  // namespace worktrees
