/*
 * Decides whether a path may be used as a session file, going from the checks on its text to those
 * that ask the file system. The first failed check gives the cause, and success returns the
 * canonical path.
 */
#include "core/sessions/session_file.h"

#include "core/paths/lexical.h"

namespace sessions {

namespace fs = std::filesystem;

errors::CoreError invalid_session_path(std::string_view tool, const fs::path& path, std::string cause) {
  return errors::InvalidSessionPath{.tool = std::string(tool), .path = path, .cause = std::move(cause)};
}

errors::Result<fs::path> canonical_session_file(std::string_view tool, const fs::path& path,
                                                const std::optional<fs::path>& root, std::string_view outside_cause) {
  auto refuse = [&](std::string cause) { return errors::fail(invalid_session_path(tool, path, std::move(cause))); };
  // The comparison is case-sensitive, so "a.JSONL" is refused.
  if (path.extension() != ".jsonl") return refuse("expected a .jsonl file");
  if (!root) return refuse("provider root is unavailable");
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(*root, ec);
  if (ec) return refuse("cannot canonicalize provider root: " + errors::os_error_text(ec.value()));
  // A NUL would end the path the system sees; such a text names no file.
  if (!paths::is_path_text(path.native())) return refuse("cannot canonicalize file: " + std::string(paths::kNulInPath));
  const fs::path file = fs::canonical(path, ec);
  if (ec) return refuse("cannot canonicalize file: " + errors::os_error_text(ec.value()));
  // Both sides are canonical, so a link below the root that points elsewhere is judged by its
  // target. The regular-file test also turns away folders, including the root itself.
  if (!paths::is_within(file, canonical_root) || !fs::is_regular_file(file, ec)) return refuse(std::string(outside_cause));
  return file;
}

}  // namespace sessions
