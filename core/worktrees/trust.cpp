/*
 * Finds or creates one folder's entry in a JSON user file and sets its trust flag there. The
 * folder's path is first brought to a key, then compared with the existing keys in a looser form,
 * so an entry spelled differently is reused. The text passes its checks in a fixed order (UTF-8,
 * nesting depth, parsing, shape), and a failure in any of them returns before the writer is
 * reached. The change is made through references into the parsed document, which is then
 * serialised as a whole.
 */
#include "core/worktrees/trust.h"

#include <nlohmann/json.hpp>

#include "core/files/whole_file.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace trust {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kProjects = "projects";
constexpr std::string_view kTrusted = "hasTrustDialogAccepted";
constexpr int kMaxDepth = 128;

// Whether objects and arrays nest deeper than kMaxDepth (brackets inside strings do not count). A
// deeper document is refused before it is parsed: the writer recurses once per level.
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash shields exactly one character, so an escaped quote does not end the string and
      // a bracket after it stays uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // The bracket counts before the comparison: 128 levels pass, the 129th answers true.
      if (++depth > kMaxDepth) return true;
    } else if (c == '}' || c == ']') {
      // Unmatched closers can take the depth below zero; such text is not valid JSON and fails in
      // the parser later.
      --depth;
    }
  }
  return false;
}

errors::CoreError shape_error(const fs::path& file, std::string_view cause) {
  return errors::io_error_msg(file.string(), cause);
}

}  // namespace

std::string drive_prefix(std::string_view text) {
  std::string key(text);
  for (char& c : key)
    if (c == '\\') c = '/';
  const size_t end = key.find_last_not_of('/');
  if (end == std::string::npos) {
    // Only slashes (or nothing): the root stays a root.
    return key.empty() ? key : std::string("/");
  }
  // Entered when slashes were cut off: "D:/" shrinks to "D:" and gets its slash back, while a bare
  // "D:" skips this and stays as it is.
  if (end + 1 < key.size()) {
    key.resize(end + 1);
    if (key.back() == ':') key.push_back('/');
  }
  return key;
}

std::string project_key(std::string_view text) { return text::to_lower(drive_prefix(text)); }

std::string folder_key(const fs::path& folder) {
  std::string key = drive_prefix(text::utf8_lossy(folder.native()));
  if (key.size() >= 2 && key[0] >= 'a' && key[0] <= 'z' && key[1] == ':') key[0] = static_cast<char>(key[0] - 'a' + 'A');
  return key;
}

errors::Result<void> mark_workspace_trusted(const fs::path& claude_json, const fs::path& folder) {
  const std::string key = folder_key(folder);

  auto text = files::read_whole(claude_json);
  if (!text) {
    // A missing file is the one read error that is not reported; it starts an empty document,
    // where operator[] creates the nested objects on the way down.
    if (text.error() == std::errc::no_such_file_or_directory) {
      json doc = json::object();
      doc[std::string(kProjects)][key][std::string(kTrusted)] = true;
      return write_claude_json(claude_json, doc);
    }
    return errors::fail(errors::io_error("leyendo " + claude_json.string(), text.error()));
  }
  if (!text::valid_utf8(*text))
    return errors::fail(errors::io_error_msg("leyendo " + claude_json.string(), "stream did not contain valid UTF-8"));

  if (nests_too_deep(*text))
    return errors::fail(errors::io_error_msg("parseando " + claude_json.string(),
                                             "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels"));
  json doc;
  try {
    doc = json::parse(*text);
  } catch (const json::exception& e) {
    return errors::fail(errors::io_error_msg("parseando " + claude_json.string(), e.what()));
  }
  if (!doc.is_object()) return errors::fail(shape_error(claude_json, "el JSON raiz no es un objeto"));

  // A null value counts as contained, so it is not replaced here and fails the object check below.
  if (!doc.contains(kProjects)) doc[std::string(kProjects)] = json::object();
  json& projects = doc[std::string(kProjects)];
  if (!projects.is_object()) return errors::fail(shape_error(claude_json, "`projects` no es un objeto"));

  // Reuse an entry the agent filed in another letter case, with backslashes or a trailing slash
  // (the keys are sorted, so the first such entry is the same one every time).
  const std::string wanted = project_key(key);
  std::string entry_key = key;
  for (const auto& [k, v] : projects.items()) {
    if (project_key(k) == wanted) {
      entry_key = k;
      break;
    }
  }
  if (!projects.contains(entry_key)) projects[entry_key] = json::object();
  json& project = projects[entry_key];
  if (!project.is_object()) return errors::fail(shape_error(claude_json, "la entrada del proyecto no es un objeto"));

  const auto flag = project.find(std::string(kTrusted));
  // A string "true" is not a boolean, so it does not count as trusted and is overwritten.
  if (flag != project.end() && flag->is_boolean() && flag->get<bool>()) return {};
  project[std::string(kTrusted)] = true;
  return write_claude_json(claude_json, doc);
}

errors::Result<void> write_claude_json(const fs::path& path, const json& document) {
  std::string bytes;
  try {
    // dump throws when a string is not valid UTF-8, hence the handler around it.
    bytes = document.dump(2);
  } catch (const json::exception& e) {
    return errors::fail(errors::io_error_msg("serializando " + path.string(), e.what()));
  }
  if (auto w = files::write_atomic(path, bytes, {.backup = true, .new_file_mode = 0600}); !w)
    return errors::fail(w.error().to_error());
  return {};
}

}  // namespace trust
