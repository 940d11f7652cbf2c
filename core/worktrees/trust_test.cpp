/*
 * Checks the key functions against a table of spellings, then runs the trust change on real files
 * in a temporary directory. The file tests compare whole file contents, so indentation, key order
 * and the missing final line break are fixed too. They also look at the backup, the permission
 * bits and the modification time, which show whether a write took place.
 */
#include "core/worktrees/trust.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

TEST(TrustKey, NormalisesSlashesDriveLettersAndCase) {
  struct Case {
    const char* in;
    const char* drive_prefix;
    const char* project_key;
    const char* folder_key;
  };
  // The "D:\" and "D:" rows differ on purpose: a slash is kept for a drive root but not added to a
  // bare drive. The last row has a two-byte letter, É, which only the comparison form lowers to é.
  const Case cases[] = {
      {"C:\\work\\repo\\", "C:/work/repo", "c:/work/repo", "C:/work/repo"},
      {"c:\\work\\repo", "c:/work/repo", "c:/work/repo", "C:/work/repo"},
      {"D:\\", "D:/", "d:/", "D:/"},
      {"D:", "D:", "d:", "D:"},
      {"d:/", "d:/", "d:/", "D:/"},
      {"/home/u/work//", "/home/u/work", "/home/u/work", "/home/u/work"},
      {"/", "/", "/", "/"},
      {"", "", "", ""},
      {"Work\\Repo", "Work/Repo", "work/repo", "Work/Repo"},
      {"/W/\xc3\x89" "COLE/", "/W/\xc3\x89" "COLE", "/w/\xc3\xa9" "cole", "/W/\xc3\x89" "COLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trust::drive_prefix(c.in), c.drive_prefix);
    EXPECT_EQ(trust::project_key(c.in), c.project_key);
    EXPECT_EQ(trust::folder_key(c.in), c.folder_key);
  }
  // The single byte E9 is not valid UTF-8, so the key holds EF BF BD, the encoding of U+FFFD, in
  // its place.
  EXPECT_EQ(trust::folder_key(fs::path("/w/caf\xe9")), "/w/caf\xef\xbf\xbd");
}

// The paths are built from dir, so dir has to be declared before them.
class TrustFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path file = dir / ".claude.json";
  fs::path bak = dir / ".claude.json.bak";
};

TEST_F(TrustFile, CreatesAMissingFileWithoutBackup) {
  ASSERT_TRUE(trust::mark_workspace_trusted(file, "c:\\work\\repo\\").has_value());
  EXPECT_EQ(test::read_file(file),
            "{\n  \"projects\": {\n    \"C:/work/repo\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
  EXPECT_FALSE(fs::exists(bak));
  EXPECT_EQ(test::mode_of(file), 0600u);
}

TEST_F(TrustFile, RewritesSortedWithBackupAndKeepsTheMode) {
  // The keys are out of order at several levels, so the expected text below proves the sorting.
  const std::string old =
      "{\"zeta\":[],\"projects\":{\"/w/repo\":{\"hasTrustDialogAccepted\":false,\"allowedTools\":[1.5,{}]}},"
      "\"alpha\":{\"b\":null,\"a\":\"\xc3\xa9\"}}";
  test::write_file(file, old);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(trust::mark_workspace_trusted(file, "/w/repo/").has_value());
  EXPECT_EQ(test::read_file(file),
            "{\n"
            "  \"alpha\": {\n    \"a\": \"\xc3\xa9\",\n    \"b\": null\n  },\n"
            "  \"projects\": {\n"
            "    \"/w/repo\": {\n"
            "      \"allowedTools\": [\n        1.5,\n        {}\n      ],\n"
            "      \"hasTrustDialogAccepted\": true\n"
            "    }\n"
            "  },\n"
            "  \"zeta\": []\n"
            "}");
  EXPECT_EQ(test::read_file(bak), old);
  EXPECT_EQ(test::mode_of(file), 0640u);
  EXPECT_EQ(test::mode_of(bak), 0640u);
  EXPECT_FALSE(fs::exists(dir / ".claude.json.tmp"));

  // Already trusted: nothing is written, not even the backup.
  const std::string now = test::read_file(file);
  // With the backup removed, its return would reveal a write even if the file's content came out
  // the same.
  fs::remove(bak);
  const auto mtime = fs::last_write_time(file);
  ASSERT_TRUE(trust::mark_workspace_trusted(file, "/w/repo").has_value());
  EXPECT_EQ(test::read_file(file), now);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  EXPECT_FALSE(fs::exists(bak));
}

TEST_F(TrustFile, ReusesEntriesThatNormaliseAlike) {
  // Three entries that need reuse: one with backslashes and a trailing one, one whose flag is a
  // string instead of a boolean, and one with an upper-case É. The expected document keeps these
  // spellings as keys and the unrelated "x" member.
  test::write_file(file, R"({"projects":{"C:\\work\\repo\\":{"x":1},"c:/work/other/":{"hasTrustDialogAccepted":"true"},)"
                         "\"/w/\xc3\x89" "cole\":{\"hasTrustDialogAccepted\":false}}}");
  ASSERT_TRUE(trust::mark_workspace_trusted(file, "C:\\work\\repo").has_value());
  ASSERT_TRUE(trust::mark_workspace_trusted(file, "C:\\work\\OTHER").has_value());
  ASSERT_TRUE(trust::mark_workspace_trusted(file, "/W/\xc3\xa9" "COLE").has_value());
  const auto doc = nlohmann::json::parse(test::read_file(file));
  EXPECT_EQ(doc["projects"], nlohmann::json::parse("{\"C:\\\\work\\\\repo\\\\\":{\"x\":1,\"hasTrustDialogAccepted\":true},"
                                                   "\"c:/work/other/\":{\"hasTrustDialogAccepted\":true},"
                                                   "\"/w/\xc3\x89" "cole\":{\"hasTrustDialogAccepted\":true}}"));
}

TEST_F(TrustFile, LeavesADocumentItDoesNotUnderstandAlone) {
  struct Case {
    std::string text;
    std::string context;  // empty: the file path
    std::string cause;    // empty: not checked (parser message)
  };
  const std::string path = file.string();
  // Both depth cases reach level 129: the first with 129 arrays, the second with one object around
  // 128 arrays. Errors of reading and parsing carry a verb before the path in their context, shape
  // errors the path alone.
  const std::vector<Case> cases = {
      {"", "parseando " + path, ""},
      {"{\"projects\": {", "parseando " + path, ""},
      {"[1, 2]", path, "el JSON raiz no es un objeto"},
      {"{\"projects\": []}", path, "`projects` no es un objeto"},
      {"{\"projects\": null}", path, "`projects` no es un objeto"},
      {"{\"projects\": {\"/w/repo\": true}}", path, "la entrada del proyecto no es un objeto"},
      {"{\"a\": \"caf\xe9\"}", "leyendo " + path, ""},
      {std::string(129, '[') + std::string(129, ']'), "parseando " + path, "JSON nested deeper than 128 levels"},
      {"{\"projects\":" + std::string(128, '[') + std::string(128, ']') + "}", "parseando " + path,
       "JSON nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_file(file, c.text);
    // Removed in each round so that a backup found afterwards can come only from this call.
    fs::remove(bak);
    auto r = trust::mark_workspace_trusted(file, "/w/repo");
    ASSERT_FALSE(r.has_value());
    const auto* io = r.error().get<errors::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->context, c.context);
    if (!c.cause.empty()) {
      EXPECT_EQ(io->cause, c.cause);
    }
    EXPECT_EQ(test::read_file(file), c.text);
    EXPECT_FALSE(fs::exists(bak));
  }
}

}  // namespace
