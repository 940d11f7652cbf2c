// The Claude Code provider: transcripts in project folders under the projects root, listed through
// a shallow scan (with the process-wide summary cache when one is installed), read whole as
// rendered text, renamed by an appended title record and deleted.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/sessions/provider.h"

namespace sessions::summary_cache {
// A declaration is enough here, because this header holds the cache by shared pointer and never
// looks inside it.
class SummaryCache;
}

namespace sessions::claude {

// Carries the settings the Claude functions need and no session data. The methods are const and
// leave both fields as the constructor set them, so what a call finds depends on these settings,
// the environment and the files on disk.
class Provider final : public SessionProvider {
 public:
  // Both arguments may be left out: the root is then looked up at each use, and there is no cache.
  // Being explicit, the constructor keeps a bare path from turning into a provider unnoticed.
  explicit Provider(std::optional<std::filesystem::path> root_override = std::nullopt,
                    std::shared_ptr<summary_cache::SummaryCache> cache = nullptr)
      : root_override_(std::move(root_override)), cache_(std::move(cache)) {}
  const std::optional<std::filesystem::path>& root_override() const { return root_override_; }
  // A borrowed pointer, null when no cache was given. The caller must not delete it or keep it
  // beyond the provider, unless it shares ownership of the cache in another way.
  summary_cache::SummaryCache* cache() const { return cache_.get(); }

  std::string tool_name() const override { return "claude"; }
  // None when there is no override, no variable and no user home.
  std::optional<std::filesystem::path> sessions_root() const override;
  errors::Result<std::vector<ListedSession>> list_all(const std::vector<PathRemap>& remaps) const override;
  errors::Result<std::vector<SessionSummary>> list_for_folder(const std::filesystem::path& folder,
                                                              const std::vector<PathRemap>& remaps) const override;
  errors::Result<FolderSessionStats> folder_stats(const std::filesystem::path& folder,
                                                  const std::vector<PathRemap>& remaps) const override;
  // Gives successful results throughout, unlike folder_stats, which can report an error.
  std::vector<errors::Result<FolderSessionStats>> folder_stats_each(
      const std::vector<std::filesystem::path>& folders, const std::vector<PathRemap>& remaps) const override;
  errors::Result<SessionTranscript> read_session(const std::filesystem::path& path) const override;
  // Not supported for this tool, as is transcript_page: both return an error for any input.
  errors::Result<SessionManifest> transcript_manifest(const std::filesystem::path& path) const override;
  errors::Result<TranscriptPage> transcript_page(const std::filesystem::path& path, std::string_view revision,
                                                 std::string_view section,
                                                 std::optional<std::uint64_t> cursor) const override;
  errors::Result<std::filesystem::path> validate_session_path(const std::filesystem::path& path) const override;
  std::vector<std::string> resume_args(std::string_view session_id) const override;
  errors::Result<void> rename(const std::filesystem::path& path, std::string_view title) const override;
  errors::Result<void> delete_session(const std::filesystem::path& path) const override;

 private:
  // When set, it wins over the environment and the user home.
  std::optional<std::filesystem::path> root_override_;
  // Shared ownership, so the cache lives at least as long as this provider.
  std::shared_ptr<summary_cache::SummaryCache> cache_;
};

}  // namespace sessions::claude
