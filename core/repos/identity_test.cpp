#include "core/repos/identity.h"

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using repo_identity::normalize_url;

TEST(RepoIdentity, NormalizeUrl) {
  struct Case {
    std::string url, identity;
  };
  const std::vector<Case> cases = {
      {"https://host/owner/repo.git", "host/owner/repo"},
      {"https://host/owner/repo", "host/owner/repo"},
      {"http://host/owner/repo", "host/owner/repo"},
      {"git@host:owner/repo.git", "host/owner/repo"},
      {"ssh://git@host/owner/repo", "host/owner/repo"},
      {"ssh://git@host:22/owner/repo", "host:22/owner/repo"},
      {"git@host:2024-tools/repo.git", "host:2024-tools/repo"},
      {"https://host/2024-tools/repo", "host/2024-tools/repo"},
      {"https://host/owner/repo/", "host/owner/repo/"},
      {"https://host/owner/repo.git/", "host/owner/repo"},
      {"https://user:secret@host/owner/repo", "user/secret@host/owner/repo"},
      {"HTTPS://Host/Owner/Repo", "https///host/owner/repo"},
      {"https://host/owner/Repo.GIT", "host/owner/repo.git"},
      {"  https://host/owner/repo.git \r\n", "host/owner/repo"},
      {"\u00a0\u2003https://host/o/r\u3000", "host/o/r"},
      {"https://Host/Owner/Repo", "host/owner/repo"},
      {"host:", "host/"},
      {"ssh://deploy@host/o/r", "deploy@host/o/r"},
      {"https://host/ΟΔΟΣ", "host/οδος"},  // final capital sigma lowers to ς
      {"https://host/ÉCOLE/İ", "host/école/i\u0307"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_url(c.url), c.identity) << c.url;
  EXPECT_EQ(normalize_url("https://host/ΟΔΟΣ").substr(std::string("host/").size()), "οδος");
  EXPECT_NE(normalize_url("https://host/ΟΔΟΣ"), "host/οδοσ");
}

TEST(RepoIdentity, OriginsAndTheRegisteredIndex) {
  test::TempDir dir;
  test::RemoteRepos first(dir / "one");
  const fs::path second = dir / "second";
  test::git(dir.path(), {"clone", "-q", first.origin().string(), second.string()});
  const fs::path scp_style = dir / "scp";
  test::git(dir.path(), {"init", "-q", scp_style.string()});
  test::git(scp_style, {"remote", "add", "origin", "git@Example.com:Team/Tool.git"});
  const fs::path no_origin = dir / "no-origin";
  test::git(dir.path(), {"init", "-q", no_origin.string()});
  test::git(no_origin, {"remote", "add", "upstream", "https://example.com/x"});
  fs::create_directories(dir / "plain");
  // The longest insteadOf prefix is rewritten, as git and libgit2 rewrite it.
  const fs::path short_url = dir / "short-url";
  test::git(dir.path(), {"init", "-q", short_url.string()});
  test::git(short_url, {"remote", "add", "origin", "gh:team/Tool.git"});
  test::git(short_url, {"config", "url.https://example.com/.insteadOf", "gh:"});
  test::git(short_url, {"config", "url.https://example.com/mirror/.insteadOf", "gh:team/"});

  EXPECT_EQ(repo_identity::read_origin_url(first.clone()), first.origin().string());
  EXPECT_EQ(repo_identity::read_origin_url(scp_style), "git@Example.com:Team/Tool.git");
  EXPECT_EQ(repo_identity::read_origin_url(no_origin), std::nullopt);
  EXPECT_EQ(repo_identity::read_origin_url(short_url), "https://example.com/mirror/Tool.git");
  EXPECT_EQ(repo_identity::read_origin_url(dir / "plain"), std::nullopt);
  EXPECT_EQ(repo_identity::read_origin_url(dir / "missing"), std::nullopt);
  EXPECT_EQ(repo_identity::read_origin_url(first.clone() / "sub"), std::nullopt);  // no parent search

  EXPECT_TRUE(repo_identity::origin_matches(scp_style, "https://example.com/team/tool"));
  EXPECT_FALSE(repo_identity::origin_matches(scp_style, "https://example.com/team/other"));
  EXPECT_FALSE(repo_identity::origin_matches(no_origin, ""));

  struct Entry {
    std::string name;
    fs::path path;
  };
  const std::vector<Entry> repos = {
      {"missing", dir / "missing"}, {"first", first.clone()},  {"second", second},
      {"scp", scp_style},           {"bare-origin", no_origin},
  };
  auto index = repo_identity::index_registered_by_identity(repos);
  EXPECT_EQ(index.size(), 2u);
  ASSERT_TRUE(index.contains(normalize_url(first.origin().string())));
  EXPECT_EQ(index.at(normalize_url(first.origin().string()))->name, "first");
  EXPECT_EQ(index.at("example.com/team/tool")->name, "scp");
}
