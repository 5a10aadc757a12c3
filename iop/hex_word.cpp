/*
 * Formats a word as fixed-width hex: 0x1F gives 0x0000001F.
 */
#include "iop/hex_word.h"

#include <cstdio>

namespace ps2host {

std::string HexWord(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace ps2host
