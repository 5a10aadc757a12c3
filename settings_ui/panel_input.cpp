/*
 * Turns one tick of panel input into changes of tab, row, scroll and settings; a true result asks
 * the caller to close the panel. A running key capture takes the whole tick. Otherwise keys act
 * first, and the pointer then works on the tab they left, with PanelLayout giving the areas to
 * hit. Range and choice values go through ChangeSetting, while a captured key writes its binding
 * set itself. Captures, drags and notices live in PanelState between ticks, timed by state.now,
 * which the caller must advance.
 */
#include "settings_ui/panel_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/key_bindings.h"
#include "settings/settings.h"
#include "settings_ui/setting_change.h"

namespace ks2::settings {

namespace {

constexpr uint32_t kLeftButton = 1;
constexpr uint32_t kRightButton = 4;
constexpr uint32_t kEscape = 0x1B;

// Values read from the store are as large as the file says; they are worked out in 64 bits and
// doubles, which hold every schema number exactly, and clamped before they become an int again.
constexpr int64_t kLargestRead = int64_t{1} << 52;

// The leading decimal integer of a text, as atoi reads it, saturated at +-2^52; 0 without digits.
int64_t LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturating at each digit keeps the next multiplication by ten within 64 bits. "12abc" gives
    // 12.
    value = std::min(value * 10 + (text[i] - '0'), kLargestRead);
  }
  return negative ? -value : value;
}

// The remainder of a negative number is negative in C++, so count is added back: -1 of 5 becomes
// 4. An empty range gives 0.
int Wrap(int64_t value, int64_t count) {
  if (count <= 0) return 0;
  const int64_t m = value % count;
  return static_cast<int>(m < 0 ? m + count : m);
}

// min + round((value - min) / step) * step, clamped to min..max.
int32_t OnGrid(double value, const SettingRow& row) {
  // With min 10, max 100 and step 25, a value of 99 rounds to 110 and is cut to 100, so the
  // maximum can be reached even when it is off the grid.
  const double step = row.step > 0 ? row.step : 1;
  double snapped = row.min + std::round((value - row.min) / step) * step;
  // Written as a negated test so that a NaN also ends up at the minimum.
  if (!(snapped >= row.min)) snapped = row.min;
  if (snapped > row.max) snapped = row.max;
  return static_cast<int32_t>(snapped);
}

// Row indices belong to one tab, so a selection, capture or drag must not outlive the switch to
// another.
void ResetTabState(PanelState& state) {
  state.row = 0;
  state.scroll = 0;
  state.captureRow = -1;
  state.dragging = false;
  state.dragRow = -1;
}

void SwitchTab(PanelState& state, int delta, size_t tabCount) {
  state.tab = Wrap(static_cast<int64_t>(state.tab) + delta, static_cast<int64_t>(tabCount));
  ResetTabState(state);
}

// The captured key stored into the set: every button equal to its default leaves no entry.
void BindCapturedKey(PanelState& state, const SettingRow& row, int32_t key) {
  std::string set;
  int button = 0;
  // A row key that names no binding ends the capture with nothing stored.
  if (!ParseBindingKey(row.key, &set, &button)) {
    state.captureRow = -1;
    return;
  }
  const ps2host::KeyBindingSet& defaults = DefaultBindingKeys(set);
  ps2host::KeyBindingSet keys =
      ps2host::LoadKeyBindings(ps2host::kKeyboardBindings, set, defaults.data());
  ps2host::SwapKeyBinding(keys.data(), button, key);
  // The whole set of sixteen is written back, since the swap may alter more buttons than the one
  // captured.
  for (int i = 0; i < 16; ++i) {
    const std::string settingKey = ps2host::BindingSettingKey(ps2host::kKeyboardBindings, set, i);
    if (keys[i] == defaults[i]) {
      ps2host::Settings::Reset(settingKey);
    } else {
      ps2host::Settings::Set(settingKey, BindingKeyName(keys[i]));
    }
  }
  // Reloading comes after the loop, when the store holds the complete set. A set other than "play"
  // reloads the menu bindings.
  if (set == "play") {
    ks2::ReloadPlayBindings();
  } else {
    ks2::ReloadMenuBindings();
  }
  const std::string name = BindingKeyName(key);
  state.noticeText = std::string(row.label) + " bound to " + name + ".";
  state.noticeAlert = false;
  state.noticeExpiry = state.now + kNoticeTicks;
  std::fprintf(stderr, "[settings] %s = %s\n", row.key, name.c_str());
  state.captureRow = -1;
}

// One tick of a running capture.
void CaptureTick(PanelState& state, const VisibleTab& tab, const ps2gpu::PointerState& pointer) {
  const int64_t n = static_cast<int64_t>(tab.rows.size());
  // A right click and the timeout are checked before the focus test, so a capture can still end
  // while the panel has no focus.
  if (pointer.valid && (pointer.pressed & kRightButton) != 0) {
    state.captureRow = -1;
    return;
  }
  // The list of rows can be shorter than when the capture began, so the index is checked before
  // the row is read.
  if (state.captureRow >= n) {
    state.captureRow = -1;
    return;
  }
  if (state.now > state.captureDeadline) {
    const std::string label = tab.rows[static_cast<size_t>(state.captureRow)]->label;
    state.noticeText = "No key pressed for " + label + ": the key capture timed out.";
    state.noticeAlert = true;
    state.noticeExpiry = state.now + kNoticeTicks;
    std::fprintf(stderr, "[settings] key capture for %s timed out\n", label.c_str());
    state.captureRow = -1;
    return;
  }
  if (!PanelHasFocus()) return;
  // Waits for a tick with no key down, so the key that started the capture is not bound by it. If
  // Enter is released on tick 14, that tick arms the capture and a key can be taken from tick 15.
  if (!state.captureArmed) {
    state.captureArmed = !ps2host::PollPressedKey();
    return;
  }
  // Tested before the list of known keys, so Escape cancels and cannot be bound here.
  if (ps2host::KeyDown(kEscape)) {
    state.captureRow = -1;
    return;
  }
  // With several keys down, the first in the list's order is bound.
  for (const int32_t key : ps2host::KnownKeys()) {
    if (!ps2host::KeyDown(static_cast<uint32_t>(key))) continue;
    BindCapturedKey(state, *tab.rows[static_cast<size_t>(state.captureRow)], key);
    return;
  }
}

bool InsideCanvas(float x, float y, int width, int height) {
  return x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height);
}

}  // namespace

void StepSelectedRow(PanelState& state, const std::vector<const SettingRow*>& rows, int delta,
                     bool inLauncher) {
  // A row equal to the size of the list is the reset button, which has nothing to step.
  if (state.row < 0 || static_cast<size_t>(state.row) >= rows.size()) return;
  const SettingRow& row = *rows[static_cast<size_t>(state.row)];
  switch (row.kind) {
    case SettingKind::kBinding:
      state.captureRow = state.row;
      state.captureArmed = false;
      state.captureDeadline = state.now + kCaptureTicks;
      return;
    case SettingKind::kFolder:
      return;
    case SettingKind::kRange: {
      const int64_t current = LeadingInteger(CurrentValue(row, inLauncher));
      const double step = row.step > 0 ? row.step : 1;
      // From 52 with a step of 5 in 0 to 100, one step up gives 57, which snaps to 55. At 100 it
      // is clamped back to 100 and nothing is written; ranges stop at their ends.
      const int32_t next = OnGrid(static_cast<double>(current) + delta * step, row);
      if (next != current) ChangeSetting(row, std::to_string(next), inLauncher);
      return;
    }
    case SettingKind::kChoice: {
      if (row.count < 1) return;
      const std::string current = CurrentValue(row, inLauncher);
      // A stored value that matches no choice counts as the first one.
      int index = 0;
      for (int32_t i = 0; i < row.count; ++i) {
        if (current == row.values[i]) {
          index = i;
          break;
        }
      }
      // Choices wrap round: a step left from the first goes to the last.
      ChangeSetting(row, row.values[Wrap(static_cast<int64_t>(index) + delta, row.count)],
                    inLauncher);
      return;
    }
  }
}

void SetSliderFromPointer(const std::vector<const SettingRow*>& rows, int index, float pointerX,
                          const PanelLayout& layout, bool inLauncher) {
  if (index < 0 || static_cast<size_t>(index) >= rows.size()) return;
  const SettingRow& row = *rows[static_cast<size_t>(index)];
  if (row.kind != SettingKind::kRange) return;
  // With the slider from 400 to 600, a pointer at 450 gives 0.25; on a range of 0 to 100 in steps
  // of 10, that is 25, which rounds to 30. The floor of 1 avoids dividing by zero.
  float fraction =
      (pointerX - layout.sliderLeft) / std::max(layout.sliderRight - layout.sliderLeft, 1.0f);
  // A NaN fails the comparison and becomes 0.
  fraction = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;
  const double span = static_cast<double>(row.max) - static_cast<double>(row.min);
  const int32_t value = OnGrid(row.min + static_cast<double>(fraction) * span, row);
  const std::string text = std::to_string(value);
  // Dragging within one step gives the same text, so the setting is not written on each tick.
  if (text != CurrentValue(row, inLauncher)) ChangeSetting(row, text, inLauncher);
}

bool HandlePanelInput(PanelState& state, bool inLauncher, const PanelKeys& edges,
                      const PanelKeys& repeats, const ps2gpu::PointerState& pointer,
                      int canvasWidth, int canvasHeight) {
  const std::vector<VisibleTab> tabs = VisibleRows(inLauncher);
  // With no tabs there is nothing to select, but Back must still be able to close the panel.
  if (tabs.empty()) return edges.back;
  state.tab = std::clamp(state.tab, 0, static_cast<int32_t>(tabs.size()) - 1);

  // Comes before the Back test, so a key pressed during a capture is bound or cancels it and does
  // not close the panel.
  if (state.captureRow >= 0) {
    CaptureTick(state, tabs[static_cast<size_t>(state.tab)], pointer);
    return false;
  }
  if (edges.back) return true;

  {
    const VisibleTab& tab = tabs[static_cast<size_t>(state.tab)];
    const int64_t n = static_cast<int64_t>(tab.rows.size());
    // There are n + 1 stops, the last being the reset button. With 5 rows, up from row 0 gives 5
    // mod 6 = 5, the button, and up from row 3 gives 8 mod 6 = 2.
    if (repeats.up) state.row = Wrap(static_cast<int64_t>(state.row) + n, n + 1);
    if (repeats.down) state.row = Wrap(static_cast<int64_t>(state.row) + 1, n + 1);
    if (repeats.left) StepSelectedRow(state, tab.rows, -1, inLauncher);
    if (repeats.right) StepSelectedRow(state, tab.rows, +1, inLauncher);
    if (edges.confirm) {
      if (state.row >= 0 && state.row < n) {
        StepSelectedRow(state, tab.rows, +1, inLauncher);
      } else if (state.row == n) {
        ResetTab(state, tab, inLauncher);
      }
    }
    if (edges.defaultValue) ResetSelectedRow(state, tab, inLauncher);
    if (edges.previousTab) SwitchTab(state, -1, tabs.size());
    if (edges.nextTab) SwitchTab(state, +1, tabs.size());
  }

  if (!pointer.valid) return false;
  if ((pointer.pressed & kRightButton) != 0) return true;

  // Looked up again, because the keys above may have switched the tab.
  const VisibleTab& tab = tabs[static_cast<size_t>(state.tab)];
  const int32_t n = static_cast<int32_t>(tab.rows.size());
  const PanelLayout layout(canvasWidth, canvasHeight, tabs);
  const float x = pointer.x, y = pointer.y;

  // A drag follows x alone and comes before the canvas test, so it goes on when the pointer leaves
  // the row or the panel. On release, the rest of the tick is handled as usual.
  if (state.dragging) {
    state.dragging = (pointer.held & kLeftButton) != 0;
    if (state.dragging) {
      SetSliderFromPointer(tab.rows, state.dragRow, x, layout, inLauncher);
      return false;
    }
    state.dragRow = -1;
  }

  const int32_t visible = layout.visibleRows;
  if (pointer.wheel != 0.0f && n > visible) {
    // A NaN or huge wheel is held to the rows there are.
    const double steps = std::isfinite(pointer.wheel) ? std::round(pointer.wheel) : 0.0;
    // A positive wheel moves towards the top: scroll 3 with a wheel of 1 becomes 2.
    const double scroll = std::clamp(static_cast<double>(state.scroll) - steps, 0.0,
                                     static_cast<double>(n - visible));
    state.scroll = static_cast<int32_t>(scroll);
    // The selection is pulled into the rows on show; the reset button, row n, does not scroll and
    // keeps it.
    if (state.row < n) {
      state.row = std::clamp(state.row, state.scroll, std::min(state.scroll + visible - 1, n - 1));
    }
  }

  if (!InsideCanvas(x, y, canvasWidth, canvasHeight)) return false;

  if ((pointer.pressed & kLeftButton) != 0) {
    if (layout.previousTabBadge.Contains(x, y)) {
      SwitchTab(state, -1, tabs.size());
      return false;
    }
    if (layout.nextTabBadge.Contains(x, y)) {
      SwitchTab(state, +1, tabs.size());
      return false;
    }
    for (size_t i = 0; i < layout.tabs.size(); ++i) {
      if (!layout.tabs[i].Contains(x, y)) continue;
      // A click on the current tab keeps its row and scroll.
      if (static_cast<int32_t>(i) != state.tab) {
        state.tab = static_cast<int32_t>(i);
        state.row = 0;
        state.scroll = 0;
      }
      return false;
    }
    if (layout.backButton.Contains(x, y)) return true;
    if (layout.defaultButton.Contains(x, y)) {
      ResetSelectedRow(state, tab, inLauncher);
      return false;
    }
  }

  if (layout.resetTabButton.Contains(x, y)) {
    // Only a moving pointer selects; otherwise one at rest here would undo each move made with the
    // keys.
    if (pointer.moved) state.row = n;
    if ((pointer.pressed & kLeftButton) != 0) {
      state.row = n;
      ResetTab(state, tab, inLauncher);
    }
    return false;
  }

  if (layout.rowsArea.Contains(x, y)) {
    // With rows 40 high, a pointer 90 below the top is over the third row, i = 2; a scroll of 3
    // makes it row 5. The test against visible rejects a leftover strip below the last full row.
    const int64_t i = static_cast<int64_t>((y - layout.rowsArea.y) / layout.rowHeight);
    const int64_t index = state.scroll + i;
    if (index < 0 || index >= n || i >= visible) return false;
    const auto rowIndex = static_cast<int32_t>(index);
    if (pointer.moved) state.row = rowIndex;
    if ((pointer.pressed & kLeftButton) == 0) return false;
    state.row = rowIndex;
    const SettingRow& row = *tab.rows[static_cast<size_t>(index)];
    const float u = layout.scale;
    // The slider can be caught slightly beyond its ends, where the fraction is clamped, so a press
    // there sets the minimum or maximum. The value changes on the press itself, and later ticks
    // continue the drag.
    if (row.kind == SettingKind::kRange && layout.sliderLeft - 6.0f * u <= x &&
        x <= layout.sliderRight + 6.0f * u) {
      state.dragging = true;
      state.dragRow = rowIndex;
      SetSliderFromPointer(tab.rows, rowIndex, x, layout, inLauncher);
    } else if (row.kind == SettingKind::kBinding) {
      // A click anywhere on a binding row starts a capture; the step's direction plays no part.
      StepSelectedRow(state, tab.rows, +1, inLauncher);
    } else if (layout.valueColumnX <= x && x < layout.valueColumnX + layout.arrowWidth + 6.0f * u) {
      // The strip at the left of the value column steps back, and a click elsewhere on the row,
      // its label included, steps forward.
      StepSelectedRow(state, tab.rows, -1, inLauncher);
    } else {
      StepSelectedRow(state, tab.rows, +1, inLauncher);
    }
  }
  return false;
}

}  // namespace ks2::settings
