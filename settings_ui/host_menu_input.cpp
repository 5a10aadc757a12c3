// The host menu's step: its inputs, navigation, value changes, key capture and the pointer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/display.h"
#include "display/host_window.h"
#include "display/overlay.h"
#include "game/key_bindings.h"
#include "game/pc_menu_registry.h"
#include "iop_services/pad_state.h"
#include "settings_ui/host_menu.h"
#include "settings_ui/panel_keys.h"
#include "settings_ui/pc_menu_settings.h"
#include "sound/audio_output.h"

namespace ps2host {
namespace {

// Windows virtual keys.
constexpr uint32_t kF9 = 0x78, kUpKey = 0x26, kDownKey = 0x28, kLeftKey = 0x25, kRightKey = 0x27;
constexpr uint32_t kEnterKey = 0x0D, kEscape = 0x1B, kPageUp = 0x21, kPageDown = 0x22;
constexpr uint32_t kQ = 0x51, kE = 0x45;

// Pad bits.
constexpr int kL3 = 1, kR3 = 2, kPadUp = 4, kPadRight = 5, kPadDown = 6, kPadLeft = 7;
constexpr int kL1 = 10, kR1 = 11, kCircle = 13, kCross = 14;

using Inputs = std::array<bool, kPcMenuInputs>;

bool MayReadKeys() { return ks2::settings::PanelHasFocus(); }

// Gives what is held now, not what was just pressed; HostPcMenuStep finds the presses by comparing
// with the previous step. Keys and the first pad are merged, so either can work any input.
Inputs ReadInputs() {
  Inputs in{};
  // Without the focus nothing counts as held, the pad included.
  if (!MayReadKeys()) return in;
  in[kToggle] = KeyDown(kF9);
  in[kUp] = KeyDown(kUpKey);
  in[kDown] = KeyDown(kDownKey);
  in[kLeft] = KeyDown(kLeftKey);
  in[kRight] = KeyDown(kRightKey);
  in[kEnter] = KeyDown(kEnterKey);
  in[kBack] = KeyDown(kEscape);
  in[kPreviousTab] = KeyDown(kPageUp) || KeyDown(kQ);
  in[kNextTab] = KeyDown(kPageDown) || KeyDown(kE);
  ps2gpu::Display* display = TheDisplay();
  ps2gpu::PadState pad;
  if (display == nullptr || !display->FirstPadState(&pad)) return in;
  const auto held = [&](int bit) { return (pad.buttons >> bit & 1) != 0; };
  // Both sticks must be pressed in together, so one of them alone does not open the menu.
  in[kToggle] = in[kToggle] || (held(kL3) && held(kR3));
  in[kUp] = in[kUp] || held(kPadUp);
  in[kDown] = in[kDown] || held(kPadDown);
  in[kLeft] = in[kLeft] || held(kPadLeft);
  in[kRight] = in[kRight] || held(kPadRight);
  in[kEnter] = in[kEnter] || held(kCross);
  in[kBack] = in[kBack] || held(kCircle);
  in[kPreviousTab] = in[kPreviousTab] || held(kL1);
  in[kNextTab] = in[kNextTab] || held(kR1);
  return in;
}

// Ends any capture or drag and replaces the panel with an empty picture. The render key stays,
// which is why opening the menu has to force a drawing.
void CloseMenu() {
  PcMenuState& state = ThePcMenuState();
  PcMenuOpen = false;
  state.capture = -1;
  state.dragging = false;
  ShowPanel({}, 0, 0);
}

// Leaves the capture without storing anything, so the old binding remains.
void EndCapture(const std::string& label) {
  std::fprintf(stderr, "[pc menu] %s: left as it was\n", label.c_str());
  ThePcMenuState().capture = -1;
}

// ((value + delta) rem n + n) rem n in 64 bits: a row may answer any index, INT_MAX included.
int Wrapped(int64_t value, int delta, size_t count) {
  // The second remainder brings negative results back into range: 0 with delta -1 and 5 options
  // gives -1, then 4. The count must not be 0.
  const int64_t n = static_cast<int64_t>(count);
  return static_cast<int>(((value + delta) % n + n) % n);
}

void LogVolume() {
  // Reads the volume back, so the log shows what the audio output holds and not what was asked
  // for.
  std::fprintf(stderr, "[pc menu] AUDIO: master volume %d%%\n", GetMasterVolume());
}

// Gives the action's button the code, saves the page's bindings and has the game layer take them.
void StorePageBinding(const PcMenuKeyPage& page, const PcMenuKeyAction& action, int32_t code) {
  // The whole set is loaded, changed and saved, because giving one action a code may also change
  // the action that had it. The mask keeps the button inside the 16 entries.
  KeyBindingSet table = LoadKeyBindings(page.device, page.bindingSet, page.defaults.data());
  SwapKeyBinding(table.data(), action.button & 15, code);
  SaveKeyBindings(page.device, page.bindingSet, table.data());
  // Has to follow the save, so that the game layer can pick up the new bindings.
  if (page.reload != nullptr) page.reload();
}

}  // namespace

void SwitchPcMenuTab(int delta) {
  PcMenuState& state = ThePcMenuState();
  const int n = static_cast<int>(PcMenuTabs().size());
  // Wraps at both ends: from tab 0 with delta -1 and 4 tabs the result is 3. DISPLAY and AUDIO are
  // always present, so n is never 0.
  state.tab = (((state.tab + delta) % n) + n) % n;
  state.selection = 0;
  state.scroll = 0;
  // The capture is a position in the old tab's list and would point at some other item here.
  state.capture = -1;
  std::fprintf(stderr, "[pc menu] tab %s\n", CurrentPcMenuTab().name.c_str());
}

// Acts on the selected item: settings step by delta, while bindings start a capture and the
// defaults row resets whatever the direction.
void ChangePcMenuItem(int delta) {
  PcMenuState& state = ThePcMenuState();
  const std::vector<PcMenuItem> items = PcMenuItems();
  if (items.empty()) return;
  const size_t at =
      static_cast<size_t>(std::clamp(state.selection, 0, static_cast<int>(items.size()) - 1));
  const PcMenuItem item = items[at];
  switch (item.kind) {
    case 3:
    case 4:
      state.capture = state.selection;
      // The key or button that started the capture is usually still down. Capture takes nothing
      // until it has seen everything released, or Enter would bind itself.
      state.captureArmed = false;
      state.captureDeadline = state.steps + kPcMenuCaptureSteps;
      std::fprintf(stderr, "[pc menu] %s: waiting for its key\n",
                   DescribePcMenuItem(item).label.c_str());
      break;
    case 1:
      // One step is five percentage points.
      SetMasterVolume(GetMasterVolume() + 5 * delta);
      LogVolume();
      break;
    case 2: {
      const PcMenuRow& row = PcMenuRows()[static_cast<size_t>(item.index)];
      // Such a row has nothing to step through, and an empty option list would make Wrapped divide
      // by zero.
      if (row.get == nullptr || row.set == nullptr || row.options.empty()) return;
      row.set(Wrapped(row.get(), delta, row.options.size()));
      // Asks the row again after setting it, as it may answer something else than it was given; an
      // index outside the options is logged as a question mark.
      const int now = row.get();
      const char* option = now >= 0 && static_cast<size_t>(now) < row.options.size()
                               ? row.options[static_cast<size_t>(now)].c_str()
                               : "?";
      std::fprintf(stderr, "[pc menu] %s: %s %s\n", row.section.c_str(), row.label.c_str(), option);
      break;
    }
    case 5: {
      const PcMenuKeyPage& page = PcMenuKeyPages()[static_cast<size_t>(CurrentPcMenuTab().index)];
      SaveKeyBindings(page.device, page.bindingSet, page.defaults.data());
      if (page.reload != nullptr) page.reload();
      std::fprintf(stderr, "[pc menu] %s: the defaults again\n", page.title.c_str());
      break;
    }
    default: {
      const PcMenuSetting& row = PcMenuSettings()[static_cast<size_t>(item.index)];
      const std::string current = row.get();
      // A current text that is not among the values counts as the first one, so Right goes to the
      // second and Left wraps to the last. When values repeat, the last match wins, as in
      // MatchingValue.
      int index = 0;
      for (size_t i = 0; i < row.values.size(); ++i) {
        if (row.values[i] == current) index = static_cast<int>(i);
      }
      const std::string& value =
          row.values[static_cast<size_t>(Wrapped(index, delta, row.values.size()))];
      row.set(value);
      std::fprintf(stderr, "[pc menu] %s: %s\n", row.label, value.c_str());
      break;
    }
  }
}

// One step of waiting for a key or button; HostPcMenuStep calls it until state.capture is -1
// again. Cancelling, the deadline and Esc on a keyboard binding leave the old binding in place.
void PollPcMenuKeyCapture(bool cancel) {
  PcMenuState& state = ThePcMenuState();
  const std::vector<PcMenuItem> items = PcMenuItems();
  // The list can have become shorter since the capture began, so the position is checked before it
  // is used.
  if (state.capture < 0 || static_cast<size_t>(state.capture) >= items.size()) {
    state.capture = -1;
    return;
  }
  const PcMenuItem item = items[static_cast<size_t>(state.capture)];
  const std::string label = DescribePcMenuItem(item).label;
  if (cancel || state.steps > state.captureDeadline) {
    EndCapture(label);
    return;
  }
  // No page means an item of the KEYBOARD tab, whose keys go to the host's own table through
  // BindMenuKey.
  const PcMenuKeyPage* page = nullptr;
  if (item.kind == 3) page = &PcMenuKeyPages()[static_cast<size_t>(CurrentPcMenuTab().index)];
  if (page == nullptr || page->device == kKeyboardBindings) {
    if (!MayReadKeys()) return;
    // Arming uses up the whole step, so a binding is taken in a later one at the earliest.
    if (!state.captureArmed) {
      state.captureArmed = !PollPressedKey();
      return;
    }
    // Tested before the known keys, so Esc always leaves the capture and cannot be bound here.
    if (KeyDown(kEscape)) {
      EndCapture(label);
      return;
    }
    const std::vector<int32_t>& known = KnownKeys();
    // With several keys down, the first in the order of KnownKeys is taken.
    const auto key = std::find_if(known.begin(), known.end(),
                                  [](int32_t k) { return KeyDown(static_cast<uint32_t>(k)); });
    if (key == known.end()) return;
    if (page == nullptr) {
      BindMenuKey(static_cast<uint32_t>(item.index), static_cast<uint32_t>(*key));
    } else {
      StorePageBinding(*page, page->actions[static_cast<size_t>(item.index)], *key);
    }
    std::fprintf(stderr, "[pc menu] %s: %s\n", label.c_str(), KeyDisplayName(*key).c_str());
    state.capture = -1;
    return;
  }
  ps2gpu::Display* display = TheDisplay();
  ps2gpu::PadState pad;
  if (display == nullptr || !display->FirstPadState(&pad)) return;
  const uint32_t held = pad.buttons & 0xFFFF;
  if (!state.captureArmed) {
    state.captureArmed = held == 0;
    return;
  }
  if (held == 0) return;
  // Takes the lowest button held: 0x6000 has bits 13 and 14 set and gives 13, CIRCLE. The loop
  // ends because held is not 0 here.
  int bit = 0;
  while ((held >> bit & 1) == 0) ++bit;
  StorePageBinding(*page, page->actions[static_cast<size_t>(item.index)], bit);
  std::fprintf(stderr, "[pc menu] %s: %s\n", label.c_str(), PadButtonName(bit).c_str());
  state.capture = -1;
}

// Takes x in panel coordinates. With the bar from 840 to 996, x 918 gives 78 * 100 / 156 = 50;
// positions beyond the ends give 0 or 100.
void SetVolumeFromPointer(float x, int barLeft, int barRight) {
  const float p =
      (x - static_cast<float>(barLeft)) * 100.0f / static_cast<float>(barRight - barLeft);
  const int percent = std::clamp(static_cast<int>(std::lround(p)), 0, 100);
  // A drag calls this in every step, so a pointer at rest must not set and log the same volume
  // again.
  if (percent == GetMasterVolume()) return;
  SetMasterVolume(percent);
  LogVolume();
}

void PcMenuPointerStep() {
  PcMenuState& state = ThePcMenuState();
  ps2gpu::PointerState pointer;
  if (!ReadPointer(&pointer) || !pointer.valid) return;
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr || display->PixelWidth() == 0 || display->PixelHeight() == 0) return;
  // This button goes back one level: it ends a waiting capture, or closes the menu when there is
  // none.
  if ((pointer.pressed & 4) != 0) {
    if (state.capture >= 0) {
      PollPcMenuKeyCapture(true);
    } else {
      CloseMenu();
    }
    return;
  }
  // While a key is awaited, the pointer must not move the selection or change the tab under the
  // capture.
  if (state.capture >= 0) return;
  const PcMenuGeometry g = CurrentPcMenuGeometry();
  // The panel is centred in the window, so half the spare room is taken off. In a window 1920 wide
  // with W 1120 that is 400, and pointer x 1240 becomes 840.
  const float px = pointer.x - static_cast<float>((g.windowWidth - g.W) / 2);
  const float py = pointer.y - static_cast<float>((g.windowHeight - g.H) / 2);
  // Comes before the bounds test, so a drag goes on when the pointer leaves the bar or the panel.
  // Once the button is up, the step continues as usual.
  if (state.dragging) {
    state.dragging = (pointer.held & 1) != 0;
    if (state.dragging) {
      SetVolumeFromPointer(px, g.BL, g.BR);
      return;
    }
  }
  const std::vector<PcMenuItem> items = PcMenuItems();
  const int n = static_cast<int>(items.size());
  if (pointer.wheel != 0) {
    // A positive wheel value scrolls towards the top; less than a whole notch in one step does
    // nothing.
    state.scroll = std::clamp(state.scroll - static_cast<int>(std::trunc(pointer.wheel)), 0,
                              std::max(0, n - g.rows));
    const int end = std::min(n, state.scroll + g.rows);
    // The selection is pulled into the visible rows, because ClampSelection would otherwise scroll
    // back to it before the next drawing.
    state.selection = state.selection >= end ? end - 1 : std::max(state.selection, state.scroll);
  }
  if (px < 0 || px >= static_cast<float>(g.W) || py < 0 || py >= static_cast<float>(g.H)) return;
  const bool leftPress = (pointer.pressed & 1) != 0;
  if (px < static_cast<float>(g.Tw)) {
    if (!leftPress || py <= static_cast<float>(g.Hh)) return;
    // Undoes the tab layout of PaintPcMenu. At scale 1 the header is 72 high, so py 150 gives (150
    // - 72 - 12) / 44 = 1.5, tab 1. In the gap just under the header the fraction truncates to 0,
    // the first tab.
    const int i =
        static_cast<int>(std::trunc((py - static_cast<float>(g.Hh) - 12 * g.s) / (44 * g.s)));
    if (i >= 0 && i < static_cast<int>(PcMenuTabs().size()) && i != state.tab) {
      state.tab = i;
      state.scroll = 0;
      state.selection = 0;
    }
    return;
  }
  if (py < static_cast<float>(g.Lt) || g.Rh <= 0) return;
  const int row =
      static_cast<int>(std::trunc((py - static_cast<float>(g.Lt)) / static_cast<float>(g.Rh)));
  const int idx = state.scroll + row;
  // The last test keeps the footer from selecting items scrolled out below.
  if (idx < 0 || idx >= n || row >= g.rows) return;
  // Only a moving pointer selects, so one resting on the panel does not undo the arrow keys.
  if (pointer.moved) state.selection = idx;
  if (!leftPress) return;
  state.selection = idx;
  const PcMenuItemText d = DescribePcMenuItem(items[static_cast<size_t>(idx)]);
  // The slider is tested first and reaches 8 units past both ends, where the knob sticks out.
  // Otherwise the 44 units at the left arrow step back, and the rest of the row, label included,
  // steps forward.
  if (d.bar >= 0 && static_cast<float>(g.BL) - 8 * g.s <= px &&
      px <= static_cast<float>(g.BR) + 8 * g.s) {
    state.dragging = true;
    SetVolumeFromPointer(px, g.BL, g.BR);
  } else if (d.arrows && static_cast<float>(g.VL) <= px &&
             px < static_cast<float>(g.VL) + 44 * g.s) {
    ChangePcMenuItem(-1);
  } else {
    ChangePcMenuItem(+1);
  }
}

// Runs once per step, open or closed, since it also has to see the input that opens the menu. It
// reads the inputs once, lets them act, then redraws if something shown has changed.
void HostPcMenuStep() {
  PcMenuState& state = ThePcMenuState();
  state.steps += 1;
  const bool wasOpen = PcMenuOpen;
  const Inputs in = ReadInputs();
  // True only in the step where an input goes down, so holding a key does not repeat.
  const auto edge = [&](int i) {
    return in[static_cast<size_t>(i)] && !state.previous[static_cast<size_t>(i)];
  };
  const bool toggleEdge = edge(kToggle);
  if (PcMenuOpen && state.capture >= 0) {
    if (toggleEdge) {
      state.capture = -1;
      CloseMenu();
    } else {
      PcMenuPointerStep();
      // Asked again because the pointer may just have cancelled the capture.
      if (state.capture >= 0) PollPcMenuKeyCapture(false);
      // The key just captured counts as already held, so an Enter or Esc pressed here does not act
      // on the menu in the next step.
      state.previous = in;
      if (PcMenuOpen) DrawPcMenu(false);
      return;
    }
  } else {
    state.capture = -1;
    if (toggleEdge) {
      if (PcMenuOpen) {
        CloseMenu();
      } else {
        PcMenuOpen = true;
        state.tab = state.selection = state.scroll = 0;
        // Forced, because the same first tab may give the very key left from the last time, and
        // then nothing would be shown.
        DrawPcMenu(true);
      }
    } else if (PcMenuOpen) {
      if (edge(kBack)) {
        CloseMenu();
      } else {
        const int n = static_cast<int>(PcMenuItems().size());
        // Guards the remainders below against an empty list. Adding n before taking 1 away lets Up
        // wrap from the first item to the last.
        if (n > 0) {
          if (edge(kUp)) state.selection = (state.selection + n - 1) % n;
          if (edge(kDown)) state.selection = (state.selection + 1) % n;
        }
        if (edge(kLeft)) ChangePcMenuItem(-1);
        if (edge(kRight) || edge(kEnter)) ChangePcMenuItem(+1);
        if (edge(kPreviousTab)) SwitchPcMenuTab(-1);
        if (edge(kNextTab)) SwitchPcMenuTab(+1);
        if (PcMenuOpen) PcMenuPointerStep();
      }
    }
  }
  state.previous = in;
  if (PcMenuOpen != wasOpen) std::fprintf(stderr, "[pc menu] %s\n", PcMenuOpen ? "open" : "closed");
  // Set when the menu closes and kept until a step finds no input held. If Esc closed it, the hold
  // lasts as long as Esc, or anything else the menu reads, stays down.
  if ((wasOpen && !PcMenuOpen) || PcMenuReleaseHold) {
    PcMenuReleaseHold = std::any_of(in.begin(), in.end(), [](bool held) { return held; });
  }
  if (PcMenuOpen) DrawPcMenu(false);
}

}  // namespace ps2host
