/*
 * Drives git_import::import_zip and its helpers against real files: each import test builds an
 * archive in a temporary directory, imports it, then checks the result or error and what is on
 * disk. Archives come from test::write_zip, fed with a repository that make_repo commits, with
 * hand-written entries, or with both; shapes that need inconsistent records are made afterwards by
 * patching the archive's bytes. Refusals are mostly checked twice, by error type and text and by
 * names_in finding no leftovers beside the destination. Many messages are compared literally, so
 * rewording one in the importer means changing it here too. Tests that expect success then run git
 * in the imported folder or read its files back.
 */
#include "core/repos/zip_import/import.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "tests/support/zip_writer.h"

namespace {
namespace fs = std::filesystem;
using git_import::extract::NameCheck;

// A small committed repository in <dir>/src.
fs::path make_repo(const test::TempDir& dir) {
  // The path is fixed at <dir>/src, so a test that needs two repositories uses two TempDirs.
  const fs::path repo = dir / "src";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  test::write_file(repo / "README.md", "hello\n");
  test::write_file(repo / "tools/run.sh", "#!/bin/sh\necho run\n");
  // The bit has to be set before `git add`, so that the commit records run.sh as executable. A
  // later empty `git status` in the imported copy then also shows that the mode survived the trip
  // through the archive.
  fs::permissions(repo / "tools/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  test::git(repo, {"add", "."});
  test::git(repo, {"commit", "-q", "-m", "init"});
  return repo;
}

// Sorted, because directory_iterator gives no fixed order and callers compare whole lists. Dot
// names are included, so a leftover staging folder shows up. The iterator throws when `dir` does
// not exist, so expecting an empty list also demands that the folder itself is there.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GitImportNames, EntryNameChecks) {
  // Two refusals are told apart by depth. "a/../b" goes 1, 0, 1 and never leaves the root, so it
  // is Escapes; "a/../../x" goes 1, 0, -1 and is Unsafe. A single letter before a colon counts as
  // a drive ("a:b"), two letters do not ("ab:c"). Backslashes separate like slashes. The name with
  // a NUL is given its length, since building it from the bare literal would stop at "a".
  const std::vector<std::pair<std::string, NameCheck>> cases = {
      {"a/b.txt", NameCheck::Ok},        {"a\\b.txt", NameCheck::Ok},     {"./a/./b", NameCheck::Ok},
      {"dir/", NameCheck::Ok},           {"ab:c", NameCheck::Ok},          {"../x", NameCheck::Unsafe},
      {"..\\x", NameCheck::Unsafe},      {"a/../../x", NameCheck::Unsafe}, {"/etc/x", NameCheck::Unsafe},
      {"\\x", NameCheck::Unsafe},        {"C:x", NameCheck::Unsafe},      {"c:\\x", NameCheck::Unsafe},      {"a:b", NameCheck::Unsafe},
      {std::string("a\0b", 3), NameCheck::Unsafe},
      {"a/../b", NameCheck::Escapes},    {"a\\..\\b", NameCheck::Escapes}, {"a/b/..", NameCheck::Escapes},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(git_import::extract::check_entry_name(name), expected) << name;
}

// Only the last extension is dropped, and a leading dot does not start one: "archive.tar.zip"
// gives "archive.tar", while ".hidden" stays whole.
TEST(GitImportNames, ArchiveFolderName) {
  EXPECT_EQ(git_import::archive_folder_name("/x/my-repo.zip"), "my-repo");
  EXPECT_EQ(git_import::archive_folder_name("/x/archive.tar.zip"), "archive.tar");
  // Both the plain spaces and the no-break space U+00A0 must be trimmed from the ends.
  EXPECT_EQ(git_import::archive_folder_name("/x/ spaced \u00a0.zip"), "spaced");
  EXPECT_EQ(git_import::archive_folder_name("/x/.hidden"), ".hidden");
  // The byte 0xff never occurs in valid UTF-8, so there is no usable name; "/" has no file name at
  // all. Both give nullopt rather than an empty string.
  EXPECT_EQ(git_import::archive_folder_name("/x/bad\xff.zip"), std::nullopt);
  EXPECT_EQ(git_import::archive_folder_name("/"), std::nullopt);
}

TEST(GitImport, TopFolderWithGitBecomesTheDestination) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path archive = dir / "my-repo.zip";
  test::write_zip(archive, test::tree_entries(repo, "my-repo/"));
  // Neither work nor work/repos exists yet, so the import has to create the missing parents.
  const fs::path dest = dir / "work/repos/my-repo";
  // GIT_CONFIG_GLOBAL must be set by the test environment: a path cannot be built from the null
  // pointer getenv returns otherwise. The contents are kept to show that an import leaves the
  // user's git configuration alone.
  const fs::path global = std::getenv("GIT_CONFIG_GLOBAL");
  const std::string global_before = test::read_file(global);

  auto imported = git_import::import_zip(archive, dest);
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(imported->repo_path, dest);
  EXPECT_TRUE(imported->disabled.empty());
  EXPECT_EQ(names_in(dir / "work/repos"), std::vector<std::string>{"my-repo"});  // staging removed
  EXPECT_EQ(test::read_file(dest / "README.md"), "hello\n");
  EXPECT_TRUE((fs::status(dest / "tools/run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // Empty output means that index, contents and modes agree with the commit and that no stray file
  // came along.
  EXPECT_EQ(test::git(dest, {"status", "--porcelain"}), "");
  EXPECT_EQ(test::read_file(global), global_before);
}

// Here .git sits at the archive's top level with no folder around it, so the entries get no prefix
// and the destination's name comes only from `dest`.
TEST(GitImport, ArchiveWithGitAtTheTopRenamesTheStagingFolder) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path archive = dir / "flat.zip";
  test::write_zip(archive, test::tree_entries(repo));
  const fs::path dest = dir / "repos/flat";

  auto imported = git_import::import_zip(archive, dest);
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(names_in(dir / "repos"), std::vector<std::string>{"flat"});
  EXPECT_EQ(test::git(dest, {"log", "--format=%s"}), "init\n");
}

TEST(GitImport, UnsafeEntriesAreRefusedAndLeaveNothing) {
  // The two message texts follow the two refusals of check_entry_name: "insegura" for Unsafe
  // names, "escapa" for names that contain ".." but stay inside the root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../x", "entrada con ruta insegura: ../x"},
      {"a/../b", "entrada escapa del destino: a/../b"},
      {"..\\x", "entrada con ruta insegura: ..\\x"},
      {"a\\..\\b", "entrada escapa del destino: a\\..\\b"},
      {"C:evil", "entrada con ruta insegura: C:evil"},
      {"\\evil", "entrada con ruta insegura: \\evil"},
      {"/tmp/evil", "entrada con ruta insegura: /tmp/evil"},
  };
  for (const auto& [name, cause] : cases) {
    // A new directory for each case, so that a file left by one name cannot be taken for
    // another's.
    test::TempDir dir;
    const fs::path archive = dir / "bad.zip";
    // The bad entry comes last, after a folder that looks like a repository, so the refusal has to
    // hold even when everything before it is acceptable.
    test::write_zip(archive, {{"repo/.git/HEAD", "ref: refs/heads/main\n"}, {"repo/ok.txt", "ok"}, {name, "payload"}});
    const fs::path dest = dir / "repos/bad";
    auto imported = git_import::import_zip(archive, dest);
    ASSERT_FALSE(imported) << name;
    const auto* e = imported.error().get<errors::ImportZipInvalid>();
    ASSERT_NE(e, nullptr) << errors::debug_core_error(imported.error());
    EXPECT_EQ(e->cause, cause);
    EXPECT_EQ(e->path, archive);
    EXPECT_TRUE(names_in(dir / "repos").empty()) << name;  // neither staging nor destination
    // Staging folders sit beside the destination, so "../x" written from one would land at
    // repos/x; dir/x is one level further up.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "repos/x"));
  }
}

TEST(GitImport, ArchivesWithoutOneRepositoryRoot) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  // Captures by reference and rereads the repository on each call, so every case starts from its
  // own full list of entries.
  auto with_prefix = [&](const std::string& prefix) { return test::tree_entries(repo, prefix); };
  // Four ways to miss the single root folder holding .git: no entries, a folder without .git, a
  // loose file beside the repository, and a second top folder. In the last case the empty folder
  // entry "other/" is enough.
  std::vector<std::pair<std::string, std::vector<test::ZipEntry>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"no-git", {{"src/README.md", "x"}}});
  auto readme_beside = with_prefix("repo/");
  readme_beside.push_back({"README.md", "x"});
  cases.push_back({"readme-beside", readme_beside});
  auto two_folders = with_prefix("repo/");
  two_folders.push_back({"other/", ""});
  cases.push_back({"two-folders", two_folders});
  for (const auto& [label, entries] : cases) {
    const fs::path archive = dir / (label + ".zip");
    test::write_zip(archive, entries);
    // Each case has a parent of its own, so the emptiness check below speaks for that import
    // alone.
    const fs::path parent = dir / ("out-" + label);
    auto imported = git_import::import_zip(archive, parent / label);
    ASSERT_FALSE(imported) << label;
    // Compares the whole error: its kind and the archive's path, not the destination's.
    EXPECT_EQ(imported.error(), errors::CoreError(errors::ImportNotGitRepo{.path = archive})) << label;
    EXPECT_TRUE(names_in(parent).empty()) << label;
  }
}

TEST(GitImport, ArchiveFailures) {
  test::TempDir dir;
  const fs::path not_zip = dir / "plain.zip";
  test::write_file(not_zip, "this is not an archive at all");
  auto imported = git_import::import_zip(not_zip, dir / "repos/plain");
  ASSERT_FALSE(imported);
  const auto* invalid = imported.error().get<errors::ImportZipInvalid>();
  ASSERT_NE(invalid, nullptr) << errors::debug_core_error(imported.error());
  // The wording is left open here; the cause just has to say something.
  EXPECT_FALSE(invalid->cause.empty());
  EXPECT_TRUE(names_in(dir / "repos").empty());

  // A FIFO answers at once, as a file that is no archive.
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  // Runs on another thread so that the wait has a limit. A blocking open of a FIFO for reading
  // waits for a writer, and none ever comes here.
  auto fifo = std::async(std::launch::async, [&] { return git_import::import_zip(dir / "fifo.zip", dir / "repos/fifo"); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  imported = fifo.get();
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), errors::CoreError(errors::io_error_msg("abrir zip " + (dir / "fifo.zip").string(),
                                                                     "not a regular file")));
  EXPECT_TRUE(names_in(dir / "repos").empty());

  // A missing archive is an I/O failure with the path in its context, unlike a readable file that
  // is no archive, which is ImportZipInvalid.
  imported = git_import::import_zip(dir / "missing.zip", dir / "repos/missing");
  ASSERT_FALSE(imported);
  const auto* io = imported.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "abrir zip " + (dir / "missing.zip").string());

  fs::create_directories(dir / "repos/taken");
  // The archive is invalid as well, so getting DestExists shows that an existing destination is
  // reported ahead of the archive's contents.
  imported = git_import::import_zip(not_zip, dir / "repos/taken");
  EXPECT_EQ(imported.error(), errors::CoreError(errors::DestExists{.path = dir / "repos/taken"}));
}

TEST(GitImport, CapsRefuseAnArchiveBomb) {
  test::TempDir dir;
  const fs::path archive = dir / "bomb.zip";
  std::vector<test::ZipEntry> entries = {{"r/.git/HEAD", "ref: refs/heads/main\n"}};
  // With the HEAD entry of 21 bytes this makes 5 entries and 4,021 bytes, the figures that the two
  // limits below are set against.
  for (int i = 0; i < 4; ++i) entries.push_back({"r/f" + std::to_string(i), std::string(1000, 'x')});
  test::write_zip(archive, entries);

  // 5 entries exceed the 3 allowed, while 4,021 bytes are far below 1 MiB, so only the count can
  // be the reason.
  auto by_count = git_import::import_zip(archive, dir / "repos/a", {.max_entries = 3, .max_total_bytes = 1 << 20});
  ASSERT_FALSE(by_count);
  ASSERT_TRUE(by_count.error().is<errors::ImportZipInvalid>());
  EXPECT_NE(by_count.error().get<errors::ImportZipInvalid>()->cause.find("entradas"), std::string::npos);

  // Now the count fits and the size does not: HEAD and two files make 2,021 bytes, a third makes
  // 3,021, past 2,500. The limit itself must appear in the message.
  auto by_size = git_import::import_zip(archive, dir / "repos/b", {.max_entries = 100, .max_total_bytes = 2500});
  ASSERT_FALSE(by_size);
  ASSERT_TRUE(by_size.error().is<errors::ImportZipInvalid>());
  EXPECT_NE(by_size.error().get<errors::ImportZipInvalid>()->cause.find("2500 bytes"), std::string::npos);
  EXPECT_TRUE(names_in(dir / "repos").empty());
}

// A repository marker plus one entry, for the checks on sizes and ratios.
std::vector<test::ZipEntry> marked(test::ZipEntry entry) {
  // Everything lies under r/, giving the one root folder an import looks for. A HEAD alone is not
  // a repository git can open, so this suits archives that are to be refused, not ones that must
  // import.
  return {{"r/.git/HEAD", "ref: refs/heads/main\n"}, std::move(entry)};
}

// `declared` lets an entry claim an uncompressed size that differs from its data, such as 1,000
// for 1 MiB of zeros. Left out, declared_size stays an empty optional.
test::ZipEntry sized(std::string name, std::string data, bool deflate, std::optional<std::uint32_t> declared = {}) {
  test::ZipEntry e(std::move(name), std::move(data));
  e.deflate = deflate;
  e.declared_size = declared;
  return e;
}

TEST(GitImport, BombGuardsRefuseAndLeaveNothing) {
  test::TempDir dir;
  // Created up front because names_in throws on a missing folder, and a refusal may come before
  // the import would have made it.
  fs::create_directories(dir / "repos");
  // Leaves about 1 GiB of room, far below what the huge entry declares, whatever else the disk does meanwhile.
  const std::uint64_t available = fs::space(dir.path()).available;
  // With 100 GiB available the reserve is 99 GiB, leaving 1 GiB. At 2 GiB or less the reserve is
  // 0, and the room is still below the 3.75 GiB (0xF0000000 bytes) that the huge entry declares.
  // The ratio limit is put out of reach because one stored byte declared as 3.75 GiB would
  // otherwise break it too.
  const git_import::extract::Limits little_room{.free_space_reserve = available > (2ull << 30) ? available - (1ull << 30) : 0,
                                                .max_ratio = UINT64_MAX};
  struct Case {
    std::string label;
    test::ZipEntry entry;
    git_import::extract::Limits limits;
    std::string cause;
  };
  // One entry for each guard. "ratio" is honest about its 5 MiB of zeros but deflates to a few
  // KiB. The two "lying" entries hold more than they declare, 1 MiB against 1,000 bytes and 5,000
  // against 10, once per storage method, as the excess shows up in different ways when inflating
  // and when copying. "no-room" has to be refused on its declared size, since its data is a single
  // byte.
  const std::vector<Case> cases = {
      {"ratio", sized("r/zeros", std::string(5 << 20, '\0'), true), {},
       "entrada con proporción de compresión excesiva: r/zeros"},
      {"lying-deflated", sized("r/big", std::string(1 << 20, '\0'), true, 1000), {},
       "entrada mayor que su tamaño declarado: r/big"},
      {"lying-stored", sized("r/big", std::string(5000, 'x'), false, 10), {},
       "entrada mayor que su tamaño declarado: r/big"},
      {"no-room", sized("r/huge", "x", false, 0xF0000000u), little_room,
       "no cabe en el espacio libre del destino"},
  };
  for (const auto& c : cases) {
    const fs::path archive = dir / (c.label + ".zip");
    test::write_zip(archive, marked(c.entry));
    auto imported = git_import::import_zip(archive, dir / "repos" / c.label, c.limits);
    ASSERT_FALSE(imported) << c.label;
    const auto* e = imported.error().get<errors::ImportZipInvalid>();
    ASSERT_NE(e, nullptr) << c.label << ": " << errors::debug_core_error(imported.error());
    EXPECT_EQ(e->path, archive);
    // A substring match, so the message may carry more than the fragment in the table.
    EXPECT_NE(e->cause.find(c.cause), std::string::npos) << c.label << ": " << e->cause;
    EXPECT_TRUE(names_in(dir / "repos").empty()) << c.label;
  }

  // Below the size the ratio applies from, an entry may compress as well as it likes.
  const fs::path small = dir / "small.zip";
  // A real repository this time, because the import has to succeed. The 1 MiB of zeros compresses
  // about as strongly as the refused 5 MiB entry, so what differs is the size.
  auto entries = test::tree_entries(make_repo(dir), "r/");
  entries.push_back(sized("r/zeros", std::string(1 << 20, '\0'), true));
  test::write_zip(small, entries);
  auto imported = git_import::import_zip(small, dir / "repos/small");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(fs::file_size(dir / "repos/small/zeros"), 1u << 20);
}

TEST(GitImport, LaterDuplicateEntryWins) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  auto entries = test::tree_entries(repo, "r/");
  // The first version is longer on purpose. If the second were written over it without truncating,
  // the file would read "secondversion, longer".
  entries.push_back({"r/notes.txt", "first version, longer"});
  entries.push_back({"r/notes.txt", "second"});
  const fs::path archive = dir / "dup.zip";
  test::write_zip(archive, entries);
  auto imported = git_import::import_zip(archive, dir / "repos/dup");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(test::read_file(dir / "repos/dup/notes.txt"), "second");
}

TEST(GitImport, LinkedWorktreeArchiveIsNotARepository) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  // In a linked worktree .git is a file holding the absolute path of a folder inside the main
  // repository, so packing the worktree alone leaves the repository's data behind.
  test::git(repo, {"worktree", "add", "-q", (dir / "wt").string()});
  const fs::path archive = dir / "wt.zip";
  fs::rename(repo, dir / "gone");  // the worktree's .git file now points nowhere
  test::write_zip(archive, test::tree_entries(dir / "wt", "wt/"));
  const fs::path dest = dir / "repos/wt";
  auto imported = git_import::import_zip(archive, dest);
  ASSERT_FALSE(imported);
  // RepoNotFound, not ImportZipInvalid: the folder that .git names does not exist.
  // GitFoldersOutsideTheOwnDotGitAreRefused covers .git files whose target does exist.
  const auto* e = imported.error().get<errors::RepoNotFound>();
  ASSERT_NE(e, nullptr) << errors::debug_core_error(imported.error());
  // The error names the destination the caller asked for, although nothing is left there.
  EXPECT_EQ(e->path, dest);
  EXPECT_FALSE(e->cause.empty());
  EXPECT_TRUE(names_in(dir / "repos").empty());
}

TEST(GitImport, HooksAndCommandConfigurationAreDisabled) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path marker = dir / "hook-ran";
  // Every command planted below that could really run touches the same marker, so one check at the
  // end covers them all.
  const std::string hook = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  for (const char* name : {"pre-commit", "post-checkout"}) {
    test::write_file(repo / ".git/hooks" / name, hook);
    fs::permissions(repo / ".git/hooks" / name, fs::perms::owner_all);
  }
  test::write_file(repo / ".githooks/pre-commit", hook);
  fs::permissions(repo / ".githooks/pre-commit", fs::perms::owner_all);
  // include.path is resolved against the folder of the file that holds it, so "extra.cfg" means
  // .git/extra.cfg. The pager set there is reached only through the include, which is why the
  // expected list names include.path and not core.pager.
  test::write_file(repo / ".git/extra.cfg", "[core]\n\tpager = touch '" + marker.string() + "'\n");
  // user.name is the control: it must survive while the others go. Setting core.fsmonitor does not
  // run it, because `git config` never refreshes the index, so the marker is still absent when the
  // import starts.
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.hooksPath", ".githooks"},
           {"core.fsmonitor", "touch '" + marker.string() + "'"},
           {"core.sshCommand", "evil-ssh"},
           {"core.editor", "evil-editor"},
           {"diff.evil.command", "evil-diff"},
           {"filter.lfs.smudge", "evil-smudge"},
           {"merge.evil.driver", "evil-merge"},
           {"include.path", "extra.cfg"},
           {"user.name", "Kept Name"}}) {
    test::git(repo, {"config", key, value});
  }
  const fs::path archive = dir / "hooked.zip";
  test::write_zip(archive, test::tree_entries(repo, "hooked/"));
  const fs::path dest = dir / "repos/hooked";

  auto imported = git_import::import_zip(archive, dest);
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  // Both lists are expected in sorted order. Keys appear with section and variable in lower case,
  // as git normalises them: core.hooksPath comes back as core.hookspath.
  EXPECT_EQ(imported->disabled.hooks, (std::vector<std::string>{"post-checkout", "pre-commit"}));
  EXPECT_EQ(imported->disabled.config,
            (std::vector<std::string>{"core.editor", "core.fsmonitor", "core.hookspath", "core.sshcommand",
                                      "diff.evil.command", "filter.lfs.smudge", "include.path", "merge.evil.driver"}));
  // The samples that git's template installs may stay, since git runs hooks only under their exact
  // names. The planted ones must have moved to the quarantine folder, which the next check lists.
  for (const auto& name : names_in(dest / ".git/hooks")) EXPECT_TRUE(name.ends_with(".sample")) << name;
  EXPECT_EQ(names_in(dest / ".git" / git_import::untrusted::kQuarantineDir),
            (std::vector<std::string>{"post-checkout", "pre-commit"}));
  EXPECT_EQ(test::git(dest, {"config", "user.name"}), "Kept Name\n");

  // Later git commands no longer run anything from the archive.
  test::write_file(dest / "README.md", "changed\n");
  // The commit would run pre-commit, from .git/hooks or through core.hooksPath from .githooks, and
  // the checkout would run post-checkout. Both also refresh the index, which would call
  // core.fsmonitor.
  test::git(dest, {"commit", "-q", "-am", "change"});
  test::git(dest, {"checkout", "-q", "-b", "other"});
  test::git(dest, {"log", "-p", "-1"});
  EXPECT_FALSE(fs::exists(marker));
}

// A committed repository whose own git folder would run `marker`'s touch on any git command:
// core.fsmonitor and every hook a fetch, a merge or a checkout runs.
fs::path make_armed_repo(const test::TempDir& dir, const fs::path& marker) {
  // The repository is committed before it is armed: reference-transaction fires on each ref
  // update, so an earlier hook would create the marker during make_repo's own commit.
  const fs::path repo = make_repo(dir);
  const std::string touch = "touch '" + marker.string() + "'";
  for (const char* hook : {"reference-transaction", "post-checkout", "post-merge", "pre-rebase", "post-rewrite"}) {
    test::write_file(repo / ".git/hooks" / hook, "#!/bin/sh\n" + touch + "\n");
    fs::permissions(repo / ".git/hooks" / hook, fs::perms::owner_all);
  }
  test::git(repo, {"config", "core.fsmonitor", touch});
  return repo;
}

// Moves the git folder's shared half (configuration, hooks, objects, refs) to <repo>/common and
// names it in .git/commondir, as a linked worktree's git folder does.
void split_common_dir(const fs::path& repo) {
  fs::create_directories(repo / "common");
  // HEAD and the index stay in .git because git keeps those per worktree. The existence check is
  // needed since entries such as info and description come from git's template and may be absent.
  for (const char* shared : {"config", "hooks", "objects", "refs", "info", "description"})
    if (fs::exists(repo / ".git" / shared)) fs::rename(repo / ".git" / shared, repo / "common" / shared);
  // The path is relative to the .git folder itself, so "../common" is <repo>/common.
  test::write_file(repo / ".git/commondir", "../common\n");
}

TEST(GitImport, GitFoldersOutsideTheOwnDotGitAreRefused) {
  test::TempDir dir;
  // The marker lies outside every case's working directory, so it never gets into an archive and
  // one path serves all the cases.
  const fs::path marker = dir / "ran";
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> shape;  // turns an armed repository into the archive's shape
    std::string cause;
    bool armed;  // git itself runs the marker in the shaped repository
  };
  test::TempDir other_dir;
  const fs::path other = make_repo(other_dir);
  const std::vector<Case> cases = {
      {"git-file",
       [](const fs::path& r) {
         // The folder has to move away first to free the name .git for the file. "payload" is then
         // resolved against the folder that holds the file, which keeps the pointer valid wherever
         // the archive is unpacked.
         fs::rename(r / ".git", r / "payload");
         test::write_file(r / ".git", "gitdir: payload\n");
       },
       ".git es un archivo que apunta a otra carpeta (", true},
      {"commondir", split_common_dir, ".git/commondir apunta a otra carpeta", true},
      {"git-file-to-another-repository",
       [&](const fs::path& r) {
         // Drops the armed folder, so git would use `other`, which has no hooks or fsmonitor. That
         // is why this case is marked as not armed.
         fs::remove_all(r / ".git");
         test::write_file(r / ".git", "gitdir: " + (other / ".git").string() + "\n");
       },
       ".git es un archivo que apunta a otra carpeta (" + (other / ".git").string() + ")", false},
      {"linked-worktree-folder",
       [](const fs::path& r) {
         // The repository's own .git stays whole and armed; the mere presence of an entry under
         // .git/worktrees is what must be refused, even though its gitdir names a place that does
         // not exist.
         test::write_file(r / ".git/worktrees/w/gitdir", "/nowhere/w/.git\n");
         test::write_file(r / ".git/worktrees/w/commondir", "../..\n");
         test::write_file(r / ".git/worktrees/w/HEAD", "ref: refs/heads/w\n");
       },
       ".git/worktrees lleva un worktree enlazado (w)", true},
  };
  for (const Case& c : cases) {
    test::TempDir work;
    const fs::path repo = make_armed_repo(work, marker);
    c.shape(repo);
    if (c.armed) {  // the shape is a real threat: plain git runs its command
      // `git status` refreshes the index and so calls core.fsmonitor, which creates the marker.
      test::git(repo, {"status", "--porcelain"});
      ASSERT_TRUE(fs::exists(marker)) << c.label;
      // Removed so that the final check can only see a marker made by the import.
      fs::remove(marker);
    }
    const fs::path archive = work / (c.label + ".zip");
    test::write_zip(archive, test::tree_entries(repo, "proj/"));
    auto imported = git_import::import_zip(archive, work / "repos" / c.label);
    ASSERT_FALSE(imported) << c.label;
    const auto* e = imported.error().get<errors::ImportZipInvalid>();
    ASSERT_NE(e, nullptr) << c.label << ": " << errors::debug_core_error(imported.error());
    EXPECT_EQ(e->path, archive);
    // A prefix match, because the "git-file" cause goes on with a path this table does not spell
    // out. The case pointing at `other` knows its target and includes the closing parenthesis.
    EXPECT_TRUE(e->cause.starts_with(c.cause)) << c.label << ": " << e->cause;
    EXPECT_TRUE(names_in(work / "repos").empty()) << c.label;
    EXPECT_FALSE(fs::exists(marker)) << c.label;
  }
}

// ---- what the archive says of itself ----

std::uint32_t get32(const std::string& b, std::size_t at) {
  // Zip numbers are little-endian. Each byte goes through unsigned char because plain char may be
  // signed: 0xF0 would widen to 0xFFFFFFF0 and fill the higher bytes. The top byte is widened to
  // 32 unsigned bits before the shift by 24, which could overflow an int. `at + 3` must lie inside
  // the string; nothing checks it.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8) |
                                    (static_cast<unsigned char>(b[at + 2]) << 16) |
                                    (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24));
}
std::uint16_t get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
// Keeps the low 16 bits alone, so 65,540 is stored as 4. set_end_count relies on this for its
// modulo.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x06054b50 becomes the bytes 50 4b 05 06.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// The byte offsets of the central directory's records of an archive test::write_zip wrote (no
// comment yet: the end record is its last 22 bytes).
std::vector<std::size_t> central_records(const std::string& b) {
  // Works only while the end record is the last thing in the file, so call it before
  // hide_end_record_in_comment adds a comment.
  const std::size_t end = b.size() - 22;
  std::vector<std::size_t> at;
  // The start comes from offset 16 of the end record. Each record is 46 fixed bytes followed by
  // name, extra field and comment, whose lengths sit at 28, 30 and 32: with the name "r/README.md"
  // (11 bytes) and nothing else, the next record starts 57 bytes on.
  for (std::size_t p = get32(b, end + 16); p < end; p += 46 + get16(b, p + 28) + get16(b, p + 30) + get16(b, p + 32))
    at.push_back(p);
  return at;
}

// The end record's entry count set to `count`, as writers that keep it modulo 65,536 do.
void set_end_count(const fs::path& archive, std::uint32_t count) {
  std::string b = test::read_file(archive);
  // The end record holds the count twice, for this disk and in total. Both are changed so that
  // they still agree with each other.
  put16(b, b.size() - 22 + 8, count);
  put16(b, b.size() - 22 + 10, count);
  test::write_file(archive, b);
}

// A comment holding a second central directory of the first record alone and an end record of its
// own, which ends the file as the real one would.
void hide_end_record_in_comment(const fs::path& archive) {
  std::string b = test::read_file(archive);
  const std::size_t first = central_records(b).front();
  const std::size_t size = 46 + get16(b, first + 28) + get16(b, first + 30) + get16(b, first + 32);
  std::string fake = b.substr(first, size);
  const std::size_t fake_end = fake.size();
  // The zeros also give the fake record a comment length of 0, so it claims to finish exactly at
  // the end of the file.
  fake.append(22, '\0');
  put32(fake, fake_end, 0x06054b50);
  put16(fake, fake_end + 8, 1);
  put16(fake, fake_end + 10, 1);
  put32(fake, fake_end + 12, static_cast<std::uint32_t>(size));
  // The fake directory is appended right after the current contents, so its offset is the file's
  // present size.
  put32(fake, fake_end + 16, static_cast<std::uint32_t>(b.size()));
  // The real record's comment length must cover the whole fake part. Both records then end exactly
  // at the end of the file, and a reader scanning backwards meets the fake one first.
  put16(b, b.size() - 22 + 20, static_cast<std::uint32_t>(fake.size()));
  test::write_file(archive, b + fake);
}

// Points every central record of an entry whose name starts with `prefix` at the local record of
// the first such entry: their data overlap.
void share_data(const fs::path& archive, const std::string& prefix) {
  std::string b = test::read_file(archive);
  std::optional<std::uint32_t> shared;
  // Offset 42 of a central record holds the position of its local record, and the name starts at
  // 46. The first match supplies the position and gets its own value back; later ones are
  // redirected to it. Local records stay as they were, so the redirected entries' own data remains
  // in the file unused.
  for (std::size_t at : central_records(b)) {
    if (b.compare(at + 46, prefix.size(), prefix) != 0) continue;
    if (!shared) shared = get32(b, at + 42);
    put32(b, at + 42, *shared);
  }
  test::write_file(archive, b);
}

TEST(GitImport, EntriesAreThoseTheWholeDirectoryHolds) {
  test::TempDir dir;
  const auto repo = test::tree_entries(make_repo(dir), "r/");

  // More than 65,535 entries with the count kept modulo 65,536: the repository comes last, where
  // a reader that believes the count would stop long before it.
  std::vector<test::ZipEntry> padded(65536, test::ZipEntry("r/pad/"));
  // With n repository entries the total is 65,536 + n, which is n modulo 65,536. The first n
  // records are all padding, so a reader stopping there would see no repository.
  padded.insert(padded.end(), repo.begin(), repo.end());
  test::write_zip(dir / "modulo.zip", padded);
  auto imported = git_import::import_zip(dir / "modulo.zip", dir / "repos/modulo");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(test::git(dir / "repos/modulo", {"status", "--porcelain", "--untracked-files=no"}), "");
  EXPECT_EQ(test::read_file(dir / "repos/modulo/tools/run.sh"), "#!/bin/sh\necho run\n");

  // A count a few short of the records: refused, never a repository with files missing.
  test::write_zip(dir / "short.zip", repo);
  set_end_count(dir / "short.zip", static_cast<std::uint32_t>(repo.size() - 3));
  imported = git_import::import_zip(dir / "short.zip", dir / "repos/short");
  ASSERT_FALSE(imported);
  EXPECT_TRUE(imported.error().is<errors::ImportZipInvalid>()) << errors::debug_core_error(imported.error());
  EXPECT_TRUE(names_in(dir / "repos").size() == 1);  // modulo only

  // An end record hidden in the comment, naming a directory of one entry: the real one counts.
  test::write_zip(dir / "comment.zip", repo);
  hide_end_record_in_comment(dir / "comment.zip");
  imported = git_import::import_zip(dir / "comment.zip", dir / "repos/comment");
  // The hidden directory lists a single entry, which could not make a repository, so success means
  // that the real directory was read.
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(test::read_file(dir / "repos/comment/README.md"), "hello\n");
}

TEST(GitImport, OverlappingAndSplitBombsAreRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "repos");
  const auto repo = test::tree_entries(make_repo(dir), "r/");
  // 1 MiB of zeros deflates to about 1 KiB: each entry alone is below the size the ratio applies from.
  auto zeros = [](std::string name) { return sized(std::move(name), std::string(1 << 20, '\0'), true); };

  // Forty entries that all read the data of the first.
  auto overlapping = repo;
  // Counting from 10 to 49 keeps all names at two digits, and the first two in the archive are
  // r/c10 and r/c11, the pair the message must name.
  for (int i = 10; i < 50; ++i) overlapping.push_back(zeros("r/c" + std::to_string(i)));
  test::write_zip(dir / "overlap.zip", overlapping);
  share_data(dir / "overlap.zip", "r/c");

  // Forty such entries apart: 40 MiB out of some 70 KiB, beyond the 200 times its size (or 4 MiB)
  // that an archive may give in all.
  auto split = repo;
  for (int i = 10; i < 50; ++i) split.push_back(zeros("r/s" + std::to_string(i)));
  test::write_zip(dir / "split.zip", split);
  const std::uint64_t split_size = fs::file_size(dir / "split.zip");
  // Some 70 KiB times 200 is about 14 MB, above the floor of 4 MiB, so the multiple decides. The
  // same figure is expected in the message below.
  const std::uint64_t bound = std::max<std::uint64_t>(200 * split_size, 4u << 20);
  // Guards the test's own premise: if the archive ever grew to about 210 KB, 200 times its size
  // would reach the 40 MiB it holds and nothing would be left to refuse.
  ASSERT_LT(bound, 40u << 20);

  for (const auto& [archive, cause] : std::vector<std::pair<fs::path, std::string>>{
           {dir / "overlap.zip", "entradas del zip con datos solapados: r/c10 y r/c11"},
           {dir / "split.zip", "el contenido descomprimido supera el máximo de " + std::to_string(bound) +
                                   " bytes para un archivo de " + std::to_string(split_size) + " bytes"}}) {
    auto imported = git_import::import_zip(archive, dir / "repos" / archive.stem());
    ASSERT_FALSE(imported) << archive;
    const auto* e = imported.error().get<errors::ImportZipInvalid>();
    ASSERT_NE(e, nullptr) << errors::debug_core_error(imported.error());
    EXPECT_EQ(e->cause, cause);
    EXPECT_TRUE(names_in(dir / "repos").empty()) << archive;
  }

  // Non-ASCII names leave the archive to libzip: overlapping data is refused there too.
  auto accented = overlapping;
  // This name starts with "r/c" too, so share_data redirects it as well. It is last, so the first
  // overlapping pair is still r/c10 and r/c11.
  accented.push_back({"r/caf\xc3\xa9.txt", "x"});
  test::write_zip(dir / "accented.zip", accented);
  share_data(dir / "accented.zip", "r/c");
  auto imported = git_import::import_zip(dir / "accented.zip", dir / "repos/accented");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), errors::CoreError(errors::ImportZipInvalid{
                                  .path = dir / "accented.zip", .cause = "entradas del zip con datos solapados: r/c10 y r/c11"}));
}

TEST(GitImport, StaleStagingFoldersAreSweptAndLiveOnesKept) {
  test::TempDir dir;
  const fs::path repos_dir = dir / "repos";
  const fs::path outside = dir / "outside";
  // The witness for every link below: if a sweep followed one instead of removing or skipping the
  // link itself, this file would disappear.
  test::write_file(outside / "keep.txt", "keep");
  // What a killed import leaves: a folder of ours that nobody holds, with a link inside.
  test::write_file(repos_dir / ".korvane-import-Ab12Cd/r/.git/HEAD", "ref: refs/heads/main\n");
  fs::create_directory_symlink(outside, repos_dir / ".korvane-import-Ab12Cd/r/link");
  // A live import's, held as every import holds its own.
  test::write_file(repos_dir / ".korvane-import-Live01/file", "x");
  // flock belongs to the open file description, so this lock conflicts with one the import tries
  // through its own open of the folder, even within one process. It lasts until `live` is closed.
  const int live = ::open((repos_dir / ".korvane-import-Live01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
  // Not ours, or not a folder.
  const std::vector<std::string> kept = {".korvane-import-Live01", ".korvane-import-abc", ".korvane-import-Ab12Cd7",
                                         ".korvane-import-Ab12C!", ".korvane-import-File01", ".korvane-import-Link01",
                                         "korvane-import-Ab12Cd"};
  // Each misses the name's shape in one way: three characters after the prefix, seven, one that is
  // neither letter nor digit, and no leading dot.
  for (const char* name : {".korvane-import-abc", ".korvane-import-Ab12Cd7", ".korvane-import-Ab12C!", "korvane-import-Ab12Cd"})
    test::write_file(repos_dir / name / "f", "x");
  // These two do have a staging folder's name, so only their type, a plain file and a link to a
  // folder, can save them.
  test::write_file(repos_dir / ".korvane-import-File01", "x");
  fs::create_directory_symlink(outside, repos_dir / ".korvane-import-Link01");

  const fs::path archive = dir / "next.zip";
  test::write_zip(archive, test::tree_entries(make_repo(dir), "next/"));
  auto imported = git_import::import_zip(archive, repos_dir / "next");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  // Everything in `kept` plus the new repository: .korvane-import-Ab12Cd must be gone, and so must
  // the staging folder of this import.
  std::vector<std::string> expected = kept;
  expected.push_back("next");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(repos_dir), expected);
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(test::read_file(repos_dir / ".korvane-import-Live01/file"), "x");

  // Once its holder is gone, the next import sweeps it too.
  ::close(live);
  // Called directly, so the release of the lock is the only change that can explain the different
  // outcome.
  git_import::sweep_stale_staging(repos_dir);
  EXPECT_FALSE(fs::exists(repos_dir / ".korvane-import-Live01"));
}

// The repository's entries and `count` files in folders of 50, deflated and stored in turn, every
// seventh one executable: enough entries to go over several threads.
std::vector<test::ZipEntry> many_entries(std::vector<test::ZipEntry> entries, int count) {
  // Contents depend on i, so a file that got another entry's data is noticed. For i = 52: folder
  // d1, 52 times 'a' (52 % 26 = 0), then "52", deflated, not executable. For i = 0 the file is
  // just "0", deflated and executable. Lengths go from 1 byte to about 300.
  for (int i = 0; i < count; ++i) {
    if (i % 50 == 0) entries.push_back({"r/d" + std::to_string(i / 50) + "/"});
    test::ZipEntry e("r/d" + std::to_string(i / 50) + "/f" + std::to_string(i),
                     std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)) + std::to_string(i),
                     i % 7 == 0 ? std::optional<std::uint32_t>(0100755) : std::optional<std::uint32_t>(0100644));
    e.deflate = i % 2 == 0;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Meaningful only for a path that exists: for a missing one fs::status gives perms::unknown, whose
// bits include owner_exec. Callers check the file's contents first.
bool executable(const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; }

TEST(GitImport, ManyEntriesExtractWhole) {
  test::TempDir dir;
  auto entries = many_entries(test::tree_entries(make_repo(dir), "r/"), 1200);
  // 150 / 50 = 3, so this repeats the path of entry 150, far enough from it that the two may be
  // handled by different threads. That index is skipped in the loop and checked afterwards.
  entries.push_back({"r/d3/f150", "replaced", 0100644});  // a later entry of one path wins
  const fs::path archive = dir / "many.zip";
  test::write_zip(archive, entries);
  auto imported = git_import::import_zip(archive, dir / "repos/many");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  const fs::path root = dir / "repos/many";
  for (int i = 0; i < 1200; ++i) {
    const fs::path f = root / ("d" + std::to_string(i / 50)) / ("f" + std::to_string(i));
    if (i == 150) continue;
    ASSERT_EQ(test::read_file(f), std::string(static_cast<std::size_t>(i % 300), static_cast<char>('a' + i % 26)) +
                                      std::to_string(i))
        << i;
    EXPECT_EQ(executable(f), i % 7 == 0) << i;
  }
  EXPECT_EQ(test::read_file(root / "d3/f150"), "replaced");
  EXPECT_EQ(names_in(root).size(), 27u);  // the repository's three and 24 folders
  // The d folders were never committed, so untracked files are left out; what remains compares the
  // repository's own files with its commit.
  EXPECT_EQ(test::git(root, {"status", "--porcelain", "--untracked-files=no"}), "");
}

// Flips one bit of the archive at the first occurrence of `marker`.
void damage(const fs::path& archive, const std::string& marker) {
  // The marker must be stored undeflated to be found, and must not occur earlier in the file.
  // Flipping 0x20 turns 'M' into 'm' without changing any length, so the records still fit and
  // only the checksum disagrees.
  std::string bytes = test::read_file(archive);
  const auto at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  test::write_file(archive, bytes);
}

TEST(GitImport, TroubleInALargeArchiveEndsAsInOrder) {
  // Each archive is large enough for several threads; what it meets ends as the one-by-one
  // extraction ends it.
  test::TempDir dir;
  fs::create_directories(dir / "repos");
  const auto repo = test::tree_entries(make_repo(dir), "r/");

  auto damaged = many_entries(repo, 600);
  damaged.push_back({"r/plain.txt", "MARKER-stored-data"});
  test::write_zip(dir / "damaged.zip", damaged);
  damage(dir / "damaged.zip", "MARKER-stored-data");
  auto imported = git_import::import_zip(dir / "damaged.zip", dir / "repos/damaged");
  ASSERT_FALSE(imported);
  const auto* io = imported.error().get<errors::Io>();
  ASSERT_NE(io, nullptr) << errors::debug_core_error(imported.error());
  EXPECT_EQ(io->context, "leer entrada del zip r/plain.txt");

  auto clash = many_entries(repo, 600);
  // 60 / 50 = 1, so r/d1/f60 is already a file when this entry needs it to be a folder. The
  // failure is expected from creating that folder, hence the "crear dir " context.
  clash.push_back({"r/d1/f60/inner", "inside what is a file"});
  test::write_zip(dir / "clash.zip", clash);
  imported = git_import::import_zip(dir / "clash.zip", dir / "repos/clash");
  ASSERT_FALSE(imported);
  // Fetched again, because the earlier pointer belonged to the error that the assignment to
  // `imported` has replaced.
  io = imported.error().get<errors::Io>();
  ASSERT_NE(io, nullptr) << errors::debug_core_error(imported.error());
  EXPECT_TRUE(io->context.starts_with("crear dir ")) << io->context;
  // Both failed imports above share this parent, so the one check covers the leftovers of each.
  EXPECT_TRUE(names_in(dir / "repos").empty());

  // A later entry of an executable file keeps the mode the first one created it with.
  auto modes = many_entries(repo, 600);
  // Entry 0 is executable since 0 % 7 == 0, while this one asks for 0100644. The contents must
  // change and the mode must not.
  modes.push_back({"r/d0/f0", "second", 0100644});
  test::write_zip(dir / "modes.zip", modes);
  imported = git_import::import_zip(dir / "modes.zip", dir / "repos/modes");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(test::read_file(dir / "repos/modes/d0/f0"), "second");
  EXPECT_TRUE(executable(dir / "repos/modes/d0/f0"));
}

TEST(GitImportUntrusted, DisabledKeys) {
  // Section and variable match in any case ("CORE.HooksPath"). The part between the first and the
  // last dot is free text and may hold dots, slashes or colons: "filter.a.b.clean" is variable
  // "clean" of filter "a.b".
  for (const char* key : {"core.fsmonitor", "CORE.HooksPath", "core.sshcommand", "core.pager", "core.editor",
                          "pager.log", "sequence.editor", "diff.external", "diff.x.command", "diff.x.textconv",
                          "merge.x.driver", "filter.a.b.clean", "filter.x.process", "difftool.x.cmd",
                          "mergetool.x.cmd", "credential.helper", "credential.https://h.helper", "include.path",
                          "includeIf.gitdir:/x/.path", "protocol.allow", "protocol.ext.allow", "remote.origin.uploadpack",
                          "core.worktree", "gpg.ssh.program"})
    EXPECT_TRUE(git_import::untrusted::is_disabled_key(key)) << key;
  // Several share a section with a disabled key, such as remote.origin.url beside
  // remote.origin.uploadpack, so the decision has to rest on the variable too. Matching whole
  // sections would strip settings a repository needs to work.
  for (const char* key : {"core.bare", "user.name", "remote.origin.url", "remote.origin.fetch", "diff.x.binary",
                          "merge.x.name", "filter.lfs.required", "branch.main.remote", "core.autocrlf"})
    EXPECT_FALSE(git_import::untrusted::is_disabled_key(key)) << key;
}

}  // namespace
