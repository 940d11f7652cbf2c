// Codex sessions over a generated home of about 1 GB (2,000 rollouts from 20 KB to 200 MB, one 20 MB
// line in the largest): the listing, the largest rollout's manifest and one page, beside jq and grep
// reading the same bytes. The listing reports the bytes it read per rollout (/proc/self/io) and the
// run its peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support.h"
#include "core/sessions/codex/line_reader.h"
#include "core/sessions/codex/manifest.h"
#include "core/sessions/codex/pages.h"
#include "core/sessions/codex/records.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRollouts = 2000;

// Linux gives ru_maxrss in KiB, so the answer is in MiB. The mark never falls, so a later
// benchmark's figure also covers building the home and the benchmarks run before it. RUSAGE_SELF
// leaves out child processes, so the memory of jq and grep is not in it.
double peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The hex form of `i` opens the id and keeps it unique: 255 gives 000000ff. Working directories
// repeat over forty names, so rollout 41 is in /work/repo-1. The line end is a separate ordinary
// literal because a raw string would keep the backslash and the n as two characters.
std::string meta_line(int i) {
  char id[64];
  std::snprintf(id, sizeof id, "%08x-94b8-487b-a530-2aeb6098ae0e", i);
  return std::string(R"({"timestamp":"2025-05-07T17:24:21.500Z","type":"session_meta","payload":{"id":")") + id +
         R"(","timestamp":"2025-05-07T17:24:21.123Z","cwd":"/work/repo-)" + std::to_string(i % 40) +
         R"(","originator":"codex_cli_rs","cli_version":"0.46.0","instructions":null,"git":{"commit_hash":"3f2a9c1",)"
         R"("branch":"main","repository_url":"git@example.invalid:r.git"}}})" "\n";
}

// About 8 KB of a turn: context, a prompt, reasoning, a tool call and output, a reply, token usage.
std::string turn_block(int n) {
  const std::string t = std::to_string(n);
  std::string s;
  // The quoted word "turn_context" occurs once in a block, here, so the grep commands below match
  // one line per turn.
  s += R"({"timestamp":"2025-05-07T17:24:59.000Z","type":"turn_context","payload":{"turn_id":"turn-)" + t +
       R"(","cwd":"/work/repo","approval_policy":"on-request","sandbox_policy":{"type":"workspace-write"},"model":"gpt-5-codex"}})" "\n";
  s += R"({"timestamp":"2025-05-07T17:25:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Please look at module )" +
       t + R"( and fix the failing test"}]}})" "\n";
  s += R"({"timestamp":"2025-05-07T17:25:01.000Z","type":"event_msg","payload":{"type":"task_started","turn_id":"turn-)" + t + "\"}}\n";
  // This filler and the two below add 6,500 bytes to the block. Their letters need no JSON
  // escaping, so the repeat count is also the number of bytes written.
  s += R"({"timestamp":"2025-05-07T17:25:02.000Z","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"**Planning**"}],"content":null,"encrypted_content":")" +
       std::string(2000, 'Q') + "\"}}\n";
  s += R"({"timestamp":"2025-05-07T17:25:03.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"rg\",\"-n\",\"fail\"]}","call_id":"call_)" + t + "\"}}\n";
  s += R"({"timestamp":"2025-05-07T17:25:04.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_)" + t +
       R"(","output":")" + std::string(3000, 'o') + "\"}}\n";
  s += R"({"timestamp":"2025-05-07T17:25:05.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
       std::string(1500, 'a') + "\"}]}}\n";
  s += R"({"timestamp":"2025-05-07T17:25:06.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1200,"cached_input_tokens":5,"output_tokens":10,"reasoning_output_tokens":2,"total_tokens":1210},"last_token_usage":{"input_tokens":100,"output_tokens":10,"total_tokens":110},"model_context_window":272000},"rate_limits":null}})" "\n";
  return s;
}

// Appends whole turns until `size` is reached, so with the sizes used here a file runs over its
// target by less than one turn. The stream closes on return, which lets the caller ask for the
// file's size straight away.
void write_rollout(const fs::path& p, int i, std::uint64_t size, bool big_line) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::uint64_t written = 0;
  auto put = [&](const std::string& s) {
    out << s;
    written += s.size();
  };
  put(meta_line(i));
  for (int n = 0; written < size; ++n) {
    // The long line goes in at the first turn boundary past the middle: for 200,000,000 bytes,
    // once 100,000,000 are written. Its 20 << 20 = 20,971,520 filler characters count towards
    // `size`, so it takes the place of turns instead of enlarging the file. Clearing the flag
    // keeps it to one line.
    if (big_line && written >= size / 2) {
      put(R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
          std::string(20 << 20, 'L') + "\"}]}}\n");
      big_line = false;
    }
    put(turn_block(n));
  }
}

struct Home {
  fs::path root, largest;
  std::uint64_t bytes = 0;
  Home() {
    root = bench::private_root("korvane-sessions-bench");
    for (int i = 0; i < kRollouts; ++i) {
      // Sizes cycle through fifty steps, from 20,000 bytes at i = 0 to 608,000 at i = 49. The two
      // lines below override this for the tail and must stay in this order: i = 1989 to 1998 get
      // 20 MB, and 1999, which matches both conditions, ends at 200 MB.
      std::uint64_t size = 20'000 + static_cast<std::uint64_t>(i % 50) * 12'000;
      if (i >= kRollouts - 11) size = 20'000'000;
      if (i == kRollouts - 1) size = 200'000'000;
      char day[32];
      // Twenty day folders with a hundred rollouts each: i = 0 goes to 01, i = 19 to 20, and i =
      // 20 to 01 again.
      std::snprintf(day, sizeof day, "sessions/2025/05/%02d", 1 + i % 20);
      const fs::path p = root / day / ("rollout-2025-05-07T17-24-21-" + std::to_string(i) + ".jsonl");
      write_rollout(p, i, size, i == kRollouts - 1);
      bytes += fs::file_size(p);
      if (i == kRollouts - 1) largest = p;
    }
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on first use and shared by the benchmarks below, so the gigabyte is written once per run.
// The static's destructor removes it at normal exit.
Home& home() {
  static Home h;
  return h;
}

void BM_SessionsListAll(benchmark::State& state) {
  Home& h = home();
  const sessions::codex::Provider provider(h.root);
  // Summed over the rounds and divided by the iterations at the end, while `rows` keeps just the
  // last round's count.
  std::uint64_t read = 0;
  std::size_t rows = 0;
  bench::compare(
      state,
      {.name = "list_all", .round = bench::always([&] {
         // The counter is read right around the listing, so bytes read elsewhere in the process
         // between rounds stay out of the sum.
         const std::uint64_t before = bench::read_chars();
         rows = sessions::codex::list_all(provider, {}).size();
         read += bench::read_chars() - before;
       })},
      {.name = "grep_home", .round = [&] {
         bench::run_shell("grep -rc '\"turn_context\"' \"$1/sessions\" > /dev/null",
                          {h.root});
         return true;
       }});
  // The most any one summary read, beside what it may read: the first line, the window and one buffer.
  std::uint64_t most = 0;
  // A separate pass after the comparison, one file at a time, because an average over 2,000
  // rollouts would hide a single file that was read in full.
  for (const fs::path& file : sessions::codex::rollout_files(provider)) {
    const std::uint64_t before = bench::read_chars();
    (void)sessions::codex::summarize_rollout(file, std::nullopt, {}, {});
    most = std::max(most, bench::read_chars() - before);
  }
  state.counters["max_read_per_rollout_bytes"] = static_cast<double>(most);
  // Reported for comparison with the counter above; going over it does not fail the benchmark.
  state.counters["read_bound_bytes"] =
      static_cast<double>(meta_line(0).size() + sessions::codex::kPromptWindow + sessions::codex::kReadBuffer);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["read_per_rollout_bytes"] = static_cast<double>(read) / static_cast<double>(state.iterations()) / kRollouts;
  // Source sizes are in decimal megabytes (1e6), unlike the peak memory figure, which divides by
  // 1024.
  state.counters["home_mb"] = static_cast<double>(h.bytes) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// Wall time is needed because the tools work in child processes, whose CPU time is not counted as
// this thread's.
BENCHMARK(BM_SessionsListAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SessionsManifestVsJq(benchmark::State& state) {
  Home& h = home();
  const sessions::codex::Provider provider(h.root);
  std::size_t sections = 0;
  bench::compare(state,
                 {.name = "manifest", .round = [&] {
                    auto m = sessions::codex::snapshot_manifest(provider, h.largest, std::nullopt);
                    if (m) sections = m->sections.size();
                    return m.has_value();
                  }, .round_error = "manifest failed"},
                 {.name = "jq", .round = bench::always([&] {
                    bench::run_shell("jq -c '[.type, .payload.type]' \"$1\" > /dev/null", {h.largest});
                  })},
                 bench::Figure::speedup);
  state.counters["sections"] = static_cast<double>(sections);
  state.counters["source_mb"] = static_cast<double>(fs::file_size(h.largest)) / 1e6;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SessionsManifestVsJq)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same manifest round as above against a harder peer: grep only looks for a string in each
// line, where jq parses the JSON. No figure is named, so the comparison's default applies.
void BM_SessionsManifestVsGrep(benchmark::State& state) {
  Home& h = home();
  const sessions::codex::Provider provider(h.root);
  bench::compare(state,
                 {.name = "manifest", .round = [&] {
                    return sessions::codex::snapshot_manifest(provider, h.largest, std::nullopt).has_value();
                  }, .round_error = "manifest failed"},
                 {.name = "grep", .round = bench::always([&] {
                    bench::run_shell("grep -c '\"turn_context\"' \"$1\" > /dev/null", {h.largest});
                  })});
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SessionsManifestVsGrep)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SessionsPage(benchmark::State& state) {
  Home& h = home();
  const sessions::codex::Provider provider(h.root);
  // Taken once, outside the rounds, so that they time the page alone. Its revision stays usable
  // because nothing writes to the rollout after the home is built.
  auto m = sessions::codex::snapshot_manifest(provider, h.largest, std::nullopt);
  if (!m || m->sections.size() < 2) {
    state.SkipWithError("manifest failed");
    return;
  }
  // The middle section, index 2 of 5 for example, lies away from both ends of the list. It is a
  // reference into the manifest, so `m` must outlive the comparison.
  const auto& section = m->sections[m->sections.size() / 2];
  std::uint64_t page_bytes = 0;
  bench::compare(state,
                 {.name = "page", .round = [&] {
                    // Resolving the canonical path is part of the timed round.
                    auto p = sessions::codex::transcript_page(provider, fs::canonical(h.largest), m->revision, section.id,
                                                              std::nullopt);
                    if (p) page_bytes = p->source_bytes;
                    return p.has_value();
                  }, .round_error = "page failed"},
                 {.name = "jq", .round = bench::always([&] {
                    bench::run_shell("jq -c '[.type, .payload.type]' \"$1\" > /dev/null", {h.largest});
                  })},
                 bench::Figure::speedup);
  // Shows how much of the source one page covers, since the jq side reads the whole rollout.
  state.counters["page_source_bytes"] = static_cast<double>(page_bytes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SessionsPage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
