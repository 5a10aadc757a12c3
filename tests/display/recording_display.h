/*
 * Stands in for a real window so that tests can see what the window side asked of its display.
 * Setter calls become lines of text in a shared DisplayLog, in call order, while larger arguments
 * such as pixels and HDR settings are kept there as values, the latest replacing the one before.
 * Answers flow the other way: a test sets the display's public fields, and the getters, pumps and
 * presents return them. Presents and pumps add no line to the call list and are counted instead.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/display.h"
#include "tests/support/fake_display.h"

namespace ps2host::testing {

// A fake display that writes down the window side's calls and answers from fields the test sets.
// The log outlives the display (OpenWindow destroys displays it replaces).
struct DisplayLog {
  std::vector<std::string> calls;
  std::vector<uint8_t> overlay;
  uint32_t overlayWidth = 0;
  uint32_t overlayHeight = 0;
  int overlaysSent = 0;
  std::vector<uint8_t> picture;
  uint32_t pictureWidth = 0;
  uint32_t pictureHeight = 0;
  int picturesShown = 0;
  // Negative until the first SetAspect, because 0 is an aspect a caller can really ask for.
  float aspect = -1;
  int antialiasing = -1;
  ps2gpu::HdrSettings hdr;
  // The listeners the display was given (kept apart from calls).
  ps2gpu::PresentListener presentListener;
  ps2gpu::RefreshListener refreshListener;
  ps2gpu::LatencyListener latencyListener;
};

class RecordingDisplay : public FakeDisplay {
 public:
  // The log must not be null, since the overrides write through it unchecked.
  explicit RecordingDisplay(std::shared_ptr<DisplayLog> log, std::string name = "fake")
      : log_(std::move(log)), name_(std::move(name)) {}

  bool ShowPicture(const uint8_t* pixels, uint32_t width, uint32_t height) override {
    // Sleeps on the caller's thread before anything is recorded, so picturesShown rises only after
    // the delay.
    if (presentNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(presentNs));
    // Copies tightly packed rows of 4 bytes a pixel; size_t keeps the product from wrapping at 32
    // bits. The picture is recorded even when showResult is false.
    log_->picture.assign(pixels, pixels + size_t{width} * height * 4);
    log_->pictureWidth = width;
    log_->pictureHeight = height;
    ++log_->picturesShown;
    return showResult;
  }
  bool PumpEvents() override {
    ++pumps;
    // With pumpsBeforeClose at 2, two pumps succeed and the third finds 0 and clears pumpResult.
    // The counter is then -1, so this test no longer fires, and later pumps stay false.
    if (pumpsBeforeClose >= 0 && pumpsBeforeClose-- == 0) pumpResult = false;
    return pumpResult;
  }
  double PresentsPerSecond() override { return presentsPerSecond; }
  void SetVsync(bool on) override {
    vsync = on;
    Add(std::string("SetVsync ") + (on ? "1" : "0"));
  }
  bool Vsync() override { return vsync; }
  void SetPresentListener(ps2gpu::PresentListener listener) override {
    log_->presentListener = std::move(listener);
  }
  void SetRefreshListener(ps2gpu::RefreshListener listener) override {
    log_->refreshListener = std::move(listener);
  }
  void SetLatencyListener(ps2gpu::LatencyListener listener) override {
    log_->latencyListener = std::move(listener);
  }
  void SetVrr(bool on) override { Add(std::string("SetVrr ") + (on ? "1" : "0")); }
  void SetGpuBoost(bool on) override { Add(std::string("SetGpuBoost ") + (on ? "1" : "0")); }
  int PixelHeight() override { return pixelHeight; }
  void SetFullscreen(bool on) override {
    fullscreen = on;
    Add(std::string("SetFullscreen ") + (on ? "1" : "0"));
  }
  void SetDesktopFullscreen(bool on) override {
    // Leaves the fullscreen field alone, so IsFullscreen does not change.
    Add(std::string("SetDesktopFullscreen ") + (on ? "1" : "0"));
  }
  bool IsFullscreen() override { return fullscreen; }
  void SetAspect(float aspect) override {
    log_->aspect = aspect;
    Add("SetAspect");
  }
  void SetAntialiasing(int mode) override {
    log_->antialiasing = mode;
    Add("SetAntialiasing " + std::to_string(mode));
  }
  void SetHdr(const ps2gpu::HdrSettings& settings) override {
    log_->hdr = settings;
    Add("SetHdr");
  }
  void SetOverlay(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) override {
    log_->overlay = std::move(pixels);
    log_->overlayWidth = width;
    log_->overlayHeight = height;
    ++log_->overlaysSent;
    // Width 0 alone marks a removed overlay, which still counts in overlaysSent.
    Add(width == 0 ? "SetOverlay none" : "SetOverlay");
  }
  void SetOverlayPlacement(bool topRight) override {
    Add(std::string("SetOverlayPlacement ") + (topRight ? "1" : "0"));
  }
  void ShowCursor(bool show) override { Add(std::string("ShowCursor ") + (show ? "1" : "0")); }
  void SetTitle(const std::string& title) override {
    this->title = title;
    Add("SetTitle " + title);
  }
  // Reading clears the flag, so one press set by a test is reported once.
  bool TakeCaptureKey() override { return std::exchange(captureKey, false); }
  bool TakeTabKey() override { return std::exchange(tabKey, false); }
  bool TakeF1Key() override { return std::exchange(f1Key, false); }
  bool IsMinimized() override { return minimized; }
  std::string Name() override { return name_; }

  bool showResult = true;
  // How long each ShowPicture takes, as a slow renderer's present would.
  int64_t presentNs = 0;
  bool pumpResult = true;
  // Pumps that still succeed before the window closes of itself; negative: never.
  int pumpsBeforeClose = -1;
  int pumps = 0;
  double presentsPerSecond = 0;
  bool vsync = false;
  bool fullscreen = false;
  int pixelHeight = 720;
  bool captureKey = false;
  bool tabKey = false;
  bool f1Key = false;
  bool minimized = false;
  std::string title;

 private:
  void Add(const std::string& call) { log_->calls.push_back(call); }

  std::shared_ptr<DisplayLog> log_;
  std::string name_;
};

}  // namespace ps2host::testing
