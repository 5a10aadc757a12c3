// "pc_settings.ini" lines; what is written and read again must load the same values.
#include <cstdint>
#include <string_view>

#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto values =
      ps2host::ParseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ps2host::ParseSettingsText(ps2host::FormatSettingsText(values)) != values) __builtin_trap();
  return 0;
}
