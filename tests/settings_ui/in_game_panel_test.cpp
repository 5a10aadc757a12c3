// The in-game settings panel on a display of known size: opening and closing on press edges, the
// input hold, the pointer through the display's placement, and every new picture as the dump and
// the overlay receive it, against DrawSettingsPanel drawn here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "canvas/background_image.h"
#include "display/host_window.h"
#include "prompts/button_prompt_atlas.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/in_game_panel.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "settings_ui/settings_panel_drawing.h"
#include "tests/support/fake_display.h"
#include "tests/support/test_bytes.h"

namespace ks2::settings {
namespace {

constexpr uint32_t kF9 = 0x78, kEscape = 0x1B, kDown = 0x28;

// A window of a given pixel size with the focus: keys held by virtual-key code, one pointer
// reading handed out per take, and the overlay it was last given.
class PanelDisplay final : public ps2host::testing::FakeDisplay {
 public:
  int PixelWidth() override { return width; }
  int PixelHeight() override { return height; }
  bool HasInputFocus() override { return true; }
  bool FirstPadState(ps2gpu::PadState* out) override {
    if (padPlugged) *out = pad;
    return padPlugged;
  }
  uint8_t KeyState(int scancode) override { return held.count(scancode) != 0 ? 1 : 0; }
  bool TakePointerState(ps2gpu::PointerState* out) override {
    *out = pointer;
    pointer.pressed = 0;
    pointer.moved = false;
    return true;
  }
  void SetOverlay(std::vector<uint8_t>&& pixels, uint32_t w, uint32_t h) override {
    overlay = std::move(pixels);
    overlayWidth = w;
    overlayHeight = h;
  }

  void Press(uint32_t key) { held.insert(ps2host::ScancodeOfVirtualKey(key)); }
  void Release(uint32_t key) { held.erase(ps2host::ScancodeOfVirtualKey(key)); }
  void Click(float x, float y, uint32_t button) {
    pointer.valid = true;
    pointer.x = x;
    pointer.y = y;
    pointer.pressed = button;
    pointer.moved = true;
  }

  int width = 1280;
  int height = 896;
  bool padPlugged = false;
  ps2gpu::PadState pad;
  std::set<int> held;
  ps2gpu::PointerState pointer;
  std::vector<uint8_t> overlay;
  uint32_t overlayWidth = 0;
  uint32_t overlayHeight = 0;
};

class InGamePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::ResetWindowStateForTesting();
    folder_ = std::filesystem::path(::testing::TempDir()) / "in_game_panel";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ps2host::Settings::Load((folder_ / "pc_settings.ini").string());
    ps2host::SetDisplayForTests(&display_);
    unsetenv("PS2HOST_PANEL_DUMP");
    ResetInGamePanelForTesting();
  }
  void TearDown() override {
    unsetenv("PS2HOST_PANEL_DUMP");
    ResetInGamePanelForTesting();
    ps2host::SetDisplayForTests(nullptr);
    ps2host::Settings::Load("");
  }

  // Presses and releases a key over one tick each.
  void Tap(uint32_t key) {
    display_.Press(key);
    PanelTick();
    display_.Release(key);
    PanelTick();
  }

  // The picture the panel must show for its state now: the launcher background, the rings at
  // phase 0 and the panel, drawn here for a copy of the state.
  static std::vector<uint32_t> Expected(int width, int height) {
    std::vector<uint32_t> pixels = BackgroundImage(width, height);
    Canvas canvas{width, height, &pixels};
    DrawBackdrop(canvas, 0.0f);
    PanelState state = TheInGamePanel().state;
    DrawSettingsPanel(canvas, state, false);
    return pixels;
  }

  std::filesystem::path folder_;
  PanelDisplay display_;
};

TEST(InGamePanelCanvas, KeepsTheMarginWithinTheLauncherSizes) {
  struct Case {
    int windowWidth, windowHeight, width, height;
  };
  const Case cases[] = {{1920, 1080, 1280, 720}, {1280, 896, 1248, 702}, {800, 600, 768, 432},
                        {352, 272, 320, 240},    {300, 200, 320, 240},   {0, 0, 320, 240},
                        {4000, 500, 832, 468}};
  for (const Case& c : cases) {
    const PanelCanvasSize size = InGamePanelCanvasSize(c.windowWidth, c.windowHeight);
    EXPECT_EQ(size.width, c.width) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(size.height, c.height) << c.windowWidth << "x" << c.windowHeight;
  }
}

TEST_F(InGamePanelTest, OpensOnPressEdgesAndHoldsTheGameUntilEveryKeyIsUp) {
  ::testing::internal::CaptureStderr();
  display_.Press(kF9);
  for (int i = 0; i < 20; ++i) PanelTick();  // held: one edge, no flicker
  EXPECT_TRUE(TheInGamePanel().open);
  EXPECT_EQ(display_.overlayWidth, 1248u);
  EXPECT_EQ(display_.overlayHeight, 702u);
  display_.Release(kF9);
  PanelTick();
  Tap(kDown);
  EXPECT_EQ(TheInGamePanel().state.row, 1);

  display_.Press(kF9);
  PanelTick();
  EXPECT_FALSE(TheInGamePanel().open);
  EXPECT_TRUE(display_.overlay.empty()) << "closing removes the picture";
  display_.Press(kDown);
  display_.Release(kF9);
  PanelTick();
  EXPECT_TRUE(PanelIsOpen()) << "Down is still held";
  display_.Release(kDown);
  PanelTick();
  EXPECT_FALSE(PanelIsOpen());

  // Reopened, the panel keeps its row; Esc closes it and holds until Esc is up.
  Tap(kF9);
  EXPECT_EQ(TheInGamePanel().state.row, 1);
  display_.Press(kEscape);
  PanelTick();
  EXPECT_FALSE(TheInGamePanel().open);
  for (int i = 0; i < 3; ++i) {
    PanelTick();
    EXPECT_TRUE(PanelIsOpen());
  }
  display_.Release(kEscape);
  PanelTick();
  EXPECT_FALSE(PanelIsOpen());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[settings] open\n[settings] open\n");

  // The open request opens once; a second request does nothing.
  ::testing::internal::CaptureStderr();
  OpenPanel();
  OpenPanel();
  EXPECT_TRUE(PanelIsOpen());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[settings] open\n");
}

// While the panel holds the input the game's pad hooks note no device, so the panel does: under
// AUTO the F9 that opened it shows the keyboard's caps, an Xbox-style pad's stick its faces, and a
// key the caps again.
TEST_F(InGamePanelTest, WhileOpenTheDeviceUsedLastPicksThePrompts) {
  ResetButtonPromptsForTests();
  Tap(kF9);
  ASSERT_TRUE(TheInGamePanel().open);
  EXPECT_EQ(ShownPromptFamily(), kKeyboardPrompts);
  display_.padPlugged = true;
  display_.pad.layout = 2;
  display_.pad.sticks[0] = 0xF0;  // the right stick: no panel key
  PanelTick();
  EXPECT_EQ(ShownPromptFamily(), static_cast<uint8_t>(ControllerFamily::Xbox));
  display_.pad.sticks[0] = 0x80;
  Tap(kDown);
  EXPECT_EQ(ShownPromptFamily(), kKeyboardPrompts);
  ResetButtonPromptsForTests();
}

// The display centres the panel only where it fits on both axes, else puts it at (16, 16); clicks
// are mapped through the same placement. In 300 x 200 a centred mapping lands 26 and 36 px off.
TEST_F(InGamePanelTest, ThePointerLandsWhereTheDisplayPutsThePanel) {
  struct Case {
    int windowWidth, windowHeight;
    float cornerX, cornerY;
  };
  const Case cases[] = {{1280, 896, 16, 97}, {1920, 1080, 320, 180}, {300, 200, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight));
    ResetInGamePanelForTesting();
    display_.width = c.windowWidth;
    display_.height = c.windowHeight;
    Tap(kF9);
    ASSERT_TRUE(TheInGamePanel().open);
    const PanelCanvasSize size = InGamePanelCanvasSize(c.windowWidth, c.windowHeight);
    const PanelLayout layout(size.width, size.height, VisibleRows(false));
    const CanvasRect tab = layout.tabs[1];
    display_.Click(c.cornerX + tab.x + tab.width / 2, c.cornerY + tab.y + tab.height / 2, 1);
    PanelTick();
    EXPECT_EQ(TheInGamePanel().state.tab, 1) << "the second tab at " << tab.x << "," << tab.y;
    const CanvasRect back = layout.backButton;
    display_.Click(c.cornerX + back.x + back.width / 2, c.cornerY + back.y + back.height / 2, 1);
    PanelTick();
    EXPECT_FALSE(TheInGamePanel().open) << "BACK";
    EXPECT_FALSE(PanelIsOpen()) << "BACK with no key held lets the game go at once";
  }
  // A right click anywhere closes too.
  Tap(kF9);
  display_.Click(5, 5, 4);
  PanelTick();
  EXPECT_FALSE(PanelIsOpen());
}

TEST_F(InGamePanelTest, DumpsEachNewPictureAndNothingWhileIdle) {
  setenv("PS2HOST_PANEL_DUMP", folder_.c_str(), 1);
  const auto dump = [&](int n) { return folder_ / ("panel_00" + std::to_string(n) + ".bmp"); };
  std::vector<std::vector<uint32_t>> expected;
  display_.Press(kF9);
  PanelTick();
  expected.push_back(Expected(1248, 702));
  display_.Release(kF9);
  for (int i = 0; i < 5; ++i) PanelTick();
  EXPECT_FALSE(std::filesystem::exists(dump(1))) << "an untouched panel draws nothing";
  Tap(kDown);
  expected.push_back(Expected(1248, 702));
  // A notice shows from the next tick and leaves on the first tick past its expiry.
  PanelState& state = TheInGamePanel().state;
  state.noticeText = "TEST NOTICE";
  state.noticeExpiry = state.now + 2;
  PanelTick();
  expected.push_back(Expected(1248, 702));
  PanelTick();
  EXPECT_FALSE(std::filesystem::exists(dump(3)));
  PanelTick();
  expected.push_back(Expected(1248, 702));
  EXPECT_FALSE(std::filesystem::exists(dump(4)));

  for (size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(dump(static_cast<int>(n)).string());
    const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(dump(static_cast<int>(n)));
    const uint32_t pixelBytes = 4 * 1248 * 702;
    ASSERT_EQ(bytes.size(), 54 + pixelBytes);
    const auto word = [&](size_t at) {
      uint32_t v;
      std::memcpy(&v, bytes.data() + at, 4);
      return v;
    };
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(word(2), 54 + pixelBytes);
    EXPECT_EQ(word(10), 54u);
    EXPECT_EQ(word(14), 40u);
    EXPECT_EQ(static_cast<int32_t>(word(18)), 1248);
    EXPECT_EQ(static_cast<int32_t>(word(22)), -702);
    EXPECT_EQ(word(26), 1u | (32u << 16));
    EXPECT_EQ(word(34), pixelBytes);
    ASSERT_EQ(std::memcmp(bytes.data() + 54, expected[n].data(), pixelBytes), 0);
  }
  EXPECT_NE(expected[0], expected[1]);
  EXPECT_NE(expected[1], expected[2]);
  EXPECT_EQ(expected[1], expected[3]) << "the picture after the notice is the one before it";
  // The overlay receives the same picture.
  ASSERT_EQ(display_.overlay.size(), expected[3].size() * 4);
  EXPECT_EQ(std::memcmp(display_.overlay.data(), expected[3].data(), display_.overlay.size()), 0);
}

TEST_F(InGamePanelTest, DumpPathsAreNeverCutAndAnUnopenableFileIsSkipped) {
  // A folder path of well over 511 characters.
  std::filesystem::path deep = folder_;
  for (int i = 0; i < 12; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.string().size(), 700u);
  setenv("PS2HOST_PANEL_DUMP", deep.c_str(), 1);
  Tap(kF9);
  EXPECT_TRUE(std::filesystem::exists(deep / "panel_000.bmp"));

  ResetInGamePanelForTesting();
  const std::filesystem::path missing = folder_ / "no such folder";
  setenv("PS2HOST_PANEL_DUMP", missing.c_str(), 1);
  ::testing::internal::CaptureStderr();
  Tap(kF9);
  Tap(kDown);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[settings] open\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(display_.overlay.empty()) << "the panel shows all the same";
  EXPECT_EQ(TheInGamePanel().dumpCounter, 2);
}

// A settings file that cannot be written (here a folder in its place): a change made in the panel
// says so once and keeps its value for the run, and the panel goes on.
TEST_F(InGamePanelTest, AChangeThatCannotBeSavedHoldsForTheRun) {
  const std::filesystem::path blocked = folder_ / "blocked" / "pc_settings.ini";
  std::filesystem::create_directories(blocked);
  ps2host::Settings::Load(blocked.string());
  const SettingRow& aspect = *FindSetting("aspect");
  const std::string before = CurrentValue(aspect, false);
  Tap(kF9);
  Tap(kDown);
  Tap(kDown);
  ::testing::internal::CaptureStderr();
  Tap(0x27);  // Right
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(CurrentValue(aspect, false), before);
  const std::string line = "[settings] cannot write " + blocked.string() + "\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_TRUE(TheInGamePanel().open);
}

}  // namespace
}  // namespace ks2::settings
