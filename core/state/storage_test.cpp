// The settings file on disk: backup fall-back, write steps, data folder and the shared look-ups.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/whole_file.h"
#include "core/state/storage.h"
#include "core/state/yaml_write.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace state {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a record whose contents all follow from its revision, so that a test can rebuild what a
// file should hold from the revision it reads back.
AppState sample(std::uint64_t revision) {
  AppState s;
  s.revision = revision;
  s.root = "/work/" + std::to_string(revision);
  // The <= gives at least one repository: revision 4 makes 5, 6 makes 7 and 7 makes 1, so
  // successive files differ in length.
  for (std::uint64_t k = 0; k <= revision % 7; ++k) {
    RepoEntry r;
    r.name = "repo-" + std::to_string(revision) + "-" + std::to_string(k);
    r.path = "/work/repos/" + r.name;
    r.base_branch_favorites = {"main", std::to_string(revision)};
    s.repos.push_back(r);
  }
  s.locale = "l" + std::to_string(revision);
  return s;
}

// Takes the text without testing the result, so it is for records that serialize; one with a path
// that is not valid UTF-8 does not.
std::string yaml_of(const AppState& s) { return *app_state_to_yaml(s); }

// Null for a read that succeeded, so the callers' ASSERT_NE also proves that the read failed.
const errors::Yaml* yaml_error(const errors::Result<AppState>& r) { return r ? nullptr : r.error().get<errors::Yaml>(); }

// Gives each test a temporary folder of its own. The data folder below it is not made up front, so
// reads and first writes meet the case where it is missing. The paths are built from dir, which
// must stay declared before them.
class StateFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path path = dir / "data" / "state.yaml";
  fs::path bak = dir / "data" / "state.yaml.bak";
  // What every temporary file's name starts with.
  std::string tmp_prefix = (dir / "data" / ".state.yaml.tmp-").string();

  // Plants a text without going through the code under test, which is how damaged and foreign
  // files get onto the disk.
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    test::write_file(p, text);
  }
  // The names in the data folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path.parent_path())) out.push_back(e.path().filename().string());
    // directory_iterator promises no order; sorting lets the tests compare whole lists and pick a
    // name by its index.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(StateFile, MissingFileReadsTheDefaultsAndCreatesNothing) {
  auto s = read_state_file(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, default_app_state());
  EXPECT_EQ(s->schema_version, 1u);
  // A read takes no lock, so not even the folder for the lock file is made.
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

// Takes each damaged text through a read without a backup, a read with one, and two saves.
TEST_F(StateFile, UnparsableFileFallsBackToTheBackup) {
  const std::string good = yaml_of(sample(4));
  struct Case {
    const char* name;
    std::string primary;
  };
  // The cut texts are prefixes of the writer's own output: find("root: ") + 9 keeps the six
  // characters of the key and three of the value, and find("  - main") + 6 ends in "  - ma". A
  // value cut short can still be valid YAML, which is what cut_inside_last_line is there to
  // notice. The cut at a line end is not its business; that text fails because a repository has no
  // path.
  const Case cases[] = {
      {"empty", ""},
      {"two documents", "schema_version: 1\n---\nschema_version: 1\n"},
      {"bad yaml", "schema_version: [\n"},
      {"not utf-8", "schema_version: 1\nlocale: \xc3\x28\n"},
      {"cut at a line end before a repository's path", good.substr(0, good.find("  path: "))},
      {"cut inside the work root", good.substr(0, good.find("root: ") + 9)},
      {"cut inside a repository's path", good.substr(0, good.find("  path: ") + 12)},
      {"cut after the key of the repositories", good.substr(0, good.find("repos:") + 6)},
      {"cut inside a list item", good.substr(0, good.find("  - main") + 6)},
  };
  for (const auto& c : cases) {
    // Clears the backup, lock and kept copy of the previous case, since the names in the folder
    // are counted below.
    fs::remove_all(path.parent_path());
    put(path, c.primary);
    // With no backup to try, the error of the file itself comes back, not state_corrupted.
    auto alone = read_state_file(path);
    ASSERT_NE(yaml_error(alone), nullptr) << c.name;
    EXPECT_EQ(yaml_error(alone)->context, "parseando state " + path.string()) << c.name;

    put(bak, good);
    // Captures from here to the end of the case, so it holds both the warning of the read and the
    // later one about the kept copy.
    test::LogCapture log;
    auto s = read_state_file(path);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(*s, sample(4)) << c.name;
    EXPECT_THAT(log.text(), HasSubstr("warning korvane_core::state: the settings file does not parse; reading the backup " +
                                      bak.string()))
        << c.name;
    EXPECT_EQ(test::read_file(path), c.primary) << "the file is not repaired by a read";

    // The save that replaces the damaged file keeps its bytes aside first.
    ASSERT_TRUE(update_state_file(path, [](AppState&) -> errors::Result<bool> { return true; })) << c.name;
    // The save built on the backup's revision 4, not on the defaults, which would have given 1.
    EXPECT_EQ(read_state_file(path)->revision, 5u) << c.name;
    EXPECT_EQ(test::read_file(bak), good) << "the only good copy stays the backup";
    const auto all = names();
    // The settings file, its backup, the kept copy and the lock file, which stays behind after the
    // lock is released.
    ASSERT_EQ(all.size(), 4u) << c.name << ": " << testing::PrintToString(all);
    // In sorted order ".corrupt-" falls between ".bak" and ".lock", so the kept copy is at index
    // 2.
    const std::string kept = all[2];
    EXPECT_THAT(kept, ::testing::MatchesRegex("state\\.yaml\\.corrupt-[0-9]{8}T[0-9]{6}Z")) << c.name;
    EXPECT_EQ(test::read_file(path.parent_path() / kept), c.primary) << c.name;
    EXPECT_EQ(all, (std::vector<std::string>{"state.yaml", "state.yaml.bak", kept, "state.yaml.lock"}));
    EXPECT_THAT(log.text(), HasSubstr("the damaged settings file is kept as " + (path.parent_path() / kept).string()));

    // The file parses by now, so this save copies it over the existing backup and adds no name.
    ASSERT_TRUE(update_state_file(path, [](AppState&) -> errors::Result<bool> { return true; }));
    EXPECT_EQ(names().size(), 4u) << "a file that parses is not kept aside";
  }
}

// Only a text in the writer's own form that stops inside a line where that form goes on counts as
// cut short; these are read as they stand.
TEST_F(StateFile, TextsWithoutTheirLastLineFeedOrKeysOrWithAByteOrderMarkAreReadAsTheyStand) {
  const std::string good = yaml_of(sample(4));
  // The keys that the hand-written texts leave out take their defaults.
  AppState root_only = default_app_state();
  root_only.root = "/w";
  struct Case {
    const char* name;
    std::string text;
    AppState expected;
  };
  // Each text gets past cut_inside_last_line for its own reason. Without its last line feed the
  // file is just one byte short of the whole form, which is allowed; a single line has no line
  // before it to compare; the text with "root: /w" is not how the writer begins that record; and
  // the file without its last key ends at a line end. The byte-order mark is removed before
  // parsing.
  const Case cases[] = {
      {"the whole file without its last line feed", good.substr(0, good.size() - 1), sample(4)},
      {"one hand-written line", "schema_version: 1", default_app_state()},
      {"hand-written, not in the writer's form", "schema_version: 1\nroot: /w", root_only},
      {"an older program's file without the last key", good.substr(0, good.find("config_packs_migration_seen")), sample(4)},
      {"the writer's file after a byte-order mark", "\xEF\xBB\xBF" + good, sample(4)},
      {"hand-written after a byte-order mark", "\xEF\xBB\xBFschema_version: 1\nroot: /w\n", root_only},
  };
  for (const auto& c : cases) {
    fs::remove_all(path.parent_path());
    put(path, c.text);
    // The backup holds another record, so a fall-back would show up as revision 9 instead of
    // passing unnoticed.
    put(bak, yaml_of(sample(9)));
    auto s = read_state_file(path);
    ASSERT_TRUE(s) << c.name << ": " << errors::fmt_core_error(s.error());
    EXPECT_EQ(*s, c.expected) << c.name;
  }
}

// A newer program's file is read, but saving over it would drop what this program does not know.
TEST_F(StateFile, AFileFromANewerProgramIsNotSavedOver) {
  std::string newer = yaml_of(sample(2));
  // The replacement below counts on this exact first line.
  ASSERT_TRUE(newer.starts_with("schema_version: 1\n"));
  // "schema_version: 1" is 17 characters long, so the line feed after it stays.
  newer.replace(0, 17, "schema_version: 2");
  newer += "setting_of_a_newer_program: true\n";
  put(path, newer);
  auto s = read_state_file(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->schema_version, 2u);

  auto r = update_state_file(path, [](AppState& st) -> errors::Result<bool> {
    st.locale = "en";
    return true;
  });
  ASSERT_FALSE(r);
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr) << errors::fmt_core_error(r.error());
  EXPECT_EQ(io->context, "escribiendo " + path.string());
  EXPECT_THAT(io->cause, HasSubstr("schema_version 2, newer than this program's 1"));
  EXPECT_EQ(test::read_file(path), newer);
  // The refusal comes before write_atomic, so there is no backup or temporary file; the lock file
  // is there because update_state_file locks before it reads.
  EXPECT_EQ(names(), (std::vector<std::string>{"state.yaml", "state.yaml.lock"}));

  // An equal schema_version passes, since the refusal needs a greater one.
  put(path, yaml_of(sample(2)));
  EXPECT_TRUE(update_state_file(path, [](AppState&) -> errors::Result<bool> { return true; })) << "the version it knows";
}

TEST_F(StateFile, BothCorruptNamesBothFailures) {
  // Both texts are well-formed up to the reading of the record, and they fail for different
  // causes, so the message shows which failure belongs to which file.
  put(path, "revision: 1\n");
  put(bak, "schema_version: 1\nlocale: a\nlocale: b\n");
  auto r = read_state_file(path);
  ASSERT_FALSE(r);
  const auto* c = r.error().get<errors::StateCorrupted>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->path, path);
  EXPECT_EQ(c->cause, "primary: invalid YAML at parseando state " + path.string() +
                          ": missing field `schema_version` at line 1 column 1; bak: invalid YAML at parseando state " +
                          bak.string() + ": duplicate field `locale` at line 3 column 1");
}

// A missing file is the one read failure that is not reported; others are io errors, first for the
// settings file and then for its backup.
TEST_F(StateFile, UnreadableFilesAreIoErrors) {
  fs::create_directories(path);  // a folder where the file should be
  auto r = read_state_file(path);
  ASSERT_FALSE(r);
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "leyendo " + path.string());
  // 21 is EISDIR on Linux, the answer to reading a folder as a file.
  EXPECT_THAT(io->cause, HasSubstr("(os error 21)"));

  // The folder is empty, so fs::remove can take it away and make room for a file of the same name.
  fs::remove(path);
  put(path, "garbage: [");
  // The backup is opened because the text above does not parse; a file that parses would hide this
  // folder.
  fs::create_directories(bak);
  r = read_state_file(path);
  ASSERT_FALSE(r);
  io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "leyendo bak " + bak.string());
}

TEST_F(StateFile, WritesKeepThePreviousVersionAsBackup) {
  ASSERT_TRUE(write_state_file(path, sample(1)));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(bak)) << "the first write has nothing to back up";
  // write_state_file takes no lock itself, so no lock file appears; that is the work of
  // update_state_file.
  EXPECT_EQ(names(), (std::vector<std::string>{"state.yaml"}));
  const std::string first = test::read_file(path);
  EXPECT_EQ(first, yaml_of(sample(1)));

  ASSERT_TRUE(write_state_file(path, sample(2)));
  EXPECT_EQ(test::read_file(bak), first);
  EXPECT_EQ(test::read_file(path), yaml_of(sample(2)));
  // The second write leaves no temporary file behind and makes the backup from the bytes it
  // replaced.
  EXPECT_EQ(names(), (std::vector<std::string>{"state.yaml", "state.yaml.bak"}));
  EXPECT_EQ(*read_state_file(path), sample(2));
}

TEST_F(StateFile, WriteAfterFallBackKeepsTheOnlyGoodCopy) {
  put(path, "not: [valid");
  put(bak, yaml_of(sample(3)));
  auto s = read_state_file(path);
  ASSERT_TRUE(s);
  // write_state_file stores the revision it is given, so the test raises it by hand, as
  // update_state_file would.
  s->revision += 1;
  // The current file does not parse, so backup_if answers false and the backup is not overwritten
  // with damaged bytes.
  ASSERT_TRUE(write_state_file(path, *s));
  EXPECT_EQ(test::read_file(bak), yaml_of(sample(3)));
  EXPECT_EQ(read_state_file(path)->revision, 4u);
}

// Fails one step per case and expects the same outcome from each: an error that names the step,
// the old record still in place and no temporary file left.
TEST_F(StateFile, FailureAtEachStepLeavesTheFileUnchanged) {
  struct Case {
    std::optional<files::WriteStep> step;  // none: a record that does not serialize
    // The temporary file's name has a unique tail in the middle of the message, so the start and
    // the end are compared separately.
    std::string context;                   // how the error's context starts ...
    std::string context_end = {};          // ... and ends
  };
  using files::WriteStep;
  const std::string p = path.string(), t = tmp_prefix;
  // CloseTmp expects the text of a rename because write_state_file passes close_failure =
  // WriteStep::Rename.
  const Case cases[] = {
      {std::nullopt, "serializando state hacia " + p},
      {WriteStep::CreateDir, "creando dir " + path.parent_path().string()},
      {WriteStep::CopyBackup, "copiando bak " + bak.string()},
      {WriteStep::CreateTmp, "creando tmp for " + p},
      {WriteStep::WriteTmp, "escribiendo tmp " + t},
      {WriteStep::FsyncTmp, "fsync tmp " + t},
      {WriteStep::CloseTmp, "rename " + t, " -> " + p},
      {WriteStep::Rename, "rename " + t, " -> " + p},
  };
  for (const auto& c : cases) {
    fs::remove_all(path.parent_path());
    // Two writes leave both a file and a backup, so the names to expect afterwards are the same
    // whether a case fails before or after the backup is copied.
    ASSERT_TRUE(write_state_file(path, sample(1)));
    ASSERT_TRUE(write_state_file(path, sample(2)));
    const std::string before = test::read_file(path);
    AppState next = sample(3);
    // The byte 0xFE does not occur in UTF-8, so app_state_to_yaml refuses this path. In this case
    // no write fault is set.
    if (!c.step) next.repos[0].path = fs::path("/p/\xfe");
    files::set_write_fault_for_tests(c.step);
    auto r = write_state_file(path, next);
    // Cleared ahead of the assertions, because a failing ASSERT leaves the function at once and
    // would skip it.
    files::set_write_fault_for_tests(std::nullopt);
    ASSERT_FALSE(r) << c.context;
    const auto& err = r.error();
    if (!c.step) {
      ASSERT_TRUE(err.is<errors::Yaml>());
      EXPECT_EQ(err.get<errors::Yaml>()->context, c.context);
    } else {
      ASSERT_TRUE(err.is<errors::Io>()) << errors::fmt_core_error(err);
      EXPECT_THAT(err.get<errors::Io>()->context, StartsWith(c.context));
      EXPECT_THAT(err.get<errors::Io>()->context, ::testing::EndsWith(c.context_end));
      // Error 5 is EIO, which the injected fault reports at whichever step it is set.
      EXPECT_EQ(err.get<errors::Io>()->cause, "Input/output error (os error 5)");
    }
    EXPECT_EQ(test::read_file(path), before) << c.context;
    EXPECT_EQ(*read_state_file(path), sample(2)) << c.context;
    EXPECT_EQ(names(), (std::vector<std::string>{"state.yaml", "state.yaml.bak"})) << "the temporary file goes";
  }
  // The folder sync comes after the rename: its failure changes nothing for the caller.
  files::set_write_fault_for_tests(WriteStep::FsyncDir);
  EXPECT_TRUE(write_state_file(path, sample(5)));
  files::set_write_fault_for_tests(std::nullopt);
  EXPECT_EQ(*read_state_file(path), sample(5));
}

// The record is turned into text before the current file is even read, so a record that cannot be
// written costs nothing on disk.
TEST_F(StateFile, InvalidPathInTheRecordFailsBeforeTouchingTheDisk) {
  ASSERT_TRUE(write_state_file(path, sample(1)));
  AppState bad = sample(2);
  bad.repos[0].path = fs::path("/p/\xfe");
  auto r = write_state_file(path, bad);
  ASSERT_FALSE(r);
  const auto* y = r.error().get<errors::Yaml>();
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->context, "serializando state hacia " + path.string());
  EXPECT_EQ(y->cause, "path contains invalid UTF-8 characters");
  EXPECT_EQ(*read_state_file(path), sample(1));
  // The file on disk parses, so a write that had got as far as the backup step would have left one
  // here.
  EXPECT_FALSE(fs::exists(bak));
}

// A writer killed at any moment leaves either the previous or the next whole record.
TEST_F(StateFile, KilledWriterLeavesOldOrNewState) {
  ASSERT_TRUE(write_state_file(path, sample(0)));
  // The fixed seed repeats the same delays from run to run; where a kill lands still depends on
  // timing.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);  // one write takes some milliseconds here
  std::uint64_t last = 0;
  int interrupted = 0;  // kills that left a temporary file: the writer was inside a write
  for (int round = 0; round < 200; ++round) {
    // The child reports its first finished write through this pipe.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      // Signal once the first record is written, so that every kill lands among later writes.
      for (std::uint64_t rev = last + 1;; ++rev) {
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // process. On Linux, code 2 is printed below as status 512 and code 3 as 768.
        if (!write_state_file(path, sample(rev))) ::_exit(2);
        // True on the first pass alone, so one byte is sent however many records follow.
        if (rev == last + 1 && ::write(ready[1], "x", 1) != 1) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so a child that dies early gives end of file: the
    // read returns 0 and the test fails instead of waiting.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting until the child is gone makes sure that nothing writes while the file is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << status;
    auto s = read_state_file(path);
    ASSERT_TRUE(s) << "round " << round << ": " << errors::fmt_core_error(s.error());
    ASSERT_GE(s->revision, last);
    // The revision read back rebuilds the whole record it belongs to, so a mix of two writes would
    // differ somewhere.
    EXPECT_EQ(*s, sample(s->revision)) << "round " << round;
    // The next child goes on from the surviving revision, so the numbers keep rising over the
    // rounds.
    last = s->revision;
    // A killed writer cannot remove its temporary file. Removing it here means that each leftover
    // is counted once.
    for (const auto& e : fs::directory_iterator(path.parent_path()))
      if (e.path().string().starts_with(tmp_prefix) && fs::remove(e.path())) ++interrupted;
  }
  // Each of the 200 rounds finishes at least one write, which alone gives 200; a higher number
  // needs a round with more.
  EXPECT_GT(last, 200u) << "some writers got through more than one write";
  // How many kills land inside a write depends on the machine's load; some must.
  EXPECT_GT(interrupted, 0) << "no kill landed inside a write";
}

TEST(StateLocation, DataFolderFollowsTheEnvironment) {
  test::TempDir dir;
  const std::string local = (dir / "local").string(), xdg = (dir / "xdg").string(), home = (dir / "home").string();
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // LOCALAPPDATA comes first, then XDG_DATA_HOME, then .local/share under HOME. For the first two,
  // an empty or relative value is passed over like a missing one.
  const Case cases[] = {
      {local.c_str(), xdg.c_str(), home.c_str(), fs::path(local) / "KorvaneManager"},
      {"", xdg.c_str(), home.c_str(), fs::path(xdg) / "KorvaneManager"},
      {"relative/dir", nullptr, home.c_str(), fs::path(home) / ".local/share/KorvaneManager"},
      {nullptr, "rel", home.c_str(), fs::path(home) / ".local/share/KorvaneManager"},
      {nullptr, nullptr, nullptr, std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // All three variables are set for each case, so the environment of the machine running the
    // test cannot decide the answer.
    test::ScopedEnv a("LOCALAPPDATA", c.local), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(data_dir(), c.expected);
    if (c.expected) {
      EXPECT_EQ(state_yaml_location(), *c.expected / "state.yaml");
      EXPECT_EQ(*state_path(), *c.expected / "state.yaml");
    } else {
      EXPECT_EQ(state_yaml_location(), std::nullopt);
      auto p = state_path();
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), errors::CoreError(errors::Io{.context = "resolve state.yaml", .cause = "LOCALAPPDATA is not set"}));
      // Without a data folder, loading fails with the error of state_path; the defaults are for a
      // folder that resolves but has no file.
      auto l = load_app_state();
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error(), p.error());
    }
  }
}

TEST(StateLocation, LoadAppStateReadsTheDataFolder) {
  test::TempDir dir;
  // The write below spells out the path that load_app_state has to find by itself from this
  // variable.
  test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  ASSERT_TRUE(write_state_file(dir / "KorvaneManager" / "state.yaml", sample(9)));
  auto s = load_app_state();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, sample(9));
}

// Builds a record from name and enabled pairs. Names may repeat, which the look-up test uses.
AppState with_repos(std::initializer_list<std::pair<const char*, bool>> repos) {
  AppState s;
  for (const auto& [name, enabled] : repos) {
    RepoEntry r;
    r.name = name;
    r.path = std::string("/r/") + name;
    r.enabled = enabled;
    s.repos.push_back(r);
  }
  return s;
}

// A template because active_repos answers const pointers for a const record and plain ones
// otherwise.
template <class Entries>
std::vector<std::string> names(const Entries& repos) {
  std::vector<std::string> out;
  for (const auto* r : repos) out.push_back(r->name + ":" + r->path.string());
  return out;
}

TEST(StateLookups, ActiveReposAndFindRepo) {
  // The name "a" occurs twice, first enabled and then disabled, so the enabled flag tells which of
  // the two a look-up found.
  AppState s = with_repos({{"a", true}, {"b", false}, {"c", true}, {"a", false}});
  // With no active mode, the enabled repositories come in the record's own order.
  EXPECT_EQ(names(active_repos(s)), (std::vector<std::string>{"a:/r/a", "c:/r/c"}));
  // "ghost" names no repository, and "b" is disabled but listed, so the first mode shows that its
  // list decides and not the enabled flag.
  s.repo_modes.modes = {{"m1", "One", {"c", "ghost", "b", "a"}}, {"empty", "None", {}}};
  s.repo_modes.active_id = "m1";
  EXPECT_EQ(names(active_repos(s)), (std::vector<std::string>{"c:/r/c", "b:/r/b", "a:/r/a"}))
      << "mode order, disabled included, unknown names skipped, first record of a name";
  // Ids are compared exactly, so "M1" matches no mode and the enabled repositories are used again.
  s.repo_modes.active_id = "M1";
  EXPECT_EQ(names(active_repos(s)), (std::vector<std::string>{"a:/r/a", "c:/r/c"})) << "no mode with that id";
  // A mode that exists but lists nothing gives an empty answer: active_repos_of returns as soon as
  // it has found the mode and does not go on to the enabled ones.
  s.repo_modes.active_id = "empty";
  EXPECT_TRUE(active_repos(s).empty());

  ASSERT_NE(find_repo(s, "a"), nullptr);
  EXPECT_TRUE(find_repo(s, "a")->enabled) << "the first record of that name";
  EXPECT_EQ(find_repo(s, "A"), nullptr);
  EXPECT_EQ(find_repo(s, "a "), nullptr);
  // The pointer leads into the record itself, so the change shows in s.repos.
  find_repo(s, "b")->collapsed = true;
  EXPECT_TRUE(s.repos[1].collapsed);
}

TEST_F(StateFile, SetActiveRepoMode) {
  AppState s = with_repos({{"a", true}});
  // The saves below count from here: 5 and 6 for setting the mode, still 6 after the refused id,
  // then 7 and 8 for clearing it.
  s.revision = 4;
  s.repo_modes.modes = {{"work", "Work", {"a"}}};
  ASSERT_TRUE(write_state_file(path, s));

  auto applied = set_active_repo_mode(path, "work");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->revision, 5u);
  EXPECT_EQ(applied->repo_modes.active_id, std::optional<std::string>("work"));
  EXPECT_EQ(*read_state_file(path), *applied);

  auto again = set_active_repo_mode(path, "work");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, 6u) << "the same id writes again";

  // "Work" stands in the mode's second field and differs from its id in case; the search looks at
  // the id alone.
  auto wrong_case = set_active_repo_mode(path, "Work");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), errors::CoreError(errors::RepoModeNotFound{.name = "Work"}));
  EXPECT_EQ(errors::fmt_core_error(wrong_case.error()), "repo mode 'Work' not found");
  // The error from the edit ends update_state_file before it raises the revision or writes.
  EXPECT_EQ(read_state_file(path)->revision, 6u);

  auto cleared = set_active_repo_mode(path, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->revision, 7u);
  EXPECT_FALSE(cleared->repo_modes.active_id);
  // The record began without an active mode, so after clearing it differs from the start by three
  // saves: 4 + 3 = 7.
  AppState expected = s;
  expected.revision = 7;
  EXPECT_EQ(*cleared, expected) << "nothing else changes";
  auto cleared_again = set_active_repo_mode(path, std::nullopt);
  ASSERT_TRUE(cleared_again);
  EXPECT_EQ(cleared_again->revision, 8u);
}

// A missing file is read as the defaults, which have no modes: setting any id fails, while
// clearing needs no mode and creates the file.
TEST_F(StateFile, SetActiveRepoModeWithoutFile) {
  auto applied = set_active_repo_mode(path, "any");
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().is<errors::RepoModeNotFound>());
  // The lock has already made the data folder by now, but the failed edit writes no settings file.
  EXPECT_FALSE(fs::exists(path));

  auto cleared = set_active_repo_mode(path, std::nullopt);
  ASSERT_TRUE(cleared);
  AppState expected;
  // The defaults start at revision 0, and the one successful save raises that to 1.
  expected.revision = 1;
  EXPECT_EQ(*read_state_file(path), expected);

  // The save above had no earlier file to back up, so there is no backup to fall back to.
  put(path, "broken: [");
  auto broken = set_active_repo_mode(path, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<errors::Yaml>());
  // The read fails before the edit runs. Damaged bytes are kept aside during a write, which is not
  // reached, so the file stays as it was.
  EXPECT_EQ(test::read_file(path), "broken: [");
}

}  // namespace
}  // namespace state
