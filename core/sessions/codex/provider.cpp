/*
 * Adapts the generic session interface to Codex by handing each listing, stats, manifest and page
 * request to a free function that receives the provider itself. Reading a full session and
 * renaming have no Codex implementation and end in an unsupported error. Deletion is the one
 * operation here that changes the disk, and it runs only after path validation succeeds.
 */
#include "core/sessions/codex/provider.h"

#include "core/platform/remove_file.h"
#include "core/sessions/codex/home.h"
#include "core/sessions/codex/manifest.h"
#include "core/sessions/codex/pages.h"
#include "core/sessions/codex/records.h"

namespace sessions::codex {

namespace fs = std::filesystem;

std::optional<fs::path> Provider::sessions_root() const { return home(*this); }

errors::Result<std::vector<ListedSession>> Provider::list_all(const std::vector<PathRemap>& remaps) const {
  // The namespace qualifier is required: inside the class the bare name finds this member and
  // hides the free function.
  return codex::list_all(*this, remaps);
}

errors::Result<std::vector<SessionSummary>> Provider::list_for_folder(const fs::path& folder,
                                                                      const std::vector<PathRemap>& remaps) const {
  // The callee returns a plain vector, so this result always holds a value; a rollout that cannot
  // be summarized is left out of the rows instead of failing the call.
  return list_worktree_sessions(*this, folder, remaps);
}

errors::Result<FolderSessionStats> Provider::folder_stats(const fs::path& folder, const std::vector<PathRemap>& remaps) const {
  return worktree_session_stats(*this, folder, remaps);
}

errors::Result<SessionTranscript> Provider::read_session(const fs::path& path) const {
  // The path is checked first, so a rejected path reports its own error and an accepted one
  // reports the unsupported operation.
  if (auto checked = validate_session_path(path); !checked) return errors::fail(std::move(checked.error()));
  return errors::fail(unsupported_op("codex", "read_session"));
}

errors::Result<SessionManifest> Provider::transcript_manifest(const fs::path& path) const {
  return snapshot_manifest(*this, path, std::nullopt);
}

errors::Result<TranscriptPage> Provider::transcript_page(const fs::path& path, std::string_view revision,
                                                         std::string_view section,
                                                         std::optional<std::uint64_t> cursor) const {
  return codex::transcript_page(*this, path, revision, section, cursor);
}

errors::Result<fs::path> Provider::validate_session_path(const fs::path& path) const {
  return codex::validate_session_path(*this, path);
}

std::vector<std::string> Provider::resume_args(std::string_view session_id) const {
  return {"resume", std::string(session_id)};
}

errors::Result<void> Provider::rename(const fs::path& path, std::string_view) const {
  if (auto checked = validate_session_path(path); !checked) return errors::fail(std::move(checked.error()));
  return errors::fail(unsupported_op("codex", "rename"));
}

errors::Result<void> Provider::delete_session(const fs::path& path) const {
  auto checked = validate_session_path(path);
  if (!checked) return errors::fail(std::move(checked.error()));
  // Removes the path that validation returned, not the caller's argument. A set error code means
  // failure and is reported with that same path.
  if (std::error_code ec = platform::remove_file::remove_regular_file(*checked))
    return errors::fail(errors::io_error_owned("deleting Codex session " + checked->string(), ec));
  return {};
}

}  // namespace sessions::codex
