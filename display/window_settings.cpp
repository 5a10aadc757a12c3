/*
 * Turns stored settings text into bounded values for the display, and writes changes back. Setters
 * store before they touch the display, because several of the values applied are read back from
 * the store by the reader functions. Without a display a change is only stored. Aspect and
 * antialiasing changes are also held back from the display while LauncherLock is set.
 */
#include "display/window_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "display/host_window.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

// A base-10 integer that must use the whole non-empty text (leading blanks and a sign allowed),
// clamped to [low, high]; the fallback otherwise.
int ClampedWholeInteger(const std::string& text, int fallback, int low, int high) {
  if (text.empty()) return fallback;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Digits too large for long long saturate at its limits, so a huge number ends at high or low,
  // not at the fallback.
  const long long value = std::strtoll(start, &end, 10);
  // No digits, or anything after them, rejects the text: "1000 nits" gives the fallback.
  if (end == start || *end != '\0') return fallback;
  // The limits are compared in long long, so the narrowing cast below sees only values between
  // them.
  if (value <= low) return low;
  if (value >= high) return high;
  return static_cast<int>(value);
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Luminance limits in nits, shared by readers and setters so that both accept the same range.
constexpr int kPeakLow = 200;
constexpr int kPeakHigh = 10000;
constexpr int kPaperLow = 80;
constexpr int kPaperHigh = 1000;

void ApplyDesktopFullscreen(bool followsScreen) {
  if (ps2gpu::Display* display = TheDisplay()) {
    display->SetDesktopFullscreen(DesktopFullscreenWanted(followsScreen));
  }
}

}  // namespace

// False needs all three: a rate that doesn't follow the screen, "vrr" off and the exact text
// "exclusive". An unknown mode therefore counts as borderless.
bool DesktopFullscreenWanted(bool followsScreen) {
  if (followsScreen) return true;
  if (Settings::GetBool("vrr", false)) return true;
  return Settings::Get("fullscreen_mode", "borderless") != "exclusive";
}

// The fixed rate "144" counts as following the screen too; "60" and unknown texts do not.
bool FrameRateFollowsScreen() {
  const std::string rate = Settings::Get("frame_rate", "60");
  return rate == "144" || rate == "display" || rate == "unlocked" || rate == "uncapped" ||
         rate == "unlimited";
}

float AspectSetting() {
  const std::string value = Settings::Get("aspect", "4:3");
  if (value == "auto") return 0.0f;
  float width = 0;
  float height = 0;
  // Both numbers must be positive, which also rules out a zero divisor. "16:9" gives about 1.78,
  // while "9:16" gives 0.56, outside 1 to 4, and so falls to 4:3.
  if (std::sscanf(value.c_str(), "%f:%f", &width, &height) == 2 && width > 0 && height > 0) {
    const float quotient = width / height;
    if (quotient >= 1.0f && quotient <= 4.0f) return quotient;
  }
  return 4.0f / 3.0f;
}

int HdrPeakNitsSetting() {
  return ClampedWholeInteger(Settings::Get("hdr_peak_nits", "1000"), 1000, kPeakLow, kPeakHigh);
}

int HdrPaperWhiteSetting() {
  return ClampedWholeInteger(Settings::Get("hdr_paper_white", "200"), 200, kPaperLow, kPaperHigh);
}

// Both supersampling values share mode 2; SupersamplingSetting tells their factors apart. Unknown
// text means off.
int AntialiasingMode(const std::string& value) {
  if (value == "fxaa") return 1;
  if (value == "smaa") return 3;
  if (value == "ssaa2" || value == "ssaa4") return 2;
  return 0;
}

int AntialiasingModeSetting() { return AntialiasingMode(Settings::Get("antialiasing", "off")); }

// 1 means no supersampling, which includes the "fxaa" and "smaa" values.
int SupersamplingSetting() {
  const std::string value = Settings::Get("antialiasing", "off");
  if (value == "ssaa2") return 2;
  if (value == "ssaa4") return 4;
  return 1;
}

bool HdrSetting() { return Settings::GetBool("hdr", false); }
bool VrrSetting() { return Settings::GetBool("vrr", false); }
bool GpuBoostSetting() { return Settings::GetBool("gpu_boost", true); }

// The live display's state wins; the stored value answers only when there is no display.
// FullscreenSetting works the same way.
bool VsyncSetting() {
  if (ps2gpu::Display* display = TheDisplay()) return display->Vsync();
  return Settings::GetBool("vsync", false);
}

bool FullscreenSetting() {
  if (ps2gpu::Display* display = TheDisplay()) return display->IsFullscreen();
  return Settings::GetBool("fullscreen", false);
}

// Sends all three values together, read afresh from the store, so a setter that changes one must
// have stored it first.
void ApplyHdrSettings() {
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return;
  display->SetHdr({HdrSetting(), static_cast<float>(HdrPeakNitsSetting()),
                   static_cast<float>(HdrPaperWhiteSetting())});
}

void SetFullscreenSetting(bool on) {
  Settings::SetBool("fullscreen", on);
  if (ps2gpu::Display* display = TheDisplay()) display->SetFullscreen(on);
}

void SetAspectSetting(const std::string& value) {
  Settings::Set("aspect", value);
  ps2gpu::Display* display = TheDisplay();
  // AspectSetting parses the value just stored, so unusable text reaches the display as 4:3.
  if (display != nullptr && !LauncherLock.load()) display->SetAspect(AspectSetting());
}

// Like SetAspectSetting, but the value goes in through SetForRun instead of Set.
void SetAspectOverride(const std::string& value) {
  Settings::SetForRun("aspect", value);
  ps2gpu::Display* display = TheDisplay();
  if (display != nullptr && !LauncherLock.load()) display->SetAspect(AspectSetting());
}

void SetAntialiasingSetting(const std::string& value) {
  Settings::Set("antialiasing", value);
  ps2gpu::Display* display = TheDisplay();
  if (display != nullptr && !LauncherLock.load()) display->SetAntialiasing(AntialiasingMode(value));
}

void SetHdrSetting(bool on) {
  Settings::SetBool("hdr", on);
  ApplyHdrSettings();
}

void SetHdrPeakNitsSetting(int nits) {
  // Clamped before storing, so the stored text is already in range: 50 is written as "200".
  Settings::Set("hdr_peak_nits", std::to_string(Clamp(nits, kPeakLow, kPeakHigh)));
  ApplyHdrSettings();
}

void SetHdrPaperWhiteSetting(int nits) {
  Settings::Set("hdr_paper_white", std::to_string(Clamp(nits, kPaperLow, kPaperHigh)));
  ApplyHdrSettings();
}

void SetVsyncSetting(bool on) {
  Settings::SetBool("vsync", on);
  if (ps2gpu::Display* display = TheDisplay()) display->SetVsync(on);
}

void SetVrrSetting(bool on) {
  Settings::SetBool("vrr", on);
  if (ps2gpu::Display* display = TheDisplay()) display->SetVrr(on);
  // "vrr" is one of the inputs to the desktop fullscreen choice, so that choice is made again
  // after the new value is stored.
  ApplyDesktopFullscreen(FrameRateFollowsScreen());
}

void SetFullscreenModeSetting(const std::string& value) {
  Settings::Set("fullscreen_mode", value);
  ApplyDesktopFullscreen(Settings::Get("frame_rate", "60") == "display");
}

void SetGpuBoostSetting(bool on) {
  Settings::SetBool("gpu_boost", on);
  if (ps2gpu::Display* display = TheDisplay()) display->SetGpuBoost(on);
}

}  // namespace ps2host
