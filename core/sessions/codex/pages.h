// Transcript pages: whole lines of one section of a snapshot from a cursor, rendered as text, at
// most 500 lines and about 1 MiB of source each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/sessions/codex/classify.h"
#include "core/sessions/codex/provider.h"
#include "core/sessions/types.h"

namespace sessions::codex {

inline constexpr std::uint64_t kPageLines = 500;
inline constexpr std::uint64_t kPageBytes = 1024 * 1024;

errors::Result<TranscriptPage> transcript_page(const Provider& provider, const std::filesystem::path& path,
                                               std::string_view revision, std::string_view section,
                                               std::optional<std::uint64_t> cursor);

// Appends one record's header and body.
void render_record(std::string& out, std::uint64_t record, std::uint64_t line, RecordClass c, const Node& value,
                   std::string_view raw);

// The newline bytes in [from, to) of the file.
errors::Result<std::uint64_t> count_newlines(const std::filesystem::path& path, std::uint64_t from, std::uint64_t to);

// Compact JSON with object members in ascending byte order of their names; `replaced`, when set, is
// written as the string `replacement`.
void write_compact(const Node& value, std::string& out, const Node* replaced = nullptr,
                   std::string_view replacement = {});

}  // namespace sessions::codex
