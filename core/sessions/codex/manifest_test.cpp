/*
 * Each test writes a rollout into a fixture home, asks snapshot_manifest to describe it and
 * compares the result with values worked out from the same lines. The first test compares the
 * whole serialized manifest, which also pins the order and spelling of its members. Others change
 * the file between two calls to see when a revision still holds, or feed it lines that have to be
 * left out and counted. The helpers derive cursors, mtime text and errors from what the test
 * wrote, so no byte offset is typed by hand.
 */
#include "core/sessions/codex/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json/strict.h"

#include "tests/support/codex_fixtures.h"
#include "tests/support/file_age.h"

namespace sessions::codex {
namespace {

namespace fs = std::filesystem;
namespace fx = test::codex;

// Seconds times 1,000,000,000 plus the nanosecond part, in decimal, which is the middle field of a
// revision. An mtime of 5000 s gives "5000000000000".
std::string mtime_ns_text(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return std::to_string(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

// Byte offset of each line.
std::vector<std::uint64_t> offsets(const std::vector<std::string>& lines) {
  // Lines carry their own newline, so a running sum of sizes is enough: lengths 10, 5 and 7 give
  // 0, 10 and 15. These are the cursors at which sections may start.
  std::vector<std::uint64_t> out;
  std::uint64_t at = 0;
  for (const auto& l : lines) {
    out.push_back(at);
    at += l.size();
  }
  return out;
}

std::string json(const SessionManifest& m) {
  std::string out;
  m.serialize(out);
  return out;
}

// The expected error holds the canonical path even though the tests pass the path as the fixture
// returned it.
errors::CoreError changed(const fs::path& p) { return errors::SessionSnapshotChanged{.path = fs::canonical(p)}; }

TEST(CodexManifest, SectionsCountsTokensAndOmissionsWhole) {
  fx::Home home;
  const std::vector<std::string> lines = {
      fx::session_meta(fx::Meta{.git_branch = "main"}),
      fx::developer_message("rules"),
      fx::environment_context(),
      fx::turn_context("t1"),
      fx::environment_context(),
      fx::lifecycle("task_started"),
      fx::token_info(1200, 300),
      fx::turn_context("t2", "gpt-5"),
      fx::user_message("Fix the build"),
      fx::reasoning("SECRETCIPHER"),
      fx::function_call("c1"),
      fx::function_call_output("c1"),
      "\n",
      fx::token_count(nullptr),
      fx::thread_name_event("Renamed"),
      fx::lifecycle("task_complete"),
      R"({"type":"resp)",
  };
  const fs::path p = home.rollout("2025/05/07", "rollout-m.jsonl", joined(lines));
  // A pinned mtime makes lastActivity a fixed 5000 in the expected text.
  test::set_mtime(p, 5000);
  const auto at = offsets(lines);
  const std::uint64_t size = joined(lines).size();
  auto m = snapshot_manifest(Provider(home.path()), p, std::nullopt);
  ASSERT_TRUE(m) << errors::debug_core_error(m.error());
  const std::string prefix = "v1-" + std::to_string(size) + "-" + mtime_ns_text(p) + "-";
  ASSERT_TRUE(m->revision.starts_with(prefix)) << m->revision;
  // The head hash is written as 16 hex digits, so only its length is checked here. Its value goes
  // into the expected JSON through m->revision.
  EXPECT_EQ(m->revision.size(), prefix.size() + 16);
  // The reason for the blank line is taken from the parser itself, so rewording the parser's
  // message does not break this test.
  const std::string eof = json_strict::parse("").error().with_position();
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  EXPECT_EQ(json(*m),
            R"({"id":"5973b6c0-94b8-487b-a530-2aeb6098ae0e","title":"Renamed","cwd":"/work/repo","branch":"main",)"
            R"("model":"gpt-5-codex","created":1746638661,"lastActivity":5000,"sourceBytes":)" + n(size) +
            R"(,"revision":")" + m->revision + R"(","newerDataAvailable":false,"partialTail":true,"parseStatus":"incomplete",)"
            R"("recordCounts":{"userRole":3,"assistant":0,"developer":1,"agentMessages":0,"toolCalls":1,"toolOutputs":1,)"
            R"("reasoning":1,"runtime":3,"unclassified":3,"invalid":1},)"
            R"("tokens":{"accumulated":{"total":1200,"input":1190,"cachedInput":5,"cacheWriteInput":null,"output":10,)"
            R"("reasoningOutput":2},"lastReported":{"total":300,"input":290,"cachedInput":5,"cacheWriteInput":null,)"
            R"("output":10,"reasoningOutput":2},"contextWindow":272000},)"
            R"("sections":[{"id":"setup","kind":"setup","label":"Session setup","startCursor":0,"endCursor":)" + n(at[3]) +
            R"(,"sourceLineStart":1,"sourceLineEnd":3,"timestamp":null,"hasHumanUser":false},)"
            R"({"id":"t1","kind":"turn","label":"t1","startCursor":)" + n(at[3]) + R"(,"endCursor":)" + n(at[7]) +
            R"(,"sourceLineStart":4,"sourceLineEnd":7,"timestamp":"2025-05-07T17:24:59.000Z","hasHumanUser":false},)"
            R"({"id":"t2","kind":"turn","label":"t2","startCursor":)" + n(at[7]) + R"(,"endCursor":)" + n(size) +
            R"(,"sourceLineStart":8,"sourceLineEnd":16,"timestamp":"2025-05-07T17:24:59.000Z","hasHumanUser":true}],)"
            R"("initialSection":"t2","omissions":[{"sourceLine":13,"bytes":1,"reason":"invalid JSON: )" + eof +
            R"("},{"sourceLine":17,"bytes":13,"reason":"partial tail"}],"additionalOmissions":0})");
  EXPECT_EQ(json(*m).find("SECRETCIPHER"), std::string::npos);

  // The index entry wins over the thread name event, which gave "Renamed". Its id matches in spite
  // of the capital letters, and the spaces around the name are trimmed.
  home.index(R"({"id":"5973B6C0-94b8-487b-a530-2aeb6098ae0e","thread_name":" Indexed "})" "\n");
  EXPECT_EQ(snapshot_manifest(Provider(home.path()), p, std::nullopt)->title, "Indexed");
}

TEST(CodexManifest, RevisionKeptByAppendRefusedAfterRewrite) {
  fx::Home home;
  const std::string body = fx::session_meta() + fx::user_message("one");
  const fs::path p = home.rollout("2025/05/07", "rollout-r.jsonl", body);
  test::set_mtime(p, 1000);
  const Provider provider(home.path());
  const std::string rev = snapshot_manifest(provider, p, std::nullopt)->revision;

  // Growth with the old bytes intact: the revision comes back unchanged, and size and counters
  // describe only the old prefix, hence one user record and not two.
  test::write_file(p, body + fx::user_message("two"));
  auto grown = snapshot_manifest(provider, p, rev);
  ASSERT_TRUE(grown) << errors::debug_core_error(grown.error());
  EXPECT_EQ(grown->revision, rev);
  EXPECT_TRUE(grown->newer_data_available);
  EXPECT_EQ(grown->source_bytes, body.size());
  EXPECT_EQ(grown->record_counts.user_role, 1u);

  // The file is longer than the snapshot, as after an append, but a byte near its start differs,
  // so the head hash no longer matches.
  std::string head = body + fx::user_message("two");
  head[2] = 'X';
  test::write_file(p, head);
  EXPECT_EQ(snapshot_manifest(provider, p, rev).error(), changed(p));
  // One byte shorter than the snapshot is already a refusal, since the named prefix no longer
  // exists in full.
  test::write_file(p, body.substr(0, body.size() - 1));
  EXPECT_EQ(snapshot_manifest(provider, p, rev).error(), changed(p));
  // Same bytes and same size with another mtime: a file that has not grown must still carry the
  // mtime of the revision.
  test::write_file(p, body);
  test::set_mtime(p, 2000);
  EXPECT_EQ(snapshot_manifest(provider, p, rev).error(), changed(p));

  const auto bad = [&](const std::string& r) {
    return errors::CoreError(errors::InvalidSessionPath{.tool = "codex", .path = fs::canonical(p), .cause = "invalid snapshot revision"});
  };
  // Taken again because the mtime is now 2000. The malformed texts below are built from a revision
  // that holds, so each fails for its form alone.
  const std::string ok = snapshot_manifest(provider, p, std::nullopt)->revision;
  const std::string hash = ok.substr(ok.rfind('-') + 1);
  // In order: a missing field, another version, a hash that is not hex, an empty size, a field too
  // many, and a size above the u64 maximum of 18446744073709551615.
  for (const std::string& r : {std::string("v1-1-2"), "v2" + ok.substr(2), ok.substr(0, ok.size() - 16) + "zz",
                               std::string("v1--1-00"), ok + "-0", std::string("v1-99999999999999999999-0-0")})
    EXPECT_EQ(snapshot_manifest(provider, p, r).error(), bad(r)) << r;
  // Leading zeros do not change the hash value, so 19 digits are accepted where 16 are written.
  EXPECT_TRUE(snapshot_manifest(provider, p, ok.substr(0, ok.size() - 16) + "000" + hash));
}

TEST(CodexManifest, OversizedLinesAndMetadataDefaults) {
  fx::Home home;
  // About 2 MiB, above the 1 MiB limit for metadata but under the 8 MiB limit for a record, so
  // only the first limit can reject it.
  const std::string big_meta = R"({"type":"session_meta","payload":{"id":"x","instructions":")" + std::string(2 << 20, 'i') + "\"}}\n";
  const std::string huge = R"({"type":"response_item","payload":{"x":")" + std::string(9 << 20, 'h') + "\"}}\n";
  const fs::path p = home.rollout("2025/05/07", "rollout-2025-05-07T17-24-21-5973b6c0-94b8-487b-a530-2aeb6098ae0e.jsonl",
                                  big_meta + huge + fx::thread_name_event("Later name") + fx::turn_context("t"));
  auto m = snapshot_manifest(Provider(home.path()), p, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->omissions, (std::vector<TranscriptOmission>{{1, big_meta.size(), "session metadata exceeds 1 MiB"},
                                                          {2, huge.size(), "record exceeds 8 MiB"}}));
  // With the metadata line left out, the id comes from the end of the file name, while created,
  // cwd and model keep their defaults.
  EXPECT_EQ(m->id, "5973b6c0-94b8-487b-a530-2aeb6098ae0e");
  EXPECT_EQ(m->title, "Later name");
  EXPECT_EQ(m->created, 0);
  EXPECT_EQ(m->cwd, "");
  EXPECT_EQ(m->model, std::nullopt);
  EXPECT_EQ(m->record_counts.invalid, 2u);
  EXPECT_EQ(m->parse_status, "incomplete");
  // The file ends in a newline, so "incomplete" comes from the two omitted lines alone.
  EXPECT_FALSE(m->partial_tail);
}

TEST(CodexManifest, TurnAtOffsetZeroAndManyOmissions) {
  fx::Home home;
  std::string body = fx::turn_context("first");
  for (int i = 0; i < 150; ++i) body += "not json\n";
  body += fx::turn_context("second") + fx::environment_context() + fx::turn_context("third") + fx::user_message("typed");
  const fs::path p = home.rollout("2025/05/07", "rollout-z.jsonl", body);
  auto m = snapshot_manifest(Provider(home.path()), p, std::nullopt);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->sections.size(), 4u);
  // The setup section is present even when it holds nothing: its range is [0, 0) and its last line
  // is given as 1.
  EXPECT_EQ(m->sections[0].start_cursor, 0u);
  EXPECT_EQ(m->sections[0].end_cursor, 0u);
  EXPECT_EQ(m->sections[0].source_line_end, 1u);
  EXPECT_EQ(m->sections[1].source_line_end, 151u);
  // The first two turns have no typed prompt, so the initial section is the first one that has.
  EXPECT_EQ(m->initial_section, "third");
  EXPECT_EQ(m->omissions.size(), 100u);
  EXPECT_EQ(m->omissions.back().source_line, 101u);
  EXPECT_EQ(m->additional_omissions, 50u);
  EXPECT_EQ(m->record_counts.invalid, 150u);
  // There is no metadata, no thread name and no id in the file name. The typed prompt does not
  // become the title.
  EXPECT_EQ(m->title, "untitled");
  EXPECT_EQ(m->id, "");

  // Without a typed prompt the initial section falls back to a turn, and without turns to the
  // setup.
  const fs::path q = home.rollout("2025/05/07", "rollout-y.jsonl", fx::session_meta() + fx::turn_context("only"));
  EXPECT_EQ(snapshot_manifest(Provider(home.path()), q, std::nullopt)->initial_section, "only");
  const fs::path s = home.rollout("2025/05/07", "rollout-s.jsonl", fx::session_meta());
  auto setup_only = snapshot_manifest(Provider(home.path()), s, std::nullopt);
  EXPECT_EQ(setup_only->initial_section, "setup");
  EXPECT_EQ(setup_only->parse_status, "complete");
  EXPECT_EQ(setup_only->tokens, std::nullopt);
}

TEST(CodexManifest, NullTokenReportWithoutEarlierFiguresStands) {
  fx::Home home;
  const fs::path p = home.rollout("2025/05/07", "rollout-t.jsonl", fx::session_meta() + fx::token_count(nullptr));
  // A null report with nothing before it gives a token object with empty figures, unlike a rollout
  // without any report, where tokens is none.
  EXPECT_EQ(snapshot_manifest(Provider(home.path()), p, std::nullopt)->tokens, SessionTokens{});
}

TEST(CodexManifest, DeeplyNestedLineIsInvalidNotACrash) {
  fx::Home home;
  // The brackets balance, so depth is the one thing wrong with this line. It is listed as an
  // omission and the manifest still succeeds.
  const std::string deep = std::string(200, '[') + std::string(200, ']') + "\n";
  const fs::path p = home.rollout("2025/05/07", "rollout-d.jsonl", fx::session_meta() + deep);
  auto m = snapshot_manifest(Provider(home.path()), p, std::nullopt);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->omissions.size(), 1u);
  EXPECT_TRUE(m->omissions[0].reason.starts_with("invalid JSON: recursion limit exceeded")) << m->omissions[0].reason;
}

TEST(CodexManifest, BranchFromTheMetadataOrItsGitObject) {
  // The default fixture has its branch only in the git object. A top-level member takes precedence
  // over it, and a blank name or a git value that is not an object gives no branch.
  const std::pair<fx::Meta, std::optional<std::string>> cases[] = {
      {fx::Meta{}, "feature/in-git"},
      {fx::Meta{.git_branch = " main "}, " main "},  // the top-level members are taken as they are
      {fx::Meta{.branch = "dev"}, "dev"},
      {fx::Meta{.git = fx::Json{{"branch", "  "}}}, std::nullopt},
      {fx::Meta{.git = fx::Json::array()}, std::nullopt},
  };
  for (const auto& [meta, branch] : cases) {
    fx::Home home;
    const fs::path p = home.rollout("2025/05/07", "rollout-b.jsonl", fx::session_meta(meta) + fx::real_turn("t", "Go", 1));
    auto m = snapshot_manifest(Provider(home.path()), p, std::nullopt);
    ASSERT_TRUE(m) << errors::debug_core_error(m.error());
    EXPECT_EQ(m->branch, branch) << fx::session_meta(meta);
  }
}

}  // namespace
}  // namespace sessions::codex
