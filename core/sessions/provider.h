// One interface over the session logs of the coding agents, one implementation per agent, chosen
// by the tool text ("codex" or "claude") that every session command carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/sessions/paths.h"
#include "core/sessions/types.h"

namespace sessions {

// Session file paths passed to operations 6-8, 11 and 12 are the ones validate_session_path
// answered, never the text the window sent. A provider is used by one thread at a time and keeps
// no file open between operations.
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;

  virtual std::string tool_name() const = 0;
  virtual std::optional<std::filesystem::path> sessions_root() const = 0;
  virtual errors::Result<std::vector<ListedSession>> list_all(const std::vector<PathRemap>& remaps) const = 0;
  virtual errors::Result<std::vector<SessionSummary>> list_for_folder(const std::filesystem::path& folder,
                                                                      const std::vector<PathRemap>& remaps) const = 0;
  virtual errors::Result<FolderSessionStats> folder_stats(const std::filesystem::path& folder,
                                                          const std::vector<PathRemap>& remaps) const = 0;
  // folder_stats of each folder, in order; a provider may read its root once for all of them.
  virtual std::vector<errors::Result<FolderSessionStats>> folder_stats_each(
      const std::vector<std::filesystem::path>& folders, const std::vector<PathRemap>& remaps) const;
  virtual errors::Result<SessionTranscript> read_session(const std::filesystem::path& path) const = 0;
  virtual errors::Result<SessionManifest> transcript_manifest(const std::filesystem::path& path) const = 0;
  virtual errors::Result<TranscriptPage> transcript_page(const std::filesystem::path& path, std::string_view revision,
                                                         std::string_view section,
                                                         std::optional<std::uint64_t> cursor) const = 0;
  virtual errors::Result<std::filesystem::path> validate_session_path(const std::filesystem::path& path) const = 0;
  virtual std::vector<std::string> resume_args(std::string_view session_id) const = 0;
  virtual errors::Result<void> rename(const std::filesystem::path& path, std::string_view title) const = 0;
  virtual errors::Result<void> delete_session(const std::filesystem::path& path) const = 0;
};

// A new provider for exactly "codex" or "claude" (bytes compared, no trimming); none otherwise.
std::unique_ptr<SessionProvider> provider_for_tool(std::string_view tool);

// The answer of the session commands to a tool text that names no provider.
errors::CoreError unsupported_tool(std::string_view tool);
// The refusal of an operation that the tool's provider does not offer.
errors::CoreError unsupported_op(std::string_view tool, std::string_view operation);

// The newest activity and the count of a folder's sessions.
FolderSessionStats stats_of(const std::vector<SessionSummary>& summaries);

}  // namespace sessions
