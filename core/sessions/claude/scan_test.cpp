/*
 * Checks how transcript lines become session rows, first in memory and then through files on disk.
 * Transcript builds the JSON lines. The early tests feed them to apply_record or scan_lines and
 * look at the ScanState, while the ClaudeListing tests write them under a temporary projects root
 * and go through the listing, rename and delete calls. A row depends on both the project folder a
 * file lies in and the cwd its records give, so the fixtures vary the two separately. Expected
 * times are Unix seconds in UTC.
 */
#include "core/sessions/claude/scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/sessions/claude/records.h"
#include "core/sessions/claude/render.h"
#include "tests/support/claude_fixtures.h"
#include "tests/support/error_printer.h"
#include "tests/support/test_env.h"

namespace sessions::claude {
namespace {

namespace fs = std::filesystem;
using test::claude::Json;
using test::claude::opened_file_note;
using test::claude::selection_note;
using test::claude::Transcript;

// Splits the text as a scan would, but without a file. Each line is passed without its newline,
// and a final newline adds no empty line because start then equals the size. An unterminated last
// line is applied like the others, whereas scan_lines keeps that one apart in tail.
ScanState scan_text(const std::string& text) {
  ScanState s;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    apply_record(s, std::string_view(text).substr(start, nl - start));
    start = nl + 1;
  }
  return s;
}

// Puts many kinds of record into one transcript, so that each expected field has rivals it must
// win against. The order of the lines matters: some fields keep the first value found, others the
// latest.
TEST(ClaudeScan, RecordsGiveTheStateTheyShould) {
  // 150 + 1 + 149 = 300 characters, longer than kPromptChars, with the space placed so that the
  // cut at 200 falls among the b's.
  const std::string long_prompt = std::string(150, 'a') + " " + std::string(149, 'b');
  Transcript t("s", "/w/app", "");
  t.file_history_snapshot("2025-06-01T09:00:00Z");
  std::string text = t.text();
  // This record comes before any user record and has its own cwd and branch. It may set the
  // creation time, but neither of the other two.
  text += Transcript("s", "/assistant/cwd", "from-assistant").assistant_text("x", "2025-06-01T09:30:00Z").text();
  text += Transcript("s", "/w/app", "").meta_user("meta text", "2025-06-01T09:40:00Z").text();
  text += Transcript("s", "/w/app", "feature").command_echo("/model", "opus").text();
  // The 01:00 time is earlier than the 09:30 already seen, and the cwd and branch differ too. None
  // of the three may show up in the state.
  text += Transcript("s", "/w/other", "later").sidechain_user("side prompt", "2025-06-01T01:00:00Z").text();
  // The titles test opposite rules: a later custom title replaces an earlier one unless it is
  // blank, while the first agent name stays. The raw lines then try to move the times: 23:00 is
  // followed by a second timestamp key that is no date, the next value is a date cut off after an
  // escaped T, and the one from 30 May has text after its closing brace.
  text += Transcript("s", "/w/other", "later")
              .user_with_image("  first\n prompt  ", "2025-06-01T10:00:00Z")
              .command_stdout("out")
              .custom_title("  Mine ")
              .custom_title(" ")
              .agent_name(" Agent ")
              .agent_name("Second")
              .user_text(long_prompt, "2025-06-01T11:00:00Z")
              .raw(R"({"type":"user","timestamp":"2025-06-01T23:00:00Z","timestamp":"x"})")
              .raw(R"({"type":"assistant","timestamp":"2025-06-01\u0054"})")
              .raw(R"({"type":"user","message":{"content":"unclosed"})")
              .raw(R"({"type":"summary","timestamp":"2025-05-30T00:00:00Z"} trailing)")
              .raw(R"({"type":"user","message":{"content":"deep","x":)" + std::string(130, '[') + std::string(130, ']') + "}}")
              .raw(R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"r"}]}})")
              .raw(R"({"type":"user","isMeta":"true","message":{"content":"meta as text"}})")
              .text();
  const ScanState s = scan_text(text);
  EXPECT_EQ(s.cwd, "/w/app");  // the first user record's, not the assistant's
  // The assistant's branch came earlier in the text and the value "later" comes after, so this
  // must be the first branch name that a main-thread user record supplies.
  EXPECT_EQ(s.branch, "feature");
  EXPECT_EQ(s.created, 1748770200);  // the assistant record's time; the snapshot has none at the top level
  // 11:00 UTC, the time of the long prompt. The raw record that mentions 23:00 must not push it
  // on.
  EXPECT_EQ(s.last_activity, 1748775600);
  EXPECT_EQ(s.latest_custom, "Mine");
  EXPECT_EQ(s.first_agent, "Agent");
  // Leading and trailing blanks go and the newline with its neighbouring space becomes one space.
  // The image in the same record does not stop its text from counting.
  EXPECT_EQ(s.first_prompt, "first prompt");
  // isMeta counts only as the four characters true; the text record is a prompt.
  EXPECT_EQ(s.last_prompt, "meta as text");

  const ScanState cut = scan_text(Transcript().user_text(long_prompt).text());
  EXPECT_EQ(cut.first_prompt, long_prompt.substr(0, 200));
  // The title is cut shorter than the stored prompt: 80 characters here, all of them a's, against
  // the 200 kept in first_prompt. Passing no folder turns off the folder filter, and the path need
  // not exist because the row is built from the state alone.
  EXPECT_EQ(summary_from_state(cut, "/r/p/x.jsonl", std::nullopt, {})->title, long_prompt.substr(0, 80));

  // Blanks around colons, commas and brackets are valid JSON, so a scan that looked for compact
  // text such as "type":"user" would miss this record.
  const ScanState spaced = scan_text(
      R"({ "type" : "user" , "cwd" : "C:\\w" , "message" : { "content" : [ { "type" : "text" , "text" : "hi" } ] } })");
  EXPECT_EQ(spaced.cwd, "C:\\w");
  EXPECT_EQ(spaced.first_prompt, "hi");

  // Quotes after even and odd runs of backslashes: only an escaped one stays inside the string.
  const ScanState escaped = scan_text(
      R"({"type":"user","cwd":"C:\\\\","gitBranch":"a\"b","message":{"content":"say \"}\" \\\\"},"isMeta":false})");
  // The JSON holds four backslashes before the closing quote, an even run, so the string ends
  // there and decodes to two. In the branch a single backslash escapes the quote. The prompt also
  // has a brace inside its string, which must not be taken for the end of the object.
  EXPECT_EQ(escaped.cwd, "C:\\\\");
  EXPECT_EQ(escaped.branch, "a\"b");
  EXPECT_EQ(escaped.first_prompt, "say \"}\" \\\\");
}

TEST(ClaudeScan, TailStateStaysBeyondTheOffset) {
  test::claude::Projects root;
  const std::string complete = Transcript().user_text("one", "2025-06-01T10:00:00Z").text();
  // No newline at the end, as when a record is still being written. It may be shown through tail
  // but must not count in offset.
  const std::string partial = R"({"type":"user","timestamp":"2025-06-02T10:00:00Z","message":{"content":"two"}})";
  const fs::path p = root.transcript("-w-app", "s.jsonl", complete + partial);
  auto scan = scan_lines(p, {}, 0);
  ASSERT_TRUE(scan);
  // The offset stops before the unfinished line, so a later scan reads that line again from its
  // first byte. Resuming has to start from committed, not tail, or the line would be applied
  // twice.
  EXPECT_EQ(scan->offset, complete.size());
  EXPECT_EQ(scan->committed.last_prompt, "one");
  ASSERT_TRUE(scan->tail);
  EXPECT_EQ(scan->tail->last_prompt, "two");
  EXPECT_EQ(scan->tail->last_activity, 1748858400);

  // The earlier bytes stay the same, which resuming relies on. The unfinished line now ends in a
  // carriage return and newline, and a line that is not valid UTF-8 follows.
  test::write_file(p, complete + partial + "\r\n\xFF\xFE\n");
  auto resumed = scan_lines(p, scan->committed, scan->offset);
  ASSERT_TRUE(resumed);
  // The 5 extra bytes are the two of "\r\n" and the three of "\xFF\xFE\n". A line that is ignored
  // still moves the offset, otherwise each resumed scan would stop at it again.
  EXPECT_EQ(resumed->offset, complete.size() + partial.size() + 5);
  EXPECT_EQ(resumed->committed.last_prompt, "two");
  EXPECT_FALSE(resumed->tail);
  EXPECT_EQ(scan_lines(root.path() / "missing.jsonl", {}, 0).error(), ENOENT);
}

// Keeps one temporary projects root per test. GoogleTest builds a new fixture object for each
// test, so files written by one are not listed by another.
class ClaudeListing : public ::testing::Test {
 protected:
  fs::path add(const std::string& project, const std::string& file, const std::string& content) {
    return root_.transcript(project, file, content);
  }
  Provider provider() const { return Provider(root_.path()); }
  test::claude::Projects root_;
};

std::vector<std::string> ids(const std::vector<SessionSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST_F(ClaudeListing, FolderListFiltersSortsAndRemaps) {
  test::TempDir work;
  const fs::path app = work / "app";
  // The folders are really created because list_all reports whether a row's cwd exists.
  fs::create_directories(app / "src");
  const std::string app_name = project_folder_name(app.string());
  add(app_name, "a.jsonl", Transcript("a", app.string()).user_text("in app", "2025-06-01T10:00:00Z").text());
  add(app_name + "-src", "b.jsonl", Transcript("b", (app / "src").string()).user_text("in src", "2025-06-03T10:00:00Z").text());
  // The folder name for app-old has the same form as one for a subfolder of app, so the name alone
  // cannot rule it out. The cwd in the records does.
  add(app_name + "-old", "c.jsonl", Transcript("c", app.string() + "-old").user_text("sibling").text());
  add(app_name, "d.jsonl", Transcript("d", "/elsewhere").user_text("moved away").text());
  // Only user records supply a cwd, so this transcript ends up without one and gives no row.
  add(app_name, "e.jsonl", Transcript("e", app.string()).assistant_text("no user record").text());
  add(app_name, "f.jsonl", Transcript("f", app.string()).user_text("tie", "2025-06-01T10:00:00Z").text());
  add(app_name, "agent-1.jsonl", Transcript("g", app.string()).user_text("subagent").text());
  // A renamed repository: its old transcripts come under the new folder.
  const fs::path old_app = work / "old-name";
  add(project_folder_name(old_app.string()), "h.jsonl",
      Transcript("h", (old_app / "src").string()).user_text("before rename", "2025-06-02T10:00:00Z").text());
  const std::vector<PathRemap> remaps = {{.from = old_app, .to = app}};

  auto rows = list_for_folder(provider(), app, remaps);
  std::vector<std::string> order = ids(rows);
  // Left are a, b, f and h. The sibling c and the moved d have a cwd outside app, e has none, and
  // agent-1 is dropped for its file name.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "b");
  EXPECT_EQ(order[1], "h");
  // a and f tie: they keep the listing order of their folder.
  std::vector<std::string> listed;
  for (const fs::path& f : transcript_files(provider(), app, remaps))
    if (f.stem() == "a" || f.stem() == "f") listed.push_back(f.stem().string());
  // The expected order is taken from transcript_files rather than written down, so the check holds
  // whichever of the two is listed first. A sort that did not keep equal rows in order could fail
  // here.
  EXPECT_EQ((std::vector<std::string>{order[2], order[3]}), listed);
  EXPECT_EQ(rows[0].subpath, "src");
  EXPECT_EQ(rows[0].title, "in src");
  EXPECT_EQ(rows[0].title_source, "first_prompt");
  EXPECT_EQ(rows[0].branch, "main");
  EXPECT_EQ(rows[0].tool, "claude");
  // The transcript recorded old-name/src. The remap rewrites the prefix, so both the cwd and the
  // subpath are those of the new folder.
  EXPECT_EQ(rows[1].cwd, (app / "src").string());
  EXPECT_EQ(rows[1].subpath, "src");
  EXPECT_EQ(rows[2].subpath, std::nullopt);
  EXPECT_EQ(rows[2].created, 1748772000);
  EXPECT_TRUE(fs::path(rows[0].path).is_absolute());

  const FolderSessionStats stats = folder_stats(provider(), app, remaps);
  EXPECT_EQ(stats.count, 7u);  // the sibling, the moved and the cwd-less transcripts count too
  EXPECT_TRUE(stats.last_activity.has_value());
  // A projects root that does not exist gives empty stats, and further down an empty list, rather
  // than an error.
  EXPECT_EQ(folder_stats(Provider(root_.path() / "none"), app, {}), FolderSessionStats{});
  // Many folders over one listing of the root agree with one folder at a time.
  const std::vector<fs::path> many = {app, app / "src", old_app, work / "none"};
  const std::vector<FolderSessionStats> each = folder_stats_each(provider(), many, remaps);
  ASSERT_EQ(each.size(), many.size());
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(each[i], folder_stats(provider(), many[i], remaps)) << i;
  EXPECT_EQ(each[3], FolderSessionStats{});
  EXPECT_TRUE(list_for_folder(Provider(root_.path() / "none"), app, {}).empty());

  // Without a folder there is no cwd filter, so c and d appear as well: a, b, c, d, f and h. With
  // no remaps h keeps its old cwd, which is why it counts as missing below.
  auto all = list_all(provider(), {});
  ASSERT_EQ(all.size(), 6u);  // every transcript with a user cwd, "agent-" files left out
  for (const ListedSession& row : all) {
    EXPECT_EQ(row.summary.subpath, std::nullopt);
    EXPECT_EQ(row.cwd_exists, row.summary.id != "d" && row.summary.id != "c" && row.summary.id != "h") << row.summary.id;
  }
  // The strict comparison lets equal times stand next to each other in either order, as a and f
  // do.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const ListedSession& a, const ListedSession& b) {
    return a.summary.last_activity > b.summary.last_activity;
  }));
}

TEST_F(ClaudeListing, RenameAppendsOneTitleLine) {
  const std::string body = Transcript("s1", "/w/app").user_text("prompt").text();
  // Rename has to end the open line before it appends, or the title record would be joined to the
  // prompt record and neither would parse. The expected file is therefore the full body, newline
  // included, plus one line.
  const fs::path p = add("-w-app", "s1.jsonl", body.substr(0, body.size() - 1));  // no final newline
  ASSERT_TRUE(rename(provider(), p, "Named \"one\""));
  EXPECT_EQ(test::read_file(p), body + R"({"customTitle":"Named \"one\"","sessionId":"s1","type":"custom-title"})" "\n");
  ASSERT_TRUE(rename(provider(), p, "Later"));
  // A blank title is accepted without an error, but the scan passes over it, so "Later" stays the
  // title.
  ASSERT_TRUE(rename(provider(), p, "   "));
  auto rows = list_for_folder(provider(), "/w/app", {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Later");
  EXPECT_EQ(rows[0].title_source, "custom");

  // An empty file has no open line to end, so no newline may come first. It has no record with an
  // id either, and the sessionId expected is the file stem, e.
  const fs::path empty = add("-w-app", "e.jsonl", "");
  ASSERT_TRUE(rename(provider(), empty, "T"));
  EXPECT_EQ(test::read_file(empty), R"({"customTitle":"T","sessionId":"e","type":"custom-title"})" "\n");
  auto refused = rename(provider(), root_.path() / "-w-app" / "missing.jsonl", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<errors::InvalidSessionPath>());
  // Opening a file for appending usually creates it, so the refusal must come before that and
  // leave nothing behind.
  EXPECT_FALSE(fs::exists(root_.path() / "-w-app" / "missing.jsonl"));
}

TEST_F(ClaudeListing, DeleteRemovesOnlyTheFile) {
  const fs::path p = add("-w-app", "s1.jsonl", Transcript("s1", "/w/app").user_text("x").text());
  const fs::path other = add("-w-app", "s2.jsonl", Transcript("s2", "/w/app").user_text("y").text());
  ASSERT_TRUE(delete_session(provider(), p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(ids(list_for_folder(provider(), "/w/app", {})), std::vector<std::string>{"s2"});

  // A directory can carry the transcript extension too. It must be refused and left in place.
  fs::create_directories(root_.path() / "-w-app" / "dir.jsonl");
  auto folder = delete_session(provider(), root_.path() / "-w-app" / "dir.jsonl");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is<errors::InvalidSessionPath>());
  EXPECT_TRUE(fs::is_directory(root_.path() / "-w-app" / "dir.jsonl"));
  test::TempDir outside;
  test::write_file(outside / "o.jsonl", "{}\n");
  // The link lies in a project folder but its target is outside the projects root. The delete is
  // refused and the target stays.
  fs::create_symlink(outside / "o.jsonl", root_.path() / "-w-app" / "link.jsonl");
  EXPECT_FALSE(delete_session(provider(), root_.path() / "-w-app" / "link.jsonl"));
  EXPECT_TRUE(fs::exists(outside / "o.jsonl"));
}

// What the agent writes as user records of its own (the marker of an Escape, meta records) is no
// prompt: it never titles a session, and neither the first nor the last prompt is one.
TEST_F(ClaudeListing, AgentInsertedUserTextsNeverTitle) {
  add("-w-app", "a.jsonl",
      Transcript("a", "/w/app")
          .meta_user("Caveat: The messages below were generated by the user while running local commands.")
          .interrupted()
          .user_text("Make the header sticky", "2025-06-01T10:01:00Z")
          .assistant_text("On it.")
          .interrupted(true, "2025-06-01T10:02:00Z")
          .text());
  // The second text is typed as an ordinary user record, but once the blanks around it are trimmed
  // it equals the marker, so it is no prompt either. The session still gets a row, because its
  // user records give a cwd, and falls back to "untitled".
  add("-w-app", "b.jsonl",
      Transcript("b", "/w/app").interrupted(false, "2025-06-01T09:00:00Z").user_text("  [Request interrupted by user]  ").text());
  auto rows = list_for_folder(provider(), "/w/app", {});
  ASSERT_EQ(ids(rows), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[0].title, "Make the header sticky");
  EXPECT_EQ(rows[0].first_prompt, "Make the header sticky");
  EXPECT_EQ(rows[0].last_prompt, "Make the header sticky");
  EXPECT_EQ(rows[1].title, "untitled");
  EXPECT_EQ(rows[1].title_source, "untitled");
  EXPECT_EQ(rows[1].first_prompt, std::nullopt);
  // A text that only mentions the marker is a prompt.
  EXPECT_TRUE(is_prompt("Why does it say [Request interrupted by user]?"));
}

// Claude Code run from an editor sends its notes as blocks before what the person typed, and after
// a compaction the agent writes its summary as a user record: the listing and the reader take the
// typed text as the prompt and never the summary.
TEST_F(ClaudeListing, EditorNotesAndCompactionSummaries) {
  const std::string opened = opened_file_note("/w/app/src/login.ts");
  const std::string selected = selection_note("/w/app/src/login.ts", "if (!user) return;\nlogin(user);");
  // One transcript with the row expected from it. The what text only labels failures, and an empty
  // first or last means that the row must have no such prompt.
  struct Case {
    const char* what;
    Transcript transcript;
    std::string title, source;
    std::optional<std::string> first, last;
  };
  // Notes are skipped only when they are complete: an unclosed tag leaves the whole record without
  // a prompt, even with typed text after it. Once the notes are skipped, the remaining text still
  // has to pass as a prompt, which the command tag does not.
  const Case cases[] = {
      {"opened file", Transcript("a", "/w/app").ide_prompt({opened}, "Fix the login   bug"), "Fix the login bug",
       "first_prompt", "Fix the login bug", "Fix the login bug"},
      {"opened file and selection, then a plain prompt",
       Transcript("a", "/w/app")
           .ide_prompt({opened, selected}, "Why is this null?")
           .assistant_text("Because.")
           .user_text("Thanks", "2025-06-01T10:01:00.000Z"),
       "Why is this null?", "first_prompt", "Why is this null?", "Thanks"},
      {"the notes alone stay no prompt",
       Transcript("a", "/w/app")
           .user_content(Json::array({Json{{"type", "text"}, {"text", opened}}, Json{{"type", "text"}, {"text", selected}}}))
           .user_text("Typed later", "2025-06-01T10:01:00.000Z"),
       "Typed later", "first_prompt", "Typed later", "Typed later"},
      {"a note beside a tagged text",
       Transcript("a", "/w/app").ide_prompt({opened}, "<command-name>/clear</command-name>"), "untitled", "untitled",
       std::nullopt, std::nullopt},
      {"a note that only starts like one",
       Transcript("a", "/w/app").ide_prompt({"<ide_opened_file>unclosed"}, "typed"), "untitled", "untitled", std::nullopt,
       std::nullopt},
      {"a continued session opens with the summary",
       Transcript("a", "/w/app").compact_summary("1. Primary Request: the login bug").user_text("Now the tests",
                                                                                              "2025-06-01T11:01:00.000Z"),
       "Now the tests", "first_prompt", "Now the tests", "Now the tests"},
      {"a summary after the last request",
       Transcript("a", "/w/app").user_text("Fix it").assistant_text("Done.").compact_summary("1. Primary Request: Fix it"),
       "Fix it", "first_prompt", "Fix it", "Fix it"},
      {"a summary alone", Transcript("a", "/w/app").compact_summary("Nothing yet"), "untitled", "untitled", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A new root for each case, since all of them use the same file name and would otherwise
    // overwrite one another.
    test::claude::Projects root;
    const fs::path p = root.transcript("-w-app", "a.jsonl", c.transcript.text());
    const auto rows = list_for_folder(Provider(root.path()), "/w/app", {});
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].title, c.title) << c.what;
    EXPECT_EQ(rows[0].title_source, c.source) << c.what;
    EXPECT_EQ(rows[0].first_prompt, c.first) << c.what;
    EXPECT_EQ(rows[0].last_prompt, c.last) << c.what;
    // The reader must arrive at the same title as the listing, so a change to the prompt rules has
    // to hold for both.
    auto read = read_session(Provider(root.path()), p);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->title, c.title) << c.what;
  }
  // The reader still shows the summary and the notes.
  test::claude::Projects root;
  const fs::path p = root.transcript(
      "-w-app", "a.jsonl",
      Transcript("a", "/w/app").ide_prompt({opened}, "Fix it").compact_summary("1. Primary Request: Fix it").text());
  const auto read = read_session(Provider(root.path()), p);
  ASSERT_TRUE(read);
  EXPECT_NE(read->text.find("This session is being continued from a previous conversation"), std::string::npos);
  // The note appears as a readable sentence in the rendered text, not as the tagged block that was
  // stored.
  EXPECT_NE(read->text.find("The user opened the file /w/app/src/login.ts"), std::string::npos);
}

}  // namespace
}  // namespace sessions::claude
