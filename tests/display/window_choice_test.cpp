// The display choice as a function of the renderer value and of which factories fail, the window
// settings applied to a new display, the title rules and the reset after the launcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/host_window.h"
#include "display/presentation_listeners.h"
#include "settings/settings.h"
#include "tests/display/recording_display.h"
#include "tests/display/window_fixture.h"
#include "tests/platform/scoped_environment.h"

namespace ps2host::testing {
namespace {

// One row drives one run of the test below: the three flags say which factories hand back a
// display, and the rest is what OpenWindow must then have called and noted.
struct ChoiceCase {
  const char* renderer;
  bool vulkanWorks;
  bool d3d11Works;
  bool sdlWorks;
  // Factories called, in order (V, D, S), and the outcome.
  const char* tried;
  const char* note;  // empty: the fallback window
  // True where no display is left installed and the fallback factory is the one that gets the
  // title.
  bool fallback;
};

// "auto", the empty value and an unrecognised one such as "Vulkan" try V, D and S until one works;
// an exact name tries its own factory and then goes straight to the fallback. Row two: V fails, D
// works, S is not asked, so tried is "VD" and the note carries V's reason in brackets. When
// everything fails, the last reason (S) comes first and the earlier ones follow.
const ChoiceCase kChoices[] = {
    {"auto", true, true, true, "V", "window: Vulkan on vk", false},
    {"auto", false, true, true, "VD", "window: Direct3D 11 on dx (no Vulkan display: V failed)",
     false},
    {"auto", false, false, true, "VDS",
     "window: SDL on sdl (no Vulkan display: V failed) (no GPU display: D failed)", false},
    {"auto", false, false, false, "VDS",
     "window: no GPU display (S failed) (no Vulkan display: V failed) (no GPU display: D "
     "failed); drawing with X11",
     true},
    {"", false, true, true, "VD", "window: Direct3D 11 on dx (no Vulkan display: V failed)", false},
    {"", true, false, false, "V", "window: Vulkan on vk", false},
    {"vulkan", true, true, true, "V", "window: Vulkan on vk", false},
    {"vulkan", false, true, true, "V", "window: no GPU display (V failed); drawing with X11", true},
    // The comparison is exact: another case tries everything in order.
    {"Vulkan", false, false, true, "VDS",
     "window: SDL on sdl (no Vulkan display: V failed) (no GPU display: D failed)", false},
    {"d3d11", true, true, true, "D", "window: Direct3D 11 on dx", false},
    {"d3d11", true, false, true, "D", "window: no GPU display (D failed); drawing with X11", true},
    {"sdl", true, true, true, "S", "window: SDL on sdl", false},
    {"sdl", true, true, false, "S", "window: no GPU display (S failed); drawing with X11", true},
    {"SDL", false, false, true, "VDS",
     "window: SDL on sdl (no Vulkan display: V failed) (no GPU display: D failed)", false},
};

// The class also serves plain TEST_F tests. Those run once without a parameter, so they must not
// call GetParam.
class DisplayChoiceTest : public WindowFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DisplayChoiceTest, FallsThroughInOrderAndNamesTheReasons) {
  const ChoiceCase& c = GetParam();
  Settings::SetForRun("renderer", c.renderer);
  std::string tried;
  std::vector<std::string> titles;
  // Builds a factory that records its letter and the title, then succeeds or fails as told.
  auto factory = [&](char letter, bool works, const char* name) -> DisplayFactory {
    // The letter, flag and name are copied because factory's parameters are gone by the time
    // OpenWindow makes the call; tried and titles live in the test body and can be held by
    // reference. The return type is spelled out because one path returns nullptr and the other a
    // RecordingDisplay, which could not be deduced as one type.
    return [&, letter, works, name](const std::string& title, int, int,
                                    std::string* error) -> std::unique_ptr<ps2gpu::Display> {
      // Noted before the outcome is known, so failed attempts count in the order too.
      tried += letter;
      titles.push_back(title);
      if (!works) {
        *error = std::string(1, letter) + " failed";
        return nullptr;
      }
      return std::make_unique<RecordingDisplay>(log_, name);
    };
  };
  // A reference to the shared factories: the assignments below change what OpenWindow uses. The
  // screen size query, the fifth member, is left as it was.
  WindowFactories& factories = TheWindowFactories();
  factories.vulkan = factory('V', c.vulkanWorks, "vk");
  factories.d3d11 = factory('D', c.d3d11Works, "dx");
  factories.sdl = factory('S', c.sdlWorks, "sdl");
  // Stays empty unless the fallback runs, which is how the check further down also proves that it
  // was not called when a display opened.
  std::string fallbackTitle;
  factories.fallback = [&](const std::string& title, int, int) {
    fallbackTitle = title;
    return true;
  };
  EXPECT_TRUE(OpenWindow(L"PS2 port", 1280, 896));
  EXPECT_EQ(tried, c.tried);
  EXPECT_EQ(WindowNote(), c.note);
  EXPECT_EQ(TheDisplay() == nullptr, c.fallback);
  EXPECT_EQ(fallbackTitle, c.fallback ? "PS2 port" : "");
  for (const std::string& title : titles) EXPECT_EQ(title, "PS2 port");
}

// The index keeps the names unique, as googletest requires: "auto" with "VDS" occurs twice. The
// fifth row, whose renderer is empty, becomes 4_empty_VD.
INSTANTIATE_TEST_SUITE_P(Renderers, DisplayChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const auto& info) {
                           std::string name = info.param.renderer;
                           if (name.empty()) name = "empty";
                           return std::to_string(info.index) + "_" + name + "_" + info.param.tried;
                         });

// The setting says sdl and the variable says vulkan, so a lone "V" proves the variable won; the
// setting would have given "S". Naming one renderer also keeps D and S from being asked.
TEST_F(DisplayChoiceTest, EnvironmentReplacesTheSettingAndFailingFallbackAnswersFalse) {
  Settings::SetForRun("renderer", "sdl");
  ScopedEnvironment renderer("PS2HOST_RENDERER", "vulkan");
  std::string tried;
  auto failing = [&](char letter) -> DisplayFactory {
    return [&, letter](const std::string&, int, int, std::string* error) {
      tried += letter;
      *error = "none";
      return std::unique_ptr<ps2gpu::Display>();
    };
  };
  // Filled by position: Vulkan, Direct3D 11, SDL, the fallback window and the query for the
  // screen's usable size, which is null here.
  TheWindowFactories() = {failing('V'), failing('D'), failing('S'),
                          [](const std::string&, int, int) { return false; }, nullptr};
  EXPECT_FALSE(OpenWindow(L"PS2 port", 1280, 896));
  EXPECT_EQ(tried, "V");
}

// A screen smaller than the asked window: every factory is asked for the fitted size, and the note
// says what was opened and why.
TEST_F(DisplayChoiceTest, AWindowTooLargeForTheScreenIsAskedSmallerAndTheNoteSaysSo) {
  // Shared by the three display factories and the fallback, so it holds one entry for each
  // attempt.
  std::vector<std::pair<int, int>> sizes;
  auto failing = [&](const std::string&, int width, int height, std::string* error) {
    sizes.emplace_back(width, height);
    *error = "none";
    return std::unique_ptr<ps2gpu::Display>();
  };
  TheWindowFactories() = {failing, failing, failing,
                          [&](const std::string&, int width, int height) {
                            sizes.emplace_back(width, height);
                            return true;
                          },
                          [](int* width, int* height) {
                            *width = 1280;
                            *height = 720;
                            return true;
                          }};
  EXPECT_TRUE(OpenWindow(L"PS2 port", 1280, 896));
  // Four equal entries: V, D, S and the fallback. 1280x896 has the shape 10:7, and 1020x714 keeps
  // it exactly: 102 x 7 = 714 fits in 720, while 103 x 7 = 721 does not.
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>(4, {1020, 714})));
  EXPECT_THAT(WindowNote(), ::testing::EndsWith(
                                "; drawing with X11; opened at 1020x714, as 1280x896 does not fit "
                                "the screen's usable 1280x720"));
}

// Characters outside ASCII reach the display as '?' (one per UTF-16 unit); the fallback window
// gets the title unchanged, and a product caption replaces the title of a display.
TEST_F(DisplayChoiceTest, TitlesNarrowedForTheDisplayAndWholeForTheFallbackWindow) {
  std::string displayTitle;
  std::string fallbackTitle;
  // With Direct3D 11 and SDL null, the title still has to reach the fallback after Vulkan's
  // factory returns nothing.
  TheWindowFactories() = {[&](const std::string& title, int, int, std::string*) {
                            displayTitle = title;
                            return std::unique_ptr<ps2gpu::Display>();
                          },
                          nullptr, nullptr,
                          [&](const std::string& title, int, int) {
                            fallbackTitle = title;
                            return true;
                          },
                          nullptr};
  OpenWindow(L"K\u00e9st \U0001F600!", 640, 448);
  EXPECT_EQ(displayTitle,
            "K?st ?"
            "?!");  // two units for the emoji
  // The same title in UTF-8: two bytes for the accented letter, four for the emoji.
  EXPECT_EQ(fallbackTitle, "K\xc3\xa9st \xf0\x9f\x98\x80!");
  SetProductName("Kestrune 2");
  OpenWindow(L"PS2 port", 640, 448);
  EXPECT_EQ(displayTitle, "Kestrune 2");
  EXPECT_EQ(WindowTitle(), "Kestrune 2");
  // The name is set by a free function and not on a display, so it is emptied here to keep it out
  // of later tests.
  SetProductName("");
}

TEST_F(WindowFixture, NewDisplayGetsTheStoredSettingsInOrder) {
  Settings::SetForRun("vrr", "on");
  Settings::SetForRun("gpu_boost", "off");
  Settings::SetForRun("fullscreen", "on");
  Settings::SetForRun("vsync", "on");
  Settings::SetForRun("aspect", "16:9");
  Settings::SetForRun("antialiasing", "smaa");
  Settings::SetForRun("hdr", "on");
  Settings::SetForRun("hdr_peak_nits", "600");
  TheWindowFactories().vulkan = [&](const std::string&, int, int, std::string*) {
    return std::make_unique<RecordingDisplay>(log_);
  };
  ASSERT_TRUE(OpenWindow(L"PS2 port", 1280, 896));
  EXPECT_EQ(log_->calls,
            (std::vector<std::string>{"SetVrr 1", "SetGpuBoost 0", "SetDesktopFullscreen 1",
                                      "SetFullscreen 1", "SetVsync 1", "SetAspect",
                                      "SetAntialiasing 3", "SetHdr"}));
  // The call list has only the names SetAspect and SetHdr, so their values are checked through the
  // log's fields.
  EXPECT_FLOAT_EQ(log_->aspect, 16.0f / 9.0f);
  EXPECT_TRUE(log_->hdr.on);
  EXPECT_FLOAT_EQ(log_->hdr.peakNits, 600);
  // No paper white is set above: 200 is the value that applies without a setting.
  EXPECT_FLOAT_EQ(log_->hdr.paperWhiteNits, 200);
}

TEST_F(WindowFixture, OpenWindowGivesTheDisplayItsListeners) {
  // The cast gives both elements the type const char*; a bare nullptr beside "1" would leave the
  // list without one type to deduce.
  for (const char* log : {static_cast<const char*>(nullptr), "1"}) {
    ScopedEnvironment refresh("PS2HOST_REFRESH_LOG", log);
    // Each round expects a late count of exactly 1, so the first round's count must be gone before
    // the second.
    ResetPresentationListenersForTesting();
    // A new log each round, so a listener stored in the first cannot satisfy the checks of the
    // second.
    auto displayLog = std::make_shared<DisplayLog>();
    TheWindowFactories().vulkan = [&](const std::string&, int, int, std::string*) {
      return std::make_unique<RecordingDisplay>(displayLog);
    };
    ASSERT_TRUE(OpenWindow(L"PS2 port", 640, 448));
    EXPECT_TRUE(displayLog->presentListener);
    EXPECT_TRUE(displayLog->latencyListener);
    // The refresh listener only with its log.
    EXPECT_EQ(static_cast<bool>(displayLog->refreshListener), log != nullptr);
    // The present listener counts a dropped picture.
    displayLog->presentListener(5, 0, true);
    EXPECT_EQ(LatePresentCount.load(), 1u);
    ResetWindowStateForTesting();
  }
  ResetPresentationListenersForTesting();
}

TEST_F(WindowFixture, SetWindowTitleAddsTheTextToTheBaseTitle) {
  TheWindowFactories().vulkan = [&](const std::string&, int, int, std::string*) {
    return std::make_unique<RecordingDisplay>(log_);
  };
  ASSERT_TRUE(OpenWindow(L"PS2 port", 1280, 896));
  SetWindowTitle("HUD editor");
  SetWindowTitle("");
  const std::vector<std::string> expected{"SetTitle PS2 port  -  HUD editor", "SetTitle PS2 port"};
  // Only the last two calls are compared, because opening the window has already logged the
  // settings it applied. The second shows that an empty text drops the separator as well.
  EXPECT_EQ(std::vector<std::string>(log_->calls.end() - 2, log_->calls.end()), expected);
}

struct ResetCase {
  bool minimized;
  bool closed;
  // How many pictures the reset must show: one black one for a visible window, none otherwise.
  int pictures;
};

class ResetWindowTest : public WindowFixture, public ::testing::WithParamInterface<ResetCase> {};

// Without reopening, every setting comes back; the window is cleared to black unless it is
// minimised or closed.
TEST_P(ResetWindowTest, RestoresTheGameStateAndClearsTheWindow) {
  RecordingDisplay& display = Install();
  display.minimized = GetParam().minimized;
  WindowClosed.store(GetParam().closed);
  // Set beforehand so that finding it false afterwards proves the reset released it.
  LauncherLock.store(true);
  Settings::SetForRun("aspect", "auto");
  ResetWindow(false);
  EXPECT_FALSE(LauncherLock.load());
  // The whole list is compared, so an added, missing or reordered call fails. The order differs
  // from that of a newly opened display, where vrr comes first.
  EXPECT_EQ(log_->calls,
            (std::vector<std::string>{"ShowCursor 0", "SetOverlay none", "SetTitle ", "SetAspect",
                                      "SetAntialiasing 0", "SetDesktopFullscreen 1", "SetVrr 0",
                                      "SetGpuBoost 1", "SetVsync 0", "SetHdr"}));
  EXPECT_FLOAT_EQ(log_->aspect, 0);
  EXPECT_EQ(log_->picturesShown, GetParam().pictures);
  // The picture's size and bytes are checked only where one was shown.
  if (GetParam().pictures != 0) {
    EXPECT_EQ(log_->pictureWidth, 16u);
    EXPECT_EQ(log_->pictureHeight, 9u);
    std::vector<uint8_t> black;
    // 144 opaque black pixels of four bytes, 576 bytes in all; the comparison checks the length as
    // well.
    for (int i = 0; i < 16 * 9; ++i) black.insert(black.end(), {0, 0, 0, 0xFF});
    EXPECT_EQ(log_->picture, black);
  }
}

INSTANTIATE_TEST_SUITE_P(States, ResetWindowTest,
                         ::testing::Values(ResetCase{false, false, 1}, ResetCase{true, false, 0},
                                           ResetCase{false, true, 0}),
                         [](const auto& info) {
                           return std::string(info.param.minimized ? "Minimized"
                                              : info.param.closed  ? "Closed"
                                                                   : "Shown");
                         });

TEST_F(WindowFixture, ResetWindowReopensWithTheLauncherSize) {
  Install();
  WindowClosed.store(true);
  int width = 0;
  int height = 0;
  TheWindowFactories().vulkan = [&](const std::string&, int w, int h, std::string*) {
    width = w;
    height = h;
    // The name "again" tells the reopened display from the one Install put there.
    return std::make_unique<RecordingDisplay>(log_, "again");
  };
  ResetWindow(true);
  // The flag was set before the reset, so reopening has to clear it for the new window.
  EXPECT_FALSE(WindowClosed.load());
  ASSERT_NE(TheDisplay(), nullptr);
  EXPECT_EQ(TheDisplay()->Name(), "again");
  // The test passes no size to ResetWindow, so the 1280x720 the factory received was chosen by the
  // reset.
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
}

}  // namespace
}  // namespace ps2host::testing
