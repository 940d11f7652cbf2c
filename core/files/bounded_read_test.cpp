/*
 * Checks bounded reading against real files, links, a FIFO and a device in a temporary folder, one
 * table row per kind. Each row gives either the size to be read or the full refusal: reason, errno
 * and text. The closing checks cover how a refusal becomes an error. The expected messages hold
 * Linux errno numbers.
 */
#include "core/files/bounded_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using R = ReadRefusal::Reason;

TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFileWithoutWaiting) {
  test::TempDir dir;
  constexpr std::uint64_t kLimit = std::uint64_t{2} << 20;
  test::write_file(dir / "small.txt", "hola\n");
  // This file and over.bin stand one byte apart on either side of the limit, which pins the
  // comparison as inclusive.
  test::write_file(dir / "at-limit.bin", std::string(kLimit, 'x'));
  test::write_file(dir / "over.bin", std::string(kLimit + 1, 'x'));
  {
    std::ofstream f(dir / "sparse.bin");
  }
  // Extending an empty file gives it a size of 100 MiB without writing that data, enough for the
  // size check to refuse it.
  fs::resize_file(dir / "sparse.bin", std::uint64_t{100} << 20);
  // Nothing ever opens the writing end, so a blocking open would hang the test here rather than
  // fail it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link is followed to a device that never reaches end of file, so the refusal has to come
  // from its type.
  fs::create_symlink("/dev/zero", dir / "zero.yaml");
  fs::create_symlink(dir / "small.txt", dir / "link.txt");
  fs::create_directory(dir / "folder");

  struct Case {
    std::string name;
    FinalLink link;
    std::optional<std::size_t> size;  // read: its size; refused: none
    R reason;
    int error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"small.txt", FinalLink::Follow, 5, {}, 0, ""},
      {"at-limit.bin", FinalLink::Follow, kLimit, {}, 0, ""},
      {"link.txt", FinalLink::Follow, 5, {}, 0, ""},
      {"link.txt", FinalLink::Refuse, {}, R::Open, ELOOP, "Too many levels of symbolic links (os error 40)"},
      {"over.bin", FinalLink::Follow, {}, R::TooLarge, 0, "file larger than 2 MiB"},
      {"sparse.bin", FinalLink::Follow, {}, R::TooLarge, 0, "file larger than 2 MiB"},
      {"fifo", FinalLink::Follow, {}, R::NotRegular, 0, "not a regular file"},
      {"zero.yaml", FinalLink::Follow, {}, R::NotRegular, 0, "not a regular file"},
      {"folder", FinalLink::Follow, {}, R::Open, EISDIR, "Is a directory (os error 21)"},
      {"missing", FinalLink::Follow, {}, R::Open, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto got = read_regular_file(dir / c.name, kLimit, c.link);
    if (c.size) {
      // ASSERT stops at the first wrong outcome, since reading the value or the error of the other
      // kind would be invalid.
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->size(), *c.size) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().reason, c.reason) << c.name;
    EXPECT_EQ(got.error().error, c.error) << c.name;
    EXPECT_EQ(got.error().text(), c.text) << c.name;
  }
  // One refusal without an errno and one with it, to take both branches of io_error.
  EXPECT_EQ(read_regular_file(dir / "fifo", kLimit).error().io_error("leer template x"),
            errors::io_error_msg("leer template x", "not a regular file"));
  EXPECT_EQ(read_regular_file(dir / "missing", kLimit).error().io_error("leer template x"),
            errors::io_error_errno("leer template x", ENOENT));
}

}  // namespace
}  // namespace files
