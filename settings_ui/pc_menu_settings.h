#pragma once

#include <string>
#include <vector>

namespace ps2host {

// One of the host menu's own rows: a host setting with the values it offers, read and written
// through the settings store, the live display's setters and the texture switches.
struct PcMenuSetting {
  // The row's name, and its identity: some rows are shown or hidden by their label.
  const char* label = nullptr;
  std::vector<std::string> values;
  std::vector<std::string> valueLabels;
  std::string (*get)() = nullptr;
  // Stores and applies one of the values.
  void (*set)(const std::string& value) = nullptr;
  const char* shortLabel = nullptr;
  std::vector<std::string> shortValueLabels;
  // One line of help; null shows as empty.
  const char* help = nullptr;
};

// The 17 rows in their fixed order, built on first use and never changed.
const std::vector<PcMenuSetting>& PcMenuSettings();

}  // namespace ps2host
