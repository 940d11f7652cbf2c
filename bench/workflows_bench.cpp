// The scan of a workflows root of 1,000 workflow folders beside one `jq -s` run that reads the same
// manifests and sorts them the same way (newest created_at first, then by slug).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support.h"
#include "bench/workflow_manifests.h"
#include "core/workflows/manifest.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWorkflows = 1000;

// Sorted by slug, then stably by created_at, both reversed twice: created_at descending, slug ascending.
constexpr const char* kJqSort = "sort_by(.slug) | reverse | sort_by(.created_at) | reverse | map(.slug)";

class Fixture {
 public:
  Fixture() : root_(bench::private_root("workflows-bench") / "workflows") {
    for (int i = 0; i < kWorkflows; ++i) {
      const workflows::WorkflowManifest m = bench::workflow_manifest(i, 600);
      if (!workflows::write_workflow_manifest(root_ / m.slug, m)) std::abort();
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_.parent_path(), ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool scan_round() {
  const auto scan = workflows::scan_workflows(fixture().root());
  benchmark::DoNotOptimize(scan.workflows.data());
  return scan.workflows.size() == kWorkflows;
}

bool jq_round() {
  bench::run_shell("jq -s \"$1\" \"$2\"/*/workflow.json > /dev/null", {kJqSort, fixture().root()});
  return true;
}

// Both in each iteration, in turn; "ratio" is the scan's time over jq's (below 1: faster than jq).
void BM_ScanToJqRatio1000(benchmark::State& state) {
  fixture();  // written before the timing starts
  bench::compare(state, {"scan", scan_round, "scan"}, {"jq", jq_round, "jq"});
}

}  // namespace

BENCHMARK(BM_ScanToJqRatio1000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
