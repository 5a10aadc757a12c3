// The hint bar's line and the disc summary over the launcher's states, as one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/launcher_state.h"

namespace {

using ks2::DiscStatus;
using ks2::LauncherPage;
using ks2::launcher_state::QuenloLauncher;

// Puts a fresh launcher into one state per table row and compares the line and error flag that
// HintText gives. The rows also fix which state wins: a live notice comes before the file picker
// and the page, and on the Updates page a running install comes before a running check. Disc and
// Checked fill in the fields that many rows share, and a row's own lines then adjust them. A
// change to the wording or to the precedence has to be made here as well.
void Disc(QuenloLauncher& l, DiscStatus status, const std::string& message = "") {
  l.disc.status = status;
  l.disc.message = message;
}

// Leaves the launcher on the Updates page with a finished check. An empty asset also leaves the
// download address empty, which stands for a release without a package. canInstall is not touched,
// so a row that needs it sets it.
void Checked(QuenloLauncher& l, bool ok, bool update, const std::string& asset) {
  l.page = LauncherPage::Updates;
  l.checkDone = true;
  l.check.ok = ok;
  l.check.updateAvailable = update;
  l.check.currentVersion = "1.1.0";
  l.check.latest.version = "1.2.0-RC1";
  l.check.latest.assetName = asset;
  l.check.latest.downloadUrl = asset.empty() ? "" : "https://dl.test/" + asset;
}

TEST(HintText, TableOfStates) {
  const std::string kLatest = "You are running the latest version (v1.1.0).";
  // The setters are lambdas of different types, which std::function lets one array hold.
  const struct {
    const char* what;
    std::function<void(QuenloLauncher&)> set;
    std::string text;
    bool error;
  } kCases[] = {
      // The notice: from the frame it is set through 300 more, never when empty.
      {"notice, first frame",
       [](QuenloLauncher& l) {
         l.frameCount = 1000;
         l.ShowNotice("No file chosen.", false);
       },
       "No file chosen.", false},
      {"notice, last frame",
       [](QuenloLauncher& l) {
         l.frameCount = 1000;
         l.ShowNotice("Update failed.", true);
         // 1000 + 300 = 1300 is the last frame that still shows the notice.
         l.frameCount = 1300;
       },
       "Update failed.", true},
      {"notice, expired",
       [](QuenloLauncher& l) {
         l.frameCount = 1000;
         l.ShowNotice("Update failed.", true);
         // One frame later the notice is gone, and its error flag with it: the line falls back to
         // the main menu's prompt, which is no error.
         l.frameCount = 1301;
       },
       "Choose your disc image in ASSEMBLY to get started.", false},
      {"empty notice",
       [](QuenloLauncher& l) {
         // The time limit is still ahead, but no text was set. An empty notice must neither blank
         // the line nor pass on its error flag.
         l.noticeUntil = 5000;
         l.noticeIsError = true;
       },
       "Choose your disc image in ASSEMBLY to get started.", false},
      {"notice over the picker and a page",
       [](QuenloLauncher& l) {
         // The picker, the page and the install would each have a line of their own; the notice
         // has to win over all three.
         l.pickerRunning = true;
         l.page = LauncherPage::Updates;
         l.installRunning = true;
         l.ShowNotice("Cancelling download...", false);
       },
       "Cancelling download...", false},
      {"picker", [](QuenloLauncher& l) { l.pickerRunning = true; },
       "Choose your disc image in the file picker...", false},
      // The main menu: the status line.
      {"main, verified", [](QuenloLauncher& l) { Disc(l, DiscStatus::Verified, "Verified: X."); },
       "Ready for sortie. Your disc image is verified.", false},
      {"main, checking", [](QuenloLauncher& l) { Disc(l, DiscStatus::Checking); },
       "Checking your disc image...", false},
      {"main, bad checksum", [](QuenloLauncher& l) { Disc(l, DiscStatus::BadChecksum, "Bad."); },
       "Bad.", true},
      {"main, unreadable without message",
       [](QuenloLauncher& l) { Disc(l, DiscStatus::Unreadable); },
       "The disc image can't be used. Choose it again in ASSEMBLY.", true},
      // ASSEMBLY.
      {"assembly, no disc",
       [](QuenloLauncher& l) {
         l.page = LauncherPage::Assembly;
         // With no disc the page shows its own prompt, whatever message the status carries.
         Disc(l, DiscStatus::NoDisc, "ignored");
       },
       "Choose your disc image with BROWSE.", false},
      {"assembly, verified",
       [](QuenloLauncher& l) {
         l.page = LauncherPage::Assembly;
         Disc(l, DiscStatus::Verified);
       },
       "The disc checks out. Press SORTIE to launch, or return to the main menu.", false},
      {"assembly, checking",
       [](QuenloLauncher& l) {
         l.page = LauncherPage::Assembly;
         Disc(l, DiscStatus::Checking);
       },
       "Checking your disc image...", false},
      {"assembly, wrong disc",
       [](QuenloLauncher& l) {
         l.page = LauncherPage::Assembly;
         Disc(l, DiscStatus::WrongDisc, "Another game.");
       },
       "Another game.", true},
      {"assembly, not found without message",
       [](QuenloLauncher& l) {
         l.page = LauncherPage::Assembly;
         Disc(l, DiscStatus::NotFound);
       },
       "", true},
      // PARTS and any other page.
      {"parts", [](QuenloLauncher& l) { l.page = LauncherPage::Parts; },
       "Texture pack changes apply when you sortie (Tab toggles live in-game).", false},
      // UPDATES.
      {"install, progress",
       [](QuenloLauncher& l) {
         Checked(l, true, true, "p.zip");
         l.installRunning = true;
         // A check running at the same time must not replace the install's progress.
         l.checkRunning = true;
         l.installProgress.message = "Starting download...";
       },
       "Starting download...", false},
      {"install, no progress text",
       [](QuenloLauncher& l) {
         Checked(l, true, true, "p.zip");
         // The progress message is still empty here, so the fixed text is used.
         l.installRunning = true;
       },
       "Installing update...", false},
      {"checking",
       [](QuenloLauncher& l) {
         l.page = LauncherPage::Updates;
         l.checkRunning = true;
       },
       "Checking GitHub for newer releases...", false},
      {"never checked", [](QuenloLauncher& l) { l.page = LauncherPage::Updates; },
       "Press CHECK NOW to check GitHub for updates.", false},
      {"check failed",
       [](QuenloLauncher& l) {
         Checked(l, false, false, "");
         // The reason given by the check is shown as it is; the next row leaves it empty and gets
         // the general text.
         l.check.error = "Could not reach GitHub.";
       },
       "Could not reach GitHub.", true},
      {"check failed without a reason", [](QuenloLauncher& l) { Checked(l, false, false, ""); },
       "Could not check GitHub for updates.", true},
      {"package, can install",
       [](QuenloLauncher& l) {
         Checked(l, true, true, "p.zip");
         l.canInstall = true;
       },
       "v1.2.0-RC1 is ready to install. Updating keeps your disc, saves and settings.", false},
      {"package, folder unknown",
       [](QuenloLauncher& l) {
         Checked(l, true, true, "p.zip");
         // With canInstall false, updateMessage gives the reason. When it is empty, as in the next
         // row, the line says that the folder isn't writable.
         l.updateMessage = "Install folder is unknown.";
       },
       "Install folder is unknown.", true},
      {"package, folder not writable", [](QuenloLauncher& l) { Checked(l, true, true, "p.zip"); },
       "v1.2.0-RC1 is available, but this folder isn't writable.", true},
      {"package without an address",
       [](QuenloLauncher& l) {
         Checked(l, true, true, "p.zip");
         // The asset keeps its name, so this shows that a missing address alone rules out the
         // automatic install, even with canInstall set. The release is still announced, and not as
         // an error.
         l.check.latest.downloadUrl.clear();
         l.canInstall = true;
       },
       "v1.2.0-RC1 is available on GitHub (no automatic package for this platform). Use OPEN "
       "RELEASES.",
       false},
      {"latest", [](QuenloLauncher& l) { Checked(l, true, false, "p.zip"); }, kLatest, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The launcher is given a pointer to the request, so the request is declared first and
    // outlives it. Both are new for each row, which keeps one row's state out of the next.
    ks2::LaunchRequest request;
    QuenloLauncher launcher(&request);
    c.set(launcher);
    // Both outputs start out wrong, the flag as the opposite of what the row expects, so a path
    // through HintText that leaves either one unwritten fails.
    std::string text = "stale";
    bool error = !c.error;
    launcher.HintText(text, error);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
