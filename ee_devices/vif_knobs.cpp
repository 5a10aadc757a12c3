// The VIF's environment knobs and the native-segment mode, each read once on first use.

#include <atomic>
#include <string>

#include "ee_devices/vif_native.h"
#include "ee_devices/vif_stream.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {

namespace {

constexpr int kUnread = -1;

std::atomic<int> scalarKnob{kUnread};
std::atomic<int> profileKnob{kUnread};
std::atomic<int> nativeModeKnob{kUnread};

// "1" and "on" switch the knob on; anything else, or no variable, leaves it off.
int ReadSwitch(const char* name) {
  std::string value;
  if (!platform::GetEnvironment(name, &value)) return 0;
  return value == "1" || value == "on" ? 1 : 0;
}

int ReadNativeMode() {
  std::string value;
  if (!platform::GetEnvironment("PS2HOST_VIF_NATIVE", &value)) {
    value = Settings::Get("vif_native", "on");
  }
  if (value == "0" || value == "off") return 0;
  if (value == "check") return 2;
  return 1;
}

int Cached(std::atomic<int>& knob, int (*read)()) {
  int value = knob.load(std::memory_order_relaxed);
  if (value == kUnread) {
    value = read();
    knob.store(value, std::memory_order_relaxed);
  }
  return value;
}

}  // namespace

bool VifScalar() {
  return Cached(scalarKnob, [] { return ReadSwitch("PS2HOST_VIF_SCALAR"); }) != 0;
}

bool VifProfileEnabled() {
  return Cached(profileKnob, [] { return ReadSwitch("PS2HOST_VIF_PROFILE"); }) != 0;
}

int VifNativeMode() { return Cached(nativeModeKnob, ReadNativeMode); }

namespace vif_detail {

void ForgetKnobs() {
  scalarKnob.store(kUnread);
  profileKnob.store(kUnread);
  nativeModeKnob.store(kUnread);
}

}  // namespace vif_detail

}  // namespace ps2host
