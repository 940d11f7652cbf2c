/*
 * Pins down what the error table generates: codes, display and debug texts, both JSON forms, and
 * the independence of copies. Most tests compare against exact strings, so a changed template,
 * field name or field order shows up as a failure. Two loops run over every variant by index, so
 * newly added ones are covered there without a case of their own.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace errors {
namespace {

// Path and reason are fixed, and the three optional fields are left to the caller, so the same
// variant can be tested with them empty and filled.
CoreError cred_invalid(std::optional<uint64_t> line, std::optional<uint64_t> column, std::optional<std::string> key) {
  return CredentialsFileInvalid{.path = "/c/creds.yaml",
                                .reason = CredentialsFileReason::Syntax,
                                .line = line,
                                .column = column,
                                .key = std::move(key)};
}

std::string direct(const CoreError& e) {
  std::string out;
  auto r = serialize_core_error(e, out);
  // The message is streamed only when the expectation fails, so error() is not read on a result
  // that holds a value.
  EXPECT_TRUE(r.has_value()) << r.error();
  return out;
}

TEST(CoreErrorJson, BothFormsCoverEveryFieldType) {
  struct Case {
    CoreError error;
    std::string direct;
    std::string value;
  };
  const std::vector<Case> cases = {
      {UserAborted{}, R"({"code":"user_aborted"})", R"({"code":"user_aborted"})"},
      {Io{.context = "read x", .cause = "boom"}, R"({"code":"io","context":"read x","cause":"boom"})",
       R"({"cause":"boom","code":"io","context":"read x"})"},
      {cred_invalid(std::nullopt, std::nullopt, std::nullopt),
       R"({"code":"credentials_file_invalid","path":"/c/creds.yaml","reason":"syntax","line":null,"column":null,"key":null})",
       R"({"code":"credentials_file_invalid","column":null,"key":null,"line":null,"path":"/c/creds.yaml","reason":"syntax"})"},
      {cred_invalid(4, 2, "api_key"),
       R"({"code":"credentials_file_invalid","path":"/c/creds.yaml","reason":"syntax","line":4,"column":2,"key":"api_key"})",
       R"({"code":"credentials_file_invalid","column":2,"key":"api_key","line":4,"path":"/c/creds.yaml","reason":"syntax"})"},
      {ScriptFailed{.path = "s.ps1", .exit_code = -1, .stderr_ = "e"},
       R"({"code":"script_failed","path":"s.ps1","exit_code":-1,"stderr":"e"})",
       R"({"code":"script_failed","exit_code":-1,"path":"s.ps1","stderr":"e"})"},
      {TortoiseGitNotFound{.tried = {}}, R"({"code":"tortoise_git_not_found","tried":[]})",
       R"({"code":"tortoise_git_not_found","tried":[]})"},
      {InvalidCleanSetting{.field = "f", .value = 9, .min = 1, .max = 4294967295u},
       R"({"code":"invalid_clean_setting","field":"f","value":9,"min":1,"max":4294967295})",
       R"({"code":"invalid_clean_setting","field":"f","max":4294967295,"min":1,"value":9})"},
      {StateConflict{.expected = 18446744073709551615ull, .actual = 0},
       R"({"code":"state_conflict","expected":18446744073709551615,"actual":0})",
       R"({"actual":0,"code":"state_conflict","expected":18446744073709551615})"},
      {GitIndexLocked{.command = "status", .lock_path = std::nullopt},
       R"({"code":"git_index_locked","command":"status","lock_path":null})",
       R"({"code":"git_index_locked","command":"status","lock_path":null})"},
      {GitFailed{.command = "a\"b\\c\nd\x01/", .stderr_ = "é"},
       R"({"code":"git_failed","command":"a\"b\\c\nd\u0001/","stderr":"é"})",
       R"({"code":"git_failed","command":"a\"b\\c\nd\u0001/","stderr":"é"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct(c.error), c.direct);
    auto v = core_error_to_value(c.error);
    ASSERT_TRUE(v.has_value());
    // Comparing the dumped text also checks the key order, which comparing parsed objects would
    // not.
    EXPECT_EQ(v->dump(), c.value);
  }
}

TEST(CoreErrorJson, InvalidUtf8PathFailsBothForms) {
  // The byte 0xff can't occur in valid UTF-8, so this path can be held in memory but not written
  // as JSON. The display text doesn't go through that conversion and therefore still works.
  CoreError e = DestExists{.path = std::filesystem::path(std::string("/r/\xff"))};
  std::string out;
  auto r = serialize_core_error(e, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  auto v = core_error_to_value(e);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), "path contains invalid UTF-8 characters");
  // The display text is still produced, with the byte escaped.
  EXPECT_EQ(fmt_core_error(e), "destination already exists: \"/r/\\xFF\"");
}

TEST(CoreErrorCodes, DerivedFromVariantNames) {
  EXPECT_EQ(CoreError(WorktreeSyncedByTralvex{}).code(), "worktree_synced_by_tralvex");
  EXPECT_EQ(CoreError(NotAWorktreeOfRepo{}).code(), "not_a_worktree_of_repo");
  EXPECT_EQ(CoreError(Io{}).code(), "io");
  EXPECT_EQ(CoreError(PolicyOverrideInvalid{}).code(), "policy_override_invalid");
  // A fixed count, so adding or removing a variant in the table means changing this number too.
  EXPECT_EQ(kVariantCount, 93u);
  EXPECT_EQ(code_of(Kind::RepoNotFound), "repo_not_found");
  EXPECT_EQ(kind_of_code("stash_gone"), Kind::StashGone);
  EXPECT_FALSE(kind_of_code("nope").has_value());
  std::set<std::string_view> unique;
  // The set compares the text of the codes, so two variants with the same code would make it
  // smaller than the count. Uniqueness matters because kind_of_code answers the first match.
  for (size_t i = 0; i < kVariantCount; ++i) unique.insert(code_of(static_cast<Kind>(i)));
  EXPECT_EQ(unique.size(), kVariantCount);
}

TEST(CoreErrorDisplay, EdgeCases) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // The cases contrast the two placeholder forms: the plain one inserts a value untouched, so a
  // quote in a'b stays bare inside the template's own quotes, while the quoted one escapes
  // backslashes, control characters and unusual spaces. The path built with length 14 holds a zero
  // byte; without the explicit length the string would end there and the \0 escape would go
  // untested. In it é counts as two bytes and is printed as itself.
  const std::vector<Case> cases = {
      {UserAborted{}, "application aborted by the user"},
      {cred_invalid(std::nullopt, std::nullopt, std::nullopt),
       "credentials file \"/c/creds.yaml\" is invalid (Syntax) at line None, column None, key None"},
      {cred_invalid(4, 2, "k"),
       "credentials file \"/c/creds.yaml\" is invalid (Syntax) at line Some(4), column Some(2), key Some(\"k\")"},
      {TortoiseGitNotFound{.tried = {}}, "TortoiseGit executable not found; tried: []"},
      {TortoiseGitNotFound{.tried = {"C:\\a", "b"}}, "TortoiseGit executable not found; tried: [\"C:\\\\a\", \"b\"]"},
      {ScriptFailed{.path = "x", .exit_code = -5, .stderr_ = "bad"}, "script 'x' exited with code -5: bad"},
      {InvalidFolderName{.name = "it's", .cause = "no"}, "invalid folder name 'it's': no"},
      {VariableInvalid{.name = "a'b", .cause = "c\\d"}, "invalid variable 'a'b': c\\d"},
      {InputHoldsSecret{.input = "a\\b"}, "the value of the input \"a\\\\b\" looks like it holds an API key"},
      {DestExists{.path = "C:\\repo\\x"}, "destination already exists: \"C:\\\\repo\\\\x\""},
      {DestExists{.path = std::string("a\u00a0b\tc d\u00e9'\x7f\0z", 14)},
       "destination already exists: \"a\\u{a0}b\\tc d\u00e9'\\u{7f}\\0z\""},
      {DestExists{.path = "x\u200by\u0301\u2028"}, "destination already exists: \"x\\u{200b}y\\u{301}\\u{2028}\""},
      {BranchCaseTwin{.branch = "Main", .existing = "main"},
       "local branch 'main' differs from 'Main' only by case; refusing to check out the wrong branch"},
      {NotAWorktreeOfRepo{.repo = "/r", .path = "/w"}, "\"/w\" is not a worktree of repo \"/r\""},
      {WorkflowRepoRequired{.repo = "app", .slug = "s"},
       "repo 'app' is required by the workflow type; remove the workflow instead"},
      {GitIndexLocked{.command = "stash", .lock_path = "/x"},
       "git index lock could not be acquired for 'stash' after retries"},
      {InvalidCleanSetting{.field = "threads", .value = 0, .min = 1, .max = 64},
       "invalid clean setting threads=0: expected 1..=64"},
  };
  // The variant name is added to a failure because the loop gives every case the same source line.
  for (const auto& c : cases) EXPECT_EQ(fmt_core_error(c.error), c.text) << c.error.variant_name();
}

// Every template placeholder must name a field of its variant; fields a template leaves out are the
// documented few.
TEST(CoreErrorDisplay, EveryVariantRendersFromSampleFields) {
  for (size_t i = 0; i < kVariantCount; ++i) {
    // Build a sample of variant i with every field set to a marker value.
    CoreError::Variant sample;
    // emplace needs its index at compile time, so the fold goes through all indices and acts on
    // the one equal to i. The comma expression gives both branches the type int. No arguments are
    // passed, so the fields keep their defaults: empty texts and paths, zeros and empty optionals.
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((I == i ? (sample.emplace<I>(), 0) : 0), ...);
    }(std::make_index_sequence<kVariantCount>{});
    CoreError e = std::visit([](auto v) { return CoreError(std::move(v)); }, sample);
    std::string text = fmt_core_error(e);
    EXPECT_EQ(text.find('{'), std::string::npos) << text;
    EXPECT_FALSE(text.empty());
    auto value = core_error_to_value(e);
    // Default paths are empty and thus valid UTF-8, so the conversion has no reason to fail for
    // any variant.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["code"], std::string(e.code()));
    EXPECT_FALSE(debug_core_error(e).empty());
  }
}

TEST(CoreErrorDebug, NameAndFields) {
  EXPECT_EQ(debug_core_error(UserAborted{}), "UserAborted");
  EXPECT_EQ(debug_core_error(Io{.context = "c", .cause = "x\"y"}), "Io { context: \"c\", cause: \"x\\\"y\" }");
  // The reason is printed as a bare name, while texts and paths are quoted and optionals are
  // wrapped in Some or shown as None.
  EXPECT_EQ(debug_core_error(cred_invalid(3, std::nullopt, "k")),
            "CredentialsFileInvalid { path: \"/c/creds.yaml\", reason: Syntax, line: Some(3), column: None, key: "
            "Some(\"k\") }");
}

TEST(CoreErrorMisc, IoErrorAndClone) {
  // ENOENT is 2 on Linux, and the generic category counts as an operating system error, so the
  // cause gets its number in brackets.
  CoreError e = io_error("open x", std::error_code(ENOENT, std::generic_category()));
  ASSERT_TRUE(e.is<Io>());
  EXPECT_EQ(e.get<Io>()->cause, "No such file or directory (os error 2)");
  EXPECT_EQ(e.get<Io>()->context, "open x");
  CoreError copy = e.clone();
  // get answers a pointer into the error itself, so this write changes e. The copy owns its own
  // strings and keeps the old cause, which also makes the two unequal.
  e.get<Io>()->cause = "changed";
  EXPECT_EQ(copy.get<Io>()->cause, "No such file or directory (os error 2)");
  EXPECT_NE(copy, e);
  CoreError w = workflow_doc_path_invalid("../x");
  // This template uses the plain form, so the path appears without quotes.
  EXPECT_EQ(fmt_core_error(w), "workflow doc path is invalid or escapes the docs folder: ../x");
}

}  // namespace
}  // namespace errors
