/*
 * Builds the context around a default asset table and compares selected fields with literals, so a
 * new version, size or style policy has to be entered here too.
 */
#include "desktop/entry/app_context.h"

#include <gtest/gtest.h>

#include "desktop/window/assets.h"

namespace {

TEST(AppContext, IdentityWindowAndPolicy) {
  window::assets::Table none;
  auto c = app::build_app_context(none);
  EXPECT_EQ(c.product_name, "Korvane Manager");
  EXPECT_EQ(c.version, "1.8.24");
  EXPECT_EQ(c.identifier, "com.harvoly.korvane-manager");
  EXPECT_EQ(c.main_window.title, "Korvane Manager");
  EXPECT_EQ(c.main_window.width, 1440);
  EXPECT_EQ(c.main_window.height, 900);
  EXPECT_EQ(c.main_window.min_width, 1280);
  EXPECT_EQ(c.main_window.min_height, 700);
  EXPECT_FALSE(c.main_window.decorations);
  EXPECT_EQ(c.main_window.background_rgba, 0x0e0f12ffu);
  EXPECT_EQ(c.csp.directives.size(), 10u);
  EXPECT_EQ(c.csp.directives.at("style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(c.csp.exempt, std::vector<std::string>{"style-src"});
  // Compared by address: the context must point at the caller's table, not at a copy.
  EXPECT_EQ(c.assets, &none);
}

}  // namespace
