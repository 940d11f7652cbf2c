// The Codex provider: rollouts under the Codex home, read only (a delete removes one rollout file).
#pragma once

#include <filesystem>
#include <optional>

#include "core/sessions/provider.h"

namespace sessions::codex {

// Holds nothing but the optional home, fixed at construction and without a setter, and its methods
// are const, so one instance keeps no results between calls. Every listing therefore scans the
// rollouts again.
class Provider final : public SessionProvider {
 public:
  // Without an explicit home the home is resolved from the environment at every use.
  explicit Provider(std::optional<std::filesystem::path> explicit_home = std::nullopt)
      : explicit_home_(std::move(explicit_home)) {}
  // Empty when the home comes from the environment. The reference points into the provider and
  // must not outlive it.
  const std::optional<std::filesystem::path>& explicit_home() const { return explicit_home_; }

  // The same text is written into the tool field of each summary by summarize_rollout; change both
  // together.
  std::string tool_name() const override { return "codex"; }
  std::optional<std::filesystem::path> sessions_root() const override;
  errors::Result<std::vector<ListedSession>> list_all(const std::vector<PathRemap>& remaps) const override;
  // Rows come newest first. The folder is compared with each session's working directory after
  // remapping, so pass the current location, not the recorded one.
  errors::Result<std::vector<SessionSummary>> list_for_folder(const std::filesystem::path& folder,
                                                              const std::vector<PathRemap>& remaps) const override;
  // Derived from the same rows as list_for_folder, so it costs a full scan as well.
  errors::Result<FolderSessionStats> folder_stats(const std::filesystem::path& folder,
                                                  const std::vector<PathRemap>& remaps) const override;
  errors::Result<SessionTranscript> read_session(const std::filesystem::path& path) const override;
  errors::Result<SessionManifest> transcript_manifest(const std::filesystem::path& path) const override;
  errors::Result<TranscriptPage> transcript_page(const std::filesystem::path& path, std::string_view revision,
                                                 std::string_view section,
                                                 std::optional<std::uint64_t> cursor) const override;
  errors::Result<std::filesystem::path> validate_session_path(const std::filesystem::path& path) const override;
  // Yields two separate arguments: the id abc gives resume and abc.
  std::vector<std::string> resume_args(std::string_view session_id) const override;
  errors::Result<void> rename(const std::filesystem::path& path, std::string_view title) const override;
  errors::Result<void> delete_session(const std::filesystem::path& path) const override;

 private:
  std::optional<std::filesystem::path> explicit_home_;
};

}  // namespace sessions::codex
