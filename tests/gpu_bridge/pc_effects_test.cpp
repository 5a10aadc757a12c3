// The PC-effect hook over the recording renderer: the record it hands over, its refusals and
// their lines, containing targets, rectangles cut to the target, and what it leaves for the CPU.
#include "gpu_bridge/pc_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/effect_overrides.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "tests/gpu_bridge/recording_renderer.h"
#include "tests/gs/gs_scene.h"
#include "tests/support/test_bytes.h"

namespace ps2host {
namespace {

using gs::testing::FrameReg;
// Drives the effect hook with hand-built requests and inspects what a recording renderer received,
// what was printed and which target memory was marked for the CPU. A Request packs the frame,
// depth and rectangle words plus the parameters; the hook turns them into an effect record, or
// refuses and leaves the renderer alone. The fixture provides one 640 x 448 frame at base 0, and
// the tests add depth or further targets as needed. The last test takes the longer path, through
// the GS model's registers and the installed hooks.
uint64_t Zbuf(uint32_t zbp, uint32_t format) { return zbp | uint64_t{format} << 24; }
// Four 16-bit fields from the low end up: left, top, right, bottom. Right and bottom are
// exclusive. Each value must stay below 65536, or it would spill into the next field.
uint64_t Rect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  return x0 | uint64_t{y0} << 16 | uint64_t{x1} << 32 | uint64_t{y1} << 48;
}

// The fourteen parameter words of one request, parameter i = i + 0.25 unless set.
struct Request {
  uint64_t words[14] = {};
  Request(uint64_t frame, uint64_t zbuf, uint64_t rect) {
    words[0] = frame;
    words[1] = zbuf;
    words[2] = rect;
    // Each default is different and exact in a float, so a parameter that lands in the wrong slot
    // is noticed.
    for (uint32_t i = 0; i < kEffectParameters; ++i) Set(i, static_cast<float>(i) + 0.25f);
  }
  // Two floats share a word, the even one in the low half. Parameter 17 goes to the high half of
  // word 3 + 8 = 11. The old half is cleared first, because the constructor has already filled it
  // and OR alone would mix the bits.
  void Set(uint32_t i, float value) {
    const int shift = i % 2 * 32;
    uint64_t& w = words[3 + i / 2];
    w = (w & ~(uint64_t{0xFFFFFFFF} << shift)) | uint64_t{testing::Bits(value)} << shift;
  }
};

// In the record the parameters follow 13 head words, one per word, unlike the two per word of the
// request.
float Parameter(const ps2gpu::GsEffect& e, uint32_t i) { return testing::Float(e.words[13 + i]); }

class EffectHook : public ::testing::Test {
 protected:
  testing::BridgeFixture f;
  EffectHookOptions options;
  GpuTarget* frame = nullptr;

  void SetUp() override {
    ResetRouting();
    f.renderer->hasEffects = true;
    // Ten pages of 64 pixels make the width of 640. Tests go on using this pointer after adding
    // more targets, so MakeTarget has to return references that stay valid as the set grows.
    frame = &f.MakeTarget(0x00, 10, 0x00, 640, 448);
  }

  // Runs the hook and answers what it printed.
  std::string Run(uint64_t effect, const Request& request) {
    ::testing::internal::CaptureStderr();
    GpuEffects(f.bridge, options, effect, request.words);
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const testing::RendererCall& call : f.renderer->calls) names.push_back(call.name);
    return names;
  }
};

TEST_F(EffectHook, HandsTheRendererTheRecordAfterBringingTargetAndDepthUpToDate) {
  // Format 0x31 here pairs with format 1 in the depth word of the request: the register carries
  // only the low digit. Both buffers are then marked stale, so the hook has to reload them first.
  GpuTarget& depth = f.MakeTarget(0x70, 10, 0x31, 640, 448, 1);
  frame->MarkForReload(1, 0, 0, nullptr, false);
  depth.MarkForReload(1, 0, 0, nullptr, false);
  const uint64_t callsBefore = TheRoutingState().rendererCalls;

  GpuEffects(f.bridge, options, 0xAB00000102ull,
             Request(FrameReg(0, 10, 0), Zbuf(0x70, 1), Rect(16, 8, 80, 40)).words);

  ASSERT_EQ(f.renderer->effects.size(), 1u);
  const ps2gpu::GsEffect& e = f.renderer->effects[0];
  // The effect number is cut to its low 32 bits, so 0xAB00000102 arrives as 0x102, and the next
  // word holds the part above its low byte, here 1. The last four words are the rectangle.
  const uint32_t head[13] = {0x102, 0x1, 0, 10, 0, 1, 0x70, 640, 448, 16, 8, 80, 40};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(e.words[i], head[i]) << "word " << i;
  for (uint32_t i = 0; i < kEffectParameters; ++i) {
    EXPECT_EQ(Parameter(e, i), static_cast<float>(i) + 0.25f) << "p" << i;
  }
  // Only the effect itself counts as a renderer call; the two reloads it caused do not.
  EXPECT_EQ(TheRoutingState().rendererCalls, callsBefore + 1);

  // Both buffers are current before the effect reads them.
  std::vector<std::string> order;
  for (const std::string& name : CallNames()) {
    if (name == "MemoryToTarget" || name == "MemoryToDepth" || name == "ApplyEffect") {
      order.push_back(name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"MemoryToTarget", "MemoryToDepth", "ApplyEffect"}));

  // The rectangle is GPU data of the target now: rows 8-39 are the first two page rows.
  EXPECT_TRUE(frame->writeBackPending);
  EXPECT_EQ(frame->dirtyFirst, 0u);
  // Two page rows of 10 pages with 32 blocks each: blocks 0 to 639 are dirty, and the end is
  // exclusive.
  EXPECT_EQ(frame->dirtyEnd, 2u * 10 * 32);
}

TEST_F(EffectHook, OverridesReplaceParametersOfTheirEffectOnly) {
  // Parameter 40 lies beyond the last one, so its entry must have no effect and do no harm. The
  // options keep only a pointer, so this list has to outlive the calls below.
  const std::vector<EffectOverride> overrides = ParseEffectOverrides("3.17=0.5,3.40=1");
  options.overrides = &overrides;
  const Request request(FrameReg(0, 10, 0), 0, Rect(0, 0, 8, 8));
  for (const uint64_t effect : {3ull, 4ull, 0x103ull})
    GpuEffects(f.bridge, options, effect, request.words);

  ASSERT_EQ(f.renderer->effects.size(), 3u);
  for (uint32_t i = 0; i < kEffectParameters; ++i) {
    const float given = static_cast<float>(i) + 0.25f;
    EXPECT_EQ(Parameter(f.renderer->effects[0], i), i == 17 ? 0.5f : given) << "p" << i;
    // Overrides name the whole effect id, unlike the skip list's low 8 bits.
    EXPECT_EQ(Parameter(f.renderer->effects[1], i), given) << "p" << i;
    EXPECT_EQ(Parameter(f.renderer->effects[2], i), given) << "p" << i;
  }
}

TEST(EffectSkipList, NamesTheLowEightBitsAsWholeNumbers) {
  const struct {
    const char* list;
    uint64_t effect;
    bool skipped;
  } cases[] = {
      {"1,7", 1, true},       {"1,7", 7, true},       {"1,7", 0x101, true}, {"1,7", 0x207, true},
      {"1,7", 17, false},     {"1,7", 71, false},     {"17", 1, false},     {"17", 7, false},
      {"17", 17, true},       {"17", 0x111, true},    {"", 0, false},       {"240", 240, true},
      {"3,240,5", 240, true}, {"3,240,5", 24, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EffectSkipped(c.list, c.effect), c.skipped) << '"' << c.list << "\" " << c.effect;
  }
}

TEST_F(EffectHook, RefusalsRunNothingAndSayWhyWhenLogging) {
  // A real 16-bit target is made at 0x40 so that the PSMCT16 row is refused for its format and not
  // for want of a target.
  f.MakeTarget(0x40, 10, 0x02, 640, 448);
  const struct {
    const char* name;
    bool instead;
    bool hasEffects;
    bool noEffects;
    const char* skip;
    uint64_t frame;
    const char* line;
  } cases[] = {
      {"a shadow mode", false, true, false, "", FrameReg(0, 10, 0),
       "[effect] 5 on 0/10/00 skipped: no effects here\n"},
      {"no effect pass", true, false, false, "", FrameReg(0, 10, 0),
       "[effect] 5 on 0/10/00 skipped: no effects here\n"},
      {"PSMCT16", true, true, false, "", FrameReg(0x40, 10, 0x02),
       "[effect] 5 on 40/10/02 skipped: its format\n"},
      {"PSMCT16S", true, true, false, "", FrameReg(0x40, 10, 0x0A),
       "[effect] 5 on 40/10/0A skipped: its format\n"},
      {"no target", true, true, false, "", FrameReg(0x100, 4, 0),
       "[effect] 5 on 100/4/00 skipped: no target\n"},
      {"PS2HOST_GPU_NO_EFFECTS", true, true, true, "", FrameReg(0, 10, 0), ""},
      {"the skip list", true, true, false, "2,5", FrameReg(0, 10, 0), ""},
  };
  options.log = true;
  // Each row sets every switch again, so nothing carries over from the row before. The two rows
  // with an empty line are deliberate switches, which stay silent even with logging on.
  for (const auto& c : cases) {
    f.bridge.instead = c.instead;
    f.renderer->hasEffects = c.hasEffects;
    options.noEffects = c.noEffects;
    options.skip = c.skip;
    const uint64_t callsBefore = TheRoutingState().rendererCalls;
    EXPECT_EQ(Run(5, Request(c.frame, 0, Rect(0, 0, 64, 64))), c.line) << c.name;
    EXPECT_TRUE(f.renderer->effects.empty()) << c.name;
    EXPECT_EQ(TheRoutingState().rendererCalls, callsBefore) << c.name;
  }
  // Checked once after all rows: a refusal must not leave the frame marked as holding newer data
  // than memory.
  EXPECT_FALSE(frame->writeBackPending);
}

TEST_F(EffectHook, ABufferInsideALargerTargetUsesItsBaseAndRowsAndLogsTheGivenRectangle) {
  // The frame at FBP 0 drawn whole; FBP 0x14 is two page rows (64 rows) into it.
  f.bridge.MarkDrawn(*frame, 0, 640, 448, 0);
  // Its depth buffer at 0x100; the request names the one 64 rows into it.
  f.MakeTarget(0x100, 10, 0x30, 640, 448, 1);
  options.log = true;

  const std::string log =
      Run(240, Request(FrameReg(0x14, 10, 0), Zbuf(0x114, 0), Rect(4, 2, 68, 34)));

  ASSERT_EQ(f.renderer->effects.size(), 1u);
  const ps2gpu::GsEffect& e = f.renderer->effects[0];
  // Both bases are those of the containing buffers, and only the vertical edges move: 2 + 64 = 66
  // and 34 + 64 = 98. The depth base 0x114 is also 20 pages in, the same 64 rows, so one rectangle
  // fits both buffers.
  const uint32_t head[13] = {240, 0, 0x00, 10, 0, 1, 0x100, 640, 448, 4, 66, 68, 98};
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(e.words[i], head[i]) << "word " << i;
  // The log keeps the rectangle as the caller gave it, before the 64-row shift. It is searched
  // for, not compared whole, so other printed lines do not matter.
  EXPECT_NE(log.find("[effect] 240 on 14/10/00 rows 64 down, (4,2)-(68,34), depth yes: 0.25 1.25 "
                     "2.25 3.25 4.25 5.25 6.25 7.25 8.25 9.25 10.25 11.25 12.25 13.25 14.25 15.25 "
                     "16.25 17.25 18.25 19.25 20.25 21.25\n"),
            std::string::npos)
      << log;
}

TEST_F(EffectHook, RectanglesAreCutToTheTargetAndEmptyOnesSaySo) {
  options.log = true;
  const struct {
    uint64_t rect;
    uint32_t cut[4];  // all 0: nothing applied
    const char* line;
  } cases[] = {
      {Rect(600, 0, 700, 10), {600, 0, 640, 10}, nullptr},
      {Rect(0, 440, 10, 460), {0, 440, 10, 448}, nullptr},
      {Rect(700, 0, 800, 10), {}, "[effect] 240: an empty view (700,0)-(800,10) in 640x448\n"},
      {Rect(0, 448, 10, 460), {}, "[effect] 240: an empty view (0,448)-(10,460) in 640x448\n"},
      {Rect(20, 0, 20, 10), {}, "[effect] 240: an empty view (20,0)-(20,10) in 640x448\n"},
      {Rect(30, 5, 10, 10), {}, "[effect] 240: an empty view (30,5)-(10,10) in 640x448\n"},
  };
  for (const auto& c : cases) {
    // The recording renderer keeps its effects across calls, so without this the counts below
    // would include earlier rows.
    f.renderer->effects.clear();
    const std::string log = Run(240, Request(FrameReg(0, 10, 0), 0, c.rect));
    if (c.line != nullptr) {
      EXPECT_EQ(log, c.line);
      EXPECT_TRUE(f.renderer->effects.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(f.renderer->effects.size(), 1u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.renderer->effects[0].words[9 + i], c.cut[i]);
  }
}

TEST_F(EffectHook, ACpuReadOfTheRectangleWritesTheEffectBackFirst) {
  GpuEffects(f.bridge, options, 240, Request(FrameReg(0, 10, 0), 0, Rect(0, 100, 64, 120)).words);
  // Drops the calls made by the effect itself, so that the write-back found below can only come
  // from the CPU read.
  f.renderer->calls.clear();
  // Rows 100-119 lie in page row 3 (rows 96-127): blocks 960-1279.
  CpuAccessHook(f.bridge, 1000, 1001, false);
  const std::vector<std::string> names = CallNames();
  const auto writeBack = std::find(names.begin(), names.end(), "TargetToMemory");
  const auto read = std::find(names.begin(), names.end(), "MemoryRead");
  ASSERT_NE(writeBack, names.end());
  ASSERT_NE(read, names.end());
  // The order is what matters: reading memory before the target is written back would give the CPU
  // the pixels from before the effect.
  EXPECT_LT(writeBack, read);
  EXPECT_FALSE(frame->writeBackPending);
}

TEST_F(EffectHook, EffectsTwoToFourMarkTheFrame) {
  const struct {
    uint64_t effect;
    bool marks;
  } cases[] = {{1, false}, {2, true},    {3, true},     {4, true},
               {5, false}, {240, false}, {0x102, false}};
  for (const auto& c : cases) {
    // Reset before each row, so that a mark left by an earlier effect cannot pass for one made by
    // this one. The 0x102 row shows that the whole number counts, not its low byte.
    f.bridge.effectThisFrame = false;
    GpuEffects(f.bridge, options, c.effect, Request(FrameReg(0, 10, 0), 0, Rect(0, 0, 8, 8)).words);
    EXPECT_EQ(f.bridge.effectThisFrame, c.marks) << c.effect;
  }
  // An effect that was refused marks nothing.
  f.bridge.effectThisFrame = false;
  GpuEffects(f.bridge, options, 2, Request(FrameReg(0x100, 4, 0), 0, Rect(0, 0, 8, 8)).words);
  EXPECT_FALSE(f.bridge.effectThisFrame);
}

TEST_F(EffectHook, TheGsModelsEffectRegisterReachesTheHookInEveryMode) {
  const Request request(FrameReg(0, 10, 0), 0, Rect(0, 0, 32, 32));
  auto write = [this, &request] {
    for (uint32_t i = 0; i < 14; ++i) f.gs.WriteRegister(0x70 + i, request.words[i]);
    // Writing this register starts the effect, so it has to come after the fourteen parameter
    // registers 0x70 to 0x7D.
    f.gs.WriteRegister(0x7E, 240);
  };
  InstallGsHooks(f.bridge, f.gs, 0, false);
  f.bridge.instead = false;
  write();
  EXPECT_TRUE(f.renderer->effects.empty());

  InstallGsHooks(f.bridge, f.gs, 2, false);
  f.bridge.instead = true;
  write();
  // This hook is global and would outlive the fixture. It is cleared before the assertion, because
  // a failing ASSERT leaves the test at once and would skip any cleanup placed after it.
  RendererPictureHook() = nullptr;
  ASSERT_EQ(f.renderer->effects.size(), 1u);
  EXPECT_EQ(f.renderer->effects[0].words[0], 240u);
  EXPECT_EQ(f.renderer->effects[0].words[11], 32u);
  // The last parameter sits in the high half of register 0x7D, so finding it intact shows that all
  // the parameter registers got through.
  EXPECT_EQ(Parameter(f.renderer->effects[0], 21), 21.25f);
}

}  // namespace
}  // namespace ps2host
