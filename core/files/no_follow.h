// Whole-file reads and writes that never go through a link at the final component: a link there is
// refused with ELOOP.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace files {

// The file's bytes; none when it does not exist.
std::expected<std::optional<std::string>, std::error_code> read_no_follow(const std::filesystem::path& path);
// Creates (or empties) the file and writes every byte.
std::error_code write_no_follow(const std::filesystem::path& path, std::string_view bytes);

}  // namespace files
