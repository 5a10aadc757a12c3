/*
 * Runs the launcher's frames until the player starts the game, leaves or closes the window. Run
 * calls Begin once, then Frame until it returns false, then End, whose answer tells whether to
 * start the game. A frame takes over what the workers have finished, reads keys and pointer, lets
 * the current page act on them, draws the canvas, shows it and sleeps off the time left. The state
 * lives in QuenloLauncher, and the loop changes it directly or through the page handlers. Pointer
 * tests use canvas units, so window positions are converted first.
 */
#include "launcher/launcher_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "diagnostics/freeze_watchdog.h"
#include "display/host_window.h"
#include "gpu/gpu_status.h"
#include "iop_services/pad_state.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "settings_ui/panel_input.h"

namespace ks2::launcher_state {
namespace {

constexpr float kCanvasAspect = 16.0f / 9.0f;
constexpr int64_t kFrameNs = 16'000'000;
constexpr uint64_t kNoticeFrames = 300;
constexpr uint64_t kInstallFailureFrames = 480;

// The order is that of the cases in HandleAssemblyPage. The last two entries are tested only with
// a verified disc, so they have to stay at the end.
constexpr CanvasRect kAssemblyItems[] = {
    {996.0f, 148.0f, 114.0f, 42.0f},
    {1118.0f, 148.0f, 100.0f, 42.0f},
    {866.0f, 542.0f, 204.0f, 42.0f},
    {1082.0f, 542.0f, 136.0f, 42.0f},
};
constexpr CanvasRect kPartsRows[] = {
    {476.0f, 148.0f, 742.0f, 64.0f},
    {476.0f, 214.0f, 742.0f, 52.0f},
    {476.0f, 316.0f, 742.0f, 64.0f},
    {1018.0f, 540.0f, 200.0f, 42.0f},
};
// One table for each number of buttons the Updates page can have; UpdatesInput picks the table by
// its count.
constexpr CanvasRect kUpdatesOne[] = {{1058.0f, 542.0f, 160.0f, 42.0f}};
constexpr CanvasRect kUpdatesTwo[] = {{824.0f, 542.0f, 178.0f, 42.0f},
                                      {1014.0f, 542.0f, 204.0f, 42.0f}};
constexpr CanvasRect kUpdatesThree[] = {{640.0f, 542.0f, 178.0f, 42.0f},
                                        {830.0f, 542.0f, 194.0f, 42.0f},
                                        {1036.0f, 542.0f, 182.0f, 42.0f}};

struct DumpPage {
  LauncherPage page;
  const char* name;
};
constexpr DumpPage kDumpPages[] = {{LauncherPage::Main, "title"},
                                   {LauncherPage::Assembly, "setup"},
                                   {LauncherPage::Parts, "mods"},
                                   {LauncherPage::System, "settings"},
                                   {LauncherPage::Updates, "update"}};

// Lowest byte first: 0x12345678 in 4 bytes is stored as 78 56 34 12. The bytes have to lie inside
// out, which isn't grown.
void PutLittle(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Wraps at both ends: with 6 items, -1 from 0 gives (0 - 1 + 6) % 6 = 5, and +1 from 5 gives 0.
// Without the added count, % would give -1 there.
int Step(int selection, int delta, int count) { return (selection + delta + count) % count; }

bool ReleaseHasPackage(const updater::CheckResult& check) {
  return !check.latest.assetName.empty() && !check.latest.downloadUrl.empty();
}

const char* PageName(LauncherPage page) {
  switch (page) {
    case LauncherPage::Main:
      return "MAIN";
    case LauncherPage::Assembly:
      return "ASSEMBLY";
    case LauncherPage::Parts:
      return "PARTS";
    case LauncherPage::System:
      return "SYSTEM";
    case LauncherPage::Updates:
      return "UPDATES";
  }
  return "?";
}

}  // namespace

// Undoes the scaling and centring of a 16:9 picture in the window. A window of 1000 x 1000 shows
// the canvas 1000 wide and 562.5 high, so a bar of 218.75 lies above it and window y 218.75 is
// canvas y 0. Points on the bars fall outside the canvas. The lower bound of 1 keeps an empty
// window from dividing by zero.
CanvasPoint WindowToCanvas(float x, float y, int windowWidth, int windowHeight) {
  const float w = static_cast<float>(windowWidth);
  const float h = static_cast<float>(windowHeight);
  const float shownWidth = std::min(h * kCanvasAspect, w);
  const float shownHeight = h * kCanvasAspect < w ? h : w / kCanvasAspect;
  return {kCanvasWidth / std::max(shownWidth, 1.0f) * (x - (w - shownWidth) / 2.0f),
          kCanvasHeight / std::max(shownHeight, 1.0f) * (y - (h - shownHeight) / 2.0f)};
}

// Where rectangles overlap, the first one wins; -1 means none was hit.
int HitIndex(const CanvasRect* rects, int count, float x, float y) {
  for (int i = 0; i < count; ++i) {
    if (rects[i].Contains(x, y)) return i;
  }
  return -1;
}

CanvasRect MainMenuPlate(int item) {
  // Plates are 60 high at a pitch of 68, so 8 units lie between two of them; item 2 starts at 144
  // + 136 = 280.
  return {52.0f, 144.0f + 68.0f * static_cast<float>(item), 380.0f, 60.0f};
}

// Builds a 32-bit BMP in memory: a file header of 14 bytes and an info header of 40, 54 in all,
// then the pixels. Header fields not written below stay zero, which for the compression field
// means none.
std::vector<uint8_t> LauncherDumpBytes(const std::vector<uint32_t>& pixels) {
  const uint32_t pixelBytes = kCanvasWidth * kCanvasHeight * 4;
  std::vector<uint8_t> out(54 + static_cast<size_t>(pixelBytes), 0);
  out[0] = 'B';
  out[1] = 'M';
  PutLittle(out, 2, 54 + pixelBytes, 4);
  PutLittle(out, 10, 54, 4);
  PutLittle(out, 14, 40, 4);
  PutLittle(out, 18, kCanvasWidth, 4);
  // A negative height marks the rows as running from top to bottom, as the canvas has them; a
  // positive one would show the picture upside down.
  PutLittle(out, 22, static_cast<uint32_t>(-kCanvasHeight), 4);
  PutLittle(out, 26, 1, 2);
  PutLittle(out, 28, 32, 2);
  PutLittle(out, 34, pixelBytes, 4);
  // Copies no more than the file has room for; a picture that is too small leaves the rest zero.
  std::memcpy(out.data() + 54, pixels.data(),
              std::min<size_t>(pixels.size() * 4, static_cast<size_t>(pixelBytes)));
  return out;
}

LauncherLoop::LauncherLoop(QuenloLauncher& launcher) : launcher_(launcher) {}

bool LauncherLoop::Begin() {
  ps2gpu::Display* display = ps2host::TheDisplay();
  if (display == nullptr && !ps2host::FallbackWindowOpen()) {
    // Without a window nobody could answer the launcher, and it would wait for ever.
    std::fprintf(stderr, "[launcher] no window to show the launcher in\n");
    launcher_.request->noWindow = true;
    return false;
  }
  // Set only once there is a window, so a failed start leaves it as it was.
  ps2host::LauncherLock.store(true);
  if (display != nullptr) {
    display->SetTitle("Vesklin \xC2\xB7 Quenlo Launcher");
    display->SetOverlay({}, 0, 0);
    display->ShowCursor(true);
    display->SetAspect(kCanvasAspect);
    display->SetAntialiasing(0);
  }
  loopStart_ = launcher_.seams.steadyNs();
  canvas_.assign(static_cast<size_t>(kCanvasWidth) * kCanvasHeight, 0);
  std::string folder;
  if (ps2host::platform::GetEnvironment("PS2HOST_LAUNCHER_DUMP", &folder)) dumpFolder_ = folder;
  return true;
}

bool LauncherLoop::Frame() {
  if (ended_) return false;
  QuenloLauncher& l = launcher_;
  // done is set by input or results in an earlier frame, so the frame that set it was still drawn
  // and shown in full.
  if (l.done) {
    ended_ = true;
    return false;
  }
  frameStart_ = l.seams.steadyNs();
  ++l.frameCount;
  l.panel.now = l.frameCount;
  ps2gpu::Display* display = ps2host::TheDisplay();
  ps2host::WindowHeartbeat.store(static_cast<int64_t>(ps2host::platform::MonotonicNs()));
  if (display != nullptr) {
    if (!display->PumpEvents()) ps2host::WindowClosed.store(true);
    ps2host::SaveFullscreenState();
  }
  if (ps2host::WindowClosed.load()) {
    // Closing the window outranks a sortie already asked for.
    l.sortie = false;
    ended_ = true;
    return false;
  }
  // Results come before input, so the page acts on the disc and update state that this frame will
  // also draw.
  ApplyResults();
  const settings::PanelPresses presses = settings::PollPanelPresses();
  keyRepeat_.Update(settings::PollPanelInput(), static_cast<uint64_t>(frameStart_), &edges_,
                    &repeats_, &presses);
  ReadFramePointer();
  // The pointer counts as used only when it was pressed or moved; one lying still doesn't take
  // over from the pad or keys.
  inputDevice_.Update(edges_, presses, pointer_.valid && (pointer_.pressed != 0 || pointer_.moved),
                      true);
  const LauncherPage before = l.page;
  // While the file picker is open, the page takes no input, but drawing and results go on.
  if (!l.pickerRunning) PageInput();
  // Said in the log, so that a player's report (and a driven run) shows where the launcher went.
  if (l.page != before) std::fprintf(stderr, "[launcher] page %s\n", PageName(l.page));

  const double seconds = static_cast<double>(frameStart_ - loopStart_) / 1e9;
  // The first value climbs from 0 to 1 every 1.8 seconds; the second is true for the first half of
  // every 1.6. At 2.7 seconds they are 0.5 and false (2.7 - 1.6 = 1.1).
  l.DrawPage(canvas_, static_cast<float>(std::fmod(seconds / 1.8, 1.0)),
             std::fmod(seconds, 1.6) < 0.8);
  WriteDumps();
  if (!Present()) {
    l.sortie = false;
    ended_ = true;
    return false;
  }
  if (l.page == LauncherPage::Main || l.page == LauncherPage::Parts) l.StartTexturePackScan(false);
  const int64_t elapsed = l.seams.steadyNs() - frameStart_;
  // A frame that took 10 ms sleeps for 6; one that used up its 16 ms doesn't sleep at all, and the
  // lost time isn't made up later.
  if (elapsed <= kFrameNs - 1) l.seams.sleepNs(kFrameNs - elapsed);
  return true;
}

// True needs a finished launcher, a sortie and an open window. Only then does the request get the
// disc's path, so after leaving, the caller still has the path it passed in.
bool LauncherLoop::End() {
  QuenloLauncher& l = launcher_;
  if (l.done && l.sortie && !ps2host::WindowClosed.load()) {
    l.request->discImagePath = l.disc.path;
    if (!l.disc.path.empty() && ps2host::Settings::Get("disc", "") != l.disc.path) {
      ps2host::Settings::Set("disc", l.disc.path);
    }
    return true;
  }
  return false;
}

// Acts on what the workers have finished since the last frame. The flags in taken say what is new;
// l.disc and l.check already hold the new values by then.
void LauncherLoop::ApplyResults() {
  QuenloLauncher& l = launcher_;
  HandOver taken = l.TakeOverResults();
  if (taken.disc) {
    if (l.disc.status == DiscStatus::Verified) {
      // Only a verified disc is written to the settings, so a bad choice never replaces a good one
      // there.
      if (taken.discSave || ps2host::Settings::Get("disc", "") != l.disc.path) {
        ps2host::Settings::Set("disc", l.disc.path);
      }
      // Moves the highlight to the first plate when a disc verifies, and the branch below moves it
      // back to the second when a check fails, unless the player has already moved it.
      if (l.page == LauncherPage::Main && l.menuSelection == 1 && !l.menuTouched) {
        l.menuSelection = 0;
      }
    } else if (l.page == LauncherPage::Main && l.menuSelection == 0 && !l.menuTouched) {
      l.menuSelection = 1;
    }
  }
  if (taken.picker) {
    if (!taken.pickedPath.empty()) {
      // A notice outranks the other hints, so an old one would hide the progress of the new check.
      l.notice.clear();
      l.StartDiscCheck(taken.pickedPath, true);
    } else {
      l.ShowNotice("No file chosen.", false, kNoticeFrames);
    }
  }
  if (taken.check && l.check.updateAvailable && l.page == LauncherPage::Updates) {
    // Highlights the last button: index 2 of three when the package can be installed, else 1 of
    // two.
    l.updatesSelection = ReleaseHasPackage(l.check) && l.canInstall ? 2 : 1;
  }
  if (taken.install) {
    const updater::InstallResult& result = taken.installResult;
    if (result.success && result.restarted) {
      // Ends the loop without a sortie, so Run returns false and the game isn't started.
      l.done = true;
      l.sortie = false;
    } else if (result.success) {
      l.ShowNotice(
          result.message.empty() ? "Update installed. Restart the launcher." : result.message,
          false, kNoticeFrames);
    } else if (result.cancelled) {
      l.ShowNotice("Update download cancelled.", false, kNoticeFrames);
    } else {
      l.ShowNotice(result.message.empty() ? "Update failed." : result.message, true,
                   kInstallFailureFrames);
    }
  }
}

void LauncherLoop::ReadFramePointer() {
  pointer_ = {};
  // At -1, -1 and invalid, the pointer hits nothing. It stays so without a display, with an empty
  // window or when no pointer can be read.
  pointer_.x = -1.0f;
  pointer_.y = -1.0f;
  ps2gpu::Display* display = ps2host::TheDisplay();
  if (display == nullptr) return;
  const int width = display->PixelWidth();
  const int height = display->PixelHeight();
  ps2gpu::PointerState window;
  if (width <= 0 || height <= 0 || !ps2host::ReadPointer(&window) || !window.valid) return;
  const CanvasPoint at = WindowToCanvas(window.x, window.y, width, height);
  // The whole state is copied for its buttons and flags; then the position is replaced by canvas
  // units.
  pointer_ = window;
  pointer_.x = at.x;
  pointer_.y = at.y;
}

void LauncherLoop::PageInput() {
  switch (launcher_.page) {
    case LauncherPage::Main:
      MainInput();
      return;
    case LauncherPage::Assembly:
      AssemblyInput();
      return;
    case LauncherPage::Parts:
      PartsInput();
      return;
    case LauncherPage::System: {
      if (settings::HandlePanelInput(launcher_.panel, true, edges_, repeats_, pointer_,
                                     kCanvasWidth, kCanvasHeight)) {
        launcher_.LeavePage();
      }
      return;
    }
    case LauncherPage::Updates:
      UpdatesInput();
      return;
  }
}

void LauncherLoop::MainInput() {
  QuenloLauncher& l = launcher_;
  if (repeats_.up) {
    l.menuSelection = Step(l.menuSelection, -1, 6);
    l.menuTouched = true;
  }
  if (repeats_.down) {
    l.menuSelection = Step(l.menuSelection, 1, 6);
    l.menuTouched = true;
  }
  if (edges_.confirm) {
    l.HandleMainMenu(l.menuSelection);
    // Confirm ends the frame's input, so a click in the same frame can't set off a second action.
    return;
  }
  if (!pointer_.valid) return;
  CanvasRect plates[6];
  for (int i = 0; i < 6; ++i) plates[i] = MainMenuPlate(i);
  const int hit = HitIndex(plates, 6, pointer_.x, pointer_.y);
  if (hit < 0) return;
  if (Clicked()) {
    l.menuSelection = hit;
    l.menuTouched = true;
    l.HandleMainMenu(hit);
  } else if (Hovered()) {
    l.menuSelection = hit;
    l.menuTouched = true;
  }
}

void LauncherLoop::AssemblyInput() {
  QuenloLauncher& l = launcher_;
  const int count = l.disc.status == DiscStatus::Verified ? 4 : 2;
  // The buttons can drop from 4 to 2 when a new check replaces a verified disc; a selection of 3
  // then becomes 1.
  l.assemblySelection = std::clamp(l.assemblySelection, 0, count - 1);
  if (edges_.back || RightClicked()) {
    l.LeavePage();
    return;
  }
  if (repeats_.up || repeats_.left) l.assemblySelection = Step(l.assemblySelection, -1, count);
  if (repeats_.down || repeats_.right) l.assemblySelection = Step(l.assemblySelection, 1, count);
  if (edges_.confirm) {
    l.HandleAssemblyPage(l.assemblySelection);
    return;
  }
  if (!pointer_.valid) return;
  if (Clicked() && kBackButton.Contains(pointer_.x, pointer_.y)) {
    l.LeavePage();
    return;
  }
  const int hit = HitIndex(kAssemblyItems, count, pointer_.x, pointer_.y);
  if (hit < 0) return;
  if (Clicked()) {
    l.assemblySelection = hit;
    l.HandleAssemblyPage(hit);
  } else if (Hovered()) {
    l.assemblySelection = hit;
  }
}

void LauncherLoop::PartsInput() {
  QuenloLauncher& l = launcher_;
  if (edges_.back || RightClicked()) {
    l.LeavePage();
    return;
  }
  if (repeats_.up) l.partsSelection = Step(l.partsSelection, -1, 4);
  if (repeats_.down) l.partsSelection = Step(l.partsSelection, 1, 4);
  if (edges_.confirm) {
    l.HandlePartsPage(l.partsSelection);
    return;
  }
  // Left and right act on the first three rows, while the fourth needs confirm or a click. Edges
  // are used rather than repeats, so a held key acts once.
  if ((edges_.left || edges_.right) && l.partsSelection < 3) {
    l.HandlePartsPage(l.partsSelection);
    return;
  }
  if (!pointer_.valid) return;
  if (Clicked() && kBackButton.Contains(pointer_.x, pointer_.y)) {
    l.LeavePage();
    return;
  }
  const int hit = HitIndex(kPartsRows, 4, pointer_.x, pointer_.y);
  if (hit < 0) return;
  if (Clicked()) {
    l.partsSelection = hit;
    l.HandlePartsPage(hit);
  } else if (Hovered()) {
    l.partsSelection = hit;
  }
}

void LauncherLoop::CancelOrLeaveUpdates() {
  QuenloLauncher& l = launcher_;
  if (l.installRunning) {
    // Only asks the worker to stop. The page stays open, and the outcome arrives later through
    // ApplyResults.
    l.cancelInstall.exchange(true);
    l.ShowNotice("Cancelling download...", false, kNoticeFrames);
    return;
  }
  l.LeavePage();
}

void LauncherLoop::UpdatesInput() {
  QuenloLauncher& l = launcher_;
  int count = 2;
  if (l.installRunning) {
    count = 1;
  } else if (!l.checkRunning && l.checkDone && l.check.updateAvailable &&
             ReleaseHasPackage(l.check)) {
    // Two buttons, and a third when installing is possible: 2 | 1 is 3.
    count = 2 | (l.canInstall ? 1 : 0);
  }
  l.updatesSelection = std::clamp(l.updatesSelection, 0, count - 1);
  if (edges_.back || RightClicked()) {
    CancelOrLeaveUpdates();
    return;
  }
  if (count > 1) {
    if (repeats_.up || repeats_.left) l.updatesSelection = Step(l.updatesSelection, -1, count);
    if (repeats_.down || repeats_.right) l.updatesSelection = Step(l.updatesSelection, 1, count);
  }
  if (edges_.confirm) {
    l.HandleUpdatesPage(l.updatesSelection);
    return;
  }
  if (!pointer_.valid) return;
  if (Clicked() && kBackButton.Contains(pointer_.x, pointer_.y)) {
    CancelOrLeaveUpdates();
    return;
  }
  const CanvasRect* buttons = count == 1 ? kUpdatesOne : count == 2 ? kUpdatesTwo : kUpdatesThree;
  const int hit = HitIndex(buttons, count, pointer_.x, pointer_.y);
  if (hit < 0) return;
  if (Clicked()) {
    l.updatesSelection = hit;
    l.HandleUpdatesPage(hit);
  } else if (Hovered()) {
    l.updatesSelection = hit;
  }
}

void LauncherLoop::WriteDumps() {
  QuenloLauncher& l = launcher_;
  // Waits for the disc check to end, so the pictures show its outcome, and then runs once.
  if (!dumpFolder_ || dumped_ || l.disc.status == DiscStatus::Checking) return;
  const LauncherPage shown = l.page;
  std::vector<uint32_t> picture;
  for (const DumpPage& entry : kDumpPages) {
    // DrawPage draws whichever page is current, so each page is set in turn and the shown one put
    // back after the loop.
    l.page = entry.page;
    picture.clear();
    // A fixed phase and blink make the pictures independent of the moment they are taken.
    l.DrawPage(picture, 0.25f, true);
    const std::string path = *dumpFolder_ + "/launcher_" + entry.name + ".bmp";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) continue;
    const std::vector<uint8_t> bytes = LauncherDumpBytes(picture);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  l.page = shown;
  dumped_ = true;
}

bool LauncherLoop::Present() {
  ps2gpu::Display* display = ps2host::TheDisplay();
  if (display == nullptr) {
    // Only the plain fallback window: its events and the canvas, scaled to its size.
    ps2host::FallbackShowPicture(canvas_.data(), kCanvasWidth, kCanvasHeight);
    return !ps2host::WindowClosed.load();
  }
  if (ps2host::WindowClosed.load()) return false;
  // Nothing can be seen while minimized, but the loop has to go on, so this counts as shown.
  if (display->IsMinimized()) return true;
  display->SetAspect(kCanvasAspect);
  if (display->ShowPicture(reinterpret_cast<const uint8_t*>(canvas_.data()), kCanvasWidth,
                           kCanvasHeight)) {
    return true;
  }
  // A lost device keeps the launcher running; any other failure to show the picture is treated
  // like a closed window and ends it.
  if (ps2gpu::DeviceLost()) return true;
  ps2host::WindowClosed.store(true);
  return false;
}

bool QuenloLauncher::Run() {
  LauncherLoop loop(*this);
  // When Begin fails there has been no frame, and End is skipped, so neither the request's disc
  // path nor the setting is touched.
  if (!loop.Begin()) return false;
  while (loop.Frame()) {
  }
  return loop.End();
}

}  // namespace ks2::launcher_state
