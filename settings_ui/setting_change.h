#pragma once

#include <cstdint>
#include <string>

#include "game/key_bindings.h"
#include "settings_ui/panel_state.h"
#include "settings_ui/setting_schema.h"

namespace ks2::settings {

// The one road by which the panel and the launcher read and change a setting of the schema.
// inLauncher is true before the game runs: a change is stored and only the display-level setters
// act at once. In game (false) a change is also put into force through the live setters.

// Stores the value (unchecked against the row) and, where the key has one, runs its live setter;
// logs "[settings] key = value" once.
void ChangeSetting(const SettingRow& row, const std::string& value, bool inLauncher);

// The row's value now: the live host state where one exists, else the store's.
std::string CurrentValue(const SettingRow& row, bool inLauncher);

// What the row shows for a value: a number with its unit, a choice's label, "NONE" for an empty
// binding or folder; a value the row does not know is shown as it is.
std::string ValueText(const SettingRow& row, const std::string& value);

// "bind.keyboard.<set>.<button>": the set name and the button's pad bit; false for any other key.
bool ParseBindingKey(const std::string& key, std::string* set, int* button);

// The bindable-key table's name of a virtual key; "NONE" for 0 or a key the table lacks.
std::string BindingKeyName(int32_t virtualKey);

// The default keys of a binding set: "play" for exactly that set, the menu keys for any other.
const ps2host::KeyBindingSet& DefaultBindingKeys(const std::string& set);

// Puts the row's default in force and leaves no entry for it in the store.
void ResetRow(const SettingRow& row, bool inLauncher);
// Resets the selected row (or, on the RESET TAB entry, the tab) and says so in the notice.
void ResetSelectedRow(PanelState& state, const VisibleTab& tab, bool inLauncher);
// Resets every row the tab lists in this context; rows hidden here keep their values.
void ResetTab(PanelState& state, const VisibleTab& tab, bool inLauncher);

}  // namespace ks2::settings
