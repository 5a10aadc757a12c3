#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ks2::settings {

// The ten keys that drive the settings panel.
struct PanelKeys {
  bool toggle = false;
  bool up = false;
  bool down = false;
  bool left = false;
  bool right = false;
  bool confirm = false;
  bool back = false;
  bool defaultValue = false;
  bool previousTab = false;
  bool nextTab = false;
};

// Whether the panel may read keys: the display (or, without one, the fallback window) has the
// input focus, or scripted key presses are playing.
bool PanelHasFocus();

// The held states: the keyboard's panel keys merged with the first gamepad; all false without
// focus.
PanelKeys PollPanelInput();

// Running press counts of the keyboard's panel keys, in the order of PanelKeys' fields.
using PanelPresses = std::array<uint32_t, 10>;
PanelPresses PollPanelPresses();

// The clock the panel's key repeat runs on: the host's monotonic ns, or while scripted key presses
// play, the script's own pad refreshes (60 a second), so that a scripted hold repeats alike on a
// fast machine and on a loaded one whose frames come slowly.
uint64_t PanelKeyClockNs();

// Turns held states into press edges and auto-repeats: a repeat fires at the press, once 340 ms
// later and then every 95 ms while the key stays held. With press counts, every press is an edge
// of its own: taps that came between two updates are handed out one per update. One per host;
// times are monotonic ns.
class PanelKeyRepeat {
 public:
  void Update(const PanelKeys& held, uint64_t nowNs, PanelKeys* edges, PanelKeys* repeats,
              const PanelPresses* presses = nullptr);

 private:
  std::array<bool, 10> held_{};
  std::array<uint64_t, 10> due_{};
  PanelPresses seen_{};
  std::array<uint32_t, 10> owed_{};
  bool counted_ = false;
};

// Tells the button prompts which device drove the panel keys, for menus that hold the game's pad
// hooks: a new key press (or, for windows that count no presses, a key edge the pad did not make)
// or a used pointer is the keyboard's, pad activity the controller's.
class PanelInputDevice {
 public:
  // Each update's presses are taken in, noted or not, so that a later note sees only new ones.
  void Update(const PanelKeys& edges, const PanelPresses& presses, bool pointerUsed, bool note);

 private:
  std::optional<PanelPresses> last_;
};

}  // namespace ks2::settings
