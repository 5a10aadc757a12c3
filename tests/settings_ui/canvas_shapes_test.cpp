// The canvas pieces against a numpy model of their equations (over the launcher canvas model's
// primitives), pixel by pixel on small canvases holding a test pattern: the canvas must match
// byte for byte, except a channel off by one where the model finds a rounding boundary.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"
#include "canvas/utf8_code_points.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/panel_metrics.h"
#include "tests/support/canvas_model_scene.h"

namespace {

using ks2test::HexBits;
using ks2test::PixelWord;

// Draws each piece on its canvas and writes the same command for the model.
class Scene : public ks2test::CanvasModelScene {
 public:
  Scene(int w, int h) : CanvasModelScene(w, h) {}

  void Backdrop(float phase) {
    ks2::DrawBackdrop(canvas_, phase);
    text_ << "backdrop " << HexBits(phase) << '\n';
  }
  void Ring(float cx, float cy, float r, uint32_t c, float width) {
    ks2::DrawRing(canvas_, cx, cy, r, c, width);
    text_ << "ring " << HexBits(cx) << ' ' << HexBits(cy) << ' ' << HexBits(r) << ' '
          << PixelWord(c) << ' ' << HexBits(width) << '\n';
  }
  void Badge(float x, float y, float w, float h, float s) {
    ks2::DrawOctagonBadge(canvas_, {x, y, w, h}, "", s);
    text_ << "badge " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(w) << ' ' << HexBits(h)
          << ' ' << HexBits(s) << '\n';
  }
  void Glyph(float cx, float cy, float r, char glyph, float s) {
    ks2::DrawButtonGlyph(canvas_, cx, cy, r, glyph, s);
    text_ << "glyph " << HexBits(cx) << ' ' << HexBits(cy) << ' ' << HexBits(r) << ' ' << int{glyph}
          << ' ' << HexBits(s) << '\n';
  }
  void PromptFace(float cx, float cy, float r, uint8_t family, char glyph, float s) {
    ks2::DrawPromptFace(canvas_, cx, cy, r, family, glyph, s);
    text_ << "prompt " << HexBits(cx) << ' ' << HexBits(cy) << ' ' << HexBits(r) << ' '
          << int{family} << ' ' << int{glyph} << ' ' << HexBits(s) << '\n';
  }
  void Frame(float x, float y, float w, float h, bool alert, float s) {
    ks2::DrawPanelFrame(canvas_, {x, y, w, h}, "", alert, s);
    text_ << "frame " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(w) << ' ' << HexBits(h)
          << ' ' << (alert ? 1 : 0) << ' ' << HexBits(s) << '\n';
  }
  // The whole header on our canvas; the model draws only the title from the glyph cache's
  // bitmaps, so the comparison stops left of the connecting bar. Returns that column.
  int Header(const std::string& title, float s) {
    ks2::DrawPageHeader(canvas_, title, "", s);
    const int size = ks2::PixelSize(31.0f, s, 14);
    float ascent = 0, descent = 0;
    ks2::FontMetrics(1, size, &ascent, &descent);
    const int baseline = ks2::RoundToInt(26.0f * s + (40.0f * s + ascent + descent / 2.0f) / 2.0f);
    ks2::GlyphCache& cache = ks2::GlyphCache::Instance();
    std::ostringstream glyphs;
    int count = 0, previous = 0;
    for (size_t at = 0; at < title.size(); ++count) {
      const int code = ks2::NextCodePoint(title, &at);
      const float kern = previous != 0 ? cache.Kerning(1, size, previous, code) : 0.0f;
      const ks2::Glyph& g = cache.Get(1, size, code);
      glyphs << "g " << HexBits(kern) << ' ' << HexBits(g.advance) << ' ' << g.xOffset << ' '
             << g.yOffset << ' ' << g.width << ' ' << g.height << ' ';
      if (g.bitmap.empty()) glyphs << '-';
      for (uint8_t b : g.bitmap) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02x", b);
        glyphs << pair;
      }
      glyphs << '\n';
      previous = code;
    }
    text_ << "title " << HexBits(36.0f * s) << ' ' << HexBits(4.2f * s) << ' ' << baseline << ' '
          << count << '\n'
          << glyphs.str();
    const float tw = ks2::MeasureText(1, size, 4.2f * s, title);
    return static_cast<int>(36.0f * s + tw + 16.0f * s) - 2;
  }

  // Runs the model and compares its canvas with ours in the columns below the limit.
  void Compare(const std::string& name, int columns = 1 << 30) {
    const ks2test::ModelComparison result = CompareWithModel(
        "tests/fixtures/settings_panel/canvas_shapes_model.py", "canvas_shapes_", name, columns);
    if (!result.complete) return;
    EXPECT_GT(result.changed, 0) << name << ": the scene drew nothing";
  }
};

TEST(CanvasShapesTest, BackdropAtPhasesAndShapes) {
  // Phase 0 (no fade), half way (the innermost ring at half its alpha), 0.01 (the innermost ring
  // at or below 0.005 and skipped) and a phase past 1 (only its fraction counts).
  struct Case {
    const char* name;
    int w, h;
    float phase;
  };
  const Case cases[] = {{"phase0", 320, 180, 0.0f},      {"phase_half", 320, 180, 0.5f},
                        {"phase_skip", 320, 180, 0.01f}, {"phase_wrap", 256, 144, 3.75f},
                        {"tall", 200, 300, 0.3f},        {"wide", 420, 120, 0.0f},
                        {"full", 1280, 720, 0.0f}};
  for (const Case& c : cases) {
    Scene scene(c.w, c.h);
    scene.Backdrop(c.phase);
    scene.Compare(c.name);
  }
}

TEST(CanvasShapesTest, RingsGlyphsBadgesAndFrames) {
  Scene scene(240, 160);
  scene.Ring(30.3f, 30.7f, 14.0f, 0xFF5C4BFF, 2.0f);
  scene.Ring(80.0f, 30.0f, 20.5f, 0x80FFB05A, 5.5f);
  scene.Ring(-4.0f, 150.0f, 12.0f, 0xFFFFFFFF, 1.0f);  // clipped at the corner
  scene.Ring(130.0f, 20.0f, 0.0f, 0xC0C0C0C0, 3.0f);
  int x = 20;
  for (char glyph : {'o', 't', 'x', 'a'}) {
    scene.Glyph(static_cast<float>(x), 80.0f, 14.0f, glyph, 1.0f);
    scene.Glyph(static_cast<float>(x) + 5.5f, 120.0f, 9.0f, glyph, 0.5f);
    x += 40;
  }
  scene.Badge(175.2f, 10.0f, 36.0f, 24.0f, 1.0f);
  scene.Badge(175.0f, 50.0f, 50.0f, 24.0f, 2.0f);  // cut min(12, 9.12)
  scene.Frame(170.4f, 90.0f, 60.0f, 20.0f, false, 1.0f);
  scene.Frame(170.0f, 120.0f, 60.0f, 1.9f, true, 1.0f);
  scene.Frame(170.0f, 140.0f, 0.6f, 12.0f, true, 1.0f);  // under a pixel: nothing
  scene.Compare("pieces");
}

TEST(CanvasShapesTest, PromptFacesOfEveryFamily) {
  // Each family at the footers' size, at a small panel's scale and a large one's, off the pixel
  // grid; PlayStation's faces are its symbols.
  Scene scene(200, 140);
  const char glyphs[3] = {'x', 'o', 't'};
  for (uint8_t family = 0; family < 4; ++family) {
    const float x = 24.0f + 46.0f * family;
    scene.PromptFace(x, 22.0f, 11.0f, family, glyphs[family % 3], 1.0f);
    scene.PromptFace(x + 0.5f, 56.3f, 7.7f, family, glyphs[(family + 1) % 3], 0.7f);
    scene.PromptFace(x + 0.25f, 104.6f, 16.5f, family, glyphs[(family + 2) % 3], 1.5f);
  }
  scene.Compare("prompt_faces");
}

// Each family's caption at each place: Xbox's A is at Cross's place and Nintendo's at Circle's;
// the keyboard names the keys the menus take. Each caption lies inside its face and fits it
// without dots, at the footers' size and at a small panel's.
TEST(PromptCaptionTest, EachPlaceNamesItsButtonInsideTheFace) {
  constexpr uint32_t kWhite = 0xFFFFFCFA;
  struct Case {
    uint8_t family;
    char glyph;
    const char* text;
    uint32_t colour;
  };
  const Case cases[] = {{0, 'x', "", 0},
                        {0, 'o', "", 0},
                        {1, 'x', "A", 0xFF60E05C},
                        {1, 'o', "B", 0xFF5C5CF8},
                        {1, 't', "Y", 0xFF48D6F8},
                        {2, 'x', "B", kWhite},
                        {2, 'o', "A", kWhite},
                        {2, 't', "X", kWhite},
                        {3, 'x', "ENT", kWhite},
                        {3, 'o', "ESC", kWhite},
                        {3, 't', "DEL", kWhite},
                        {1, 'a', "", 0},
                        {3, 'a', "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + " " + c.glyph);
    const ks2::PromptCaption caption = ks2::PromptCaptionFor(c.family, c.glyph);
    EXPECT_EQ(caption.text, c.text);
    EXPECT_EQ(caption.colour, c.colour);
    for (const float s : {1.0f, 0.6f}) {
      const float r = 11.0f * s;
      const int size = ks2::PromptCaptionSize(c.family, s);
      // The keyboard's caption inside the cap's rim, a letter well inside the inner disc.
      const float room = c.family == 3 ? 2.0f * r - 2.0f * std::max(1.4f * s, 1.0f)
                                       : 1.5f * (r - std::max(1.3f * s, 1.0f));
      EXPECT_LE(ks2::MeasureText(ks2::kPromptCaptionFont, size, 0.3f * s, caption.text), room)
          << "s " << s;
      // On a plain canvas, the caption's ink stays in the face's box and shows when there is one.
      std::vector<uint32_t> face(64 * 64, 0xFF808080), whole = face;
      ks2::Canvas faceCanvas{64, 64, &face}, wholeCanvas{64, 64, &whole};
      ks2::DrawPromptFace(faceCanvas, 32.3f, 31.8f, r, c.family, c.glyph, s);
      ks2::DrawPromptGlyph(wholeCanvas, 32.3f, 31.8f, r, c.family, c.glyph, s);
      int inside = 0;
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
          if (face[y * 64 + x] == whole[y * 64 + x]) continue;
          const bool inBox = std::abs(x + 0.5f - 32.3f) < r && std::abs(y + 0.5f - 31.8f) < r;
          EXPECT_TRUE(inBox) << x << ", " << y << " at s " << s;
          inside += inBox;
        }
      }
      EXPECT_EQ(inside > 3, !caption.text.empty()) << "s " << s;
    }
  }
}

TEST(CanvasShapesTest, HeaderTitleOutlineAndGlow) {
  struct Case {
    const char* name;
    const char* title;
    float s;
  };
  const Case cases[] = {{"system", "SYSTEM", 1.0f},
                        {"small", "PARTS AV", 0.45f},
                        // A character outside the BMP: four '?' in its place.
                        {"astral", "A\xF0\x9F\x98\x80Z", 1.0f}};
  for (const Case& c : cases) {
    Scene scene(static_cast<int>(640 * c.s) + 20, static_cast<int>(80 * c.s) + 10);
    const int columns = scene.Header(c.title, c.s);
    scene.Compare(c.name, columns);
  }
  Scene astral(660, 90), marks(660, 90);
  const int columns = astral.Header("A\xF0\x9F\x98\x80Z", 1.0f);
  ASSERT_EQ(marks.Header("A????Z", 1.0f), columns);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 660; ++x) ASSERT_EQ(astral.At(x, y), marks.At(x, y)) << x << ", " << y;
  }
}

}  // namespace
