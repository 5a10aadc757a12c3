#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// A binding set gives each of the 16 pad buttons (pad bit order) a keyboard key or a pad button,
// stored in the settings as "bind.<device>.<set>.<button>".
constexpr int kKeyboardBindings = 0;
constexpr int kControllerBindings = 1;

using KeyBindingSet = std::array<int32_t, 16>;

struct KnownKey {
  int32_t virtualKey;
  const char* name;
};

// The 90 keys that may be bound, in the order the key capture tries them.
const std::vector<KnownKey>& KnownKeyTable();
const std::vector<int32_t>& KnownKeys();

std::string BindingSettingKey(int device, const std::string& set, int button);

// Keyboard values are virtual keys (0 = none); controller values pad bits (-1 = none). Stored
// texts that name nothing keep the default.
KeyBindingSet LoadKeyBindings(int device, const std::string& set, const int32_t defaults[16]);
void SaveKeyBindings(int device, const std::string& set, const int32_t values[16]);

// Gives the value to the button; any other button that had it takes the button's old value.
void SwapKeyBinding(int32_t values[16], int button, int32_t value);

// True while any known key, or Esc, is down.
bool PollPressedKey();

}  // namespace ps2host
