// A generated configurators tree of 2,000 files (about 20 MB) written out through the extraction,
// beside `tar -xf` of the same files into the same file system; and the start whose marker matches,
// beside a full extraction.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/support.h"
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

}  // namespace
