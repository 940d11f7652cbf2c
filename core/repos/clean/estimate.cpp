/*
 * Works out what a clean of one repository would free, without deleting. estimate_repo_clean loads
 * the clean rules from the settings, lists the worktrees, leaves out stale half-created ones and
 * shares the rest among a few threads. Each thread runs estimate_one, which picks candidates with
 * the same select_for_clean as the real clean and adds up their sizes. The results are put
 * together in list order once all threads have ended.
 */
#include "core/repos/clean/estimate.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/clean/estimate.h"
#include "core/clean/measure.h"
#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/repos/clean/select.h"
#include "core/state/storage.h"
#include "core/text/utf8.h"

namespace repo_clean {
namespace {

constexpr std::string_view kTarget = "korvane_core::repo_clean";

WorktreeCleanEstimate estimate_one(const RepoWorktree& wt, std::string_view repo_name, const state::CleanRules& rules) {
  WorktreeCleanEstimate out{worktree_alias(wt.path, wt.is_main, repo_name), wt.path, wt.is_main, 0, false, {}};
  auto estimate = ::clean::estimate_worktree_clean(wt.path);
  // A failed estimate does not fail the job: the worktree stays in the list with failed set, zero
  // bytes and no paths, so the total simply lacks it.
  if (!estimate) {
    logging::warn(kTarget, "estimate_repo_clean: " + wt.path.string() + " fallo el estimate (" +
                               errors::fmt_core_error(estimate.error()) + ")");
    out.failed = true;
    return out;
  }
  std::vector<::clean::CleanCandidate> candidates;
  // select_for_clean takes candidates without sizes, so the four fields it needs are copied here
  // and the sizes are looked up afterwards by path.
  for (const auto& c : estimate->candidates) candidates.push_back({c.rel, c.is_dir, c.known_build, c.local_exclude});
  out.rels = select_for_clean(candidates, wt.is_main, rules);
  const std::unordered_set<std::string> chosen(out.rels.begin(), out.rels.end());
  for (const auto& c : estimate->candidates)
    if (chosen.contains(c.rel)) out.bytes = ::clean::sat_add(out.bytes, c.bytes);
  return out;
}

}  // namespace

errors::Result<RepoCleanEstimate> estimate_repo_clean(std::string_view repo_name, const std::filesystem::path& repo) {
  auto settings = state::load_app_state();
  if (!settings) return errors::fail(std::move(settings.error()));
  auto rules = ::clean::repo_clean_rules(settings->repos, repo_name);
  if (!rules) return errors::fail(std::move(rules.error()));
  auto listed = list_repo_worktrees(repo);
  if (!listed) return errors::fail(std::move(listed.error()));
  std::vector<RepoWorktree> kept;
  for (auto& wt : *listed) {
    auto stale = listing::is_stale_half_initialized(wt.path);
    // Only a definite yes leaves the worktree out; if the check fails, it is still estimated.
    if (stale && *stale) {
      logging::warn(kTarget, "estimate_repo_clean: " + wt.path.string() + " a medio crear, se saltea");
      continue;
    }
    kept.push_back(std::move(wt));
  }

  const std::size_t n = kept.size();
  // One slot for each worktree, filled by index, keeps the output in list order whichever thread
  // finishes first.
  std::vector<std::optional<WorktreeCleanEstimate>> slots(n);
  std::mutex slots_mu;
  std::atomic<std::size_t> next{0};
  // Ten worktrees give 4 threads and two give 2. None still gives 1, which finds no index to take
  // and ends at once.
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max<std::size_t>(n, 1), kEstimateWorkers));
  std::exception_ptr fault;
  std::vector<std::jthread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      // An exception leaving a thread's function would end the program, so the first one is kept
      // for the calling thread. The worker that caught it stops; the others go on taking indexes.
      try {
        for (;;) {
          // fetch_add hands each index to one worker only. Every worker that ends normally takes
          // one index past the end, so next may finish above n.
          const std::size_t i = next.fetch_add(1);
          if (i >= n) return;
          WorktreeCleanEstimate e = estimate_one(kept[i], repo_name, *rules);
          std::lock_guard lk(slots_mu);
          slots[i] = std::move(e);
        }
      } catch (...) {
        std::lock_guard lk(slots_mu);
        if (!fault) fault = std::current_exception();
      }
    });
  }
  // Destroying a jthread joins it, so after this line fault and slots can be read without the
  // lock.
  threads.clear();
  // A fault in a worker ends the whole job, as a fault on the job's own thread would.
  if (fault) std::rethrow_exception(fault);

  RepoCleanEstimate out;
  // Every slot holds a value here: a slot stays empty only when its worker threw, and then the
  // rethrow above has already left the function.
  for (auto& slot : slots) {
    out.total_bytes = ::clean::sat_add(out.total_bytes, slot->bytes);
    out.worktrees.push_back(std::move(*slot));
  }
  return out;
}

std::expected<nlohmann::ordered_json, std::string> to_json(const RepoCleanEstimate& e) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& w : e.worktrees) {
    const std::string path = w.path.string();
    // Checked up front because the JSON library throws when it writes out a string that is not
    // valid UTF-8.
    if (!text::valid_utf8(path)) return std::unexpected(std::string(errors::kInvalidPathUtf8));
    list.push_back({{"alias", w.alias},
                    {"path", path},
                    {"is_main", w.is_main},
                    {"bytes", w.bytes},
                    {"failed", w.failed},
                    {"rels", w.rels}});
  }
  return nlohmann::ordered_json{{"worktrees", std::move(list)}, {"total_bytes", e.total_bytes}};
}

}  // namespace repo_clean
