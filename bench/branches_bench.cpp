// The branch listing of a repository with 10,000 branches (2,000 local ones tracking their
// remote-tracking twins, 8,000 remote-tracking ones alone, over 1,000 commits, packed), and of one
// with 1,000 in the same proportions, beside `git for-each-ref` printing the same fields: short
// name, short id, subject, author, commit time and upstream.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/branches.h"
#include "core/platform/process.h"
#include "bench/support.h"

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

constexpr int kCommits = 1000;

// A repository of `branches` listed branches: a fifth local, each with its remote-tracking twin,
// the rest remote-tracking alone.
struct Size {
  int local, remote_only;
  explicit constexpr Size(int branches) : local(branches / 5), remote_only(branches - branches / 5) {}
  int listed() const { return 1 + local + remote_only; }  // with main
};

void git_or_die(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.input = std::move(input);
  c.out.mode = proc::Output::Null;
  auto r = proc::run(c);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "setup failed: git %s\n", r ? r->err.bytes.c_str() : "spawn");
    std::exit(1);
  }
}

struct Fixture {
  fs::path root, repo;
  Size size;

  explicit Fixture(Size s) : size(s) {
    root = bench::private_root("korvane-branches-bench");
    repo = root / "repo";
    git_or_die({"init", "-q", "-b", "main", repo.string()});
    git_or_die({"-C", repo.string(), "remote", "add", "origin", "https://example.invalid/r.git"});

    std::string stream;
    for (int i = 1; i <= kCommits; ++i) {
      const std::string body = "line " + std::to_string(i) + "\n";
      const std::string msg = "commit number " + std::to_string(i) + "\n";
      stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
      stream += "author Dev " + std::to_string(i % 7) + " <dev@example.invalid> " + std::to_string(1600000000 + i) + " +0000\n";
      stream += "committer Dev <dev@example.invalid> " + std::to_string(1600000000 + i) + " +0000\n";
      stream += "data " + std::to_string(msg.size()) + "\n" + msg;
      if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
      stream += "M 644 inline file.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
    }
    auto mark = [](int n) { return ":" + std::to_string(n % kCommits + 1); };
    std::string config;
    for (int i = 0; i < size.local; ++i) {
      const std::string name = "feature/local-" + std::to_string(i);
      stream += "reset refs/heads/" + name + "\nfrom " + mark(i) + "\n\n";
      stream += "reset refs/remotes/origin/" + name + "\nfrom " + mark(i + 1) + "\n\n";
      config += "[branch \"" + name + "\"]\n\tremote = origin\n\tmerge = refs/heads/" + name + "\n";
    }
    for (int i = 0; i < size.remote_only; ++i)
      stream += "reset refs/remotes/origin/topic/remote-" + std::to_string(i) + "\nfrom " + mark(i * 3) + "\n\n";
    git_or_die({"-C", repo.string(), "fast-import", "--quiet"}, stream);
    git_or_die({"-C", repo.string(), "pack-refs", "--all"});
    std::ofstream(repo / ".git" / "config", std::ios::app) << config;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Each size is built on first use.
Fixture& fixture(int branches = 10000) {
  if (branches == 1000) {
    static Fixture small(Size(1000));
    return small;
  }
  static Fixture large(Size(10000));
  return large;
}

void list_branches(const Fixture& f) {
  auto listed = engine::git_ops::list_branches(f.repo);
  if (!listed || listed->size() != static_cast<std::size_t>(f.size.listed())) std::abort();
}
void list_branches() { list_branches(fixture()); }

void for_each_ref(const Fixture& f) {
  proc::Command c;
  c.program = "git";
  c.args = {"-C", f.repo.string(), "for-each-ref",
            "--format=%(refname:short)%09%(objectname:short=7)%09%(contents:subject)%09%(authorname)%09"
            "%(committerdate:unix)%09%(upstream:short)",
            "refs/heads", "refs/remotes"};
  c.out.mode = proc::Output::Null;
  auto r = proc::run(c);
  if (!r || r->exit_code != 0) std::abort();
}
void for_each_ref() { for_each_ref(fixture()); }

// Peak resident memory of this process so far (the fixture's git runs are other processes).
double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_ListBranches10k(benchmark::State& state) {
  fixture();
  const double before = peak_rss_mib();
  for (auto _ : state) list_branches();
  state.counters["peak_rss_mib"] = benchmark::Counter(peak_rss_mib());
  state.counters["peak_rss_before_mib"] = benchmark::Counter(before);
}

// Resident memory now, from /proc/self/statm.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory before and after 20 listings in one process, the first call (libgit2's caches)
// made ahead: the listing keeps nothing, so the two stay level.
void BM_ListBranches20CallsRss(benchmark::State& state) {
  fixture();
  list_branches();
  double before = 0, after = 0;
  for (auto _ : state) {
    before = rss_mib();
    for (int i = 0; i < 20; ++i) list_branches();
    after = rss_mib();
  }
  state.counters["rss_before_mib"] = benchmark::Counter(before);
  state.counters["rss_after_mib"] = benchmark::Counter(after);
  state.counters["rss_growth_mib"] = benchmark::Counter(after - before);
}

void BM_ForEachRef10k(benchmark::State& state) {
  fixture();
  for (auto _ : state) for_each_ref();
}

// Both in turn in one run; "ratio" is the listing's time over for-each-ref's (at most 1 is the target).
void BM_ListBranchesToForEachRefRatio(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  bench::compare(state, {"list", bench::always([&] { list_branches(f); })},
                 {"for_each_ref", bench::always([&] { for_each_ref(f); })});
}

}  // namespace

BENCHMARK(BM_ListBranches10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListBranches20CallsRss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ForEachRef10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListBranchesToForEachRefRatio)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ListBranchesToForEachRefRatio)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
