/*
 * Filters the constant setting rows for lookup by key and for display. Both public functions walk
 * the tabs in schema order and skip rows whose platform flags miss this build. Listing also reads
 * the texture switches at call time, so a returned list doesn't follow later changes.
 */
#include "settings_ui/setting_schema.h"

#include <cstring>
#include <utility>

#include "gpu_bridge/texture_switches.h"

namespace ks2::settings {
namespace {

bool InThisBuild(const SettingRow& row) { return (row.platforms & kThisPlatform) != 0; }

bool Listed(const SettingRow& row, bool inLauncher) {
  if (!InThisBuild(row) || row.kind == SettingKind::kFolder) return false;
  // Rows without a group depend on neither the launcher nor the switches.
  if (row.group[0] == '\0') return true;
  if (inLauncher) return false;
  const ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  if (std::strcmp(row.key, "hd_textures") == 0 || std::strcmp(row.key, "hd_texture_scale") == 0) {
    return switches.hdOffered.load();
  }
  if (std::strcmp(row.key, "texture_pack") == 0) return switches.packLoaded.load();
  // Any other grouped key stays hidden, so a new texture option needs its own test above.
  return false;
}

}  // namespace

const SettingRow* FindSetting(const char* key) {
  if (key == nullptr) return nullptr;
  for (int t = 0; t < kSettingTabCount; ++t) {
    const SettingTab& tab = SettingTabs()[t];
    for (int r = 0; r < tab.rowCount; ++r) {
      const SettingRow& row = tab.rows[r];
      if (InThisBuild(row) && std::strcmp(row.key, key) == 0) return &row;
    }
  }
  return nullptr;
}

std::vector<VisibleTab> VisibleRows(bool inLauncher) {
  std::vector<VisibleTab> tabs;
  for (int t = 0; t < kSettingTabCount; ++t) {
    const SettingTab& tab = SettingTabs()[t];
    VisibleTab visible{&tab, {}};
    for (int r = 0; r < tab.rowCount; ++r) {
      if (Listed(tab.rows[r], inLauncher)) visible.rows.push_back(&tab.rows[r]);
    }
    if (!visible.rows.empty()) tabs.push_back(std::move(visible));
  }
  return tabs;
}

}  // namespace ks2::settings
