// Transcript snapshots: a prefix of a growing rollout named by a revision ("v1-<size>-<mtime ns>-
// <head hash>"), described in one pass as sections (setup, then one per turn), counters, token usage
// and the lines that had to be left out. A revision stays valid while the file only grows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/sessions/codex/provider.h"
#include "core/sessions/types.h"

namespace sessions::codex {

inline constexpr std::size_t kMaxListedOmissions = 100;

struct Snapshot {
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
  std::uint64_t head_hash = 0;
};

std::string revision_text(const Snapshot& s);
// None unless the text is exactly "v1-<decimal u64>-<decimal u128>-<hex u64>".
std::optional<Snapshot> parse_revision(std::string_view revision);

// The manifest of a fresh snapshot (no revision) or of the snapshot the revision names.
errors::Result<SessionManifest> snapshot_manifest(const Provider& provider, const std::filesystem::path& path,
                                                  std::optional<std::string_view> revision);

}  // namespace sessions::codex
