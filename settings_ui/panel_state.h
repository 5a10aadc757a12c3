#pragma once

#include <cstdint>
#include <string>

namespace ks2::settings {

// Ticks a notice stays in the hint bar (4 s at 60 ticks a second).
inline constexpr uint64_t kNoticeTicks = 240;

// The settings panel's state: one in the launcher's SYSTEM page, one in the in-game panel. The
// host advances now by one per tick.
struct PanelState {
  // Index into the visible tabs of the context.
  int32_t tab = 0;
  // 0..n-1 a row of the tab, n its RESET TAB entry.
  int32_t row = 0;
  // The first row shown.
  int32_t scroll = 0;
  // -1, or the binding row waiting for a key.
  int32_t captureRow = -1;
  // Every key has been released since the capture began.
  bool captureArmed = false;
  uint64_t captureDeadline = 0;
  uint64_t now = 0;
  bool dragging = false;
  int32_t dragRow = -1;
  std::string noticeText;
  bool noticeAlert = false;
  // The notice shows while now is not past this tick.
  uint64_t noticeExpiry = 0;
};

}  // namespace ks2::settings
