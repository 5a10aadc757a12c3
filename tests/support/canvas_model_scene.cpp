/*
 * Checks a drawing against a Python model of the same scene. The constructor fills the pixels with
 * a computed pattern and opens the command text; a test then draws and appends matching commands.
 * The comparison writes that text to a file, runs the script on it, reads back the model's pixels
 * with their rounding flags, and sorts each compared pixel into exact, allowed or wrong.
 */
#include "tests/support/canvas_model_scene.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace ks2test {

std::string HexBits(float v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", std::bit_cast<uint32_t>(v));
  return text;
}

std::string PixelWord(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

CanvasModelScene::CanvasModelScene(int w, int h)
    : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h) {
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) pixels_[static_cast<size_t>(r) * w + c] = PatternPixel(c, r);
  }
  canvas_ = ks2::Canvas{w, h, &pixels_};
  text_ << "canvas " << w << ' ' << h << '\n';
}

// Each colour channel wraps at 256 and alpha stays 255. Column 1, row 2 gives red 33, green 17 and
// blue 39, so the pixel is 0xFF211127.
uint32_t CanvasModelScene::PatternPixel(int c, int r) {
  const uint32_t cu = static_cast<uint32_t>(c), ru = static_cast<uint32_t>(r);
  return 0xFF000000u | ((cu * 7 + ru * 13) & 255) << 16 | ((cu * 11 + ru * 3) & 255) << 8 |
         ((cu * 5 + ru * 17) & 255);
}

ModelComparison CanvasModelScene::CompareWithModel(const std::string& script,
                                                   const std::string& prefix,
                                                   const std::string& name, int columns) const {
  const std::string base = ::testing::TempDir() + prefix + name;
  ModelComparison result;
  RunModel(script, base, name, columns, &result);
  std::remove((base + ".txt").c_str());
  std::remove((base + ".bin").c_str());
  return result;
}

// A failed ASSERT returns from the enclosing function, which must be void, hence the split from
// CompareWithModel: the caller still removes both files and hands back the result.
void CanvasModelScene::RunModel(const std::string& script, const std::string& base,
                                const std::string& name, int columns,
                                ModelComparison* result) const {
  // The unnamed stream closes at the end of this statement, so the commands are written out before
  // the tool starts.
  std::ofstream(base + ".txt") << text_.str();
  const auto run = RunTool({"/usr/bin/python3", std::string(ks2test::SourceDir()) + "/" + script,
                            base + ".txt", base + ".bin"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<uint8_t> model = ps2host::testing::ReadFileBytes(base + ".bin");
  const size_t count = pixels_.size();
  // The answer holds four bytes for each pixel, then one flag byte for each pixel, hence five
  // times the count.
  ASSERT_EQ(model.size(), count * 5) << name;
  std::string firstWrong;
  for (size_t i = 0; i < count; ++i) {
    const int column = static_cast<int>(i % w_), row = static_cast<int>(i / w_);
    if (column >= columns) continue;
    uint32_t expected = 0;
    std::memcpy(&expected, &model[i * 4], 4);
    result->changed += expected != PatternPixel(column, row);
    const uint32_t got = pixels_[i];
    if (got == expected) {
      ++result->exact;
      continue;
    }
    bool near = model[count * 4 + i] != 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const int d =
          static_cast<int>(got >> shift & 0xFF) - static_cast<int>(expected >> shift & 0xFF);
      // Alpha must match exactly even on a flagged pixel. There, 0xFF102030 against 0xFF112030 is
      // allowed, but 0xFE112030 against 0xFF112030 is wrong.
      near = near && d >= -1 && d <= 1 && !(shift == 24 && d != 0);
    }
    if (near) {
      ++result->allowed;
      continue;
    }
    if (result->wrong++ == 0) {
      firstWrong = "(" + std::to_string(column) + ", " + std::to_string(row) + "): ours " +
                   PixelWord(got) + ", model " + PixelWord(expected);
    }
  }
  EXPECT_EQ(result->wrong, 0) << name << ": " << result->wrong << " pixels differ, first "
                              << firstWrong << " (" << result->allowed
                              << " within the rounding allowance)";
  result->complete = true;
}

}  // namespace ks2test
