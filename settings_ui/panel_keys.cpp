/*
 * Polls the panel's ten keys from the keyboard and the first pad and turns them into press edges
 * and repeats. A caller takes held states and, where the window counts them, press totals;
 * PanelKeyRepeat combines the two against a clock, and PanelInputDevice uses the resulting edges
 * and the same totals to tell which device was used. Fields and PollPanelPresses must list the
 * keys in the same order, because everything between them is matched by index.
 */
#include "settings_ui/panel_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "display/display.h"
#include "display/host_window.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "platform/clock.h"
#include "prompts/button_prompts.h"
#include "prompts/controller_family.h"

namespace ks2::settings {

namespace {

// Windows virtual keys.
constexpr uint32_t kF9 = 0x78;
constexpr uint32_t kUp = 0x26;
constexpr uint32_t kDown = 0x28;
constexpr uint32_t kLeft = 0x25;
constexpr uint32_t kRight = 0x27;
constexpr uint32_t kEnter = 0x0D;
constexpr uint32_t kEscape = 0x1B;
constexpr uint32_t kDelete = 0x2E;
constexpr uint32_t kBackspace = 0x08;
constexpr uint32_t kPageUp = 0x21;
constexpr uint32_t kPageDown = 0x22;
constexpr uint32_t kQ = 0x51;
constexpr uint32_t kE = 0x45;

// Pad bits.
constexpr int kL3 = 1, kR3 = 2, kPadUp = 4, kPadRight = 5, kPadDown = 6, kPadLeft = 7;
constexpr int kL1 = 10, kR1 = 11, kTriangle = 12, kCircle = 13, kCross = 14;

constexpr uint64_t kFirstRepeatNs = 340'000'000;
constexpr uint64_t kRepeatNs = 95'000'000;
constexpr uint64_t kScriptRefreshNs = 1'000'000'000 / 60;
// Presses of one key waiting to be handed out; a burst beyond it is a stuck or flooding sender.
constexpr uint32_t kMostOwed = 16;

// Gives the named flags an index. The pointers lead into the caller's object, so it has to outlive
// the array.
std::array<bool*, 10> Fields(PanelKeys& keys) {
  return {&keys.toggle,  &keys.up,   &keys.down,         &keys.left,        &keys.right,
          &keys.confirm, &keys.back, &keys.defaultValue, &keys.previousTab, &keys.nextTab};
}

}  // namespace

uint64_t PanelKeyClockNs() {
  if (!ps2host::ThePadInputScripts().keys.empty()) {
    // One refresh counts as 16,666,666 ns, so with an update at each refresh a held key first
    // repeats after 21 of them (20 give only 333 ms of the 340) and then every 6.
    return ps2host::PadFrameCounter * kScriptRefreshNs;
  }
  return ps2host::platform::MonotonicNs();
}

bool PanelHasFocus() {
  if (!ps2host::ThePadInputScripts().keys.empty()) return true;
  if (ps2gpu::Display* display = ps2host::TheDisplay()) return display->HasInputFocus();
  return ps2host::FallbackWindowHasFocus();
}

PanelKeys PollPanelInput() {
  PanelKeys keys;
  // Losing focus reads as releasing every key, so a key still down when focus returns makes a new
  // edge if an update ran in between.
  if (!PanelHasFocus()) return keys;
  using ps2host::KeyDown;
  keys.toggle = KeyDown(kF9);
  keys.up = KeyDown(kUp);
  keys.down = KeyDown(kDown);
  keys.left = KeyDown(kLeft);
  keys.right = KeyDown(kRight);
  keys.confirm = KeyDown(kEnter);
  keys.back = KeyDown(kEscape);
  keys.defaultValue = KeyDown(kDelete) || KeyDown(kBackspace);
  keys.previousTab = KeyDown(kPageUp) || KeyDown(kQ);
  keys.nextTab = KeyDown(kPageDown) || KeyDown(kE);
  ps2gpu::Display* display = ps2host::TheDisplay();
  ps2gpu::PadState pad;
  // Without a display or a pad the keyboard's states stand alone; pad is read only after the call
  // has filled it.
  if (display == nullptr || !display->FirstPadState(&pad)) return keys;
  const auto held = [&](int bit) { return (pad.buttons >> bit & 1) != 0; };
  // Values 64 to 192 are the dead zone on both axes: 63 counts as left or up, 193 as right or
  // down.
  const uint8_t stickX = pad.sticks[2];
  const uint8_t stickY = pad.sticks[3];
  keys.toggle |= held(kL3) && held(kR3);
  keys.up |= held(kPadUp) || stickY < 64;
  keys.down |= held(kPadDown) || stickY >= 193;
  keys.left |= held(kPadLeft) || stickX < 64;
  keys.right |= held(kPadRight) || stickX >= 193;
  keys.confirm |= held(kCross);
  keys.back |= held(kCircle);
  keys.defaultValue |= held(kTriangle);
  keys.previousTab |= held(kL1);
  keys.nextTab |= held(kR1);
  return keys;
}

PanelPresses PollPanelPresses() {
  using ps2host::KeyPresses;
  return {KeyPresses(kF9),
          KeyPresses(kUp),
          KeyPresses(kDown),
          KeyPresses(kLeft),
          KeyPresses(kRight),
          KeyPresses(kEnter),
          KeyPresses(kEscape),
          KeyPresses(kDelete) + KeyPresses(kBackspace),
          KeyPresses(kPageUp) + KeyPresses(kQ),
          KeyPresses(kPageDown) + KeyPresses(kE)};
}

// Each key goes through the same steps: count its new presses, add them to those owed, then hand
// out one owed press or, with none owed, a repeat that has come due. Results are gathered in local
// structs and copied at the end, so either output may be null.
void PanelKeyRepeat::Update(const PanelKeys& held, uint64_t nowNs, PanelKeys* edges,
                            PanelKeys* repeats, const PanelPresses* presses) {
  PanelKeys heldCopy = held;
  const std::array<bool*, 10> now = Fields(heldCopy);
  PanelKeys edgeKeys, repeatKeys;
  const std::array<bool*, 10> edge = Fields(edgeKeys);
  const std::array<bool*, 10> repeat = Fields(repeatKeys);
  for (size_t i = 0; i < now.size(); ++i) {
    const bool down = *now[i];
    uint32_t fresh = 0;
    if (presses != nullptr) {
      // The first counts only set where counting starts.
      if (counted_) fresh = (*presses)[i] - seen_[i];
      // The totals are unsigned, so the difference stays right when a count wraps: from 0xFFFFFFFF
      // to 1 is 2 presses.
      seen_[i] = (*presses)[i];
    }
    // A press no count saw (a pad button, a scripted key) still starts at its edge.
    if (down && !held_[i] && fresh == 0) fresh = 1;
    // Capping the new presses first keeps the sum from overflowing. With 10 owed and 9 new, 16 are
    // kept and 3 dropped.
    owed_[i] = std::min<uint32_t>(owed_[i] + std::min<uint32_t>(fresh, kMostOwed), kMostOwed);
    // An owed press is handed out even if the key is already up: three taps since the last update
    // give edges in this update and the next two.
    if (owed_[i] > 0) {
      --owed_[i];
      *edge[i] = *repeat[i] = true;
      // Every press handed out restarts the long wait, so no repeat fires in the middle of a burst
      // of taps.
      due_[i] = nowNs + kFirstRepeatNs;
    } else if (down && nowNs >= due_[i]) {
      *repeat[i] = true;
      // Counted from now and not from the missed due time, so a late update gives one repeat
      // instead of a run of them.
      due_[i] = nowNs + kRepeatNs;
    }
    held_[i] = down;
  }
  // An update without counts clears this, and the next one with counts then only records the
  // totals, so presses from the gap are not handed out late.
  counted_ = presses != nullptr;
  if (edges != nullptr) *edges = edgeKeys;
  if (repeats != nullptr) *repeats = repeatKeys;
}

void PanelInputDevice::Update(const PanelKeys& edges, const PanelPresses& presses, bool pointerUsed,
                              bool note) {
  // The first update has no earlier totals to compare with, so presses made before it are not
  // taken for new ones.
  const bool newPresses = last_ && *last_ != presses;
  last_ = presses;
  if (!note) return;
  ps2host::PadReading reading;
  bool padActive = false;
  ps2gpu::Display* display = ps2host::TheDisplay();
  ps2gpu::PadState pad;
  if (display != nullptr && PanelHasFocus() && display->FirstPadState(&pad)) {
    reading.buttons = pad.buttons;
    std::copy(std::begin(pad.sticks), std::end(pad.sticks), reading.sticks.begin());
    reading.l2Trigger = pad.l2Pressure;
    reading.r2Trigger = pad.r2Pressure;
    reading.layoutKind = pad.layout;
    padActive = ShowsPadActivity(pad.buttons, pad.sticks, pad.l2Pressure, pad.r2Pressure);
  }
  const bool anyEdge = edges.toggle || edges.up || edges.down || edges.left || edges.right ||
                       edges.confirm || edges.back || edges.defaultValue || edges.previousTab ||
                       edges.nextTab;
  // While the pad is active an edge may be its own, so only a changed press count or the pointer
  // then speaks for the keyboard. Both devices can be noted in one update, the controller last.
  if (newPresses || (anyEdge && !padActive) || pointerUsed) NoteKeyboardInput();
  if (padActive) NoteControllerInput(reading);
}

}  // namespace ks2::settings
