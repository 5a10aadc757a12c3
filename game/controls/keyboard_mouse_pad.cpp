// The PC's keyboard, mouse and gamepads as the game's pad words: the menu word the pad service
// presses, and the action bits the native controls override merges into gameplay's pad word.
#include "game/controls/keyboard_mouse_pad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display/host_window.h"
#include "game/entry_point_calls.h"
#include "game/menu_hold.h"
#include "game/widescreen/hud_editor.h"
#include "iop_services/pad_areas.h"
#include "prompts/button_prompts.h"

namespace ks2 {
namespace {

// Bit positions in the pad word, which are also the indices into a key binding set.
constexpr int kSelect = 0;
constexpr int kL3 = 1;
constexpr int kR3 = 2;
constexpr int kStart = 3;
constexpr int kUp = 4;
constexpr int kRight = 5;
constexpr int kDown = 6;
constexpr int kLeft = 7;
constexpr int kL1 = 10;
constexpr int kTriangle = 12;
constexpr int kCircle = 13;
constexpr int kCross = 14;
constexpr int kSquare = 15;

// These are masks, not positions: they test a gamepad's button word directly.
constexpr uint16_t kL2Button = 0x0100;
constexpr uint16_t kR2Button = 0x0200;
constexpr uint16_t kL1Button = 0x0400;
constexpr uint16_t kR1Button = 0x0800;
constexpr uint16_t kL3Button = 0x0002;
constexpr uint16_t kR3Button = 0x0004;
constexpr uint16_t kTriangleButton = 0x1000;

// More wheel than this in one read is no real notch count; the queue holds two anyway.
constexpr float kMostWheel = 8.0f;

// Guards the fixed fallback keys below: a key the player has bound must do only what it is bound
// to.
bool Bound(const ps2host::KeyBindingSet& keys, int32_t key) {
  for (const int32_t k : keys) {
    if (k == key) return true;
  }
  return false;
}

bool KeyOf(const ps2host::KeyBindingSet& keys, int bit) { return GameKeyDown(keys[bit]); }

void LoadPlay(ControlsState& state) {
  state.playKeys =
      ps2host::LoadKeyBindings(ps2host::kKeyboardBindings, "play", kPlayKeyDefaults.data());
}

void LoadMenu(ControlsState& state) {
  state.menuKeys =
      ps2host::LoadKeyBindings(ps2host::kKeyboardBindings, "game", kMenuKeyDefaults.data());
}

// Counts 0, 1, 2 and stays at 2, so a fast spin of the wheel cannot keep changing weapons long
// after it stops.
void QueueNotch(ControlsState& state) {
  state.wheelPending = state.wheelPending > 0 ? 2 : state.wheelPending + 1;
}

// True for 112 to 144, which allows for a stick that rests slightly off 128.
bool NearCentre(uint8_t value) { return std::abs(static_cast<int>(value) - 128) <= 16; }

}  // namespace

bool GameKeyDown(int32_t virtualKey) {
  // 0 marks an unbound button, so callers can pass binding entries unchecked.
  if (virtualKey == 0) return false;
  ps2gpu::Display* display = ps2host::TheDisplay();
  const bool focused =
      display != nullptr ? display->HasInputFocus() : ps2host::FallbackWindowHasFocus();
  // A key script counts even without focus, so scripted input works in a background window.
  if (focused || !ps2host::ThePadInputScripts().keys.empty()) {
    return ps2host::KeyDown(static_cast<uint32_t>(virtualKey));
  }
  return false;
}

void EnsureBindingsLoaded() {
  ControlsState& state = TheControlsState();
  if (state.bindingsLoaded) return;
  LoadPlay(state);
  LoadMenu(state);
  state.bindingsLoaded = true;
}

void ReloadPlayBindings() {
  ++TheEntryPointCalls().reloadPlayBindings;
  // If nothing was loaded yet, this brings in the menu set too; otherwise the flag would stay
  // false and the next use would load both again.
  EnsureBindingsLoaded();
  LoadPlay(TheControlsState());
}

void ReloadMenuBindings() {
  ++TheEntryPointCalls().reloadMenuBindings;
  EnsureBindingsLoaded();
  LoadMenu(TheControlsState());
  // Keyboard prompts show the new keys at once; any other family redraws on the next pad frame.
  ButtonPromptState& prompts = ButtonPrompts();
  // Set first as the general case, then cleared below when the keyboard atlas is rebuilt here and
  // no later redraw is needed.
  prompts.forceRedraw = true;
  if (prompts.atlasBuilt && prompts.atlasFamily == kKeyboardPrompts) {
    BuildButtonPromptAtlas(kKeyboardPrompts, TheControlsState().menuKeys.data());
    prompts.forceRedraw = false;
  }
}

// Returns the masks the game's own control configuration gives each action, so the result fits
// whatever layout the player chose there. It reads the play keys as they stand: the bindings must
// be loaded first, or only Esc and the arrows respond.
uint16_t KeyboardToActions(const ActionTable& actions) {
  const ps2host::KeyBindingSet& keys = TheControlsState().playKeys;
  uint32_t bits = 0;
  if (KeyOf(keys, kUp)) bits |= actions[kMoveForward];
  if (KeyOf(keys, kDown)) bits |= actions[kMoveBack];
  if (KeyOf(keys, kLeft)) bits |= actions[kStrafeLeft];
  if (KeyOf(keys, kRight)) bits |= actions[kStrafeRight];
  if (KeyOf(keys, kCross)) bits |= actions[kBoost];
  if (KeyOf(keys, kL3)) bits |= actions[kOverBoost];
  if (KeyOf(keys, kSquare)) bits |= actions[kFireWeapon];
  if (KeyOf(keys, kCircle)) bits |= actions[kBlade];
  if (KeyOf(keys, kTriangle)) bits |= actions[kChangeWeapon];
  if (KeyOf(keys, kL1)) bits |= actions[kExtension];
  // Looking up and down together is one action of its own, so both masks are pressed at once.
  if (KeyOf(keys, kR3)) bits |= actions[kLookUp] | actions[kLookDown];
  if (KeyOf(keys, kSelect)) bits |= kSelectBit;
  if (KeyOf(keys, kStart) || GameKeyDown(kEscKey)) bits |= kStartBit;
  struct Arrow {
    int32_t key;
    int slot;
  };
  // The arrows turn and look by default, but each one gives way when the play set binds it.
  for (const Arrow arrow : {Arrow{0x25, kTurnLeft}, Arrow{0x27, kTurnRight}, Arrow{0x26, kLookUp},
                            Arrow{0x28, kLookDown}}) {
    if (!Bound(keys, arrow.key) && GameKeyDown(arrow.key)) bits |= actions[arrow.slot];
  }
  return static_cast<uint16_t>(bits);
}

uint16_t MouseToActions(uint32_t buttons, float wheel, const ActionTable& actions) {
  ControlsState& state = TheControlsState();
  uint32_t bits = 0;
  if ((buttons & 1) != 0) bits |= actions[kFireWeapon];
  if ((buttons & 4) != 0) bits |= actions[kBlade];
  if ((buttons & 2) != 0) bits |= actions[kLookUp] | actions[kLookDown];
  // A non-finite wheel would stick in the accumulator or never leave the notch loop.
  if (wheel != 0 && std::isfinite(wheel)) {
    // Cuts the whole notches to eight but keeps the fraction: 20.25 becomes 8.25. This also bounds
    // the loops below.
    if (std::fabs(wheel) > kMostWheel)
      wheel = std::fmod(wheel, 1.0f) + std::copysign(kMostWheel, wheel);
    // Fractions carry over between reads, so a finely stepped wheel still adds up to notches. Both
    // directions queue the same press.
    state.wheelAccumulator += wheel;
    while (state.wheelAccumulator >= 0.5f) {
      state.wheelAccumulator -= 1.0f;
      QueueNotch(state);
    }
    while (state.wheelAccumulator <= -0.5f) {
      state.wheelAccumulator += 1.0f;
      QueueNotch(state);
    }
  }
  // A queued press lasts one read and is followed by a released one, so the game sees separate
  // presses. With two queued, four reads give pressed, released, pressed, released.
  if (!state.wheelPulse && state.wheelPending > 0) {
    bits |= actions[kChangeWeapon];
    --state.wheelPending;
    state.wheelPulse = true;
  } else {
    state.wheelPulse = false;
  }
  return static_cast<uint16_t>(bits);
}

uint16_t ModernLayoutRemap(const ps2host::PadReading& sample, const ActionTable& actions,
                           bool invertLookY) {
  const uint8_t rightX = sample.sticks[0];
  const uint8_t rightY = sample.sticks[1];
  const uint8_t leftX = sample.sticks[2];
  const uint8_t leftY = sample.sticks[3];
  const uint16_t buttons = sample.buttons;
  uint32_t bits = 0;
  // Stick values 100 to 156 are the dead zone around 128; low values mean up or left. A leftY of
  // 99 moves forward, 156 does nothing, 157 moves back.
  if (leftY < 100) bits |= actions[kMoveForward];
  if (leftY >= 157) bits |= actions[kMoveBack];
  if (leftX < 100) bits |= actions[kStrafeLeft];
  if (leftX >= 157) bits |= actions[kStrafeRight];
  if (rightX < 100) bits |= actions[kTurnLeft];
  if (rightX >= 157) bits |= actions[kTurnRight];
  if (rightY < 100) bits |= actions[invertLookY ? kLookDown : kLookUp];
  if (rightY >= 157) bits |= actions[invertLookY ? kLookUp : kLookDown];
  // A trigger fires by its button bit or by its analog value from 65 up, whichever the gamepad
  // reports.
  if ((buttons & kR2Button) != 0 || sample.r2Trigger >= 65) bits |= actions[kFireWeapon];
  if ((buttons & kL2Button) != 0 || sample.l2Trigger >= 65) bits |= actions[kBlade];
  if ((buttons & kTriangleButton) != 0) bits |= actions[kBlade];
  if ((buttons & kR1Button) != 0) bits |= actions[kChangeWeapon];
  if ((buttons & kL1Button) != 0) bits |= actions[kExtension];
  if ((buttons & (kCrossBit | kCircleBit)) != 0) bits |= actions[kBoost];
  if ((buttons & kL3Button) != 0) bits |= actions[kOverBoost];
  if ((buttons & kR3Button) != 0) bits |= actions[kLookUp] | actions[kLookDown];
  // Select and Start keep their own pad bits, since they are not in the action table.
  bits |= buttons & (kSelectBit | kStartBit);
  return static_cast<uint16_t>(bits);
}

void CollectGamepadState(ps2host::PadReading* sample) {
  if (sample == nullptr || sample->port > 1) return;
  PortPadSample& record = TheControlsState().ports[sample->port];
  const uint64_t now = ps2host::PadFrameCounter;
  // Dropping the record leaves it invalid, so input from before or during the menu's hold is not
  // kept for gameplay.
  if (MenuHoldsInput()) {
    record = PortPadSample{};
    return;
  }
  NoteControllerInput(*sample);
  // The first reading of a frame replaces the old record; later ones in that frame merge into it.
  if (!record.valid || record.stamp != now) {
    record.sample = *sample;
    record.stamp = now;
    record.valid = true;
    return;
  }
  // A second gamepad on the same port in the same frame.
  ps2host::PadReading& kept = record.sample;
  kept.buttons |= sample->buttons;
  kept.l2Trigger = std::max(kept.l2Trigger, sample->l2Trigger);
  kept.r2Trigger = std::max(kept.r2Trigger, sample->r2Trigger);
  bool centred = true;
  // Sticks are taken as a whole set: one axis of the kept gamepad at 145 keeps all four of its
  // values, while four axes within 112 to 144 yield to the newer gamepad.
  for (const uint8_t value : kept.sticks) centred = centred && NearCentre(value);
  if (centred) kept.sticks = sample->sticks;
}

uint16_t KeyboardPadWord(uint32_t /*port*/) {
  ControlsState& state = TheControlsState();
  const uint64_t now = ps2host::PadFrameCounter;
  EnsureBindingsLoaded();
  ApplyButtonPromptStyle(state.menuKeys.data());
  const bool overlay = state.pauseMenuActive || state.mapOverlayActive;
  // Reaching the menu path lets the mouse go, except within four frames of a capture request with
  // no pause menu or map running.
  if (!(state.captureRequested && Recent(now, state.captureRequestFrame, 4) && !overlay)) {
    RefreshMouseCapture();
  }
  uint16_t word = 0;
  const bool held = MenuHoldsInput() || HudEditorIsOn();
  if (held) {
    // During gameplay, meaning a gameplay pad read within the last five frames, only Start and
    // Select pass here. The other play keys go through KeyboardToActions, and menu bindings must
    // not leak into a mission.
    word = 0;
  } else if (state.gameplayPadRead && Recent(now, state.gameplayPadReadFrame, 5) && !overlay) {
    if (GameKeyDown(kEscKey) || KeyOf(state.playKeys, kStart)) word |= kStartBit;
    if (KeyOf(state.playKeys, kSelect)) word |= kSelectBit;
  } else {
    for (int bit = 0; bit < 16; ++bit) {
      if (KeyOf(state.menuKeys, bit)) word |= static_cast<uint16_t>(1u << bit);
    }
    struct Letter {
      int32_t key;
      uint16_t bit;
    };
    // Fixed extra menu keys for the directions and Cross, each skipped when the menu set binds it.
    for (const Letter letter :
         {Letter{0x57, kUpBit}, Letter{0x53, kDownBit}, Letter{0x41, kLeftBit},
          Letter{0x44, kRightBit}, Letter{0x20, kCrossBit}}) {
      if (!Bound(state.menuKeys, letter.key) && GameKeyDown(letter.key)) word |= letter.bit;
    }
    const bool esc = GameKeyDown(kEscKey);
    // Esc adds the button that belongs to the open screen: Start for the pause menu, Select for
    // the map. Elsewhere it is plain Circle.
    if (state.pauseMenuActive) {
      if (esc) word |= kCircleBit | kStartBit;
      if (KeyOf(state.playKeys, kStart)) word |= kStartBit;
    } else if (state.mapOverlayActive) {
      if (esc) word |= kCircleBit | kSelectBit;
      if (KeyOf(state.playKeys, kSelect)) word |= kSelectBit;
    } else if (esc) {
      word |= kCircleBit;
    }
  }
  // Only newly pressed bits count as keyboard use: 0x4000 followed by 0x4010 leaves 0x0010, while
  // a key merely held leaves 0.
  if (!held && (word & ~state.keyboardWord) != 0) NoteKeyboardInput();
  // Stored even when a menu holds input. The word is then 0, so a key still down afterwards counts
  // as new.
  state.keyboardWord = word;
  state.keyboardWordFrame = now;
  return word;
}

void ResetControlsStateForTests() { TheControlsState() = ControlsState{}; }

}  // namespace ks2
