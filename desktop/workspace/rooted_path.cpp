/*
 * Confines the file commands to a fixed set of folders: file_command_roots collects them in
 * canonical form, and the four operations take that list and check against it before they touch
 * anything. Deleting and creating folders start from a root plus relative text and go through
 * confined_inside; reading and writing text start from a whole path and go through confined_entry.
 * Both resolve links first and then ask confine, since a comparison of unresolved paths would miss
 * a link that leads outside. The path that comes back resolved is the one to act on; the caller's
 * spelling serves for messages.
 */
#include "desktop/workspace/rooted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files/whole_file.h"
#include "core/json/write.h"
#include "core/paths/fs.h"
#include "core/paths/lexical.h"
#include "core/state/storage.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAllowed =
    "the path lies outside the data folder, the work root and the registered repositories";

// The one confinement of the file commands: io {context, kNotAllowed} unless the canonical path lies
// inside one of the roots; a root itself counts only with root_counts.
errors::Result<void> confine(const fs::path& canonical, const std::vector<fs::path>& roots, const std::string& context,
                             bool root_counts) {
  // One matching root is enough, and an empty list refuses everything. With the root /w, the path
  // /w/a passes either way, but /w itself passes only with root_counts.
  for (const fs::path& root : roots)
    if (paths::is_within(canonical, root) && (root_counts || canonical != root)) return {};
  return errors::fail(errors::io_error_msg(context, kNotAllowed));
}

// The canonical form of path's parent joined with its name, when that lies inside one of the roots
// (a root itself does not count); a path holding a NUL is io {context, kNulInPath}. With
// parent_may_be_missing the parent is resolved as far as it exists.
errors::Result<fs::path> confined_entry(const fs::path& path, const std::vector<fs::path>& roots,
                                        const std::string& context, bool parent_may_be_missing = false) {
  if (!paths::is_path_text(path.native())) return errors::fail(errors::io_error_msg(context, paths::kNulInPath));
  // These endings name no entry of their own. For "/w/a/..", joining the name to the parent /w/a
  // would give a text that looks inside /w/a although it means /w.
  if (path.empty() || path.filename().empty() || path.filename() == "." || path.filename() == "..")
    return errors::fail(errors::io_error_msg(context, kNotAllowed));
  std::error_code ec;
  // Made absolute first so that a bare name such as "a.txt" has the current folder as its parent
  // instead of an empty path.
  const fs::path absolute_parent = fs::absolute(path, ec).parent_path();
  const fs::path parent =
      parent_may_be_missing ? fs::weakly_canonical(absolute_parent, ec) : fs::canonical(absolute_parent, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  // Only the parent is resolved. The last name may itself be a link, so a caller that follows it
  // must check where it leads, as read_confined_text does.
  fs::path target = parent / path.filename();
  if (auto ok = confine(target, roots, context, false); !ok) return errors::fail(std::move(ok.error()));
  return target;
}

// The entry rel names inside root, when root (links followed) lies inside one of the roots or is one.
errors::Result<fs::path> confined_inside(const fs::path& root, std::string_view rel, const std::vector<fs::path>& roots,
                                         const std::string& context, bool parent_may_be_missing) {
  auto target = paths::resolve_inside(root, rel, context, parent_may_be_missing);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  // The folder may be one of the roots itself, because the entry is named below it; only a folder
  // outside them all is refused.
  if (auto ok = confine(canonical_root, roots, context, true); !ok) return errors::fail(std::move(ok.error()));
  return target;
}

}  // namespace

errors::Result<void> delete_inside(const fs::path& root, std::string_view rel, const std::vector<fs::path>& roots) {
  const fs::path shown = root / fs::path(rel);
  const std::string file_context = "delete file " + shown.native();
  auto target = confined_inside(root, rel, roots, file_context, false);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  // Looks at the entry without following it, so a link to a folder goes to unlink and the folder
  // it points to stays. If the status cannot be read, unlink is tried anyway and its errno becomes
  // the error.
  const fs::file_status st = fs::symlink_status(*target, ec);
  if (!ec && fs::is_directory(st)) {
    fs::remove_all(*target, ec);
    if (ec) return errors::fail(errors::io_error("delete folder " + shown.native(), ec));
    return {};
  }
  if (::unlink(target->c_str()) != 0) return errors::fail(errors::io_error_errno(file_context, errno));
  return {};
}

errors::Result<void> create_directory_inside(const fs::path& root, std::string_view rel,
                                             const std::vector<fs::path>& roots) {
  const std::string context = "create folder " + (root / fs::path(rel)).native();
  auto target = confined_inside(root, rel, roots, context, true);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  // A folder that already exists is not an error here, so repeating the call succeeds.
  fs::create_directories(*target, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  return {};
}

std::vector<fs::path> file_command_roots() {
  std::vector<fs::path> candidates;
  // A data folder or state that cannot be had just adds no candidates. The list may end up empty,
  // and then every file command is refused.
  if (auto d = state::data_dir()) candidates.push_back(*d);
  if (auto st = state::load_app_state()) {
    candidates.push_back(st->root);
    for (const auto& repo : st->repos) candidates.push_back(repo.path);
  }
  std::vector<fs::path> out;
  for (const fs::path& c : candidates) {
    // An unset work root is empty, and a relative path would depend on the current folder, so
    // neither may become a root.
    if (c.empty() || !c.is_absolute()) continue;
    std::error_code ec;
    fs::path canon = fs::canonical(c, ec);
    // Folders that do not exist fail to resolve and are dropped. Repeated or nested roots stay in,
    // as confine needs only one match.
    if (!ec) out.push_back(std::move(canon));
  }
  return out;
}

errors::Result<std::string> read_confined_text(const fs::path& path, const std::vector<fs::path>& roots) {
  const std::string context = "read " + path.native();
  auto target = confined_entry(path, roots, context);
  if (!target) return errors::fail(std::move(target.error()));
  // The file itself may be a link: what it leads to must be inside as well.
  std::error_code ec;
  const fs::path real = fs::canonical(*target, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  if (auto inside = confine(real, roots, context, true); !inside) return errors::fail(std::move(inside.error()));
  auto bytes = files::read_whole(real);
  if (!bytes) return errors::fail(errors::io_error(context, bytes.error()));
  // Text that is not UTF-8 is refused whole; no bytes are replaced, so writing back what was read
  // cannot alter the file unnoticed.
  if (!json_write::is_utf8(*bytes)) return errors::fail(errors::io_error_msg(context, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

errors::Result<void> write_confined_text(const fs::path& path, std::string_view content,
                                         const std::vector<fs::path>& roots) {
  // This first check lets the parent be missing and runs before any folder is made, so a refused
  // path leaves nothing behind on disk. The second check, after creation, requires the parent to
  // exist.
  auto target = confined_entry(path, roots, "write " + path.native(), true);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  const fs::path parent = path.parent_path();
  // A bare file name has an empty parent, which stands for the current folder and needs no
  // creating.
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return errors::fail(errors::io_error("create parent " + parent.native(), ec));
  }
  // The chain just created may not have replaced a link that leads outside.
  target = confined_entry(path, roots, "write " + path.native());
  if (!target) return errors::fail(std::move(target.error()));
  // The rename acts on the name itself: if the target is a link, the link is replaced and the file
  // it led to keeps its content.
  auto written = files::write_atomic(*target, content, files::kUniqueTempReplace);
  if (written) return {};
  const files::WriteFailure& failed = written.error();
  // The error names the step that failed. When no temporary name is known yet, the message falls
  // back to the target's path.
  if (failed.step != files::WriteStep::Rename)
    return errors::fail(errors::io_error("write tmp " + (failed.temp.empty() ? target->native() : failed.temp.native()),
                                         failed.cause));
  return errors::fail(errors::io_error("rename " + failed.temp.native() + " -> " + path.native(), failed.cause));
}

}  // namespace app
