/*
 * Reads a leading decimal number in 64-bit arithmetic and narrows it to int only at the end.
 */
#include "settings/decimal_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ps2host {

int ParseDecimal(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    // Capping at 2^32 keeps the next product within int64_t however many digits follow, yet lies
    // beyond int's limits, so "99999999999" still ends as 2147483647.
    value = std::min<int64_t>(value * 10 + (text[at++] - '0'), int64_t{1} << 32);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace ps2host
