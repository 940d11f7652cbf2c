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

}  // namespace

errors::Result<void> delete_inside(const fs::path& root, std::string_view rel) {
  const fs::path shown = root / fs::path(rel);
  const std::string file_context = "delete file " + shown.native();
  auto target = paths::resolve_inside(root, rel, file_context, false);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(*target, ec);
  if (!ec && fs::is_directory(st)) {
    fs::remove_all(*target, ec);
    if (ec) return errors::fail(errors::io_error("delete folder " + shown.native(), ec));
    return {};
  }
  if (::unlink(target->c_str()) != 0) return errors::fail(errors::io_error_errno(file_context, errno));
  return {};
}

errors::Result<void> create_directory_inside(const fs::path& root, std::string_view rel) {
  const std::string context = "create folder " + (root / fs::path(rel)).native();
  auto target = paths::resolve_inside(root, rel, context, true);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  fs::create_directories(*target, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  return {};
}

std::vector<fs::path> text_file_roots() {
  std::vector<fs::path> candidates;
  if (auto d = state::data_dir()) candidates.push_back(*d);
  if (auto st = state::load_app_state()) {
    candidates.push_back(st->root);
    for (const auto& repo : st->repos) candidates.push_back(repo.path);
  }
  std::vector<fs::path> out;
  for (const fs::path& c : candidates) {
    if (c.empty() || !c.is_absolute()) continue;
    std::error_code ec;
    fs::path canon = fs::canonical(c, ec);
    if (!ec) out.push_back(std::move(canon));
  }
  return out;
}

namespace {

// The canonical form of path's parent joined with its name, when that lies inside one of the roots.
// With parent_may_be_missing the parent is resolved as far as it exists.
errors::Result<fs::path> confined(const fs::path& path, const std::vector<fs::path>& roots, const std::string& context,
                                  bool parent_may_be_missing = false) {
  if (path.empty() || path.filename().empty() || path.filename() == "." || path.filename() == "..")
    return errors::fail(errors::io_error_msg(context, kNotAllowed));
  std::error_code ec;
  const fs::path absolute_parent = fs::absolute(path, ec).parent_path();
  const fs::path parent =
      parent_may_be_missing ? fs::weakly_canonical(absolute_parent, ec) : fs::canonical(absolute_parent, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  const fs::path target = parent / path.filename();
  for (const fs::path& root : roots)
    if (paths::is_within(target, root) && target != root) return target;
  return errors::fail(errors::io_error_msg(context, kNotAllowed));
}

}  // namespace

errors::Result<std::string> read_confined_text(const fs::path& path, const std::vector<fs::path>& roots) {
  const std::string context = "read " + path.native();
  auto target = confined(path, roots, context);
  if (!target) return errors::fail(std::move(target.error()));
  // The file itself may be a link: what it leads to must be inside as well.
  std::error_code ec;
  const fs::path real = fs::canonical(*target, ec);
  if (ec) return errors::fail(errors::io_error(context, ec));
  bool inside = false;
  for (const fs::path& root : roots) inside = inside || paths::is_within(real, root);
  if (!inside) return errors::fail(errors::io_error_msg(context, kNotAllowed));
  auto bytes = files::read_whole(real);
  if (!bytes) return errors::fail(errors::io_error(context, bytes.error()));
  if (!json_write::is_utf8(*bytes)) return errors::fail(errors::io_error_msg(context, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

errors::Result<void> write_confined_text(const fs::path& path, std::string_view content,
                                         const std::vector<fs::path>& roots) {
  auto target = confined(path, roots, "write " + path.native(), true);
  if (!target) return errors::fail(std::move(target.error()));
  std::error_code ec;
  const fs::path parent = path.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return errors::fail(errors::io_error("create parent " + parent.native(), ec));
  }
  // The chain just created may not have replaced a link that leads outside.
  target = confined(path, roots, "write " + path.native());
  if (!target) return errors::fail(std::move(target.error()));
  auto written = files::write_atomic(*target, content, files::kUniqueTempReplace);
  if (written) return {};
  const files::WriteFailure& failed = written.error();
  if (failed.step != files::WriteStep::Rename)
    return errors::fail(errors::io_error("write tmp " + (failed.temp.empty() ? target->native() : failed.temp.native()),
                                         failed.cause));
  return errors::fail(errors::io_error("rename " + failed.temp.native() + " -> " + path.native(), failed.cause));
}

}  // namespace app
