/*
 * Lowercases a copy of the setting and looks it up whole in a short word list.
 */
#include "canvas/setting_is_true.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ks2 {

bool SettingIsTrue(const std::string& value) {
  // Four is the length of "true", the longest word in the list.
  if (value.size() > 4) return false;
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  constexpr std::array<std::string_view, 4> kTruthWords = {"1", "on", "yes", "true"};
  return std::find(kTruthWords.begin(), kTruthWords.end(), lower) != kTruthWords.end();
}

}  // namespace ks2
