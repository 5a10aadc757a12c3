/*
 * Checks text decoding, measuring, shortening and drawing by comparing results with each other,
 * with cached glyphs or with fixed numbers. Drawing tests paint onto a small Surface and look at
 * its pixels, either against a second Surface or by finding whatever is not kBlack. Expected text
 * widths come from MeasureText itself, so the tests hold the functions consistent with one another
 * and do not check the advances.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"
#include "canvas/utf8_code_points.h"
#include "tests/canvas/surface.h"

namespace {

using ks2test::Grey;
using ks2test::Surface;

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;
constexpr int kBody = 2;  // Rajdhani SemiBold

// Counts partly covered pixels too, since anything that differs from the black background is ink.
int InkCount(const Surface& s) {
  int n = 0;
  for (uint32_t p : s.pixels) n += p != kBlack;
  return n;
}

TEST(LauncherTextTest, BadUtf8ReadsAsQuestionMarksWithoutReadingPastTheEnd) {
  // Each text must measure and draw as its well-formed equivalent. The bytes are copied into a
  // buffer of their exact length, so reading past the end shows under AddressSanitizer.
  const struct {
    // C3 followed by A (41) reads as U+00C1, since only the low six bits of the second byte count;
    // its proper encoding is C3 81. Literals are split where a hex digit follows an escape, which
    // would otherwise take it in.
    std::string bytes;
    std::string same;
  } kCases[] = {
      {"\xF0\x9F\x98\x80", "????"},      // four-byte sequences are not read
      {"A\xC3", "A?"},                   // a lone lead byte at the end
      {"\xE2\x82", "??"},                // a three-byte sequence cut short
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign
      {"\xC3"
       "A",
       "\xC3\x81"},  // continuation bytes are taken as they come
      {"\x80"
       "b\xBF",
       "?b?"},  // continuation bytes on their own
      {"\xF8x\xFF", "?x?"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    std::string view(exact.data(), exact.size());
    size_t position = 0;
    // Decodes from the vector and not from view, because a std::string has a null after its last
    // byte that would hide an overrun of one. The loop ends only if the calls keep moving position
    // forward.
    while (position < exact.size()) {
      ks2::NextCodePoint(std::string_view(exact.data(), exact.size()), &position);
    }
    EXPECT_EQ(position, exact.size());
    EXPECT_EQ(ks2::MeasureText(kBody, 20, 1.0f, view), ks2::MeasureText(kBody, 20, 1.0f, c.same))
        << c.same;
    Surface a(120, 30), b(120, 30);
    ks2::DrawText(a.canvas, kBody, 20, 1.0f, view, 2, 22, kWhite, -1);
    ks2::DrawText(b.canvas, kBody, 20, 1.0f, c.same, 2, 22, kWhite, -1);
    EXPECT_TRUE(a.pixels == b.pixels) << c.same;
  }
  EXPECT_EQ(ks2::MeasureText(kBody, 20, 3.0f, ""), 0.0f);
}

TEST(LauncherTextTest, EllipsizeKeepsWholeCharactersThatFitWithTheDots) {
  const float dots = ks2::MeasureText(kBody, 16, 0.5f, "...");
  const float a = ks2::MeasureText(kBody, 16, 0.5f, "W");
  const float ab = ks2::MeasureText(kBody, 16, 0.5f, "WM");
  const float abc = ks2::MeasureText(kBody, 16, 0.5f, "WMW");
  const struct {
    const char* name;
    std::string text;
    // Zero or less means no limit. A width exactly equal to the limit still fits, and the spacing
    // between the kept text and the dots is not counted: the limit ab + dots gives "WM...".
    float maxWidth;
    std::string expected;
  } kCases[] = {
      {"fits", "WMW", abc, "WMW"},
      {"no limit", "WMW", 0.0f, "WMW"},
      {"negative limit", "WMW", -1.0f, "WMW"},
      {"first letter and dots", "WMW", a + dots + 0.001f, "W..."},
      {"two letters and dots", "WMW", ab + dots, "WM..."},
      {"nothing fits", "WMW", 1.0f, "..."},
  };
  ASSERT_LT(ab + dots, abc + 0.5f + dots);
  for (const auto& c : kCases) {
    EXPECT_EQ(ks2::EllipsizeText(kBody, 16, 0.5f, c.text, c.maxWidth), c.expected) << c.name;
  }

  // At every width the kept prefix ends on a character boundary of the lenient reading.
  const std::string text =
      "\xC3\xA9"
      "a\xE2\x82\xAC"
      "b\xC3\xA7\xE2\x80\xA6\xE2\x82\xAC"
      "d\xC3";
  std::vector<size_t> boundaries = {0};
  for (size_t p = 0; p < text.size();) {
    ks2::NextCodePoint(text, &p);
    boundaries.push_back(p);
  }
  const float full = ks2::MeasureText(kBody, 16, 0.5f, text);
  // Starts above zero, which would mean no limit, and stays below full, so each result has to be
  // cut. Steps of 0.25 add up exactly in float.
  for (float width = 0.25f; width < full; width += 0.25f) {
    const std::string cut = ks2::EllipsizeText(kBody, 16, 0.5f, text, width);
    // Without this check cut.size() - 3 could wrap around to a huge size_t.
    ASSERT_GE(cut.size(), 3u);
    ASSERT_EQ(cut.substr(cut.size() - 3), "...");
    const size_t kept = cut.size() - 3;
    EXPECT_EQ(cut.substr(0, kept), text.substr(0, kept));
    EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), kept), boundaries.end())
        << "cut inside a sequence at width " << width;
    // With nothing kept, the dots come back even when they are wider than the limit.
    if (kept > 0) {
      EXPECT_LE(ks2::MeasureText(kBody, 16, 0.5f, cut.substr(0, kept)) + dots, width);
    }
  }
}

TEST(LauncherTextTest, DrawTextRoundsThePenHalvesAwayFromZero) {
  const ks2::Glyph& glyph = ks2::GlyphCache::Instance().Get(kBody, 20, 'H');
  ASSERT_FALSE(glyph.bitmap.empty());
  const struct {
    float x, baseline;
    // The pixel the pen is expected to land on. 10.5 goes to 11 and -0.5 to -1, where floor(x +
    // 0.5) would give 0.
    int column, row;
  } kCases[] = {{10.5f, 30.0f, 11, 30},
                {-0.5f, 30.0f, -1, 30},
                {10.49f, 30.5f, 10, 31},
                {-1.5f, -0.5f, -2, -1},
                {-3.0f, 29.4f, -3, 29}};
  for (const auto& c : kCases) {
    Surface s(40, 50);
    ks2::DrawText(s.canvas, kBody, 20, 0.0f, "H", c.x, c.baseline, kWhite, -1);
    Surface expected(40, 50);
    for (int j = 0; j < glyph.height; ++j) {
      for (int i = 0; i < glyph.width; ++i) {
        const int col = c.column + glyph.xOffset + i;
        const int row = c.row + glyph.yOffset + j;
        const uint8_t k = glyph.bitmap[static_cast<size_t>(j) * glyph.width + i];
        // Pixels outside the surface are skipped; a negative column would otherwise land at the
        // end of the row above.
        if (k == 0 || col < 0 || row < 0 || col >= 40 || row >= 50) continue;
        expected.pixels[static_cast<size_t>(row) * 40 + col] = Grey(k);
      }
    }
    EXPECT_TRUE(s.pixels == expected.pixels) << "x " << c.x << " baseline " << c.baseline;
  }
}

TEST(LauncherTextTest, SizesAreClampedAndShareCacheEntries) {
  ks2::GlyphCache& cache = ks2::GlyphCache::Instance();
  // Equal addresses mean one shared entry. The pointer is kept across later Get calls, so this
  // relies on the cache not moving entries as it grows.
  const ks2::Glyph* eight = &cache.Get(0, 8, 'A');
  EXPECT_EQ(&cache.Get(0, 4, 'A'), eight);
  EXPECT_EQ(&cache.Get(0, 7, 'A'), eight);
  EXPECT_EQ(&cache.Get(0, 8, 'A'), eight);
  EXPECT_NE(&cache.Get(0, 9, 'A'), eight);
  EXPECT_NE(&cache.Get(1, 8, 'A'), eight);
  EXPECT_EQ(&cache.Get(0, 200, 'A'), &cache.Get(0, 96, 'A'));
  EXPECT_EQ(ks2::MeasureText(0, 4, 0, "ABC"), ks2::MeasureText(0, 8, 0, "ABC"));
  EXPECT_EQ(ks2::MeasureText(0, 200, 0, "ABC"), ks2::MeasureText(0, 96, 0, "ABC"));
  // No font index outside 0..3 exists: it draws and measures nothing.
  EXPECT_TRUE(cache.Get(4, 20, 'A').bitmap.empty());
  EXPECT_EQ(ks2::MeasureText(-1, 20, 0, "ABC"), 0.0f);
  float ascent = 0, descent = 0;
  EXPECT_EQ(ks2::FontMetrics(-1, 10, &ascent, &descent), -2.0f);  // 0.8 and -0.2 of the size
  EXPECT_EQ(ascent, 8.0f);
  // One past the last Unicode code point, 0x10FFFF.
  EXPECT_TRUE(cache.Get(0, 20, 0x110000).bitmap.empty());
}

TEST(LauncherTextTest, DrawParagraphWrapsAtSpacesWithinTheHeight) {
  const float lineHeight = 22.0f;
  // Wide enough for two of the three words, so gamma has to wrap.
  const float twoWords = ks2::MeasureText(kBody, 18, 0.2f, "alpha beta");
  ASSERT_LT(twoWords + 1.0f, ks2::MeasureText(kBody, 18, 0.2f, "alpha beta gamma"));
  const struct {
    const char* name;
    std::string text;
    // A line is drawn while at least lineHeight - 2 remains: 19.5 draws none, 20 draws one and 44
    // draws two. A word wider than width still gets a line of its own, as the single letters at
    // width 2 show.
    float width, maxHeight;
    int lines;  // lines drawn, so the result is y + lines x line height
  } kCases[] = {
      {"two lines", "alpha beta gamma", twoWords + 1.0f, 200, 2},
      {"below one line height - 2", "alpha beta gamma", twoWords + 1.0f, lineHeight - 2.5f, 0},
      {"exactly one line height - 2", "alpha beta gamma", twoWords + 1.0f, lineHeight - 2.0f, 1},
      {"the rest dropped", "a b c d e", 2.0f, 2 * lineHeight, 2},
      {"spaces only", "     ", 200, 200, 0},
      {"empty", "", 200, 200, 0},
      {"a line feed is part of a word", "alpha\nbeta", 400, 200, 1},
  };
  for (const auto& c : kCases) {
    Surface s(300, 120);
    const float y = ks2::DrawParagraph(s.canvas, kBody, 18, lineHeight, c.text, 5, 10, c.width,
                                       c.maxHeight, kWhite);
    EXPECT_EQ(y, 10 + c.lines * lineHeight) << c.name;
    EXPECT_EQ(InkCount(s) > 0, c.lines > 0) << c.name;
    for (int line = 0; line < c.lines; ++line) {  // every drawn line has ink in its band
      int ink = 0;
      for (int r = 10 + line * 22; r < 10 + (line + 1) * 22; ++r) {
        for (int col = 0; col < 300; ++col) ink += s.At(col, r) != kBlack;
      }
      EXPECT_GT(ink, 0) << c.name << " line " << line;
    }
  }

  // Runs of spaces separate words and vanish.
  Surface one(300, 60), two(300, 60);
  ks2::DrawParagraph(one.canvas, kBody, 18, lineHeight, "alpha beta", 5, 10, 280, 60, kWhite);
  ks2::DrawParagraph(two.canvas, kBody, 18, lineHeight, "  alpha   beta ", 5, 10, 280, 60, kWhite);
  EXPECT_TRUE(one.pixels == two.pixels);
}

TEST(LauncherTextTest, DrawCenteredTextCentresItsInkAndStaysInTheBox) {
  Surface s(300, 60);
  ks2::DrawCenteredText(s.canvas, 0, 14, 1.0f, "MENU", 50, 10, 200, 40, kWhite);
  int left = 300, right = -1, top = 60, bottom = -1;
  for (int r = 0; r < 60; ++r) {
    for (int c = 0; c < 300; ++c) {
      if (s.At(c, r) == kBlack) continue;
      left = std::min(left, c), right = std::max(right, c);
      top = std::min(top, r), bottom = std::max(bottom, r);
    }
  }
  // right and bottom are the last inked pixels, so the 1 moves to their far edge: ink in columns
  // 100 to 199 has its centre at 150, the middle of a box from 50 to 250.
  EXPECT_NEAR((left + right + 1) / 2.0, 150.0, 2.0);
  EXPECT_NEAR((top + bottom + 1) / 2.0, 30.0, 3.0);

  Surface t(300, 60);
  ks2::DrawCenteredText(t.canvas, 0, 14, 1.0f, "A LABEL MUCH TOO WIDE FOR ITS BOX", 100, 10, 80, 40,
                        kWhite);
  for (int r = 0; r < 60; ++r) {
    for (int c = 0; c < 300; ++c) {
      // The box spans x 100 to 180, and columns 99 to 181 may hold ink, which leaves a little room
      // for glyph edges.
      if (c < 99 || c > 181) {
        EXPECT_EQ(t.At(c, r), kBlack) << c << ", " << r;
      }
    }
  }
}

// Texts come from outside (settings values, release notes, paths): positions and spacings that
// are NaN, infinite or huge draw nothing, and nothing converts out of range.
TEST(LauncherTextTest, HostilePositionsDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    // 2.5e9, 3e9 and 1e30 are finite but above the 32-bit int maximum of 2147483647, so they must
    // be caught before the pen is converted.
    float x, baseline, spacing, maxWidth;
  } kCases[] = {{nan, 20, 0, -1},    {inf, 20, 0, -1},   {-inf, 20, 0, -1}, {1e30f, 20, 0, -1},
                {-1e30f, 20, 0, -1}, {10, nan, 0, -1},   {10, inf, 0, -1},  {10, -1e30f, 0, -1},
                {10, 3e9f, 0, -1},   {2.5e9f, 20, 0, -1}};
  for (const auto& c : kCases) {
    Surface s(64, 32);
    ks2::DrawText(s.canvas, kBody, 20, c.spacing, "Wave", c.x, c.baseline, kWhite, c.maxWidth);
    EXPECT_EQ(InkCount(s), 0) << c.x << ", " << c.baseline;
  }
  // A NaN or infinite spacing leaves the first glyph where it belongs and loses the rest.
  for (float spacing : {nan, inf, -inf, 1e30f}) {
    Surface s(64, 32), first(64, 32);
    // The NaN maxWidth must act as no limit, since the first W still has to appear.
    ks2::DrawText(s.canvas, kBody, 20, spacing, "WW", 2, 20, kWhite, nan);
    ks2::DrawText(first.canvas, kBody, 20, 0, "W", 2, 20, kWhite, -1);
    EXPECT_TRUE(s.pixels == first.pixels) << spacing;
  }
  Surface s(64, 32);
  ks2::DrawCenteredText(s.canvas, kBody, 20, 0, "Wave", nan, 0, 64, 32, kWhite);
  ks2::DrawParagraph(s.canvas, kBody, 20, nan, "Wave on", 0, 0, 64, 32, kWhite);
  ks2::DrawParagraph(s.canvas, kBody, 20, 20, "Wave on", inf, 0, 64, 32, kWhite);
  // One count covers the three calls above: a NaN box position, a NaN line height and an infinite
  // x.
  EXPECT_EQ(InkCount(s), 0);
}

}  // namespace
