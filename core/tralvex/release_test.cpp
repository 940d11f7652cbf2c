/*
 * Runs the release code against real files: a list of targets, request files, answer files and the
 * lines handed to a sink. The exchange tests build a FakeTralvex with a rule for its answers,
 * write its target list, call a release function and then compare the return value, the lines and
 * the files left behind. The list has to be written before the call, because it decides whether a
 * request is sent. Other tests feed the path key, the formatters and the answer reader directly.
 * Most lines are compared word for word, so a new wording in the release code needs a matching
 * change here.
 */
#include "core/tralvex/release.h"

#include <unistd.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "core/files/whole_file.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tralvex_release::SyncTargetCheck;
using Rule = test::FakeTralvex::Rule;

// The sink keeps a pointer to this object, so a Lines must stay in place and outlive the calls
// that use its sink. It takes no lock, so the lines have to come from one thread at a time.
struct Lines {
  std::vector<std::string> lines;
  tralvex_release::LineSink sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

// Names only, sorted, because directory order is unspecified and the callers compare with a fixed
// vector. A folder that is missing or cannot be read gives an empty list, since the iterator built
// with an error code then equals the end.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TralvexConfig, FolderFromTheOverrideElseUnderAppData) {
  test::TempDir dir;
  // Set for both halves of the test, so the first half shows that the override wins over a known
  // roaming folder.
  test::ScopedEnv appdata("APPDATA", (dir / "roaming").c_str());
  {
    test::ScopedEnv override_dir("KORVANE_TRALVEX_CONFIG_DIR", (dir / "tx").c_str());
    auto c = tralvex_release::load_tralvex_config();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->config_dir, dir / "tx");
  }
  // A null value takes the override away even if the surrounding environment has one, so the
  // fallback is what runs next.
  test::ScopedEnv no_override("KORVANE_TRALVEX_CONFIG_DIR", nullptr);
  auto c = tralvex_release::load_tralvex_config();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->config_dir, dir / "roaming" / "com.tralvex.app");
  EXPECT_EQ(c->release_timeout, 10s);
  EXPECT_EQ(c->target_timeout, 35s);
  EXPECT_EQ(c->poll_interval, 200ms);
  // Loading only computes the path; it must not leave a folder behind.
  EXPECT_FALSE(fs::exists(c->config_dir));
}

TEST(SyncTargets, LooksPathsUpLoosely) {
  test::TempDir dir;
  const fs::path existing = dir / "Work" / "repo";
  fs::create_directories(existing);
  // A second spelling with a different path key, so only resolving both paths on disk can match
  // them.
  fs::create_directory_symlink(existing, dir / "alias");
  struct Case {
    std::string listed;
    fs::path asked;
    SyncTargetCheck want;
  };
  // The first row matches on text alone: "c:/Work/Gone/" becomes "c:\work\gone", and so does the
  // path asked for. The fourth row cannot: its key still ends in "\\." once the last separator is
  // cut, so the match comes from the canonical forms of a folder that exists.
  const Case cases[] = {
      {"c:/Work/Gone/", "C:\\work\\gone", SyncTargetCheck::Target},  // neither exists: path keys equal
      {"\\\\?\\C:\\work\\repo", "C:\\work\\repo", SyncTargetCheck::Target},
      {existing.string(), dir / "alias", SyncTargetCheck::Target},  // canonical forms equal
      {existing.string() + "//./", existing, SyncTargetCheck::Target},
      {"C:\\work\\other", "C:\\work\\repo", SyncTargetCheck::NotATarget},
  };
  for (const Case& c : cases) {
    // A new fake for each row keeps the list at one entry, so no earlier row can supply the match.
    test::FakeTralvex tx(Rule::Silent);
    tx.list_targets({c.listed});
    EXPECT_EQ(tralvex_release::is_sync_target(tx.dir(), c.asked), c.want) << c.listed << " / " << c.asked;
  }
}

TEST(SyncTargets, MissingListIsNoTargetAndUnreadableListIsUnknown) {
  test::TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tralvex_release::is_sync_target(dir.path(), "/w/a"), SyncTargetCheck::NotATarget);
  // Retrying would sleep twice for 100 ms; a missing list answers at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  struct Case {
    std::string content;
    SyncTargetCheck want;
  };
  // The first four contents do not parse, so each is tried three times and costs about 200 ms. The
  // last three are valid JSON without an entry where the lookup goes, which counts as a list
  // without targets; the row that names /w/a is no match because its "targets" is a plain array.
  const Case cases[] = {{"", SyncTargetCheck::Unknown},
                        {" \n ", SyncTargetCheck::Unknown},
                        {"{not json", SyncTargetCheck::Unknown},
                        {"\xff\xfe", SyncTargetCheck::Unknown},
                        {R"({"targets":[{"path":"/w/a"}]})", SyncTargetCheck::NotATarget},
                        {R"({"targets":{"by_context":[]}})", SyncTargetCheck::NotATarget},
                        {R"({"other":1})", SyncTargetCheck::NotATarget}};
  for (const Case& c : cases) {
    test::write_file(dir / "sync-targets.json", c.content);
    EXPECT_EQ(tralvex_release::is_sync_target(dir.path(), "/w/a"), c.want) << c.content;
  }
}

TEST(SyncTargets, PathKey) {
  // Step by step: the slashes become "\\?\C:\Work\ÄRepo\\", the prefix goes, both trailing
  // separators go, and lower-casing also reaches the Ä.
  EXPECT_EQ(tralvex_release::normalize_target_path("//?/C:/Work/ÄRepo//"), "c:\\work\\ärepo");
  // The prefix is removed once, not repeatedly: what follows it here begins with "\\?\" again and
  // is kept.
  EXPECT_EQ(tralvex_release::normalize_target_path("\\\\?\\\\\\?\\x"), "\\\\?\\x");
}

TEST(ReleaseRequests, IdentifiersAndTimeStamps) {
  // The process id is fixed in the pattern and only the counter is captured. The matches point
  // into `first` and `second`, so both strings have to outlive them.
  const std::regex form("^[0-9]+-" + std::to_string(::getpid()) + "-([0-9]+)$");
  std::smatch a, b;
  const std::string first = tralvex_release::new_request_id(), second = tralvex_release::new_request_id();
  ASSERT_TRUE(std::regex_match(first, a, form)) << first;
  ASSERT_TRUE(std::regex_match(second, b, form)) << second;
  // A step of exactly one holds because nothing else in the process takes an id between the two
  // calls.
  EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);

  struct Case {
    std::int64_t seconds;
    const char* want;
  };
  // The rows cover the start of the range, a negative time held at zero, the leap day of a century
  // year divisible by 400, an ordinary time, and the last second that fits a four-digit year.
  for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{-5, "1970-01-01T00:00:00Z"},
                        Case{951782400, "2000-02-29T00:00:00Z"}, Case{1772356502, "2026-03-01T09:15:02Z"},
                        Case{253402300799, "9999-12-31T23:59:59Z"}})
    EXPECT_EQ(tralvex_release::format_rfc3339_utc(c.seconds), c.want);
  // The current time cannot be predicted, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(tralvex_release::now_rfc3339(), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")));

  const tralvex_release::ReleaseRequest r{.id = "1-2-3", .worktree_path = "C:\\w\\a \"b\"", .requested_at = "x"};
  // Backslashes and quotes in the path must be escaped. The time stamp "x" goes through as it is:
  // the writer does not check its form.
  EXPECT_EQ(tralvex_release::release_request_json(r),
            R"({"version":1,"id":"1-2-3","worktree_path":"C:\\w\\a \"b\"","requested_by":"korvane-manager","requested_at":"x"})");
}

TEST(ReleaseRequests, AnswerFiles) {
  test::TempDir dir;
  const fs::path f = dir / "a.done.json";
  EXPECT_FALSE(tralvex_release::read_release_ack(f).has_value());
  struct Case {
    const char* content;
    bool valid;
  };
  // The version has to be an unsigned number but no particular one, so 0 passes and -1 does not. A
  // null message counts as absent, while a number there rejects the whole answer. "{" stands for a
  // file caught half written: it gives no answer, so a poll can simply try again.
  for (const Case& c : {Case{R"({"version":1,"status":"released","extra":[1]})", true},
                        Case{R"({"version":0,"status":"x","message":null})", true},
                        Case{R"({"version":1})", false}, Case{R"({"status":"released"})", false},
                        Case{R"({"version":-1,"status":"released"})", false},
                        Case{R"({"version":1,"status":"released","status":"released"})", false},
                        Case{R"({"version":1,"status":"x","message":5})", false}, Case{"[]", false},
                        Case{"{", false}}) {
    test::write_file(f, c.content);
    EXPECT_EQ(tralvex_release::read_release_ack(f).has_value(), c.valid) << c.content;
  }
}

TEST(ReleaseRequests, NothingToReleaseWritesNothing) {
  test::FakeTralvex tx(Rule::Release);
  Lines out;
  EXPECT_FALSE(tralvex_release::request_tralvex_release(tx.config(), {}, out.sink()));
  tx.list_targets({"/w/other"});
  EXPECT_FALSE(tralvex_release::request_tralvex_release(tx.config(), {"/w/a", "/w/b"}, out.sink()));
  EXPECT_TRUE(out.lines.empty());
  // Not even the folder is made, so the list has to be consulted before anything is created.
  EXPECT_FALSE(fs::exists(tx.requests_dir()));
}

TEST(ReleaseRequests, AnswersByRule) {
  struct Case {
    Rule rule;
    std::string line;
  };
  const Case cases[] = {{Rule::Release, "Tralvex libero el target /w/a"},
                        {Rule::NotATarget, "/w/a no era target de Tralvex"},
                        {Rule::Refuse, "Tralvex no pudo liberar /w/a: watch handle busy"},
                        {Rule::RefuseWithoutMessage, "Tralvex no pudo liberar /w/a: error desconocido"}};
  for (const Case& c : cases) {
    test::FakeTralvex tx(c.rule);
    tx.list_targets({"/w/a"});
    Lines out;
    // True for a refusal as well: the result says that a listed target was among the folders, not
    // that Tralvex let go of it.
    EXPECT_TRUE(tralvex_release::request_tralvex_release(tx.config(), {"/w/a"}, out.sink()));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"1 solicitud(es) de liberacion enviadas a Tralvex", c.line}));
    const auto requests = tx.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req["worktree_path"], "/w/a");
    EXPECT_EQ(req["requested_by"], "korvane-manager");
    // The answer was taken away; the request is Tralvex's to delete.
    EXPECT_EQ(files_in(tx.requests_dir()), (std::vector<fs::path>{req["id"].get<std::string>() + ".json"}));
  }
}

TEST(ReleaseRequests, UnknownListStillSendsButIsNoConfirmedTarget) {
  test::FakeTralvex tx(Rule::Release);
  test::write_file(tx.dir() / "sync-targets.json", "garbage");
  Lines out;
  // An unreadable list leads to a request as a precaution, but the result stays false because no
  // folder was confirmed as a target.
  EXPECT_FALSE(tralvex_release::request_tralvex_release(tx.config(), {"/w/a"}, out.sink()));
  EXPECT_EQ(tx.requests().size(), 1u);
}

TEST(ReleaseRequests, MalformedAnswerStaysAndTheRequestIsWithdrawn) {
  test::FakeTralvex tx(Rule::Malformed);
  tx.list_targets({"/w/a"});
  Lines out;
  EXPECT_TRUE(tralvex_release::request_tralvex_release(tx.config(), {"/w/a"}, out.sink()));
  ASSERT_EQ(tx.requests().size(), 1u);
  const std::string id = tx.requests()[0]["id"];
  // An answer that does not parse is treated as not there yet, so the wait runs out. The request
  // is then deleted, while the answer file stays because it was never accepted.
  EXPECT_EQ(files_in(tx.requests_dir()), (std::vector<fs::path>{id + ".done.json"}));
  EXPECT_EQ(out.lines.back(), "Tralvex no respondio en 0s a 1 solicitud(es); continuando");
}

TEST(ReleaseRequests, RequestsFolderThatCannotBeMade) {
  test::FakeTralvex tx(Rule::Release);
  tx.list_targets({"/w/a"});
  // A regular file at the path of the requests folder makes creating the folder fail.
  test::write_file(tx.requests_dir(), "a file in the way");
  Lines out;
  EXPECT_TRUE(tralvex_release::request_tralvex_release(tx.config(), {"/w/a"}, out.sink()));
  ASSERT_EQ(out.lines.size(), 1u);
  // Only the beginning is compared, as the rest is the system's error text.
  EXPECT_TRUE(out.lines[0].starts_with("no se pudo crear el directorio de solicitudes de Tralvex: ")) << out.lines[0];
}

TEST(ReleaseRequests, ARequestThatCannotBeWrittenIsNotSent) {
  test::FakeTralvex tx(Rule::Release);
  tx.list_targets({"/w/a"});
  Lines out;
  // The fault is shared state, so it must be cleared before the test ends or later writes would
  // fail too. The checks in between are EXPECT and not ASSERT, so the reset is reached even when
  // one of them fails.
  files::set_write_fault_for_tests(files::WriteStep::CreateTmp);
  EXPECT_TRUE(tralvex_release::request_tralvex_release(tx.config(), {"/w/a"}, out.sink()));
  EXPECT_EQ(tralvex_release::release_one(tx.config(), "/w/a", out.sink()), tralvex_release::SingleRelease::NotSent);
  files::set_write_fault_for_tests(std::nullopt);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "no se pudo escribir la solicitud de liberacion de /w/a: Input/output error (os error 5)",
                           "no se pudo escribir la solicitud de liberacion: Input/output error (os error 5)"}));
  EXPECT_TRUE(tx.requests().empty());
}

// With the real limits: Tralvex answers the first of two requests and never the second.
TEST(ReleaseRequests, SilentTralvexWithTheRealTimeOut) {
  test::FakeTralvex tx(Rule::Silent);
  auto config = tralvex_release::load_tralvex_config();
  ASSERT_TRUE(config.has_value());
  config->config_dir = tx.dir();
  tx.list_targets({"/w/a", "/w/b"});
  // The request for /w/a gets its answer from a second writer that watches the same folder.
  std::string answered_id;
  // The thread writes `answered_id` and the test reads it only after join, which orders the two
  // accesses. Its 5 s limit lets join return even if the requests never appear.
  std::thread answer([&] {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      const auto requests = tx.requests();
      if (requests.size() == 2) {
        // The order in which the requests are seen is not relied on; the path picks the one to
        // answer.
        const auto& a = requests[0]["worktree_path"] == "/w/a" ? requests[0] : requests[1];
        answered_id = a["id"];
        test::write_file(tx.requests_dir() / (answered_id + ".done.json"), R"({"version":1,"status":"released"})");
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  Lines out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tralvex_release::request_tralvex_release(*config, {"/w/a", "/w/b"}, out.sink()));
  const auto took = std::chrono::steady_clock::now() - start;
  answer.join();
  // The answer for /w/a must not end the wait early, because /w/b is still open.
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 14s);  // one timeout, not two, with room for a loaded machine
  EXPECT_EQ(out.lines, (std::vector<std::string>{"2 solicitud(es) de liberacion enviadas a Tralvex",
                                                 "Tralvex libero el target /w/a",
                                                 "Tralvex no respondio en 10s a 1 solicitud(es); continuando"}));
  // The unanswered request was withdrawn; the answered one is Tralvex's to delete.
  EXPECT_EQ(files_in(tx.requests_dir()), (std::vector<fs::path>{answered_id + ".json"}));
}

TEST(ReleaseRequests, UnresponsiveFlagSkipsLaterReleasesOfTheRun) {
  test::FakeTralvex tx(Rule::Silent);
  tx.list_targets({"/w/a", "/w/b"});
  using tralvex_release::RunRelease;
  bool unresponsive = false;
  Lines out;
  // A folder that is not a target leaves the flag clear and adds no line, so the next release
  // still goes ahead.
  EXPECT_EQ(tralvex_release::release_in_run(tx.config(), "/w/other", unresponsive, out.sink()), RunRelease::NotATarget);
  EXPECT_EQ(tralvex_release::release_in_run(tx.config(), "/w/a", unresponsive, out.sink()), RunRelease::Unanswered);
  EXPECT_TRUE(unresponsive);
  const auto start = std::chrono::steady_clock::now();
  // /w/b is a listed target, yet the flag set by /w/a stops it before any request or line.
  EXPECT_EQ(tralvex_release::release_in_run(tx.config(), "/w/b", unresponsive, out.sink()), RunRelease::Skipped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // never the 10 s wait
  EXPECT_EQ(tx.requests().size(), 1u);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"solicitud de liberacion enviada a Tralvex",
                                                 "Tralvex no respondio en 0s; continuando"}));
  EXPECT_TRUE(files_in(tx.requests_dir()).empty());

  // A second run with its own fake and flag: an answered request leaves the flag clear.
  test::FakeTralvex answering(Rule::Release);
  answering.list_targets({"/w/a"});
  bool flag = false;
  EXPECT_EQ(tralvex_release::release_in_run(answering.config(), "/w/a", flag, out.sink()), RunRelease::Answered);
  EXPECT_FALSE(flag);
}

}  // namespace
