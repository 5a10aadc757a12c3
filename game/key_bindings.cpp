/*
 * Turns pad bindings into setting texts and back, and swaps and polls the keys they use. A binding
 * is stored by name, not by number: the key table gives the names for keyboard sets and
 * kControllerNames those for controller sets. Loading and saving both search these same tables, so
 * a name changed here no longer matches what players have already stored.
 */
#include "game/key_bindings.h"

#include "display/host_window.h"
#include "settings/settings.h"

namespace ps2host {
namespace {

// The index is the pad bit, and the name becomes part of the setting key, so both order and
// spelling must stay.
constexpr const char* kButtonNames[16] = {"select",   "l3",     "r3",    "start", "up", "right",
                                          "down",     "left",   "l2",    "r2",    "l1", "r1",
                                          "triangle", "circle", "cross", "square"};
constexpr const char* kControllerNames[16] = {
    "SELECT", "L3", "R3", "START", "DPAD UP",  "DPAD RIGHT", "DPAD DOWN", "DPAD LEFT",
    "L2",     "R2", "L1", "R1",    "TRIANGLE", "CIRCLE",     "CROSS",     "SQUARE"};
constexpr int32_t kEscape = 0x1B;

// KnownKey holds bare pointers to its names, so the built names sit in a static vector that is
// never changed after it is filled. Its layout is 0 to 25 letters, 26 to 35 digits, 36 to 45
// number pad, which the offsets below rely on.
std::vector<KnownKey> BuildKnownKeys() {
  static const std::vector<std::string> letters = [] {
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
    for (int i = 0; i <= 9; ++i) names.push_back("NUM " + std::to_string(i));
    return names;
  }();
  std::vector<KnownKey> keys;
  // Letter codes run on from 0x41: i = 2 gives 0x43 with the name "C".
  for (int i = 0; i < 26; ++i) keys.push_back({0x41 + i, letters[i].c_str()});
  for (int i = 0; i < 10; ++i) keys.push_back({0x30 + i, letters[26 + i].c_str()});
  const KnownKey middle[] = {
      {0x26, "UP ARROW"},    {0x28, "DOWN ARROW"}, {0x25, "LEFT ARROW"}, {0x27, "RIGHT ARROW"},
      {0x20, "SPACE"},       {0x0D, "ENTER"},      {0x08, "BACKSPACE"},  {0xA0, "LEFT SHIFT"},
      {0xA1, "RIGHT SHIFT"}, {0xA2, "LEFT CTRL"},  {0xA3, "RIGHT CTRL"}, {0xA4, "LEFT ALT"},
      {0xA5, "RIGHT ALT"},   {0x14, "CAPS LOCK"},  {0x2D, "INSERT"},     {0x2E, "DELETE"},
      {0x24, "HOME"},        {0x23, "END"},        {0x21, "PAGE UP"},    {0x22, "PAGE DOWN"},
      {0x71, "F2"},          {0x72, "F3"},         {0x73, "F4"},         {0x74, "F5"},
      {0x75, "F6"},          {0x76, "F7"},         {0x77, "F8"},         {0x7A, "F11"},
  };
  keys.insert(keys.end(), std::begin(middle), std::end(middle));
  for (int i = 0; i < 10; ++i) keys.push_back({0x60 + i, letters[36 + i].c_str()});
  const KnownKey last[] = {
      {0x6E, "NUM POINT"},    {0x6B, "NUM PLUS"},  {0x6D, "NUM MINUS"},     {0x6A, "NUM TIMES"},
      {0x6F, "NUM DIVIDE"},   {0xBA, "SEMICOLON"}, {0xBB, "EQUALS"},        {0xBC, "COMMA"},
      {0xBD, "MINUS"},        {0xBE, "PERIOD"},    {0xBF, "SLASH"},         {0xC0, "BACKQUOTE"},
      {0xDB, "LEFT BRACKET"}, {0xDC, "BACKSLASH"}, {0xDD, "RIGHT BRACKET"}, {0xDE, "APOSTROPHE"},
  };
  keys.insert(keys.end(), std::begin(last), std::end(last));
  return keys;
}

}  // namespace

const std::vector<KnownKey>& KnownKeyTable() {
  static const std::vector<KnownKey> table = BuildKnownKeys();
  return table;
}

const std::vector<int32_t>& KnownKeys() {
  static const std::vector<int32_t> codes = [] {
    std::vector<int32_t> list;
    for (const KnownKey& key : KnownKeyTable()) list.push_back(key.virtualKey);
    return list;
  }();
  return codes;
}

// Device 0, set "game" and button 14 give "bind.keyboard.game.cross". Any other device counts as a
// controller, and the mask wraps button 16 round to 0, "select".
std::string BindingSettingKey(int device, const std::string& set, int button) {
  return std::string("bind.") + (device == kKeyboardBindings ? "keyboard" : "controller") + "." +
         set + "." + kButtonNames[button & 15];
}

KeyBindingSet LoadKeyBindings(int device, const std::string& set, const int32_t defaults[16]) {
  KeyBindingSet values;
  for (int i = 0; i < 16; ++i) {
    // The default goes in first, so an empty or unmatched text leaves it standing. Names must
    // match exactly, capitals included.
    values[i] = defaults[i];
    const std::string text = Settings::Get(BindingSettingKey(device, set, i), "");
    if (text.empty()) continue;
    if (text == "NONE") {
      // None differs by device because 0 is a real pad bit, the one for SELECT.
      values[i] = device == kKeyboardBindings ? 0 : -1;
      continue;
    }
    if (device == kKeyboardBindings) {
      for (const KnownKey& key : KnownKeyTable()) {
        if (text == key.name) {
          values[i] = key.virtualKey;
          break;
        }
      }
      continue;
    }
    for (int bit = 0; bit < 16; ++bit) {
      if (text == kControllerNames[bit]) {
        values[i] = bit;
        break;
      }
    }
  }
  return values;
}

// Writes all 16 buttons, defaults included. A value that has no name is stored as "NONE", so it
// loads back as no binding and not as the default.
void SaveKeyBindings(int device, const std::string& set, const int32_t values[16]) {
  for (int i = 0; i < 16; ++i) {
    std::string text = "NONE";
    if (device == kKeyboardBindings) {
      for (const KnownKey& key : KnownKeyTable()) {
        if (values[i] != 0 && key.virtualKey == values[i]) {
          text = key.name;
          break;
        }
      }
    } else if (values[i] >= 0 && values[i] < 16) {
      text = kControllerNames[values[i]];
    }
    Settings::Set(BindingSettingKey(device, set, i), text);
  }
}

// If button 13 holds 0x41, button 14 holds 0x20 and button 13 is given 0x20, button 14 ends with
// 0x41. Every other button with the value takes the old one, and giving a button its present value
// changes nothing.
void SwapKeyBinding(int32_t values[16], int button, int32_t value) {
  const int32_t old = values[button];
  for (int j = 0; j < 16; ++j) {
    if (j != button && values[j] == value) values[j] = old;
  }
  values[button] = value;
}

bool PollPressedKey() {
  for (const int32_t code : KnownKeys()) {
    if (KeyDown(static_cast<uint32_t>(code))) return true;
  }
  // Esc is not in the table, so it cannot be bound and needs its own test.
  return KeyDown(kEscape);
}

}  // namespace ps2host
