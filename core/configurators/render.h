// Placeholders {{name}} in configurator texts, replaced from a map of names to values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace configurators::render {

using Values = std::map<std::string, std::string, std::less<>>;

// The rendered text, or every name without a value (each once, in order of first use).
struct Rendered {
  std::variant<std::string, std::vector<std::string>> value;
  bool ok() const { return value.index() == 0; }
  const std::string& text() const { return std::get<0>(value); }
  const std::vector<std::string>& unresolved() const { return std::get<1>(value); }
};

Rendered render_template(std::string_view text, const Values& values);

// The names the text's placeholders use, each once, in order of first use.
std::vector<std::string> placeholder_names(std::string_view text);

// Whether a destination path names a JSON file (".json", any case).
bool is_json_destination(std::string_view dest);
// Each value replaced by its JSON string form without the enclosing quotation marks.
Values json_escaped(const Values& values);

}  // namespace configurators::render
