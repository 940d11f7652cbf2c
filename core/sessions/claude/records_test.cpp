/*
 * Pins down how Claude transcripts are found, checked, read and titled. The folder tests build
 * small project trees in temporary places and set the environment for a scope, so they do not
 * depend on the user's own files. The text and record tests run tables of inputs, many of them
 * malformed, against exact results. Several expectations fix deliberate limits, such as
 * case-sensitive names and folders that match by name alone.
 */
#include "core/sessions/claude/records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/claude_fixtures.h"
#include "tests/support/error_printer.h"
#include "tests/support/test_env.h"

namespace sessions::claude {
namespace {

namespace fs = std::filesystem;
using json_strict::Node;

Node parse(std::string_view text) { return json_strict::parse(text).value(); }

// Goes through the sources from strongest to weakest, ending with no root at all.
TEST(ClaudeRoot, OverrideThenVariableThenHome) {
  test::TempDir d;
  {
    test::ScopedEnv home("KORVANE_CLAUDE_HOME", d.path().c_str());
    EXPECT_EQ(projects_root(Provider()), d.path());  // the folder itself, no "projects" below it
    // The variable is still set here, which shows that the override wins over it.
    EXPECT_EQ(projects_root(Provider(fs::path("/o"))), fs::path("/o"));
  }
  test::ScopedEnv unset("KORVANE_CLAUDE_HOME", nullptr);
  // Cleared as well, so that HOME alone decides the user home in the steps below.
  test::ScopedEnv profile("USERPROFILE", nullptr);
  {
    test::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(projects_root(Provider()), fs::path("/home/u/.claude/projects"));
  }
  test::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(projects_root(Provider()), std::nullopt);
}

TEST(ClaudeProjectFolders, NamesAndCandidates) {
  const struct {
    std::string path, name;
  } names[] = {
      {"C:\\Repos\\app", "C--Repos-app"},
      {"/home/u/app", "-home-u-app"},
      {"C:\\Repos\\caf\xC3\xA9_x", "C--Repos-caf--x"},
      {"", ""},
  };
  // In the third row "é" takes two bytes but gives one '-', and '_' gives another, hence "caf--x".
  for (const auto& c : names) EXPECT_EQ(project_folder_name(c.path), c.name) << c.path;

  auto names_of = [](const std::vector<Candidate>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) {
      // The prefix form is checked here for each candidate, so the expectations below need to list
      // just the names.
      EXPECT_EQ(c.second, c.first + "-");
      out.push_back(c.first);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names_of(folder_name_candidates("C:\\Repos\\app\\", {})), V{"C--Repos-app"});
  // The second remap has nothing to do with the folders asked about and must add no candidate.
  const std::vector<PathRemap> remaps = {{.from = "C:\\Old\\app", .to = "C:\\Repos\\app"},
                                         {.from = "D:\\x", .to = "E:\\y"}};
  EXPECT_EQ(names_of(folder_name_candidates("C:\\Repos\\app", remaps)), (V{"C--Repos-app", "C--Old-app"}));
  // The remap applies although the case differs from its target. The folder's own name keeps the
  // case it was asked with, while the former path takes the remap's.
  EXPECT_EQ(names_of(folder_name_candidates("c:\\repos\\APP\\src", remaps)), (V{"c--repos-APP-src", "C--Old-app-src"}));
  // A remap target inside the folder adds the former path itself.
  EXPECT_EQ(names_of(folder_name_candidates("C:\\Repos", remaps)), (V{"C--Repos", "C--Old-app"}));
  // A folder that is not UTF-8 has no candidate, rather than one made from replacement characters.
  EXPECT_EQ(names_of(folder_name_candidates(fs::path("/w/\xFF"), {})), V{});

  const auto candidates = folder_name_candidates("C:\\Repos\\app", {});
  // "app-old" would be a sibling on disk, but its name cannot be told from that of a subfolder
  // "old", so it matches.
  for (const char* name : {"C--Repos-app", "C--Repos-app-src", "C--Repos-app-old"})
    EXPECT_TRUE(matches_candidate(name, candidates)) << name;
  // "app2" lacks the '-' after the name, the second differs in case, and "C--Repos" is the parent,
  // which a folder does not match.
  for (const char* name : {"C--Repos-app2", "c--repos-app", "C--Repos", ""})
    EXPECT_FALSE(matches_candidate(name, candidates)) << name;
}

// Surrounds the three expected paths with near misses: a capital extension, an agent file, another
// extension and a neighbouring folder.
TEST(ClaudeProjectFolders, TranscriptFilesOfMatchingFolders) {
  test::claude::Projects root;
  const std::string t = test::claude::Transcript().user_text("hi").text();
  const fs::path a = root.transcript("-w-app", "a.jsonl", t);
  const fs::path src = root.transcript("-w-app-src", "b.jsonl", t);
  root.transcript("-w-app", "x.JSONL", t);
  root.transcript("-w-app", "agent-123.jsonl", t);
  root.transcript("-w-app", "notes.txt", t);
  root.transcript("-w-app2", "c.jsonl", t);
  fs::create_directories(root.path() / "-w-app" / "dir.jsonl");  // kept whatever its type
  // A link to a project folder is not listed; otherwise its transcripts would turn up twice.
  fs::create_directory_symlink(root.path() / "-w-app", root.path() / "-w-app-link");
  // Lies directly in the root, so it is no project folder despite a name that fits the prefix.
  test::write_file(root.path() / "-w-app-file.jsonl", t);

  const Provider p(root.path());
  auto sorted = [](std::vector<fs::path> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Sorted on both sides, because the order in which a directory is read is not fixed.
  EXPECT_EQ(sorted(transcript_files(p, fs::path("/w/app"), {})),
            sorted({a, src, root.path() / "-w-app" / "dir.jsonl"}));
  // The folder has moved to "/old/app", and its transcripts are found under the name of its former
  // path.
  EXPECT_EQ(sorted(transcript_files(p, fs::path("/old/app"), {{.from = "/w/app", .to = "/old/app"}})),
            sorted({a, src, root.path() / "-w-app" / "dir.jsonl"}));
  // Without a folder the neighbour counts too: a.jsonl, dir.jsonl, b.jsonl and c.jsonl make four.
  EXPECT_EQ(transcript_files(p, std::nullopt, {}).size(), 4u);
  EXPECT_TRUE(transcript_files(Provider(root.path() / "missing"), std::nullopt, {}).empty());
}

TEST(ClaudeSessionPath, ChecksExtensionRootAndKind) {
  test::claude::Projects root;
  // Agent files and nested ones, which the listing leaves out, still pass the path check.
  const fs::path agent = root.transcript("-w-app", "agent-123.jsonl", "{}\n");
  const fs::path nested = root.transcript("-w-app/sub", "n.jsonl", "{}\n");
  fs::create_directories(root.path() / "-w-app" / "x.jsonl");
  test::TempDir outside;
  test::write_file(outside / "o.jsonl", "{}\n");
  const Provider p(root.path());
  EXPECT_EQ(validate_session_path(p, agent).value(), fs::canonical(agent));
  EXPECT_EQ(validate_session_path(p, nested).value(), fs::canonical(nested));

  const std::string cant = "cannot canonicalize file: ";
  // The last path is given its length, 10, because a plain C string would end at the NUL and never
  // test it. The folder "x.jsonl" is refused with the same cause as a file outside the root.
  const struct {
    fs::path path;
    std::string cause;
  } refused[] = {
      {root.path() / "-w-app" / "a.json", "expected a .jsonl file"},
      {root.path() / "-w-app" / "a.JSONL", "expected a .jsonl file"},
      {outside / "o.jsonl", "file is outside the provider root"},
      {root.path() / ".." / outside.path().filename() / "o.jsonl", "file is outside the provider root"},
      {root.path() / "-w-app" / "x.jsonl", "file is outside the provider root"},
      {root.path() / "missing.jsonl", cant + "No such file or directory (os error 2)"},
      {fs::path(std::string("/a\0b.jsonl", 10)), cant + "the path cannot contain a NUL character"},
  };
  for (const auto& c : refused) {
    auto r = validate_session_path(p, c.path);
    ASSERT_FALSE(r) << c.path;
    // Compares the whole error, so the path must come back as it was given, not in canonical form.
    EXPECT_EQ(r.error(), errors::CoreError(errors::InvalidSessionPath{.tool = "claude", .path = c.path, .cause = c.cause}));
  }
  // The file exists but the root does not, and the cause has to name the root.
  auto gone = validate_session_path(Provider(root.path() / "nope"), agent);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().get<errors::InvalidSessionPath>()->cause,
            "cannot canonicalize provider root: No such file or directory (os error 2)");
  // With the three variables gone there is no root to compare with, which is a cause of its own.
  test::ScopedEnv a("KORVANE_CLAUDE_HOME", nullptr), b("USERPROFILE", nullptr), c("HOME", nullptr);
  EXPECT_EQ(validate_session_path(Provider(), agent).error().get<errors::InvalidSessionPath>()->cause,
            "provider root is unavailable");
}

// Some literals are split, as in "\x07" "b", because a hex escape takes in as many hex digits as
// follow and would swallow the 'b'. Unterminated commands lose the rest of the text, and of the
// control characters near the end 0x01 and "\r" go while 0x7f stays.
TEST(ClaudeText, CleaningTerminalOutput) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x1b[1;31mword\x1b[0m", "word"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]8;;http://x\x1b\\b", "ab"},
      {"a\x1b]unterminated", "a"},
      {"a\x1b]x\x1b" "Mb", "aMb"},  // ESC and another character end the command; the character stays
      {"a\x1b" "Db", "ab"},
      {"a\x1b" "7b", "a7b"},
      {"a\x1b", "a"},
      {"line\r\nnext\ttab\x7f\x01", "line\nnext\ttab\x7f"},
      {"caf\xC3\xA9 \x1b[", "caf\xC3\xA9 "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_terminal_text(c.in), c.out) << c.in;
}

TEST(ClaudeText, CutsPromptsTagsAndTitles) {
  EXPECT_EQ(cut_text("  \n one \t\n  two  ", 80), "one two");
  EXPECT_EQ(cut_text(std::string(100, 'x'), 80), std::string(80, 'x'));
  // The cut falls right after the blank, which is kept: the result is not trimmed again.
  EXPECT_EQ(cut_text("ab cd", 3), "ab ");
  EXPECT_EQ(cut_text("\x1b[32mgreen\x1b[0m text", 80), "green text");

  // Sets the two questions side by side. A command tag is human text but no prompt, a blank text
  // is neither, and blocks that are not text are passed over without breaking the join.
  const struct {
    std::string content;
    std::optional<std::string> prompt;
    bool human;
  } contents[] = {
      {R"("  hi")", "  hi", true},
      {R"("  <command-name>/x</command-name>")", std::nullopt, true},
      {R"("   ")", std::nullopt, false},
      {R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])", "a\nb", true},
      {R"([{"type":"tool_result","content":"x"}])", std::nullopt, false},
      {R"([{"type":"text","text":" "},{"type":"text","text":5}])", std::nullopt, false},
      {R"([5,{"type":"text","text":"<local-command-stdout>"}])", std::nullopt, true},
      {R"({"text":"x"})", std::nullopt, false},
      {"null", std::nullopt, false},
  };
  for (const auto& c : contents) {
    const Node n = parse(c.content);
    EXPECT_EQ(prompt_text(n), c.prompt) << c.content;
    EXPECT_EQ(has_human_text(n), c.human) << c.content;
  }

  EXPECT_EQ(tag_inner_text("<a>x</a><a>y</a>", "a"), "x");
  // The closing tag before the opening one is ignored, and the inner blanks survive.
  EXPECT_EQ(tag_inner_text("</a><a> x </a>", "a"), " x ");
  EXPECT_EQ(tag_inner_text("<a>x", "a"), std::nullopt);
  EXPECT_EQ(tag_inner_text("x</a>", "a"), std::nullopt);

  // Longer than the 80-character limit, so the third row proves the cut.
  const std::string long_prompt(100, 'p');
  const struct {
    std::optional<std::string> custom, agent, prompt;
    std::string title, source;
  } titles[] = {
      {"c", "a", "p", "c", "custom"},
      {std::nullopt, "a", "p", "a", "agent_name"},
      {std::nullopt, std::nullopt, long_prompt, std::string(80, 'p'), "first_prompt"},
      {std::nullopt, std::nullopt, std::nullopt, "untitled", "untitled"},
  };
  for (const auto& c : titles) {
    const Title t = choose_title(c.custom, c.agent, c.prompt);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.source, c.source);
  }
}

TEST(ClaudeRecords, StrictShape) {
  // "role" and "extra" are not known to the readers and are passed over; the null model counts as
  // absent.
  auto r = read_full_record(parse(
      R"({"type":"user","isMeta":true,"cwd":"","message":{"role":"user","content":"hi","model":null},"extra":[1]})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->type, "user");
  EXPECT_TRUE(r->is_meta);
  EXPECT_FALSE(r->is_sidechain);
  // An empty text is present, not absent.
  EXPECT_EQ(r->cwd, "");
  ASSERT_TRUE(r->message);
  EXPECT_EQ(r->message->content.string, "hi");
  EXPECT_TRUE(read_full_record(parse(R"({"type":null,"message":null})")));
  // Covers repeated keys, wrong types, a null where a bool is needed, the same faults inside the
  // message, and a line that is no object. A single fault rejects the whole record.
  for (const char* bad : {R"({"type":"user","type":"user"})", R"({"isMeta":"true"})", R"({"isSidechain":null})",
                          R"({"cwd":5})", R"({"message":[]})", R"({"message":{"content":1,"content":2}})",
                          R"({"message":{"model":3}})", "[]"})
    EXPECT_FALSE(read_full_record(parse(bad))) << bad;
}

}  // namespace
}  // namespace sessions::claude
