// The settings schema of the build with the Direct3D 11 display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_ui/setting_schema.h"

namespace ks2::settings {
namespace {

std::vector<std::string> Values(const SettingRow& row) {
  return std::vector<std::string>(row.values, row.values + row.count);
}

TEST(WindowsSettingRows, TheRendererRowOffersDirect3D11) {
  ASSERT_EQ(kThisPlatform, kWithD3D11);
  const SettingRow* renderer = FindSetting("renderer");
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->platforms, kWithD3D11);
  EXPECT_EQ(Values(*renderer), (std::vector<std::string>{"auto", "vulkan", "d3d11", "sdl"}));
  EXPECT_EQ(std::vector<std::string>(renderer->valueLabels, renderer->valueLabels + 4),
            (std::vector<std::string>{"Automatic", "Vulkan", "Direct3D 11", "Software (SDL)"}));
  EXPECT_STREQ(renderer->help,
               "The graphics backend. Automatic tries Vulkan, then Direct3D 11; Software is slow "
               "and a last resort.");
  EXPECT_STREQ(renderer->defaultValue, "auto");

  // The panel lists this build's rows alone, in the launcher and in game: one renderer row, the
  // one with "d3d11", and no row of the build without it.
  for (const bool inLauncher : {true, false}) {
    int renderers = 0;
    for (const VisibleTab& tab : VisibleRows(inLauncher)) {
      for (const SettingRow* row : tab.rows) {
        EXPECT_NE(row->platforms & kWithD3D11, 0) << row->key << " inLauncher " << inLauncher;
        if (std::string(row->key) != "renderer") continue;
        ++renderers;
        EXPECT_EQ(row, renderer);
      }
    }
    EXPECT_EQ(renderers, 1) << "inLauncher " << inLauncher;
  }
}

}  // namespace
}  // namespace ks2::settings
