/*
 * Tests the pack code from text to merged result: parsing, loading a folder, importing a file,
 * matching entries to repositories and grouping what they contribute. The parser tests feed YAML
 * strings through cause_of and compare whole error texts, so wording and positions are part of
 * what they fix. The loading and import tests use real files, threads and a killed child process.
 * The matching tests create git repositories through Registered and build pack entries in memory,
 * which bypasses the parser's rules.
 */
#include "core/configurators/packs.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/repos/identity.h"
#include "tests/support/test_env.h"

namespace config_packs {
namespace {

namespace fs = std::filesystem;
using state::CommandCategory;
using state::RepoCommand;

// Registered repositories: folders with the given origin (none: no remote at all).
struct Registered {
  test::TempDir dir;
  std::vector<state::RepoEntry> repos;

  // The folder is named after the index (r0, r1 and so on), so the registered name can be chosen
  // freely. Adding may move the entries in memory, so an identity index, which holds pointers to
  // them, must be built after the last add.
  void add(const std::string& name, const std::optional<std::string>& origin) {
    const fs::path p = dir / ("r" + std::to_string(repos.size()));
    fs::create_directories(p);
    test::git(p, {"init", "-q"});
    if (origin) test::git(p, {"remote", "add", "origin", *origin});
    state::RepoEntry e;
    e.name = name;
    e.path = p;
    repos.push_back(std::move(e));
  }
};

// Entries made here do not pass through parse_pack, so tests can use values that it would refuse,
// such as a command id without '/'.
PackRepo entry(std::string name, std::string url, std::vector<std::string> aliases = {}) {
  PackRepo r;
  r.name = std::move(name);
  r.origin_url = std::move(url);
  r.origin_aliases = std::move(aliases);
  return r;
}

ConfigPack pack_of(std::string id, std::vector<PackRepo> repos) {
  ConfigPack p;
  p.schema_version = 2;
  p.pack.id = std::move(id);
  p.repos = std::move(repos);
  return p;
}

const std::string kHead = "schema_version: 2\npack:\n  id: team\n  name: Team\n";

// The cause of a config_pack_invalid, or a failure naming what came instead.
std::string cause_of(std::string_view text) {
  // Success and other kinds of error come back in angle brackets, so a table of expected causes
  // can also hold "<parsed>" for input that must be accepted.
  auto parsed = parse_pack(text, "/p/team.yaml");
  if (parsed) return "<parsed>";
  const auto* invalid = parsed.error().get<errors::ConfigPackInvalid>();
  if (!invalid) return "<" + errors::fmt_core_error(parsed.error()) + ">";
  EXPECT_EQ(invalid->path, fs::path("/p/team.yaml"));
  return invalid->cause;
}

// The origin stands in single quotes so that blanks and tabs reach the parser as text. `extra` is
// pasted in as it is and must bring its own four-space indent and final line break.
std::string repo_yaml(const std::string& name, const std::string& origin, const std::string& extra = "") {
  return "  - name: " + name + "\n    origin_url: '" + origin + "'\n" + extra;
}

TEST(ParsePack, VersionGateRunsBeforeTheTypedRead) {
  struct Case {
    std::string text;
    std::uint32_t reported;
  };
  // Apart from the first, these texts would also fail the typed read, by a wrong `pack` or none at
  // all; getting the incompatible error shows that the gate came first. 10000000000 does not fit
  // 32 bits and is reported as the maximum.
  const Case cases[] = {
      {"schema_version: 3\npack: 12\nrepos: {broken", 3},  // a syntax error is still reported first
      {"schema_version: 3\npack: [1, 2]\n", 3},
      {"schema_version: 10000000000\n", 4294967295u},
      {"schema_version: !custom 7\n", 7},
      {"schema_version: !!int 0x10\n", 16},
  };
  for (const Case& c : cases) {
    auto parsed = parse_pack(c.text, "/p/x.yaml");
    // The broken text does not get as far as the gate, so the version number in its table row is
    // not compared.
    if (c.text.find("{broken") != std::string::npos) {
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(parsed.error().is<errors::ConfigPackInvalid>());
      continue;
    }
    ASSERT_FALSE(parsed) << c.text;
    const auto* e = parsed.error().get<errors::ConfigPackIncompatible>();
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->schema_version, c.reported) << c.text;
  }
  // Quoted, negative and fractional values pass the gate and fail the typed read.
  for (const char* v : {"'3'", "-3", "2.5"})
    EXPECT_NE(cause_of(std::string("schema_version: ") + v + "\npack: {id: a, name: A}\n").find("invalid"),
              std::string::npos)
        << v;
  EXPECT_EQ(errors::fmt_core_error(errors::ConfigPackIncompatible{.schema_version = 3}),
            "config pack requires a newer app version (schema_version 3)");
}

TEST(ParsePack, DefaultsAndFieldsAsWritten) {
  auto parsed = parse_pack(
      "schema_version: 2\npack:\n  id: a-\n  name: '  Spaced '\nrepos:\n"
      "  - name: Tools\n    origin_url: ' https://host/Org/Tools.git '\n    default_branch: main\n"
      "    commands:\n      - {id: Tools/build, name: Build, command: make}\n"
      "      - {id: Tools/dbg, name: Debug, command: gdb, category: debug}\n"
      "    excludes: [out/, out/]\n    favorites: [main]\n  - name: Bare\n    origin_url: git@host:org/bare\n"
      "    default_branch: ~\n",
      "/p/a.yaml");
  ASSERT_TRUE(parsed) << errors::fmt_core_error(parsed.error());
  const ConfigPack& p = parsed->pack;
  EXPECT_EQ(p.pack.version, 1u);
  EXPECT_EQ(p.pack.generated_at, "");
  // Values are kept with their surrounding blanks; trimming is used for the emptiness checks and
  // not for what is stored.
  EXPECT_EQ(p.pack.name, "  Spaced ");
  ASSERT_EQ(p.repos.size(), 2u);
  EXPECT_EQ(p.repos[0].origin_url, " https://host/Org/Tools.git ");
  EXPECT_EQ(p.repos[0].default_branch, std::optional<std::string>("main"));
  // The first command gives no category and gets General.
  EXPECT_EQ(p.repos[0].commands, (std::vector<RepoCommand>{{"Tools/build", "Build", "make", CommandCategory::General},
                                                            {"Tools/dbg", "Debug", "gdb", CommandCategory::Debug}}));
  // The parser keeps both copies of the exclude. Removing repeats is left to
  // group_by_registered_repo, which is tested further down.
  EXPECT_EQ(p.repos[0].excludes, (std::vector<std::string>{"out/", "out/"}));
  // `~` is YAML's null, and for this optional field it reads the same as a missing key.
  EXPECT_EQ(p.repos[1].default_branch, std::nullopt);
  EXPECT_TRUE(parsed->warnings.empty());

  // Version 0 is still accepted, and `repos` may be left out altogether.
  auto bare = parse_pack("schema_version: 0\npack: {id: '0-x', name: N, version: 7}\n", "/p/b.yaml");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->pack.repos.empty());
  EXPECT_EQ(bare->pack.pack.version, 7u);
}

// The example the empty packs section points at is a pack the app takes as it is.
TEST(ParsePack, ShippedExampleReadsWithoutWarnings) {
  const fs::path path = fs::path(KORVANE_SOURCE_DIR) / "packs/example.korvane-pack.yaml";
  auto parsed = parse_pack(test::read_file(path), path);
  ASSERT_TRUE(parsed) << errors::fmt_core_error(parsed.error());
  EXPECT_TRUE(parsed->warnings.empty());
  std::vector<std::string> ids;
  for (const auto& repo : parsed->pack.repos)
    for (const RepoCommand& c : repo.commands) ids.push_back(c.id);
  // The ids are compared in file order, so a command added to, removed from or moved within the
  // example file needs the same change here.
  EXPECT_EQ(ids, (std::vector<std::string>{"api-service/build", "api-service/test", "web-portal/dev"}));
}

TEST(ParsePack, ReaderFailuresCarryThePosition) {
  // A syntax error on the third line.
  const std::string syntax = cause_of("schema_version: 2\npack:\n  id: a: b\nrepos: []\n");
  EXPECT_NE(syntax.find("(line 3, column"), std::string::npos) << syntax;
  // The position is appended by with_position, so the parser's own message must not carry a second
  // one in another form.
  EXPECT_EQ(syntax.find(" at line"), std::string::npos) << syntax;

  const std::string repeated = cause_of(kHead + "extra: 1\nextra: 2\n");
  // The head fills four lines, `extra: 1` is the fifth and its repeat the sixth, which is the one
  // reported.
  EXPECT_EQ(repeated, "duplicate entry with key \"extra\" (line 6, column 1)");
  // A missing key has no place of its own, so the position is the start of the mapping that lacks
  // it.
  EXPECT_EQ(cause_of("pack: {id: a, name: A}\n"), "missing field `schema_version` (line 1, column 1)");
  EXPECT_NE(cause_of(kHead + "  version: '1.2'\n").find("pack.version: invalid type"), std::string::npos);
  EXPECT_NE(cause_of(kHead + "repos:\n" + repo_yaml("R", "https://h/r", "    commands: [{id: R/x, name: X, command: c, "
                                                                         "category: release}]\n"))
                .find("unknown variant `release`"),
            std::string::npos);
  EXPECT_EQ(cause_of(kHead + "repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['https://h/a', 5]\n")),
            "repos[0].origin_aliases: origin_aliases[1] must be a string (line 8, column 37)");
  // The 200 brackets are not closed either, but the depth limit must be hit before the end of the
  // text is reached.
  std::string deep = "schema_version: 2\nx: ";
  for (int i = 0; i < 200; ++i) deep += '[';
  EXPECT_NE(cause_of(deep).find("recursion limit exceeded"), std::string::npos);
}

TEST(ParsePack, PackRules) {
  struct Case {
    std::string body;  // after the head
    std::string cause;
  };
  // One more than kMaxOriginAliases, each alias distinct and valid by itself, so the count is the
  // one rule broken.
  const std::string aliases17 = [] {
    std::string s = "    origin_aliases:\n";
    for (int i = 0; i < 17; ++i) s += "      - https://h/a" + std::to_string(i) + "\n";
    return s;
  }();
  const std::string long_alias = "https://h/" + std::string(2038, 'x');  // 2048 characters
  // Here 10 + 2037 + 1 gives 2048 characters in 2049 bytes, so this alias would be refused if the
  // limit counted bytes.
  const std::string accented_alias = "https://h/" + std::string(2037, 'x') + "\xc3\xa9";  // 2048 scalars, 2049 bytes
  // Refusals are paired with near misses that must pass: '@' in the path instead of before it, '?'
  // and '#' in an SSH address, and an alias with the same identity as its own repository's origin.
  // The last row puts one command id in two repositories, which shows that ids are unique per pack
  // and not per repository.
  const Case cases[] = {
      {"repos:\n" + repo_yaml("R", " \t"), "repo 'R' has an empty origin_url (required: identity + clone URL)"},
      {"repos:\n" + repo_yaml("R", "https://h/r", aliases17), "repo 'R' has 17 origin_aliases (maximum 16)"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['  ']\n"), "repo 'R' has an empty origin_alias"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['" + long_alias + "x']\n"),
       "repo 'R' has an origin_alias longer than 2048 characters"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['" + long_alias + "', '" + accented_alias + "']\n"),
       "<parsed>"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['HTTPS://host/org/repo?x=1']\n"),
       "repo 'R' has an HTTP(S) origin_alias with a query"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['https://host/org/repo#main']\n"),
       "repo 'R' has an HTTP(S) origin_alias with a fragment"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: ['https://user@host/org/repo']\n"),
       "repo 'R' has an HTTP(S) origin_alias with embedded credentials"},
      {"repos:\n" + repo_yaml("R", "https://h/r",
                              "    origin_aliases: ['https://host/org/@repo', 'git@host:org/repo', 'ssh://u@h/x?y#z']\n"),
       "<parsed>"},
      {"repos:\n" + repo_yaml("First", "https://host/Org/Repo.git") + repo_yaml("Second", "git@host:org/repo"),
       "normalized origin identity 'host/org/repo' belongs to both repo 'First' and repo 'Second'"},
      {"repos:\n" + repo_yaml("A", "https://host/a") + repo_yaml("B", "https://host/b", "    origin_aliases: [git@host:a]\n"),
       "normalized origin identity 'host/a' belongs to both repo 'A' and repo 'B'"},
      {"repos:\n" + repo_yaml("R", "https://host/r.git", "    origin_aliases: ['git@host:r', 'https://host/r']\n"),
       "<parsed>"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    commands: [{id: '  ', name: N, command: c}]\n"),
       "empty command id in repo 'R'"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    commands: [{id: build, name: N, command: c}]\n"),
       "command id 'build' (repo 'R') must contain '/' (convention '<Repo>/<slug>', avoids collision with user command "
       "UUIDs)"},
      {"repos:\n" + repo_yaml("R", "https://h/r", "    commands: [{id: Tools/build, name: N, command: c}]\n") +
           repo_yaml("S", "https://h/s", "    commands: [{id: Tools/build, name: N, command: c}]\n"),
       "duplicate command id 'Tools/build' in pack (ids must be unique)"},
  };
  // The text shown on failure is cut at 200 characters because some rows hold aliases of more than
  // 2000.
  for (const Case& c : cases) EXPECT_EQ(cause_of(kHead + c.body), c.cause) << c.body.substr(0, 200);
}

TEST(ParsePack, SlugsAndTheOldFormat) {
  // Each id is quoted in the YAML, so its characters reach the slug check without being read as
  // YAML syntax or as another type.
  for (const char* id : {"a", "a-", "0-x"})
    EXPECT_EQ(cause_of("schema_version: 2\npack: {id: '" + std::string(id) + "', name: N}\n"), "<parsed>") << id;
  for (const char* id : {"", "-a", "A", "a_b", "caf\xc3\xa9"})
    EXPECT_EQ(cause_of("schema_version: 2\npack: {id: '" + std::string(id) + "', name: N}\n"),
              "pack.id '" + std::string(id) + "' is not a valid slug (expected ^[a-z0-9][a-z0-9-]*$)")
        << id;

  // The list is empty on purpose: the presence of the key is what the older versions refuse, not
  // its contents.
  const std::string body = "pack: {id: a, name: N}\nrepos:\n" + repo_yaml("R", "https://h/r", "    origin_aliases: []\n");
  EXPECT_EQ(cause_of("schema_version: 1\n" + body), "origin_aliases requires schema_version: 2");
  EXPECT_EQ(cause_of("schema_version: 0\n" + body), "origin_aliases requires schema_version: 2");
  EXPECT_EQ(cause_of("schema_version: 2\n" + body), "<parsed>");
}

TEST(ParsePack, UnknownKeysWarnInDocumentOrder) {
  auto parsed = parse_pack(
      "zeta: 1\nschema_version: 2\nalpha: 2\npack:\n  id: a\n  name: N\n  owner: me\nrepos:\n"
      "  - name: R\n    origin_url: https://h/r\n    notes: x\n    commands:\n"
      "      - {id: R/b, name: B, command: c, shell: bash}\n  - origin_url: https://h/s\n    name: 12\n    x: 1\n"
      "    commands: [{name: B, command: c, id: S/b, y: 2}]\n",
      "/p/a.yaml");
  ASSERT_TRUE(parsed) << errors::fmt_core_error(parsed.error());
  // `zeta` comes before `alpha`, so keys are not sorted. Warnings go level by level: the top, then
  // the pack, then each repository followed by its commands. The second repository's name is the
  // number 12, hence the '?'.
  EXPECT_EQ(parsed->warnings, (std::vector<std::string>{
                                  "unknown top-level field 'zeta' (ignored)",
                                  "unknown top-level field 'alpha' (ignored)",
                                  "unknown field 'owner' in pack (ignored)",
                                  "unknown field 'notes' in repo 'R' (ignored)",
                                  "unknown field 'shell' in command 'R/b' (repo 'R') (ignored)",
                                  "unknown field 'x' in repo '?' (ignored)",
                                  "unknown field 'y' in command 'S/b' (repo '?') (ignored)",
                              }));
}

// ---- Loading ----

void write_pack(const fs::path& file, const std::string& id, const std::string& repos = "") {
  test::write_file(file, "schema_version: 2\npack: {id: " + id + ", name: " + id + "}\n" + repos);
}

// The repository name and the exclude are fixed, so packs built with this differ just in origin
// and command id, and their excludes are bound to repeat once merged.
std::string command_repo(const std::string& origin, const std::string& command_id) {
  return "repos:\n  - name: Tools\n    origin_url: " + origin + "\n    excludes: [out/]\n    commands: [{id: " +
         command_id + ", name: Build, command: make}]\n";
}

TEST(LoadPacks, FilesOrderAndBrokenOnes) {
  EXPECT_TRUE(load_packs("/nonexistent/config-packs").packs.empty());
  test::TempDir dir;
  // File names and pack ids are in opposite orders, z.yaml holding `alpha` and a.yaml holding
  // `beta`, so the result shows that packs are sorted by id and not by file.
  write_pack(dir / "z.yaml", "alpha");
  write_pack(dir / "a.yaml", "beta");
  write_pack(dir / "b.YAML", "upper");
  write_pack(dir / "c.yml", "short");
  write_pack(dir / ".x.yaml.abc123.tmp", "temp");
  test::write_file(dir / "bad-utf8.yaml", "schema_version: 2\npack: {id: a, name: \"\xff\"}\n");
  test::write_file(dir / "newer.yaml", "schema_version: 3\n");
  // With no writer on the other end, a blocking open of this pipe would hang the test; load_packs
  // has to report it and go on.
  ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.yaml");

  const LoadedPacks loaded = load_packs(dir.path());
  std::vector<std::string> ids;
  for (const ConfigPack& p : loaded.packs) ids.push_back(p.pack.id);
  // The files ending in .YAML, .yml and .tmp appear neither here nor among the broken ones: they
  // are not looked at as packs.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));
  ASSERT_EQ(loaded.broken.size(), 4u);
  EXPECT_EQ(loaded.broken[0].path, dir / "bad-utf8.yaml");
  EXPECT_EQ(loaded.broken[0].cause, "io: stream did not contain valid UTF-8");
  EXPECT_EQ(loaded.broken[1].path, dir / "fifo.yaml");
  EXPECT_EQ(loaded.broken[1].cause, "io: not a regular file");
  // Only the start of the text is compared, so whatever follows the system's message does not
  // matter.
  EXPECT_TRUE(loaded.broken[2].cause.starts_with("io: Is a directory")) << loaded.broken[2].cause;
  EXPECT_EQ(loaded.broken[3].cause, "config pack requires a newer app version (schema_version 3)");
}

TEST(LoadPacks, CollisionsAcrossPacksNotWithinOneId) {
  test::TempDir dir;
  // In file order the ids are gamma, alpha, beta. Sorted, alpha comes first and wins `Tools/build`
  // over both beta and gamma, giving two collisions. The two packs that share the id `same` also
  // share a command, but that is not counted.
  write_pack(dir / "1.yaml", "gamma", command_repo("https://h/tools", "Tools/build"));
  write_pack(dir / "2.yaml", "alpha", command_repo("https://h/tools", "Tools/build"));
  write_pack(dir / "3.yaml", "beta", command_repo("https://h/tools", "Tools/build"));
  write_pack(dir / "4.yaml", "same", command_repo("https://h/tools", "Same/x"));
  write_pack(dir / "5.yaml", "same", command_repo("https://h/tools", "Same/x"));
  const LoadedPacks loaded = load_packs(dir.path());
  ASSERT_EQ(loaded.packs.size(), 5u);
  ASSERT_EQ(loaded.collisions.size(), 2u);
  EXPECT_EQ(loaded.collisions[0].id, "Tools/build");
  EXPECT_EQ(loaded.collisions[0].winner_pack, "alpha");
  EXPECT_EQ(loaded.collisions[0].loser_pack, "beta");
  EXPECT_EQ(loaded.collisions[1].winner_pack, "alpha");
  EXPECT_EQ(loaded.collisions[1].loser_pack, "gamma");

  Registered reg;
  reg.add("tools", "git@h:tools.git");
  const auto groups = group_by_registered_repo(loaded.packs, reg.repos);
  ASSERT_EQ(groups.count("tools"), 1u);
  const PackContribution& c = groups.at("tools");
  // Three packs bring `Tools/build` and two bring `Same/x`; keeping the first of each id leaves
  // two commands.
  ASSERT_EQ(c.commands.size(), 2u);
  EXPECT_EQ(c.commands[0].id, "Tools/build");
  EXPECT_EQ(c.excludes, std::vector<std::string>{"out/"});  // five packs, once
}

// Two packs of one id, large enough that writing one takes a while.
std::pair<std::string, std::string> two_versions() {
  // The bulk is a YAML comment of 1 MiB, well below the 8 MiB limit, so both texts stay valid
  // packs. The different filler letters make any mixture of the two unequal to either.
  std::string a = "schema_version: 2\npack: {id: team, name: A}\n# ", b = "schema_version: 2\npack: {id: team, name: B}\n# ";
  a.append(std::size_t{1} << 20, 'a');
  b.append(std::size_t{1} << 20, 'b');
  return {a + "\n", b + "\n"};
}

TEST(ImportPackFile, ConcurrentImportsOfOneIdLeaveOneInputWhole) {
  test::TempDir dir;
  const auto [a, b] = two_versions();
  test::write_file(dir / "a.yaml", a);
  test::write_file(dir / "b.yaml", b);
  const fs::path packs = dir / "packs";
  // Both sources have the id `team`, so the 40 imports from two threads all replace the same
  // team.yaml, and each of them must still succeed.
  auto loop = [&](const fs::path& source) {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(import_pack_file(source, packs), "team");
  };
  std::thread first(loop, dir / "a.yaml");
  std::thread second(loop, dir / "b.yaml");
  first.join();
  second.join();
  const std::string installed = test::read_file(packs / "team.yaml");
  // Comparing inside EXPECT_TRUE keeps a failure from printing texts of a megabyte each.
  EXPECT_TRUE(installed == a || installed == b);
  EXPECT_EQ(std::distance(fs::directory_iterator(packs), fs::directory_iterator()), 1) << "no temporary file is left";
}

TEST(ImportPackFile, KilledImportLeavesTheOldOrTheNewBytes) {
  test::TempDir dir;
  const auto [a, b] = two_versions();
  test::write_file(dir / "a.yaml", a);
  test::write_file(dir / "b.yaml", b);
  const fs::path packs = dir / "packs";
  // A first complete import makes sure that team.yaml exists, so every later kill happens while an
  // existing file is being replaced.
  ASSERT_EQ(import_pack_file(dir / "a.yaml", packs), "team");
  for (int round = 0; round < 5; ++round) {
    // The pipe tells the parent when the child has finished its first import; without it the kill
    // could arrive before the child had done any work.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Imports without end, alternating the inputs; the parent kills it mid-way.
      for (int i = 0;; ++i) {
        (void)import_pack_file(dir / (i % 2 ? "a.yaml" : "b.yaml"), packs);
        // One byte is sent, after the first round. The child then goes on importing until it is
        // killed, so it does not return into the test code it inherited from the fork.
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the test fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been waited for by now, so nothing is writing to the folder while the file is
    // read and compared.
    const std::string installed = test::read_file(packs / "team.yaml");
    EXPECT_TRUE(installed == a || installed == b) << "round " << round;
    // Whatever temporary file the kill left is no pack.
    const LoadedPacks loaded = load_packs(packs);
    // Temporary files left by earlier rounds may still lie in the folder, so this also checks that
    // they do not add up to extra or broken packs.
    EXPECT_EQ(loaded.packs.size(), 1u);
    EXPECT_TRUE(loaded.broken.empty());
  }
}

TEST(MatchPackRepo, IdentityThenNameFallback) {
  Registered reg;
  reg.add("A", "https://host/org/a.git");
  reg.add("B", "git@host:org/b");
  reg.add("tools", std::nullopt);
  reg.add("other", "https://host/org/other");
  // The index points into reg.repos, so it is built after all four repositories have been added.
  const IdentityIndex index = repo_identity::index_registered_by_identity(reg.repos);

  // The origin leads to A and the alias to B, in spite of the capital HOST and the SSH form. Two
  // different repositories make the match ambiguous, listed in the order found.
  auto ambiguous = match_pack_repo(entry("x", "https://HOST/org/a", {"ssh://git@host/org/b.git"}), reg.repos, index);
  ASSERT_TRUE(std::holds_alternative<Ambiguous>(ambiguous));
  const auto& found = std::get<Ambiguous>(ambiguous).repos;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->name, "A");
  EXPECT_EQ(found[1]->name, "B");

  // Two URLs with one identity lead to the same repository twice, which must count as a single
  // match and not as ambiguous.
  auto twice = match_pack_repo(entry("x", "https://host/org/a", {"git@host:org/a.git"}), reg.repos, index);
  ASSERT_TRUE(std::holds_alternative<Matched>(twice));
  EXPECT_EQ(std::get<Matched>(twice).repo->name, "A");
  EXPECT_EQ(std::get<Matched>(twice).matched_by, MatchedBy::Origin);

  // No registered repository has this origin, so the name is tried: `Tools` equals `tools` without
  // case, and that repository has no remote at all.
  auto by_name = match_pack_repo(entry("Tools", "https://host/nowhere"), reg.repos, index);
  ASSERT_TRUE(std::holds_alternative<Matched>(by_name));
  EXPECT_EQ(std::get<Matched>(by_name).repo->name, "tools");
  EXPECT_EQ(std::get<Matched>(by_name).matched_by, MatchedBy::Name);
  // A repository of that name with an origin, whatever it is, is passed over.
  EXPECT_TRUE(std::holds_alternative<Unmatched>(match_pack_repo(entry("OTHER", "https://x/y"), reg.repos, index)));
}

TEST(GroupByRegisteredRepo, MatchesByIdentityAndMergesInLoadOrder) {
  Registered reg;
  reg.add("Zeta", "https://host/org/zeta.git");
  reg.add("alpha", "git@host:org/alpha.git");
  reg.add("alpha-copy", "https://host/org/alpha");  // same identity: the first one listed wins
  reg.add("Local", std::nullopt);
  reg.add("beta", "https://host/org/beta");

  PackRepo zeta = entry("zeta", "https://HOST/org/zeta");
  // The id `b` is given twice within one entry, so the first-wins rule is tested inside a pack as
  // well as between packs.
  zeta.commands = {{"b", "Build", "make", CommandCategory::General}, {"b", "Other", "x", CommandCategory::Debug}};
  zeta.excludes = {"out/", "out/"};
  PackRepo alpha = entry("alpha", "ssh://git@host/org/alpha.git");
  alpha.favorites = {"main"};
  PackRepo local = entry("local", "https://host/nowhere");  // by name: its origin cannot be read
  local.excludes = {"tmp/"};
  // The origin names beta and the alias names Zeta, so the entry is ambiguous and must give
  // nothing to either: beta gets no group and "never" must not show up under Zeta.
  PackRepo split = entry("x", "https://host/org/beta", {"https://host/org/zeta"});  // two repositories
  split.excludes = {"never"};
  PackRepo nobody = entry("nobody", "https://host/org/unknown");
  nobody.excludes = {"never"};
  const ConfigPack first = pack_of("one", {zeta, alpha, local, split, nobody});

  PackRepo zeta2 = entry("zeta", "https://host/org/zeta.git");
  // `b` is already taken by the first pack and is dropped, while `t` is new and is added after it.
  zeta2.commands = {{"b", "Late", "y", CommandCategory::General}, {"t", "Test", "ctest", CommandCategory::Debug}};
  zeta2.excludes = {"out/", "cache/"};
  const ConfigPack second = pack_of("two", {zeta2});

  const auto groups = group_by_registered_repo({first, second}, reg.repos);
  std::vector<std::string> names;
  for (const auto& [name, group] : groups) names.push_back(name);
  // Byte order puts capitals first: 'L' is 0x4C, 'Z' is 0x5A and 'a' is 0x61. beta and alpha-copy
  // are absent because no entry was matched to them.
  EXPECT_EQ(names, (std::vector<std::string>{"Local", "Zeta", "alpha"}));

  const PackContribution& z = groups.at("Zeta");
  EXPECT_EQ(z.commands, (std::vector<RepoCommand>{{"b", "Build", "make", CommandCategory::General},
                                                   {"t", "Test", "ctest", CommandCategory::Debug}}));
  // The packs give out/, out/, out/ and cache/ in turn; each text stays once, at the place where
  // it first appeared.
  EXPECT_EQ(z.excludes, (std::vector<std::string>{"out/", "cache/"}));
  EXPECT_TRUE(groups.at("alpha").excludes.empty());
  EXPECT_EQ(groups.at("alpha").favorites, std::vector<std::string>{"main"});
  EXPECT_EQ(groups.at("Local").excludes, std::vector<std::string>{"tmp/"});
}

}  // namespace
}  // namespace config_packs
