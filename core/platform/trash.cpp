#include "core/platform/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/platform/tree_fs.h"

namespace platform::trash {
namespace {

namespace fs = std::filesystem;
namespace tf = platform::tree_fs;

constexpr int kMaxNames = 10000;

// RFC 2396 escaping of a path, "/" kept.
std::string escaped(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// "name", "name.2", "name.3"...
std::string nth_name(std::string_view name, int n) {
  return n == 1 ? std::string(name) : std::string(name) + "." + std::to_string(n);
}

int ensure_folder(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

std::optional<fs::path> trash_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x) / "Trash";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "Trash";
  return std::nullopt;
}

int trash_at(int dir_fd, std::string_view name, const fs::path& original) {
  if (!tf::is_entry_name(name)) return EINVAL;
  auto dir = trash_dir();
  if (!dir) return ENOENT;
  std::error_code ec;
  fs::create_directories(dir->parent_path(), ec);
  for (const fs::path& p : {*dir, *dir / "files", *dir / "info"})
    if (int err = ensure_folder(p)) return err == EACCES ? EACCES : ENOENT;
  auto files = tf::open_folder((*dir / "files").string());
  auto info = tf::open_folder((*dir / "info").string());
  if (!files || !info) return ENOENT;
  const std::string record =
      "[Trash Info]\nPath=" + escaped(original.string()) + "\nDeletionDate=" + deletion_date() + "\n";
  for (int n = 1; n <= kMaxNames; ++n) {
    const std::string target = nth_name(name, n);
    const std::string info_name = target + ".trashinfo";
    const int made = tf::write_file_at(info->get(), info_name, record, true);
    if (made == EEXIST) continue;
    if (made != 0) return made;
    const int moved = tf::rename_noreplace(dir_fd, name, files->get(), target);
    if (moved == 0) return 0;
    tf::unlink_at(info->get(), info_name, false);
    if (moved != EEXIST) return moved;
  }
  return EEXIST;
}

}  // namespace platform::trash
