// The host's hot paths: the task event history under a long-running task, the catch-up page of a full
// history, and logging from many threads while the log writer cannot write (a stalled disk).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "desktop/host/logging.h"
#include "desktop/tasks/task_json.h"
#include "desktop/tasks/task_manager.h"

namespace {

struct NullSink : tasks::EventSink {
  void task_event(const tasks::TaskEvent&) override {}
  void task_update(const tasks::TaskInfo&) override {}
  void request_policy_reconcile() override {}
};

// A progress payload as a generic value, the form the store keeps (keys in ascending order).
nlohmann::json progress(int i) {
  return nlohmann::json{{"type", "git_progress"}, {"line", "Receiving objects:  42% (4200/10000), 1.2 MiB"}, {"n", i}};
}
// The same payload built "type" first in an ordered value, as the clean, pull and apply events are.
nlohmann::ordered_json progress_ordered(int i) {
  return nlohmann::ordered_json{
      {"type", "git_progress"}, {"line", "Receiving objects:  42% (4200/10000), 1.2 MiB"}, {"n", i}};
}

// 100,000 progress events on one task: the history stays at 2,000 and drops are counted.
template <class Json, Json (*Make)(int)>
void push_events_100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto tm = tasks::TaskManager::create(std::make_shared<NullSink>());
    auto h = tm->create_task(tasks::kind::CloneRepo{.url = "https://example.invalid/r.git", .name = {}}, true);
    std::vector<Json> payloads;
    payloads.reserve(100000);
    for (int i = 0; i < 100000; ++i) payloads.push_back(Make(i));
    state.ResumeTiming();
    for (auto& p : payloads) h.push_event(std::move(p));
    state.PauseTiming();
    benchmark::DoNotOptimize(tm->snapshot(h.id())->dropped_events);
    h.finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
void BM_PushEvent100k(benchmark::State& state) { push_events_100k<nlohmann::json, progress>(state); }
BENCHMARK(BM_PushEvent100k)->Unit(benchmark::kMillisecond);
// The ordered payload is copied into the generic store on the way in.
void BM_PushEvent100kOrderedPayload(benchmark::State& state) {
  push_events_100k<nlohmann::ordered_json, progress_ordered>(state);
}
BENCHMARK(BM_PushEvent100kOrderedPayload)->Unit(benchmark::kMillisecond);

// get_task_events from 0 on a full history: the page copied under the lock and written as JSON.
void BM_GetTaskEventsFull(benchmark::State& state) {
  auto tm = tasks::TaskManager::create(std::make_shared<NullSink>());
  auto h = tm->create_task(tasks::kind::CloneRepo{.url = "https://example.invalid/r.git", .name = {}}, true);
  for (int i = 0; i < 5000; ++i) h.push_event(progress(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = tm->events_after(h.id(), 0);
    std::string text;
    (void)tasks::write_event_page(text, page);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["events"] = static_cast<double>(tm->events_after(h.id(), 0).events.size());
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  h.finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
}
BENCHMARK(BM_GetTaskEventsFull)->Unit(benchmark::kMicrosecond);

// 8 threads log 50,000 lines each while the writer is stuck on a pipe nobody reads: no call may
// wait for it, and lines beyond the 128,000-line queue are dropped.
void BM_Logging8ThreadsWriterStalled(benchmark::State& state) {
  constexpr int kThreads = 8, kLines = 50000;
  std::uint64_t dropped = 0;
  double worst_call_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    auto writer = app::LogFileWriter::adopt(fds[1]);
    logging::install({.filter = logging::Filter::fallback(), .console = false, .file = writer});
    std::atomic<long> worst_ns{0};
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &worst_ns] {
        long local_worst = 0;
        for (int i = 0; i < kLines; ++i) {
          auto start = std::chrono::steady_clock::now();
          logging::info("korvane_core::engine::git_exec", "git fetch finished",
                        {{"thread", t}, {"line", i}, {"repo", "/work/repos/korvane-tools"}, {"ok", true}});
          long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
          local_worst = std::max(local_worst, ns);
        }
        long seen = worst_ns.load();
        while (local_worst > seen && !worst_ns.compare_exchange_weak(seen, local_worst)) {
        }
      });
    }
    for (auto& th : threads) th.join();
    state.PauseTiming();
    dropped = writer->dropped();
    worst_call_us = static_cast<double>(worst_ns.load()) / 1000.0;
    logging::uninstall();
    std::thread drain([fd = fds[0]] {
      char buf[1 << 16];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
    writer.reset();
    drain.join();
    ::close(fds[0]);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kLines);
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["worst_call_us"] = worst_call_us;
}
BENCHMARK(BM_Logging8ThreadsWriterStalled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
