// The UPDATES page: its picture of a running install and of release notes, and the loop's
// hand-over of checks and installs against the loopback release server, failures as one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canvas/launcher_text.h"
#include "display/host_window.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_loop.h"
#include "launcher/page_drawing.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/canvas/text_ink.h"
#include "tests/launcher/fake_opener.h"
#include "tests/launcher/loop_display.h"
#include "tests/launcher/release_routes.h"
#include "tests/updater/https_fixture.h"
#include "updater/text_functions.h"

namespace {

namespace fs = std::filesystem;
using ks2::LauncherPage;
using ks2::launcher_state::LauncherLoop;
using ks2::launcher_state::QuenloLauncher;
using ks2::updater::testing::HttpsServer;

constexpr uint32_t kAmber = 0xFFFFB43F;
// The index is the status number the tests pass around: 0 for a row with nothing to report, 1 for
// a running check or an available version, 2 for a good state such as up to date, 3 for a failure.
constexpr uint32_t kStatusColours[] = {0xFFB5A37F, 0xFF3AD2FF, 0xFF8AFF4C, 0xFF2F6AFF};

using ks2test::InkColumns;
using ks2test::Pixel;

// The runs of the colour along one row: their widths, left to right.
std::vector<int> Runs(const std::vector<uint32_t>& picture, int y, uint32_t colour) {
  // x runs one step past the row, to 1280, so that a run touching the right edge is still closed
  // and recorded. The x < 1280 test comes first and keeps that last step from reading a pixel of
  // the next row.
  std::vector<int> runs;
  int length = 0;
  for (int x = 0; x <= 1280; ++x) {
    if (x < 1280 && picture[y * 1280 + x] == Pixel(colour)) {
      ++length;
    } else if (length > 0) {
      runs.push_back(length);
      length = 0;
    }
  }
  return runs;
}

// An info row's value (right-aligned to 1214, in its status's colour) reads text.
void ExpectRowValue(const std::vector<uint32_t>& picture, int y, const std::string& text,
                    int status) {
  SCOPED_TRACE(text);
  const uint32_t colour = kStatusColours[status];
  // Only the first and last inked columns are compared, not the glyphs. The expected pair comes
  // from laying out the same text against the same right edge, so a text of another width, or one
  // in another status's colour, fails. The area is the row's 44-pixel band from x 600 on.
  EXPECT_EQ(InkColumns(picture, 600, y, 1216, y + 44, colour),
            ks2test::RightAlignedColumns(
                0, 13, 0.8f, text, 1214.0f,
                ks2::launcher_state::BandBaseline(0, 13, static_cast<float>(y), 44.0f), colour));
}

// A primary button's red fill somewhere in the button row.
bool PrimaryButtonShown(const std::vector<uint32_t>& picture) {
  // The area is 34 rows of 610 pixels, 20740 in all. The limit of 1000 is about 30 red pixels a
  // row, which a filled button passes easily and a few stray red pixels do not.
  int red = 0;
  for (int y = 546; y < 580; ++y) {
    for (int x = 620; x < 1230; ++x) {
      const uint32_t p = picture[y * 1280 + x];
      red += (p >> 16 & 0xFF) >= 0xC0 && (p >> 8 & 0xFF) <= 0x70 && (p & 0xFF) <= 0x40;
    }
  }
  return red > 1000;
}

// No loop runs here: the launcher's fields are set by hand to what a running install or a finished
// check would leave, and the page is drawn straight from them. That keeps each picture free of
// threads and of the network.
TEST(UpdatesPagePicture, ProgressNotesAndTexts) {
  ps2host::Settings::Load(::testing::TempDir() + "updates_picture.ini");
  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "0.1", "SLUS_297.61", ""};
  QuenloLauncher launcher(&request);
  launcher.page = LauncherPage::Updates;
  launcher.updaterConfig.repository = "quenlo/Vesklin";
  std::vector<uint32_t> picture;

  // 4.6 of 9.2 MB: 50 %, 369 pixels in 29 segments of 10 with 3-pixel gaps, the last 5 wide.
  launcher.installRunning = true;
  launcher.installProgress = {1, 4600000, 9200000, "Downloading update..."};
  launcher.DrawPage(picture, 0.25f, true);
  std::vector<int> runs = Runs(picture, 414, kAmber);
  ASSERT_EQ(runs.size(), 29u);
  EXPECT_EQ(runs.back(), 5);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 10), 28);
  // The bar starts at x 478. 28 whole segments of 10 + 3 pixels take 364, and the 29th, 5 wide,
  // ends 4 pixels after its own first column, at 846.
  EXPECT_EQ(InkColumns(picture, 476, 404, 1218, 424, kAmber).second, 478 + 364 + 4);
  EXPECT_EQ(InkColumns(picture, 470, 336, 640, 388, kAmber),
            ks2test::TextColumns(1, 44, 1.0f, "50%", 476.0f,
                                 ks2::launcher_state::BandBaseline(1, 44, 336.0f, 52.0f), kAmber));
  // Past the download every phase shows all of it; a download of unknown size none.
  launcher.installProgress = {3, 0, 0, "Unpacking..."};
  launcher.DrawPage(picture, 0.25f, true);
  runs = Runs(picture, 414, kAmber);
  // The whole bar is 738 pixels: 57 segments of 10 and 56 gaps of 3. Half of it is the 369 of the
  // first picture. The last segment is a full 10 here because the bar ends exactly on a segment.
  EXPECT_EQ(runs.size(), 57u);
  EXPECT_EQ(runs.back(), 10);
  // With a total of 0 there is no fraction to show, so the 500 bytes already received must not
  // light a single segment.
  launcher.installProgress = {1, 500, 0, "Downloading update..."};
  launcher.DrawPage(picture, 0.25f, true);
  EXPECT_TRUE(Runs(picture, 414, kAmber).empty());

  // Nine note lines show six, and a line wider than the box ends within it.
  launcher.installRunning = false;
  launcher.checkDone = true;
  launcher.check.ok = true;
  launcher.check.found = true;
  launcher.check.updateAvailable = true;
  launcher.check.latest.version = "0.2";
  // 200 wide letters without a space cannot be wrapped at a word, which makes this the hardest
  // line to keep within the box.
  launcher.check.latest.notes = std::string(200, 'W') + "\n";
  for (int i = 2; i <= 9; ++i) launcher.check.latest.notes += "line " + std::to_string(i) + "\n";
  // As the hand-over of a finished check cuts them.
  launcher.noteLines = ks2::updater::NoteLinesToShow(launcher.check.latest.notes,
                                                     ks2::launcher_state::kMostNoteLines,
                                                     ks2::launcher_state::kMostNoteLineBytes);
  launcher.DrawPage(picture, 0.25f, true);
  for (int line = 0; line < 6; ++line) {
    const int top = 340 + 27 * line;
    EXPECT_GE(InkColumns(picture, 492, top, 1210, top + 24, 0xFFD4C7A9).first, 0) << line;
  }
  // The sixth line's band is 475 to 499, so a seventh would begin at 502. A first column of -1
  // means that no ink was found there.
  EXPECT_EQ(InkColumns(picture, 480, 502, 1214, 518, 0xFFD4C7A9).first, -1);
  const auto wide = InkColumns(picture, 480, 340, 1216, 364, 0xFFD4C7A9);
  EXPECT_LE(wide.second, 492 + 710);
  // The text area is 710 pixels wide from x 492. Ink must also come within 40 pixels of its right
  // edge, so dropping the long line or cutting it far too short fails as well.
  EXPECT_GT(wide.second, 492 + 710 - 40);

  EXPECT_EQ(ks2::launcher_state::PackageSizeText(12345678), " (12.3 MB)");
  // Sizes are in millions of bytes with one decimal, so 12345678 gives 12.3 and 999 rounds down to
  // 0.0 instead of changing to a smaller unit. The leading space lets the text follow a file name
  // directly.
  EXPECT_EQ(ks2::launcher_state::PackageSizeText(999), " (0.0 MB)");
  const char* const kinds[] = {"Windows x64 (.zip)",    "Linux x64 (.tar.gz)",
                               "Linux x64 (.AppImage)", "Unsupported platform",
                               "Linux x64 (.zip)",      "Unknown"};
  for (int kind = 0; kind < 6; ++kind) {
    EXPECT_STREQ(ks2::launcher_state::PackageKindName(kind), kinds[kind]);
  }
  EXPECT_STREQ(ks2::launcher_state::PackageKindName(-1), "Unknown");
}

// The loop on a window that is always there, with its clock stepped by its own pacing.
class UpdatesLoopTest : public ::testing::Test {
 protected:
  // The window state is reset before the test display is set, so that nothing from an earlier test
  // is left in it. The install folder is made anew, so a file found there comes from this test.
  void SetUp() override {
    ps2host::ResetWindowStateForTesting();
    ps2host::SetDisplayForTesting(std::make_unique<ks2test::LoopDisplay>());
    ps2host::Settings::Load(::testing::TempDir() + "updates_loop.ini");
    install = fs::path(::testing::TempDir()) / "updates_loop_install";
    fs::remove_all(install);
    fs::create_directories(install);
  }
  void TearDown() override {
    // The loop holds a reference to the launcher and has to go first. The launcher's clock seams
    // use the fixture's `now`, which is declared after it and so would be destroyed before it;
    // resetting both here keeps that clock alive for as long as they need it.
    loop.reset();
    launcher.reset();
    ps2host::ResetWindowStateForTesting();
  }
  // Set the transport and the clock before PrepareLaunch, so that whatever it starts already uses
  // them. Without a known folder the request carries an empty install path.
  void Start(const HttpsServer& server, bool knownFolder) {
    request = {"/tmp", knownFolder ? install.string() : "", "", "Kestrune 2", "0.1", "SLUS_297.61",
               ""};
    launcher = std::make_unique<QuenloLauncher>(&request);
    launcher->seams.steadyNs = [this] { return now.load(); };
    launcher->seams.sleepNs = [this](int64_t ns) { now += ns; };
    launcher->seams.transport = server.Transport();
    ks2::launcher_state::PrepareLaunch(*launcher);
    launcher->page = LauncherPage::Updates;
    loop = std::make_unique<LauncherLoop>(*launcher);
    ASSERT_TRUE(loop->Begin());
  }
  bool FramesUntil(const std::function<bool()>& condition) {
    // The limit is real time, since the launcher's own clock moves only when it sleeps through its
    // seam. The real millisecond per frame gives the worker threads time to finish.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!condition() && std::chrono::steady_clock::now() < end) {
      if (!loop->Frame()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The condition is asked once more, so a loop that ended on the very frame that met it still
    // counts as a success.
    return condition();
  }
  std::vector<uint32_t> Picture() {
    std::vector<uint32_t> picture;
    launcher->DrawPage(picture, 0.25f, true);
    return picture;
  }

  fs::path install;
  // The launcher is given this object's address, so it is declared before the launcher and
  // outlives it.
  ks2::LaunchRequest request;
  std::unique_ptr<QuenloLauncher> launcher;
  std::unique_ptr<LauncherLoop> loop;
  // The pack-scan worker reads the clock when it ends, while the frames move it on.
  std::atomic<int64_t> now{0};
};

TEST_F(UpdatesLoopTest, FailuresAndOutcomes) {
  const fs::path package = ks2test::UpdatePackage("flat");
  const struct {
    const char* name;
    ks2test::ReleaseRoutes routes;
    bool knownFolder;
    // nullptr leaves the request's own version, 0.1, in force.
    const char* testVersion;
    const char* latest;
    // This and packageStatus are indexes into kStatusColours.
    int latestStatus;
    const char* package;  // nullptr: the package's own name and size
    int packageStatus;
    bool offered;      // UPDATE NOW
    const char* hint;  // nullptr: the check's error
    bool hintIsError;
  } cases[] = {
      {"digest mismatch",
       ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) { r.digest = std::string(64, '0'); }),
       true, nullptr, "V0.2 AVAILABLE", 1, nullptr, 2, true,
       "v0.2 is ready to install. Updating keeps your disc, saves and settings.", false},
      {"404 list", ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) { r.noList = true; }), true,
       nullptr, "CHECK FAILED", 3, "-", 0, false, nullptr, true},
      {"no package here", ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) {
         // The release itself is still found, so the version row stays V0.2 AVAILABLE. Only the
         // package row turns to a failure, and the hint is advice, not an error.
         r.assetName = "KS2-PC-0.2-windows-x64.zip";
       }),
       true, nullptr, "V0.2 AVAILABLE", 1, "NONE FOR THIS PLATFORM", 3, false,
       "v0.2 is available on GitHub (no automatic package for this platform). Use OPEN RELEASES.",
       false},
      {"install folder unknown",
       {},
       false,
       nullptr,
       "V0.2 AVAILABLE",
       1,
       nullptr,
       1,
       false,
       "Install folder is unknown.",
       true},
      {"up to date",
       {},
       true,
       "0.2",
       "V0.2 (UP TO DATE)",
       2,
       nullptr,
       2,
       false,
       "You are running the latest version (v0.2).",
       false},
      {"no releases", ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) { r.noReleases = true; }),
       true, nullptr, "NO RELEASES", 0, "-", 0, false, "You are running the latest version (v0.1).",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer server(ks2test::Routes(package, c.routes));
    ps2host::platform::SetEnvironment("PS2HOST_TEST_VERSION", c.testVersion);
    Start(server, c.knownFolder);
    // Entry 0 starts a check, 1 opens the releases in the browser and 2 installs. The notice and
    // the CHECKING... row must be there before a single frame has run.
    launcher->HandleUpdatesPage(0);
    EXPECT_EQ(launcher->notice, "Checking GitHub for updates...");
    ExpectRowValue(Picture(), 194, "CHECKING...", 1);
    ASSERT_TRUE(FramesUntil([&] { return launcher->checkDone; }));
    ps2host::platform::SetEnvironment("PS2HOST_TEST_VERSION", nullptr);
    launcher->notice.clear();
    const std::vector<uint32_t> picture = Picture();
    // The variable is already cleared when this picture is drawn, so an overriding version must
    // have been taken up earlier for the row to show it.
    ExpectRowValue(picture, 148, std::string("V") + (c.testVersion ? c.testVersion : "0.1"), 2);
    ExpectRowValue(picture, 194, c.latest, c.latestStatus);
    const std::string packageText =
        c.package ? c.package
                  : "KS2-PC-0.2-linux-x64.zip" +
                        ks2::launcher_state::PackageSizeText(fs::file_size(package));
    ExpectRowValue(picture, 240, packageText, c.packageStatus);
    // A failed check shows a primary button too, although there is nothing to install.
    EXPECT_EQ(PrimaryButtonShown(picture), c.offered || !launcher->check.ok);
    EXPECT_EQ(ks2::launcher_state::UpdateInstallable(*launcher), c.offered);
    if (c.offered) {
      EXPECT_EQ(launcher->updatesSelection, 2);
    }
    std::string hint;
    bool isError = false;
    launcher->HintText(hint, isError);
    if (c.hint == nullptr) {
      EXPECT_FALSE(launcher->check.error.empty());
      EXPECT_EQ(hint, launcher->check.error);
    } else {
      EXPECT_EQ(hint, c.hint);
    }
    EXPECT_EQ(isError, c.hintIsError);

    // UPDATE NOW only where it is offered; a refused digest is an error for 480 frames.
    launcher->HandleUpdatesPage(2);
    EXPECT_EQ(launcher->installRunning, c.offered);
    if (c.offered) {
      // Only the digest mismatch case gets here: the check offers the package, and the wrong
      // digest is noticed only when it is installed.
      ASSERT_TRUE(FramesUntil([&] { return !launcher->installRunning; }));
      EXPECT_TRUE(launcher->noticeIsError);
      EXPECT_FALSE(launcher->notice.empty());
      // Exactly 480 is left because FramesUntil asks its condition after each frame and stops at
      // the one that ended the install.
      EXPECT_EQ(launcher->noticeUntil - launcher->frameCount, 480u) << launcher->notice;
      EXPECT_FALSE(fs::exists(install / "ks2.started"));
    }
    // Both go while this case's server still exists, and the loop goes before the launcher that
    // the next Start replaces.
    loop.reset();
    launcher.reset();
  }
}

// A check after a failed one: while it runs, the page shows the checking state, not the last
// failure (row, notes area title, hint), and it ends with the new answer.
TEST_F(UpdatesLoopTest, ASecondCheckShowsCheckingWhileItRuns) {
  const fs::path package = ks2test::UpdatePackage("flat");
  const HttpsServer failing(ks2test::Routes(
      package, ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) { r.noList = true; })));
  Start(failing, true);
  launcher->HandleUpdatesPage(0);
  ASSERT_TRUE(FramesUntil([&] { return launcher->checkDone; }));
  ExpectRowValue(Picture(), 194, "CHECK FAILED", 3);

  // The answer stops halfway for 2 seconds, so the one frame below falls within the running check.
  const HttpsServer slow(ks2test::Routes(
      package, ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) { r.listStall = 2; })));
  launcher->seams.transport = slow.Transport();
  launcher->HandleUpdatesPage(0);
  ASSERT_TRUE(loop->Frame());
  ASSERT_TRUE(launcher->checkRunning) << "the stalled answer came within a frame";
  const std::vector<uint32_t> checking = Picture();
  ExpectRowValue(checking, 194, "CHECKING...", 1);
  EXPECT_EQ(InkColumns(checking, 476, 330, 1218, 520, kStatusColours[3]).first, -1)
      << "the failure's details are still in the notes area";
  EXPECT_EQ(InkColumns(checking, 470, 296, 1000, 326, ks2::launcher_state::kYellow),
            ks2test::TextColumns(0, 12, 2.4f, "RELEASE NOTES", 476.0f,
                                 ks2::launcher_state::BandBaseline(0, 12, 302.0f, 20.0f),
                                 ks2::launcher_state::kYellow));
  std::string hint;
  // Starts as true so that HintText has to clear it.
  bool isError = true;
  launcher->HintText(hint, isError);
  EXPECT_EQ(hint, "Checking GitHub for updates...");
  EXPECT_FALSE(isError);
  // checkRunning is asked for too, so that a checkDone from the first check cannot end the wait.
  ASSERT_TRUE(FramesUntil([&] { return launcher->checkDone && !launcher->checkRunning; }));
  ExpectRowValue(Picture(), 194, "V0.2 AVAILABLE", 1);
}

TEST_F(UpdatesLoopTest, OpenReleaseHandsTheAddressOnAsOneArgument) {
  const fs::path package = ks2test::UpdatePackage("flat");
  HttpsServer server(ks2test::Routes(package, {}));
  Start(server, true);
  {
    // Before a check: the release list of the repository.
    ks2test::FakeOpener opener;
    launcher->HandleUpdatesPage(1);
    // The opener reports the number of arguments first and then each on its own line, so a split
    // address would not read 1.
    EXPECT_EQ(opener.Opened(), "1\nhttps://github.com/quenlo/Vesklin/releases\n");
    EXPECT_EQ(launcher->notice, "Opened GitHub releases in your browser.");
    EXPECT_FALSE(launcher->noticeIsError);
  }
  {
    // After one: the release's own page.
    launcher->HandleUpdatesPage(0);
    ASSERT_TRUE(FramesUntil([&] { return launcher->checkDone; }));
    ks2test::FakeOpener opener;
    launcher->HandleUpdatesPage(1);
    EXPECT_EQ(opener.Opened(), "1\nhttps://dl.test:" + server.Port() + "/page\n");
  }
  // No repository and no release page: no address at all.
  launcher->checkDone = false;
  launcher->updaterConfig.repository.clear();
  launcher->frameCount = 5;
  launcher->HandleUpdatesPage(1);
  EXPECT_EQ(launcher->notice, "Could not open browser for ");
  EXPECT_TRUE(launcher->noticeIsError);
  // An ordinary error notice stays for 300 frames, here from frame 5 to 305, against 480 for a
  // refused install.
  EXPECT_EQ(launcher->noticeUntil, 305u);
}

}  // namespace
