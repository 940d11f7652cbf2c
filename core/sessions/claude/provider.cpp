/*
 * Connects the general session provider interface to the Claude functions that do the work. Most
 * methods pass the provider itself along, so those functions can read its root override and cache,
 * and hand back their result unchanged. The manifest and page operations answer with an
 * "unsupported" error instead.
 */
#include "core/sessions/claude/provider.h"

#include "core/sessions/claude/records.h"
#include "core/sessions/claude/render.h"
#include "core/sessions/claude/scan.h"

namespace sessions::claude {

namespace fs = std::filesystem;

std::optional<fs::path> Provider::sessions_root() const { return projects_root(*this); }

errors::Result<std::vector<ListedSession>> Provider::list_all(const std::vector<PathRemap>& remaps) const {
  // The namespace has to be spelled out: inside the class the bare name finds this method and
  // hides the free function.
  return claude::list_all(*this, remaps);
}

errors::Result<std::vector<SessionSummary>> Provider::list_for_folder(const fs::path& folder,
                                                                      const std::vector<PathRemap>& remaps) const {
  return claude::list_for_folder(*this, folder, remaps);
}

errors::Result<FolderSessionStats> Provider::folder_stats(const fs::path& folder, const std::vector<PathRemap>& remaps) const {
  return claude::folder_stats(*this, folder, remaps);
}

// The function called gives plain statistics, while the interface wants a result per folder. Each
// value is moved into a successful result, so no element returned here holds an error.
std::vector<errors::Result<FolderSessionStats>> Provider::folder_stats_each(const std::vector<fs::path>& folders,
                                                                           const std::vector<PathRemap>& remaps) const {
  std::vector<FolderSessionStats> stats = claude::folder_stats_each(*this, folders, remaps);
  return {std::make_move_iterator(stats.begin()), std::make_move_iterator(stats.end())};
}

errors::Result<SessionTranscript> Provider::read_session(const fs::path& path) const {
  return claude::read_session(*this, path);
}

// The path is ignored, since the answer does not depend on it; transcript_page does the same.
errors::Result<SessionManifest> Provider::transcript_manifest(const fs::path&) const {
  return errors::fail(unsupported_op("claude", "transcript_manifest"));
}

errors::Result<TranscriptPage> Provider::transcript_page(const fs::path&, std::string_view, std::string_view,
                                                         std::optional<std::uint64_t>) const {
  return errors::fail(unsupported_op("claude", "transcript_page"));
}

errors::Result<fs::path> Provider::validate_session_path(const fs::path& path) const {
  return claude::validate_session_path(*this, path);
}

// The option and the id are separate arguments, so the id stays one argument whatever characters
// it holds.
std::vector<std::string> Provider::resume_args(std::string_view session_id) const {
  return {"--resume", std::string(session_id)};
}

errors::Result<void> Provider::rename(const fs::path& path, std::string_view title) const {
  return claude::rename(*this, path, title);
}

errors::Result<void> Provider::delete_session(const fs::path& path) const { return claude::delete_session(*this, path); }

}  // namespace sessions::claude
