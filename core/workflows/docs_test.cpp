/*
 * Drives listing, previewing, deleting and renaming against real files in a temporary documents
 * folder. Each test starts from a fresh fixture with two empty folders, builds the entries it
 * needs, calls the functions under test and compares both the returned value and what is left on
 * disk. Deletions end up in a trash folder under the same temporary root, because the fixture
 * points the data home there. Failures that a real disk would not give on demand come from fault
 * hooks that turn chosen file operations into errno values.
 */
#include "core/workflows/docs.h"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "core/tools/launch.h"
#include "tests/support/clean_hooks.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
using namespace workflows::docs;

class DocsBrowser : public ::testing::Test {
 protected:
  // XDG_DATA_HOME must point into the temporary folder before any delete runs; otherwise deleted
  // files would land in the trash of the user running the tests.
  DocsBrowser() : data_("XDG_DATA_HOME", (d / "data").c_str()) {
    fs::create_directories(docs / "scripts");
    fs::create_directories(docs / "diagrams");
  }
  // Collects only the names, in listing order. A failed listing is recorded as a test failure and
  // gives an empty vector, so an expected empty result still tells an error from a folder that
  // lists nothing.
  std::vector<std::string> names(std::string_view rel_dir = "") {
    auto rows = list_docs(docs, rel_dir);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> out;
    if (rows)
      for (const DocEntry& e : *rows) out.push_back(e.name);
    return out;
  }
  static errors::CoreError invalid(std::string_view rel) { return errors::workflow_doc_path_invalid(rel); }

  // Declaration order matters: data_ and docs are both built from d, so d has to come first.
  // Destruction runs in reverse, so d outlives them.
  test::TempDir d;
  test::ScopedEnv data_;
  const fs::path docs = d / "wf" / "docs";
};

TEST_F(DocsBrowser, ListsFoldersFirstByLowerCasedName) {
  test::write_file(docs / "b.md", "bb");
  test::write_file(docs / "A.md", "a");
  // The accented capital is two bytes in UTF-8 and its lower case starts with 0xC3, above every
  // ASCII byte, which puts this name last.
  test::write_file(docs / "\xC3\x89t\xC3\xA9.txt", "");  // "Été" sorts by "été", after the ASCII names
  test::write_file(docs / "README.MD", "r");
  test::write_file(docs / ".gitignore", "");
  test::write_file(docs / "archive.tar.gz", "");
  fs::create_directories(docs / "zeta");
  test::write_file(docs / "scripts" / "run.sh", "");
  test::write_file(docs / "scripts" / "two.py", "");
  fs::create_directories(docs / "scripts" / "sub");
  fs::create_symlink(docs / "b.md", docs / "scripts" / "link.md");
  fs::create_directory_symlink(docs / "zeta", docs / "to-zeta");
  fs::create_directory_symlink(d.path(), docs / "outside");

  // The folders, linked ones included, form the first five names. Among the files "." (0x2E) sorts
  // before "r", so "a.md" precedes "archive.tar.gz", and "readme.md" follows "b.md" despite its
  // capitals.
  EXPECT_EQ(names(), (std::vector<std::string>{"diagrams", "outside", "scripts", "to-zeta", "zeta", ".gitignore",
                                               "A.md", "archive.tar.gz", "b.md", "README.MD", "\xC3\x89t\xC3\xA9.txt"}));
  auto rows = *list_docs(docs, "");
  // Returns a copy of the row. The name must be in the listing, since the iterator is dereferenced
  // directly.
  const auto row = [&](std::string_view name) {
    return *std::ranges::find_if(rows, [&](const DocEntry& e) { return e.name == name; });
  };
  // The modification time is taken from the row itself because it can't be predicted; the next
  // check gives it a plausible lower bound. The count is 2 although the folder holds four entries:
  // two regular files, a subfolder and a link.
  EXPECT_EQ(row("scripts"), (DocEntry{.name = "scripts", .rel_path = "scripts", .is_dir = true, .extension = "",
                                      .size_bytes = 0, .modified_epoch = row("scripts").modified_epoch,
                                      .child_count = 2}));
  EXPECT_GT(row("scripts").modified_epoch, 1'600'000'000u);
  EXPECT_EQ(row("to-zeta").is_dir, true);
  // A link to an empty folder still carries a count of 0, whereas a file has no count at all.
  EXPECT_EQ(row("to-zeta").child_count, 0u);
  EXPECT_EQ(row("to-zeta").size_bytes, 0u);
  EXPECT_EQ(row("b.md").size_bytes, 2u);
  EXPECT_EQ(row("b.md").child_count, std::nullopt);
  EXPECT_EQ(row("README.MD").extension, "md");
  EXPECT_EQ(row(".gitignore").extension, "");
  EXPECT_EQ(row("archive.tar.gz").extension, "gz");

  auto sub = *list_docs(docs, "scripts");
  ASSERT_EQ(sub.size(), 4u);
  // Paths of nested rows are relative to the documents folder, not to the listed one, so they can
  // be handed straight back to the other calls.
  EXPECT_EQ(sub[0].rel_path, "scripts/sub");
  EXPECT_EQ(sub[1].rel_path, "scripts/link.md");
  EXPECT_FALSE(sub[1].is_dir);
  EXPECT_EQ(sub[1].extension, "md");
  EXPECT_EQ(names("to-zeta"), std::vector<std::string>{});  // listed through the link

  // Anything but a single plain folder name is refused by its shape, even "scripts/sub", which
  // exists. The error carries the text exactly as passed in.
  for (const char* bad : {"scripts/sub", "scripts\\sub", "..", "/etc", "a/../b"})
    EXPECT_EQ(list_docs(docs, bad).error(), invalid(bad)) << bad;
  // A well-formed name that is missing or is a file gives an empty list, not an error.
  EXPECT_EQ(names("missing"), std::vector<std::string>{});
  EXPECT_EQ(names("b.md"), std::vector<std::string>{});
  fs::remove_all(docs);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// Only the last extension counts, so "archive.tar.gz" is looked up as "gz" and gets the fallback
// type. The "\xff" name has an extension that is not UTF-8, which is treated as none.
TEST_F(DocsBrowser, MimeTypesByExactExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"README.MD", "text/markdown"}, {"x.markdown", "text/markdown"}, {"p.PNG", "image/png"},
      {"p.jpg", "image/jpeg"},        {"p.jpeg", "image/jpeg"},        {"p.gif", "image/gif"},
      {"p.webp", "image/webp"},       {"p.svg", "image/svg+xml"},      {"i.htm", "text/html"},
      {"i.html", "text/html"},        {"t.csv", "text/csv"},           {"d.pdf", "application/pdf"},
      {"d.json", "application/json"}, {"a.xml", "text/plain"},         {"a.ps1", "text/plain"},
      {"a.psm1", "text/plain"},       {"a.ini", "text/plain"},         {"a.tsx", "application/octet-stream"},
      {"a.jsonc", "application/octet-stream"}, {"notes", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"}, {".gitignore", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(doc_mime_type(fs::path("/x") / name), mime) << name;
}

TEST_F(DocsBrowser, ReadsUpToTenMebibytes) {
  test::write_file(docs / "n.md", "# hi\n");
  auto small = read_doc(docs, "./n.md");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->mime, "text/markdown");
  EXPECT_EQ(small->base64, "IyBoaQo=");
  EXPECT_EQ(content_json(*small), R"({"mime":"text/markdown","base64":"IyBoaQo="})");

  // Exactly kPreviewLimit bytes must still be accepted; the same content plus one byte is refused
  // further down.
  const std::string limit(kPreviewLimit, 'x');
  test::write_file(docs / "big.bin", limit);
  auto big = read_doc(docs, "big.bin");
  ASSERT_TRUE(big.has_value());
  // Base64 writes 4 characters per started group of 3 bytes: 10,485,760 bytes make 3,495,254
  // groups, hence 13,981,016 characters.
  EXPECT_EQ(big->base64.size(), 13'981'016u);
  EXPECT_EQ(big->base64, launch::base64(limit));
  test::write_file(docs / "big.bin", limit + "y");
  const std::string canonical = (docs / "big.bin").string();
  EXPECT_EQ(read_doc(docs, "big.bin").error(),
            errors::io_error_msg("leyendo doc " + canonical, "el archivo supera el limite de 10 MB para preview"));

  // A folder, a missing file, the documents folder itself and a path leading out of it all give
  // the same path error.
  EXPECT_EQ(read_doc(docs, "scripts").error(), invalid("scripts"));
  EXPECT_EQ(read_doc(docs, "gone.md").error(), invalid("gone.md"));
  EXPECT_EQ(read_doc(docs, "").error(), invalid(""));
  EXPECT_EQ(read_doc(docs, "../wf").error(), invalid("../wf"));
  test::write_file(d / "secret.txt", "s");
  // The link's own path lies inside the folder, but its target does not, and the target decides.
  fs::create_symlink(d / "secret.txt", docs / "leak.txt");
  EXPECT_EQ(read_doc(docs, "leak.txt").error(), invalid("leak.txt"));
  // Without the documents folder there is no base to resolve against, so the error is an I/O one
  // naming that folder instead of a path error.
  fs::remove_all(docs);
  const auto gone = read_doc(docs, "n.md");
  const auto* io = gone.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "canonicalize " + docs.string());
}

TEST_F(DocsBrowser, DeleteSendsOnlyFilesToTheTrash) {
  test::write_file(docs / "scripts" / "old.sh", "echo");
  ASSERT_TRUE(delete_doc(docs, "scripts/old.sh").has_value());
  EXPECT_FALSE(fs::exists(docs / "scripts" / "old.sh"));
  // The trash keeps the content under files and a matching .trashinfo record under info, so both
  // have to appear.
  EXPECT_EQ(test::read_file(d / "data/Trash/files/old.sh"), "echo");
  EXPECT_TRUE(fs::exists(d / "data/Trash/info/old.sh.trashinfo"));

  // Deleting a file that is already gone counts as done, unlike read_doc and rename_doc, which
  // report a missing path as invalid.
  EXPECT_TRUE(delete_doc(docs, "never-was.md").has_value());
  EXPECT_EQ(delete_doc(docs, "..").error(), invalid(".."));
  EXPECT_EQ(delete_doc(docs, ".").error(), invalid("."));
  EXPECT_EQ(delete_doc(docs, "scripts").error(),
            errors::io_error_msg("eliminando " + (docs / "scripts").string(),
                                 "solo se pueden eliminar archivos (las carpetas se administran desde el Explorador)"));
  test::write_file(d / "outside.md", "keep");
  fs::create_symlink(d / "outside.md", docs / "out.md");
  EXPECT_EQ(delete_doc(docs, "out.md").error(), invalid("out.md"));
  EXPECT_EQ(test::read_file(d / "outside.md"), "keep");
  EXPECT_TRUE(fs::is_symlink(docs / "out.md"));
  // A component that is a file: the metadata read fails otherwise than "not found".
  test::write_file(docs / "plain.md", "p");
  // The system answers ENOTDIR here, not ENOENT, so the delete may not pass for one of a missing
  // file.
  const auto below_file = delete_doc(docs, "plain.md/x");
  const auto* io = below_file.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "leyendo metadata de " + (docs / "plain.md/x").string());
}

TEST_F(DocsBrowser, BusyFilesAreReportedAsSuch) {
  test::write_file(docs / "held.md", "h");
  const fs::path held = docs / "held.md";
  {
    // Refusing both operations makes the file look held: the move to the trash fails, and so does
    // opening the file for writing. The inner blocks end each hook before the next one is
    // installed.
    test::ScopedFaultHook refuse([](tf::Op op, std::string_view) {
      return op == tf::Op::Rename || op == tf::Op::OpenForWrite ? EACCES : 0;
    });
    EXPECT_EQ(delete_doc(docs, "held.md").error(), (errors::WorkflowDocBusy{.path = held}));
    EXPECT_EQ(rename_doc(docs, "held.md", "other.md").error(), (errors::WorkflowDocBusy{.path = held}));
  }
  {
    // The trash refuses but the file opens for writing: the trash's own reason.
    test::ScopedFaultHook refuse([](tf::Op op, std::string_view) { return op == tf::Op::Rename ? ENOSPC : 0; });
    const auto refused = delete_doc(docs, "held.md");
    const auto* io = refused.error().get<errors::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->context, "enviando " + held.string() + " a la Papelera");
    // A full disk says nothing about the file being in use, so the rename keeps the errno, while
    // EACCES above and EPERM below become the busy error.
    auto other = rename_doc(docs, "held.md", "other.md");
    EXPECT_EQ(other.error(), errors::io_error_errno("renombrando " + held.string(), ENOSPC));
  }
  test::ScopedFaultHook perm([](tf::Op op, std::string_view) { return op == tf::Op::Rename ? EPERM : 0; });
  EXPECT_EQ(rename_doc(docs, "held.md", "x.md").error(), (errors::WorkflowDocBusy{.path = held}));
  EXPECT_EQ(test::read_file(held), "h");
}

TEST_F(DocsBrowser, RenamesInPlace) {
  test::write_file(docs / "plan.md", "p");
  test::write_file(docs / "other.md", "o");
  ASSERT_TRUE(rename_doc(docs, "plan.md", "Plan.md").has_value());
  EXPECT_EQ(test::read_file(docs / "Plan.md"), "p");
  EXPECT_FALSE(fs::exists(docs / "plan.md"));
  // Renaming to the unchanged name succeeds, because the existing target is the source itself.
  ASSERT_TRUE(rename_doc(docs, "Plan.md", "Plan.md").has_value());
  EXPECT_EQ(rename_doc(docs, "Plan.md", "other.md").error(), (errors::DestExists{.path = docs / "other.md"}));
  // A case-only change onto another entry of that spelling is a clash here: the target is not the source.
  test::write_file(docs / "notes.md", "n");
  // The two spellings are separate files, which needs a case-sensitive file system. NOTES.md is
  // still free, so the first rename works; Notes.md is another inode, so the second clashes.
  test::write_file(docs / "Notes.md", "N");
  EXPECT_EQ(rename_doc(docs, "notes.md", "NOTES.md").has_value(), true);
  EXPECT_EQ(rename_doc(docs, "NOTES.md", "Notes.md").error(), (errors::DestExists{.path = docs / "Notes.md"}));
  // The link's target does not exist, yet the name is taken: the check has to look at the link
  // itself, or the rename would overwrite it.
  fs::create_symlink(docs / "gone", docs / "dangling");
  EXPECT_EQ(rename_doc(docs, "other.md", "dangling").error(), (errors::DestExists{.path = docs / "dangling"}));
  EXPECT_EQ(rename_doc(docs, "other.md", "con.md").error().kind(), errors::Kind::InvalidFolderName);
  // The new name is checked before the source is resolved, so a bad name wins over a missing file.
  // "con" is a reserved device name on Windows, even with an extension.
  EXPECT_EQ(rename_doc(docs, "missing.md", "con.md").error().kind(), errors::Kind::InvalidFolderName);
  for (const char* bad : {"a/b", "..", "x.", "q?"})
    EXPECT_EQ(rename_doc(docs, "other.md", bad).error().kind(), errors::Kind::InvalidFolderName) << bad;
  EXPECT_EQ(rename_doc(docs, "missing.md", "m.md").error(), invalid("missing.md"));
  EXPECT_EQ(rename_doc(docs, ".", "docs2").error(), invalid("."));
  ASSERT_TRUE(rename_doc(docs, "scripts", "tools").has_value());
  EXPECT_TRUE(fs::is_directory(docs / "tools"));
  // A link leading outside: neither the link nor its target moves.
  fs::create_directories(d / "elsewhere");
  fs::create_directory_symlink(d / "elsewhere", docs / "ext");
  EXPECT_EQ(rename_doc(docs, "ext", "ext2").error(), invalid("ext"));
  EXPECT_TRUE(fs::is_directory(d / "elsewhere"));
}

}  // namespace
