#include "core/sessions/claude/provider.h"

#include <cstdlib>

#include "core/platform/dirs.h"

namespace sessions::claude {

namespace fs = std::filesystem;

namespace {

std::unexpected<errors::CoreError> not_implemented(std::string_view operation) {
  return errors::fail(errors::Internal{.context = "claude " + std::string(operation), .cause = "not implemented"});
}

}  // namespace

std::optional<fs::path> Provider::sessions_root() const {
  if (const char* v = std::getenv("KORVANE_CLAUDE_HOME")) return fs::path(v);
  auto home = platform::dirs::user_home();
  if (!home) return std::nullopt;
  return *home / ".claude" / "projects";
}

errors::Result<std::vector<ListedSession>> Provider::list_all(const std::vector<PathRemap>&) const {
  return not_implemented("list_all");
}

errors::Result<std::vector<SessionSummary>> Provider::list_for_folder(const fs::path&, const std::vector<PathRemap>&) const {
  return not_implemented("list_for_folder");
}

errors::Result<FolderSessionStats> Provider::folder_stats(const fs::path&, const std::vector<PathRemap>&) const {
  return not_implemented("folder_stats");
}

errors::Result<SessionTranscript> Provider::read_session(const fs::path&) const { return not_implemented("read_session"); }

errors::Result<SessionManifest> Provider::transcript_manifest(const fs::path&) const {
  return errors::fail(unsupported_op("claude", "transcript_manifest"));
}

errors::Result<TranscriptPage> Provider::transcript_page(const fs::path&, std::string_view, std::string_view,
                                                         std::optional<std::uint64_t>) const {
  return errors::fail(unsupported_op("claude", "transcript_page"));
}

errors::Result<fs::path> Provider::validate_session_path(const fs::path&) const {
  return not_implemented("validate_session_path");
}

std::vector<std::string> Provider::resume_args(std::string_view session_id) const {
  return {"--resume", std::string(session_id)};
}

errors::Result<void> Provider::rename(const fs::path&, std::string_view) const { return not_implemented("rename"); }

errors::Result<void> Provider::delete_session(const fs::path&) const { return not_implemented("delete"); }

}  // namespace sessions::claude
