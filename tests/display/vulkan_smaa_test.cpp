// The Vulkan display's SMAA pass on lavapipe with the validation layer on: its output against a
// CPU model of the three passes (its searches walk the edge pixel by pixel, so the GPU's paired
// bilinear fetches and the search table are checked by it too), what it makes and uploads when,
// and the latch after a failed make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/smaa_tables.h"
#include "display/vulkan_display.h"
#include "gpu/gpu_status.h"
#include "platform/process.h"
#include "tests/display/vulkan_window_fixture.h"
#include "tests/support/x_server.h"

namespace {

using ps2gpu::VulkanDisplay;

class VulkanSmaaTest : public VulkanWindowTest {
 protected:
  std::unique_ptr<VulkanDisplay> Open(int width, int height) {
    std::unique_ptr<VulkanDisplay> display = VulkanWindowTest::Open(width, height);
    if (display) {
      display->SetAspect(0);
      display->SetAntialiasing(3);
    }
    return display;
  }
};

struct Rgb {
  uint8_t r, g, b;
};

// Two colours far apart in luma over a rectangle (long horizontal and vertical edges), a shallow
// and a steep slanted boundary, combined so that each flips the colour.
std::vector<uint8_t> TwoColourEdges(uint32_t width, uint32_t height, Rgb a, Rgb b) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool box = x >= 40 && x < 200 && y >= 30 && y < 120;
      const bool shallow = x * 0.37 + y > 200;
      const bool steep = x + y * 0.3 > 260;
      // Near 45 degrees both ways: long single-step runs broken by the odd double step.
      const bool rising = x * 0.85 + y > 330 && y > 150;
      const bool falling = x * 0.8 - y > 170 && y < 110;
      const Rgb c = ((box != shallow) != steep) != (rising != falling) ? a : b;
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 255;
    }
  }
  return pixels;
}

// The three passes on the CPU, in the GPU's float for the edges and doubles after.
class SmaaModel {
 public:
  SmaaModel(const std::vector<uint8_t>& bgra, int width, int height)
      : w_(width), h_(height), rgb_(static_cast<size_t>(width) * height * 3) {
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      for (int c = 0; c < 3; ++c) rgb_[i * 3 + c] = bgra[i * 4 + 2 - c] / 255.0f;
    }
    Edges();
    Weights();
  }

  // RGB in 0..1 of the blended pixel.
  void Blend(int x, int y, double out[3]) const {
    const double* own = Weight(x, y);
    const double a[4] = {Weight(x + 1, y)[3], own[0], own[2], Weight(x, y + 1)[1]};
    const float* c = Colour(x, y);
    if (a[0] + a[1] + a[2] + a[3] < 1e-5) {
      for (int k = 0; k < 3; ++k) out[k] = c[k];
      return;
    }
    const bool horizontal = std::max(a[0], a[2]) > std::max(a[1], a[3]);
    const float* n1 = horizontal ? Colour(x + 1, y) : Colour(x, y - 1);
    const float* n2 = horizontal ? Colour(x - 1, y) : Colour(x, y + 1);
    const double w1 = horizontal ? a[0] : a[1];
    const double w2 = horizontal ? a[2] : a[3];
    for (int k = 0; k < 3; ++k) {
      const double m1 = c[k] + (n1[k] - c[k]) * w1;
      const double m2 = c[k] + (n2[k] - c[k]) * w2;
      out[k] = (w1 * m1 + w2 * m2) / (w1 + w2);
    }
  }

 private:
  int Index(int x, int y) const { return std::clamp(y, 0, h_ - 1) * w_ + std::clamp(x, 0, w_ - 1); }
  const float* Colour(int x, int y) const { return &rgb_[Index(x, y) * 3]; }
  float Luma(int x, int y) const {
    const float* c = Colour(x, y);
    return c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f;
  }
  // [0] the pixel's left edge, [1] its top edge.
  bool Flag(int x, int y, int which) const { return edges_[Index(x, y) * 2 + which] != 0; }
  const double* Weight(int x, int y) const { return &weights_[Index(x, y) * 4]; }

  void Edges() {
    edges_.assign(static_cast<size_t>(w_) * h_ * 2, 0);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const float l = Luma(x, y);
        const float left = Luma(x - 1, y);
        const float top = Luma(x, y - 1);
        const float delta[2] = {std::fabs(l - left), std::fabs(l - top)};
        bool e[2] = {delta[0] >= 0.1f, delta[1] >= 0.1f};
        if (!e[0] && !e[1]) continue;
        float around = std::max({delta[0], delta[1], std::fabs(l - Luma(x + 1, y)),
                                 std::fabs(l - Luma(x, y + 1)), std::fabs(left - Luma(x - 2, y)),
                                 std::fabs(top - Luma(x, y - 2))});
        for (int k = 0; k < 2; ++k) {
          edges_[Index(x, y) * 2 + k] = e[k] && 2.0f * delta[k] >= around;
        }
      }
    }
  }

  // Flags in an edge's frame: i along it, j across (0 the pixel's row, -1 the neighbour's).
  bool Along(int x, int y, bool vertical, int i, int j) const {
    return vertical ? Flag(x + j, y + i, 0) : Flag(x + i, y + j, 1);
  }
  bool Crossing(int x, int y, bool vertical, int i, int j) const {
    return vertical ? Flag(x + j, y + i, 1) : Flag(x + i, y + j, 0);
  }

  static double AreaTexel(int tx, int ty, int channel) {
    const std::vector<uint8_t>& table = ps2gpu::SmaaAreaTable();
    tx = std::clamp(tx, 0, 159);
    ty = std::clamp(ty, 0, 559);
    return table[(static_cast<size_t>(ty) * 160 + tx) * 2 + channel] / 255.0;
  }
  static double Area(double u, double v, int channel) {
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0;
    const double fy = v - y0;
    const double top = AreaTexel(x0, y0, channel) * (1 - fx) + AreaTexel(x0 + 1, y0, channel) * fx;
    const double bottom =
        AreaTexel(x0, y0 + 1, channel) * (1 - fx) + AreaTexel(x0 + 1, y0 + 1, channel) * fx;
    return top * (1 - fy) + bottom * fy;
  }

  void EdgeWeights(int x, int y, bool vertical, double out[2]) const {
    // The edge's pixels, walked one at a time as far as the sixteen paired steps reach.
    int first = 0;
    while (first > -31 && !Crossing(x, y, vertical, first, 0) &&
           !Crossing(x, y, vertical, first, -1) && Along(x, y, vertical, first - 1, 0)) {
      --first;
    }
    int last = 0;
    while (last < 32 && !Crossing(x, y, vertical, last + 1, 0) &&
           !Crossing(x, y, vertical, last + 1, -1) && Along(x, y, vertical, last + 1, 0)) {
      ++last;
    }
    const double toFirst = -first;
    const double toLast = last;
    const int code1 = Crossing(x, y, vertical, first, -1) + 3 * Crossing(x, y, vertical, first, 0);
    const int code2 =
        Crossing(x, y, vertical, last + 1, -1) + 3 * Crossing(x, y, vertical, last + 1, 0);
    const double u = 16.0 * code1 + std::sqrt(toFirst);
    const double v = 16.0 * code2 + std::sqrt(toLast);
    const double nearer[2] = {toFirst <= toLast ? 1.0 : 0.0, toLast <= toFirst ? 1.0 : 0.0};
    const double rounding[2] = {0.75 * nearer[0] / (nearer[0] + nearer[1]),
                                0.75 * nearer[1] / (nearer[0] + nearer[1])};
    const int rows[2] = {1, -2};
    for (int k = 0; k < 2; ++k) {
      const double factor = 1 - rounding[0] * Crossing(x, y, vertical, first, rows[k]) -
                            rounding[1] * Crossing(x, y, vertical, last + 1, rows[k]);
      out[k] = Area(u, v, k) * std::clamp(factor, 0.0, 1.0);
    }
  }

  bool OnRun(int x, int y, int side) const { return Flag(x, y, 1) && Flag(x + side, y, 0); }

  // Adds a diagonal run's weights for the top edge; false without a run of four or more.
  bool DiagonalWeights(int x, int y, int side, double out[2]) const {
    const int ux = side == 0 ? 1 : -1;
    int upper = 0;
    while (upper < 8 && OnRun(x + ux * (upper + 1), y - (upper + 1), side)) ++upper;
    int lower = 0;
    while (lower < 8 && OnRun(x - ux * (lower + 1), y + (lower + 1), side)) ++lower;
    if (lower + upper + 1 < 4) return false;
    const int tx = x + ux * upper;
    const int ty = y - upper;
    const int bx = x - ux * lower;
    const int by = y + lower;
    // Flatter: the top edge goes on sideways; steeper: the vertical edge goes on up or down.
    const int upperCode = Flag(tx + ux, ty, 1) + 2 * Flag(tx + (side == 0 ? 1 : 0), ty - 1, 0);
    const int lowerCode = Flag(bx - ux, by + 1, 1) + 2 * Flag(bx + side, by + 1, 0);
    for (int k = 0; k < 2; ++k)
      out[k] += AreaTexel(80 + 20 * lowerCode + lower, 20 * upperCode + upper, k);
    return true;
  }

  void Weights() {
    weights_.assign(static_cast<size_t>(w_) * h_ * 4, 0.0);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        double* out = &weights_[Index(x, y) * 4];
        if (Flag(x, y, 1)) {
          bool diagonal = false;
          for (int side = 0; side < 2; ++side) {
            if (OnRun(x, y, side)) diagonal = DiagonalWeights(x, y, side, out) || diagonal;
          }
          if (!diagonal) EdgeWeights(x, y, false, out);
        }
        if (Flag(x, y, 0)) EdgeWeights(x, y, true, out + 2);
        // The weight image holds bytes.
        for (int k = 0; k < 4; ++k) out[k] = std::round(out[k] * 255) / 255;
      }
    }
  }

  int w_;
  int h_;
  std::vector<float> rgb_;
  std::vector<uint8_t> edges_;
  std::vector<double> weights_;
};

TEST_F(VulkanSmaaTest, BlendsHardEdgesAsTheModelDoesAndKeepsAFlatPicture) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  uint32_t width = 0;
  uint32_t height = 0;
  const std::vector<uint8_t> flat = TwoColourEdges(320, 240, {51, 102, 153}, {51, 102, 153});
  ASSERT_TRUE(display->ShowPicture(flat.data(), 320, 240));
  std::vector<uint8_t> out = display->ReadAaOutputForTesting(&width, &height);
  ASSERT_EQ(width, 320u);
  ASSERT_EQ(height, 240u);
  ASSERT_EQ(out.size(), 320u * 240u * 4u);
  size_t changed = 0;
  for (size_t i = 0; i < 320u * 240u; ++i) {
    changed += out[i * 4] != 51 || out[i * 4 + 1] != 102 || out[i * 4 + 2] != 153;
  }
  EXPECT_EQ(changed, 0u);

  const Rgb a = {230, 200, 40};
  const Rgb b = {20, 40, 120};
  const std::vector<uint8_t> edges = TwoColourEdges(320, 240, a, b);
  ASSERT_TRUE(display->ShowPicture(edges.data(), 320, 240));
  out = display->ReadAaOutputForTesting(&width, &height);
  ASSERT_EQ(out.size(), 320u * 240u * 4u);
  const SmaaModel model(edges, 320, 240);
  const uint8_t lo[3] = {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)};
  const uint8_t hi[3] = {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)};
  size_t far = 0;
  size_t outside = 0;
  int largest = 0;
  // Blended pixels next to the box's long edges (rows 29/30, columns 39/40 away from the
  // corners' diagonals), and along the two slanted boundaries.
  size_t blendedRows = 0;
  size_t blendedColumns = 0;
  size_t blendedSlants = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      double expected[3];
      model.Blend(x, y, expected);
      const size_t i = static_cast<size_t>(y) * 320 + x;
      int difference = 0;
      for (int c = 0; c < 3; ++c) {
        difference =
            std::max(difference,
                     std::abs(out[i * 4 + c] - static_cast<int>(std::lround(expected[c] * 255))));
        outside += out[i * 4 + c] < lo[c] || out[i * 4 + c] > hi[c];
      }
      largest = std::max(largest, difference);
      far += difference > 2;
      const uint8_t* p = &out[i * 4];
      const bool blended = !(p[0] == a.r && p[1] == a.g && p[2] == a.b) &&
                           !(p[0] == b.r && p[1] == b.g && p[2] == b.b);
      if (!blended) continue;
      if ((y == 29 || y == 30) && x >= 40 && x < 140) ++blendedRows;
      if ((x == 39 || x == 40) && y >= 30 && y < 100) ++blendedColumns;
      if (y > 130) ++blendedSlants;
    }
  }
  // The area lookups between texels are the GPU's bilinear filter: a rare weight byte may round
  // the other way.
  EXPECT_LE(far, 4u) << "largest difference " << largest;
  EXPECT_EQ(outside, 0u);
  EXPECT_GT(blendedRows, 2u);
  EXPECT_GT(blendedColumns, 2u);
  EXPECT_GT(blendedSlants, 100u);
}

TEST_F(VulkanSmaaTest, MakesOnceUploadsOnceAndFollowsTheSizeAndTheInputImage) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  const std::vector<uint8_t> large = TwoColourEdges(480, 360, {230, 200, 40}, {20, 40, 120});
  const std::vector<uint8_t> small = TwoColourEdges(400, 300, {230, 200, 40}, {20, 40, 120});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(display->ShowPicture(large.data(), 480, 360));
  VulkanDisplay::SmaaCounts counts = display->SmaaCountsForTesting();
  // The two tables and the edge and weight images; the tables go up on the first frame only.
  EXPECT_EQ(counts.uploads, 1u);
  EXPECT_EQ(counts.pipelineMakes, 3u);
  EXPECT_EQ(counts.imageMakes, 4u);
  EXPECT_EQ(counts.setWrites, 1u);

  struct Step {
    const char* what;
    int mode;
    const std::vector<uint8_t>* picture;
    uint32_t width, height;
    uint64_t imageMakes, setWrites;
  };
  const Step steps[] = {
      {"a new size remakes the edge and weight images", 3, &small, 400, 300, 6, 2},
      {"the same size again makes nothing", 3, &small, 400, 300, 6, 2},
      // Supersampling remakes the antialiasing images; SMAA then has a new input at its size.
      {"supersampling in between", 2, &small, 400, 300, 6, 2},
      {"a new input image rewrites the sets", 3, &small, 400, 300, 8, 3},
  };
  for (const Step& step : steps) {
    display->SetAntialiasing(step.mode);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(display->ShowPicture(step.picture->data(), step.width, step.height));
    }
    counts = display->SmaaCountsForTesting();
    EXPECT_EQ(counts.imageMakes, step.imageMakes) << step.what;
    EXPECT_EQ(counts.setWrites, step.setWrites) << step.what;
    EXPECT_EQ(counts.uploads, 1u) << step.what;
    EXPECT_EQ(counts.pipelineMakes, 3u) << step.what;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  const std::vector<uint8_t> out = display->ReadAaOutputForTesting(&width, &height);
  ASSERT_EQ(out.size(), 400u * 300u * 4u);
  const SmaaModel model(small, 400, 300);
  size_t far = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      double expected[3];
      model.Blend(x, y, expected);
      for (int c = 0; c < 3; ++c) {
        far += std::abs(out[(static_cast<size_t>(y) * 400 + x) * 4 + c] -
                        static_cast<int>(std::lround(expected[c] * 255))) > 2;
      }
    }
  }
  EXPECT_LE(far, 4u);
}

TEST_F(VulkanSmaaTest, AFailedMakeTurnsSmaaOffUntilRecovery) {
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  const std::vector<uint8_t> picture = TwoColourEdges(320, 240, {230, 200, 40}, {20, 40, 120});
  VulkanDisplay::FailNextSmaaMakeForTesting();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  EXPECT_TRUE(display->SmaaBrokenForTesting());
  // Nothing is tried again: the tables were never uploaded, no second set of images was made.
  VulkanDisplay::SmaaCounts counts = display->SmaaCountsForTesting();
  EXPECT_EQ(counts.uploads, 0u);
  EXPECT_EQ(counts.imageMakes, 2u);
  EXPECT_EQ(counts.setWrites, 0u);
  ASSERT_TRUE(display->RecoverDevice());
  EXPECT_FALSE(display->SmaaBrokenForTesting());
  ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  counts = display->SmaaCountsForTesting();
  EXPECT_EQ(counts.uploads, 1u);
  EXPECT_EQ(counts.pipelineMakes, 6u);
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_EQ(display->ReadAaOutputForTesting(&width, &height).size(), 320u * 240u * 4u);
}

}  // namespace
