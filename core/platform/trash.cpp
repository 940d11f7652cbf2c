/*
 * Moves an entry into the user's freedesktop trash by rename, once its info record is in place.
 * trash_at makes and opens the trash subfolders, then walks numbered candidate names: the info
 * file claims a name, the item's rename follows, and a failed rename gives the claim up again. A
 * name taken on either side leads to the next number, while other errors end the call. Temporary
 * info files left behind are swept on the first use of a trash folder in the process.
 */
#include "core/platform/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "core/files/stale_temporaries.h"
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
  // Read as unsigned so that bytes from 0x80 up index kHex in range: 0xC3 gives c >> 4 = 12 and c
  // & 15 = 3, hence "%C3".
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

// The temporary name an info file is written under: ".<item>.trashinfo.XXXXXX", or
// ".trashinfo.XXXXXX" where that would be too long a name.
constexpr std::string_view kInfoSuffix = ".trashinfo";

std::string temp_info_name(std::string_view info_name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Two dots and six letters add 8 bytes, so a 247-byte info name still fits in 255 and a longer
  // one takes the short form.
  std::string out = info_name.size() + 8 <= 255 ? "." + std::string(info_name) + "." : std::string(kInfoSuffix) + ".";
  for (int i = 0; i < 6; ++i) out += kLetters[random() % (sizeof kLetters - 1)];
  return out;
}

bool is_temp_info_name(std::string_view name) {
  const std::string tail = std::string(kInfoSuffix) + ".";
  // In ".a.trashinfo.Ab12Cd" the last six characters are the random part and the eleven before
  // them must be ".trashinfo.". The size test comes first so that the subtractions cannot wrap.
  return name.size() >= tail.size() + 6 && name.front() == '.' &&
         name.substr(name.size() - 6 - tail.size(), tail.size()) == tail && files::random_letters(name.substr(name.size() - 6));
}

// Once per trash folder and process: the temporary info files that killed runs left.
void sweep_info_folder(const fs::path& info_path, int info_fd) {
  static std::mutex mu;
  static std::set<fs::path> swept;
  {
    std::lock_guard lk(mu);
    // The folder is marked before its sweep runs, so other threads go on without waiting for it.
    if (!swept.insert(info_path).second) return;
  }
  files::remove_stale_temporaries(info_fd, is_temp_info_name);
}

// Writes the info file whole under a temporary name and renames it into place without replacing,
// so that `info_name` appears with all its bytes or not at all: 0, EEXIST when the name is taken,
// or the errno.
int place_info(int info_fd, const std::string& info_name, const std::string& record) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temp_info_name(info_name);
    const int made = tf::write_file_at(info_fd, temp, record, true);
    // This retries a clash of the random temporary name; a taken final name shows up as EEXIST
    // from renameat2 below and goes back to the caller.
    if (made == EEXIST) continue;
    if (made != 0) {
      // The write may have failed after the file was created, for example on a full disk.
      tf::unlink_at(info_fd, temp, false);
      return made;
    }
    if (::renameat2(info_fd, temp.c_str(), info_fd, info_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Saved at once, because the unlink may change errno.
    const int refused = errno;
    tf::unlink_at(info_fd, temp, false);
    return refused;
  }
  return EEXIST;
}

int ensure_folder(const fs::path& p) {
  // EEXIST also covers a file or a link of that name; trash_at's open_folder calls refuse those
  // afterwards.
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
  sweep_info_folder(*dir / "info", info->get());
  const std::string record =
      "[Trash Info]\nPath=" + escaped(original.string()) + "\nDeletionDate=" + deletion_date() + "\n";
  for (int n = 1; n <= kMaxNames; ++n) {
    const std::string target = nth_name(name, n);
    const std::string info_name = target + std::string(kInfoSuffix);
    const int made = place_info(info->get(), info_name, record);
    if (made == EEXIST) continue;
    if (made != 0) return made;
    const int moved = tf::rename_noreplace(dir_fd, name, files->get(), target);
    if (moved == 0) return 0;
    // The item did not move, so its record goes too. With "a" taken, both sides move on together
    // to "a.2" and "a.2.trashinfo", which keeps the pair matched.
    tf::unlink_at(info->get(), info_name, false);
    if (moved != EEXIST) return moved;
  }
  return EEXIST;
}

}  // namespace platform::trash
