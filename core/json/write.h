// Direct JSON text writing: compact, keys in the order the caller writes them.
#pragma once

#include <string>
#include <string_view>

namespace json_write {

// Appends s as a JSON string: '"' and '\' escaped, \b \t \n \f \r, other control characters as
// \u00xx, everything else as it is. Answers false (and appends nothing) when s is not valid UTF-8.
bool append_string(std::string& out, std::string_view s);
// Appends "key": (the key written as a JSON string).
bool append_key(std::string& out, std::string_view key);
// Appends a double in its shortest round-trip form ("4.5", "21.0", "1e-7"); null when not finite.
void append_f64(std::string& out, double value);

}  // namespace json_write
