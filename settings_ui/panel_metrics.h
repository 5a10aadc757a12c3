#pragma once

#include <cmath>
#include <string>

#include "canvas/launcher_text.h"

namespace ks2 {

// The small number rules every panel piece shares: design units times the scale, pixel sizes with
// a floor, and float positions cut to the integer rectangles of the canvas primitives.

// The fraction dropped; NaN gives 0 and far-off values stop at +-1e9, so that no outside value
// reaches an int conversion out of range.
inline int TruncToInt(float v) {
  if (!(v == v)) return 0;
  if (v > 1e9f) return 1000000000;
  if (v < -1e9f) return -1000000000;
  return static_cast<int>(v);
}

// Nearest integer, halves away from zero, with the range of TruncToInt.
inline int RoundToInt(float v) { return TruncToInt(std::round(v)); }

// A text size of k design units: max(least, round(k * s)).
inline int PixelSize(float k, float s, int least) {
  const int size = RoundToInt(k * s);
  return size < least ? least : size;
}

// The baseline of text centred in the band of top y and height h: y + (h + a + d / 2) / 2.
inline float CentredBaseline(int font, int size, float y, float h) {
  float ascent = 0.0f;
  float descent = 0.0f;
  FontMetrics(font, size, &ascent, &descent);
  return y + (h + ascent + descent / 2.0f) / 2.0f;
}

// ASCII letters changed case; every other byte (UTF-8 sequences included) kept.
inline std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}
inline std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace ks2
