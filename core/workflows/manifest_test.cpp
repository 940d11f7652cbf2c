#include "core/workflows/manifest.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace workflows;

WorkflowManifest sample(const std::string& slug, const std::string& created_at = "2026-01-02T03:04:05Z") {
  WorkflowManifest m;
  m.name = "Demo";
  m.slug = slug;
  m.type_id = "feature";
  m.context = "ctx";
  m.created_at = created_at;
  m.created_by = "korvane-manager/1.8.24";
  m.status = WorkflowStatus::Ready;
  m.docs_dir = "docs";
  m.repos.push_back({.name = "app", .main_repo_path = "/w/repos/app", .dir = "app", .branch = "feat",
                     .base_branch = "main", .created = true, .origin = WorkflowRepoOrigin::Created});
  return m;
}

TEST(WorkflowManifest, WritesTheFileFormAndReadsItBack) {
  test::TempDir d;
  const WorkflowManifest m = sample("demo");
  ASSERT_TRUE(write_workflow_manifest(d.path(), m));
  const std::string text = test::read_file(d / "workflow.json");
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"name\": \"Demo\",")) << text;
  EXPECT_NE(text.find("  \"repos\": [\n    {\n      \"name\": \"app\",\n      \"main_repo_path\": \"/w/repos/app\","),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\"root_context_missing\": false\n  }\n}")) << text;
  auto back = read_workflow_manifest(d.path());
  ASSERT_TRUE(back) << errors::debug_core_error(back.error());
  EXPECT_EQ(*back, m);

  WorkflowManifest empty = m;
  empty.repos.clear();
  ASSERT_TRUE(write_workflow_manifest(d.path(), empty));
  EXPECT_NE(test::read_file(d / "workflow.json").find("\"repos\": [],"), std::string::npos);
  EXPECT_EQ(test::read_file(d / "workflow.json.bak"), text);
}

TEST(WorkflowManifest, ReadFailures) {
  test::TempDir d;
  const std::string base = *serialize_manifest(sample("demo"));
  struct Case {
    std::string text, cause_start;
  };
  auto with = [&](std::string from, std::string to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<Case> cases = {
      {with("\"schema_version\": 1", "\"schema_version\": 3"), "schema_version 3 no soportado (max 1)"},
      {with("\"type_id\": \"feature\",", ""), "missing field `type_id`"},
      {with("\"docs_dir\": \"docs\"", "\"docs_dir\": \"a/b\""),
       "docs_dir \"a/b\" invalido: debe ser un solo nombre de carpeta relativo"},
      {with("\"dir\": \"app\"", "\"dir\": \"..\""), "repos[].dir \"..\" invalido"},
      {with("\"status\": \"ready\"", "\"status\": \"done\""), "unknown variant `done`, expected `creating` or `ready`"},
  };
  for (const auto& c : cases) {
    test::write_file(d / "workflow.json", c.text);
    auto r = read_workflow_manifest(d.path());
    ASSERT_FALSE(r) << c.cause_start;
    const auto* e = r.error().get<errors::WorkflowManifestInvalid>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, d / "workflow.json");
    EXPECT_TRUE(e->cause.starts_with(c.cause_start)) << e->cause;
  }
}

TEST(WorkflowManifest, ScanListsUsableAndInvalidFolders) {
  test::TempDir d;
  ASSERT_TRUE(write_workflow_manifest(d / "older", sample("older", "2025-01-01T00:00:00Z")));
  ASSERT_TRUE(write_workflow_manifest(d / "newer", sample("newer", "2026-01-01T00:00:00Z")));
  ASSERT_TRUE(write_workflow_manifest(d / "wrong", sample("other")));
  ASSERT_TRUE(write_workflow_manifest(d / ".hidden", sample(".hidden")));
  fs::create_directories(d / "plain");
  test::write_file(d / "file.txt", "x");

  const WorkflowScan scan = scan_workflows(d.path());
  ASSERT_EQ(scan.workflows.size(), 2u);
  EXPECT_EQ(scan.workflows[0].slug, "newer");
  EXPECT_EQ(scan.workflows[1].path, d / "older");
  ASSERT_EQ(scan.invalid.size(), 1u);
  EXPECT_EQ(scan.invalid[0].dir_name, "wrong");
  EXPECT_TRUE(scan_workflows(d / "missing").workflows.empty());
}

TEST(WorkflowManifest, SingleFolderNames) {
  for (std::string ok : {"docs", "docs/", "a.b"}) EXPECT_FALSE(validate_single_folder_name(ok)) << ok;
  for (std::string bad : {"", ".", "..", "a/b", "a\\b", "C:", "/docs"})
    EXPECT_TRUE(validate_single_folder_name(bad)) << bad;
}

}  // namespace
