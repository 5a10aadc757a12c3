#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "host/mode_choice.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/support/title_paths.h"
#include "tests/support/x_server.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using ks2test::kBuild;
using ks2test::kDisc;

struct ModeCase {
  std::vector<std::string> arguments;
  const char* variable;  // null: unset
  bool hook;
  FrontEndMode mode;
};

TEST(ModeChoice, Table) {
  const ModeCase cases[] = {
      {{}, nullptr, true, FrontEndMode::kLauncher},
      {{}, nullptr, false, FrontEndMode::kPlain},
      {{}, "1", true, FrontEndMode::kPlain},
      {{}, "yes", true, FrontEndMode::kPlain},
      {{}, "0", true, FrontEndMode::kLauncher},
      {{}, "0yes", true, FrontEndMode::kLauncher},
      {{}, "", true, FrontEndMode::kLauncher},
      {{"--launcher"}, "1", false, FrontEndMode::kLauncher},
      {{"--no-launcher"}, nullptr, true, FrontEndMode::kPlain},
      {{"--launcher", "--timeout"}, nullptr, true, FrontEndMode::kDirect},
      {{"--no-launcher", "x"}, nullptr, true, FrontEndMode::kDirect},
      {{"--disc"}, nullptr, true, FrontEndMode::kDirect},
  };
  for (const ModeCase& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "ks2");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(ChooseMode(static_cast<int>(arguments.size()), argv.data(), c.variable, c.hook),
              c.mode)
        << arguments.size() << " " << (c.variable ? c.variable : "(unset)");
  }
}

TEST(ModeChoice, FrontEndArgumentVectors) {
  EXPECT_EQ(FrontEndArguments(FrontEndMode::kLauncher, "/g/memcard", ""),
            (std::vector<std::string>{"--launcher", "--memcard", "/g/memcard", "--window", "--gpu",
                                      "--audio", "--timeout", "315360000"}));
  EXPECT_EQ(FrontEndArguments(FrontEndMode::kLauncher, "/g/memcard", "/d/a.iso").back(),
            "/d/a.iso");
  EXPECT_EQ(FrontEndArguments(FrontEndMode::kPlain, "/g/memcard", "/d/a.iso"),
            (std::vector<std::string>{"--disc", "/d/a.iso", "--memcard", "/g/memcard", "--window",
                                      "--gpu", "--audio", "--timeout", "315360000"}));
}

TEST(FrontEnd, RelativeDiscSettingIsTakenFromTheExecutableFolder) {
  EXPECT_EQ(ResolveDiscSetting("images/../images/game.iso", "/opt/ks2"),
            "/opt/ks2/images/game.iso");
  EXPECT_EQ(ResolveDiscSetting("/abs/game.iso", "/opt/ks2"), "/abs/game.iso");
  EXPECT_EQ(ResolveDiscSetting("", "/opt/ks2"), "");
}

// The plain mode with the dialog and the boxes replaced. Every call counts, answered or not: a call
// past the last answer is a cancelled dialog.
std::vector<std::string> DialogAnswers;
int DialogCalls = 0;
std::vector<std::string> Boxes;

std::string DialogUnavailable;  // non-empty: no dialog can be shown, for this reason

bool FakeDialog(const platform::FileDialogRequest& request, std::string* chosen,
                std::string* unavailable) {
  EXPECT_EQ(request.title, "Choose your Kestrune 2 (SLUS-29761) disc image");
  EXPECT_EQ(request.filterDescription, "Disc images (*.iso; *.chd; *.cue; *.bin)");
  const int call = DialogCalls++;
  if (!DialogUnavailable.empty()) {
    if (unavailable != nullptr) *unavailable = DialogUnavailable;
    return false;
  }
  if (call >= static_cast<int>(DialogAnswers.size())) return false;
  *chosen = DialogAnswers[call];
  return !chosen->empty();
}

void FakeBox(platform::MessageBoxKind, const std::string& caption, const std::string& text) {
  Boxes.push_back(caption + "|" + text);
}

class PlainMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDisc)) GTEST_SKIP() << "the test title's disc is not built";
    folder_ = fs::path(::testing::TempDir()) / ("plain_" + std::to_string(counter_++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    DialogAnswers.clear();
    DialogCalls = 0;
    DialogUnavailable.clear();
    Boxes.clear();
    oldDialog_ = platform::SetFileDialogOverride(FakeDialog);
    oldBox_ = platform::SetMessageBoxOverride(FakeBox);
  }
  void TearDown() override {
    platform::SetFileDialogOverride(oldDialog_);
    platform::SetMessageBoxOverride(oldBox_);
  }
  std::string Settings() const {
    std::ifstream in(folder_ / "pc_settings.ini");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  static inline int counter_ = 0;
  platform::FileDialogOverride oldDialog_ = nullptr;
  platform::MessageBoxOverride oldBox_ = nullptr;
};

TEST_F(PlainMode, CancelledDialogChoosesNothing) {
  const FrontEndDisc disc = PlainModeDisc(folder_.string());
  EXPECT_FALSE(disc.chosen);
  EXPECT_EQ(DialogCalls, 1);  // asked once, cancelled, and not asked again
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(PlainMode, CancelledAndUnavailableDialogsAreTold) {
  const FrontEndDisc cancelled = PlainModeDisc(folder_.string());
  EXPECT_FALSE(cancelled.chosen);
  EXPECT_EQ(cancelled.unavailable, "");
  DialogUnavailable = "no dialog program";
  const FrontEndDisc none = PlainModeDisc(folder_.string());
  EXPECT_FALSE(none.chosen);
  EXPECT_EQ(none.unavailable, "no dialog program");
  EXPECT_EQ(DialogCalls, 2);
}

TEST_F(PlainMode, MissingSettingGoesToTheDialogWithoutABox) {
  std::ofstream(folder_ / "pc_settings.ini") << "disc=images/gone.iso\n";
  DialogAnswers = {kDisc};
  const FrontEndDisc disc = PlainModeDisc(folder_.string());
  ASSERT_TRUE(disc.chosen);
  EXPECT_EQ(disc.path, fs::path(kDisc).lexically_normal().string());
  EXPECT_TRUE(Boxes.empty());
  EXPECT_THAT(Settings(), HasSubstr("disc=" + disc.path));
}

TEST_F(PlainMode, UnusableChoiceWarnsAndAsksAgain) {
  const fs::path bad = folder_ / "notes.txt";
  std::ofstream(bad) << "not a disc";
  DialogAnswers = {bad.string(), kDisc};
  const FrontEndDisc disc = PlainModeDisc(folder_.string());
  ASSERT_TRUE(disc.chosen);
  EXPECT_EQ(DialogCalls, 2);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_THAT(Boxes[0], HasSubstr("Kestrune 2 (SLUS-29761)|This disc image cannot be used for "
                                  "Kestrune 2 (SLUS-29761) (SLUS_297.61)"));
  EXPECT_THAT(Boxes[0], HasSubstr("\n\n" + bad.string()));
}

TEST_F(PlainMode, ImageBesideTheExecutableIsFoundWhateverTheExtensionCase) {
  fs::copy_file(kDisc, folder_ / "Game.ISO");
  std::ofstream(folder_ / "game.iso.bak") << "x";
  const FrontEndDisc disc = PlainModeDisc(folder_.string());
  ASSERT_TRUE(disc.chosen);
  EXPECT_EQ(disc.path, (folder_ / "Game.ISO").string());
  EXPECT_EQ(DialogCalls, 0);
}

// The whole front end from outside: a copy of ks2 in a folder of its own, the dialog answered by
// a stand-in zenity on PATH, and the log beside the executable.
TEST(FrontEndProcess, PlainModeLogsBesideTheExecutableAndKeepsThePreviousLog) {
#if defined(__SANITIZE_THREAD__)
  // Plain mode draws on the GPU in a window: under ThreadSanitizer the uninstrumented window
  // system and Vulkan drivers report their own locking and the run passes its time limit.
  GTEST_SKIP() << "the plain mode's window and GPU run is not checked under ThreadSanitizer";
#endif
  const std::string ks2 = kBuild + "/ks2";
  if (!fs::exists(ks2) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
  const fs::path folder = fs::path(::testing::TempDir()) / "front_end_process";
  fs::remove_all(folder);
  fs::create_directories(folder / "bin");
  fs::copy_file(ks2, folder / "ks2");
  const fs::path zenity = folder / "bin" / "zenity";
  std::ofstream(zenity) << "#!/bin/sh\necho '" << kDisc << "'\n";
  fs::permissions(zenity, fs::perms::owner_all);
  std::string path;
  platform::GetEnvironment("PATH", &path);
  platform::SetEnvironment("PATH", ((folder / "bin").string() + ":" + path).c_str());
  platform::SetEnvironment("PS2HOST_NO_LAUNCHER", "1");
  // The title checks its own read-back of a textured frame, which the game layer's texture
  // upscaler (on by default on the GPU) changes: the run draws the game's own textures.
  platform::SetEnvironment("PS2HOST_HD_TEXTURES", "0");
  // An X server of its own: on one shared by a loaded suite the window can fail to open, and the
  // run then falls back to the software GS shown from the guest's thread, far too slow under a
  // sanitizer.
  const XvfbServer server("1280x720x24");
  ASSERT_TRUE(server.Running());

  for (int run = 0; run < 2; ++run) {
    auto child = platform::SpawnProcess({(folder / "ks2").string()});
    ASSERT_NE(child, nullptr);
    int code = -1;
    // A run in real time: about 6 s of the title's blanks, far more under a sanitizer on a busy
    // machine. A run that does not end shows where its log stopped.
    if (!child->Wait(140'000'000'000, &code)) {
      child->Kill();
      child->Wait(-1, nullptr);
      std::stringstream log;
      log << std::ifstream(folder / "ks2.log").rdbuf();
      const std::string text = log.str();
      FAIL() << "run " << run << " did not end; its log ends:\n"
             << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    }
    EXPECT_EQ(code, 0) << run;
  }
  platform::SetEnvironment("PATH", path.c_str());
  platform::SetEnvironment("PS2HOST_NO_LAUNCHER", nullptr);
  platform::SetEnvironment("PS2HOST_HD_TEXTURES", nullptr);

  std::stringstream log;
  log << std::ifstream(folder / "ks2.log").rdbuf();
  EXPECT_THAT(log.str(), HasSubstr("[port] disc " + kDisc + "\n"));
  EXPECT_THAT(log.str(), HasSubstr("[port] Kestrune 2, version 0.1\n"));
  EXPECT_THAT(log.str(), HasSubstr("=== host report ===\nthe guest exited with code 246\n"));
  EXPECT_TRUE(fs::exists(folder / "ks2.prev.log"));
  std::stringstream settings;
  settings << std::ifstream(folder / "pc_settings.ini").rdbuf();
  EXPECT_THAT(settings.str(), HasSubstr("disc=" + kDisc));
}

// A fresh machine without zenity or kdialog and no disc beside the game: the start names the
// packages, ends with the stop line and fails instead of leaving without a word.
TEST(FrontEndProcess, NoDiscAndNoDialogProgramSaysWhyAndFails) {
  const std::string ks2 = kBuild + "/ks2";
  if (!fs::exists(ks2)) GTEST_SKIP() << "ks2 not built";
  const fs::path folder = fs::path(::testing::TempDir()) / "front_end_no_dialog";
  fs::remove_all(folder);
  fs::create_directories(folder / "bin");
  fs::copy_file(ks2, folder / "ks2");
  std::string path;
  platform::GetEnvironment("PATH", &path);
  std::string display;
  const bool hadDisplay = platform::GetEnvironment("DISPLAY", &display);
  platform::SetEnvironment("PATH", (folder / "bin").string().c_str());  // no dialog program
  platform::SetEnvironment("PS2HOST_NO_LAUNCHER", "1");
  platform::SetEnvironment("DISPLAY", ":ks2-test");  // never opened: there is no program to
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess({(folder / "ks2").string()}, options);
  platform::SetEnvironment("PATH", path.c_str());
  platform::SetEnvironment("PS2HOST_NO_LAUNCHER", nullptr);
  platform::SetEnvironment("DISPLAY", hadDisplay ? display.c_str() : nullptr);
  ASSERT_NE(child, nullptr);
  std::string output;
  child->ReadOutput(&output);
  int code = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &code));
  EXPECT_EQ(code, 64);
  EXPECT_THAT(output, HasSubstr("no open-file dialog to choose one: neither zenity nor kdialog is "
                                "installed (the package zenity, or kdialog, brings one)"));
  EXPECT_THAT(output, ::testing::EndsWith("stopped: no disc image to run\n"));
  EXPECT_FALSE(fs::exists(folder / "ks2.log"));
  fs::remove_all(folder);
}

// A start with no window system: the launcher cannot be shown, so the start fails with 64 and says
// why on the terminal as well as in the log that took standard error over, with no crash report.
TEST(FrontEndProcess, LauncherWithoutAWindowSaysSoOnTheTerminalAndFails) {
  const std::string ks2 = kBuild + "/ks2";
  if (!fs::exists(ks2)) GTEST_SKIP() << "ks2 not built";
  const fs::path folder = fs::path(::testing::TempDir()) / "front_end_no_window";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(ks2, folder / "ks2");
  std::ofstream(folder / "pc_settings.ini") << "update_check=off\n";
  std::string display;
  const bool hadDisplay = platform::GetEnvironment("DISPLAY", &display);
  std::string wayland;
  const bool hadWayland = platform::GetEnvironment("WAYLAND_DISPLAY", &wayland);
  platform::SetEnvironment("DISPLAY", nullptr);
  platform::SetEnvironment("WAYLAND_DISPLAY", nullptr);
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess({(folder / "ks2").string()}, options);
  platform::SetEnvironment("DISPLAY", hadDisplay ? display.c_str() : nullptr);
  platform::SetEnvironment("WAYLAND_DISPLAY", hadWayland ? wayland.c_str() : nullptr);
  ASSERT_NE(child, nullptr);
  std::string output;
  child->ReadOutput(&output);
  int code = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &code));
  EXPECT_EQ(code, 64) << output;
  EXPECT_THAT(output, HasSubstr("[launcher] no window to show the launcher in\n"));
  std::stringstream log;
  log << std::ifstream(folder / "ks2.log").rdbuf();
  EXPECT_THAT(log.str(), HasSubstr("[launcher] no window to show the launcher in\n"));
  EXPECT_THAT(log.str(), HasSubstr("stopped: no window to show the launcher in\n"));
  EXPECT_FALSE(fs::exists(folder / "crash reports"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ps2host
