#pragma once

#include <cstdint>
#include <vector>

namespace ks2::settings {

enum class SettingKind : uint8_t { kChoice = 0, kRange = 1, kBinding = 2, kFolder = 3 };

// Platform flags: the builds a row exists in.
inline constexpr uint8_t kEveryPlatform = 0xFF;
inline constexpr uint8_t kWithoutD3D11 = 1;
inline constexpr uint8_t kWithD3D11 = 2;
// The Windows build has the Direct3D 11 display; elsewhere MakeD3D11Display answers null.
#ifdef _WIN32
inline constexpr uint8_t kThisPlatform = kWithD3D11;
#else
inline constexpr uint8_t kThisPlatform = kWithoutD3D11;
#endif

// One setting of "pc_settings.ini" as the settings panel shows it. Rows are constant and live for
// the whole process; every text is a UTF-8 C string, never null except the value lists of rows
// that are no choice.
struct SettingRow {
  const char* key;
  const char* label;
  SettingKind kind;
  // Choice rows: stored values and their labels, in display and stepping order.
  const char* const* values;
  const char* const* valueLabels;
  int32_t count;
  // Range rows: inclusive bounds and step; other rows 0, 0, 1.
  int32_t min;
  int32_t max;
  int32_t step;
  const char* unit;
  const char* defaultValue;
  const char* help;
  // "mods" for the texture options, empty otherwise.
  const char* group;
  uint8_t platforms;
};

struct SettingTab {
  const char* name;
  const char* title;
  const SettingRow* rows;
  int32_t rowCount;
};

// A tab with the rows listed in one context, in schema order.
struct VisibleTab {
  const SettingTab* tab;
  std::vector<const SettingRow*> rows;
};

// The six tabs in display order; their rows lie consecutively in one array.
inline constexpr int kSettingTabCount = 6;
const SettingTab* SettingTabs();

// The row of this build with exactly this key; null for a null or unknown key.
const SettingRow* FindSetting(const char* key);

// The tabs and rows the panel lists, following the host state at the time of the call: the
// launcher never lists the texture options; in game the upscaler rows need the built-in
// upscaler and the pack switch a found pack. Folder rows are never listed, nor empty tabs.
std::vector<VisibleTab> VisibleRows(bool inLauncher);

}  // namespace ks2::settings
