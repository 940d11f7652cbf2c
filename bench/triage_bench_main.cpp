// The triage fact sheet's log part on a 50 MiB log: the tail, its WARN/ERROR selection and the
// redaction of the shown lines, beside the pipeline a user would run for the same view
// (`tail -c 2097152 | tail -n 2000` and `grep -F` for the four markers).
#include "core/configurators/triage_facts.h"

#include <benchmark/benchmark.h>

#include <array>
#include <fstream>

#include "bench/support.h"
#include "core/redact.h"

namespace {

namespace fs = std::filesystem;

// Builds one large log in a private folder and hands two readings of its end to the shared
// comparison. The fixture is static inside the benchmark, so the log is written on the first call,
// ahead of the timed rounds, and removed when the program exits. Both sides take the same file:
// one goes through the triage and redaction functions in this process, the other through a shell.
struct LogFixture {
  fs::path root = bench::private_root("triage-bench");
  fs::path log = root / "korvane-manager.log";

  LogFixture() {
    const std::array<std::string, 6> lines{
        "2026-01-01T10:00:00.123Z  INFO korvane_manager: fetched origin for repo korvane-tools (branch main)\n",
        "2026-01-01T10:00:01.456Z  WARN korvane_manager: excludes reconcile of api: 1 broken pack(s); excludes frozen\n",
        "{\"timestamp\":\"2026-01-01T10:00:02Z\",\"level\":\"ERROR\",\"target\":\"korvane_manager\",\"msg\":\"git failed\"}\n",
        "2026-01-01T10:00:03.789Z DEBUG korvane_manager: status of 14 worktrees in 38 ms\n",
        "2026-01-01T10:00:04.000Z  INFO korvane_manager: clone https://host/org/repo.git into /work/repos/repo\n",
        "2026-01-01T10:00:05.000Z ERROR korvane_manager: WARNING counted once: task 12 failed\n",
    };
    std::ofstream out(log, std::ios::binary);
    std::size_t written = 0;
    // Whole lines are written until 50 MiB (52,428,800 bytes) is reached, so the file may pass
    // that size by less than one line.
    for (std::size_t i = 0; written < (std::size_t{50} << 20); ++i) {
      // As 5 and 6 share no factor, the index runs 0, 5, 4, 3, 2, 1 and repeats, which uses the
      // six lines equally.
      const std::string& line = lines[(i * 5) % lines.size()];
      out << line;
      written += line.size();
    }
  }
  ~LogFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_TriageLogPart(benchmark::State& state) {
  static LogFixture fixture;
  const fs::path log = fixture.log;
  bench::Side ours{"sheet", [&] {
                     auto tail = triage::read_log_tail(log);
                     if (!tail) return false;
                     std::size_t bytes = 0;
                     for (const std::string& line : tail->lines) bytes += redact::redact_all({}, line).size();
                     // A problem line that is also in the tail is redacted a second time here.
                     for (const std::string& line : triage::recent_problems(tail->lines))
                       bytes += redact::redact_all({}, line).size();
                     // Keeps the compiler from dropping the redaction work.
                     benchmark::DoNotOptimize(bytes);
                     return bytes > 0;
                   },
                   "the log tail could not be read"};
  // run_shell aborts on a failing script, so this side needs no error text.
  bench::Side theirs{"pipeline", bench::always([&] {
                       bench::run_shell(
                           "tail -c 2097152 \"$1\" | tail -n 2000 > \"$2\"; "
                           "grep -F -e '\"level\":\"WARN\"' -e '\"level\":\"ERROR\"' -e ' WARN ' -e ' ERROR ' \"$2\" "
                           "| tail -n 300 > /dev/null",
                           {log, fixture.root / "tail.txt"});
                     })};
  bench::compare(state, ours, theirs);
}
// One iteration holds a round of both sides, so the separate times are in the counters.
BENCHMARK(BM_TriageLogPart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
