#include "core/worktrees/steps.h"

#include "core/engine/git_exec.h"
#include "core/logging.h"
#include "core/text/unicode.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace git_exec = engine::git_exec;
using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "korvane_core::worktrees";
}

std::string error_text(const errors::CoreError& e) { return errors::fmt_core_error(e); }

void StepReporter::started(std::size_t step_count) { push_({{"type", "started"}, {"step_count", step_count}}); }

void StepReporter::step_started(std::size_t idx, std::string_view kind, std::string_view message) {
  push_({{"type", "step_started"}, {"idx", idx}, {"kind", kind}, {"message", message}});
}

void StepReporter::log(std::size_t idx, std::string_view line) {
  push_({{"type", "step_log"}, {"idx", idx}, {"line", text::utf8_lossy(line)}});
}

void StepReporter::completed(std::size_t idx) { push_({{"type", "step_completed"}, {"idx", idx}}); }

void StepReporter::failed(std::size_t idx, std::string_view kind, const errors::CoreError& error,
                          std::string suggestion) {
  push_({{"type", "step_failed"},
         {"idx", idx},
         {"kind", kind},
         {"error", error_text(error)},
         {"suggestion", std::move(suggestion)}});
}

void StepReporter::end(json event) {
  {
    std::lock_guard lk(mu_);
    outcome_ = event;
  }
  push_(std::move(event));
}

std::optional<json> StepReporter::outcome() const {
  std::lock_guard lk(mu_);
  return outcome_;
}

errors::Result<void> StepReporter::run_logged(const fs::path& worktree, const std::vector<std::string>& args,
                                              std::size_t idx) {
  auto lines = git_exec::run_git_lines(worktree, args);
  if (!lines) return errors::fail(std::move(lines.error()));
  for (const std::string& line : *lines) log(idx, line);
  return {};
}

errors::Result<std::optional<std::size_t>> stash_position(const fs::path& worktree, std::string_view sha) {
  auto listed =
      git_exec::run_git(worktree, {"stash", "list", "--format=%H"}, git_exec::direct("spawn git stash list"));
  if (!listed) return errors::fail(std::move(listed.error()));
  if (!listed->success()) return errors::fail(git_exec::git_failed("stash list", listed->err));
  std::size_t n = 0;
  for (const std::string& line : git_exec::output_lines(listed->out)) {
    if (git_exec::decoded_trimmed(line) == sha) return std::optional<std::size_t>(n);
    ++n;
  }
  return std::optional<std::size_t>{};
}

std::string stash_ref(std::size_t n) { return "stash@{" + std::to_string(n) + "}"; }

errors::Result<std::vector<std::string>> pop_stash(const fs::path& worktree, std::string_view sha) {
  auto position = stash_position(worktree, sha);
  if (!position) return errors::fail(std::move(position.error()));
  if (!*position) return errors::fail(errors::StashGone{.stash_sha = std::string(sha)});
  return git_exec::run_git_lines(worktree, {"stash", "pop", stash_ref(**position)});
}

TrackedPush push_stash(const fs::path& worktree, std::string_view message) {
  auto before = engine::git_ops::current_stash_sha(worktree);
  if (!before) return {errors::fail(std::move(before.error())), std::nullopt};
  TrackedPush out{engine::git_ops::stash_push(worktree, message), std::nullopt};
  if (out.pushed) return out;
  auto after = engine::git_ops::current_stash_sha(worktree);
  if (after && *after && *after != *before) {
    out.kept = **after;
    logging::warn(kTarget, "stash push failed after saving stash " + **after + " in " + worktree.string());
  }
  return out;
}

bool restore_stash(StepReporter& reporter, const fs::path& worktree, std::size_t idx, std::string_view sha,
                   std::string_view task) {
  auto popped = pop_stash(worktree, sha);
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
  if (id.size() != 40 && id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

errors::Result<void> check_commit_id(const fs::path& worktree, std::string_view label, std::string_view id) {
  auto refused = [&](std::string detail) {
    return errors::fail(errors::CheckFailed{.label = std::string(label), .detail = std::move(detail)});
  };
  if (!full_hex_id(id)) return refused("not a full object id: " + text::utf8_lossy(id));
  auto verified = git_exec::run_git(worktree, {"rev-parse", "-q", "--verify", std::string(id) + "^{commit}"},
                                    git_exec::direct("spawn git rev-parse"));
  if (!verified) return errors::fail(std::move(verified.error()));
  if (!verified->success()) return refused("no such commit: " + std::string(id));
  return {};
}

errors::Result<void> check_head_at(const fs::path& worktree, std::string_view expected) {
  auto head = engine::git_ops::rev_parse_head(worktree);
  if (!head) return errors::fail(std::move(head.error()));
  if (*head == expected) return {};
  return errors::fail(errors::CheckFailed{
      .label = "HEAD", .detail = "HEAD is at " + *head + ", not at " + std::string(expected) + " where the task left it"});
}

}  // namespace worktrees
