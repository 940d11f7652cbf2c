#include "core/clean/measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "core/clean/descriptor_stack.h"
#include "core/platform/tree_fs.h"

namespace clean {
namespace {

namespace tf = platform::tree_fs;

// Levels below the measured folder whose subfolders fan out over the pool; deeper ones are walked
// on the thread that reached them.
constexpr int kParallelLevels = 2;

// Adds the folder's files and links and answers its subfolders' names. The listing's own entry
// kinds spare a stat for every folder and link; a subfolder on another device is told apart when it
// is opened. The descriptor must be fresh (its position at the start).
std::vector<std::string> count_entries(int fd, TreeSize& size) {
  std::vector<std::string> folders;
  dev_t own_dev = 0;
  bool own_dev_known = false;
  alignas(dirent64) char buf[32 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (d->d_type == DT_DIR) {
        folders.emplace_back(name);
        continue;
      }
      if (d->d_type == DT_LNK) {
        size.dirs = sat_add(size.dirs, 1);
        continue;
      }
      struct stat st {};
      int rc;
      do rc = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW);
      while (rc != 0 && errno == EINTR);
      if (rc != 0) continue;  // gone since the listing
      if (S_ISLNK(st.st_mode)) {
        size.dirs = sat_add(size.dirs, 1);
      } else if (S_ISDIR(st.st_mode)) {
        if (!own_dev_known) {
          struct stat self {};
          own_dev_known = ::fstat(fd, &self) == 0;
          own_dev = self.st_dev;
        }
        if (st.st_dev == own_dev) folders.emplace_back(name);
        else size.dirs = sat_add(size.dirs, 1);
      } else {
        size.files = sat_add(size.files, 1);
        size.bytes = sat_add(size.bytes, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
      }
    }
  }
  return folders;
}

TreeSize walk(files::Fd root, const tf::Entry& self);

// The folder `name` of `parent_fd` (on device `parent_dev`), counted as one folder whether or not
// it opens; one on another device is not entered.
TreeSize measure_child(int parent_fd, dev_t parent_dev, const std::string& name, int level) {
  auto fd = tf::open_folder_at(parent_fd, name);
  if (!fd) return {0, 0, 1};
  auto self = tf::stat_fd(fd->get());
  if (!self || self->dev != parent_dev) return {0, 0, 1};
  if (level >= kParallelLevels) return walk(std::move(*fd), *self);
  TreeSize size{0, 0, 1};
  const std::vector<std::string> folders = count_entries(fd->get(), size);
  const int dir_fd = fd->get();
  std::vector<TreeSize> parts(folders.size());
  tbb::parallel_for(std::size_t{0}, folders.size(),
                    [&](std::size_t i) { parts[i] = measure_child(dir_fd, self->dev, folders[i], level + 1); });
  for (const auto& p : parts) size += p;
  return size;
}

// Depth-first on this thread, with a bounded number of open descriptors.
TreeSize walk(files::Fd root, const tf::Entry& self) {
  TreeSize size{0, 0, 1};
  DescriptorStack<std::vector<std::string>> stack;
  std::vector<std::string> first = count_entries(root.get(), size);
  stack.push(std::move(root), self.dev, self.ino, std::move(first));
  while (!stack.empty()) {
    auto& top = stack.top();
    if (top.extra.empty()) {
      if (stack.pop() != 0) break;  // an ancestor moved away: what is left is not ours to count
      continue;
    }
    const std::string name = std::move(top.extra.back());
    top.extra.pop_back();
    size.dirs = sat_add(size.dirs, 1);
    auto fd = tf::open_folder_at(top.fd.get(), name);
    if (!fd) continue;
    auto st = tf::stat_fd(fd->get());
    if (!st || st->dev != top.dev) continue;
    std::vector<std::string> folders = count_entries(fd->get(), size);
    stack.push(std::move(*fd), st->dev, st->ino, std::move(folders));
  }
  return size;
}

// A freshly opened folder: its own entries, then its subfolders in parallel.
TreeSize measure_open_folder(const files::Fd& fd) {
  TreeSize size{0, 0, 1};
  auto self = tf::stat_fd(fd.get());
  if (!self) return size;
  const std::vector<std::string> folders = count_entries(fd.get(), size);
  std::vector<TreeSize> parts(folders.size());
  tbb::parallel_for(std::size_t{0}, folders.size(),
                    [&](std::size_t i) { parts[i] = measure_child(fd.get(), self->dev, folders[i], 1); });
  for (const auto& s : parts) size += s;
  return size;
}

}  // namespace

TreeSize measure_tree_at(int dir_fd, std::string_view name) {
  auto st = tf::stat_at(dir_fd, name, 0);
  if (!st) return {};
  if (st->kind == tf::Kind::Link) return {0, 0, 1};
  if (st->kind == tf::Kind::File) return {st->size, 1, 0};
  auto fd = tf::open_folder_at(dir_fd, name);
  if (!fd) return {0, 0, 1};
  return measure_open_folder(*fd);
}

TreeSize measure_tree(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  if (p.string().find('\0') != std::string::npos || p.empty()) return {};
  if (!p.has_filename() || p.filename() == "." || p.filename() == "..") {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    auto fd = tf::open_folder(p.string());
    return fd ? measure_open_folder(*fd) : TreeSize{0, 0, 1};
  }
  const std::filesystem::path parent = p.parent_path().empty() ? "." : p.parent_path();
  auto fd = tf::open_folder(parent.string());
  if (!fd) return {};
  return measure_tree_at(fd->get(), p.filename().string());
}

}  // namespace clean
