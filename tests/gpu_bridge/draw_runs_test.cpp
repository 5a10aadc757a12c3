/*
 * Checks the two steps that draw runs go through: RouteStillValid, which decides whether an
 * earlier RouteDecision may serve the next run, and SendRest, which sends the primitives of a run
 * from a given index onwards. The fixture builds a decision and a run that fit together, and each
 * test then changes single fields to see what that does to the answer or to the call that reaches
 * the renderer. FakeRenderer keeps what was sent, while RecordingTargets keeps which rectangles
 * were noted on which target.
 */
#include "gpu_bridge/draw_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/gpu_bridge/fake_renderer.h"

namespace ps2host {
namespace {

// Targets are only compared by address here: two stand-in objects give two distinct ones.
struct TargetSlots {
  alignas(8) char colour = 0;
  alignas(8) char depth = 0;
  GpuTarget* Colour() { return reinterpret_cast<GpuTarget*>(&colour); }
  GpuTarget* Depth() { return reinterpret_cast<GpuTarget*>(&depth); }
};

class RecordingTargets final : public DrawRunTargets {
 public:
  explicit RecordingTargets(TargetSlots& slots) : slots_(slots) {}
  bool colourReloadPending = false;
  std::vector<std::string> notes;
  // The depth slot never reports a pending reload here, so a refusal in a test can only come from
  // the colour target.
  bool ReloadPending(const GpuTarget& target) override {
    return &target == slots_.Colour() && colourReloadPending;
  }
  // endRow comes before firstRow in this signature, unlike the columns. The note puts both back in
  // first-end order, so a swap by the caller shows up in the text.
  void NoteDraw(GpuTarget& target, uint32_t firstColumn, uint32_t endColumn, uint32_t endRow,
                uint32_t firstRow) override {
    notes.push_back(std::string(&target == slots_.Colour() ? "colour" : "depth") + " " +
                    std::to_string(firstColumn) + "-" + std::to_string(endColumn) + " x " +
                    std::to_string(firstRow) + "-" + std::to_string(endRow));
  }

 private:
  TargetSlots& slots_;
};

class DrawRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Validity, generation 7, context 0 and the row limit match what StillValid passes. The state
    // identities differ on purpose, 1 here and 2 in the run, so that a test can see SendRest take
    // over the run's identity.
    decision.valid = 1;
    decision.generation = 7;
    decision.context = &contexts[0];
    decision.rowLimit = 100;
    // Distinct byte values, copied into the fixture's own snapshot, so the two compare equal until
    // a test flips a bit.
    for (int i = 0; i < 96; ++i) decision.snapshot[i] = static_cast<uint8_t>(i);
    std::memcpy(snapshot, decision.snapshot, sizeof snapshot);
    decision.colourTarget = slots.Colour();
    decision.stateIdentity = 1;
    run.context = &contexts[0];
    run.stateIdentity = 2;
    run.prim = 3;  // triangles, flat
    // Nine vertices make three triangles. Both x and y encode the index, so a sent vertex shows
    // which one it was: x 3 and y 13 is vertex 3.
    vertices.resize(9);
    for (size_t i = 0; i < vertices.size(); ++i) {
      vertices[i].x = static_cast<float>(i);
      vertices[i].y = 10.0f + static_cast<float>(i);
      vertices[i].t = 0.5f;
      vertices[i].q = 2.0f;
    }
    run.vertices = vertices;
    run.visible = 3;
    run.firstColumn = 4, run.endColumn = 40, run.firstRow = 8, run.endRow = 50;
  }

  bool StillValid(int32_t endRow, bool same) {
    return RouteStillValid(decision, 7, run, endRow, snapshot, same, targets);
  }

  gs::ContextRegisters contexts[2];
  RouteDecision decision;
  PreparedRun run;
  std::vector<ps2gpu::GsVertex> vertices;
  uint8_t snapshot[96];
  TargetSlots slots;
  RecordingTargets targets{slots};
  testing::FakeRenderer renderer;
  uint64_t drawsSent = 10;
};

// Each check breaks one condition and puts it back before the next, so a refusal has a single
// cause.
TEST_F(DrawRunsTest, ReuseNeedsTheSameGenerationContextRowsAndRegisters) {
  EXPECT_TRUE(StillValid(50, false));
  // The limit is inclusive: end row 100 fits a limit of 100, and 101 does not.
  EXPECT_TRUE(StillValid(100, false));
  EXPECT_FALSE(StillValid(101, false));
  decision.rowLimit = 0;
  EXPECT_FALSE(StillValid(0, false));  // counted as row 1
  decision.rowLimit = 100;

  EXPECT_FALSE(RouteStillValid(decision, 8, run, 50, snapshot, false, targets));  // written back
  run.context = &contexts[1];
  EXPECT_FALSE(StillValid(50, false));
  run.context = &contexts[0];
  // The flag for an unchanged register state only spares the snapshot comparison; it does not
  // rescue an invalid decision.
  decision.valid = 0;
  EXPECT_FALSE(StillValid(50, true));
  decision.valid = 1;

  // The last of the 96 bytes is changed, which a comparison that stopped short would miss. The
  // same XOR further down restores it.
  snapshot[95] ^= 1;
  EXPECT_FALSE(StillValid(50, false));
  EXPECT_TRUE(StillValid(50, true));  // the same register state needs no comparison
  snapshot[95] ^= 1;

  targets.colourReloadPending = true;
  EXPECT_FALSE(StillValid(50, false));
  // Without a colour target there is nothing to ask about, so the flag that is still set no longer
  // matters.
  decision.colourTarget = nullptr;
  EXPECT_TRUE(StillValid(50, false));
}

TEST_F(DrawRunsTest, RestGoesInOneCallAndIsNotedOnTheTargets) {
  decision.depthTarget = slots.Depth();
  decision.depthWrite = 1;
  // Starting at primitive 1 skips vertices 0 to 2 and leaves two triangles, vertices 3 to 8.
  SendRest(run, 1, decision, renderer, drawsSent, targets);
  ASSERT_EQ(renderer.runs.size(), 1u);
  const testing::FakeRenderer::Run& sent = renderer.runs[0];
  EXPECT_EQ(sent.verticesPerPrimitive, 3u);
  EXPECT_EQ(sent.primitives, 2u);
  ASSERT_EQ(sent.vertices.size(), 6u);
  EXPECT_EQ(sent.vertices[0].x, 3.0f);
  EXPECT_EQ(sent.vertices[0].y, 13.0f);
  EXPECT_EQ(sent.state.gouraud, 0);
  EXPECT_EQ(drawsSent, 11u);
  // The decision stores the counter after it was raised for this call, 11 and not 10.
  EXPECT_EQ(decision.lastDrawNumber, 11u);
  EXPECT_EQ(decision.stateIdentity, 2u);
  EXPECT_EQ(targets.notes, (std::vector<std::string>{"depth 4-40 x 8-50", "colour 4-40 x 8-50"}));
}

TEST_F(DrawRunsTest, ContainedTargetMovesRowsAndTextureRowsMoveT) {
  // The row offset moves both the vertices and the noted rectangle: rows 8-50 become 72-114, and y
  // 12 becomes 76.
  decision.rowOffset = 64;
  decision.textureRowOffset = 32;
  decision.textureHeight = 256;
  run.prim = 6;  // sprites draw with Gouraud on
  run.sprites = true;
  run.verticesPerPrimitive = 6;
  run.visible = 1;
  run.vertices = std::span<ps2gpu::GsVertex>(vertices).first(6);
  SendRest(run, 0, decision, renderer, drawsSent, targets);
  ASSERT_EQ(renderer.runs.size(), 1u);
  const testing::FakeRenderer::Run& sent = renderer.runs[0];
  EXPECT_EQ(sent.vertices[2].y, 12.0f + 64.0f);
  // t is scaled by q, so the texture offset must be too: 32 rows times q 2 over height 256 adds
  // 0.25, giving 0.75. After division by q, that is a shift of 32/256.
  EXPECT_EQ(sent.vertices[2].t, 0.5f + (32.0f * 2.0f) * (1.0f / 256.0f));
  EXPECT_EQ(sent.state.gouraud, 1);
  EXPECT_EQ(targets.notes, (std::vector<std::string>{"colour 4-40 x 72-114"}));

  // Flat triangles with PRIM's IIP bit set are Gouraud too.
  run.prim = 3 | 8;
  run.sprites = false;
  run.verticesPerPrimitive = 3;
  // The span still covers the six vertices of the sprite, which is exactly two triangles.
  run.visible = 2;
  SendRest(run, 0, decision, renderer, drawsSent, targets);
  EXPECT_EQ(renderer.runs.back().state.gouraud, 1);
}

TEST_F(DrawRunsTest, NothingLeftSendsAndNotesNothing) {
  // The start index equals the visible count, so no primitive remains and the draw counter must
  // stay at 10.
  SendRest(run, 3, decision, renderer, drawsSent, targets);
  EXPECT_TRUE(renderer.runs.empty());
  EXPECT_TRUE(targets.notes.empty());
  EXPECT_EQ(drawsSent, 10u);
  // Four triangles need 12 vertices and the list has nine.
  run.visible = 4;  // more primitives than vertices: refused rather than read past the list
  SendRest(run, 0, decision, renderer, drawsSent, targets);
  EXPECT_TRUE(renderer.runs.empty());
}

}  // namespace
}  // namespace ps2host
