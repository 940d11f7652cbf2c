/*
 * Tests the session summary cache from its file format up to the listings that use it. The first
 * group calls parsing, saving, pruning and the environment switch directly on hand-made entries.
 * The CachedListing group writes real transcripts to a temporary folder, lists them through a
 * provider that shares one cache, and reads from the log how many files were reused, resumed or
 * scanned in full. Several tests compare with a provider that has no cache, because the cache may
 * change the work done but not the rows returned.
 */
#include "core/sessions/summary_cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "core/sessions/claude/scan.h"
#include "tests/support/claude_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace sessions::summary_cache {
namespace {

namespace fs = std::filesystem;
using test::claude::Transcript;

// Builds an entry with fixed file data, so tests vary just the last-seen time and the folder. The
// head value is above the signed 64-bit range, so the round trip also proves it is kept as
// unsigned.
CacheEntry entry(std::int64_t last_seen, std::string cwd = "/w") {
  return CacheEntry{.len = 10, .mtime_ns = 20, .offset = 10, .head = 0xcbf29ce484222325ull, .last_seen = last_seen,
                    .state = {.cwd = std::move(cwd), .created = -5}};
}

// Pins the exact bytes written, then what the reader accepts and refuses. A change in key order or
// in how absent values are written fails here, even if the reader could still cope with it.
TEST(SummaryCacheFile, RoundTripAndStrictReading) {
  const Entries entries = {{"C:\\p\\a.jsonl", entry(7)}};
  const std::string text = serialize_file(entries);
  EXPECT_EQ(text,
            R"({"version":2,"entries":{"C:\\p\\a.jsonl":{"len":10,"mtime_ns":20,"offset":10,"head":14695981039346656037,)"
            R"("last_seen":7,"state":{"cwd":"/w","branch":null,"created":-5,"last_activity":null,"latest_custom":null,)"
            R"("first_agent":null,"first_prompt":null,"last_prompt":null}}}})");
  EXPECT_EQ(parse_file(text).value(), entries);
  // Missing "entries" means an empty cache, while a missing version is refused below.
  EXPECT_EQ(parse_file(R"({"version":2})").value(), Entries{});
  // Unknown keys are skipped whatever their value, and an empty state object leaves each state
  // field at its default.
  EXPECT_EQ(parse_file(R"({"version":2,"extra":[],"entries":{"k":{"len":1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{}}}})")
                .value()
                .at("k")
                .state,
            claude::ScanState{});
  // Each text breaks one rule: the version must be present, equal to 2 and given once, numbers
  // must fit their type, each entry needs a state, and nothing may follow the closing brace.
  const char* unreadable[] = {
      R"({"version":1,"entries":{}})",  // written before prompts read as they do now
      R"({"version":3,"entries":{}})",
      R"({"entries":{}})",
      R"({"version":2,"version":2})",
      R"({"version":2,"entries":{"k":{"len":-1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{}}}})",
      R"({"version":2,"entries":{"k":{"len":1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5}}})",
      R"({"version":2,"entries":{"k":{"len":1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{"cwd":1}}}})",
      R"({"version":2,"entries":{}} x)",
      "",
  };
  for (const char* t : unreadable) EXPECT_FALSE(parse_file(t)) << t;

  // Texts as written are read without a document; the same text laid out otherwise is read the
  // strict way, with the same entries.
  const Entries varied = {
      {"C:\\p\\\"q\".jsonl", entry(-3, "/w/caf\u00e9 \u2603")},
      {"k", CacheEntry{.len = 18'446'744'073'709'551'615u,
                       .last_seen = std::numeric_limits<std::int64_t>::min(),
                       .state = {.branch = "tab\tnew\nline\x01", .created = 0, .last_activity = -1,
                                 .latest_custom = "", .first_agent = "a", .first_prompt = "\\", .last_prompt = "z"}}},
  };
  // The varied entries hold quotes, backslashes, control characters, non-ASCII text and the
  // extreme integers. The empty latest_custom must come back as an empty string, not as an absent
  // value.
  const std::string written = serialize_file(varied);
  EXPECT_EQ(parse_file(written).value(), varied);
  // One leading space is enough to differ from the written layout, so this reaches the strict
  // reader with the same content.
  EXPECT_EQ(parse_file(" " + written).value(), varied);
  EXPECT_EQ(parse_file(serialize_file({})).value(), Entries{});
  // These follow the written layout closely but must still fail: a number with a leading zero, the
  // same entry key twice, a byte that is not UTF-8, and 18446744073709551616, which is one more
  // than 64 unsigned bits can hold. The third is an ordinary literal because a raw string would
  // keep \xff as four characters.
  const char* unreadable_as_written[] = {
      R"({"version":2,"entries":{"k":{"len":01,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{"cwd":null,"branch":null,"created":null,"last_activity":null,"latest_custom":null,"first_agent":null,"first_prompt":null,"last_prompt":null}}}})",
      R"({"version":2,"entries":{"k":{"len":1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{"cwd":null,"branch":null,"created":null,"last_activity":null,"latest_custom":null,"first_agent":null,"first_prompt":null,"last_prompt":null}},"k":{"len":1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{"cwd":null,"branch":null,"created":null,"last_activity":null,"latest_custom":null,"first_agent":null,"first_prompt":null,"last_prompt":null}}}})",
      "{\"version\":2,\"entries\":{\"k\":{\"len\":1,\"mtime_ns\":2,\"offset\":3,\"head\":4,\"last_seen\":5,\"state\":{\"cwd\":\"\xff\",\"branch\":null,\"created\":null,\"last_activity\":null,\"latest_custom\":null,\"first_agent\":null,\"first_prompt\":null,\"last_prompt\":null}}}}",
      R"({"version":2,"entries":{"k":{"len":18446744073709551616,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{"cwd":null,"branch":null,"created":null,"last_activity":null,"latest_custom":null,"first_agent":null,"first_prompt":null,"last_prompt":null}}}})",
  };
  for (const char* t : unreadable_as_written) EXPECT_FALSE(parse_file(t)) << t;
  // Keys use backslashes whatever separator the path has, so tests that look up or plant an entry
  // must use that form.
  EXPECT_EQ(cache_key("/r/p/a.jsonl"), "\\r\\p\\a.jsonl");
}

TEST(SummaryCacheFile, ASwitchOfExactlyZero) {
  test::TempDir data;
  test::ScopedEnv local("LOCALAPPDATA", data.path().c_str());
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile here. Values such as "false" and "00" leave the cache on, since just the exact text
  // "0" turns it off.
  for (const char* value : {static_cast<const char*>(nullptr), "", "false", "1", "00"}) {
    test::ScopedEnv flag("KORVANE_SESSION_CACHE", value);
    EXPECT_EQ(cache_file(), data / "KorvaneManager" / "session-summary-cache.json") << (value ? value : "(unset)");
  }
  test::ScopedEnv off("KORVANE_SESSION_CACHE", "0");
  EXPECT_EQ(cache_file(), std::nullopt);
  // With the switch off, loading must install no cache and must not create the data folder either.
  load();
  EXPECT_EQ(installed(), nullptr);
  EXPECT_FALSE(fs::exists(data / "KorvaneManager"));
  test::ScopedEnv on("KORVANE_SESSION_CACHE", nullptr);
  // The switch is unset again at this point, so the empty result comes from having no base folder
  // to put the file in.
  test::ScopedEnv no_data("LOCALAPPDATA", nullptr);
  test::ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(cache_file(), std::nullopt);
}

TEST(SummaryCacheFile, OpenIgnoresFaultsAndSavesAreThrottled) {
  test::TempDir d;
  const fs::path file = d / "sub" / "cache.json";
  // A file that does not exist opens as an empty cache, and so does the version 1 file written
  // next. Callers therefore get a usable cache in both cases.
  EXPECT_TRUE(open(file)->read([](const Entries& e) { return e.empty(); }));
  fs::create_directories(file.parent_path());
  test::write_file(file, R"({"version":1,"entries":{"k":{"len":1,"mtime_ns":2,"offset":3,"head":4,"last_seen":5,"state":{}}}})");
  auto cache = open(file);
  EXPECT_TRUE(cache->read([](const Entries& e) { return e.empty(); }));

  cache->write([](Entries& e) { e["a"] = entry(1); });
  // The first save is not throttled, although the cache was opened just before.
  EXPECT_TRUE(save(*cache, 100, false));
  EXPECT_EQ(open(file)->read([](const Entries& e) { return e.size(); }), 1u);
  cache->write([](Entries& e) { e["b"] = entry(1); });
  EXPECT_FALSE(save(*cache, 104, false));  // within 5 seconds of the last save
  // Reading the file again shows that the refused save left the earlier content in place, with one
  // entry.
  EXPECT_EQ(open(file)->read([](const Entries& e) { return e.size(); }), 1u);
  // The last argument forces the save past the throttle.
  EXPECT_TRUE(save(*cache, 104, true));
  EXPECT_EQ(open(file)->read([](const Entries& e) { return e.size(); }), 2u);
  // The wait runs from the forced save at 104, and 109 - 104 = 5 is already enough, so the limit
  // itself is allowed.
  EXPECT_TRUE(save(*cache, 109, false));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  // A failed write is logged at debug level and changes nothing.
  test::LogCapture logs(*logging::Filter::parse("debug"));
  // The parent path "f" becomes a regular file below, so the cache folder cannot be created and
  // the forced save has to fail.
  auto blocked = std::make_shared<SummaryCache>(d / "f" / "cache.json", Entries{});
  test::write_file(d / "f", "a file where the folder should be");
  EXPECT_FALSE(save(*blocked, 200, true));
  EXPECT_NE(logs.text().find("no se pudo escribir el cache de sesiones: io at"), std::string::npos) << logs.text();
}

TEST(SummaryCacheFile, PruningByListingAgeAndCount) {
  test::TempDir d;
  auto cache = std::make_shared<SummaryCache>(d / "c.json", Entries{});
  const std::int64_t now = 10'000'000;
  // Each key tests one rule. "gone" is fresh but missing from the listing, "old" is listed but one
  // second beyond the age limit, and "almost" sits exactly on the limit and stays.
  cache->write([&](Entries& e) {
    e["listed"] = entry(now);
    e["gone"] = entry(now);
    e["old"] = entry(now - kMaxAge - 1);
    e["almost"] = entry(now - kMaxAge);
  });
  EXPECT_TRUE(prune(*cache, {"listed", "old", "almost"}, now, false));
  EXPECT_EQ(cache->read([](const Entries& e) {
              std::vector<std::string> keys;
              for (const auto& [k, v] : e) keys.push_back(k);
              // Sorted so that the comparison does not depend on the iteration order of Entries.
              std::sort(keys.begin(), keys.end());
              return keys;
            }),
            (std::vector<std::string>{"almost", "listed"}));
  EXPECT_TRUE(fs::exists(d / "c.json"));  // the pruning alone changed the entries

  std::vector<std::string> keys;
  cache->write([&](Entries& e) {
    e.clear();
    // The loop runs to kMaxEntries inclusive, which makes one entry too many. All are listed and
    // young, so only the count limit applies, and k7 must go because it was seen 100 seconds ago
    // and the others 1 second ago.
    for (std::size_t i = 0; i <= kMaxEntries; ++i) {
      keys.push_back("k" + std::to_string(i));
      e[keys.back()] = entry(now - (i == 7 ? 100 : 1));
    }
  });
  EXPECT_TRUE(prune(*cache, keys, now, false));
  cache->read([](const Entries& e) {
    EXPECT_EQ(e.size(), kMaxEntries);
    EXPECT_FALSE(e.contains("k7"));
  });
}

// Kills a process in the middle of saving and checks that the file is whole or absent. Since open
// turns an unreadable file into an empty cache, a half-written one would show up as a size of 0
// instead of 20,000.
TEST(SummaryCacheFile, AKilledSaveLeavesALoadableFileOrNone) {
  test::TempDir d;
  const fs::path file = d / "cache.json";
  Entries big;
  // Many entries make each save take longer, which raises the chance that the kill lands during a
  // write.
  for (int i = 0; i < 20'000; ++i) big["C:\\p\\" + std::to_string(i) + ".jsonl"] = entry(i, std::string(64, 'c'));
  for (int round = 0; round < 3; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves in an endless loop and never returns, so it cannot run the rest of the test
    // program. Saves are forced because the clock moves just one second per round.
    if (child == 0) {
      SummaryCache cache(file, big);
      for (std::int64_t now = 0;; ++now) save(cache, now, true);
    }
    // The waits are 40, 70 and 100 ms, so the rounds interrupt the child at different moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + round * 30));
    ::kill(child, SIGKILL);
    // Waiting for the child ensures it has ended before the file is read, and leaves no zombie
    // process behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    // No file is a valid outcome too: the child may die before its first save completes.
    if (fs::exists(file)) {
      EXPECT_EQ(open(file)->read([](const Entries& e) { return e.size(); }), big.size());
    }
  }
}

class CachedListing : public ::testing::Test {
 protected:
  CachedListing() : cache_(std::make_shared<SummaryCache>(data_ / "cache.json", Entries{})) {}
  claude::Provider provider() const { return claude::Provider(root_.path(), cache_); }
  // hits, deltas, fulls of the listing's log line
  std::string listing_counts() {
    // Captures the log around one listing and takes its last line. The rows are kept in rows_ as a
    // side effect, so row() answers for the latest call of this method.
    test::LogCapture logs;
    rows_ = claude::list_for_folder(provider(), "/w/app", {});
    const std::string text = logs.lines().empty() ? "" : logs.lines().back();
    auto num = [&](const std::string& key) {
      // Skips the key, its two quotes and the colon, then takes one character: for "hits" that is
      // 4 + 3 = 7. A count of 10 or more would be cut to its first digit, so tests using this keep
      // few files. A missing key gives "?".
      const std::size_t at = text.find("\"" + key + "\":");
      return at == std::string::npos ? std::string("?") : text.substr(at + key.size() + 3, 1);
    };
    return num("hits") + num("deltas") + num("fulls");
  }
  SessionSummary row(const std::string& id) {
    for (const SessionSummary& r : rows_)
      if (r.id == id) return r;
    // A fatal gtest assertion needs a function returning void, so this records the failure and
    // returns an empty row.
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  // Returns a copy, so a test can compare it with the entry after later listings. A key that is
  // not cached makes at() throw.
  CacheEntry entry_of(const fs::path& p) {
    return cache_->read([&](const Entries& e) { return e.at(cache_key(p)); });
  }
  test::claude::Projects root_;
  test::TempDir data_;
  // Must stay below data_: members are built in declaration order, and the constructor takes the
  // cache path from data_.
  std::shared_ptr<SummaryCache> cache_;
  std::vector<SessionSummary> rows_;
};

// Sets access and modification time together. A failed assertion leaves just this function, not
// the calling test.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST_F(CachedListing, ReuseResumeAndFullScans) {
  std::string big = Transcript("s", "/w/app").user_text("first " + std::string(5000, 'x'), "2025-06-01T10:00:00Z").text();
  const fs::path p = root_.transcript("-w-app", "s.jsonl", big);
  const fs::path small = root_.transcript("-w-app", "t.jsonl", Transcript("t", "/w/app").user_text("small").text());
  // Nothing is cached yet, so both files are scanned in full.
  EXPECT_EQ(listing_counts(), "002");
  const CacheEntry first = entry_of(p);
  EXPECT_EQ(first.offset, big.size());
  EXPECT_EQ(first.len, big.size());
  EXPECT_EQ(first.head, claude::fnv1a(std::string_view(big).substr(0, claude::kHeadBytes)));

  // Same length and time: the cached state answers, the bytes are not read.
  std::string same = big;
  // Swaps five letters for five, so the length stays the same and the content does not.
  same.replace(same.find("first"), 5, "FIRST");
  test::write_file(p, same);
  // Writing the file moved its time, so the cached one is restored to the nanosecond. For example,
  // 1,500,000,000 ns splits into 1 second and 500,000,000 ns.
  set_mtime(p, static_cast<std::int64_t>(first.mtime_ns / 1'000'000'000), static_cast<long>(first.mtime_ns % 1'000'000'000));
  EXPECT_EQ(listing_counts(), "200");
  EXPECT_EQ(row("s").first_prompt.value().substr(0, 5), "first");
  // Goes back to the original bytes, so that the start of the grown file still matches the cached
  // head.
  same = big;

  // Grown by a complete line and a partial one: resumed; the partial line is read again next time.
  const std::string added = Transcript("s", "/w/app").user_text("second", "2025-06-02T10:00:00Z").text();
  // Has no newline at its end, which makes it the partial line.
  const std::string partial = R"({"type":"user","timestamp":"2025-06-03T10:00:00Z","message":{"content":"third"}})";
  test::write_file(p, same + added + partial);
  test::write_file(small, Transcript("t", "/w/app").user_text("small").user_text("grown").text());
  EXPECT_EQ(listing_counts(), "020");  // both resumed by metadata; the small one's head differs
  ASSERT_EQ(rows_.size(), 2u);
  EXPECT_EQ(row("s").last_prompt, "third");
  EXPECT_EQ(row("s").first_prompt.value().substr(0, 5), "first");  // resumed from the cached state
  // The offset stops after the last complete line. The partial prompt is shown as "third" but does
  // not move it, so a later resume starts at that line again.
  EXPECT_EQ(entry_of(p).offset, same.size() + added.size());
  EXPECT_EQ(entry_of(small).state.last_prompt, "grown");
  EXPECT_EQ(entry_of(small).state.first_prompt, "small");  // scanned from the start, not twice

  // Truncated: full scan.
  test::write_file(p, Transcript("s", "/w/app").user_text("short").text());
  // The small file is unchanged and counts as a hit; the other is now shorter than its cached
  // length.
  EXPECT_EQ(listing_counts(), "101");
  EXPECT_EQ(row("s").first_prompt, "short");

  // Replaced by another file of greater length: the head check turns the resume into a full scan.
  const std::string other = Transcript("s", "/w/app").user_text("other " + std::string(6000, 'y')).text();
  test::write_file(p, other);
  // Called just to refresh rows_ and the cache. The entry is checked instead of the counts,
  // because by length alone this file looks like one that grew.
  listing_counts();
  EXPECT_EQ(rows_.size(), 2u);
  EXPECT_EQ(entry_of(p).state.first_prompt.value().substr(0, 5), "other");
  EXPECT_EQ(entry_of(p).offset, other.size());
}

// Entries saved while interruption markers still counted as prompts hold a wrong first prompt,
// which a resume would keep: such a file is read again from the start.
TEST_F(CachedListing, AStateWithAnInterruptionMarkerAsPromptIsScannedAgain) {
  const fs::path p = root_.transcript(
      "-w-app", "s.jsonl", Transcript("s", "/w/app").interrupted().user_text("Real request", "2025-06-01T10:01:00Z").text());
  EXPECT_EQ(listing_counts(), "001");
  EXPECT_EQ(row("s").first_prompt, "Real request");
  cache_->write([&](Entries& e) {
    // Plants the outdated state by hand while length and time still match the file, so the state
    // itself is the sole reason to scan again.
    e.at(cache_key(p)).state.first_prompt = "[Request interrupted by user]";
    return true;
  });
  EXPECT_EQ(listing_counts(), "001");
  EXPECT_EQ(row("s").title, "Real request");
  EXPECT_EQ(listing_counts(), "100");  // the rewritten entry is reused again
}

// An entry that cannot describe its file (an offset past the file's end, whatever its length and
// time say) is dropped: the file is read again from the start and listed.
TEST_F(CachedListing, AnEntryWithAnOffsetPastTheFileIsReadAgain) {
  const std::string text = Transcript("s", "/w/app").user_text("Real request").text();
  const fs::path p = root_.transcript("-w-app", "s.jsonl", text);
  EXPECT_EQ(listing_counts(), "001");
  const CacheEntry scanned = entry_of(p);
  // Covers a huge offset, the first one past the end, and the largest value, to which nothing can
  // be added without wrapping around.
  for (const std::uint64_t offset : {std::uint64_t{1} << 62, std::uint64_t{text.size() + 1}, ~std::uint64_t{0}}) {
    for (const bool same_file : {true, false}) {
      cache_->write([&](Entries& e) {
        CacheEntry& entry = e.at(cache_key(p));
        entry = scanned;
        entry.offset = offset;
        // Cleared so that any use of the cached state would show as a missing first prompt.
        entry.state = {};
        if (!same_file) entry.len = 0;  // as if the file had grown since
      });
      EXPECT_EQ(listing_counts(), "001") << offset;
      ASSERT_EQ(rows_.size(), 1u) << offset;
      EXPECT_EQ(row("s").first_prompt, "Real request");
      CacheEntry again = entry_of(p);
      // The time of the new listing may differ from the first one, so it is evened out before the
      // whole entries are compared.
      again.last_seen = scanned.last_seen;
      EXPECT_EQ(again, scanned) << offset;
    }
  }
}

TEST_F(CachedListing, ListAllPrunesAndDeleteDropsTheEntry) {
  const fs::path a = root_.transcript("-w-app", "a.jsonl", Transcript("a", "/w/app").user_text("a").text());
  const fs::path b = root_.transcript("-w-app", "b.jsonl", Transcript("b", "/w/app").user_text("b").text());
  // Seen just now, so age cannot remove it; it goes because the full listing did not find its
  // file.
  cache_->write([](Entries& e) { e["\\stale\\x.jsonl"] = entry(now_secs()); });
  EXPECT_EQ(claude::list_all(provider(), {}).size(), 2u);
  // Opened from disk and not taken from memory, which proves that the full listing saved the
  // pruned entries.
  auto on_disk = open(cache_->path());
  EXPECT_EQ(on_disk->read([](const Entries& e) { return e.size(); }), 2u);
  EXPECT_TRUE(on_disk->read([&](const Entries& e) { return e.contains(cache_key(a)) && e.contains(cache_key(b)); }));

  ASSERT_TRUE(claude::delete_session(provider(), a));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(cache_->read([&](const Entries& e) { return e.contains(cache_key(a)); }));
  // The file loses the entry right after the save made by the listing, so the deletion does not
  // wait for the throttle.
  EXPECT_EQ(open(cache_->path())->read([](const Entries& e) { return e.size(); }), 1u);
  EXPECT_EQ(claude::list_all(provider(), {}).size(), 1u);
}

TEST_F(CachedListing, AFullListingWritesTheFileOnlyWhenItChangedTheEntries) {
  const fs::path a = root_.transcript("-w-app", "a.jsonl", Transcript("a", "/w/app").user_text("a").text());
  ASSERT_EQ(claude::list_all(provider(), {}).size(), 1u);
  ASSERT_TRUE(fs::exists(cache_->path()));
  // Moves last_seen into the past, which makes the next listing decide whether refreshing it is
  // worth a write.
  auto seen_earlier = [&](std::int64_t by) {
    cache_->write([&](Entries& e) { e.at(cache_key(a)).last_seen = now_secs() - by; });
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool writes;
  };
  // The cases run in order on the same cache and transcript. The 60 seconds taken off
  // kSeenResolution leave room for a slow run, while the full value sits on the limit and must
  // cause a write.
  const Case cases[] = {
      {"nothing changed", [] {}, false},
      {"the transcript grew",
       [&] {
         FILE* out = std::fopen(a.c_str(), "a");
         std::fputs(Transcript("a", "/w/app").user_text("more").text().c_str(), out);
         std::fclose(out);
       },
       true},
      {"seen again within the day", [&] { seen_earlier(kSeenResolution - 60); }, false},
      {"seen again a day later", [&] { seen_earlier(kSeenResolution); }, true},
      {"an entry of a file that is gone", [&] { cache_->write([](Entries& e) { e["\\gone.jsonl"] = entry(now_secs()); }); },
       true},
  };
  for (const Case& c : cases) {
    // With the file removed first, its presence after the listing can only mean that the listing
    // wrote it.
    fs::remove(cache_->path());
    c.change();
    EXPECT_EQ(claude::list_all(provider(), {}).size(), 1u) << c.what;
    EXPECT_EQ(fs::exists(cache_->path()), c.writes) << c.what;
  }
  EXPECT_EQ(claude::list_all(provider(), {}), claude::list_all(claude::Provider(root_.path()), {}));
}

// Two threads list through one shared cache while a third appends to the files. This exercises the
// cache's locking and its handling of files that change during a scan.
TEST_F(CachedListing, TwoListingsWhileTranscriptsGrow) {
  std::vector<fs::path> files;
  for (int i = 0; i < 50; ++i)
    files.push_back(root_.transcript("-w-app", "s" + std::to_string(i) + ".jsonl",
                                     Transcript("s", "/w/app").user_text("p" + std::string(5000, 'z')).text()));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop; ++round)
      for (const fs::path& f : files) {
        FILE* out = std::fopen(f.c_str(), "a");
        std::fputs(Transcript("s", "/w/app").user_text("more " + std::to_string(round)).text().c_str(), out);
        std::fclose(out);
      }
  });
  std::vector<std::thread> listings;
  // The threads just count, and the check runs after they are joined: 2 threads with 5 listings
  // each must find all 50 files, which gives 10.
  std::atomic<int> complete{0};
  for (int i = 0; i < 2; ++i)
    listings.emplace_back([&] {
      for (int j = 0; j < 5; ++j)
        if (claude::list_all(provider(), {}).size() == files.size()) ++complete;
    });
  for (auto& t : listings) t.join();
  // The writer is stopped after the listings have ended, so that files can grow during all of
  // them. Once it is joined the files stand still, and the two final listings can be compared.
  stop = true;
  writer.join();
  EXPECT_EQ(complete, 10);
  // Whatever interleaving happened, a final listing matches a scan without the cache.
  auto cached = claude::list_all(provider(), {});
  auto plain = claude::list_all(claude::Provider(root_.path()), {});
  EXPECT_EQ(cached, plain);
}

}  // namespace
}  // namespace sessions::summary_cache
