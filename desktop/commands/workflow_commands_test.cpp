// The workflow read commands, the documents commands and the display-name rename through the real
// command table, over workflow folders, a Tralvex configuration folder and a Claude projects root
// made for each test.
#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sessions/claude/records.h"
#include "core/workflows/manifest.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/locks.h"
#include "tests/support/claude_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using workflows::WorkflowManifest;
using workflows::WorkflowRepoEntry;

// Every test gets its own folders: `d` holds the settings root and the Tralvex folder, and
// `projects` stands in for the Claude home. A test writes manifests, types or transcripts with the
// helpers and then calls commands through `h`, so the commands read the same files the helpers
// wrote. The Tralvex folder is only named here and not created, which lets a test see the state
// before it exists.
class WorkflowCommands : public ::testing::Test {
 protected:
  // The overrides point both lookups at this test's folders, so neither the Tralvex configuration
  // nor the Claude projects of the machine are read.
  WorkflowCommands()
      : tralvex_("KORVANE_TRALVEX_CONFIG_DIR", (d / "tralvex").c_str()),
        claude_("KORVANE_CLAUDE_HOME", projects.path().c_str()),
        cache_("KORVANE_SESSION_CACHE", "0") {
    // Writes settings with the root but no repositories, which is enough to place the workflows
    // folder. A test that needs registered repositories calls `settings` again and replaces the
    // file.
    settings({});
  }

  // Replaces the whole settings file, so repositories given in an earlier call are gone. ASSERT
  // needs a void function, and a failed write only leaves this helper: the calling test goes on.
  void settings(std::vector<state::RepoEntry> repos) {
    state::AppState s;
    s.root = root;
    s.repos = std::move(repos);
    ASSERT_TRUE(state::write_state_file(*state::state_path(), s).has_value());
  }

  // A finished workflow with no repositories, built in memory only. Tests change the one or two
  // fields they are about and then pass it to `add`.
  static WorkflowManifest manifest(const std::string& slug, const std::string& created_at = "2025-06-01T10:00:00Z") {
    WorkflowManifest m;
    m.name = "WF " + slug;
    m.slug = slug;
    m.type_id = "feature";
    m.type_name = "Feature";
    m.context = "pagos";
    m.created_at = created_at;
    m.created_by = "korvane-manager/test";
    m.status = workflows::WorkflowStatus::Ready;
    m.docs_dir = "docs";
    m.tralvex = {.root_registered = true, .root_target_id = "t-1", .root_context_missing = false,
                 .worktrees_registered = true};
    return m;
  }

  // Writes the manifest and creates its documents folder. The folder name comes from the slug,
  // which keeps the two equal as the listing demands; a test that wants a mismatch has to rename
  // the folder afterwards. EXPECT is used because the function returns a value, which rules out
  // ASSERT.
  fs::path add(const WorkflowManifest& m) {
    const fs::path folder = wfs / m.slug;
    EXPECT_TRUE(workflows::write_workflow_manifest(folder, m).has_value());
    fs::create_directories(folder / m.docs_dir);
    return folder;
  }

  // Replaces the whole types file; there is no merging with what an earlier call wrote.
  void types(const std::string& text) { test::write_file(d / "tralvex" / "workflow-types.json", text); }

  // A transcript whose session started in `cwd`, filed under the project folder the agent uses for it.
  void session(const std::string& id, const fs::path& cwd, const std::string& when) {
    // `cwd` goes into both the project folder name and the transcript itself, so the two agree. It
    // need not exist on disk: several tests pass folders they never create.
    projects.transcript(sessions::claude::project_folder_name(cwd.string()), id + ".jsonl",
                        test::claude::Transcript(id, cwd.string()).user_text("hi " + id, when).text());
  }

  // Keeps the order of the rows, so comparing the result also checks how the command sorted them.
  static std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  }

  // The declaration order matters. `root` and `wfs` are built from `d`, and the overrides read `d`
  // and `projects`, so these must come first. Destruction runs backwards: the harness goes while
  // the overrides and folders still exist.
  test::TempDir d;
  const fs::path root = d / "work";
  const fs::path wfs = root / "workflows";
  test::claude::Projects projects;
  test::ScopedEnv tralvex_, claude_, cache_;
  test::CommandHarness h;
};

TEST_F(WorkflowCommands, ListsWorkflowsNewestFirstWithTheirSessions) {
  // Asked before any workflow has been added: the root is still reported, with two empty lists and
  // no error.
  EXPECT_EQ(h.ok("list_workflows_cmd"), (ordered_json{{"root", wfs.native()}, {"workflows", ordered_json::array()},
                                                       {"invalid", ordered_json::array()}}));
  // The oldest is added first, so creation order on disk cannot produce the expected result by
  // chance. a-new and c-new share one `created_at` to show how a tie is settled: they come back in
  // slug order, with b-old last.
  add(manifest("b-old", "2025-01-01T00:00:00Z"));
  WorkflowManifest a = manifest("a-new", "2025-02-01T00:00:00Z");
  // The root is not registered here, but its context is marked as missing while the worktrees are
  // registered. The row below expects `tralvex_pending` to be false for this combination.
  a.tralvex = {.root_registered = false, .root_target_id = std::nullopt, .root_context_missing = true,
               .worktrees_registered = true};
  a.repos.push_back(WorkflowRepoEntry{.name = "api", .main_repo_path = d / "api", .dir = "api", .branch = "feat/x",
                                      .base_branch = "origin/main", .created = true});
  add(a);
  WorkflowManifest c = manifest("c-new", "2025-02-01T00:00:00Z");
  // The counterpart of a-new: the root is registered but the worktrees are not, and the row must
  // say pending. The status is Creating as well, and such a workflow is listed, not treated as
  // invalid.
  c.tralvex.worktrees_registered = false;
  c.status = workflows::WorkflowStatus::Creating;
  add(c);
  WorkflowManifest other = manifest("other");
  add(other);
  // The manifest still says "other" while the folder now says "mismatch". The file is well formed,
  // so only the comparison of slug and folder name can put it among the invalid ones.
  fs::rename(wfs / "other", wfs / "mismatch");
  test::write_file(wfs / "broken-json" / "workflow.json", "{");
  // The hidden folder has a valid manifest and still must not show up. Together with the folder
  // without a manifest and the stray file it is left out of both lists, which is why the counts
  // below are 3 and 2.
  add(manifest(".hidden"));
  fs::create_directories(wfs / "no-manifest");
  test::write_file(wfs / "stray.txt", "x");

  // One session in the workflow folder and one inside a repository folder below it; both count for
  // the workflow, giving a `session_count` of 2.
  session("s1", wfs / "a-new", "2025-06-01T10:00:00Z");
  session("s2", wfs / "a-new" / "api", "2025-06-02T10:00:00Z");
  // Every transcript gets a modification time of one day ago, which differs from the 2025 times
  // written inside. The expected activity is this file time, so a value taken from the messages
  // would fail.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& e : fs::recursive_directory_iterator(projects.path()))
    if (e.is_regular_file()) fs::last_write_time(e.path(), when);
  // The file clock may have another epoch than the system clock, so the time is converted first
  // and then cut to whole seconds, the unit the row reports.
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::to_sys(when).time_since_epoch()).count();

  const ordered_json listing = h.ok("list_workflows_cmd");
  ASSERT_EQ(listing["workflows"].size(), 3u);
  const ordered_json& first = listing["workflows"][0];
  // ordered_json compares objects as sequences, so this checks the order of the keys along with
  // their values.
  EXPECT_EQ(first, (ordered_json{{"slug", "a-new"}, {"name", "WF a-new"}, {"type_id", "feature"},
                                 {"type_name", "Feature"}, {"context", "pagos"}, {"status", "ready"},
                                 {"path", (wfs / "a-new").native()}, {"created_at", "2025-02-01T00:00:00Z"},
                                 {"repos", ordered_json::array({{{"name", "api"}, {"dir", "api"}, {"branch", "feat/x"}}})},
                                 {"tralvex_pending", false}, {"session_count", 2}, {"last_session_activity", secs}}));
  EXPECT_EQ(listing["workflows"][1]["slug"], "c-new");
  EXPECT_EQ(listing["workflows"][1]["status"], "creating");
  EXPECT_EQ(listing["workflows"][1]["tralvex_pending"], true);
  EXPECT_EQ(listing["workflows"][1]["session_count"], 0);
  // Without sessions the activity is null, not 0, which would read as a moment in 1970.
  EXPECT_EQ(listing["workflows"][1]["last_session_activity"], nullptr);
  EXPECT_EQ(listing["workflows"][2]["slug"], "b-old");
  ASSERT_EQ(listing["invalid"].size(), 2u);
  EXPECT_EQ(listing["invalid"][0]["dir_name"], "broken-json");
  EXPECT_EQ(listing["invalid"][0]["error"]["code"], "workflow_manifest_invalid");
  // The cause names both sides of the mismatch, the slug from the manifest and the folder it was
  // found in.
  EXPECT_EQ(listing["invalid"][1],
            (ordered_json{{"dir_name", "mismatch"},
                          {"error", {{"code", "workflow_manifest_invalid"},
                                     {"path", (wfs / "mismatch" / "workflow.json").native()},
                                     {"cause", "slug 'other' no coincide con la carpeta 'mismatch'"}}}}));
}

TEST_F(WorkflowCommands, TypesResolveToEnabledRegisteredRepositories) {
  // Makes a real git repository and returns its settings entry. An empty `origin` leaves the
  // repository without a remote, so it can be found by name only.
  const auto repo = [&](const std::string& name, const std::string& origin) {
    const fs::path p = d / "repos" / name;
    fs::create_directories(p);
    test::git(p, {"init", "-q"});
    if (!origin.empty()) test::git(p, {"remote", "add", "origin", origin});
    return test::repo_entry(name, p);
  };
  // Api and api-copy name the same GitHub repository in different spellings: https or ssh form,
  // upper or lower case, with or without ".git". Both match the suggested origin, and the first in
  // settings order, Api, is the expected one.
  std::vector<state::RepoEntry> repos = {repo("Api", "https://github.com/Acme/API.git"),
                                         repo("api-copy", "git@github.com:acme/api"), repo("Web", ""),
                                         repo("disabled", "https://example.com/disabled"), repo("\xC3\x89lan", "")};
  // Index 3 is the entry named "disabled".
  repos[3].enabled = false;
  settings(repos);
  // Each suggestion tries one rule. "zzz" matches no name and resolves through its origin, despite
  // the spaces around it. "WEB" has no origin and finds Web by name, ignoring case. "élan" does
  // not find "Élan", so this name match folds ASCII letters only. "disabled" agrees in name and
  // origin but its entry is switched off, and "nothing" matches no entry.
  types(R"({"schema_version": 1, "types": [
    {"id": "feature", "context": "pagos", "name": "Feature", "description": "New work", "version": 3,
     "suggested_repos": [
       {"name": "zzz", "origin_url": "  https://github.com/acme/api  ", "required": true, "default_base": "develop"},
       {"name": "WEB", "origin_url": ""},
       {"name": "\u00e9lan"},
       {"name": "disabled", "origin_url": "https://example.com/disabled"},
       {"name": "nothing", "origin_url": "https://example.com/nothing"}]},
    {"id": "fix", "context": "c", "name": "Fix"}]})");
  const ordered_json answer = h.ok("list_workflow_types_cmd");
  // Builds one expected suggestion row. A suggestion that does not resolve stays in the answer
  // with null for both resolved fields, so the caller can still show it.
  const auto view = [](const char* name, const char* origin, bool required, ordered_json base, ordered_json rn,
                       ordered_json rp) {
    return ordered_json{{"name", name},          {"origin_url", origin}, {"required", required},
                        {"default_base", base},  {"resolved_name", rn},  {"resolved_path", rp}};
  };
  const std::string api = (d / "repos" / "Api").native(), web = (d / "repos" / "Web").native();
  // The padded origin comes back exactly as written; trimming serves the comparison only. The
  // "fix" type omits its optional fields and shows their defaults: an empty description, version 1
  // and no suggestions.
  EXPECT_EQ(answer, (ordered_json::array(
                        {{{"id", "feature"}, {"context", "pagos"}, {"name", "Feature"}, {"description", "New work"},
                          {"version", 3},
                          {"suggested_repos",
                           ordered_json::array({view("zzz", "  https://github.com/acme/api  ", true, "develop", "Api", api),
                                                view("WEB", "", false, nullptr, "Web", web),
                                                view("\xC3\xA9lan", "", false, nullptr, nullptr, nullptr),
                                                view("disabled", "https://example.com/disabled", false, nullptr, nullptr,
                                                     nullptr),
                                                view("nothing", "https://example.com/nothing", false, nullptr, nullptr,
                                                     nullptr)})}},
                         {{"id", "fix"}, {"context", "c"}, {"name", "Fix"}, {"description", ""}, {"version", 1},
                          {"suggested_repos", ordered_json::array()}}})));
}

// The steps build on one another: each changes the same configuration folder, then reads the
// status and, where loading fails, the cause given by the types command. Reordering them changes
// what each one sees.
TEST_F(WorkflowCommands, TypesFailuresAndTheStatusTable) {
  const auto status = [&] { return h.ok("workflows_status_cmd"); };
  // Checks the shared error code on every call, so the steps below need to compare only the cause.
  const auto cause = [&] {
    const json e = h.error("list_workflow_types_cmd");
    EXPECT_EQ(e["code"], "tralvex_unavailable");
    return e["cause"].get<std::string>();
  };
  EXPECT_EQ(status(), (ordered_json{{"tralvex_detected", false}, {"types_state", "missing"},
                                    {"workflows_root", wfs.native()}}));
  // An empty folder is enough for Tralvex to count as detected; the types file is a separate
  // question and is still missing.
  fs::create_directories(d / "tralvex");
  EXPECT_EQ(status()["tralvex_detected"], true);
  EXPECT_EQ(status()["types_state"], "missing");
  EXPECT_EQ(cause(), "workflow-types.json not found in the Tralvex config dir");
  types(R"({"schema_version": 1, "types": []})");
  EXPECT_EQ(status()["types_state"], "available");
  EXPECT_EQ(h.ok("list_workflow_types_cmd"), ordered_json::array());
  // `types` is not even a list here, yet the answer is "incompatible" and not "unreadable". The
  // version has to be judged before the rest of the file, since a newer schema may give the other
  // fields another shape.
  types(R"({"schema_version": 2, "types": 7})");
  EXPECT_EQ(status()["types_state"], "incompatible");
  EXPECT_EQ(cause(), "workflow-types.json schema_version 2 is newer than supported");
  types("{");
  EXPECT_EQ(status()["types_state"], "unreadable");
  EXPECT_EQ(cause(), "workflow-types.json is unreadable");
  {
    // Neither the override nor any roaming data folder (APPDATA, else the XDG config home, else HOME).
    test::ScopedEnv no_dir("KORVANE_TRALVEX_CONFIG_DIR", nullptr), no_appdata("APPDATA", nullptr),
        no_config("XDG_CONFIG_HOME", nullptr), no_home("HOME", nullptr);
    // The broken file from the step before is still on disk, but no variable leads to it, so the
    // state goes back to "missing". The overrides end with the block, and the steps after it find
    // the folder again.
    EXPECT_EQ(status()["tralvex_detected"], false);
    EXPECT_EQ(status()["types_state"], "missing");
    EXPECT_EQ(cause(), "APPDATA is not set (cannot resolve the Tralvex config dir)");
  }
  // Types load, but the settings do not.
  types(R"({"schema_version": 1, "types": []})");
  // An unclosed list in both the settings file and its .bak copy, so neither of them holds
  // readable settings.
  test::write_file(*state::state_path(), "repos: [");
  test::write_file(state::state_path()->native() + ".bak", "repos: [");
  // The types are valid at this point, so the failure comes from the settings and must not be
  // reported as a Tralvex problem.
  EXPECT_NE(h.error("list_workflow_types_cmd")["code"], "tralvex_unavailable");
}

TEST_F(WorkflowCommands, DetailRowsRequiredNamesAndDocsCount) {
  // A clone may have .git as a folder or, like a linked worktree, as a file. Both count as
  // present, even though the test never creates the target of the file's gitdir. Only "web", whose
  // path does not exist, is reported missing.
  fs::create_directories(d / "api" / ".git");
  test::write_file(d / "elan" / ".git", "gitdir: /elsewhere");
  WorkflowManifest m = manifest("wf");
  for (const auto& [name, main] : std::vector<std::pair<std::string, fs::path>>{
           {"api", d / "api"}, {"\xC3\xA9lan", d / "elan"}, {"web", d / "gone"}})
    m.repos.push_back(WorkflowRepoEntry{.name = name, .main_repo_path = main, .dir = name + "-wt", .branch = "b",
                                        .base_branch = "", .created = false,
                                        .origin = workflows::WorkflowRepoOrigin::Moved});
  const fs::path wf = add(m);
  const fs::path docs = wf / "docs";
  test::write_file(docs / "a.md", "");
  test::write_file(docs / "b.md", "");
  // The count of 6 is made of two files at the top, three in scripts and one for the link. The
  // empty folder adds nothing. The link counts as one entry and is not followed; following it
  // would count the three scripts twice and give 8.
  for (const char* f : {"1", "2", "3"}) test::write_file(docs / "scripts" / f, "");
  fs::create_directories(docs / "empty");
  fs::create_directory_symlink(docs / "scripts", docs / "link");

  ordered_json detail = h.ok("get_workflow_cmd", R"({"slug":"wf"})");
  // The answer carries the manifest just as it is stored, including its key order.
  EXPECT_EQ(detail["manifest"], ordered_json::parse(test::read_file(wf / "workflow.json")));
  EXPECT_EQ(detail["path"], wf.native());
  EXPECT_EQ(detail["docs_files"], 6);
  ASSERT_EQ(detail["repos"].size(), 3u);
  // No types file exists yet, so nothing can be required and the detail is still answered. `path`
  // is composed from the workflow folder and `dir`; the worktree itself was never created.
  EXPECT_EQ(detail["repos"][0], (ordered_json{{"name", "api"}, {"dir", "api-wt"}, {"branch", "b"}, {"base_branch", ""},
                                              {"origin", "moved"}, {"created", false}, {"path", (wf / "api-wt").native()},
                                              {"main_repo_missing", false}, {"required", false}}));
  EXPECT_EQ(detail["repos"][1]["main_repo_missing"], false);
  EXPECT_EQ(detail["repos"][2]["main_repo_missing"], true);

  // The manifest's `type_id` selects the type, even though the contexts differ ("c" here, "pagos"
  // in the manifest). "ÉLAN" matches "élan", so this comparison folds accented letters too, unlike
  // the resolution of suggested repositories. "web" is suggested without `required` and stays
  // optional.
  types(R"({"schema_version": 1, "types": [
    {"id": "feature", "context": "c", "name": "F", "suggested_repos": [
      {"name": "API", "required": true}, {"name": "\u00c9LAN", "required": true}, {"name": "web"}]}]})");
  detail = h.ok("get_workflow_cmd", R"({"slug":"wf"})");
  EXPECT_EQ(detail["repos"][0]["required"], true);
  EXPECT_EQ(detail["repos"][1]["required"], true);
  EXPECT_EQ(detail["repos"][2]["required"], false);

  // A missing documents folder counts as 0 files and does not make the command fail.
  fs::remove_all(docs);
  EXPECT_EQ(h.ok("get_workflow_cmd", R"({"slug":"wf"})")["docs_files"], 0);
  // A well-formed slug without a workflow and a malformed slug give different errors.
  EXPECT_EQ(h.error("get_workflow_cmd", R"({"slug":"nope"})"), (json{{"code", "workflow_not_found"}, {"slug", "nope"}}));
  EXPECT_EQ(h.error("get_workflow_cmd", R"({"slug":"Bad Slug"})")["code"], "workflow_slug_invalid");
}

TEST_F(WorkflowCommands, DocumentCommandsWaitForTheWorkflowLock) {
  const fs::path wf = add(manifest("wf"));
  test::write_file(wf / "docs" / "plan.md", "# plan");
  EXPECT_EQ(h.ok("list_workflow_docs_cmd", R"({"slug":"wf","relDir":""})")[0]["rel_path"], "plan.md");
  EXPECT_EQ(h.ok("read_workflow_doc_cmd", R"({"slug":"wf","relPath":"plan.md"})"),
            (ordered_json{{"mime", "text/markdown"}, {"base64", "IyBwbGFu"}}));
  EXPECT_EQ(h.error("read_workflow_doc_cmd", R"({"slug":"gone","relPath":"plan.md"})")["code"], "workflow_not_found");

  // Takes the lock the document commands use for this slug, straight from the application state,
  // to stand in for another operation in progress.
  auto held = h.app().state<app::WorkflowLocks>()->lock_for("wf")->try_lock();
  ASSERT_TRUE(held.owns());
  // Both calls start while the lock is held. The rename changes only the case of the name, and the
  // delete names a document that does not exist.
  auto rename = h.start("rename_workflow_doc_cmd", R"({"slug":"wf","relPath":"plan.md","newName":"Plan.md"})");
  auto remove = h.start("delete_workflow_doc_cmd", R"({"slug":"wf","relPath":"nothing.md"})");
  // Still waiting after 200 ms, so the rename is blocked and has not failed early.
  EXPECT_EQ(rename.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(wf / "docs" / "plan.md"));
  // Must come before the `get` calls below, which would otherwise wait forever for commands that
  // wait for this lock.
  held.unlock();
  EXPECT_EQ(rename.get().json, "null");
  // Deleting a document that is not there is answered as a success.
  EXPECT_EQ(remove.get().json, "null");
  EXPECT_TRUE(fs::exists(wf / "docs" / "Plan.md"));
  EXPECT_EQ(h.ok("delete_workflow_doc_cmd", R"({"slug":"wf","relPath":"Plan.md"})"), nullptr);
  EXPECT_FALSE(fs::exists(wf / "docs" / "Plan.md"));
  // The target exists, one level above the documents folder, so the refusal is about the path and
  // not about a missing file.
  EXPECT_EQ(h.error("delete_workflow_doc_cmd", R"({"slug":"wf","relPath":"../workflow.json"})"),
            (json{{"code", "workflow_doc_path_invalid"}, {"path", "../workflow.json"}}));
}

TEST_F(WorkflowCommands, RenameChangesOnlyTheDisplayName) {
  WorkflowManifest m = manifest("wf");
  m.repos.push_back(WorkflowRepoEntry{.name = "api", .main_repo_path = d / "api", .dir = "api", .branch = "b"});
  const fs::path wf = add(m);
  // Reads the manifest from disk on each call, so the checks see what the command stored and not
  // what it answered.
  const auto stored = [&] { return *workflows::read_workflow_manifest(wf); };

  EXPECT_EQ(h.ok("rename_workflow_cmd", json{{"slug", "wf"}, {"newName", "  Sprint 12  "}}), nullptr);
  // Comparing the whole manifest shows that the slug, repositories and remaining fields are
  // untouched. The spaces around the new name were trimmed.
  WorkflowManifest expected = m;
  expected.name = "Sprint 12";
  EXPECT_EQ(stored(), expected);
  EXPECT_TRUE(fs::exists(wf / "workflow.json.bak"));

  std::string accented;
  // Fifty times "é" is 100 bytes in UTF-8. It is accepted because the limit counts characters, and
  // one more letter, making 51, is refused.
  for (int i = 0; i < 50; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(h.ok("rename_workflow_cmd", json{{"slug", "wf"}, {"newName", accented}}), nullptr);
  EXPECT_EQ(stored().name, accented);
  const json refused = {{"code", "io"}, {"context", "validate the workflow name"},
                        {"cause", "must have between 1 and 50 characters"}};
  EXPECT_EQ(h.error("rename_workflow_cmd", json{{"slug", "wf"}, {"newName", accented + "e"}}), refused);
  // A tab, spaces and the ideographic space U+3000: trimming covers Unicode white space, so
  // nothing remains and the name is refused as empty.
  EXPECT_EQ(h.error("rename_workflow_cmd", json{{"slug", "wf"}, {"newName", " \t\xE3\x80\x80 "}}), refused);
  EXPECT_EQ(h.ok("rename_workflow_cmd", json{{"slug", "wf"}, {"newName", std::string(50, 'x')}}), nullptr);
  EXPECT_EQ(stored().name, std::string(50, 'x'));

  // The folder exists but has no manifest. The command must answer that there is no such workflow
  // and must not create a manifest on the way.
  fs::create_directories(wfs / "empty");
  EXPECT_EQ(h.error("rename_workflow_cmd", json{{"slug", "empty"}, {"newName", "N"}}),
            (json{{"code", "workflow_not_found"}, {"slug", "empty"}}));
  EXPECT_FALSE(fs::exists(wfs / "empty" / "workflow.json"));
}

TEST_F(WorkflowCommands, SessionsGoToTheFirstRepositoryHoldingThem) {
  WorkflowManifest m = manifest("wf");
  // "API" and "api" differ only in case, so both claim the same sessions and the order in the
  // manifest has to decide.
  for (const char* dir : {"API", "api", "web"})
    m.repos.push_back(WorkflowRepoEntry{.name = dir, .main_repo_path = d / dir, .dir = dir, .branch = "b"});
  const fs::path wf = add(m);
  EXPECT_EQ(h.ok("list_workflow_sessions_cmd", R"({"slug":"wf"})"),
            (ordered_json{{"root", ordered_json::array()}, {"by_repo", ordered_json::object()}}));

  // A session below the workflow folder but in no repository folder, such as the one in docs,
  // belongs to the root group. Folders are matched without regard to case, so "WEB/x" goes to
  // "web". The session outside the workflow appears nowhere.
  session("in-root", wf, "2025-06-01T10:00:00Z");
  session("in-docs", wf / "docs", "2025-06-02T10:00:00Z");
  session("in-api", wf / "api" / "src", "2025-06-03T10:00:00Z");
  session("in-web", wf / "WEB" / "x", "2025-06-04T10:00:00Z");
  session("web-too", wf / "web", "2025-06-05T10:00:00Z");
  session("elsewhere", d / "other", "2025-06-06T10:00:00Z");
  const ordered_json answer = h.ok("list_workflow_sessions_cmd", R"({"slug":"wf"})");
  EXPECT_EQ(ids(answer["root"]), (std::vector<std::string>{"in-docs", "in-root"}));
  // Two keys, not three: API comes first in the manifest and takes the session, and "api", left
  // with none, gets no entry. Within a group the newest session comes first.
  ASSERT_EQ(answer["by_repo"].size(), 2u);
  EXPECT_EQ(answer["by_repo"].begin().key(), "API");
  EXPECT_EQ(ids(answer["by_repo"]["API"]), std::vector<std::string>{"in-api"});
  EXPECT_EQ(ids(answer["by_repo"]["web"]), (std::vector<std::string>{"web-too", "in-web"}));

  // Without repositories every session below the folder falls to the root group, and `by_repo` is
  // an empty object, not null.
  add(manifest("bare"));
  session("bare-1", wfs / "bare" / "x", "2025-06-01T10:00:00Z");
  const ordered_json bare = h.ok("list_workflow_sessions_cmd", R"({"slug":"bare"})");
  EXPECT_EQ(ids(bare["root"]), std::vector<std::string>{"bare-1"});
  EXPECT_EQ(bare["by_repo"], ordered_json::object());
  EXPECT_EQ(h.error("list_workflow_sessions_cmd", R"({"slug":"nope"})")["code"], "workflow_not_found");
}

}  // namespace
