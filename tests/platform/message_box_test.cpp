/*
 * Checks the two ways a message box can go without a window: to an installed override, or to
 * standard error when there is no display. The override test collects the boxes in a global list
 * and expects standard error to stay empty, while the other expects the exact text there.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/scoped_environment.h"

namespace {

namespace platform = ps2host::platform;

struct Box {
  platform::MessageBoxKind kind;
  std::string caption;
  std::string text;
};

// Global, so that the override can fill it without capturing anything. The test clears it first.
std::vector<Box> gBoxes;

TEST(MessageBoxTest, OverrideCapturesBoxes) {
  gBoxes.clear();
  const auto previous = platform::SetMessageBoxOverride(
      [](platform::MessageBoxKind kind, const std::string& caption, const std::string& text) {
        gBoxes.push_back({kind, caption, text});
      });
  testing::internal::CaptureStderr();
  platform::ShowMessageBox(platform::MessageBoxKind::kError, "Processor not supported",
                           "This build needs a processor with SSE4.1 (2008 or later).");
  platform::ShowMessageBox(platform::MessageBoxKind::kWarning, "Kestrune 2 (SLUS-29761)", "");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // Setting an override returns the one it replaces, so this call both restores the earlier state
  // and shows that the test's own was still in place.
  EXPECT_EQ(platform::SetMessageBoxOverride(previous) != nullptr, true);
  ASSERT_EQ(2u, gBoxes.size());
  EXPECT_EQ(platform::MessageBoxKind::kError, gBoxes[0].kind);
  EXPECT_EQ("Processor not supported", gBoxes[0].caption);
  EXPECT_EQ("This build needs a processor with SSE4.1 (2008 or later).", gBoxes[0].text);
  EXPECT_EQ(platform::MessageBoxKind::kWarning, gBoxes[1].kind);
}

TEST(MessageBoxTest, WithoutADisplayTheBoxGoesToStderr) {
  ScopedEnvironment display("DISPLAY", nullptr);
  ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
  for (const auto kind : {platform::MessageBoxKind::kError, platform::MessageBoxKind::kWarning,
                          platform::MessageBoxKind::kInformation}) {
    testing::internal::CaptureStderr();
    // Caption and text are joined by ": " and closed with a line break. The break inside the text
    // stays as it is, and the kind does not change the output.
    platform::ShowMessageBox(kind, "PS2 port", "The game stopped because of an error.\nSee log.");
    EXPECT_EQ("PS2 port: The game stopped because of an error.\nSee log.\n",
              testing::internal::GetCapturedStderr());
  }
}

}  // namespace
