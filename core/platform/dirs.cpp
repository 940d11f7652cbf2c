/*
 * Resolves per-user folders from environment variables, trying the Windows name first, then the
 * XDG name, then a path below HOME. The temp folder is the exception: it is created on disk and
 * checked before it is returned.
 */
#include "core/platform/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::dirs {

namespace fs = std::filesystem;

namespace {

// A variable counts only when it holds an absolute path; empty or relative values are ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> resolve(const char* windows_name, const char* xdg_name, const char* home_rel) {
  if (auto p = absolute_env(windows_name)) return p;
  if (auto p = absolute_env(xdg_name)) return p;
  if (auto home = absolute_env("HOME")) return *home / home_rel;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> local_app_data() { return resolve("LOCALAPPDATA", "XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> roaming_app_data() { return resolve("APPDATA", "XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> user_home() {
  if (auto p = absolute_env("USERPROFILE")) return p;
  return absolute_env("HOME");
}

errors::Result<fs::path> temp_dir() {
  fs::path base = absolute_env("TMPDIR").value_or(fs::path("/tmp"));
  const uid_t uid = ::geteuid();
  fs::path dir = base / ("korvane-manager-" + std::to_string(uid));
  const std::string context = "create temp folder " + dir.string();
  // EEXIST is no failure, since later calls find the folder of the first one; the checks below run
  // in both cases.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errors::fail(errors::io_error_errno(context, errno));
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return errors::fail(errors::io_error_errno(context, errno));
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return errors::fail(errors::io_error_msg(context, "the folder exists and is not private to this user"));
  return dir;
}

}  // namespace platform::dirs
