// The draw-run hook against routing each primitive on its own, the run's drops and fall-backs,
// and frame pacing's choice between presenting at once, queueing with a due time and giving a
// queued picture its due time, on a recording renderer and a recording display.
#include "gpu_bridge/draw_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_frame_hook.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_recording.h"
#include "guest/guest_clock.h"
#include "settings/settings.h"
#include "tests/gpu_bridge/recording_renderer.h"
#include "tests/gs/gs_scene.h"
#include "tests/support/fake_display.h"
#include "tests/support/test_bytes.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

// Values of the GS PRIM register. The primitive type sits in the low three bits, and the flags
// below are OR-ed on top of it, so a textured sprite is 6 | 16 = 22.
constexpr uint64_t kTriangle = 3, kSprite = 6;
// With kFst the texture is addressed by the texel coordinates u and v. Without it a textured
// primitive uses s, t and q.
constexpr uint64_t kGouraud = 1 << 3, kTextured = 1 << 4, kFst = 1 << 8;

using gs::testing::FrameReg;
using gs::testing::ScissorReg;
using ps2host::testing::Bits;

// Builds a vertex whose attributes all follow from its arguments, so a value taken from the wrong
// vertex shows up in a comparison. Red 10 brings green 11 and fog 12. The texture coordinates s
// and t are the position over 64, stored as float bits, while u and v have four fraction bits: x =
// 16 gives s = 0.25 and u = 256.
gs::Vertex At(float x, float y, uint32_t z = 0, uint8_t red = 0, float q = 1.0f) {
  gs::Vertex v;
  v.x = x;
  v.y = y;
  v.z = z;
  v.r = red;
  v.g = static_cast<uint8_t>(red + 1);
  v.fog = static_cast<uint8_t>(red + 2);
  v.s = Bits(x / 64.0f);
  v.t = Bits(y / 64.0f);
  v.q = Bits(q);
  v.u = static_cast<uint32_t>(x * 16);
  v.v = static_cast<uint32_t>(y * 16);
  return v;
}

// One side of a comparison: a bridge over its own GS model and recording renderer.
struct Side : BridgeFixture {
  gs::ContextRegisters context;
  Side() {
    context.frame = FrameReg(0, 10, 0x00);
    context.scissor = ScissorReg(0, 639, 0, 447);
    context.zbuf = uint64_t{1} << 32;  // depth masked
    // 64 x 64 texture.
    context.tex0 = uint64_t{0x2000} | uint64_t{1} << 14 | uint64_t{6} << 26 | uint64_t{6} << 30;
  }
  // The returned call borrows the context and the vertex storage, so the side and the vector must
  // outlive its use. The primitive count is a whole division: six vertices at two per primitive
  // make three, and a leftover vertex would be ignored. The stamp is the constant 77, so
  // successive runs claim the same register version.
  gs::Gs::DrawRunCall Run(uint64_t prim, const std::vector<gs::Vertex>& vertices,
                          uint32_t perPrimitive) const {
    return gs::Gs::DrawRunCall{prim,
                               &context,
                               0,
                               vertices.data(),
                               perPrimitive,
                               static_cast<uint32_t>(vertices.size() / perPrimitive),
                               0,
                               false,
                               77};
  }
};

// Texture coordinates are compared by their bits, which tells 0.0 from -0.0 and lets equal NaN
// patterns match. Positions use plain float equality, because both sides should reach the same
// number by the same arithmetic.
bool SameVertex(const ps2gpu::GsVertex& a, const ps2gpu::GsVertex& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.r == b.r && a.g == b.g && a.b == b.b &&
         a.a == b.a && a.fog == b.fog && Bits(a.s) == Bits(b.s) && Bits(a.t) == Bits(b.t) &&
         Bits(a.q) == Bits(b.q);
}

// Used for failure messages only. snprintf cuts the text at the buffer's end, so extreme values
// shorten the message and do no more.
std::string Describe(const ps2gpu::GsVertex& v) {
  char text[160];
  std::snprintf(text, sizeof text, "(%g, %g) z %u rgb %u %u %u fog %u stq %g %g %g", v.x, v.y, v.z,
                v.r, v.g, v.b, v.fog, v.s, v.t, v.q);
  return text;
}

// Routing, pacing and the active bridge are process-wide, so they are reset on both sides of a
// test. What one test leaves in them would otherwise decide whether the next one draws afresh or
// repeats.
class DrawHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRouting();
    ThePacing() = GpuPacing{};
  }
  void TearDown() override {
    // The sides are mostly locals of the test body and are gone by now. Clearing the pointer here
    // also covers a test that left through a failed ASSERT before clearing it itself.
    SetActiveBridge(nullptr);
    ResetRouting();
    ThePacing() = GpuPacing{};
  }
  // Routes the run through the hook on one side and primitive by primitive on the other.
  void BothWays(Side& hooked, Side& single, uint64_t prim, const std::vector<gs::Vertex>& vertices,
                uint32_t perPrimitive) {
    // Both halves begin with routing forgotten. Without the second reset the single side could be
    // answered from the state the hooked side had just routed, and its own renderer would miss the
    // full first draw.
    ResetRouting();
    SetActiveBridge(&hooked.bridge);
    DrawRunHook(hooked.Run(prim, vertices, perPrimitive));
    ResetRouting();
    SetActiveBridge(&single.bridge);
    const gs::Gs::DrawRunCall run = single.Run(prim, vertices, perPrimitive);
    // Cuts the run back into separate draws: primitive i starts at vertex i * perPrimitive, so the
    // third triangle starts at vertex 6. The other fields are copied from the run, which leaves
    // the grouping as the only difference between the two sides.
    for (uint32_t i = 0; i < run.primitiveCount; ++i) {
      RouteDraw(
          gs::Gs::DrawCall{run.prim, run.context, run.texa, run.vertices + size_t{i} * perPrimitive,
                           perPrimitive, run.fogcol, run.pabe, run.stamp},
          0);
    }
    SetActiveBridge(nullptr);
  }
};

// The recording renderer lists drawn primitives one by one whichever call brought them, so the two
// lists can be compared directly. The count of DrawRun calls then proves that the hook really took
// the grouped path and the other side did not.
TEST_F(DrawHooksTest, ARunDrawsWhatRoutingEachPrimitiveDraws) {
  struct Case {
    const char* what;
    uint64_t prim;
    uint32_t perPrimitive;
    std::vector<gs::Vertex> vertices;
    uint64_t frame = FrameReg(0, 10, 0x00);
    // When set, a full-size draw is made first, so that the run under test finds a target it can
    // be placed in.
    bool containing = false;  // a 640 x 448 target at 0 holds FRAME's buffer 64 rows down
    size_t runs = 1;          // DrawRun calls the hook makes
  };
  // The cases vary what a run may not blur together: q per vertex, texel addressing, a triangle
  // beyond x 639 in the middle of a run, and a first triangle wholly at negative coordinates. In
  // the last of these the state has to be routed with the second primitive, since the first never
  // reaches the renderer.
  const std::vector<Case> cases = {
      {"flat sprites",
       kSprite,
       2,
       {At(0, 0, 5, 10), At(16, 16, 6, 11), At(16, 0, 7, 12), At(32, 16, 8, 13), At(40, 40, 9, 14),
        At(48, 60, 9, 15)}},
      {"textured sprites of two q",
       kSprite | kTextured,
       2,
       {At(0, 0, 1, 10, 2.0f), At(16, 16, 2, 11, 4.0f), At(20, 20, 3, 12, 0.5f),
        At(40, 30, 4, 13, 8.0f)}},
      {"texel-addressed sprites",
       kSprite | kTextured | kFst,
       2,
       {At(0, 0, 0, 1), At(16, 16, 0, 2), At(16, 0, 0, 3), At(32, 16, 0, 4)}},
      {"Gouraud triangles, one outside the scissor",
       kTriangle | kGouraud,
       3,
       {At(0, 0, 1, 1), At(20, 0, 2, 2), At(0, 20, 3, 3), At(700, 10, 0, 4), At(720, 10, 0, 5),
        At(700, 30, 0, 6), At(10, 10, 4, 7), At(30, 10, 5, 8), At(10, 30, 6, 9)}},
      {"the first primitive culled",
       kTriangle,
       3,
       {At(-50, -50), At(-40, -50), At(-50, -40), At(1, 1, 0, 1), At(9, 1, 0, 2), At(1, 9, 0, 3),
        At(2, 2, 0, 4), At(8, 2, 0, 5), At(2, 8, 0, 6)}},
      {"sprites inside a containing target",
       kSprite,
       2,
       {At(0, 0, 0, 1), At(8, 8, 0, 2), At(8, 8, 0, 3), At(16, 16, 0, 4), At(16, 0, 0, 5),
        At(24, 8, 0, 6)},
       FrameReg(20, 10, 0x00),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side hooked, single;
    for (Side* side : {&hooked, &single}) {
      if (c.containing) {
        // A picture drawn over the whole of the larger buffer first.
        const std::vector<gs::Vertex> whole = {At(0, 0), At(640, 448)};
        // The context still holds FRAME page 0 here, so this draw creates the larger target. The
        // case's own frame is set only afterwards; set earlier, it would move this draw as well
        // and there would be nothing to be contained in.
        SetActiveBridge(&side->bridge);
        ResetRouting();
        RouteDraw(gs::Gs::DrawCall{kSprite, &side->context, 0, whole.data(), 2, 0, false, 1}, 0);
        SetActiveBridge(nullptr);
        // The preparing draw is wiped from the record, so that index 0 below is the first
        // primitive of the run.
        side->renderer->drawnPrimitives.clear();
        side->renderer->calls.clear();
      }
      side->context.frame = c.frame;
    }
    BothWays(hooked, single, c.prim, c.vertices, c.perPrimitive);
    const auto& got = hooked.renderer->drawnPrimitives;
    const auto& want = single.renderer->drawnPrimitives;
    EXPECT_EQ(hooked.renderer->Count("DrawRun"), c.runs);
    EXPECT_EQ(single.renderer->Count("DrawRun"), 0u);
    ASSERT_EQ(got.size(), want.size());
    // Two empty lists would agree with each other, so a case that draws nothing must fail here.
    ASSERT_FALSE(got.empty());
    for (size_t p = 0; p < got.size(); ++p) {
      // The byte comparison covers the whole state, including fields this test does not name, so a
      // field set on one path alone is noticed.
      EXPECT_EQ(std::memcmp(&got[p].state, &want[p].state, sizeof got[p].state), 0)
          << "state of primitive " << p;
      ASSERT_EQ(got[p].vertices.size(), want[p].vertices.size());
      for (size_t v = 0; v < got[p].vertices.size(); ++v) {
        EXPECT_TRUE(SameVertex(got[p].vertices[v], want[p].vertices[v]))
            << "primitive " << p << " vertex " << v << ": " << Describe(got[p].vertices[v])
            << " against " << Describe(want[p].vertices[v]);
      }
    }
    if (c.containing) {
      EXPECT_EQ(got[0].state.fbp, 0u);
      // Page 20 at ten pages a row is two page rows of 32 lines, hence 64. The second sprite's
      // first corner has y = 8 and must be drawn at 72 in the larger target.
      EXPECT_EQ(got[1].vertices[0].y, 64.0f + 8.0f);
    }
  }
}

// Normally the first primitive of a run is routed as a Draw and the rest follow in one DrawRun.
// When the state matches what was routed last, the second run can skip that Draw. The test pins
// down both this shortcut and the condition that forbids it.
TEST_F(DrawHooksTest, ARepeatOfTheLastRoutedStateSkipsRoutingUnlessSomethingMovedOn) {
  const std::vector<gs::Vertex> first = {At(0, 0, 0, 1), At(8, 8, 0, 2), At(8, 0, 0, 3),
                                         At(16, 8, 0, 4)};
  // Within the rows the first run was routed for.
  const std::vector<gs::Vertex> second = {At(20, 0, 0, 5), At(28, 8, 0, 6), At(28, 0, 0, 7),
                                          At(36, 8, 0, 8), At(36, 0, 0, 9), At(44, 6, 0, 10)};
  struct Case {
    const char* what;
    bool epochMoves;  // a write-back or CPU write between the runs
    std::vector<std::string> calls;
  };
  // The numbers after DrawRun are the records per primitive and the primitives. The second run
  // holds three sprites: "6 3" means all of them went into the run, while "Draw" and then "6 2"
  // means the first was routed anew.
  const std::vector<Case> cases = {
      {"the same state again", false, {"Draw", "DrawRun 6 1", "DrawRun 6 3"}},
      {"the sync generation moved on", true, {"Draw", "DrawRun 6 1", "Draw", "DrawRun 6 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side hooked, single;
    ResetRouting();
    SetActiveBridge(&hooked.bridge);
    DrawRunHook(hooked.Run(kSprite, first, 2));
    // The registers and the stamp stay the same, so this generation counter is the only thing
    // telling the hook that its last routing is out of date.
    if (c.epochMoves) GpuSyncEpoch.fetch_add(1);
    DrawRunHook(hooked.Run(kSprite, second, 2));
    ResetRouting();
    SetActiveBridge(&single.bridge);
    for (const std::vector<gs::Vertex>* run : {&first, &second}) {
      // The single side sees the generation move at the same point between the runs, so both sides
      // work under equal conditions.
      if (run == &second && c.epochMoves) GpuSyncEpoch.fetch_add(1);
      for (size_t i = 0; i + 1 < run->size(); i += 2) {
        RouteDraw(gs::Gs::DrawCall{kSprite, &single.context, 0, run->data() + i, 2, 0, false, 77},
                  0);
      }
    }
    SetActiveBridge(nullptr);
    std::vector<std::string> calls;
    // Keeps the drawing calls only. DrawRun is tested first because the prefix "Draw" would match
    // it too and lose its arguments; target loads and the like are left out.
    for (const testing::RendererCall& call : hooked.renderer->calls) {
      if (call.name == "DrawRun") {
        calls.push_back("DrawRun " + std::to_string(call.args[0]) + " " +
                        std::to_string(call.args[1]));
      } else if (call.name.rfind("Draw", 0) == 0) {
        calls.push_back(call.name);
      }
    }
    EXPECT_EQ(calls, c.calls);
    const auto& got = hooked.renderer->drawnPrimitives;
    const auto& want = single.renderer->drawnPrimitives;
    // Two sprites from the first run and three from the second. The count is the same in both
    // cases, so the shortcut changes the calls but not the picture.
    ASSERT_EQ(got.size(), 5u);
    ASSERT_EQ(want.size(), 5u);
    for (size_t p = 0; p < got.size(); ++p) {
      EXPECT_EQ(std::memcmp(&got[p].state, &want[p].state, sizeof got[p].state), 0) << p;
      // A sprite becomes two triangles, hence six records.
      for (size_t v = 0; v < 6; ++v) {
        EXPECT_TRUE(SameVertex(got[p].vertices[v], want[p].vertices[v])) << p << " " << v;
      }
    }
  }
}

// Counts the calls for runs that cannot take the usual shape of one Draw and one DrawRun. Some
// vanish before a target is touched, others are split into single draws or shrink to one
// primitive.
TEST_F(DrawHooksTest, RunsThatAreDroppedOrTakeRoutingsOwnRoad) {
  struct Case {
    const char* what;
    uint64_t prim;
    uint32_t perPrimitive;
    std::vector<gs::Vertex> vertices;
    uint64_t frame;
    uint64_t test;
    size_t draws;  // Draw and DrawRepeat calls
    size_t runs;   // DrawRun calls
  };
  // TEST 0x10000 switches the depth test on with method 0, which never passes. In the 16-bit cases
  // the same three sprites cost three draws when textured, but one draw and one run of two when
  // flat. In the case of corners that are not finite, two of three triangles fall away, and the
  // one left needs no run.
  const std::vector<Case> cases = {
      {"depth test NEVER",
       kSprite,
       2,
       {At(0, 0), At(8, 8), At(8, 8), At(16, 16)},
       FrameReg(0, 10, 0x00),
       0x10000,
       0,
       0},
      {"16-bit frame, textured sprites: one by one",
       kSprite | kTextured,
       2,
       {At(0, 0), At(8, 8), At(8, 0), At(16, 8), At(16, 0), At(24, 8)},
       FrameReg(0, 10, 0x02),
       0,
       3,
       0},
      {"16-bit frame, flat sprites: one run",
       kSprite,
       2,
       {At(0, 0), At(8, 8), At(8, 0), At(16, 8), At(16, 0), At(24, 8)},
       FrameReg(0, 10, 0x02),
       0,
       1,
       1},
      {"every primitive outside the scissor",
       kTriangle,
       3,
       {At(700, 0), At(710, 0), At(700, 10), At(0, 500), At(10, 500), At(0, 510)},
       FrameReg(0, 10, 0x00),
       0,
       0,
       0},
      {"a primitive without finite corners is dropped as routing drops it",
       kTriangle,
       3,
       {At(NAN, 0), At(10, 0), At(0, 10), At(1, 1), At(9, 1), At(1, 9), At(2, 2), At(8, 2),
        At(INFINITY, 8)},
       FrameReg(0, 10, 0x00),
       0,
       1,
       0},
      {"one primitive kept: routing alone",
       kTriangle,
       3,
       {At(700, 0), At(710, 0), At(700, 10), At(1, 1), At(9, 1), At(1, 9)},
       FrameReg(0, 10, 0x00),
       0,
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side side;
    side.context.frame = c.frame;
    side.context.test = c.test;
    ResetRouting();
    SetActiveBridge(&side.bridge);
    DrawRunHook(side.Run(c.prim, c.vertices, c.perPrimitive));
    SetActiveBridge(nullptr);
    // Draw and DrawRepeat are added up, because it does not matter here whether a single draw was
    // answered by the memo.
    EXPECT_EQ(side.renderer->Count("Draw") + side.renderer->Count("DrawRepeat"), c.draws);
    EXPECT_EQ(side.renderer->Count("DrawRun"), c.runs);
    if (c.draws == 0 && c.runs == 0) {
      // Nothing routed: no target was looked up or loaded either.
      EXPECT_TRUE(side.renderer->calls.empty()) << side.renderer->calls.front();
      EXPECT_TRUE(side.bridge.targets.empty());
    }
  }
}

// Two sprites are needed: the first goes out as an ordinary Draw, and only the second reaches the
// run whose records are checked.
TEST_F(DrawHooksTest, SpriteCornersTakeTheirOwnCoordinatesAndTheSecondVertexsRest) {
  Side side;
  SetActiveBridge(&side.bridge);
  const std::vector<gs::Vertex> vertices = {At(0, 0, 1, 10, 1.0f), At(4, 4, 2, 20, 1.0f),
                                            At(10, 12, 3, 30, 2.0f), At(20, 28, 4, 40, 4.0f)};
  DrawRunHook(side.Run(kSprite | kTextured, vertices, 2));
  SetActiveBridge(nullptr);
  // One run holding one sprite of six records. The hook must have expanded the corners itself,
  // since the run was given two vertices per sprite.
  ASSERT_EQ(side.renderer->runVertices.size(), 1u);
  const std::vector<ps2gpu::GsVertex>& v = side.renderer->runVertices[0];
  ASSERT_EQ(v.size(), 6u);
  const float s0 = 10 / 64.0f, t0 = 12 / 64.0f, s1 = 20 / 64.0f, t1 = 28 / 64.0f;
  // (A, C, D) and (C, B, D); q of the first vertex only at A.
  const float want[6][5] = {{10, 12, s0, t0, 2}, {20, 12, s1, t0, 4}, {10, 28, s0, t1, 4},
                            {20, 12, s1, t0, 4}, {20, 28, s1, t1, 4}, {10, 28, s0, t1, 4}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i].x, want[i][0]);
    EXPECT_EQ(v[i].y, want[i][1]);
    EXPECT_EQ(v[i].s, want[i][2]);
    EXPECT_EQ(v[i].t, want[i][3]);
    EXPECT_EQ(v[i].q, want[i][4]);
    // Depth, colour and fog come from the sprite's second vertex at every corner: z 4, red 40,
    // green 41 and fog 42. The first vertex's 3, 30, 31 and 32 must appear nowhere.
    EXPECT_EQ(v[i].z, 4u);
    EXPECT_EQ(v[i].r, 40);
    EXPECT_EQ(v[i].g, 41);
    EXPECT_EQ(v[i].fog, 42);
  }
}

// A display that notes the pacing calls.
class PacingDisplay final : public testing::FakeDisplay {
 public:
  std::vector<std::string> calls;
  std::vector<uint64_t> values;  // the call's tag, due time or slot
  // Notes the image handle as its value, so a test can tell which image was shown as well as its
  // size.
  bool PresentImage(ps2gpu::GpuImageHandle image, ps2gpu::GpuImageLayout, uint32_t width,
                    uint32_t height) override {
    calls.push_back("present " + std::to_string(width) + "x" + std::to_string(height));
    values.push_back(image);
    return true;
  }
  bool QueuePacedPicture(ps2gpu::GpuImageHandle, ps2gpu::GpuImageLayout, uint32_t width,
                         uint32_t height, uint64_t due) override {
    calls.push_back("queue " + std::to_string(width) + "x" + std::to_string(height));
    values.push_back(due);
    return true;
  }
  // The slot goes into the text and the due time into the values, so tests can compare the call
  // exactly and examine the time separately.
  void SetPacedPictureDue(uint32_t slot, uint64_t due) override {
    calls.push_back("due for slot " + std::to_string(slot));
    values.push_back(due);
  }
  void SetFrameTag(uint64_t tag) override {
    calls.push_back("tag");
    values.push_back(tag);
  }
  // Hands out slot 1 every time, which the in-between test expects to find again in queuedSlot.
  // The 0 pushed as a value only keeps the lists in step.
  int QueuePacedPictureUntimed(ps2gpu::GpuImageHandle, ps2gpu::GpuImageLayout, uint32_t width,
                               uint32_t height) override {
    calls.push_back("untimed " + std::to_string(width) + "x" + std::to_string(height));
    values.push_back(0);
    return 1;
  }
  bool ShowPicture(const uint8_t*, uint32_t width, uint32_t height) override {
    calls.push_back("picture " + std::to_string(width) + "x" + std::to_string(height));
    values.push_back(0);
    return true;
  }
};

// The clock hook takes a plain function, which cannot carry state, so the time lives in a global.
// It moves only when a test changes it.
uint64_t FakeNow = 0;
uint64_t FakeClock() { return FakeNow; }

// The side and the display are members, not locals of the test, because the process-wide pointers
// set in SetUp refer to them until TearDown has run.
class PacingTest : public DrawHooksTest {
 protected:
  void SetUp() override {
    DrawHooksTest::SetUp();
    SetDisplayForTests(&display);
    // The clock is replaced before the frame times are forgotten, so no time from the real clock
    // stays behind to be compared with the fake one.
    GsFrameClock = &FakeClock;
    ResetGsFrameTimes();
    FakeNow = 5'000'000'000;
    SetGuestClockVirtual(false);
    // Circuit 1 shows a 640 x 448 PSMCT32 buffer at 0, which the GPU holds at 2x.
    side.gs.pmode = 1;
    // A buffer width of 10 units of 64 pixels is 640. The base page and the format are left at 0,
    // which matches the target made below.
    side.gs.dispfb1 = uint64_t{10} << 9;
    // DISPLAY holds width and height less one, hence 639 and 447.
    side.gs.display1 = uint64_t{639} << 32 | uint64_t{447} << 44;
    // The target is 512 rows high but the picture only 448. At scale 2 the read-back is 1280 x
    // 1024 while the part shown is 1280 x 896, the size expected in the tests below.
    side.MakeTarget(0, 10, 0x00, 640, 512);
    side.renderer->scale = 2;
    side.renderer->readWidth = 1280;
    side.renderer->readHeight = 1024;
    side.renderer->displayImage = 0xABC0;
    SetActiveBridge(&side.bridge);
  }
  void TearDown() override {
    // Display and clock are unhooked before the members they serve go away, and frame_pacing is
    // left on for later tests, since several cases turn it off.
    SetDisplayForTests(nullptr);
    GsFrameClock = nullptr;
    ResetGsFrameTimes();
    Settings::SetForRun("frame_pacing", "on");
    DrawHooksTest::TearDown();
  }
  // Puts pacing in the state where a finished picture of this frame waits to be shown.
  void Pending(uint64_t frame) {
    ThePacing().picturePending = true;
    ThePacing().pendingFrame = frame;
  }
  Side side;
  PacingDisplay display;
};

// The same pending picture takes three roads, depending on the clock and the setting. Virtual time
// presents without a tag, pacing off presents with the frame's blank time as tag, and pacing on
// queues it with a due time.
TEST_F(PacingTest, AtOnceOrWithADueTime) {
  NoteFramePosted(7);
  const uint64_t blank = FrameBlankTime(7);
  ASSERT_EQ(blank, FakeNow);
  // Moves the clock one millisecond past the blank, so a tag taken from the current time would
  // differ from the expected 5,000,000,000.
  FakeNow += 1'000'000;

  struct Case {
    const char* what;
    bool virtualTime;
    const char* pacing;
    std::vector<std::string> calls;
  };
  // The order matters: lastDueNs is not reset between cases and must still be 0 in the first two,
  // so the case that sets it comes last.
  const std::vector<Case> cases = {
      {"virtual time", true, "on", {"present 1280x896"}},
      {"frame pacing off", false, "off", {"tag", "present 1280x896"}},
      {"frame pacing on", false, "on", {"queue 1280x896"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    display.calls.clear();
    display.values.clear();
    SetGuestClockVirtual(c.virtualTime);
    Settings::SetForRun("frame_pacing", c.pacing);
    Pending(7);
    PaceGpuFrame();
    SetGuestClockVirtual(false);
    EXPECT_EQ(display.calls, c.calls);
    EXPECT_FALSE(ThePacing().picturePending);
    if (c.calls.size() == 2) {
      EXPECT_EQ(display.values[0], blank);  // the frame's tag
      EXPECT_EQ(display.values[1], 0xABC0u);
    }
    if (c.calls[0] == "queue 1280x896") {
      // The due time must lie after the blank the frame was posted at, and pacing must remember it
      // as the base for the next picture.
      EXPECT_GT(display.values[0], blank);
      EXPECT_EQ(ThePacing().lastDueNs, display.values[0]);
    } else {
      EXPECT_EQ(ThePacing().lastDueNs, 0u);
    }
  }
  // Nothing pending: nothing shown.
  display.calls.clear();
  // The last case has used up the pending picture, so another call must leave the display alone.
  PaceGpuFrame();
  EXPECT_TRUE(display.calls.empty());
}

// A picture already queued without a time lies in a slot. Pacing then only supplies the time, and
// presenting or queueing it as well would show it twice.
TEST_F(PacingTest, AQueuedPictureGetsItsDueTimeAndIsNotShownAgain) {
  NoteFramePosted(9);
  ThePacing().queuedSlot = 2;
  Pending(9);
  PaceGpuFrame();
  ASSERT_EQ(display.calls, (std::vector<std::string>{"due for slot 2"}));
  EXPECT_NE(display.values[0], 0u);
  // -1 stands for no queued slot. Were 2 to remain, the next picture would be taken for one
  // already queued.
  EXPECT_EQ(ThePacing().queuedSlot, -1);
  EXPECT_EQ(ThePacing().lastDueNs, display.values[0]);
}

TEST_F(PacingTest, WithoutAnImageTheGsModelsPictureIsShown) {
  struct Case {
    const char* what;
    uint64_t image;
    bool reloadPending;
    uint32_t reloadRowFirst;
    std::vector<std::string> calls;
  };
  // The picture covers rows 0 to 447. A reload starting at row 448 does not touch it, so the GPU
  // image may be shown; one starting at row 100 does, and the GS model's own picture is taken at
  // its plain 640 x 448 size.
  const std::vector<Case> cases = {
      {"the target's image", 0xABC0, false, 0, {"present 1280x896"}},
      {"rows below the picture wait for a reload", 0xABC0, true, 448, {"present 1280x896"}},
      {"the picture's rows wait for a reload", 0xABC0, true, 100, {"picture 640x448"}},
      {"no image", 0, false, 0, {"picture 640x448"}},
  };
  // SetUp made one target, so the first entry is the buffer on display. The reference lets the
  // loop change its reload marks in place.
  GpuTarget& target = side.bridge.targets.begin()->second;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    display.calls.clear();
    side.renderer->displayImage = c.image;
    target.needsReload = c.reloadPending ? 1 : 0;
    target.reloadRowFirst = c.reloadRowFirst;
    PresentBetween(display, 0);
    EXPECT_EQ(display.calls, c.calls);
  }
}

// The displayed buffer starts at 0. A draw into it leaves the picture pending, while a draw into
// 0x46 shows that the program has moved on, so the picture is finished and goes out. Pacing is off
// to make that visible as an immediate present.
TEST_F(PacingTest, ADrawIntoAnotherBufferCompletesThePendingPicture) {
  Settings::SetForRun("frame_pacing", "off");
  Pending(3);
  PaceIfDrawingElsewhere(side.gs, 0);
  EXPECT_TRUE(ThePacing().picturePending);
  EXPECT_TRUE(display.calls.empty());
  PaceIfDrawingElsewhere(side.gs, 0x46);
  EXPECT_FALSE(ThePacing().picturePending);
  EXPECT_EQ(display.calls, (std::vector<std::string>{"tag", "present 1280x896"}));
}

// A frame's GIF input as the GS model records it: one flat sprite on path 2.
GsRecording RecordedSprite(uint32_t x) {
  gs::Gs model;
  GsRecording recording;
  model.recording = &recording;
  // The GIF tag asks for two loops, marks the end of the packet, supplies PRIM 6 itself and names
  // two registers per loop. That makes four quadwords after the tag's own, five in all, or the 20
  // words passed below.
  const uint64_t tag =
      2 | uint64_t{1} << 15 | uint64_t{1} << 46 | uint64_t{6} << 47 | uint64_t{2} << 60;
  // Register numbers are read from the lowest nibble up: 1 first, then 5, which gives a colour
  // before each position.
  const uint64_t regs = 0x51;  // RGBAQ, XYZ2
  // The tag is split into 32-bit halves, followed by colour and position twice. Positions have
  // four fraction bits: for x = 10 the left edge is 160 and the right edge 42 * 16 = 672.
  const uint32_t words[] = {static_cast<uint32_t>(tag),
                            static_cast<uint32_t>(tag >> 32),
                            static_cast<uint32_t>(regs),
                            0,
                            200,
                            40,
                            90,
                            0x80,
                            x * 16,
                            0,
                            0,
                            0,
                            200,
                            40,
                            90,
                            0x80,
                            (x + 32) * 16,
                            32 * 16,
                            0,
                            0};
  model.GifRun(2, words, 20, 0xFFFFFFFF);
  return recording;
}

// The step queues the frame's own picture without a time, then shows the in-between picture ahead
// of it. It needs two recordings, real time and a free slot; where one is lacking it must do
// nothing except swap the recordings.
TEST_F(PacingTest, AnInBetweenPictureHalfAFrameAfterTheLastPacedOne) {
  struct Case {
    const char* what;
    bool virtualTime;
    int32_t queuedSlot;
    bool previousFrame;
    uint64_t lastDue;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"made", false, -1, true, 9'000'000'000, {"untimed 1280x896", "queue 1280x896"}},
      {"no paced picture yet: at once",
       false,
       -1,
       true,
       0,
       {"untimed 1280x896", "present 1280x896"}},
      {"virtual time", true, -1, true, 9'000'000'000, {}},
      {"a picture still waits for its due time", false, 2, true, 9'000'000'000, {}},
      {"no frame before", false, -1, false, 9'000'000'000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    display.calls.clear();
    display.values.clear();
    InBetweenRecordings between;
    between.frames[0] = RecordedSprite(10);
    if (c.previousFrame) between.frames[1] = RecordedSprite(4);
    ASSERT_FALSE(between.frames[0].records.empty());
    // The model records into entry 0, as it would during a frame, so the step has to move it on to
    // entry 1.
    side.gs.recording = &between.frames[0];
    ThePacing().queuedSlot = c.queuedSlot;
    ThePacing().lastDueNs = c.lastDue;
    SetGuestClockVirtual(c.virtualTime);
    EXPECT_EQ(InBetweenStep(side.bridge, between), !c.calls.empty());
    SetGuestClockVirtual(false);
    EXPECT_EQ(display.calls, c.calls);
    if (!c.calls.empty()) {
      // The frame's own picture waits in slot 1 for pacing to give it its due time.
      EXPECT_EQ(ThePacing().queuedSlot, 1);
      // Half of a frame's 16,683,000 ns is 8,341,500, so a last due time of 9,000,000,000 gives
      // 9,008,341,500. With no last due time there is nothing to add to, and the value is the
      // handle of the image presented at once.
      EXPECT_EQ(display.values[1], c.lastDue == 0 ? 0xABC0u : c.lastDue + 16683000 / 2);
    } else {
      // A step that makes nothing must leave the slot as it was, including the 2 of a picture
      // still waiting.
      EXPECT_EQ(ThePacing().queuedSlot, c.queuedSlot);
    }
    // Whatever happened, the next frame records into the other recording, emptied.
    EXPECT_EQ(between.current, 1);
    EXPECT_EQ(side.gs.recording, &between.frames[1]);
    EXPECT_TRUE(between.frames[1].records.empty());
    // The recordings die with this round of the loop while the GS model lives on, so its pointer
    // is cleared first.
    side.gs.recording = nullptr;
  }
}

}  // namespace
}  // namespace ps2host
