/*
 * Checks how the Codex home is chosen and what is then read from it or accepted inside it. The
 * home tests set environment variables, while the walk, index and validation tests build real
 * files in a temporary home and mix entries that count with near misses. Results are compared
 * whole, order and error causes included, so one wrongly admitted entry fails a test.
 */
#include "core/sessions/codex/home.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/codex_fixtures.h"
#include "tests/support/log_capture.h"

namespace sessions::codex {
namespace {

namespace fs = std::filesystem;
using test::codex::Home;

TEST(CodexHome, ExplicitThenOverrideThenUserHome) {
  EXPECT_EQ(home(Provider("/explicit")), fs::path("/explicit"));
  {
    test::ScopedEnv codex("KORVANE_CODEX_HOME", "/abs/codex");
    EXPECT_EQ(home(Provider()), fs::path("/abs/codex"));
  }
  test::ScopedEnv profile("USERPROFILE", "/users/me");
  // A relative or an empty override is passed over rather than refused, so both give the user home
  // joined with .codex.
  for (const char* ignored : {"relative/codex", ""}) {
    test::ScopedEnv codex("KORVANE_CODEX_HOME", ignored);
    EXPECT_EQ(home(Provider()), fs::path("/users/me/.codex")) << ignored;
  }
}

TEST(CodexHome, UnavailableGivesEmptyListsAndRefusesPaths) {
  test::ScopedEnv codex("KORVANE_CODEX_HOME", "relative");
  test::ScopedEnv profile("USERPROFILE", nullptr);
  // With USERPROFILE unset, a relative HOME must not count as a user home either, which leaves no
  // source for the home.
  test::ScopedEnv user("HOME", "not/absolute");
  const Provider p;
  EXPECT_EQ(home(p), std::nullopt);
  EXPECT_TRUE(rollout_files(p).empty());
  EXPECT_TRUE(load_titles(p).empty());
  EXPECT_EQ(validate_session_path(p, "/x/rollout-a.jsonl").error(),
            errors::CoreError(errors::InvalidSessionPath{
                .tool = "codex", .path = "/x/rollout-a.jsonl", .cause = "provider root is unavailable"}));
}

TEST(CodexRolloutWalk, OnlyYearMonthDayRolloutsInPathOrder) {
  Home h;
  const auto a = h.rollout("2025/05/07", "rollout-b.jsonl", "x\n");
  // A name with nothing between prefix and extension still counts as a rollout, and it sorts
  // before rollout-b because '.' is below 'b'.
  const auto b = h.rollout("2025/05/07", "rollout-.jsonl", "x\n");
  const auto c = h.rollout("2024/12/31", "rollout-z.jsonl", "x\n");
  const auto d = h.rollout("2025/11/01", "rollout-a.jsonl", "x\n");
  // From here each entry breaks one rule: the digits of the month, the digits of the year, the
  // prefix, the extension, then the depth, one folder too deep and one too shallow.
  h.rollout("2025/5/07", "rollout-one-digit.jsonl", "x\n");
  h.rollout("2025x/05/07", "rollout-x.jsonl", "x\n");
  h.rollout("2025/05/07", "notes.jsonl", "x\n");
  h.rollout("2025/05/07", "rollout-a.json", "x\n");
  h.rollout("2025/05/07/deeper", "rollout-d.jsonl", "x\n");
  h.rollout("2025/05", "rollout-month.jsonl", "x\n");
  // The names fit here, so these two are left out for being a folder and a symbolic link.
  fs::create_directories(h.path() / "sessions/2025/05/07/rollout-dir.jsonl");
  fs::create_symlink(a, h.path() / "sessions/2025/05/07/rollout-link.jsonl");
  // A linked year folder is not followed, nor a linked day folder.
  fs::create_directory_symlink(h.path() / "sessions/2025", h.path() / "sessions/2026");
  // The day link sits under the real 2025 folder, where the walk does arrive; were it followed,
  // the files of day 07 would be listed twice.
  fs::create_directory_symlink(h.path() / "sessions/2025/05/07", h.path() / "sessions/2025/05/08");
  EXPECT_EQ(rollout_files(Provider(h.path())), (std::vector<fs::path>{c, b, a, d}));
  EXPECT_TRUE(rollout_files(Provider(h.path() / "missing")).empty());
}

TEST(CodexTitlesIndex, LastWinsTrimmedLowerCasedKeysAndCounts) {
  Home h;
  const std::string huge = R"({"id":"big","thread_name":")" + std::string(70 * 1024, 'x') + "\"}\n";
  h.index(R"({"id":"one","thread_name":"First"})" "\n"
          R"({"id":" ABC ","thread_name":"  Fix  "})" "\n"
          R"({"id":"one","thread_name":"Second","updated_at":"2025-05-07T00:00:00Z"})" "\n"
          R"({"id":"only-id"})" "\n"
          R"({"id":"blank","thread_name":"   "})" "\n"
          "{not json\n"
          "\n" +
          huge +
          R"({"id":"after","thread_name":"After big"})" "\n"
          R"({"id":"twice","id":"again","thread_name":"Dup"})" "\n"
          R"({"id":"tail","thread_name":"No newline"})");
  test::LogCapture log(*logging::Filter::parse("debug"));
  const TitlesMap titles = load_titles(Provider(h.path()));
  EXPECT_EQ(titles, (TitlesMap{{"one", "Second"}, {"abc", "Fix"}, {"after", "After big"}}));
  // Without this flag the test would pass when the log line is absent and no count was compared.
  bool found = false;
  for (const std::string& l : log.lines()) {
    auto j = nlohmann::json::parse(l)["fields"];
    if (j.value("message", "") != "indice de titulos Codex") continue;
    found = true;
    // Of the 11 lines four give a title: First, Fix, Second and After big. The other 7 are
    // ignored: no name, a blank name, broken JSON, an empty line, the overlong one, a repeated id
    // key and the tail without a newline. Second replaces First, so 3 titles remain.
    EXPECT_EQ(j["records"], 11);
    EXPECT_EQ(j["ignored"], 7);
    EXPECT_EQ(j["titles"], 3);
  }
  EXPECT_TRUE(found) << log.text();
}

TEST(CodexTitlesIndex, MissingLinkedOrFolderIndexIsEmpty) {
  Home h;
  test::LogCapture log(*logging::Filter::parse("debug"));
  EXPECT_TRUE(load_titles(Provider(h.path())).empty());
  EXPECT_NE(log.text().find("indice de sesiones Codex no disponible"), std::string::npos) << log.text();
  test::write_file(h.path() / "real.jsonl", "{\"id\":\"a\",\"thread_name\":\"A\"}\n");
  // The target is a valid index, so the empty result comes from the link itself.
  fs::create_symlink(h.path() / "real.jsonl", h.path() / "session_index.jsonl");
  EXPECT_TRUE(load_titles(Provider(h.path())).empty());
}

TEST(CodexValidate, EachCauseInOrder) {
  Home h;
  const fs::path rollout = h.rollout("2025/05/07", "rollout-a.jsonl", "x\n");
  const fs::path four = h.rollout("2025/05", "rollout-x.jsonl", "x\n");
  const fs::path named = h.rollout("2025/05/07", "other.jsonl", "x\n");
  test::TempDir elsewhere;
  const fs::path outside = elsewhere / "rollout-copy.jsonl";
  test::write_file(outside, "x\n");
  fs::create_symlink(outside, h.path() / "sessions/2025/05/07/rollout-out.jsonl");
  fs::create_directories(h.path() / "sessions/2025/05/07/rollout-dir.jsonl");
  const Provider p(h.path());
  struct Case {
    fs::path path;
    // Empty for a path that must be accepted.
    std::string cause;
  };
  // Some paths break several rules, and the cause shows which check runs first: rollout-a.JSONL
  // does not exist, yet its extension is reported, and missing.jsonl is no rollout name, yet the
  // failed canonicalization is. The explicit length of 7 keeps the NUL, and the text after it
  // still passes the extension check.
  const Case cases[] = {
      {rollout.parent_path() / "rollout-a.JSONL", "expected a .jsonl file"},
      {rollout.parent_path() / "rollout-a", "expected a .jsonl file"},
      {rollout.parent_path() / "missing.jsonl", "cannot canonicalize file: No such file or directory (os error 2)"},
      {fs::path(rollout.native() + std::string("\0.jsonl", 7)), "cannot canonicalize file: the path cannot contain a NUL character"},
      {outside, "file escapes provider root"},
      {h.path() / "sessions/2025/05/07/rollout-out.jsonl", "file escapes provider root"},
      {h.path() / "sessions/2025/05/07/rollout-dir.jsonl", "file escapes provider root"},
      {four, "path is not a Codex rollout"},
      {named, "path is not a Codex rollout"},
      {rollout.parent_path() / "../07/./rollout-a.jsonl", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.native());
    auto r = validate_session_path(p, c.path);
    if (c.cause.empty()) {
      ASSERT_TRUE(r) << errors::debug_core_error(r.error());
      EXPECT_EQ(*r, fs::canonical(rollout));
    } else {
      ASSERT_FALSE(r);
      // The error carries the path as the caller gave it, even when a link was resolved on the
      // way.
      EXPECT_EQ(r.error(), errors::CoreError(errors::InvalidSessionPath{.tool = "codex", .path = c.path, .cause = c.cause}));
    }
  }
  EXPECT_EQ(validate_session_path(Provider(h.path() / "gone"), rollout).error(),
            errors::CoreError(errors::InvalidSessionPath{
                .tool = "codex", .path = rollout, .cause = "cannot canonicalize provider root: No such file or directory (os error 2)"}));
  // A case variant names another file here.
  const fs::path upper = h.path() / "sessions/2025/05/07/ROLLOUT-A.jsonl";
  EXPECT_FALSE(validate_session_path(p, upper));
}

TEST(CodexFileNameId, LastFivePieces) {
  // The timestamp in the name has hyphens of its own, so the id's five pieces are counted from the
  // end.
  EXPECT_EQ(session_id_from_file_name("/x/rollout-2025-05-07T17-24-21-5973b6c0-94b8-487b-a530-2aeb6098ae0e.jsonl"),
            "5973b6c0-94b8-487b-a530-2aeb6098ae0e");
  EXPECT_EQ(session_id_from_file_name("/x/rollout-5973B6C0-94b8-487b-a530-2AEB6098AE0E.jsonl"),
            "5973B6C0-94b8-487b-a530-2AEB6098AE0E");
  EXPECT_EQ(session_id_from_file_name("/x/rollout-a.jsonl"), std::nullopt);
  EXPECT_EQ(session_id_from_file_name("/x/rollout-2025-5973b6c0-94b8-487b-a530-2aeb6098ae0g.jsonl"), std::nullopt);
  EXPECT_EQ(session_id_from_file_name("/x/rollout-5973b6c0-94b8-487b-a530x2aeb6098ae0e.jsonl"), std::nullopt);
}

}  // namespace
}  // namespace sessions::codex
