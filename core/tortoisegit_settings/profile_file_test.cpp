/*
 * Pins the JSON form of a settings profile and the error text for input that cannot be read. Text
 * goes through parse_profile_text directly or through read_profile_file, and either result is
 * reduced to "ok" or one formatted message, so a changed word or column fails a test. The golden
 * text and the golden profile describe the same data and are compared in both directions. File
 * tests work in a temporary folder of their own and cover backups, the size limit and paths that
 * are not regular files.
 */
#include "core/tortoisegit_settings/profile_file.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace tgs = tortoisegit_settings;
using tgs::SettingValue;

// The display text of a read failure, or "ok".
std::string read_outcome(const fs::path& p) {
  auto r = tgs::read_profile_file(p);
  return r ? "ok" : errors::fmt_core_error(r.error());
}

// Works like read_outcome but on text in memory, so the parser's messages are seen without the
// file checks in front of them.
std::string parse_outcome(std::string_view text) {
  auto r = tgs::parse_profile_text(text);
  return r ? "ok" : errors::fmt_core_error(r.error());
}

// A dword is a JSON number, while a qword is decimal text, because many JSON readers hold numbers
// as doubles and would round 18446744073709551615. Being a raw string, the escapes here are the
// literal characters expected in the file.
constexpr std::string_view kGolden = R"({
  "schema_version": 1,
  "settings": [
    {
      "id": "tortoisegit.DarkTheme",
      "value": {
        "type": "dword",
        "value": 4294967295
      }
    },
    {
      "id": "tortoisegit.ContextMenu11Entries",
      "value": {
        "type": "qword",
        "value": "18446744073709551615"
      }
    },
    {
      "id": "merge.LogFontName",
      "value": {
        "type": "string",
        "value": "a\"b\\c\nd\u0001 ñ"
      }
    },
    {
      "id": "merge.Colors.ColorAddedB",
      "value": null
    }
  ]
})";

// Must stay in step with kGolden, entry by entry and in the same order. The empty optional is what
// the text shows as null, and both integers are the largest their types hold.
const tgs::SettingsProfile kGoldenProfile{
    1,
    {{"tortoisegit.DarkTheme", SettingValue::of_dword(0xFFFFFFFF)},
     {"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("18446744073709551615")},
     {"merge.LogFontName", SettingValue::of_string("a\"b\\c\nd\x01 ñ")},
     {"merge.Colors.ColorAddedB", std::nullopt}}};

TEST(TortoiseGitProfileFile, WriterLayoutIsExactAndReadsBack) {
  std::string text;
  ASSERT_TRUE(tgs::serialize_profile(kGoldenProfile, text));
  EXPECT_EQ(text, kGolden);
  EXPECT_EQ(tgs::parse_profile_text(text).value(), kGoldenProfile);

  // An empty list stays on one line as [] instead of opening an indented block.
  std::string empty;
  ASSERT_TRUE(tgs::serialize_profile({1, {}}, empty));
  EXPECT_EQ(empty, "{\n  \"schema_version\": 1,\n  \"settings\": []\n}");
  EXPECT_EQ(tgs::parse_profile_text(empty).value(), (tgs::SettingsProfile{1, {}}));
}

TEST(TortoiseGitProfileFile, WriteCreatesTheFolderAndKeepsTheOldFileAsBak) {
  test::TempDir d;
  const fs::path target = d / "new" / "deeper" / "export.json";
  ASSERT_TRUE(tgs::write_profile(target, {1, {}}));
  // The first write has no earlier file to keep, so no .bak may appear. The second write then has
  // to leave the first one's text there.
  EXPECT_FALSE(fs::exists(target.string() + ".bak"));
  ASSERT_TRUE(tgs::write_profile(target, kGoldenProfile));
  EXPECT_EQ(test::read_file(target), kGolden);
  EXPECT_EQ(test::read_file(target.string() + ".bak"), "{\n  \"schema_version\": 1,\n  \"settings\": []\n}");
  // No temporary file may be left beside the target once the write has succeeded.
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

  // A target that is a FIFO is refused before its backup copy could block on it.
  const fs::path fifo = d / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = tgs::write_profile(fifo, {1, {}});
  ASSERT_FALSE(refused);
  // The message names the .bak path, not the target, because the refusal comes from the backup
  // step.
  EXPECT_EQ(errors::fmt_core_error(refused.error()),
            "io at copiando bak " + fifo.string() + ".bak: Invalid argument (os error 22)");
}

TEST(TortoiseGitProfileFile, SizeLimitBothWays) {
  test::TempDir d;
  const std::string body = "{\"schema_version\":1,\"settings\":[]}";
  // Pads the 34 bytes of JSON with trailing spaces up to exactly the limit, which must still be
  // accepted. The next file has one space more, so the pair fixes the boundary as inclusive.
  test::write_file(d / "exact.json", body + std::string(tgs::kMaxProfileBytes - body.size(), ' '));
  EXPECT_EQ(read_outcome(d / "exact.json"), "ok");
  test::write_file(d / "over.json", body + std::string(tgs::kMaxProfileBytes + 1 - body.size(), ' '));
  EXPECT_EQ(read_outcome(d / "over.json"), "invalid TortoiseGit settings: file exceeds 1 MiB");
}

TEST(TortoiseGitProfileFile, ReadFailuresAreIoErrors) {
  test::TempDir d;
  EXPECT_EQ(read_outcome(d / "none.json"),
            "io at read " + (d / "none.json").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(read_outcome(d.path()), "io at read " + d.path().string() + ": Is a directory (os error 21)");
  // Nothing ever writes to this FIFO, so a reader that opened it in the ordinary blocking way
  // would hang the test. It has to be turned down with an error instead.
  const fs::path fifo = d / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_outcome(fifo), "io at read " + fifo.string() + ": Invalid argument (os error 22)");
  // A lone 0xF1 byte is ñ in Latin-1 but an incomplete sequence in UTF-8. The expected error is
  // about the encoding and not about JSON syntax, and it carries no path.
  test::write_file(d / "latin1.json", "{\"schema_version\":1,\"settings\":[\xF1]}");
  EXPECT_EQ(read_outcome(d / "latin1.json"), "io at read settings profile: stream did not contain valid UTF-8");
}

// The schema version is judged before the rest of the shape: version 7 is reported even though
// "settings" is a number and "x" is unknown. A version too large for 32 bits is shown as
// 4294967295, while 1.5 and -1 are type or value errors rather than unsupported versions.
TEST(TortoiseGitProfileFile, TypedReadingAndTheEarlyVersionGate) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string inv = "invalid TortoiseGit settings: ";
  // Columns count from 1. For a bad value or field they point at the first character of the value:
  // in {"schema_version": 1.5 the 1 is character 20, and for a repeated field it is the second
  // value, at 41. A missing field is reported at the closing brace. The accepted cases show that
  // arrays may stand in for objects, and that "value" may come before "type".
  const Case cases[] = {
      {R"({"schema_version": 2})", "unsupported TortoiseGit settings schema: 2"},
      {R"({"settings": 5, "schema_version": 7, "x": 1})", "unsupported TortoiseGit settings schema: 7"},
      {R"({"schema_version": 99999999999, "settings": []})", "unsupported TortoiseGit settings schema: 4294967295"},
      {R"({"schema_version": 1.5, "settings": []})",
       inv + "invalid type: floating point `1.5`, expected u32 at line 1 column 20"},
      {R"({"schema_version": -1, "settings": []})",
       inv + "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"schema_version": 1})", inv + "missing field `settings` at line 1 column 21"},
      {R"({"schema_version": 1, "settings": [{"id": "merge.TabSize", "value": null, "comment": "x"}]})",
       inv + "unknown field `comment`, expected `id` or `value` at line 1 column 86"},
      {R"({"schema_version": 1, "settings": [{"id": "tortoisegit.ContextMenu11Entries", "value": {"type": "qword", "value": 5}}]})",
       inv + "invalid type: integer `5`, expected a string at line 1 column 115"},
      {R"({"schema_version": 1, "settings": [{"id": "merge.TabSize", "value": {"type": "long", "value": 5}}]})",
       inv + "unknown variant `long`, expected one of `dword`, `qword`, `string` at line 1 column 78"},
      {R"({"schema_version": 1, "settings": [{"id": "merge.TabSize", "value": {"type": "dword", "value": 4294967296}}]})",
       inv + "invalid value: integer `4294967296`, expected u32 at line 1 column 96"},
      {R"({"schema_version": 1, "schema_version": 1, "settings": []})",
       inv + "duplicate field `schema_version` at line 1 column 41"},
      {R"({"schema_version": 1, "settings": []} [])", inv + "trailing characters at line 1 column 39"},
      {R"({"schema_version": 1, "settings": [{"id": "merge.TabSize", "value": {"x": [[]]}}]})",
       inv + "recursion limit exceeded at line 1 column 75"},
      {R"([1, [["merge.TabSize", ["dword", 8]], {"value": null, "id": "merge.OnePane"}]])", "ok"},
      {R"({"schema_version": 1, "settings": [{"id": "merge.TabSize", "value": {"value": 3, "type": "dword"}}]})", "ok"},
      {R"({"schema_version": 1, "settings": [{"id": "merge.Nope", "value": null}]})", inv + "unknown preference: merge.Nope"},
      {"{", inv + "EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_outcome(c.text), c.expected) << c.text;
}

TEST(TortoiseGitProfileFile, BackupsHoldThePreviousValues) {
  // The second change has no current value. Its backup entry must be null rather than left out, so
  // that applying the backup deletes the value again.
  const std::vector<tgs::SettingChange> changes = {
      {.id = "merge.TabSize", .current = SettingValue::of_dword(4), .incoming = SettingValue::of_dword(8)},
      {.id = "merge.OnePane", .current = std::nullopt, .incoming = SettingValue::of_dword(1)},
  };
  EXPECT_EQ(tgs::backup_preferences(changes),
            (std::vector<tgs::Preference>{{"merge.TabSize", SettingValue::of_dword(4)}, {"merge.OnePane", std::nullopt}}));
  const std::string name = tgs::backup_file_name().value();
  // The name joins the process id to a 19-digit number without a leading zero, so two processes
  // cannot produce the same name even when that number is equal.
  EXPECT_TRUE(std::regex_match(name, std::regex("before-" + std::to_string(::getpid()) +
                                                "-[1-9][0-9]{18}\\.tortoisegit-settings\\.json")))
      << name;
}

}  // namespace
