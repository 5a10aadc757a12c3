// The window's steps of each frame: events, the keys the host handles itself, the overlay's
// upkeep, and the frame's picture.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/capture_request.h"
#include "display/host_window.h"
#include "display/native_video_draw.h"
#include "display/overlay.h"
#include "display/renderer_picture_hook.h"
#include "display/window_step_hooks.h"
#include "gpu/gpu_status.h"
#include "gs/gs_model.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "settings/settings.h"
#include "video/native_video_picture.h"

namespace ps2host {
namespace {

constexpr int64_t kOverlayPeriodNs = 500'000'000;
constexpr int64_t kNoticeNs = 2'000'000'000;
constexpr int64_t kCheapPresentNs = 4'000'000;
constexpr int64_t kKeepAliveNs = 249'999'999;

struct HangTest {
  bool read = false;
  bool set = false;
  double after = 0;
  double seconds = 0;
  int64_t start = 0;
  bool done = false;
};

struct StepState {
  int lastFullscreen = -1;
  int64_t lastPresentStart = 0;
  int64_t lastPresentCost = 0;
  int64_t lastOverlayDraw = 0;
  int64_t lastProgressDraw = 0;
  HangTest hang;
};

StepState& Step() {
  static StepState state;
  return state;
}

// When the shown notice comes down; 0 without one. Notices come from the game's thread too.
std::atomic<int64_t>& NoticeEnd() {
  static std::atomic<int64_t> end{0};
  return end;
}

int64_t Now() { return static_cast<int64_t>(platform::MonotonicNs()); }

void RunHangTest() {
  HangTest& hang = Step().hang;
  if (!hang.read) {
    hang.read = true;
    std::string value;
    hang.set = platform::GetEnvironment("PS2HOST_TEST_HANG", &value);
    if (hang.set) {
      hang.after = std::strtod(value.c_str(), nullptr);
      const size_t colon = value.find(':');
      hang.seconds =
          colon == std::string::npos ? 0 : std::strtod(value.c_str() + colon + 1, nullptr);
      hang.start = Now();
    }
  }
  if (!hang.set || hang.done) return;
  if (static_cast<double>(Now() - hang.start) < hang.after * 1e9) return;
  hang.done = true;
  std::fprintf(stderr, "[test] the window's thread stops answering for %.0f s\n", hang.seconds);
  if (hang.seconds > 0) {
    const int64_t end = Now() + static_cast<int64_t>(hang.seconds * 1e9);
    for (int64_t left = end - Now(); left > 0; left = end - Now()) {
      const int64_t ms = std::min<int64_t>((left + 999'999) / 1'000'000, 86'400'000);
      platform::SleepForNs(static_cast<uint64_t>(ms) * 1'000'000);
    }
  }
  std::fprintf(stderr, "[test] the window's thread answers again\n");
}

// The game's thread shows each frame itself and waits for the present; on a software renderer
// under a loaded machine one present can cost several frames' time, and the game would fall behind
// its blanks for good. After a present dearer than a quarter frame, frames go unshown until twice
// its cost has passed since it began, so that presenting takes at most half of the thread; a quiet
// machine presents in a fraction of a frame and shows every one.
bool PresentWouldOverrun() {
  const StepState& s = Step();
  return s.lastPresentCost > kCheapPresentNs && Now() - s.lastPresentStart < 2 * s.lastPresentCost;
}

void ToggleTextures() {
  const char* const notice = TheWindowStepHooks().textureKey();
  if (notice == nullptr) return;
  ShowOverlayNotice(notice);
}

void ShowFirstStartProgress(int64_t now) {
  StepState& s = Step();
  if (!FirstStartPending.load() || NoticeEnd().load() != 0 || TheWindowStepHooks().menuOpen())
    return;
  if (now - s.lastProgressDraw < kOverlayPeriodNs) return;
  s.lastProgressDraw = now;
  size_t made = 0;
  size_t total = 0;
  if (WarmupProgressSource()(made, total)) {
    char line[64];
    std::snprintf(line, sizeof line, "PREPARING GRAPHICS  %zu of %zu", made, total);
    SetOverlayLines({line});
    return;
  }
  FirstStartPending.store(false);
  SetOverlayLines({});
  std::fprintf(stderr, "[window] first start: all %zu GPU pipelines made\n", total);
}

}  // namespace

std::atomic<bool> FirstStartPending{false};

void ShowOverlayNotice(const std::string& line) {
  SetOverlayLines({line});
  NoticeEnd().store(std::max<int64_t>(Now() + kNoticeNs, 1));
}

WindowStepHooks& TheWindowStepHooks() {
  static WindowStepHooks hooks;
  return hooks;
}

void ResetWindowStepForTesting() {
  Step() = StepState{};
  NoticeEnd().store(0);
  WindowHeartbeat.store(0);
  FirstStartPending.store(false);
}

bool TakeHostPicture(std::vector<uint32_t>*) { return false; }

void SaveFullscreenState() {
  ps2gpu::Display* display = TheDisplay();
  const int current = display != nullptr && display->IsFullscreen() ? 1 : 0;
  StepState& s = Step();
  if (s.lastFullscreen != -1 && s.lastFullscreen != current) {
    Settings::SetBool("fullscreen", current == 1);
  }
  s.lastFullscreen = current;
}

bool PumpWindow() {
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) {
    if (FallbackWindowOpen()) GdiPresent();
    return !WindowClosed.load();
  }
  StepState& s = Step();
  RunHangTest();
  WindowHeartbeat.store(Now());
  if (!display->PumpEvents()) WindowClosed.store(true);
  SaveFullscreenState();
  if (display->TakeCaptureKey()) CaptureRequest().exchange(true);
  TheWindowStepHooks().menuStep();
  const int64_t now = Now();
  if (display->TakeF1Key()) {
    Settings::SetBool("fps_counter", !Settings::GetBool("fps_counter", false));
    DrawFpsOverlay(false);
    s.lastOverlayDraw = now;
  } else if (now - s.lastOverlayDraw >= kOverlayPeriodNs) {
    DrawFpsOverlay(false);
    s.lastOverlayDraw = now;
  }
  if (display->TakeTabKey()) ToggleTextures();
  int64_t noticeEnd = NoticeEnd().load();
  if (noticeEnd != 0 && Now() >= noticeEnd && NoticeEnd().compare_exchange_strong(noticeEnd, 0)) {
    // An open panel hides the overlay; the notice stays in the lines until something replaces it.
    if (!TheWindowStepHooks().menuOpen()) {
      OverlayLines().clear();
      DrawFpsOverlay(false);
    }
  }
  ShowFirstStartProgress(now);
  return !WindowClosed.load();
}

void ShowFrame() {
  // Showing a frame is a sign of life too: runs without a GS thread never pump the window here.
  WindowHeartbeat.store(Now());
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) {
    if (FallbackWindowOpen()) GdiPresent();
    return;
  }
  if (!display->PumpEvents()) {
    WindowClosed.store(true);
    return;
  }
  SaveFullscreenState();
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  if (TakeHostPicture(&pixels)) {
    width = 640;
    height = 448;
  } else if (DrawNativeVideo(*display)) {
    return;
  } else if (PresentWouldOverrun()) {
    return;
  } else {
    const RendererPictureFunction& hook = RendererPictureHook();
    const bool fromRenderer = hook && hook(&pixels, &width, &height);
    if (!fromRenderer && !gs::GetGs().ReadDisplay(pixels, width, height)) return;
  }
  if (pixels.size() < size_t{width} * height) return;
  StepState& s = Step();
  s.lastPresentStart = Now();
  const bool shown =
      display->ShowPicture(reinterpret_cast<const uint8_t*>(pixels.data()), width, height);
  s.lastPresentCost = Now() - s.lastPresentStart;
  if (!shown && !ps2gpu::DeviceLost()) {
    // A window destroyed from outside can fail its present before its connection's loss shows in
    // a pump; one more pump then ends the run with the window's own reason.
    if (display->PumpEvents()) {
      std::fprintf(stderr, "[window] a picture could not be shown: the window closed\n");
    }
    WindowClosed.store(true);
  }
}

void KeepWindowAlive() {
  if (TheDisplay() == nullptr || platform::CurrentThreadId() != WindowThreadId.load()) return;
  const int64_t now = Now();
  if (now - WindowHeartbeat.load() <= kKeepAliveNs) return;
  WindowHeartbeat.store(now);
  // Answers the window manager's pings; the events stay queued for PumpEvents.
  SDL_PumpEvents();
}

}  // namespace ps2host
