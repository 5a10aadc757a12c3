#pragma once

#include <cstddef>
#include <string_view>

namespace ks2 {

// The launcher's lenient UTF-8 reading: one-, two- and three-byte sequences by their lead byte
// (continuation bytes taken as they come), anything else, a sequence cut short by the end of the
// text included, one "?" per byte. Never reads past the end. Returns the code point at *position
// and moves *position past it.
inline int NextCodePoint(std::string_view text, size_t* position) {
  const size_t at = *position;
  const size_t left = text.size() - at;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *position = at + 1;
    return lead;
  }
  if (lead >= 0xC0 && lead <= 0xDF && left >= 2) {
    *position = at + 2;
    return (lead & 0x1F) << 6 | (byte(1) & 0x3F);
  }
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
    *position = at + 3;
    return (lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
  }
  *position = at + 1;
  return '?';
}

}  // namespace ks2
