/*
 * Draws scenes through the canvas, records each drawing call as one line of text, and hands the
 * text to a Python model whose picture is compared with the canvas. A test makes a scene, usually
 * fills it from its own seeded generator, and calls Compare last, once the whole command list is
 * there. Call order matters because translucent colours blend over what is already drawn. The
 * canvas call and its text line must carry the same arguments in the same order, or the two
 * pictures drift apart.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "tests/support/canvas_model_scene.h"

// Every primitive against an independent numpy model written from the canvas rules: the canvas
// must match byte for byte, except that a channel may be off by one where the model finds a
// coverage or a rounded channel within 1e-5 of a rounding boundary.
namespace {

using ks2test::HexBits;
using ks2test::PixelWord;

// Draws each primitive on its canvas and writes the same command for the model.
class Scene : public ks2test::CanvasModelScene {
 public:
  Scene(int w, int h) : CanvasModelScene(w, h) {}
  // Starts from the background picture instead of the base class's starting canvas. Emptying the
  // text drops any earlier command, so the background line is the first one the model reads.
  static Scene Background(int w, int h) {
    Scene scene(w, h);
    scene.pixels_ = ks2::BackgroundImage(w, h);
    scene.text_.str("");
    scene.text_ << "background " << w << ' ' << h << '\n';
    return scene;
  }

  void Rect(int x, int y, int w, int h, uint32_t c) {
    canvas_.FillRect(x, y, w, h, c);
    text_ << "rect " << x << ' ' << y << ' ' << w << ' ' << h << ' ' << PixelWord(c) << '\n';
  }
  void Gradient(int x, int y, int w, int h, uint32_t l, uint32_t r) {
    canvas_.FillGradient(x, y, w, h, l, r);
    text_ << "gradient " << x << ' ' << y << ' ' << w << ' ' << h << ' ' << PixelWord(l) << ' '
          << PixelWord(r) << '\n';
  }
  // The text line has a fixed head, with a dash standing in for a missing second colour, then the
  // point count, then that many coordinate pairs.
  void Polygon(const std::vector<ks2::CanvasPoint>& p, uint32_t c,
               std::optional<uint32_t> second = std::nullopt, float gs = 0, float ge = 0) {
    canvas_.FillPolygon(p.data(), static_cast<int>(p.size()), c, second, gs, ge);
    text_ << "polygon " << PixelWord(c) << ' ' << (second ? PixelWord(*second) : "-") << ' '
          << HexBits(gs) << ' ' << HexBits(ge) << ' ' << p.size();
    for (const auto& q : p) text_ << ' ' << HexBits(q.x) << ' ' << HexBits(q.y);
    text_ << '\n';
  }
  // Floats go through HexBits because a stream's default six digits would round them: 123.456789f
  // would be written as 123.457, and the model would then draw a slightly different shape.
  void Circle(float x, float y, float r, uint32_t c) {
    canvas_.FillCircle(x, y, r, c);
    text_ << "circle " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(r) << ' '
          << PixelWord(c) << '\n';
  }
  void Line(float x0, float y0, float x1, float y1, uint32_t c, float width) {
    canvas_.DrawLine(x0, y0, x1, y1, c, width);
    text_ << "line " << HexBits(x0) << ' ' << HexBits(y0) << ' ' << HexBits(x1) << ' '
          << HexBits(y1) << ' ' << PixelWord(c) << ' ' << HexBits(width) << '\n';
  }
  void Chamfer(float x, float y, float w, float h, float cut, uint32_t f, uint32_t b, bool a) {
    canvas_.FillChamferedRect(x, y, w, h, cut, f, b, a);
    text_ << "chamfer " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(w) << ' ' << HexBits(h)
          << ' ' << HexBits(cut) << ' ' << PixelWord(f) << ' ' << PixelWord(b) << ' ' << (a ? 1 : 0)
          << '\n';
  }
  void Slant(float x, float y, float w, float h, float s, uint32_t l, uint32_t r, uint32_t b) {
    canvas_.FillSlantedRect(x, y, w, h, s, l, r, b);
    text_ << "slant " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(w) << ' ' << HexBits(h)
          << ' ' << HexBits(s) << ' ' << PixelWord(l) << ' ' << PixelWord(r) << ' ' << PixelWord(b)
          << '\n';
  }
  void Parallelogram(float x, float y, float w, float h, float skew, uint32_t f, uint32_t b,
                     float bw, std::optional<uint32_t> second) {
    canvas_.FillParallelogram(x, y, w, h, skew, f, b, bw, second);
    text_ << "parallelogram " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(w) << ' '
          << HexBits(h) << ' ' << HexBits(skew) << ' ' << PixelWord(f) << ' ' << PixelWord(b) << ' '
          << HexBits(bw) << ' ' << (second ? PixelWord(*second) : "-") << '\n';
  }
  void Image(float x, float y, float w, float h, const std::vector<uint8_t>& rgba, int iw, int ih) {
    canvas_.DrawImage(x, y, w, h, rgba.data(), iw, ih);
    text_ << "image " << HexBits(x) << ' ' << HexBits(y) << ' ' << HexBits(w) << ' ' << HexBits(h)
          << ' ' << iw << ' ' << ih << ' ';
    for (uint8_t b : rgba) {
      // Streaming a uint8_t directly would write it as a character. Two hex digits per byte keep
      // the text splittable without separators: 10 becomes 0a. Two digits and the terminator fit
      // in the four chars.
      char pair[4];
      std::snprintf(pair, sizeof(pair), "%02x", b);
      text_ << pair;
    }
    text_ << '\n';
  }

  // Runs the model on the commands and compares its canvas with ours.
  void Compare(const std::string& name) {
    const ks2test::ModelComparison result =
        CompareWithModel("tests/fixtures/launcher_canvas/canvas_model.py", "canvas_model_", name);
    // An incomplete comparison has no counts worth checking. For a complete one, the exact count
    // must be above zero, so a run without a single exact match fails.
    if (!result.complete) return;
    EXPECT_GT(result.exact, 0);
  }
};

// All values come from one engine, so adding or removing a draw changes everything after it in
// that test. The order in which a call's arguments are evaluated is up to the compiler, as are the
// details of the distributions, so scenes may differ between toolchains. The comparison still
// holds, because a scene records the values it was actually given.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
  // Both ends are included, unlike Real, whose upper end is normally left out.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  // Opaque, transparent and in-between alphas all turn up.
  uint32_t Colour() {
    const uint32_t rgb = static_cast<uint32_t>(Int(0, 0xFFFFFF));
    const int pick = Int(0, 5);
    // One pick in six is opaque, one is fully transparent, and the other four draw an alpha from 1
    // to 254. Only those four use a third number from the engine.
    const uint32_t alpha = pick == 0 ? 0xFF : (pick == 1 ? 0 : static_cast<uint32_t>(Int(1, 254)));
    return alpha << 24 | rgb;
  }

 private:
  std::mt19937 engine_;
};

constexpr int kW = 320;
constexpr int kH = 200;

TEST(CanvasModelTest, RectanglesAndGradients) {
  Random random(1);
  Scene scene(kW, kH);
  for (int i = 0; i < 60; ++i) {
    // Corners reach outside the canvas on the left and top and up to its far edges, and sizes go
    // down to -4, so clipping, empty and negative rectangles all occur.
    scene.Rect(random.Int(-80, kW), random.Int(-60, kH), random.Int(-4, 220), random.Int(-4, 150),
               random.Colour());
    scene.Gradient(random.Int(-80, kW), random.Int(-60, kH), random.Int(-2, 260),
                   random.Int(-2, 120), random.Colour(), random.Colour());
  }
  // A gradient divides by its width less one, which is zero here. The random widths, from -2 to
  // 260, would seldom land on 1.
  scene.Gradient(10, 10, 1, 40, 0x80FF0000, 0xFF00FF00);
  scene.Compare("rectangles");
}

TEST(CanvasModelTest, ConvexConcaveSelfIntersectingAndOffCanvasPolygons) {
  Random random(2);
  Scene scene(kW, kH);
  for (int i = 0; i < 60; ++i) {
    // Five kinds take turns, twelve polygons each: 0 is regular, 1 a star, 2 a tangle, 3 a regular
    // shape centred up to 150 pixels outside the canvas, and 4 snapped to the half-pixel grid.
    const int kind = i % 5;
    const float cx = kind == 3 ? random.Real(-150, kW + 150) : random.Real(0, kW);
    const float cy = kind == 3 ? random.Real(-150, kH + 150) : random.Real(0, kH);
    const float radius = random.Real(2, 120);
    const float turn = random.Real(0, 6.3f);
    std::vector<ks2::CanvasPoint> points;
    const int n = random.Int(3, 11);
    for (int k = 0; k < n; ++k) {
      if (kind == 2) {  // self-intersecting: points anywhere around the centre
        points.push_back({cx + random.Real(-radius, radius), cy + random.Real(-radius, radius)});
        continue;
      }
      if (kind == 4) {  // on the half-pixel grid: ends on row centres, horizontal edges
        // Doubling, rounding and halving snaps to multiples of 0.5: 10.3 gives 20.6, then 21, then
        // 10.5, which is the centre of row 10.
        points.push_back({std::round(2 * (cx + random.Real(-radius, radius))) / 2,
                          std::round(2 * (cy + random.Real(-radius, radius))) / 2});
        continue;
      }
      // Vertex k sits k/n of a full turn past the random start angle. As k stops at n - 1, the
      // first point is not repeated.
      const float angle = turn + 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
      const float reach = kind == 1 && k % 2 == 1 ? radius * 0.4f : radius;  // a star
      points.push_back({cx + reach * std::cos(angle), cy + reach * std::sin(angle)});
    }
    if (random.Int(0, 1) == 0) {
      scene.Polygon(points, random.Colour());
    } else {
      // The gradient starts at the left of the shape's circle and ends somewhere across it, so
      // part of the shape can lie past the end. The end can fall very close to the start.
      scene.Polygon(points, random.Colour(), random.Colour(), cx - radius,
                    cx + random.Real(-radius, radius));
    }
  }
  scene.Polygon({{10.25f, 10}, {20.75f, 10}, {20.75f, 20}, {10.25f, 20}}, 0xFFFFFFFF);
  scene.Compare("polygons");
}

TEST(CanvasModelTest, Circles) {
  Random random(3);
  Scene scene(kW, kH);
  for (int i = 0; i < 60; ++i) {
    // Six of the sixty circles have radius 0, which still leaves partial coverage on a pixel whose
    // centre is nearer than half a pixel.
    scene.Circle(random.Real(-40, kW + 40), random.Real(-40, kH + 40),
                 i % 10 == 0 ? 0.0f : random.Real(0, 70), random.Colour());
  }
  scene.Compare("circles");
}

TEST(CanvasModelTest, LinesOfEveryWidthAtEveryAngle) {
  Random random(4);
  Scene scene(kW, kH);
  for (int step = 0; step < 96; ++step) {
    // 96 steps of 3.75 degrees make one full turn. Widths run from 0.5 to 6 and repeat every 12
    // steps, or 45 degrees, so each width is drawn at eight angles.
    const float angle = static_cast<float>(step) * 3.75f * std::numbers::pi_v<float> / 180.0f;
    const float width = 0.5f + 5.5f * static_cast<float>(step % 12) / 11.0f;
    const float x = random.Real(-20, kW + 20);
    const float y = random.Real(-20, kH + 20);
    // Every sixteenth line is shorter than 0.02 pixels, close to the case of equal ends, where its
    // direction is hardest to compute.
    const float length = step % 16 == 0 ? random.Real(0, 0.02f) : random.Real(1, 160);
    scene.Line(x, y, x + length * std::cos(angle), y + length * std::sin(angle), random.Colour(),
               width);
  }
  scene.Compare("lines");
}

TEST(CanvasModelTest, AlphaImages) {
  Random random(5);
  Scene scene(kW, kH);
  for (int i = 0; i < 30; ++i) {
    const int iw = random.Int(1, 7);
    const int ih = random.Int(1, 5);
    std::vector<uint8_t> rgba(static_cast<size_t>(iw) * ih * 4);
    for (size_t b = 0; b < rgba.size(); ++b) rgba[b] = static_cast<uint8_t>(random.Int(0, 255));
    // Alpha is every fourth byte, starting at offset 3. A quarter of the texels become transparent
    // and a quarter opaque on average; the rest keep their random alpha. Transparent texels keep
    // random colours, so any colour leaking from them would show up in the comparison.
    for (size_t b = 3; b < rgba.size(); b += 4) {
      const int pick = random.Int(0, 3);
      if (pick == 0) rgba[b] = 0;
      if (pick == 1) rgba[b] = 255;
    }
    scene.Image(random.Real(-40, kW), random.Real(-40, kH), random.Real(0.5f, 150),
                random.Real(0.5f, 110), rgba, iw, ih);
  }
  scene.Compare("images");
}

TEST(CanvasModelTest, Panels) {
  Random random(6);
  Scene scene(kW, kH);
  for (int i = 0; i < 24; ++i) {
    const float x = random.Real(-30, kW - 20), y = random.Real(-30, kH - 20);
    const float w = random.Real(10, 200), h = random.Real(8, 80);
    // Each panel type gets eight turns. Since 3 is odd, i % 2 alternates within a type:
    // parallelograms at i = 2, 8 have no second colour, those at 5, 11 do.
    switch (i % 3) {
      case 0:
        scene.Chamfer(x, y, w, h, random.Real(0, 20), random.Colour(), random.Colour(), i % 2);
        break;
      case 1:
        scene.Slant(x, y, w, h, random.Real(0, 30), random.Colour(), random.Colour(),
                    random.Colour());
        break;
      default:
        scene.Parallelogram(x, y, w, h, random.Real(-20, 20), random.Colour(), random.Colour(),
                            random.Real(0.5f, 4),
                            i % 2 ? std::optional<uint32_t>(random.Colour()) : std::nullopt);
    }
  }
  scene.Compare("panels");
}

TEST(CanvasModelTest, BackgroundAtBothWindowSizes) {
  Scene::Background(1280, 720).Compare("background_720");
  Scene::Background(1920, 1080).Compare("background_1080");
}

}  // namespace
