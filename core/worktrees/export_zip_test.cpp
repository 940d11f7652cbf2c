/*
 * Checks the archive export from both ends: the detail text is compared whole against literal
 * strings, and export_worktree runs on a real cloned repository with the finished zip read back
 * from disk. ExportFixture supplies the clone with its pending changes plus an output folder, and
 * FakeSessions stands in for the session store. Two readers look at the result: central_directory
 * decodes the raw bytes for entry order, method and date, while entry_text goes through libzip for
 * the contents. The failure tests also look at what is left on disk, both at the destination and
 * under temporary names.
 */
#include "core/worktrees/export_zip.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace worktrees::export_zip {
namespace {

namespace fs = std::filesystem;

TEST(FormatUtcTimestamp, ProlepticGregorianUtc) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // The values sit on edges: -1 has to round down to day -1, second 86399, giving 23:59:59 of the
  // day before. 951782400 is day 11016, the leap day of a century year divisible by 400. The last
  // two are the first second of year 1 and the last of year 9999.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},         {-1, "1969-12-31 23:59:59"},
      {951782400, "2000-02-29 00:00:00"}, {1700000000, "2023-11-14 22:13:20"},
      {-62135596800, "0001-01-01 00:00:00"}, {253402300799, "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc_timestamp(c.seconds), c.text) << c.seconds;
}

// Leaves last_commit unset, so a test that wants the "Last commit" line must fill it in. The paths
// do not need to exist for the text tests; ExportFixture replaces them with real ones.
listing::WorktreeInfo sample_worktree() {
  listing::WorktreeInfo wt;
  wt.repo_name = "Repo";
  wt.repo_path = "/r/repo";
  wt.alias = "feat-x";
  wt.path = "/r/wt/feat-x";
  wt.branch = "feature/x";
  wt.upstream_full = "origin/feature/x";
  // Numbers that share an output line differ from each other (2 / 5 here, 1, 2, 3 below), so
  // swapped fields change the text.
  wt.ahead = 2;
  wt.behind = 5;
  wt.dirty = {.modified = 1, .staged = 2, .untracked = 3};
  return wt;
}

// Start of the Worktree section that both exact texts share. It is a string_view, so the tests
// convert it to std::string before joining it with +.
constexpr std::string_view kHead =
    "## Worktree\n\n"
    "- Alias: feat-x\n";

// Covers the fallbacks: an absent upstream or PR prints "-", whereas an absent last commit drops
// its whole line. With no rows, the index table gives way to one sentence.
TEST(DetailText, ExactTextWithoutSessions) {
  listing::WorktreeInfo wt = sample_worktree();
  wt.upstream_full.reset();
  // A title of blanks trims to nothing and counts as unset, so the Title line shows "-" and the
  // heading falls back to the alias feat-x. The colour loses its outer spaces.
  const state::WorktreeAppearance blank{.title = "  ", .color = " teal ", .pr_url = std::nullopt};
  const std::string text = detail_text(wt, blank, std::nullopt, {}, 0);
  EXPECT_EQ(text,
            "# Worktree export - feat-x\n\n" + std::string(kHead) +
                "- Title: -\n"
                "- Color: teal\n"
                "- Repo: Repo\n"
                "- Path: /r/wt/feat-x\n"
                "- Branch: feature/x\n"
                "- Upstream: -\n"
                "- Ahead / Behind: 2 / 5\n"
                "- Working tree: 1 modified, 2 staged, 3 untracked\n"
                "- PR: -\n"
                "- Exported: 1970-01-01 00:00:00 UTC\n\n"
                "## Sessions source\n\n"
                "- Claude projects folder: (unresolved)\n"
                "- Tool: claude\n"
                "- Session count: 0\n\n"
                "## Sessions index\n\n"
                "_No sessions._\n");
}

// The counterpart with everything filled in: the trimmed title replaces the alias in the heading,
// and the commit's hash, author and message appear, but not its age.
TEST(DetailText, ExactTextWithLastCommitAndSessionRows) {
  listing::WorktreeInfo wt = sample_worktree();
  wt.last_commit = listing::LastCommit{.hash = "abc1234", .message = "Fix it", .author = "Ana", .age_seconds = 5};
  const state::WorktreeAppearance look{.title = " Login ", .color = std::nullopt, .pr_url = "https://x/pr/1"};
  // The first title would break a Markdown table row. The pipe gains a backslash, and CR and LF
  // become one space each, so "a|b\r\nc" is expected as "a\|b  c" with two spaces. The second row
  // has no model and must show "-".
  const std::vector<SessionRow> rows = {
      {.number = 1, .title = "a|b\r\nc", .id = "s1", .model = "opus", .created = 0, .last_activity = 60,
       .message_count = 12, .file_name = "s1.jsonl"},
      {.number = 2, .title = "plain", .id = "s2", .model = std::nullopt, .created = 86400, .last_activity = 86400,
       .message_count = 0, .file_name = "s2.jsonl"},
  };
  const std::string text = detail_text(wt, look, fs::path("/home/u/.claude/projects"), rows, 1700000000);
  EXPECT_EQ(text,
            "# Worktree export - Login\n\n" + std::string(kHead) +
                "- Title: Login\n"
                "- Color: -\n"
                "- Repo: Repo\n"
                "- Path: /r/wt/feat-x\n"
                "- Branch: feature/x\n"
                "- Upstream: origin/feature/x\n"
                "- Ahead / Behind: 2 / 5\n"
                "- Working tree: 1 modified, 2 staged, 3 untracked\n"
                "- Last commit: abc1234 Ana - Fix it\n"
                "- PR: https://x/pr/1\n"
                "- Exported: 2023-11-14 22:13:20 UTC\n\n"
                "## Sessions source\n\n"
                "- Claude projects folder: /home/u/.claude/projects\n"
                "- Tool: claude\n"
                "- Session count: 2\n\n"
                "## Sessions index\n\n"
                "| # | Title | Session ID | Model | Created (UTC) | Last activity (UTC) | Messages | File |\n"
                "| - | ----- | ---------- | ----- | ------------- | ------------------- | -------- | ---- |\n"
                "| 1 | a\\|b  c | s1 | opus | 1970-01-01 00:00:00 | 1970-01-01 00:01:00 | 12 | sessions/s1.jsonl |\n"
                "| 2 | plain | s2 | - | 1970-01-02 00:00:00 | 1970-01-02 00:00:00 | 0 | sessions/s2.jsonl |\n");
}

// One entry of the archive's central directory, read from the bytes on disk.
struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  // Packed as hours, minutes and two-second steps, so 0 is midnight.
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// Finds the end record, takes the entry count and directory offset from it, then walks the headers
// one after another. Entries come back in directory order, which the order check relies on.
std::vector<RawEntry> central_directory(const fs::path& zip) {
  const std::string bytes = test::read_file(zip);
  // Zip numbers are little-endian. The unsigned char casts keep a byte of 0x80 or more from
  // turning negative and spoiling the upper bits.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>((unsigned char)bytes[at] | ((unsigned char)bytes[at + 1] << 8)); };
  // Low half first: the bytes 50 4b 01 02 give 0x4b50 and 0x0201, joined to 0x02014b50, the header
  // signature expected below.
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
  // Searched from the back because the end record closes the file, while the same four bytes could
  // also turn up earlier in entry data.
  const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(eocd, std::string::npos);
  std::vector<RawEntry> out;
  std::size_t at = u32(eocd + 16);
  for (std::uint16_t i = 0, n = u16(eocd + 10); i < n; ++i) {
    EXPECT_EQ(u32(at), 0x02014b50u);
    RawEntry e{.name = bytes.substr(at + 46, u16(at + 28)), .method = u16(at + 10), .dos_time = u16(at + 12), .dos_date = u16(at + 14)};
    // A header is 46 fixed bytes followed by name, extra field and comment, each with its own
    // length. For work-tree-detail.md (19 bytes) with neither extra nor comment, the step is 65.
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    out.push_back(std::move(e));
  }
  return out;
}

// Returns the unpacked contents of one entry. Failures come back as marker texts, so a comparison
// fails with a readable message.
std::string entry_text(const fs::path& archive, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return "<no archive>";
  std::string out = "<missing>";
  if (zip_file_t* f = zip_fopen(za, name.c_str(), 0)) {
    // Drops the marker once the entry is open, so an empty entry yields "" and stays distinct from
    // a missing one.
    out.clear();
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  zip_close(za);
  return out;
}

struct FakeSessions {
  std::vector<SessionSummary> listed;
  std::map<fs::path, SessionDetail> details;  // a path absent here cannot be read

  // The callbacks capture this, so the FakeSessions object must outlive the returned source. Both
  // ignore what the export asks about the folder and roots.
  SessionSource source() const {
    return SessionSource{.projects_root = fs::path("/p"),
                         .list = [this](const fs::path&, const ManagedRoots&) -> errors::Result<std::vector<SessionSummary>> { return listed; },
                         .read = [this](const fs::path& p) -> errors::Result<SessionDetail> {
                           auto it = details.find(p);
                           if (it == details.end()) return errors::fail(errors::Io{.context = "read", .cause = "broken"});
                           return it->second;
                         }};
  }
};

// A clone whose worktree has one modified and one untracked file.
struct ExportFixture {
  test::RemoteRepos repos;
  test::TempDir out;
  // Calls repos.clone(), so repos must stay declared above wt: members are initialised in
  // declaration order. The clone serves as repository and worktree at once.
  listing::WorktreeInfo wt = [&] {
    listing::WorktreeInfo w = sample_worktree();
    w.repo_path = repos.clone();
    w.path = repos.clone();
    return w;
  }();
  ExportFixture() {
    test::write_file(repos.clone() / "README.md", "changed\n");
    test::write_file(repos.clone() / "docs" / "new.md", "new\n");
  }
  // Searches the output folder recursively, so a leftover beside a nested destination is found
  // too. Only names ending in .tmp count.
  std::vector<std::string> tmp_files() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(out.path()))
      if (e.path().extension() == ".tmp") found.push_back(e.path().filename());
    return found;
  }
};

TEST(ExportWorktree, EntriesInOrderDeflatedAndDated1980) {
  ExportFixture f;
  const fs::path s1 = f.out / "logs" / "one.jsonl";
  const fs::path s2 = f.out / "logs" / "two.jsonl";
  test::write_file(s1, "{\"a\":1}\n");
  test::write_file(s2, "{\"b\":2}\n");
  FakeSessions sessions;
  // The second item repeats the id and path of the first and must be packed once: three listed
  // sessions give a session_count of 2, and "two" gets number 2.
  sessions.listed = {{.id = "one", .title = "First", .created = 0, .last_activity = 0, .path = s1},
                     {.id = "one", .title = "Again", .created = 0, .last_activity = 0, .path = s1},
                     {.id = "two", .title = "Summary title", .created = 0, .last_activity = 0, .path = s2}};
  // Only s1 has a detail, and its title wins over "First". Reading s2 fails, which does not stop
  // the export: its row keeps the summary title, with "-" as model and 0 messages.
  sessions.details[s1] = {.title = "Detail title", .model = "sonnet", .message_count = 4};

  // Neither new nor new/folder exists yet, so the export has to create both.
  const fs::path dest = f.out / "new" / "folder" / "wt.zip";
  // The changes are requested out of archive order, and not-pending.txt is no pending change. It
  // is skipped without an error, leaving a change_count of 2 with README.md first.
  auto summary = export_worktree(dest, "claude", f.wt, std::nullopt, {"docs/new.md", "README.md", "not-pending.txt"}, {},
                                 sessions.source());
  ASSERT_TRUE(summary) << errors::fmt_core_error(summary.error());
  EXPECT_EQ(*summary, (ExportSummary{.dest = dest, .session_count = 2, .change_count = 2}));

  const auto entries = central_directory(dest);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, 8) << e.name;  // deflate
    // A DOS date holds years since 1980, month and day in 7, 4 and 5 bits: 0x21 is year 0, month
    // 1, day 1, so 1980-01-01.
    EXPECT_EQ(e.dos_date, 0x21) << e.name;
    EXPECT_EQ(e.dos_time, 0) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"work-tree-detail.md", "sessions/one.jsonl", "sessions/two.jsonl",
                                             "changes/README.md", "changes/docs/new.md"}));
  EXPECT_EQ(entry_text(dest, "sessions/two.jsonl"), "{\"b\":2}\n");
  EXPECT_EQ(entry_text(dest, "changes/docs/new.md"), "new\n");
  const std::string detail = entry_text(dest, "work-tree-detail.md");
  EXPECT_NE(detail.find("| 1 | Detail title | one | sonnet | 1970-01-01 00:00:00 | 1970-01-01 00:00:00 | 4 | sessions/one.jsonl |\n"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find("| 2 | Summary title | two | - | 1970-01-01 00:00:00 | 1970-01-01 00:00:00 | 0 | sessions/two.jsonl |\n"),
            std::string::npos);
  // The export time comes from the clock, so only its shape can be checked.
  EXPECT_TRUE(std::regex_search(detail, std::regex("\n- Exported: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n")));
  EXPECT_EQ(f.tmp_files(), std::vector<std::string>{});
}

// The fixture has two pending changes, but the request names none, so none is packed.
TEST(ExportWorktree, NoSessionsGivesOnlyTheDetailFile) {
  ExportFixture f;
  const fs::path dest = f.out / "only.zip";
  auto summary = export_worktree(dest, "claude", f.wt, std::nullopt, {}, {}, no_sessions(std::nullopt));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->session_count, 0u);
  EXPECT_EQ(summary->change_count, 0u);
  ASSERT_EQ(central_directory(dest).size(), 1u);
  EXPECT_TRUE(entry_text(dest, "work-tree-detail.md").ends_with("## Sessions index\n\n_No sessions._\n"));
}

TEST(ExportWorktree, FailuresWriteNothingAndKeepAnOlderArchive) {
  ExportFixture f;
  const fs::path dest = f.out / "kept.zip";
  test::write_file(dest, "older archive");

  auto codex = export_worktree(f.out / "codex.zip", "codex", f.wt, std::nullopt, {}, {}, no_sessions(std::nullopt));
  ASSERT_FALSE(codex);
  EXPECT_EQ(codex.error(), errors::CoreError(errors::UnsupportedSessionOp{.tool = "codex", .operation = "export"}));
  EXPECT_FALSE(fs::exists(f.out / "codex.zip"));

  // The log file does not exist. Its missing detail alone would be tolerated, as for s2 above; it
  // is packing the log itself that fails the export.
  FakeSessions gone;
  const fs::path missing = f.out / "logs" / "gone.jsonl";
  gone.listed = {{.id = "gone", .title = "t", .created = 0, .last_activity = 0, .path = missing}};
  auto unreadable = export_worktree(dest, "claude", f.wt, std::nullopt, {}, {}, gone.source());
  ASSERT_FALSE(unreadable);
  // get yields a null pointer for another kind of error, so the ASSERT must come before the
  // pointer is used.
  const auto* a = unreadable.error().get<errors::ArchiveFailed>();
  ASSERT_TRUE(a) << errors::fmt_core_error(unreadable.error());
  // The error's path is the archive being written; the log that could not be opened is named in
  // the cause. Only the start of the cause is compared, since the system's wording follows it.
  EXPECT_EQ(a->path, dest);
  EXPECT_TRUE(a->cause.starts_with("abrir " + missing.string() + ": ")) << a->cause;
  EXPECT_EQ(test::read_file(dest), "older archive");
  EXPECT_EQ(f.tmp_files(), std::vector<std::string>{});

  // Only path moves, to a folder outside the clone, while repo_path still names the repository, so
  // the two no longer belong together.
  listing::WorktreeInfo stranger = f.wt;
  stranger.path = f.out.path();
  auto outside = export_worktree(f.out / "x.zip", "claude", stranger, std::nullopt, {"README.md"}, {}, no_sessions(std::nullopt));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().get<errors::NotAWorktreeOfRepo>());

  // A regular file stands where a parent folder is needed, so creating file/sub must fail before
  // any archive is written.
  test::write_file(f.out / "file", "not a folder");
  auto blocked = export_worktree(f.out / "file" / "sub" / "x.zip", "claude", f.wt, std::nullopt, {}, {}, no_sessions(std::nullopt));
  ASSERT_FALSE(blocked);
  ASSERT_TRUE(blocked.error().get<errors::ArchiveFailed>());
  EXPECT_TRUE(blocked.error().get<errors::ArchiveFailed>()->cause.starts_with("crear parent ")) << errors::fmt_core_error(blocked.error());
}

// The old file is plain text and not a zip, so reading an entry from it afterwards shows that it
// was replaced as a whole.
TEST(ExportWorktree, ReplacesAnExistingArchiveWhenComplete) {
  ExportFixture f;
  const fs::path dest = f.out / "again.zip";
  test::write_file(dest, "older archive");
  ASSERT_TRUE(export_worktree(dest, "claude", f.wt, std::nullopt, {"README.md"}, {}, no_sessions(std::nullopt)));
  EXPECT_EQ(entry_text(dest, "changes/README.md"), "changed\n");
}

}  // namespace
}  // namespace worktrees::export_zip
