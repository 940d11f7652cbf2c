// A generated configurators tree of 2,000 files (about 20 MB) written out through the extraction,
// beside `tar -xf` of the same files into the same file system; and the start whose marker matches,
// beside a full extraction. And 100 scripts run in their job, each writing 1 MB to both streams,
// beside the same 100 runs from a shell loop capturing both streams to files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/configurators/detect.h"
#include "core/configurators/embedded.h"

namespace {

namespace fs = std::filesystem;
namespace emb = configurators::embedded;

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;
constexpr std::size_t kFileSize = 10'000;
const std::string kDigest(64, 'c');

class Fixture {
 public:
  Fixture() : root_(bench::private_root("configurators-bench")) {
    for (int d = 0; d < kFolders; ++d) {
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::string body(kFileSize, static_cast<char>('a' + (d + f) % 26));
        body += std::to_string(d * 1000 + f);
        files_.emplace_back("c" + std::to_string(d) + "/scripts/f" + std::to_string(f) + ".ps1", std::move(body));
      }
    }
    std::vector<std::pair<std::string, std::string_view>> views;
    for (const auto& [path, body] : files_) {
      views.emplace_back(path, body);
      bench::write_file(root_ / "staging" / path, body);
    }
    tree_ = emb::build_tree(views);
    bench::run_or_die("tar", {"-cf", (root_ / "files.tar").string(), "-C", (root_ / "staging").string(), "."});
    fs::remove_all(root_ / "staging");
    ::sync();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path data() const { return root_ / "data"; }
  const emb::EmbeddedDir& tree() const { return tree_; }

  bool clear_data() const {
    for (const char* name : {"configurators", "configurators.new", "configurators.old"})
      if (emb::remove_if_exists(data() / name)) return false;
    ::sync();
    return true;
  }
  bool clear_tar() const {
    std::error_code ec;
    fs::remove_all(root_ / "untar", ec);
    fs::create_directories(root_ / "untar", ec);
    ::sync();
    return !ec;
  }
  bool extract() const {
    auto r = emb::extract_tree(data(), tree_, kDigest);
    return r && !r->stale;
  }
  bool untar() const {
    bench::run_or_die("tar", {"-xf", (root_ / "files.tar").string(), "-C", (root_ / "untar").string()});
    return true;
  }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> files_;
  emb::EmbeddedDir tree_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// "ratio": the extraction's time over tar's (target: at most 1.2).
void BM_ExtractionToTarRatio(benchmark::State& state) {
  Fixture& f = fixture();
  bench::compare(state, {"extract", [&] { return f.extract(); }, "extraction", [&] { return f.clear_data(); }, "clear"},
                 {"tar", [&] { return f.untar(); }, "tar", [&] { return f.clear_tar(); }, "clear"});
}

// "speedup": a full extraction's time over the time of a start whose marker matches.
void BM_MatchingMarkerStart(benchmark::State& state) {
  Fixture& f = fixture();
  bench::compare(state, {"marker_start", [&] { return f.extract(); }, "marker start",
                         [&] { return fs::exists(f.data() / "configurators" / ".embedded-hash") || f.extract(); },
                         "first extraction"},
                 {"full_extract", [&] { return f.extract(); }, "extraction", [&] { return f.clear_data(); }, "clear"},
                 bench::Figure::speedup);
}

BENCHMARK(BM_ExtractionToTarRatio)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MatchingMarkerStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The interpreter stands in for PowerShell: it runs the script given after -File as a shell script.
class ScriptFixture {
 public:
  ScriptFixture() : root_(bench::private_root("script-job-bench")) {
    bench::write_file(root_ / "bin" / "powershell", "#!/bin/sh\nshift 4\nexec sh \"$1\"\n");
    bench::write_file(root_ / "both.ps1",
                      "head -c 1048576 /dev/zero\nhead -c 1048576 /dev/zero >&2\n");
    fs::permissions(root_ / "bin" / "powershell", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  ~ScriptFixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bool ours() const {
    for (int i = 0; i < kRuns; ++i) {
      auto r = configurators::detect::run_script_in_job(root_, root_ / "both.ps1", "bench", {}, std::nullopt, 60);
      if (!r || r->exit_code != 0 || r->out.size() != 1048576 || r->err.size() != 1048576) return false;
    }
    return true;
  }
  bool shell() const {
    bench::run_shell("i=0; while [ $i -lt $2 ]; do powershell -NoProfile -ExecutionPolicy Bypass -File \"$1/both.ps1\" "
                     ">\"$1/out\" 2>\"$1/err\" || exit 1; i=$((i+1)); done",
                     {root_, std::to_string(kRuns)});
    return true;
  }

  static constexpr int kRuns = 100;

 private:
  fs::path root_;
};

// "ratio": 100 runs in a job over 100 runs of a shell loop (target: at most 1.2).
void BM_ScriptInJobToShellRatio(benchmark::State& state) {
  static ScriptFixture f;
  bench::compare(state, {"job", [&] { return f.ours(); }, "run_script_in_job"},
                 {"shell", [&] { return f.shell(); }, "shell loop"});
}

BENCHMARK(BM_ScriptInJobToShellRatio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
