#include "game/widescreen/hud_placement.h"

namespace ks2 {

const char* HudAnchorName(uint32_t anchor) {
  switch (anchor) {
    case kAnchorLeft:
      return "left";
    case kAnchorRight:
      return "right";
    case kAnchorStretch:
      return "stretch";
    default:
      return "centre";
  }
}

HudPlacement& CurrentPlacement() {
  static HudPlacement placement;
  return placement;
}

int32_t& VsNestingDepth() {
  static int32_t depth = 0;
  return depth;
}

ScopedPlacement::ScopedPlacement(const HudPlacement& placement) : saved_(CurrentPlacement()) {
  CurrentPlacement() = placement;
}

ScopedPlacement::~ScopedPlacement() { CurrentPlacement() = saved_; }

MenuFrameState& TheMenuFrame() {
  static MenuFrameState state;
  return state;
}

MenuFrameState::Panels MenuFrameState::panels() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return panels_;
}

MenuFrameState::Windows MenuFrameState::windows() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return windows_;
}

void MenuFrameState::AddPanel(const MenuPanel& panel) {
  const std::lock_guard<std::mutex> guard(lock_);
  auto next = std::make_shared<std::vector<MenuPanel>>(*panels_);
  next->push_back(panel);
  panels_ = std::move(next);
}

void MenuFrameState::AddWindow(const MenuWindowRect& window) {
  const std::lock_guard<std::mutex> guard(lock_);
  auto next = std::make_shared<std::vector<MenuWindowRect>>(*windows_);
  next->push_back(window);
  windows_ = std::move(next);
}

void MenuFrameState::SetWindows(std::vector<MenuWindowRect> windows) {
  auto next = std::make_shared<const std::vector<MenuWindowRect>>(std::move(windows));
  const std::lock_guard<std::mutex> guard(lock_);
  windows_ = std::move(next);
}

void MenuFrameState::Clear() {
  garageModel = 0;
  fullWidthWindow = 0;
  auto panels = std::make_shared<const std::vector<MenuPanel>>();
  auto windows = std::make_shared<const std::vector<MenuWindowRect>>();
  const std::lock_guard<std::mutex> guard(lock_);
  panels_ = std::move(panels);
  windows_ = std::move(windows);
}

void ClearMenuFrame() { TheMenuFrame().Clear(); }

bool PointInMenuWindow(float x, float y) {
  constexpr float kMargin = 4.0f;
  const MenuFrameState::Windows windows = TheMenuFrame().windows();
  for (const MenuWindowRect& window : *windows) {
    if (x >= window.x0 - kMargin && x <= window.x1 + kMargin && y >= window.y0 - kMargin &&
        y <= window.y1 + kMargin) {
      return true;
    }
  }
  return false;
}

}  // namespace ks2
