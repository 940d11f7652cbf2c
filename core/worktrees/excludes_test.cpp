/*
 * Checks the managed block on temporary files and then on a real repository. Two tests are table
 * driven: a case writes a starting text, reconciles it with some entries, and compares the full
 * file bytes with the expected ones. Refusals must leave the file byte for byte as it was. The
 * last tests go through git itself, to show that a linked worktree and its main repository reach
 * the same exclude file and that git obeys the block.
 */
#include "core/worktrees/excludes.h"

#include <sys/stat.h>

#include <optional>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using excludes::ExcludeOutcome;

const std::string B = std::string(excludes::kBeginLine) + "\n";
const std::string E = std::string(excludes::kEndLine) + "\n";
// A copy of the text matched in excludes.cpp, where the constant is local to the file. Both have
// to change together.
const std::string kRetired = "# korvane-manager: tool junctions y hardlinks (auto-agregado por Add tool)\n";

struct Case {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  std::vector<std::string> entries;
  std::optional<std::string> after;  // nullopt: still no file
  ExcludeOutcome outcome;
};

TEST(ExcludeBlock, RewritesOnlyTheBlock) {
  // One blank line is added before a new block unless the text already ends in one, and it stays
  // when the block goes, hence `foo\n\ntail\n`. In the CRLF case substr drops the LF that B and E
  // end in, so that `\r\n` can take its place.
  const std::vector<Case> cases = {
      {"missing file, no entries", std::nullopt, {}, std::nullopt, ExcludeOutcome::Unchanged},
      {"missing file, two entries", std::nullopt, {"a", "b"}, B + "a\nb\n" + E, ExcludeOutcome::Rewrote},
      {"one line without LF", "node_modules", {"x"}, "node_modules\n\n" + B + "x\n" + E, ExcludeOutcome::Rewrote},
      {"last line blank", "foo\n \t\n", {"x"}, "foo\n \t\n" + B + "x\n" + E, ExcludeOutcome::Rewrote},
      {"last line empty", "foo\n\n", {"x"}, "foo\n\n" + B + "x\n" + E, ExcludeOutcome::Rewrote},
      {"block already there", "foo\n\n" + B + "x\n" + E, {"x"}, "foo\n\n" + B + "x\n" + E,
       ExcludeOutcome::Unchanged},
      {"CRLF normalised", "foo\r\n\r\n" + B.substr(0, B.size() - 1) + "\r\nx\r\n" + E.substr(0, E.size() - 1) + "\r\n",
       {"x"}, "foo\n\n" + B + "x\n" + E, ExcludeOutcome::Rewrote},
      {"indented marker with other words", "foo\n  # BEGIN korvane-manager exclude old\nold\n\t# END korvane-manager exclude x\nbar\n",
       {"x", "y"}, "foo\n" + B + "x\ny\n" + E + "bar\n", ExcludeOutcome::Rewrote},
      {"entries emptied", "foo\n\n" + B + "x\n" + E + "tail\n", {}, "foo\n\ntail\n", ExcludeOutcome::Rewrote},
      {"END without BEGIN is text", E, {"x"}, E + "\n" + B + "x\n" + E, ExcludeOutcome::Rewrote},
      {"retired section removed", "top\n" + kRetired + ".claude\n  CLAUDE.md\nnode_modules\n", {},
       "top\nnode_modules\n", ExcludeOutcome::Rewrote},
      {"only first retired section", kRetired + ".codex\n" + kRetired + "AGENTS.md\n", {"x"},
       kRetired + "AGENTS.md\n\n" + B + "x\n" + E, ExcludeOutcome::Rewrote},
      {"entries kept verbatim", "", {" spaced ", "**/CLAUDE.md"}, B + " spaced \n**/CLAUDE.md\n" + E,
       ExcludeOutcome::Rewrote},
      {"lone CR kept", "a\rb\n", {}, "a\rb\n", ExcludeOutcome::Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir / "info" / "exclude";
    if (c.before) test::write_file(file, *c.before);
    auto r = excludes::reconcile_exclude_file(file, c.entries, dir.path());
    ASSERT_TRUE(r.has_value()) << errors::fmt_core_error(r.error());
    EXPECT_EQ(*r, c.outcome);
    if (c.after) {
      EXPECT_EQ(test::read_file(file), *c.after);
    } else {
      // Checks the folder as well as the file: with nothing to write, the call must return before
      // anything is created.
      EXPECT_FALSE(fs::exists(dir / "info"));
    }
    EXPECT_FALSE(fs::exists(fs::path(file.native() + ".tmp")));
  }
}

TEST(ExcludeBlock, SecondRunLeavesTheFileAlone) {
  test::TempDir dir;
  const fs::path file = dir / "exclude";
  // CRLF and the missing final LF force the first run to normalise the text, so the second run
  // proves that its own output is stable.
  test::write_file(file, "foo\r\nbar");
  ASSERT_EQ(excludes::reconcile_exclude_file(file, {"x"}, dir.path()).value(), ExcludeOutcome::Rewrote);
  const std::string first = test::read_file(file);
  EXPECT_EQ(first, "foo\nbar\n\n" + B + "x\n" + E);
  const auto mtime = fs::last_write_time(file);
  // The inode is compared besides the time because a file replaced by rename normally gets a new
  // one, while two quick writes can share a timestamp on a coarse clock.
  struct stat st1{}, st2{};
  ::stat(file.c_str(), &st1);
  EXPECT_EQ(excludes::reconcile_exclude_file(file, {"x"}, dir.path()).value(), ExcludeOutcome::Unchanged);
  ::stat(file.c_str(), &st2);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_EQ(test::read_file(file), first);
}

TEST(ExcludeBlock, RefusesBrokenMarkersAndBadEntries) {
  struct Bad {
    const char* name;
    std::string before;
    std::vector<std::string> entries;
    std::string cause;
    bool names_repo;  // the error names the repository rather than the file
  };
  const std::vector<Bad> cases = {
      {"two BEGIN", B + "x\n" + E + "  # BEGIN korvane-manager exclude\n", {"x"},
       "multiple BEGIN markers found; refusing to reconcile", false},
      {"BEGIN last", "foo\n" + B, {}, "BEGIN marker without matching END marker", false},
      {"entry with CR", "keep\r\n", {"ok", "bad\r"}, "invalid exclude entry \"bad\\r\": empty or multiline", true},
      {"blank entry", "keep\r\n", {" \t"}, "invalid exclude entry \" \\t\": empty or multiline", true},
      {"Unicode blank entry", "keep\r\n", {"\u3000"},
       "invalid exclude entry " + errors::quoted("\u3000") + ": empty or multiline", true},
      {"empty entry", "keep\r\n", {""}, "invalid exclude entry \"\": empty or multiline", true},
      {"entry with LF", "keep\r\n", {"a\nb"}, "invalid exclude entry \"a\\nb\": empty or multiline", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir / "exclude";
    test::write_file(file, c.before);
    auto r = excludes::reconcile_exclude_file(file, c.entries, dir / "repo");
    ASSERT_FALSE(r.has_value());
    const auto* e = r.error().get<errors::ExcludeReconcileFailed>();
    ASSERT_NE(e, nullptr) << errors::fmt_core_error(r.error());
    EXPECT_EQ(e->cause, c.cause);
    // Entries are checked before the file is looked at, so their errors name the repository;
    // marker errors name the file.
    EXPECT_EQ(e->path, c.names_repo ? dir / "repo" : file);
    EXPECT_EQ(test::read_file(file), c.before);
  }
}

TEST(ExcludeBlock, NonUtf8FileIsAnIoErrorAndStaysUntouched) {
  test::TempDir dir;
  const fs::path file = dir / "exclude";
  // 0xE9 opens a three-byte UTF-8 sequence, but LF follows where a continuation byte is required,
  // so the text is invalid.
  test::write_file(file, "caf\xe9\n");
  auto r = excludes::reconcile_exclude_file(file, {"x"}, dir.path());
  ASSERT_FALSE(r.has_value());
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "leyendo " + file.string());
  EXPECT_EQ(test::read_file(file), "caf\xe9\n");
}

TEST(ExcludeBlock, RewriteKeepsTheFileMode) {
  test::TempDir dir;
  const fs::path file = dir / "exclude";
  test::write_file(file, "foo\n");
  ::chmod(file.c_str(), 0640);
  ASSERT_EQ(excludes::reconcile_exclude_file(file, {"x"}, dir.path()).value(), ExcludeOutcome::Rewrote);
  // A new file would usually get 0644, so 0640 survives only if the rewrite carries the old mode
  // over.
  EXPECT_EQ(test::mode_of(file), 0640u);
}

TEST(ExcludeEntries, MergesBuiltinHiddenAndCustom) {
  // The second built-in A is a duplicate and B is hidden, leaving A; then C is added, custom A is
  // already held, and custom B gets in because hiding does not reach custom entries.
  EXPECT_EQ(excludes::effective_entries({"A", "B", "A"}, {"B"}, {"C", "A", "B"}),
            (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(excludes::effective_entries({"a", "A", "a "}, {"x"}, {}), (std::vector<std::string>{"a", "A", "a "}));
}

}  // namespace

namespace {

TEST(ExcludeRepo, WorktreesShareTheCommonFile) {
  test::TempDir dir;
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  test::git(repo, {"commit", "-q", "--allow-empty", "-m", "c"});
  test::git(repo, {"worktree", "add", "-q", "-b", "wt", (dir / "wt").string()});
  const fs::path file = repo / ".git" / "info" / "exclude";
  const std::string before = test::read_file(file);  // git's own sample comments

  EXPECT_EQ(excludes::exclude_file_of(dir / "wt").value(), file);
  // Written through the linked worktree and read back from the main repository's folder; the later
  // call through the main repository finds the same block and has nothing to do.
  ASSERT_EQ(excludes::reconcile_exclude_block(dir / "wt", {".claude/"}).value(), ExcludeOutcome::Rewrote);
  EXPECT_EQ(test::read_file(file), before + "\n" + B + ".claude/\n" + E);
  EXPECT_EQ(excludes::reconcile_exclude_block(repo, {".claude/"}).value(), ExcludeOutcome::Unchanged);

  // git itself honours the block in the linked worktree.
  test::write_file(dir / "wt" / ".claude" / "x", "1");
  EXPECT_EQ(test::git(dir / "wt", {"status", "--porcelain"}), "");
}

TEST(ExcludeRepo, ChecksEntriesBeforeOpeningTheRepository) {
  test::TempDir dir;
  // Both the folder and the entry are wrong here, so the kind of error tells which check ran
  // first.
  auto bad = excludes::reconcile_exclude_block(dir / "nothing", {"\n"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<errors::ExcludeReconcileFailed>());

  auto missing = excludes::reconcile_exclude_block(dir / "nothing", {"x"});
  ASSERT_FALSE(missing.has_value());
  const auto* e = missing.error().get<errors::RepoNotFound>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->path, dir / "nothing");
  EXPECT_FALSE(e->cause.empty());
}

}  // namespace
