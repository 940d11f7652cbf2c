// Colours of the TortoiseGit preferences: the two built-in palettes, the colour samples of a
// preview and their WCAG contrast ratios. Registry colours are COLORREF (0x00BBGGRR); colour
// constants here and texts shown to the page are red-green-blue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/tortoisegit_settings/catalog.h"

namespace tortoisegit_settings {

enum class PaletteClass : std::uint8_t {
  Normal,
  Added,
  Removed,
  Empty,
  Modified,
  Conflict,
  Resolved,
  Filtered,
  InlineAdded,
  InlineRemoved,
};

// Swaps the lowest and the third byte: RRGGBB to COLORREF and back.
constexpr std::uint32_t colorref(std::uint32_t v) {
  return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// The background colour (RRGGBB) of a class in the default or the recommended palette.
std::uint32_t palette_background(bool recommended, bool dark, PaletteClass cls);

// "#RRGGBB" of a COLORREF value.
std::string color_text(std::uint32_t colorref_value);

struct PaletteColor {
  std::string foreground;
  std::string background;
  double contrast = 0;
  bool operator==(const PaletteColor&) const = default;
};

struct PaletteSample {
  std::string group;
  std::string label;
  std::string mode;
  bool patterned = false;
  PaletteColor current;
  PaletteColor incoming;
};

// WCAG 2 relative luminance of a COLORREF colour.
double relative_luminance(std::uint32_t colorref_value);
PaletteColor palette_color(std::uint32_t foreground, std::uint32_t background);
// A log colour on the theme's background; in dark mode with its HSL lightness inverted.
PaletteColor log_color_sample(std::uint32_t colorref_value, std::string_view mode);
// The colour with its HSL lightness inverted (single precision, lightness kept within 5..90 %).
std::uint32_t invert_lightness(std::uint32_t colorref_value);

// The entry's group when it is a colour or a dark-theme switch, else none.
std::optional<std::string> palette_group(const std::vector<CatalogEntry>& catalogue, std::string_view id);

// The colour to show for an id: the captured value or the default; when incoming, the profile's
// value where it names the id (null: the default), else the current colour.
errors::Result<std::uint32_t> sample_value(const std::vector<CatalogEntry>& catalogue, const SettingsProfile& profile,
                                           const SettingsProfile& capture, std::string_view id, bool incoming);

// The samples of the groups the profile touches: light then dark, tortoisegit, merge, udiff.
errors::Result<std::vector<PaletteSample>> palette_samples(const std::vector<CatalogEntry>& catalogue,
                                                           const SettingsProfile& profile,
                                                           const SettingsProfile& capture);

}  // namespace tortoisegit_settings
