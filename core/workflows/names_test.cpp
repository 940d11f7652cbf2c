/*
 * Pins the accepted names, the exact error texts and the error kinds of the three name checks.
 * Each test walks a table of inputs, and several inputs break more than one rule so that the order
 * of the checks is fixed as well.
 */
#include "core/workflows/names.h"

#include <gtest/gtest.h>

namespace {

using namespace workflows;

// An empty cause marks a slug that must pass; otherwise the cause must match to the letter, since
// it is the text carried by the error.
TEST(WorkflowSlug, RulesInOrder) {
  struct Case {
    std::string slug;
    std::string cause;  // empty: accepted
  };
  // Exactly the limit of 40 bytes: it passes alone, and one more byte fails. "A" in front of it
  // breaks both the length and the character rule, and the length must win.
  const std::string forty(40, 'a');
  const std::vector<Case> cases = {
      {forty, ""},
      {"a_b-1", ""},
      {"com0", ""},
      {"com10", ""},
      {"", "no puede estar vacio"},
      {forty + "a", "supera los 40 caracteres permitidos"},
      {"A" + forty, "supera los 40 caracteres permitidos"},
      {"Demo", "caracter invalido 'D' (solo a-z, 0-9, '-' y '_')"},
      {"a.b", "caracter invalido '.' (solo a-z, 0-9, '-' y '_')"},
      {"a b", "caracter invalido ' ' (solo a-z, 0-9, '-' y '_')"},
      {"caf\xC3\xA9", "caracter invalido '\xC3\xA9' (solo a-z, 0-9, '-' y '_')"},
      {"a--b", "no puede contener la secuencia '--'"},
      {"-a", "no puede empezar ni terminar con '-'"},
      {"a-", "no puede empezar ni terminar con '-'"},
      {"con", "'con' es un nombre reservado de Windows"},
      {"nul", "'nul' es un nombre reservado de Windows"},
      {"com1", "'com1' es un nombre reservado de Windows"},
      {"lpt9", "'lpt9' es un nombre reservado de Windows"},
  };
  for (const Case& c : cases) {
    auto r = validate_slug(c.slug);
    if (c.cause.empty()) {
      EXPECT_TRUE(r) << c.slug;
      continue;
    }
    // Stops the test here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r) << c.slug;
    const auto* e = r.error().get<errors::WorkflowSlugInvalid>();
    ASSERT_NE(e, nullptr) << c.slug;
    EXPECT_EQ(e->slug, c.slug);
    EXPECT_EQ(e->cause, c.cause) << c.slug;
  }
}

TEST(WorkflowSingleFolderName, OnePlainName) {
  // A trailing separator or a trailing "." component adds no part, so "api/" and "a/." still count
  // as one name.
  for (std::string_view ok : {"api", "api/", "api\\", "my.repo", "a/."})
    EXPECT_EQ(validate_single_folder_name(ok), std::nullopt) << ok;
  // Both separators are tried, along with drives, shares, roots and dot components; "./api" fails
  // although "a/." passes, so a leading dot does count.
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b", "C:", "c:api", "/api", "\\api", "\\\\srv\\share",
                               "\\\\?\\api", "./api", "../api"})
    EXPECT_EQ(validate_single_folder_name(bad), std::string(kSingleFolderReason)) << bad;
}

TEST(WorkflowRepoDir, CausesAndKinds) {
  struct Case {
    std::string name;
    errors::Kind kind;
    std::string cause;
  };
  // The rows follow the order of the checks: not a single folder, then the shared folder-name
  // rules, then the reserved entries. "api." passes the first check and fails the second; "Docs"
  // reaches the third, where case is ignored.
  const std::vector<Case> cases = {
      {"a\\b", errors::Kind::Io, std::string(kSingleFolderReason)},
      {"C:", errors::Kind::Io, std::string(kSingleFolderReason)},
      {"..", errors::Kind::Io, std::string(kSingleFolderReason)},
      {"api.", errors::Kind::InvalidFolderName, "no puede terminar en espacio ni en punto"},
      {"a*b", errors::Kind::InvalidFolderName, "caracter invalido '*'"},
      {"aux.txt", errors::Kind::InvalidFolderName, "'aux' es un nombre reservado de Windows"},
      {"Docs", errors::Kind::Io, "colisiona con un nombre reservado del workflow"},
      {"WORKFLOW.JSON", errors::Kind::Io, "colisiona con un nombre reservado del workflow"},
      {".Claude", errors::Kind::Io, "colisiona con un nombre reservado del workflow"},
      {"claude.md", errors::Kind::Io, "colisiona con un nombre reservado del workflow"},
  };
  for (const Case& c : cases) {
    auto r = validate_repo_dir(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    // Two error types are possible, and only the Io one carries a context with the folder name in
    // it.
    if (const auto* io = r.error().get<errors::Io>()) {
      EXPECT_EQ(io->context, "validando la carpeta de repo '" + c.name + "'");
      EXPECT_EQ(io->cause, c.cause) << c.name;
    } else {
      EXPECT_EQ(r.error().get<errors::InvalidFolderName>()->cause, c.cause) << c.name;
    }
  }
  EXPECT_TRUE(validate_repo_dir("api"));
  // Reserved entries match as whole names, so a longer name that starts with "docs" is allowed.
  EXPECT_TRUE(validate_repo_dir("docs2"));
}

}  // namespace
