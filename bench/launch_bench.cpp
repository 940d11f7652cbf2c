// Detached starts: 100 starts of a program that exits at once through the launcher, beside a shell
// loop running `setsid -f` of the same program 100 times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/support.h"
#include "core/launch.h"
#include "core/platform/process.h"

namespace {

namespace fs = std::filesystem;

const fs::path& stub() {
  static const fs::path path = [] {
    fs::path root = bench::private_root("korvane-launch-bench");
    bench::write_file(root / "quick", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "quick", fs::perms::owner_all);
    return root / "quick";
  }();
  return path;
}

constexpr int kStarts = 100;

void BM_LauncherDetached100(benchmark::State& state) {
  const platform::launcher::Plan plan{platform::launcher::Mode::Detached, {}, stub().parent_path(), {stub().native()}, {},
                                      platform::launcher::KeepOpen::No};
  for (auto _ : state)
    for (int i = 0; i < kStarts; ++i)
      if (!platform::launcher::execute(plan)) state.SkipWithError("start failed");
}
BENCHMARK(BM_LauncherDetached100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellLoopSetsid100(benchmark::State& state) {
  platform::process::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "i=0; while [ $i -lt " + std::to_string(kStarts) + " ]; do setsid -f \"$1\"; i=$((i+1)); done",
            "sh", stub().native()};
  for (auto _ : state) {
    auto r = platform::process::run(c);
    if (!r || !r->success()) state.SkipWithError("shell loop failed");
  }
}
BENCHMARK(BM_ShellLoopSetsid100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
