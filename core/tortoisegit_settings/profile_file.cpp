/*
 * Turns settings profiles into JSON text and back, and supplies the content and names of backups.
 * Reading runs through a bounded read, the size and UTF-8 checks, the JSON parser, the version
 * gate, the record decoders and validate_profile, and the first failing step decides the error.
 * The gate has to run before the decoders, which refuse fields they do not know. Writing builds
 * the complete text in memory before write_atomic gets it. Storing a backup is left to the caller,
 * who combines backup_preferences, backup_file_name and write_profile.
 */
#include "core/tortoisegit_settings/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/files/fd.h"
#include "core/files/whole_file.h"
#include "core/json/fields.h"
#include "core/json/strict.h"
#include "core/json/write.h"

namespace tortoisegit_settings {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;

// The deepest nesting of the format: profile, settings list, preference, value.
constexpr std::size_t kProfileDepth = 4;
// The order must match SettingValue::Kind: append_value indexes this list by kind, and
// read_setting_value takes position 0 as dword and 1 as qword.
constexpr std::string_view kKinds[] = {"dword", "qword", "string"};

errors::CoreError invalid(const js::Error& e) { return errors::TortoiseGitSettingsInvalid{.cause = e.with_position()}; }

// A value object, tag and content side by side ({"type": ..., "value": ...} or [type, value]).
js::Decoded<SettingValue> read_setting_value(const js::Node& n) {
  const js::Node* type = nullptr;
  const js::Node* content = nullptr;
  const std::string_view keys[] = {"type", "value"};
  // In the array form position decides: the type comes first, the content second, and any other
  // length is an error.
  if (n.is_array()) {
    if (n.items.empty()) return std::unexpected(js::invalid_length(n, 0, "tuple struct SettingValue with 2 elements"));
    type = &n.items[0];
    if (n.items.size() > 1) content = &n.items[1];
    if (n.items.size() > 2) return std::unexpected(js::invalid_length(n, n.items.size(), "fewer elements in array"));
    if (!content) return std::unexpected(js::invalid_length(n, 1, "tuple struct SettingValue with 2 elements"));
  } else if (n.is_object()) {
    for (const auto& [key, value] : n.members) {
      // slot points at the local pointer this key fills, so one that is already set means the key
      // came twice. Repeats are refused even when both values are equal.
      const js::Node** slot = key == "type" ? &type : key == "value" ? &content : nullptr;
      if (!slot) return std::unexpected(js::unknown_field(value, key, keys));
      if (*slot) return std::unexpected(js::duplicate_field(value, key));
      *slot = &value;
    }
    if (!type) return std::unexpected(js::missing_field(n, "type"));
  } else {
    return std::unexpected(js::invalid_type(n, "adjacently tagged enum SettingValue"));
  }
  if (!type->is_string()) return std::unexpected(js::invalid_type(*type, "variant identifier"));
  auto kind = js::read_unit_enum(*type, kKinds);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Checked only after the kind is known, so an object with an unknown type and no value is
  // reported for its type.
  if (!content) return std::unexpected(js::missing_field(n, "value"));
  // A dword is read as a JSON number that fits 32 bits. The other two kinds are both read as JSON
  // strings and differ only in the tag they receive.
  if (*kind == 0) {
    auto v = js::read_u32(*content);
    if (!v) return std::unexpected(std::move(v.error()));
    return SettingValue::of_dword(*v);
  }
  auto s = js::read_string(*content);
  if (!s) return std::unexpected(std::move(s.error()));
  return *kind == 1 ? SettingValue::of_qword(std::move(*s)) : SettingValue::of_string(std::move(*s));
}

js::Decoded<Preference> read_preference(const js::Node& n) {
  Preference p;
  // The table ties each key to a member of p, which read_record fills. The value may be null,
  // matching what serialize_profile writes for a preference without one.
  const js::Field fields[] = {
      js::field("id", true, p.id, js::read_string),
      js::field("value", true, p.value,
                [](const js::Node& v) { return js::read_optional<SettingValue>(v, read_setting_value); }),
  };
  if (auto r = js::read_record(n, "struct Preference", fields, {.allow_array_form = true, .deny_unknown = true}); !r)
    return std::unexpected(std::move(r.error()));
  return p;
}

js::Decoded<SettingsProfile> read_profile(const js::Node& n) {
  SettingsProfile out;
  // Decoding nests from here: each list item goes to read_preference, which hands its value to
  // read_setting_value. An error from the innermost reader comes back out with its position.
  const js::Field fields[] = {
      js::field("schema_version", true, out.schema_version, js::read_u32),
      js::field("settings", true, out.settings,
                [](const js::Node& v) { return js::read_array<Preference>(v, read_preference); }),
  };
  if (auto r = js::read_record(n, "struct SettingsProfile", fields, {.allow_array_form = true, .deny_unknown = true});
      !r)
    return std::unexpected(std::move(r.error()));
  return out;
}

// A newer file names its version even when the rest would not read.
std::optional<std::uint32_t> newer_version(const js::Node& doc) {
  if (!doc.is_object()) return std::nullopt;
  const js::Node* version = nullptr;
  for (const auto& [key, value] : doc.members)
    if (key == "schema_version") version = &value;  // the last one, as a generic reader keeps it
  // Any unsigned number other than kSchemaVersion counts, lower ones too. A version that is absent
  // or of another type gives none here and is left for read_profile to judge.
  if (!version || version->type != js::Node::Type::UInt || version->uint_value == kSchemaVersion) return std::nullopt;
  // Clamped because a plain cast would wrap: 4294967296 would be reported as version 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(version->uint_value, UINT32_MAX));
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

bool append_value(std::string& out, const SettingValue& v) {
  out += "{\n";
  // The levels are fixed because a value sits at one depth in the layout: its keys at eight
  // spaces, its closing brace at six.
  indent(out, 4);
  out += "\"type\": \"";
  out += kKinds[static_cast<int>(v.kind)];
  out += "\",\n";
  indent(out, 4);
  out += "\"value\": ";
  bool ok = true;
  // Only the text branch can fail. The object is still closed afterwards, so the result is the
  // sole sign of a bad string.
  if (v.kind == SettingValue::Kind::Dword) json_write::append_u64(out, v.dword);
  else ok = json_write::append_string(out, v.text);
  out += "\n";
  indent(out, 3);
  out += "}";
  return ok;
}

}  // namespace

errors::Result<SettingsProfile> parse_profile_text(std::string_view text) {
  auto doc = js::parse(text, kProfileDepth);
  if (!doc) return errors::fail(invalid(doc.error()));
  if (auto v = newer_version(*doc)) return errors::fail(errors::TortoiseGitSettingsIncompatible{.version = *v});
  auto profile = read_profile(*doc);
  if (!profile) return errors::fail(invalid(profile.error()));
  // This error is passed on as it is, while parser and decoder errors are wrapped by invalid,
  // which adds the position.
  if (auto valid = validate_profile(*profile); !valid) return errors::fail(std::move(valid.error()));
  return std::move(*profile);
}

errors::Result<SettingsProfile> read_profile_file(const fs::path& path) {
  // Non-blocking open and a regular-file check: a FIFO or a device never holds up the caller.
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const std::string context = "read " + path.string();
  if (!fd) return errors::fail(errors::io_error_errno(context, errno));
  struct stat st{};
  // Checking the open descriptor rather than the path ensures that the file examined is the one
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return errors::fail(errors::io_error_errno(context, errno));
  if (!S_ISREG(st.st_mode)) return errors::fail(errors::io_error_errno(context, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // One byte beyond the limit tells a full file from an oversized one: 1048576 bytes pass, and a
  // 1048577th is enough to refuse without reading on.
  std::string text(kMaxProfileBytes + 1, '\0');
  std::size_t got = 0;
  // read may return less than asked, so the loop goes on until end of file or a full buffer. An
  // interrupted call is repeated.
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::fail(errors::io_error_errno("read settings profile", errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero filling, which would otherwise reach the parser as NUL characters.
  text.resize(got);
  // An oversized file is reported as such, even when the cut falls inside a character.
  if (got > kMaxProfileBytes) return errors::fail(errors::TortoiseGitSettingsInvalid{.cause = "file exceeds 1 MiB"});
  if (!json_write::is_utf8(text))
    return errors::fail(errors::io_error_msg("read settings profile", "stream did not contain valid UTF-8"));
  return parse_profile_text(text);
}

bool serialize_profile(const SettingsProfile& profile, std::string& out) {
  // Text is appended to out, which is not cleared first. On failure out still holds the whole
  // layout, so callers must drop it when the result is false.
  bool ok = true;
  out += "{\n  \"schema_version\": ";
  json_write::append_u64(out, profile.schema_version);
  out += ",\n  \"settings\": ";
  if (profile.settings.empty()) {
    out += "[]\n}";
    return true;
  }
  out += "[\n";
  for (std::size_t i = 0; i < profile.settings.size(); ++i) {
    const Preference& p = profile.settings[i];
    out += "    {\n      \"id\": ";
    // The append stands before "&& ok" so that it runs even after an earlier failure; swapped, the
    // short circuit would skip the text.
    ok = json_write::append_string(out, p.id) && ok;
    out += ",\n      \"value\": ";
    if (p.value) ok = append_value(out, *p.value) && ok;
    else out += "null";
    out += i + 1 < profile.settings.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ]\n}";
  return ok;
}

errors::Result<void> write_profile(const fs::path& path, const SettingsProfile& profile) {
  std::string text;
  // Serializing comes first, so a profile with invalid text leaves the disk untouched.
  if (!serialize_profile(profile, text))
    return errors::fail(errors::io_error_msg("serializando " + path.string(), "string contains invalid UTF-8"));
  // The backup copy reads the old file: one that is no file (a FIFO, a device) would block it.
  struct stat st{};
  // A path that does not exist yet, or that is a directory, passes this test and is left to
  // write_atomic.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return errors::fail(errors::io_error_errno("copiando bak " + path.string() + ".bak", EINVAL));
  files::AtomicWriteOptions options;
  options.backup = true;
  if (auto w = files::write_atomic(path, text, options); !w) return errors::fail(w.error().to_error());
  return {};
}

std::vector<Preference> backup_preferences(const std::vector<SettingChange>& changes) {
  std::vector<Preference> out;
  out.reserve(changes.size());
  // The current value takes the place of the preference's value, so a profile made from this list
  // describes the state before the changes.
  for (const SettingChange& c : changes) out.push_back({c.id, c.current});
  return out;
}

errors::Result<std::string> backup_file_name() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would put a negative number in the name.
  if (since.count() < 0)
    return errors::fail(errors::io_error_msg("create backup name", "second time provided was later than self"));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // The process id separates two programs that make a backup at the same instant; the time
  // separates backups within one process as finely as the clock ticks.
  return "before-" + std::to_string(::getpid()) + "-" + std::to_string(ns) + ".tortoisegit-settings.json";
}

}  // namespace tortoisegit_settings
