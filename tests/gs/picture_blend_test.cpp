// The in-between picture: two recorded frames of known scenes are blended, the result is replayed
// into the software GS between a saved and a restored drawing state, and the picture is compared
// with the independent reference renderer's drawing of the expected vertex data.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gs/blend_knobs.h"
#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "gs/picture_blend.h"
#include "tests/gs/blend_check.h"
#include "tests/gs/blend_packets.h"
#include "tests/gs/gs_scene.h"

namespace ps2host {
namespace {

using namespace blend_testing;  // NOLINT: the packet helpers
using gs::testing::GifTag;

// Blends p toward c with w in 1/256 steps, where adding 128 before the floor rounds to the nearest
// value. From 100 to 0 at 128 this is floor((-12800 + 128) / 256) = floor(-49.5) = -50, giving 50;
// a cast that truncated toward zero would give 51. The product of a 32-bit difference and a weight
// up to 256 fits a double exactly.
int64_t IntegerBlend(int64_t p, int64_t c, int64_t w) {
  return p + static_cast<int64_t>(std::floor((static_cast<double>(c - p) * w + 128) / 256));
}

// The integer blends of (previous, current) pairs at the weight, computed by the Python checker.
std::vector<uint32_t> PythonBlends(const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                   const char* weight) {
  // The pairs are flattened into one comma-separated list: (10, 250) and (200, 0) at 0.5 become
  // "iblend 0.5 10,250,200,0".
  std::string line = std::string("iblend ") + weight + " ";
  for (size_t i = 0; i < pairs.size(); ++i) {
    line += (i ? "," : "") + std::to_string(pairs[i].first) + "," + std::to_string(pairs[i].second);
  }
  const std::vector<std::string> answers = gs::testing::RunBlendChecker(line + "\n", "iblend");
  std::vector<uint32_t> values;
  // An empty result tells the caller that there was no usable answer, so callers assert the size
  // before they index the values.
  if (answers.size() != 1) return values;
  std::istringstream stream(answers[0]);
  for (std::string value; std::getline(stream, value, ',');) values.push_back(std::stoul(value));
  return values;
}

struct Blend {
  BlendStats stats;
  GsRecording out;
};

// Records both packet lists as frames and blends them at x, where 0 stands for the previous frame
// and 1 for the current one.
Blend Make(const std::vector<Words>& previous, const std::vector<Words>& current, float x,
           const BlendWindow& window = kWindow) {
  Blend blend;
  BlendPictures(blend.stats, Record(previous), Record(current), x, blend.out, window);
  return blend;
}

// Tests fill this by position, so the field order is part of its meaning: {1, 1, 0, 2, 2, 0, 0, 0}
// is one packet, matched and not jumped, with two vertices, both blended.
struct Counts {
  uint32_t packets, matched, jumped, vertices, blended, still, jumpedVertices, loose;
};

void ExpectCounts(const BlendStats& stats, const Counts& expected) {
  EXPECT_EQ(stats.packets, expected.packets);
  EXPECT_EQ(stats.matched, expected.matched);
  EXPECT_EQ(stats.jumped, expected.jumped);
  EXPECT_EQ(stats.vertices, expected.vertices);
  EXPECT_EQ(stats.blended, expected.blended);
  EXPECT_EQ(stats.still, expected.still);
  EXPECT_EQ(stats.jumpedVertices, expected.jumpedVertices);
  EXPECT_EQ(stats.loose, expected.loose);
  // These counters belong to work outside the per-packet pass. They have no field in Counts
  // because they must stay zero wherever this helper is used.
  EXPECT_EQ(stats.carried, 0u);
  EXPECT_EQ(stats.snapped, 0u);
  EXPECT_EQ(stats.added, 0u);
}

// The per-packet pass alone: the snap pass off (the carry pass finds no neighbour in these
// scenes), and neither hiding nor adding.
class PictureBlend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The knobs are shared by the whole process. They are copied before being replaced, and
    // TearDown puts them back even after a failed assertion; otherwise later tests would run with
    // these settings.
    saved_ = TheBlendKnobs();
    TheBlendKnobs() = BlendKnobs{0, 0, false};
  }
  void TearDown() override { TheBlendKnobs() = saved_; }

 private:
  BlendKnobs saved_;
};

TEST_F(PictureBlend, WeightIsRoundedAndClamped) {
  struct Case {
    float x;
    int left;  // expected sprite left edge between 0 and 32 pixels, in 1/16 units
  };
  // 32 pixels are 512 units, so 0.25 gives 128 and 0.75 gives 384. The weights 1.7 and -3 are held
  // to 1 and 0, which gives the two end positions.
  const Case cases[] = {{0.5f, 256}, {0.25f, 128}, {1.7f, 512}, {-3.0f, 0}, {0.75f, 384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const Blend blend = Make({Sprite(0, 10, 16, 16)}, {Sprite(32, 10, 16, 16)}, c.x);
    const Words& words = blend.out.path2Words;
    // 20 words are the 4-word GIF tag and four quadwords. The first colour starts at word 4, the
    // first position at word 8 and the second position at word 16.
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words[4 + 4], static_cast<uint32_t>(c.left));
    // The right edge is 16 pixels, or 256 units, from the left one at any weight, so the sprite
    // keeps its size.
    EXPECT_EQ(words[4 + 12], static_cast<uint32_t>(c.left + 256));
    EXPECT_EQ(words[4 + 5], 160u);  // Y is the same in both frames
  }
  // The integer blend floors in signed arithmetic: 100 -> 0 gives 50, 0 -> 255 gives 128.
  const Blend down =
      Make({Sprite(0, 0, 8, 8, Colour(100, 0, 7))}, {Sprite(0, 0, 8, 8, Colour(0, 255, 8))}, 0.5f);
  EXPECT_EQ(down.out.path2Words[4], 50u);
  EXPECT_EQ(down.out.path2Words[5], 128u);
  EXPECT_EQ(down.out.path2Words[6], 8u);  // 7 + floor((1 x 128 + 128) / 256)
}

TEST_F(PictureBlend, SpriteStandsBetweenItsPositions) {
  const Blend half = Make({Sprite(0, 10, 16, 16)}, {Sprite(32, 10, 16, 16)}, 0.5f);
  ExpectCounts(half.stats, {1, 1, 0, 2, 2, 0, 0, 0});
  EXPECT_EQ(half.out.path2Words, Sprite(16, 10, 16, 16));
  ExpectPicture(half.out, {Sprite(16, 10, 16, 16)}, "blend_sprite_half");
  // The picture shows the sprite where it was put, and not where either frame had it.
  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  // This reads the picture that ExpectPicture just left in the shared Gs, so it has to come before
  // the quarter case draws another one.
  ASSERT_TRUE(gs::GetGs().ReadDisplay(pixels, width, height));
  ASSERT_EQ(width, 128u);
  const uint32_t colour = 0x80C8285A;
  // The sprite covers columns 16 to 31, with the left edge drawn and the right edge, 32, left out.
  // Row 15 lies within its rows 10 to 25.
  EXPECT_EQ(pixels[15 * width + 16], colour);
  EXPECT_EQ(pixels[15 * width + 31], colour);
  EXPECT_NE(pixels[15 * width + 15], colour);
  EXPECT_NE(pixels[15 * width + 32], colour);
  const Blend quarter = Make({Sprite(0, 10, 16, 16)}, {Sprite(32, 10, 16, 16)}, 0.25f);
  EXPECT_EQ(quarter.out.path2Words, Sprite(8, 10, 16, 16));
  ExpectPicture(quarter.out, {Sprite(8, 10, 16, 16)}, "blend_sprite_quarter");
}

// The corners are fixed and only the colours vary, so the vertices count as blended rather than
// still because of their colours alone.
Words Triangle(const std::array<Quadword, 3>& colours) {
  return Packed(kPrimTriangle | kIip, {kDRgbaq, kDXyz2},
                {{colours[0], Position(8 * 16, 8 * 16)},
                 {colours[1], Position(120 * 16, 20 * 16)},
                 {colours[2], Position(40 * 16, 90 * 16)}});
}

TEST_F(PictureBlend, GouraudColoursFollowTheIntegerBlend) {
  const std::array<Quadword, 3> previous = {Colour(10, 200, 30, 128), Colour(250, 0, 77, 1),
                                            Colour(0, 255, 128, 0)};
  const std::array<Quadword, 3> current = {Colour(250, 0, 77, 0), Colour(10, 200, 30, 128),
                                           Colour(99, 100, 101, 255)};
  const Blend blend = Make({Triangle(previous)}, {Triangle(current)}, 0.5f);
  ExpectCounts(blend.stats, {1, 1, 0, 3, 3, 0, 0, 0});
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (int v = 0; v < 3; ++v) {
    // The pairs run by vertex and then by channel; the read-back below relies on that order with
    // its index v * 4 + k.
    for (int k = 0; k < 4; ++k) pairs.push_back({previous[v][k], current[v][k]});
  }
  const std::vector<uint32_t> values = PythonBlends(pairs, "0.5");
  ASSERT_EQ(values.size(), 12u) << "the Python checker did not run";
  std::array<Quadword, 3> expected;
  for (int v = 0; v < 3; ++v) {
    for (int k = 0; k < 4; ++k) expected[v][k] = values[v * 4 + k];
  }
  // A hand-worked vertex guards against the checker and the blend sharing a mistake: 10 to 250
  // gives 130, 200 to 0 gives 100, 30 to 77 gives 54 and 128 to 0 gives 64.
  EXPECT_EQ(expected[0], (Quadword{130, 100, 54, 64}));
  EXPECT_EQ(blend.out.path2Words, Triangle(expected));
  ExpectPicture(blend.out, {Triangle(expected)}, "blend_gouraud");
}

// A quad of four strip vertices around (64, 48) pixels, turned by the angle.
std::vector<std::array<int, 2>> Quad(double degrees, double shear = 0) {
  // The corners are in strip order and the result is in 1/16 pixel. The shear, in pixels, moves
  // only the fourth corner sideways, which no single affine move of all four corners can
  // reproduce.
  const double angle = degrees * M_PI / 180;
  const double corners[4][2] = {{-20, -14}, {20, -14}, {-20, 14}, {20, 14}};
  std::vector<std::array<int, 2>> points;
  for (int i = 0; i < 4; ++i) {
    const double x = corners[i][0], y = corners[i][1];
    const double moved = i == 3 ? shear : 0;
    points.push_back(
        {static_cast<int>(
             std::lround((64 + x * std::cos(angle) - y * std::sin(angle) + moved) * 16)),
         static_cast<int>(std::lround((48 + x * std::sin(angle) + y * std::cos(angle)) * 16))});
  }
  return points;
}

// The colour is the same for all vertices, so two strips can differ only in their positions.
Words Strip(const std::vector<std::array<int, 2>>& points) {
  std::vector<std::vector<Quadword>> loops;
  for (const auto& p : points) {
    loops.push_back(
        {Colour(30, 180, 220), Position(static_cast<uint32_t>(p[0]), static_cast<uint32_t>(p[1]))});
  }
  return Packed(kPrimStrip, {kDRgbaq, kDXyz2}, loops);
}

TEST_F(PictureBlend, RigidTurnPassesTheMotionTestAndBlendsPerVertex) {
  // Each corner moves on a straight line between its two places, not along an arc, so the expected
  // quad is made of corner midpoints and is slightly smaller than either frame's quad.
  const auto previous = Quad(0), current = Quad(20);
  const Blend blend = Make({Strip(previous)}, {Strip(current)}, 0.5f);
  ExpectCounts(blend.stats, {1, 1, 0, 4, 4, 0, 0, 0});
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t i = 0; i < previous.size(); ++i) {
    pairs.push_back({static_cast<uint32_t>(previous[i][0]), static_cast<uint32_t>(current[i][0])});
    pairs.push_back({static_cast<uint32_t>(previous[i][1]), static_cast<uint32_t>(current[i][1])});
  }
  const std::vector<uint32_t> values = PythonBlends(pairs, "0.5");
  ASSERT_EQ(values.size(), 8u) << "the Python checker did not run";
  std::vector<std::array<int, 2>> expected;
  for (size_t i = 0; i < previous.size(); ++i) {
    expected.push_back({static_cast<int>(values[2 * i]), static_cast<int>(values[2 * i + 1])});
  }
  EXPECT_EQ(blend.out.path2Words, Strip(expected));
  ExpectPicture(blend.out, {Strip(expected)}, "blend_rigid_turn");
}

TEST_F(PictureBlend, ShearedVerticesStayUnblended) {
  // One corner pulled 40 pixels: misses of about 10 pixels against a limit of 4.
  const Blend blend = Make({Strip(Quad(0))}, {Strip(Quad(0, 40))}, 0.5f);
  // A loose packet counts as matched but not as jumped, and its vertices are neither blended nor
  // still. An affine fit spreads one corner's pull evenly over the four corners, a quarter each:
  // 40 pixels leave misses of 10, while the 3 pixels used below leave 0.75.
  ExpectCounts(blend.stats, {1, 1, 0, 4, 0, 0, 0, 1});
  EXPECT_EQ(blend.out.path2Words, Strip(Quad(0, 40)));
  // Pulled by less than the limit it blends.
  const Blend slight = Make({Strip(Quad(0))}, {Strip(Quad(0, 3))}, 0.5f);
  EXPECT_EQ(slight.stats.blended, 4u);
}

TEST_F(PictureBlend, JumpTestOnTheWindow) {
  struct Case {
    const char* name;
    int x0, x1, y;  // sprite left edge in both frames and its top, pixels
    bool jumped;
  };
  // The limit has to be exceeded: from 266 to 10 is 256 pixels and still blends, while from 267 to
  // 10 is 257 and jumps. Outside the window even 300 pixels blend.
  const Case cases[] = {
      {"300 pixels inside the window", 310, 10, 10, true},
      {"300 pixels outside the window", 0, 300, 600, false},
      {"exactly 256 pixels", 266, 10, 10, false},
      {"257 pixels", 267, 10, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Words current = Sprite(c.x1, c.y, 16, 16);
    const Blend blend = Make({Sprite(c.x0, c.y, 16, 16)}, {current}, 0.5f);
    if (c.jumped) {
      ExpectCounts(blend.stats, {1, 1, 1, 2, 0, 0, 2, 0});
      // A jumped packet is passed on with the current frame's words unchanged, and both of its
      // vertices count as jumped.
      EXPECT_EQ(blend.out.path2Words, current);
    } else {
      ExpectCounts(blend.stats, {1, 1, 0, 2, 2, 0, 0, 0});
      // The two edges add up to an even number in both blended cases, 300 and 276, so the integer
      // division loses no half pixel.
      EXPECT_EQ(blend.out.path2Words, Sprite((c.x0 + c.x1) / 2, c.y, 16, 16));
    }
  }
  ExpectPicture(Make({Sprite(310, 10, 16, 16)}, {Sprite(10, 10, 16, 16)}, 0.5f).out,
                {Sprite(10, 10, 16, 16)}, "blend_jumped");
}

TEST_F(PictureBlend, PrimOrRegisterDataThatDiffersJumps) {
  // PRIM and the A+D write travel as quadwords beside the vertices, so all packets have the same
  // layout and differ only in their data. That lets the two frames' packets pair up while their
  // register contents disagree.
  const auto sprite = [](uint32_t prim, uint64_t adValue, int x) {
    const Quadword primData = {prim, 0, 0, 0};
    const Quadword ad = {static_cast<uint32_t>(adValue), 0, 0x42, 0};  // ALPHA_1
    return Packed(
        0, {kDPrim, kDAd, kDRgbaq, kDXyz2, kDXyz2},
        {{primData, ad, Colour(1, 2, 3), Position(x * 16, 0), Position((x + 8) * 16, 128)}}, false);
  };
  struct Case {
    const char* name;
    Words previous, current;
    bool jumped;
  };
  const Case cases[] = {
      {"PRIM differs", sprite(kPrimSprite, 0, 0), sprite(kPrimSprite | 0x40, 0, 8), true},
      {"A+D differs", sprite(kPrimSprite, 0x44, 0), sprite(kPrimSprite, 0x48, 8), true},
      {"both the same", sprite(kPrimSprite, 0x44, 0), sprite(kPrimSprite, 0x44, 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Blend blend = Make({c.previous}, {c.current}, 0.5f);
    EXPECT_EQ(blend.stats.jumped, c.jumped ? 1u : 0u);
    // The sprite moves by 8 pixels, so a blended result cannot equal the current words; equality
    // therefore shows that the packet was passed through.
    EXPECT_EQ(blend.out.path2Words == c.current, c.jumped);
  }
}

TEST_F(PictureBlend, InsertedAndDeletedPackets) {
  // This packet differs from the sprites in both primitive and register list, so it finds no
  // partner among them.
  const Words odd = Packed(kPrimTriangle, {kDRgbaq, kDXyz2, kDXyz2, kDXyz2},
                           {{Colour(9, 9, 9), Position(0, 0), Position(160, 0), Position(0, 160)}});
  {
    const Blend blend = Make({Sprite(0, 0, 8, 8), Sprite(0, 40, 8, 8)},
                             {Sprite(16, 0, 8, 8), odd, Sprite(16, 40, 8, 8)}, 0.5f);
    // The inserted packet adds 3 of the 7 vertices but none of the 4 blended ones, and it appears
    // in the result just as the current frame has it.
    ExpectCounts(blend.stats, {3, 2, 0, 7, 4, 0, 0, 0});
    EXPECT_EQ(blend.out.path2Words, Join({Sprite(8, 0, 8, 8), odd, Sprite(8, 40, 8, 8)}));
    ExpectPicture(blend.out, {Sprite(8, 0, 8, 8), odd, Sprite(8, 40, 8, 8)}, "blend_inserted");
  }
  {
    const Blend blend = Make({Sprite(0, 0, 8, 8), odd, Sprite(0, 40, 8, 8)},
                             {Sprite(16, 0, 8, 8), Sprite(16, 40, 8, 8)}, 0.5f);
    // The result follows the current frame's packet list, so a packet that only the previous frame
    // has leaves no trace in the words or the counts.
    ExpectCounts(blend.stats, {2, 2, 0, 4, 4, 0, 0, 0});
    EXPECT_EQ(blend.out.path2Words, Join({Sprite(8, 0, 8, 8), Sprite(8, 40, 8, 8)}));
  }
}

TEST_F(PictureBlend, StillAndRegisterPacketsAreCountedButNotBlended) {
  gs::testing::GifWords registers;
  registers.RegistersAd({{0x42, 0x44}});
  const Words image = [] {
    gs::testing::GifWords gif;
    // Format 2 is IMAGE, whose loops are raw quadwords. Two loops need the 8 data words appended
    // below, or the following packet would be read as image data.
    gif.Tag(GifTag(2, true, 2, 0), 0);
    gif.words.resize(gif.words.size() + 8, 0x55);
    return gif.words;
  }();
  const Blend blend =
      Make({registers.words, Sprite(0, 0, 8, 8), image, Sprite(40, 40, 8, 8)},
           {registers.words, Sprite(0, 0, 8, 8), image, Sprite(48, 40, 8, 8)}, 0.5f);
  // All four packets match, but the register and image packets have no vertices. The unmoved
  // sprite gives the 2 still vertices and the moved one the 2 blended ones.
  ExpectCounts(blend.stats, {4, 4, 0, 4, 2, 2, 0, 0});
  EXPECT_EQ(blend.out.path2Words,
            Join({registers.words, Sprite(0, 0, 8, 8), image, Sprite(44, 40, 8, 8)}));
}

// A perspective strip: ST, colour and position per vertex.
Words PerspectiveStrip(const std::vector<std::array<float, 5>>& vertices) {
  std::vector<std::vector<Quadword>> loops;
  for (const auto& v : vertices) {
    loops.push_back({Stq(v[0], v[1], v[2]), Colour(70, 80, 90),
                     Position(static_cast<uint32_t>(v[3]), static_cast<uint32_t>(v[4]), 1000)});
  }
  return Packed(kPrimStrip, {kDSt, kDRgbaq, kDXyz2}, loops);
}

TEST_F(PictureBlend, PerspectiveLoopsBlendThroughOneOverQ) {
  // s, t, q, x16, y16.
  const std::vector<std::array<float, 5>> previous = {{0.5f, 0.25f, 1.0f, 320, 160},
                                                      {1.0f, 0.25f, 1.0f, 1600, 160},
                                                      {0.5f, 1.0f, 1.0f, 320, 1440},
                                                      {1.0f, 1.0f, 1.0f, 1600, 1440}};
  const std::vector<std::array<float, 5>> current = {{1.0f, 0.5f, 2.0f, 480, 320},
                                                     {2.0f, 0.5f, 2.0f, 1760, 320},
                                                     {1.0f, 2.0f, 2.0f, 480, 1200},
                                                     {2.0f, 2.0f, 2.0f, 1760, 1200}};
  const float x = 0.5f;
  const Blend blend = Make({PerspectiveStrip(previous)}, {PerspectiveStrip(current)}, x);
  ExpectCounts(blend.stats, {1, 1, 0, 4, 4, 0, 0, 0});
  // The centre of the window is the origin for the perspective blend of positions; the division by
  // 2.0 keeps a possible half unit.
  const double cx = (kWindow.x0 + kWindow.x1) / 2.0, cy = (kWindow.y0 + kWindow.y1) / 2.0;
  const Words& out = blend.out.path2Words;
  for (size_t v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const double rp = 1.0 / previous[v][2], rc = 1.0 / current[v][2];
    // It is 1 / Q that blends linearly: 1 and 0.5 meet at 0.75, and the inverse is 4/3, not the
    // 1.5 that a linear blend of Q would give.
    const double q = 1.0 / (rp + (rc - rp) * x);  // 4/3
    const uint32_t* st = out.data() + 4 + 12 * v;
    // S is rebuilt from the current frame's S / Q and the blended Q: for the first vertex 1.0 / 2
    // * 4/3 = 0.667. The comparison is exact, so the blend must work in double and round to float
    // only at the end.
    EXPECT_EQ(Float(st[0]), static_cast<float>(current[v][0] / double{current[v][2]} * q));
    EXPECT_EQ(Float(st[1]), static_cast<float>(current[v][1] / double{current[v][2]} * q));
    EXPECT_EQ(Float(st[2]), static_cast<float>(q));
    // The offset from the centre is multiplied by 1 / Q, blended, and projected again with the
    // blended Q. An offset of 100 at Q 1 and 200 at Q 2 becomes 100 and 100, blends to 100 and
    // projects to 133.3, where a plain blend would give 150.
    const auto coordinate = [&](double centre, double p, double c) {
      const double value =
          centre + q * ((p - centre) * rp + ((c - centre) * rc - (p - centre) * rp) * x);
      // The value is clamped to the 16-bit coordinate range, and adding 0.5 before the cast rounds
      // to the nearest unit.
      return value > 65535 ? 65535u : static_cast<uint32_t>(std::max(value, 0.0) + 0.5);
    };
    EXPECT_EQ(st[8], coordinate(cx, previous[v][3], current[v][3]));
    EXPECT_EQ(st[9], coordinate(cy, previous[v][4], current[v][4]));
    EXPECT_EQ(st[10], 1000u);  // equal Z stays
  }
}

TEST_F(PictureBlend, PerspectiveVerticesAgainstThePythonRules) {
  std::mt19937 random(6137);
  std::uniform_real_distribution<float> q(0.05f, 20.0f), st(-4.0f, 4.0f), weight(0.0f, 1.0f);
  BlendWindow window;
  // With a huge jump limit and a window over the full 16-bit range, no random move counts as a
  // jump or as crossing the window.
  window.jump = 1e6f;
  window.x0 = 0;
  window.y0 = 0;
  window.x1 = 65535;
  window.y1 = 65535;
  std::string cases;
  std::vector<Blend> blends;
  for (int round = 0; round < 60; ++round) {
    const float sp = st(random), tp = st(random), qp = q(random);
    // In every tenth round both frames share one Q, which covers the case where 1 / Q does not
    // change. No number is drawn for it, so altering this condition changes all later cases.
    const float sc = st(random), tc = st(random), qc = round % 10 == 0 ? qp : q(random);
    const uint32_t xp = random() % 65536, yp = random() % 65536, xc = random() % 65536,
                   yc = random() % 65536, zp = random(), zc = random();
    const float x = weight(random);
    const auto packet = [](float s, float t, float q, uint32_t x, uint32_t y, uint32_t z) {
      return Packed(kPrimStrip, {kDSt, kDXyz2}, {{Stq(s, t, q), Position(x, y, z)}});
    };
    blends.push_back(
        Make({packet(sp, tp, qp, xp, yp, zp)}, {packet(sc, tc, qc, xc, yc, zc)}, x, window));
    char line[256];
    // Floats are sent as their bit patterns, so no decimal rounding comes between the two
    // calculations. The window goes over as the sums of its edges, twice the centre. Fifteen
    // numbers of at most 10 digits each fit the buffer.
    std::snprintf(line, sizeof line, "persp %u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u\n",
                  Bits(sp), Bits(tp), Bits(qp), xp, yp, zp, Bits(sc), Bits(tc), Bits(qc), xc, yc,
                  zc, Bits(x), window.x0 + window.x1, window.y0 + window.y1);
    cases += line;
  }
  const std::vector<std::string> answers = gs::testing::RunBlendChecker(cases, "perspective");
  ASSERT_EQ(answers.size(), blends.size()) << "the Python checker did not run";
  for (size_t i = 0; i < blends.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(blends[i].stats.blended, 1u);
    const uint32_t* words = blends[i].out.path2Words.data() + 4;
    char got[128];
    // A loop here is ST and then position, without a colour, so S, T and Q are words 0 to 2 and X,
    // Y and Z words 4 to 6.
    std::snprintf(got, sizeof got, "%u %u %u %u %u %u", words[0], words[1], words[2], words[4],
                  words[5], words[6]);
    EXPECT_EQ(got, answers[i]);
  }
}

TEST_F(PictureBlend, PerspectiveEdgeCases) {
  // Q of 0 or 1e9 on either side: S, T and Q blend linearly, the position by the integer blend.
  for (const float q : {0.0f, 1e9f}) {
    SCOPED_TRACE(q);
    const Blend blend = Make({PerspectiveStrip({{0.5f, 0.5f, q, 320, 160}})},
                             {PerspectiveStrip({{1.5f, 1.0f, 2.0f, 640, 320}})}, 0.25f);
    const uint32_t* st = blend.out.path2Words.data() + 4;
    EXPECT_EQ(Float(st[0]), 0.5f + (1.5f - 0.5f) * 0.25f);
    EXPECT_EQ(Float(st[1]), 0.5f + (1.0f - 0.5f) * 0.25f);
    EXPECT_EQ(Float(st[2]), q + (2.0f - q) * 0.25f);
    // The weight 0.25 is 64 / 256: X gives 320 + floor((320 * 64 + 128) / 256) = 320 + 80 = 400,
    // and Y gives 160 + 40 = 200.
    EXPECT_EQ(st[8], 400u);
    EXPECT_EQ(st[9], 200u);
  }
  // A vertex crossing the whole window keeps its current position; the others blend.
  BlendWindow window;
  window.x0 = 1000;
  window.x1 = 3000;
  window.y0 = 0;
  window.y1 = 4000;
  {
    // The first vertex goes from 500, left of the window, to 3500, right of it. The second moves
    // inside the window, and as Q is 1 in both frames it lands on the plain midpoint of 1500 and
    // 1600.
    const Blend blend =
        Make({PerspectiveStrip({{1, 1, 1, 500, 100}, {1, 1, 1, 1500, 100}})},
             {PerspectiveStrip({{1, 1, 1, 3500, 100}, {1, 1, 1, 1600, 100}})}, 0.5f, window);
    const uint32_t* words = blend.out.path2Words.data() + 4;
    EXPECT_EQ(words[8], 3500u);
    EXPECT_EQ(words[12 + 8], 1550u);
  }
  // x beyond 1 extrapolates the perspective position, which is clamped to 0 and 65535.
  window.x0 = 0;
  window.x1 = 65535;
  window.jump = 1e6f;
  {
    // The perspective path uses x as given: 1000 + 59000 * 1.7 = 101300 is held to 65535, and
    // 60000 - 59000 * 1.7 = -40300 is held to 0. Without the clamp both would fall outside the
    // 16-bit field.
    const Blend blend =
        Make({PerspectiveStrip({{1, 1, 1, 1000, 100}, {1, 1, 1, 60000, 100}})},
             {PerspectiveStrip({{1, 1, 1, 60000, 100}, {1, 1, 1, 1000, 100}})}, 1.7f, window);
    EXPECT_EQ(blend.stats.blended, 2u);
    const uint32_t* words = blend.out.path2Words.data() + 4;
    EXPECT_EQ(words[8], 65535u);
    EXPECT_EQ(words[12 + 8], 0u);
  }
}

TEST_F(PictureBlend, FogAndFoggedPositions) {
  const auto packet = [](uint32_t fog, uint32_t x, uint32_t z) {
    // F starts at bit 4 of the last word in both kinds of quadword. The four bits below it are set
    // for the first vertex only, so the test can see whether the blend keeps them.
    return Packed(kPrimSprite, {kDFog, kDXyzf2},
                  {{{0, 0, 0, fog << 4 | 0xF}, PositionFog(x, 0, z, fog)},
                   {{0, 0, 0, fog << 4}, PositionFog(x + 160, 160, z, fog)}});
  };
  const Blend blend = Make({packet(10, 0, 100)}, {packet(200, 320, 0xFFFFFF)}, 0.5f);
  const uint32_t* words = blend.out.path2Words.data() + 4;
  // From 10 to 200 at half weight gives 10 + floor((190 * 128 + 128) / 256) = 10 + 95 = 105.
  EXPECT_EQ(words[3], (105u << 4) | 0xF);  // FOG: F blended, the low bits the current frame's
  EXPECT_EQ(words[4], 160u);
  // Z also sits 4 bits up in its word, so it must be shifted down before blending and back
  // afterwards. The blended value is 8388658.
  EXPECT_EQ(words[6], static_cast<uint32_t>(IntegerBlend(100, 0xFFFFFF, 128)) << 4);
  EXPECT_EQ(words[7], 105u << 4);
}

TEST_F(PictureBlend, OutGivenAsCurrentBlendsInPlace) {
  const GsRecording previous = Record({Sprite(0, 0, 8, 8), Strip(Quad(0))});
  GsRecording current = Record({Sprite(16, 0, 8, 8), Strip(Quad(20))});
  GsRecording copied;
  BlendStats stats;
  // The separate output has to be made first, because the second call replaces the contents of
  // current, which is both its input and its output.
  BlendPictures(stats, previous, current, 0.5f, copied, kWindow);
  BlendStats inPlace;
  BlendPictures(inPlace, previous, current, 0.5f, current, kWindow);
  EXPECT_EQ(current.path2Words, copied.path2Words);
  EXPECT_EQ(inPlace.blended, stats.blended);
  EXPECT_EQ(current.records.size(), copied.records.size());
}

TEST_F(PictureBlend, MotionFitAgainstALeastSquaresFit) {
  std::mt19937 random(61);
  std::vector<std::vector<MotionPoint>> before, after;
  std::string cases;
  for (int round = 0; round < 30; ++round) {
    // A random affine move of random points, with noise that grows from round to round.
    const size_t n = 4 + random() % 40;
    std::uniform_real_distribution<double> unit(-1, 1);
    const double a = 1 + 0.3 * unit(random), b = 0.3 * unit(random), c = 0.3 * unit(random),
                 e = 1 + 0.3 * unit(random), tx = 500 * unit(random), ty = 500 * unit(random);
    // The noise reaches 29 * 4 = 116 units, above the fixed limit of 64, so the rounds cover fits
    // on both sides of the limit.
    const double noise = round * 4.0;
    std::vector<MotionPoint> p, q;
    cases += "fit ";
    for (size_t i = 0; i < n; ++i) {
      // Coordinates are rounded to whole units, so the %.0f text below passes exactly the same
      // points to the checker.
      const double x = std::round(2000 + 1500 * unit(random));
      const double y = std::round(2000 + 1500 * unit(random));
      const double xc = std::round(a * x + b * y + tx + noise * unit(random));
      const double yc = std::round(c * x + e * y + ty + noise * unit(random));
      p.push_back({x, y});
      q.push_back({xc, yc});
      char point[96];
      std::snprintf(point, sizeof point, "%s%.0f,%.0f,%.0f,%.0f", i ? ";" : "", x, y, xc, yc);
      cases += point;
    }
    cases += "\n";
    before.push_back(p);
    after.push_back(q);
  }
  const std::vector<std::string> answers = gs::testing::RunBlendChecker(cases, "motion_fit");
  ASSERT_EQ(answers.size(), before.size()) << "the Python checker did not run";
  int failing = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    std::istringstream line(answers[i]);
    double a, b, c, e, r, moved;
    line >> a >> b >> c >> e >> r >> moved;
    const MotionFit fit = FitMotion(before[i].data(), after[i].data(), before[i].size());
    EXPECT_NEAR(fit.a, a, 1e-9);
    EXPECT_NEAR(fit.b, b, 1e-9);
    EXPECT_NEAR(fit.c, c, 1e-9);
    EXPECT_NEAR(fit.e, e, 1e-9);
    EXPECT_NEAR(fit.r, r, 1e-6);
    EXPECT_NEAR(fit.moved, moved, 1e-6);
    const size_t n = before[i].size();
    // The limit is a quarter of the mean shift, but at least 64 units, which is 4 pixels. A mean
    // shift of 800 units allows 200, while any mean shift up to 256 allows 64.
    EXPECT_EQ(fit.passes, r <= std::max(0.25 * moved / n, 64.0));
    failing += fit.passes ? 0 : 1;
  }
  // The noisier moves fail, the cleaner ones pass.
  EXPECT_GT(failing, 0);
  EXPECT_LT(failing, 30);
  // Three points or fewer always pass; points on a line take the mean shift alone.
  const MotionPoint line[4] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  const MotionPoint moved[4] = {{5, 0}, {15, 0}, {25, 0}, {35, 0}};
  const MotionFit flat = FitMotion(line, moved, 4);
  EXPECT_EQ(flat.a, 1);
  EXPECT_EQ(flat.e, 1);
  EXPECT_EQ(flat.r, 0);
  EXPECT_EQ(flat.moved, 20);
}

TEST_F(PictureBlend, WindowFromTheOffset) {
  // X is in the low half of the offset and Y in the high half. In 1/16 pixel, 1024 is 64 pixels
  // before the offset, 0x2C00 is 704 pixels after it and 8192 is 512.
  const BlendWindow window = BlendWindow::FromOffset((uint64_t{0x7000} << 32) | 0x6C00);
  EXPECT_EQ(window.x0, 0x6C00u - 1024);
  EXPECT_EQ(window.y0, 0x7000u - 1024);
  EXPECT_EQ(window.x1, 0x6C00u + 0x2C00);
  EXPECT_EQ(window.y1, 0x7000u + 8192);
  const BlendWindow low = BlendWindow::FromOffset((uint64_t{100} << 32) | 200);
  // 200 - 1024 would wrap around in unsigned arithmetic, so the lower edges stop at 0.
  EXPECT_EQ(low.x0, 0u);
  EXPECT_EQ(low.y0, 0u);
  EXPECT_EQ(low.jump, 256.0f);
}

}  // namespace
}  // namespace ps2host
