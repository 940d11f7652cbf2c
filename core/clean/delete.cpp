/*
 * Deletes a file, a link or a whole folder tree below an open parent descriptor, while timing the
 * removals so that a stalled or throttled disk can stop the run. A tree is walked with an explicit
 * stack: a folder's leaves go first, in batches that worker threads may help with, then its
 * subfolders one by one, then the folder itself. Threads only unlink and record; the calling
 * thread alone judges times, counts and reports progress, so the mutable state in DeleteRun needs
 * no lock. A cancel or a time verdict ends the walk, while an ordinary failure is remembered and
 * the walk goes on.
 */
#include "core/clean/delete.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/clean/descriptor_stack.h"
#include "core/clean/measure.h"
#include "core/errors.h"

namespace clean {
namespace {

namespace tf = platform::tree_fs;
using std::chrono::milliseconds;

constexpr std::string_view kModeForced = "'Limpiar igual' a pedido del usuario";

double ms_of(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::uint64_t whole_ms(Duration d) {
  const auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// POSIX lets rmdir report a folder that still has content with either of these codes.
bool is_not_empty(int e) { return e == ENOTEMPTY || e == EEXIST; }

// What happened to one entry. An error of 0 means it is gone, whether this code removed it or
// something else did. There is one duration per attempt, kept for judge() because a worker must
// not touch the totals of the run.
struct Attempts {
  int error = 0;
  std::vector<Duration> durations;
};

// Works on the opened folder rather than on its path. Returns 0 or an errno, as the other helpers
// here do.
int clear_folder_read_only(int dir_fd, std::string_view name) {
  auto fd = tf::open_folder_at(dir_fd, name);
  return fd ? tf::make_writable(fd->get()) : fd.error();
}

int attempt(int dir_fd, std::string_view name, tf::Kind kind) {
  switch (kind) {
    case tf::Kind::File: return tf::unlink_at(dir_fd, name, false);
    case tf::Kind::Folder: return tf::unlink_at(dir_fd, name, true);
    case tf::Kind::Link:
      // A link is tried as a folder first and then as a file. The first error is dropped, so the
      // result is that of the second call.
      if (tf::unlink_at(dir_fd, name, true) == 0) return 0;
      return tf::unlink_at(dir_fd, name, false);
  }
  return EINVAL;
}

// One entry: the first attempt, and a second one after the read-only mark is cleared. A file's own
// mode never blocks its removal here; a folder without owner write permission is read-only.
Attempts unlink_entry(int dir_fd, std::string_view name, tf::Kind kind, bool read_only, const DeleteRun& run) {
  Attempts out;
  // Remembers a successful clearing so that the mark is not cleared again after the first attempt
  // fails.
  bool cleared = false;
  if (kind == tf::Kind::Folder && read_only) cleared = clear_folder_read_only(dir_fd, name) == 0;
  for (int n = 0; n < 2; ++n) {
    const auto t0 = run.now();
    const int err = attempt(dir_fd, name, kind);
    out.durations.push_back(run.now() - t0);
    if (err == 0) return out;
    // The entry is looked up again after a failure, because another process may have removed it in
    // between. That is the wanted result, so the error stays 0.
    auto again = tf::stat_at(dir_fd, name, 0);
    if (!again) return out;  // gone meanwhile
    // No second attempt for a link, which has already been tried both ways, nor for a folder with
    // content, which a changed mode would not empty. Other entries give up after the second
    // attempt.
    if (kind == tf::Kind::Link || n == 1 || is_not_empty(err)) {
      out.error = err;
      return out;
    }
    if (!cleared && again->kind == tf::Kind::Folder) cleared = clear_folder_read_only(dir_fd, name) == 0;
  }
  return out;
}

// The judged result of one entry. An entry that vanished by itself is done() as well and is
// counted like a removed one.
struct Removal {
  std::optional<DeleteStop> verdict;  // throttled or stalled
  int error = 0;
  bool done() const { return !verdict && error == 0; }
};

// Feeds the durations to the time guard in order and stops at the first verdict. A verdict wins
// over the result of the removal, so an entry that was removed too slowly still stops the run.
Removal judge(Attempts a, std::uint64_t size, DeleteRun& run) {
  for (Duration d : a.durations)
    if (auto v = run.check_entry_time(d, size)) return Removal{std::move(v), 0};
  return Removal{std::nullopt, a.error};
}

// Removes and judges in one go, for the calling thread. Leaves in batches go through
// unlink_entry() and judge() separately, because judge() changes the run.
Removal remove_checked(int dir_fd, std::string_view name, tf::Kind kind, bool read_only, std::uint64_t size,
                       DeleteRun& run) {
  return judge(unlink_entry(dir_fd, name, kind, read_only, run), size, run);
}

std::string join_rel(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

struct Record {
  // Position in the leaf list, by which the records of several threads are put back in order.
  std::size_t index = 0;
  Attempts attempts;
};

struct FrameData {
  std::string name;  // in its parent
  std::string rel;   // relative to the candidate ("" for the candidate itself)
  // The raw listing. The first visit splits it into leaves, which are deleted at once, and
  // subfolders, which wait for later steps.
  std::vector<tf::Entry> entries;
  std::vector<tf::Entry> subfolders;
  std::uint32_t retries = 0;
  // Set when something below could not be removed. The folder is then left alone and the mark
  // passes to its parent.
  bool failed = false;
  // Set again when the folder turns out to have new content, which sends it through the same steps
  // once more.
  bool first_visit = true;
};

// How long one removal of the calling thread may take before the workers are called in on its
// batch. Fast removals stay on the calling thread: a woken worker would start after the batch is
// gone, and removals in one folder queue on its lock anyway. Slow ones (an on-access scanner, a busy
// disk) get every worker.
constexpr Duration kHelpAfter = milliseconds(1);

// The workers of one deletion, started at its first batch that may need them and joined when it
// ends, with a watcher that calls them in once a batch has taken no new leaf for kHelpAfter. A
// worker joins a batch only while it is open; closing it waits until every worker that joined has
// left it.
class LeafPool {
 public:
  using Batch = std::function<void(std::vector<Record>&)>;

  // The extra thread is the watcher. Threads start in the body and not in the initializer list
  // because they use members declared after threads_, which must be initialized by then.
  explicit LeafPool(std::size_t workers) : records_(workers) {
    threads_.reserve(workers + 1);
    for (std::size_t t = 0; t < workers; ++t) threads_.emplace_back([this, t] { work(t); });
    threads_.emplace_back([this] { watch(); });
  }
  ~LeafPool() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    // Workers sleep on wake_ and the watcher on tick_, so both need a signal before the joins can
    // finish.
    wake_.notify_all();
    tick_.notify_all();
    for (auto& th : threads_) th.join();
  }

  // Opens `batch` to the workers; `taken` counts the leaves taken from it. Both stay alive until
  // close().
  void open(const Batch& batch, const std::atomic<std::size_t>& taken) {
    {
      std::lock_guard lk(mu_);
      batch_ = &batch;
      taken_ = &taken;
      // The previous close() moved these lists away, so they are cleared to start from a known
      // state.
      for (auto& r : records_) r.clear();
      open_ = true;
      called_ = false;
      // Tells this batch from the last one, for workers that have already served and for the
      // watcher's timer.
      ++generation_;
    }
    tick_.notify_one();
  }

  // Ends the open batch once every worker has left it; appends their records to `records`. False
  // when a worker faulted.
  bool close(std::vector<std::vector<Record>>& records) {
    std::unique_lock lk(mu_);
    // Closed before waiting, so no further worker can join while the present ones finish. After
    // the wait no thread holds the batch pointer, and the caller may let its locals go.
    open_ = false;
    left_.wait(lk, [this] { return active_ == 0; });
    batch_ = nullptr;
    for (auto& r : records_) records.push_back(std::move(r));
    // The fault mark is reset here so that it speaks for one batch and not for the next.
    const bool ok = !faulted_;
    faulted_ = false;
    return ok;
  }

 private:
  void watch() {
    std::uint64_t watched = 0;
    std::size_t taken = 0;
    SteadyClock::time_point since{};
    std::unique_lock lk(mu_);
    while (!stop_) {
      // Between batches, and once the workers are called in, the watcher sleeps until the next one.
      if (!open_ || called_) {
        tick_.wait(lk, [this] { return stop_ || (open_ && !called_); });
        continue;
      }
      // Sleeps half of kHelpAfter, 0.5 ms, between looks, so help is called roughly 1 to 1.5 ms
      // after the last leaf was taken. An early wakeup merely adds a look.
      tick_.wait_for(lk, kHelpAfter / 2);
      // The lock was released during the wait, so the batch may have closed, and taken_ may be
      // read only while one is open.
      if (!open_ || called_) continue;
      // Relaxed is enough: the number decides when to call for help and guards no other data.
      const std::size_t now_taken = taken_->load(std::memory_order_relaxed);
      const auto now = SteadyClock::now();
      // The generation is compared too, because a new batch can show the same count as the last
      // one and would otherwise inherit its waiting time.
      if (watched != generation_ || now_taken != taken) {
        watched = generation_;
        taken = now_taken;
        since = now;
      } else if (now - since >= kHelpAfter) {
        called_ = true;
        wake_.notify_all();
      }
    }
  }

  void work(std::size_t t) {
    std::uint64_t seen = 0;
    for (;;) {
      const Batch* batch = nullptr;
      {
        std::unique_lock lk(mu_);
        // Without the generation test, a worker that finds the batch used up would join it again
        // and again until the caller closes it.
        wake_.wait(lk, [&] { return stop_ || (open_ && called_ && generation_ != seen); });
        if (stop_) return;
        seen = generation_;
        batch = batch_;
        // Counted under the same lock that close() takes, so close() either sees this worker or
        // has already shut the batch to it.
        ++active_;
      }
      bool faulted = false;
      try {
        (*batch)(records_[t]);
      } catch (...) {
        faulted = true;
      }
      std::lock_guard lk(mu_);
      faulted_ = faulted_ || faulted;
      // The last worker to leave wakes close(), the one place that waits on left_.
      if (--active_ == 0) left_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, left_, tick_;
  const Batch* batch_ = nullptr;
  const std::atomic<std::size_t>* taken_ = nullptr;
  // One list per worker, so workers write without a lock. The caller reads them after the last one
  // has left.
  std::vector<std::vector<Record>> records_;
  std::vector<std::thread> threads_;
  std::size_t active_ = 0;
  std::uint64_t generation_ = 0;
  bool open_ = false;
  bool called_ = false;
  bool stop_ = false;
  bool faulted_ = false;
};

// One deletion from start to end. It borrows the base descriptor and the run, which must both
// outlive it.
class Deletion {
 public:
  Deletion(int base_fd, std::string_view name, DeleteRun& run) : base_fd_(base_fd), name_(name), run_(run) {}

  DeleteOutcome go() {
    auto st = tf::stat_at(base_fd_, name_, 0);
    // A name that cannot be looked up gives an empty outcome without a stop: there is nothing to
    // delete.
    if (!st) return out_;
    run_.arm();
    if (st->kind != tf::Kind::Folder) return single(*st);
    tree(*st);
    // Remembered failures count only if the candidate is still there at the end; one that
    // disappeared in the meantime is a success. A stop already set, such as a cancel, is not
    // overwritten.
    if (!out_.stop && last_failure_ && tf::stat_at(base_fd_, name_, 0))
      out_.stop = DeleteStop{DeleteStop::Kind::Failed, 0, *last_failure_};
    return out_;
  }

 private:
  // Tries a lone file or link up to three times, with pauses of 50 ms and then 100 ms. There is no
  // pause after the last try. A time verdict ends it at once, without another try.
  DeleteOutcome single(const tf::Entry& e) {
    int last = 0;
    for (int n = 0; n < 3; ++n) {
      Removal r = remove_checked(base_fd_, name_, e.kind, e.read_only, e.kind == tf::Kind::File ? e.size : 0, run_);
      if (r.verdict) {
        out_.stop = std::move(r.verdict);
        return out_;
      }
      if (r.done()) {
        count(e);
        return out_;
      }
      last = r.error;
      if (n < 2 && !sleep_cancellable(run_, milliseconds(n == 0 ? 50 : 100))) {
        cancel();
        return out_;
      }
    }
    out_.stop = DeleteStop{DeleteStop::Kind::Failed, 0, failure_text("", last)};
    return out_;
  }

  // Keeps the latest failure; an earlier one is replaced.
  void record(const std::string& rel, int err) { last_failure_ = failure_text(rel, err); }
  void cancel() { out_.stop = DeleteStop{DeleteStop::Kind::Cancelled, 0, {}}; }

  void count(const tf::Entry& e) {
    if (e.kind == tf::Kind::File) {
      out_.files = sat_add(out_.files, 1);
      out_.bytes = sat_add(out_.bytes, e.size);
    } else {
      out_.dirs = sat_add(out_.dirs, 1);
    }
    run_.tick(sat_add(out_.files, out_.dirs), out_.bytes);
  }

  // Opens the folder entry `e` of `dir_fd` and lists it; 0 or the errno.
  static int open_frame(int dir_fd, const tf::Entry& e, files::Fd& fd_out, std::vector<tf::Entry>& entries) {
    auto fd = tf::open_folder_at(dir_fd, e.name);
    if (!fd) return fd.error();
    auto self = tf::stat_fd(fd->get());
    if (!self) return self.error();
    // The opened descriptor is compared with the entry as it was listed, so a folder put in its
    // place since then is not emptied by mistake. The caller looks at it again on ESTALE.
    if (self->dev != e.dev || self->ino != e.ino) return ESTALE;  // replaced since it was read
    // The result is not checked: if the folder stays read-only, removing its content fails and is
    // reported there.
    if (e.read_only) tf::make_writable(fd->get());
    auto listed = tf::list_folder(fd->get());
    if (!listed) return listed.error();
    // The output arguments are set after the last check, so on an error the caller's descriptor
    // and list are unchanged.
    entries = std::move(*listed);
    fd_out = std::move(*fd);
    return 0;
  }

  void tree(tf::Entry root) {
    root.name = name_;
    files::Fd fd;
    FrameData data{.name = name_};
    if (int err = open_frame(base_fd_, root, fd, data.entries)) {
      if (err != ENOENT) record("", err);
      return;
    }
    stack_.push(std::move(fd), root.dev, root.ino, std::move(data));
    // Shared by the whole tree, for folders that refuse removal although they list as empty. With
    // naps of 50 ms it lasts for 20 of them.
    budget_ = milliseconds(1000);
    while (!stack_.empty() && !out_.stop) step();
  }

  // The candidate itself has no parent frame, hence the size test.
  void mark_parent_failed() {
    if (stack_.size() >= 2) stack_.at(stack_.size() - 2).extra.failed = true;
  }

  void pop_top() {
    if (int err = stack_.pop()) abandon(err);
  }

  // An ancestor can no longer be reached as the folder it was: nothing more is touched.
  void abandon(int err) {
    record("", err);
    while (!stack_.empty()) stack_.pop();
  }

  // Does one piece of work for the top folder and returns, so the loop in tree() sees a stop or a
  // new top between pieces. A folder moves from its leaves to its subfolders, one per call, and
  // then to its own removal.
  void step() {
    auto& top = stack_.top();
    FrameData& f = top.extra;
    if (f.first_visit) {
      f.first_visit = false;
      std::vector<tf::Entry> leaves;
      f.subfolders.clear();
      // Links are sorted with the leaves, so the walk removes them and does not descend through
      // them.
      for (auto& en : f.entries) (en.kind == tf::Kind::Folder ? f.subfolders : leaves).push_back(std::move(en));
      f.entries.clear();
      delete_leaves(top.fd.get(), f, leaves);
      return;
    }
    if (!f.subfolders.empty()) return visit_subfolder(top);
    // Something inside could not be removed, so trying the folder itself would only add a second
    // error.
    if (f.failed) {
      mark_parent_failed();
      return pop_top();
    }
    remove_top_folder();
  }

  void visit_subfolder(DescriptorStack<FrameData>::Frame& top) {
    FrameData& f = top.extra;
    // Taken off the list before it is opened, so a subfolder that fails is not tried forever.
    tf::Entry sub = std::move(f.subfolders.back());
    f.subfolders.pop_back();
    if (run_.cancelled()) return cancel();
    const std::string rel = join_rel(f.rel, sub.name);
    files::Fd fd;
    FrameData data{.name = sub.name, .rel = rel};
    const int err = open_frame(top.fd.get(), sub, fd, data.entries);
    if (err == 0) return stack_.push(std::move(fd), sub.dev, sub.ino, std::move(data));
    if (err == ENOENT) return;
    // These codes mean that the name now leads to something else: a file, a link or another
    // folder.
    if (err == ENOTDIR || err == ELOOP || err == ESTALE) {
      // No longer that folder: removed as the leaf it now is.
      auto now = tf::stat_at(top.fd.get(), sub.name, top.dev);
      if (!now) return;
      if (now->kind == tf::Kind::Folder) {
        // It is a folder again, but a different one. Queued with its fresh identity, it passes the
        // check in open_frame() on the next step.
        f.subfolders.push_back(std::move(*now));
        return;
      }
      Removal r = remove_checked(top.fd.get(), sub.name, now->kind, false, now->size, run_);
      if (r.verdict) {
        out_.stop = std::move(r.verdict);
      } else if (r.error) {
        record(rel, r.error);
        f.failed = true;
      } else {
        count(*now);
      }
      return;
    }
    record(rel, err);
    f.failed = true;
  }

  void remove_top_folder() {
    // The parent's descriptor is needed to remove the top by name, so it is made available before
    // any reference into the stack is taken.
    if (int err = stack_.reopen_below_top()) return abandon(err);
    auto& top = stack_.top();
    FrameData& f = top.extra;
    const int parent_fd = stack_.size() >= 2 ? stack_.at(stack_.size() - 2).fd.get() : base_fd_;
    // Passed as not read-only because open_frame() has already made the folder writable if it was
    // marked.
    Removal r = remove_checked(parent_fd, f.name, tf::Kind::Folder, false, 0, run_);
    if (r.verdict) {
      out_.stop = std::move(r.verdict);
      return;
    }
    if (r.done()) {
      count(tf::Entry{.kind = tf::Kind::Folder});
      return pop_top();
    }
    // Either new content appeared during the run or the system has not yet let go of the old. A
    // fresh listing tells the two apart.
    if (is_not_empty(r.error)) {
      auto listed = tf::list_folder(top.fd.get());
      if (listed && !listed->empty()) {
        // Up to three new rounds, with retries at 0, 1 and 2. If the folder is still filled after
        // the third, the failure is recorded, so a process that keeps writing cannot hold the run
        // forever.
        if (f.retries <= 2) {
          ++f.retries;
          f.entries = std::move(*listed);
          f.first_visit = true;
          return;
        }
      } else if (listed && budget_ > Duration::zero()) {
        // Lists as empty but cannot be removed yet: wait a little, at the expense of the shared
        // budget. Once that is spent, this becomes an ordinary failure.
        const Duration nap = std::min<Duration>(budget_, milliseconds(50));
        if (!sleep_cancellable(run_, nap)) return cancel();
        budget_ -= nap;
        return;  // the removal is tried again
      }
    }
    // The folder went away between the calls, so the parent is not marked as failed.
    if (r.error == ENOENT) return pop_top();
    record(f.rel, r.error);
    mark_parent_failed();
    pop_top();
  }

  void delete_leaves(int dir_fd, FrameData& f, const std::vector<tf::Entry>& leaves);

  int base_fd_;
  std::string name_;
  DeleteRun& run_;
  DeleteOutcome out_;
  std::optional<std::string> last_failure_;
  DescriptorStack<FrameData> stack_;
  Duration budget_{0};
  // Created by the first batch that can use more than one thread. As the last member it is
  // destroyed first, so its threads are joined while the rest still exists.
  std::unique_ptr<LeafPool> pool_;
};

// The worker routine: takes leaf indexes from the shared counter until the batch is used up or the
// run is cancelled.
void unlink_leaves(int dir_fd, const std::vector<tf::Entry>& leaves, std::size_t begin, std::size_t end,
                   std::atomic<std::size_t>& next, const DeleteRun& run, std::vector<Record>& records) {
  for (;;) {
    // Asked before an index is taken, so an index that was taken leaves a record unless the thread
    // faults. delete_leaves() relies on this to recognise a cancel.
    if (run.cancelled()) return;
    // fetch_add hands out each position once. Threads may push the counter past the end, which the
    // next line catches.
    const std::size_t i = begin + next.fetch_add(1);
    if (i >= end) return;
    const tf::Entry& e = leaves[i];
    records.push_back(Record{i, unlink_entry(dir_fd, e.name, e.kind, e.read_only, run)});
  }
}

void Deletion::delete_leaves(int dir_fd, FrameData& f, const std::vector<tf::Entry>& leaves) {
  const std::uint32_t workers = std::max<std::uint32_t>(run_.guard.parallel_deletes, 1);
  std::size_t pos = 0;
  while (pos < leaves.size()) {
    if (run_.cancelled()) return cancel();
    const std::size_t left = leaves.size() - pos;
    // With parallel_deletes at 4 a batch holds 32 leaves, so 100 leaves go as 32, 32, 32 and 4.
    // Below 2 they go one at a time, and each is judged before the next is touched.
    const std::size_t batch = run_.guard.parallel_deletes < 2 ? 1 : std::min<std::size_t>(8 * std::size_t{workers}, left);
    const std::size_t threads = std::min<std::size_t>(workers, batch);
    std::atomic<std::size_t> next{0};
    std::vector<std::vector<Record>> per_thread(1);
    if (threads == 1) {
      unlink_leaves(dir_fd, leaves, pos, pos + batch, next, run_, per_thread[0]);
    } else {
      const std::size_t begin = pos, end = pos + batch;
      const LeafPool::Batch theirs = [&, begin, end](std::vector<Record>& out) {
        unlink_leaves(dir_fd, leaves, begin, end, next, run_, out);
      };
      // One fewer than the setting, because the calling thread takes leaves as well.
      if (!pool_) pool_ = std::make_unique<LeafPool>(workers - 1);
      pool_->open(theirs, next);
      bool ok = true;
      try {
        unlink_leaves(dir_fd, leaves, begin, end, next, run_, per_thread[0]);
      } catch (...) {
        ok = false;
      }
      // close() stands on the left so that it runs even when ok is already false.
      ok = pool_->close(per_thread) && ok;
      if (!ok) throw std::runtime_error("worker de unlink_leaves en panico");
    }
    std::vector<Record> records;
    for (auto& v : per_thread) std::move(v.begin(), v.end(), std::back_inserter(records));
    // Threads finish in any order. Sorting makes the moving average, the counts and the last
    // failure follow the order of the listing.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.index < b.index; });
    for (auto& rec : records) {
      const tf::Entry& e = leaves[rec.index];
      Removal r = judge(std::move(rec.attempts), e.kind == tf::Kind::File ? e.size : 0, run_);
      if (r.verdict) {
        out_.stop = std::move(r.verdict);
        return;
      }
      if (r.error) {
        // One stubborn leaf does not end the batch; it keeps this folder, and through it the
        // parents, from being removed.
        f.failed = true;
        record(join_rel(f.rel, e.name), r.error);
        continue;
      }
      count(e);
    }
    // Fewer records than leaves means that a thread saw the cancel and stopped taking them. What
    // was removed before that has been counted above.
    if (records.size() < batch) return cancel();
    pos += batch;
  }
}

}  // namespace

// Turns the stored settings into limits that can be used as they are: 0 becomes 1 for both the
// minutes and the thread count, and larger values are cut to their maximum. Force switches off the
// throttle stop, while the stall limit stays in place.
CleanGuard guard_from_settings(const state::AppState& state, bool force) {
  CleanGuard g;
  const std::uint32_t minutes =
      state.clean_stall_timeout_min == 0 ? 1 : std::min(state.clean_stall_timeout_min, kMaxStallMinutes);
  // Widened to 64 bits before the multiplication, so the seconds cannot overflow 32 bits.
  g.stall_timeout = std::chrono::seconds(std::uint64_t{minutes} * 60);
  g.parallel_deletes = state.clean_parallel_deletes == 0 ? 1 : std::min(state.clean_parallel_deletes, kMaxParallelDeletes);
  g.stop_if_throttled = !force && state.clean_guard_mode == state::CleanGuardMode::StopIfThrottled;
  std::string mode;
  if (force) mode = kModeForced;
  else if (g.stop_if_throttled) mode = "detener si esta frenado (umbral " + std::to_string(g.throttle_threshold.count()) + " ms/entrada)";
  else mode = "seguir igual (la sonda solo informa)";
  g.log_line = "limpieza: modo " + mode + "; tope de estancamiento " + std::to_string(minutes) + " min; " +
               std::to_string(g.parallel_deletes) +
               " borrados en paralelo. Si el borrado esta frenado puede tardar horas y las operaciones sobre este "
               "repo esperan";
  return g;
}

std::string display(const DeleteStop& stop) {
  switch (stop.kind) {
    case DeleteStop::Kind::Cancelled: return "cancelado";
    case DeleteStop::Kind::Throttled: return "borrado frenado (" + std::to_string(stop.ms) + " ms/entrada)";
    case DeleteStop::Kind::Stalled: return "borrado estancado (" + std::to_string(stop.ms) + " ms en una entrada)";
    case DeleteStop::Kind::Failed: return stop.message;
  }
  return stop.message;
}

std::mutex g_clock_mu;
std::function<SteadyClock::time_point()> g_test_clock;
// Lets now() skip the mutex when no test clock is set, which matters because now() runs twice per
// removal attempt.
std::atomic<bool> g_test_clock_set{false};

void set_clock_for_tests(std::function<SteadyClock::time_point()> clock) {
  std::lock_guard lk(g_clock_mu);
  g_test_clock = std::move(clock);
  g_test_clock_set = static_cast<bool>(g_test_clock);
}

// The run's own clock comes first, then the test clock, then the real one. Workers call this at
// the same time, so a clock that is supplied must bear calls from several threads.
SteadyClock::time_point DeleteRun::now() const {
  if (clock) return clock();
  if (g_test_clock_set.load(std::memory_order_relaxed)) {
    std::function<SteadyClock::time_point()> c;
    {
      std::lock_guard lk(g_clock_mu);
      // Copied under the lock and called outside it, so a slow clock does not hold up the others.
      // It may have been cleared since the flag was read, hence the test that follows.
      c = g_test_clock;
    }
    if (c) return c();
  }
  return SteadyClock::now();
}

// Must run before the first tick(). Without a configured interval the spacing stays zero, and
// tick() then reports on every entry.
void DeleteRun::arm() {
  progress_interval = guard.progress_interval ? Duration(*guard.progress_interval) : Duration::zero();
  progress_deadline = now() + progress_interval;
}

void DeleteRun::tick(std::uint64_t entries, std::uint64_t bytes) {
  // Raised before the division below, so the average never divides by zero.
  entries_counted = sat_add(entries_counted, 1);
  const auto t = now();
  if (guard.progress_interval && t < progress_deadline) return;
  if (progress) progress(entries, bytes, ms_of(measured) / static_cast<double>(entries_counted));
  // The gap doubles up to 30 seconds: starting from 1 second, the reports come about 1, 2, 4, 8,
  // 16 and then 30 seconds apart.
  progress_interval = std::min<Duration>(progress_interval * 2, std::chrono::seconds(30));
  progress_deadline = t + progress_interval;
}

// Adds one attempt to the timing totals and says whether the run must stop. The stall limit
// applies to entries of any size, and a value of zero turns it off.
std::optional<DeleteStop> DeleteRun::check_entry_time(Duration d, std::uint64_t size) {
  if (guard.stall_timeout != Duration::zero() && d > guard.stall_timeout)
    return DeleteStop{DeleteStop::Kind::Stalled, whole_ms(d), {}};
  // Large files are slow for a good reason, so they stay out of both the total and the average.
  if (size > kLargeEntryBytes) return std::nullopt;
  measured += d;
  if (!guard.stop_if_throttled) return std::nullopt;
  // A moving average in which each attempt weighs 1/64. Starting from 0, one attempt of 640 ms
  // lifts it to 10 ms, so a single slow entry hardly shows, while a steady 100 ms brings it to
  // about 63 ms after 64 attempts.
  average_ms += (ms_of(d) - average_ms) / 64.0;
  // The minimum number of counted entries keeps the first few removals from stopping a run.
  if (guard.throttle_threshold != Duration::zero() && entries_counted >= guard.throttle_min_entries &&
      average_ms > static_cast<double>(guard.throttle_threshold.count())) {
    const double up = std::ceil(average_ms);
    // Converting a double that does not fit into 64 bits is undefined behaviour, so such a value
    // is capped first. Rounding up means that an average of 100.2 is shown as 101.
    const std::uint64_t ms = up >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(up);
    return DeleteStop{DeleteStop::Kind::Throttled, ms, {}};
  }
  return std::nullopt;
}

// Sleeps in slices of at most 20 ms, so 50 ms becomes 20, 20 and 10, and a cancel is noticed soon.
// Returns false if the run was cancelled, also when that happens during the last slice.
bool sleep_cancellable(const DeleteRun& run, Duration d) {
  while (d > Duration::zero()) {
    if (run.cancelled()) return false;
    const Duration slice = std::min<Duration>(d, milliseconds(20));
    std::this_thread::sleep_for(slice);
    d -= slice;
  }
  return !run.cancelled();
}

// For a caller that walks entries itself. It judges the time but neither counts the entry nor
// reports progress, and an entry that is already gone is no error.
std::optional<DeleteStop> remove_entry_checked(int dir_fd, std::string_view name, tf::Kind kind, bool read_only,
                                               std::uint64_t size, DeleteRun& run) {
  Removal r = remove_checked(dir_fd, name, kind, read_only, size, run);
  if (r.verdict) return r.verdict;
  if (r.error) return DeleteStop{DeleteStop::Kind::Failed, 0, errors::os_error_text(r.error)};
  return std::nullopt;
}

DeleteOutcome delete_parallel_at(int dir_fd, std::string_view name, DeleteRun& run) {
  // The name has to be a single entry of dir_fd; anything else is refused before the disk is
  // touched.
  if (!tf::is_entry_name(name)) return DeleteOutcome{0, 0, 0, DeleteStop{DeleteStop::Kind::Failed, 0, failure_text("", EINVAL)}};
  return Deletion(dir_fd, name, run).go();
}

DeleteOutcome delete_parallel(const std::filesystem::path& path, DeleteRun& run) {
  // A bare name such as "build" has an empty parent, which here means the current folder.
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  auto fd = tf::open_folder(parent.string());
  if (!fd) {
    // Without the parent the target cannot exist either, so this counts as nothing to delete.
    if (fd.error() == ENOENT) return {};
    return DeleteOutcome{0, 0, 0, DeleteStop{DeleteStop::Kind::Failed, 0, failure_text("", fd.error())}};
  }
  return delete_parallel_at(fd->get(), path.filename().string(), run);
}

// An empty rel stands for the candidate itself and gives the bare system message; otherwise the
// path and a colon come first.
std::string failure_text(std::string_view rel, int errnum) {
  const std::string err = errors::os_error_text(errnum);
  return rel.empty() ? err : std::string(rel) + ": " + err;
}

}  // namespace clean
