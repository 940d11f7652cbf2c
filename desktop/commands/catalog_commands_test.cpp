// The catalogue's commands through the real command table: clone and import tasks against real
// repositories, registration in a temporary data folder, discovery and the bootstrap list.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/files/whole_file.h"
#include "core/state/storage.h"
#include "desktop/commands/repo_registration.h"
#include "desktop/host/app.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/task_json.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/zip_writer.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using test::repo_entry;

// A fresh data folder with a work root, and the host with its shared objects.
class Catalog {
 public:
  Catalog()
      : data_("LOCALAPPDATA", (dir_ / "data").c_str()),
        work_(dir_ / "work") {
    fs::create_directories(dir_ / "data");
    state::AppState s;
    s.root = work_;
    save(s);
  }
  ~Catalog() { host_.app().runtime().join(); }

  const test::TempDir& dir() const { return dir_; }
  const fs::path& work() const { return work_; }
  fs::path state_file() const { return dir_ / "data" / "KorvaneManager" / "state.yaml"; }
  state::AppState load() const { return *state::read_state_file(state_file()); }
  void save(const state::AppState& s) const { ASSERT_TRUE(state::write_state_file(state_file(), s)); }
  void add_repo(const std::string& name, const fs::path& path) const {
    state::AppState s = load();
    s.repos.push_back(repo_entry(name, path));
    save(s);
  }

  // The answer of a command: {"ok": ...} or {"error": ...}.
  json call(const std::string& name, const json& args) {
    app::Reply reply = host_.call(name, args);
    return json{{reply.ok ? "ok" : "error", json::parse(reply.json)}};
  }

  // Starts a task and answers its id.
  std::uint64_t start(const std::string& name, const json& args) {
    json r = call(name, args);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"]["id"].get<std::uint64_t>() : 0;
  }

  tasks::TaskManager& tasks() { return *host_.tasks(); }
  tasks::TaskInfo info(std::uint64_t id) { return *tasks().snapshot(id); }

  tasks::TaskInfo wait(std::uint64_t id) {
    for (int i = 0; i < 3000; ++i) {
      auto snap = tasks().snapshot(id);
      if (snap && !tasks::is_active(snap->status)) return *snap;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << id << " did not end";
    return info(id);
  }
  void wait_running_child(std::uint64_t id) {
    for (int i = 0; i < 1000 && tasks().active_child_pids().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(tasks().active_child_pids().empty()) << "task " << id << " started no child";
  }

 private:
  test::TempDir dir_;
  test::ScopedEnv data_;
  fs::path work_;
  test::CommandHarness host_;
};

std::string code_of(const tasks::TaskInfo& t) { return t.error ? std::string(t.error->code()) : std::string(); }

json error_value(const tasks::TaskInfo& t) {
  return t.error ? *errors::core_error_to_value(*t.error) : json();
}

// A stub git first on PATH: "config" succeeds, anything else runs `body` (sh) with the clone's
// arguments ($4 the URL, $5 the folder).
struct StubGit : test::ScriptedGit {
  StubGit(const fs::path& dir, const std::string& body)
      : test::ScriptedGit(dir / "stub-bin", "[ \"$1\" = config ] && exit 0\n" + body) {}
};

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(CloneTask, ClonesABareRepositoryAndRegistersIt) {
  Catalog c;
  test::RemoteRepos remote(c.dir() / "remote");
  for (const auto& [url, name] : std::vector<std::pair<std::string, std::string>>{
           {"file://" + remote.origin().string(), "by-url"}, {remote.origin().string(), "by-path"}}) {
    const std::uint64_t revision = c.load().revision;
    const auto id = c.start("start_clone_repo_task", {{"url", url}, {"name", name}});
    const auto done = c.wait(id);
    ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << error_value(done).dump();
    const fs::path dest = c.work() / "repos" / name;
    EXPECT_EQ(*done.outcome, (json{{"name", name}, {"repo_path", dest.string()}}));
    EXPECT_TRUE(fs::exists(dest / ".git"));
    const auto s = c.load();
    ASSERT_FALSE(s.repos.empty());
    EXPECT_EQ(s.repos.back().name, name);
    EXPECT_EQ(s.repos.back().path, dest);
    EXPECT_EQ(s.revision, revision + 1);
  }
  // The kind carries the URL as sent and the folder name derived from it.
  const auto id = c.start("start_clone_repo_task", {{"url", remote.origin().string() + "/"}, {"parentDir", (c.dir() / "other").string()}});
  const auto done = c.wait(id);
  EXPECT_EQ(code_of(done), "repo_already_managed");
  const auto* kind = std::get_if<tasks::kind::CloneRepo>(&done.kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->name, "origin");
  EXPECT_TRUE(done.cancellable);
}

TEST(CloneTask, CommandRefusals) {
  Catalog c;
  const std::vector<std::pair<json, json>> cases = {
      {{{"url", "https://example.invalid/owner/.git"}},
       {{"code", "invalid_repo_url"}, {"url", "https://example.invalid/owner/.git"}}},
      {{{"url", "///"}}, {{"code", "invalid_repo_url"}, {"url", "///"}}},
      // an option for git, even with a valid folder name chosen
      {{{"url", "--upload-pack=touch /tmp/x"}, {"name", "x"}},
       {{"code", "invalid_repo_url"}, {"url", "--upload-pack=touch /tmp/x"}}},
      {{{"url", "-c"}}, {{"code", "invalid_repo_url"}, {"url", "-c"}}},
      {{{"url", "https://me:s3cret@example.invalid/o/.git"}},
       {{"code", "invalid_repo_url"}, {"url", "https://[REDACTED:userinfo]@example.invalid/o/.git"}}},
      {{{"url", "https://example.invalid/o/.git?token=abc&access_token=x1"}},
       {{"code", "invalid_repo_url"}, {"url", "https://example.invalid/o/.git?token=[REDACTED:query]&access_token=[REDACTED:query]"}}},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(c.call("start_clone_repo_task", args), (json{{"error", error}})) << args;
  auto named = c.call("start_clone_repo_task", {{"url", "https://example.invalid/r.git"}, {"name", "bad "}});
  EXPECT_EQ(named["error"]["code"], "invalid_folder_name");

  c.save(state::AppState{});  // no work root
  EXPECT_EQ(c.call("start_clone_repo_task", {{"url", "https://example.invalid/r.git"}}),
            (json{{"error", {{"code", "io"}, {"context", "clonar repo"}, {"cause", "work root no configurado"}}}}));
  EXPECT_TRUE(c.tasks().list().empty());
}

TEST(CloneTask, ConflictsWithRegisteredRepositories) {
  Catalog c;
  test::RemoteRepos remote(c.dir() / "remote");
  c.add_repo("app", remote.clone());

  // The name in another letter case, registered at another folder.
  auto done = c.wait(c.start("start_clone_repo_task", {{"url", "https://example.invalid/x/App.git"}}));
  EXPECT_EQ(error_value(done), (json{{"code", "repo_name_taken"}, {"name", "App"}, {"existing_path", remote.clone().string()}}));
  EXPECT_FALSE(fs::exists(c.work() / "repos" / "App"));

  // The same remote under another name.
  done = c.wait(c.start("start_clone_repo_task", {{"url", remote.origin().string() + "/"}, {"name", "again"}}));
  EXPECT_EQ(error_value(done),
            (json{{"code", "repo_already_managed"}, {"existing_name", "app"}, {"existing_path", remote.clone().string()}}));
  EXPECT_FALSE(fs::exists(c.work() / "repos" / "again"));
  EXPECT_EQ(c.load().repos.size(), 1u);
}

TEST(CloneTask, ExistingCloneOfTheSameRemoteIsAdoptedWithoutGit) {
  Catalog c;
  test::RemoteRepos remote(c.dir() / "remote");
  const fs::path dest = c.work() / "repos" / "adopted";
  fs::create_directories(dest.parent_path());
  test::git(c.dir().path(), {"clone", "-q", remote.origin().string(), dest.string()});
  const fs::path ran = c.dir() / "git-ran";
  StubGit stub(c.dir().path(), "touch '" + ran.string() + "'\nexit 1\n");

  // Reached through another spelling of the same remote.
  auto done = c.wait(c.start("start_clone_repo_task", {{"url", remote.origin().string() + "/"}, {"name", "adopted"}}));
  ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << error_value(done).dump();
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(c.load().repos.back().path, dest);

  // Registered already: the entry is answered and nothing is written.
  const auto revision = c.load().revision;
  done = c.wait(c.start("start_clone_repo_task", {{"url", remote.origin().string()}, {"name", "adopted"}}));
  ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << error_value(done).dump();
  EXPECT_EQ(c.load().revision, revision);

  // An existing folder of something else stays as it was (another remote: the registration check,
  // which runs first, passes).
  fs::create_directories(c.work() / "repos" / "empty");
  done = c.wait(c.start("start_clone_repo_task", {{"url", "https://example.invalid/other.git"}, {"name", "empty"}}));
  EXPECT_EQ(code_of(done), "dest_exists");
  EXPECT_TRUE(fs::is_directory(c.work() / "repos" / "empty"));
}

TEST(CloneTask, ProgressRedrawsKeepOnlyTheLastLine) {
  Catalog c;
  StubGit stub(c.dir().path(),
               "printf 'Cloning into x...\\nReceiving objects:  10%% (1/10)\\rReceiving objects:  50%% (5/10)\\r"
               "Receiving objects: 100%% (10/10), done.\\r\\n' >&2\nmkdir -p \"$5\"\n");
  const auto id = c.start("start_clone_repo_task", {{"url", "https://example.invalid/o/p.git"}});
  const auto done = c.wait(id);
  ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << error_value(done).dump();
  EXPECT_EQ(done.last_seq, 4u);  // every line was sent
  const auto page = c.tasks().events_after(id, 0);
  ASSERT_EQ(page.events.size(), 2u);  // the first event, and the last of the replaced ones
  // Keys in ascending byte order, as the window receives them.
  std::string text;
  ASSERT_TRUE(tasks::write_event_page(text, page));
  const std::string task = R"({"task_id":)" + std::to_string(id);
  EXPECT_EQ(text, R"({"events":[)" + task + R"(,"seq":1,"payload":{"line":"Cloning into x...","type":"progress"}},)" +
                      task + R"(,"seq":4,"payload":{"line":"Receiving objects: 100% (10/10), done.","type":"progress"}}],)"
                      R"("dropped_events":0})");
}

TEST(CloneTask, FailedCloneIsRedactedAndLeavesNoFolder) {
  Catalog c;
  StubGit stub(c.dir().path(), "mkdir -p \"$5\"; echo \"fatal: unable to access '$4': denied\" >&2; exit 128\n");
  const auto done = c.wait(c.start("start_clone_repo_task", {{"url", "https://me:s3cret@example.invalid/o/r.git"}}));
  const std::string shown = "https://[REDACTED:userinfo]@example.invalid/o/r.git";
  EXPECT_EQ(error_value(done), (json{{"code", "git_failed"},
                                     {"command", "clone " + shown},
                                     {"stderr", "fatal: unable to access '" + shown + "': denied"}}));
  EXPECT_EQ(std::get<tasks::kind::CloneRepo>(done.kind).url, shown);
  EXPECT_FALSE(fs::exists(c.work() / "repos" / "r"));
}

// A token given as the URL's user part, and credentials of the common shapes in git's output, reach
// neither the task's events, nor its error, nor the log.
TEST(CloneTask, SecretsInTheUrlAndInGitsOutputAreMaskedEverywhere) {
  const std::string token = "ghp_Zx81kQ0pLm3NvB7cR2tY5uW9aS4dF6gH1jK0";
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"remote: Invalid credentials " + token, "remote: Invalid credentials [REDACTED:github-token]"},
      {"remote: glpat-AbCdEfGhIj0123456789 has expired", "remote: [REDACTED:gitlab-token] has expired"},
      {"hint: password=hunter2 in ~/.netrc", "hint: password=[REDACTED:secret] in ~/.netrc"},
      {"hint: key AKIAIOSFODNN7EXAMPLE", "hint: key [REDACTED:aws-access-key]"},
  };
  std::string script = "mkdir -p \"$5\"\n";
  for (const auto& [raw, masked] : lines) script += "printf '%s\\n' '" + raw + "' >&2\n";
  script += "echo \"fatal: unable to access '$4': denied\" >&2; exit 128\n";
  const std::string shown = "https://[REDACTED:userinfo]@example.invalid/o/r.git";
  for (const std::string& url : {"https://" + token + "@example.invalid/o/r.git",
                                 "https://me:" + token + "@example.invalid/o/r.git"}) {
    Catalog c;
    StubGit stub(c.dir().path(), script);
    test::LogCapture log;
    const auto id = c.start("start_clone_repo_task", {{"url", url}, {"name", "r"}});
    const auto done = c.wait(id);
    std::string stderr_tail;
    for (const auto& [raw, masked] : lines) stderr_tail += masked + "\n";
    stderr_tail += "fatal: unable to access '" + shown + "': denied";
    EXPECT_EQ(error_value(done), (json{{"code", "git_failed"}, {"command", "clone " + shown}, {"stderr", stderr_tail}}))
        << url;
    EXPECT_EQ(std::get<tasks::kind::CloneRepo>(done.kind).url, shown);
    const auto page = c.tasks().events_after(id, 0);
    ASSERT_FALSE(page.events.empty());
    EXPECT_EQ(page.events[0].payload->dump(), nlohmann::ordered_json({{"type", "progress"}, {"line", lines[0].second}}).dump());
    std::string logged;
    for (int i = 0; i < 500 && logged.find("task failed") == std::string::npos; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      logged.clear();
      for (const std::string& line : log.lines()) logged += line;
    }
    ASSERT_NE(logged.find("task failed"), std::string::npos) << logged;
    for (const std::string& secret : {token, std::string("glpat-AbCdEfGhIj"), std::string("hunter2"),
                                      std::string("AKIAIOSFODNN7EXAMPLE")}) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
      for (const auto& event : page.events) EXPECT_EQ(event.payload->dump().find(secret), std::string::npos) << secret;
    }
  }
}

TEST(CloneTask, SecondCloneIntoTheSameFolderIsBusyAndCancelLeavesNothing) {
  Catalog c;
  const fs::path pid_file = c.dir() / "sleep.pid";
  StubGit stub(c.dir().path(), "mkdir -p \"$5\"; echo data > \"$5/partial\"\nsleep 30 & echo $! > '" + pid_file.string() +
                            "'\nprintf 'Receiving objects:  1%%\\r' >&2\nwait\n");
  const auto first = c.start("start_clone_repo_task", {{"url", "https://example.invalid/o/slow.git"}});
  c.wait_running_child(first);
  const std::uint32_t git_pid = c.tasks().active_child_pids().front();

  const auto second = c.wait(c.start("start_clone_repo_task", {{"url", "https://example.invalid/other/slow"}}));
  EXPECT_EQ(error_value(second),
            (json{{"code", "repo_destination_busy"}, {"path", (c.work() / "repos" / "slow").string()}}));
  EXPECT_EQ(c.info(first).status, tasks::TaskStatus::Running);

  for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(c.call("cancel_task", {{"taskId", first}}), (json{{"ok", nullptr}}));
  const auto done = c.wait(first);
  EXPECT_EQ(done.status, tasks::TaskStatus::Cancelled);
  EXPECT_FALSE(done.error.has_value());
  EXPECT_FALSE(fs::exists(c.work() / "repos" / "slow"));
  EXPECT_FALSE(alive(static_cast<pid_t>(git_pid)));
  const pid_t sleeper = std::atoi(test::read_file(pid_file).c_str());
  for (int i = 0; i < 100 && alive(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(sleeper));
  EXPECT_TRUE(c.load().repos.empty());

  // The reservation ended with the task.
  StubGit quick(c.dir() / "quick", "mkdir -p \"$5\"\n");
  EXPECT_EQ(c.wait(c.start("start_clone_repo_task", {{"url", "https://example.invalid/o/slow.git"}})).status,
            tasks::TaskStatus::Completed);
}

// ---- import ----

// A zip of a fresh repository under a top folder `top` (empty: at the top of the archive).
fs::path repo_zip(const test::TempDir& dir, const std::string& archive_name, const std::string& top) {
  const fs::path src = dir / ("src-" + archive_name);
  fs::create_directories(src);
  test::git(src, {"init", "-q"});
  test::write_file(src / "README.md", "hello\n");
  test::write_file(src / ".git/hooks/post-checkout", "#!/bin/sh\necho owned\n");
  test::git(src, {"add", "."});
  test::git(src, {"commit", "-q", "-m", "c"});
  const fs::path zip = dir / archive_name;
  test::write_zip(zip, test::tree_entries(src, top.empty() ? "" : top + "/"));
  return zip;
}

TEST(ImportTask, OneTopFolderImportsUnderTheArchiveStem) {
  Catalog c;
  const fs::path zip = repo_zip(c.dir(), "my-repo.zip", "inner");
  const auto id = c.start("start_import_repo_zip_task", {{"zipPath", zip.string()}});
  EXPECT_FALSE(c.info(id).cancellable);
  const auto done = c.wait(id);
  ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << error_value(done).dump();
  const fs::path dest = c.work() / "repos" / "my-repo";
  EXPECT_EQ(*done.outcome, (json{{"repo_path", dest.string()},
                                 {"disabled", {{"hooks", json::array({"post-checkout"})}, {"config", json::array()}}}}));
  EXPECT_EQ(test::read_file(dest / "README.md"), "hello\n");
  EXPECT_FALSE(fs::exists(dest / ".git/hooks/post-checkout"));
  EXPECT_EQ(std::get<tasks::kind::ImportRepoZip>(done.kind).zip_name, "my-repo.zip");
  EXPECT_EQ(c.load().repos.back().name, "my-repo");
  for (const auto& e : fs::directory_iterator(c.work() / "repos"))
    EXPECT_EQ(e.path().filename(), "my-repo") << "left behind: " << e.path();

  // The same archive again: the folder is there now.
  EXPECT_EQ(code_of(c.wait(c.start("start_import_repo_zip_task", {{"zipPath", zip.string()}}))), "dest_exists");
}

TEST(ImportTask, RefusalsLeaveNothingBehind) {
  Catalog c;
  const fs::path escape = c.dir() / "escape.zip";
  test::write_zip(escape, {{"../x", "x"}});
  const fs::path inside = c.dir() / "inside.zip";
  test::write_zip(inside, {{"a/", ""}, {"a/file", "x"}, {"a/../b", "b"}});
  for (const auto& [zip, cause] : std::vector<std::pair<fs::path, std::string>>{
           {escape, "entrada con ruta insegura: ../x"}, {inside, "entrada escapa del destino: a/../b"}}) {
    const auto done = c.wait(c.start("start_import_repo_zip_task", {{"zipPath", zip.string()}}));
    EXPECT_EQ(error_value(done), (json{{"code", "import_zip_invalid"}, {"path", zip.string()}, {"cause", cause}}));
    EXPECT_TRUE(fs::is_empty(c.work() / "repos")) << zip;
  }

  // A registered name elsewhere refuses before anything is extracted.
  c.add_repo("My-Repo", c.dir() / "elsewhere");
  const fs::path zip = repo_zip(c.dir(), "my-repo.zip", "");
  EXPECT_EQ(code_of(c.wait(c.start("start_import_repo_zip_task", {{"zipPath", zip.string()}}))), "repo_name_taken");
  EXPECT_TRUE(fs::is_empty(c.work() / "repos"));

  // Names the archive cannot give.
  EXPECT_EQ(c.call("start_import_repo_zip_task", {{"zipPath", (c.dir() / "con.zip").string()}}),
            (json{{"error", {{"code", "invalid_repo_url"}, {"url", (c.dir() / "con.zip").string()}}}}));
  c.save(state::AppState{});
  EXPECT_EQ(c.call("start_import_repo_zip_task", {{"zipPath", zip.string()}}),
            (json{{"error", {{"code", "io"}, {"context", "importar repo"}, {"cause", "work root no configurado"}}}}));
}

// ---- registration ----

TEST(Registration, ChecksByNameIdentityAndDestination) {
  test::TempDir dir;
  test::RemoteRepos remote(dir / "remote");
  const fs::path second = dir / "second";
  test::git(dir.path(), {"clone", "-q", remote.origin().string(), second.string()});
  std::vector<state::RepoEntry> repos = {repo_entry("app", remote.clone()), repo_entry("twin", second)};
  fs::create_directory_symlink(remote.clone(), dir / "via-link");

  // Another spelling of a registered folder answers its entry, whatever name was asked for.
  auto same = app::check_repo_registration(repos, "renamed", dir / "via-link", remote.origin().string());
  ASSERT_TRUE(same) << errors::debug_core_error(same.error());
  ASSERT_TRUE(same->has_value());
  EXPECT_EQ((*same)->name, "app");

  auto taken = app::check_repo_registration(repos, "APP", dir / "new", std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), errors::CoreError(errors::RepoNameTaken{.name = "APP", .existing_path = remote.clone()}));

  // Two registered clones of one remote: the first listed is reported.
  auto managed = app::check_repo_registration(repos, "new", dir / "new", remote.origin().string() + "/");
  ASSERT_FALSE(managed);
  EXPECT_EQ(managed.error(),
            errors::CoreError(errors::RepoAlreadyManaged{.existing_name = "app", .existing_path = remote.clone()}));

  auto fresh = app::check_repo_registration(repos, "new", dir / "new", "https://example.invalid/new.git");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->has_value());
}

TEST(Registration, ConflictRemovesOnlyWhatTheTaskFilled) {
  Catalog c;
  test::RemoteRepos remote(c.dir() / "remote");
  c.add_repo("app", remote.clone());
  for (bool cleanup : {false, true}) {
    const fs::path dest = c.dir() / ("copy-" + std::to_string(cleanup));
    test::git(c.dir().path(), {"clone", "-q", remote.origin().string(), dest.string()});
    auto r = app::register_cloned_repo(c.state_file(), "copy", dest, cleanup);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "repo_already_managed");
    EXPECT_EQ(fs::exists(dest), !cleanup);
  }

  // A settings file that cannot be written: the folder stays, unregistered.
  const fs::path dest = c.dir() / "plain";
  fs::create_directories(dest);
  files::set_write_fault_for_tests(files::WriteStep::Rename);
  auto r = app::register_cloned_repo(c.state_file(), "plain", dest, true);
  files::set_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(c.load().repos.size(), 1u);
}

// ---- discovery and the bootstrap list ----

TEST(ScanRepos, MarksRepositoriesByOriginIdentity) {
  Catalog c;
  test::RemoteRepos remote(c.dir() / "remote");
  c.add_repo("registered", remote.clone());
  const fs::path scan = c.dir() / "scan";
  fs::create_directories(scan);
  test::git(scan, {"clone", "-q", remote.origin().string(), "Second"});
  fs::create_directories(scan / "alone");
  test::git(scan / "alone", {"init", "-q"});

  EXPECT_EQ(c.call("scan_repos_cmd", {{"scanRoot", scan.string()}}),
            (json{{"ok",
                   {{{"name", "Second"}, {"path", (scan / "Second").string()}, {"managed_as", "registered"}},
                    {{"name", "alone"}, {"path", (scan / "alone").string()}, {"managed_as", nullptr}}}}}));
  EXPECT_EQ(c.call("scan_repos_cmd", {{"scanRoot", (c.dir() / "missing").string()}}), (json{{"ok", json::array()}}));
}

TEST(BootstrapRepos, AnswersTheStoredList) {
  Catalog c;
  json r = c.call("get_bootstrap_repos", json::object());
  ASSERT_TRUE(r["ok"].is_array()) << r.dump();
  ASSERT_FALSE(r["ok"].empty());
  for (const auto& e : r["ok"]) {
    EXPECT_TRUE(e["name"].is_string());
    EXPECT_NE(e["url"].get<std::string>().find("example.invalid"), std::string::npos);
    EXPECT_TRUE(e["optional"].is_boolean());
  }
}

}  // namespace
