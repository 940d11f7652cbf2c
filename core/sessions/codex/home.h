// The Codex home, its rollout files (sessions/YYYY/MM/DD/rollout-*.jsonl), the titles index
// session_index.jsonl and the check of a session path sent back by the window. Nothing here writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/sessions/codex/provider.h"

namespace sessions::codex {

// The explicit home; else KORVANE_CODEX_HOME when absolute; else the user home joined with ".codex".
std::optional<std::filesystem::path> home(const Provider& provider);

// Every rollout file, ascending in path component order; empty when the home cannot be read.
std::vector<std::filesystem::path> rollout_files(const Provider& provider);

// Lower-cased trimmed session id -> trimmed thread name; the last line for an id wins.
using TitlesMap = std::unordered_map<std::string, std::string>;
TitlesMap load_titles(const Provider& provider);

// The canonical path of a rollout inside the home, or invalid_session_path with the path as given.
errors::Result<std::filesystem::path> validate_session_path(const Provider& provider, const std::filesystem::path& path);

// invalid_session_path of the Codex provider.
errors::CoreError invalid_path(const std::filesystem::path& path, std::string cause);
// io with the context "<what> <path>" and the system's text for `err`.
errors::CoreError io_at(std::string_view what, const std::filesystem::path& path, int err);

// The 36-character id at the end of a rollout's file name; none when the name holds none.
std::optional<std::string> session_id_from_file_name(const std::filesystem::path& path);

}  // namespace sessions::codex
