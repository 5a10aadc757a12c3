// The ASSEMBLY page ("SELECT YOUR DISC"): the path, BROWSE and CHECK, the last check's rows and,
// with a verified disc, MAIN MENU and SORTIE. The file dialog runs on a worker of its own so that
// the window keeps being drawn while it is open.
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "canvas/launcher_text.h"
#include "launcher/launcher_widgets.h"
#include "launcher/page_drawing.h"
#include "launcher/shell_services.h"
#include "settings_ui/canvas_shapes.h"

namespace ks2::launcher_state {
namespace {

// The path's box spans 476 to 986 and its text starts at 490, so 482 leaves the same 14 units free
// at both ends (490 + 482 = 972).
constexpr float kPathWidth = 482.0f;
constexpr size_t kPathTailBytes = 16;
constexpr char kNoPath[] = "No disc image selected (.iso, .chd, .cue, .bin)";

// Measures with the font, size and spacing that DrawAssemblyPage draws the path with; if the two
// differed, a path found to fit could still be cut or run over.
float PathWidth(const std::string& text) { return MeasureText(2, 17, 0.5f, text); }

// Turns the last check into rows. The row states follow from the choices below: 0 is nothing
// known, 1 a check under way, 2 a pass and 3 a failure.
void DrawRows(QuenloLauncher& l, Canvas& canvas) {
  const DiscCheckResult& d = l.disc;
  const bool checking = d.status == DiscStatus::Checking;
  const bool bootMatches = !d.bootExecutable.empty() &&
                           UpperCase(d.bootExecutable) == UpperCase(l.request->bootExecutableName);
  const std::string size = d.hasSize                          ? GigabytesText(d.sizeBytes)
                           : d.status == DiscStatus::NotFound ? "NOT FOUND"
                                                              : "-";
  // A file that is there but cannot be read as a disc is not a disc image found.
  const int sizeStatus = checking                             ? 1
                         : d.status == DiscStatus::Unreadable ? 3
                         : d.hasSize                          ? 2
                         : d.status == DiscStatus::NotFound   ? 3
                                                              : 0;
  const int bootStatus = checking ? 1 : d.bootExecutable.empty() ? 0 : bootMatches ? 2 : 3;
  DrawCheckRow(canvas, 208.0f, sizeStatus, "Disc image found", size);
  DrawCheckRow(canvas, 254.0f, bootStatus, "PlayStation 2 boot executable",
               d.bootExecutable.empty() ? "-" : d.bootExecutable);
  // The region has no failing state: it passes along with a matching boot name and is neutral
  // otherwise.
  DrawCheckRow(canvas, 300.0f, !d.region.empty() && bootMatches ? 2 : 0, "Region",
               d.region.empty() ? "-" : d.region);
  if (!d.checksum.empty()) {
    DrawCheckRow(canvas, 346.0f, d.status == DiscStatus::Verified ? 2 : 3,
                 "Executable checksum (SHA-256)", d.checksum.substr(0, 12) + "...");
  }
}

}  // namespace

// Keeps the end of the path, where the file name is. Bytes are dropped from the front until "..."
// and the rest fit, or until 16 bytes are left, which are then returned even if they are too wide.
std::string ShortenedDiscPath(const std::string& path) {
  std::string text = path.empty() ? kNoPath : path;
  if (PathWidth(text) <= kPathWidth) return text;
  while (text.size() > kPathTailBytes) {
    if (PathWidth("..." + text) <= kPathWidth) break;
    text.erase(0, 1);
  }
  return "..." + text;
}

std::string GigabytesText(uint64_t bytes) {
  char buffer[32];
  // Decimal gigabytes, not binary ones: 4,700,000,000 bytes read "4.70 GB".
  std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return buffer;
}

void DrawAssemblyPage(QuenloLauncher& l, Canvas& canvas) {
  const bool verified = l.disc.status == DiscStatus::Verified;
  DrawPageHeader(canvas, "ASSEMBLY", "DISC", 1.0f);
  canvas.FillSlantedRect(52.0f, 96.0f, 138.0f, 26.0f, 13.0f, 0x5FC49F2C, 0x46C49F2C, 0xFFC49F2C);
  DrawText(canvas, 3, 14, 2.2f, "DISC IMAGE", 64.0f, BandBaseline(3, 14, 96.0f, 26.0f), 0xFFFFFFFF,
           -1.0f);
  DrawText(canvas, 1, 26, 2.0f, "SELECT YOUR DISC", 52.0f, BandBaseline(1, 26, 134.0f, 34.0f),
           0xFFFFFFFF, -1.0f);
  canvas.FillGradient(52, 178, 120, 3, 0xFF2F6AFF, 0x002F6AFF);
  // The return value is where the first paragraph ends, so the second one starts 12 units below it
  // however many lines the first needed.
  const float below = DrawParagraph(canvas, 2, 17, 23.0f,
                                    "Choose the ISO or CHD you dumped from your own PlayStation 2 "
                                    "disc. Nothing is downloaded or sent anywhere.",
                                    52.0f, 196.0f, 360.0f, 120.0f, 0xFFD4C7A9);
  DrawParagraph(canvas, 2, 17, 23.0f,
                "The port reads all game data directly from your disc image. Your choice is "
                "saved in pc_settings.ini.",
                52.0f, below + 12.0f, 360.0f, 120.0f, 0xFFD4C7A9);
  canvas.FillChamferedRect(450.0f, 96.0f, 794.0f, 512.0f, 16.0f, 0x9442340E, 0xFFC49F2C, true);
  DrawText(canvas, 0, 13, 2.8f, "DISC IMAGE", 476.0f, BandBaseline(0, 13, 118.0f, 22.0f),
           0xFFFFE05F, -1.0f);
  DrawTextRightAligned(
      canvas, 0, 12, 2.0f,
      UpperCase(l.request->title) + " / " + UpperCase(l.request->bootExecutableName), 1218.0f,
      BandBaseline(0, 12, 118.0f, 22.0f), 0xFFB5A37F);
  // The box is 42 high from 148, so its lower edge is at 189; the side edges are 40 high from 149
  // and leave the corners to the upper and lower ones.
  canvas.FillRect(476, 148, 510, 42, 0xD7120A02);
  canvas.FillRect(476, 148, 510, 1, 0xFFC49F2C);
  canvas.FillRect(476, 189, 510, 1, 0xFFC49F2C);
  canvas.FillRect(476, 149, 1, 40, 0xFFC49F2C);
  canvas.FillRect(985, 149, 1, 40, 0xFFC49F2C);
  DrawText(canvas, 2, 17, 0.5f, ShortenedDiscPath(l.disc.path), 490.0f,
           BandBaseline(2, 17, 148.0f, 42.0f), l.disc.path.empty() ? 0xFF8A7855 : 0xFFFFFFFF,
           kPathWidth);
  // The button's number is also its value of assemblySelection, its case in HandleAssemblyPage and
  // its place in kAssemblyItems in launcher_loop.cpp; change them together.
  DrawDiscPageButton(canvas, 0, "BROWSE", false, l.assemblySelection == 0);
  DrawDiscPageButton(canvas, 1, "CHECK", false, l.assemblySelection == 1);
  DrawRows(l, canvas);
  // With a checksum there is a fourth row at 346, so the message moves down by one row's pitch,
  // from 358 to 404.
  if (!l.disc.message.empty()) {
    DrawParagraph(canvas, 2, 16, 22.0f, l.disc.message, 480.0f,
                  l.disc.checksum.empty() ? 358.0f : 404.0f, 734.0f, 64.0f,
                  verified ? 0xFF8AFF4C : 0xFFD4C7A9);
  }
  if (verified) {
    DrawDiscPageButton(canvas, 2, "MAIN MENU", false, l.assemblySelection == 2);
    DrawDiscPageButton(canvas, 3, "SORTIE", true, l.assemblySelection == 3);
  }
  DrawHintBar(l, canvas);
  DrawFooterLine(canvas, "The disc path is saved in pc_settings.ini beside the executable");
  DrawSelectBackHints(canvas);
}

// Carries out one button of the page, for the keys and the pointer alike. It runs on the frame
// loop's thread, so the slow work, the file dialog, goes to a worker that hands its answer back
// through pickedPath and pickerDone under the mutex.
void QuenloLauncher::HandleAssemblyPage(int button) {
  switch (button) {
    case 0: {
      if (pickerRunning) return;
      // A worker that has finished stays joinable until it is joined, and assigning over a
      // joinable std::thread ends the program.
      if (pickerThread.joinable()) pickerThread.join();
      pickerRunning = true;
      {
        // The old answer is wiped before the new worker exists, so it can't be taken for the new
        // one.
        std::lock_guard<std::mutex> lock(mutex);
        pickerDone = false;
        pickedPath.clear();
      }
      std::string title = "Choose your " + request->title + " disc image";
      auto body = [this, title = std::move(title)] {
        // The dialog is open without the mutex held; holding it would block the frame loop as soon
        // as that needs the lock. An empty answer is passed on too and becomes "No file chosen."
        std::string chosen = ps2host::ChooseDiscImage(title);
        std::lock_guard<std::mutex> lock(mutex);
        pickedPath = std::move(chosen);
        pickerDone = true;
      };
      try {
        pickerThread = seams.makeThread(std::move(body));
      } catch (const std::system_error&) {
        // No worker will ever report back, so the flag is cleared here; left set, it would keep
        // page input off and BROWSE dead.
        pickerRunning = false;
        ShowNotice("Could not start the file picker.", true);
      }
      return;
    }
    case 1:
      if (disc.path.empty()) {
        ShowNotice("Use BROWSE to choose your disc image.", true, 300);
      } else {
        StartDiscCheck(disc.path, true);
      }
      return;
    case 2:
      // Tested again here, so a selection that outlived its verified disc can't act on it.
      if (disc.status != DiscStatus::Verified) return;
      // Gives the highlight back to ApplyResults, which moves it after a disc check only while the
      // player hasn't touched the menu.
      menuTouched = false;
      page = LauncherPage::Main;
      menuSelection = 0;
      notice.clear();
      return;
    case 3:
      if (disc.status == DiscStatus::Verified) Sortie();
      return;
    default:
      return;
  }
}

}  // namespace ks2::launcher_state
