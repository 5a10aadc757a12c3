/*
 * Builds the table of host settings that a menu can show and change without knowing what stands
 * behind each row. A row's get returns the current value as text and its set takes such a text,
 * stores it and, where needed, applies it to the display, the renderer or the texture switches.
 * The values, their labels and their short labels are matched by position, so an entry added to or
 * moved in one list must change in the other two as well.
 */
#include "settings_ui/pc_menu_settings.h"

#include <cstdlib>

#include "display/display.h"
#include "display/host_window.h"
#include "display/window_settings.h"
#include "gpu_bridge/renderer_start.h"
#include "gpu_bridge/texture_switches.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

// Getters of on/off rows must return exactly the texts in the row's values, and IsOn reads the
// same text back.
std::string OnOff(bool on) { return on ? "on" : "off"; }
// Only the exact text "on" switches a feature on.
bool IsOn(const std::string& value) { return value == "on"; }

// Stores the rate and then, if a display exists, has it take the fullscreen form wanted for that
// rate. Without a display only the setting changes.
void SetFrameRate(const std::string& value) {
  Settings::Set("frame_rate", value);
  // 30, 60 and 120 do not count as following the screen, while 144 does, along with the two rates
  // that have no fixed number.
  const bool followsScreen = value == "144" || value == "display" || value == "unlocked";
  if (ps2gpu::Display* display = TheDisplay()) {
    display->SetDesktopFullscreen(DesktopFullscreenWanted(followsScreen));
  }
}

// A changed switch moves the texture generation on so that the cache remakes its textures; the
// setting is stored in any case.
void SetTextureSwitch(std::atomic<bool>& live, const char* key, const std::string& value) {
  // Any text other than "on" turns the switch off, and SetBool then stores that result rather than
  // the text.
  const bool on = IsOn(value);
  // exchange writes the new state and returns the old one in a single atomic step, so choosing the
  // value already in force leaves the generation alone and no textures are remade.
  if (live.exchange(on) != on) ++TheTextureSwitches().generation;
  Settings::SetBool(key, on);
}

// Changes the upscale factor of the HD textures, live and in the settings. The live switch holds a
// number while the setting keeps the text as it was given.
void SetHdTextureScale(const std::string& value) {
  TextureSwitches& switches = TheTextureSwitches();
  // Every text except "2x" means 4, and the row's getter likewise shows any factor other than 2 as
  // "4x".
  const uint32_t scale = value == "2x" ? 2 : 4;
  // With HD textures off a new factor does not move the generation; turning them on later does so
  // through SetTextureSwitch. The exchange stands first in the condition so that the factor is
  // stored in either case.
  if (switches.hdScale.exchange(scale) != scale && switches.hdOn.load()) ++switches.generation;
  Settings::Set("hd_texture_scale", value);
}

// Lists the numbers from first to last, including last when the steps land on it: 400 to 2000 by
// 100 gives 17 texts, 100 to 400 by 25 gives 13. The step must be positive, or the loop would not
// end. Calls for one row must use the same range so that its values and labels stay matched.
std::vector<std::string> Numbers(int first, int last, int step, const char* suffix) {
  std::vector<std::string> texts;
  for (int n = first; n <= last; n += step) texts.push_back(std::to_string(n) + suffix);
  return texts;
}

const char* const kFrameRateHelp = "Pictures a second; the game still steps at its own pace.";

// The get and set entries are plain function pointers, so the lambdas can capture nothing and
// reach their state through global functions. Two rows write the same frame_rate setting: "Frame
// rate" offers 30 and falls back to it, while "Frame rate " starts at 60. The trailing space is
// what tells their labels apart, so trimming it would make the two rows indistinguishable by
// label.
std::vector<PcMenuSetting> BuildRows() {
  return {
      {"Resolution",
       {"original", "2x", "3x", "4x", "5x", "6x", "display"},
       {"Original (640x448)", "2x", "3x", "4x", "5x", "6x (4K)", "The screen's"},
       [] { return Settings::Get("resolution", "original"); },
       [](const std::string& v) { Settings::Set("resolution", v); },
       "RESOLUTION",
       {"1X", "2X", "3X", "4X", "5X", "6X", "AUTO"},
       "The resolution the game is drawn at (6X: 4K)."},
      {"Aspect ratio",
       {"4:3", "16:9", "auto"},
       {"4:3", "16:9", "Fill the window"},
       [] { return Settings::Get("aspect", "4:3"); },
       [](const std::string& v) { SetAspectSetting(v); },
       "ASPECT",
       {"4:3", "16:9", "FILL"},
       "The picture's shape: 4:3, 16:9 or the window's."},
      {"Fullscreen",
       {"off", "on"},
       {"Off", "On"},
       [] { return OnOff(FullscreenSetting()); },
       [](const std::string& v) { SetFullscreenSetting(IsOn(v)); },
       "FULLSCREEN",
       {"OFF", "ON"},
       "Play in a window or on the whole screen."},
      {"Fullscreen mode",
       {"borderless", "exclusive"},
       {"Borderless", "Exclusive (60/120 Hz)"},
       [] { return Settings::Get("fullscreen_mode", "borderless"); },
       [](const std::string& v) { SetFullscreenModeSetting(v); },
       "FULLSCREEN MODE",
       {"BORDERLESS", "EXCLUSIVE"},
       "Borderless: no flicker, other screens usable. Exclusive: 60 or 120 Hz, no judder."},
      {"V-sync",
       {"off", "on"},
       {"Off", "On"},
       [] { return OnOff(VsyncSetting()); },
       [](const std::string& v) { SetVsyncSetting(IsOn(v)); },
       "V-SYNC",
       {"OFF", "ON"},
       "Wait for the screen's refresh: no tearing."},
      {"Frame pacing",
       {"on", "off"},
       {"On", "Off"},
       [] { return OnOff(Settings::GetBool("frame_pacing", true)); },
       [](const std::string& v) { Settings::SetBool("frame_pacing", IsOn(v)); },
       "PACING",
       {"ON", "OFF"},
       "Frame pacing: pictures shown at an even pace."},
      {"Frame rate",
       {"30", "60", "120", "144", "display", "unlocked"},
       {"30 (the game's)", "60", "120", "144", "The screen's", "Unlocked"},
       [] { return Settings::Get("frame_rate", "30"); },
       &SetFrameRate,
       "FRAME RATE",
       {"30", "60", "120", "144", "DISPLAY", "UNLOCKED"},
       kFrameRateHelp},
      {"Frame rate ",
       {"60", "120", "144", "display", "unlocked"},
       {"60 (the game's)", "120", "144", "The screen's", "Unlocked"},
       [] { return Settings::Get("frame_rate", "60"); },
       &SetFrameRate,
       "FRAME RATE",
       {"60", "120", "144", "DISPLAY", "UNLOCKED"},
       kFrameRateHelp},
      {"HD textures",
       {"on", "off"},
       {"On", "Off"},
       [] { return OnOff(TheTextureSwitches().hdOn.load()); },
       [](const std::string& v) { SetTextureSwitch(TheTextureSwitches().hdOn, "hd_textures", v); },
       "HD TEXTURES",
       {"ON", "OFF"},
       "Built-in HD texture mod: neural/edge-aware GPU upscaling."},
      {"HD texture scale",
       {"2x", "4x"},
       {"2x", "4x"},
       [] { return std::string(TheTextureSwitches().hdScale.load() == 2 ? "2x" : "4x"); },
       &SetHdTextureScale,
       "HD SCALE",
       {"2X", "4X"},
       "Upscale factor for the built-in HD texture pack mod."},
      {"Texture pack",
       {"on", "off"},
       {"On", "Off"},
       [] { return OnOff(TheTextureSwitches().packOn.load()); },
       [](const std::string& v) {
         // set receives only the chosen text, so the lambda adds the live switch and the settings
         // key that belong together.
         SetTextureSwitch(TheTextureSwitches().packOn, "texture_pack", v);
       },
       "TEXTURES",
       {"ON", "OFF"},
       "The texture pack's textures, or the game's own."},
      {"VRR",
       {"off", "on"},
       {"Off", "On"},
       [] { return OnOff(VrrSetting()); },
       [](const std::string& v) { SetVrrSetting(IsOn(v)); },
       "VRR",
       {"OFF", "ON"},
       "A G-Sync or FreeSync screen: its refresh follows the pictures."},
      {"GPU boost",
       {"on", "off"},
       {"On", "Off"},
       [] { return OnOff(GpuBoostSetting()); },
       [](const std::string& v) { SetGpuBoostSetting(IsOn(v)); },
       "GPU BOOST",
       {"ON", "OFF"},
       "The GPU's clocks kept up: no hitch at a new scene. Off saves battery."},
      {"Native renderer",
       {"on", "off"},
       {"On", "Off"},
       [] { return OnOff(Settings::GetBool("native_renderer", true)); },
       [](const std::string& v) {
         // ApplyNativeRenderer is given no value, so the new choice is stored before the call.
         Settings::SetBool("native_renderer", IsOn(v));
         ApplyNativeRenderer();
       },
       "NATIVE RENDERER",
       {"ON", "OFF"},
       "The GPU draws rooms and characters itself: lit per pixel, less CPU."},
      {"HDR",
       {"off", "on"},
       {"Off", "On"},
       [] { return OnOff(HdrSetting()); },
       [](const std::string& v) { SetHdrSetting(IsOn(v)); },
       "HDR",
       {"OFF", "ON"},
       "High dynamic range (HDR10 / scRGB) where the display supports it; falls back to SDR "
       "otherwise."},
      {"HDR peak brightness", Numbers(400, 2000, 100, ""), Numbers(400, 2000, 100, " nits"),
       [] { return std::to_string(HdrPeakNitsSetting()); },
       [](const std::string& v) { SetHdrPeakNitsSetting(std::atoi(v.c_str())); }, "HDR PEAK",
       Numbers(400, 2000, 100, ""),
       "Peak display luminance in nits for HDR highlights and HDR10 metadata."},
      {"HDR paper white", Numbers(100, 400, 25, ""), Numbers(100, 400, 25, " nits"),
       [] { return std::to_string(HdrPaperWhiteSetting()); },
       [](const std::string& v) { SetHdrPaperWhiteSetting(std::atoi(v.c_str())); }, "HDR WHITE",
       Numbers(100, 400, 25, ""),
       "Reference SDR diffuse white and UI brightness in nits when HDR is active."},
  };
}

}  // namespace

// Hands out the one shared table. Callers may keep the reference or pointers to its rows, since
// the vector lives until the program exits and is const.
const std::vector<PcMenuSetting>& PcMenuSettings() {
  // The first call runs BuildRows, and C++ makes other threads that arrive meanwhile wait until
  // the table is complete. The current values are not part of it: each get call reads them anew.
  static const std::vector<PcMenuSetting> rows = BuildRows();
  return rows;
}

}  // namespace ps2host
