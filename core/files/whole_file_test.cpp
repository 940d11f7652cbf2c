/*
 * Runs write_atomic in throwaway folders and checks what each write leaves on disk: contents, mode
 * bits, backup and, where leftovers matter, the whole folder listing. Failures come either from
 * the per-thread fault hook or from real conditions: a lowered file size limit, a missing folder,
 * a lock held by a forked process. The hook stays set for later writes on the thread, so each test
 * turns it on just before one write and off right after it. Several tests write the same file
 * repeatedly, so their steps depend on the order they stand in.
 */
#include "core/files/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/file_age.h"
#include "tests/support/test_env.h"

namespace files {
namespace {

namespace fs = std::filesystem;

// Bare names, sorted because directory_iterator promises no order. Hidden names are listed too, so
// comparing the whole vector also catches a stray temporary file.
std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteAtomic, BackupAndModeFollowTheOptions) {
  test::TempDir dir;
  const fs::path file = dir / "sub" / "f.txt", bak = dir / "sub" / "f.txt.bak";
  // The "sub" folder does not exist yet, so this write also relies on create_folder being on by
  // default. With no current file there is nothing to copy, hence no backup afterwards.
  ASSERT_TRUE(write_atomic(file, "one", {.backup = true, .new_file_mode = 0600}));
  EXPECT_FALSE(fs::exists(bak));
  EXPECT_EQ(test::mode_of(file), 0600u);
  // No new_file_mode is given here, so the 0600 expected below can only come from the existing
  // file.
  ASSERT_TRUE(write_atomic(file, "two", {.backup = true}));
  EXPECT_EQ(test::read_file(bak), "one");
  EXPECT_EQ(test::mode_of(bak), 0600u) << "the backup takes the file's bits";
  EXPECT_EQ(test::mode_of(file), 0600u) << "an existing file keeps its bits";

  // The predicate sees the bytes about to be replaced. They are "two" by now, so it answers false
  // and the backup stays at "one", two versions behind the file.
  auto refuse = [](std::string_view current) { return current != "two"; };
  // With keep_mode off, 0640 applies although the file exists with 0600.
  ASSERT_TRUE(write_atomic(file, "three", {.backup = true, .backup_if = refuse, .new_file_mode = 0640, .keep_mode = false}));
  EXPECT_EQ(test::read_file(bak), "one") << "a refused copy leaves the old backup";
  EXPECT_EQ(test::read_file(file), "three");
  EXPECT_EQ(test::mode_of(file), 0640u);
  EXPECT_EQ(listing(dir / "sub"), (std::vector<fs::path>{"f.txt", "f.txt.bak"}));
}

// Files of this process cannot grow past `bytes` while it lives, as on a disk that is full.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ would end
  // the test process at the first oversized write.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limited = old_;
    // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
    // limit again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would put the old limit and handler back twice, the first time while the other object
  // still relies on them.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

TEST(WriteAtomic, ABackupThatDoesNotFitLeavesTheOlderOne) {
  test::TempDir dir;
  const fs::path file = dir / "f", bak = dir / "f.bak";
  // 65,536 bytes against a limit of 4,096: copying this content to the backup is what fails. The
  // new content, "three", has 5 bytes and would fit.
  const std::string big(64 * 1024, 'x');
  ASSERT_TRUE(write_atomic(file, "one", {.backup = true}));
  ASSERT_TRUE(write_atomic(file, big, {.backup = true}));
  ASSERT_EQ(test::read_file(bak), "one");
  std::expected<void, WriteFailure> r;
  {
    // The inner block keeps the limit to this one write; the old limit is back before the checks
    // run.
    FileSizeLimit full(4096);
    r = write_atomic(file, "three", {.backup = true});
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, WriteStep::CopyBackup);
  EXPECT_EQ(r.error().cause, std::errc::file_too_large);
  EXPECT_EQ(test::read_file(bak), "one") << "the older backup survives";
  EXPECT_EQ(test::read_file(file), big);
  EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"f", "f.bak"})) << "the backup's temporary file goes";
}

// CloseTmp and FsyncDir have no row: a failed close is reported as another step, and a failed
// folder sync does not fail the write.
TEST(WriteAtomic, EachStepNamesItsFailure) {
  test::TempDir dir;
  const fs::path file = dir / "f", tmp = dir / "f.tmp";
  const std::string f = file.string(), t = tmp.string();
  const std::pair<WriteStep, std::string> cases[] = {
      {WriteStep::CreateDir, "creando dir " + dir.path().string()},
      {WriteStep::CopyBackup, "copiando bak " + f + ".bak"},
      {WriteStep::CreateTmp, "creando tmp " + t},
      {WriteStep::WriteTmp, "escribiendo tmp " + t},
      {WriteStep::FsyncTmp, "fsync tmp " + t},
      {WriteStep::Rename, "rename " + t + " -> " + f},
  };
  // The file must exist beforehand. Otherwise the CopyBackup step would have nothing to copy, and
  // there would be no old content to find intact.
  ASSERT_TRUE(write_atomic(file, "old"));
  for (const auto& [step, context] : cases) {
    set_write_fault_for_tests(step);
    auto r = write_atomic(file, "new", {.backup = true});
    // Turned off before the assertions, since a failed ASSERT returns from the test at once and
    // would leave the fault set for the tests that follow.
    set_write_fault_for_tests(std::nullopt);
    ASSERT_FALSE(r) << context;
    EXPECT_EQ(r.error().step, step);
    const errors::CoreError e = r.error().to_error();
    ASSERT_TRUE(e.is<errors::Io>());
    EXPECT_EQ(e.get<errors::Io>()->context, context);
    EXPECT_EQ(e.get<errors::Io>()->cause, "Input/output error (os error 5)");
    EXPECT_EQ(test::read_file(file), "old") << context;
  }
}

TEST(WriteAtomic, AFileThatCanBeRebuiltIsReplacedWithoutTheSync) {
  test::TempDir dir;
  const fs::path file = dir / "f";
  ASSERT_TRUE(write_atomic(file, "old"));
  // The fault would fail the write if the sync step ran, so success proves that sync_file = false
  // skips the step.
  set_write_fault_for_tests(WriteStep::FsyncTmp);
  auto r = write_atomic(file, "new", {.sync_folder = false, .sync_file = false});
  set_write_fault_for_tests(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::read_file(file), "new");
  EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"f"}));
}

TEST(WriteAtomic, AFailedCloseIsReportedAsTheOptionsSay) {
  test::TempDir dir;
  const fs::path file = dir / "f";
  const std::string t = file.string() + ".tmp";
  struct Case {
    std::optional<WriteStep> close_failure;
    std::string context;  // empty: the write goes through
  };
  const Case cases[] = {
      {WriteStep::FsyncTmp, "fsync tmp " + t},
      {WriteStep::Rename, "rename " + t + " -> " + file.string()},
      {std::nullopt, ""},
  };
  EXPECT_EQ(AtomicWriteOptions{}.close_failure, WriteStep::FsyncTmp) << "the default, as the trust, manifest and exclude writers need";
  for (const Case& c : cases) {
    // Puts "old" back at the start of each case, so that content left by an earlier case cannot
    // decide a later one.
    ASSERT_TRUE(write_atomic(file, "old"));
    set_write_fault_for_tests(WriteStep::CloseTmp);
    auto r = write_atomic(file, "new", {.close_failure = c.close_failure});
    set_write_fault_for_tests(std::nullopt);
    // With nullopt the failed close is passed over and the rename goes ahead, so the new content
    // must be in place.
    if (c.context.empty()) {
      EXPECT_TRUE(r);
      EXPECT_EQ(test::read_file(file), "new");
      continue;
    }
    ASSERT_FALSE(r) << c.context;
    // Dereferencing is valid here because the nullopt case has already continued.
    EXPECT_EQ(r.error().step, *c.close_failure);
    EXPECT_EQ(r.error().to_error().get<errors::Io>()->context, c.context);
    EXPECT_EQ(test::read_file(file), "old");
  }
}

TEST(WriteAtomic, TheUmaskTrimsAModeThatIsNotExact) {
  test::TempDir dir;
  const fs::path file = dir / "f";
  // The umask belongs to the whole process, so it is restored right after the write and before the
  // first ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(027);
  auto r = write_atomic(file, "x", {.new_file_mode = 0664, .exact_mode = false, .keep_mode = false});
  ::umask(old_mask);
  ASSERT_TRUE(r);
  // 0664 without the bits of 027 is 0640: the group loses write and others lose read.
  EXPECT_EQ(test::mode_of(file), 0640u);
}

TEST(WriteAtomic, AUniqueTemporaryFileGoesWithAFailure) {
  test::TempDir dir;
  const fs::path file = dir / "f";
  ASSERT_TRUE(write_atomic(file, "one", kUniqueTempReplace));
  EXPECT_EQ(test::mode_of(file), 0644u);
  // By the rename the temporary file already exists with its bytes, so this fault shows that the
  // cleanup removes a finished file too.
  set_write_fault_for_tests(WriteStep::Rename);
  auto r = write_atomic(file, "two", kUniqueTempReplace);
  set_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(r);
  // The failure still names the temporary path, although the file itself is gone by the time the
  // caller reads it.
  EXPECT_EQ(r.error().temp.parent_path(), dir.path());
  EXPECT_TRUE(r.error().temp.filename().native().starts_with(".f.")) << r.error().temp;
  set_write_fault_for_tests(WriteStep::Rename);
  auto tagged = write_atomic(file, "two", {.temp = TempName::Unique, .unique_tag = "update-"});
  set_write_fault_for_tests(std::nullopt);
  ASSERT_FALSE(tagged);
  EXPECT_TRUE(tagged.error().temp.filename().native().starts_with(".f.update-")) << tagged.error().temp;
  // One listing covers both failed writes, the untagged and the tagged.
  EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"f"}));
  EXPECT_EQ(test::read_file(file), "one");

  auto missing = write_atomic(dir / "none" / "f", "x", kUniqueTempReplace);
  ASSERT_FALSE(missing) << "the folder is not created";
  EXPECT_EQ(missing.error().step, WriteStep::CreateTmp);
  EXPECT_TRUE(missing.error().temp.empty());
}

// A process that holds an flock on `file`, as a live writer does on its temporary file, until it is
// killed.
class LockHolder {
 public:
  // The child takes the lock and then sends one byte. The parent waits for that byte, so the lock
  // is held once the constructor has read it.
  explicit LockHolder(const fs::path& file) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      // The descriptor is never closed, so the lock lasts exactly as long as the child process.
      for (;;) ::pause();
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() { kill(); }
  void kill() {
    // pid_ is 0 after an earlier kill and -1 after a failed fork. Passed to ::kill, those values
    // would signal the process group or every process that can be reached.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second call harmless: the destructor runs kill() again after an explicit one.
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

TEST(WriteAtomic, ALaterWriteRemovesWhatKilledWritesOfTheFileLeft) {
  test::TempDir dir;
  const fs::path file = dir / "state.yaml";
  // The tag makes the temporary names ".state.yaml.tmp-" plus six letters or digits; the backup's
  // copies use ".state.yaml.bak." plus six. The names below probe the edges of those two patterns.
  const AtomicWriteOptions options{.temp = TempName::Unique, .unique_tag = "tmp-", .backup = true};
  ASSERT_TRUE(write_atomic(file, "revision: 1\n", options));
  // Half a save and whole backup copies, as kills before their renames leave them, among names that
  // only look alike.
  const std::vector<std::pair<std::string, bool>> left = {
      {".state.yaml.tmp-a1B2c3", true},      {".state.yaml.bak.Zz9Yy8", true},
      {".state.yaml.bak.000000", true},      {".state.yaml.tmp-a1B2c", false},
      {".state.yaml.tmp-a1B2c3.old", false}, {".other.yaml.tmp-a1B2c3", false},
      {"state.yaml.tmp-a1B2c3", false},      {".state.yaml.bak.a1-2c3", false},
      {".state.yaml.a1B2c3", false},
  };
  for (const auto& [name, removed] : left) test::write_file(dir / name, "revision: 2\nrepos:\n  - na");
  test::write_file(dir / "outside", "precious");
  // This link and the folder after it match the patterns exactly, so only their not being regular
  // files can keep them.
  fs::create_symlink(dir / "outside", dir / ".state.yaml.tmp-Link01");
  fs::create_directory(dir / ".state.yaml.bak.Fold01");
  test::write_file(dir / ".state.yaml.tmp-Live01", "revision: 2\n");
  // Ages what exists so far, so that being recent does not explain why a name survives. The Fresh1
  // file is written afterwards and keeps its current time.
  for (const auto& e : fs::directory_iterator(dir.path())) test::make_old(e.path());
  // A write under way in another process: fresh, or holding its lock.
  test::write_file(dir / ".state.yaml.tmp-Fresh1", "revision: 2\n");
  // Live01 is old and matches the pattern, so its lock is the only thing that protects it from the
  // next write.
  LockHolder live(dir / ".state.yaml.tmp-Live01");

  ASSERT_TRUE(write_atomic(file, "revision: 3\n", options));
  std::vector<fs::path> expected = {"outside", "state.yaml", "state.yaml.bak", ".state.yaml.tmp-Link01",
                                    ".state.yaml.bak.Fold01", ".state.yaml.tmp-Live01", ".state.yaml.tmp-Fresh1"};
  for (const auto& [name, removed] : left)
    if (!removed) expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir.path()), expected);
  EXPECT_EQ(test::read_file(dir / "outside"), "precious");
  EXPECT_EQ(test::read_file(file), "revision: 3\n");

  // Killed, the holder lets go.
  live.kill();
  // The same file is now old and unlocked, so this write must sweep it.
  ASSERT_TRUE(write_atomic(file, "revision: 4\n", options));
  EXPECT_FALSE(fs::exists(dir / ".state.yaml.tmp-Live01"));

  // A fixed temporary file is reused by the next write; only the backup's are swept then.
  test::write_file(dir / "journal.json.tmp", "{\"entries\": [");
  test::write_file(dir / ".journal.json.bak.Qw3rt7", "{}");
  // Without ".bak" and without a tag this name belongs to no pattern in use here, so it must
  // survive although it is just as old.
  test::write_file(dir / ".journal.json.Qw3rt7", "{}");
  test::make_old(dir / ".journal.json.bak.Qw3rt7");
  test::make_old(dir / ".journal.json.Qw3rt7");
  // The first write finds no journal.json and so has nothing to back up; the second one does. The
  // checks therefore hold after the backup step has really run.
  ASSERT_TRUE(write_atomic(dir / "journal.json", "{}", {.backup = true}));
  ASSERT_TRUE(write_atomic(dir / "journal.json", "{}", {.backup = true}));
  EXPECT_FALSE(fs::exists(dir / "journal.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / ".journal.json.bak.Qw3rt7"));
  EXPECT_TRUE(fs::exists(dir / ".journal.json.Qw3rt7"));

  // An untagged temporary name could be a file of someone else's in a folder of theirs.
  test::write_file(dir / ".notes.backup", "mine");
  // "backup" has six letters, so ".notes.backup" looks just like an untagged temporary file of
  // "notes". Even when old, it must be left alone.
  test::make_old(dir / ".notes.backup");
  ASSERT_TRUE(write_atomic(dir / "notes", "text", kUniqueTempReplace));
  EXPECT_EQ(test::read_file(dir / ".notes.backup"), "mine");
}

}  // namespace
}  // namespace files
