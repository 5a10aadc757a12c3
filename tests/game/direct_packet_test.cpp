#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "ee_devices/device_registers.h"
#include "ee_devices/vif1_worker.h"
#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/direct_packet.h"
#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/hud_placement.h"
#include "game/widescreen/menu_panels.h"
#include "settings/settings.h"
#include "tests/game/gif_builder.h"
#include "tests/game/widescreen_fixture.h"

namespace ks2 {
namespace {

using testing::GifBuilder;

constexpr uint32_t kPanelStart = 0x330000;
constexpr uint32_t kPanelEnd = 0x330400;

// A flat sprite from x0 to x1 at mid height.
std::vector<uint32_t> Sprite(int x0, int x1) {
  GifBuilder b;
  b.Tag(3, GifBuilder::kPacked, 1, 0xE, -1)
      .AddressData(0, 6)
      .AddressXy(5, x0, 100)
      .AddressXy(5, x1, 120);
  return b.words();
}

uint32_t XOf(const std::vector<uint32_t>& words, int vertex) {
  return words[8 + 4 * vertex] & 0xFFFF;
}

class DirectPacketTest : public testing::WidescreenTest {
 protected:
  void SetUp() override {
    WidescreenTest::SetUp();
    Aspect("16:9");
  }
  static void Aspect(const char* value) {
    ps2host::Settings::Set("aspect", value);
    AspectScaleNow();  // the "EE" thread's evaluation publishes it
  }
};

TEST_F(DirectPacketTest, PacketsThatAreNotPlacedStayAsSent) {
  const std::vector<uint32_t> sprite = Sprite(40, 140);
  GifBuilder image;
  image.Tag(2, GifBuilder::kImage, 0, 0).Words(1, 2, 3, 4).Words(5, 6, 7, 8);
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t count;
    const char* aspect;
  };
  const Case cases[] = {
      {"fewer than 4 words", sprite, 3, "16:9"},
      {"one image transfer", image.words(), 12, "16:9"},
      {"a 4:3 picture", sprite, 16, "4:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Aspect(c.aspect);
    std::vector<uint32_t> words = c.words;
    RewriteDirectPacket(words.data(), c.count, kPanelStart);
    EXPECT_EQ(words, c.words);
  }
  EXPECT_FALSE(DirectHookWanted());
  Aspect("16:9");
  EXPECT_TRUE(DirectHookWanted());
  Aspect("1:1");  // narrower pictures too
  EXPECT_TRUE(DirectHookWanted());
}

TEST_F(DirectPacketTest, ThePanelIsFoundByTheSourceAddress) {
  AddMenuPanel({0x320000, 0x320100, 3, 0, 0, kAnchorCentre});
  AddMenuPanel({kPanelStart, kPanelEnd, 2, 0, 0, kAnchorCentre});
  AddMenuPanel({kPanelStart, kPanelEnd, 3, 0, 0, kAnchorCentre});  // the first one counts
  // 40 to 140 pixels: anchored left they keep their distance from the left edge times 0.75; by
  // the menu rules without a panel (mid height, no garage) they are centred.
  const uint32_t left0 = GifBuilder::PixelX(30), left1 = GifBuilder::PixelX(105);
  const uint32_t centre0 = GifBuilder::PixelX(110), centre1 = GifBuilder::PixelX(185);
  struct Case {
    uint32_t source;
    uint32_t x0, x1;
  };
  const Case cases[] = {
      {kPanelStart, left0, left1},
      {kPanelEnd - 16, left0, left1},
      {kPanelEnd, centre0, centre1},
      {0x100000, centre0, centre1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<uint32_t> words = Sprite(40, 140);
    RewriteDirectPacket(words.data(), static_cast<uint32_t>(words.size()), c.source);
    EXPECT_EQ(XOf(words, 0), c.x0);
    EXPECT_EQ(XOf(words, 1), c.x1);
  }
}

TEST_F(DirectPacketTest, ASourceInNoPanelGoesThroughTheMenuRules) {
  // A strip at the top, no panel: anchored by which half it lies in, as the engine's menu rules
  // do for a placement of the DIRECT owner without a panel.
  GifBuilder b;
  b.Tag(3, GifBuilder::kPacked, 1, 0xE, -1)
      .AddressData(0, 6)
      .AddressXy(5, 400, 4)
      .AddressXy(5, 600, 20);
  std::vector<uint32_t> words = b.words();
  std::vector<uint32_t> expected = b.words();
  RewriteDirectPacket(words.data(), static_cast<uint32_t>(words.size()), 0x100000);
  HudPlacement placement;
  placement.mode = 1;
  placement.key = {kOwnerMenuDirect, kOwnerMenuDirect, {'?', '?', 0}};
  placement.halfWidth = 5120;
  placement.menuRules = 1;
  RewriteGifPacket(expected.data(), static_cast<uint32_t>(expected.size()),
                   AspectScaleOf(16.0f / 9.0f), placement, true, false, false);
  EXPECT_EQ(words, expected);
  EXPECT_EQ(XOf(words, 0), GifBuilder::PixelX(460));  // right: 640 - 0.75 x 240
}

// The VIF1 worker walks DIRECT packets while the "EE" thread starts menu frames, appends panels
// and windows and evaluates the aspect: the hook must read only what was published.
TEST_F(DirectPacketTest, TheWorkerWalksPacketsWhileTheMenuFrameIsRebuilt) {
  ps2host::StartVif1Worker();
  InstallDirectPacketHook();
  std::atomic<int> walked{0};
  std::atomic<uint32_t> firstX{0};
  for (int frame = 0; frame < 200; ++frame) {
    for (int packet = 0; packet < 4; ++packet) {
      ps2host::Vif1Post([&walked, &firstX, packet] {
        if (!ps2host::GifPacketHookActive()) return;
        std::vector<uint32_t> words = Sprite(40, 140);
        ps2host::GifPacketHook(words.data(), static_cast<uint32_t>(words.size()),
                               kPanelStart + 0x40 * static_cast<uint32_t>(packet));
        firstX.store(XOf(words, 0));
        walked.fetch_add(1);
      });
    }
    ClearMenuFrame();
    TheMenuFrame().garageModel = frame % 2;
    for (int panel = 0; panel < 4; ++panel) {
      const uint32_t start = kPanelStart + 0x40 * static_cast<uint32_t>(panel);
      AddMenuPanel({start, start + 0x40, 5, 0, 0, kAnchorLeft});
      TheMenuFrame().AddWindow({200, 100, 440, 130});
    }
    Aspect(frame % 3 == 0 ? "4:3" : "16:9");
  }
  ps2host::Vif1Join(nullptr, 0);
  ps2host::StopVif1Worker();
  ps2host::GifPacketHook = nullptr;
  ps2host::GifPacketHookActive = nullptr;
  EXPECT_GT(walked.load(), 0);
  const uint32_t x = firstX.load();
  EXPECT_TRUE(x == GifBuilder::PixelX(30) || x == GifBuilder::PixelX(110) ||
              x == GifBuilder::PixelX(40))
      << x;
}

}  // namespace
}  // namespace ks2
