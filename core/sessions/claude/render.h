// A whole Claude Code transcript as one text in a light Markdown form: headings for the speakers,
// fenced blocks for tool input and results, slash commands and their output as shell lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json/strict.h"
#include "core/sessions/claude/provider.h"
#include "core/sessions/types.h"

namespace sessions::claude {

// Lines that are not valid UTF-8 or not a transcript record are logged and skipped; only a file
// that cannot be opened or read fails (io "leyendo sesion <path>").
errors::Result<SessionTranscript> read_session(const Provider& provider, const std::filesystem::path& path);

// The blocks of a user or assistant message's content, each followed by an empty line.
std::string render_content(const json_strict::Node& content);

// Each non-empty line prefixed with two blanks; empty lines stay empty.
std::vector<std::string> indent_lines(std::string_view text);

}  // namespace sessions::claude
