/*
 * Turns a tool text into a provider, builds the two refusal errors for unknown tools and
 * operations, and holds the shared folder statistics. The default folder_stats_each runs the
 * virtual folder_stats once per folder.
 */
#include "core/sessions/provider.h"

#include <algorithm>

#include <tbb/parallel_for.h>

#include "core/sessions/claude/provider.h"
#include "core/sessions/codex/provider.h"
#include "core/sessions/summary_cache.h"

namespace sessions {

std::unique_ptr<SessionProvider> provider_for_tool(std::string_view tool) {
  if (tool == "codex") return std::make_unique<codex::Provider>();
  // The installed cache is looked up at each call, so it is null when none has been installed yet.
  if (tool == "claude") return std::make_unique<claude::Provider>(std::nullopt, summary_cache::installed());
  return nullptr;
}

errors::CoreError unsupported_tool(std::string_view tool) {
  return errors::UnsupportedSessionTool{.tool = std::string(tool)};
}

errors::CoreError unsupported_op(std::string_view tool, std::string_view operation) {
  return errors::UnsupportedSessionOp{.tool = std::string(tool), .operation = std::string(operation)};
}

std::vector<errors::Result<FolderSessionStats>> SessionProvider::folder_stats_each(
    const std::vector<std::filesystem::path>& folders, const std::vector<PathRemap>& remaps) const {
  std::vector<errors::Result<FolderSessionStats>> out(folders.size());
  // The vector has its full size beforehand, so each task writes only its own slot and the results
  // keep the order of the folders.
  tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t i) { out[i] = folder_stats(folders[i], remaps); });
  return out;
}

FolderSessionStats stats_of(const std::vector<SessionSummary>& summaries) {
  FolderSessionStats stats{.count = summaries.size()};
  for (const SessionSummary& s : summaries)
    stats.last_activity = std::max(stats.last_activity.value_or(s.last_activity), s.last_activity);
  return stats;
}

}  // namespace sessions
