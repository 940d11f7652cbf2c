// The TortoiseGit preferences the program knows: the value model shared by the registry access,
// the profile files and the commands; the ordered catalogue of 156 registry values (its ids and
// order are a file format: captures, exports and the recommended profile follow it); validation,
// the two built-in profiles and the comparison of a profile with a capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace tortoisegit_settings {

// One registry value: a dword, a qword held as its decimal text, or a string.
struct SettingValue {
  enum class Kind : std::uint8_t { Dword, Qword, String };
  Kind kind = Kind::Dword;
  std::uint32_t dword = 0;  // Dword
  std::string text;         // Qword (decimal digits) or String

  static SettingValue of_dword(std::uint32_t v) { return {Kind::Dword, v, {}}; }
  static SettingValue of_qword(std::string digits) { return {Kind::Qword, 0, std::move(digits)}; }
  static SettingValue of_string(std::string s) { return {Kind::String, 0, std::move(s)}; }
  // Same kind and equal payload.
  bool operator==(const SettingValue&) const = default;
};

// Absent from the registry is none.
using OptValue = std::optional<SettingValue>;

struct Preference {
  std::string id;
  OptValue value;
  bool operator==(const Preference&) const = default;
};

struct SettingsProfile {
  std::uint32_t schema_version = 1;
  std::vector<Preference> settings;
  bool operator==(const SettingsProfile&) const = default;
};

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::uint32_t kMaxColor = 0xFFFFFF;
inline constexpr std::size_t kMaxStringBytes = 512;

struct CatalogEntry {
  std::string id;
  std::string value_name;
  std::string label;
  SettingValue default_value;  // its kind is the kind the entry accepts
  OptValue recommended;
  std::string key;    // below HKEY_CURRENT_USER
  std::string group;  // "tortoisegit", "merge" or "udiff"
  std::optional<std::string> mode;     // "light" or "dark"
  std::optional<std::string> channel;  // "foreground" or "background"
  bool color = false;                  // a dword in COLORREF layout, at most 0xFFFFFF
};

// The catalogue, built once; the same list in the same order every time.
const std::vector<CatalogEntry>& catalog();
const CatalogEntry* find_entry(const std::vector<CatalogEntry>& catalogue, std::string_view id);

// The first failure: the schema version, then per preference a duplicate id, an unknown id, or a
// value of the wrong kind or outside its kind's rule.
errors::Result<void> validate_profile(const SettingsProfile& profile);

// The recommended profile (131 preferences in catalogue order), or the dark-diffs profile.
SettingsProfile preset_profile(bool dark_diffs_only);

struct SettingChange {
  std::string id;
  std::string group;
  std::string label;
  std::optional<std::string> mode;
  std::optional<std::string> channel;
  bool color = false;
  OptValue current;
  OptValue incoming;
};

// The difference between the captured and the incoming value of one preference, or none when
// they are equal. A capture lacks no catalogue id; an id outside the catalogue is an internal error.
errors::Result<std::optional<SettingChange>> diff_preference(const SettingsProfile& capture,
                                                             const std::vector<CatalogEntry>& catalogue,
                                                             const Preference& preference);
// The changes of a validated profile, in its order.
errors::Result<std::vector<SettingChange>> profile_changes(const SettingsProfile& capture,
                                                           const std::vector<CatalogEntry>& catalogue,
                                                           const SettingsProfile& profile);

// The preference with that id in a profile, or null.
const Preference* find_preference(const SettingsProfile& profile, std::string_view id);

// The internal error of a broken invariant of the feature.
errors::CoreError invariant_failed(std::string_view what);

}  // namespace tortoisegit_settings
