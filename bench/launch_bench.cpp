// Detached starts: 100 starts of a program that exits at once through the launcher, beside a shell
// loop running `setsid -f` of the same program 100 times, in turn within one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/support.h"
#include "core/tools/launch.h"
#include "core/platform/process.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;

const fs::path& stub() {
  static const fs::path path = [] {
    g_root = bench::private_root("korvane-launch-bench");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_root, ec);
    });
    bench::write_file(g_root / "quick", "#!/bin/sh\nexit 0\n");
    fs::permissions(g_root / "quick", fs::perms::owner_all);
    return g_root / "quick";
  }();
  return path;
}

constexpr int kStarts = 100;

void BM_LauncherDetached100VsSetsidLoop(benchmark::State& state) {
  const platform::launcher::Plan plan{platform::launcher::Mode::Detached, {}, stub().parent_path(), {stub().native()}, {},
                                      platform::launcher::KeepOpen::No};
  platform::process::Command loop;
  loop.program = "/bin/sh";
  loop.args = {"-c", "i=0; while [ $i -lt " + std::to_string(kStarts) + " ]; do setsid -f \"$1\"; i=$((i+1)); done",
               "sh", stub().native()};
  loop.cwd = stub().parent_path();
  // No pipes: the shell's end is waited for, not that of the programs it started.
  loop.out.mode = platform::process::Output::Null;
  loop.err.mode = platform::process::Output::Null;
  bench::compare(state,
                 {.name = "launcher", .round = [&] {
                    for (int i = 0; i < kStarts; ++i)
                      if (!platform::launcher::execute(plan)) return false;
                    return true;
                  }, .round_error = "a detached start failed"},
                 {.name = "setsid_loop", .round = [&] {
                    auto r = platform::process::run(loop);
                    return r && r->success();
                  }, .round_error = "the setsid loop failed"});
  state.counters["starts"] = benchmark::Counter(kStarts);
}
BENCHMARK(BM_LauncherDetached100VsSetsidLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
