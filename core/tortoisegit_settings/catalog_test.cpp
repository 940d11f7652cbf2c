/*
 * Pins down the catalogue, the validation rules, the comparison of a profile with a capture, and
 * the palette samples and colour arithmetic. Ids, counts and colours are largely written out as
 * literals, so a changed table row can show up here as a failure. The comparison and sample tests
 * start from a capture that covers the whole catalogue, and a capture lacking an id is tried
 * separately as a broken invariant.
 */
#include "core/tortoisegit_settings/catalog.h"

#include <set>

#include <gtest/gtest.h>

#include "core/tortoisegit_settings/palette.h"

namespace {

namespace tgs = tortoisegit_settings;
using tgs::SettingValue;

// A capture with every catalogue id absent except the given ones.
tgs::SettingsProfile capture_with(std::vector<tgs::Preference> set = {}) {
  tgs::SettingsProfile p;
  // Walking the catalogue gives the capture every id in catalogue order; an id in set that the
  // catalogue doesn't know is ignored, and of two equal ids the later one counts.
  for (const auto& e : tgs::catalog()) {
    tgs::OptValue v;
    for (const auto& s : set)
      if (s.id == e.id) v = s.value;
    p.settings.push_back({e.id, v});
  }
  return p;
}

// Turns a result into one string, so that a table of cases can expect success, an incompatible
// version or an invalid preference in the same way.
std::string cause_of(const errors::Result<void>& r) {
  if (r) return "ok";
  if (auto* i = r.error().get<errors::TortoiseGitSettingsInvalid>()) return i->cause;
  if (auto* v = r.error().get<errors::TortoiseGitSettingsIncompatible>()) return "incompatible " + std::to_string(v->version);
  return errors::debug_core_error(r.error());
}

TEST(TortoiseGitCatalog, MatchesTheTables) {
  const auto& c = tgs::catalog();
  // Stops the test on a wrong count, since front and back need a non-empty list.
  ASSERT_EQ(c.size(), 156u);
  EXPECT_EQ(c.front().id, "tortoisegit.DarkTheme");
  EXPECT_EQ(c.back().id, "udiff.UDiffTabSize");
  EXPECT_EQ(c.back().group, "udiff");
  std::set<std::string> ids;
  int recommended = 0, colors = 0;
  for (const auto& e : c) {
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    recommended += e.recommended.has_value();
    colors += e.color;
    if (e.color) {
      EXPECT_EQ(e.default_value.kind, SettingValue::Kind::Dword) << e.id;
    }
  }
  EXPECT_EQ(recommended, 131);
  // Six log colours, PropertyChanged, and 61 for each of the two themes.
  EXPECT_EQ(colors, 6 + 1 + 122);
  // Spot checks across the blocks: ids, layout swap, defaults with the two palette exceptions.
  auto at = [&](std::string_view id) {
    const tgs::CatalogEntry* e = tgs::find_entry(c, id);
    EXPECT_TRUE(e) << id;
    return e ? *e : tgs::CatalogEntry{};
  };
  // Three switches and six log colours come before it.
  EXPECT_EQ(c[9].id, "tortoisegit.Colors.PropertyChanged");
  EXPECT_EQ(at("tortoisegit.Colors.Added").default_value.dword, 0x640064u);  // symmetric
  // 0x0032A0 has red 00, green 32 and blue A0; COLORREF keeps red in the low byte, which gives
  // 0xA03200.
  EXPECT_EQ(at("tortoisegit.Colors.Modified").default_value.dword, 0xA03200u);
  EXPECT_EQ(at("tortoisegit.Colors.Modified").recommended->dword, 0x177093u);
  EXPECT_EQ(at("tortoisegit.ContextMenu11Entries").default_value, SettingValue::of_qword("0"));
  EXPECT_EQ(at("merge.LogFontName").key, "Software\\TortoiseGitMerge");
  // The default is the conflict background, the recommendation the empty one.
  EXPECT_EQ(at("merge.Colors.ColorConflictedEmptyB").default_value.dword, tgs::colorref(0xFF6464));
  EXPECT_EQ(at("merge.Colors.ColorConflictedEmptyB").recommended->dword, tgs::colorref(0xE5E7EB));
  EXPECT_EQ(at("merge.Colors.DarkConflictResolvedEmptyB").default_value.dword, tgs::colorref(0x425342));
  EXPECT_EQ(at("merge.Colors.DarkColorModifiedB").label, "Edited");
  EXPECT_EQ(at("merge.Colors.DarkColorUnknownF").recommended->dword, tgs::colorref(0xDDDDDD));
  EXPECT_EQ(at("merge.Colors.ColorNormalB").default_value.dword, 0xFFFFFFu);
  const auto header = at("udiff.DarkUDiffBackHeaderColor");
  EXPECT_EQ(header.default_value.dword, tgs::colorref(0x303000));
  EXPECT_EQ(header.key, "Software\\TortoiseGit");
  EXPECT_EQ(header.mode, "dark");
  EXPECT_EQ(header.channel, "background");
  EXPECT_EQ(header.label, "Header");
  EXPECT_EQ(tgs::find_entry(c, "tortoisegit.darktheme"), nullptr);
}

TEST(TortoiseGitCatalog, PresetsValidate) {
  const auto rec = tgs::preset_profile(false);
  EXPECT_EQ(rec.settings.size(), 131u);
  EXPECT_TRUE(tgs::validate_profile(rec));
  // It has no recommended value, so it is missing from the profile instead of being present with
  // none.
  EXPECT_EQ(tgs::find_preference(rec, "tortoisegit.Colors.PropertyChanged"), nullptr);
  const auto dark = tgs::preset_profile(true);
  ASSERT_EQ(dark.settings.size(), 2u);
  EXPECT_EQ(dark.settings[0], (tgs::Preference{"merge.DarkTheme", SettingValue::of_dword(1)}));
  EXPECT_EQ(dark.settings[1].id, "udiff.UDiffDarkTheme");
  EXPECT_TRUE(tgs::validate_profile(dark));
}

TEST(TortoiseGitCatalog, ValidationRules) {
  using P = std::vector<tgs::Preference>;
  // This is 2^64 - 1, the largest accepted text; the case one above it has as many digits, so only
  // the overflow check can refuse it.
  const std::string max64 = "18446744073709551615";
  struct Case {
    std::uint32_t version;
    P prefs;
    std::string expected;
  };
  // The first case also holds an unknown id, which shows that the version is checked before the
  // preferences.
  const Case cases[] = {
      {2, {{"nope", SettingValue::of_string("x")}}, "incompatible 2"},
      {1, {{"tortoisegit.DarkTheme", SettingValue::of_dword(1)}, {"tortoisegit.DarkTheme", SettingValue::of_dword(1)}},
       "duplicate preference: tortoisegit.DarkTheme"},
      {1, {{"tortoisegit.Nope", std::nullopt}}, "unknown preference: tortoisegit.Nope"},
      {1, {{"tortoisegit.LogFontName", SettingValue::of_dword(1)}}, "invalid type or value for tortoisegit.LogFontName"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("0")}}, "ok"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword(max64)}}, "ok"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("18446744073709551616")}},
       "invalid type or value for tortoisegit.ContextMenu11Entries"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("+1")}},
       "invalid type or value for tortoisegit.ContextMenu11Entries"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("01")}},
       "invalid type or value for tortoisegit.ContextMenu11Entries"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("-1")}},
       "invalid type or value for tortoisegit.ContextMenu11Entries"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_qword("")}},
       "invalid type or value for tortoisegit.ContextMenu11Entries"},
      {1, {{"tortoisegit.ContextMenu11Entries", SettingValue::of_dword(0)}},
       "invalid type or value for tortoisegit.ContextMenu11Entries"},
      {1, {{"udiff.UDiffFontName", SettingValue::of_string(std::string(512, 'a'))}}, "ok"},
      {1, {{"udiff.UDiffFontName", SettingValue::of_string(std::string(513, 'a'))}},
       "invalid type or value for udiff.UDiffFontName"},
      {1, {{"udiff.UDiffFontName", SettingValue::of_string(std::string("a\0b", 3))}},
       "invalid type or value for udiff.UDiffFontName"},
      {1, {{"merge.Colors.ColorAddedB", SettingValue::of_dword(0xFFFFFF)}}, "ok"},
      {1, {{"merge.Colors.ColorAddedB", SettingValue::of_dword(0x1000000)}},
       "invalid type or value for merge.Colors.ColorAddedB"},
      {1, {{"merge.TabSize", SettingValue::of_dword(0xFFFFFFFF)}}, "ok"},
      // The first failure in list order wins; null passes for any known id.
      {1, {{"merge.TabSize", std::nullopt}, {"x", std::nullopt}, {"merge.TabSize", std::nullopt}}, "unknown preference: x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cause_of(tgs::validate_profile({c.version, c.prefs})), c.expected) << c.expected;
}

TEST(TortoiseGitCatalog, ChangesFollowTheProfileAndKeepNulls) {
  const auto& c = tgs::catalog();
  const auto capture = capture_with({{"merge.TabSize", SettingValue::of_dword(4)},
                                     {"tortoisegit.Colors.Added", SettingValue::of_dword(0x123456)},
                                     {"tortoisegit.LogFontName", SettingValue::of_string("Consolas")}});
  // Only two of these four differ from the capture: TabSize is 4 on both sides and OnePane is
  // absent on both. The single trailing space is enough to make the font name a change.
  const tgs::SettingsProfile profile{1,
                                     {{"tortoisegit.Colors.Added", std::nullopt},
                                      {"merge.TabSize", SettingValue::of_dword(4)},
                                      {"tortoisegit.LogFontName", SettingValue::of_string("Consolas ")},
                                      {"merge.OnePane", std::nullopt}}};
  auto changes = tgs::profile_changes(capture, c, profile);
  ASSERT_TRUE(changes) << errors::debug_core_error(changes.error());
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].id, "tortoisegit.Colors.Added");
  EXPECT_EQ((*changes)[0].current, SettingValue::of_dword(0x123456));
  // A change to no value is kept in the list, not skipped.
  EXPECT_EQ((*changes)[0].incoming, std::nullopt);
  EXPECT_EQ((*changes)[0].channel, "foreground");
  EXPECT_TRUE((*changes)[0].color);
  EXPECT_EQ((*changes)[1].id, "tortoisegit.LogFontName");
  // The sample shows the default for a value the apply would delete.
  EXPECT_EQ(tgs::sample_value(c, profile, capture, "tortoisegit.Colors.Added", true).value(), 0x640064u);
  // With false as the last argument the sample shows the captured colour instead of the incoming
  // one.
  EXPECT_EQ(tgs::sample_value(c, profile, capture, "tortoisegit.Colors.Added", false).value(), 0x123456u);

  // Broken invariants are internal errors, not crashes.
  tgs::SettingsProfile partial{1, {}};
  // An empty capture lacks the id itself, which is different from holding it without a value.
  auto missing = tgs::diff_preference(partial, c, {"merge.TabSize", std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (errors::CoreError(errors::Internal{"TortoiseGit settings", "capture covers catalog"})));
  // The entry exists but holds a string, which can't serve as a colour.
  auto not_color = tgs::sample_value(c, profile, capture, "merge.LogFontName", false);
  ASSERT_FALSE(not_color);
  EXPECT_EQ(not_color.error().get<errors::Internal>()->cause, "palette entries are DWORDs");
  EXPECT_EQ(tgs::sample_value(c, profile, capture, "x", false).error().get<errors::Internal>()->cause,
            "sample preference belongs to catalog");
}

TEST(TortoiseGitPalette, SamplesPerTouchedGroupAndMode) {
  const auto& c = tgs::catalog();
  const auto capture = capture_with();
  // Reduces the samples to "mode/group", which is enough to check which groups appear and in what
  // order.
  auto groups = [&](const tgs::SettingsProfile& p) {
    std::vector<std::string> out;
    const auto samples = tgs::palette_samples(c, p, capture).value();
    for (const auto& s : samples) out.push_back(s.mode + "/" + s.group);
    return out;
  };
  EXPECT_TRUE(groups({1, {{"tortoisegit.LogFontSize", SettingValue::of_dword(12)}}}).empty());
  EXPECT_TRUE(groups({1, {{"tortoisegit.ContextMenu11Entries", std::nullopt}}}).empty());
  // The theme switch alone brings in six samples of its group for each mode.
  auto only = groups({1, {{"tortoisegit.DarkTheme", SettingValue::of_dword(1)}}});
  std::vector<std::string> expected(6, "light/tortoisegit");
  // resize fills only the six new places, so light comes first and dark follows.
  expected.resize(12, "dark/tortoisegit");
  EXPECT_EQ(only, expected);

  auto dark = tgs::palette_samples(c, tgs::preset_profile(true), capture).value();
  // Two modes, each with 10 merge and 6 unified-diff samples. Light fills 0 to 15, with udiff
  // starting at 10, and dark begins at 16; the indexes below rely on this.
  ASSERT_EQ(dark.size(), 2u * (10 + 6));
  EXPECT_EQ(dark[0].group, "merge");
  EXPECT_EQ(dark[10].group, "udiff");
  EXPECT_EQ(dark[16].mode, "dark");
  // One patterned sample is expected per mode, both labelled "Conflicted".
  int patterned = 0;
  for (const auto& s : dark) {
    patterned += s.patterned;
    if (s.patterned) {
      EXPECT_EQ(s.label, "Conflicted");
    }
  }
  EXPECT_EQ(patterned, 2);
  // Light merge Normal: black on white by default; InlineAdded uses the added foreground.
  EXPECT_EQ(dark[0].current, (tgs::PaletteColor{"#000000", "#FFFFFF", 21.0}));
  EXPECT_EQ(dark[8].label, "InlineAdded");
  EXPECT_EQ(dark[8].current.background, "#FFFF96");

  // The recommended profile touches all three groups: 2 × (6 + 10 + 6).
  EXPECT_EQ(tgs::palette_samples(c, tgs::preset_profile(false), capture).value().size(), 44u);
}

// Expected values worked out from the formula: Added 640064 (r = b = 100/255, g = 0) has l ≈ 0.196,
// s = 1, h = 300°; l' = 0.804 gives q = 1, p ≈ 0.608, so red = q, green = p and blue just below 1.
TEST(TortoiseGitPalette, ContrastAndDarkInversion) {
  EXPECT_DOUBLE_EQ(tgs::relative_luminance(0xFFFFFF), 1.0);
  EXPECT_DOUBLE_EQ(tgs::relative_luminance(0), 0.0);
  // Green is 0, so only the red and blue weights count: 0.2126 + 0.0722 = 0.2848, times about
  // 0.1274 for the linearised 100/255.
  EXPECT_NEAR(tgs::relative_luminance(0x640064), 0.03629425138807239, 1e-15);
  EXPECT_EQ(tgs::color_text(tgs::colorref(0x0032A0)), "#0032A0");
  // The low byte is red and is written first.
  EXPECT_EQ(tgs::color_text(0x0A0B0C), "#0C0B0A");

  // Red and blue are equal, so no colorref conversion is needed. On white the contrast is 1.05 /
  // (0.0363 + 0.05), about 12.17.
  const auto light = tgs::log_color_sample(0x640064, "light");
  EXPECT_EQ(light.foreground, "#640064");
  EXPECT_EQ(light.background, "#FFFFFF");
  EXPECT_NEAR(light.contrast, 12.167670303761755, 1e-12);

  struct Case {
    // Both are in 0xRRGGBB; the loop converts them to COLORREF.
    std::uint32_t rgb, inverted;
    double contrast_on_dark;
  };
  // For black, inversion would give lightness 1; capped at 0.9 it is 229.5 of 255, truncated to
  // 229, or 0xE5.
  const Case cases[] = {
      {0x640064, 0xFE9BFE, 8.793590533486093},
      {0x0000FF, 0x0000FF, 1.8962245760184515},  // lightness 0.5 stays
      {0x808080, 0x7E7E7E, 4.013368162307094},   // grey: every channel l', truncated
      {0x000000, 0xE5E5E5, 12.93432770320878},   // capped at 90 %
      {0x377734, 0x8ACA88, 8.444857347111231},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tgs::invert_lightness(tgs::colorref(c.rgb)), tgs::colorref(c.inverted)) << std::hex << c.rgb;
    const auto dark = tgs::log_color_sample(tgs::colorref(c.rgb), "dark");
    EXPECT_EQ(dark.background, "#202020");
    EXPECT_EQ(dark.foreground, tgs::color_text(tgs::colorref(c.inverted)));
    // The contrast is that of the inverted colour: pure blue has luminance 0.0722 and #202020
    // about 0.0144, so 0.1222 / 0.0644 gives about 1.896.
    EXPECT_NEAR(dark.contrast, c.contrast_on_dark, 1e-12) << std::hex << c.rgb;
  }
}

}  // namespace
