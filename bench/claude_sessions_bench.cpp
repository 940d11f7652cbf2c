// Claude Code sessions over a generated projects root of about 1.5 GB: 5,000 transcripts in 250
// project folders (median 60 KB, twenty of 20-50 MB, some holding 5 MB lines). The listing without a
// summary cache, with a warm one and after 50 transcripts grew, beside jq and grep over the same
// files; the load of a 20,000-entry cache file; reading a 100 MB transcript whole.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/sessions/claude/provider.h"
#include "core/sessions/claude/render.h"
#include "core/sessions/claude/scan.h"
#include "core/sessions/summary_cache.h"

namespace fs = std::filesystem;
namespace cache = sessions::summary_cache;

namespace {

// Transcript i goes to folder i % 250, so each folder gets twenty. The large files and those with
// a 5 MB line are also picked by a remainder of i, so they gather in folders 7 and 11 instead of
// spreading out.
constexpr int kTranscripts = 5000;
constexpr int kFolders = 250;

// The resident high-water mark since the last reset, in MB.
double peak_mb() {
  // The kernel gives this figure in kB, so the result is in units of 1024 * 1024 bytes. std::stod
  // skips the blanks after the label and stops at the unit. Without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
// Writing 5 lowers the high-water mark to what is resident now. The temporary stream closes at the
// end of the statement, so the reset has happened before the caller goes on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The text is 36 characters, which fits the buffer with its terminator. The mask holds b to four
// hex digits, so values 65536 apart give the same id: uuid(11, 65538) equals uuid(11, 2).
std::string uuid(int a, int b) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-%04x-4c1e-8a53-2d6f0e9b1c47", a, b & 0xffff);
  return id;
}

// A transcript as the agent writes one: a snapshot, then turns of a prompt, an assistant reply with a
// tool call and its result, until `size` bytes; one `big` line of 5 MB in the middle when asked.
std::string transcript(int n, const std::string& cwd, std::uint64_t size, bool big) {
  const std::string sid = uuid(n, 0);
  std::string s;
  // The loop below can overshoot by part of a turn, roughly 5 to 6 KB without the long line; the
  // extra 8192 bytes cover that and spare a reallocation.
  s.reserve(size + (big ? (5u << 20) : 0u) + 8192);
  s += R"({"type":"file-history-snapshot","messageId":")" + uuid(n, 1) +
       R"(","snapshot":{"messageId":"x","trackedFileBackups":{},"timestamp":"2025-06-01T10:00:00.000Z"},"isSnapshotUpdate":false})" "\n";
  // Holds raw JSON, either a bare null or an id with its quotes, because common() splices it in
  // unquoted. It must be updated after each record so that the next one links to it.
  std::string parent = "null";
  // Returns the opening of a record, ending in a comma: the caller has to append the message and
  // close the object. It reads parent at the time of the call. The minutes run from 10 to 59, so
  // they keep two digits.
  auto common = [&](const std::string& id, const char* type, int turn) {
    return R"({"parentUuid":)" + parent + R"(,"isSidechain":false,"userType":"external","cwd":")" + cwd +
           R"(","sessionId":")" + sid + R"(","version":"2.0.14","gitBranch":"feature/x-)" + std::to_string(n % 7) +
           R"(","type":")" + type + R"(","uuid":")" + id + R"(","timestamp":"2025-06-01T10:)" +
           std::to_string(10 + turn % 50) + R"(:00.000Z",)";
  };
  // The size is checked only between turns, so a turn is always whole. A 30 KB transcript with the
  // long line passes its size in turn 3 and ends there, at a little over 5 MB; a 100 MB one counts
  // the line towards its size and goes on.
  for (int turn = 0; s.size() < size; ++turn) {
    // Numbers 0 and 1 are taken by the session and the snapshot, so turn 0 uses 2 and 3, turn 1
    // uses 4 and 5.
    const std::string u = uuid(n, 2 * turn + 2), a = uuid(n, 2 * turn + 3);
    s += common(u, "user", turn) + R"("message":{"role":"user","content":"Please look at module )" + std::to_string(turn) +
         R"( and fix the failing test in src/app.cpp; keep the public interface"}})" "\n";
    parent = '"' + u + '"';
    const std::string text = (big && turn == 3) ? std::string(5u << 20, 'L') : std::string(1500, 'a');
    s += common(a, "assistant", turn) + R"("requestId":"req_011CU)" + std::to_string(turn) +
         R"(","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[{"type":"text","text":")" +
         text + R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(turn) +
         R"(","name":"Bash","input":{"command":"rg -n fail src","description":"Find failures"}}],"stop_reason":"tool_use","usage":{"input_tokens":4,"cache_creation_input_tokens":1200,"cache_read_input_tokens":18000,"output_tokens":250}}})" "\n";
    parent = '"' + a + '"';
    const std::string r = uuid(n, 1'000'000 + turn);
    // Tool results are also records of type user, so a turn gives two lines that the jq and grep
    // filters below match.
    s += common(r, "user", turn) + R"("message":{"role":"user","content":[{"tool_use_id":"toolu_)" + std::to_string(turn) +
         R"(","type":"tool_result","content":")" + std::string(2500, 'o') +
         R"(","is_error":false}]},"toolUseResult":{"stdout":"ok","stderr":"","interrupted":false}})" "\n";
    parent = '"' + r + '"';
  }
  return s;
}

std::uint64_t size_of(int i) {
  static constexpr std::uint64_t kKb[] = {20, 30, 40, 50, 60, 60, 80, 150, 400, 700};
  // Multiplying before dividing keeps the steps even in integers: i = 7 gives 20 MB, i = 2507
  // gives 20 + 300 / 19 = 35 MB, and i = 4757 gives 50 MB.
  if (i % 250 == 7) return (20 + (i / 250) * 30 / 19) * 1'000'000;  // twenty of 20-50 MB
  return kKb[i % 10] * 1000;
}

struct Root {
  fs::path base, projects;
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  Root() {
    base = bench::private_root("korvane-claude-bench");
    projects = base / "projects";
    for (int i = 0; i < kTranscripts; ++i) {
      const int folder = i % kFolders;
      const std::string cwd = "/work/proj-" + std::to_string(folder);
      const fs::path dir = projects / ("-work-proj-" + std::to_string(folder));
      fs::create_directories(dir);
      const fs::path file = dir / (uuid(i, 0) + ".jsonl");
      // The temporary stream is closed at the end of this statement; the size read on the next
      // line would otherwise miss buffered bytes.
      std::ofstream(file, std::ios::binary) << transcript(i, cwd, size_of(i), i % 500 == 11);
      bytes += fs::file_size(file);
      files.push_back(file);
    }
  }
  ~Root() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// Built on first use, shared by the benchmarks here and removed at exit. Two of them change it,
// one by appending to transcripts and one by adding a 100 MB file, so listings run after them see
// a larger tree, while bytes keeps the size as built.
Root& root() {
  static Root r;
  return r;
}

// A cache of its own in the root's folder, empty or as a listing left it.
std::shared_ptr<cache::SummaryCache> fresh_cache(const Root& r) {
  // The caches share this one path, so making a fresh one also deletes the file of a cache that is
  // still held.
  fs::remove(r.base / "cache.json");
  return std::make_shared<cache::SummaryCache>(r.base / "cache.json", cache::Entries{});
}

// The provider lives for one call, so only the cache passed in carries anything from one listing
// to the next.
std::size_t list(const Root& r, std::shared_ptr<cache::SummaryCache> c) {
  const sessions::claude::Provider provider(r.projects, std::move(c));
  return sessions::claude::list_all(provider, {}).size();
}

const char* kJq = "find \"$1\" -name '*.jsonl' -print0 | xargs -0 jq -c 'select(.type==\"user\") | [.cwd, .gitBranch]' > /dev/null";
// Matches raw text without parsing, so it depends on the transcripts having no space after the
// colon.
const char* kGrep = "find \"$1\" -name '*.jsonl' -print0 | xargs -0 grep -c '\"type\":\"user\"' > /dev/null";

void BM_ClaudeListAllColdVsJq(benchmark::State& state) {
  Root& r = root();
  std::size_t rows = 0;
  // The cache is made inside the round, so no round starts with entries from the one before.
  bench::compare(state, {.name = "list_all_cold", .round = bench::always([&] { rows = list(r, fresh_cache(r)); })},
                 {.name = "jq", .round = bench::always([&] { bench::run_shell(kJq, {r.projects}); })},
                 bench::Figure::speedup);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["root_mb"] = static_cast<double>(r.bytes) / 1e6;
}
BENCHMARK(BM_ClaudeListAllColdVsJq)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ClaudeListAllColdVsGrep(benchmark::State& state) {
  Root& r = root();
  bench::compare(state, {.name = "list_all_cold", .round = bench::always([&] { list(r, fresh_cache(r)); })},
                 {.name = "grep", .round = bench::always([&] { bench::run_shell(kGrep, {r.projects}); })},
                 bench::Figure::speedup);
}
BENCHMARK(BM_ClaudeListAllColdVsGrep)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Warm: every transcript known to the cache as it is; no transcript byte is read.
void BM_ClaudeListAllWarmVsCold(benchmark::State& state) {
  Root& r = root();
  auto warm = fresh_cache(r);
  // Fills the cache before the comparison starts, so this full read is in neither side's rounds.
  list(r, warm);
  std::uint64_t read = 0;
  bench::compare(state,
                 {.name = "list_all_warm", .round = bench::always([&] {
                    // Taken right around the listing, so that what the cold side reads stays out
                    // of the sum.
                    const std::uint64_t before = bench::read_chars();
                    list(r, warm);
                    read += bench::read_chars() - before;
                  })},
                 {.name = "list_all_cold", .round = bench::always([&] { list(r, fresh_cache(r)); })},
                 bench::Figure::speedup);
  state.counters["warm_read_bytes_per_round"] = static_cast<double>(read) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClaudeListAllWarmVsCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 50 transcripts grew by one prompt since the cache saw them: only their new bytes are read.
void BM_ClaudeListAllAfterAppendsVsCold(benchmark::State& state) {
  Root& r = root();
  auto warm = fresh_cache(r);
  list(r, warm);
  std::uint64_t read = 0;
  int round = 0;
  bench::compare(state,
                 {.name = "list_all_after_50_appends", .round = bench::always([&] {
                    for (int i = 0; i < 50; ++i) {
                      // Steps of 97 reach 4753 at i = 49, so the 50 files of a round are distinct,
                      // and the next round moves on by one file. Round 0 includes file 3007, one
                      // of 38 MB, where rereading the whole file would show clearly in the byte
                      // count.
                      const fs::path& f = r.files[static_cast<std::size_t>(i * 97 + round) % r.files.size()];
                      // The stream closes before the listing, so the new line is on disk by then.
                      // The appends count in the round's time but come before the byte counter is
                      // read.
                      std::ofstream(f, std::ios::binary | std::ios::app)
                          << R"({"parentUuid":null,"isSidechain":false,"cwd":"/work/proj-x","sessionId":"s","type":"user","uuid":"u)"
                          << round << R"(","timestamp":"2025-06-02T10:00:00.000Z","message":{"role":"user","content":"one more change"}})" "\n";
                    }
                    ++round;
                    const std::uint64_t before = bench::read_chars();
                    list(r, warm);
                    read += bench::read_chars() - before;
                  })},
                 {.name = "list_all_cold", .round = bench::always([&] { list(r, fresh_cache(r)); })},
                 bench::Figure::speedup);
  state.counters["read_bytes_per_round"] = static_cast<double>(read) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClaudeListAllAfterAppendsVsCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A cache file of 20,000 entries opened, beside jq parsing the same file.
void BM_ClaudeCacheLoad20k(benchmark::State& state) {
  Root& r = root();
  cache::Entries entries;
  for (int i = 0; i < 20000; ++i) {
    // The product for head wraps modulo 2^64, which is well defined for unsigned values. The
    // factor is odd, so the entries get different values, and i + 1 keeps the first from being
    // zero.
    cache::CacheEntry e{.len = 60'000u + i, .mtime_ns = 1'750'000'000'000'000'000ull + i, .offset = 60'000u + i,
                        .head = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(i + 1), .last_seen = 1'750'000'000};
    e.state.cwd = "/work/proj-" + std::to_string(i % 250);
    e.state.branch = "feature/x-" + std::to_string(i % 7);
    e.state.created = 1'749'000'000'000;
    e.state.last_activity = 1'749'000'100'000;
    e.state.first_prompt = "Please look at module " + std::to_string(i) + " and fix the failing test in src/app.cpp";
    e.state.last_prompt = "one more change";
    // The backslashes in the keys must be escaped in JSON, so loading has to unescape them.
    entries.emplace("C:\\work\\proj\\" + std::to_string(i) + ".jsonl", std::move(e));
  }
  const fs::path file = r.base / "cache-20k.json";
  std::ofstream(file, std::ios::binary) << cache::serialize_file(entries);
  std::size_t loaded = 0;
  bench::compare(state,
                 {.name = "load", .round = bench::always([&] {
                    auto c = cache::open(file);
                    // The count goes into the entries counter, where anything but 20,000 means
                    // that entries were lost between writing and loading.
                    loaded = c->read([](const cache::Entries& e) { return e.size(); });
                  })},
                 {.name = "jq", .round = bench::always([&] { bench::run_shell("jq -c . \"$1\" > /dev/null", {file}); })},
                 bench::Figure::speedup);
  state.counters["entries"] = static_cast<double>(loaded);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_ClaudeCacheLoad20k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A 100 MB transcript read and rendered whole, beside jq writing its message contents out.
void BM_ClaudeReadSession100MB(benchmark::State& state) {
  Root& r = root();
  const fs::path dir = r.projects / "-work-big";
  fs::create_directories(dir);
  const fs::path file = dir / (uuid(999'999, 0) + ".jsonl");
  // Kept if the function runs again, since generating it is slow. The number 999,999 lies beyond
  // the generated transcripts, so its session id is not one of theirs.
  if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << transcript(999'999, "/work/big", 100'000'000, true);
  const sessions::claude::Provider provider(r.projects);
  double peak = 0, before = 0;
  std::size_t messages = 0;
  bench::compare(state,
                 {.name = "read_session", .round = [&] {
                    // Without the reset, a higher peak from an earlier benchmark or round would
                    // hide the growth of this read. After it, the mark equals current use, and the
                    // largest growth over the rounds is reported.
                    reset_peak();
                    before = peak_mb();
                    auto t = sessions::claude::read_session(provider, file);
                    peak = std::max(peak, peak_mb() - before);
                    if (t) messages = t->message_count;
                    return t.has_value();
                  }, .round_error = "read_session failed"},
                 {.name = "jq", .round = bench::always([&] {
                    // The output goes beside the projects folder, not into it, so it never becomes
                    // part of the tree being listed.
                    bench::run_shell("jq -r 'select(.type==\"user\" or .type==\"assistant\") | .message.content | tostring' \"$1\" > \"$2\"",
                                     {file, r.base / "jq-out.txt"});
                  })},
                 bench::Figure::speedup);
  state.counters["file_mb"] = static_cast<double>(fs::file_size(file)) / 1e6;
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["peak_growth_mb"] = peak;
}
BENCHMARK(BM_ClaudeReadSession100MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
