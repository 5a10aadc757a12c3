// The pad's report for a frame, merged from the keyboard, scripts and the PC's gamepads, then
// held, overridden or replaced by the menus, scripted sticks and recordings.
#include "iop_services/pad_state.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "iop_services/pad_input_link.h"
#include "platform/process.h"

namespace ps2host {
namespace {

constexpr uint32_t kL2 = 8;
constexpr uint32_t kR2 = 9;
// Report bytes 6-17 carry the pressures of these button bits.
constexpr uint32_t kPressureBits[12] = {5, 7, 4, 6, 12, 13, 14, 15, 10, 11, kL2, kR2};
// The index is the button bit and the value its virtual key, so key 13 presses button bit 3. A 0
// leaves the button without a key.
constexpr int32_t kGameKeyDefaults[16] = {8,  0,  0,  13, 38, 39, 40, 37,
                                          49, 51, 81, 69, 86, 67, 88, 90};

// What the previous PadState call saw, kept so that only new presses and movements change
// LastPadInput.
struct PreviousInput {
  uint16_t keyboard = 0;
  uint16_t gamepad = 0;
  bool moved = false;
};

struct PadStateMemory {
  std::optional<std::array<int32_t, 16>> gameKeys;
  PreviousInput previous[2];
};

PadStateMemory& Memory() {
  static PadStateMemory memory;
  return memory;
}

bool ScriptControllerSwitch() {
  static const bool on = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_SCRIPT_CONTROLLER", &value);
  }();
  return on;
}

// Both ends are included, so an entry from 10 to 10 lasts exactly one frame.
bool Active(const PressScriptEntry& entry) {
  return entry.firstFrame <= PadFrameCounter && PadFrameCounter <= entry.lastFrame;
}

// Without a display the fallback window, when there is one, counts while it is in front.
bool GameWindowHasFocus() { return ThePadInputLink().windowHasFocus(); }

uint16_t KeyboardButtons() {
  // An installed hook decides alone: neither the key table nor the window focus is consulted.
  if (PadKeyboardHook != nullptr) return static_cast<uint16_t>(PadKeyboardHook());
  const std::array<int32_t, 16>& table = MenuKeyTable();
  // Scripted keys have to work with the window in the background, so a non-empty key script also
  // allows polling.
  const bool ask = GameWindowHasFocus() || !ThePadInputScripts().keys.empty();
  if (!ask) return 0;
  uint16_t held = 0;
  for (uint32_t bit = 0; bit < 16; ++bit) {
    if (table[bit] != 0 && ThePadInputLink().keyDown(static_cast<uint32_t>(table[bit])))
      held |= 1u << bit;
  }
  return held;
}

// Values from 48 to 208 count as rest here, which is wider than the 112 to 144 of SticksCentred. A
// stick at 160 is therefore neither moved nor centred.
bool StickMoved(const PadReading& reading) {
  return std::any_of(reading.sticks.begin(), reading.sticks.end(),
                     [](uint8_t v) { return v < 48 || v > 208; });
}

bool SticksCentred(const std::array<uint8_t, 4>& sticks) {
  return std::all_of(sticks.begin(), sticks.end(),
                     [](uint8_t v) { return v >= 0x70 && v <= 0x90; });
}

bool InputHeld() {
  // The panel's answer wins whenever it has one; the host menu's flags count only when it returns
  // false.
  if (bool open = false; ThePadInputLink().panel(&open)) return open;
  return PcMenuOpen || PcMenuReleaseHold;
}

void WriteRecording(PadInputScripts& scripts, const PadReport& report) {
  // Only changes are written, because playback holds each entry until the next one.
  if (scripts.recordingWritten && scripts.lastRecorded == report) return;
  std::fprintf(scripts.recordingOutput, "%llu", static_cast<unsigned long long>(PadFrameCounter));
  for (const uint8_t byte : report.bytes) std::fprintf(scripts.recordingOutput, " %02X", byte);
  std::fputc('\n', scripts.recordingOutput);
  // Flushed per line, so the recording so far survives if the program ends abruptly.
  std::fflush(scripts.recordingOutput);
  scripts.recordingWritten = true;
  scripts.lastRecorded = report;
}

}  // namespace

LastInput LastPadInput;
uint32_t (*PadKeyboardHook)() = nullptr;
void (*PadReadingHook)(PadReading* reading) = nullptr;
bool PcMenuOpen = false;
bool PcMenuReleaseHold = false;

bool MenuHoldsPadInput() { return InputHeld(); }

PadInputScripts& ThePadInputScripts() {
  static PadInputScripts scripts;
  return scripts;
}

const std::array<int32_t, 16>& MenuKeyTable() {
  PadStateMemory& memory = Memory();
  // loadGameKeys is null by default and is called unchecked, so it must be installed before the
  // first table lookup.
  if (!memory.gameKeys) memory.gameKeys = ThePadInputLink().loadGameKeys(kGameKeyDefaults);
  return *memory.gameKeys;
}

void BindMenuKey(uint32_t buttonBit, uint32_t virtualKey) {
  // Called for its side effect: it fills the optional that the next line dereferences.
  MenuKeyTable();
  std::array<int32_t, 16>& table = *Memory().gameKeys;
  ThePadInputLink().swapKey(table.data(), static_cast<int>(buttonBit & 15),
                            static_cast<int32_t>(virtualKey));
  ThePadInputLink().saveGameKeys(table.data());
}

void ResetPadStateForTests() {
  Memory() = PadStateMemory{};
  LastPadInput = {};
}

// Builds the report in a fixed order: keyboard, scripted presses, controllers, menu hold, scripted
// sticks, then playback and recording. Later stages override earlier ones. Other ports skip the
// input sources and come out neutral.
void PadState(uint32_t port, PadReport* out) {
  PadInputScripts& scripts = ThePadInputScripts();
  const bool portZero = port == 0;
  const bool scriptController = ScriptControllerSwitch();
  const uint64_t frame = PadFrameCounter;

  // Keyboard.
  const uint16_t keyboard = portZero ? KeyboardButtons() : 0;
  std::array<uint8_t, 16> pressures{};
  for (uint32_t bit = 0; bit < 16; ++bit) {
    if ((keyboard >> bit & 1) != 0) pressures[bit] = 0xFF;
  }
  // From here a 0 bit means held, so later sources press a button by clearing its bit: keyboard
  // 0x0008 gives 0xFFF7.
  uint16_t word = static_cast<uint16_t>(~keyboard);

  // The pad's own press entries: buttons of the pad, or one more controller.
  PadReading scriptReading;
  if (portZero) {
    for (const PressScriptEntry& entry : scripts.presses) {
      // Codes from 16 up are stick directions and are applied further down, after the menu hold.
      if (entry.controller != 0 || entry.code >= 16 || !Active(entry)) continue;
      if (!scriptController) {
        word &= static_cast<uint16_t>(~(1u << entry.code));
        pressures[entry.code] = std::max(pressures[entry.code], entry.value);
        continue;
      }
      scriptReading.buttons |= static_cast<uint16_t>(1u << entry.code);
      if (entry.code == kL2) scriptReading.l2Trigger = entry.value;
      if (entry.code == kR2) scriptReading.r2Trigger = entry.value;
    }
  }

  std::vector<PadReading> readings;
  if (portZero) {
    for (const ps2gpu::ControllerInfo& controller : ThePadInputLink().listControllers()) {
      ps2gpu::PadState state;
      if (!ThePadInputLink().padState(controller.id, &state)) continue;
      PadReading reading;
      reading.buttons = state.buttons;
      reading.sticks = {state.sticks[0], state.sticks[1], state.sticks[2], state.sticks[3]};
      reading.l2Trigger = state.l2Pressure;
      reading.r2Trigger = state.r2Pressure;
      const uint8_t kind = state.layout;
      reading.layoutKind = kind == 1 || kind == 2 ? kind : 0;
      readings.push_back(reading);
    }
    // The scripted pad stands in only when no real controller delivered a state.
    if (scriptController && readings.empty()) readings.push_back(scriptReading);
    // The set gives each scripted controller one reading, in number order. It gets a neutral one
    // even while none of its entries is active.
    std::set<uint32_t> controllers;
    for (const PressScriptEntry& entry : scripts.presses) {
      if (entry.controller != 0) controllers.insert(entry.controller);
    }
    for (const uint32_t number : controllers) {
      PadReading reading;
      for (const PressScriptEntry& entry : scripts.presses) {
        if (entry.controller != number || entry.code >= 16 || !Active(entry)) continue;
        reading.buttons |= static_cast<uint16_t>(1u << entry.code);
        if (entry.code == kL2) reading.l2Trigger = entry.value;
        if (entry.code == kR2) reading.r2Trigger = entry.value;
      }
      readings.push_back(reading);
    }
  }

  // Merge: buttons add up, pressures take the larger, sticks come from the first reading whose
  // sticks are pushed while the earlier ones were centred.
  bool moved = false;
  uint16_t raw = 0;
  uint16_t merged = 0;
  std::array<uint8_t, 4> sticks{0x80, 0x80, 0x80, 0x80};
  std::array<uint8_t, 16> mergedPressures{};
  for (size_t j = 0; j < readings.size(); ++j) {
    PadReading& r = readings[j];
    r.port = static_cast<uint8_t>(port);
    if (!moved) moved = StickMoved(r);
    for (uint32_t bit = 0; bit < 16; ++bit) {
      if ((r.buttons >> bit & 1) != 0) r.pressures[bit] = 0xFF;
    }
    // A held L2 or R2 with no trigger value reports pressure 1, so it does not look released to a
    // game that reads pressures.
    if ((r.buttons >> kL2 & 1) != 0) r.pressures[kL2] = r.l2Trigger != 0 ? r.l2Trigger : 1;
    if ((r.buttons >> kR2 & 1) != 0) r.pressures[kR2] = r.r2Trigger != 0 ? r.r2Trigger : 1;
    // Gathered before the hook runs, so buttons the hook changes do not count as player input.
    raw |= r.buttons;
    if (PadReadingHook != nullptr) PadReadingHook(&r);
    if (j == 0) {
      merged = r.buttons;
      sticks = r.sticks;
      mergedPressures = r.pressures;
      continue;
    }
    merged |= r.buttons;
    for (size_t i = 0; i < 16; ++i)
      mergedPressures[i] = std::max(mergedPressures[i], r.pressures[i]);
    // Sticks are taken whole, not per axis. If the first pad rests at 0x80 and the second is
    // pushed to 0xFF, the second pad's four values are used.
    if (SticksCentred(sticks)) sticks = r.sticks;
  }
  if (!readings.empty()) {
    for (uint32_t bit = 0; bit < 16; ++bit) {
      // Pressures count only for buttons still held after the merge, since the hook may have
      // cleared some.
      if ((merged >> bit & 1) != 0) pressures[bit] = std::max(pressures[bit], mergedPressures[bit]);
    }
    word &= static_cast<uint16_t>(~merged);
  }

  // Which kind of input the player used last.
  PreviousInput& previous = Memory().previous[port == 1 ? 1 : 0];
  // The mask leaves keys that were up at the previous call, so holding a key does not keep
  // renewing the entry. A gamepad press in the same call wins because it is tested afterwards.
  if ((keyboard & ~previous.keyboard) != 0) LastPadInput = {2, frame};
  if (!readings.empty() && ((raw & ~previous.gamepad) != 0 || (moved && !previous.moved))) {
    LastPadInput = {1, frame};
  }
  previous = {keyboard, raw, moved};

  // Comes after the last-input update, so input made in a menu still counts there. Scripted sticks
  // and playback follow and are not blocked.
  if (InputHeld()) {
    word = 0xFFFF;
    pressures.fill(0);
    sticks = {0x80, 0x80, 0x80, 0x80};
  }

  PadReport report;
  report.bytes[0] = static_cast<uint8_t>(word);
  report.bytes[1] = static_cast<uint8_t>(word >> 8);
  for (size_t i = 0; i < 4; ++i) report.bytes[2 + i] = sticks[i];

  if (portZero) {
    for (const PressScriptEntry& entry : scripts.presses) {
      if (entry.code < 16 || entry.code > 23 || !Active(entry)) continue;
      // 16-19 the right stick, 20-23 the left: +X, -X, +Y, -Y.
      const uint32_t direction = entry.code - 16;
      // Right stick bytes are 2 and 3, left ones 4 and 5. Code 21 gives direction 5, so byte 4
      // (left X) becomes 0x00; code 18 sets byte 3 to 0xFF.
      const size_t stick = (direction >= 4 ? 4 : 2) + ((direction & 2) != 0 ? 1 : 0);
      report.bytes[stick] = (direction & 1) == 0 ? 0xFF : 0x00;
    }
  }

  for (size_t i = 0; i < 12; ++i) {
    const uint32_t bit = kPressureBits[i];
    // Reads the final word, so a released button reports 0 even if a source left a pressure.
    report.bytes[6 + i] = (word >> bit & 1) != 0 ? 0 : pressures[bit];
  }

  if (portZero && scripts.recordingLoaded) {
    // Leaves the cursor one past the entry in force: with entries at 10 and 30, frame 20 gives
    // cursor 1 and plays entry 0. It only moves forward, so entries must be in rising frame order.
    while (scripts.playbackCursor < scripts.recorded.size() &&
           scripts.recorded[scripts.playbackCursor].frame <= frame) {
      ++scripts.playbackCursor;
    }
    report = scripts.playbackCursor == 0 ? PadReport::Neutral()
                                         : scripts.recorded[scripts.playbackCursor - 1].report;
  }

  // Runs last, so the file holds what the game receives, playback included.
  if (portZero && scripts.recordingOutput != nullptr) WriteRecording(scripts, report);
  *out = report;
}

}  // namespace ps2host
