#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "display/host_window.h"
#include "tests/support/fake_display.h"
#include "guest/ee_bus.h"
#include "iop_services/input_script.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"

namespace ps2host::testing {

// A display whose controllers, focus, keys and rumble the test sets.
class PadDisplay final : public FakeDisplay {
 public:
  struct Pad {
    uint32_t id = 0;
    ps2gpu::PadState state;
  };

  bool HasInputFocus() override { return focus; }
  std::vector<ps2gpu::ControllerInfo> ListControllers() override {
    std::vector<ps2gpu::ControllerInfo> list;
    for (const Pad& pad : pads) list.push_back({pad.id, "fake pad", 0, {}});
    for (const uint32_t id : vanished) list.push_back({id, "gone", 0, {}});
    return list;
  }
  bool PadState(uint32_t id, ps2gpu::PadState* out) override {
    for (const Pad& pad : pads) {
      if (pad.id == id) {
        *out = pad.state;
        return true;
      }
    }
    return false;
  }
  uint8_t KeyState(int scancode) override {
    for (const uint32_t key : keys) {
      if (ScancodeOfVirtualKey(key) == scancode) return 1;
    }
    return 0;
  }
  void SetRumbleAll(int low, int high) override {
    rumble.emplace_back(static_cast<uint16_t>(low), static_cast<uint16_t>(high));
    strengths = static_cast<uint32_t>(low) << 16 | static_cast<uint32_t>(high);
  }
  // The strengths last set: low frequency in the high half, high frequency in the low half.
  uint32_t RumbleStrengths() const { return strengths; }

  bool focus = false;
  std::vector<Pad> pads;
  std::vector<uint32_t> vanished;  // listed, but no longer answering
  std::set<uint32_t> keys;  // virtual keys held
  uint32_t strengths = 0;
  std::vector<std::pair<uint16_t, uint16_t>> rumble;
};

// Every test starts from a fresh pad service: no ports, sockets, scripts, hooks or display.
class PadTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    if (ThePadInputScripts().recordingOutput != nullptr) {
      std::fclose(ThePadInputScripts().recordingOutput);
    }
    Reset();
  }

  static void Reset() {
    ThePadServices() = PadServices{};
    ThePadInputScripts() = PadInputScripts{};
    TheMouseScript().clear();
    PadFrameCounter = 0;
    ResetPadStateForTests();
    PadKeyboardHook = nullptr;
    PadReadingHook = nullptr;
    PcMenuOpen = false;
    PcMenuReleaseHold = false;
    SetDisplayForTests(nullptr);
  }

  // The report of the next frame, as the refresh would ask for it.
  static PadReport NextReport() {
    ++PadFrameCounter;
    PadReport report;
    PadState(0, &report);
    return report;
  }

  static uint8_t* Ram(uint32_t address) { return EeBus::Instance().Ram() + address; }
};

inline std::string Hex(const PadReport& report) {
  std::string text;
  char digits[4];
  for (const uint8_t byte : report.bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", byte);
    text += digits;
  }
  return text;
}

// A report from its button word (bit = 0 while held), sticks and pressures.
inline PadReport Report(uint16_t word, std::array<uint8_t, 4> sticks = {0x80, 0x80, 0x80, 0x80},
                        std::map<size_t, uint8_t> pressures = {}) {
  PadReport report;
  report.bytes[0] = static_cast<uint8_t>(word);
  report.bytes[1] = static_cast<uint8_t>(word >> 8);
  for (size_t i = 0; i < 4; ++i) report.bytes[2 + i] = sticks[i];
  for (const auto& [index, value] : pressures) report.bytes[index] = value;
  return report;
}

}  // namespace ps2host::testing
