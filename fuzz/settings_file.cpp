// "pc_settings.ini" lines; what is written and read again must load the same values, and every
// window setting's reader takes each loaded value without fault.
#include <cstdint>
#include <string_view>

#include "display/window_settings.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto values =
      ps2host::ParseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ps2host::ParseSettingsText(ps2host::FormatSettingsText(values)) != values) __builtin_trap();
  for (const auto& [key, value] : values) ReadWindowSettings(value);
  return 0;
}
