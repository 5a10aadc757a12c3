#include "platform/vblank_wait.h"

// <windows.h> first: the other system headers build on it.
#include <windows.h>

#include <dxgi.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/clock.h"

namespace ps2host::platform {

bool NativeWindowOf(void* sdlWindow, NativeWindow* out) {
  if (sdlWindow == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info)) return false;
  if (info.subsystem != SDL_SYSWM_WINDOWS || info.info.win.window == nullptr) return false;
  out->window = reinterpret_cast<uint64_t>(info.info.win.window);
  out->displayName.clear();
  return true;
}

namespace {

template <typename T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Waits on the DXGI output that shows the window's monitor.
class DxgiWaiter final : public VblankWaiter {
 public:
  explicit DxgiWaiter(IDXGIOutput* output) : output_(output) {}
  ~DxgiWaiter() override { Release(output_); }
  DxgiWaiter(const DxgiWaiter&) = delete;
  DxgiWaiter& operator=(const DxgiWaiter&) = delete;

  bool WaitForNextBlank(uint64_t timeoutNs) override {
    if (SUCCEEDED(output_->WaitForVBlank())) return true;
    // Some drivers (and wine) fail the wait at once: the caller is held for the time-out, so
    // that a retry loop never spins.
    SleepForNs(timeoutNs);
    return false;
  }

 private:
  IDXGIOutput* output_;
};

// One factory for the process, made once (the first caller makes it, any other waits) and kept.
// Making a factory makes a device of the driver's own: under wine that is an OpenGL context on the
// X connection that the Vulkan display presents through, and X11 deadlocks when the two meet from
// two threads. The watch thread, which opens a waiter anew after each failed wait, must therefore
// never make one.
IDXGIFactory1* SharedFactory() {
  static IDXGIFactory1* const factory = [] {
    void* made = nullptr;
    return SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), &made))
               ? static_cast<IDXGIFactory1*>(made)
               : nullptr;
  }();
  return factory;
}

}  // namespace

void PrepareVblankWaits() { SharedFactory(); }

std::unique_ptr<VblankWaiter> VblankWaiter::Open(uint64_t window, const std::string& displayName,
                                                 std::string* error) {
  (void)displayName;
  HMONITOR monitor = MonitorFromWindow(reinterpret_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
  IDXGIFactory1* factory = SharedFactory();
  if (factory == nullptr) {
    if (error) *error = "CreateDXGIFactory1 failed";
    return nullptr;
  }
  IDXGIOutput* found = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  for (UINT a = 0; found == nullptr && factory->EnumAdapters1(a, &adapter) == S_OK; ++a) {
    IDXGIOutput* output = nullptr;
    for (UINT o = 0; found == nullptr && adapter->EnumOutputs(o, &output) == S_OK; ++o) {
      DXGI_OUTPUT_DESC description{};
      if (SUCCEEDED(output->GetDesc(&description)) && description.Monitor == monitor) {
        found = output;
      } else {
        Release(output);
      }
    }
    Release(adapter);
  }
  if (found == nullptr) {
    if (error) *error = "no DXGI output shows the window";
    return nullptr;
  }
  return std::make_unique<DxgiWaiter>(found);
}

}  // namespace ps2host::platform
