#include "desktop/workspace/rooted_path.h"

#include <gtest/gtest.h>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::string cause_of(const errors::CoreError& e) { return std::get<errors::Io>(e.variant()).cause; }
std::string context_of(const errors::CoreError& e) { return std::get<errors::Io>(e.variant()).context; }

struct Tree {
  test::TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  Tree() {
    fs::create_directories(root / "sub" / "deep");
    fs::create_directories(outside);
    test::write_file(root / "sub" / "deep" / "f.txt", "x");
    test::write_file(root / "file.txt", "x");
    test::write_file(outside / "keep.txt", "keep");
    fs::create_directory_symlink(outside, root / "out-link");
    fs::create_directory_symlink(outside, root / "sub" / "inner-link");
  }
};

TEST(DeletePath, RefusesWhatWouldReachTheRootOrOutside) {
  Tree t;
  const char* refused[] = {"", " ", "/abs", "C:\\x", "..", "../outside", "sub/../..", ".", "./", "sub/..",
                           "out-link/keep.txt", "sub/inner-link/keep.txt"};
  for (const char* rel : refused) {
    auto r = app::delete_inside(t.root, rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(context_of(r.error()), "relative path " + std::string(rel)) << rel;
  }
  EXPECT_TRUE(fs::exists(t.root / "file.txt"));
  EXPECT_TRUE(fs::exists(t.outside / "keep.txt"));
}

TEST(DeletePath, DeletesFilesFoldersAndLinksThemselves) {
  Tree t;
  ASSERT_TRUE(app::delete_inside(t.root, "out-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root / "out-link")));
  EXPECT_TRUE(fs::exists(t.outside / "keep.txt"));

  ASSERT_TRUE(app::delete_inside(t.root, "sub/"));  // links inside go as links
  EXPECT_FALSE(fs::exists(t.root / "sub"));
  EXPECT_TRUE(fs::exists(t.outside / "keep.txt"));

  ASSERT_TRUE(app::delete_inside(t.root, "./file.txt"));
  EXPECT_FALSE(fs::exists(t.root / "file.txt"));

  auto missing = app::delete_inside(t.root, "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(context_of(missing.error()), "delete file " + (t.root / "missing.txt").native());
  EXPECT_EQ(cause_of(missing.error()), "No such file or directory (os error 2)");
}

TEST(CreateDirectory, CreatesInsideAndRefusesOutside) {
  Tree t;
  ASSERT_TRUE(app::create_directory_inside(t.root, "a/b/c"));
  EXPECT_TRUE(fs::is_directory(t.root / "a" / "b" / "c"));
  ASSERT_TRUE(app::create_directory_inside(t.root, "a/b/c"));  // already there
  for (const char* rel : {".", "", "../x", "out-link/new", "sub/inner-link/new/deeper"}) {
    auto r = app::create_directory_inside(t.root, rel);
    EXPECT_FALSE(r) << rel;
  }
  EXPECT_FALSE(fs::exists(t.outside / "new"));
  EXPECT_FALSE(fs::exists(t.dir / "x"));
}

TEST(TextFiles, ConfinedToTheDataFolderTheWorkRootAndTheRepositories) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
  fs::create_directories(dir / "local" / "KorvaneManager");
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "repo");
  fs::create_directories(dir / "elsewhere");
  auto st = state::default_app_state();
  st.root = dir / "work";
  st.repos.push_back({.name = "r", .path = dir / "repo"});
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  test::write_file(dir / "elsewhere" / "secret.txt", "no");
  fs::create_symlink(dir / "elsewhere" / "secret.txt", dir / "work" / "link.txt");

  auto roots = app::text_file_roots();
  ASSERT_EQ(roots.size(), 3u);
  for (const fs::path& p : {dir / "local" / "KorvaneManager" / "notes.txt", dir / "work" / "a.txt", dir / "repo" / "b.txt"}) {
    ASSERT_TRUE(app::write_confined_text(p, "héllo", roots)) << p;
    auto text = app::read_confined_text(p, roots);
    ASSERT_TRUE(text) << p;
    EXPECT_EQ(*text, "héllo");
  }
  for (const auto& entry : fs::directory_iterator(dir / "work"))
    EXPECT_TRUE(entry.path().filename() == "a.txt" || entry.path().filename() == "link.txt") << entry.path();

  for (const fs::path& p : {dir / "elsewhere" / "secret.txt", dir / "work" / ".." / "elsewhere" / "secret.txt",
                            dir / "work" / "link.txt", fs::path("/etc/hostname")}) {
    auto r = app::read_confined_text(p, roots);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(context_of(r.error()), "read " + p.native());
  }
  EXPECT_FALSE(app::write_confined_text(dir / "elsewhere" / "new.txt", "x", roots));
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "new.txt"));

  test::write_file(dir / "work" / "bad.txt", "\xff\xfe");
  auto bad = app::read_confined_text(dir / "work" / "bad.txt", roots);
  ASSERT_FALSE(bad);
  EXPECT_EQ(cause_of(bad.error()), "stream did not contain valid UTF-8");
}

TEST(TextFiles, WriteCreatesTheParentChainAndLeavesTheUsersTmpFilesAlone) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  const std::vector<fs::path> roots = {fs::canonical(dir / "work")};
  test::write_file(dir / "work" / "notes.tmp", "mine");
  test::write_file(dir / "work" / "notes.md", "old");
  ASSERT_TRUE(app::write_confined_text(dir / "work" / "notes.md", "new", roots));
  ASSERT_TRUE(app::write_confined_text(dir / "work" / "a" / "b" / "c.tmp", "deep", roots));
  EXPECT_EQ(test::read_file(dir / "work" / "notes.md"), "new");
  EXPECT_EQ(test::read_file(dir / "work" / "notes.tmp"), "mine");
  EXPECT_EQ(test::read_file(dir / "work" / "a" / "b" / "c.tmp"), "deep");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir / "work")) ++entries;
  EXPECT_EQ(entries, 5u);  // notes.tmp, notes.md, a, a/b, a/b/c.tmp: no temporary file left

  fs::create_directory_symlink(dir.path(), dir / "work" / "up");  // a parent chain through a link out
  auto r = app::write_confined_text(dir / "work" / "up" / "x" / "y.txt", "no", roots);
  ASSERT_FALSE(r);
  EXPECT_EQ(context_of(r.error()), "write " + (dir / "work" / "up" / "x" / "y.txt").native());
  EXPECT_FALSE(fs::exists(dir / "x"));

  test::write_file(dir / "work" / "file", "f");
  auto blocked = app::write_confined_text(dir / "work" / "file" / "child.txt", "no", roots);
  ASSERT_FALSE(blocked);
}

TEST(PathCommands, ThroughTheDispatcher) {
  Tree t;
  test::CommandHarness h;
  fs::create_symlink(t.dir / "nowhere", t.root / "broken");
  auto exists = [&](const fs::path& p) {
    return h.call("path_exists", "{\"path\":\"" + p.native() + "\"}").json;
  };
  EXPECT_EQ(exists(t.root), "true");
  EXPECT_EQ(exists(t.root / "file.txt"), "true");
  EXPECT_EQ(exists(t.root / "missing"), "false");
  EXPECT_EQ(exists(t.root / "broken"), "false");

  auto reply = h.call("delete_path", "{\"root\":\"" + t.root.native() + "\",\"rel\":\"sub\"}");
  EXPECT_EQ(reply.json, "null");
  EXPECT_FALSE(fs::exists(t.root / "sub"));
  reply = h.call("create_directory", "{\"root\":\"" + t.root.native() + "\",\"rel\":\"n/m\"}");
  EXPECT_EQ(reply.json, "null");
  EXPECT_TRUE(fs::is_directory(t.root / "n" / "m"));
  reply = h.call("read_text_file", R"({"path":"/etc/hostname"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find(R"("code":"io","context":"read /etc/hostname")"), std::string::npos) << reply.json;
}

}  // namespace
