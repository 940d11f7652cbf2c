/*
 * Tests the tree building and the extraction on temporary data folders, and opens the
 * configurators the program carries. Hooks installed through set_seams_for_tests make writes or
 * renames fail, count them or end the process between two steps. The tests then check the returned
 * folder and its stale flag, the marker on disk, what was left behind and, for some failures, the
 * logged text. Cases that need a kill or two extractions at once run in forked children.
 */
#include "core/configurators/embedded.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "core/configurators/open.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace configurators::embedded {
namespace {

// Stand for the digests of two releases of the content. extract_tree compares a digest with the
// marker and does not compute it, so any text will do.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The files are listed out of order on purpose, with an upper-case name, the pair "a" and "a-b",
// and an empty file. `dir` has to follow `files`, since members are initialised in the order of
// their declaration.
struct Tree {
  std::vector<std::pair<std::string, std::string_view>> files{
      {"zeta/setup.json", "{}"}, {"B.md", "upper"}, {"a-b/x.txt", "x"}, {"a/y.txt", "y"}, {"a/img/.gitkeep", ""}};
  EmbeddedDir dir = build_tree(files);
};

// Clears the seams when a test ends.
struct SeamsGuard {
  // Hooks capture locals of a test by reference; left installed, they would reach into dead
  // variables during the next one.
  ~SeamsGuard() { set_seams_for_tests({}); }
};

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

TEST(EmbeddedTree, EntriesInByteOrderOfNamesAndFilesDepthFirst) {
  Tree t;
  std::vector<std::string> order;
  for (const auto& [path, contents] : collect_files(t.dir)) order.push_back(path);
  // Sorted as whole paths, "a-b/x.txt" would come before "a/y.txt", because '-' is below '/'.
  // Comparing folder names puts "a" first.
  EXPECT_EQ(order, (std::vector<std::string>{"B.md", "a/img/.gitkeep", "a/y.txt", "a-b/x.txt", "zeta/setup.json"}));
  // B.md, a, a-b and zeta: the files below the folders do not count at the root.
  ASSERT_EQ(t.dir.entries.size(), 4u);
  EXPECT_EQ(t.dir.entries[1].tag, 0u);
  EXPECT_EQ(t.dir.entries[1].dir.path, "a");
  // "img" sorts before "y.txt", so the nested folder is the first entry of "a", and its path
  // includes the parent.
  EXPECT_EQ(t.dir.entries[1].dir.entries[0].dir.path, "a/img");
}

TEST(EmbeddedTree, BuiltinSetCarriesADigestAndTheEmptyFolderPlaceholder) {
  EXPECT_EQ(builtin_digest().size(), 64u);
  EXPECT_EQ(builtin_digest().find_first_not_of("0123456789abcdef"), std::string_view::npos);
  bool placeholder = false;
  // The img folder of the template has to exist after an extraction, which takes a file inside it;
  // the placeholder must be carried with empty contents.
  for (const auto& [path, contents] : collect_files(builtin_tree()))
    if (path == "_template-guided/img/.gitkeep") placeholder = contents.empty();
  EXPECT_TRUE(placeholder);
}

TEST(Extraction, FirstStartWritesTheTreeThenMatchingMarkerWritesNothing) {
  test::TempDir data;
  Tree t;
  auto first = extract_tree(data.path(), t.dir, kDigestA);
  ASSERT_TRUE(first) << errors::fmt_core_error(first.error());
  const fs::path dir = data / "configurators";
  EXPECT_EQ(*first, (PreparedConfigurators{.dir = dir, .stale = false}));
  EXPECT_EQ(test::read_file(dir / ".embedded-hash"), kDigestA);
  EXPECT_EQ(test::read_file(dir / "a" / "y.txt"), "y");
  EXPECT_EQ(fs::file_size(dir / "a" / "img" / ".gitkeep"), 0u);
  EXPECT_FALSE(fs::exists(data / "configurators.new"));

  // A user's edits and additions survive while the marker matches.
  test::write_file(dir / "mine" / "setup.json", "{}");
  // Times are taken after the user's file was added and before the second run, so that a rewrite
  // of either file could show.
  const auto before = mtime(dir / "a" / "y.txt");
  const auto marker_before = mtime(dir / ".embedded-hash");
  SeamsGuard guard;
  std::atomic<int> writes = 0;
  // The hook reports success without writing, so an attempted write is counted and leaves the
  // files alone.
  set_seams_for_tests({.write_file = [&](const fs::path&, std::string_view) {
    ++writes;
    return std::error_code{};
  }});
  auto second = extract_tree(data.path(), t.dir, kDigestA);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (PreparedConfigurators{.dir = dir, .stale = false}));
  EXPECT_EQ(writes.load(), 0);
  EXPECT_EQ(mtime(dir / "a" / "y.txt"), before);
  EXPECT_EQ(mtime(dir / ".embedded-hash"), marker_before);
  EXPECT_TRUE(fs::exists(dir / "mine" / "setup.json"));
}

TEST(Extraction, ChangedMarkerRewritesTheFolderAndDropsWhatAUserAdded) {
  test::TempDir data;
  Tree t;
  ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestA));
  const fs::path dir = data / "configurators";
  test::write_file(dir / "mine" / "setup.json", "{}");
  // A line end after the digest is another marker.
  test::write_file(dir / ".embedded-hash", kDigestA + "\n");
  // The digest is the same, but the marker now has 65 bytes instead of 64. The folder is replaced
  // as a whole, and the added "mine" goes with it.
  auto r = extract_tree(data.path(), t.dir, kDigestA);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->stale);
  EXPECT_FALSE(fs::exists(dir / "mine"));
  EXPECT_EQ(test::read_file(dir / ".embedded-hash"), kDigestA);

  test::write_file(dir / "mine" / "setup.json", "{}");
  // Here the marker is intact and the digest differs, which has to lead to the same replacement.
  ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestB));
  EXPECT_FALSE(fs::exists(dir / "mine"));
  EXPECT_EQ(test::read_file(dir / ".embedded-hash"), kDigestB);
  EXPECT_FALSE(fs::exists(data / "configurators.old"));
}

TEST(Extraction, LeftoversGoFirstAndALinkInsideThemKeepsItsTarget) {
  test::TempDir data;
  test::TempDir outside;
  test::write_file(outside / "keep" / "precious.txt", "mine");
  // Both side folders are given a file and a link to a folder outside, as an interrupted run and a
  // user might leave them.
  for (const char* name : {"configurators.new", "configurators.old"}) {
    test::write_file(data / name / "stale.txt", "x");
    fs::create_directory_symlink(outside / "keep", data / name / "link");
  }
  // A leftover that is itself a link goes as a link.
  fs::remove_all(data / "configurators.old");
  fs::create_directory_symlink(outside / "keep", data / "configurators.old");
  Tree t;
  ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestA));
  // symlink_status does not follow links, so a leftover link would be noticed even with its target
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "configurators.new")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "configurators.old")));
  // Following either kind of link during the removal would have deleted this file.
  EXPECT_EQ(test::read_file(outside / "keep" / "precious.txt"), "mine");
}

TEST(Extraction, SixFailedRenamesKeepTheOldFolder) {
  test::TempDir data;
  Tree t;
  ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestA));
  SeamsGuard guard;
  std::vector<long> pauses;
  int renames = 0;
  // The hook refuses every rename, so the first step of the swap, moving the current folder aside,
  // uses up its attempts.
  set_seams_for_tests({.rename = [&](const fs::path&, const fs::path&) {
                         ++renames;
                         return std::make_error_code(std::errc::device_or_resource_busy);
                       },
                       .sleep = [&](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); }});
  test::LogCapture log;
  auto r = extract_tree(data.path(), t.dir, kDigestB);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PreparedConfigurators{.dir = data / "configurators", .stale = true}));
  // Six and not twelve: once the current folder cannot be moved aside, the second rename is not
  // tried.
  EXPECT_EQ(renames, 6);
  // Five pauses for six attempts, with none after the last failure.
  EXPECT_EQ(pauses, (std::vector<long>{100, 200, 400, 800, 1600}));
  EXPECT_EQ(test::read_file(data / "configurators" / ".embedded-hash"), kDigestA);
  EXPECT_FALSE(fs::exists(data / "configurators.new"));
  EXPECT_NE(log.text().find("warning configurators::embedded: configurators: " + (data / "configurators").string() +
                            " is in use (Device or resource busy (os error 16)); keeping the previous content"),
            std::string::npos)
      << log.text();
}

// In both rounds the current folder moves aside and the new one cannot take its place. First the
// old folder goes back and is used with digest A; then that fails as well, and the new copy with
// digest B is used from configurators.new.
TEST(Extraction, FailedMoveIntoPlaceRestoresTheOldFolderOrUsesTheNewOne) {
  for (bool restore_fails : {false, true}) {
    test::TempDir data;
    Tree t;
    ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestA));
    SeamsGuard guard;
    // Failures are picked by the source of the rename, so moving "configurators" aside still
    // works. Other renames are carried out for real, because the later steps depend on the folders
    // having moved.
    set_seams_for_tests({.rename = [&](const fs::path& from, const fs::path& to) {
                           const bool fail = from.filename() == "configurators.new" ||
                                             (restore_fails && from.filename() == "configurators.old");
                           if (fail) return std::make_error_code(std::errc::permission_denied);
                           fs::rename(from, to);
                           return std::error_code{};
                         },
                         .sleep = [](std::chrono::milliseconds) {}});
    test::LogCapture log;
    auto r = extract_tree(data.path(), t.dir, kDigestB);
    ASSERT_TRUE(r);
    const fs::path expected_dir = data / (restore_fails ? "configurators.new" : "configurators");
    EXPECT_EQ(*r, (PreparedConfigurators{.dir = expected_dir, .stale = true}));
    EXPECT_EQ(test::read_file(expected_dir / ".embedded-hash"), restore_fails ? kDigestB : kDigestA);
    EXPECT_NE(log.text().find(restore_fails ? "); using it from there" : "); keeping the previous content"),
              std::string::npos);
  }
}

TEST(Extraction, WriteFailureKeepsAnOlderFolderOrFailsWithThePath) {
  test::TempDir data;
  Tree t;
  SeamsGuard guard;
  // Files are taken in tree order, B.md, a/img/.gitkeep, a/y.txt, so the third write fails and the
  // remaining ones are not tried. For other names the hook claims success without creating a file.
  set_seams_for_tests({.write_file = [](const fs::path& p, std::string_view) {
    return p.filename() == "y.txt" ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  }});
  auto none = extract_tree(data.path(), t.dir, kDigestA);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), errors::CoreError(errors::ConfiguratorsExtractionFailed{
                              .path = data / "configurators.new" / "a" / "y.txt",
                              .cause = "No space left on device (os error 28)"}));
  // The partial copy has to be removed on failure, although its folders were already created.
  EXPECT_FALSE(fs::exists(data / "configurators.new"));

  // The real writer returns for the first extraction, since the second half needs an actual folder
  // to fall back on.
  set_seams_for_tests({});
  ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestA));
  set_seams_for_tests({.write_file = [](const fs::path& p, std::string_view) {
    return p.filename() == "y.txt" ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  }});
  test::LogCapture log;
  auto kept = extract_tree(data.path(), t.dir, kDigestB);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (PreparedConfigurators{.dir = data / "configurators", .stale = true}));
  EXPECT_EQ(test::read_file(data / "configurators" / ".embedded-hash"), kDigestA);
  EXPECT_NE(log.text().find("could not write " + (data / "configurators.new" / "a" / "y.txt").string() +
                            ": No space left on device (os error 28); keeping the previous content"),
            std::string::npos);
}

// A folder no one may write in, root included (immutable where the file system allows it); restored
// when it goes.
class ReadOnlyFolder {
 public:
  // Permission bits do not stop root, so for root the folder is also made immutable. Where chattr
  // fails, immutable_ stays false and ok() tells the test that the folder can still be written.
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0) immutable_ = test::run({"chattr", "+i", dir_.string()}).exit_code == 0;
  }
  // The immutable flag has to go first, because the mode of an immutable folder cannot be changed.
  ~ReadOnlyFolder() {
    if (immutable_) test::run({"chattr", "-i", dir_.string()});
    fs::permissions(dir_, fs::perms::owner_all);
  }
  bool ok() const { return ::geteuid() != 0 || immutable_; }

 private:
  fs::path dir_;
  bool immutable_ = false;
};

// A data folder that cannot be written: a folder extracted before is used as it is; without one the
// failure names the folder the extraction could not create, not a lock of another process.
TEST(Extraction, AReadOnlyDataFolderUsesWhatIsThereOrNamesWhatItCouldNotWrite) {
  test::TempDir dir;
  Tree t;
  const fs::path empty = dir / "empty", extracted = dir / "extracted";
  fs::create_directories(empty);
  ASSERT_TRUE(extract_tree(extracted, t.dir, kDigestA));
  // Without the lock file, taking the lock means creating it in the read-only folder, which is the
  // refusal that lets the extraction go on unlocked.
  fs::remove(extracted / "configurators-extract.lock");
  {
    // The inner scope makes both folders writable again before the temporary folder that holds
    // them is removed, also when the test is skipped.
    ReadOnlyFolder a(empty), b(extracted);
    if (!a.ok() || !b.ok()) GTEST_SKIP() << "no read-only folder for this user here";
    auto none = extract_tree(empty, t.dir, kDigestA);
    ASSERT_FALSE(none);
    const auto* failed = none.error().get<errors::ConfiguratorsExtractionFailed>();
    ASSERT_NE(failed, nullptr) << errors::debug_core_error(none.error());
    // The data folder exists, so creating it again is no error; the first thing that fails is the
    // mkdir of the new copy.
    EXPECT_EQ(failed->path, empty / "configurators.new");
    // Digest A matches the marker and needs no write. Digest B would need one, so the earlier
    // folder is returned as stale.
    for (const auto& [digest, stale] : {std::pair{kDigestA, false}, std::pair{kDigestB, true}}) {
      auto used = extract_tree(extracted, t.dir, digest);
      ASSERT_TRUE(used) << errors::debug_core_error(used.error());
      EXPECT_EQ(*used, (PreparedConfigurators{.dir = extracted / "configurators", .stale = stale}));
    }
  }
  // No lock file and no partial copy may be left.
  EXPECT_TRUE(fs::is_empty(empty));
}

// Runs the extraction in a child process; `hook` runs between the two renames of a swap.
int extract_in_child(const fs::path& data, const EmbeddedDir& tree, std::string_view digest, Seams seams) {
  // A child process lets a hook end the extraction abruptly without ending the test program. The
  // child leaves through _exit, which skips the exit handlers it inherited from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    set_seams_for_tests(std::move(seams));
    auto r = extract_tree(data, tree, digest);
    ::_exit(r && !r->stale ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 means that the child was ended by a signal; otherwise its own exit code is returned.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Extraction, KillBetweenTheRenamesIsFollowedByAFreshCopy) {
  test::TempDir data;
  Tree t;
  ASSERT_TRUE(extract_tree(data.path(), t.dir, kDigestA));
  // The code 9 differs from the 0 and 1 of a finished extraction, so it proves that the hook was
  // reached. The lock goes with the process, which is why the next extraction does not hang.
  EXPECT_EQ(extract_in_child(data.path(), t.dir, kDigestB, {.between_renames = [] { ::_exit(9); }}), 9);
  EXPECT_FALSE(fs::exists(data / "configurators"));
  EXPECT_TRUE(fs::exists(data / "configurators.old"));

  // With no current folder this run takes the path of a first start: it clears the old folder,
  // writes a new copy and needs a single rename.
  auto r = extract_tree(data.path(), t.dir, kDigestB);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PreparedConfigurators{.dir = data / "configurators", .stale = false}));
  EXPECT_EQ(test::read_file(data / "configurators" / ".embedded-hash"), kDigestB);
  EXPECT_FALSE(fs::exists(data / "configurators.old"));
  EXPECT_FALSE(fs::exists(data / "configurators.new"));
}

TEST(Extraction, TwoProcessesStartedTogetherAreSerialisedByTheLock) {
  test::TempDir data;
  Tree t;
  const fs::path journal = data / "journal";
  // Each write appends "<pid> <file>" and pauses, so that unserialised runs would interleave.
  auto journaling = [journal](const fs::path& p, std::string_view contents) {
    {
      // Opened for appending and closed for each line, so that lines from two processes follow one
      // another in the order of the writes.
      std::FILE* f = std::fopen(journal.c_str(), "a");
      std::fprintf(f, "%d %s\n", static_cast<int>(::getpid()), p.filename().c_str());
      std::fclose(f);
    }
    ::usleep(20000);
    // The hook replaces the real writer, so it has to create the file itself; without a marker on
    // disk the second process would write the tree again.
    std::FILE* out = std::fopen(p.c_str(), "wb");
    if (!out) return std::error_code(errno, std::generic_category());
    std::fwrite(contents.data(), 1, contents.size(), out);
    std::fclose(out);
    return std::error_code{};
  };
  pid_t pids[2];
  // Both children are started before either is waited for, so that their extractions can overlap.
  for (pid_t& pid : pids) {
    pid = ::fork();
    // The child ends inside this branch; going on with the loop, it would fork a child of its own.
    if (pid == 0) {
      set_seams_for_tests({.write_file = journaling});
      auto r = extract_tree(data.path(), t.dir, kDigestA);
      ::_exit(r && !r->stale ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // One process wrote the whole copy; the other found its marker and wrote nothing.
  std::set<std::string> writers;
  int lines = 0;
  const std::string text = test::read_file(journal);
  // Cuts the journal line by line: for "123 y.txt" the part before the space goes into the set of
  // writers, and the view then moves past the line end.
  for (std::string_view rest = text; !rest.empty(); ++lines) {
    const auto nl = rest.find('\n');
    writers.insert(std::string(rest.substr(0, rest.find(' '))));
    rest.remove_prefix(nl + 1);
  }
  EXPECT_EQ(writers.size(), 1u);
  // Five files and the marker make six lines; twelve would mean that both processes wrote a copy.
  EXPECT_EQ(lines, static_cast<int>(t.files.size()) + 1);
  EXPECT_EQ(test::read_file(data / "configurators" / ".embedded-hash"), kDigestA);
}

TEST(BuiltinConfigurators, EveryConfiguratorOpensAndValidates) {
  test::TempDir data;
  auto prepared = extract_embedded(data.path());
  ASSERT_TRUE(prepared) << errors::fmt_core_error(prepared.error());
  std::vector<std::string> opened;
  for (const auto& entry : fs::directory_iterator(prepared->dir)) {
    const std::string name = entry.path().filename().string();
    // Plain files beside the configurators, such as the marker, are passed over.
    if (!entry.is_directory()) continue;
    if (name[0] == '_' || name[0] == '.') {
      // Never opened, but the template is a valid guided manifest of its own folder.
      if (name == "_template-guided") {
        auto m = load_manifest(entry.path(), name);
        EXPECT_TRUE(m) << errors::fmt_core_error(m.error());
      }
      continue;
    }
    auto c = open_configurator(prepared->dir, name);
    ASSERT_TRUE(c) << name << ": " << errors::fmt_core_error(c.error());
    // The interface's JSON of each manifest reads back as the same manifest.
    std::string json;
    c->manifest.serialize(json);
    auto back = parse_manifest(json);
    ASSERT_TRUE(back) << back.error().with_position();
    EXPECT_EQ(*back, c->manifest) << name;
    // "triage" has to be hidden, and no other configurator may be.
    EXPECT_EQ(c->manifest.hidden == true, name == "triage") << name;
    opened.push_back(name);
  }
  // Guards against a loop that passes because it found nothing to open.
  EXPECT_GE(opened.size(), 4u);
  // A name with a leading underscore is refused by open_configurator itself, in line with the
  // names the loop skips.
  EXPECT_FALSE(open_configurator(prepared->dir, "_lib"));
}

}  // namespace
}  // namespace configurators::embedded
