/*
 * Builds the fixed list of known registry values and judges settings profiles against it. The
 * builder appends one entry per value, and the finished list is created on first use and shared
 * from then on. A profile should pass validation before it is compared with a capture, because the
 * comparison reports an id it can't find as a broken invariant, not as bad input. Colours are
 * written here as 0xRRGGBB and turned into COLORREF layout as they enter an entry.
 */
#include "core/tortoisegit_settings/catalog.h"

#include <charconv>
#include <unordered_set>

#include "core/tortoisegit_settings/palette.h"

namespace tortoisegit_settings {
namespace {

constexpr std::string_view kTortoiseKey = "Software\\TortoiseGit";
constexpr std::string_view kTortoiseColors = "Software\\TortoiseGit\\Colors";
constexpr std::string_view kMergeKey = "Software\\TortoiseGitMerge";
constexpr std::string_view kMergeColors = "Software\\TortoiseGitMerge\\Colors";

// Collects entries in call order, which becomes the catalogue's order, so moving a call reorders
// the list.
struct Builder {
  std::vector<CatalogEntry> out;

  // The returned reference points into the vector and can be relied on only until the next add, so
  // callers use it at once.
  CatalogEntry& add(std::string_view group, std::string_view key, std::string value_name, std::string label,
                    SettingValue def) {
    CatalogEntry e;
    const bool colors_key = key.ends_with("Colors");
    // "Added" below a key ending in "Colors" in group "tortoisegit" becomes
    // "tortoisegit.Colors.Added"; below other keys the middle part is left out. This has to come
    // before value_name is moved from on the next line.
    e.id = std::string(group) + "." + (colors_key ? "Colors." : "") + value_name;
    e.value_name = std::move(value_name);
    e.label = std::move(label);
    e.default_value = std::move(def);
    e.key = std::string(key);
    e.group = std::string(group);
    return out.emplace_back(std::move(e));
  }
  // A value of blocks 3 to 8 and 10: its label is its name and it has no recommended value.
  void base(std::string_view group, std::string_view key, std::string_view name, SettingValue def) {
    add(group, key, std::string(name), std::string(name), std::move(def));
  }
  // Takes colours as 0xRRGGBB; colorref swaps red and blue, so 0x0032A0 is stored as 0xA03200.
  // Without a recommended colour the entry stays out of the recommended profile.
  void color(std::string_view group, std::string_view key, std::string value_name, std::string label,
             std::optional<std::string> mode, std::optional<std::string> channel, std::uint32_t def_rgb,
             std::optional<std::uint32_t> recommended_rgb) {
    CatalogEntry& e = add(group, key, std::move(value_name), std::move(label),
                          SettingValue::of_dword(colorref(def_rgb)));
    if (recommended_rgb) e.recommended = SettingValue::of_dword(colorref(*recommended_rgb));
    e.mode = std::move(mode);
    e.channel = std::move(channel);
    e.color = true;
  }
};

// One merge colour, which theme_colors turns into a foreground value (stem plus "F") and a
// background value (stem plus "B") per theme.
struct Stem {
  std::string_view stem, label;
  PaletteClass cls;
};

// Row order becomes catalogue order. The label is held separately because it can't always be
// derived from the stem: "ColorConflictedAdded" is labelled "ConflictAdded".
constexpr Stem kMergeStems[] = {
    {"ColorUnknown", "Unknown", PaletteClass::Normal},
    {"ColorNormal", "Normal", PaletteClass::Normal},
    {"ColorRemoved", "Removed", PaletteClass::Removed},
    {"ColorRemovedWhitespace", "RemovedWhitespace", PaletteClass::Normal},
    {"ColorAdded", "Added", PaletteClass::Added},
    {"ColorAddedWhitespace", "AddedWhitespace", PaletteClass::Normal},
    {"ColorWhitespace", "Whitespace", PaletteClass::Normal},
    {"ColorWhitespaceDiff", "WhitespaceDiff", PaletteClass::Normal},
    {"ColorEmpty", "Empty", PaletteClass::Empty},
    {"ColorConflicted", "Conflicted", PaletteClass::Conflict},
    {"ColorConflictedIgnored", "ConflictedIgnored", PaletteClass::Conflict},
    {"ColorConflictedAdded", "ConflictAdded", PaletteClass::Conflict},
    {"ColorConflictedEmpty", "ConflictEmpty", PaletteClass::Empty},
    {"ConflictResolved", "ConflictResolved", PaletteClass::Resolved},
    {"ConflictResolvedEmpty", "ConflictResolvedEmpty", PaletteClass::Empty},
    {"ColorIdenticalRemoved", "IdenticalRemoved", PaletteClass::Removed},
    {"ColorIdenticalAdded", "IdenticalAdded", PaletteClass::Added},
    {"ColorTheirsRemoved", "TheirsRemoved", PaletteClass::Removed},
    {"ColorTheirsAdded", "TheirsAdded", PaletteClass::Added},
    {"ColorYoursRemoved", "YoursRemoved", PaletteClass::Removed},
    {"ColorYoursAdded", "YoursAdded", PaletteClass::Added},
    {"ColorEdited", "Edited", PaletteClass::Modified},
    {"ColorFiltered", "Filtered", PaletteClass::Filtered},
};

// The unified-diff colours: default and recommended, light then dark.
struct UdiffColor {
  std::string_view element;
  bool foreground;
  std::uint32_t default_light, recommended_light, default_dark, recommended_dark;
};

constexpr UdiffColor kUdiffColors[] = {
    {"Command", true, 0x0A2436, 0x202020, 0xC9E2F5, 0xDDDDDD},
    {"Command", false, 0xFFFFFF, 0xFFFFFF, 0x202020, 0x202020},
    {"Position", true, 0xFF0000, 0x321B5D, 0xFF2020, 0xB8A2E3},
    {"Position", false, 0xFFFFFF, 0xFFFFFF, 0x202020, 0x202020},
    {"Header", true, 0x800000, 0x1B6580, 0xC00000, 0x7FC8E3},
    {"Header", false, 0xFFFF80, 0xFFFFFF, 0x303000, 0x202020},
    {"Comment", true, 0x008000, 0x595959, 0x008000, 0xB4B4B4},
    {"Comment", false, 0xFFFFFF, 0xFFFFFF, 0x202020, 0x202020},
    {"Added", true, 0x000000, 0x202020, 0xDDDDDD, 0xDDDDDD},
    {"Added", false, 0xCCFFCC, 0xE3F3E6, 0x104010, 0x1E3A2A},
    {"Removed", true, 0x000000, 0x202020, 0xDDDDDD, 0xDDDDDD},
    {"Removed", false, 0xFFDDDD, 0xF8E4E4, 0x402020, 0x442A2D},
};

// Adds the 61 colours of one theme: 23 stems twice, 3 single backgrounds and 12 unified-diff
// colours. Dark value names differ from light ones only by the prefix "Dark".
void theme_colors(Builder& b, bool dark) {
  const std::string mode = dark ? "dark" : "light";
  const std::string p = dark ? "Dark" : "";
  for (const Stem& s : kMergeStems) {
    // The foreground doesn't depend on the class: light goes from black to a recommended 0x202020,
    // dark has 0xDDDDDD for both.
    b.color("merge", kMergeColors, p + std::string(s.stem) + "F", std::string(s.label), mode, "foreground",
            dark ? 0xDDDDDD : 0x000000, dark ? 0xDDDDDD : 0x202020);
    // Two stems ending in "Empty" take their default background from another class than their
    // recommended one: ColorConflictedEmptyB defaults to the conflict colour, while the
    // recommendation is the empty one.
    PaletteClass def_cls = s.cls;
    if (s.stem == "ColorConflictedEmpty") def_cls = PaletteClass::Conflict;
    if (s.stem == "ConflictResolvedEmpty") def_cls = PaletteClass::Resolved;
    // The first argument of palette_background selects the default (false) or the recommended
    // (true) palette.
    b.color("merge", kMergeColors, p + std::string(s.stem) + "B", std::string(s.label), mode, "background",
            palette_background(false, dark, def_cls), palette_background(true, dark, s.cls));
  }
  const std::tuple<std::string_view, std::string_view, PaletteClass> more[] = {
      {"InlineAdded", "InlineAdded", PaletteClass::InlineAdded},
      {"InlineRemoved", "InlineRemoved", PaletteClass::InlineRemoved},
      {"ColorModifiedB", "Edited", PaletteClass::Modified},
  };
  for (const auto& [name, label, cls] : more)
    b.color("merge", kMergeColors, p + std::string(name), std::string(label), mode, "background",
            palette_background(false, dark, cls), palette_background(true, dark, cls));
  // Dark, background and "Header" give "DarkUDiffBackHeaderColor". The key is the main one, so
  // these ids have no "Colors." part.
  for (const UdiffColor& u : kUdiffColors)
    b.color("udiff", kTortoiseKey, p + "UDiff" + (u.foreground ? "Fore" : "Back") + std::string(u.element) + "Color",
            std::string(u.element), mode, u.foreground ? "foreground" : "background",
            dark ? u.default_dark : u.default_light, dark ? u.recommended_dark : u.recommended_light);
}

// The blocks add up to 156: 3 switches, 6 + 1 log colours, 10 + 2 general values, 8 + 1 merge
// values, 2 × 61 theme colours and 3 unified-diff values. The 131 recommendations come from the
// switches, the six log colours and the theme colours.
std::vector<CatalogEntry> build_catalog() {
  Builder b;
  const std::tuple<std::string_view, std::string_view, std::string_view> switches[] = {
      {"tortoisegit", kTortoiseKey, "DarkTheme"},
      {"merge", kMergeKey, "DarkTheme"},
      {"udiff", kTortoiseKey, "UDiffDarkTheme"},
  };
  for (const auto& [group, key, name] : switches)
    b.add(group, key, std::string(name), "DarkTheme", SettingValue::of_dword(0)).recommended = SettingValue::of_dword(1);

  const std::tuple<std::string_view, std::uint32_t, std::uint32_t> log_colors[] = {
      {"Added", 0x640064, 0x377734},   {"Deleted", 0x640000, 0x74140B}, {"Modified", 0x0032A0, 0x937017},
      {"Renamed", 0x0000FF, 0x1B6580}, {"Merged", 0x006400, 0x321B5D},  {"Conflict", 0xFF0000, 0x530800},
  };
  for (const auto& [name, def, rec] : log_colors)
    b.color("tortoisegit", kTortoiseColors, std::string(name), std::string(name), std::nullopt, "foreground", def, rec);
  // It has no channel and no recommendation, so the recommended profile leaves this value alone.
  b.color("tortoisegit", kTortoiseColors, "PropertyChanged", "PropertyChanged", std::nullopt, std::nullopt, 0x0032A0,
          std::nullopt);

  // Each name also becomes part of the id, and ids are compared exactly, so even the small "h" in
  // "ContextMenuEntrieshigh" counts.
  const std::pair<std::string_view, std::uint32_t> tortoise_dwords[] = {
      {"LogFontSize", 9},
      {"ContextMenuEntries", 0},
      {"ContextMenuEntrieshigh", 0},
      {"ContextMenuExtEntriesLow", 0},
      {"ContextMenuExtEntriesHigh", 0},
      {"ContextMenuEntriesMaskLow", 0},
      {"ContextMenuEntriesMaskHigh", 0},
      {"AddBeforeCommit", 1},
      {"KeepChangeLists", 1},
      {"CommitAskBeforeCancel", 0},
  };
  for (const auto& [name, def] : tortoise_dwords) b.base("tortoisegit", kTortoiseKey, name, SettingValue::of_dword(def));
  b.base("tortoisegit", kTortoiseKey, "ContextMenu11Entries", SettingValue::of_qword("0"));
  b.base("tortoisegit", kTortoiseKey, "LogFontName", SettingValue::of_string("Consolas"));

  const std::pair<std::string_view, std::uint32_t> merge_dwords[] = {
      {"FirstDiffOnLoad", 1}, {"FirstConflictOnLoad", 1}, {"TabSize", 4},        {"OnePane", 0},
      {"ViewLinenumbers", 1}, {"LogFontSize", 10},        {"InlineDiffMaxLineLength", 3000}, {"UseRibbons", 1},
  };
  for (const auto& [name, def] : merge_dwords) b.base("merge", kMergeKey, name, SettingValue::of_dword(def));
  b.base("merge", kMergeKey, "LogFontName", SettingValue::of_string("Consolas"));

  theme_colors(b, false);
  theme_colors(b, true);

  b.base("udiff", kTortoiseKey, "UDiffFontName", SettingValue::of_string("Consolas"));
  b.base("udiff", kTortoiseKey, "UDiffFontSize", SettingValue::of_dword(10));
  b.base("udiff", kTortoiseKey, "UDiffTabSize", SettingValue::of_dword(4));
  // out is a member of a local object, so a plain return would copy it.
  return std::move(b.out);
}

// The exact decimal text of a 64-bit number: no sign, no leading zeros, "0" for zero.
bool canonical_u64(std::string_view s) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t n = 0;
  // from_chars takes no '+' and, for an unsigned type, no '-', and it reports overflow through ec;
  // comparing end catches a tail as in "12x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return false;
  // Writing the number back catches leading zeros: "01" parses to 1 and returns as "1".
  return std::to_string(n) == s;
}

bool value_fits(const CatalogEntry& e, const SettingValue& v) {
  if (v.kind != e.default_value.kind) return false;
  switch (v.kind) {
    // Only colours are limited; other dwords may use the full 32 bits.
    case SettingValue::Kind::Dword: return !e.color || v.dword <= kMaxColor;
    case SettingValue::Kind::Qword: return canonical_u64(v.text);
    case SettingValue::Kind::String:
      return v.text.size() <= kMaxStringBytes && v.text.find('\0') == std::string::npos;
  }
  return false;
}

errors::CoreError invalid(std::string cause) { return errors::TortoiseGitSettingsInvalid{.cause = std::move(cause)}; }

}  // namespace

const std::vector<CatalogEntry>& catalog() {
  // Initialised once on the first call, even with several threads, and constant afterwards, so
  // pointers that find_entry returns into it stay valid.
  static const std::vector<CatalogEntry> entries = build_catalog();
  return entries;
}

// The search is linear and case-sensitive; the result points into the vector passed in and shares
// its lifetime.
const CatalogEntry* find_entry(const std::vector<CatalogEntry>& catalogue, std::string_view id) {
  for (const CatalogEntry& e : catalogue)
    if (e.id == id) return &e;
  return nullptr;
}

errors::Result<void> validate_profile(const SettingsProfile& profile) {
  if (profile.schema_version != kSchemaVersion)
    return errors::fail(errors::TortoiseGitSettingsIncompatible{.version = profile.schema_version});
  const auto& entries = catalog();
  // The views refer to the ids in profile, which outlives the set.
  std::unordered_set<std::string_view> seen;
  for (const Preference& p : profile.settings) {
    if (!seen.insert(p.id).second) return errors::fail(invalid("duplicate preference: " + p.id));
    const CatalogEntry* e = find_entry(entries, p.id);
    if (!e) return errors::fail(invalid("unknown preference: " + p.id));
    // A preference without a value passes for any known id: it stands for a registry value that is
    // absent.
    if (p.value && !value_fits(*e, *p.value)) return errors::fail(invalid("invalid type or value for " + p.id));
  }
  return {};
}

SettingsProfile preset_profile(bool dark_diffs_only) {
  SettingsProfile out;
  if (dark_diffs_only) {
    out.settings = {{"merge.DarkTheme", SettingValue::of_dword(1)}, {"udiff.UDiffDarkTheme", SettingValue::of_dword(1)}};
    return out;
  }
  // The 25 entries without a recommendation are left out altogether; listing them with no value
  // would ask for their absence.
  for (const CatalogEntry& e : catalog())
    if (e.recommended) out.settings.push_back({e.id, e.recommended});
  return out;
}

const Preference* find_preference(const SettingsProfile& profile, std::string_view id) {
  for (const Preference& p : profile.settings)
    if (p.id == id) return &p;
  return nullptr;
}

errors::CoreError invariant_failed(std::string_view what) {
  return errors::Internal{.context = "TortoiseGit settings", .cause = std::string(what)};
}

errors::Result<std::optional<SettingChange>> diff_preference(const SettingsProfile& capture,
                                                             const std::vector<CatalogEntry>& catalogue,
                                                             const Preference& preference) {
  const Preference* captured = find_preference(capture, preference.id);
  // A value absent from the registry has to be listed in the capture with no value; a missing id
  // means the capture is incomplete.
  if (!captured) return errors::fail(invariant_failed("capture covers catalog"));
  // Two absent values are equal as well. The catalogue is consulted only after this, when there is
  // a difference to describe.
  if (captured->value == preference.value) return std::optional<SettingChange>{};
  const CatalogEntry* e = find_entry(catalogue, preference.id);
  if (!e) return errors::fail(invariant_failed("validated preference"));
  return SettingChange{.id = e->id,
                       .group = e->group,
                       .label = e->label,
                       .mode = e->mode,
                       .channel = e->channel,
                       .color = e->color,
                       .current = captured->value,
                       .incoming = preference.value};
}

errors::Result<std::vector<SettingChange>> profile_changes(const SettingsProfile& capture,
                                                           const std::vector<CatalogEntry>& catalogue,
                                                           const SettingsProfile& profile) {
  std::vector<SettingChange> out;
  for (const Preference& p : profile.settings) {
    auto change = diff_preference(capture, catalogue, p);
    // The first failure discards the changes gathered so far.
    if (!change) return errors::fail(std::move(change.error()));
    if (*change) out.push_back(std::move(**change));
  }
  return out;
}

}  // namespace tortoisegit_settings
