// The PARTS page: the folder rule, the actions on its four items (switches, the locked scale,
// OPEN FOLDER through an opener of the test's own), and what its picture shows of the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "canvas/launcher_text.h"
#include "gpu_bridge/texture_pack_folder.h"
#include "launcher/launcher_state.h"
#include "launcher/page_drawing.h"
#include "launcher/texture_pack_folder.h"
#include "settings/settings.h"
#include "tests/canvas/text_ink.h"
#include "tests/launcher/fake_opener.h"

namespace {

namespace fs = std::filesystem;
using ks2::LauncherPage;
using ks2::launcher_state::QuenloLauncher;

using ks2test::InkColumns;
using ks2test::Pixel;

// Each value goes through both functions, which must name the same folder; otherwise the page
// could count files in one place while the renderer loads them from another. For example,
// packs/../mods is joined to /opt/ks2 and tidied to /opt/ks2/mods, while an absolute path keeps
// its dots.
TEST(TexturePackFolderRule, OneRuleForThePageAndTheRenderer) {
  const struct {
    const char* value;
    const char* folder;
  } cases[] = {
      {"/srv/packs", "/srv/packs"},
      {"/srv/packs/../x", "/srv/packs/../x"},  // absolute: as it stands
      {"packs/../mods", "/opt/ks2/mods"},
      {"./hd/", "/opt/ks2/hd/"},
      {"D:\\Packs", "/opt/ks2/D:\\Packs"},  // no drive letters here: a relative name
      {"", "/home/p/.ks2/texture pack"},
  };
  ps2host::Settings::Load(::testing::TempDir() + "folder_rule.ini");
  // The first folder is the base for the default used when the value is empty; the second is the
  // base for relative values.
  const ks2::LaunchRequest request{"/home/p/.ks2", "/opt/ks2", "", "", "", "", ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ps2host::texture_pack::ResolveFolder(c.value, "/opt/ks2", "/home/p/.ks2"), c.folder);
    ps2host::Settings::SetForRun("texture_pack_dir", c.value);
    EXPECT_EQ(ks2::TexturePackFolder(request), c.folder);
  }
  // Settings belong to the whole process, so the last case must not stay behind for the tests that
  // follow.
  ps2host::Settings::Reset("texture_pack_dir");
}

class PartsPageTest : public ::testing::Test {
 protected:
  // The old file is removed before loading, so values saved by an earlier test cannot decide the
  // result. The page is set directly, as these tests call the launcher without a loop or a window.
  void SetUp() override {
    settingsPath = ::testing::TempDir() + "parts_page.ini";
    fs::remove(settingsPath);
    ps2host::Settings::Load(settingsPath);
    launcher.page = LauncherPage::Parts;
  }
  void TearDown() override { ps2host::Settings::Reset("texture_pack_dir"); }

  std::vector<uint32_t> Draw() {
    std::vector<uint32_t> picture;
    launcher.DrawPage(picture, 0.25f, true);
    return picture;
  }
  // Puts a scan result in place without touching the disk. The lock is the one under which scan
  // results are read in these tests.
  void SetScan(const std::string& folder, bool exists, int count) {
    std::lock_guard<std::mutex> lock(launcher.mutex);
    launcher.packScanFolder = folder;
    launcher.packFolderExists = exists;
    launcher.packImageCount = count;
  }
  // The lock is released before each sleep; holding it would keep the scan from reporting its end.
  // A scan that hangs fails the test after 60 seconds.
  void WaitScanIdle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(launcher.mutex);
        if (!launcher.packScanRunning) return;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Gives an empty string when the file cannot be opened, so a search in it then fails the test.
  std::string SavedFile() const {
    std::stringstream text;
    text << std::ifstream(settingsPath).rdbuf();
    return text.str();
  }

  std::string settingsPath;
  // Must stay above the launcher, which is built with its address.
  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "1.0.0", "SLUS_297.61", ""};
  QuenloLauncher launcher{&request};
};

TEST_F(PartsPageTest, SwitchesAndTheScaleChangeTheStoredValues) {
  const struct {
    int item;
    const char* hd;     // hd_textures before
    const char* scale;  // hd_texture_scale before
    const char* pack;   // texture_pack before
    const char* key;
    const char* after;
  } cases[] = {
      {0, "on", "4x", "on", "hd_textures", "off"},
      {0, "yes", "4x", "on", "hd_textures", "off"},
      {0, "1", "4x", "on", "hd_textures", "off"},
      {0, "off", "4x", "on", "hd_textures", "on"},
      {0, "maybe", "4x", "on", "hd_textures", "on"},
      // The store, and with it the renderer, reads only the lower-case words as on: the page
      // shows "ON" and "Yes" as off, as the game will take them, and turns them on.
      {0, "ON", "4x", "on", "hd_textures", "on"},
      {0, "Yes", "4x", "on", "hd_textures", "on"},
      {1, "on", "4x", "on", "hd_texture_scale", "2x"},
      {1, "on", "2x", "on", "hd_texture_scale", "4x"},
      {1, "on", "8x", "on", "hd_texture_scale", "4x"},
      {1, "off", "4x", "on", "hd_texture_scale", "4x"},  // locked while the upscaler is off
      {1, "0", "2x", "on", "hd_texture_scale", "2x"},
      {2, "on", "4x", "true", "texture_pack", "off"},
      {2, "on", "4x", "off", "texture_pack", "on"},
      {7, "on", "4x", "on", "texture_pack", "on"},  // no such item
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + " " + c.key + " " + c.hd + " " + c.scale);
    // All three settings are written for every case, so no case depends on what the one before it
    // left behind.
    ps2host::Settings::Set("hd_textures", c.hd);
    ps2host::Settings::Set("hd_texture_scale", c.scale);
    ps2host::Settings::Set("texture_pack", c.pack);
    // In the case {1, off, 4x} the call must change nothing, so the expected value equals the one
    // set before; {7, ...} checks the same for a number outside the page.
    launcher.HandlePartsPage(c.item);
    EXPECT_EQ(ps2host::Settings::Get(c.key, ""), c.after);
    // Saved at once: the file holds the new value.
    ps2host::Settings::Load(settingsPath);
    EXPECT_EQ(ps2host::Settings::Get(c.key, ""), c.after);
  }
  EXPECT_NE(SavedFile().find("texture_pack"), std::string::npos);
}

TEST_F(PartsPageTest, OpenFolderMakesTheFolderHandsItOnAndRescans) {
  ks2test::FakeOpener opener;
  // The name has a space and a dash, so it must reach the opener as one piece and not be split or
  // taken for an option.
  const fs::path folder = fs::path(::testing::TempDir()) / "parts_open" / "new -pack";
  // The parent goes too, so the action has two levels of folders to create.
  fs::remove_all(folder.parent_path());
  ps2host::Settings::SetForRun("texture_pack_dir", folder.string());
  // A start other than zero shows that the notice is timed from the current frame: 10 + 300 gives
  // the 310 expected below.
  launcher.frameCount = 10;
  launcher.HandlePartsPage(3);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(opener.Opened(), "1\n" + folder.string() + "\n");
  EXPECT_EQ(launcher.notice, "Opened texture pack folder.");
  EXPECT_FALSE(launcher.noticeIsError);
  EXPECT_EQ(launcher.noticeUntil, 310u);
  // The scan runs in the background, so its results are read after it has finished.
  WaitScanIdle();
  {
    // The block ends the lock before the next part. WaitScanIdle takes the same mutex again, and
    // holding it here would block the test for good.
    std::lock_guard<std::mutex> lock(launcher.mutex);
    EXPECT_EQ(launcher.packScanFolder, folder.string());
    EXPECT_TRUE(launcher.packFolderExists);
    EXPECT_EQ(launcher.packImageCount, 0);
  }

  // A file where the folder should be: nothing is opened and the notice is an error.
  const fs::path file = folder / "file.png";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // action runs. Making it needs the folder created in the first part.
  std::ofstream(file) << "x";
  ps2host::Settings::SetForRun("texture_pack_dir", file.string());
  launcher.HandlePartsPage(3);
  EXPECT_EQ(launcher.notice, "Could not open folder: " + file.string());
  EXPECT_TRUE(launcher.noticeIsError);
  WaitScanIdle();
  std::lock_guard<std::mutex> lock(launcher.mutex);
  // The same launcher held a good result a moment ago, so this shows that a failed opening also
  // replaces the path and the found flag.
  EXPECT_EQ(launcher.packScanFolder, file.string());
  EXPECT_FALSE(launcher.packFolderExists);
}

TEST_F(PartsPageTest, ThePictureShowsTheCountTheSwitchesAndTheLockedScale) {
  // One file takes the singular and zero the plural. Without a folder the count is ignored, as the
  // 3 passed in the last case shows.
  EXPECT_EQ(ks2::launcher_state::PackStatusText(true, 1), "1 custom pack file found.");
  EXPECT_EQ(ks2::launcher_state::PackStatusText(true, 0), "0 custom pack files found.");
  EXPECT_EQ(ks2::launcher_state::PackStatusText(false, 3),
            "No custom pack folder yet. OPEN FOLDER creates it.");
  const struct {
    bool exists;
    int images;
    const char* count;
    const char* summary;
  } scans[] = {
      {true, 1, "1 FILE", "Built-in HD Texture Pack (4X) active \xC2\xB7 1 custom file"},
      {true, 0, "0 FILES", "Built-in HD Texture Pack (4X) active"},
      {true, 7, "7 FILES", "Built-in HD Texture Pack (4X) active \xC2\xB7 7 custom files"},
      {false, 5, "NOT FOUND", "Built-in HD Texture Pack (4X) active"},
  };
  for (const auto& scan : scans) {
    SCOPED_TRACE(scan.count);
    // The result is set by hand, so each count can be drawn without files to match. In the last
    // case the 5 must not appear, because the folder does not exist.
    SetScan("/packs/title", scan.exists, scan.images);
    const std::vector<uint32_t> picture = Draw();
    const uint32_t countColour = scan.exists ? 0xFFFFFFFF : 0xFFB5A37F;
    // The box is the row's band, 428 to 428 + 44 = 472, and the colour depends on whether the
    // folder exists. Text in the wrong colour leaves no matching ink and fails as well.
    EXPECT_EQ(InkColumns(picture, 800, 428, 1216, 472, countColour),
              ks2test::RightAlignedColumns(0, 14, 0.8f, scan.count, 1214.0f,
                                           ks2::launcher_state::BandBaseline(0, 14, 428.0f, 44.0f),
                                           countColour));
    EXPECT_EQ(
        InkColumns(picture, 30, 672, 900, 702, 0xFFB5A37F),
        ks2test::TextColumns(2, 15, 0.6f, scan.summary, 36.0f,
                             ks2::launcher_state::BandBaseline(2, 15, 672.0f, 30.0f), 0xFFB5A37F));
    // The status paragraph in yellow below the two paragraphs, about as wide as its text.
    const auto status = InkColumns(picture, 40, 300, 420, 620, 0xFFFFE05F);
    const std::string text = ks2::launcher_state::PackStatusText(scan.exists, scan.images);
    // The paragraph starts at 52 and wraps at 360, so a long text should end near 412 and a short
    // one at 52 plus its width. The tolerance is there because a wrapped line can stop short of
    // the limit.
    EXPECT_NEAR(status.second, 52.0f + std::min(360.0f, ks2::MeasureText(2, 16, 0.0f, text)),
                12.0f);
  }
  ps2host::Settings::Set("hd_textures", "off");
  // The state comes in as arguments, so the 2X passed here must be dropped from the text while the
  // pack is off.
  EXPECT_EQ(ks2::launcher_state::PartsSummaryText(false, "2X", true, 2),
            "Built-in HD Texture Pack off \xC2\xB7 2 custom files");

  // The knobs follow the switches; with the upscaler off its scale row is drawn dimmed.
  launcher.partsSelection = 1;
  ps2host::Settings::Set("hd_textures", "on");
  ps2host::Settings::Set("texture_pack", "off");
  std::vector<uint32_t> picture = Draw();
  // A pixel is found at y * 1280 + x. The switch is read at x = 515 for on and x = 495 for off, in
  // row 178 for the first switch and row 346 for the pack.
  EXPECT_EQ(picture[178 * 1280 + 515], Pixel(0xFFFFE05F));
  EXPECT_EQ(picture[346 * 1280 + 495], Pixel(0xFF665433));
  EXPECT_GT(InkColumns(picture, 484, 214, 650, 265, 0xFFFFFFFF).first, 0);
  ps2host::Settings::Set("hd_textures", "off");
  picture = Draw();
  EXPECT_EQ(picture[178 * 1280 + 495], Pixel(0xFF665433));
  // A first column of -1 means that no pixel had the colour. The box reaches 1216, wider than in
  // the check above, so no white is left anywhere along the locked row even though it has the
  // focus.
  EXPECT_EQ(InkColumns(picture, 484, 214, 1216, 265, 0xFFFFFFFF).first, -1);
}

}  // namespace
