/*
 * Runs the probe and the recycle bin against real temporary folders, with faults and time injected
 * from outside. ScopedFaultHook makes one kind of file operation return a chosen errno, and
 * ManualClock moves time without waiting. XDG_DATA_HOME places the trash inside the test's own
 * folder, so its files can be read back. The registry store and the mount table are shared by the
 * process, so the last test puts both back before it ends.
 */
#include "core/clean/probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/platform/registry.h"
#include "core/platform/trash.h"
#include "core/platform/volumes.h"
#include "tests/support/clean_hooks.h"
#include "tests/support/file_age.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
using namespace std::chrono_literals;

// Searches by prefix because the rest of the name holds the process id and the time.
bool holds_probe(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(clean::kProbePrefix)) return true;
  return false;
}

clean::CleanGuard guard() { return clean::guard_from_settings(state::AppState{}, false); }

TEST(DeleteProbe, EachOutcomeAndTheFolderAlwaysGone) {
  test::TempDir d;
  fs::create_directories(d / "node_modules");
  auto median = clean::delete_probe(d / "node_modules", guard(), [] { return false; });
  EXPECT_EQ(median.kind, clean::ProbeOutcome::Kind::Median) << median.message;
  EXPECT_GE(median.ms, 0.0);
  EXPECT_FALSE(holds_probe(d / "node_modules"));

  std::atomic<int> asked{0};
  // Answers yes from the fourth question on. The first one comes after all files are written, so
  // the probe stops with files still in its folder and has to clear them.
  auto cancelled = clean::delete_probe(d / "node_modules", guard(), [&] { return ++asked > 3; });
  EXPECT_EQ(cancelled.kind, clean::ProbeOutcome::Kind::Stopped);
  EXPECT_EQ(cancelled.stop.kind, clean::DeleteStop::Kind::Cancelled);
  EXPECT_FALSE(holds_probe(d / "node_modules"));

  test::ManualClock clock;
  test::ScopedFaultHook slow([&](tf::Op op, std::string_view name) {
    // Deleting p4.bin appears to take 31 s, one more than the 30 s limit of the probe, and the
    // stop must report those 31000 ms.
    if (op == tf::Op::Unlink && name == "p4.bin") clock.advance(31s);
    return 0;
  });
  auto stalled = clean::delete_probe(d / "node_modules", guard(), {}, [&] { return clock.now(); });
  EXPECT_EQ(stalled.kind, clean::ProbeOutcome::Kind::Stopped);
  EXPECT_EQ(stalled.stop.kind, clean::DeleteStop::Kind::Stalled);
  EXPECT_EQ(stalled.stop.ms, 31000u);
  EXPECT_FALSE(holds_probe(d / "node_modules"));
}

TEST(DeleteProbe, NotRunCases) {
  test::TempDir d;
  fs::create_directories(d / "target");
  // The link leads to a real, writable folder, so only the link check can refuse it. The empty
  // target afterwards shows that no probe folder was made through it.
  fs::create_directory_symlink(d / "target", d / "junction");
  auto link = clean::delete_probe(d / "junction", guard(), {});
  EXPECT_EQ(link.kind, clean::ProbeOutcome::Kind::NotRun);
  EXPECT_EQ(link.message, "no es un directorio real");
  EXPECT_TRUE(fs::is_empty(d / "target"));

  auto missing = clean::delete_probe(d / "missing", guard(), {});
  EXPECT_EQ(missing.message, "metadata: No such file or directory (os error 2)");

  // Refusing the creation of the folder ends the probe before any file is written.
  test::ScopedFaultHook refuse([](tf::Op op, std::string_view) { return op == tf::Op::MakeFolder ? EACCES : 0; });
  auto denied = clean::delete_probe(d / "target", guard(), {});
  EXPECT_EQ(denied.kind, clean::ProbeOutcome::Kind::NotRun);
  EXPECT_TRUE(denied.message.starts_with("create_dir: ")) << denied.message;
}

TEST(DeleteProbe, WriteFailureStillRemovesTheProbeFolder) {
  test::TempDir d;
  fs::create_directories(d / "dist");
  // By the time p3.bin fails, p0 to p2 exist, so the probe folder is not empty and a plain folder
  // removal would not be enough.
  test::ScopedFaultHook refuse([](tf::Op op, std::string_view name) { return op == tf::Op::CreateFile && name == "p3.bin" ? ENOSPC : 0; });
  auto out = clean::delete_probe(d / "dist", guard(), {});
  EXPECT_EQ(out.message, "write p3.bin: No space left on device (os error 28)");
  EXPECT_FALSE(holds_probe(d / "dist"));
}

TEST(RecycleBin, FilesGoToTheTrashWithTheirInfo) {
  test::TempDir d;
  test::ScopedEnv data("XDG_DATA_HOME", (d / "data").c_str());
  test::write_file(d / "w/notes.txt", "one");
  ASSERT_FALSE(clean::send_to_recycle_bin(d / "w/notes.txt"));
  // The same name is sent a second time. The trash must keep both, the later one as notes.txt.2
  // with an info file of its own.
  test::write_file(d / "w/notes.txt", "two");
  ASSERT_FALSE(clean::send_to_recycle_bin(d / "w/notes.txt"));
  const fs::path trash = d / "data/Trash";
  EXPECT_EQ(test::read_file(trash / "files/notes.txt"), "one");
  EXPECT_EQ(test::read_file(trash / "files/notes.txt.2"), "two");
  const std::string info = test::read_file(trash / "info/notes.txt.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (d / "w/notes.txt").string() + "\nDeletionDate=")) << info;
  EXPECT_TRUE(fs::exists(trash / "info/notes.txt.2.trashinfo"));
  EXPECT_FALSE(fs::exists(d / "w/notes.txt"));
  // An item that does not exist is already out of the way, so no reason comes back.
  EXPECT_FALSE(clean::send_to_recycle_bin(d / "w/gone"));
}

TEST(RecycleBin, LinksAreRemovedAndRefusalsKeepTheItem) {
  test::TempDir d;
  test::ScopedEnv data("XDG_DATA_HOME", (d / "data").c_str());
  test::write_file(d / "outside/keep", "precious");
  fs::create_directories(d / "w");
  fs::create_directory_symlink(d / "outside", d / "w/link");
  EXPECT_FALSE(clean::send_to_recycle_bin(d / "w/link"));
  // symlink_status looks at the link itself; a plain exists would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "w/link")));
  EXPECT_EQ(test::read_file(d / "outside/keep"), "precious");
  EXPECT_FALSE(fs::exists(d / "data/Trash/files/link"));

  test::write_file(d / "w/big", "x");
  // The first two errors share one text because the bin cannot take the item, while a permission
  // error names the path.
  const std::vector<std::pair<int, std::string>> cases = {
      {EXDEV, std::string(clean::kRecycleRefused)},
      {ENOSPC, std::string(clean::kRecycleRefused)},
      {EACCES, "sin acceso a " + (d / "w/big").string()}};
  for (const auto& [err, reason] : cases) {
    // The hook refuses every rename in its scope, so all the retries fail and the final reason
    // comes back. The item must be intact and its info file withdrawn.
    test::ScopedFaultHook refuse([e = err](tf::Op op, std::string_view) { return op == tf::Op::Rename ? e : 0; });
    EXPECT_EQ(clean::send_to_recycle_bin(d / "w/big"), reason);
    EXPECT_EQ(test::read_file(d / "w/big"), "x");
    EXPECT_TRUE(fs::is_empty(d / "data/Trash/info"));
  }
}

// The info file is written under a temporary name and linked into place: what a run killed before
// the link left is swept by a later run, and nothing else in the info folder is touched.
TEST(RecycleBin, TheInfoFileArrivesWholeAndKilledRunsLeaveNoTemporaryFile) {
  test::TempDir d;
  test::ScopedEnv data("XDG_DATA_HOME", (d / "data").c_str());
  const fs::path info = d / "data/Trash/info";
  fs::create_directories(info);
  fs::create_directories(d / "data/Trash/files");
  // This file and the next have the shape of temporary names and are old, so they must be swept.
  // The two after them only resemble such names and must stay.
  test::write_file(info / ".old.txt.trashinfo.aB3dE9", "[Trash Info]\nPath=/w/old.txt\nDeletionDate=2026-12-");
  test::write_file(info / ".trashinfo.Qq1Ww2", "[Trash Info]\n");
  test::write_file(info / "other.trashinfo", "");
  test::write_file(info / ".other.trashinfo.swp", "");
  // All four get an old age, so that age alone cannot explain which ones survive. The file written
  // below stays fresh and must be left to its run.
  for (const auto& e : fs::directory_iterator(info)) test::make_old(e.path());
  // One being written right now by another run.
  test::write_file(info / ".new.txt.trashinfo.Fr35h1", "[Trash Info]\n");

  test::write_file(d / "w/notes.txt", "one");
  ASSERT_FALSE(clean::send_to_recycle_bin(d / "w/notes.txt"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(info)) names.push_back(e.path().filename());
  std::ranges::sort(names);
  // Two of the five earlier files are gone and the new info file has joined, which leaves four.
  EXPECT_EQ(names, (std::vector<std::string>{".new.txt.trashinfo.Fr35h1", ".other.trashinfo.swp", "notes.txt.trashinfo",
                                             "other.trashinfo"}));
  const std::string whole = test::read_file(info / "notes.txt.trashinfo");
  EXPECT_TRUE(whole.starts_with("[Trash Info]\nPath=" + (d / "w/notes.txt").string() + "\nDeletionDate=")) << whole;
  EXPECT_TRUE(whole.ends_with("\n")) << whole;
  EXPECT_EQ(test::read_file(d / "data/Trash/files/notes.txt"), "one");

  // A refused info write leaves neither the info file nor its temporary one.
  test::write_file(d / "w/more.txt", "two");
  {
    // With file creation refused the info file cannot be written, so the item must stay where it
    // is and the count below must still be four.
    test::ScopedFaultHook refuse([](tf::Op op, std::string_view) { return op == tf::Op::CreateFile ? ENOSPC : 0; });
    EXPECT_TRUE(clean::send_to_recycle_bin(d / "w/more.txt"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(info), fs::directory_iterator()), 4);
  EXPECT_EQ(test::read_file(d / "w/more.txt"), "two");
}

TEST(RecycleBin, NetworkVolumesAndNukeOnDelete) {
  test::TempDir d;
  fs::create_directories(d / "w");
  EXPECT_FALSE(clean::recycle_bin_state(d / "w"));

  const auto guid = platform::volumes::volume_guid(d / "w");
  ASSERT_TRUE(guid);
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" + *guid;
  // Only the value 1 turns recycling off. The 2 goes first to show that a nonzero value is not
  // enough.
  for (std::uint32_t v : {2u, 1u}) {
    // The four bytes are the number in little-endian order, as kDword is read.
    const std::string bytes{static_cast<char>(v), 0, 0, 0};
    ASSERT_TRUE(platform::registry::seed_for_tests(platform::registry::Root::CurrentUser, key, "NukeOnDelete",
                                                   {platform::registry::kDword, bytes}));
    EXPECT_EQ(clean::recycle_bin_state(d / "w"), v == 1 ? std::optional<std::string>(clean::kNukeOnDelete) : std::nullopt);
  }
  // The store outlives the test; the volume is the other tests' too.
  ASSERT_TRUE(platform::registry::seed_for_tests(platform::registry::Root::CurrentUser, key, "NukeOnDelete",
                                                 {platform::registry::kDword, std::string(4, '\0')}));

  // The root is a local ext4 disk and the test folder is a mount of its own on nfs4. The closer
  // mount must decide, so the volume counts as a network one.
  test::write_file(d / "mountinfo",
                   "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                   "90 22 0:50 / " + d.path().string() + " rw,relatime shared:9 - nfs4 server:/export rw\n");
  platform::volumes::set_mountinfo_for_tests(d / "mountinfo");
  EXPECT_EQ(clean::recycle_bin_state(d / "w"), std::string(clean::kNetworkNoBin));
  // Drops the made-up mount table, which would otherwise stay in force for later tests in the same
  // process.
  platform::volumes::set_mountinfo_for_tests({});
}

}  // namespace
