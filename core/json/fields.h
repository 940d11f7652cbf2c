// Small pieces for record readers: a field that stores its value through a reader, and paths read
// as strings.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/strict.h"

namespace json_strict {

template <class T, class Read>
Field field(std::string_view key, bool required, T& out, Read read) {
  return {key, required, [&out, read](const Node& n) -> Decoded<void> {
            auto v = read(n);
            if (!v) return std::unexpected(std::move(v.error()));
            out = std::move(*v);
            return {};
          }};
}

inline Decoded<std::filesystem::path> read_path(const Node& n) {
  auto s = read_string(n);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::filesystem::path(std::move(*s));
}

// An object of texts, keys in ascending byte order; a key given twice keeps its later value.
inline Decoded<std::map<std::string, std::string>> read_text_map(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : n.members) {
    auto s = read_string(value);
    if (!s) return std::unexpected(std::move(s.error()));
    out[key] = std::move(*s);
  }
  return out;
}

}  // namespace json_strict
