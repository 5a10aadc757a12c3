// Where the PC controls reach the game: its per-port input function, its camera update, and its
// pause menu and map overlay. The only game-layer file that adds settings rows and key pages.
#include "game/controls/controls_overrides.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "game/controls/controls_rows.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/menu_hold.h"
#include "game/override_registration.h"
#include "game/pc_menu_registry.h"
#include "game/widescreen/hud_editor.h"
#include "guest/ee_bus.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"

namespace ks2 {
namespace {

// Return addresses of the guest calls whose input may be changed; a call from elsewhere runs
// untouched.
constexpr uint32_t kPadInputCallReturns[] = {0x00108740, 0x001089DC, 0x00109418, 0x00109B78};

// Byte offsets into a player's guest record; the addresses further down are absolute.
constexpr uint32_t kStatusOffset = 0x04;
constexpr uint32_t kPitchOffset = 0x30;
constexpr uint32_t kYawOffset = 0x64;
constexpr uint32_t kActionsOffset = 0x730;
// Words of the player record zeroed whenever the mouse writes a new pitch; kYawClearWord is the
// same for yaw.
constexpr uint32_t kPitchClearWords[] = {0x40, 0x24};
constexpr uint32_t kYawClearWord = 0xA8;

constexpr uint32_t kLinkMode = 0x002B6902;
constexpr uint32_t kControlsBlocked = 0x002B68EC;
constexpr uint32_t kFadeMode = 0x002B68ED;
constexpr uint32_t kCameraMode = 0x002B6080;  // + port x 0x100
constexpr uint32_t kCameraActive = 0x002B6088;
// Three floats, x, y and z, at +0, +4 and +8; the pivot has the same layout.
constexpr uint32_t kCameraPosition = 0x002B6090;
constexpr uint32_t kCameraPivot = 0x002B60B0;
constexpr uint32_t kPivotHeight = 0x002B60D4;
constexpr uint32_t kTurnClearWord = 0x002BC5D4;
// Two floats, the lower limit and then the upper.
constexpr uint32_t kPitchLimits = 0x004299D8;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// About 67.5 degrees, used both ways when the guest's own limits fail their check.
constexpr float kDefaultPitchLimit = 1.1781f;
constexpr float kSmallDistance = 0.001f;

ps2host::EeBus& Bus() { return ps2host::EeBus::Instance(); }
uint32_t ReadWord(uint32_t address) { return static_cast<uint32_t>(Bus().Read(address, 4)); }
uint8_t ReadByte(uint32_t address) { return static_cast<uint8_t>(Bus().Read(address, 1)); }
float ReadFloat(uint32_t address) { return std::bit_cast<float>(ReadWord(address)); }
void WriteWord(uint32_t address, uint32_t value) { Bus().Write(address, value, 4); }
void WriteFloat(uint32_t address, float value) {
  WriteWord(address, std::bit_cast<uint32_t>(value));
}

// Tells callers apart by the guest's return address register, so it must run before anything
// changes that register.
bool FromPadInputCall(const lifted::Context& context) {
  const uint32_t ra = lifted::Word(context, lifted::kRa);
  for (const uint32_t site : kPadInputCallReturns) {
    if (ra == site) return true;
  }
  return false;
}

// Into (-pi, pi]. Far-off yaws go through remainder first: from about 1e9 on, subtracting 2 pi
// no longer changes a float and the loop alone would never end.
float WrapYaw(float yaw) {
  // A yaw of 3.5 comes back as about -2.783. The remainder already lies within half a turn, so the
  // loops then have at most an edge to correct.
  if (std::fabs(yaw) >= 64.0f * kPi) yaw = std::remainder(yaw, kTwoPi);
  while (yaw > kPi) yaw -= kTwoPi;
  while (yaw <= -kPi) yaw += kTwoPi;
  return yaw;
}

float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// Runs a guest overlay function with its flag raised for exactly the length of the call. The flag
// goes up before RefreshMouseCapture so that the refresh sees it; lowering it does not refresh
// again, and the next pad input call on port 0 settles the capture.
void RunOverlay(lifted::Context& context, bool ControlsState::*flag, uint32_t function) {
  ControlsState& state = TheControlsState();
  state.*flag = true;
  RefreshMouseCapture();
  RunTranslated(context, function);
  state.*flag = false;
}

// Port 0's mouse read: buttons and motion after a capture's skipped reads, as action bits.
uint16_t MouseBits(const ActionTable& actions) {
  ControlsState& state = TheControlsState();
  ps2gpu::MouseState mouse;
  if (!ps2host::ReadMouse(&mouse)) return 0;
  // A button stays ignored until it is let go: with mask 1 and held 1 the mask stays 1, the
  // release makes it 0, and the next press counts.
  state.mouseHeldMask &= mouse.held;
  if (state.mouseSkipFrames > 0) {
    --state.mouseSkipFrames;
    return 0;
  }
  // The pressed bits are added outside the mask, so a click that is no longer held at this read
  // still counts.
  const uint32_t buttons = (mouse.held & ~state.mouseHeldMask) | mouse.pressed;
  // A non-finite motion would write a non-finite pitch.
  state.mouseDx = Finite(mouse.dx);
  state.mouseDy = Finite(mouse.dy);
  // Motion of 1.0 or less on both axes still turns the camera but does not count as the player
  // using the mouse.
  if (buttons != 0 || mouse.wheel != 0 || std::fabs(state.mouseDx) > 1.0f ||
      std::fabs(state.mouseDy) > 1.0f) {
    NoteKeyboardInput();
  }
  return MouseToActions(buttons, mouse.wheel, actions);
}

// Turns the camera's position around its pivot by the angles the player record has just received,
// keeping its distance. Yaw rotates the horizontal offset; pitch trades horizontal distance
// against height.
void OrbitCamera(float dYaw, float dPitch, bool pitchChanged) {
  float dX = ReadFloat(kCameraPosition) - ReadFloat(kCameraPivot);
  float dZ = ReadFloat(kCameraPosition + 8) - ReadFloat(kCameraPivot + 8);
  const float dist = std::sqrt(dX * dX + dZ * dZ);
  // Nearly above or below the pivot there is no horizontal direction to turn, and the pitch step
  // would divide by almost zero, so the position keeps its values.
  if (dist < kSmallDistance) {
    for (uint32_t i = 0; i < 3; ++i)
      WriteWord(kCameraPosition + 4 * i, ReadWord(kCameraPosition + 4 * i));
    return;
  }
  // Heights are taken from the pivot's y less the stored height; the same base is added back when
  // the position is written.
  const float pivotY = ReadFloat(kCameraPivot + 4) - ReadFloat(kPivotHeight);
  float dY = ReadFloat(kCameraPosition + 4) - pivotY;
  if (dYaw != 0.0f) {
    const float c = std::cos(dYaw);
    const float s = std::sin(dYaw);
    // Held in a temporary because the dZ line still needs the old dX. A quarter turn takes (0, 1)
    // to (1, 0).
    const float x = dX * c + dZ * s;
    dZ = dZ * c - dX * s;
    dX = x;
  }
  if (pitchChanged) {
    const float c = std::cos(dPitch);
    const float s = std::sin(dPitch);
    // The new horizontal length. With dist 4, dY 3, cosine 0.8 and sine 0.6, h is 1.4 and dY
    // becomes 4.8, so the distance stays 5. A step that would carry the camera over the pivot is
    // dropped, while the yaw turn is kept.
    const float h = dist * c - dY * s;
    if (h > kSmallDistance) {
      dX *= h / dist;
      dZ *= h / dist;
      dY = dY * c + dist * s;
    }
  }
  WriteFloat(kCameraPosition, ReadFloat(kCameraPivot) + dX);
  WriteFloat(kCameraPosition + 4, pivotY + dY);
  WriteFloat(kCameraPosition + 8, ReadFloat(kCameraPivot + 8) + dZ);
}

std::vector<ps2host::PcMenuRow> ControlsRows() {
  std::vector<std::string> percents;
  // Twenty texts, "10%" to "200%", covering the range to which RawMouseCameraOverride clamps the
  // sensitivity.
  for (int p = 10; p <= 200; p += 10) percents.push_back(std::to_string(p) + "%");
  return {
      {"CONTROLS",
       "CONTROLLER LAYOUT",
       "Modern (KS6-style) twin-stick in missions/arena: L-Stick move/strafe, R-Stick look/turn, "
       "R2 fire, L2 blade, R1 swap, L1 ext, X/O boost, L3 overboost, R3 center camera. Menus stay "
       "normal.",
       {"CLASSIC", "MODERN"},
       &ControllerLayoutRow,
       &SetControllerLayoutRow},
      {"CONTROLS",
       "INVERT LOOK Y",
       "Modern controller layout: invert right stick vertical look (up looks down, down looks up).",
       {"OFF", "ON"},
       &InvertLookYRow,
       &SetInvertLookYRow},
      {"CONTROLS",
       "MOUSE CAMERA",
       "Native raw mouse camera in missions/arena: moves KS yaw and pitch directly, LMB fire, RMB "
       "blade/event, Wheel swap weapon, MMB center camera. Releases cursor in menus and pause.",
       {"OFF", "ON"},
       &MouseCameraRow,
       &SetMouseCameraRow},
      {"CONTROLS", "MOUSE SENSITIVITY", "Native mouse camera speed (10% to 200%).", percents,
       &MouseSensitivityRow, &SetMouseSensitivityRow},
      {"CONTROLS",
       "INVERT MOUSE Y",
       "Native mouse camera: invert vertical look (moving mouse up looks down).",
       {"OFF", "ON"},
       &InvertMouseYRow,
       &SetInvertMouseYRow},
  };
}

// Each number is a pad button's bit position and selects the binding, so the entries can stand in
// any order. Positions 8, 9 and 11 have no play action listed.
ps2host::PcMenuKeyPage PlayKeyPage() {
  return {"KEYBOARD (PLAY)",
          "play",
          ps2host::kKeyboardBindings,
          kPlayKeyDefaults,
          {{4, "Move forward"},
           {6, "Move back"},
           {7, "Strafe left"},
           {5, "Strafe right"},
           {14, "Boost / jump"},
           {1, "Over boost"},
           {15, "Fire weapon (also LMB)"},
           {13, "Blade / event (also RMB)"},
           {12, "Change weapon (also wheel)"},
           {10, "Extension"},
           {2, "Center camera (also MMB)"},
           {0, "Map"},
           {3, "Pause (also Esc)"}},
          &ReloadPlayBindings};
}

// Same numbering as the play page, but with all 16 buttons listed and a separate group of
// bindings.
ps2host::PcMenuKeyPage MenuKeyPage() {
  return {"KEYBOARD (MENUS)",
          "game",
          ps2host::kKeyboardBindings,
          kMenuKeyDefaults,
          {{4, "D-pad up"},
           {6, "D-pad down"},
           {7, "D-pad left"},
           {5, "D-pad right"},
           {14, "Cross (confirm)"},
           {13, "Circle (back)"},
           {15, "Square"},
           {12, "Triangle"},
           {10, "L1"},
           {11, "R1"},
           {8, "L2"},
           {9, "R2"},
           {1, "L3"},
           {2, "R3"},
           {3, "Start"},
           {0, "Select"}},
          &ReloadMenuBindings};
}

}  // namespace

void PauseMenuOverride(lifted::Context& context) {
  RunOverlay(context, &ControlsState::pauseMenuActive, kPauseMenuFunction);
}

void MapOverlayOverride(lifted::Context& context) {
  RunOverlay(context, &ControlsState::mapOverlayActive, kMapOverlayFunction);
}

// Rebuilds the button word in a1 from the modern layout, play keys and mouse, then lets the
// guest's input function run on it. Whenever play is blocked or a menu holds the input, the guest
// gets its word unchanged.
void NativeControlsOverride(lifted::Context& context) {
  EnsureBindingsLoaded();
  ControlsState& state = TheControlsState();
  const uint32_t port = lifted::Word(context, lifted::kA0);
  const uint64_t now = ps2host::PadFrameCounter;
  if (port > 1 || !FromPadInputCall(context)) {
    RunTranslated(context, kPadInputFunction);
    return;
  }
  // Stamped before the free-play test, so a read during a fade or a blocked moment counts too.
  if (port == 0) {
    state.gameplayPadRead = true;
    state.gameplayPadReadFrame = now;
  }
  const uint32_t player = kPlayerRecords[port];
  const uint8_t link = ReadByte(kLinkMode);
  const uint8_t fade = ReadByte(kFadeMode);
  const auto status = static_cast<int32_t>(ReadWord(player + kStatusOffset));
  const uint8_t cameraMode = ReadByte(kCameraMode + port * 0x100);
  // Port 0 plays unless the link mode is 1; port 1 plays only when it is 3.
  const bool plays = port == 0 ? link != 1 : link == 3;
  const bool freePlay =
      ReadByte(kControlsBlocked) == 0 && plays && fade != 3 && fade != 4 && fade != 5;
  const bool held = MenuHoldsInput() || HudEditorIsOn();

  bool mouse = false;
  if (port == 0) {
    if (freePlay && status > 0 && cameraMode <= 1 && !held) {
      // The request and its frame are set before UpdateMouseCapture, which otherwise would run
      // without this frame's request.
      state.captureRequested = true;
      state.captureRequestFrame = now;
      UpdateMouseCapture();
      mouse = true;
    } else {
      RefreshMouseCapture();
    }
  }
  if (!freePlay || held) {
    RunTranslated(context, kPadInputFunction);
    return;
  }

  ActionTable actions;
  // Read from the player record on every call, so a changed assignment takes effect at the next
  // one.
  for (uint32_t slot = 0; slot < 14; ++slot) {
    actions[slot] = static_cast<uint16_t>(Bus().Read(player + kActionsOffset + 2 * slot, 2));
  }
  auto word = static_cast<uint16_t>(lifted::Word(context, lifted::kA1));
  const PortPadSample& sample = state.ports[port];
  if (ModernLayoutSelected() && sample.valid && Recent(now, sample.stamp, 3)) {
    // The sample's raw buttons give way to their actions.
    word = static_cast<uint16_t>((word & ~sample.sample.buttons) |
                                 ModernLayoutRemap(sample.sample, actions, InvertLookY()));
  }
  bool mouseLook = false;
  if (port == 0) {
    // The pad service already pressed the menu word's keys; gameplay hears the play set instead.
    if (Recent(now, state.keyboardWordFrame, 3)) word &= static_cast<uint16_t>(~state.keyboardWord);
    // Added after the menu word's bits are removed; in the opposite order that removal could wipe
    // out play actions sharing a bit.
    const uint16_t keys = KeyboardToActions(actions);
    if (keys != 0) NoteKeyboardInput();
    word |= keys;
    // Cleared first because MouseBits can return without storing any motion, and an older value
    // would then turn the camera again.
    state.mouseDx = 0;
    state.mouseDy = 0;
    if (mouse && state.mouseCaptured) {
      mouseLook = true;
      word |= MouseBits(actions);
    }
  }
  context.gprLow[lifted::kA1] = word;
  // Raised only around the translated call: RawMouseCameraOverride applies motion when it is
  // reached from inside this call, and camera updates at other times leave the mouse out.
  state.mouseLookActive = mouseLook;
  RunTranslated(context, kPadInputFunction);
  state.mouseLookActive = false;
  state.mouseDx = 0;
  state.mouseDy = 0;
}

void RawMouseCameraOverride(lifted::Context& context) {
  // The guest's own update goes first, so the angles read below include its changes and the mouse
  // turn is added on top.
  RunTranslated(context, kMouseCameraFunction);
  const ControlsState& state = TheControlsState();
  if (!state.mouseLookActive || lifted::Word(context, lifted::kA0) != kPlayerRecords[0]) return;
  if (state.mouseDx == 0.0f && state.mouseDy == 0.0f) return;
  float lo = ReadFloat(kPitchLimits);
  float hi = ReadFloat(kPitchLimits + 4);
  // Also fails when either limit is NaN, since such comparisons are false.
  if (!(-kPi <= lo && lo < 0.0f && 0.0f < hi && hi <= kPi)) {
    lo = -kDefaultPitchLimit;
    hi = kDefaultPitchLimit;
  }
  const int32_t sensitivity = std::clamp(MouseSensitivity(), 10, 200);
  const bool invert = ps2host::Settings::GetBool("invert_mouse_y", false);
  // Radians per unit of motion: at 100% it is 0.0025, so 40 units turn 0.1 radian; at 50% they
  // turn 0.05.
  const float scale = static_cast<float>(sensitivity) / 100.0f * 0.0025f;

  const uint32_t player = kPlayerRecords[0];
  const float yaw = ReadFloat(player + kYawOffset);
  const float pitch = ReadFloat(player + kPitchOffset);
  const float dYaw = state.mouseDx * scale;
  float newYaw = yaw + dYaw;
  newYaw = std::isfinite(newYaw) ? WrapYaw(newYaw) : 0.0f;
  float newPitch = pitch + scale * (invert ? state.mouseDy : -state.mouseDy);
  if (newPitch > hi) {
    newPitch = hi;
  } else if (newPitch < lo) {
    newPitch = lo;
  }
  // Taken after the clamp, so the camera orbits only as far as the pitch really moved. From 1.10
  // with a limit of 1.1781, a push of 0.2 gives 0.0781; at the limit it gives 0 and the pitch is
  // not written.
  const float dPitch = newPitch - pitch;
  if (dYaw != 0.0f) {
    WriteFloat(player + kYawOffset, newYaw);
    WriteWord(player + kYawClearWord, 0);
  }
  const bool pitchChanged = dPitch != 0.0f;
  if (pitchChanged) {
    WriteFloat(player + kPitchOffset, newPitch);
    for (const uint32_t offset : kPitchClearWords) WriteWord(player + offset, 0);
  }
  if (dYaw == 0.0f && !pitchChanged) return;
  WriteWord(kTurnClearWord, 0);
  // Mouse look is also allowed in camera mode 1, but there only the player's angles change and the
  // camera position is left to the guest.
  if (ReadByte(kCameraMode) == 0 && ReadWord(kCameraActive) != 0) {
    OrbitCamera(dYaw, dPitch, pitchChanged);
  }
}

// Connects the pad hooks, the four guest function overrides and the menu entries. The input and
// camera overrides depend on each other through the shared controls state, so they belong
// together.
void RegisterControlsOverrides() {
  ps2host::PadReadingHook = &CollectGamepadState;
  ps2host::PadKeyboardHook = [] { return uint32_t{KeyboardPadWord(0)}; };
  RegisterOverride(kPauseMenuFunction, &PauseMenuOverride,
                   "KS2 pause menu: release mouse capture and Esc resume");
  RegisterOverride(kMapOverlayFunction, &MapOverlayOverride,
                   "KS2 map overlay: release mouse capture and Esc close");
  RegisterOverride(kPadInputFunction, &NativeControlsOverride,
                   "KS2 native keyboard, mouse buttons, and Modern controller layout");
  RegisterOverride(kMouseCameraFunction, &RawMouseCameraOverride,
                   "KS2 native raw mouse camera yaw/pitch control");
  ps2host::AddPcMenuRows(ControlsRows());
  ps2host::AddPcMenuKeyPage(PlayKeyPage());
  ps2host::AddPcMenuKeyPage(MenuKeyPage());
}

}  // namespace ks2
