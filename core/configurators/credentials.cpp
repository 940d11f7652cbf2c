/*
 * Matches a list of wanted credentials against a JSON, YAML or XML file, or against typed values.
 * The file's extension picks a reader, which takes text already checked as UTF-8 and returns the
 * wanted string keys as a flat map or a Rejection with a position where one is known. The map is
 * then matched to the specs, while file credentials are looked up on disk beside the credentials
 * file. Inspecting reports presence for each spec; resolving fails unless all are found. The JSON
 * and YAML readers pass root keys through RootMap, so both treat repeated and unasked keys alike.
 */
#include "core/configurators/credentials.h"

#include "core/files/bounded_read.h"
#include "core/json/strict.h"
#include "core/logging.h"
#include "core/state/yaml_doc.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace fs = std::filesystem;

namespace configurators::credentials {

using errors::CredentialsFileReason;

namespace {

constexpr std::string_view kTarget = "korvane_core::configurators::credentials";
constexpr std::size_t kMaxDepth = 128;
// Nodes a YAML file may reach through aliases beyond its own; past it the file is refused.
constexpr std::size_t kMaxAliasExpansion = 100000;

Rejection bare(CredentialsFileReason reason) { return Rejection{.reason = reason}; }

Rejection at_line(CredentialsFileReason reason, std::uint64_t line, std::uint64_t column,
                  std::optional<std::string> key = std::nullopt) {
  return Rejection{.reason = reason, .line = line, .column = column, .key = std::move(key)};
}

// ---- JSON ----

Rejection json_at(const json_strict::Node& n, CredentialsFileReason reason, std::optional<std::string> key) {
  return at_line(reason, n.line, n.column, std::move(key));
}

// ---- YAML ----

namespace yd = state::yaml_doc;

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

// Whether a scalar resolves to a string by the core schema: an explicit string tag, a quoted or
// block scalar, or a plain one that is no null, boolean or number.
bool yaml_text(const yd::Node& n) {
  // An explicit tag outranks the way the scalar is written: !!str 5 is text, while !!int "5" is
  // not. Style decides only when none of these tags is present, so a quoted "5" is text and a
  // plain 5 goes to classify_plain.
  if (!n.is_scalar()) return false;
  if (n.tag == kTagStr) return true;
  if (n.tag == yd::kTagNull || n.tag == yd::kTagBool || n.tag == yd::kTagInt || n.tag == kTagFloat) return false;
  if (n.style != yd::Style::Plain) return true;
  return yd::classify_plain(n.value) == yd::PlainForm::Text;
}

Rejection yaml_at(const yd::Node& n, CredentialsFileReason reason, std::optional<std::string> key = std::nullopt) {
  return at_line(reason, n.mark.line, n.mark.column, std::move(key));
}

// Walks a skipped value whole, aliases followed, within the nesting and expansion bounds.
class YamlSkipper {
 public:
  explicit YamlSkipper(std::size_t own_nodes) : budget_(own_nodes + kMaxAliasExpansion) {}
  std::optional<Rejection> skip(const yd::Node& n, std::size_t depth) {
    // One budget covers all skip calls of a document, and a node reached through several aliases
    // is charged on each visit. Nested aliases can multiply a small file into a huge walk; with 50
    // nodes of its own, a file gets 100050 visits and the next one is refused.
    if (budget_-- == 0) return yaml_at(n, CredentialsFileReason::Syntax);
    if (n.kind != yd::Kind::Sequence && n.kind != yd::Kind::Mapping) return std::nullopt;
    // Root keys and values start at depth 1, so a sequence or mapping at depth 127 passes and one
    // at 128 is refused, even when empty. Scalars have returned already. The bound also ends the
    // recursion if an alias leads back to its own ancestor.
    if (depth + 1 > kMaxDepth) return yaml_at(n, CredentialsFileReason::Syntax);
    for (const yd::Node* item : n.items)
      if (auto r = skip(*item, depth + 1)) return r;
    return std::nullopt;
  }

 private:
  std::size_t budget_;
};

// ---- matching ----

std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".json" has none, while "a.b.yml" gives
  // "yml". A trailing dot gives an empty extension, which matches no reader.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

errors::CoreError invalid(const fs::path& path, Rejection r) {
  return errors::CredentialsFileInvalid{
      .path = path, .reason = r.reason, .line = r.line, .column = r.column, .key = std::move(r.key)};
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  // Blank input has to leave here, since substr with npos as its start would throw.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Wanted wanted_keys(const std::vector<CredentialSpec>& credentials) {
  Wanted wanted;
  for (const CredentialSpec& c : credentials)
    if (!c.is_file()) wanted.insert(c.key());
  return wanted;
}

}  // namespace

Position position_at(std::string_view text, std::size_t offset) {
  Position p;
  // An offset past the end is clamped, so it reports the position just after the last character.
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

Rejection reject_at(std::string_view text, std::size_t offset, CredentialsFileReason reason,
                    std::optional<std::string> key) {
  const Position p = position_at(text, offset);
  return at_line(reason, p.line, p.column, std::move(key));
}

RootMap::Slot RootMap::enter(std::string_view key) {
  // The key is recorded before the wanted check, so a repeated key is refused even if nobody asked
  // for it.
  if (!seen_.emplace(key).second) return Slot::Repeated;
  return wanted_.contains(key) ? Slot::Wanted : Slot::Ignored;
}

std::optional<std::string> RootMap::named(std::string_view key) const {
  // Only a wanted key is named in a rejection; for others the caller gets the position without the
  // name.
  if (wanted_.contains(key)) return std::string(key);
  return std::nullopt;
}

Read read_json(std::string_view text, const Wanted& wanted) {
  auto root = json_strict::parse(text, kMaxDepth);
  if (!root) return std::unexpected(at_line(CredentialsFileReason::Syntax, root.error().line, root.error().column));
  if (!root->is_object()) return std::unexpected(bare(CredentialsFileReason::NotFlat));
  RootMap map(wanted);
  Flat out;
  for (const auto& [key, value] : root->members) {
    switch (map.enter(key)) {
      case RootMap::Slot::Repeated:
        return std::unexpected(json_at(value, CredentialsFileReason::DuplicateKey, map.named(key)));
      case RootMap::Slot::Wanted:
        // Numbers, booleans and null are refused rather than converted, and the position given is
        // that of the value, not the key.
        if (!value.is_string()) return std::unexpected(json_at(value, CredentialsFileReason::NonStringValue, key));
        out.emplace(key, value.string);
        break;
      case RootMap::Slot::Ignored:
        break;
    }
  }
  return out;
}

Read read_yaml(std::string_view text, const Wanted& wanted) {
  auto doc = yd::parse_located(text);
  if (!doc) {
    const yd::ParseError& e = doc.error();
    // A parse error may carry a line and column, only a byte offset, or neither; the most direct
    // form is used first.
    if (e.mark) return std::unexpected(at_line(CredentialsFileReason::Syntax, e.mark->line, e.mark->column));
    if (e.offset) return std::unexpected(reject_at(text, *e.offset, CredentialsFileReason::Syntax));
    return std::unexpected(bare(CredentialsFileReason::Syntax));
  }
  const yd::Node& root = doc->root();
  // An empty document counts as a syntax error, whereas a root that is a list or a scalar is well
  // formed but not flat.
  if (root.kind == yd::Kind::Empty) return std::unexpected(bare(CredentialsFileReason::Syntax));
  if (root.kind != yd::Kind::Mapping) return std::unexpected(bare(CredentialsFileReason::NotFlat));
  RootMap map(wanted);
  YamlSkipper skipper(doc->node_count());
  Flat out;
  // A mapping's items hold keys and values in turn, so each step takes a pair.
  for (std::size_t i = 0; i + 1 < root.items.size(); i += 2) {
    const yd::Node& key = *root.items[i];
    const yd::Node& value = *root.items[i + 1];
    // A key that is not text, such as a plain 5 or a list, cannot match a wanted name. It skips
    // the duplicate check too, but both halves are still walked to apply the depth and expansion
    // limits.
    if (!yaml_text(key)) {
      if (auto r = skipper.skip(key, 1)) return std::unexpected(*r);
      if (auto r = skipper.skip(value, 1)) return std::unexpected(*r);
      continue;
    }
    switch (map.enter(key.value)) {
      case RootMap::Slot::Repeated:
        return std::unexpected(yaml_at(value, CredentialsFileReason::DuplicateKey, map.named(key.value)));
      case RootMap::Slot::Wanted:
        if (!yaml_text(value)) return std::unexpected(yaml_at(value, CredentialsFileReason::NonStringValue, key.value));
        out.emplace(key.value, value.value);
        break;
      case RootMap::Slot::Ignored:
        // Even an ignored value is walked, so one that breaks the limits fails the whole file.
        if (auto r = skipper.skip(value, 1)) return std::unexpected(*r);
        break;
    }
  }
  return out;
}

errors::Result<std::vector<Matched>> read_credentials_file(const std::vector<CredentialSpec>& credentials,
                                                           const fs::path& path) {
  const Wanted wanted = wanted_keys(credentials);
  Read (*reader)(std::string_view, const Wanted&) = nullptr;
  if (auto ext = extension_of(path); ext && text::valid_utf8(*ext)) {
    const std::string lower = text::ascii_lowered(*ext);
    if (lower == "yaml" || lower == "yml") reader = read_yaml;
    else if (lower == "json") reader = read_json;
    else if (lower == "xml") reader = read_xml;
  }
  // The format is settled before any read, so an unsupported extension is reported even when the
  // file does not exist.
  if (!reader) return errors::fail(invalid(path, bare(CredentialsFileReason::UnsupportedExtension)));

  // Every refused read (missing, a folder, a FIFO or device, too large, no access) is not_found; the
  // log line keeps why.
  auto bytes = files::read_regular_file(path, kMaxFileBytes);
  if (!bytes) {
    logging::info(kTarget, "credentials file not read",
                  {{"path", text::utf8_lossy(path.native())}, {"cause", bytes.error().text()}});
    return errors::fail(invalid(path, bare(CredentialsFileReason::NotFound)));
  }
  std::string_view text = *bytes;
  // The byte order mark goes before any position is computed, so it never shifts a column on the
  // first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (std::size_t i = 0; i < text.size();) {
    // next_code_point moves i forward, so the start is kept to point the rejection at the first
    // byte of the bad sequence.
    const std::size_t at = i;
    if (text::next_code_point(text, i) < 0)
      return errors::fail(invalid(path, reject_at(text, at, CredentialsFileReason::NotUtf8)));
  }
  auto flat = reader(text, wanted);
  if (!flat) return errors::fail(invalid(path, std::move(flat.error())));

  fs::path folder;
  if (!path.empty()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // File credentials are sought beside the credentials file, not in the working directory: from
    // /srv, "conf/a.yml" makes "k.pem" resolve to /srv/conf/k.pem. If the absolute path cannot be
    // formed, the path as given is used.
    folder = (ec ? path : absolute).parent_path();
  }
  std::vector<Matched> out;
  for (const CredentialSpec& c : credentials) {
    // Each entry points into the caller's vector, so that vector must outlive the result and stay
    // unchanged while it is used.
    Matched m{.credential = &c, .state = Missing{}};
    if (const auto* f = std::get_if<FileCredential>(&c.value)) {
      const fs::path file = folder / f->name;
      std::error_code ec;
      // Only the presence of a regular file is checked and its contents are not read; a failed
      // lookup leaves the entry Missing.
      if (fs::is_regular_file(file, ec)) m.state = file;
    } else if (auto node = flat->extract(c.key()); node && !node.mapped().empty()) {
      m.state = std::move(node.mapped());
    }
    out.push_back(std::move(m));
  }
  return out;
}

errors::Result<std::vector<CredentialPresence>> inspect_credentials(const std::vector<CredentialSpec>& credentials,
                                                                    const fs::path& path) {
  auto matched = read_credentials_file(credentials, path);
  if (!matched) return errors::fail(std::move(matched.error()));
  std::vector<CredentialPresence> out;
  // A missing credential is an ordinary result here, with present set to false; only a file that
  // cannot be read or parsed gives an error.
  for (const Matched& m : *matched) out.push_back({.key = m.credential->key(), .present = m.found()});
  return out;
}

errors::Result<ResolvedCredentials> resolve_credentials(const std::vector<CredentialSpec>& credentials,
                                                        const fs::path& path) {
  auto matched = read_credentials_file(credentials, path);
  if (!matched) return errors::fail(std::move(matched.error()));
  ResolvedCredentials out;
  errors::CredentialsIncomplete missing{.path = path, .missing_keys = {}, .missing_files = {}};
  for (Matched& m : *matched) {
    const auto* file = std::get_if<FileCredential>(&m.credential->value);
    // Gaps are collected over the whole list before failing, so one error names all missing keys
    // and files.
    if (!m.found()) {
      if (file) missing.missing_files.push_back(file->name);
      else missing.missing_keys.push_back(m.credential->key());
    } else if (auto* text = std::get_if<std::string>(&m.state)) {
      out.strings.emplace(m.credential->key(), std::move(*text));
    } else {
      out.files.emplace(m.credential->key(), std::get<fs::path>(m.state));
    }
  }
  if (!missing.missing_keys.empty() || !missing.missing_files.empty()) return errors::fail(std::move(missing));
  return out;
}

errors::Result<ResolvedCredentials> resolve_typed_credentials(const std::vector<CredentialSpec>& credentials,
                                                              const std::map<std::string, std::string>& typed,
                                                              bool required) {
  const Wanted wanted = wanted_keys(credentials);
  for (const auto& [key, value] : typed)
    if (!wanted.contains(key)) return errors::fail(errors::CredentialsKeyUnknown{});
  ResolvedCredentials out;
  errors::CredentialsIncomplete missing{.path = {}, .missing_keys = {}, .missing_files = {}};
  for (const CredentialSpec& c : credentials) {
    if (const auto* f = std::get_if<FileCredential>(&c.value)) {
      // Typed input has no way to supply a file, so each file credential is listed as missing;
      // with required set, one of them is enough to fail the call.
      missing.missing_files.push_back(f->name);
      continue;
    }
    const auto it = typed.find(c.key());
    // Typed values lose surrounding whitespace, unlike those from a file, which are kept as read.
    // An absent key and a blank value end up the same: "  ab " is stored as "ab", while "  "
    // counts as missing.
    const std::string_view value = it == typed.end() ? std::string_view() : trimmed(it->second);
    if (value.empty()) missing.missing_keys.push_back(c.key());
    else out.strings.emplace(c.key(), std::string(value));
  }
  // Without required, gaps are dropped silently and the caller receives whatever was filled in,
  // possibly nothing.
  if (required && (!missing.missing_keys.empty() || !missing.missing_files.empty()))
    return errors::fail(std::move(missing));
  return out;
}

}  // namespace configurators::credentials
