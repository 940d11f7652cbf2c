// The command shims on the user's PATH: --register-user-path writes them into the data folder's
// "bin" folder and puts that folder on the user PATH; --unregister-user-path undoes both.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/tools/cli_shim.h"
#include "core/files/whole_file.h"
#include "core/logging.h"
#include "core/platform/dirs.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/tools/user_path.h"
#include "desktop/entry/cli.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Gives the text form used in messages, logs, the PATH entry and the batch shim; the file
// operations themselves work on the path, whose bytes need not be valid UTF-8.
std::string text_of(const fs::path& p) { return text::utf8_lossy(p.native()); }

// An unresolved data folder becomes an error here, so registering and unregistering both stop
// before they touch any file or the PATH.
errors::Result<fs::path> data_folder() {
  auto dir = state::data_dir();
  if (!dir) return errors::fail(errors::io_error_msg("resolve the app data folder", "LOCALAPPDATA is not set"));
  return *dir;
}

// create_directories also succeeds when the folder already exists, and it accepts a link to a
// folder. The later checks therefore look at the entry itself, so a link named "bin" is refused
// rather than having shims written through it. Each step runs only while ec is clear, which keeps
// the first failure as the one reported.
errors::Result<void> make_bin(const fs::path& bin) {
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (!ec && fs::is_symlink(bin, ec)) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!ec && !fs::is_directory(fs::symlink_status(bin, ec))) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return errors::fail(errors::io_error_owned("create " + text_of(bin), ec));
  return {};
}

// The folder must exist already because create_folder is off; register_path runs make_bin first.
errors::Result<void> write_shim(const fs::path& file, std::string_view bytes, mode_t mode) {
  files::AtomicWriteOptions options;
  options.temp = files::TempName::Unique;
  options.unique_tag = "shim";
  options.create_folder = false;
  options.new_file_mode = mode;
  options.keep_mode = false;
  auto written = files::write_atomic(file, bytes, options);
  if (!written) return errors::fail(errors::io_error_owned("write " + text_of(file), written.error().cause));
  logging::info(kLogTarget, "wrote the CLI shim " + text_of(file));
  return {};
}

// Removes a shim file itself (a link is removed, never followed); a missing one is no error.
errors::Result<void> remove_shim(const fs::path& file) {
  struct stat st{};
  // lstat describes a link rather than its target, so a dangling link still counts as present and
  // gets removed.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errors::fail(errors::io_error_errno("remove " + text_of(file), errno));
  }
  if (S_ISDIR(st.st_mode)) return errors::fail(errors::io_error_errno("remove " + text_of(file), EISDIR));
  // ENOENT is accepted again because the file can disappear between the lstat and the unlink.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return errors::fail(errors::io_error_errno("remove " + text_of(file), errno));
  return {};
}

// Names the CoreError alternative explicitly, which keeps these failures apart from the
// UsageFailure ones that the same outcome type can carry.
Outcome app_failure(errors::CoreError e) { return std::unexpected(std::variant<errors::CoreError, UsageFailure>(std::move(e))); }

// Everything that can be refused from the paths alone is checked before the first write. The PATH
// changes last, so it does not gain the folder unless both shims were written.
Outcome register_path() {
  auto data = data_folder();
  if (!data) return app_failure(data.error());
  const fs::path bin = *data / "bin";
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return app_failure(errors::io_error_owned("resolve the executable path", ec));
  const std::string exe_text = text_of(exe);
  const std::string cmd = cli_shim::cmd_text(cli_shim::shim_target(exe_text, text_of(data->parent_path())));
  // The loop variable is unsigned because plain char may be signed, which would make bytes above
  // 127 negative and let them pass. An "é" in the path is the UTF-8 bytes 195 and 169, so the
  // first one already stops the registration.
  for (unsigned char c : cmd)
    if (c >= 128)
      return app_failure(errors::io_error_msg("write the CLI shim for " + exe_text,
                                       "the path has characters a batch file cannot carry; install under %LOCALAPPDATA%"));
  if (auto r = make_bin(bin); !r) return app_failure(r.error());
  if (auto r = write_shim(bin / cli_shim::kCmdName, cmd, 0644); !r) return app_failure(r.error());
  // The POSIX shim gets the native path bytes, not the lossy text, and needs the execute bits to
  // be run by name.
  if (auto r = write_shim(bin / cli_shim::kPosixName, cli_shim::posix_text(exe.native()), 0755); !r)
    return app_failure(r.error());
  const std::string bin_text = text_of(bin);
  // For an executable /opt/km/app, the call passes /opt/km as the entry to be replaced by the bin
  // folder. Without a parent folder there is nothing to replace, so bin is only added.
  auto changed = exe.has_parent_path() ? user_path::replace_in_user_path(text_of(exe.parent_path()), bin_text)
                                       : user_path::add_to_user_path(bin_text);
  if (!changed) return app_failure(changed.error());
  if (*changed) logging::info(kLogTarget, "put " + bin_text + " on the user PATH");
  return {};
}

Outcome unregister_path() {
  auto data = data_folder();
  if (!data) return app_failure(data.error());
  const fs::path bin = *data / "bin";
  // A failed removal returns before the PATH is edited. Missing shims count as removed, so the
  // command can be repeated after a partial run.
  for (std::string_view name : {cli_shim::kCmdName, cli_shim::kPosixName})
    if (auto r = remove_shim(bin / name); !r) return app_failure(r.error());
  ::rmdir(bin.c_str());  // only when empty; every failure is ignored
  const std::string bin_text = text_of(bin);
  auto changed = user_path::remove_from_user_path(bin_text);
  if (!changed) return app_failure(changed.error());
  if (*changed) logging::info(kLogTarget, "removed " + bin_text + " from the user PATH");
  return {};
}

}  // namespace

// A default-constructed UserPath has register_path false and so unregisters.
Outcome run_user_path(const UserPath& command) { return command.register_path ? register_path() : unregister_path(); }

}  // namespace cli
