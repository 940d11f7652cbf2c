/*
 * Tells which file system type holds a path and derives an id string from its device number.
 * fstype_of scans the mount table and keeps the type of the deepest mount around the path;
 * is_network_fstype compares such a type with a fixed list of exact names. The table's location is
 * guarded by a mutex, since a test can swap it.
 */
#include "core/platform/volumes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/paths/lexical.h"

namespace platform::volumes {
namespace {

namespace fs = std::filesystem;

std::mutex g_mu;
fs::path g_mountinfo;

fs::path mountinfo_file() {
  std::lock_guard lk(g_mu);
  return g_mountinfo.empty() ? fs::path("/proc/self/mountinfo") : g_mountinfo;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string_view oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string_view::npos) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        out += static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> fstype_of(const fs::path& path) {
  std::ifstream in(mountinfo_file());
  if (!in) return std::nullopt;
  std::error_code ec;
  fs::path target = fs::weakly_canonical(path, ec);
  // When the path cannot be resolved, it is matched as given.
  if (ec) target = path;
  std::optional<std::string> best;
  std::size_t best_len = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string f; fields >> f;) parts.push_back(f);
    if (parts.size() < 7) continue;
    // A varying number of optional fields precedes the "-", so the search starts after the six
    // fixed ones; the type is the field behind the dash.
    std::size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (dash + 1 >= parts.size()) continue;
    const fs::path mount = unescaped(parts[4]);
    if (!paths::is_within(target, mount)) continue;
    const std::size_t len = mount.string().size();
    // For /home/a, the mount /home (length 5) beats / (length 1). On equal length the later line
    // wins, as with a mount stacked on the same point.
    if (!best || len >= best_len) {
      best = parts[dash + 1];
      best_len = len;
    }
  }
  return best;
}

bool is_network_fstype(std::string_view fstype) {
  static constexpr std::array<std::string_view, 14> kNetwork = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "fuse.sshfs", "sshfs",
      "davfs", "fuse.davfs2"};
  for (auto n : kNetwork)
    if (fstype == n) return true;
  return false;
}

std::optional<std::string> volume_guid(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  char buf[64];
  // Device 8:1 gives "{00000008-0000-0000-0000-000000000001}".
  std::snprintf(buf, sizeof buf, "{%08x-0000-0000-0000-%012llx}", ::major(st.st_dev),
                static_cast<unsigned long long>(::minor(st.st_dev)));
  return std::string(buf);
}

void set_mountinfo_for_tests(const fs::path& file) {
  std::lock_guard lk(g_mu);
  g_mountinfo = file;
}

}  // namespace platform::volumes
