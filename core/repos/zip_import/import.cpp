#include "core/repos/zip_import/import.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <random>
#include <thread>

#include "core/files/fd.h"
#include "core/files/stale_temporaries.h"
#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/platform/tree_fs.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace git_import {
namespace fs = std::filesystem;

namespace {

constexpr int kOpenAttempts = 10;
constexpr std::uint32_t kStagingNameTries = 65536;

namespace tree_fs = platform::tree_fs;

// A staging folder, created and held by a live import: an flock on the folder itself, which a
// killed import lets go of, tells every other process that it is in use.
struct Staging {
  fs::path path;
  files::Fd held;
};

// Removes the staging folder with everything in it when the import ends, whatever the outcome;
// the lock goes last.
class StagingGuard {
 public:
  explicit StagingGuard(Staging staging) : staging_(std::move(staging)) {}
  ~StagingGuard() {
    std::error_code ec;
    fs::remove_all(staging_.path, ec);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  Staging staging_;
};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string random_suffix(std::mt19937& rng) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string s;
  for (int i = 0; i < 6; ++i) s += kAlphabet[pick(rng)];
  return s;
}

errors::CoreError staging_error(int errnum, const fs::path& at) {
  return errors::Io{.context = "create import staging", .cause = errors::os_error_text(errnum) + " at path " + at.string()};
}

bool same_entry(const tree_fs::Entry& a, const tree_fs::Entry& b) { return a.dev == b.dev && a.ino == b.ino; }

// Takes the flock of a staging folder `name` in `parent_fd` without waiting: none when another
// import holds it, or when the name is not a real folder (a link is never opened).
std::optional<files::Fd> lock_staging(int parent_fd, std::string_view name) {
  auto seen = tree_fs::stat_at(parent_fd, name, 0);
  if (!seen || seen->kind != tree_fs::Kind::Folder) return std::nullopt;
  auto folder = tree_fs::open_folder_at(parent_fd, name);
  if (!folder) return std::nullopt;
  auto opened = tree_fs::stat_fd(folder->get());
  if (!opened || !same_entry(*opened, *seen)) return std::nullopt;
  if (::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // Still the folder at that name, now that it is ours.
  auto still = tree_fs::stat_at(parent_fd, name, 0);
  if (!still || !same_entry(*still, *seen)) return std::nullopt;
  return std::move(*folder);
}

// Removes the folder `name` of `dir_fd` with everything in it, through descriptors: links are
// removed, never followed. Failures leave what they meet.
void remove_tree_at(int dir_fd, std::string_view name) {
  if (auto folder = tree_fs::open_folder_at(dir_fd, name)) {
    if (auto entries = tree_fs::list_folder(folder->get())) {
      for (const tree_fs::Entry& e : *entries) {
        if (e.kind == tree_fs::Kind::Folder) remove_tree_at(folder->get(), e.name);
        else tree_fs::unlink_at(folder->get(), e.name, false);
      }
    }
  }
  tree_fs::unlink_at(dir_fd, name, true);
}

// The destination's parent, a link to it included (the repos folder may live on another disk).
std::expected<files::Fd, int> open_parent(const fs::path& parent) {
  files::Fd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

bool is_staging_name(std::string_view name) {
  return name.starts_with(kStagingPrefix) && files::random_letters(name.substr(kStagingPrefix.size()));
}

errors::Result<Staging> create_staging(const fs::path& parent) {
  auto parent_fd = open_parent(parent);
  if (!parent_fd) return errors::fail(staging_error(parent_fd.error(), parent));
  std::random_device seed;
  std::mt19937 rng(seed());
  for (std::uint32_t i = 0; i < kStagingNameTries; ++i) {
    const std::string name = std::string(kStagingPrefix) + random_suffix(rng);
    if (::mkdirat(parent_fd->get(), name.c_str(), 0777) != 0) {
      if (errno != EEXIST) return errors::fail(staging_error(errno, parent / name));
      continue;
    }
    // A sweep of another import may take the fresh folder for a stale one before it is locked:
    // then it is gone or held, and another name is tried.
    if (auto held = lock_staging(parent_fd->get(), name)) return Staging{.path = parent / name, .held = std::move(*held)};
  }
  return errors::fail(staging_error(EEXIST, parent));
}

}  // namespace

void sweep_stale_staging(const fs::path& parent) {
  auto parent_fd = open_parent(parent);
  if (!parent_fd) return;
  auto entries = tree_fs::list_folder(parent_fd->get());
  if (!entries) return;
  for (const tree_fs::Entry& e : *entries) {
    if (e.kind != tree_fs::Kind::Folder || !is_staging_name(e.name)) continue;
    const std::optional<files::Fd> held = lock_staging(parent_fd->get(), e.name);
    if (!held) continue;  // a live import's, or no longer a folder of ours
    logging::info("korvane_core::git_import", "se borra un staging de import abandonado",
                  {{"dir", (parent / e.name).string()}});
    remove_tree_at(parent_fd->get(), e.name);
  }
}

namespace {

bool has_dot_git(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / ".git", ec));
}

// The staging folder itself when it holds .git, else its only entry when that is a folder with .git.
std::optional<fs::path> find_repo_root(const fs::path& staging) {
  if (has_dot_git(staging)) return staging;
  std::error_code ec;
  std::optional<fs::path> only;
  std::size_t count = 0;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    ++count;
    only = it->path();
  }
  if (ec || count != 1) return std::nullopt;
  if (!fs::is_directory(fs::symlink_status(*only, ec)) || !has_dot_git(*only)) return std::nullopt;
  return only;
}

constexpr std::string_view kTarget = "korvane_core::git_import";

struct Opened {
  bool ok = false;
  std::string message;  // libgit2's, on failure
  fs::path foreign;     // a git or common folder other than <path>/.git, found though opened
};

// Opens the repository once.
Opened try_open(const fs::path& path) {
  auto repo = git::open(path);
  if (!repo) return {.message = std::move(repo.error().message)};
  // By identity: libgit2 answers resolved paths, the destination may lie below a link.
  for (const char* folder : {git_repository_path(repo->get()), git_repository_commondir(repo->get())}) {
    const fs::path used = git::to_path(folder);
    std::error_code ec;
    if (!fs::equivalent(used, path / ".git", ec)) return {.foreign = used.lexically_normal()};
  }
  return {.ok = true};
}

}  // namespace

std::optional<std::string> archive_folder_name(const fs::path& archive) {
  const fs::path stem = archive.stem();
  if (stem.empty()) return std::nullopt;
  const std::string raw = stem.string();
  if (!text::valid_utf8(raw)) return std::nullopt;
  return std::string(text::trim_white_space(raw));
}

errors::Result<Imported> import_zip(const fs::path& archive, const fs::path& destination, const extract::Limits& limits) {
  {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(destination, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return errors::fail(errors::io_error_owned("inspect import destination " + destination.string(), ec));
    if (fs::exists(st)) return errors::fail(errors::DestExists{.path = destination});
  }

  fs::path parent = destination.parent_path();
  if (parent.empty() || destination.filename().empty()) return errors::fail(errors::DestExists{.path = destination});
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return errors::fail(errors::io_error_owned("create import parent " + parent.string(), ec));
    if (parent.is_relative()) {
      parent = fs::absolute(parent, ec);
      if (ec) return errors::fail(errors::io_error("create import staging", ec));
    }
  }

  sweep_stale_staging(parent);
  auto created = create_staging(parent);
  if (!created) return errors::fail(std::move(created.error()));
  const fs::path staging = created->path;
  StagingGuard guard(std::move(*created));

  if (auto extracted = extract::extract_archive(archive, staging, limits); !extracted)
    return errors::fail(std::move(extracted.error()));

  const std::optional<fs::path> root = find_repo_root(staging);
  if (!root) return errors::fail(errors::ImportNotGitRepo{.path = archive});
  if (auto why = untrusted::foreign_git_dir(*root))
    return errors::fail(errors::ImportZipInvalid{.path = archive, .cause = std::move(*why)});

  Imported imported;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(*root / ".git", ec))) {
    auto disabled = untrusted::disable(*root / ".git");
    if (!disabled) return errors::fail(std::move(disabled.error()));
    imported.disabled = std::move(*disabled);
    if (!imported.disabled.empty())
      logging::warn(kTarget, "desactivado en el repositorio importado " + destination.string() + ": hooks=[" +
                                 joined(imported.disabled.hooks) + "] config=[" + joined(imported.disabled.config) + "]");
  }

  fs::create_directories(parent, ec);
  if (ec) return errors::fail(errors::io_error_owned("crear parent " + parent.string(), ec));
  // The staging folder shares the destination's parent: one rename, never a copy, and never over
  // a folder that appeared meanwhile.
  if (::renameat2(AT_FDCWD, root->c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0)
    return errors::fail(errors::io_error_errno("mover repo importado a " + destination.string(), errno));

  std::string last_message;
  auto remove_destination = [&] {
    if (!fs::exists(fs::symlink_status(destination, ec))) return;
    fs::remove_all(destination, ec);
    if (ec)
      logging::warn(kTarget, "no se pudo limpiar el staging de import",
                    {{"error", ec.message()}, {"dir", destination.string()}});
  };
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    Opened opened = try_open(destination);
    if (opened.ok) {
      imported.repo_path = destination;
      return imported;
    }
    if (!opened.foreign.empty()) {
      remove_destination();
      return errors::fail(errors::ImportZipInvalid{
          .path = archive, .cause = "el repositorio usa una carpeta de git ajena (" + opened.foreign.string() + ")"});
    }
    last_message = std::move(opened.message);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  remove_destination();
  return errors::fail(errors::RepoNotFound{.path = destination, .cause = std::move(last_message)});
}

}  // namespace git_import
