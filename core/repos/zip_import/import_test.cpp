#include "core/repos/zip_import/import.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "tests/support/zip_writer.h"

namespace {
namespace fs = std::filesystem;
using repos::zip_import::extract::NameCheck;

// A small committed repository in <dir>/src.
fs::path make_repo(const test::TempDir& dir) {
  const fs::path repo = dir / "src";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  test::write_file(repo / "README.md", "hello\n");
  test::write_file(repo / "tools/run.sh", "#!/bin/sh\necho run\n");
  fs::permissions(repo / "tools/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  test::git(repo, {"add", "."});
  test::git(repo, {"commit", "-q", "-m", "init"});
  return repo;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GitImportNames, EntryNameChecks) {
  const std::vector<std::pair<std::string, NameCheck>> cases = {
      {"a/b.txt", NameCheck::Ok},        {"a\\b.txt", NameCheck::Ok},     {"./a/./b", NameCheck::Ok},
      {"dir/", NameCheck::Ok},           {"ab:c", NameCheck::Ok},          {"../x", NameCheck::Unsafe},
      {"..\\x", NameCheck::Unsafe},      {"a/../../x", NameCheck::Unsafe}, {"/etc/x", NameCheck::Unsafe},
      {"\\x", NameCheck::Unsafe},        {"C:x", NameCheck::Unsafe},      {"c:\\x", NameCheck::Unsafe},      {"a:b", NameCheck::Unsafe},
      {std::string("a\0b", 3), NameCheck::Unsafe},
      {"a/../b", NameCheck::Escapes},    {"a\\..\\b", NameCheck::Escapes}, {"a/b/..", NameCheck::Escapes},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(repos::zip_import::extract::check_entry_name(name), expected) << name;
}

TEST(GitImportNames, ArchiveFolderName) {
  EXPECT_EQ(repos::zip_import::archive_folder_name("/x/my-repo.zip"), "my-repo");
  EXPECT_EQ(repos::zip_import::archive_folder_name("/x/archive.tar.zip"), "archive.tar");
  EXPECT_EQ(repos::zip_import::archive_folder_name("/x/ spaced \u00a0.zip"), "spaced");
  EXPECT_EQ(repos::zip_import::archive_folder_name("/x/.hidden"), ".hidden");
  EXPECT_EQ(repos::zip_import::archive_folder_name("/x/bad\xff.zip"), std::nullopt);
  EXPECT_EQ(repos::zip_import::archive_folder_name("/"), std::nullopt);
}

TEST(GitImport, TopFolderWithGitBecomesTheDestination) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path archive = dir / "my-repo.zip";
  test::write_zip(archive, test::tree_entries(repo, "my-repo/"));
  const fs::path dest = dir / "work/repos/my-repo";
  const fs::path global = std::getenv("GIT_CONFIG_GLOBAL");
  const std::string global_before = test::read_file(global);

  auto imported = repos::zip_import::import_zip(archive, dest);
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(imported->repo_path, dest);
  EXPECT_TRUE(imported->disabled.empty());
  EXPECT_EQ(names_in(dir / "work/repos"), std::vector<std::string>{"my-repo"});  // staging removed
  EXPECT_EQ(test::read_file(dest / "README.md"), "hello\n");
  EXPECT_TRUE((fs::status(dest / "tools/run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(test::git(dest, {"status", "--porcelain"}), "");
  EXPECT_EQ(test::read_file(global), global_before);
}

TEST(GitImport, ArchiveWithGitAtTheTopRenamesTheStagingFolder) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path archive = dir / "flat.zip";
  test::write_zip(archive, test::tree_entries(repo));
  const fs::path dest = dir / "repos/flat";

  auto imported = repos::zip_import::import_zip(archive, dest);
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(names_in(dir / "repos"), std::vector<std::string>{"flat"});
  EXPECT_EQ(test::git(dest, {"log", "--format=%s"}), "init\n");
}

TEST(GitImport, UnsafeEntriesAreRefusedAndLeaveNothing) {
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
    test::TempDir dir;
    const fs::path archive = dir / "bad.zip";
    test::write_zip(archive, {{"repo/.git/HEAD", "ref: refs/heads/main\n"}, {"repo/ok.txt", "ok"}, {name, "payload"}});
    const fs::path dest = dir / "repos/bad";
    auto imported = repos::zip_import::import_zip(archive, dest);
    ASSERT_FALSE(imported) << name;
    const auto* e = imported.error().get<errors::ImportZipInvalid>();
    ASSERT_NE(e, nullptr) << errors::debug_core_error(imported.error());
    EXPECT_EQ(e->cause, cause);
    EXPECT_EQ(e->path, archive);
    EXPECT_TRUE(names_in(dir / "repos").empty()) << name;  // neither staging nor destination
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "repos/x"));
  }
}

TEST(GitImport, ArchivesWithoutOneRepositoryRoot) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  auto with_prefix = [&](const std::string& prefix) { return test::tree_entries(repo, prefix); };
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
    const fs::path parent = dir / ("out-" + label);
    auto imported = repos::zip_import::import_zip(archive, parent / label);
    ASSERT_FALSE(imported) << label;
    EXPECT_EQ(imported.error(), errors::CoreError(errors::ImportNotGitRepo{.path = archive})) << label;
    EXPECT_TRUE(names_in(parent).empty()) << label;
  }
}

TEST(GitImport, ArchiveFailures) {
  test::TempDir dir;
  const fs::path not_zip = dir / "plain.zip";
  test::write_file(not_zip, "this is not an archive at all");
  auto imported = repos::zip_import::import_zip(not_zip, dir / "repos/plain");
  ASSERT_FALSE(imported);
  const auto* invalid = imported.error().get<errors::ImportZipInvalid>();
  ASSERT_NE(invalid, nullptr) << errors::debug_core_error(imported.error());
  EXPECT_FALSE(invalid->cause.empty());
  EXPECT_TRUE(names_in(dir / "repos").empty());

  imported = repos::zip_import::import_zip(dir / "missing.zip", dir / "repos/missing");
  ASSERT_FALSE(imported);
  const auto* io = imported.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "abrir zip " + (dir / "missing.zip").string());

  fs::create_directories(dir / "repos/taken");
  imported = repos::zip_import::import_zip(not_zip, dir / "repos/taken");
  EXPECT_EQ(imported.error(), errors::CoreError(errors::DestExists{.path = dir / "repos/taken"}));
}

TEST(GitImport, CapsRefuseAnArchiveBomb) {
  test::TempDir dir;
  const fs::path archive = dir / "bomb.zip";
  std::vector<test::ZipEntry> entries = {{"r/.git/HEAD", "ref: refs/heads/main\n"}};
  for (int i = 0; i < 4; ++i) entries.push_back({"r/f" + std::to_string(i), std::string(1000, 'x')});
  test::write_zip(archive, entries);

  auto by_count = repos::zip_import::import_zip(archive, dir / "repos/a", {.max_entries = 3, .max_total_bytes = 1 << 20});
  ASSERT_FALSE(by_count);
  ASSERT_TRUE(by_count.error().is<errors::ImportZipInvalid>());
  EXPECT_NE(by_count.error().get<errors::ImportZipInvalid>()->cause.find("entradas"), std::string::npos);

  auto by_size = repos::zip_import::import_zip(archive, dir / "repos/b", {.max_entries = 100, .max_total_bytes = 2500});
  ASSERT_FALSE(by_size);
  ASSERT_TRUE(by_size.error().is<errors::ImportZipInvalid>());
  EXPECT_NE(by_size.error().get<errors::ImportZipInvalid>()->cause.find("2500 bytes"), std::string::npos);
  EXPECT_TRUE(names_in(dir / "repos").empty());
}

// A repository marker plus one entry, for the checks on sizes and ratios.
std::vector<test::ZipEntry> marked(test::ZipEntry entry) {
  return {{"r/.git/HEAD", "ref: refs/heads/main\n"}, std::move(entry)};
}

test::ZipEntry sized(std::string name, std::string data, bool deflate, std::optional<std::uint32_t> declared = {}) {
  test::ZipEntry e(std::move(name), std::move(data));
  e.deflate = deflate;
  e.declared_size = declared;
  return e;
}

TEST(GitImport, BombGuardsRefuseAndLeaveNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "repos");
  // Leaves about 1 GiB of room, far below what the huge entry declares, whatever else the disk does meanwhile.
  const std::uint64_t available = fs::space(dir.path()).available;
  const repos::zip_import::extract::Limits little_room{.free_space_reserve = available > (2ull << 30) ? available - (1ull << 30) : 0,
                                                .max_ratio = UINT64_MAX};
  struct Case {
    std::string label;
    test::ZipEntry entry;
    repos::zip_import::extract::Limits limits;
    std::string cause;
  };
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
    auto imported = repos::zip_import::import_zip(archive, dir / "repos" / c.label, c.limits);
    ASSERT_FALSE(imported) << c.label;
    const auto* e = imported.error().get<errors::ImportZipInvalid>();
    ASSERT_NE(e, nullptr) << c.label << ": " << errors::debug_core_error(imported.error());
    EXPECT_EQ(e->path, archive);
    EXPECT_NE(e->cause.find(c.cause), std::string::npos) << c.label << ": " << e->cause;
    EXPECT_TRUE(names_in(dir / "repos").empty()) << c.label;
  }

  // Below the size the ratio applies from, an entry may compress as well as it likes.
  const fs::path small = dir / "small.zip";
  auto entries = test::tree_entries(make_repo(dir), "r/");
  entries.push_back(sized("r/zeros", std::string(1 << 20, '\0'), true));
  test::write_zip(small, entries);
  auto imported = repos::zip_import::import_zip(small, dir / "repos/small");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(fs::file_size(dir / "repos/small/zeros"), 1u << 20);
}

TEST(GitImport, LaterDuplicateEntryWins) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  auto entries = test::tree_entries(repo, "r/");
  entries.push_back({"r/notes.txt", "first version, longer"});
  entries.push_back({"r/notes.txt", "second"});
  const fs::path archive = dir / "dup.zip";
  test::write_zip(archive, entries);
  auto imported = repos::zip_import::import_zip(archive, dir / "repos/dup");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(test::read_file(dir / "repos/dup/notes.txt"), "second");
}

TEST(GitImport, LinkedWorktreeArchiveIsNotARepository) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  test::git(repo, {"worktree", "add", "-q", (dir / "wt").string()});
  const fs::path archive = dir / "wt.zip";
  fs::rename(repo, dir / "gone");  // the worktree's .git file now points nowhere
  test::write_zip(archive, test::tree_entries(dir / "wt", "wt/"));
  const fs::path dest = dir / "repos/wt";
  auto imported = repos::zip_import::import_zip(archive, dest);
  ASSERT_FALSE(imported);
  const auto* e = imported.error().get<errors::RepoNotFound>();
  ASSERT_NE(e, nullptr) << errors::debug_core_error(imported.error());
  EXPECT_EQ(e->path, dest);
  EXPECT_FALSE(e->cause.empty());
  EXPECT_TRUE(names_in(dir / "repos").empty());
}

TEST(GitImport, HooksAndCommandConfigurationAreDisabled) {
  test::TempDir dir;
  const fs::path repo = make_repo(dir);
  const fs::path marker = dir / "hook-ran";
  const std::string hook = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  for (const char* name : {"pre-commit", "post-checkout"}) {
    test::write_file(repo / ".git/hooks" / name, hook);
    fs::permissions(repo / ".git/hooks" / name, fs::perms::owner_all);
  }
  test::write_file(repo / ".githooks/pre-commit", hook);
  fs::permissions(repo / ".githooks/pre-commit", fs::perms::owner_all);
  test::write_file(repo / ".git/extra.cfg", "[core]\n\tpager = touch '" + marker.string() + "'\n");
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

  auto imported = repos::zip_import::import_zip(archive, dest);
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(imported->disabled.hooks, (std::vector<std::string>{"post-checkout", "pre-commit"}));
  EXPECT_EQ(imported->disabled.config,
            (std::vector<std::string>{"core.editor", "core.fsmonitor", "core.hookspath", "core.sshcommand",
                                      "diff.evil.command", "filter.lfs.smudge", "include.path", "merge.evil.driver"}));
  for (const auto& name : names_in(dest / ".git/hooks")) EXPECT_TRUE(name.ends_with(".sample")) << name;
  EXPECT_EQ(names_in(dest / ".git" / repos::zip_import::untrusted::kQuarantineDir),
            (std::vector<std::string>{"post-checkout", "pre-commit"}));
  EXPECT_EQ(test::git(dest, {"config", "user.name"}), "Kept Name\n");

  // Later git commands no longer run anything from the archive.
  test::write_file(dest / "README.md", "changed\n");
  test::git(dest, {"commit", "-q", "-am", "change"});
  test::git(dest, {"checkout", "-q", "-b", "other"});
  test::git(dest, {"log", "-p", "-1"});
  EXPECT_FALSE(fs::exists(marker));
}

// The repository's entries and `count` files in folders of 50, deflated and stored in turn, every
// seventh one executable: enough entries to go over several threads.
std::vector<test::ZipEntry> many_entries(std::vector<test::ZipEntry> entries, int count) {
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

bool executable(const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; }

TEST(GitImport, ManyEntriesExtractWhole) {
  test::TempDir dir;
  auto entries = many_entries(test::tree_entries(make_repo(dir), "r/"), 1200);
  entries.push_back({"r/d3/f150", "replaced", 0100644});  // a later entry of one path wins
  const fs::path archive = dir / "many.zip";
  test::write_zip(archive, entries);
  auto imported = repos::zip_import::import_zip(archive, dir / "repos/many");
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
  EXPECT_EQ(test::git(root, {"status", "--porcelain", "--untracked-files=no"}), "");
}

// Flips one bit of the archive at the first occurrence of `marker`.
void damage(const fs::path& archive, const std::string& marker) {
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
  auto imported = repos::zip_import::import_zip(dir / "damaged.zip", dir / "repos/damaged");
  ASSERT_FALSE(imported);
  const auto* io = imported.error().get<errors::Io>();
  ASSERT_NE(io, nullptr) << errors::debug_core_error(imported.error());
  EXPECT_EQ(io->context, "leer entrada del zip r/plain.txt");

  auto clash = many_entries(repo, 600);
  clash.push_back({"r/d1/f60/inner", "inside what is a file"});
  test::write_zip(dir / "clash.zip", clash);
  imported = repos::zip_import::import_zip(dir / "clash.zip", dir / "repos/clash");
  ASSERT_FALSE(imported);
  io = imported.error().get<errors::Io>();
  ASSERT_NE(io, nullptr) << errors::debug_core_error(imported.error());
  EXPECT_TRUE(io->context.starts_with("crear dir ")) << io->context;
  EXPECT_TRUE(names_in(dir / "repos").empty());

  // A later entry of an executable file keeps the mode the first one created it with.
  auto modes = many_entries(repo, 600);
  modes.push_back({"r/d0/f0", "second", 0100644});
  test::write_zip(dir / "modes.zip", modes);
  imported = repos::zip_import::import_zip(dir / "modes.zip", dir / "repos/modes");
  ASSERT_TRUE(imported) << errors::debug_core_error(imported.error());
  EXPECT_EQ(test::read_file(dir / "repos/modes/d0/f0"), "second");
  EXPECT_TRUE(executable(dir / "repos/modes/d0/f0"));
}

TEST(GitImportUntrusted, DisabledKeys) {
  for (const char* key : {"core.fsmonitor", "CORE.HooksPath", "core.sshcommand", "core.pager", "core.editor",
                          "pager.log", "sequence.editor", "diff.external", "diff.x.command", "diff.x.textconv",
                          "merge.x.driver", "filter.a.b.clean", "filter.x.process", "difftool.x.cmd",
                          "mergetool.x.cmd", "credential.helper", "credential.https://h.helper", "include.path",
                          "includeIf.gitdir:/x/.path", "protocol.allow", "protocol.ext.allow", "remote.origin.uploadpack",
                          "core.worktree", "gpg.ssh.program"})
    EXPECT_TRUE(repos::zip_import::untrusted::is_disabled_key(key)) << key;
  for (const char* key : {"core.bare", "user.name", "remote.origin.url", "remote.origin.fetch", "diff.x.binary",
                          "merge.x.name", "filter.lfs.required", "branch.main.remote", "core.autocrlf"})
    EXPECT_FALSE(repos::zip_import::untrusted::is_disabled_key(key)) << key;
}

}  // namespace
