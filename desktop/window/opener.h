// What the opener accepts: existing files and folders that are not programs, and addresses of a
// few schemes. The launching itself belongs to the window (GIO).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace window::opener {

// An existing folder, or an existing file that is neither executable nor a ".desktop" launcher.
// A path given with backslashes only, that does not exist as given, is read with slashes.
std::expected<std::filesystem::path, std::string> checked_path(std::string_view given);
// An existing file or folder to show in the file manager.
std::expected<std::filesystem::path, std::string> checked_item(std::string_view given);
// http, https, mailto and tel addresses only.
std::expected<void, std::string> check_url(std::string_view url);

}  // namespace window::opener
