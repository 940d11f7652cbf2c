// Cleaning against the tools a user would run: measure_tree against `du -s` on node_modules-like
// trees of about 3,000, 10,000 and 30,000 files (warm cache), in this process and as a process of
// its own (korvane_measure_once); and delete_parallel with 8 workers against `rm -rf` on identical
// copies of the largest tree and, timed apart, of one flat folder of 20,000 files.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/clean/delete.h"
#include "core/clean/measure.h"

namespace {

using bench::fs::path;

struct Trees {
  path root, modules, flat;
  std::uint64_t files = 0, entries = 0, bytes = 0;  // what find and stat count for the tree
};

std::uint64_t size_for(std::uint64_t i) { return 100 + (i * 2654435761u) % 8093; }  // 100 B to 8 KB

// `packages` packages with two levels of nested node_modules: 15 files in 3 to 4 folders each.
void write_modules(const path& root, int packages) {
  std::uint64_t n = 0;
  auto put = [&](const path& dir, int count) {
    bench::fs::create_directories(dir);
    for (int f = 0; f < count; ++f) bench::write_file(dir / ("f" + std::to_string(f) + ".js"), std::string(size_for(n++), 'x'));
  };
  for (int p = 0; p < packages; ++p) {
    const path pkg = root / ("pkg" + std::to_string(p));
    put(pkg, 7);
    put(pkg / "node_modules" / "dep", 6);
    if (p % 2 == 0) put(pkg / "node_modules" / "dep" / "node_modules" / "sub", 4);
  }
}

void write_flat(const path& root) {
  bench::fs::create_directories(root);
  for (int f = 0; f < 20000; ++f) bench::write_file(root / ("f" + std::to_string(f)), std::string(size_for(f), 'y'));
}

std::uint64_t shell_number(const std::string& script, const path& arg) {
  platform::process::Command c;
  c.program = "sh";
  c.args = {"-c", script, "sh", arg.string()};
  auto r = platform::process::run(c);
  return r ? std::stoull(r->out.bytes.empty() ? "0" : r->out.bytes) : 0;
}

path g_root;  // removed when the run ends

const path& bench_root() {
  static const path root = [] {
    g_root = bench::private_root("clean-bench");
    std::atexit([] {
      std::error_code ec;
      bench::fs::remove_all(g_root, ec);
    });
    return g_root;
  }();
  return root;
}

// A tree of about `files` files, with what find and stat count for it; made once per size.
const Trees& trees(int files = 30000) {
  static std::map<int, Trees> made;
  auto [it, fresh] = made.try_emplace(files);
  Trees& out = it->second;
  if (!fresh) return out;
  out.root = bench_root() / ("tree" + std::to_string(files));
  out.modules = out.root / "node_modules";
  out.flat = out.root / "flat";
  write_modules(out.modules, files / 15);
  if (files == 30000) write_flat(out.flat);
  out.files = shell_number("find \"$1\" -type f | wc -l", out.modules);
  out.entries = shell_number("echo $(( $(find \"$1\" -type d | wc -l) + $(find \"$1\" -type l | wc -l) ))", out.modules);
  out.bytes = shell_number("find \"$1\" -type f -exec stat -c %s {} + | awk '{s+=$1} END {print s+0}'", out.modules);
  bench::run_or_die("du", {"-s", out.root.string()});  // warm the cache
  return out;
}

// Arg: the tree's size in files.
void BM_MeasureTreeAgainstDu(benchmark::State& state) {
  const Trees& t = trees(static_cast<int>(state.range(0)));
  clean::TreeSize size;
  bench::compare(state,
                 {"measure_tree", bench::always([&] { size = clean::measure_tree(t.modules); })},
                 {"du", bench::always([&] { bench::run_or_die("du", {"-s", t.modules.string()}); })});
  state.counters["counts_match"] =
      benchmark::Counter(size.files == t.files && size.dirs == t.entries && size.bytes == t.bytes ? 1 : 0);
  state.counters["files"] = benchmark::Counter(static_cast<double>(size.files));
  state.counters["dirs"] = benchmark::Counter(static_cast<double>(size.dirs));
}

// The same as a whole process: start-up, measure and exit beside du's.
void BM_MeasureTreeProcessAgainstDu(benchmark::State& state) {
  const Trees& t = trees(static_cast<int>(state.range(0)));
  bench::compare(state,
                 {"measure_process", bench::always([&] { bench::run_or_die(KORVANE_MEASURE_ONCE, {t.modules.string()}); })},
                 {"du", bench::always([&] { bench::run_or_die("du", {"-s", t.modules.string()}); })});
}

// Median of three rounds each, every round on a fresh copy of `source` made untimed.
void delete_against_rm(benchmark::State& state, const path& source) {
  const path copy = source.parent_path() / (source.filename().string() + "-copy");
  std::vector<double> ours, theirs;
  clean::DeleteOutcome last;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      bench::run_or_die("cp", {"-a", source.string(), copy.string()});
      ours.push_back(bench::seconds_of([&] {
        clean::DeleteRun run;
        state::AppState s;
        s.clean_parallel_deletes = 8;
        run.guard = clean::guard_from_settings(s, false);
        last = clean::delete_parallel(copy, run);
      }));
      bench::run_or_die("cp", {"-a", source.string(), copy.string()});
      theirs.push_back(bench::seconds_of([&] { bench::run_or_die("rm", {"-rf", copy.string()}); }));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double o = median(ours), t = median(theirs);
  state.counters["delete_parallel_ms"] = benchmark::Counter(o * 1000);
  state.counters["rm_rf_ms"] = benchmark::Counter(t * 1000);
  state.counters["ratio"] = benchmark::Counter(o / t);
  state.counters["removed_entries"] = benchmark::Counter(static_cast<double>(last.files + last.dirs));
  state.counters["stopped"] = benchmark::Counter(last.stop ? 1 : 0);
}

void BM_DeleteParallelAgainstRmTree(benchmark::State& state) { delete_against_rm(state, trees().modules); }
void BM_DeleteParallelAgainstRmFlat(benchmark::State& state) { delete_against_rm(state, trees().flat); }

}  // namespace

BENCHMARK(BM_MeasureTreeAgainstDu)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime()->Arg(3000)->Arg(10000)->Arg(30000);
BENCHMARK(BM_MeasureTreeProcessAgainstDu)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime()->Arg(3000)->Arg(10000);
BENCHMARK(BM_DeleteParallelAgainstRmTree)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DeleteParallelAgainstRmFlat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
