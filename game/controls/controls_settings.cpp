// The three settings readers of the controls. Hand-edited files reach them, so they take any
// text: a sensitivity that is no whole number reads as the default, a huge one saturates.
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "game/controls/keyboard_mouse_pad.h"
#include "settings/settings.h"

namespace ks2 {

bool ModernLayoutSelected() {
  return ps2host::Settings::Get("controller_layout", "classic") == "modern";
}

bool InvertLookY() { return ps2host::Settings::GetBool("invert_look_y", false); }

int32_t MouseSensitivity() {
  const std::string text = ps2host::Settings::Get("mouse_sensitivity", "100");
  int64_t value = 0;
  if (!text.empty()) {
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (last != end) return 100;
    if (error == std::errc::result_out_of_range) {
      value = text[0] == '-' ? std::numeric_limits<int64_t>::min()
                             : std::numeric_limits<int64_t>::max();
    } else if (error != std::errc{}) {
      return 100;
    }
  }
  const int32_t clamped = static_cast<int32_t>(value < 10 ? 10 : value > 200 ? 200 : value);
  // To the nearest ten, halves up.
  return clamped + 5 - ((clamped - 5) % 10);
}

}  // namespace ks2
