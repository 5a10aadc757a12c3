// Primitives of the GS model routed to GPU targets on a recording renderer: the records made, the
// drops, the memo's repeats, the targets chosen, the marks left, and native meshes whose guest
// words lie about their sizes.
#include "gpu_bridge/draw_routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

constexpr uint64_t kSprite = 6, kTriangle = 3, kLine = 1, kPoint = 0;

// Packs a FRAME register: base in pages, width in units of 64 pixels, format, and the mask of bits
// not to be written. Frame(70, 10, 0) starts 70 pages in and is 640 pixels wide.
uint64_t Frame(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0) {
  return fbp | uint64_t{fbw} << 16 | uint64_t{psm} << 24 | uint64_t{fbmsk} << 32;
}
// The upper left corner stays at 0, and the lower right one is inclusive: Scissor(639, 447) admits
// 640 x 448 pixels.
uint64_t Scissor(uint32_t x1, uint32_t y1) { return uint64_t{x1} << 16 | uint64_t{y1} << 48; }

// q holds the bits of a float, so 1.0 is copied in bytewise; assigning 1 would store a tiny number
// instead. With q at 1 a perspective divide changes nothing.
gs::Vertex At(float x, float y, uint32_t z = 0, uint8_t red = 0) {
  gs::Vertex v;
  v.x = x;
  v.y = y;
  v.z = z;
  v.r = red;
  const float one = 1.0f;
  std::memcpy(&v.q, &one, 4);
  return v;
}

// The setup is done in the constructor, so a fixture derived from this one finds the bridge active
// and the registers filled when its own constructor runs.
class DrawRoutingTest : public ::testing::Test, public BridgeFixture {
 protected:
  DrawRoutingTest() {
    SetActiveBridge(&bridge);
    ResetRouting();
    context.frame = Frame(0, 10, 0x00);
    context.scissor = Scissor(639, 447);
    context.zbuf = uint64_t{1} << 32;  // depth masked
  }
  ~DrawRoutingTest() override {
    // Runs before the base class that owns the bridge is destroyed, so the active pointer never
    // outlives what it refers to.
    SetActiveBridge(nullptr);
    ResetRouting();
  }

  // Without a version of its own every call gets a new one, as the GS model's counter moves on
  // every register write.
  void Route(uint64_t prim, std::vector<gs::Vertex> vertices, uint64_t stamp = 0) {
    if (stamp == 0) stamp = ++nextStamp;
    gs::Gs::DrawCall call{};
    call.prim = prim;
    call.context = &context;
    call.vertices = vertices.data();
    call.vertexCount = static_cast<uint32_t>(vertices.size());
    call.stamp = stamp;
    RouteDraw(call, 0);
  }
  // Matches by prefix, so DrawRepeat and the mesh calls count as draws too, while loads and
  // read-backs do not.
  std::vector<std::string> DrawNames() const {
    std::vector<std::string> names;
    for (const auto& call : renderer->calls) {
      if (call.name.rfind("Draw", 0) == 0) names.push_back(call.name);
    }
    return names;
  }

  gs::ContextRegisters context;
  // Starts well above the small stamps tests pass by hand, so an automatic stamp does not collide
  // with one of those.
  uint64_t nextStamp = 1000;
};

// Whatever the primitive, the renderer receives a triangle list. Its order is checked as well as
// its shape, because records are matched by index.
TEST_F(DrawRoutingTest, PrimitivesBecomeTrianglesInTheirOrder) {
  struct Case {
    const char* what;
    uint64_t prim;
    std::vector<gs::Vertex> vertices;
    std::vector<std::pair<float, float>> corners;
    std::vector<uint8_t> reds;  // colour of each record
  };
  // Lines become quads one pixel wide. From (10, 5) to (4, 7) x changes more, so the quad spreads
  // half a pixel up and down and reaches half a pixel past both ends: x from 10.5 to 3.5, y from
  // 4.5 to 5.5 at the start. A point becomes a unit square around its position. Sprites take the
  // second vertex's colour throughout, while line and triangle corners keep their own.
  const std::vector<Case> cases = {
      {"sprite",
       kSprite,
       {At(1, 2, 0, 10), At(5, 8, 0, 20)},
       {{1, 2}, {5, 2}, {1, 8}, {5, 2}, {5, 8}, {1, 8}},
       {20, 20, 20, 20, 20, 20}},
      {"X-major line drawn leftwards",
       kLine,
       {At(10, 5, 0, 10), At(4, 7, 0, 20)},
       {{10.5f, 4.5f}, {3.5f, 6.5f}, {10.5f, 5.5f}, {3.5f, 6.5f}, {3.5f, 7.5f}, {10.5f, 5.5f}},
       {10, 20, 10, 20, 20, 10}},
      {"Y-major line",
       kLine,
       {At(2, 2, 0, 10), At(3, 9, 0, 20)},
       {{1.5f, 1.5f}, {2.5f, 9.5f}, {2.5f, 1.5f}, {2.5f, 9.5f}, {3.5f, 9.5f}, {2.5f, 1.5f}},
       {10, 20, 10, 20, 20, 10}},
      {"point",
       kPoint,
       {At(3, 4, 0, 30)},
       {{2.5f, 3.5f}, {3.5f, 3.5f}, {2.5f, 4.5f}, {3.5f, 3.5f}, {3.5f, 4.5f}, {2.5f, 4.5f}},
       {30, 30, 30, 30, 30, 30}},
      {"triangle",
       kTriangle,
       {At(0, 0, 0, 1), At(9, 0, 0, 2), At(0, 9, 0, 3)},
       {{0, 0}, {9, 0}, {0, 9}},
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renderer->drawnVertices.clear();
    // The registers are the same for all cases, so without this reset a case could repeat the
    // state of the one before instead of being routed by itself.
    ResetRouting();
    Route(c.prim, c.vertices);
    ASSERT_EQ(renderer->drawnVertices.size(), 1u);
    const auto& drawn = renderer->drawnVertices[0];
    ASSERT_EQ(drawn.size(), c.corners.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].x, c.corners[i].first) << i;
      EXPECT_EQ(drawn[i].y, c.corners[i].second) << i;
      EXPECT_EQ(drawn[i].r, c.reds[i]) << i;
    }
  }
}

// The six records are the corners A, C, D, C, B, D. C has the second vertex's x and the first
// one's y, D the reverse. Record 1 therefore has s = 1 from the second vertex and record 2 has s =
// 0 from the first, yet both use the second vertex's q.
TEST_F(DrawRoutingTest, SpriteCornersTakeTheFirstQOnlyAtTheFirstCorner) {
  gs::Vertex a = At(0, 0), b = At(4, 4);
  const float q0 = 2.0f, q1 = 4.0f, s1 = 1.0f;
  std::memcpy(&a.q, &q0, 4);
  std::memcpy(&b.q, &q1, 4);
  std::memcpy(&b.s, &s1, 4);
  Route(kSprite | 1 << 4, {a, b});
  ASSERT_EQ(renderer->drawnVertices.size(), 1u);
  const auto& drawn = renderer->drawnVertices[0];
  EXPECT_EQ(drawn[0].q, 2.0f);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(drawn[i].q, 4.0f) << i;
  EXPECT_EQ(drawn[1].s, 1.0f);
  EXPECT_EQ(drawn[2].s, 0.0f);
}

// Covers three grounds for a drop: a type or vertex count that makes no primitive, a depth test
// that cannot pass, and geometry that gives no usable rectangle.
TEST_F(DrawRoutingTest, UnusableDrawsAreDropped) {
  struct Case {
    const char* what;
    uint64_t prim;
    size_t vertices;
    uint64_t test;
  };
  // Type 7 is not a drawable GS primitive. The last case has enough vertices and fails on TEST
  // alone, where bit 16 enables the depth test and method 0 rejects every pixel.
  const Case cases[] = {
      {"type 7", 7, 3, 0},
      {"one-vertex sprite", kSprite, 1, 0},
      {"one-vertex line", kLine, 1, 0},
      {"two-vertex triangle", kTriangle, 2, 0},
      {"depth test that never passes", kTriangle, 3, 1 << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context.test = c.test;
    std::vector<gs::Vertex> v = {At(0, 0), At(10, 0), At(0, 10)};
    // Shortens the list to the first vertices, down to one too few for the type.
    v.resize(c.vertices);
    Route(c.prim, v);
    EXPECT_TRUE(DrawNames().empty());
  }
  // With the depth test off again, the drops that follow can only come from the coordinates.
  context.test = 0;
  // Wholly outside the scissor; coordinates no rectangle can hold.
  Route(kSprite, {At(700, 0), At(720, 10)});
  Route(kSprite, {At(NAN, 0), At(20, 10)});
  Route(kTriangle, {At(0, 0), At(INFINITY, 0), At(0, 10)});
  EXPECT_TRUE(DrawNames().empty());
}

// Format 0x13 is an indexed texture format, which cannot be drawn into. The drop is reported, but
// a program doing this in every frame must not flood the log, so ten attempts leave eight lines.
TEST_F(DrawRoutingTest, AFrameFormatTheGpuCannotHoldIsReportedEightTimes) {
  context.frame = Frame(0, 10, 0x13);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) Route(kSprite, {At(0, 0), At(4, 4)});
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "[gpu] a draw into FRAME 0/10 psm 13 (no frame's format): not drawn\n";
  size_t lines = 0;
  // Searching resumes one character after each hit, so every occurrence is counted once.
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 8u);
  EXPECT_TRUE(DrawNames().empty());
}

// Inside the dump window each change of frame buffer logs a pass and dumps the one it ends;
// outside it nothing is logged.
TEST_F(DrawRoutingTest, PassesAreLoggedAndDumpedInsideTheDumpWindow) {
  bridge.dumpFolder = ::testing::TempDir();
  ::testing::internal::CaptureStderr();
  Route(kSprite, {At(0, 0), At(8, 8)});  // no dump window yet
  // First and last both 0 make a window of one frame, the one these draws fall in. The sprite
  // routed before this line must leave no trace in the log or the pass count.
  bridge.dumpFirst = bridge.dumpLast = 0;
  Route(kSprite, {At(0, 0), At(8, 8)});
  Route(kSprite, {At(8, 0), At(16, 8)});  // same frame buffer: the same pass
  // Another base, width and format begin pass 2. That also ends pass 1, which is the moment its
  // target can be dumped in its final state.
  context.frame = Frame(0x40, 4, 0x02);
  Route(kSprite, {At(0, 0), At(8, 8)});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[gpu-pass] 001: frame 0/10/00 fbmsk 00000000; prim 6"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[gpu-pass] 002: frame 40/4/02 fbmsk 00000000; prim 6"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("[gpu-pass] 003"), std::string::npos) << err;
  EXPECT_EQ(bridge.passNumber, 2u);
  EXPECT_EQ(bridge.passFbp, 0x40u);
  // The second pass is still open, so nothing has been read back for it.
  EXPECT_EQ(renderer->Count("ReadTarget"), 1u);  // the first pass's dump
}

// The memo first compares the stamp and then the registers. Call 2 repeats by its stamp, and call
// 3 repeats because its new stamp hides unchanged registers. Call 4 is drawn in full because the
// renderer was used in between, and call 5 because ALPHA changed.
TEST_F(DrawRoutingTest, TheMemoRepeatsUntilAnotherRendererCallComesBetween) {
  Route(kSprite, {At(0, 0), At(8, 8)}, 5);
  Route(kSprite, {At(8, 0), At(16, 8)}, 5);
  // Same registers under a new version: the snapshot still matches.
  Route(kSprite, {At(16, 0), At(24, 8)}, 6);
  // A repeat relies on the renderer still holding the state of the last draw. Code that calls the
  // renderer outside routing has to move this counter, or the next repeat would draw with somebody
  // else's state.
  ++TheRoutingState().rendererCalls;  // as an effect's ApplyEffect does
  Route(kSprite, {At(24, 0), At(32, 8)}, 6);
  context.alpha = 0x44;
  Route(kSprite, {At(32, 0), At(40, 8)}, 7);
  EXPECT_EQ(DrawNames(),
            (std::vector<std::string>{"Draw", "DrawRepeat", "DrawRepeat", "Draw", "Draw"}));
  // ALPHA 0x44 has 1 in bits 2 and 3, the B selector. Repeats are recorded as states too, so the
  // fifth draw is at index 4.
  EXPECT_EQ(renderer->drawnStates[4].alphaB, 1u);
}

TEST_F(DrawRoutingTest, FramesMaskedWhollyMarkNothing) {
  struct Case {
    const char* what;
    uint32_t psm;
    uint32_t fbmsk;
    bool marked;
  };
  // The mask is given in 32-bit colour positions. A 16-bit frame keeps the top five bits of red,
  // green and blue and the top bit of alpha, which is 0x80F8F8F8; masking these leaves nothing to
  // write. 0x80F8F8F0 frees bit 3, the lowest red bit kept, and that is enough to mark the target.
  const Case cases[] = {
      {"PSMCT32 unmasked", 0x00, 0, true},
      {"PSMCT32 FBMSK all", 0x00, 0xFFFFFFFF, false},
      {"PSMCT24 low 24 bits masked", 0x01, 0x00FFFFFF, false},
      {"PSMCT16 every bit it holds masked", 0x02, 0x80F8F8F8, false},
      {"PSMCT16 one bit left", 0x02, 0x80F8F8F0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridge.targets.clear();
    // This points at an entry of the map just cleared, so it has to go along with the targets.
    bridge.lastReloadTarget = nullptr;
    bridge.blockStates.fill(InStep);
    ResetRouting();
    renderer->calls.clear();
    context.frame = Frame(0, 10, c.psm, c.fbmsk);
    Route(kSprite, {At(0, 0), At(64, 32)});
    // The draw is still sent under a full mask. Only the mark saying that guest memory must be
    // brought up to date is left out.
    EXPECT_EQ(DrawNames().size(), 1u);
    const GpuTarget& t = bridge.targets.at(GpuTargetKey{0, c.psm, 10, 0});
    EXPECT_EQ(t.writeBackPending != 0, c.marked);
  }
}

// The smaller frame shares memory with the first target. Drawing it there with an offset keeps a
// single GPU copy of those pages; a second target would leave two copies to be kept in step.
TEST_F(DrawRoutingTest, AFrameInsideALargerTargetDrawsThere) {
  Route(kSprite, {At(0, 0), At(640, 448)});
  ASSERT_EQ(renderer->drawnStates.size(), 1u);
  // 70 pages down at width 10: 7 page rows, 224 rows into the first target.
  context.frame = Frame(70, 10, 0x00);
  Route(kSprite, {At(0, 0), At(16, 16)});
  ASSERT_EQ(renderer->drawnStates.size(), 2u);
  EXPECT_EQ(renderer->drawnStates[1].fbp, 0u);
  EXPECT_EQ(renderer->drawnVertices[1][0].y, 224.0f);
  // The key is made of 0 for colour or 1 for depth, then the format, the width and the base page.
  // No entry for page 70 may exist.
  EXPECT_EQ(bridge.targets.count(GpuTargetKey{0, 0x00, 10, 70}), 0u);
}

// When a draw writes depth into the very pages of its frame, the last writer decides what they
// hold. One GPU draw cannot write both to the same place, so the draw is split in two, and the
// order keeps the depth values on top.
TEST_F(DrawRoutingTest, WrittenDepthOverTheFrameIsDrawnAsColour) {
  context.test = 1 << 16 | 1 << 17;         // ZTE, always
  // The register holds only the low four bits of the depth format: 2 here stands for 0x32 and 0
  // further down for 0x30.
  context.zbuf = 0 | uint64_t{0x02} << 24;  // PSMZ16 over FBP 0
  Route(kTriangle, {At(0, 0, 0x1234), At(32, 0, 0x1234), At(0, 32, 0x1234)});
  // The colour first, into the frame without a depth test; then the depth values as colours.
  ASSERT_EQ(renderer->drawnStates.size(), 2u);
  EXPECT_EQ(renderer->drawnStates[0].psm, 0x00u);
  EXPECT_EQ(renderer->drawnStates[0].zte, 0u);
  const ps2gpu::GsDrawState& z = renderer->drawnStates[1];
  EXPECT_EQ(z.psm, 0x32u);
  EXPECT_EQ(z.fbp, 0u);
  const ps2gpu::GsVertex& v = renderer->drawnVertices[1][0];
  // Puts the four channels back into one word to compare them together. Five-bit fields sit in the
  // top of their bytes: 0x14 becomes red 0xA0, 0x11 green 0x88 and 0x04 blue 0x20, with alpha 0.
  const uint32_t colour = v.r | v.g << 8 | v.b << 16 | uint32_t{v.a} << 24;
  // 0x1234: bits 0-4 = 0x14, 5-9 = 0x11, 10-14 = 0x04, bit 15 clear.
  EXPECT_EQ(colour, 0x14u << 3 | 0x11u << 11 | 0x04u << 19);
  EXPECT_EQ(bridge.targets.count(GpuTargetKey{1, 0x32, 10, 0}), 0u);

  // Depth in its own buffer: reloaded as one and marked.
  renderer->drawnStates.clear();
  renderer->drawnVertices.clear();
  // The frame takes 10 * 14 = 140 pages, so a depth buffer at page 0x100 (256) does not overlap it
  // and ordinary depth testing applies.
  context.zbuf = 0x100 | uint64_t{0x00} << 24;
  Route(kTriangle, {At(0, 0, 5), At(32, 0, 5), At(0, 32, 5)});
  ASSERT_EQ(renderer->drawnStates.size(), 1u);
  EXPECT_EQ(renderer->drawnStates[0].zte, 1u);
  EXPECT_EQ(renderer->drawnStates[0].zbp, 0x100u);
  // The depth mask is clear here, so the GPU copy is now newer than guest memory and must be
  // marked for writing back.
  EXPECT_NE(bridge.targets.at(GpuTargetKey{1, 0x30, 10, 0x100}).writeBackPending, 0);

  // A depth test that always passes and writes nothing needs no depth buffer.
  renderer->drawnStates.clear();
  // Bit 32 masks the depth writes, and the test still passes everywhere. Looking up a target would
  // cost a load for nothing, so none may appear at 0x140.
  context.zbuf = 0x140 | uint64_t{1} << 32;
  Route(kTriangle, {At(0, 0, 5), At(32, 0, 5), At(0, 32, 5)});
  ASSERT_EQ(renderer->drawnStates.size(), 1u);
  EXPECT_EQ(renderer->drawnStates[0].zte, 0u);
  EXPECT_EQ(bridge.targets.count(GpuTargetKey{1, 0x30, 10, 0x140}), 0u);
}

// A base that is not at the start of a page row also shifts the columns, by 64 for each page. The
// shifted draw is accepted only if its right edge still fits the containing target's width.
TEST_F(DrawRoutingTest, AContainingTargetTooNarrowForTheColumnsLeavesTheDrawInItsOwn) {
  Route(kSprite, {At(0, 0), At(640, 448)});
  // 3 pages in: 192 columns across.
  context.frame = Frame(3, 10, 0x00);
  Route(kSprite, {At(0, 0), At(64, 16)});
  ASSERT_EQ(renderer->drawnStates.size(), 2u);
  EXPECT_EQ(renderer->drawnStates[1].fbp, 0u);
  // 192 + 64 = 256 stays below 640, so the sprite moves into the first target.
  EXPECT_EQ(renderer->drawnVertices[1][0].x, 192.0f);
  // 5 pages in, out to x 500: it would end past 640 columns, so it stays with no offsets.
  context.frame = Frame(5, 10, 0x00);
  Route(kSprite, {At(0, 0), At(500, 16)});
  ASSERT_EQ(renderer->drawnStates.size(), 3u);
  // 320 + 500 = 820 is past column 640, where pixels would belong to the next page row. The draw
  // keeps its own target at page 5 and unshifted coordinates.
  EXPECT_EQ(renderer->drawnStates[2].fbp, 5u);
  EXPECT_EQ(renderer->drawnVertices[2][0].x, 0.0f);
  EXPECT_EQ(renderer->drawnVertices[2][0].y, 0.0f);
}

// With instead switched off, the GPU draws beside the GS model and does not replace it. It keeps
// no targets then, but notes the blocks it covered, and loads frame and depth once in each frame
// that needs them.
TEST_F(DrawRoutingTest, ShadowModesDrawOnlyTrianglesAndSpritesAndNoteTheirBlocks) {
  bridge.instead = false;
  Route(kPoint, {At(3, 4)});
  Route(kLine, {At(0, 0), At(9, 9)});
  // A skipped primitive must not note any blocks either, or the shadow record would claim memory
  // that was never drawn.
  EXPECT_TRUE(DrawNames().empty());
  EXPECT_TRUE(TheRoutingState().shadowDrawn.Empty());
  Route(kSprite, {At(0, 0), At(640, 448)});
  EXPECT_EQ(DrawNames(), std::vector<std::string>{"Draw"});
  EXPECT_TRUE(bridge.targets.empty());
  // 10 x 448 x 64 x 32 / 2048 = 4480 blocks from block 0.
  EXPECT_TRUE(TheRoutingState().shadowDrawn.Overlaps(4479, 1));
  EXPECT_FALSE(TheRoutingState().shadowDrawn.Overlaps(4480, 100));

  // The depth buffer goes to the GPU the first time a frame tests against it.
  context.test = 1 << 16 | 2 << 17;
  context.zbuf = 0x100;
  // Two triangles per frame show that the second one reuses the loaded buffers. EndShadowFrame
  // forgets them, which is why the second frame loads again.
  for (int frame = 0; frame < 2; ++frame) {
    Route(kTriangle, {At(0, 0, 5), At(32, 0, 5), At(0, 32, 5)});
    Route(kTriangle, {At(0, 0, 5), At(32, 0, 5), At(0, 32, 5)});
    EndShadowFrame(bridge);
  }
  EXPECT_EQ(renderer->Count("WriteDepth"), 2u);
  // The sprite above and four triangles. The sprite belongs to the first frame, since no frame was
  // ended after it.
  EXPECT_EQ(renderer->Count("Draw"), 5u);
  // So does the frame buffer, before the frame's first draw into it: once in each of the frames.
  EXPECT_EQ(renderer->Count("WriteTarget"), 2u);
  ASSERT_FALSE(renderer->calls.empty());
  EXPECT_EQ(renderer->calls.front().name, "WriteTarget");
}

// A native mesh can be drawn only where its target and depth act as the GPU expects. Otherwise the
// call is declined with a reason, and nothing is drawn for it in the ordinary way either.
TEST_F(DrawRoutingTest, NativeCallsAreDeclinedWhereTheirMeshCannotFollowTheRoad) {
  struct Case {
    const char* what;
    uint64_t frame;
    uint64_t test;
    uint64_t zbuf;
    const char* reason;
  };
  // The first three cases fail on registers, the last only because the mesh key in the words, 0,
  // is not among those held. A width of 17 units is 1088 pixels.
  const Case cases[] = {
      {"depth over the frame", Frame(0, 10, 0), 1 << 16 | 1 << 17, 0, "its Z drawn as colour"},
      {"FBW 17", Frame(0, 17, 0), 0, uint64_t{1} << 32, "its target wider than a picture"},
      {"PSMZ16", Frame(0, 10, 0), 1 << 16 | 2 << 17, 0x100 | uint64_t{2} << 24,
       "its Z clamped below 24 bits"},
      {"drawable but not held", Frame(0, 10, 0), 0, uint64_t{1} << 32, "its mesh not held"},
  };
  std::vector<uint32_t> words(201, 0);
  NativeCallContext native;
  native.words = words.data();
  native.wordCount = 201;
  // Routing follows this pointer as long as it is set, so it must be cleared before the local
  // context goes away.
  TheRoutingState().native = &native;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context.frame = c.frame;
    context.test = c.test;
    context.zbuf = c.zbuf;
    ::testing::internal::CaptureStderr();
    Route(kTriangle, {At(0, 0, 5), At(32, 0, 5), At(0, 32, 5)});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("(room): ") + c.reason + ", target "), std::string::npos) << err;
    // The count stays 0, so whoever made the native call can see that its mesh was not drawn.
    EXPECT_EQ(native.drawn, 0);
  }
  EXPECT_TRUE(DrawNames().empty());
  // Lines stop after 24 declines.
  context.frame = Frame(0, 17, 0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 24; ++i) Route(kTriangle, {At(0, 0), At(32, 0), At(0, 32)});
  const std::string err = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("native draw declined"); at != std::string::npos;
       at = err.find("native draw declined", at + 1)) {
    ++lines;
  }
  // The four cases above have used four of the 24 lines, so 24 more declines print only 20.
  EXPECT_EQ(lines, 20u);
  TheRoutingState().native = nullptr;
}

TEST_F(DrawRoutingTest, ATextureOverATargetSamplesTheTarget) {
  context.frame = Frame(0x20, 4, 0x00);
  Route(kSprite, {At(0, 0), At(256, 256)});
  context.frame = Frame(0, 10, 0x00);
  // TBP0 counts blocks and FBP counts pages of 32 blocks, so page 0x20 is block 0x400. Width 4
  // matches the target's 256 pixels, and the size exponents 8 give 256 x 256 texels.
  const uint64_t tex0 = uint64_t{0x20 * 32} | uint64_t{4} << 14 | uint64_t{0x01} << 20 |
                        uint64_t{8} << 26 | uint64_t{8} << 30;
  struct Case {
    const char* what;
    uint64_t tex0;
    bool fromTarget;
  };
  // One block further the texture no longer begins on a page, where a target could start, so its
  // texels have to come from elsewhere.
  const Case cases[] = {
      {"PSMCT24 texture over a PSMCT32 target", tex0, true},
      {"TBP0 off a page", tex0 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renderer->drawnStates.clear();
    renderer->drawnVertices.clear();
    ResetRouting();
    context.tex0 = c.tex0;
    gs::Vertex a = At(0, 0), b = At(64, 64);
    // Texel coordinates have four fraction bits, so 64 << 4 means texel 64.
    b.u = 64 << 4;
    b.v = 64 << 4;
    Route(kSprite | 1 << 4 | 1 << 8, {a, b});
    ASSERT_EQ(renderer->drawnStates.size(), 1u);
    EXPECT_EQ(renderer->drawnStates[0].textureIsTarget != 0, c.fromTarget);
    if (c.fromTarget) {
      EXPECT_EQ(renderer->drawnStates[0].sourceFbp, 0x20u);
      // The source is read in the target's own format, 0x00, although the texture register says
      // 0x01.
      EXPECT_EQ(renderer->drawnStates[0].sourcePsm, 0x00u);
    }
    // Record 4 is the second vertex's corner. Texel 64 of 256 arrives as 0.25, so the renderer
    // gets normalised coordinates even when the guest gave texels.
    EXPECT_EQ(renderer->drawnVertices[0][4].s, 0.25f);
  }
}

// The result limits how much of a texture must be read, so it may be too large but never too
// small. Where the coordinates give no usable bound, the full height is the answer.
TEST(TextureRowsUsedTest, RowsFromTheClampOrTheCoordinates) {
  auto records = [](std::vector<std::pair<float, float>> tq) {
    std::vector<ps2gpu::GsVertex> out;
    for (auto [t, q] : tq) {
      ps2gpu::GsVertex v;
      v.t = t;
      v.q = q;
      out.push_back(v);
    }
    return out;
  };
  struct Case {
    const char* what;
    uint64_t clamp;
    std::vector<ps2gpu::GsVertex> records;
    uint32_t rows;
  };
  const uint64_t clampWmt = 1 << 2;  // clamp
  // Region modes ignore the coordinates. Clamping to row 20 needs rows 0 to 20, so 21; repeating
  // can reach 0x0F | 0x30 = 0x3F, so 0x40 rows. Otherwise t / q counts: 0.5 of 256 is 128, and
  // both 1 / 4 and 0.5 / 2 give 64. Repeating beyond 1 wraps over the whole texture, and a q of 0
  // cannot be divided by.
  const std::vector<Case> cases = {
      {"region clamp", 2 << 2 | uint64_t{20} << 34, records({{0, 1}}), 21},
      {"region repeat", 3 << 2 | uint64_t{0x0F} << 24 | uint64_t{0x30} << 34, records({{0, 1}}),
       0x40},
      {"half the texture", clampWmt, records({{0, 1}, {0.5f, 1}}), 128},
      {"projected", clampWmt, records({{1, 4}, {0.5f, 2}}), 64},
      {"repeat past the edge", 0, records({{0, 1}, {1.5f, 1}}), 256},
      {"q not above 0", clampWmt, records({{0.5f, 1}, {0.5f, 0}}), 256},
      {"zero rows still one", clampWmt, records({{0, 1}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        TextureRowsUsed(c.clamp, 256, c.records.data(), static_cast<uint32_t>(c.records.size())),
        c.rows);
  }
}

class NativeDrawableTest : public DrawRoutingTest {
 protected:
  NativeDrawableTest() {
    // The key is the guest's second and third word, low half first: 1 and 2 give
    // 0x0000000200000001. It must be known to the bridge's list and to the renderer, so both are
    // filled here.
    HeldMeshes() = {0x0000000200000001ull};
    renderer->meshes = {0x0000000200000001ull};
    renderer->canDrawMesh = true;
  }
  ~NativeDrawableTest() override { HeldMeshes().clear(); }
  // The native context points into the local words and is installed only for this one call, so
  // neither can be used after they are gone.
  bool Draw(std::vector<uint32_t> words) {
    NativeCallContext native;
    native.words = words.data();
    native.wordCount = static_cast<uint32_t>(words.size());
    TheRoutingState().native = &native;
    const bool drew = NativeDrawable(bridge, ps2gpu::GsDrawState{}, 0, 0);
    TheRoutingState().native = nullptr;
    return drew;
  }
};

// Sizes and indexes in the words come from the guest and may be anything. Each must be checked
// against the number of words really given, in arithmetic that does not wrap, before it is used to
// read.
TEST_F(NativeDrawableTest, GuestSizesNeverReachPastTheWords) {
  // Fills in the flags and the key of the held mesh and leaves the rest zero, so each case differs
  // only in the words it sets itself.
  auto room = [](uint32_t flags, size_t n) {
    std::vector<uint32_t> w(n, 0);
    w[0] = flags;
    w[1] = 1;
    w[2] = 2;
    return w;
  };
  // A room mesh of exactly 201 words with an extra list asked for: the list index (201) is the
  // word count itself, so no extra list is read.
  EXPECT_TRUE(Draw(room(1 << 3 | 1, 201)));
  // Index words that would wrap in 32 bits lead far past the end.
  std::vector<uint32_t> wraps = room(1 << 3 | 1, 210);
  wraps[201] = 0x40000000;
  wraps[202] = 0xFFFFFFFF - 202;
  // The bad index costs only the extra list. The room itself is still drawn, as a plain DrawMesh.
  EXPECT_TRUE(Draw(wraps));
  // An extra list that fits is sent with its count.
  std::vector<uint32_t> fits = room(1 << 3, 205);
  fits[201] = 3;
  EXPECT_TRUE(Draw(fits));
  EXPECT_EQ(renderer->Named("DrawMesh").size(), 2u);
  ASSERT_EQ(renderer->Named("DrawMeshParams").size(), 1u);
  // The count 3 put into word 201 arrives as the last argument, so this list was accepted where
  // the two before were ignored.
  EXPECT_EQ(renderer->Named("DrawMeshParams")[0].args, (std::vector<uint64_t>{0, 200, 3}));

  // Character meshes whose counts wrap in 32 bits are declined.
  ::testing::internal::CaptureStderr();
  std::vector<uint32_t> characters = room(1 << 8, 16);
  // Word 5 is a and word 6 is b in the size b + 4a + 7. In 32 bits 4 * 0x40000000 is 0, so the
  // size would look like 7 and pass a check against 16 words.
  characters[5] = 0x40000000;  // 4a wraps to 0
  characters[6] = 0;
  EXPECT_FALSE(Draw(characters));
  characters[5] = 1;
  characters[6] = 0xFFFFFFFF - 9;  // b + 4a + 7 wraps to 1
  EXPECT_FALSE(Draw(characters));
  // With a = 1 and b = 5 the size is 5 + 4 + 7 = 16, exactly the words given. The limit itself is
  // accepted, and 4a and b are handed on as 4 and 5.
  characters[6] = 5;
  EXPECT_TRUE(Draw(characters));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(characters): the characters' declined"), std::string::npos) << err;
  EXPECT_EQ(renderer->Named("DrawMeshParams").back().args, (std::vector<uint64_t>{1, 4, 5}));

  // A room call too short for its 200 words is declined, not read past.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Draw(room(0, 150)));
  ::testing::internal::GetCapturedStderr();
}

// The bridge's list can name a mesh the renderer lacks, so the list alone must not decide. The
// renderer has to be asked as well, or a draw would refer to a mesh that is not there.
TEST_F(NativeDrawableTest, AKeyTheRendererDoesNotHoldIsDeclined) {
  // Held by the bridge, but the renderer's upload did not take (no mesh memory).
  renderer->meshes.clear();
  for (const uint32_t flags : {0u, 1u << 8}) {
    SCOPED_TRACE(flags);
    std::vector<uint32_t> w(210, 0);
    w[0] = flags;
    w[1] = 1;
    w[2] = 2;
    // Gives the character form a valid size, 0 + 4 + 7 = 11 of 210 words, so the decline can only
    // come from the absent mesh.
    w[5] = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Draw(w));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("its mesh not held"), std::string::npos) << err;
  }
  // The decline comes before anything is sent, so no parameters are left waiting for a mesh that
  // will not follow.
  EXPECT_EQ(renderer->Count("DrawMesh") + renderer->Count("DrawMeshParams"), 0u);
}

}  // namespace
}  // namespace ps2host
