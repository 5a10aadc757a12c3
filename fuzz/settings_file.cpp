// "pc_settings.ini" lines; what is written and read again must load the same values, every
// window and controls setting's reader takes each loaded value without fault, and so does the
// settings panel's reading and showing of every row, in the launcher and in game: every tab drawn
// on a small canvas and each row stepped both ways. Every input is parsed and read; only the
// first few values go through every row, and one input in kDrawEvery is drawn (by its bytes, so
// a replay draws the same ones), which keeps the runs fast enough to explore.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.h"
#include "display/window_settings.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/key_bindings.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "settings_ui/panel_input.h"
#include "settings_ui/panel_state.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "settings_ui/settings_panel_drawing.h"

namespace {

constexpr size_t kValuesThroughEveryRow = 4;
constexpr uint32_t kDrawEvery = 32;

uint32_t Fnv1a(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

void ReadWindowSettings(const std::string& value) {
  static const char* const kKeys[] = {"renderer",   "fullscreen",    "fullscreen_mode",
                                      "frame_rate", "vsync",         "vrr",
                                      "gpu_boost",  "aspect",        "antialiasing",
                                      "hdr",        "hdr_peak_nits", "hdr_paper_white"};
  for (const char* key : kKeys) ps2host::Settings::SetForRun(key, value);
  const float aspect = ps2host::AspectSetting();
  if (!(aspect == 0.0f || (aspect >= 1.0f && aspect <= 4.0f))) __builtin_trap();
  const int peak = ps2host::HdrPeakNitsSetting();
  const int paper = ps2host::HdrPaperWhiteSetting();
  if (peak < 200 || peak > 10000 || paper < 80 || paper > 1000) __builtin_trap();
  const int factor = ps2host::SupersamplingSetting();
  if (factor != 1 && factor != 2 && factor != 4) __builtin_trap();
  if (ps2host::AntialiasingModeSetting() < 0 || ps2host::AntialiasingModeSetting() > 3) {
    __builtin_trap();
  }
  ps2host::DesktopFullscreenWanted(ps2host::FrameRateFollowsScreen());
  ps2host::HdrSetting();
  ps2host::VrrSetting();
  ps2host::GpuBoostSetting();
  ps2host::VsyncSetting();
  ps2host::FullscreenSetting();
}

// The controls' readers on one value in each of their keys.
void ReadControlsSettings(const std::string& value) {
  for (const char* key : {"controller_layout", "invert_look_y", "mouse_sensitivity"}) {
    ps2host::Settings::SetForRun(key, value);
  }
  ks2::ModernLayoutSelected();
  ks2::InvertLookY();
  const int32_t percent = ks2::MouseSensitivity();
  if (percent < 10 || percent > 200 || percent % 10 != 0) __builtin_trap();
}

bool IsKeyName(const std::string& text) {
  if (text == "NONE") return true;
  for (const ps2host::KnownKey& key : ps2host::KnownKeyTable()) {
    if (text == key.name) return true;
  }
  return false;
}

// Every row's value now and its text, in both contexts, over what the store holds.
void ReadPanelRows() {
  using ks2::settings::SettingKind;
  using ks2::settings::SettingRow;
  for (int t = 0; t < ks2::settings::kSettingTabCount; ++t) {
    const ks2::settings::SettingTab& tab = ks2::settings::SettingTabs()[t];
    for (int r = 0; r < tab.rowCount; ++r) {
      const SettingRow& row = tab.rows[r];
      for (const bool inLauncher : {true, false}) {
        const std::string value = ks2::settings::CurrentValue(row, inLauncher);
        ks2::settings::ValueText(row, value);
        if (row.kind == SettingKind::kBinding && !IsKeyName(value)) __builtin_trap();
        if (std::strncmp(row.key, "hdr_p", 5) == 0 && std::to_string(std::stoi(value)) != value) {
          __builtin_trap();
        }
      }
    }
  }
}

// The file's values as the store loads them, then each value in every row's key.
void ReadPanelSettings(const std::map<std::string, std::string>& values) {
  ps2host::Settings::Load("");
  for (const auto& [key, value] : values) ps2host::Settings::SetForRun(key, value);
  ReadPanelRows();
  size_t tried = 0;
  for (const auto& [unused, value] : values) {
    if (tried++ == kValuesThroughEveryRow) break;
    for (int t = 0; t < ks2::settings::kSettingTabCount; ++t) {
      const ks2::settings::SettingTab& tab = ks2::settings::SettingTabs()[t];
      for (int r = 0; r < tab.rowCount; ++r) {
        ps2host::Settings::SetForRun(tab.rows[r].key, value);
        ks2::settings::ValueText(tab.rows[r], value);
      }
    }
    ReadPanelRows();
  }
}

// Every tab drawn at 436 x 245 (eight rows shown) in both contexts, each row selected in turn and
// stepped both ways; the steps store their values, which the next drawing reads.
void DrawAndStepEveryTab() {
  std::vector<uint32_t> pixels(436 * 245);
  ks2::Canvas canvas{436, 245, &pixels};
  for (const bool inLauncher : {true, false}) {
    const std::vector<ks2::settings::VisibleTab> tabs = ks2::settings::VisibleRows(inLauncher);
    for (size_t t = 0; t < tabs.size(); ++t) {
      ks2::settings::PanelState state;
      state.tab = static_cast<int32_t>(t);
      for (size_t r = 0; r <= tabs[t].rows.size(); ++r) {
        state.row = static_cast<int32_t>(r);
        ks2::settings::DrawSettingsPanel(canvas, state, inLauncher);
        if (state.row != static_cast<int32_t>(r) || state.scroll < 0) __builtin_trap();
        ks2::settings::StepSelectedRow(state, tabs[t].rows, +1, inLauncher);
        ks2::settings::StepSelectedRow(state, tabs[t].rows, -1, inLauncher);
        state.captureRow = -1;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto values =
      ps2host::ParseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ps2host::ParseSettingsText(ps2host::FormatSettingsText(values)) != values) __builtin_trap();
  for (const auto& [key, value] : values) {
    ReadWindowSettings(value);
    ReadControlsSettings(value);
  }
  ReadPanelSettings(values);
  if (Fnv1a(data, size) % kDrawEvery != 0) return 0;
  ps2host::Settings::Load("");
  for (const auto& [key, value] : values) ps2host::Settings::SetForRun(key, value);
  DrawAndStepEveryTab();
  return 0;
}
