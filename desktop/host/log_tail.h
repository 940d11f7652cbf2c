// The last lines of a text file, read backwards in blocks so a large log is never loaded whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/errors.h"

namespace app {

// The last n lines (n >= 1) joined with line feeds, without a final line feed. A line ends at a line
// feed (a carriage return right before it goes with it); text after the last line feed is a line
// when not empty. Invalid UTF-8 is replaced by U+FFFD. Read failures: io "read log <path>".
errors::Result<std::string> tail_lines(const std::filesystem::path& file, std::size_t n);

}  // namespace app
