/*
 * Computes the colour samples of a settings preview and their contrast. palette_samples drives the
 * work: palette_group tells which groups the profile touches, sample_value finds the current and
 * the incoming value of each id, and palette_color turns a foreground and a background into texts
 * and a ratio. Log colours come without a background id, so log_color_sample supplies the theme's.
 * Stored values travel as COLORREF, while the palette table and the two background constants are
 * RRGGBB and must pass through colorref before they meet them. The first failing lookup ends the
 * whole preview.
 */
#include "core/tortoisegit_settings/palette.h"

#include <algorithm>
#include <cmath>

namespace tortoisegit_settings {
namespace {

// Backgrounds per class: default light, default dark, recommended light, recommended dark.
struct ClassColors {
  PaletteClass cls;
  std::uint32_t colors[4];
};

// Normal has no row, which sends it to the plain theme background in palette_background. The
// column order is tied to the index computed there.
constexpr ClassColors kPalettes[] = {
    {PaletteClass::Added, {0xFFFF00, 0x535300, 0xE3F3E6, 0x1E3A2A}},
    {PaletteClass::Removed, {0xFFC864, 0x534221, 0xF8E4E4, 0x442A2D}},
    {PaletteClass::Empty, {0xC8C8C8, 0x424242, 0xE5E7EB, 0x303237}},
    {PaletteClass::Modified, {0xDCDCFF, 0x505067, 0xF4EDD8, 0x403821}},
    {PaletteClass::Conflict, {0xFF6464, 0x532121, 0xF4D8D4, 0x532A2F}},
    {PaletteClass::Resolved, {0xC8FFC8, 0x425342, 0xE3F3E6, 0x1E3A2A}},
    {PaletteClass::Filtered, {0xDCFFDC, 0x495349, 0xEDF0ED, 0x29302D}},
    {PaletteClass::InlineAdded, {0xFFFF96, 0x787832, 0xB7DDBF, 0x315C40}},
    {PaletteClass::InlineRemoved, {0xC86464, 0x642828, 0xE9B6BC, 0x6A3640}},
};

constexpr std::uint32_t kLightBackground = 0xFFFFFF;
constexpr std::uint32_t kDarkBackground = 0x202020;

// Undoes the sRGB gamma, giving 0 to 1. Near black the curve is a straight line: 10 is 0.0392 and
// is divided, 11 is 0.0431 and takes the power.
double linear_channel(std::uint32_t c8) {
  const double c = static_cast<double>(c8) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A channel in 0..1 back to 8 bits, truncated; below zero gives 0.
std::uint32_t to_byte(float v) {
  const float scaled = v * 255.0f;
  // The negated test also catches NaN. With both bounds handled, the cast only sees values between
  // 0 and 255, as an out-of-range float conversion is undefined.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint32_t>(scaled);
}

// background and foreground are id endings, completed by palette_samples with "merge.Colors." or
// "merge.Colors.Dark".
struct MergeSample {
  std::string_view label, background, foreground;
};

// The inline rows have a background of their own but borrow the foreground of Added and Removed.
// Each ending must exist in the catalogue for both themes, or sample_value fails.
constexpr MergeSample kMergeSamples[] = {
    {"Normal", "ColorNormalB", "ColorNormalF"},
    {"Added", "ColorAddedB", "ColorAddedF"},
    {"Removed", "ColorRemovedB", "ColorRemovedF"},
    {"Edited", "ColorEditedB", "ColorEditedF"},
    {"Conflicted", "ColorConflictedB", "ColorConflictedF"},
    {"ConflictResolved", "ConflictResolvedB", "ConflictResolvedF"},
    {"Empty", "ColorEmptyB", "ColorEmptyF"},
    {"Filtered", "ColorFilteredB", "ColorFilteredF"},
    {"InlineAdded", "InlineAdded", "ColorAddedF"},
    {"InlineRemoved", "InlineRemoved", "ColorRemovedF"},
};

// These serve both as labels and as the endings of "tortoisegit.Colors." ids.
constexpr std::string_view kLogColors[] = {"Added", "Deleted", "Modified", "Renamed", "Merged", "Conflict"};
constexpr std::string_view kUdiffElements[] = {"Command", "Position", "Header", "Comment", "Added", "Removed"};

}  // namespace

std::uint32_t palette_background(bool recommended, bool dark, PaletteClass cls) {
  // Recommended adds 2 and dark adds 1: both together give index 3, so Added yields 0x1E3A2A.
  for (const ClassColors& c : kPalettes)
    if (c.cls == cls) return c.colors[(recommended ? 2 : 0) + (dark ? 1 : 0)];
  return dark ? kDarkBackground : kLightBackground;
}

std::string color_text(std::uint32_t colorref_value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The mask drops the high byte, then the swap puts red first: 0x64C8FF becomes 0xFFC864, shown
  // as "#FFC864".
  const std::uint32_t rgb = colorref(colorref_value & 0xFFFFFF);
  std::string out = "#";
  // Six fixed steps from the highest digit down keep leading zeros.
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
  return out;
}

double relative_luminance(std::uint32_t colorref_value) {
  const double r = linear_channel(colorref_value & 0xFF);
  const double g = linear_channel((colorref_value >> 8) & 0xFF);
  const double b = linear_channel((colorref_value >> 16) & 0xFF);
  // The weights add up to 1, so white gives 1 and black 0.
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

PaletteColor palette_color(std::uint32_t foreground, std::uint32_t background) {
  const double lf = relative_luminance(foreground), lb = relative_luminance(background);
  const double lighter = std::max(lf, lb), darker = std::min(lf, lb);
  // Sorting first makes the ratio at least 1 whichever colour is in front. The 0.05 prevents a
  // division by zero: black on white is 1.05 / 0.05 = 21.
  return {color_text(foreground), color_text(background), (lighter + 0.05) / (darker + 0.05)};
}

std::uint32_t invert_lightness(std::uint32_t colorref_value) {
  const float r = static_cast<float>(colorref_value & 0xFF) / 255.0f;
  const float g = static_cast<float>((colorref_value >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>((colorref_value >> 16) & 0xFF) / 255.0f;
  const float max = std::max({r, g, b}), min = std::min({r, g, b});
  const float l = (max + min) / 2.0f;
  float s = 0.0f, h = 0.0f;
  // Greys skip this block, since d would be zero and they have no hue; their saturation of 0 later
  // leaves all three channels at l2.
  if (max != min) {
    const float d = max - min;
    // Neither divisor can be zero here, because max is above min and both lie within 0 to 1.
    s = l < 0.5f ? d / (max + min) : d / (2.0f - max - min);
    float sixths = 0.0f;
    // Exact comparison works because max is a copy of one channel. The hue is counted in sixths of
    // the circle from red, green or blue; a red with more blue than green comes out negative and
    // is wrapped below.
    if (r == max) sixths = (g - b) / d;
    else if (g == max) sixths = (b - r) / d + 2.0f;
    else sixths = (r - g) / d + 4.0f;
    h = sixths * 60.0f;
    if (h < 0.0f) h += 360.0f;
    h /= 360.0f;
  }
  // The clamp keeps extremes off pure black and white: white falls to 0, is raised to 5 %, and
  // ends as 0x0C0C0C, while black stops at 90 % and ends as 0xE5E5E5.
  const float l2 = std::min(90.0f, std::max(5.0f, 100.0f - 100.0f * l)) / 100.0f;
  float out[3] = {l2, l2, l2};
  if (s != 0.0f) {
    // q is the highest channel level and p the lowest, with l2 halfway between. Pure red has l2
    // 0.5 and s 1, so q is 1 and p is 0, and it comes back unchanged.
    const float q = l2 < 0.5f ? l2 * (1.0f + s) : l2 + s - l2 * s;
    const float p = 2.0f * l2 - q;
    // One ramp serves all channels: it climbs from p to q in the first sixth, holds q up to the
    // half, falls back by two thirds, then stays at p.
    auto v = [p, q](float t) {
      if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
      if (2.0f * t < 1.0f) return q;
      if (3.0f * t < 2.0f) return p + (q - p) * (0.66666f - t) * 6.0f;
      return p;
    };
    // Red reads the ramp a third ahead of the hue and blue a third behind. Both must be wrapped
    // into 0 to 1: at hue 0, an unwrapped blue of -0.33333 would take the climbing branch and land
    // below p. to_byte truncates, so even more exact thirds could shift a result by one.
    float tr = h + 0.33333f;
    if (tr > 1.0f) tr -= 1.0f;
    float tb = h - 0.33333f;
    if (tb < 0.0f) tb += 1.0f;
    out[0] = v(tr);
    out[1] = v(h);
    out[2] = v(tb);
  }
  return to_byte(out[0]) | (to_byte(out[1]) << 8) | (to_byte(out[2]) << 16);
}

PaletteColor log_color_sample(std::uint32_t colorref_value, std::string_view mode) {
  // The same stored value serves both themes, and the inversion happens for display only. Any mode
  // other than "dark" counts as light.
  if (mode == "dark") return palette_color(invert_lightness(colorref_value), colorref(kDarkBackground));
  return palette_color(colorref_value, colorref(kLightBackground));
}

std::optional<std::string> palette_group(const std::vector<CatalogEntry>& catalogue, std::string_view id) {
  const CatalogEntry* e = find_entry(catalogue, id);
  // An unknown id gives none, like an entry without colour. A profile that sets only the DarkTheme
  // switch still brings in the samples of its group.
  if (!e || !(e->color || e->label == "DarkTheme")) return std::nullopt;
  return e->group;
}

errors::Result<std::uint32_t> sample_value(const std::vector<CatalogEntry>& catalogue, const SettingsProfile& profile,
                                           const SettingsProfile& capture, std::string_view id, bool incoming) {
  const CatalogEntry* e = find_entry(catalogue, id);
  if (!e) return errors::fail(invariant_failed("sample preference belongs to catalog"));
  const Preference* captured = find_preference(capture, id);
  // The pointer refers into the catalogue, the capture or the profile, all owned by the caller.
  // The default stands in both when the id was not captured and when it was captured without a
  // value.
  const SettingValue* value = captured && captured->value ? &*captured->value : &e->default_value;
  if (incoming)
    if (const Preference* named = find_preference(profile, id)) value = named->value ? &*named->value : &e->default_value;
  // The kind must be checked before dword is read, since a profile can hold a text for this id.
  if (value->kind != SettingValue::Kind::Dword) return errors::fail(invariant_failed("palette entries are DWORDs"));
  return value->dword;
}

errors::Result<std::vector<PaletteSample>> palette_samples(const std::vector<CatalogEntry>& catalogue,
                                                           const SettingsProfile& profile,
                                                           const SettingsProfile& capture) {
  bool touched[3] = {false, false, false};  // tortoisegit, merge, udiff
  // One matching preference is enough to show all samples of its group, in both themes.
  for (const Preference& p : profile.settings) {
    auto group = palette_group(catalogue, p.id);
    if (!group) continue;
    touched[0] = touched[0] || *group == "tortoisegit";
    touched[1] = touched[1] || *group == "merge";
    touched[2] = touched[2] || *group == "udiff";
  }
  std::vector<PaletteSample> out;
  auto color_of = [&](const std::string& id, bool incoming) {
    return sample_value(catalogue, profile, capture, id, incoming);
  };
  // A sample of a foreground on a background; the first error stops.
  auto pair_sample = [&](std::string group, std::string_view label, std::string mode, bool patterned,
                         const std::string& fg, const std::string& bg) -> errors::Result<void> {
    // Index 0 is the current side and 1 the incoming one. The sample is added only after all four
    // lookups succeed.
    PaletteColor sides[2];
    for (int incoming = 0; incoming < 2; ++incoming) {
      auto f = color_of(fg, incoming != 0);
      if (!f) return errors::fail(std::move(f.error()));
      auto b = color_of(bg, incoming != 0);
      if (!b) return errors::fail(std::move(b.error()));
      sides[incoming] = palette_color(*f, *b);
    }
    out.push_back({std::move(group), std::string(label), std::move(mode), patterned, sides[0], sides[1]});
    return {};
  };
  for (const bool dark : {false, true}) {
    const std::string mode = dark ? "dark" : "light";
    // The prefix sits right before the ending in merge ids but before "UDiff" in udiff ids; log
    // colour ids do not use it.
    const std::string p = dark ? "Dark" : "";
    if (touched[0]) {
      for (std::string_view name : kLogColors) {
        const std::string id = "tortoisegit.Colors." + std::string(name);
        auto cur = color_of(id, false);
        if (!cur) return errors::fail(std::move(cur.error()));
        auto inc = color_of(id, true);
        if (!inc) return errors::fail(std::move(inc.error()));
        out.push_back({"tortoisegit", std::string(name), mode, false, log_color_sample(*cur, mode),
                       log_color_sample(*inc, mode)});
      }
    }
    if (touched[1]) {
      for (const MergeSample& m : kMergeSamples) {
        // In dark mode the InlineAdded row reads "merge.Colors.DarkColorAddedF" on
        // "merge.Colors.DarkInlineAdded".
        const std::string base = "merge.Colors." + p;
        if (auto r = pair_sample("merge", m.label, mode, m.label == "Conflicted", base + std::string(m.foreground),
                                 base + std::string(m.background));
            !r)
          return errors::fail(std::move(r.error()));
      }
    }
    if (touched[2]) {
      for (std::string_view element : kUdiffElements) {
        const std::string el(element);
        // Added in dark mode reads "udiff.DarkUDiffForeAddedColor" and
        // "udiff.DarkUDiffBackAddedColor".
        if (auto r = pair_sample("udiff", element, mode, false, "udiff." + p + "UDiffFore" + el + "Color",
                                 "udiff." + p + "UDiffBack" + el + "Color");
            !r)
          return errors::fail(std::move(r.error()));
      }
    }
  }
  return out;
}

}  // namespace tortoisegit_settings
