/*
 * Reads numbers out of the font tools' text output with regular expressions and compares them with
 * what ks2 computes for the same fonts. Ttx parses a font file into a TtxFont and keeps it for
 * later tests, while HbAdvances shapes its text anew on each call. Both give font units, which the
 * tests scale to pixels before comparing. A font index has to mean the same font to the tools and
 * to ks2.
 */
#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

// The text code against independent tools reading the embedded font files: ttx (fontTools) for
// the vertical metrics and the glyph boxes, hb-shape (HarfBuzz) for advances and kerning.
namespace {

// Indexed by the font number that is also passed to ks2, so the order has to match the library's
// own.
const char* const kFontFiles[ks2::kLauncherFontCount] = {
    "Orbitron_700Bold.ttf", "Orbitron_900Black.ttf", "Rajdhani_600SemiBold.ttf",
    "Rajdhani_700Bold.ttf"};

std::string FontPath(int font) {
  return std::string(ks2test::BinaryDir()) + "/launcher_fonts/" + kFontFiles[font];
}

// In font units, with y pointing up. outline stays false for a glyph without contours, such as the
// space, and the four zeros then mean nothing.
struct Box {
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool outline = false;
};

// What ttx says of one font file: hhea ascent and descent, and each code point's glyph box.
struct TtxFont {
  int ascent = 0;
  int descent = 0;
  std::map<int, std::string> glyphOfCode;
  std::map<std::string, Box> boxes;

  // A code point the cmap lacks gets the .notdef box, the glyph shown in its place. boxes.at
  // throws if the name has no TTGlyph entry.
  Box BoxOf(int codePoint) const {
    const auto name = glyphOfCode.find(codePoint);
    return boxes.at(name == glyphOfCode.end() ? std::string(".notdef") : name->second);
  }
  // descent is negative, so the subtraction adds the two heights: 800 and -200 at size 20 give 20
  // / 1000 = 0.02 pixels per unit. The size is not clamped here, so callers pass sizes that ks2
  // uses unchanged.
  float Scale(int size) const {
    return static_cast<float>(size) / static_cast<float>(ascent - descent);
  }
};

// Runs ttx once per font and answers later calls from the static map. The returned reference stays
// valid as more fonts are added, because std::map does not move its elements.
const TtxFont& Ttx(int font) {
  static std::map<int, TtxFont> fonts;
  if (const auto found = fonts.find(font); found != fonts.end()) return found->second;
  TtxFont out;
  const auto run = ks2test::RunTool(
      {"ttx", "-q", "-t", "hhea", "-t", "cmap", "-t", "glyf", "-o", "-", FontPath(font)}, false);
  EXPECT_EQ(run.exitCode, 0);
  std::smatch m;
  if (std::regex_search(run.output, m, std::regex("<ascent value=\"(-?\\d+)\"/>"))) {
    out.ascent = std::stoi(m[1]);
  }
  if (std::regex_search(run.output, m, std::regex("<descent value=\"(-?\\d+)\"/>"))) {
    out.descent = std::stoi(m[1]);
  }
  const std::regex map("<map code=\"0x([0-9a-f]+)\" name=\"([^\"]+)\"/>");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), map);
       it != std::sregex_iterator(); ++it) {
    out.glyphOfCode[std::stoi((*it)[1], nullptr, 16)] = (*it)[2];
  }
  // ttx leaves out the four bounds for a glyph with no contours, so that group is optional and an
  // unmatched second capture keeps the default Box.
  const std::regex glyph(
      "<TTGlyph name=\"([^\"]+)\"(?: xMin=\"(-?\\d+)\" yMin=\"(-?\\d+)\" xMax=\"(-?\\d+)\" "
      "yMax=\"(-?\\d+)\")?");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), glyph);
       it != std::sregex_iterator(); ++it) {
    Box box;
    if ((*it)[2].matched) {
      box = {std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5]),
             true};
    }
    out.boxes[(*it)[1]] = box;
  }
  // These signs keep the divisor in Scale above zero.
  EXPECT_GT(out.ascent, 0) << FontPath(font);
  EXPECT_LT(out.descent, 0) << FontPath(font);
  return fonts.emplace(font, out).first->second;
}

std::string CodePointList(const std::u32string& text) {
  std::string list;
  for (char32_t c : text) {
    char item[16];
    std::snprintf(item, sizeof(item), "%sU+%04X", list.empty() ? "" : ",",
                  static_cast<unsigned>(c));
    list += item;
  }
  return list;
}

// The advances HarfBuzz gives the text in font units, kerning included, ligatures off.
std::vector<int> HbAdvances(int font, const std::u32string& text, bool kerning = true) {
  // With the substitution features off, each code point is expected to give one glyph, which the
  // size check below tests.
  const auto run = ks2test::RunTool(
      {"hb-shape", FontPath(font), "--unicodes=" + CodePointList(text), "--no-glyph-names",
       std::string("--features=-liga,-clig,-dlig,-calt") + (kerning ? "" : ",-kern")},
      false);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<int> advances;
  // Takes the number after a plus sign that ends a glyph item, so [36=0+700|57=1+650] gives 700
  // and 650. The lookahead leaves the separator unread.
  const std::regex item("\\+(-?\\d+)(?=[|\\]])");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), item);
       it != std::sregex_iterator(); ++it) {
    advances.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(advances.size(), text.size()) << run.output;
  return advances;
}

// Encodes at most three bytes, so the texts must stay below U+10000. U+20AC splits into 2, 02 and
// 2C and becomes E2 82 AC.
std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(FontToolsTest, MetricsAreTheHorizontalHeadersScaledToTheSize) {
  for (int font = 0; font < ks2::kLauncherFontCount; ++font) {
    const TtxFont& ttx = Ttx(font);
    // size is what is asked for, as the size the result must match: 4 is raised to 8 and 200
    // lowered to 96.
    const struct {
      int size, as;
    } kSizes[] = {{4, 8}, {8, 8}, {13, 13}, {30, 30}, {96, 96}, {200, 96}};
    for (const auto& s : kSizes) {
      float ascent = 0, descent = 0;
      const float returned = ks2::FontMetrics(font, s.size, &ascent, &descent);
      const float range = static_cast<float>(ttx.ascent - ttx.descent);
      EXPECT_NEAR(ascent, s.as * ttx.ascent / range, 1e-4) << font << " size " << s.size;
      EXPECT_NEAR(descent, s.as * ttx.descent / range, 1e-4) << font << " size " << s.size;
      EXPECT_EQ(returned, descent);
    }
  }
}

TEST(FontToolsTest, GlyphBoxesAreTheOutlinesBoxesScaledOutwards) {
  std::u32string codePoints;
  for (char32_t c = 0x20; c < 0x7F; ++c) codePoints += c;
  codePoints +=
      U"\u00A0\u00B7\u00C4\u00E9\u00FF\u2013\u2014\u2018\u201D\u2022\u2026\u20AC\u2212"
      U"\u4E00";
  for (int font = 0; font < ks2::kLauncherFontCount; ++font) {
    const TtxFont& ttx = Ttx(font);
    for (int size : {10, 19, 44}) {
      const float scale = ttx.Scale(size);
      for (char32_t c : codePoints) {
        const Box box = ttx.BoxOf(static_cast<int>(c));
        const ks2::Glyph& glyph = ks2::GlyphCache::Instance().Get(font, size, static_cast<int>(c));
        const std::string where = std::to_string(font) + " " + std::to_string(size) + " U+" +
                                  std::to_string(static_cast<int>(c));
        if (!box.outline) {
          EXPECT_EQ(glyph.width, 0) << where;
          EXPECT_TRUE(glyph.bitmap.empty()) << where;
          continue;
        }
        // Font y points up and bitmap y down, so yMax gives the top row. Rounding outwards keeps
        // partly covered pixels: at scale 0.015 a yMax of 700 gives -10.5 and row -11, a yMin of
        // -10 gives 0.15 and row 1, so the height is 12.
        const int x0 = static_cast<int>(std::floor(static_cast<float>(box.xMin) * scale));
        const int y0 = static_cast<int>(std::floor(static_cast<float>(-box.yMax) * scale));
        const int x1 = static_cast<int>(std::ceil(static_cast<float>(box.xMax) * scale));
        const int y1 = static_cast<int>(std::ceil(static_cast<float>(-box.yMin) * scale));
        EXPECT_EQ(glyph.xOffset, x0) << where;
        EXPECT_EQ(glyph.yOffset, y0) << where;
        EXPECT_EQ(glyph.width, x1 - x0) << where;
        EXPECT_EQ(glyph.height, y1 - y0) << where;
        EXPECT_EQ(glyph.bitmap.size(), static_cast<size_t>(glyph.width) * glyph.height) << where;
      }
    }
  }
  // The missing-glyph box has an outline in all four fonts: a line feed or a character the font
  // lacks still shows.
  for (int font = 0; font < ks2::kLauncherFontCount; ++font) {
    EXPECT_FALSE(ks2::GlyphCache::Instance().Get(font, 20, '\n').bitmap.empty()) << font;
  }
}

TEST(FontToolsTest, MeasureTextIsHarfBuzzsAdvancesScaledPlusSpacing) {
  const std::u32string kTexts[] = {
      U"The quick brown fox jumps over 13 lazy dogs!",
      U"{[(#$%&*+,-./:;<=>?@\\_`|~)]}\"'",
      U"\u00C0\u00C9\u00CE\u00D5\u00DC\u00E7\u00E0\u00E9\u00EE\u00F5\u00FC\u00DF\u00A9\u00B0",
      U"\u00B7\u2022\u2026\u20AC\u2013\u2014\u2018\u2019\u201C\u201D\u2212",
      U"AV",
      U"To",
      U"Wa",
      U"TOWARD AVATAR Tower Wave Yo",
  };
  for (int font = 0; font < ks2::kLauncherFontCount; ++font) {
    const TtxFont& ttx = Ttx(font);
    for (const std::u32string& text : kTexts) {
      // Font units do not depend on the size, so one hb-shape run serves every size and spacing
      // below.
      const std::vector<int> advances = HbAdvances(font, text);
      int units = 0;
      for (int a : advances) units += a;
      for (int size : {13, 24}) {
        for (float spacing : {0.0f, 1.5f}) {
          // Spacing goes between characters and not after the last: "AV" at 1.5 adds 1.5 once.
          const float expected = static_cast<float>(units) * ttx.Scale(size) +
                                 spacing * static_cast<float>(text.size() - 1);
          EXPECT_NEAR(ks2::MeasureText(font, size, spacing, Utf8(text)), expected, 0.01)
              << "font " << font << " size " << size << " spacing " << spacing << " \""
              << Utf8(text) << '"';
        }
      }
    }
  }
}

TEST(FontToolsTest, OrbitronKeepsItsPairKerning) {
  // Without the GPOS pair kerning "To" and "Wa" would measure their plain advances.
  for (const std::u32string& pair : {std::u32string(U"To"), std::u32string(U"Wa")}) {
    const std::vector<int> kerned = HbAdvances(0, pair);
    const std::vector<int> plain = HbAdvances(0, pair, false);
    ASSERT_EQ(kerned.size(), 2u);
    // Kerning must shorten the first advance, or the comparison below would hold without any
    // kerning being applied.
    ASSERT_LT(kerned[0], plain[0]) << Utf8(pair);
    const float scale = Ttx(0).Scale(20);
    const float plainWidth = static_cast<float>(plain[0] + plain[1]) * scale;
    // The second advance is taken as equal in both runs, so the whole difference lies in the
    // first: 800 against 740 makes the text 60 scaled units narrower.
    EXPECT_NEAR(plainWidth - ks2::MeasureText(0, 20, 0.0f, Utf8(pair)),
                static_cast<float>(plain[0] - kerned[0]) * scale, 0.01);
  }
}

}  // namespace
