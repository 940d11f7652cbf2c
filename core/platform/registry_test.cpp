/*
 * Checks the store through its public functions against a real file in a temporary folder, which
 * the fixture selects through KORVANE_REGISTRY_DIR. The earlier tests cover round trips, refusals,
 * injected faults, damaged files and hexadecimal case, partly by writing or reading registry.json
 * directly. The later ones fork child processes that write at the same time or are killed midway,
 * and look for leftover temporary files, since locking and atomic replacement show their worth
 * only there.
 */
#include "core/platform/registry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/file_age.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using reg::Root;

// The folder must be declared before the variable that names it, because members are built in that
// order. "reg" is not created here, so the store makes it on first use. Faults are global to the
// process and would leak into later tests unless the destructor cleared them.
class RegistryStore : public ::testing::Test {
 protected:
  RegistryStore() : dir_("KORVANE_REGISTRY_DIR", (d / "reg").c_str()) {}
  ~RegistryStore() override { reg::clear_write_faults_for_tests(); }
  test::TempDir d;
  test::ScopedEnv dir_;
};

TEST_F(RegistryStore, EveryTypeRoundTripsAndKeysIgnoreAsciiCase) {
  // Binary values with embedded NULs are given an explicit length, as a plain literal would end at
  // the first one. Type 99 has no named constant and shows that the code is stored as given.
  const std::vector<reg::Value> values = {
      {reg::kSz, reg::utf16_value_bytes("C:\\ñ")}, {reg::kExpandSz, reg::utf16_value_bytes("%X%")},
      {reg::kBinary, std::string("\0\xff\x01", 3)}, {reg::kDword, std::string("\x01\0\0\0", 4)},
      {reg::kQword, std::string(8, '\x7f')},        {reg::kMultiSz, std::string("a\0\0b\0\0\0\0", 8)},
      {reg::kNone, ""},                               {99, "odd"}};
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_TRUE(reg::write_value(Root::CurrentUser, "Software\\TortoiseGit", "v" + std::to_string(i), values[i]));
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(reg::read_value(Root::CurrentUser, "SOFTWARE\\tortoisegit", "V" + std::to_string(i)).value(), values[i]);
  // A rewrite under another letter case keeps one value.
  ASSERT_TRUE(reg::write_value(Root::CurrentUser, "software\\tortoisegit", "V0", values[1]));
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit", "v0").value(), values[1]);
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit\\Colors", "v0").value(), std::nullopt);
  EXPECT_EQ(reg::read_value(Root::LocalMachine, "Software\\TortoiseGit", "v0").value(), std::nullopt);

  ASSERT_TRUE(reg::delete_value(Root::CurrentUser, "Software\\TortoiseGit", "v0"));
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit", "v0").value(), std::nullopt);
  // Neither this key nor the value was ever written, and the delete still succeeds.
  EXPECT_TRUE(reg::delete_value(Root::CurrentUser, "Software\\TortoiseGitMerge", "missing"));
  EXPECT_EQ(test::mode_of(d / "reg" / "registry.json") & 0777, 0600u);
}

TEST_F(RegistryStore, RefusalsAndFaults) {
  const reg::Value v{reg::kSz, reg::utf16_value_bytes("x")};
  EXPECT_EQ(reg::write_value(Root::LocalMachine, "SOFTWARE\\TortoiseGit", "ProcPath", v).error(),
            std::errc::permission_denied);
  EXPECT_EQ(reg::write_value(Root::CurrentUser, "Software\\Other", "x", v).error(), std::errc::permission_denied);
  EXPECT_EQ(reg::delete_value(Root::CurrentUser, "Environment\\Sub", "x").error(), std::errc::permission_denied);
  // Seeding goes around the allow-list that refused the same key just above, which gives the read
  // something to find under the read-only root.
  ASSERT_TRUE(reg::seed_for_tests(Root::LocalMachine, "SOFTWARE\\TortoiseGit", "ProcPath", v));
  EXPECT_EQ(reg::read_value(Root::LocalMachine, "software\\tortoisegit", "procpath").value(), v);

  // The fault is registered as "Environment" and "Path" but must also catch "environment" and
  // "PATH". The read after it proves that the failed write stored nothing, and "Other" shows that
  // the fault is tied to one value.
  reg::fail_writes_for_tests(Root::CurrentUser, "Environment", "Path", std::errc::io_error);
  EXPECT_EQ(reg::write_value(Root::CurrentUser, "environment", "PATH", v).error(), std::errc::io_error);
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Environment", "Path").value(), std::nullopt);
  EXPECT_TRUE(reg::write_value(Root::CurrentUser, "Environment", "Other", v));

  // A damaged file is an error for readers and writers, never an empty store written back.
  test::write_file(d / "reg" / "registry.json", "{\"HKEY_CURRENT_USER\": [");
  EXPECT_FALSE(reg::read_value(Root::CurrentUser, "Environment", "Other"));
  EXPECT_FALSE(reg::write_value(Root::CurrentUser, "Environment", "Other", v));
  EXPECT_FALSE(reg::open_store());
  // The failed write must leave the damaged bytes exactly as they were, so that they can still be
  // repaired by hand.
  EXPECT_EQ(test::read_file(d / "reg" / "registry.json"), "{\"HKEY_CURRENT_USER\": [");

  // A folder that cannot exist.
  test::write_file(d / "file", "");
  // "file" is a regular file, so no folder can be made beneath it. This variable hides the
  // fixture's until the end of the test.
  test::ScopedEnv bad("KORVANE_REGISTRY_DIR", (d / "file" / "reg").c_str());
  EXPECT_FALSE(reg::open_store());
  EXPECT_FALSE(reg::read_value(Root::CurrentUser, "Environment", "Path"));
}

// A file edited by hand may spell binary values in capitals: they read, and the next write of the
// file spells every value in lower case.
TEST_F(RegistryStore, HexReadsInEitherCaseAndIsWrittenLowerCase) {
  test::write_file(d / "reg" / "registry.json", R"({"HKEY_CURRENT_USER": {"Software\\TortoiseGit": {
    "Colors": {"type": 3, "data": "00FF7Fab"},
    "Flag": {"type": 4, "data": "0A000000"}}}})");
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit", "Colors").value(),
            (reg::Value{reg::kBinary, std::string("\0\xff\x7f\xab", 4)}));
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit", "Flag").value(),
            (reg::Value{reg::kDword, std::string("\x0a\0\0\0", 4)}));

  // Adding an unrelated value rewrites the whole file, so the two untouched values change their
  // spelling too.
  ASSERT_TRUE(reg::write_value(Root::CurrentUser, "Software\\TortoiseGit", "New", {reg::kBinary, "\xCD"}));
  const std::string file = test::read_file(d / "reg" / "registry.json");
  EXPECT_NE(file.find("\"00ff7fab\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"0a000000\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"cd\""), std::string::npos) << file;
  EXPECT_EQ(reg::read_value(Root::CurrentUser, "Software\\TortoiseGit", "Colors").value()->bytes,
            std::string("\0\xff\x7f\xab", 4));

  // What is not hexadecimal at all still makes the file unreadable.
  test::write_file(d / "reg" / "registry.json", R"({"HKEY_CURRENT_USER": {"Environment": {"Path": {"type": 2, "data": "0G"}}}})");
  EXPECT_FALSE(reg::read_value(Root::CurrentUser, "Environment", "Path"));
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
  // Each child writes 40 names of its own, so 80 values must be there at the end. A
  // read-modify-write without the lock would lose some whenever both children loaded the same
  // file.
  constexpr int kEach = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The write stands before "&& ok" so that it still runs after an earlier failure. The child
      // leaves through _exit, which skips destructors and so keeps it from removing the temporary
      // folder it shares with the parent.
      bool ok = true;
      for (int i = 0; i < kEach; ++i)
        ok = reg::write_value(Root::CurrentUser, "Environment", "p" + std::to_string(p) + "_" + std::to_string(i),
                              {reg::kDword, std::string(4, static_cast<char>(i))})
                 .has_value() && ok;
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(reg::read_value(Root::CurrentUser, "Environment", "p" + std::to_string(p) + "_" + std::to_string(i))
                      .value())
          << p << " " << i;
}

TEST_F(RegistryStore, AChangeSweepsTheTemporaryFilesOfKilledWrites) {
  ASSERT_TRUE(reg::write_value(Root::CurrentUser, "Environment", "Path", {reg::kSz, reg::utf16_value_bytes("a")}));
  // The first name ends in six characters after the tag "registry" and is the one the next write
  // removes. The second has five and the third is unrelated, so both must stay.
  const std::vector<std::string> left = {".registry.json.registryAbC123", ".registry.json.registryAbC12", "other"};
  for (const std::string& name : left) test::write_file(d / "reg" / name, "{}");
  for (const std::string& name : left) test::make_old(d / "reg" / name);
  ASSERT_TRUE(reg::write_value(Root::CurrentUser, "Environment", "Path", {reg::kSz, reg::utf16_value_bytes("b")}));
  for (const std::string& name : left) EXPECT_EQ(fs::exists(d / "reg" / name), name != left[0]) << name;
}

TEST_F(RegistryStore, AKillDuringAWriteLeavesTheOldOrTheNewValue) {
  // Each value becomes 400000 hexadecimal digits in the file, which makes a write long enough for
  // a kill to land inside it.
  const reg::Value old_v{reg::kSz, std::string(200000, 'o')}, new_v{reg::kSz, std::string(200000, 'n')};
  ASSERT_TRUE(reg::write_value(Root::CurrentUser, "Environment", "Path", old_v));
  for (int round = 0; round < 6; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child alternates the two values until it is killed. The delay before the kill grows
      // from 3 ms to 38 ms over the six rounds, so that it strikes at different points of a write.
      for (int i = 0;; ++i) (void)reg::write_value(Root::CurrentUser, "Environment", "Path", i % 2 ? old_v : new_v);
    }
    ::usleep(static_cast<useconds_t>(3000 + round * 7000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // This does not hang on the dead child's lock, because the kernel closes its descriptors and
    // with them drops the flock. The old value existed before the first round, so a missing value
    // is a failure as well.
    auto v = reg::read_value(Root::CurrentUser, "Environment", "Path");
    ASSERT_TRUE(v) << round;
    ASSERT_TRUE(*v);
    EXPECT_TRUE(**v == old_v || **v == new_v) << round;
  }
}

}  // namespace
