/*
 * Checks that deleting, creating folders and reading or writing text stay inside a list of allowed
 * root folders, by calling the app functions directly and then by sending commands through the
 * dispatcher. Tests work in a temporary tree that has a folder outside the roots, often reached by
 * a symbolic link. Direct calls mostly take canonical roots made by the test; the commands find
 * theirs through a settings file, which must be written under a temporary LOCALAPPDATA before the
 * first call. A refusal is judged by its error and often also by the disk, where nothing outside
 * may have changed.
 */
#include "desktop/workspace/rooted_path.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// std::get throws when the error holds another kind, so using this helper also requires the error
// to be an Io.
std::string cause_of(const errors::CoreError& e) { return std::get<errors::Io>(e.variant()).cause; }
std::string context_of(const errors::CoreError& e) { return std::get<errors::Io>(e.variant()).context; }

// A root with nested content and links at two depths that lead to a sibling folder. The file
// outside/keep.txt shows whether an operation followed a link instead of acting on it.
struct Tree {
  test::TempDir dir;
  // root and outside are computed from dir, and members are initialised in declaration order, so
  // dir has to stay above them.
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  Tree() {
    fs::create_directories(root / "sub" / "deep");
    fs::create_directories(outside);
    test::write_file(root / "sub" / "deep" / "f.txt", "x");
    test::write_file(root / "file.txt", "x");
    test::write_file(outside / "keep.txt", "keep");
    fs::create_directory_symlink(outside, root / "out-link");
    // This link sits one level down, so looking only at the first component of a relative path
    // would not catch it.
    fs::create_directory_symlink(outside, root / "sub" / "inner-link");
  }
  // The roots of the file commands when the tree's root is the only one.
  std::vector<fs::path> roots() const { return {fs::canonical(root)}; }
};

TEST(DeletePath, RefusesWhatWouldReachTheRootOrOutside) {
  Tree t;
  // Blank text, absolute and drive paths, climbs above the root, spellings of the root itself, and
  // paths through a link. For example, "sub/../.." enters sub, returns to the root and then leaves
  // it, while "sub/.." ends on the root, which must not be deleted either.
  const char* refused[] = {"", " ", "/abs", "C:\\x", "..", "../outside", "sub/../..", ".", "./", "sub/..",
                           "out-link/keep.txt", "sub/inner-link/keep.txt"};
  for (const char* rel : refused) {
    auto r = app::delete_inside(t.root, rel, t.roots());
    ASSERT_FALSE(r) << rel;
    // The context repeats the relative path as it was given, not a normalised form: "./" is
    // reported as "relative path ./".
    EXPECT_EQ(context_of(r.error()), "relative path " + std::string(rel)) << rel;
  }
  // A refusal has to come before any removal, so both files are still there after the whole list.
  EXPECT_TRUE(fs::exists(t.root / "file.txt"));
  EXPECT_TRUE(fs::exists(t.outside / "keep.txt"));
}

TEST(DeletePath, DeletesFilesFoldersAndLinksThemselves) {
  Tree t;
  ASSERT_TRUE(app::delete_inside(t.root, "out-link", t.roots()));
  // symlink_status examines the link itself. Plain exists on the path would follow it and also
  // answer false for a link whose target had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root / "out-link")));
  EXPECT_TRUE(fs::exists(t.outside / "keep.txt"));

  // The trailing separator is accepted. sub still holds inner-link here, so a recursive delete
  // that walked through it would take keep.txt outside as well.
  ASSERT_TRUE(app::delete_inside(t.root, "sub/", t.roots()));  // links inside go as links
  EXPECT_FALSE(fs::exists(t.root / "sub"));
  EXPECT_TRUE(fs::exists(t.outside / "keep.txt"));

  // A leading "./" is harmless when a name follows, unlike "." alone, which names the root.
  ASSERT_TRUE(app::delete_inside(t.root, "./file.txt", t.roots()));
  EXPECT_FALSE(fs::exists(t.root / "file.txt"));

  // This path passes the confinement check and fails only at the deletion, so the context names
  // the operation and the joined path instead of "relative path".
  auto missing = app::delete_inside(t.root, "missing.txt", t.roots());
  ASSERT_FALSE(missing);
  EXPECT_EQ(context_of(missing.error()), "delete file " + (t.root / "missing.txt").native());
  EXPECT_EQ(cause_of(missing.error()), "No such file or directory (os error 2)");
}

TEST(CreateDirectory, CreatesInsideAndRefusesOutside) {
  Tree t;
  ASSERT_TRUE(app::create_directory_inside(t.root, "a/b/c", t.roots()));
  EXPECT_TRUE(fs::is_directory(t.root / "a" / "b" / "c"));
  ASSERT_TRUE(app::create_directory_inside(t.root, "a/b/c", t.roots()));  // already there
  // "." is refused although the root exists, so the success for a folder already there does not
  // extend to the root. In the last path two components are still missing, and the part that does
  // exist already leads outside.
  for (const char* rel : {".", "", "../x", "out-link/new", "sub/inner-link/new/deeper"}) {
    auto r = app::create_directory_inside(t.root, rel, t.roots());
    EXPECT_FALSE(r) << rel;
  }
  // Had they been followed, "out-link/new" and "sub/inner-link/new/deeper" would have made
  // outside/new, and "../x" a folder beside the root.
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
  // file_command_roots takes no argument, so the record with the work root and the repository must
  // be on disk before it is called.
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  test::write_file(dir / "elsewhere" / "secret.txt", "no");
  // The link's own path is inside the work root but its target is not, so a comparison of path
  // text alone would let it through.
  fs::create_symlink(dir / "elsewhere" / "secret.txt", dir / "work" / "link.txt");

  auto roots = app::file_command_roots();
  ASSERT_EQ(roots.size(), 3u);
  for (const fs::path& p : {dir / "local" / "KorvaneManager" / "notes.txt", dir / "work" / "a.txt", dir / "repo" / "b.txt"}) {
    ASSERT_TRUE(app::write_confined_text(p, "héllo", roots)) << p;
    auto text = app::read_confined_text(p, roots);
    ASSERT_TRUE(text) << p;
    EXPECT_EQ(*text, "héllo");
  }
  // Only the written file and the link may be here; a temporary file left by the write would fail
  // this.
  for (const auto& entry : fs::directory_iterator(dir / "work"))
    EXPECT_TRUE(entry.path().filename() == "a.txt" || entry.path().filename() == "link.txt") << entry.path();

  // The path operator "/" keeps ".." as a component, so the second path starts with the work
  // root's text and still ends in elsewhere. The third leaves through the link.
  for (const fs::path& p : {dir / "elsewhere" / "secret.txt", dir / "work" / ".." / "elsewhere" / "secret.txt",
                            dir / "work" / "link.txt", fs::path("/etc/hostname")}) {
    auto r = app::read_confined_text(p, roots);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(context_of(r.error()), "read " + p.native());
  }
  // The refusal must come before the file is opened for writing, or an empty new.txt would remain.
  EXPECT_FALSE(app::write_confined_text(dir / "elsewhere" / "new.txt", "x", roots));
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "new.txt"));

  // The bytes 0xff and 0xfe never occur in valid UTF-8. The path itself is allowed, so this
  // failure comes from the content.
  test::write_file(dir / "work" / "bad.txt", "\xff\xfe");
  auto bad = app::read_confined_text(dir / "work" / "bad.txt", roots);
  ASSERT_FALSE(bad);
  EXPECT_EQ(cause_of(bad.error()), "stream did not contain valid UTF-8");
}

TEST(TextFiles, WriteCreatesTheParentChainAndLeavesTheUsersTmpFilesAlone) {
  test::TempDir dir;
  fs::create_directories(dir / "work");
  const std::vector<fs::path> roots = {fs::canonical(dir / "work")};
  // A write of notes.md that used notes.tmp as its temporary name would destroy this file.
  test::write_file(dir / "work" / "notes.tmp", "mine");
  test::write_file(dir / "work" / "notes.md", "old");
  ASSERT_TRUE(app::write_confined_text(dir / "work" / "notes.md", "new", roots));
  // Neither a nor a/b exists yet, and the target itself ends in .tmp, so it must not be mistaken
  // for a temporary file and cleaned up.
  ASSERT_TRUE(app::write_confined_text(dir / "work" / "a" / "b" / "c.tmp", "deep", roots));
  EXPECT_EQ(test::read_file(dir / "work" / "notes.md"), "new");
  EXPECT_EQ(test::read_file(dir / "work" / "notes.tmp"), "mine");
  EXPECT_EQ(test::read_file(dir / "work" / "a" / "b" / "c.tmp"), "deep");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir / "work")) ++entries;
  EXPECT_EQ(entries, 5u);  // notes.tmp, notes.md, a, a/b, a/b/c.tmp: no temporary file left

  // The link leads to the folder that contains work, so creating the parents of up/x/y.txt without
  // a check would make x beside work.
  fs::create_directory_symlink(dir.path(), dir / "work" / "up");  // a parent chain through a link out
  auto r = app::write_confined_text(dir / "work" / "up" / "x" / "y.txt", "no", roots);
  ASSERT_FALSE(r);
  EXPECT_EQ(context_of(r.error()), "write " + (dir / "work" / "up" / "x" / "y.txt").native());
  EXPECT_FALSE(fs::exists(dir / "x"));

  // A regular file cannot become a parent folder. The write has to fail, but which error it gives
  // is left open.
  test::write_file(dir / "work" / "file", "f");
  auto blocked = app::write_confined_text(dir / "work" / "file" / "child.txt", "no", roots);
  ASSERT_FALSE(blocked);
}

TEST(DeletePath, ANulInTheRootOrTheRelativePathIsRefused) {
  Tree t;
  // Built by count because a "\0" literal turned into a std::string would stop at the NUL and give
  // an empty string.
  const std::string nul(1, '\0');
  // The system calls would stop at the NUL: "\0" names the root, "sub/\0" names sub.
  for (const std::string& rel : {nul, "sub/" + nul, "sub" + nul + "/deep", "./" + nul + "/"}) {
    // Both operations run on the same four paths, so deletion and creation are held to the same
    // refusal.
    for (const bool create : {false, true}) {
      auto r = create ? app::create_directory_inside(t.root, rel, t.roots()) : app::delete_inside(t.root, rel, t.roots());
      ASSERT_FALSE(r) << rel;
      // The whole error is compared. std::string keeps an embedded NUL, so the expected context
      // contains it too.
      EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "relative path " + rel,
                                                        .cause = "the path cannot contain a NUL character"}))
          << rel;
    }
  }
  // Here the NUL is in the root and the relative path is plain, so the context names the operation
  // and the joined path. Cut at the NUL, this root would be the real one with a trailing
  // separator.
  const fs::path nul_root = t.root.native() + "/" + nul;
  auto r = app::delete_inside(nul_root, "sub", t.roots());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "delete file " + (nul_root / "sub").native(),
                                                    .cause = "the path cannot contain a NUL character"}));
  EXPECT_FALSE(app::create_directory_inside(nul_root, "sub", t.roots()));
  // Every cut-off reading of these paths would have reached sub or the root, so the files below
  // them show that nothing was removed.
  EXPECT_TRUE(fs::exists(t.root / "sub" / "deep" / "f.txt"));
  EXPECT_TRUE(fs::exists(t.root / "file.txt"));
}

TEST(TextFiles, ANulInThePathIsRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "work" / "sub");
  const std::vector<fs::path> roots = {fs::canonical(dir / "work")};
  // Cut at the NUL, this would name the existing folder work/sub instead of a file.
  const fs::path path = (dir / "work").native() + "/sub/" + std::string(1, '\0') + "/x.txt";
  auto read = app::read_confined_text(path, roots);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), errors::CoreError(errors::Io{.context = "read " + path.native(),
                                                       .cause = "the path cannot contain a NUL character"}));
  auto written = app::write_confined_text(path, "x", roots);
  ASSERT_FALSE(written);
  EXPECT_EQ(context_of(written.error()), "write " + path.native());
  EXPECT_FALSE(fs::exists(dir / "work" / "sub" / "x.txt"));
}

// The data folder, the work root and a registered repository, and a folder outside all three.
struct Confinement {
  test::TempDir dir;
  // Set while the members are initialised, so the variable is in place when the constructor body
  // asks for the settings path.
  test::ScopedEnv local{"LOCALAPPDATA", (dir / "local").c_str()};
  fs::path data = dir / "local" / "KorvaneManager";
  fs::path work = dir / "work";
  fs::path repo = dir / "repo";
  fs::path elsewhere = dir / "elsewhere";
  Confinement() {
    for (const fs::path& p : {data, work / "sub", repo, elsewhere}) fs::create_directories(p);
    test::write_file(elsewhere / "keep.txt", "keep");
    fs::create_directory_symlink(elsewhere, work / "out");
    auto st = state::default_app_state();
    st.root = work;
    st.repos.push_back(test::repo_entry("r", repo));
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(state::write_state_file(*state::state_path(), st));
  }
};

TEST(PathCommands, DeleteAndCreateTakeOnlyRootsInsideTheTextFileFolders) {
  Confinement c;
  test::CommandHarness h;
  // rel is passed on untouched, so the command itself has to join it to the root and check it.
  auto args = [](const fs::path& root, const std::string& rel) {
    return nlohmann::json{{"root", root.string()}, {"rel", rel}};
  };
  const std::string outside = "the path lies outside the data folder, the work root and the registered repositories";
  // Outside, through a link inside the work root, above it with "..", and a parent of them all.
  for (const fs::path& root : {c.elsewhere, c.work / "out", c.work / ".." / "elsewhere", c.dir.path(), fs::path("/")}) {
    // keep.txt really exists under the first three roots, so the refusal is about the place and
    // not about a missing file. The context joins root and rel as sent, with links and ".."
    // unresolved.
    EXPECT_EQ(h.error("delete_path", args(root, "keep.txt")),
              (nlohmann::json{{"code", "io"}, {"context", "delete file " + (root / "keep.txt").native()}, {"cause", outside}}))
        << root;
    EXPECT_EQ(h.error("create_directory", args(root, "new")),
              (nlohmann::json{{"code", "io"}, {"context", "create folder " + (root / "new").native()}, {"cause", outside}}))
        << root;
  }
  EXPECT_EQ(h.error("read_text_file", nlohmann::json{{"path", (c.elsewhere / "keep.txt").string()}}),
            (nlohmann::json{{"code", "io"}, {"context", "read " + (c.elsewhere / "keep.txt").native()}, {"cause", outside}}));
  EXPECT_EQ(test::read_file(c.elsewhere / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(c.elsewhere / "new"));
  // The temporary folder contains all the allowed folders but lies inside none of them, and that
  // is not enough to create something in it.
  EXPECT_FALSE(fs::exists(c.dir / "new"));

  // Each of the folders, and a folder inside one.
  for (const fs::path& root : {c.data, c.work, c.repo, c.work / "sub"}) {
    // Success answers JSON null. Creating n/m makes both levels, and deleting n then removes both,
    // so the folder is left as it was found.
    EXPECT_EQ(h.ok("create_directory", args(root, "n/m")), nullptr) << root;
    EXPECT_TRUE(fs::is_directory(root / "n" / "m")) << root;
    EXPECT_EQ(h.ok("delete_path", args(root, "n")), nullptr) << root;
    EXPECT_FALSE(fs::exists(root / "n")) << root;
  }
}

// Before the first run has chosen a work root, the root the user picked is created wherever it is;
// deletion stays confined.
TEST(PathCommands, WithoutAWorkRootCreateDirectoryMakesThePickedRoot) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
  fs::create_directories(dir / "local" / "KorvaneManager");
  // The default record is saved with no root set and no repository added, so home belongs to no
  // allowed folder.
  ASSERT_TRUE(state::write_state_file(*state::state_path(), state::default_app_state()));
  fs::create_directories(dir / "home");
  test::write_file(dir / "home" / "keep.txt", "keep");
  test::CommandHarness h;
  EXPECT_EQ(h.ok("create_directory", nlohmann::json{{"root", (dir / "home").string()}, {"rel", "ana/dev"}}), nullptr);
  EXPECT_TRUE(fs::is_directory(dir / "home" / "ana" / "dev"));
  // The same root that creation accepted is refused for deletion. keep.txt exists, so the io error
  // cannot mean a missing file.
  EXPECT_EQ(h.error("delete_path", nlohmann::json{{"root", (dir / "home").string()}, {"rel", "keep.txt"}})["code"], "io");
  EXPECT_EQ(test::read_file(dir / "home" / "keep.txt"), "keep");
}

TEST(PathCommands, ThroughTheDispatcher) {
  Tree t;
  test::ScopedEnv local("LOCALAPPDATA", (t.dir / "local").c_str());
  fs::create_directories(t.dir / "local" / "KorvaneManager");
  auto st = state::default_app_state();
  // The settings must name the tree's root before the commands run, or the deletion below would be
  // refused.
  st.root = t.root;  // the work root: delete_path and create_directory reach only inside it
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  test::CommandHarness h;
  // The link exists but its target does not. path_exists follows links, so it answers false for
  // this one.
  fs::create_symlink(t.dir / "nowhere", t.root / "broken");
  auto exists = [&](const fs::path& p) {
    // The path goes into the JSON text unescaped, which works only while it has no quote,
    // backslash or control character.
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
  // Only the code and the context are matched, so the wording of the cause is left open.
  EXPECT_NE(reply.json.find(R"("code":"io","context":"read /etc/hostname")"), std::string::npos) << reply.json;
}

}  // namespace
