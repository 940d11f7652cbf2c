// Reading and writing a settings file with 300 repositories, beside `yq`, the YAML tool a user
// would otherwise run over the same file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "core/state/storage.h"
#include "core/state/yaml_doc.h"
#include "core/state/yaml_read.h"
#include "core/state/yaml_write.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// rich: every repository with five styled worktrees, two commands, clean rules and a badge;
// plain: a name, a folder, favourites and one template, the rest at defaults.
state::AppState fixture(bool rich) {
  state::AppState s;
  s.revision = 1234;
  s.root = "C:/Users/dev/work";
  for (int i = 0; i < 300; ++i) {
    state::RepoEntry r;
    r.name = "repo-" + std::to_string(i);
    r.path = "C:/Users/dev/work/repos/" + r.name;
    r.base_branch_favorites = {"main", "develop", "release/2024." + std::to_string(i % 12)};
    if (!rich) {
      r.worktree_alias_templates = {{"feat-{name}", std::nullopt}};
      s.repos.push_back(std::move(r));
      continue;
    }
    r.worktree_alias_templates = {{"feat-{name}", "#3b82f6"}, {"fix-{name}", std::nullopt}};
    for (int w = 0; w < 5; ++w) {
      const std::string alias = r.name + "-wt" + std::to_string(w);
      r.worktree_order.push_back(alias);
      r.worktree_appearance.insert_or_assign(
          alias, state::WorktreeAppearance{"Work item " + std::to_string(w), "#10b981",
                                           w % 2 ? std::optional<std::string>("https://example.com/pr/" + std::to_string(w))
                                                 : std::nullopt});
    }
    r.commands = {{"build", "Build", "dotnet build", state::CommandCategory::General},
                  {"test", "Test", "dotnet test --no-build\nWrite-Host done", state::CommandCategory::Debug}};
    r.hidden_builtins = {"open-sln"};
    r.custom_excludes = {"*.log", "/tmp/"};
    r.clean_rules = {{"bin", "obj"}, {".env"}};
    r.appearance = {"R" + std::to_string(i % 10), "#f59e0b", "#000000", "solid"};
    r.previous_paths = {"C:/old/" + r.name};
    s.repos.push_back(std::move(r));
    s.recent.insert_or_assign("repo-" + std::to_string(i), state::RepoRecent{"feat-{name}", "main"});
  }
  s.configurators.remembered_inputs["git-identity"].insert_or_assign("user_name", "Dev");
  s.workflows.order = {"wf-a", "wf-b"};
  s.repo_modes.modes = {{"front", "Front", {"repo-1", "repo-2"}}};
  return s;
}

const std::string& fixture_yaml(bool rich) {
  static const std::string texts[2] = {*state::app_state_to_yaml(fixture(false)),
                                       *state::app_state_to_yaml(fixture(true))};
  return texts[rich];
}

// The run's own folder under TMPDIR, removed with everything in it when the run ends.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "korvane-state-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    // Only the folder made above, never a link put in its place.
    std::error_code ec;
    if (fs::symlink_status(path_, ec).type() == fs::file_type::directory) fs::remove_all(path_, ec);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path();
}

fs::path fixture_file(bool rich) {
  const fs::path p = bench_dir() / (rich ? "rich" : "plain") / "state.yaml";
  if (!fs::exists(p)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << fixture_yaml(rich);
  }
  return p;
}

void label(benchmark::State& st) { st.SetLabel(st.range(0) ? "300 rich repos" : "300 plain repos"); }

void BM_StateParse(benchmark::State& st) {
  label(st);
  const std::string& text = fixture_yaml(st.range(0));
  for (auto _ : st) {
    auto s = state::parse_state_yaml("state.yaml", text);
    if (!s) st.SkipWithError("parse failed");
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
  st.counters["file_kib"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_StateParse)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// The same text through libyaml and the general tree, as any file outside the writer's layout is
// read: the peer of the parse above.
void BM_StateParseThroughLibyaml(benchmark::State& st) {
  label(st);
  const std::string& text = fixture_yaml(st.range(0));
  for (auto _ : st) {
    auto doc = state::yaml_doc::parse(text);
    if (!doc) st.SkipWithError("parse failed");
    auto s = state::deapp_state_to_yaml(doc->root(), state::ReadLimits::for_document(*doc));
    if (!s) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StateParseThroughLibyaml)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// The tree alone, without the record: the writer's layout reader beside libyaml's.
void BM_StateTree(benchmark::State& st) {
  const bool own = st.range(0) == 1;
  st.SetLabel(own ? "writer's layout, 300 rich repos" : "libyaml, 300 rich repos");
  const std::string& text = fixture_yaml(true);
  for (auto _ : st) {
    if (own) {
      auto doc = state::yaml_doc::parse_writer_layout(text);
      if (!doc) st.SkipWithError("outside the layout");
      benchmark::DoNotOptimize(doc);
    } else {
      auto doc = state::yaml_doc::parse(text);
      benchmark::DoNotOptimize(doc);
    }
  }
}
BENCHMARK(BM_StateTree)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_StateSerialize(benchmark::State& st) {
  label(st);
  const state::AppState s = fixture(st.range(0));
  for (auto _ : st) {
    auto text = state::app_state_to_yaml(s);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StateSerialize)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_StateReadFile(benchmark::State& st) {
  label(st);
  const fs::path p = fixture_file(st.range(0));
  for (auto _ : st) {
    auto s = state::read_state_file(p);
    if (!s) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StateReadFile)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// The whole save: backup check and copy, temporary file, flush to disk, rename, folder sync.
void BM_StateWriteFile(benchmark::State& st) {
  label(st);
  const state::AppState s = fixture(st.range(0));
  const fs::path p = bench_dir() / (st.range(0) ? "write-rich" : "write-plain") / "state.yaml";
  for (auto _ : st)
    if (!state::write_state_file(p, s)) st.SkipWithError("write failed");
}
BENCHMARK(BM_StateWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(0)->Arg(1);

// Runs a program with its output thrown away; answers its exit code, -1 when it could not run.
int run_quiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_tool(benchmark::State& st, const std::vector<std::string>& argv) {
  label(st);
  for (auto _ : st)
    if (run_quiet(argv) != 0) {
      st.SkipWithError("yq is not available");
      break;
    }
}

// yq reads the file and prints it as JSON.
void BM_YqParse(benchmark::State& st) { run_tool(st, {"yq", ".", fixture_file(st.range(0)).string()}); }
BENCHMARK(BM_YqParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Arg(0)->Arg(1);

// yq reads the file and writes it back as YAML.
void BM_YqRoundTrip(benchmark::State& st) { run_tool(st, {"yq", "-y", ".", fixture_file(st.range(0)).string()}); }
BENCHMARK(BM_YqRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Arg(0)->Arg(1);

}  // namespace
