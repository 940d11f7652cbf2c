/*
 * Checks that a NUL character inside a command argument is refused while the arguments are being
 * read, so that no command body acts on a text cut short at it. The first test walks the command
 * table, spoils one argument at a time and compares the whole error text. The second repeats the
 * check on real folders with the two commands that take a root and a relative path. The third
 * calls the reader directly, to fix which error wins when several could apply. The helpers supply
 * good values for the arguments read before the spoiled one.
 */
#include "desktop/host/args.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "core/state/storage.h"
#include "desktop/host/command_table.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Built from a count and a character, because converting the literal "\0" to a string would stop
// at its first character and give an empty string.
const std::string kNul(1, '\0');

// A value an argument of that type reads, for the arguments before the one a case spoils; null for
// the optional ones.
ordered_json sample(const app::ArgSpec& arg, const fs::path& folder) {
  // Tested before the type, so an optional argument needs no sample whatever type it has.
  if (arg.optional) return nullptr;
  switch (arg.type) {
    case app::ArgType::Text: return "x";
    case app::ArgType::Path: return folder.string();
    case app::ArgType::U64: return 1;
    case app::ArgType::Bool: return false;
    case app::ArgType::Texts: return ordered_json::array();
    case app::ArgType::Paths: return ordered_json::array();
    case app::ArgType::TextMap: return ordered_json::object();
    case app::ArgType::Value: break;
  }
  const std::string type(arg.type_name);
  // This test has to come before the named types: an object is a fit sample only where no reader
  // will take it apart.
  if (!app::find_value_reader(type)) return ordered_json::object();  // kept as it came
  if (type == "PullStrategy") return "merge";
  if (type == "SyncResolution") return "keep_base";
  if (type == "ApplyPlan")
    return {{"repo_path", folder.string()},     {"repo_name", "x"},
            {"branch_action", {{"mode", "create_new"}, {"branch", "b"}, {"base", "main"}}},
            {"fetch_first", false},             {"worktree_root", folder.string()},
            {"worktree_alias", "a"},            {"work_root", folder.string()}};
  if (type == "UpdateBranchPlan")
    return {{"worktree_path", folder.string()}, {"repo_name", "x"},   {"branch", "main"},
            {"upstream", "origin/main"},        {"strategy", "merge"}, {"dirty", "stash_and_pop"}};
  if (type == "WorktreeInfo")
    return {{"repo_name", "x"}, {"repo_path", folder.string()}, {"alias", "a"},     {"path", folder.string()},
            {"is_main", true},  {"branch", "main"},             {"upstream_inferred", false},
            {"ahead", 0},       {"behind", 0},                  {"dirty", {{"modified", 0}, {"staged", 0}, {"untracked", 0}}}};
  // Reached when a type that has a reader, but no sample above, stands before an argument that can
  // carry text. Add a sample here when such a type enters the table.
  ADD_FAILURE() << "no sample of " << type << " for the arguments after it";
  return ordered_json::object();
}

// One spoiled value and the text it must be refused with.
struct Spoiled {
  ordered_json value;
  std::string shown;  // "string \"...\"" or "map key \"...\"" as the refusal names it
};

// Gives three cases for a single text, one for a list and two for each kind of object, where keys
// are spoiled as well as values. Numbers and booleans give an empty list, so the caller's loop
// simply passes over them.
std::vector<Spoiled> spoiled(app::ArgType type) {
  switch (type) {
    case app::ArgType::Text:
    case app::ArgType::Path:
      return {{kNul, R"(string "\0")"}, {"repo/" + kNul, R"(string "repo/\0")"}, {"a" + kNul + "b", R"(string "a\0b")"}};
    case app::ArgType::Texts:
    case app::ArgType::Paths: return {{ordered_json::array({"fine", "x" + kNul}), R"(string "x\0")"}};
    case app::ArgType::TextMap:
      return {{{{"k", "v" + kNul}}, R"(string "v\0")"}, {{{"k" + kNul, "v"}}, R"(map key "k\0")"}};
    case app::ArgType::Value:
      // The first case hides the NUL in an object inside an array inside an object, which a check
      // of the top level alone would miss.
      return {{{{"deep", ordered_json::array({{{"x", kNul}}})}}, R"(string "\0")"},
              {{{"k" + kNul, nullptr}}, R"(map key "k\0")"}};
    case app::ArgType::U64:
    case app::ArgType::Bool: break;
  }
  return {};
}

// Every argument that can carry text, of every command: a NUL anywhere in it is refused with the
// argument error before the body runs, so nothing is touched.
TEST(NulArguments, EveryTextArgumentOfEveryCommandIsRefused) {
  test::TempDir dir;
  const fs::path folder = dir / "sample";
  fs::create_directories(folder / "repo");
  test::write_file(folder / "repo" / "f.txt", "keep");
  test::CommandHarness h;
  std::set<std::string> covered;
  std::size_t cases = 0;
  for (const app::CommandSpec& command : app::all_commands()) {
    // The Bare rows of the table have no arguments, so skipping them loses no case.
    if (command.mode == app::Mode::Bare) continue;
    for (std::size_t k = 0; k < command.args.size(); ++k) {
      const app::ArgSpec& spec = command.args[k];
      for (const Spoiled& bad : spoiled(spec.type)) {
        ordered_json args = ordered_json::object();
        // Reading stops at the first bad argument, so those before position k must be good or the
        // error would name one of them. Those after k are left out, which also shows that the
        // refusal comes before they are missed.
        for (std::size_t i = 0; i < k; ++i) args[std::string(command.args[i].key)] = sample(command.args[i], folder);
        args[std::string(spec.key)] = bad.value;
        const std::string expected = "invalid args `" + std::string(spec.key) + "` for command `" +
                                     std::string(command.name) + "`: invalid value: " + bad.shown +
                                     ", expected a string without NUL characters";
        auto reply = h.call(command.name, args.dump());
        EXPECT_FALSE(reply.ok) << command.name << " " << args.dump();
        // The reply holds the error as a JSON string, so the expected text is dumped too. The
        // shown "\0" has its quotes and backslash escaped once more by that.
        EXPECT_EQ(reply.json, nlohmann::json(expected).dump()) << args.dump();
        covered.insert(std::string(command.name) + "." + std::string(spec.key));
        ++cases;
      }
    }
  }
  // Guards against a loop that passes because it skipped something: these names cover single
  // texts, paths, lists, maps and structured values.
  for (const char* key : {"delete_path.root", "delete_path.rel", "create_directory.root", "create_directory.rel",
                          "read_text_file.path", "write_text_file.path", "write_text_file.content",
                          "start_remove_worktree_task.dest", "delete_sessions.paths", "start_repo_clean_task.selected",
                          "start_create_worktree_task.plan", "load_configurator_options.values",
                          "preview_tortoisegit_settings.source"})
    EXPECT_TRUE(covered.contains(key)) << key;
  EXPECT_GT(cases, 300u);
  // Waiting first means that a task started by mistake has finished its work before the file is
  // checked.
  h.wait_for_tasks();
  EXPECT_TRUE(h.ok("list_tasks").empty()) << "a refused call started a task";
  EXPECT_EQ(test::read_file(folder / "repo" / "f.txt"), "keep");
}

// Makes `folder` the current folder for the scope.
class ScopedCurrentFolder {
 public:
  // The old folder is saved in the initializer list, before the body changes it. The current
  // folder belongs to the whole process, so scopes must nest.
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(old_); }
  // A copy would restore the folder a second time, at the end of its own life.
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  fs::path old_;
};

// The system calls stop at the NUL: "<root>/\0" would be the root, "\0" the current folder and
// "<root>/repo/\0" the repository. The root is the work root, so only the NUL stands in the way.
TEST(NulArguments, DeletePathLeavesTheRootAndTheCurrentFolder) {
  test::TempDir dir;
  const fs::path work = dir / "work";
  const fs::path here = dir / "here";
  test::write_file(work / "repo" / "f.txt", "keep");
  test::write_file(here / "x" / "g.txt", "keep");
  // Points the variable into the temporary folder before state_path() is asked and the harness is
  // built, keeping the order of setup that the test relies on.
  test::ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
  fs::create_directories(dir / "local" / "KorvaneManager");
  auto st = state::default_app_state();
  st.root = work;
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  // Declared after dir, so it is destroyed earlier and the process has left the folder before the
  // temporary tree goes.
  ScopedCurrentFolder cwd(here);
  test::CommandHarness h;
  // The NUL stands at the start, middle or end of rel, in root, or in both. A root of "\0" with
  // rel "x" would mean x in the current folder, which is why here/x holds a file to lose.
  const ordered_json calls[] = {
      {{"root", work.string()}, {"rel", kNul}},
      {{"root", work.string()}, {"rel", "repo/" + kNul}},
      {{"root", work.string()}, {"rel", "repo" + kNul + "/f.txt"}},
      {{"root", kNul}, {"rel", "x"}},
      {{"root", kNul}, {"rel", kNul}},
      {{"root", (work / "repo").string() + kNul}, {"rel", "f.txt"}},
  };
  for (const ordered_json& args : calls) {
    for (const char* command : {"delete_path", "create_directory"}) {
      auto reply = h.call(command, args.dump());
      EXPECT_FALSE(reply.ok) << command << " " << args.dump();
      EXPECT_NE(reply.json.find("expected a string without NUL characters"), std::string::npos) << reply.json;
    }
  }
  EXPECT_EQ(test::read_file(work / "repo" / "f.txt"), "keep");
  EXPECT_EQ(test::read_file(here / "x" / "g.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(here));
  // Without the NUL the same call goes through.
  EXPECT_EQ(h.ok("delete_path", ordered_json{{"root", work.string()}, {"rel", "repo/f.txt"}}.dump()), nullptr);
  // Proves that the refusals above came from the NUL and not from a root or file the command could
  // not use.
  EXPECT_FALSE(fs::exists(work / "repo" / "f.txt"));
}

TEST(ReadArgs, ANulIsRefusedBeforeTheTypeAndOtherFailuresKeepTheirText) {
  // One required number and one optional path are enough to show the order of the checks and that
  // being optional does not excuse a bad value.
  constexpr app::ArgSpec specs[] = {{"n", app::ArgType::U64, false}, {"p", app::ArgType::Path, true}};
  // The parsed node lives only inside this lambda, so the checks below use a result that has
  // outlived it.
  auto read = [&](std::string_view text) {
    auto node = json_strict::parse(text);
    EXPECT_TRUE(node) << text;
    return app::read_args("cmd", specs, app::ArgSource{&*node});
  };
  // The raw string passes the six characters of the escape on to the JSON parser, which turns them
  // into a real NUL. The argument wants a number, yet the NUL is reported; the plain "1" below
  // gets the type error.
  auto r = read(R"({"n":"\u0000"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(invalid args `n` for command `cmd`: invalid value: string "\0", expected a string without NUL characters)");
  r = read(R"({"n":"1"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(invalid args `n` for command `cmd`: invalid type: string "1", expected u64)");
  r = read(R"({"n":1,"p":"/a\u0000b"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(invalid args `p` for command `cmd`: invalid value: string "/a\0b", expected a string without NUL characters)");
  r = read(R"({"n":1,"p":"/a\u0001b"})");  // other control characters are names like any other
  ASSERT_TRUE(r) << r.error();
  // The literal is split because "\x01b" would be read as the single character 0x1b.
  EXPECT_EQ(r->path("p"), fs::path("/a\x01" "b"));
  r = read(R"({"n":1,"ignored\u0000":"\u0000"})");  // keys the command does not read are not looked at
  EXPECT_TRUE(r) << r.error();
}

}  // namespace
