/*
 * Translates between the bytes stored in the registry and typed setting values. Reading goes
 * through convert_raw, for a single value as well as for a capture of the whole catalogue, so both
 * follow the same type and size rules. Conversion looks at the stored type alone; whether that
 * type suits the preference is decided afterwards by validate_profile, which only the capture
 * calls. Writing goes the other way, with an absent value meaning deletion.
 */
#include "core/tortoisegit_settings/registry.h"

#include <charconv>

#include "core/text/utf16.h"

namespace tortoisegit_settings {
namespace {

namespace reg = platform::registry;

// The highest type code the registry defines.
constexpr std::uint32_t kLastRegistryType = reg::kQword;

// Starts at the last byte, the most significant one: 02 01 gives 1, then 1 * 256 + 2 = 258. The
// cast to unsigned char matters, since a negative char would be sign-extended and set all the
// higher bits.
std::uint64_t little_endian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The inverse of little_endian: 258 with n = 8 gives 02 01 and six zero bytes, whatever the host's
// byte order. n must not exceed 8, or the shift would reach the width of v.
std::string le_bytes(std::uint64_t v, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

errors::CoreError read_failed(const CatalogEntry& e, std::error_code ec) { return errors::io_error("read " + e.id, ec); }

errors::CoreError unsupported(const CatalogEntry& e) {
  return errors::TortoiseGitSettingsInvalid{.cause = "unsupported registry type for " + e.id};
}

}  // namespace

errors::Result<OptValue> convert_raw(const CatalogEntry& entry, const std::optional<reg::Value>& raw) {
  if (!raw) return OptValue{};
  // A code past the last defined type, such as 12, is an I/O error. Defined types that have no
  // conversion here, such as kExpandSz, fall to the "unsupported" error at the end.
  if (raw->type > kLastRegistryType) return errors::fail(read_failed(entry, std::make_error_code(std::errc::invalid_argument)));
  const std::string& b = raw->bytes;
  // The size is part of the test, so a dword of 3 bytes also ends up as unsupported.
  if (raw->type == reg::kDword && b.size() == 4)
    return SettingValue::of_dword(static_cast<std::uint32_t>(little_endian(b)));
  if (raw->type == reg::kQword && b.size() == 8) return SettingValue::of_qword(std::to_string(little_endian(b)));
  if (raw->type == reg::kSz && b.size() % 2 == 0) {
    std::string_view units = b;
    // Removes one terminator at most. Text stored without one is accepted, and with two the extra
    // NUL stays in the string.
    if (units.size() >= 2 && units[units.size() - 1] == '\0' && units[units.size() - 2] == '\0') units.remove_suffix(2);
    bool replaced = false;
    std::string s = text::utf16le_to_utf8(units, &replaced);
    // A replaced unit would mean the text no longer matches what is stored, so the read fails
    // instead of returning altered text.
    if (replaced)
      return errors::fail(errors::TortoiseGitSettingsInvalid{.cause = entry.id + ": invalid utf-16: lone surrogate found"});
    return SettingValue::of_string(std::move(s));
  }
  return errors::fail(unsupported(entry));
}

errors::Result<OptValue> read_value(Root root, const CatalogEntry& entry) {
  auto raw = reg::read_value(root, entry.key, entry.value_name);
  if (!raw) return errors::fail(read_failed(entry, raw.error()));
  return convert_raw(entry, *raw);
}

errors::Result<SettingsProfile> capture_profile(Root root) {
  const auto& entries = catalog();
  std::vector<reg::ValueRef> refs;
  refs.reserve(entries.size());
  // The refs follow catalogue order, which is what lets the loop below pair (*raw)[i] with
  // entries[i].
  for (const CatalogEntry& e : entries) refs.push_back({e.key, e.value_name});
  auto raw = reg::read_values(root, refs);
  // A store that cannot be read fails the first value's read.
  if (!raw) return errors::fail(read_failed(entries.front(), raw.error()));
  SettingsProfile out;
  out.settings.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto v = convert_raw(entries[i], (*raw)[i]);
    if (!v) return errors::fail(std::move(v.error()));
    out.settings.push_back({entries[i].id, std::move(*v)});
  }
  // Catches what conversion lets through, such as a qword stored for a preference that needs a
  // dword.
  if (auto valid = validate_profile(out); !valid) return errors::fail(std::move(valid.error()));
  return out;
}

std::expected<void, std::error_code> write_value(Root root, const CatalogEntry& entry, const OptValue& value) {
  if (!value) return reg::delete_value(root, entry.key, entry.value_name);
  reg::Value raw;
  switch (value->kind) {
    case SettingValue::Kind::Dword:
      raw = {reg::kDword, le_bytes(value->dword, 4)};
      break;
    case SettingValue::Kind::Qword: {
      std::uint64_t n = 0;
      const std::string& t = value->text;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text has to be a decimal number that fits 64 bits. "12x" stops early, and empty
      // or too large text sets ec; in each case nothing is written.
      if (ec != std::errc{} || end != t.data() + t.size()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
      raw = {reg::kQword, le_bytes(n, 8)};
      break;
    }
    case SettingValue::Kind::String:
      raw = {reg::kSz, reg::utf16_value_bytes(value->text)};
      break;
  }
  return reg::write_value(root, entry.key, entry.value_name, raw);
}

// Only the number is used and the error's category is ignored, so ec has to hold a system errno
// value.
std::string write_error_text(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

}  // namespace tortoisegit_settings
