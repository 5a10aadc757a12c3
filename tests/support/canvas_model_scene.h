#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "canvas/canvas.h"

namespace ks2test {

// A float as the eight hexadecimal digits of its bits, the way the numpy models read them.
std::string HexBits(float v);
// A pixel as "0xAARRGGBB", for failure messages.
std::string PixelWord(uint32_t v);

// What a model's canvas and ours have in common, pixel by pixel.
struct ModelComparison {
  bool complete = false;  // false when the model did not run or answered the wrong size
  int exact = 0;
  int allowed = 0;  // off by one in a colour channel where the model marked a rounding boundary
  int wrong = 0;
  int changed = 0;  // model pixels that differ from the test pattern
};

// A canvas holding the models' shared test pattern, and the commands that the numpy model of the
// same drawing reads. The scenes of the canvas tests draw through canvas_ and write to text_.
class CanvasModelScene {
 public:
  CanvasModelScene(int w, int h);

  // The test pattern's pixel at column c, row r.
  static uint32_t PatternPixel(int c, int r);

  // Runs the model script on the commands (files under the test's temporary folder, named after
  // prefix and name) and expects our canvas to match it in the columns below the limit, byte for
  // byte or within the rounding allowance.
  ModelComparison CompareWithModel(const std::string& script, const std::string& prefix,
                                   const std::string& name, int columns = 1 << 30) const;

  uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y) * w_ + x]; }

 protected:
  int w_, h_;
  std::vector<uint32_t> pixels_;
  ks2::Canvas canvas_;
  std::ostringstream text_;

 private:
  void RunModel(const std::string& script, const std::string& base, const std::string& name,
                int columns, ModelComparison* result) const;
};

}  // namespace ks2test
