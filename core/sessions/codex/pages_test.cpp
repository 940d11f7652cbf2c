/*
 * Renders pages from small rollouts and compares them with the exact text, or walks a whole
 * rollout by following next_cursor. The fixture takes a manifest first and asks for pages under
 * its revision, the way a client would, so these tests cover sections and pages together. The
 * early tests pin the text, the limits and the errors. The later ones build turns in several
 * layouts and check that sections join without gaps and that each holds its own prompt and answer.
 */
#include "core/sessions/codex/pages.h"

#include <gtest/gtest.h>

#include "core/sessions/codex/manifest.h"
#include "tests/support/codex_fixtures.h"

namespace sessions::codex {
namespace {

namespace fs = std::filesystem;
namespace fx = test::codex;

// Rendered text holds a line without its newline, so expected texts are built from the fixture
// line with that one character removed.
std::string chomp(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

class CodexPages : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& body) { return home.rollout("2025/05/07", name, body); }
  // ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and an
  // empty manifest is returned.
  SessionManifest manifest(const fs::path& p) {
    auto m = snapshot_manifest(provider, p, std::nullopt);
    EXPECT_TRUE(m) << errors::debug_core_error(m.error());
    return m ? *m : SessionManifest{};
  }
  // Uses the revision of the manifest it is given and not a fresh one, which lets a test change
  // the file in between. The path is made canonical because the expected errors carry it in that
  // form.
  errors::Result<TranscriptPage> page(const fs::path& p, const SessionManifest& m, std::string_view section,
                                      std::optional<std::uint64_t> cursor = std::nullopt) {
    return transcript_page(provider, fs::canonical(p), m.revision, section, cursor);
  }

  // The home is declared before the provider because members are initialized in that order and the
  // provider is built from the home's path.
  fx::Home home;
  Provider provider{home.path()};
};

TEST_F(CodexPages, RenderedTextOfEveryRecordKind) {
  const std::string meta = fx::session_meta();
  const std::string turn = fx::turn_context("t1");
  const std::string user = fx::user_message("Fix \"it\"");
  const std::string injected = fx::environment_context();
  const std::string reasoning = fx::reasoning("SECRETCIPHER");
  const std::string call = fx::function_call("c1");
  // No timestamp, so the header says "not recorded", and the call id is in its second spelling.
  // Despite its type the record is labelled as assistant, since it names neither author nor
  // recipient.
  const std::string agent = R"({"type":"event_msg","payload":{"type":"agent_message","message":"ok","callId":"k"}})" "\n";
  const std::string compact = fx::compacted("sum");
  const std::string task = fx::lifecycle("task_complete");
  // The byte 0xff is not valid UTF-8, so the line fails to parse. The page shows it as the
  // replacement character, bytes EF BF BD.
  const std::string bad = "{\"a\":\xff}\n";
  // It has no newline and ends the file, so it is the partial tail.
  const std::string tail = R"({"type":"x")";
  const fs::path p = write("rollout-p.jsonl", meta + turn + user + injected + reasoning + call + agent + compact + task + bad + tail);
  const auto m = manifest(p);
  auto pg = page(p, m, "t1");
  ASSERT_TRUE(pg) << errors::debug_core_error(pg.error());
  // The parser is asked for the reason, so the test follows its wording and position format.
  const std::string reason = json_strict::parse(chomp(bad)).error().with_position();
  EXPECT_EQ(pg->text,
            "[record 1 | source line 2 | turn_context/turn_context | 2025-05-07T17:24:59.000Z | Recorded runtime state | turn=t1]\n"
            "Recorded JSONL:\n" + chomp(turn) + "\n\n"
            "[record 2 | source line 3 | response_item/message | 2025-05-07T17:25:00.000Z | user | role=user]\n"
            "Content (JSON escaped):\n[{\"text\":\"Fix \\\"it\\\"\",\"type\":\"input_text\"}]\n"
            "Recorded JSONL:\n" + chomp(user) + "\n\n"
            "[record 3 | source line 4 | response_item/message | 2025-05-07T17:24:22.000Z | user-role / runtime-injected | role=user]\n"
            "Content (JSON escaped):\n[{\"text\":\"<environment_context>\\n  <cwd>/work/repo</cwd>\\n  <shell>bash</shell>\\n</environment_context>\",\"type\":\"input_text\"}]\n"
            "Recorded JSONL:\n" + chomp(injected) + "\n\n"
            "[record 4 | source line 5 | response_item/reasoning | 2025-05-07T17:25:02.500Z | reasoning]\n"
            "Encrypted reasoning recorded (12 bytes); ciphertext omitted.\n"
            "{\"payload\":{\"content\":null,\"encrypted_content\":\"<encrypted reasoning omitted: 12 bytes>\","
            "\"summary\":[{\"text\":\"**Planning**\",\"type\":\"summary_text\"}],\"type\":\"reasoning\"},"
            "\"timestamp\":\"2025-05-07T17:25:02.500Z\",\"type\":\"response_item\"}\n\n"
            "[record 5 | source line 6 | response_item/function_call | 2025-05-07T17:25:03.000Z | tool call | call=c1]\n"
            "Recorded JSONL:\n" + chomp(call) + "\n\n"
            "[record 6 | source line 7 | event_msg/agent_message | not recorded | assistant | call=k]\n"
            "Recorded JSONL:\n" + chomp(agent) + "\n\n"
            "[record 7 | source line 8 | compacted/compacted | 2025-05-07T17:30:00.000Z | Unclassified rollout record]\n"
            "Raw JSONL:\n" + chomp(compact) + "\n\n"
            "[record 8 | source line 10 | invalid JSON]\nReason: " + reason + "\nRaw JSONL:\n{\"a\":\xEF\xBF\xBD}\n\n"
            "[record 9 | source line 11 | partial tail]\nPartial JSONL tail omitted.\n\n");
  // The exact comparison above already implies this. It is stated on its own so that a change to
  // the expected text can't let the ciphertext in unnoticed.
  EXPECT_EQ(pg->text.find("SECRETCIPHER"), std::string::npos);
  // Ten lines less the lifecycle event. The counters below add up to the same 9, because here the
  // partial tail counts as invalid, which it does not in the manifest.
  EXPECT_EQ(pg->record_count, 9u);
  EXPECT_EQ(pg->record_counts, (RecordCounts{.user_role = 2, .assistant = 1, .tool_calls = 1, .reasoning = 1, .runtime = 1,
                                             .unclassified = 1, .invalid = 2}));
  EXPECT_EQ(pg->source_line_start, 2u);
  EXPECT_EQ(pg->source_line_end, 11u);
  // The bytes cover every line that was read, including the event and the tail that have no record
  // text.
  EXPECT_EQ(pg->source_bytes, m.sections[1].end_cursor - m.sections[1].start_cursor);
  EXPECT_EQ(pg->next_cursor, std::nullopt);
  EXPECT_EQ(pg->parse_status, "incomplete");
  // The status belongs to the page: the setup is complete although a later section of the same
  // file is not.
  auto setup = page(p, m, "setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->parse_status, "complete");
  EXPECT_EQ(setup->record_count, 1u);
}

// An author or a recipient makes an agent message whatever the role; a call_id that is no string
// hides the callId beside it.
TEST_F(CodexPages, LabelsOfToolOutputDeveloperAndAgentMessages) {
  const std::string turn = fx::turn_context("t1");
  const std::string output = fx::function_call_output("c1");
  const std::string developer = fx::developer_message("Reglas");
  // A system message falls into the developer class, so that counter ends at 2. Its content is a
  // plain string, which is written as a JSON string and not as an array.
  const std::string system = R"({"type":"response_item","payload":{"type":"message","role":"system","content":"s"}})" "\n";
  const std::string authored =
      R"({"timestamp":"2025-05-07T17:26:00.000Z","type":"response_item","payload":{"type":"message","role":"assistant","author":"worker-1","content":"listo"}})"
      "\n";
  // With the number 7 in call_id the header ends after the label, without a call part. The record
  // also has no content member, so only the recorded line follows.
  const std::string addressed =
      R"({"type":"event_msg","payload":{"type":"collab_message","recipient":"worker-2","message":"sigue","call_id":7,"callId":"k2"}})"
      "\n";
  const fs::path p = write("rollout-l.jsonl", fx::session_meta() + turn + output + developer + system + authored + addressed);
  const auto m = manifest(p);
  auto pg = page(p, m, "t1");
  ASSERT_TRUE(pg) << errors::debug_core_error(pg.error());
  EXPECT_EQ(pg->text,
            "[record 1 | source line 2 | turn_context/turn_context | 2025-05-07T17:24:59.000Z | Recorded runtime state | turn=t1]\n"
            "Recorded JSONL:\n" + chomp(turn) + "\n\n"
            "[record 2 | source line 3 | response_item/function_call_output | 2025-05-07T17:25:04.000Z | tool output | call=c1]\n"
            "Recorded JSONL:\n" + chomp(output) + "\n\n"
            "[record 3 | source line 4 | response_item/message | 2025-05-07T17:24:22.000Z | developer | role=developer]\n"
            "Content (JSON escaped):\n[{\"text\":\"Reglas\",\"type\":\"input_text\"}]\n"
            "Recorded JSONL:\n" + chomp(developer) + "\n\n"
            "[record 4 | source line 5 | response_item/message | not recorded | developer | role=system]\n"
            "Content (JSON escaped):\n\"s\"\n"
            "Recorded JSONL:\n" + chomp(system) + "\n\n"
            "[record 5 | source line 6 | response_item/message | 2025-05-07T17:26:00.000Z | agent message | role=assistant]\n"
            "Content (JSON escaped):\n\"listo\"\n"
            "Recorded JSONL:\n" + chomp(authored) + "\n\n"
            "[record 6 | source line 7 | event_msg/collab_message | not recorded | agent message]\n"
            "Recorded JSONL:\n" + chomp(addressed) + "\n\n");
  // Six records: the turn context, one tool output, two developer records and two agent messages.
  EXPECT_EQ(pg->record_counts, (RecordCounts{.developer = 2, .agent_messages = 2, .tool_outputs = 1, .runtime = 1}));
  EXPECT_EQ(pg->parse_status, "complete");
}

TEST_F(CodexPages, FiveHundredLinesThenTheRestWithContinuousLines) {
  std::string body = fx::session_meta() + fx::turn_context("t");
  for (int i = 0; i < 600; ++i) body += i == 300 ? fx::lifecycle("task_started") : fx::assistant_message("m" + std::to_string(i));
  const fs::path p = write("rollout-n.jsonl", body);
  const auto m = manifest(p);
  auto first = page(p, m, "t");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source_line_start, 2u);
  EXPECT_EQ(first->source_line_end, 501u);
  EXPECT_EQ(first->record_count, 499u);  // the lifecycle event is read, not numbered
  ASSERT_TRUE(first->next_cursor);
  auto second = page(p, m, "t", first->next_cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->cursor, *first->next_cursor);
  EXPECT_EQ(second->source_line_start, 502u);
  EXPECT_EQ(second->source_line_end, 602u);
  EXPECT_EQ(second->record_count, 101u);
  // Record numbers start again at 1 on each page, while source lines run on through the file.
  EXPECT_TRUE(second->text.starts_with("[record 1 | source line 502 | "));
  EXPECT_EQ(second->next_cursor, std::nullopt);
  // Together the two pages cover the section exactly, so no line is lost or read twice at the cut.
  EXPECT_EQ(first->source_bytes + second->source_bytes, m.sections[1].end_cursor - m.sections[1].start_cursor);
}

TEST_F(CodexPages, MegabyteLimitCrossedByOneLine) {
  std::string body = fx::session_meta() + fx::turn_context("t");
  // Each message is 600 KiB plus its wrapping. After the first the page is still under 1 MiB, so a
  // second is read, and only then is the limit of 1,048,576 bytes passed.
  for (int i = 0; i < 3; ++i) body += fx::assistant_message(std::string(600 * 1024, 'a' + i));
  const fs::path p = write("rollout-b.jsonl", body);
  const auto m = manifest(p);
  auto first = page(p, m, "t");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source_line_end, 4u);  // turn line and two big ones
  auto second = page(p, m, "t", first->next_cursor);
  ASSERT_TRUE(second);
  // The page starts with the line that was held back, which is also the last of the section, so
  // there is no further cursor.
  EXPECT_EQ(second->source_line_start, 5u);
  EXPECT_EQ(second->source_line_end, 5u);
  EXPECT_EQ(second->next_cursor, std::nullopt);
}

TEST_F(CodexPages, CursorAndSectionErrors) {
  const std::string meta = fx::session_meta();
  const fs::path p = write("rollout-e.jsonl", meta + fx::user_message("a") + fx::turn_context("t") + fx::user_message("b"));
  const auto m = manifest(p);
  const fs::path c = fs::canonical(p);
  auto cause = [&](const std::string& text) {
    return errors::CoreError(errors::InvalidSessionPath{.tool = "codex", .path = c, .cause = text});
  };
  EXPECT_EQ(page(p, m, "nope").error(), cause("unknown transcript section"));
  EXPECT_EQ(page(p, m, "setup", meta.size() + 1).error(), cause("cursor is not on a record boundary"));
  // The end of the setup is the start of the next section, so it is a record boundary and still
  // not a cursor of this one.
  EXPECT_EQ(page(p, m, "setup", m.sections[0].end_cursor).error(), cause("cursor is outside the section"));
  // A valid cursor of one section is refused for another. Offset 0 lies before the turn.
  EXPECT_EQ(page(p, m, "t", m.sections[0].start_cursor).error(), cause("cursor is outside the section"));
  // A boundary in the middle of a section is accepted although no page returned it, and the line
  // number is counted from the section's start.
  auto mid = page(p, m, "setup", meta.size());
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->source_line_start, 2u);
  // The revision is parsed before the section is looked up, so the error from snapshot_manifest
  // comes through unchanged.
  EXPECT_EQ(transcript_page(provider, c, "v1-1-2", "setup", std::nullopt).error(),
            cause("invalid snapshot revision"));

  // An empty setup section (a turn at offset 0) answers an empty page.
  const fs::path z = write("rollout-z.jsonl", fx::turn_context("t0") + fx::user_message("x"));
  const auto mz = manifest(z);
  // The cursor equals both start and end here, which is the one case where a cursor at the end is
  // accepted.
  auto empty = page(z, mz, "setup", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->record_count, 0u);
  EXPECT_EQ(empty->source_bytes, 0u);
  EXPECT_EQ(empty->next_cursor, std::nullopt);
}

TEST_F(CodexPages, AppendKeepsThePageOnTheSnapshot) {
  const std::string body = fx::session_meta() + fx::user_message("a");
  const fs::path p = write("rollout-g.jsonl", body);
  const auto m = manifest(p);
  // The new message lies after the size in the revision, so the page neither shows nor counts it
  // and only reports that newer data exists.
  test::write_file(p, body + fx::user_message("later"));
  auto pg = page(p, m, "setup");
  ASSERT_TRUE(pg);
  EXPECT_TRUE(pg->newer_data_available);
  EXPECT_EQ(pg->source_bytes, body.size());
  EXPECT_EQ(pg->text.find("later"), std::string::npos);
  // The file is back at the snapshot's size but with another first byte, so a page is refused like
  // the manifest itself.
  test::write_file(p, "X" + body.substr(1));
  EXPECT_EQ(page(p, m, "setup").error(), errors::CoreError(errors::SessionSnapshotChanged{.path = fs::canonical(p)}));
}

TEST_F(CodexPages, OversizedLinesAsMarkers) {
  // The filler alone is 1 MiB, so the wrapping takes the line over the metadata limit. It also
  // uses up the page's byte limit, which puts the next line on a page of its own.
  const std::string big_meta = R"({"type":"session_meta","payload":{"i":")" + std::string(1 << 20, 'i') + "\"}}\n";
  const std::string huge = R"({"x":")" + std::string(9 << 20, 'h') + "\"}\n";
  const fs::path p = write("rollout-o.jsonl", big_meta + huge);
  const auto m = manifest(p);
  auto pg = page(p, m, "setup");
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->text, "[record 1 | source line 1 | omitted]\nSession metadata omitted: " + std::to_string(big_meta.size()) +
                          " bytes exceeds the 1 MiB limit.\n\n");
  // The cursor after an omitted line is still exact, because the line is read to its newline even
  // when its text is dropped.
  auto rest = page(p, m, "setup", pg->next_cursor);
  ASSERT_TRUE(rest);
  // The marker gives the full length of the line, about 9 MiB, and not the 8 MiB at which its
  // content was given up.
  EXPECT_EQ(rest->text, "[record 1 | source line 2 | omitted]\nRecord omitted: " + std::to_string(huge.size()) +
                            " bytes exceeds the 8 MiB limit.\n\n");
  EXPECT_EQ(rest->record_counts.invalid, 1u);
}

// As real rollouts are written: a turn context per model call, a turn id that comes back after
// another turn, and a turn whose id is the suffixed form of another. One section per turn, every id
// distinct, every section paged to its end under one revision.
TEST_F(CodexPages, EveryTurnOfARealShapedRolloutPagesToItsEnd) {
  const std::string head = fx::session_meta() + fx::developer_message("rules") + fx::environment_context();
  const std::string turns[] = {fx::real_turn("t-a", "Fix the build", 3), fx::real_turn("t-b", "Then the tests", 150),
                               fx::real_turn("t-a", "Back to the build", 2), fx::real_turn("t-a#2", "Odd id", 1),
                               fx::real_turn("t-c", "Last", 4)};
  std::string body = head;
  for (const std::string& t : turns) body += t;
  const fs::path p = write("rollout-real.jsonl", body);
  const auto m = manifest(p);

  std::vector<std::pair<std::string, std::string>> ids;
  for (const TranscriptSection& s : m.sections) ids.emplace_back(s.id, s.label);
  // The second "t-a" takes the suffixed id "t-a#2". The turn that really has that id comes later,
  // finds it taken and becomes "t-a#2#2". Labels keep the recorded id, so two sections share the
  // label "t-a".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"setup", "Session setup"}, {"t-a", "t-a"}, {"t-b", "t-b"}, {"t-a#2", "t-a"}, {"t-a#2#2", "t-a#2"}, {"t-c", "t-c"}};
  EXPECT_EQ(ids, want);
  ASSERT_EQ(m.sections.size(), want.size());
  // Each turn section starts at the turn's first turn context (after its task_started line).
  std::uint64_t at = head.size();
  for (std::size_t i = 0; i < std::size(turns); ++i) {
    const TranscriptSection& s = m.sections[i + 1];
    // The first line of the turn with its newline. The section starts after it, so that line is
    // the last one of the section before.
    const std::string started = turns[i].substr(0, turns[i].find('\n') + 1);
    EXPECT_EQ(s.start_cursor, at + started.size()) << s.id;
    EXPECT_TRUE(s.has_human_user) << s.id;
    at += turns[i].size();
  }
  EXPECT_EQ(m.initial_section, "t-a");
  EXPECT_EQ(m.record_counts.runtime, 1u + 3 + 150 + 2 + 1 + 4);  // session_meta and every turn context

  // One running line number for the whole file: each section and each page has to start where the
  // one before stopped.
  std::uint64_t line = 1;
  for (const TranscriptSection& s : m.sections) {
    EXPECT_EQ(s.source_line_start, line) << s.id;
    // No cursor means the start of the section. After that the loop passes on whatever the last
    // page returned and stops when there is none.
    std::optional<std::uint64_t> cursor;
    std::uint64_t bytes = 0, pages = 0;
    do {
      auto pg = page(p, m, s.id, cursor);
      ASSERT_TRUE(pg) << s.id << ": " << errors::debug_core_error(pg.error());
      EXPECT_EQ(pg->section, s.id);
      EXPECT_EQ(pg->source_line_start, line) << s.id;
      line = pg->source_line_end + 1;
      bytes += pg->source_bytes;
      cursor = pg->next_cursor;
      ++pages;
    } while (cursor);
    // The pages of a section add up to its byte range, and the last one ends on its last line.
    EXPECT_EQ(bytes, s.end_cursor - s.start_cursor) << s.id;
    EXPECT_EQ(line, s.source_line_end + 1) << s.id;
    if (s.id == "t-b") {
      EXPECT_EQ(pages, 2u);  // 600 lines and more
    }
  }
  // The sections cover the file to its last byte, so nothing after the last turn is left out.
  EXPECT_EQ(m.sections.back().end_cursor, body.size());
}

// The Desktop app may keep the typed prompts only as user_message events.
TEST_F(CodexPages, EventOnlyPromptsMakeHumanTurns) {
  // The last argument of real_turn records the prompt only as an event. The first turn's prompt is
  // an injected block and the second's is typed, so just one of them counts as human.
  const fs::path p = write("rollout-desktop.jsonl", fx::session_meta() + fx::environment_context() +
                                                        fx::real_turn("d1", "<environment_context>x</environment_context>", 1, true) +
                                                        fx::real_turn("d2", "Typed in the app", 2, true));
  const auto m = manifest(p);
  ASSERT_EQ(m.sections.size(), 3u);
  EXPECT_FALSE(m.sections[1].has_human_user);  // an injected block is no prompt in an event either
  EXPECT_TRUE(m.sections[2].has_human_user);
  // The first turn has no typed prompt and is passed over.
  EXPECT_EQ(m.initial_section, "d2");
  EXPECT_EQ(m.record_counts.user_role, 1u);  // the environment context; events stay unclassified
}

// Turns as the desktop app writes them (the prompt before the turn context) and as versions without
// turn ids write them (each prompt opens a turn of the program's own): every turn section holds its
// own question and its answer, the setup holds none, and the sections page in order to the end.
TEST_F(CodexPages, EachTurnHoldsItsOwnQuestionAndAnswer) {
  const std::string head = fx::session_meta() + fx::developer_message("rules") + fx::environment_context();
  // `question` is text that must appear in the turn's own section and in no other. `typed` is
  // false where that text is an injected block, which leaves the section without a human prompt.
  struct Turn {
    std::string body, question;
    bool typed = true;
  };
  struct Case {
    const char* what;
    std::vector<Turn> turns;
    std::vector<std::pair<std::string, std::string>> sections;  // id and label of each turn
    bool opens_at_context = false;  // the turn's first line (its task_started) stays in the section before
  };
  const std::string injected = "<environment_context>x</environment_context>";
  // The four layouts differ in where the prompt stands and whether turns have ids. Wrapped
  // requests have to count as typed prompts too. Turns without an id get ids that start with a
  // space, " turn 1", and labels without it.
  const Case cases[] = {
      {"command line",
       {{fx::real_turn("t1", "First question", 2), "First question"},
        {fx::real_turn("t2", "Second question", 1), "Second question"}},
       {{"t1", "t1"}, {"t2", "t2"}},
       true},
      {"desktop app",
       {{fx::desktop_turn("t1", "First question", 2), "First question"},
        {fx::desktop_turn("t2", fx::ide_context_request("Second question"), 1), "Second question"},
        {fx::desktop_turn("t3", injected, 1), injected, false},
        {fx::desktop_turn("t1", "Same id again", 1), "Same id again"}},
       {{"t1", "t1"}, {"t2", "t2"}, {"t3", "t3"}, {"t1#2", "t1"}}},
      {"no turn ids, context first",
       {{fx::turn_without_id("First question", true, 2), "First question"},
        {fx::turn_without_id("Second question", true), "Second question"}},
       {{" turn 1", "Turn 1"}, {" turn 2", "Turn 2"}}},
      {"no turn ids, prompt first",
       {{fx::turn_without_id("First question", false, 2), "First question"},
        {fx::turn_without_id(fx::files_mentioned_request("Second question"), false), "Second question"}},
       {{" turn 1", "Turn 1"}, {" turn 2", "Turn 2"}}},
  };
  for (const Case& c : cases) {
    std::string body = head;
    for (const Turn& t : c.turns) body += t.body;
    const fs::path p = write("rollout-order.jsonl", body);
    const auto m = manifest(p);
    ASSERT_EQ(m.sections.size(), c.turns.size() + 1) << c.what;
    // The first turn of each case is typed, so it is the initial section.
    EXPECT_EQ(m.initial_section, c.sections[0].first) << c.what;
    // Joins the text of all pages of a section and checks that their bytes add up to its range.
    // The break keeps a failed page from being dereferenced, since EXPECT does not leave the
    // function.
    auto text_of = [&](const TranscriptSection& s) {
      std::string text;
      std::optional<std::uint64_t> cursor;
      std::uint64_t bytes = 0;
      do {
        auto pg = page(p, m, s.id, cursor);
        EXPECT_TRUE(pg) << c.what << " " << s.id;
        if (!pg) break;
        text += pg->text;
        bytes += pg->source_bytes;
        cursor = pg->next_cursor;
      } while (cursor);
      EXPECT_EQ(bytes, s.end_cursor - s.start_cursor) << c.what << " " << s.id;
      return text;
    };
    const std::string setup = text_of(m.sections[0]);
    EXPECT_FALSE(m.sections[0].has_human_user) << c.what;
    // The setup must hold its developer message, which shows that the checks on missing questions
    // below do not pass on an empty text.
    EXPECT_NE(setup.find("rules"), std::string::npos) << c.what;
    EXPECT_EQ(m.sections[0].end_cursor, m.sections[1].start_cursor) << c.what;
    std::uint64_t at = head.size();
    for (std::size_t i = 0; i < c.turns.size(); ++i) {
      const TranscriptSection& s = m.sections[i + 1];
      const std::string where = std::string(c.what) + " turn " + std::to_string(i + 1);
      EXPECT_EQ(std::make_pair(s.id, s.label), c.sections[i]) << where;
      EXPECT_EQ(s.kind, "turn") << where;
      EXPECT_EQ(s.has_human_user, c.turns[i].typed) << where;
      const std::string first_line = c.turns[i].body.substr(0, c.turns[i].body.find('\n') + 1);
      // In the command line layout the section starts one line into the turn, at its context. In
      // the others it starts with the turn's first line, because the prompt comes before the
      // context or there is no id to go by.
      EXPECT_EQ(s.start_cursor, at + (c.opens_at_context ? first_line.size() : 0)) << where;
      at += c.turns[i].body.size();
      // Each section ends where the next one starts, and the last ends with the file.
      EXPECT_EQ(s.end_cursor, i + 1 < c.turns.size() ? m.sections[i + 2].start_cursor : body.size()) << where;
      const std::string text = text_of(s);
      EXPECT_NE(text.find(c.turns[i].question), std::string::npos) << where;
      // The answer has to be in the same section as the question, so a cut between the two would
      // fail here.
      EXPECT_NE(text.find("Done: "), std::string::npos) << where;
      for (const Turn& other : c.turns) {
        // The turn itself is skipped by address, not by comparing texts.
        if (&other == &c.turns[i]) continue;
        EXPECT_EQ(text.find(other.question), std::string::npos) << where << " holds " << other.question;
        EXPECT_EQ(setup.find(other.question), std::string::npos) << c.what << " setup holds " << other.question;
      }
    }
  }
}

// A turn context without an id and no prompt, or prompts without any turn context, leave the
// rollout one setup section.
TEST_F(CodexPages, WithoutTurnsOrPromptsTheRolloutIsItsSetup) {
  const std::string without_id = fx::turn_without_id("x", true);
  // Cuts the turn right after the line with its context, so the context without an id stays and
  // the prompt and the answer are dropped.
  const std::string contexts_only = without_id.substr(0, without_id.find("\n", without_id.find("turn_context")) + 1);
  // The first body has a context but no prompt, the second a prompt but no context. Either alone
  // opens no turn.
  for (const std::string& body : {fx::session_meta() + contexts_only + fx::assistant_message("hi"),
                                  fx::session_meta() + fx::user_message("one") + fx::assistant_message("two")}) {
    const auto m = manifest(write("rollout-one.jsonl", body));
    ASSERT_EQ(m.sections.size(), 1u) << body;
    // The single section runs to the end of the file, so the answers are still reachable through
    // the setup.
    EXPECT_EQ(m.sections[0].end_cursor, body.size());
    EXPECT_EQ(m.initial_section, "setup");
  }
}

}  // namespace
}  // namespace sessions::codex
