// The UPDATES page ("PORT UPDATES"): the installed version, the newest release and its package
// for this platform, its notes, and the buttons that check, open the release page, install and
// cancel. The protocol is the updater's; the page runs it on workers and shows their hand-over.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "canvas/launcher_text.h"
#include "ks2_repository.h"  // kHostingServiceAddress
#include "launcher/launcher_widgets.h"
#include "launcher/page_drawing.h"
#include "settings_ui/canvas_shapes.h"
#include "updater/text_functions.h"

namespace ks2::launcher_state {
namespace {

// Read as a colour word with red in the low byte, this is red 63, green 180, blue 255.
constexpr uint32_t kAmber = 0xFFFFB43F;
constexpr uint64_t kNoticeFrames = 300;

// A release can be found and still carry nothing for this platform, so both the name and the
// address must be there.
bool HasPackage(const updater::ReleaseInfo& release) {
  return !release.assetName.empty() && !release.downloadUrl.empty();
}

// A row's text and the status number DrawInfoRow takes. Here 0 goes with nothing to report, 1 with
// work under way or something to act on, 2 with a good state and 3 with a failure.
struct Shown {
  std::string text;
  int status = 0;
};

// The order of the tests matters: a running check hides the previous result, and the version is
// read only once the check is known to have succeeded and found a release.
Shown LatestText(const QuenloLauncher& l) {
  if (l.checkRunning) return {"CHECKING...", 1};
  if (!l.checkDone) return {"NOT CHECKED", 0};
  if (!l.check.ok) return {"CHECK FAILED", 3};
  if (!l.check.found) return {"NO RELEASES", 0};
  const std::string version = "V" + UpperCase(l.check.latest.version);
  if (l.check.updateAvailable) return {version + " AVAILABLE", 1};
  return {version + " (UP TO DATE)", 2};
}

// Does not look at checkRunning, unlike LatestText, so an earlier package stays on show during a
// new check for as long as checkDone holds.
Shown PackageText(const QuenloLauncher& l) {
  if (!l.checkDone || !l.check.ok || !l.check.found) return {"-", 0};
  const updater::ReleaseInfo& release = l.check.latest;
  if (!HasPackage(release)) return {"NONE FOR THIS PLATFORM", 3};
  std::string text = release.assetName;
  // A size of 0 counts as not known and adds nothing, instead of " (0.0 MB)".
  if (release.size > 0) text += PackageSizeText(release.size);
  return {text, l.canInstall ? 2 : 1};
}

// The share of the install done, 0..1: the download's bytes in phase 1, all of it afterwards.
double InstallFraction(const updater::Progress& progress) {
  if (progress.phase != 1) return 1.0;
  // Without a known total there is nothing to divide by; the bar stays empty until phase 1 ends.
  if (progress.bytesTotal == 0) return 0.0;
  return std::min(
      1.0, static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal));
}

void DrawProgress(Canvas& canvas, const updater::Progress& progress) {
  DrawText(canvas, 0, 12, 2.4f, "INSTALLING UPDATE", 476.0f, BandBaseline(0, 12, 304.0f, 20.0f),
           kYellow, -1.0f);
  const double f = InstallFraction(progress);
  // Adding 0.5 rounds to the nearest percent, while the bar's pixels are cut down: at 0.996 the
  // text says 100% and the bar fills 735 of its 738 pixels.
  const std::string percent = std::to_string(static_cast<int>(f * 100.0 + 0.5)) + "%";
  const float w = MeasureText(1, 44, 1.0f, percent);
  DrawText(canvas, 1, 44, 1.0f, percent, 476.0f, BandBaseline(1, 44, 336.0f, 52.0f), kAmber, -1.0f);
  // The message starts 16 to the right of the percentage, and its width shrinks by the same w, so
  // its right limit stays at 1202 however wide the number is.
  DrawText(canvas, 2, 17, 0.5f, progress.message, 492.0f + w, BandBaseline(2, 17, 354.0f, 26.0f),
           kCream, 710.0f - w);
  canvas.FillRect(476, 404, 742, 20, 0xD7120A02);
  DrawOutline(canvas, 476, 404, 742, 20, kGold);
  const int filled = InstallBarPixels(f);
  // Blocks 10 wide with gaps of 3; the last is trimmed to the filled length. At one half, 369
  // pixels are filled: 29 blocks, the last from 364 and 5 wide.
  for (int o = 0; o < filled; o += 13)
    canvas.FillRect(478 + o, 406, std::min(10, filled - o), 16, kAmber);
  DrawParagraph(canvas, 2, 15, 21.0f,
                "The download is verified with SHA-256 before replacing any files. Vesklin will "
                "restart automatically when done.",
                476.0f, 442.0f, 742.0f, 64.0f, kParagraph);
}

// The cases are tried in order: check running, check failed, release found. The closing hint
// serves both a page with no check yet and a check that found no releases.
void DrawNotesArea(const QuenloLauncher& l, Canvas& canvas) {
  // A new check replaces the last one's failure at once, title and all.
  const bool failed = !l.checkRunning && l.checkDone && !l.check.ok;
  DrawText(canvas, 0, 12, 2.4f, failed ? "ERROR DETAILS" : "RELEASE NOTES", 476.0f,
           BandBaseline(0, 12, 302.0f, 20.0f), kYellow, -1.0f);
  canvas.FillRect(476, 328, 742, 192, 0xD7120A02);
  DrawOutline(canvas, 476, 328, 742, 192, 0x40FFB43F);
  if (l.checkRunning) {
    DrawText(canvas, 2, 17, 0.5f, "Contacting " + updater::ApiHost(l.seams.transport) + "...",
             492.0f, BandBaseline(2, 17, 340.0f, 26.0f), 0xFF3AD2FF, -1.0f);
    return;
  }
  if (failed) {
    DrawParagraph(canvas, 2, 17, 23.0f,
                  l.check.error.empty() ? "Unable to contact GitHub." : l.check.error, 492.0f,
                  340.0f, 710.0f, 160.0f, 0xFF2F6AFF);
    return;
  }
  if (l.checkDone && l.check.found) {
    const std::vector<std::string>& lines = l.noteLines;
    if (lines.empty()) {
      DrawParagraph(canvas, 2, 16, 22.0f,
                    "Release " + l.check.latest.tag +
                        " has no release notes. Use OPEN RELEASE to view it on GitHub.",
                    492.0f, 340.0f, 710.0f, 160.0f, kParagraph);
      return;
    }
    float y = 340.0f;
    for (const std::string& line : lines) {
      // Rows start at 340 and step by 27, so the sixth, at 475, is the last one drawn; the next
      // would start at 502. Further lines are dropped, and a long line is shortened, not wrapped.
      if (y > 492.0f) break;
      DrawText(canvas, 2, 16, 0.4f, EllipsizeText(2, 16, 0.4f, line, 710.0f), 492.0f,
               BandBaseline(2, 16, y, 24.0f), kParagraph, 710.0f);
      y += 27.0f;
    }
    return;
  }
  DrawParagraph(canvas, 2, 16, 22.0f,
                "Press CHECK NOW to query GitHub Releases, or OPEN RELEASES to browse them in your "
                "browser.",
                492.0f, 340.0f, 710.0f, 160.0f, kParagraph);
}

// The indices drawn here are the ones HandleUpdatesPage switches on, so the two must change
// together. Index 2 exists only while UpdateInstallable holds, and during an install the single
// button is CANCEL.
void DrawButtons(const QuenloLauncher& l, Canvas& canvas) {
  const int focus = l.updatesSelection;
  if (l.installRunning) {
    DrawUpdatesButton(canvas, 0, 1, "CANCEL", false, focus == 0);
    return;
  }
  if (UpdateInstallable(l)) {
    DrawUpdatesButton(canvas, 0, 3, "CHECK AGAIN", false, focus == 0);
    DrawUpdatesButton(canvas, 1, 3, "OPEN RELEASE", false, focus == 1);
    DrawUpdatesButton(canvas, 2, 3, "UPDATE NOW", true, focus == 2);
    return;
  }
  DrawUpdatesButton(canvas, 0, 2, l.checkRunning ? "CHECKING..." : "CHECK NOW",
                    !(l.checkDone && l.check.ok), focus == 0);
  DrawUpdatesButton(canvas, 1, 2, "OPEN RELEASES", false, focus == 1);
}

}  // namespace

// Returns string literals, so the pointer stays valid for the whole run. Kind 3 is a platform
// known to have no package; a number outside the list gives "Unknown".
const char* PackageKindName(int kind) {
  switch (kind) {
    case 0:
      return "Windows x64 (.zip)";
    case 1:
      return "Linux x64 (.tar.gz)";
    case 2:
      return "Linux x64 (.AppImage)";
    case 3:
      return "Unsupported platform";
    case 4:
      return "Linux x64 (.zip)";
    default:
      return "Unknown";
  }
}

// Counts a megabyte as 1,000,000 bytes: 52428800 gives " (52.4 MB)". The leading space lets the
// caller append it straight to the file name. Even the largest 64-bit size fits the buffer.
std::string PackageSizeText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.1f MB)", static_cast<double>(bytes) / 1e6);
  return text;
}

// The outline is 742 wide and the fill keeps 2 clear at each end, which leaves 738. The fraction
// must lie in 0..1 or the fill leaves the frame.
int InstallBarPixels(double fraction) { return static_cast<int>(fraction * 738.0); }

// Decides both whether UPDATE NOW is drawn and whether pressing it acts, so the two cannot
// disagree. A running check rules an install out because its result may replace check.latest.
bool UpdateInstallable(const QuenloLauncher& l) {
  return !l.installRunning && l.checkDone && !l.checkRunning && l.check.updateAvailable &&
         HasPackage(l.check.latest) && l.canInstall;
}

// While an install runs, every button index means cancel, whatever it meant before. installRunning
// stays set here, since the worker still has to come to its end.
void QuenloLauncher::HandleUpdatesPage(int button) {
  if (installRunning) {
    // The installer sees the flag at its next chunk and ends with a cancelled result.
    cancelInstall.exchange(true);
    ShowNotice("Cancelling download...", false, kNoticeFrames);
    return;
  }
  switch (button) {
    case 0:
      if (checkRunning) return;
      ShowNotice("Checking GitHub for updates...", false, kNoticeFrames);
      StartUpdateCheck();
      return;
    case 1: {
      std::string address;
      // The found release's own page comes first, then the repository's list of releases. With
      // neither, the address stays empty and no browser is tried.
      if (checkDone && !check.latest.pageUrl.empty()) {
        address = check.latest.pageUrl;
      } else if (!updaterConfig.repository.empty()) {
        address = std::string(ps2host::game::kHostingServiceAddress) + updaterConfig.repository +
                  "/releases";
      }
      if (!address.empty() && updater::OpenInBrowser(address)) {
        ShowNotice("Opened GitHub releases in your browser.", false, kNoticeFrames);
      } else {
        ShowNotice("Could not open browser for " + address, true, kNoticeFrames);
      }
      return;
    }
    case 2:
      // Tested again here, so index 2 does nothing while the third button is not on the page.
      if (UpdateInstallable(*this)) StartUpdateInstall();
      return;
    default:
      return;
  }
}

void QuenloLauncher::StartUpdateInstall() {
  // A finished thread stays joinable until it is joined, and assigning over a joinable std::thread
  // ends the program. The join must happen without the mutex, which the worker takes to store its
  // result.
  if (installThread.joinable()) installThread.join();
  installRunning = true;
  // Cleared before the worker starts; a flag left from an earlier cancel would otherwise reach the
  // new download.
  cancelInstall.exchange(false);
  {
    // Resets what the last install left, so that the first frame drawn shows phase 1 with no bytes
    // done instead of the old outcome.
    std::lock_guard<std::mutex> lock(mutex);
    installResultReady = false;
    installProgress = {1, 0, check.latest.size, "Starting download..."};
  }
  // The worker gets its own config and release, so changes to the page's members do not reach a
  // running install. It still uses this, so the launcher must outlive the thread.
  auto body = [this, config = updaterConfig, release = check.latest, transport = seams.transport] {
    const updater::ProgressCallback progress = [this](const updater::Progress& now) {
      std::lock_guard<std::mutex> lock(mutex);
      installProgress = now;
    };
    // Runs without the mutex: the progress callback locks it for each report, and a std::mutex
    // must not be locked twice by one thread.
    updater::InstallResult result =
        updater::DownloadAndInstall(config, release, cancelInstall, progress, transport);
    std::lock_guard<std::mutex> lock(mutex);
    // The result is stored before the flag is raised, both under one lock, so a reader that sees
    // the flag under the mutex finds the result complete.
    installResult = std::move(result);
    installResultReady = true;
  };
  // With no worker there is nobody to finish the install, and the page would stay on CANCEL.
  if (!StartWorker(installThread, std::move(body), "update install")) installRunning = false;
}

void DrawUpdatesPage(QuenloLauncher& l, Canvas& canvas) {
  const std::string installed =
      l.checkDone && !l.check.currentVersion.empty() ? l.check.currentVersion : l.request->version;
  const Shown latest = LatestText(l);
  const Shown package = PackageText(l);
  const std::string& repository = l.updaterConfig.repository;

  // Left column.
  DrawPageHeader(canvas, "UPDATES", "GITHUB", 1.0f);
  canvas.FillSlantedRect(52.0f, 96.0f, 186.0f, 26.0f, 13.0f, 0x5FC49F2C, 0x46C49F2C, kGold);
  DrawText(canvas, 3, 14, 2.2f, "GITHUB RELEASES", 64.0f, BandBaseline(3, 14, 96.0f, 26.0f),
           0xFFFFFFFF, -1.0f);
  DrawText(canvas, 1, 26, 2.0f, "PORT UPDATES", 52.0f, BandBaseline(1, 26, 134.0f, 34.0f),
           0xFFFFFFFF, -1.0f);
  canvas.FillGradient(52, 178, 120, 3, 0xFF2F6AFF, 0x002F6AFF);
  // Each paragraph's returned y places the next one, so the column moves down as texts wrap onto
  // more lines.
  const float yA = DrawParagraph(
      canvas, 2, 17, 23.0f, "Checks GitHub for newer Vesklin releases and installs them in place.",
      52.0f, 196.0f, 360.0f, 90.0f, kParagraph);
  const float yB = DrawParagraph(canvas, 2, 17, 23.0f,
                                 "Updating replaces the port executable and keeps your disc "
                                 "setting, memory card, and texture packs untouched.",
                                 52.0f, yA + 10.0f, 360.0f, 110.0f, kParagraph);
  const float yC = DrawParagraph(canvas, 2, 16, 22.0f, "Repository: " + repository, 52.0f,
                                 yB + 16.0f, 360.0f, 44.0f, kYellow);
  DrawParagraph(canvas, 2, 16, 22.0f, std::string("Package: ") + PackageKindName(l.packageKind),
                52.0f, yC + 4.0f, 360.0f, 44.0f, kDim);

  // Right panel.
  canvas.FillChamferedRect(450.0f, 96.0f, 794.0f, 512.0f, 16.0f, 0x9442340E, kGold, true);
  DrawText(canvas, 0, 13, 2.8f, "RELEASE STATUS", 476.0f, BandBaseline(0, 13, 118.0f, 22.0f),
           kYellow, -1.0f);
  DrawTextRightAligned(canvas, 0, 12, 2.0f, UpperCase(repository), 1218.0f,
                       BandBaseline(0, 12, 118.0f, 22.0f), kDim);
  DrawInfoRow(canvas, 148.0f, 2, "Installed version", "V" + UpperCase(installed));
  DrawInfoRow(canvas, 194.0f, latest.status, "Latest GitHub release", latest.text);
  DrawInfoRow(canvas, 240.0f, package.status, "Release package", package.text);
  if (l.installRunning) {
    // Copied under the lock and drawn after it is released, so the worker's reports never wait for
    // the drawing.
    updater::Progress progress;
    {
      std::lock_guard<std::mutex> lock(l.mutex);
      progress = l.installProgress;
    }
    DrawProgress(canvas, progress);
  } else {
    DrawNotesArea(l, canvas);
  }
  DrawButtons(l, canvas);

  // Bottom.
  DrawHintBar(l, canvas);
  DrawFooterLine(canvas, "Toggle automatic checks in SYSTEM \xC2\xB7 Check for updates");
  DrawSelectBackHints(canvas);
}

}  // namespace ks2::launcher_state
