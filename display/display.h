#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The GPU device a display hands to the GS renderer (owned by the display).
#include "gpu/gpu.h"
// What the input devices report, in the pads' terms.
#include "iop_services/host_input_types.h"

namespace ps2gpu {

// Present intervals since the last take; all zero when none were counted.
struct PresentStats {
  uint64_t presents = 0;
  double meanIntervalMs = 0;
  double standardDeviationMs = 0;
  double longestIntervalMs = 0;
};

struct HdrSettings {
  bool on = false;
  float peakNits = 1000;
  float paperWhiteNits = 200;
};

// One adaptive-trigger effect of a DualSense pad.
struct TriggerEffect {
  // 0 off, 1 resistance from start, 2 vibration from start, 3 resistance by zone, 4 vibration by
  // zone.
  uint8_t kind = 0;
  uint8_t start = 0;
  uint8_t strength = 0;
  uint8_t frequency = 0;
  uint8_t zones[10] = {};
};

// A GPU image as the renderer leaves it: the API's handle and its layout, opaque here.
using GpuImageHandle = uint64_t;
using GpuImageLayout = uint32_t;

using PresentListener = std::function<void(uint64_t dueNs, uint64_t shownNs, bool skipped)>;
using RefreshListener = std::function<void(uint64_t presentNs)>;
using LatencyListener = std::function<void(uint64_t frameTag, uint64_t completionNs)>;

// The window's display: pictures out, window state and input in. The operations are in a fixed
// order; SdlWindowDisplay gives the common bodies and the back ends override what they present.
// Whether rows of the given pitches hold a 4:2:0 frame of this width: a shorter row would have
// its frame read past the planes' ends, and such a frame is dropped, not drawn.
inline bool VideoPitchesFit(int yPitch, int chromaPitch, uint32_t width) {
  return yPitch >= 0 && static_cast<uint32_t>(yPitch) >= width && chromaPitch >= 0 &&
         static_cast<uint32_t>(chromaPitch) >= (width + 1) / 2;
}

class Display {
 public:
  virtual ~Display() = default;

  // BGRA picture, opaque. False once the window has closed or the display cannot present.
  virtual bool ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) = 0;
  // YUV 4:2:0, BT.601 video range. False when the caller has to convert and use ShowPicture.
  virtual bool ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb, const uint8_t* cr,
                              int chromaPitch, uint32_t width, uint32_t height,
                              bool nearestChroma) = 0;
  virtual bool PresentImage(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                            uint32_t height) = 0;
  virtual bool QueuePacedPicture(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                                 uint32_t height, uint64_t dueNs) = 0;
  // The queue slot 0..3, or -1 when nothing was queued.
  virtual int QueuePacedPictureUntimed(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                                       uint32_t height) = 0;
  virtual void SetPacedPictureDue(uint32_t slot, uint64_t dueNs) = 0;
  // Window thread only. False once the window has closed.
  virtual bool PumpEvents() = 0;
  virtual bool RecoverDevice() = 0;
  virtual PresentStats TakePresentStats() = 0;
  virtual double PresentsPerSecond() = 0;
  virtual void SetVsync(bool on) = 0;
  virtual bool Vsync() = 0;
  virtual void SetVrr(bool on) = 0;
  virtual bool Vrr() = 0;
  virtual void SetGpuBoost(bool on) = 0;
  virtual bool GpuBoostActive() = 0;
  // Hz; 0 when the screen reports none.
  virtual float RefreshRate() = 0;
  // The measured blank period and the latest blank (steady clock, ns); false when untrusted.
  virtual bool VblankClock(double* periodNs, uint64_t* latestBlankNs) = 0;
  virtual int PixelHeight() = 0;
  // Window thread only.
  virtual void SetFullscreen(bool on) = 0;
  virtual void SetDesktopFullscreen(bool on) = 0;
  virtual bool IsFullscreen() = 0;
  // Width / height of the drawn picture; 0 or less fills the window.
  virtual void SetAspect(float aspect) = 0;
  // 0 off, 1 FXAA, 2 supersampled, 3 SMAA.
  virtual void SetAntialiasing(int mode) = 0;
  virtual void SetHdr(const HdrSettings& settings) = 0;
  virtual HdrSettings Hdr() = 0;
  virtual bool HdrActive() = 0;
  virtual bool HdrAvailable() = 0;
  virtual float WindowAspect() = 0;
  // BGRA, drawn at its own size; empty or a zero side removes it.
  virtual void SetOverlay(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) = 0;
  // False: top-left corner; true: top-right.
  virtual void SetOverlayPlacement(bool topRight) = 0;
  virtual void ShowCursor(bool show) = 0;
  // BGRA, at most 64 x 64, drawn unscaled at the window's centre.
  virtual void SetPointerSprite(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) = 0;
  virtual int PixelWidth() = 0;
  virtual bool TakePointerState(PointerState* out) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void PlaceWindow(int x, int y, int width, int height, bool borderless) = 0;
  virtual bool UsableBounds(int* x, int* y, int* width, int* height) = 0;
  virtual void RaiseWindow() = 0;
  virtual bool TakeCaptureKey() = 0;
  virtual bool TakeTabKey() = 0;
  virtual bool TakeF1Key() = 0;
  virtual bool HasInputFocus() = 0;
  virtual uint8_t KeyState(int scancode) = 0;
  // How often the key was pressed since the window opened (a running count, so several readers
  // each see every press); 0 from a display that does not count presses.
  virtual uint32_t KeyPresses(int /*scancode*/) { return 0; }
  virtual bool IsMinimized() = 0;
  virtual bool FirstPadState(PadState* out) = 0;
  virtual std::vector<ControllerInfo> ListControllers() = 0;
  virtual bool PadState(uint32_t id, ps2gpu::PadState* out) = 0;
  virtual void SetRumbleAll(int large, int small) = 0;
  virtual void SetRumble(uint32_t id, int large, int small) = 0;
  virtual void SetTriggerEffectPads(std::vector<uint32_t>&& ids) = 0;
  virtual void SetTriggerEffects(const TriggerEffect& left, const TriggerEffect& right) = 0;
  virtual void StopPadEffects() = 0;
  virtual bool TakeMouseState(MouseState* out) = 0;
  virtual void SetRelativeMouse(bool on) = 0;
  // RGBA, with its hot spot.
  virtual void SetCursorImage(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height,
                              int hotX, int hotY) = 0;
  virtual void SetCursorFromGame(bool on) = 0;
  virtual void SetCursorHidden(bool hidden) = 0;
  virtual void SetPresentListener(PresentListener listener) = 0;
  virtual void SetRefreshListener(RefreshListener listener) = 0;
  virtual void SetLatencyListener(LatencyListener listener) = 0;
  virtual void SetFrameTag(uint64_t tag) = 0;
  virtual std::string Name() = 0;
  // The device for the GS renderer, or null; valid until the display is destroyed.
  virtual ps2gpu::Gpu* Gpu() = 0;
};

// Each factory opens the window itself; on failure it leaves none and writes the reason.
std::unique_ptr<Display> MakeSdlDisplay(const std::string& title, int width, int height,
                                        std::string* error);
std::unique_ptr<Display> MakeVulkanDisplay(const std::string& title, int width, int height,
                                           std::string* error);
std::unique_ptr<Display> MakeD3D11Display(const std::string& title, int width, int height,
                                          std::string* error);

// The usable area (without panels) of the screen a new window opens on, from the window system;
// false without one.
bool UsableScreenSize(int* width, int* height);

// Whether the next window opens the PC's game controllers (default true).
void SetReadControllers(bool read);
bool ReadControllers();

}  // namespace ps2gpu
