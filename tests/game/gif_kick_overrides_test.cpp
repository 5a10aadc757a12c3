// The 2D kicks and the HUD sprites' texel fixes on the loaded title: a probe in place of the GIF
// channel keeps each packet as it is when the title starts the channel, so the words the GS gets
// are seen while the translated kick runs, and the guest's scratchpad copy after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/widescreen_overrides.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/function_table.h"
#include "guest/override_map.h"
#include "tests/game/widescreen_fixture.h"
#include "tests/support/title_image.h"

namespace ks2 {
namespace {

using ps2host::EeBus;

// The game's globals are addressed relative to gp, so each context that calls guest code here must
// load gp with this value; otherwise the pointers that the fixtures plant below it would not be
// the ones the code reads.
constexpr uint32_t kGp = 0x2B0000;
constexpr uint32_t kSpritePacketPointer = kGp - 0x4124;
constexpr uint32_t kMenuIndex = kGp - 0x3E74;
constexpr uint32_t kMenuPackets = kGp - 0x46C0;
// These three lie in the 16 KB scratchpad at 0x70000000, far enough apart that the packets read
// back here do not overlap: the HUD's takes 0x60 bytes, the sheet sprite's 0xB0 and the menu's
// 0x130.
constexpr uint32_t kHudScratch = 0x70001000;
constexpr uint32_t kSheetScratch = 0x70001800;
constexpr uint32_t kMenuScratch = 0x70003000;
constexpr uint32_t kFloats = 0x2A3F00;
constexpr uint32_t kD2Chcr = 0x1000A000;
// The left edge of the field in whole pixels: the game's X offset 0x6C00 is in 1/16 pixel, and
// 27648 / 16 = 1728.
constexpr int kField = 1728;

// The GIF channel: a started transfer has ended at once, and its packet is kept as sent.
class GifStartProbe final {
 public:
  // The reader hides the start bit (0x100) so that guest code polling the channel sees the
  // transfer as finished. The writer copies the packet at the moment of the start, because the
  // scratchpad may hold different words once the kick returns.
  GifStartProbe() {
    reader_ = [](uint32_t, uint64_t stored) { return stored & ~uint64_t{0x100}; };
    writer_ = [this](uint32_t, uint64_t value) {
      // A write without the start bit sends nothing and must not count as a packet.
      if ((value & 0x100) == 0) return;
      EeBus& bus = EeBus::Instance();
      const uint32_t madr = static_cast<uint32_t>(bus.Read(kD2Chcr + 0x10, 4));
      const uint32_t qwc = static_cast<uint32_t>(bus.Read(kD2Chcr + 0x20, 4));
      // MADR is reduced to a quadword-aligned offset in the 16 KB scratchpad, so an address of
      // 0x70001002 gives 0x1000.
      const uint32_t start = madr & 0x3FF0;
      // A count that runs past the scratchpad is cut at its end. From 0x1000 there is room for
      // 0x3000 bytes, or 768 quadwords, so a count of 769 still copies only 768.
      const uint32_t bytes = std::min<uint32_t>(qwc * 16, 0x4000 - start);
      std::vector<uint32_t> words(bytes / 4);
      if (bytes != 0) std::memcpy(words.data(), bus.Scratchpad() + start, bytes);
      // A start with a zero count is kept too, as an empty packet, so tests can count starts as
      // well as words.
      packets.push_back(words);
    };
  }
  // The handlers belong to the process-wide bus and the writer holds this object's address, so
  // both must be taken out before the probe goes away. Copying is deleted for the same reason.
  ~GifStartProbe() {
    reader_ = nullptr;
    writer_ = nullptr;
  }
  GifStartProbe(const GifStartProbe&) = delete;
  GifStartProbe& operator=(const GifStartProbe&) = delete;

  std::vector<std::vector<uint32_t>> packets;

 private:
  static constexpr int kSlot = EeBus::RegisterSlot(kD2Chcr);
  EeBus::ReadHandler& reader_ = EeBus::Instance().readHandlers[kSlot];
  EeBus::WriteHandler& writer_ = EeBus::Instance().writeHandlers[kSlot];
};

std::vector<uint32_t> GuestWords(uint32_t address, uint32_t count) {
  std::vector<uint32_t> words(count);
  std::memcpy(words.data(), EeBus::Instance().Storage(address, count * 4), count * 4);
  return words;
}
void PutWord(uint32_t address, uint32_t value) { EeBus::Instance().Write(address, value, 4); }
float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
// X is the low half of the XYZ2 word in 1/16 pixel. The division drops the fraction, so an edge
// that scales to 9.14 pixels reads as 9.
int PixelX(uint32_t xyz2) { return static_cast<int>(xyz2 & 0xFFFF) / 16 - kField; }

// A TEX0 value for a texture of 2^widthLog by 2^heightLog texels: Tex0(8, 7) is 256 x 128. The
// other two fields are fixed, a buffer width of 10 units of 64 pixels and the decal function; the
// tests vary only the size.
uint64_t Tex0(uint32_t widthLog, uint32_t heightLog) {
  return (uint64_t{widthLog} << 26) | (uint64_t{heightLog} << 30) | (uint64_t{1} << 35) |
         (uint64_t{10} << 14);
}

class GifKickOverridesTest : public testing::WidescreenTest {
 protected:
  // Puts the title's code in place, then the overrides over it, and gives the drawing code its
  // packet buffers. Menu index 1 selects the second word of the packet table, which is why the
  // buffer's address goes to kMenuPackets + 4.
  void SetUp() override {
    WidescreenTest::SetUp();
    ps2host::testing::LoadTitle();
    RegisterWidescreenOverrides();
    PutWord(kSpritePacketPointer, kSheetScratch);
    PutWord(kMenuIndex, 1);
    PutWord(kMenuPackets + 4, kMenuScratch);
  }
  // The override map outlives the test, so each address in the table is removed again before the
  // base fixture cleans up.
  void TearDown() override {
    int count = 0;
    const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
    for (int i = 0; i < count; ++i) ps2host::RemoveOverride(rows[i].address);
    WidescreenTest::TearDown();
  }
  // Calls a guest function with a fresh context, so no register carries over from an earlier call.
  // The arguments fill all 64 bits of their registers, since a TEX0 or SCISSOR value does not fit
  // in a 32-bit word.
  static void Call(uint32_t address, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                   uint64_t a3 = 0) {
    lifted::Context c = ps2host::testing::TitleContext();
    lifted::SetWord(c, lifted::kGp, kGp);
    lifted::SetWord(c, lifted::kRa, 0x232F00);
    c.gprLow[lifted::kA0] = a0;
    c.gprLow[lifted::kA1] = a1;
    c.gprLow[lifted::kA2] = a2;
    c.gprLow[lifted::kA3] = a3;
    ps2host::CallGuest(c, address);
  }

  GifStartProbe gif;
};

// At 16:9 widths shrink to 3/4. The radar's 528-624 becomes 72 wide with its margin of 16 cut to
// 12, giving 556-628 in the corner layout; scaled about 320 instead it is 476-548.
TEST_F(GifKickOverridesTest, HudSlotsAreReLaidWhileTheKickSendsAndTheScratchpadKeepsTheGames) {
  const struct {
    const char* aspect;
    const char* layout;
    uint32_t slot;
    int x0, x1;
  } cases[] = {
      {"4:3", "corners", 0x115CA8, 528, 624},    // RADAR, top right
      {"16:9", "corners", 0x115CA8, 556, 628},   // keeps its 4:3 shape at the right edge
      {"16:9", "centered", 0x115CA8, 476, 548},  // about the centre
      {"16:9", "corners", 0x1160E0, 12, 132},    // AP, at the left edge
      {"16:9", "corners", 0x117D80, 296, 344},   // TIMER, about the centre
      {"16:9", "corners", 0x118050, 580, 628},   // HEAT, bottom right
      {"21:9", "corners", 0x116908, 9, 18},      // ENERGY: 16 and 32 times 4/7
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " " + c.layout + " " + std::to_string(c.slot));
    ps2host::Settings::Set("aspect", c.aspect);
    ps2host::Settings::Set("hud_layout", c.layout);
    UpdateWidescreenFrame();
    gif.packets.clear();
    Call(c.slot);
    ASSERT_EQ(gif.packets.size(), 1u);
    const std::vector<uint32_t>& sent = gif.packets[0];
    // Six quadwords; words 16 and 20 are the X and Y of the sprite's two corners.
    ASSERT_EQ(sent.size(), 24u);
    EXPECT_EQ(PixelX(sent[16]), c.x0);
    EXPECT_EQ(PixelX(sent[20]), c.x1);
    const std::vector<uint32_t> kept = GuestWords(kHudScratch, 24);
    // Only X moves; the guest's copy is as the slot built it.
    for (const int i : {16, 20}) EXPECT_EQ(sent[i] >> 16, kept[i] >> 16);
    for (int i = 0; i < 24; ++i) {
      if (i != 16 && i != 20) {
        EXPECT_EQ(sent[i], kept[i]) << i;
      }
    }
    // The guest's copy matches the sent position only at 4:3, where nothing moves. A match at a
    // wider aspect would mean the scratchpad had been left re-laid.
    EXPECT_EQ(PixelX(kept[16]) == c.x0, std::string(c.aspect) == "4:3");
  }
  // The slot's placement must not outlast its call, or the next kick would be moved as if it
  // belonged to that element.
  EXPECT_EQ(CurrentPlacement().mode, 0u);
}

// A coordinate of 1 on a 256 x 128 sheet is sent as 255/256 in S and 127/128 in T. The 256 x 256
// row keeps its coordinates but still gets the clamp, so the two fixes are decided separately.
// CLAMP data 5 sets clamping in both directions (1 | 1 << 2), and 0 is repeat.
TEST_F(GifKickOverridesTest, SheetSpriteGetsTheExactDivisorAndClampWhateverTheAspect) {
  const struct {
    const char* aspect;
    uint64_t tex0;
    float st[4];
    float sent[4];
    uint32_t clamp;
  } cases[] = {
      {"4:3", Tex0(8, 7), {0, 0, 1, 1}, {0, 0, 0.99609375f, 0.9921875f}, 5},
      {"16:9", Tex0(8, 7), {0, 0, 1, 1}, {0, 0, 0.99609375f, 0.9921875f}, 5},
      {"4:3", Tex0(8, 8), {0.5f, 0, 1.02f, 1}, {0.5f, 0, 1.02f, 1}, 5},
      {"4:3", Tex0(3, 8), {0, 0, 1, 1}, {0, 0, 1, 1}, 0},   // 8 texels: no fix at all
      {"4:3", Tex0(8, 11), {0, 0, 1, 1}, {0, 0, 1, 1}, 0},  // 2048 texels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " TEX0 " + std::to_string(c.tex0));
    ps2host::Settings::Set("aspect", c.aspect);
    for (int i = 0; i < 4; ++i) PutWord(kFloats + 4 * i, std::bit_cast<uint32_t>(c.st[i]));
    gif.packets.clear();
    Call(0x1144A0, 0, 0, c.tex0, kFloats);
    ASSERT_EQ(gif.packets.size(), 1u);
    const std::vector<uint32_t>& sent = gif.packets[0];
    ASSERT_EQ(sent.size(), 44u);
    // S and T of the first corner are in words 28 and 29, those of the second in 36 and 37; each
    // corner's position follows four words later.
    const float st[4] = {AsFloat(sent[28]), AsFloat(sent[29]), AsFloat(sent[36]),
                         AsFloat(sent[37])};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st[i], c.sent[i]) << i;
    EXPECT_EQ(sent[16], c.clamp);  // CLAMP_1's data
    EXPECT_EQ(sent[18], 0x08u);
    // The sprite is not an element: it stays where it is drawn at any aspect.
    EXPECT_EQ(PixelX(sent[32]), 16);
    EXPECT_EQ(PixelX(sent[40]), 80);
    // The caller's floats read as given again, and the kept packet has the game's REPEAT.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(AsFloat(GuestWords(kFloats + 4 * i, 1)[0]), c.st[i]);
    }
    EXPECT_EQ(GuestWords(kSheetScratch + 0x40, 1)[0], 0u);
  }
}

// Both limits are inclusive and apply to each side: 16 x 1024 is clamped, while 2048 wide or 8
// high is not. Unlike the sprite's clamp, this one is read from the guest's own scratchpad, so it
// stays in the packet head being built.
TEST_F(GifKickOverridesTest, SheetHeadGetsClampOnlyForSheetsOf16To1024Texels) {
  const struct {
    uint64_t tex0;
    uint32_t clamp;
  } cases[] = {{Tex0(8, 8), 5}, {Tex0(4, 10), 5}, {Tex0(11, 8), 0}, {Tex0(8, 3), 0}};
  for (const char* aspect : {"4:3", "16:9"}) {
    ps2host::Settings::Set("aspect", aspect);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(aspect) + " TEX0 " + std::to_string(c.tex0));
      Call(0x1146D8, c.tex0);
      const std::vector<uint32_t> head = GuestWords(kSheetScratch, 16);
      EXPECT_EQ(head[8] | uint64_t{head[9]} << 32, c.tex0);
      EXPECT_EQ(head[12], c.clamp);
      EXPECT_EQ(head[14], 0x08u);
    }
  }
}

// U is in 1/16 texel, so 272 is texel 17 and the fix brings it back to 256, texel 16. Only the
// header text routine gets that fix; the bare kick of the same packet moves X and leaves U alone.
// At 16:9, X 208 becomes 320 - 112 * 3/4 = 236.
TEST_F(GifKickOverridesTest, MenuKickPlacesAboutTheCentreAndFixesHeaderTextUvs) {
  // Header glyphs at x 208-224 and 224-240; the second vertex of each one texel past its glyph.
  constexpr uint32_t kBuiltU[] = {0, 272, 256, 528};
  constexpr int kBuiltX[] = {208, 224, 224, 240};
  const struct {
    const char* aspect;
    bool header;
    int x[4];
    uint32_t u[4];
  } cases[] = {
      {"4:3", true, {208, 224, 224, 240}, {0, 256, 256, 512}},
      {"16:9", true, {236, 248, 248, 260}, {0, 256, 256, 512}},
      {"16:9", false, {236, 248, 248, 260}, {0, 272, 256, 528}},
      {"4:3", false, {208, 224, 224, 240}, {0, 272, 256, 528}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + (c.header ? " header text" : " kick"));
    ps2host::Settings::Set("aspect", c.aspect);
    // The bare kick builds nothing, so the header routine runs first to fill the scratchpad. Its
    // own packet is then dropped from the probe, leaving just the kick's 19 quadwords, or 76
    // words.
    if (!c.header) Call(0x232B90);  // the header's packet, then the kick on its own
    gif.packets.clear();
    Call(c.header ? 0x232B90 : 0x232688, 19);
    ASSERT_EQ(gif.packets.size(), 1u);
    const std::vector<uint32_t>& sent = gif.packets[0];
    ASSERT_EQ(sent.size(), 76u);
    const std::vector<uint32_t> kept = GuestWords(kMenuScratch, 76);
    for (int v = 0; v < 4; ++v) {
      // Each vertex takes three quadwords, with UV in the first and the position in the third.
      const uint32_t uv = 28 + 12 * v;
      EXPECT_EQ(PixelX(sent[uv + 8]), c.x[v]) << v;
      EXPECT_EQ(sent[uv] & 0x3FFF, c.u[v]) << v;
      EXPECT_EQ(kept[uv] & 0x3FFF, kBuiltU[v]) << v;
      EXPECT_EQ(PixelX(kept[uv + 8]), kBuiltX[v]) << v;
    }
    // The full-width scissor stays full width.
    EXPECT_EQ(sent[4], 0x027F0000u);
  }
}

TEST_F(GifKickOverridesTest, MenuScissorIsNarrowedAboutTheCentreOnWidePictures) {
  const uint64_t scissor = 100 | 199 << 16 | uint64_t{447} << 48;
  ps2host::Settings::Set("aspect", "16:9");
  // The scale is read after the aspect is set, because it follows the current setting; the
  // expected values below are all computed from this 16:9 scale.
  const AspectScale wide = AspectScaleNow();
  const struct {
    const char* aspect;
    uint32_t reg;
    uint64_t stored;
  } cases[] = {
      {"16:9", 0x40, RescaleScissor(scissor, wide, kAnchorCentre)},
      {"16:9", 0x41, RescaleScissor(scissor, wide, kAnchorCentre)},
      {"16:9", 0x47, scissor},
      {"4:3", 0x40, scissor},
  };
  // 100-199 narrowed by 3/4 about 320: about 155-229.
  EXPECT_NEAR(static_cast<double>(cases[0].stored & 0x7FF), 155, 1);
  EXPECT_EQ((cases[0].stored >> 16) & 0x7FF, 229u);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " register " + std::to_string(c.reg));
    ps2host::Settings::Set("aspect", c.aspect);
    Call(0x232440, c.reg, scissor);
    const std::vector<uint32_t> pair = GuestWords(kMenuScratch + 0x10, 4);
    EXPECT_EQ(pair[0] | uint64_t{pair[1]} << 32, c.stored);
    EXPECT_EQ(pair[2], c.reg);
  }
}

// The drawing's built edges are 464 and 496. With no placement set they scale about the centre:
// 320 + 144 * 3/4 = 428. Under the radar's placement they scale towards the right edge: 640 - 176
// * 3/4 = 508.
TEST_F(GifKickOverridesTest, SubmenuDrawingIsPlacedUnlessAPlacementIsAlreadySet) {
  ps2host::Settings::Set("aspect", "16:9");
  Call(0x248778);
  HudPlacement radar;
  radar.mode = 1;
  radar.key = {kOwnerMainHud, 0x115CA8, {'T', 'R', 0}};
  // Half of the 640-pixel field in 1/16 pixel: 320 * 16.
  radar.halfWidth = 5120;
  CurrentPlacement() = radar;
  Call(0x248778);
  // Cleared before the assertion, since a failing one leaves the test at once and the placement is
  // shared by the whole process.
  CurrentPlacement() = HudPlacement{};
  ASSERT_EQ(gif.packets.size(), 2u);
  EXPECT_EQ(PixelX(gif.packets[0][16]), 428);  // about the centre, as a menu element
  EXPECT_EQ(PixelX(gif.packets[0][20]), 452);
  EXPECT_EQ(PixelX(gif.packets[1][16]), 508);  // the radar's right edge
  EXPECT_EQ(PixelX(gif.packets[1][20]), 532);
}

TEST_F(GifKickOverridesTest, PacketsTheScratchpadCannotHoldGoOutAsBuilt) {
  ps2host::Settings::Set("aspect", "16:9");
  Call(0x115CA8);
  // The reference packet is built before the radar's placement is set. With the placement active
  // during the kicks below, a packet that was re-laid would differ from it.
  const std::vector<uint32_t> built = GuestWords(kHudScratch, 24);
  HudPlacement radar;
  radar.mode = 1;
  radar.key = {kOwnerMainHud, 0x115CA8, {'T', 'R', 0}};
  radar.halfWidth = 5120;
  CurrentPlacement() = radar;
  // None, more than the scratchpad holds, more than a kick rewrites, and off a word boundary.
  const struct {
    uint32_t address;
    uint32_t quadwords;
  } cases[] = {{kHudScratch, 0}, {kHudScratch, 769}, {kHudScratch, 4097}, {kHudScratch + 2, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + " " + std::to_string(c.quadwords));
    gif.packets.clear();
    Call(0x10A980, c.address, c.quadwords);
    ASSERT_EQ(gif.packets.size(), 1u);
    // The probe may hold fewer than 24 words: the zero count gives an empty packet, and then only
    // the start itself and the guest's copy are checked.
    const size_t shown = std::min<size_t>(gif.packets[0].size(), 24);
    EXPECT_EQ(std::vector<uint32_t>(gif.packets[0].begin(), gif.packets[0].begin() + shown),
              std::vector<uint32_t>(built.begin(), built.begin() + shown));
    EXPECT_EQ(GuestWords(kHudScratch, 24), built);
  }
  CurrentPlacement() = HudPlacement{};
}

}  // namespace
}  // namespace ks2

namespace ks2 {
namespace {

// The glyph and scaled-sprite builders, as probes that write a sprite's two vertices' S and T at
// the sprite packet pointer's +0x10, +0x14, +0x40 and +0x44.
constexpr uint32_t kProbePacket = 0x2A3F40;
// What the probe builder writes, in the order S, T of the first vertex and S, T of the second. A
// test fills it before calling a builder.
float g_builtSt[4] = {};

void BuildSpriteSt(lifted::Context&) {
  const uint32_t offsets[] = {0x10, 0x14, 0x40, 0x44};
  for (int i = 0; i < 4; ++i) {
    PutWord(kProbePacket + offsets[i], std::bit_cast<uint32_t>(g_builtSt[i]));
  }
}

// The probes stand at the builders' addresses, so a call there passes through the registered
// override while the coordinates it starts from are chosen by the test.
constexpr ps2host::FunctionEntry kBuilders[] = {
    {0x114800, 0, &BuildSpriteSt, "glyph sprite", 8},
    {0x114A98, 0, &BuildSpriteSt, "scaled sprite", 8},
};

class SheetDivisorTest : public testing::WidescreenTest {
 protected:
  void SetUp() override {
    WidescreenTest::SetUp();
    ps2host::PublishFunctionTable(kBuilders, std::size(kBuilders));
    RegisterWidescreenOverrides();
    // The probe writes to a fixed address and does not read this pointer, so the two must agree
    // for the override to find the vertices.
    PutWord(kSpritePacketPointer, kProbePacket);
  }
  void TearDown() override {
    int count = 0;
    const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
    for (int i = 0; i < count; ++i) ps2host::RemoveOverride(rows[i].address);
    // The dispatcher caches handlers by address; without this a later test could still reach the
    // probes at these two addresses.
    ps2host::ClearDispatchCache();
    WidescreenTest::TearDown();
  }
};

// Each coordinate is judged on its own: 1 becomes 255/256 and 1.01 is scaled too, while -0.25 and
// 1.02 lie outside the accepted range and stay as built. Both sides must be 256 texels; a 512 x
// 256 texture is left alone.
TEST_F(SheetDivisorTest, GlyphAndScaledSpritesOnA256SheetArePulledInByATexel) {
  const struct {
    uint64_t tex0;
    float built[4];
    float kept[4];
  } cases[] = {
      {Tex0(8, 8), {0, 0.5f, 1, 1.01f}, {0, 0.5f * 255 / 256, 255.0f / 256, 1.01f * 255 / 256}},
      {Tex0(8, 8), {-0.25f, 1.02f, 1, 0.25f}, {-0.25f, 1.02f, 255.0f / 256, 0.25f * 255 / 256}},
      {Tex0(8, 7), {0, 0.5f, 1, 1}, {0, 0.5f, 1, 1}},  // 256 x 128: not the sheet
      {Tex0(9, 8), {0, 0.5f, 1, 1}, {0, 0.5f, 1, 1}},
  };
  for (const uint32_t builder : {0x114800u, 0x114A98u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(builder) + " TEX0 " + std::to_string(c.tex0));
      std::memcpy(g_builtSt, c.built, sizeof g_builtSt);
      lifted::Context context = lifted::MakeContext();
      lifted::SetWord(context, lifted::kGp, kGp);
      // These builders take TEX0 in t0, not in a2 as the sheet sprite at 0x1144A0 does, so the
      // full 64-bit register is set directly.
      context.gprLow[lifted::kT0] = c.tex0;
      ps2host::CallGuest(context, builder);
      const uint32_t offsets[] = {0x10, 0x14, 0x40, 0x44};
      for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(AsFloat(GuestWords(kProbePacket + offsets[i], 1)[0]), c.kept[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace ks2
