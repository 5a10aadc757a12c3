#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/picture_layout.h"

struct SDL_Window;
struct SDL_Cursor;
struct _SDL_GameController;
union SDL_Event;

namespace ps2gpu {

class VblankWatch;

// The common base of every display: the SDL window, its events and requests, fullscreen, the OS
// cursor, and the overlay, pointer sprite and picture aspect that the back ends draw. Abstract:
// the back ends present.
class SdlWindowDisplay : public Display {
 public:
  ~SdlWindowDisplay() override;

  // Opens the window; false with the reason in LastError(). extraFlags are SDL window flags;
  // wishedFlags are asked for too, and dropped when SDL cannot make a window with them.
  bool Open(const std::string& title, int width, int height, uint64_t extraFlags,
            uint64_t wishedFlags = 0);

  const std::string& LastError() const { return error_; }
  SDL_Window* Window() const { return window_; }
  // Test seam: the drawn-picture rectangle the back end published last.
  PixelRect DrawnPicture() const;
  // Test seam: the native window made by Open (0 without one); a back end that made SDL remake
  // its window leaves it naming nothing.
  uint64_t OpenedNativeWindow() const { return openedNativeWindow_; }
  bool Resized() const { return resized_.load(); }
  void ClearResized() { resized_.store(false); }
  void MarkResized() { resized_.store(true); }

  bool ShowVideoFrame(const uint8_t* y, int yPitch, const uint8_t* cb, const uint8_t* cr,
                      int chromaPitch, uint32_t width, uint32_t height,
                      bool nearestChroma) override;
  bool PresentImage(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                    uint32_t height) override;
  bool QueuePacedPicture(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                         uint32_t height, uint64_t dueNs) override;
  int QueuePacedPictureUntimed(GpuImageHandle image, GpuImageLayout layout, uint32_t width,
                               uint32_t height) override;
  void SetPacedPictureDue(uint32_t slot, uint64_t dueNs) override;
  bool PumpEvents() override;
  bool RecoverDevice() override;
  PresentStats TakePresentStats() override;
  double PresentsPerSecond() override;
  void SetVsync(bool on) override;
  bool Vsync() override;
  void SetVrr(bool on) override;
  bool Vrr() override;
  void SetGpuBoost(bool on) override;
  bool GpuBoostActive() override;
  float RefreshRate() override;
  bool VblankClock(double* periodNs, uint64_t* latestBlankNs) override;
  int PixelHeight() override;
  void SetFullscreen(bool on) override;
  void SetDesktopFullscreen(bool on) override;
  bool IsFullscreen() override;
  void SetAspect(float aspect) override;
  void SetAntialiasing(int mode) override;
  void SetHdr(const HdrSettings& settings) override;
  HdrSettings Hdr() override;
  bool HdrActive() override;
  bool HdrAvailable() override;
  float WindowAspect() override;
  void SetOverlay(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) override;
  void SetOverlayPlacement(bool topRight) override;
  void ShowCursor(bool show) override;
  void SetPointerSprite(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) override;
  int PixelWidth() override;
  bool TakePointerState(PointerState* out) override;
  void SetTitle(const std::string& title) override;
  void PlaceWindow(int x, int y, int width, int height, bool borderless) override;
  bool UsableBounds(int* x, int* y, int* width, int* height) override;
  void RaiseWindow() override;
  bool TakeCaptureKey() override;
  bool TakeTabKey() override;
  bool TakeF1Key() override;
  bool HasInputFocus() override;
  uint8_t KeyState(int scancode) override;
  uint32_t KeyPresses(int scancode) override;
  bool IsMinimized() override;
  bool FirstPadState(ps2gpu::PadState* out) override;
  std::vector<ControllerInfo> ListControllers() override;
  bool PadState(uint32_t id, ps2gpu::PadState* out) override;
  void SetRumbleAll(int large, int small) override;
  void SetRumble(uint32_t id, int large, int small) override;
  void SetTriggerEffectPads(std::vector<uint32_t>&& ids) override;
  void SetTriggerEffects(const TriggerEffect& left, const TriggerEffect& right) override;
  void StopPadEffects() override;
  bool TakeMouseState(MouseState* out) override;
  void SetRelativeMouse(bool on) override;
  void SetCursorImage(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height, int hotX,
                      int hotY) override;
  void SetCursorFromGame(bool on) override;
  void SetCursorHidden(bool hidden) override;
  void SetPresentListener(PresentListener listener) override;
  void SetRefreshListener(RefreshListener listener) override;
  void SetLatencyListener(LatencyListener listener) override;
  void SetFrameTag(uint64_t tag) override;
  std::string Name() override;

  // Takes a pointer position in window units into the mouse and pointer records.
  void TrackPointer(float x, float y);

 protected:
  SdlWindowDisplay() = default;

  void ApplyPlacement();
  void UpdateCursor();
  // The input half: controllers, mouse and key latches from one event, and the pads' output.
  void HandleInputEvent(const SDL_Event& event);
  void MarkSwallowed(int scancode, bool swallowed);
  void SendPadOutput();
  void ClosePads();
  // Publishes where the back end drew the picture (width and height at least 1).
  void PublishDrawnPicture(const PixelRect& rect);
  bool Closed() const { return closed_.load(); }
  float Aspect() const { return aspect_.load(); }

  std::string name_;
  std::string error_;

  // The overlay and the pointer sprite, under overlayLock_; back ends take it inside their own
  // present locks.
  std::mutex overlayLock_;
  std::vector<uint8_t> overlayPixels_;
  uint32_t overlayWidth_ = 0;
  uint32_t overlayHeight_ = 0;
  uint64_t overlayGeneration_ = 1;
  std::vector<uint8_t> spritePixels_;
  uint32_t spriteWidth_ = 0;
  uint32_t spriteHeight_ = 0;
  uint64_t spriteGeneration_ = 1;
  std::atomic<bool> overlayTopRight_{false};
  std::atomic<bool> showCursor_{false};

 private:
  // Window thread only.
  SDL_Window* window_ = nullptr;
  uint64_t openedNativeWindow_ = 0;
  bool relativeApplied_ = false;
  uint32_t placementPumps_ = 0;
  uint32_t refreshPumps_ = 0;
  int cursorModeApplied_ = -1;

  std::atomic<bool> closed_{false};
  // Keys the host handles itself, latched by PumpEvents until taken.
  std::atomic<bool> captureKey_{false};
  std::atomic<bool> tabKey_{false};
  std::atomic<bool> f1Key_{false};
  // Keys pressed during the last pump, by scancode: KeyState reads them as held until the next
  // pump, so that a tap pressed and released between two frames is not lost.
  static constexpr int kTapWords = 8;  // 512 scancodes
  std::array<std::atomic<uint64_t>, kTapWords> tapped_{};
  // Keys whose press the window took for itself (the Enter of Alt+Enter): up for everyone else
  // until they are released.
  std::array<std::atomic<uint64_t>, kTapWords> swallowed_{};
  std::array<std::atomic<uint32_t>, kTapWords * 64> presses_{};
  std::atomic<bool> resized_{false};
  std::atomic<bool> raiseRequested_{false};
  std::atomic<bool> relativeWanted_{false};
  std::atomic<float> aspect_{4.0f / 3.0f};
  std::atomic<bool> cursorFromGame_{false};
  std::atomic<bool> cursorHidden_{false};
  std::atomic<bool> cursorDirty_{false};
  std::atomic<int> drawnX_{0};
  std::atomic<int> drawnY_{0};
  std::atomic<int> drawnWidth_{1};
  std::atomic<int> drawnHeight_{1};

  bool desktopFullscreen_ = false;
  std::atomic<float> refreshRate_{0};

  std::mutex placementLock_;
  struct Placement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool borderless = false;
    bool pending = false;
  } placement_;
  struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  } usableBounds_;

  std::mutex titleLock_;
  std::string title_;
  bool titlePending_ = false;

  // The game's pointer image and the OS cursor built from it.
  std::mutex mouseLock_;
  std::vector<uint8_t> cursorImage_;
  uint32_t cursorImageWidth_ = 0;
  uint32_t cursorImageHeight_ = 0;
  int cursorHotX_ = 0;
  int cursorHotY_ = 0;
  SDL_Cursor* builtCursor_ = nullptr;
  uint32_t builtCursorHeight_ = 0;

  std::shared_ptr<VblankWatch> watch_;

  // Open controllers in connection order.
  struct Pad {
    _SDL_GameController* gamepad = nullptr;
    uint32_t id = 0;
    // Large strength << 16 | small strength.
    uint32_t rumbleWanted = 0;
    uint32_t rumbleSent = 0;
    uint64_t rumbleSentAtMs = 0;
    bool effectsDirty = true;
    TriggerEffect leftSent;
    TriggerEffect rightSent;
  };
  std::mutex padsLock_;
  std::vector<Pad> pads_;

  // Which pads get the trigger effects (empty: all), and the effects for L2 and R2.
  std::mutex triggerLock_;
  std::vector<uint32_t> triggerPads_;
  TriggerEffect leftEffect_;
  TriggerEffect rightEffect_;

  std::mutex mouseRecordsLock_;
  MouseState mouse_;
  PointerState pointer_;
  float lastPixelX_ = 0;
  float lastPixelY_ = 0;
};

}  // namespace ps2gpu
