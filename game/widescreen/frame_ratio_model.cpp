/*
 * Turns the picture's aspect into one factor against 4:3 and splits that into a horizontal or a
 * vertical scale for 4:3 elements. AspectScaleNow works this out afresh and leaves a copy behind a
 * mutex. PublishedAspectScale reads the copy, so another thread gets the scale without asking for
 * the setting or the window.
 */
#include "game/widescreen/frame_ratio_model.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "display/host_window.h"
#include "display/window_settings.h"
#include "settings/settings.h"

namespace ks2 {
namespace {

constexpr float kFourThirds = 1.3333334f;
constexpr float kWidest = 5.0f;
// The cap over 4/3: 5 / 1.3333 = 3.75. It must change together with kWidest.
constexpr float kWidestFactor = 3.75f;
constexpr float kNarrowest = 0.5f;
constexpr float kSame = 0.0001f;

const std::vector<std::string> kAspectValues = {"4:3", "16:10", "16:9", "21:9", "32:9", "auto"};
const std::vector<std::string> kAspectLabels = {"4:3",  "16:10", "16:9",
                                                "21:9", "32:9",  "AUTO (FILL)"};

struct Publication {
  std::mutex lock;
  AspectScale scale;
};

Publication& Published() {
  static Publication publication;
  return publication;
}

float FactorOf(float pictureAspect) {
  if (pictureAspect > kWidest) return kWidestFactor;
  return std::max(pictureAspect, kNarrowest) / kFourThirds;
}

}  // namespace

float PictureAspect() {
  const float setting = ps2host::AspectSetting();
  if (setting > 0.0f) return setting;
  if (ps2gpu::Display* display = ps2host::TheDisplay()) {
    const float window = display->WindowAspect();
    if (window > 0.0f) return window;
  }
  return kFourThirds;
}

float AspectFactor() { return FactorOf(PictureAspect()); }

// At 16:9 the factor is 1.3333, so x becomes 0.75 and y stays 1. At 1:1 it is 0.75, so y becomes
// 0.75 and x stays 1. Within kSame of 4:3 both stay exactly 1, which callers test with plain
// comparisons.
AspectScale AspectScaleOf(float pictureAspect) {
  const float factor = FactorOf(pictureAspect);
  AspectScale scale;
  if (std::fabs(factor - 1.0f) < kSame) return scale;
  scale.active = 1;
  if (factor > 1.0f) {
    scale.x = 1.0f / factor;
  } else {
    scale.y = factor;
  }
  return scale;
}

AspectScale AspectScaleNow() {
  const AspectScale scale = AspectScaleOf(PictureAspect());
  Publication& p = Published();
  // Taken after the evaluation, so the setting and window queries run unlocked.
  const std::lock_guard<std::mutex> guard(p.lock);
  p.scale = scale;
  return scale;
}

AspectScale PublishedAspectScale() {
  Publication& p = Published();
  const std::lock_guard<std::mutex> guard(p.lock);
  return p.scale;
}

bool PictureIsNot43(float pictureAspect) {
  return pictureAspect > kWidest ||
         !(std::fabs(std::max(pictureAspect, kNarrowest) / kFourThirds - 1.0f) < kSame);
}

bool HudLayoutCorners() { return ps2host::Settings::Get("hud_layout", "corners") != "centered"; }

bool MenuLayoutExtended() {
  return ps2host::Settings::Get("menu_layout", "extended") != "centered";
}

const std::vector<std::string>& AspectValues() { return kAspectValues; }
const std::vector<std::string>& AspectLabels() { return kAspectLabels; }

}  // namespace ks2
