#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// The host's own fallback in-game menu ("[pc menu]"), run by the window step when the game layer
// installed no settings panel. Its open and hold flags are the pad service's PcMenuOpen and
// PcMenuReleaseHold, so that the pads keep the game's input neutral while it shows. Everything
// here runs on the window thread.

// The nine inputs, in this order, as held states.
enum PcMenuInput { kToggle, kUp, kDown, kLeft, kRight, kEnter, kBack, kPreviousTab, kNextTab };
inline constexpr int kPcMenuInputs = 9;
// Steps a key capture waits for a key (five seconds at 60 steps a second).
inline constexpr uint64_t kPcMenuCaptureSteps = 300;

struct PcMenuState {
  int tab = 0;
  int selection = 0;
  int scroll = 0;
  // The position of the item whose key is being captured; -1 when none.
  int capture = -1;
  // The capture saw every key released and takes the next press.
  bool captureArmed = false;
  uint64_t captureDeadline = 0;
  uint64_t steps = 0;
  bool dragging = false;
  std::array<bool, kPcMenuInputs> previous{};
  // The key of the last picture made.
  std::string renderKey;
};
PcMenuState& ThePcMenuState();
// Tests: a closed menu in its first state; the dump folder is read again.
void ResetPcMenuForTesting();

// kind 0 the host's rows, 1 the master volume, 2 a game-layer section (index: its position among
// the sections), 3 a key page (index: the page), 4 the host's own key table.
struct PcMenuTab {
  int kind = 0;
  int index = 0;
  std::string name;
};
std::vector<std::string> PcMenuSections();
std::vector<PcMenuTab> PcMenuTabs();
// The tab field clamped into the list (and stored back); the tab it names.
PcMenuTab CurrentPcMenuTab();

// kind 0 host row, 1 volume, 2 game-layer row, 3 key-page action, 4 host key table button (index:
// the pad bit), 5 a key page's defaults.
struct PcMenuItem {
  int kind = 0;
  int index = 0;
};
std::vector<PcMenuItem> PcMenuItems();

struct PcMenuItemText {
  std::string label;
  std::string value;
  std::string help;
  // Stepped with Left and Right (drawn with "<" and ">").
  bool arrows = false;
  // The volume's percentage; -1 for every other item.
  int bar = -1;
};
PcMenuItemText DescribePcMenuItem(const PcMenuItem& item);

// The bound key's name: the keyboard layout's for letters and digits, else the known keys'.
std::string KeyDisplayName(int32_t virtualKey);
// A pad bit's name; "NONE" outside 0..15.
std::string PadButtonName(int32_t bit);

// The panel geometry for a window of the given pixel size (shared by input and drawing).
struct PcMenuGeometry {
  int windowWidth = 1920;
  int windowHeight = 1080;
  float s = 1;
  int W = 0, H = 0, Hh = 0, Lt = 0, Rh = 0, Fh = 0, rows = 1, M = 0, Tw = 0, Vw = 0;
  int VL = 0, BL = 0, BR = 0;
};
PcMenuGeometry PcMenuGeometryFor(int windowWidth, int windowHeight);
// The display's window, 1920 x 1080 without one.
PcMenuGeometry CurrentPcMenuGeometry();

// The menu's step (when no panel tick is installed) and its parts.
void HostPcMenuStep();
void SwitchPcMenuTab(int delta);
void ChangePcMenuItem(int delta);
void PcMenuPointerStep();
void PollPcMenuKeyCapture(bool cancel);
void SetVolumeFromPointer(float x, int barLeft, int barRight);
// Makes a picture when what it shows changed (always with force) and hands it to the window.
void DrawPcMenu(bool force);
// The picture that DrawPcMenu hands on, without handing it; empty when W or H is below 1.
std::vector<uint32_t> PaintPcMenu(const PcMenuGeometry& g);

}  // namespace ps2host
