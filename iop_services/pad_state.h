#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "iop_services/pad_areas.h"

namespace ps2host {

// One controller's state inside the merge, and what the reading hook sees (buttons 1 = held).
struct PadReading {
  uint16_t buttons = 0;
  std::array<uint8_t, 4> sticks{0x80, 0x80, 0x80, 0x80};  // right X, right Y, left X, left Y
  uint8_t l2Trigger = 0;
  uint8_t r2Trigger = 0;
  std::array<uint8_t, 16> pressures{};  // by button bit
  uint8_t layoutKind = 0;               // 1 PlayStation-style, 2 Xbox-style, 0 other
  uint8_t port = 0;
};

// "--press": a button bit (0-15) or stick direction (16-23) held from first to last frame.
struct PressScriptEntry {
  uint32_t code = 0;
  uint64_t firstFrame = 0;
  uint64_t lastFrame = 0;
  uint8_t value = 255;
  uint32_t controller = 0;  // 0 = the pad itself, 1-65535 = a scripted controller
};

// "--key": a Windows virtual key held from first to last frame.
struct KeyScriptEntry {
  uint32_t virtualKey = 0;
  uint64_t firstFrame = 0;
  uint64_t lastFrame = 0;
};

// One line of an input recording: the report from this frame on.
struct RecordedPadEntry {
  uint64_t frame = 0;
  PadReport report;
};

// The last kind of input the player used (1 gamepad, 2 keyboard), for the button prompts.
struct LastInput {
  uint32_t kind = 0;
  uint64_t frame = 0;
};
extern LastInput LastPadInput;

// Scripts and recordings, filled during start-up and read-only while the guest runs.
struct PadInputScripts {
  std::vector<PressScriptEntry> presses;
  std::vector<KeyScriptEntry> keys;
  std::vector<RecordedPadEntry> recorded;
  bool recordingLoaded = false;
  size_t playbackCursor = 0;
  std::FILE* recordingOutput = nullptr;  // "--record-input"
  bool recordingWritten = false;
  PadReport lastRecorded;
};
PadInputScripts& ThePadInputScripts();

// The game layer's hooks: the keyboard's pad buttons (low 16 bits, replaces the "game" key
// table) and an observer that may change each controller's reading. Empty until installed.
extern uint32_t (*PadKeyboardHook)();
extern void (*PadReadingHook)(PadReading* reading);

// The host in-game menu's input holds: open while it shows, release hold while a key that closed
// it is still down. The host's fallback menu sets them.
extern bool PcMenuOpen;
extern bool PcMenuReleaseHold;

// The menu hold test the pad service applies to its readings: the settings panel's open query
// when the game layer has handed it over, else the host menu's two holds above.
bool MenuHoldsPadInput();

// The port's report for this frame from the keyboard, scripts, gamepads and recordings; writes
// the recording output. Only port 0 takes input.
void PadState(uint32_t port, PadReport* out);

// The "game" key table (16 virtual keys in pad bit order), loaded from the settings on first use.
const std::array<int32_t, 16>& MenuKeyTable();
// Gives the key to the button (the button that had it takes the old key) and saves the set.
void BindMenuKey(uint32_t buttonBit, uint32_t virtualKey);

// Test seams: forget the loaded key table and the previous-input records.
void ResetPadStateForTests();

}  // namespace ps2host
