/*
 * Tests the policy record mostly through real files in temporary directories. One record with
 * awkward names and its exact expected text anchor the round-trip tests, while a small valid JSON
 * text is altered piece by piece for the refusal tests, which compare the cause reported. The
 * remaining tests cover file kinds, record paths of real git worktrees, and retirement together
 * with the recovery index, including a race against a thread that keeps recreating the file.
 */
#include "core/policy_overrides/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/repo.h"
#include "core/policy_overrides/recovery_index.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;

// Names with a quotation mark, a backslash, control and non-ASCII characters.
PolicyRecord odd_names_record() {
  // The record must also pass validation on read: the first entry is the main worktree, and each
  // stage carries the flags it allows. previous_sparse stays unset so that the text shows a null.
  PolicyRecord r;
  r.repo_path = "/w/re\"po\\\xC3\xB1";
  r.common_dir = "/w/re\"po\\\xC3\xB1/.git";
  r.previous_cone = "false";
  r.nonlocal_cone = {"global\ttrue"};
  r.phase = PolicyPhase::Applying;
  r.worktrees = {
      {.git_dir = r.common_dir, .path = r.repo_path, .stage = WorktreeStage::Planned},
      {.git_dir = r.common_dir / "worktrees" / "x\x01\x1f",
       .path = "/w/x\b\f\n\r",
       .stage = WorktreeStage::PatternReady,
       .had_pattern = true},
  };
  return r;
}

// Compared byte for byte, so indentation, member order, the compact empty array and the lack of a
// final newline all count. The ñ stays as raw UTF-8. Any change to odd_names_record needs the same
// change here.
constexpr std::string_view kOddNamesText = R"({
  "version": 1,
  "repo_path": "/w/re\"po\\ñ",
  "common_dir": "/w/re\"po\\ñ/.git",
  "previous_sparse": null,
  "previous_cone": "false",
  "nonlocal_sparse": [],
  "nonlocal_cone": [
    "global\ttrue"
  ],
  "phase": "applying",
  "worktrees": [
    {
      "git_dir": "/w/re\"po\\ñ/.git",
      "path": "/w/re\"po\\ñ",
      "stage": "planned",
      "had_pattern": false,
      "owns_skip": false
    },
    {
      "git_dir": "/w/re\"po\\ñ/.git/worktrees/x\u0001\u001f",
      "path": "/w/x\b\f\n\r",
      "stage": "pattern_ready",
      "had_pattern": true,
      "owns_skip": false
    }
  ]
})";

// A valid one-worktree record whose fields are filled in by format placeholders.
std::string record_text(std::string_view stage = "applied", bool had = true, bool owns = true,
                        std::string_view phase = "applied") {
  // The defaults form an allowed combination: phase applied, stage applied and both flags true.
  // Stage and phase are inserted without escaping, so they must be plain words.
  return std::string(R"({"version": 1, "repo_path": "/r", "common_dir": "/r/.git", "previous_sparse": null,
 "previous_cone": null, "nonlocal_sparse": [], "nonlocal_cone": [], "phase": ")") +
         std::string(phase) + R"(", "worktrees": [{"git_dir": "/r/.git", "path": "/r", "stage": ")" +
         std::string(stage) + R"(", "had_pattern": )" + (had ? "true" : "false") + R"(, "owns_skip": )" +
         (owns ? "true" : "false") + "}]}";
}

// Each call overwrites the same file, so one case leaves nothing behind for the next.
errors::Result<std::optional<PolicyRecord>> read_text(const test::TempDir& dir, std::string_view text) {
  const fs::path p = dir / "record.json";
  test::write_file(p, std::string(text));
  return read_policy_record(p);
}

// Folds the result into one string for comparison. "(read)" covers success with no record too, and
// an error of another kind shows its debug text, so a mismatch says what happened.
std::string cause_of(const errors::Result<std::optional<PolicyRecord>>& r) {
  if (r) return "(read)";
  if (auto* e = r.error().get<errors::PolicyOverrideInvalid>()) return e->cause;
  return errors::debug_core_error(r.error());
}

TEST(PolicyRecord, WritesTheExactTextAndReadsItBack) {
  test::TempDir dir;
  const fs::path p = dir / "git" / std::string(kPolicyRecordFile);
  // The test does not create the git folder itself, so this also relies on the writer making the
  // parent directory.
  ASSERT_TRUE(write_policy_record(p, odd_names_record(), false));
  EXPECT_EQ(test::read_file(p), kOddNamesText);
  auto back = read_policy_record(p);
  ASSERT_TRUE(back);
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, odd_names_record());
  // A new record never replaces an existing one.
  auto again = write_policy_record(p, odd_names_record(), false);
  ASSERT_FALSE(again);
  // The context names the replace step, which shows that the refusal came from the existing file
  // and not from serialization.
  EXPECT_EQ(again.error().get<errors::Io>()->context, "replace " + p.string());
}

TEST(PolicyRecord, MembersInAnyOrderAndUnknownMembersAreGoneAfterTheNextWrite) {
  test::TempDir dir;
  // Unknown members appear both at the top level and inside a worktree, one of them with nested
  // values, so the reader has to skip whole subtrees.
  const std::string shuffled = R"({"worktrees": [{"owns_skip": false, "extra": [1, {"a": null}], "had_pattern": false,
    "stage": "planned", "path": "/w/re\"po\\ñ", "git_dir": "/w/re\"po\\ñ/.git"},
   {"path": "/w/x\b\f\n\r", "git_dir": "/w/re\"po\\ñ/.git/worktrees/x\u0001\u001f", "stage": "pattern_ready",
    "had_pattern": true, "owns_skip": false}],
  "unknown": "dropped", "phase": "applying", "nonlocal_cone": ["global\ttrue"], "nonlocal_sparse": [],
  "previous_cone": "false", "common_dir": "/w/re\"po\\ñ/.git", "repo_path": "/w/re\"po\\ñ", "version": 1}
)";
  // JSON whitespace before the root is accepted, as is the newline that ends the text.
  auto r = read_text(dir, "\r\n\t " + shuffled);
  ASSERT_TRUE(r) << cause_of(r);
  ASSERT_TRUE(*r);
  EXPECT_EQ(**r, odd_names_record());
  // The input file is still at this path, so the write needs replace_existing. The result equals
  // the canonical text, with the unknown members gone.
  ASSERT_TRUE(write_policy_record(dir / "record.json", **r, true));
  EXPECT_EQ(test::read_file(dir / "record.json"), kOddNamesText);
}

TEST(PolicyRecord, RefusesEveryMalformedRecordWithItsCause) {
  test::TempDir dir;
  const std::string valid = record_text();
  // Replaces the first match only. If the searched text is absent, find returns npos and replace
  // throws std::out_of_range, so a mistyped case fails instead of testing the unaltered record.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = valid;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string unreadable = "unreadable policy record: ";
  struct Case {
    std::string text;
    std::string cause;  // an "unreadable" cause is a prefix: the reader adds the position
  };
  // The cases follow the reader's order: text and field errors first, then the rules across
  // fields. 4294967296 is 2^32, one more than a 32-bit version can hold. "C:\\r\\.git" has no
  // leading slash, so it is relative on POSIX. "/r/" still reads because paths are compared by
  // component, whereas "/R" differs from "/r" and leaves no main worktree. The last case has a
  // git_dir inside the common directory, so it passes the entry checks and fails only for want of
  // a main entry.
  const std::vector<Case> cases = {
      {"", unreadable},
      {"\xEF\xBB\xBF" + valid, unreadable},
      {valid + " {}", unreadable},
      {valid + "x", unreadable},
      {with(R"("nonlocal_cone": [], )", ""), unreadable + "missing field `nonlocal_cone`"},
      {with(R"("version": 1,)", R"("version": 1, "version": 1,)"), unreadable + "duplicate field `version`"},
      {with(R"("version": 1)", R"("version": "1")"), unreadable},
      {with(R"("version": 1)", R"("version": -1)"), unreadable},
      {with(R"("version": 1)", R"("version": 4294967296)"), unreadable},
      {with(R"("nonlocal_sparse": [])", R"("nonlocal_sparse": [true])"), unreadable},
      {with(R"("owns_skip": true)", R"("owns_skip": 1)"), unreadable},
      {with(R"("stage": "applied")", R"("stage": "Applied")"), unreadable},
      {with(R"("phase": "applied")", R"("phase": "done")"), unreadable},
      {with(R"("path": "/r",)", ""), unreadable + "missing field `path`"},
      {with(R"("version": 1)", R"("version": 2)"), "unsupported policy record version"},
      {with(R"("repo_path": "/r")", R"("repo_path": "r")"), "missing absolute clone or worktree identity"},
      {with(R"("common_dir": "/r/.git")", R"("common_dir": "C:\\r\\.git")"), "missing absolute clone or worktree identity"},
      {R"({"version": 1, "repo_path": "/r", "common_dir": "/r/.git", "nonlocal_sparse": [], "nonlocal_cone": [],
          "phase": "applying", "worktrees": []})",
       "missing absolute clone or worktree identity"},
      {with(R"("git_dir": "/r/.git")", R"("git_dir": "/elsewhere/.git")"), "invalid worktree identity or recovery stage"},
      {with(R"("path": "/r")", R"("path": "r")"), "invalid worktree identity or recovery stage"},
      {with(R"("path": "/r")", R"("path": "/r/")"), "(read)"},
      {with(R"("path": "/r")", R"("path": "/R")"), "the main worktree is missing"},
      {with(R"("git_dir": "/r/.git")", R"("git_dir": "/r/.git/worktrees/x")"), "the main worktree is missing"},
  };
  for (const Case& c : cases) {
    const std::string got = cause_of(read_text(dir, c.text));
    // The size check demands some detail after the prefix, so a bare "unreadable policy record: "
    // would fail.
    if (c.cause.starts_with(unreadable))
      EXPECT_TRUE(got.starts_with(c.cause) && got.size() > c.cause.size()) << got << "\nfor: " << c.text;
    else
      EXPECT_EQ(got, c.cause) << "for: " << c.text;
  }
  // A missing previous value reads as null.
  auto r = read_text(dir, with(R"("previous_sparse": null,)", ""));
  // Checks both the result and the optional inside it, since a missing file would also give a
  // successful result.
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE((*r)->previous_sparse);
}

TEST(PolicyRecord, EntriesMustBeDistinctAndLieInTheCommonDirectory) {
  test::TempDir dir;
  // The first entry is a fixed, valid main worktree, so the outcome depends on the second entry
  // alone.
  auto two = [](std::string_view second_git_dir, std::string_view second_path) {
    return std::string(R"({"version": 1, "repo_path": "/r", "common_dir": "/r/.git", "nonlocal_sparse": [],
      "nonlocal_cone": [], "phase": "applying", "worktrees": [
      {"git_dir": "/r/.git", "path": "/r", "stage": "planned", "had_pattern": false, "owns_skip": false},
      {"git_dir": ")") + std::string(second_git_dir) + R"(", "path": ")" + std::string(second_path) +
           R"(", "stage": "planned", "had_pattern": false, "owns_skip": false}]})";
  };
  EXPECT_EQ(cause_of(read_text(dir, two("/r/.git/worktrees/a", "/a"))), "(read)");
  // The trailing slash does not make the path distinct: by components it equals the main
  // worktree's "/r".
  EXPECT_EQ(cause_of(read_text(dir, two("/r/.git/worktrees/a", "/r/"))), "invalid worktree identity or recovery stage");
  // This git_dir lies within the common directory but repeats the main entry's, so it is the
  // distinctness check that refuses it.
  EXPECT_EQ(cause_of(read_text(dir, two("/r/.git//", "/a"))), "invalid worktree identity or recovery stage");
  // "/r/.gitx" begins with the characters of "/r/.git" but is a different component, so a plain
  // string prefix test would wrongly accept it.
  EXPECT_EQ(cause_of(read_text(dir, two("/r/.gitx/worktrees/a", "/a"))), "invalid worktree identity or recovery stage");
  EXPECT_EQ(cause_of(read_text(dir, two("/other/.git/worktrees/a", "/a"))),
            "invalid worktree identity or recovery stage");
}

// Every stage with every pair of flags under every phase, against the table of allowed combinations.
TEST(PolicyRecord, StageFlagsAndPhaseCombinations) {
  test::TempDir dir;
  struct Allowed {
    std::string_view stage;
    int flags;  // had_pattern * 2 + owns_skip; -1: any
    std::string_view phases;
  };
  // Written out separately from the code under test, so a change to the allowed combinations has
  // to be made in both places.
  const std::vector<Allowed> table = {
      {"planned", 0, "applying restoring"},       {"pattern_ready", 2, "applying restoring"},
      {"reapplying", 3, "applying restoring"},    {"applied", 3, "applying applied restoring"},
      {"restoring", -1, "restoring"},             {"restored", -1, "restoring"},
      {"cleaning", -1, "restoring"},              {"cleaned", -1, "restoring"},
  };
  int accepted = 0;
  for (const Allowed& row : table)
    for (int flags = 0; flags < 4; ++flags)
      for (std::string_view phase : {"applying", "applied", "restoring"}) {
        // The substring search is sound because no phase name occurs inside another: "applied" is
        // not part of "applying".
        const bool allowed = (row.flags == -1 || row.flags == flags) && row.phases.find(phase) != std::string_view::npos;
        const std::string got = cause_of(read_text(dir, record_text(row.stage, flags & 2, flags & 1, phase)));
        EXPECT_EQ(got, allowed ? "(read)" : "invalid worktree identity or recovery stage")
            << row.stage << " had=" << (flags >> 1) << " owns=" << (flags & 1) << " phase=" << phase;
        accepted += allowed;
      }
  // The 8 stages, 4 flag pairs and 3 phases make 96 combinations. The four early stages accept 2,
  // 2, 2 and 3 of them, and the four late ones accept 4 flag pairs each under one phase, 25 in
  // total.
  EXPECT_EQ(accepted, 2 + 2 + 2 + 3 + 4 * 4);
}

TEST(PolicyRecord, OnlyARegularFileIsRead) {
  test::TempDir dir;
  test::write_file(dir / "valid.json", record_text());
  // The link leads to a valid record, so a refusal can only come from the link itself.
  fs::create_symlink(dir / "valid.json", dir / "link.json");
  fs::create_directories(dir / "folder.json");
  // Opening a FIFO for reading can block until a writer appears, so the kind has to be checked
  // before a plain open.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  for (const char* name : {"link.json", "folder.json", "fifo.json"}) {
    auto r = read_policy_record(dir / name);
    EXPECT_EQ(cause_of(r), "the policy record is not a regular file") << name;
  }
  auto missing = read_policy_record(dir / "missing.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A name too long to inspect, and a file that refuses to be read.
  const fs::path long_name = dir / std::string(300, 'x');
  // On common Linux file systems a name may have at most 255 bytes, so lstat fails with
  // ENAMETOOLONG. That is not one of the codes taken as absence and must surface as an error.
  auto inspect = read_policy_record(long_name);
  ASSERT_FALSE(inspect);
  EXPECT_EQ(inspect.error().get<errors::Io>()->context, "inspect policy record " + long_name.string());
  // Linux shows this file as regular, so it passes the lstat check, but reading from offset 0
  // fails because that address is not mapped. This reaches the failed-read branch.
  const fs::path mem = "/proc/" + std::to_string(::getpid()) + "/mem";
  auto read = read_policy_record(mem);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().get<errors::Io>()->context, "read policy record " + mem.string());
}

TEST(PolicyRecord, TextThatIsNotUtf8IsNotWritten) {
  test::TempDir dir;
  PolicyRecord r = odd_names_record();
  // The byte 0xFF cannot occur in valid UTF-8, yet it is legal in a POSIX file name.
  r.worktrees[1].path = "/w/\xFF";
  auto w = write_policy_record(dir / "record.json", r, true);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().get<errors::Io>()->context, "serialize policy recovery data");
  // Serialization fails before the writer is called, so not even an empty file appears.
  EXPECT_FALSE(fs::exists(dir / "record.json"));
}

TEST(PolicyRecord, EveryWorktreeOfACloneFindsTheSameRecordPath) {
  test::RemoteRepos repos;
  const fs::path linked = repos.root() / "linked";
  // The linked worktree has its own git directory under .git/worktrees, so the paths agree only if
  // the common directory is used.
  test::git(repos.clone(), {"worktree", "add", "-q", "-b", "side", linked.string()});
  auto main_repo = engine::open_repo(repos.clone());
  auto linked_repo = engine::open_repo(linked);
  ASSERT_TRUE(main_repo && linked_repo);
  auto a = policy_record_path(**main_repo);
  auto b = policy_record_path(**linked_repo);
  ASSERT_TRUE(a && b);
  // The expected path is made canonical as well, since the temporary directory may itself be
  // reached through a link.
  EXPECT_EQ(*a, fs::canonical(repos.clone() / ".git") / std::string(kPolicyRecordFile));
  EXPECT_EQ(*a, *b);

  // The common directory went away after the repository was opened.
  fs::rename(repos.clone() / ".git", repos.root() / "moved.git");
  auto gone = policy_record_path(**main_repo);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().get<errors::Io>()->context, "resolve policy common directory");
}

TEST(PolicyRecord, RetireRemovesTheFileThenTheIndexEntry) {
  test::TempDir dir;
  const fs::path record = dir / "git" / std::string(kPolicyRecordFile);
  const fs::path index = dir / "data" / std::string(kRecoveryIndexFile);
  ASSERT_TRUE(write_policy_record(record, odd_names_record(), false));
  ASSERT_TRUE(add_recovery_entry(index, "/w/repo"));
  // The entry has to leave the Owned stage before retirement can remove it; the race test below
  // relies on that refusal.
  ASSERT_TRUE(set_recovery_stage(index, "/w/repo", RecoveryStage::Retiring));
  ASSERT_TRUE(retire_policy_record(record, index, "/w/repo"));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(test::read_file(index), "[]");
  // Already gone: retiring again is fine; a link at the record path is never removed.
  ASSERT_TRUE(retire_policy_record(record, index, "/w/repo"));
  // The link's target is not created, so the link dangles. The refusal comes from the removal
  // step, before the existence check or the index is reached.
  fs::create_symlink(dir / "elsewhere", record);
  auto r = retire_policy_record(record, index, "/w/repo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<errors::PolicyOverrideInvalid>()->cause, "not a regular owned file");
}

// Another writer puts a file back at the record path over and over, so that now and then one appears
// between the removal and the check that follows it.
TEST(PolicyRecord, ARecordPutBackDuringTheRetirementIsNotRetired) {
  test::TempDir dir;
  const fs::path record = dir / std::string(kPolicyRecordFile);
  const fs::path index = dir / std::string(kRecoveryIndexFile);
  ASSERT_TRUE(add_recovery_entry(index, "/w/repo"));
  // An owned entry refuses its removal whenever the record did stay gone, so the index never changes.
  ASSERT_TRUE(set_recovery_stage(index, "/w/repo", RecoveryStage::Owned));
  const std::string listed = test::read_file(index);
  // An ASSERT returns from the test early, and destroying a joinable std::thread ends the program,
  // so the destructor stops and joins it. Being declared after record, the writer is destroyed
  // first, while the path its thread uses is still alive.
  struct Writer {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Writer() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } writer;
  writer.thread = std::thread([&] {
    // Relaxed order is enough because the flag publishes no other data; the join provides the
    // final synchronization.
    while (!writer.stop.load(std::memory_order_relaxed)) {
      const int fd = ::open(record.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  });
  std::optional<errors::CoreError> still;
  // The wanted interleaving depends on timing, so the loop retries until it happens, and the
  // deadline keeps a failing run from going on forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!still && std::chrono::steady_clock::now() < deadline) {
    // Each attempt must fail in one of two ways: the file came back before the check, which is the
    // case sought, or it stayed gone and the index refused to drop its Owned entry.
    auto r = retire_policy_record(record, index, "/w/repo");
    ASSERT_FALSE(r);
    const auto* invalid = r.error().get<errors::PolicyOverrideInvalid>();
    ASSERT_NE(invalid, nullptr) << errors::debug_core_error(r.error());
    if (invalid->cause == "the retired policy record still exists")
      still = r.error();
    else
      ASSERT_EQ(r.error(), errors::policy_override_invalid("/w/repo", "the policy record may still require recovery"));
  }
  // Fails if no attempt met the race within the deadline.
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, errors::policy_override_invalid(record, "the retired policy record still exists"));
  // The index must be byte for byte as before, whichever way the attempts failed.
  EXPECT_EQ(test::read_file(index), listed);
}

TEST(PolicyRecord, FindsTheManagedWorktreeByGitDirectory) {
  const PolicyRecord r = odd_names_record();
  // The trailing slash is ignored in the comparison. Comparing addresses shows that the result
  // points into r itself and not to a copy.
  EXPECT_EQ(find_managed_worktree(&r, "/w/re\"po\\\xC3\xB1/.git/"), &r.worktrees[0]);
  EXPECT_EQ(find_managed_worktree(&r, "/w/re\"po\\\xC3\xB1/.git/worktrees/y"), nullptr);
  EXPECT_EQ(find_managed_worktree(nullptr, "/w"), nullptr);
}

}  // namespace
}  // namespace policy_overrides
