/*
 * Gives tests a display without a window, a device or any state. Nothing passed to a setter is
 * kept, so no getter reflects an earlier call, and each answer is a fixed constant: false, zero,
 * null, an empty value or the name "fake". A test derives from the class and replaces the slots it
 * cares about. Since each slot is marked override, a changed signature in the interface stops the
 * build here instead of leaving a slot that is never called.
 */
#pragma once

#include <string>
#include <vector>

#include "display/display.h"

namespace ps2host::testing {

using namespace ps2gpu;  // NOLINT: the interface's own record types

// A display that shows nothing and answers "no" to every question: tests derive from it and
// override the few slots they watch.
class FakeDisplay : public ps2gpu::Display {
 public:
  bool ShowPicture(const uint8_t*, uint32_t, uint32_t) override { return false; }
  bool ShowVideoFrame(const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint32_t, uint32_t,
                      bool) override {
    return false;
  }
  bool PresentImage(GpuImageHandle, GpuImageLayout, uint32_t, uint32_t) override { return false; }
  bool QueuePacedPicture(GpuImageHandle, GpuImageLayout, uint32_t, uint32_t, uint64_t) override {
    return false;
  }
  // Refuses with -1 because the slot returns an int: a false here would turn into 0, which is a
  // different answer.
  int QueuePacedPictureUntimed(GpuImageHandle, GpuImageLayout, uint32_t, uint32_t) override {
    return -1;
  }
  void SetPacedPictureDue(uint32_t, uint64_t) override {}
  bool PumpEvents() override { return false; }
  bool RecoverDevice() override { return false; }
  PresentStats TakePresentStats() override { return {}; }
  double PresentsPerSecond() override { return 0.0; }
  // The value is dropped, so Vsync() still says false after SetVsync(true); a test that needs to
  // read it back must override both.
  void SetVsync(bool) override {}
  bool Vsync() override { return false; }
  void SetVrr(bool) override {}
  bool Vrr() override { return false; }
  void SetGpuBoost(bool) override {}
  bool GpuBoostActive() override { return false; }
  float RefreshRate() override { return 0.0f; }
  // Neither pointer is written, so after the false a caller's variables still hold whatever they
  // held before the call.
  bool VblankClock(double*, uint64_t*) override { return false; }
  int PixelHeight() override { return 0; }
  void SetFullscreen(bool) override {}
  void SetDesktopFullscreen(bool) override {}
  bool IsFullscreen() override { return false; }
  void SetAspect(float) override {}
  void SetAntialiasing(int) override {}
  void SetHdr(const HdrSettings&) override {}
  HdrSettings Hdr() override { return {}; }
  bool HdrActive() override { return false; }
  bool HdrAvailable() override { return false; }
  float WindowAspect() override { return 0.0f; }
  // The vector is bound by reference and not moved from, so the caller's buffer keeps its bytes
  // even when passed with std::move.
  void SetOverlay(std::vector<uint8_t>&&, uint32_t, uint32_t) override {}
  void SetOverlayPlacement(bool) override {}
  void ShowCursor(bool) override {}
  void SetPointerSprite(std::vector<uint8_t>&&, uint32_t, uint32_t) override {}
  int PixelWidth() override { return 0; }
  bool TakePointerState(PointerState*) override { return false; }
  void SetTitle(const std::string&) override {}
  void PlaceWindow(int, int, int, int, bool) override {}
  bool UsableBounds(int*, int*, int*, int*) override { return false; }
  void RaiseWindow() override {}
  bool TakeCaptureKey() override { return false; }
  bool TakeTabKey() override { return false; }
  bool TakeF1Key() override { return false; }
  bool HasInputFocus() override { return false; }
  uint8_t KeyState(int) override { return {}; }
  bool IsMinimized() override { return false; }
  bool FirstPadState(ps2gpu::PadState*) override { return false; }
  // The empty list agrees with FirstPadState and PadState, which find no pad either; a test that
  // adds a controller should keep the three consistent.
  std::vector<ControllerInfo> ListControllers() override { return {}; }
  bool PadState(uint32_t, ps2gpu::PadState*) override { return false; }
  void SetRumbleAll(int, int) override {}
  void SetRumble(uint32_t, int, int) override {}
  void SetTriggerEffectPads(std::vector<uint32_t>&&) override {}
  void SetTriggerEffects(const TriggerEffect&, const TriggerEffect&) override {}
  void StopPadEffects() override {}
  bool TakeMouseState(MouseState*) override { return false; }
  void SetRelativeMouse(bool) override {}
  void SetCursorImage(std::vector<uint8_t>&&, uint32_t, uint32_t, int, int) override {}
  void SetCursorFromGame(bool) override {}
  void SetCursorHidden(bool) override {}
  // The listener is dropped, so no callback comes from this class; a test that wants one must
  // override the slot and keep the listener itself.
  void SetPresentListener(ps2gpu::PresentListener) override {}
  void SetRefreshListener(ps2gpu::RefreshListener) override {}
  void SetLatencyListener(ps2gpu::LatencyListener) override {}
  void SetFrameTag(uint64_t) override {}
  std::string Name() override { return "fake"; }
  // Null, so code under test that reaches for the GPU must check before using it.
  ps2gpu::Gpu* Gpu() override { return nullptr; }
};

}  // namespace ps2host::testing
