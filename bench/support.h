// What the benchmarks share: a private temporary folder with git's configuration of its own, the
// commands a fixture runs, and the side-by-side timing of ours against the tool a user would run.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/platform/process.h"

namespace bench {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A fresh folder under TMPDIR (else /tmp) whose gitconfig is the only one git reads for the run.
inline fs::path private_root(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  fs::path root = pattern;
  write_file(root / "gitconfig", "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n");
  ::setenv("GIT_CONFIG_GLOBAL", (root / "gitconfig").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  return root;
}

// The bytes this process has read through read(2) and its kin so far (/proc/self/io).
inline std::uint64_t read_chars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Runs a fixture's command; the benchmark cannot go on when it fails.
inline void run_or_die(const std::string& program, std::vector<std::string> args, const fs::path& cwd = {}) {
  platform::process::Command c;
  c.program = program;
  c.args = std::move(args);
  c.cwd = cwd;
  c.out.mode = platform::process::Output::Null;
  auto r = platform::process::run(c);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "setup failed: %s %s\n", program.c_str(), r ? r->err.bytes.c_str() : "spawn");
    std::exit(1);
  }
}

// `sh -c script sh args...`, its output thrown away; aborts when the script fails.
inline void run_shell(const std::string& script, const std::vector<fs::path>& args) {
  platform::process::Command c;
  c.program = "sh";
  c.args = {"-c", script, "sh"};
  for (const auto& a : args) c.args.push_back(a.string());
  c.out.mode = platform::process::Output::Null;
  auto r = platform::process::run(c);
  if (!r || r->exit_code != 0) std::abort();
}

// A repository at `seed` with `dirs` x `files` small committed files, pushed to a new bare `origin`.
inline void seed_origin(const fs::path& seed, const fs::path& origin, int dirs, int files) {
  run_or_die("git", {"init", "-q", "--bare", origin.string()});
  run_or_die("git", {"init", "-q", seed.string()});
  for (int d = 0; d < dirs; ++d)
    for (int f = 0; f < files; ++f)
      write_file(seed / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
                 "line " + std::to_string(d * 100 + f) + "\n");
  run_or_die("git", {"-C", seed.string(), "add", "-A"});
  run_or_die("git", {"-C", seed.string(), "commit", "-q", "-m", "seed"});
  run_or_die("git", {"-C", seed.string(), "push", "-q", origin.string(), "main"});
}

template <class F>
double seconds_of(F&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One side of a comparison: `round` is timed; `before`, when set, runs untimed ahead of each round.
// Either answers false when it failed, which ends the benchmark with the error named beside it.
struct Side {
  std::string name;  // the counter "<name>_ms" is the mean time of one round
  std::function<bool()> round;
  const char* round_error = "";
  std::function<bool()> before = {};
  const char* before_error = "";
};

// A round that cannot fail.
template <class F>
std::function<bool()> always(F fn) {
  return [fn = std::move(fn)]() mutable {
    fn();
    return true;
  };
}

// How the two times are summed up in one figure: "ratio" is ours over theirs, "speedup" theirs over
// ours, "overhead" ours over theirs less one.
enum class Figure { ratio, speedup, overhead };

// CPU seconds, user and system, of this process and of its ended children so far.
inline double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Both sides in each iteration, in turn, so that load on the machine hits both alike; sets each
// side's mean time, its mean CPU time ("<name>_cpu_ms": this process and the processes it ran) and
// the figure.
inline void compare(benchmark::State& state, const Side& ours, const Side& theirs, Figure figure = Figure::ratio) {
  double ours_s = 0, theirs_s = 0, ours_cpu = 0, theirs_cpu = 0;
  auto step = [&state](const Side& side, double& total, double& cpu) {
    if (side.before && !side.before()) {
      state.SkipWithError(side.before_error);
      return false;
    }
    bool ok = false;
    const double cpu_before = cpu_seconds();
    total += seconds_of([&] { ok = side.round(); });
    cpu += cpu_seconds() - cpu_before;
    if (!ok) state.SkipWithError(side.round_error);
    return ok;
  };
  for (auto _ : state) {
    if (!step(ours, ours_s, ours_cpu) || !step(theirs, theirs_s, theirs_cpu)) return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[ours.name + "_ms"] = benchmark::Counter(ours_s * 1000 / n);
  state.counters[theirs.name + "_ms"] = benchmark::Counter(theirs_s * 1000 / n);
  state.counters[ours.name + "_cpu_ms"] = benchmark::Counter(ours_cpu * 1000 / n);
  state.counters[theirs.name + "_cpu_ms"] = benchmark::Counter(theirs_cpu * 1000 / n);
  switch (figure) {
    case Figure::ratio: state.counters["ratio"] = benchmark::Counter(ours_s / theirs_s); break;
    case Figure::speedup: state.counters["speedup"] = benchmark::Counter(theirs_s / ours_s); break;
    case Figure::overhead: state.counters["overhead"] = benchmark::Counter(ours_s / theirs_s - 1); break;
  }
}

}  // namespace bench
