#pragma once

#include <cstdint>

#include "game/widescreen/hud_placement.h"
#include "guest/context.h"

namespace ks2 {

// The game's menu globals: the packet write position and the window registry (128 addresses of
// window records, 0 where unused).
inline constexpr uint32_t kMenuWritePosition = 0x3F8910;
inline constexpr uint32_t kMenuWindowRegistry = 0x1D1DA00;
inline constexpr uint32_t kMenuWindowRegistrySize = 128;

// A window record's placement fields: borders and edges in field pixels, y in frame lines.
struct MenuWindowRecord {
  float leftBorder = 0, rightBorder = 0;
  float leftX = 0, topY = 0, rightX = 0, bottomY = 0;
};

// Appends one panel record to this menu frame's list.
void AddMenuPanel(const MenuPanel& panel);

// The panel of a window that drew [start, end) of the packet buffer: its kind and anchor from
// where it lies; a full-width bottom bar raises fullWidthWindow and a large middle window joins
// the window list.
void ClassifyWindowRecord(const MenuWindowRecord& record, uint32_t start, uint32_t end);

// Runs the window routine (a0 = the window object) and records the stretch it drew, when the
// window has a registry entry and drew anything.
void ClassifyMenuWindow(lifted::Context& context, uint32_t routine);

// The menu overrides: the frame start, the three window kinds and the two backdrops.
void MenuFrameStartOverride(lifted::Context& context);
void MenuThreeSliceWindowOverride(lifted::Context& context);
void MenuBorderedWindowOverride(lifted::Context& context);
void MenuAltWindowOverride(lifted::Context& context);
void MenuBackdropOverride(lifted::Context& context);
void MenuClippedBackdropOverride(lifted::Context& context);

}  // namespace ks2
