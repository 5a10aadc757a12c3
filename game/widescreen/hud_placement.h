#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ks2 {

// Where 2D drawing is anchored on a picture wider (or narrower) than 4:3.
enum HudAnchor : uint32_t {
  kAnchorCentre = 0,
  kAnchorLeft = 1,
  kAnchorRight = 2,
  kAnchorStretch = 3,  // left as drawn: the display stretches it with the picture
};
const char* HudAnchorName(uint32_t anchor);

// Drawing contexts that name an element's owner.
inline constexpr uint32_t kOwnerMainHud = 0x115078;
inline constexpr uint32_t kOwnerVsHud = 0x115250;
inline constexpr uint32_t kOwnerPause = 0x1030A0;
inline constexpr uint32_t kOwnerTitle = 0x107410;
inline constexpr uint32_t kOwnerMessage = 0x199AF8;
inline constexpr uint32_t kOwnerSplash = 0x19EDE0;
inline constexpr uint32_t kOwnerMenuKick = 0x232688;
inline constexpr uint32_t kOwnerMenuDirect = 0x232689;

// One 2D element: its drawing context, its drawing routine (0: none named) and its position tag
// (T/M/B then L/C/R; "??" takes the position from where the drawing lands).
struct HudElementKey {
  uint32_t owner = 0;
  uint32_t slot = 0;
  char tag[3] = {'?', '?', 0};

  bool operator==(const HudElementKey& other) const {
    return owner == other.owner && slot == other.slot && tag[0] == other.tag[0] &&
           tag[1] == other.tag[1];
  }

  // "hud.%06X.%06X.%s": the element's own setting key.
  std::string SettingKey() const;
  // The anchor from the cache, else the built-in defaults and the element's setting.
  uint32_t ResolveAnchor() const;
  // Reports the element as drawn now to the open editor.
  void MarkSeen() const;
};

// A menu window's stretch of the packet buffer and how it anchors.
struct MenuPanel {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t kind = 0;  // 0 to 5
  int32_t left = 0;   // x edges in 1/16 pixel, primitive coordinates
  int32_t right = 0;
  uint32_t anchor = kAnchorCentre;  // kind 5
};

// A menu window's rectangle in field pixels.
struct MenuWindowRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What is being drawn now, read by the packet rewrite.
struct HudPlacement {
  uint32_t mode = 0;  // 0 none, 1 element placement, 2 projected sprites
  HudElementKey key;
  int32_t halfWidth = 0;  // 1/16 pixel: 5120 the field, 2560 one half of the split screen
  uint8_t pivotValid = 0;
  int32_t pivotX = 0x8000;
  int32_t pivotY = 0x8000;
  uint8_t menuRules = 0;
  const MenuPanel* panel = nullptr;
};

// The process-wide placement, written only on the "EE" thread around guest calls.
HudPlacement& CurrentPlacement();
int32_t& VsNestingDepth();  // above 0 while the VS split-screen HUD draws

// Above 0 while the game draws its split-screen HUD (process-wide, "EE" thread only).
int32_t& VsNestingDepth();

// Sets the placement for its lifetime and puts the previous one back on every exit, exceptions
// from the guest run included, so placements nest.
class ScopedPlacement final {
 public:
  explicit ScopedPlacement(const HudPlacement& placement);
  ~ScopedPlacement();
  ScopedPlacement(const ScopedPlacement&) = delete;
  ScopedPlacement& operator=(const ScopedPlacement&) = delete;

 private:
  HudPlacement saved_;
};

// The menu frame's records: cleared at program start and at every menu frame start. Written on
// the "EE" thread; the DIRECT packet hook reads them on the VIF1 worker while the next menu frame
// may already be under way, so the flags are atomic and every change of a list publishes a new
// immutable copy: a reader keeps the copy it took for as long as it needs it.
class MenuFrameState final {
 public:
  using Panels = std::shared_ptr<const std::vector<MenuPanel>>;
  using Windows = std::shared_ptr<const std::vector<MenuWindowRect>>;

  std::atomic<uint8_t> garageModel{0};      // the garage's 3D unit model is drawn this frame
  std::atomic<uint8_t> fullWidthWindow{0};  // a full-width window was drawn this frame

  // The lists as published now (never null).
  Panels panels() const;
  Windows windows() const;
  void AddPanel(const MenuPanel& panel);
  void AddWindow(const MenuWindowRect& window);
  void SetWindows(std::vector<MenuWindowRect> windows);
  // Both flags down, both lists empty.
  void Clear();

 private:
  mutable std::mutex lock_;
  Panels panels_ = std::make_shared<const std::vector<MenuPanel>>();
  Windows windows_ = std::make_shared<const std::vector<MenuWindowRect>>();
};
MenuFrameState& TheMenuFrame();
void ClearMenuFrame();

// True when the point lies in one of this frame's windows widened by 4 pixels on every side.
bool PointInMenuWindow(float x, float y);

}  // namespace ks2
