#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/key_bindings.h"

namespace ps2host {

// One row of the host's fallback menu: a choice among option labels, in the tab of its section.
struct PcMenuRow {
  std::string section;
  std::string label;
  std::string description;
  std::vector<std::string> options;
  // The index of the option in force; may lie outside the options (the menu shows "?").
  int (*get)() = nullptr;
  // Chooses an option (always an index within the options), storing and applying it.
  void (*set)(int index) = nullptr;
};

// One action of a key page: the pad button (pad bit order) the action is, and its name.
struct PcMenuKeyAction {
  int32_t button = 0;
  std::string label;
};

// A key-assignment tab: the actions of one binding set and the set's default bindings.
struct PcMenuKeyPage {
  std::string title;
  std::string bindingSet;
  // kKeyboardBindings assigns keys; any other value pad buttons.
  int32_t device = kKeyboardBindings;
  // Pad bit order; keyboard pages hold virtual keys (0 none), controller pages pad bits (-1 none).
  KeyBindingSet defaults{};
  std::vector<PcMenuKeyAction> actions;
  // Called after the page's bindings were changed and saved; may be null.
  void (*reload)() = nullptr;
};

// The game layer fills both registries while it installs, on the main thread, and the menu only
// reads them afterwards on the same thread, so neither takes a lock. Entries are copies, kept in
// push order; nothing removes one. A push may move the whole registry, so readers index it anew
// instead of keeping pointers into it.
void AddPcMenuRows(const std::vector<PcMenuRow>& rows);
void AddPcMenuKeyPage(const PcMenuKeyPage& page);
const std::vector<PcMenuRow>& PcMenuRows();
const std::vector<PcMenuKeyPage>& PcMenuKeyPages();

// Tests: both registries empty again.
void ResetPcMenuRegistriesForTesting();

}  // namespace ps2host
