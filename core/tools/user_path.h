// The user's PATH as the registry holds it: the PATH text functions, the edits of the user value
// (each one backed up first), and the PATH the registry gives a newly started program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace user_path {

// "HKCU\Environment\Path", the value these edits change, as errors name it.
inline constexpr std::string_view kValueLabel = "HKCU\\Environment\\Path";

// The registry form of a string value: UTF-16LE (odd final byte dropped), U+FFFD for unpaired
// surrogates, trailing NULs removed. `replaced` tells whether anything was replaced.
std::string utf16_bytes_to_string(std::string_view bytes, bool* replaced = nullptr);

// An entry names the folder when it is not empty and both, without trailing '/', are equal byte for
// byte (this platform's paths: letter case and white space count).
bool same_entry(std::string_view entry, std::string_view folder);
// The text with the folder appended after ';' (none when it is there already).
std::optional<std::string> with_entry(std::string_view path_text, std::string_view folder);
// The text without the entries that name the folder (none when no entry does).
std::optional<std::string> without_entry(std::string_view path_text, std::string_view folder);

// %NAME% references replaced by the variables' values; unknown names stay as written.
std::string expand_references(std::string_view text);

// The PATH a new program would get, in this platform's ':' form: the system part (the machine's
// value, else this process's PATH) then the user part, each without its leading and trailing
// separators, references expanded. This process's PATH when the store holds neither value.
std::string registry_path();

// The edits of the user value; true when it changed. Before a write, the previous value and its type
// go to a new backup file in the data folder; a value that did not decode cleanly is not rewritten.
errors::Result<bool> add_to_user_path(std::string_view folder);
errors::Result<bool> replace_in_user_path(std::string_view old_folder, std::string_view new_folder);
errors::Result<bool> remove_from_user_path(std::string_view folder);

// Running programs read the environment afresh on this platform: nothing to announce.
void broadcast_environment_change();

}  // namespace user_path
