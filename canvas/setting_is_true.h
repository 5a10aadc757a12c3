#pragma once

#include <string>

namespace ks2 {

// The one truth test for switch settings: "1", "on", "yes" or "true" in any letter case, the whole
// value; anything else (the empty value, " 1", "enabled") is false.
bool SettingIsTrue(const std::string& value);

}  // namespace ks2
