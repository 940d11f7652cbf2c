/*
 * Exercises the owned-file primitives against real temporary folders, links, locks and a FIFO.
 * Most write tests check the returned error, the destination's bytes and the folder's full listing
 * together, so a leftover temporary file shows up as an extra entry. Faults and temporary names
 * are steered through thread-local hooks, which FaultGuard resets when a test ends. The helpers
 * io_of and invalid_of unpack the expected kind of error for comparison.
 */
#include "core/policy_overrides/owned_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/files/fd.h"
#include "tests/support/file_age.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;

// An error of another kind is recorded as a failure and an empty Io is returned, so the test goes
// on without dereferencing null.
errors::Io io_of(const errors::CoreError& e) {
  EXPECT_TRUE(e.is<errors::Io>()) << errors::debug_core_error(e);
  return e.get<errors::Io>() ? *e.get<errors::Io>() : errors::Io{};
}

errors::PolicyOverrideInvalid invalid_of(const errors::CoreError& e) {
  EXPECT_TRUE(e.is<errors::PolicyOverrideInvalid>()) << errors::debug_core_error(e);
  return e.get<errors::PolicyOverrideInvalid>() ? *e.get<errors::PolicyOverrideInvalid>()
                                                : errors::PolicyOverrideInvalid{};
}

// Sorted because directory iteration has no fixed order. Names with a leading dot are included,
// which is what makes leftover ".tmp" files visible.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A failed ASSERT returns from the test early. Without this destructor the hooks would stay set
// for later tests on the thread, and a name source could refer to locals that are gone.
struct FaultGuard {
  ~FaultGuard() {
    set_owned_write_fault_for_tests(std::nullopt);
    set_temp_name_source_for_tests({});
  }
};

TEST(OwnedFile, WritesIntoNewFoldersAndRewritesTheSameBytes) {
  test::TempDir dir;
  const fs::path dest = dir / "a" / "b" / "record.json";
  ASSERT_TRUE(write_owned_file(dest, "one", false, kLabelRecoveryData));
  EXPECT_EQ(test::read_file(dest), "one");
  ASSERT_TRUE(write_owned_file(dest, "two", true, kLabelRecoveryData));
  // The same bytes once more: a rewrite without a change has to succeed too.
  ASSERT_TRUE(write_owned_file(dest, "two", true, kLabelRecoveryData));
  EXPECT_EQ(test::read_file(dest), "two");
  EXPECT_EQ(entries(dir / "a" / "b"), std::vector<std::string>{"record.json"});
  // Empty content and a relative form of the same folder land in the same place.
  ASSERT_TRUE(write_owned_file(dir / "a" / "." / "b//empty", "", false, kLabelSparsePatterns));
  EXPECT_EQ(test::read_file(dir / "a" / "b" / "empty"), "");
}

TEST(OwnedFile, NoReplaceKeepsTheOldBytesAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path dest = dir / "index.json";
  test::write_file(dest, "old");
  auto r = write_owned_file(dest, "new", false, kLabelRecoveryData);
  ASSERT_FALSE(r);
  // The taken name is noticed only at the rename, so the error carries the "replace" context
  // although replacing was not allowed.
  EXPECT_EQ(io_of(r.error()).context, "replace " + dest.string());
  EXPECT_EQ(test::read_file(dest), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"index.json"});
}

// Each step refused in turn: the error names the step, the destination keeps its old bytes (or
// holds the new ones once the rename is done) and no temporary file is left.
TEST(OwnedFile, AFailedStepLeavesTheDestinationWholeAndNoTemporaryFile) {
  FaultGuard guard;
  struct Case {
    OwnedWriteStep step;
    std::string context;  // "{dest}" and "{dir}" stand for the paths
    std::string cause;    // empty: the system text of EIO
    std::string content_after;
  };
  // Sync and SyncFolder give the same context, "sync sparse patterns"; the content afterwards
  // tells them apart, "old" before the rename and "new bytes" after it.
  const std::vector<Case> cases = {
      {OwnedWriteStep::CreateFolders, "create {dir}", "", "old"},
      {OwnedWriteStep::CreateTemp, "create temporary file in {dir}", "", "old"},
      {OwnedWriteStep::Write, "write sparse patterns", "", "old"},
      {OwnedWriteStep::Sync, "sync sparse patterns", "", "old"},
      {OwnedWriteStep::Rename, "replace {dest}", "", "old"},
      {OwnedWriteStep::SyncFolder, "sync sparse patterns", "", "new bytes"},
      {OwnedWriteStep::ReadBack, "verify {dest}", "", "new bytes"},
      {OwnedWriteStep::Compare, "verify {dest}", "content mismatch", "new bytes"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that what one step leaves behind cannot show up in the next.
    test::TempDir dir;
    const fs::path dest = dir / "sparse-checkout";
    test::write_file(dest, "old");
    set_owned_write_fault_for_tests(c.step, EIO);
    auto r = write_owned_file(dest, "new bytes", true, kLabelSparsePatterns);
    set_owned_write_fault_for_tests(std::nullopt);
    ASSERT_FALSE(r) << static_cast<int>(c.step);
    std::string context = c.context;
    // 6 is the length of "{dest}", and 5 below that of "{dir}".
    if (auto at = context.find("{dest}"); at != std::string::npos) context.replace(at, 6, dest.string());
    if (auto at = context.find("{dir}"); at != std::string::npos) context.replace(at, 5, dir.path().string());
    const errors::Io io = io_of(r.error());
    EXPECT_EQ(io.context, context) << static_cast<int>(c.step);
    EXPECT_EQ(io.cause, c.cause.empty() ? errors::os_error_text(EIO) : c.cause) << static_cast<int>(c.step);
    EXPECT_EQ(test::read_file(dest), c.content_after) << static_cast<int>(c.step);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sparse-checkout"}) << static_cast<int>(c.step);
  }
}

TEST(OwnedFile, TemporaryNamesAreRedrawnWhenTakenUpToTheLimit) {
  FaultGuard guard;
  test::TempDir dir;
  // ".tmpAAAAAA" is taken: the next draw ("BBBBBB") is used.
  test::write_file(dir / ".tmpAAAAAA", "leftover");
  int drawn = 0;
  // Calls 0 to 5 give "AAAAAA", which is taken, and calls 6 to 11 give "BBBBBB": two names, 12
  // draws.
  set_temp_name_source_for_tests([&] { return drawn++ < 6 ? 'A' : 'B'; });
  ASSERT_TRUE(write_owned_file(dir / "f", "x", false, kLabelRecoveryData));
  EXPECT_EQ(drawn, 12);
  // The successful write also swept the folder, but the leftover was only just written and is too
  // young to be removed.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".tmpAAAAAA", "f"}));

  // Every draw gives the taken name: 65,536 names are tried, then the write gives up.
  drawn = 0;
  set_temp_name_source_for_tests([&] { return ++drawn, 'A'; });
  auto r = write_owned_file(dir / "g", "x", false, kLabelRecoveryData);
  ASSERT_FALSE(r);
  const errors::Io io = io_of(r.error());
  EXPECT_EQ(io.context, "create temporary file in " + dir.path().string());
  EXPECT_EQ(io.cause, "too many temporary files exist in " + dir.path().string());
  // Six draws for each of 65,536 names make 393,216; one try more or fewer would change the count.
  EXPECT_EQ(drawn, 65536 * 6);
  EXPECT_FALSE(fs::exists(dir / "g"));
}

// A write sweeps what killed writes left in its folder: old temporary names no one holds, and
// nothing else.
TEST(OwnedFile, AWriteSweepsTheTemporaryFilesKilledWritesLeft) {
  test::TempDir dir;
  // Each name fails one condition of the sweep: .tmpFresh1 is young, .tmpAbCdE and .tmpAbCdEfG
  // have 5 and 7 characters after the prefix, .tmpLinked and .tmpFolder are not regular files,
  // .tmpHeld01 is locked, tmpAbCdEf lacks the dot and .tmp-AbCdE has a character outside the
  // alphabet. .tmpAbCdEf meets them all and is therefore not in this list.
  const std::vector<std::string> kept = {".tmpFresh1", ".tmpAbCdE", ".tmpAbCdEfG", ".tmpLinked", ".tmpFolder",
                                         ".tmpHeld01", "tmpAbCdEf", ".tmp-AbCdE", "other"};
  for (const char* name : {".tmpAbCdEf", ".tmpAbCdE", ".tmpAbCdEfG", ".tmpHeld01", "tmpAbCdEf", ".tmp-AbCdE", "other"})
    test::write_file(dir / name, "left");
  fs::create_symlink(dir / "other", dir / ".tmpLinked");
  fs::create_directory(dir / ".tmpFolder");
  // Ages what exists so far; .tmpFresh1 has to be written after this loop to stay young.
  for (const auto& e : fs::directory_iterator(dir.path())) test::make_old(e.path());
  test::write_file(dir / ".tmpFresh1", "a live write's");
  // A flock belongs to the open file description, so it stands against other opens even within
  // this process. held must stay open until the write is done.
  files::Fd held(::open((dir / ".tmpHeld01").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(write_owned_file(dir / "f", "x", true, kLabelRecoveryData));
  std::vector<std::string> expected = kept;
  expected.push_back("f");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir.path()), expected);
  // This is the target of .tmpLinked, so its bytes show that the sweep did not act through the
  // link.
  EXPECT_EQ(test::read_file(dir / "other"), "left");
}

TEST(OwnedFile, LinksOnTheWayAreRefusedBeforeAnythingIsCreated) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  auto r = write_owned_file(dir / "link" / "new" / "f.json", "x", true, kLabelRecoveryData);
  ASSERT_FALSE(r);
  errors::PolicyOverrideInvalid e = invalid_of(r.error());
  // The error names the link itself, two levels above the destination that was asked for.
  EXPECT_EQ(e.path, dir / "link");
  EXPECT_EQ(e.cause, "the path crosses a reparse point");
  // Still empty, so "new" was not created through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(dir / "real"));

  // The destination itself a link, dangling or not: the link is named and stays as it was.
  test::write_file(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "dest");
  fs::create_symlink(dir / "missing", dir / "dangling");
  // Replacing is allowed here, and a rename would put a file in the link's place; it is the check
  // at the start that keeps the link.
  for (const fs::path& dest : {dir / "dest", dir / "dangling"}) {
    r = write_owned_file(dest, "x", true, kLabelRecoveryData);
    ASSERT_FALSE(r);
    EXPECT_EQ(invalid_of(r.error()).path, dest);
    EXPECT_TRUE(fs::is_symlink(dest));
  }
  EXPECT_EQ(test::read_file(dir / "target"), "kept");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(OwnedFile, TheRootHasNoParentFolder) {
  // "/" passes the link check but has no file name or parent, so the write ends before any folder
  // is created.
  auto r = write_owned_file("/", "x", true, kLabelSparsePatterns);
  ASSERT_FALSE(r);
  EXPECT_EQ(io_of(r.error()).context, "write sparse patterns");
  EXPECT_EQ(io_of(r.error()).cause, "missing parent directory");
}

TEST(OwnedFile, ReparseWalkExaminesEveryAncestor) {
  test::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // Nothing there at all, no link on the way.
  auto none = find_reparse_point(dir / "no" / "such" / "file");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The nearest link from the path upwards, also behind "..", "." and repeated separators.
  for (const fs::path& p : {dir / "link" / "sub" / "missing", fs::path(dir.path().string() + "//link/./sub/"),
                            dir / "link" / ".." / "real"}) {
    // In "link/../real" the walk passes "link/.." and then meets "link". Collapsing ".." in the
    // text would leave "real" and hide the link.
    auto found = find_reparse_point(p);
    ASSERT_TRUE(found) << p;
    ASSERT_TRUE(*found) << p;
    EXPECT_EQ(**found, dir / "link") << p;
  }
  // A file used as a folder is a path that does not exist.
  test::write_file(dir / "file", "x");
  auto through_file = find_reparse_point(dir / "file" / "below");
  ASSERT_TRUE(through_file);
  EXPECT_FALSE(*through_file);
  // The explicit length of 8 keeps the NUL and the "b" after it; without it the string would end
  // at "/tmp/a".
  EXPECT_FALSE(find_reparse_point(fs::path(std::string("/tmp/a\0b", 8))));
}

TEST(OwnedFile, ExistenceReadingAndRemoval) {
  test::TempDir dir;
  test::write_file(dir / "file", "bytes");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");

  // Compared with a bool on purpose: the result converts to true whenever it holds a value, even
  // false, and an error equals neither.
  EXPECT_EQ(path_exists(dir / "dangling"), true);
  EXPECT_EQ(path_exists(dir / "missing"), false);
  EXPECT_EQ(path_exists(dir / "file" / "below"), false);

  EXPECT_EQ(read_optional_file(dir / "missing").value(), std::nullopt);
  EXPECT_EQ(read_optional_file(dir / "file").value(), "bytes");
  auto folder = read_optional_file(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(io_of(folder.error()).context, "read " + (dir / "folder").string());

  // Here the conversion is what is wanted: it is true when the removal reported no error.
  EXPECT_TRUE(remove_owned_file(dir / "missing"));
  for (const fs::path& refused : {dir / "folder", dir / "link", dir / "dangling"}) {
    auto r = remove_owned_file(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(invalid_of(r.error()).cause, "not a regular owned file");
    EXPECT_EQ(path_exists(refused), true);
  }
  // Refusing to remove the link also left its target alone.
  EXPECT_EQ(test::read_file(dir / "file"), "bytes");
  ASSERT_TRUE(remove_owned_file(dir / "file"));
  EXPECT_EQ(path_exists(dir / "file"), false);

  const fs::path nul(std::string("/tmp/x\0y", 8));
  // False here means that an error came back, not that the path is absent.
  EXPECT_FALSE(path_exists(nul));
  EXPECT_FALSE(remove_owned_file(nul));
  EXPECT_FALSE(read_optional_file(nul));
}

TEST(OwnedFile, RegularReadRefusesLinksAndSpecialFilesWithoutBlocking) {
  test::TempDir dir;
  test::write_file(dir / "file", "bytes");
  fs::create_symlink(dir / "file", dir / "link");
  // Nothing opens this FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  EXPECT_EQ(read_regular_file(dir / "file").bytes, "bytes");
  EXPECT_EQ(read_regular_file(dir / "missing").outcome, RegularRead::Missing);
  // The link leads to a regular file, yet the link itself is what counts.
  EXPECT_EQ(read_regular_file(dir / "link").outcome, RegularRead::NotRegular);
  EXPECT_EQ(read_regular_file(dir / "fifo").outcome, RegularRead::NotRegular);
  EXPECT_EQ(read_regular_file("/dev/null").outcome, RegularRead::NotRegular);
  const RegularFile folder = read_regular_file(dir / "folder");
  EXPECT_EQ(folder.outcome, RegularRead::NotRegular);
  // The flag tells a folder from the FIFO and the device, which share its NotRegular outcome.
  EXPECT_TRUE(folder.directory);
}

}  // namespace
}  // namespace policy_overrides
