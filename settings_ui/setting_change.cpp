/*
 * Turns a setting's key text into action. A change runs through one chain of key tests, which
 * either hands the value to a host setter or writes it to the store and, in game, may also update
 * live state; a key that no test names is stored as text. Reading tests keys in a chain of its
 * own, so a key whose live state can differ from the store needs a branch in both. Resets reuse
 * the change path and then drop the stored entry, while key bindings are dropped from the store
 * first and reloaded after. The texture switches are shared atomics with a generation counter that
 * makes the cache rebuild.
 */
#include "settings_ui/setting_change.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "canvas/setting_is_true.h"
#include "display/host_window.h"
#include "display/window_settings.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/widescreen/hud_layout_state.h"
#include "gpu_bridge/renderer_start.h"
#include "gpu_bridge/texture_switches.h"
#include "iop_services/host_servers.h"
#include "settings/decimal_text.h"
#include "settings/settings.h"
#include "sound/audio_output.h"
#include "video/native_video_hooks.h"

namespace ks2::settings {
namespace {

using ps2host::Settings;

constexpr std::string_view kBindingPrefix = "bind.keyboard.";
// The index is the pad bit that ParseBindingKey returns and CurrentValue uses to index a
// KeyBindingSet, so this order must match the tables in DefaultBindingKeys: "cross" is 14, where
// kPlay holds 0x20.
constexpr std::array<std::string_view, 16> kButtonNames = {
    "select", "l3", "r3", "start", "up",       "right",  "down",  "left",
    "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square"};

// Switches whose only action is the stored flag.
constexpr std::array<std::string_view, 7> kPlainSwitches = {
    "fps_counter",  "fps_detail",    "vu_fast",       "refresh_lock",
    "update_check", "invert_look_y", "invert_mouse_y"};

const char* OnOff(bool on) { return on ? "on" : "off"; }

bool IsOneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view candidate : keys) {
    if (key == candidate) return true;
  }
  return false;
}

void StoreBool(const std::string& key, const std::string& value) {
  Settings::SetBool(key, SettingIsTrue(value));
}

// A texture switch flipped in force; the cache remakes its textures when the generation moves.
void ExchangeTextureSwitch(std::atomic<bool>& live, bool on) {
  // exchange hands back the old value in the same atomic step, so setting a switch to the state it
  // already has leaves the generation alone and causes no rebuild.
  if (live.exchange(on) != on) ++ps2host::TheTextureSwitches().generation;
}

void ExchangeHdScale(const std::string& value) {
  ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  // Any text but "2x" counts as 4. With HD textures off the new scale is kept without moving the
  // generation; turning them on later moves it through ExchangeTextureSwitch.
  const uint32_t scale = value == "2x" ? 2 : 4;
  if (switches.hdScale.exchange(scale) != scale && switches.hdOn.load()) ++switches.generation;
}

// Applies one change; the caller logs it.
void Apply(const std::string& key, const std::string& value, bool inLauncher) {
  const bool on = SettingIsTrue(value);
  if (key == "vrr") return ps2host::SetVrrSetting(on);
  if (key == "hdr") return ps2host::SetHdrSetting(on);
  if (key == "vsync") return ps2host::SetVsyncSetting(on);
  if (key == "aspect") return ps2host::SetAspectSetting(value);
  if (key == "hud_layout") {
    Settings::Set(key, value);
    if (!inLauncher) ks2::ResetHudLayoutState();
    return;
  }
  if (key == "fullscreen") return ps2host::SetFullscreenSetting(on);
  if (key == "frame_rate") {
    Settings::Set(key, value);
    // With no display yet, only the store changes. Of the listed rates, "60" and "120" pass false
    // to DesktopFullscreenWanted and the other three pass true.
    if (ps2gpu::Display* display = ps2host::TheDisplay()) {
      const bool followsScreen = IsOneOf(value, {"display", "144", "unlocked"});
      display->SetDesktopFullscreen(ps2host::DesktopFullscreenWanted(followsScreen));
    }
    return;
  }
  if (key == "frame_pacing") return StoreBool(key, value);
  if (key == "antialiasing") return ps2host::SetAntialiasingSetting(value);
  if (key == "hdr_peak_nits") return ps2host::SetHdrPeakNitsSetting(ps2host::ParseDecimal(value));
  if (key == "fullscreen_mode") return ps2host::SetFullscreenModeSetting(value);
  if (key == "hdr_paper_white") {
    return ps2host::SetHdrPaperWhiteSetting(ps2host::ParseDecimal(value));
  }
  if (key == "msaa") {
    Settings::Set(key, value);
    if (!inLauncher) ps2host::ApplyEnhancements();
    return;
  }
  if (key == "gpu_boost") return ps2host::SetGpuBoostSetting(on);
  if (key == "hd_textures") {
    if (!inLauncher) ExchangeTextureSwitch(ps2host::TheTextureSwitches().hdOn, on);
    return StoreBool(key, value);
  }
  if (key == "hd_texture_scale") {
    if (!inLauncher) ExchangeHdScale(value);
    Settings::Set(key, value);
    return;
  }
  if (key == "texture_pack") {
    if (!inLauncher) ExchangeTextureSwitch(ps2host::TheTextureSwitches().packOn, on);
    return StoreBool(key, value);
  }
  if (key == "master_volume") {
    // The launcher keeps the text as given; in game the number goes to SetMasterVolume and nothing
    // is stored here.
    if (inLauncher) {
      Settings::Set(key, value);
    } else {
      ps2host::SetMasterVolume(ps2host::ParseDecimal(value));
    }
    return;
  }
  if (key == "mouse_look") {
    StoreBool(key, value);
    if (!inLauncher && !on) ks2::RefreshMouseCapture();
    return;
  }
  if (key == "fast_loading") {
    StoreBool(key, value);
    if (!inLauncher) ps2host::FastDisc.store(on);
    return;
  }
  if (key == "native_video") {
    if (inLauncher) return StoreBool(key, value);
    return ps2host::SetNativeVideo(on);
  }
  // A switch missing from this list would fall through to the last line and be stored as raw text
  // instead of as a bool.
  for (std::string_view plain : kPlainSwitches) {
    if (key == plain) return StoreBool(key, value);
  }
  Settings::Set(key, value);
}

}  // namespace

std::string BindingKeyName(int32_t virtualKey) {
  if (virtualKey == 0) return "NONE";
  for (const ps2host::KnownKey& known : ps2host::KnownKeyTable()) {
    if (known.virtualKey == virtualKey) return known.name;
  }
  return "NONE";
}

void ChangeSetting(const SettingRow& row, const std::string& value, bool inLauncher) {
  Apply(row.key, value, inLauncher);
  std::fprintf(stderr, "[settings] %s = %s\n", row.key, value.c_str());
}

std::string CurrentValue(const SettingRow& row, bool inLauncher) {
  const std::string key = row.key;
  const ps2host::TextureSwitches& switches = ps2host::TheTextureSwitches();
  if (key == "vrr") return OnOff(ps2host::VrrSetting());
  if (key == "hdr") return OnOff(ps2host::HdrSetting());
  if (key == "vsync") return OnOff(ps2host::VsyncSetting());
  if (key == "gpu_boost") return OnOff(ps2host::GpuBoostSetting());
  if (key == "fullscreen") return OnOff(ps2host::FullscreenSetting());
  if (key == "hdr_peak_nits") return std::to_string(ps2host::HdrPeakNitsSetting());
  if (key == "hdr_paper_white") return std::to_string(ps2host::HdrPaperWhiteSetting());
  if (key == "hd_textures") {
    // In game the atomic is the truth, as the rows' help text lets Tab flip textures there. The
    // launcher reads the store, with true standing for the row's "on" default.
    return OnOff(inLauncher ? Settings::GetBool(key, true) : switches.hdOn.load());
  }
  if (key == "frame_pacing") return OnOff(Settings::GetBool(key, true));
  if (key == "texture_pack") {
    return OnOff(inLauncher ? Settings::GetBool(key, true) : switches.packOn.load());
  }
  if (key == "hd_texture_scale" && !inLauncher) return switches.hdScale.load() == 2 ? "2x" : "4x";
  if (key == "master_volume" && !inLauncher) return std::to_string(ps2host::GetMasterVolume());
  // The fallbacks repeat the rows' defaults, false here for "off" and true in the next group for
  // "on", so a changed default has to be edited in both places.
  if (IsOneOf(key,
              {"fps_counter", "fps_detail", "fast_loading", "invert_look_y", "invert_mouse_y"})) {
    return OnOff(Settings::GetBool(key, false));
  }
  if (IsOneOf(key, {"vu_fast", "native_video", "refresh_lock", "update_check", "mouse_look"})) {
    return OnOff(Settings::GetBool(key, true));
  }
  std::string set;
  int button = 0;
  // The parse must succeed before button can index the set. The defaults passed on are the virtual
  // keys of DefaultBindingKeys, not the row's defaultValue text.
  if (row.kind == SettingKind::kBinding && ParseBindingKey(key, &set, &button)) {
    const ps2host::KeyBindingSet keys =
        ps2host::LoadKeyBindings(ps2host::kKeyboardBindings, set, DefaultBindingKeys(set).data());
    return BindingKeyName(keys[button]);
  }
  return Settings::Get(key, row.defaultValue);
}

std::string ValueText(const SettingRow& row, const std::string& value) {
  switch (row.kind) {
    case SettingKind::kRange:
      return value + row.unit;
    case SettingKind::kBinding:
    case SettingKind::kFolder:
      return value.empty() ? "NONE" : value;
    case SettingKind::kChoice:
      break;
  }
  // Only choice rows get here; the other kinds carry null lists and have returned above.
  for (int32_t i = 0; i < row.count; ++i) {
    if (value == row.values[i]) return row.valueLabels[i];
  }
  return value;
}

bool ParseBindingKey(const std::string& key, std::string* set, int* button) {
  const std::string_view text = key;
  // substr clamps its length, so a key shorter than the prefix just compares unequal. The next
  // substr would throw if it started past the end, which this test rules out.
  if (text.substr(0, kBindingPrefix.size()) != kBindingPrefix) return false;
  const std::string_view rest = text.substr(kBindingPrefix.size());
  // Splits at the first dot: "bind.keyboard.play.cross" leaves "play.cross", which gives set
  // "play" and button 14. The outputs are written only on a match, so a failed call leaves the
  // caller's values alone.
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view name = rest.substr(dot + 1);
  for (size_t i = 0; i < kButtonNames.size(); ++i) {
    if (name != kButtonNames[i]) continue;
    *set = std::string(rest.substr(0, dot));
    *button = static_cast<int>(i);
    return true;
  }
  return false;
}

const ps2host::KeyBindingSet& DefaultBindingKeys(const std::string& set) {
  // Virtual keys per pad button, pad bit order; 0 no key.
  static constexpr ps2host::KeyBindingSet kPlay = {0x4D, 0xA0, 0x43, 0x0D, 0x57, 0x44, 0x53, 0x41,
                                                   0,    0,    0x52, 0,    0x51, 0x45, 0x20, 0x46};
  static constexpr ps2host::KeyBindingSet kOther = {0x08, 0,    0,    0x0D, 0x26, 0x27, 0x28, 0x25,
                                                    0x31, 0x33, 0x51, 0x45, 0x56, 0x43, 0x58, 0x5A};
  // Both tables are static, so the returned reference, and the data() pointer CurrentValue takes
  // from it, stay valid.
  return set == "play" ? kPlay : kOther;
}

void ResetRow(const SettingRow& row, bool inLauncher) {
  std::string set;
  int button = 0;
  if (row.kind == SettingKind::kBinding && ParseBindingKey(row.key, &set, &button)) {
    // The entry goes before the reload, so that the reload no longer finds it. This branch acts
    // the same in the launcher and in game.
    Settings::Reset(row.key);
    if (set == "play") {
      ks2::ReloadPlayBindings();
    } else {
      ks2::ReloadMenuBindings();
    }
    return;
  }
  // ChangeSetting can write the default into the store, so the entry is removed last; in the other
  // order it would come back.
  ChangeSetting(row, row.defaultValue, inLauncher);
  Settings::Reset(row.key);
}

void ResetSelectedRow(PanelState& state, const VisibleTab& tab, bool inLauncher) {
  // Tested before the cast: -1 as a size_t is huge, would pass the next test and would reset the
  // whole tab.
  if (state.row < 0) return;
  if (static_cast<size_t>(state.row) >= tab.rows.size()) return ResetTab(state, tab, inLauncher);
  const SettingRow& row = *tab.rows[static_cast<size_t>(state.row)];
  ResetRow(row, inLauncher);
  state.noticeText = std::string(row.label) + " reset to default.";
  state.noticeAlert = false;
  state.noticeExpiry = state.now + kNoticeTicks;
}

void ResetTab(PanelState& state, const VisibleTab& tab, bool inLauncher) {
  // Calls ResetRow directly, so the tab gives one notice instead of one per row.
  for (const SettingRow* row : tab.rows) ResetRow(*row, inLauncher);
  state.noticeText = std::string(tab.tab->title) + " settings are back to their defaults.";
  state.noticeAlert = false;
  state.noticeExpiry = state.now + kNoticeTicks;
  std::fprintf(stderr, "[settings] reset tab %s\n", tab.tab->title);
}

}  // namespace ks2::settings
