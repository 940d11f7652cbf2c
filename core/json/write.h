// Direct writing of compact JSON text: strings escaped as the program's JSON writer does (only the
// quotation mark, the backslash and control characters), everything else as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace json_write {

bool is_utf8(std::string_view s);
// The text quoted and escaped; false (and nothing written) when it is not valid UTF-8.
bool append_string(std::string& out, std::string_view s);
// The text quoted and escaped, invalid UTF-8 sequences replaced by U+FFFD.
void append_string_lossy(std::string& out, std::string_view s);
// A path as a JSON string; fails with "path contains invalid UTF-8 characters".
std::expected<void, std::string> append_path(std::string& out, const std::filesystem::path& p);
// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
// The path's text with invalid UTF-8 sequences replaced by U+FFFD.
std::string path_lossy(const std::filesystem::path& p);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
inline void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }
// Appends "key": (the key written as a JSON string).
bool append_key(std::string& out, std::string_view key);
// Appends a double in its shortest round-trip form ("4.5", "21.0", "1e-7"); null when not finite.
void append_f64(std::string& out, double value);

}  // namespace json_write
