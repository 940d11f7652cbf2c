#include "core/repos/zip_import/import.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace repos::zip_import {
namespace fs = std::filesystem;

namespace {

constexpr int kOpenAttempts = 10;
constexpr std::uint32_t kStagingNameTries = 65536;

// Removes the staging folder with everything in it when the import ends, whatever the outcome.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  ~StagingGuard() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  fs::path path_;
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

errors::Result<fs::path> create_staging(const fs::path& parent) {
  std::random_device seed;
  std::mt19937 rng(seed());
  for (std::uint32_t i = 0; i < kStagingNameTries; ++i) {
    fs::path candidate = parent / (std::string(kStagingPrefix) + random_suffix(rng));
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return errors::fail(staging_error(errno, candidate));
  }
  return errors::fail(staging_error(EEXIST, parent));
}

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

// Opens the repository once; answers libgit2's message on failure.
std::optional<std::string> try_open(const fs::path& path) {
  auto repo = git::open(path);
  if (repo) return std::nullopt;
  return std::move(repo.error().message);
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

  auto staging = create_staging(parent);
  if (!staging) return errors::fail(std::move(staging.error()));
  StagingGuard guard(*staging);

  if (auto extracted = extract::extract_archive(archive, *staging, limits); !extracted)
    return errors::fail(std::move(extracted.error()));

  const std::optional<fs::path> root = find_repo_root(*staging);
  if (!root) return errors::fail(errors::ImportNotGitRepo{.path = archive});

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
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    auto failure = try_open(destination);
    if (!failure) {
      imported.repo_path = destination;
      return imported;
    }
    last_message = std::move(*failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  if (fs::exists(fs::symlink_status(destination, ec))) {
    fs::remove_all(destination, ec);
    if (ec)
      logging::warn(kTarget, "no se pudo limpiar el staging de import",
                    {{"error", ec.message()}, {"dir", destination.string()}});
  }
  return errors::fail(errors::RepoNotFound{.path = destination, .cause = std::move(last_message)});
}

}  // namespace repos::zip_import
