// The Claude Code provider: its projects root, refusals and resume arguments. Listing, reading,
// checking, renaming and deleting are not built yet and answer internal "not implemented".
#pragma once

#include "core/sessions/provider.h"

namespace sessions::claude {

class Provider final : public SessionProvider {
 public:
  std::string tool_name() const override { return "claude"; }
  std::optional<std::filesystem::path> sessions_root() const override;
  errors::Result<std::vector<ListedSession>> list_all(const std::vector<PathRemap>& remaps) const override;
  errors::Result<std::vector<SessionSummary>> list_for_folder(const std::filesystem::path& folder,
                                                              const std::vector<PathRemap>& remaps) const override;
  errors::Result<FolderSessionStats> folder_stats(const std::filesystem::path& folder,
                                                  const std::vector<PathRemap>& remaps) const override;
  errors::Result<SessionTranscript> read_session(const std::filesystem::path& path) const override;
  errors::Result<SessionManifest> transcript_manifest(const std::filesystem::path& path) const override;
  errors::Result<TranscriptPage> transcript_page(const std::filesystem::path& path, std::string_view revision,
                                                 std::string_view section,
                                                 std::optional<std::uint64_t> cursor) const override;
  errors::Result<std::filesystem::path> validate_session_path(const std::filesystem::path& path) const override;
  std::vector<std::string> resume_args(std::string_view session_id) const override;
  errors::Result<void> rename(const std::filesystem::path& path, std::string_view title) const override;
  errors::Result<void> delete_session(const std::filesystem::path& path) const override;
};

}  // namespace sessions::claude
