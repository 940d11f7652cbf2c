/*
 * Runs git fetch and recovers when branches that differ only in letter case make it fail.
 * fetch_refs packs the remote-tracking references around each run and retries while the failure
 * looks like such a collision. fetch_with_case_twins adds a last step, a fetch of just the wanted
 * branch, and reports the other branches that were left out. fetch_all_prune enters through it
 * when the action names a branch and calls fetch_refs directly otherwise. Decisions are taken on
 * git's uncleaned messages, because cleaning removes phrases they look for.
 */
#include "core/engine/fetch.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/engine/branch_action.h"
#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/logging.h"
#include "core/redact.h"
#include "core/text/unicode.h"

namespace engine::fetch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::engine::fetch";
constexpr std::string_view kCaseInsensitive = "case-insensitive filesystem";
// Counts retries, not runs: git is started at most five times in one fetch_refs call.
constexpr int kMaxRetries = 4;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Text that ends in a newline yields a last empty line, and empty text yields one empty line. The
// pieces are views, so the text must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The text after the first occurrence of the marker, up to its next occurrence.
std::optional<std::string_view> after_marker(std::string_view line, std::string_view marker) {
  std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  return rest.substr(0, rest.find(marker));
}

// Reads the remote-tracking name, such as origin/dev, from one line of git's output in any of
// three message shapes. Once a shape's opening words match but its end is missing, the answer is
// none and the later shapes are not tried.
std::optional<std::string_view> candidate_of(std::string_view line) {
  if (auto rest = after_marker(line, "fetching ref refs/remotes/")) {
    std::size_t failed = rest->find(" failed");
    if (failed == std::string_view::npos) return std::nullopt;
    return rest->substr(0, failed);
  }
  if (auto rest = after_marker(line, "cannot lock ref 'refs/remotes/")) {
    std::size_t quote = rest->find('\'');
    if (quote == std::string_view::npos) return std::nullopt;
    return rest->substr(0, quote);
  }
  constexpr std::string_view kUnable = "(unable to update local ref)";
  if (std::size_t at = line.find(kUnable); at != std::string_view::npos) {
    std::string_view before = line.substr(0, at);
    // In " ! [new branch] dev -> origin/dev  (unable to update local ref)" the text after the last
    // arrow, trimmed, is origin/dev.
    std::size_t arrow = before.rfind(" -> ");
    if (arrow == std::string_view::npos) return std::nullopt;
    return text::trim_white_space(before.substr(arrow + 4));
  }
  return std::nullopt;
}

std::string failure_text(const errors::CoreError& e) {
  if (auto* g = e.get<errors::GitFailed>()) return g->stderr_;
  return errors::fmt_core_error(e);
}

// Only a failed git command carries command and stderr text; other kinds of error pass through
// unchanged.
errors::CoreError scrubbed(errors::CoreError e) {
  if (auto* g = e.get<errors::GitFailed>()) {
    g->command = scrub(g->command);
    g->stderr_ = scrub(g->stderr_);
  }
  return e;
}

// A listing that fails counts as no twins, so the fetch error stays the one reported.
case_twins::TwinGroups groups_or_none(const fs::path& folder) {
  auto groups = case_twins::remote_twin_groups(folder);
  return groups ? std::move(*groups) : case_twins::TwinGroups{};
}

std::vector<std::string> twins_among(const std::vector<std::string>& names, const case_twins::TwinGroups& groups,
                                     std::string_view remote) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (twin_groups_contain(groups, remote, n)) out.push_back(n);
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string scrub(std::string_view text) { return redact::redact_all({}, text); }

FetchSpec origin_branch_spec(std::string_view name) {
  return FetchSpec{.remote = "origin", .refspec = "refs/heads/" + std::string(name), .branch = std::string(name)};
}

// For dev on origin this gives +refs/heads/dev:refs/remotes/origin/dev. The plus sign lets the
// tracking reference move even when the remote branch was rewritten.
std::string describe_branch_spec(const FetchSpec& spec) {
  return "+" + spec.refspec + ":refs/remotes/" + spec.remote + "/" + spec.branch;
}

nlohmann::ordered_json fallback_to_json(const FetchFallback& f) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["branch"] = f.branch;
  out["error"] = f.error;
  out["collided"] = f.collided;
  out["rejected"] = f.rejected;
  // The key is written in either case, with null when packing succeeded.
  out["heal_error"] = f.heal_error ? nlohmann::ordered_json(*f.heal_error) : nlohmann::ordered_json(nullptr);
  return out;
}

std::vector<std::string> parse_rejected_refs(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    auto candidate = candidate_of(line);
    if (!candidate) continue;
    // The first slash ends the remote's name, so origin/feature/x gives feature/x. The remote
    // itself is dropped, and names keep the order in which they were first seen.
    std::size_t slash = candidate->find('/');
    if (slash == std::string_view::npos || slash + 1 == candidate->size()) continue;
    std::string branch(candidate->substr(slash + 1));
    if (!has(out, branch)) out.push_back(std::move(branch));
  }
  return out;
}

// Replaces git's long explanation about case-insensitive file systems with one short line and
// drops the reftable hints. The replacement no longer holds the phrase in kCaseInsensitive, so a
// collision has to be looked for in the uncleaned text.
std::string clean_fetch_stderr(std::string_view text) {
  std::vector<std::string_view> kept;
  bool dropping = false;
  for (std::string_view line : split_lines(text)) {
    if (dropping) {
      if (contains(line, "migrate to reftables.")) dropping = false;
      continue;
    }
    if (contains(line, "You're on a case-insensitive filesystem")) {
      kept.push_back("error: remote has references that only differ in casing");
      // The explanation spans several lines and ends with this phrase; when the opening line
      // already holds it, nothing more is dropped.
      dropping = !contains(line, "migrate to reftables.");
      continue;
    }
    // On a blank line the search gives npos; min turns that into the line's length, and lead
    // becomes empty instead of substr throwing.
    std::string_view lead = line.substr(std::min(line.size(), line.find_first_not_of(" \t\r\f\v")));
    if (lead.starts_with("hint:") && contains(line, "reftable")) continue;
    kept.push_back(line);
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  return std::string(text::trim_white_space(joined));
}

bool twin_groups_contain(const case_twins::TwinGroups& groups, std::string_view remote, std::string_view branch) {
  // Both sides are lower-cased, so a branch is found whichever of the twin spellings git reported.
  const std::string wanted = text::to_lower("refs/remotes/" + std::string(remote) + "/" + std::string(branch));
  for (const auto& group : groups)
    for (const auto& member : group)
      if (text::to_lower(member) == wanted) return true;
  return false;
}

std::vector<std::string> refs_under_prefix(const case_twins::TwinGroups& groups, std::string_view prefix) {
  std::vector<std::string> out;
  // The prefix is compared exactly, unlike in twin_groups_contain: members under
  // refs/remotes/Origin/ are not taken for origin.
  for (const auto& group : groups)
    for (const auto& member : group)
      if (member.starts_with(prefix)) out.push_back(member.substr(prefix.size()));
  return out;
}

// The remote only selects whose twins count as a collision; what is fetched depends on args alone.
FetchRefsOutcome fetch_refs(const fs::path& folder, const std::vector<std::string>& args, std::string_view remote) {
  const std::string command = git_args::join(args);
  // Packing first removes loose files that could collide in the very first run.
  std::optional<std::string> heal = case_twins::pack_remote_refs(folder);
  std::vector<std::string> log;
  std::optional<std::string> previous;
  int retries = 0;
  for (;;) {
    auto run = git_exec::run_git_lines(folder, args);
    if (run) {
      for (auto& line : *run) log.push_back(scrub(line));
      // A packing that succeeds here does not clear an earlier failure, so heal_error still tells
      // the caller about it.
      if (auto h = case_twins::pack_remote_refs(folder)) heal = std::move(h);
      return FetchRefsOutcome{.result = std::move(log), .collided = {}, .heal_error = std::move(heal)};
    }
    const std::string text = failure_text(run.error());
    bool collision = false;
    // Another run makes sense only if the last packing worked and the failure has changed. The
    // same text twice in a row means packing did not help, so the loop ends after one retry; texts
    // that keep changing end it after four.
    if (!heal && retries < kMaxRetries && text != previous) {
      if (contains(text, kCaseInsensitive)) {
        collision = true;
      } else if (auto rejected = parse_rejected_refs(text); !rejected.empty()) {
        // A rejected reference alone is no collision; at least one of them must belong to a twin
        // group.
        collision = !twins_among(rejected, groups_or_none(folder), remote).empty();
      }
    }
    if (!collision) {
      // A failed fetch may already have updated some references, so they are packed and the twin
      // groups read afresh before the collided branches are named.
      if (auto h = case_twins::pack_remote_refs(folder)) heal = std::move(h);
      const auto groups = groups_or_none(folder);
      std::vector<std::string> collided = twins_among(parse_rejected_refs(text), groups, remote);
      // Git blamed the file system but named no twin, so all of this remote's twins are reported.
      if (collided.empty() && contains(text, kCaseInsensitive))
        collided = refs_under_prefix(groups, "refs/remotes/" + std::string(remote) + "/");
      return FetchRefsOutcome{.result = errors::fail(scrubbed(std::move(run.error()))),
                              .collided = std::move(collided),
                              .heal_error = std::move(heal)};
    }
    ++retries;
    logging::warn(kTarget, "git " + scrub(command) + " failed due to twin branches; packing and retrying retry=" +
                               std::to_string(retries) + " error=" + scrub(text));
    const std::string cleaned = clean_fetch_stderr(text);
    // Lines worth showing from a failed run stay in the log ahead of the next run's output; blank
    // lines and errors are left out.
    for (std::string_view line : split_lines(cleaned))
      if (!text::trim_white_space(line).empty() && !line.starts_with("error:")) log.push_back(scrub(line));
    // heal was empty to get this far, so the assignment loses no earlier failure. If this packing
    // fails, the next failed run is the last.
    heal = case_twins::pack_remote_refs(folder);
    previous = text;
  }
}

errors::Result<FetchOutcome> fetch_with_case_twins(const fs::path& folder, const std::vector<std::string>& args,
                                                   const FetchSpec& spec) {
  // The names are checked and the targeted command is built before the first fetch, so a refused
  // name ends the call before the repository is touched.
  const std::string forced = describe_branch_spec(spec);
  if (!git_args::branch_name_ok(spec.branch) || !git_args::ref_format_ok(spec.refspec, false))
    return errors::fail(git_args::refused_name("rama", spec.branch));
  auto targeted_args = git_args::Builder{"fetch"}.remote(spec.remote).value(forced);
  auto targeted = targeted_args.build();
  if (!targeted) return errors::fail(std::move(targeted.error()));

  FetchRefsOutcome first = fetch_refs(folder, args, spec.remote);
  if (first.result) return FetchOutcome{.log = std::move(*first.result), .fallback = std::nullopt};
  errors::CoreError& error = first.result.error();
  auto* failed = error.get<errors::GitFailed>();
  if (!failed) return errors::fail(std::move(error));
  const std::string s = failed->stderr_;
  // These phrases mark failures in updating local references. Other failures, such as an
  // unreachable remote, would only repeat in a targeted fetch and are returned at once.
  static constexpr std::string_view kMarkers[] = {"fetching ref", "cannot lock ref", "couldn't set 'refs/",
                                                  "unable to update local ref", "some local refs could not be updated",
                                                  kCaseInsensitive};
  if (std::none_of(std::begin(kMarkers), std::end(kMarkers), [&](std::string_view m) { return contains(s, m); })) {
    failed->stderr_ = clean_fetch_stderr(s);
    return errors::fail(std::move(error));
  }
  // With a twin present and packing failing, the branch's reference could still give the twin's
  // commit after a fetch, so no targeted run is tried.
  if (first.heal_error && case_twins::remote_branch_twin(folder, spec.remote, spec.branch))
    return errors::fail(errors::RemoteRefShadowed{.branch = spec.branch});

  const std::string command = scrub(git_args::join(args));
  const std::string cleaned = clean_fetch_stderr(s);
  logging::warn(kTarget, "git " + command + " failed; retrying with a targeted fetch branch=" + spec.branch +
                             " error=" + cleaned);
  auto run = git_exec::run_git_lines(folder, *targeted);
  // Packs whether or not the targeted run succeeded; a failure from the first round is kept if
  // this one works.
  std::optional<std::string> heal = case_twins::pack_remote_refs(folder);
  if (!heal) heal = first.heal_error;
  if (run) {
    // The wanted branch has now been fetched, so only the others are reported. If dev is wanted,
    // Foo, bar and dev were rejected and Foo has a twin, then collided is [Foo] and rejected is
    // [bar].
    FetchFallback fallback{.branch = spec.branch, .error = cleaned, .collided = {}, .rejected = {}, .heal_error = heal};
    for (auto& c : first.collided)
      if (c != spec.branch) fallback.collided.push_back(c);
    for (auto& r : parse_rejected_refs(s))
      if (r != spec.branch && !has(fallback.collided, r)) fallback.rejected.push_back(r);
    std::vector<std::string> log;
    for (auto& line : *run) log.push_back(scrub(line));
    return FetchOutcome{.log = std::move(log), .fallback = std::move(fallback)};
  }
  const std::string second = scrub(failure_text(run.error()));
  // Both failures go into one text, the targeted fetch first and the original command after it, so
  // neither cause is lost.
  return errors::fail(errors::GitFailed{
      .command = "fetch " + spec.remote,
      .stderr_ = "git fetch " + spec.remote + " " + forced + "\n" + clean_fetch_stderr(second) + "\n\n" + "git " +
                 command + "\n" + cleaned});
}

errors::Result<FetchOutcome> fetch_all_prune(const fs::path& repo, const BranchAction& action) {
  const std::string name = origin_name(action);
  const std::vector<std::string> args = {"fetch", "--all", "--prune"};
  // A blank name leaves no single branch to fall back to, so the fetch below runs without the
  // targeted step.
  if (!text::trim_white_space(name).empty()) {
    if (auto ok = git_args::check_branch_name(name, "rama"); !ok) return errors::fail(std::move(ok.error()));
    return fetch_with_case_twins(repo, args, origin_branch_spec(name));
  }
  // --all fetches from every remote, but only twins under origin count as a collision here.
  FetchRefsOutcome outcome = fetch_refs(repo, args, "origin");
  if (outcome.result) return FetchOutcome{.log = std::move(*outcome.result), .fallback = std::nullopt};
  errors::CoreError error = std::move(outcome.result.error());
  // fetch_refs leaves stderr uncleaned for callers that still search it; nothing reads it after
  // this point, so it is cleaned here.
  if (auto* g = error.get<errors::GitFailed>()) g->stderr_ = clean_fetch_stderr(g->stderr_);
  return errors::fail(std::move(error));
}

}  // namespace engine::fetch
