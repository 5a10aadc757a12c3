#pragma once

namespace ks2 {

// A rectangle of canvas pixels as floats.
struct CanvasRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  // x <= px < x + width and y <= py < y + height.
  bool Contains(float px, float py) const {
    return x <= px && px < x + width && y <= py && py < y + height;
  }
};

}  // namespace ks2
