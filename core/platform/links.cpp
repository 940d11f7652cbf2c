/*
 * Inspects, creates and removes symbolic links, and reads or clears the read-only mark, taken as a
 * missing owner write bit. Most checks use lstat so that an entry is judged itself and not what it
 * leads to. System failures come back as error codes, except in the tree walk, which carries on
 * silently.
 */
#include "core/platform/links.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform::links {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

bool is_link(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<fs::path> junction_target(const fs::path& link) {
  if (!is_link(link)) return std::nullopt;
  struct stat st{};
  // stat follows the link, so a dangling link or one to a file gives none.
  if (::stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target;
}

std::error_code remove_link(const fs::path& link) {
  // The system calls would stop at a NUL and remove what the text before it names.
  if (link.native().find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
  // On a symbolic link rmdir fails and unlink does the work; an empty real folder is already
  // removed here.
  if (::rmdir(link.c_str()) == 0) return {};
  if (::unlink(link.c_str()) == 0) return {};
  return last_error();
}

std::error_code create_junction(const fs::path& link, const fs::path& target) {
  if (::symlink(target.c_str(), link.c_str()) == 0) return {};
  return last_error();
}

bool is_read_only(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

std::error_code clear_read_only(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  // chmod follows links and would change the target's mode.
  if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::operation_not_supported);
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return last_error();
  return {};
}

void clear_read_only_tree(const fs::path& root) {
  if (root.native().find('\0') != std::string::npos) return;
  struct stat st{};
  if (::lstat(root.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  const bool folder = S_ISDIR(st.st_mode);
  const mode_t wanted = folder ? S_IRWXU : S_IWUSR;
  // Must come before opendir, since a folder without owner read or search could not be walked. A
  // folder with 0555 becomes 0755.
  if ((st.st_mode & wanted) != wanted) ::chmod(root.c_str(), (st.st_mode & 07777) | wanted);
  if (!folder) return;
  DIR* d = ::opendir(root.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // Following these would recurse without end or climb out of root.
    if (name == "." || name == "..") continue;
    clear_read_only_tree(root / name);
  }
  ::closedir(d);
}

}  // namespace platform::links
