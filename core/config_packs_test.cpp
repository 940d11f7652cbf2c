/*
 * Checks the grouping of pack entries against real git repositories whose origins are written in
 * different forms. The single test registers five repositories, builds two packs that cover
 * identity, name, ambiguous and missing matches, and then reads the merged groups.
 */
#include "core/config_packs.h"

#include <gtest/gtest.h>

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

  void add(const std::string& name, const std::optional<std::string>& origin) {
    // Numbered by position (r0, r1, ...), so names differing only in case cannot share a folder.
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

PackRepo entry(std::string name, std::string url, std::vector<std::string> aliases = {}) {
  PackRepo r;
  r.name = std::move(name);
  r.origin_url = std::move(url);
  r.origin_aliases = std::move(aliases);
  return r;
}

TEST(GroupByRegisteredRepo, MatchesByIdentityAndMergesInLoadOrder) {
  Registered reg;
  reg.add("Zeta", "https://host/org/zeta.git");
  reg.add("alpha", "git@host:org/alpha.git");
  reg.add("alpha-copy", "https://host/org/alpha");  // same identity: the first one listed wins
  reg.add("Local", std::nullopt);
  reg.add("beta", "https://host/org/beta");

  // Differs from the registered URL in host case and the .git ending, yet must give the same
  // identity.
  PackRepo zeta = entry("zeta", "https://HOST/org/zeta");
  // The id b appears twice in one entry, so the second command must be lost before any other pack
  // is merged.
  zeta.commands = {{"b", "Build", "make", CommandCategory::General}, {"b", "Other", "x", CommandCategory::Debug}};
  zeta.excludes = {"out/", "out/"};
  // An ssh URL for a repository registered in the git@host:path form.
  PackRepo alpha = entry("alpha", "ssh://git@host/org/alpha.git");
  alpha.favorites = {"main"};
  PackRepo local = entry("local", "https://host/nowhere");  // by name: its origin cannot be read
  local.excludes = {"tmp/"};
  // The URL leads to beta and the alias to Zeta, so the entry is ambiguous and its exclude must
  // reach neither.
  PackRepo split = entry("x", "https://host/org/beta", {"https://host/org/zeta"});  // two repositories
  split.excludes = {"never"};
  // Neither its identity nor its name is registered, so it yields no group.
  PackRepo nobody = entry("nobody", "https://host/org/unknown");
  nobody.excludes = {"never"};
  Pack first{.id = "one", .repos = {zeta, alpha, local, split, nobody}};

  // Merged after zeta: its b loses to Build and its out/ is already there, which leaves t and
  // cache/ to be appended.
  PackRepo zeta2 = entry("zeta", "https://host/org/zeta.git");
  zeta2.commands = {{"b", "Late", "y", CommandCategory::General}, {"t", "Test", "ctest", CommandCategory::Debug}};
  zeta2.excludes = {"out/", "cache/"};
  Pack second{.id = "two", .repos = {zeta2}};

  const auto groups = group_by_registered_repo({first, second}, reg.repos);
  std::vector<std::string> names;
  for (const auto& [name, group] : groups) names.push_back(name);
  // Byte order puts capitals first: L (76), Z (90), a (97). beta is missing because its one entry
  // was ambiguous, and alpha-copy because the index keeps the first repository of an identity.
  EXPECT_EQ(names, (std::vector<std::string>{"Local", "Zeta", "alpha"}));

  const RepoGroup& z = groups.at("Zeta");
  EXPECT_EQ(z.commands, (std::vector<RepoCommand>{{"b", "Build", "make", CommandCategory::General},
                                                   {"t", "Test", "ctest", CommandCategory::Debug}}));
  EXPECT_EQ(z.excludes, (std::vector<std::string>{"out/", "cache/"}));
  // The entry brought only a favourite, so the group exists with its other lists empty.
  EXPECT_TRUE(groups.at("alpha").excludes.empty());
  EXPECT_EQ(groups.at("alpha").favorites, std::vector<std::string>{"main"});
  EXPECT_EQ(groups.at("Local").excludes, std::vector<std::string>{"tmp/"});
}

}  // namespace
}  // namespace config_packs
