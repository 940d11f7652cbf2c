/*
 * Exercises the session layer from the outside: choosing a provider, refusing operations and
 * paths, deleting files, and writing JSON. The file tests build a temporary Codex home, and the
 * refusal tests compare whole error values, so cause texts and the reported path are part of what
 * is pinned. The JSON tests compare exact text, which makes key order, nulls and escapes a fixed
 * contract for readers of that output.
 */
#include "core/sessions/provider.h"

#include <gtest/gtest.h>

#include "core/platform/remove_file.h"
#include "core/sessions/codex/provider.h"
#include "tests/support/codex_fixtures.h"

namespace sessions {
namespace {

namespace fs = std::filesystem;

TEST(SessionDispatch, ExactToolTextsOnly) {
  EXPECT_EQ(provider_for_tool("codex")->tool_name(), "codex");
  EXPECT_EQ(provider_for_tool("claude")->tool_name(), "claude");
  // Near misses in letter case or surrounding spaces, and the empty text, get no provider, and the
  // error repeats the text unchanged.
  for (const char* tool : {"Codex", "CLAUDE", " codex", "codex ", ""}) {
    EXPECT_EQ(provider_for_tool(tool), nullptr) << tool;
    EXPECT_EQ(unsupported_tool(tool), errors::CoreError(errors::UnsupportedSessionTool{.tool = tool}));
  }
}

TEST(SessionDispatch, RefusalsCodexChecksThePathFirst) {
  test::codex::Home home;
  const fs::path rollout = home.rollout("2025/05/07", test::codex::rollout_name("a"), test::codex::session_meta());
  const codex::Provider codex(home.path());
  const auto op = [](const char* tool, const char* operation) {
    return errors::CoreError(errors::UnsupportedSessionOp{.tool = tool, .operation = operation});
  };
  // This path lies inside the home and passes the path check, so the answer is that the operation
  // is unsupported.
  EXPECT_EQ(codex.read_session(rollout).error(), op("codex", "read_session"));
  EXPECT_EQ(codex.rename(rollout, "new").error(), op("codex", "rename"));
  test::TempDir elsewhere;
  const fs::path outside = elsewhere / "rollout-copy.jsonl";
  test::write_file(outside, test::codex::session_meta());
  const errors::CoreError escapes =
      errors::InvalidSessionPath{.tool = "codex", .path = outside, .cause = "file escapes provider root"};
  // The same operations on a file outside the home report the path instead, which shows that the
  // path is checked before the operation is refused.
  EXPECT_EQ(codex.read_session(outside).error(), escapes);
  EXPECT_EQ(codex.rename(outside, "new").error(), escapes);
  EXPECT_TRUE(fs::exists(rollout));

  const auto claude = provider_for_tool("claude");
  // This path neither exists nor ends in ".jsonl", yet the answer below is the unsupported
  // operation: here the Claude provider refuses without judging the path.
  const fs::path missing = "/nowhere/at/all.txt";
  EXPECT_EQ(claude->transcript_manifest(missing).error(), op("claude", "transcript_manifest"));
  EXPECT_EQ(claude->transcript_page(missing, "v1-0-0-0", "setup", std::nullopt).error(), op("claude", "transcript_page"));
}

TEST(CodexDelete, RemovesOnlyTheCheckedRollout) {
  test::codex::Home home;
  const fs::path rollout = home.rollout("2025/05/07", "rollout-a.jsonl", test::codex::session_meta());
  const fs::path other = home.rollout("2025/05/07", "rollout-b.jsonl", test::codex::session_meta());
  home.index("{\"id\":\"x\",\"thread_name\":\"t\"}\n");
  const codex::Provider codex(home.path());
  // Taken while the file still exists, since fs::canonical throws for a missing file; the error
  // message below names this canonical path, not the one passed in.
  const fs::path canonical = fs::canonical(rollout);

  // The hook makes the removal itself fail with EBUSY. It has to be cleared right after the call,
  // or the successful delete further down would fail too.
  platform::remove_file::set_remove_fault_for_tests([](const fs::path&) { return EBUSY; });
  auto refused = codex.delete_session(rollout);
  platform::remove_file::set_remove_fault_for_tests(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::io_error_errno("deleting Codex session " + canonical.string(), EBUSY));
  EXPECT_TRUE(fs::exists(rollout));

  // A folder whose name ends in ".jsonl" lies below the root but is not a regular file. It gets
  // the same cause as a path outside the root, and the error carries the path as it was given.
  fs::create_directories(home.path() / "sessions/2025/05/07/rollout-dir.jsonl");
  EXPECT_EQ(codex.delete_session(home.path() / "sessions/2025/05/07/rollout-dir.jsonl").error(),
            errors::CoreError(errors::InvalidSessionPath{.tool = "codex",
                                                         .path = home.path() / "sessions/2025/05/07/rollout-dir.jsonl",
                                                         .cause = "file escapes provider root"}));
  ASSERT_TRUE(codex.delete_session(rollout));
  EXPECT_FALSE(fs::exists(rollout));
  // The neighbouring rollout of the same day and the index file stay as they were.
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(home.path() / "session_index.jsonl"));
  // The file is gone now, so a repeated delete is an error rather than a silent success.
  EXPECT_FALSE(codex.delete_session(rollout));
}

TEST(RemoveRegularFile, RefusesFoldersLinksAndNul) {
  test::TempDir d;
  test::write_file(d / "f", "x");
  fs::create_directory(d / "dir");
  fs::create_symlink(d / "f", d / "link");
  EXPECT_EQ(platform::remove_file::remove_regular_file(d / "dir"), std::error_code(EISDIR, std::generic_category()));
  // The link is refused as a link instead of being followed, so neither it nor its target is
  // removed.
  EXPECT_EQ(platform::remove_file::remove_regular_file(d / "link"), std::error_code(ELOOP, std::generic_category()));
  // The string is built with an explicit length of 1 because a plain "\0" literal would add
  // nothing. A system call would stop at the NUL and see the path of "f", so the whole path is
  // refused and "f" must still exist afterwards.
  EXPECT_EQ(platform::remove_file::remove_regular_file(fs::path((d / "f").native() + std::string("\0", 1))),
            std::error_code(EINVAL, std::generic_category()));
  EXPECT_TRUE(fs::exists(d / "f"));
  EXPECT_TRUE(fs::is_symlink(d / "link"));
  // An empty error_code converts to false, so EXPECT_FALSE here means that the removal succeeded.
  EXPECT_FALSE(platform::remove_file::remove_regular_file(d / "f"));
  EXPECT_FALSE(fs::exists(d / "f"));
}

TEST(SessionDispatch, ResumeArgumentsKeepTheId) {
  EXPECT_EQ(provider_for_tool("codex")->resume_args("abc"), (std::vector<std::string>{"resume", "abc"}));
  // An empty id still takes its own place in the arguments; it is not dropped.
  EXPECT_EQ(provider_for_tool("claude")->resume_args(""), (std::vector<std::string>{"--resume", ""}));
}

TEST(SessionSummaryJson, FixedKeyOrderAndNulls) {
  // The prompts, branch and subpath are left unset to show that they are written as null and not
  // left out. The quote in the id and the backslash in cwd check the escaping.
  SessionSummary s{.id = "i\"d", .tool = "codex", .title = "untitled", .title_source = "untitled", .cwd = "C:\\w",
                   .created = -1, .last_activity = 7, .path = "/p/r.jsonl"};
  std::string out;
  s.serialize(out);
  EXPECT_EQ(out,
            R"({"id":"i\"d","tool":"codex","title":"untitled","titleSource":"untitled","firstPrompt":null,)"
            R"("lastPrompt":null,"branch":null,"cwd":"C:\\w","subpath":null,"created":-1,"lastActivity":7,)"
            R"("path":"/p/r.jsonl"})");
  out.clear();
  // A listed session is the summary's own object with cwdExists added as its last key, not an
  // object nested around it.
  serialize_list(std::vector<ListedSession>{{.summary = s, .cwd_exists = true}}, out);
  EXPECT_TRUE(out.starts_with("[{\"id\":")) << out;
  EXPECT_TRUE(out.ends_with(",\"path\":\"/p/r.jsonl\",\"cwdExists\":true}]")) << out;
}

TEST(SessionSummaryJson, ManifestAndPageKeepNulls) {
  // Fields not set here show the defaults: counts and cursors start at 0, while source lines start
  // at 1.
  SessionManifest m{.id = "x", .title = "t", .revision = "v1-0-0-0000000000000000", .parse_status = "complete",
                    .sections = {TranscriptSection{.id = "setup", .kind = "setup", .label = "Session setup"}},
                    .initial_section = "setup"};
  std::string out;
  m.serialize(out);
  EXPECT_EQ(out,
            R"({"id":"x","title":"t","cwd":"","branch":null,"model":null,"created":0,"lastActivity":0,"sourceBytes":0,)"
            R"("revision":"v1-0-0-0000000000000000","newerDataAvailable":false,"partialTail":false,"parseStatus":"complete",)"
            R"("recordCounts":{"userRole":0,"assistant":0,"developer":0,"agentMessages":0,"toolCalls":0,"toolOutputs":0,)"
            R"("reasoning":0,"runtime":0,"unclassified":0,"invalid":0},"tokens":null,"sections":[{"id":"setup","kind":"setup",)"
            R"("label":"Session setup","startCursor":0,"endCursor":0,"sourceLineStart":1,"sourceLineEnd":1,"timestamp":null,)"
            R"("hasHumanUser":false}],"initialSection":"setup","omissions":[],"additionalOmissions":0})");
  out.clear();
  // Only one total is set. Token numbers that are not known come out as null, which keeps them
  // apart from a real 0, and a group without any numbers is still written with all its keys.
  SessionTokens{.accumulated = {.total = 3}}.serialize(out);
  EXPECT_EQ(out,
            R"({"accumulated":{"total":3,"input":null,"cachedInput":null,"cacheWriteInput":null,"output":null,)"
            R"("reasoningOutput":null},"lastReported":{"total":null,"input":null,"cachedInput":null,"cacheWriteInput":null,)"
            R"("output":null,"reasoningOutput":null},"contextWindow":null})");
  out.clear();
  TranscriptPage{.revision = "r", .section = "s", .parse_status = "complete"}.serialize(out);
  EXPECT_TRUE(out.starts_with(R"({"revision":"r","section":"s","cursor":0,"nextCursor":null,"sourceLineStart":1,)")) << out;
  EXPECT_TRUE(out.ends_with(R"("text":"","parseStatus":"complete","newerDataAvailable":false})")) << out;
}

TEST(SessionSummaryJson, AWholePage) {
  // Nearly every number differs from the others, so two swapped fields would change the text.
  // next_cursor is the largest 64-bit unsigned value, which a signed integer or a double could not
  // carry exactly.
  const TranscriptPage page{
      .revision = "v1-9-2-00000000000000ff",
      .section = "turn-2",
      .cursor = 4096,
      .next_cursor = 18446744073709551615u,
      .source_line_start = 12,
      .source_line_end = 511,
      .source_bytes = 1048577,
      .record_count = 498,
      .record_counts = {.user_role = 1, .assistant = 2, .developer = 3, .agent_messages = 4, .tool_calls = 5,
                        .tool_outputs = 6, .reasoning = 7, .runtime = 8, .unclassified = 9, .invalid = 10},
      .text = "[record 1 | x]\n\"a\\b\"\t\x01 \xC3\xB1\n\n",
      .parse_status = "incomplete",
      .newer_data_available = true};
  std::string out;
  page.serialize(out);
  EXPECT_EQ(out,
            R"({"revision":"v1-9-2-00000000000000ff","section":"turn-2","cursor":4096,"nextCursor":18446744073709551615,)"
            R"("sourceLineStart":12,"sourceLineEnd":511,"sourceBytes":1048577,"recordCount":498,"recordCounts":{"userRole":1,)"
            R"("assistant":2,"developer":3,"agentMessages":4,"toolCalls":5,"toolOutputs":6,"reasoning":7,"runtime":8,)"
            R"("unclassified":9,"invalid":10},"text":"[record 1 | x]\n\"a\\b\"\t\u0001 ñ\n\n","parseStatus":"incomplete",)"
            R"("newerDataAvailable":true})");
}

}  // namespace
}  // namespace sessions
