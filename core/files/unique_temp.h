// Replacing a file through a temporary file of its own: a fresh hidden sibling that no other file
// shares, written, flushed to disk and renamed over the target. The target keeps its old content
// until the rename; the temporary file never outlives a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace files {

enum class TempStep : unsigned char { Write, Rename };

struct TempFailure {
  TempStep step = TempStep::Write;
  std::error_code error;
  std::filesystem::path temp;  // the temporary file's path (empty when it was never created)
};

// Nothing on success; the failing step otherwise. New files get mode 0644.
std::optional<TempFailure> replace_via_unique_temp(const std::filesystem::path& target, std::string_view bytes);

}  // namespace files
