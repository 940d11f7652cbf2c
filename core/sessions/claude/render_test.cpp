/*
 * Runs the transcript reader over small session files built by a fixture and compares whole texts,
 * so spacing and heading placement are pinned as well as content. Most cases write one file under
 * a temporary projects root, read it back through the same entry point the program uses, and check
 * the text beside the metadata. The remaining ones cover rejected lines, path and open failures,
 * and the line indenter alone.
 */
#include "core/sessions/claude/render.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/claude_fixtures.h"
#include "tests/support/error_printer.h"
#include "tests/support/log_capture.h"

namespace sessions::claude {
namespace {

namespace fs = std::filesystem;
using test::claude::Json;
using test::claude::Transcript;

class ClaudeRender : public ::testing::Test {
 protected:
  // A failed read is reported with its error and yields an empty transcript, so the calling test
  // goes on to its own checks. EXPECT is used because ASSERT cannot return from a function with a
  // value.
  SessionTranscript read(const std::string& content) {
    const fs::path p = root_.transcript("-work-app", "s1.jsonl", content);
    auto r = read_session(Provider(root_.path()), p);
    EXPECT_TRUE(r) << (r ? "" : errors::fmt_core_error(r.error()));
    return r ? *r : SessionTranscript{};
  }
  test::claude::Projects root_;
};

TEST_F(ClaudeRender, InterruptionMarkersShowButNeverTitle) {
  // One marker comes before the real request and one after, so the title must pass over the first
  // while the text still shows the second.
  const SessionTranscript s = read(Transcript().interrupted().user_text("Real request").interrupted(true).text());
  EXPECT_EQ(s.title, "Real request");
  EXPECT_NE(s.text.find("[Request interrupted by user for tool use]"), std::string::npos);
}

TEST_F(ClaudeRender, ConversationWithMetadata) {
  Transcript t("s1", "/work/app", "feature/x");
  t.file_history_snapshot()
      .meta_user("<local-command-caveat>Caveat: ...</local-command-caveat>", "2025-06-01T09:59:00.000Z")
      .user_text("hi", "2025-06-01T10:00:00.000Z")
      .assistant_text("hello", "2025-06-01T10:00:05.000Z")
      .summary("Greeting")
      .system("compacted", "2025-06-01T10:01:00.000Z");
  const SessionTranscript s = read(t.text());
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.title, "hi");
  EXPECT_EQ(s.cwd, "/work/app");
  EXPECT_EQ(s.branch, "feature/x");
  EXPECT_EQ(s.model, "claude-sonnet-4-5-20250929");
  // This is 09:59:00 UTC, the hidden caveat's time: a record that shows nothing still moves the
  // start. The end, 120 seconds later, is the system record's 10:01:00.
  EXPECT_EQ(s.created, 1748771940);
  EXPECT_EQ(s.last_activity, 1748772060);
  // Only "hi" and "hello" count; the snapshot, caveat, summary and system records add no entry.
  EXPECT_EQ(s.message_count, 2u);
  EXPECT_EQ(s.text, "## You\n\nhi\n\n## Assistant\n\nhello");
}

TEST_F(ClaudeRender, EveryBlockKind) {
  Transcript t;
  // Three of these blocks must leave no trace: the thinking block holding a number, the image, and
  // the bare 5. The second tool call lacks both name and input to reach their fallbacks.
  t.assistant_content(Json::array({
       Json{{"type", "thinking"}, {"thinking", "hmm \x1b[1mbold\x1b[0m"}, {"signature", "EqQB"}},
       Json{{"type", "thinking"}, {"thinking", 5}},
       Json{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Bash"}, {"input", {{"command", "ls"}, {"a", Json::array({1, 2})}}}},
       Json{{"type", "tool_use"}, {"id", "toolu_2"}},
       Json{{"type", "image"}},
       Json{{"type", "text"}, {"text", "done"}},
       5,
   }))
      .tool_result("toolu_1", "a.txt\nb.txt", false)
      .tool_result("toolu_2", Json::array({Json{{"type", "text"}, {"text", "x"}}, Json{{"type", "image"}},
                                           Json{{"type", "text"}, {"text", "y"}}}),
                   true)
      .tool_result("toolu_3", Json{{"n", 1}}, false)
      .user_with_image("look");
  const SessionTranscript s = read(t.text());
  // One assistant message, three tool results and the user's text with an image.
  EXPECT_EQ(s.message_count, 5u);
  // The input's keys come out sorted, `a` before `command`, though they were given the other way
  // round. The third result's content is an object, neither string nor array, so its fence holds
  // one empty line.
  EXPECT_EQ(s.text,
            "## Assistant\n\n"
            "### thinking\n\nhmm bold\n\n"
            "> tool: Bash\n\n```json\n{\n  \"a\": [\n    1,\n    2\n  ],\n  \"command\": \"ls\"\n}\n```\n\n"
            "> tool: tool\n\n```json\nnull\n```\n\n"
            "done\n\n"
            "-> result\n\n```\na.txt\nb.txt\n```\n\n"
            "-> result (error)\n\n```\nx\ny\n```\n\n"
            "-> result\n\n```\n\n```\n\n"
            "## You\n\nlook");
}

TEST_F(ClaudeRender, CommandsAndTheirOutput) {
  Transcript t;
  // Five of these records show something. The blank command name, the caveat, the output that is
  // blank once cleaned and the unclosed stderr tag are swallowed without an entry. An unknown tag
  // is ordinary user text.
  t.command_echo("/model", "")
      .command_echo("/model", " opus ")
      .user_text("<command-name> </command-name>")
      .user_text("  <local-command-caveat>do not answer</local-command-caveat>")
      .command_stdout("\x1b[2ma\x1b[0m\n\nb\r\n")
      .command_stdout(" \x1b[0m ")
      .user_text("<local-command-stderr>unclosed")
      .user_text("<local-command-stderr>err</local-command-stderr>")
      .user_text("<other>tagged</other>");
  const SessionTranscript s = read(t.text());
  EXPECT_EQ(s.text, "$ /model\n\n$ /model opus\n\n  a\n\n  b\n\n  err\n\n## You\n\n<other>tagged</other>");
  EXPECT_EQ(s.message_count, 5u);
  EXPECT_EQ(s.title, "untitled");  // tagged texts are no prompts
}

TEST_F(ClaudeRender, MetaSidechainTitlesAndTimes) {
  Transcript t("s1", "/work/app", "");
  // The meta record has an empty cwd and branch and comes first, which separates the two rules:
  // the empty cwd sticks, the empty branch does not.
  std::string content = Transcript("s1", "", "").meta_user("meta", "2025-06-01T08:00:00Z").text();
  t.sidechain_user("side", "2025-06-01T07:00:00Z")
      .agent_name(" first agent ")
      .agent_name("second")
      .custom_title("Old")
      .custom_title("New")
      .custom_title("  ")
      .user_text("real prompt", "not a time");
  content += t.text();
  const SessionTranscript s = read(content);
  EXPECT_EQ(s.cwd, "");  // the meta record's empty cwd came first
  EXPECT_EQ(s.branch, std::nullopt);
  // "New" replaces "Old", the blank title after it changes nothing, and a custom title wins over
  // both the agent name and the prompt.
  EXPECT_EQ(s.title, "New");
  EXPECT_EQ(s.created, 1748764800);  // the sidechain's earlier time does not count
  // 1748764800 is 08:00:00 UTC. The prompt's time cannot be parsed, so the meta record sets both
  // ends.
  EXPECT_EQ(s.last_activity, 1748764800);
  EXPECT_EQ(s.text, "## You\n\nreal prompt");

  const SessionTranscript agent = read(Transcript().agent_name(" helper ").user_text("p", "x").text());
  EXPECT_EQ(agent.title, "helper");
  // With no time that parses, both ends fall back to 0.
  EXPECT_EQ(agent.created, 0);
  EXPECT_EQ(agent.last_activity, 0);
}

TEST_F(ClaudeRender, InvalidLinesAreLoggedAndSkipped) {
  test::LogCapture logs;
  Transcript t;
  // Warnings come from the duplicate key, the text that is no JSON, the broken byte, the 200
  // nested arrays and the numeric isMeta. The blank line gives none; the unfinished line added
  // below makes the sixth.
  t.raw(R"({"type":"user","type":"assistant"})")
      .raw("not json")
      .raw("{\"type\":\"user\",\"message\":{\"content\":\"\xC3\"}}")
      .raw(std::string(200, '[') + std::string(200, ']'))
      .raw("   ")
      .raw(R"({"type":"user","isMeta":1})")
      .user_text("after\r");
  std::string content = t.text();
  content += "{\"type\":\"user\",\"message\":{\"content\":\"half \xE2\x82";  // a half-written last character
  const SessionTranscript s = read(content);
  EXPECT_EQ(s.text, "## You\n\nafter");
  const std::string text = logs.text();
  EXPECT_NE(text.find("linea invalida: duplicate field `type`"), std::string::npos) << text;
  EXPECT_NE(text.find("linea invalida: invalid UTF-8"), std::string::npos) << text;
  std::size_t warnings = 0;
  // Moving `at` one past each hit keeps find() from returning the same place forever.
  for (std::size_t at = 0; (at = text.find("linea invalida", at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 6u) << text;
}

TEST_F(ClaudeRender, PathAndReadFailures) {
  auto r = read_session(Provider(root_.path()), root_.path() / "x.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<errors::InvalidSessionPath>());
  const fs::path p = root_.transcript("-w", "locked.jsonl", "{}\n");
  // Without any permission bits the path still validates and the open itself fails, which is the
  // error wanted here.
  fs::permissions(p, fs::perms::none);
  if (::access(p.c_str(), R_OK) != 0) {  // root reads everything
    auto locked = read_session(Provider(root_.path()), p);
    ASSERT_FALSE(locked);
    const auto& io = *locked.error().get<errors::Io>();
    // The message names the validated path, which is canonical, so the expected text resolves
    // links in the temporary directory too.
    EXPECT_EQ(io.context, "leyendo sesion " + fs::canonical(p).string());
    EXPECT_EQ(io.cause, "Permission denied (os error 13)");
  }
}

TEST(ClaudeIndent, LinesKeepEmptyOnes) {
  EXPECT_EQ(indent_lines("a\n\nb"), (std::vector<std::string>{"  a", "", "  b"}));
  EXPECT_EQ(indent_lines(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace sessions::claude
