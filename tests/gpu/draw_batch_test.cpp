// The batch rules as tables, and the batch's own bookkeeping (bounds, read region, clamps) seen
// before it is recorded.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gpu/draw_batch.h"
#include "gpu/pipelines.h"
#include "tests/gpu/draw_fixture.h"

namespace {

using ps2gpu::BatchPass;
using ps2gpu::GsDrawState;

struct FlagsScope {
  explicit FlagsScope(bool dual, bool noLogic) : saved(ps2gpu::FeatureFlags) {
    ps2gpu::FeatureFlags.dual_source_blend = dual;
    ps2gpu::FeatureFlags.no_logic_op = noLogic;
  }
  ~FlagsScope() { ps2gpu::FeatureFlags = saved; }
  ps2gpu::RendererFeatureFlags saved;
};

GsDrawState Textured() {
  GsDrawState s;
  s.textured = 1;
  s.textureKey = 9;
  s.ate = 1;
  s.atst = 2;
  s.abe = 1;
  s.zte = 1;
  s.fge = 1;
  s.date = 1;
  return s;
}

TEST(SameBatch, ComparesOnlyTheFieldsThatRecordDifferently) {
  struct Change {
    const char* name;
    std::function<void(GsDrawState*)> change;
    bool same;
  };
  const Change changes[] = {
      {"width", [](GsDrawState* s) { s->width = 320; }, true},
      {"height", [](GsDrawState* s) { s->height = 100; }, true},
      {"gouraud", [](GsDrawState* s) { s->gouraud = 0; }, true},
      {"flags", [](GsDrawState* s) { s->flags = 2; }, false},
      {"fbp", [](GsDrawState* s) { s->fbp = 1; }, false},
      {"fbmsk", [](GsDrawState* s) { s->fbmsk = 0xFF; }, false},
      {"scissor", [](GsDrawState* s) { s->scissorY1 = 10; }, false},
      {"texture", [](GsDrawState* s) { s->textureKey = 10; }, false},
      {"tfx", [](GsDrawState* s) { s->tfx = 1; }, false},
      {"wms", [](GsDrawState* s) { s->wms = 2; }, false},
      {"ta1", [](GsDrawState* s) { s->ta1 = 1; }, false},
      {"aref", [](GsDrawState* s) { s->aref = 3; }, false},
      {"alpha fix", [](GsDrawState* s) { s->alphaFix = 3; }, false},
      {"pabe", [](GsDrawState* s) { s->pabe = 1; }, false},
      {"zbp", [](GsDrawState* s) { s->zbp = 3; }, false},
      {"fog colour", [](GsDrawState* s) { s->fogColor = 3; }, false},
      {"datm", [](GsDrawState* s) { s->datm = 1; }, false},
      {"sprite", [](GsDrawState* s) { s->sprite = 1; }, false},
      {"upscaled sprite", [](GsDrawState* s) { s->upscaledSprite = 1; }, false},
  };
  for (const Change& c : changes) {
    GsDrawState a = Textured();
    GsDrawState b = a;
    c.change(&b);
    EXPECT_EQ(b.SameBatch(a), c.same) << c.name;
  }
  // Fields of switched-off features are not compared.
  const Change off[] = {
      {"texture when untextured", [](GsDrawState* s) { s->textureKey = 10; }, true},
      {"aref without the test", [](GsDrawState* s) { s->aref = 3; }, true},
      {"blend terms without blending", [](GsDrawState* s) { s->alphaA = 2; }, true},
      {"zbp without the depth test", [](GsDrawState* s) { s->zbp = 3; }, true},
      {"fog colour without fog", [](GsDrawState* s) { s->fogColor = 3; }, true},
      {"datm without DATE", [](GsDrawState* s) { s->datm = 1; }, true},
  };
  for (const Change& c : off) {
    GsDrawState a;
    GsDrawState b = a;
    c.change(&b);
    EXPECT_EQ(b.SameBatch(a), c.same) << c.name;
  }
}

struct BlendCase {
  uint32_t a, b, c, d, fix;
  bool sixteen, dual;
  bool shader;
  uint32_t key;
  uint32_t share;
};

TEST(BlendRules, ShaderBlendKeyAndShare) {
  const BlendCase cases[] = {
      // 32-bit: the blender does everything unless its factor passes one or it reads Ad.
      {0, 1, 0, 1, 128, false, true, false, 1 | 0 << 1 | 1 << 3 | 0 << 5 | 1 << 7, 0},
      {0, 0, 0, 1, 128, false, true, false, 1 | 1 << 7, 0},
      {0, 1, 2, 1, 200, false, true, true, 1 | 1 << 3 | 2 << 5 | 1 << 7 | 0x8000, 0},
      {0, 1, 2, 1, 128, false, true, false, 1 | 1 << 3 | 2 << 5 | 1 << 7, 0},
      // 16-bit without dual-source blending: always the shader.
      {0, 1, 0, 1, 128, true, false, true, 1 | 1 << 3 | 1 << 7 | 0x8000, 0},
      // 16-bit with dual-source blending: source plus destination (209, share 2).
      {0, 2, 2, 1, 128, true, true, false, 209, 2},
      // Destination minus source (197, share 3).
      {2, 0, 2, 1, 128, true, true, false, 197, 3},
      // Cs x FIX alone: the shader computes all of it (share 1, key 0).
      {0, 2, 2, 2, 100, true, true, false, 0, 1},
      // Cd x FIX + D with A = Cd: full blend key, share 2 at FIX = 128.
      {1, 0, 2, 2, 128, true, true, false, 197, 3},
      {1, 2, 2, 0, 128, true, true, false, 209, 2},
      {1, 2, 2, 1, 128, true, true, true, 1 | 1 << 1 | 2 << 3 | 2 << 5 | 1 << 7 | 0x8000, 0},
      // Reading destination alpha always needs the shader in 16 bits.
      {0, 1, 1, 1, 128, true, true, true, 1 | 1 << 3 | 1 << 5 | 1 << 7 | 0x8000, 0},
      // C = 0 with B = Cd keeps the full key.
      {0, 1, 0, 1, 128, true, true, true, 1 | 1 << 3 | 1 << 7 | 0x8000, 0},
      {0, 2, 0, 0, 128, true, true, false, 0, 1},
  };
  for (const BlendCase& c : cases) {
    FlagsScope flags(c.dual, false);
    GsDrawState s;
    s.abe = 1;
    s.psm = c.sixteen ? 0x02 : 0x00;
    s.alphaA = c.a;
    s.alphaB = c.b;
    s.alphaC = c.c;
    s.alphaD = c.d;
    s.alphaFix = c.fix;
    const std::string name = std::to_string(c.a) + std::to_string(c.b) + std::to_string(c.c) +
                             std::to_string(c.d) + " fix " + std::to_string(c.fix) +
                             (c.sixteen ? " 16" : " 32") + (c.dual ? " dual" : "");
    EXPECT_EQ(s.NeedsShaderBlend(), c.shader) << name;
    EXPECT_EQ(ps2gpu::BlendKey(s, false, c.dual), c.key) << name;
    EXPECT_EQ(ps2gpu::ShaderShare(s, c.dual), c.share) << name;
  }
}

TEST(BlendRules, PartialMasksWithoutLogicOperations) {
  FlagsScope flags(true, true);
  GsDrawState s;
  s.fbmsk = 0x00000F00;
  EXPECT_TRUE(s.NeedsShaderBlend());
  EXPECT_EQ(ps2gpu::BlendKey(s, true, true), 0x8000u);
  EXPECT_FALSE(ps2gpu::LogicOpMasking(s, true));
  s.fbmsk = 0x0000FF00;
  EXPECT_FALSE(s.NeedsShaderBlend());
  // 16-bit fields are five bits wide.
  s.psm = 0x02;
  s.fbmsk = 0x00000008 << 0;  // one bit of red's five
  EXPECT_TRUE(s.NeedsShaderBlend());
  s.fbmsk = 0x000000F8;
  EXPECT_FALSE(s.NeedsShaderBlend());
  // With logic operations the partial mask is drawn twice instead.
  GsDrawState t;
  t.fbmsk = 0x00F0FF00;
  EXPECT_TRUE(ps2gpu::LogicOpMasking(t, false));
  t.abe = 1;
  t.alphaA = 0;
  t.alphaB = 1;
  EXPECT_FALSE(ps2gpu::LogicOpMasking(t, false));
}

TEST(PassList, OverTheFailModeAndDepthWrite) {
  struct Row {
    uint32_t afail;
    bool depthWrite;
    std::vector<BatchPass> passes;
  };
  const Row rows[] = {
      {0, true, {{0, 1, 0xF}}},
      {0, false, {{0, 0, 0xF}}},
      {1, true, {{0, 1, 0xF}, {1, 0, 0xF}}},
      {1, false, {{2, 0, 0xF}}},
      {2, true, {{0, 1, 0xF}, {1, 1, 0}}},
      {2, false, {{0, 0, 0xF}}},
      {3, true, {{0, 1, 0xF}, {1, 0, 0x7}}},
      {3, false, {{0, 0, 0xF}, {1, 0, 0x7}}},
  };
  for (const Row& r : rows) {
    GsDrawState s;
    s.ate = 1;
    s.atst = 5;
    s.afail = r.afail;
    s.zte = 1;
    s.depthWrite = r.depthWrite ? 1 : 0;
    BatchPass passes[2];
    const int count = ps2gpu::PassList(s, passes);
    EXPECT_EQ(std::vector<BatchPass>(passes, passes + count), r.passes)
        << "afail " << r.afail << " depth write " << r.depthWrite;
  }
  // Without a test, one pass; a 24-bit frame never writes alpha.
  GsDrawState plain;
  plain.psm = 0x01;
  BatchPass passes[2];
  ASSERT_EQ(ps2gpu::PassList(plain, passes), 1);
  EXPECT_EQ(passes[0], (BatchPass{2, 0, 0x7}));
}

// The texels a feedback draw may read, by wrap mode; region clamps follow the GS's rule also
// when MIN exceeds MAX (each texel maps to MIN or MAX, both inside the bound).
TEST(BoundByWrap, TexelRangesByMode) {
  struct Case {
    uint32_t mode, minimum, maximum;
    int32_t start, end;
    bool bounded;
    int32_t boundStart, boundEnd;
  } const cases[] = {
      {2, 10, 20, 5, 30, true, 10, 20},  {2, 10, 20, 12, 15, true, 12, 15},
      {2, 20, 10, 5, 30, true, 10, 20},  {2, 20, 10, 12, 15, true, 10, 10},
      {2, 20, 10, 25, 30, true, 10, 10}, {1, 0, 0, -4, 80, true, 0, 63},
      {0, 0, 0, 0, 64, true, 0, 64},     {0, 0, 0, 0, 65, false, 0, 65},
      {3, 0, 0, 0, 8, false, 0, 8},
  };
  for (const Case& c : cases) {
    int32_t start = c.start, end = c.end;
    EXPECT_EQ(ps2gpu::BoundByWrap(c.mode, c.minimum, c.maximum, 64, &start, &end), c.bounded)
        << c.mode << " " << c.minimum << "-" << c.maximum << " " << c.start << "-" << c.end;
    EXPECT_EQ(start, c.boundStart) << c.mode << " " << c.minimum << "-" << c.maximum;
    EXPECT_EQ(end, c.boundEnd) << c.mode << " " << c.minimum << "-" << c.maximum;
  }
}

class BatchTest : public DrawFixture {
 protected:
  GsDrawState Feedback() {
    GsDrawState s = Target(64, 64);
    s.textured = 1;
    s.textureIsTarget = 1;
    s.sourceFbp = s.fbp;
    s.sourceFbw = s.fbw;
    s.textureWidth = 64;
    s.textureHeight = 64;
    s.wms = s.wmt = 1;
    return s;
  }
  void Draw(const GsDrawState& s, const std::vector<ps2gpu::GsVertex>& v, uint32_t count = 0) {
    renderer_->Draw(s, v.data(), count == 0 ? static_cast<uint32_t>(v.size()) : count);
  }
};

TEST_F(BatchTest, FeedbackDrawsFlushOnlyWhenTheyReadWhatTheBatchDrew) {
  const GsDrawState s = Feedback();
  Draw(s, Sprite(0, 0, 16, 16, 0x80808080, 40, 40, 56, 56, 64, 64));
  EXPECT_EQ(renderer_->batch.vertexCount, 6u);
  EXPECT_TRUE(renderer_->batch.bounds.valid);
  // Reads texels 32-48: outside the pixels 0-15 drawn so far, so the batch goes on.
  Draw(s, Sprite(16, 0, 32, 16, 0x80808080, 32, 32, 48, 48, 64, 64));
  EXPECT_EQ(renderer_->batch.vertexCount, 12u);
  EXPECT_EQ(renderer_->batch.read.x0, 32);
  EXPECT_EQ(renderer_->batch.read.x1, 56);
  EXPECT_FALSE(renderer_->batch.readWhole);
  // Reads texels 8-24, which the batch drew: flushed before it is added.
  Draw(s, Sprite(40, 40, 56, 56, 0x80808080, 8, 8, 24, 24, 64, 64));
  EXPECT_EQ(renderer_->batch.vertexCount, 6u);
  EXPECT_EQ(renderer_->batch.read.x0, 8);
  // Repeat with u leaving the texture: anything may be read.
  GsDrawState repeat = s;
  repeat.wms = 0;
  Draw(repeat, Sprite(0, 40, 16, 56, 0x80808080, 60, 0, 76, 16, 64, 64));
  EXPECT_TRUE(renderer_->batch.readWhole);
  // A textured draw with no feedback, shader blend or alpha split never grows the bounds.
  renderer_->FlushBatch();
  GsDrawState plain = Target(64, 64);
  plain.textured = 1;
  plain.textureKey = 3;
  Draw(plain, Sprite(0, 0, 16, 16, 0x80808080, 0, 0, 16, 16, 16, 16));
  EXPECT_FALSE(renderer_->batch.bounds.valid);
  EXPECT_FALSE(renderer_->batch.read.valid);
}

TEST_F(BatchTest, ShortCallsTakeTheStateAndColoursFollowTheThirdVertex) {
  GsDrawState s = Target(64, 64);
  auto v = Sprite(0, 0, 8, 8, 0x11223344);
  v[2].r = 0x99;
  Draw(s, v, 2);
  EXPECT_EQ(renderer_->batch.vertexCount, 0u);
  GsDrawState other = s;
  other.fbmsk = 0xFF000000;
  Draw(other, v, 1);
  EXPECT_EQ(renderer_->batch.state.fbmsk, 0xFF000000u);
  other.gouraud = 0;
  v.push_back(v[0]);
  Draw(other, v, 7);
  ASSERT_EQ(renderer_->batch.vertexCount, 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(renderer_->batch.vertices[i].r, 0x99);
  EXPECT_EQ(renderer_->batch.vertices[3].r, 0x44);
}

TEST_F(BatchTest, UpscaledSpritesInARowJoinWithoutInsetOnTheirSharedEdges) {
  renderer_->SetScale(2);
  GsDrawState s = Target(640, 448);
  s.textured = 1;
  s.textureKey = 4;
  s.textureWidth = s.textureHeight = 64;
  s.upscaledSprite = 1;
  s.sprite = 1;
  s.bilinear = 1;
  for (int i = 0; i < 3; ++i) {
    const float x = 16.0f * i;
    Draw(s, Sprite(x, 0, x + 16, 16, 0x80808080, x, 0, x + 16, 16, 64, 64));
  }
  ASSERT_EQ(renderer_->batch.clampCount, 18u);
  const float inset = 0.5f / 64;
  const ps2gpu::TexelClamp first = renderer_->batch.clamps[0];
  const ps2gpu::TexelClamp middle = renderer_->batch.clamps[6];
  const ps2gpu::TexelClamp last = renderer_->batch.clamps[12];
  EXPECT_FLOAT_EQ(first.u0, inset);
  EXPECT_FLOAT_EQ(first.u1, 16.0f / 64);
  EXPECT_FLOAT_EQ(middle.u0, 16.0f / 64);
  EXPECT_FLOAT_EQ(middle.u1, 32.0f / 64);
  EXPECT_FLOAT_EQ(last.u0, 32.0f / 64);
  EXPECT_FLOAT_EQ(last.u1, 48.0f / 64 - inset);
  // Rows keep their insets top and bottom.
  EXPECT_FLOAT_EQ(middle.v0, inset);
  EXPECT_FLOAT_EQ(middle.v1, 16.0f / 64 - inset);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(renderer_->batch.clamps[6 + i], middle);
  // A sprite narrower than twice its inset gets both bounds at its middle.
  renderer_->FlushBatch();
  Draw(s, Sprite(0, 0, 16, 16, 0x80808080, 10, 0, 10.5f, 16, 64, 64));
  EXPECT_FLOAT_EQ(renderer_->batch.clamps[0].u0, 10.25f / 64);
  EXPECT_FLOAT_EQ(renderer_->batch.clamps[0].u1, 10.25f / 64);
  renderer_->FlushBatch();
}

TEST_F(BatchTest, FlatTrianglesSharingTwoCornersPairIntoQuads) {
  renderer_->SetScale(2);
  GsDrawState s = Target(640, 448);
  s.textured = 1;
  s.textureKey = 4;
  s.textureWidth = s.textureHeight = 64;
  const auto quad = Sprite(0, 0, 16, 16, 0x80808080, 0, 0, 16, 16, 64, 64);
  Draw(s, {quad[0], quad[1], quad[2]});
  EXPECT_TRUE(renderer_->batch.held);
  Draw(s, {quad[3], quad[4], quad[5]});
  EXPECT_FALSE(renderer_->batch.held);
  ASSERT_EQ(renderer_->batch.quads.size(), 1u);
  ASSERT_EQ(renderer_->batch.clampCount, 6u);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(renderer_->batch.clamps[i], renderer_->batch.clamps[0]);
  EXPECT_FLOAT_EQ(renderer_->batch.clamps[0].u0, 0.01f / 64);
  // A triangle sharing no two corners with the held one is held in its place.
  const auto far = Sprite(32, 32, 48, 48, 0x80808080, 32, 32, 48, 48, 64, 64);
  Draw(s, {far[0], far[1], far[2]});
  EXPECT_TRUE(renderer_->batch.held);
  const auto other = Sprite(100, 100, 116, 116, 0x80808080, 0, 0, 16, 16, 64, 64);
  Draw(s, {other[0], other[1], other[2]});
  EXPECT_TRUE(renderer_->batch.held);
  EXPECT_EQ(renderer_->batch.heldTriangle[0].x, 100.0f);
  EXPECT_EQ(renderer_->batch.quads.size(), 1u);
  renderer_->FlushBatch();
}

// Two quads side by side sharing the edge u = 16 texels, the first with its top at v = 16
// texels too: only the shared u sides lose their inset; the top on the other axis keeps it.
TEST_F(BatchTest, NeighbouringQuadsDropTheInsetOnlyOnTheSharedAxis) {
  renderer_->SetScale(2);
  GsDrawState s = Target(640, 448);
  s.textured = 1;
  s.textureKey = 4;
  s.textureWidth = s.textureHeight = 64;
  const float inset = 0.01f / 64;
  const auto left = Sprite(0, 0, 16, 16, 0x80808080, 0, 16, 16, 32, 64, 64);
  const auto right = Sprite(16, 0, 32, 16, 0x80808080, 16, 16, 32, 32, 64, 64);
  for (const auto* quad : {&left, &right}) {
    Draw(s, {(*quad)[0], (*quad)[1], (*quad)[2]});
    Draw(s, {(*quad)[3], (*quad)[4], (*quad)[5]});
  }
  ASSERT_EQ(renderer_->batch.quads.size(), 2u);
  ASSERT_EQ(renderer_->batch.clampCount, 12u);
  const ps2gpu::TexelClamp first = renderer_->batch.clamps[0];
  const ps2gpu::TexelClamp second = renderer_->batch.clamps[6];
  EXPECT_FLOAT_EQ(first.u0, inset);
  EXPECT_FLOAT_EQ(first.u1, 16.0f / 64);
  EXPECT_FLOAT_EQ(first.v0, 16.0f / 64 + inset);
  EXPECT_FLOAT_EQ(first.v1, 32.0f / 64 - inset);
  EXPECT_FLOAT_EQ(second.u0, 16.0f / 64);
  EXPECT_FLOAT_EQ(second.u1, 32.0f / 64 - inset);
  EXPECT_FLOAT_EQ(second.v0, 16.0f / 64 + inset);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(renderer_->batch.clamps[i], first) << i;
  renderer_->FlushBatch();
}

}  // namespace
