/*
 * Cleans chosen candidates out of one worktree, deleting known build output and sending the rest
 * to the recycle bin. clean_worktree loads the settings, checks that the worktree belongs to the
 * repo and filters fresh candidates. WorktreeRun then takes them in order: it reaches the parent
 * folder by descriptor, decides between delete, recycle and keep, and adds to one shared result. A
 * candidate that has to be kept is reported and counted as skipped, and the pass goes on. A
 * cancel, or a guard stop for slow or stalled deletion, ends it with an error.
 */
#include "core/clean/worktree_clean.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clean/measure.h"
#include "core/clean/probe.h"
#include "core/listing/membership.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/platform/tree_fs.h"
#include "core/state/storage.h"

namespace clean {
namespace {

namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
constexpr std::string_view kTarget = "korvane_core::clean";

// Splits at both kinds of slash and drops empty and "." parts, so "a/./b//c/" gives a, b, c. The
// position one past the end acts as a last separator, and ".." is left in.
std::vector<std::string> components_of(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      std::string_view c = rel.substr(start, i - start);
      if (!c.empty() && c != ".") out.emplace_back(c);
      start = i + 1;
    }
  }
  return out;
}

// The folder that holds a candidate, reached from the root one component at a time without
// following links and without leaving the root's device.
struct Reached {
  files::Fd parent;  // empty with `outside` or `gone`
  std::string name;
  bool outside = false;
  bool gone = false;
};

// Opens every folder on the way except the last name, which the caller examines itself so that it
// can tell a link from a folder. `gone` means that a folder on the way no longer exists; other
// failures to enter one count as `outside`.
Reached reach(const files::Fd& root, dev_t root_dev, std::string_view rel) {
  Reached r;
  std::vector<std::string> comps = components_of(rel);
  // A text such as "." has no parts left and would mean the root itself, so the worktree is not
  // accepted as its own candidate.
  if (comps.empty()) {
    r.outside = true;
    return r;
  }
  r.name = comps.back();
  comps.pop_back();
  files::Fd current;
  int at = root.get();
  for (const auto& c : comps) {
    auto next = tf::open_folder_at(at, c);
    if (!next) {
      if (next.error() == ENOENT) r.gone = true;
      else r.outside = true;  // a link, a file, or nothing we may enter
      return r;
    }
    auto st = tf::stat_fd(next->get());
    // The device is compared at each step, so a folder mounted from elsewhere inside the worktree
    // counts as outside.
    if (!st || st->dev != root_dev) {
      r.outside = true;
      return r;
    }
    current = std::move(*next);
    // `at` only borrows the descriptor that `current` owns, so it has to be read again after each
    // move.
    at = current.get();
  }
  if (!tf::is_entry_name(r.name)) {
    r.outside = true;
    return r;
  }
  // For a candidate directly in the root the parent is the root. It gets a second descriptor,
  // because `parent` owns what it holds and root_ must stay open for the next candidates.
  if (!current) {
    auto self = ::openat(root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    current = files::Fd(self);
  }
  r.parent = std::move(current);
  return r;
}

errors::CoreError throttled(const fs::path& p, std::uint64_t ms, const CleanGuard& g) {
  return errors::CleanThrottled{.path = p, .ms_per_entry = ms, .threshold_ms = static_cast<std::uint64_t>(g.throttle_threshold.count())};
}

// One pass over one worktree. It keeps references to the caller's guard, callbacks and path, so it
// must not outlive the call that made it.
class WorktreeRun {
 public:
  WorktreeRun(const fs::path& w, const std::vector<CleanCandidate>& kept, const CleanGuard& guard, const LineSink& line,
              const CancelCheck& cancel, PassMode mode)
      : w_(w), guard_(guard), line_(line), cancel_(cancel), mode_(mode) {
    // A chosen pass keeps candidates excluded by local rules, since they were picked one by one.
    // Otherwise they are reported in one line and dropped before anything is counted.
    if (mode_ == PassMode::Chosen) {
      kept_ = kept;
      return;
    }
    if (auto excluded = local_exclude_line(kept, "candidatos excluidos")) line_(*excluded);
    std::ranges::copy_if(kept, std::back_inserter(kept_), [](const CleanCandidate& c) { return !c.local_exclude; });
  }

  // The root is resolved and opened once, before the first candidate, and its device becomes the
  // border that reach checks. The first error from a candidate ends the loop, and what was cleaned
  // until then stays cleaned.
  errors::Result<WorktreeCleanResult> go() {
    bool any_bin = false;
    for (const auto& c : kept_) {
      if (c.local_exclude) {
        line_(c.rel + ": excluido por reglas locales; enviado a la Papelera por decision explicita");
        logging::warn(kTarget, "clean: " + c.rel + " en " + w_.string() +
                                   " esta excluido por reglas locales y se manda a la Papelera por decision explicita");
      }
      any_bin = any_bin || !for_deletion(c);
    }
    line_(std::to_string(kept_.size()) + " candidatos ignorados por git");
    // The bin is asked about once, and only if something may go there. Its answer then holds for
    // each candidate of the pass.
    if (any_bin) bin_state_ = recycle_bin_state(w_);
    std::error_code ec;
    root_path_ = fs::canonical(w_, ec);
    if (ec) return errors::fail(errors::io_error("canonicalize " + w_.string(), ec));
    auto root = tf::open_folder(root_path_.string());
    if (!root) return errors::fail(errors::io_error_errno("canonicalize " + w_.string(), root.error()));
    auto root_st = tf::stat_fd(root->get());
    if (!root_st) return errors::fail(errors::io_error_errno("canonicalize " + w_.string(), root_st.error()));
    root_ = std::move(*root);
    root_dev_ = root_st->dev;

    run_.cancel = cancel_;
    run_.guard = guard_;
    // Reads current_rel_ when called, so this one callback names whichever candidate is in work.
    run_.progress = [this](std::uint64_t entries, std::uint64_t bytes, double avg) {
      line_(progress_line(current_rel_, entries, bytes, avg));
    };
    total_ = kept_.size();
    for (std::size_t i = 0; i < kept_.size(); ++i)
      if (auto stop = candidate(i, kept_[i]); !stop) return errors::fail(std::move(stop.error()));
    return r_;
  }

 private:
  // Outright deletion needs both: known build output and no local exclusion. What fails either
  // test goes to the bin.
  static bool for_deletion(const CleanCandidate& c) { return c.known_build && !c.local_exclude; }

  std::string kept_line(std::size_t i, std::uint64_t left) const {
    return fmt::format("{} bytes liberados y {} bytes en la Papelera en {} candidatos, {} candidatos conservados",
                       r_.bytes_freed, r_.bytes_recycled, i, left);
  }

  // The order of the checks matters: outside, missing, link, bin, single file, and last the folder
  // to be deleted, the only case that needs the path checks and the probe.
  errors::Result<void> candidate(std::size_t i, const CleanCandidate& c) {
    if (cancel_ && cancel_()) {
      // The current candidate counts as kept: at index 2 of 5, two are done and three remain.
      line_("cancelado por el usuario: " + kept_line(i, total_ - i));
      return errors::fail(errors::UserAborted{});
    }
    current_rel_ = c.rel;
    const fs::path p = w_ / c.rel;
    Reached at = reach(root_, root_dev_, c.rel);
    if (at.outside) {
      std::error_code ec;
      // Resolved only to show where the path really leads; if that fails, the line shows the path
      // as given.
      fs::path q = fs::canonical(p, ec);
      line_(c.rel + ": fuera del worktree (" + (ec ? p : q).string() + "); se conserva");
      ++r_.skipped;
      return {};
    }
    std::optional<tf::Entry> st;
    if (!at.gone) {
      auto s = tf::stat_at(at.parent.get(), at.name, root_dev_);
      if (s) st = *s;
    }
    // With no parent folder, remove and recycle skip the disk work and add zero bytes, so a
    // candidate that is already gone does not stop the pass.
    if (!st) return for_deletion(c) ? remove(i, c, p, at) : recycle(c, p, at);
    // Tested before the choice between delete and bin: a link is removed itself in both cases, and
    // its target is not entered.
    if (st->kind == tf::Kind::Link) return remove(i, c, p, at);
    if (!for_deletion(c)) return recycle(c, p, at);
    if (st->kind == tf::Kind::File) return remove(i, c, p, at);
    std::error_code ec;
    const fs::path q = fs::canonical(p, ec);
    if (ec) {
      line_(c.rel + ": no canonicalizable (" + errors::os_error_text(ec.value()) + "); se conserva");
      ++r_.skipped;
      return {};
    }
    // Checks the resolved path against the resolved root, in addition to the walk by descriptor.
    if (!paths::is_within(q, root_path_)) {
      line_(c.rel + ": fuera del worktree (" + q.string() + "); se conserva");
      ++r_.skipped;
      return {};
    }
    // Probes at most once in a pass, just before the first folder is deleted. A threshold of zero
    // turns the probe off.
    if (!probed_ && guard_.throttle_threshold.count() != 0) {
      if (auto probe = run_probe(i, c, p, q); !probe) return probe;
    }
    return remove(i, c, p, at);
  }

  // Success means go on and an error ends the pass. A probe that could not run is reported and
  // does not block the cleaning.
  errors::Result<void> run_probe(std::size_t i, const CleanCandidate& c, const fs::path& p, const fs::path& q) {
    ProbeOutcome o = delete_probe(q, guard_, cancel_);
    // Set before the outcome is read, so a probe that failed is not tried again on the next
    // candidate.
    probed_ = true;
    const auto threshold = static_cast<std::uint64_t>(guard_.throttle_threshold.count());
    const std::string shown = mode_ == PassMode::Whole ? c.rel : q.string();
    std::string slow;
    std::uint64_t v = 0;
    switch (o.kind) {
      case ProbeOutcome::Kind::NotRun:
        line_("sonda de borrado: no se pudo ejecutar (" + o.message + "); se continua");
        return {};
      case ProbeOutcome::Kind::Stopped:
        if (o.stop.kind == DeleteStop::Kind::Cancelled) {
          line_("cancelado por el usuario durante la sonda de borrado: " + kept_line(i, total_ - i));
          return errors::fail(errors::UserAborted{});
        }
        if (o.stop.kind != DeleteStop::Kind::Stalled) {
          line_("sonda de borrado: no se pudo ejecutar (" + display(o.stop) + "); se continua");
          return {};
        }
        slow = fmt::format("sonda de borrado en {}: una entrada tardo {:.1f} s en borrarse (tope de la sonda {} s)",
                           shown, static_cast<double>(o.stop.ms) / 1000.0, kProbeStallTimeout.count());
        v = o.stop.ms;
        break;
      case ProbeOutcome::Kind::Median:
        if (o.ms <= static_cast<double>(threshold)) {
          line_(fmt::format("sonda de borrado: {:.1f} ms/entrada", o.ms));
          return {};
        }
        slow = fmt::format("sonda de borrado en {}: {:.1f} ms/entrada (umbral {} ms)", shown, o.ms, threshold);
        // Rounded up so that the reported figure stays above the limit: 50.2 ms against a
        // threshold of 50 is reported as 51, not 50.
        v = static_cast<std::uint64_t>(std::ceil(o.ms));
        break;
    }
    // The setting decides what a slow disk means: end the pass before this candidate is touched,
    // or warn and carry on.
    if (guard_.stop_if_throttled) {
      line_(slow + "; el borrado esta frenado en este equipo, se detiene la limpieza sin borrar nada de " + c.rel + " (" +
            std::to_string(r_.bytes_freed) + " bytes liberados)");
      return errors::fail(throttled(p, v, guard_));
    }
    line_(slow + "; el borrado esta frenado en este equipo (antivirus): la limpieza sigue igual y puede tardar horas");
    return {};
  }

  // The measured size is only for the opening line. The totals come from what the deletion
  // reports, so a candidate removed halfway adds just the part that went.
  errors::Result<void> remove(std::size_t i, const CleanCandidate& c, const fs::path& p, const Reached& at) {
    const TreeSize size = at.parent ? measure_tree_at(at.parent.get(), at.name) : TreeSize{};
    line_("borrando " + c.rel + " (" + std::to_string(size.bytes) + " bytes)");
    DeleteOutcome o = at.parent ? delete_parallel_at(at.parent.get(), at.name, run_) : DeleteOutcome{};
    r_.files = sat_add(r_.files, o.files);
    r_.dirs = sat_add(r_.dirs, o.dirs);
    r_.bytes_freed = sat_add(r_.bytes_freed, o.bytes);
    // The totals are already updated here, so the stop lines below include the current candidate.
    // A failed deletion lets the pass go on; the other stops end it.
    if (!o.stop) return {};
    const auto threshold = static_cast<std::uint64_t>(guard_.throttle_threshold.count());
    switch (o.stop->kind) {
      case DeleteStop::Kind::Failed:
        ++r_.skipped;
        line_(c.rel + ": no se pudo borrar (" + o.stop->message + "); se conserva");
        return {};
      case DeleteStop::Kind::Cancelled: {
        const bool partial = o.files + o.dirs > 0;
        const std::string half =
            partial ? fmt::format(" ({} a medias: {} bytes, {} archivos)", c.rel, o.bytes, o.files) : std::string();
        // A whole-worktree pass counts an untouched candidate as not handled.
        const std::size_t left = total_ - i - (partial || mode_ == PassMode::Chosen ? 1 : 0);
        line_(fmt::format("cancelado por el usuario: {} bytes liberados y {} bytes en la Papelera en {} candidatos{}, {} "
                          "candidatos conservados",
                          r_.bytes_freed, r_.bytes_recycled, i, half, left));
        return errors::fail(errors::UserAborted{});
      }
      case DeleteStop::Kind::Throttled:
        line_(fmt::format("{}: borrado frenado ({} ms/entrada, umbral {} ms) tras {} entradas; se detiene la limpieza con "
                          "{} bytes liberados",
                          c.rel, o.stop->ms, threshold, run_.entries_counted, r_.bytes_freed));
        return errors::fail(throttled(p, o.stop->ms, guard_));
      case DeleteStop::Kind::Stalled: {
        // Whole units, rounded down: 61500 ms is shown as 61 s.
        const std::uint64_t secs = o.stop->ms / 1000;
        const auto minutes = static_cast<std::uint64_t>(guard_.stall_timeout.count() / 60);
        line_(fmt::format("{0}: una entrada tardo {1} s en borrarse (tope {2} min); se detiene la limpieza; {0} puede "
                          "haber quedado a medio borrar ({3} bytes liberados)",
                          c.rel, secs, minutes, r_.bytes_freed));
        return errors::fail(errors::CleanStalled{.path = p, .took_secs = secs, .stall_timeout_min = minutes});
      }
    }
    return {};
  }

  // A reason found for the volume at the start refuses the item without a try. The size is taken
  // before the move, as afterwards nothing is left under the name to measure.
  errors::Result<void> recycle(const CleanCandidate& c, const fs::path& p, const Reached& at) {
    const TreeSize size = at.parent ? measure_tree_at(at.parent.get(), at.name) : TreeSize{};
    line_("enviando " + c.rel + " a la Papelera (" + std::to_string(size.bytes) + " bytes)");
    std::optional<std::string> reason = bin_state_;
    // Passes the path below the resolved root, since the bin needs the absolute path of the item
    // and w_ may be relative or lead through a link.
    if (!reason && at.parent) reason = send_to_recycle_bin_at(at.parent.get(), at.name, root_path_ / c.rel);
    if (!reason) {
      ++r_.recycled;
      r_.bytes_recycled = sat_add(r_.bytes_recycled, size.bytes);
      return {};
    }
    ++r_.skipped;
    line_(c.rel + ": no se pudo mover a la Papelera (" + *reason + "); se conserva");
    return {};
  }

  const fs::path& w_;
  std::vector<CleanCandidate> kept_;
  const CleanGuard& guard_;
  const LineSink& line_;
  const CancelCheck& cancel_;
  const PassMode mode_;
  std::optional<std::string> bin_state_;
  fs::path root_path_;
  files::Fd root_;
  dev_t root_dev_ = 0;
  DeleteRun run_;
  WorktreeCleanResult r_;
  std::size_t total_ = 0;
  bool probed_ = false;
  std::string current_rel_;
};

}  // namespace

nlohmann::ordered_json to_json(const WorktreeCleanResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  append_counts(j, r);
  return j;
}

std::string progress_line(std::string_view rel, std::uint64_t entries, std::uint64_t bytes, double avg_ms) {
  // A megabyte is 1048576 bytes here, so 1572864 bytes print as 1.5 MB.
  return fmt::format("{}: {} entradas, {:.1f} MB, {:.1f} ms/entrada", rel, entries,
                     static_cast<double>(bytes) / 1048576.0, avg_ms);
}


errors::Result<WorktreeCleanResult> clean_kept_candidates(const fs::path& worktree, const std::vector<CleanCandidate>& kept,
                                                          const CleanGuard& guard, const LineSink& line,
                                                          const CancelCheck& cancel, PassMode mode) {
  return WorktreeRun(worktree, kept, guard, line, cancel, mode).go();
}

// Names the first eight and counts the rest: ten excluded candidates give eight names and " y 2
// mas". None at all gives no line.
std::optional<std::string> local_exclude_line(const std::vector<CleanCandidate>& candidates, std::string_view what) {
  std::string names;
  std::size_t k = 0;
  for (const auto& c : candidates) {
    if (!c.local_exclude) continue;
    if (k < 8) names += (k ? ", " : "") + c.rel;
    ++k;
  }
  if (k == 0) return std::nullopt;
  std::string line = std::to_string(k) + " " + std::string(what) + " por reglas locales, se conservan: " + names;
  if (k > 8) line += " y " + std::to_string(k - 8) + " mas";
  return line;
}

// An error other than CleanThrottled is worded as a stall, so this fits only the two stops of the
// guard.
std::string guard_stop_line(const errors::CoreError& stop, const CleanGuard& guard, std::string_view of,
                            std::uint64_t bytes_freed, std::uint64_t done, std::string_view units) {
  const std::string_view reason = stop.is<errors::CleanThrottled>()
                                      ? "borrado frenado en este equipo"
                                      : "borrado estancado: un archivo supero el tope; el candidato en curso puede "
                                        "haber quedado a medio borrar";
  return fmt::format("{}; se detiene la limpieza {} ({} bytes liberados en {} {}) (modo {}, tope {} min)", reason, of,
                     bytes_freed, done, units, guard.stop_if_throttled ? "detener si esta frenado" : "seguir igual",
                     guard.stall_timeout.count() / 60);
}

// `only` is a filter over candidates collected now, not a list of paths to delete: a name that is
// no longer a candidate is dropped without a message.
errors::Result<WorktreeCleanResult> clean_worktree(const fs::path& repo, const fs::path& worktree,
                                                   const std::vector<std::string>& only, bool force, const LineSink& line,
                                                   const CancelCheck& cancel) {
  auto settings = state::load_app_state();
  if (!settings) return errors::fail(std::move(settings.error()));
  const CleanGuard guard = guard_from_settings(*settings, force);
  line(guard.log_line);
  auto w = listing::ensure_worktree_of_repo(repo, worktree);
  if (!w) return errors::fail(std::move(w.error()));
  auto candidates = collect_candidates(*w);
  if (!candidates) return errors::fail(std::move(candidates.error()));
  const std::unordered_set<std::string> wanted(only.begin(), only.end());
  std::vector<CleanCandidate> kept;
  // Keeps the order of collection, and a name repeated in `only` has no effect.
  for (auto& c : *candidates)
    if (wanted.contains(c.rel)) kept.push_back(std::move(c));
  return clean_kept_candidates(*w, kept, guard, line, cancel);
}

}  // namespace clean
