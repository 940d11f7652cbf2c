#include "core/repos/destination.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using repo_destination::canonical_destination;
using repo_destination::DestinationReservations;
using repo_destination::path_key;

TEST(RepoDestination, PathKeysCompareCanonicalPathsExactly) {
  EXPECT_EQ(path_key("/r/app/"), path_key("/r/app"));
  EXPECT_EQ(path_key("/r//x/../app/."), path_key("/r/app"));
  EXPECT_NE(path_key("/r/App"), path_key("/r/app"));
  EXPECT_EQ(path_key("/"), fs::path("/"));

  test::TempDir dir;
  fs::create_directories(dir / "real" / "App");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // An existing folder and a link to it are one destination; a missing one keeps its spelling.
  EXPECT_EQ(*canonical_destination(dir / "link" / "App" / ""), dir / "real" / "App");
  EXPECT_EQ(*canonical_destination(dir / "link" / "New"), dir / "real" / "New");
  EXPECT_NE(*canonical_destination(dir / "real" / "app"), *canonical_destination(dir / "real" / "App"));

  for (fs::path p : {fs::path(), dir / "missing" / ".."}) {
    auto r = canonical_destination(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), errors::CoreError(errors::DestExists{.path = p}));
  }
  auto no_parent = canonical_destination(dir / "no" / "parent");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().get<errors::Io>()->context, "resolve repository destination " + (dir / "no").string());
  test::write_file(dir / "file", "x");
  auto under_file = canonical_destination(dir / "file" / "child");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().is<errors::Io>());
}

TEST(RepoDestination, OneOfTenConcurrentReservationsWins) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto reservations = std::make_shared<DestinationReservations>();
  // Spellings of one folder whose parent does not exist yet.
  const std::vector<fs::path> spellings = {dir / "real" / "repos" / "App", dir / "link" / "repos" / "App",
                                           dir.path().string() + "/real//repos/App/"};
  std::atomic<int> go{0};
  std::vector<std::optional<errors::Result<repo_destination::DestinationReservation>>> results(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&, i] {
      while (go.load() == 0) std::this_thread::yield();
      results[i].emplace(DestinationReservations::reserve(reservations, spellings[i % spellings.size()]));
    });
  go = 1;
  for (auto& t : threads) t.join();

  int won = 0;
  std::optional<repo_destination::DestinationReservation> guard;
  for (int i = 0; i < 10; ++i) {
    auto& r = *results[i];
    if (r) {
      ++won;
      guard.emplace(std::move(*r));
    } else {
      EXPECT_EQ(r.error(),
                errors::CoreError(errors::RepoDestinationBusy{.path = spellings[i % spellings.size()]}));
    }
  }
  ASSERT_EQ(won, 1);
  const fs::path key = dir / "real" / "repos" / "App";
  EXPECT_EQ(guard->key(), key);
  EXPECT_TRUE(fs::is_directory(dir / "real" / "repos"));  // the parent was created
  EXPECT_FALSE(fs::exists(key));                          // the destination itself was not
  EXPECT_TRUE(reservations->is_reserved(key));
  // A different folder is free meanwhile; letter case makes it different.
  EXPECT_TRUE(DestinationReservations::reserve(reservations, dir / "real" / "repos" / "app"));

  auto moved = std::move(*guard);
  guard.reset();
  EXPECT_TRUE(reservations->is_reserved(key));
  { auto drop = std::move(moved); }
  EXPECT_FALSE(reservations->is_reserved(key));
  EXPECT_TRUE(DestinationReservations::reserve(reservations, spellings[1]));
}

TEST(RepoDestination, CheckDestination) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  const std::string url = repo.origin().string();

  // Created empty here.
  auto created = repo_destination::check_destination(dir / "fresh", url);
  ASSERT_TRUE(created);
  EXPECT_TRUE(*created);
  EXPECT_TRUE(fs::is_empty(dir / "fresh"));

  // An existing clone of the same remote, named in another form: adopted untouched.
  const fs::path adopted = dir / "adopted";
  test::git(dir.path(), {"clone", "-q", url, adopted.string()});
  test::git(adopted, {"remote", "set-url", "origin", "git@Example.com:Team/Tool.git"});
  test::write_file(adopted / "local.txt", "keep me");
  auto same = repo_destination::check_destination(adopted, "https://example.com/team/tool");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(test::read_file(adopted / "local.txt"), "keep me");

  fs::create_directories(dir / "empty");
  fs::create_directories(repo.clone() / "inner");
  test::write_file(dir / "a-file", "x");
  for (const fs::path& p : {dir / "empty", repo.clone() / "inner", repo.origin(), dir / "a-file", dir / "adopted" / ".git"}) {
    auto r = repo_destination::check_destination(p, url);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), errors::CoreError(errors::DestExists{.path = p})) << p;
  }
  auto other_remote = repo_destination::check_destination(repo.clone(), "https://example.com/other");
  ASSERT_FALSE(other_remote);
  EXPECT_TRUE(other_remote.error().is<errors::DestExists>());

  auto no_parent = repo_destination::check_destination(dir / "no" / "parent", url);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().get<errors::Io>()->context,
            "resolve repository destination " + (dir / "no" / "parent").string());
}

TEST(RepoDestination, CleanupNeverRemovesAnAdoptedFolder) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  auto reservations = std::make_shared<DestinationReservations>();

  auto adopted = DestinationReservations::reserve(reservations, repo.clone());
  ASSERT_TRUE(adopted);
  ASSERT_FALSE(*adopted->check_destination(repo.origin().string()));
  EXPECT_TRUE(adopted->adopted());
  adopted->cleanup_partial_clone();
  EXPECT_TRUE(fs::exists(repo.clone() / "README.md"));

  auto fresh = DestinationReservations::reserve(reservations, dir / "fresh");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(*fresh->check_destination(repo.origin().string()));
  test::write_file(dir / "fresh" / ".git" / "objects" / "pack" / "p.pack", "partial");
  fresh->cleanup_partial_clone();
  EXPECT_FALSE(fs::exists(dir / "fresh"));

  repo_destination::cleanup_partial_clone(dir / "never-existed");  // returns at once
  // A link as destination: the link goes, its target stays.
  fs::create_directories(dir / "target");
  test::write_file(dir / "target" / "f", "x");
  fs::create_directory_symlink(dir / "target", dir / "link");
  repo_destination::cleanup_partial_clone(dir / "link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "target" / "f"));
}

TEST(RepoDestination, CleanupClearsReadOnlyModesAndRetries) {
  test::TempDir dir;
  const fs::path dest = dir / "partial";
  fs::create_directories(dest / ".git" / "objects" / "pack");
  test::write_file(dest / ".git" / "objects" / "pack" / "p.pack", "data");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dest / "link-out");
  ::chmod((dest / ".git" / "objects" / "pack" / "p.pack").c_str(), 0444);
  ::chmod((dest / ".git" / "objects" / "pack").c_str(), 0555);
  ::chmod((dir / "outside").c_str(), 0555);

  // Without the override capabilities of root, the read-only folder really refuses the first removal.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
    }
    std::error_code ec;
    fs::remove_all(dest, ec);
    const bool refused_first = static_cast<bool>(ec);
    repo_destination::cleanup_partial_clone(dest);
    ::_exit(!refused_first ? 3 : fs::exists(dest) ? 4 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(dest));
  // Links are never followed: the folder outside keeps its mode.
  EXPECT_EQ(test::mode_of(dir / "outside") & 0777, 0555u);
}
