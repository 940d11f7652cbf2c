/*
 * Checks the Codex rollout readers from the bottom up: line reading, text cutting, timestamps,
 * folders and prompts as single calls, then whole summaries and lists. The listing tests share one
 * fixture that writes rollouts into a test home, adds a name index and sets the file times last;
 * the expected rows rest on those times and on one remap. The other summary tests hand a small
 * rollout straight to summarize_rollout with no folder, titles or remaps, so that its records
 * alone decide the outcome.
 */
#include "core/sessions/codex/records.h"

#include <gtest/gtest.h>

#include "core/sessions/codex/line_reader.h"
#include "core/files/fd.h"
#include "tests/support/codex_fixtures.h"
#include "tests/support/file_age.h"

#include <fcntl.h>

namespace sessions::codex {
namespace {

namespace fs = std::filesystem;
using test::codex::Home;
using test::codex::Meta;
namespace fx = test::codex;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

TEST(CodexLineReader, BudgetCapAndOverlongLines) {
  test::TempDir d;
  const std::string big(20000, 'x');
  // Three lines of 4, 20001 and 4 bytes, line ends included; the last has none. The end offset
  // below follows from them: 4 + 20001 = 20005.
  test::write_file(d / "f", "ab\r\n" + big + "\nlast");
  files::Fd fd(::open((d / "f").c_str(), O_RDONLY));
  LineReader r(fd.get());
  std::string content;
  auto a = r.read_line_limited(100, 10, content);
  EXPECT_EQ(content, "ab\r");
  EXPECT_TRUE(a.line.newline);
  EXPECT_EQ(a.line.consumed, 4u);
  // A line over the maximum of 10000 gives no content but is still read to its end, so the next
  // call starts at the following line.
  auto b = r.read_line_limited(1'000'000, 10000, content);
  EXPECT_TRUE(b.line.over_max);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(b.line.consumed, 20001u);
  EXPECT_EQ(b.line.end_offset, 20005u);
  auto c = r.read_line_limited(2, 10, content);  // the budget ends the line
  EXPECT_EQ(content, "la");
  EXPECT_FALSE(c.line.newline);
  // A budget of 0 reports Eof although "st" is still unread; the next call with a budget goes on
  // from there.
  EXPECT_EQ(r.read_line_limited(0, 10, content).outcome, LineReader::Outcome::Eof);
  r.read_line_limited(10, 10, content);
  EXPECT_EQ(content, "st");
  EXPECT_EQ(r.read_line_limited(10, 10, content).outcome, LineReader::Outcome::Eof);
}

TEST(CodexSummaryText, CollapseAndCut) {
  EXPECT_EQ(collapse_and_cut("  a \t\n b\xE2\x80\x83" "c  ", 200), "a b c");
  const std::string two_hundred(200, 'y');
  EXPECT_EQ(collapse_and_cut(two_hundred, 200), two_hundred);
  // The mark counts toward the limit: 201 characters become 199 and the mark, while exactly 200
  // stay whole.
  EXPECT_EQ(collapse_and_cut(two_hundred + "z", 200), std::string(199, 'y') + "\xE2\x80\xA6");
  // Characters are counted, not bytes: three two-byte letters against a limit of 2 leave one
  // letter and the mark, five bytes in all.
  EXPECT_EQ(collapse_and_cut("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(collapse_and_cut("ab cd", 3), "ab\xE2\x80\xA6");
}

TEST(CodexSummaryText, Timestamps) {
  EXPECT_EQ(parse_timestamp("2025-05-07T17:24:21.123Z"), 1746638661);
  // A blank may stand in for the T, and the offset is not applied: +02:00 gives the same second as
  // the Z form above.
  EXPECT_EQ(parse_timestamp("2025-05-07 17:24:21+02:00"), 1746638661);
  EXPECT_EQ(parse_timestamp("2024-02-29T23:59:59"), 1709251199);
  EXPECT_EQ(parse_timestamp("1969-12-31T00:00:00"), -86400);
  for (const char* bad : {"2025-13-07T17:24:21Z", "2025-00-07T17:24:21", "2025-05-07X17:24:21", "2025-05-07T17:24:2",
                          "2025-05-07T17:24:2x", "2025-05-07T17:24:21\xC3\xA9"})
    EXPECT_EQ(parse_timestamp(bad), std::nullopt) << bad;
}

TEST(CodexSummaryText, AcceptedFolders) {
  EXPECT_EQ(accept_cwd("  /work/repo \t"), "/work/repo");
  EXPECT_EQ(accept_cwd("repo"), std::nullopt);
  // A ".." is refused, not resolved: /work/../repo does not become /repo.
  EXPECT_EQ(accept_cwd("/work/../repo"), std::nullopt);
  EXPECT_EQ(accept_cwd("   "), std::nullopt);
}

TEST(CodexSummaryText, UserPrompts) {
  auto prompt = [](const std::string& line) { return user_prompt_text(*json_strict::parse(line)); };
  EXPECT_EQ(prompt(fx::user_message("  Fix the build  ")), "Fix the build");
  EXPECT_EQ(prompt(fx::environment_context()), std::nullopt);
  EXPECT_EQ(prompt(fx::user_message("# AGENTS.md instructions for /w\n\n<INSTRUCTIONS>x</INSTRUCTIONS>")), std::nullopt);
  EXPECT_EQ(prompt(fx::assistant_message("hi")), std::nullopt);
  auto event = [](const std::string& line) { return event_prompt_text(*json_strict::parse(line)); };
  EXPECT_EQ(event(fx::event_user_message("  Typed in the app ")), "Typed in the app");
  EXPECT_EQ(event(fx::event_user_message("<environment_context>x</environment_context>")), std::nullopt);
  EXPECT_EQ(event(fx::event_user_message(" \n ")), std::nullopt);
  EXPECT_EQ(event(fx::event_agent_message("an answer")), std::nullopt);
  // The two readers do not overlap: a response item gives no event prompt, and an event, having no
  // role, gives no user prompt below.
  EXPECT_EQ(event(fx::user_message("a response item")), std::nullopt);
  EXPECT_EQ(event(R"({"type":"event_msg","payload":{"type":"user_message","message":["x"]}})"), std::nullopt);
  EXPECT_EQ(prompt(fx::event_user_message("typed")), std::nullopt);  // no role
  // Content parts are joined by newlines: a bare string counts, input_text goes before text,
  // nested arrays are entered, and the non-string input_text and the number 7 add nothing.
  EXPECT_EQ(prompt(R"({"role":"user","content":["a",{"input_text":"b","text":"x"},[{"text":"c"}],{"input_text":5},7]})"),
            "a\nb\nc");
  EXPECT_EQ(prompt(R"({"payload":"s","role":"user","content":"x"})"), std::nullopt);
}

// One home with a rollout for each rule of the summary; list_all and list_for_folder compared whole.
class CodexListing : public ::testing::Test {
 protected:
  // The rollouts come first, then the index, then the file times, since a later write would
  // replace a time already set. Files c, e, f, g and h get no time because no list shows them.
  void SetUp() override {
    fs::create_directories(existing.path());
    const std::string long_request = "Please   refactor\n\nthe " + std::string(240, 'r') + " module";
    // The folder needs the remap: /old/repo/sub matches /OLD/repo without regard to case and
    // becomes /work/repo/sub. The index name beats the name in the window, and the second prompt
    // does not become lastPrompt.
    a = home.rollout("2025/05/07", fx::rollout_name("aaaaaaaa-0000-4000-8000-000000000001"),
                     fx::session_meta(Meta{.id = "Sess-A", .cwd = "  /old/repo/sub  ", .git_branch = "main"}) +
                         fx::environment_context() + fx::user_message(long_request) +
                         fx::thread_name_event("Named in window") + fx::user_message("second prompt"));
    // An empty id falls back to the one in the file name. The 600 KiB answer outgrows the 512 KiB
    // window, so the name and the prompt after it are out of reach and the title is "untitled".
    b = home.rollout("2025/05/07", fx::rollout_name("bbbbbbbb-0000-4000-8000-00000000000B"),
                     fx::session_meta(Meta{.id = "", .cwd = "/work/repo", .timestamp = "2025-13-07T00:00:00Z"}) +
                         fx::environment_context() + fx::assistant_message(std::string(600 * 1024, 'f')) +
                         fx::thread_name_event("Too late") + fx::user_message("also too late"));
    // Left out of the lists for its source "subagent"; the capitalized "Subagent" of the next
    // rollout is kept.
    home.rollout("2025/05/07", "rollout-c.jsonl", fx::session_meta(Meta{.id = "c", .thread_source = "subagent"}));
    // The id is trimmed, and the broken line and the unfinished last one are passed over without
    // losing the prompt between them. A blank git_branch gives a null branch although branch says
    // "dev".
    d = home.rollout("2025/05/08", "rollout-d.jsonl",
                     fx::session_meta(Meta{.id = " d-id ", .cwd = "/work/repo", .timestamp = "bad",
                                           .thread_source = "Subagent", .git_branch = "  ", .branch = "dev"}) +
                         "{broken\n" + fx::user_message("hello   world") + "{\"tail\":");
    std::string meta_e = fx::session_meta(Meta{.id = "e"});
    // Without its newline the first line counts as unfinished, so this rollout is not listed.
    meta_e.pop_back();
    home.rollout("2025/05/08", "rollout-e.jsonl", meta_e);
    // A relative folder, a folder with ".." and a first record other than session_meta each keep a
    // rollout out of the lists.
    home.rollout("2025/05/08", "rollout-f.jsonl", fx::session_meta(Meta{.id = "f", .cwd = "repo"}));
    home.rollout("2025/05/08", "rollout-g.jsonl", fx::session_meta(Meta{.id = "g", .cwd = "/work/../repo"}));
    home.rollout("2025/05/08", "rollout-h.jsonl", fx::line({{"type", "turn_context"}, {"payload", {{"cwd", "/work/repo"}}}}));
    i = home.rollout("2025/05/09", "rollout-i.jsonl",
                     fx::session_meta(Meta{.id = "i", .cwd = existing.path().string(), .thread_name = " Meta name "}));
    j = home.rollout("2025/05/09", "rollout-j.jsonl",
                     fx::session_meta(Meta{.id = "j", .cwd = existing.path().string() + "/"}) + fx::user_message("x"));
    // The id differs from Sess-A in case only, and the name still reaches that session.
    home.index(R"({"id":"SESS-a","thread_name":"From index"})" "\n");
    test::set_mtime(a, 1000);
    test::set_mtime(b, 2000);
    test::set_mtime(d, 2500);
    // i and j share a time, so the expected output also fixes the order of a tie: i before j.
    test::set_mtime(i, 3000);
    test::set_mtime(j, 3000);
  }

  std::string expected(std::string text) const {
    text = replace_all(text, "@H@", home.path().string());
    return replace_all(text, "@E@", existing.path().string());
  }

  Home home;
  test::TempDir existing;
  fs::path a, b, d, i, j;
  const std::vector<PathRemap> remaps{{"/OLD/repo", "/work/repo"}};
};

TEST_F(CodexListing, ListAllWhole) {
  const Provider p(home.path());
  std::string out;
  serialize_list(list_all(p, remaps), out);
  // The collapsed request has 20 + 240 + 7 = 267 characters; 20 + 179 and the mark make 200.
  const std::string cut200 = "Please refactor the " + std::string(179, 'r') + "\xE2\x80\xA6";
  // Rows run from the newest lastActivity to the oldest, and lastActivity is the file time set in
  // SetUp, not a time from the records.
  EXPECT_EQ(out, expected(
      R"([{"id":"i","tool":"codex","title":"Meta name","titleSource":"custom","firstPrompt":null,"lastPrompt":null,)"
      R"("branch":"feature/in-git","cwd":"@E@","subpath":null,"created":1746638661,"lastActivity":3000,)"
      R"("path":"@H@/sessions/2025/05/09/rollout-i.jsonl","cwdExists":true},)"
      R"({"id":"j","tool":"codex","title":"x","titleSource":"first_prompt","firstPrompt":"x","lastPrompt":"x",)"
      R"("branch":"feature/in-git","cwd":"@E@/","subpath":null,"created":1746638661,"lastActivity":3000,)"
      R"("path":"@H@/sessions/2025/05/09/rollout-j.jsonl","cwdExists":true},)"
      R"({"id":"d-id","tool":"codex","title":"hello world","titleSource":"first_prompt","firstPrompt":"hello world",)"
      R"("lastPrompt":"hello world","branch":null,"cwd":"/work/repo","subpath":null,"created":1746638661,)"
      R"("lastActivity":2500,"path":"@H@/sessions/2025/05/08/rollout-d.jsonl","cwdExists":false},)"
      R"({"id":"bbbbbbbb-0000-4000-8000-00000000000B","tool":"codex","title":"untitled","titleSource":"untitled",)"
      R"("firstPrompt":null,"lastPrompt":null,"branch":"feature/in-git","cwd":"/work/repo","subpath":null,)"
      R"("created":1746638661,"lastActivity":2000,"path":"@H@/sessions/2025/05/07/rollout-2025-05-07T17-24-21-bbbbbbbb-0000-4000-8000-00000000000B.jsonl",)"
      R"("cwdExists":false},)"
      R"({"id":"Sess-A","tool":"codex","title":"From index","titleSource":"custom","firstPrompt":")" + cut200 +
      R"(","lastPrompt":")" + cut200 +
      R"(","branch":"main","cwd":"/work/repo/sub","subpath":null,"created":1746638661,"lastActivity":1000,)"
      R"("path":"@H@/sessions/2025/05/07/rollout-2025-05-07T17-24-21-aaaaaaaa-0000-4000-8000-000000000001.jsonl",)"
      R"("cwdExists":false}])"));
}

TEST_F(CodexListing, ListForFolderAndStats) {
  const Provider p(home.path());
  std::vector<std::string> ids;
  // Case and the final slash of the asked folder do not matter, and sessions in folders below it
  // count: Sess-A lies in /work/repo/sub.
  for (const auto& s : list_worktree_sessions(p, "/WORK/Repo/", remaps)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d-id", "bbbbbbbb-0000-4000-8000-00000000000B", "Sess-A"}));
  EXPECT_EQ(worktree_session_stats(p, "/work/repo", remaps), (FolderSessionStats{.count = 3, .last_activity = 2500}));
  // Without the remap the first session lies elsewhere.
  EXPECT_EQ(worktree_session_stats(p, "/work/repo/sub", {}), (FolderSessionStats{}));
  EXPECT_EQ(worktree_session_stats(p, "/work/repo/sub", remaps).count, 1u);
}

TEST_F(CodexListing, TitleFromWindowAndEightyCut) {
  // An empty index takes the name "From index" away, so the title falls to the thread name found
  // in the window.
  home.index("");
  const Provider p(home.path());
  auto rows = list_worktree_sessions(p, "/work/repo/sub", remaps);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Named in window");
  const std::string request = "Please refactor the " + std::string(240, 'r') + " module";
  fx::Meta meta{.id = "k", .cwd = "/k"};
  const auto k = home.rollout("2025/05/10", "rollout-k.jsonl", fx::session_meta(meta) + fx::environment_context() +
                                                                   fx::user_message(request));
  auto s = summarize_rollout(k, std::nullopt, {}, {});
  ASSERT_TRUE(s);
  // Titles are cut at 80 characters, not at the 200 of the prompts: 20 + 59 and the mark.
  EXPECT_EQ(s->title, "Please refactor the " + std::string(59, 'r') + "\xE2\x80\xA6");
  EXPECT_EQ(s->title_source, "first_prompt");
}

// The branch from the metadata payload's own members, and from its `git` object where real
// rollouts keep it.
TEST(CodexSummary, BranchFromEveryPlaceItIsKept) {
  using Json = fx::Json;
  struct Case {
    Meta meta;
    std::optional<std::string> branch;
  };
  // The order of precedence is git_branch, then branch, then git.branch. The first case shows that
  // a default Meta already carries a git object, so "top" and "other" win over it. A branch of the
  // wrong type or a null git gives none.
  const Case cases[] = {
      {Meta{}, "feature/in-git"},
      {Meta{.git = Json{{"branch", "  spaced  "}}}, "spaced"},
      {Meta{.git_branch = "top", .branch = "other"}, "top"},
      {Meta{.branch = "other"}, "other"},
      {Meta{.git_branch = "  "}, std::nullopt},  // present but blank: no falling back
      {Meta{.git = Json{{"branch", " "}}}, std::nullopt},
      {Meta{.git = Json{{"branch", 5}}}, std::nullopt},
      {Meta{.git = Json{{"commit_hash", "3f2a9c1"}}}, std::nullopt},
      {Meta{.git = nullptr}, std::nullopt},
  };
  for (const Case& c : cases) {
    Home home;
    const fs::path p = home.rollout("2025/05/07", "rollout-b.jsonl", fx::session_meta(c.meta));
    auto s = summarize_rollout(p, std::nullopt, {}, {});
    ASSERT_TRUE(s) << fx::session_meta(c.meta);
    EXPECT_EQ(s->branch, c.branch) << fx::session_meta(c.meta);
  }
}

// Desktop rollouts keep typed prompts only as user_message events; where a user response item
// holds the prompt as well, the response item gives it, once.
TEST(CodexSummary, FirstPromptFromEventsOnlyWhereNoResponseItemGivesOne) {
  Home home;
  const fs::path desktop = home.rollout("2025/05/07", "rollout-desktop.jsonl",
                                        fx::session_meta() + fx::environment_context() +
                                            fx::real_turn("d1", "Add   a dark theme", 2, true) +
                                            fx::real_turn("d2", "Second request", 1, true));
  auto s = summarize_rollout(desktop, std::nullopt, {}, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first_prompt, "Add a dark theme");
  // last_prompt repeats the first prompt; the second turn does not reach the summary.
  EXPECT_EQ(s->last_prompt, "Add a dark theme");
  EXPECT_EQ(s->title, "Add a dark theme");
  EXPECT_EQ(s->title_source, "first_prompt");

  // The event comes first here and words the prompt differently; the response item still wins.
  const fs::path cli = home.rollout("2025/05/07", "rollout-cli.jsonl",
                                    fx::session_meta() + fx::event_user_message("event words") +
                                        fx::user_message("item words") + fx::event_user_message("later event"));
  s = summarize_rollout(cli, std::nullopt, {}, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first_prompt, "item words");
}

// The desktop app and the editor extension send the request under a heading, after the files and
// the editor context they attach: the title and the prompt are what the person typed there.
TEST(CodexSummary, WrappedRequestsGiveWhatWasTyped) {
  struct Case {
    std::string body;  // after the session_meta
    std::optional<std::string> prompt;
  };
  const std::string heading = "## My request for Codex:";
  // A repeated heading counts at its last place, giving "second". One quoted inside an ordinary
  // question cuts nothing. A wrapped request that is blank is no prompt, so the next message
  // supplies it.
  const Case cases[] = {
      {fx::user_message(fx::files_mentioned_request("Explain the   parser")), "Explain the parser"},
      {fx::user_message(fx::ide_context_request("Fix the bug\nin app.ts")), "Fix the bug in app.ts"},
      {fx::user_message("# Context from my IDE setup:\n" + heading + "\nfirst\n" + heading + " second"), "second"},
      {fx::user_message("Why does \"" + heading + "\" show up?"), "Why does \"" + heading + "\" show up?"},
      {fx::user_message(fx::ide_context_request("   ")) + fx::user_message("Typed next"), "Typed next"},
      {fx::real_turn("d1", fx::ide_context_request("From the event"), 1, true), "From the event"},
      {fx::desktop_turn("d1", fx::files_mentioned_request("From the app"), 1), "From the app"},
  };
  for (const Case& c : cases) {
    Home home;
    const fs::path p = home.rollout("2025/05/07", "rollout-w.jsonl", fx::session_meta() + fx::environment_context() + c.body);
    auto s = summarize_rollout(p, std::nullopt, {}, {});
    ASSERT_TRUE(s) << c.body;
    EXPECT_EQ(s->first_prompt, c.prompt) << c.body;
    EXPECT_EQ(s->last_prompt, c.prompt) << c.body;
    EXPECT_EQ(s->title, c.prompt.value_or("untitled")) << c.body;
  }
}

}  // namespace
}  // namespace sessions::codex
