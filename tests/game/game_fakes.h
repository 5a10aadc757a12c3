#pragma once

// The game's routines around the mission loop as host fakes at the game's addresses: each counts
// its calls, notes the registers it was called with and then spoils the registers a guest call
// may change, so a handler that should keep them is seen when it does not. A test may give an
// address a body of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "game/highfps/camera_blend.h"
#include "game/highfps/cutscene_skip.h"
#include "game/highfps/high_fps.h"
#include "game/highfps/mission_state.h"
#include "gs/high_fps.h"
#include "guest/call_dispatch.h"
#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/function_table.h"
#include "guest/guest_clock.h"
#include "guest/override_map.h"
#include "guest/picture_pacing.h"
#include "guest/scheduler.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"

namespace ks2::testing {

struct FakeCall {
  uint32_t address;
  uint32_t ra, v0, v1, a0, a1, a2, a3;
};

struct GameFakes {
  std::vector<FakeCall> calls;
  std::map<uint32_t, std::function<void(lifted::Context&)>> bodies;
  int Count(uint32_t address) const {
    int n = 0;
    for (const FakeCall& call : calls) n += call.address == address ? 1 : 0;
    return n;
  }
  const FakeCall* Last(uint32_t address) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->address == address) return &*it;
    }
    return nullptr;
  }
};

inline GameFakes& Fakes() {
  static GameFakes fakes;
  return fakes;
}

inline constexpr uint64_t kSpoiled = 0xFFFFFFFFDEAD0000ull;

template <uint32_t kAddress>
void Fake(lifted::Context& c) {
  using lifted::Word;
  Fakes().calls.push_back({kAddress, Word(c, lifted::kRa), Word(c, lifted::kV0),
                           Word(c, lifted::kV1), Word(c, lifted::kA0), Word(c, lifted::kA1),
                           Word(c, lifted::kA2), Word(c, lifted::kA3)});
  for (const int r : {lifted::kV0, lifted::kV1, lifted::kA0, lifted::kA1, lifted::kA2, lifted::kA3,
                      lifted::kRa}) {
    c.gprLow[r] = kSpoiled + static_cast<uint64_t>(r);
  }
  const auto body = Fakes().bodies.find(kAddress);
  if (body != Fakes().bodies.end()) body->second(c);
}

#define KS2_FAKE(address) \
  { address, 0, &Fake<address>, nullptr, 8 }
inline constexpr ps2host::FunctionEntry kFakeTable[] = {
    KS2_FAKE(0x101F10), KS2_FAKE(0x108C88), KS2_FAKE(0x10A8B8), KS2_FAKE(0x10E1B0),
    KS2_FAKE(0x1102F8), KS2_FAKE(0x115078), KS2_FAKE(0x12B5D0), KS2_FAKE(0x12B600),
    KS2_FAKE(0x12CA78), KS2_FAKE(0x196F38), KS2_FAKE(0x197748), KS2_FAKE(0x1978D0),
    KS2_FAKE(0x197EF8), KS2_FAKE(0x198708), KS2_FAKE(0x198D80), KS2_FAKE(0x199098),
    KS2_FAKE(0x199780), KS2_FAKE(0x199AA8), KS2_FAKE(0x199AF8), KS2_FAKE(0x1AB248),
    KS2_FAKE(0x277438), KS2_FAKE(0x281BA0),
};
#undef KS2_FAKE

inline constexpr uint32_t kGp = 0x2B0000;

inline uint8_t* Ram() { return ps2host::EeBus::Instance().Ram(); }
inline uint32_t Word32(uint32_t address) {
  uint32_t value;
  std::memcpy(&value, Ram() + address, 4);
  return value;
}
inline void PutWord32(uint32_t address, uint32_t value) { std::memcpy(Ram() + address, &value, 4); }

// The fakes published, the game layer's mission-loop overrides registered, the engine at rest in
// virtual time, guest RAM and the process-wide states cleared; a cutscene that may be skipped.
class GameFakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::ResetHighFpsForTests();
    ps2host::SetGuestClockVirtual(true);
    ps2host::Settings::SetForRun("frame_rate", "60");
    ps2host::PublishFunctionTable(kFakeTable, std::size(kFakeTable));
    std::memset(Ram(), 0, ps2host::EeBus::kRamBytes);
    Fakes() = {};
    TheCutsceneSkip() = {};
    TheMissionState() = {};
    ForgetCaptures();
    TheBlendState().matrixRestores.clear();
    TheBlendState().positionRestores.clear();
    TheBlendState().cameraRestorePending = false;
    ps2host::PcMenuOpen = false;
    ps2host::AbortFlag().store(false);
    RegisterCutsceneSkipOverrides();
    RegisterHighFpsOverrides();
    PlayCutscene();
  }
  void TearDown() override {
    ps2host::ResetHighFpsForTests();
    ps2host::SetGuestClockVirtual(false);
    ps2host::PcMenuOpen = false;
    ps2host::BlankMultiple.store(1);
    ps2host::BlankPeriodOverride.store(0);
    ps2host::PicturePaced.store(false);
    for (const ps2host::FunctionEntry& entry : kFakeTable) ps2host::RemoveOverride(entry.address);
    ps2host::ClearDispatchCache();
  }
  static void PlayCutscene() {
    Ram()[0x2B68EC] = 1;
    Ram()[0x2B68ED] = 2;
    Ram()[0x3C3160] = 0;
  }
  static lifted::Context Caller(uint32_t ra) {
    lifted::Context c = lifted::MakeContext();
    lifted::SetWord(c, lifted::kGp, kGp);
    lifted::SetWord(c, lifted::kSp, 0x01FFFFF0);
    lifted::SetWord(c, lifted::kRa, ra);
    c.budget = 1 << 20;
    return c;
  }
  // Calls the guest function from the call site, as the mission loop's jal does.
  static lifted::Context CallFrom(uint32_t function, uint32_t ra) {
    lifted::Context c = Caller(ra);
    ps2host::CallGuest(c, function);
    return c;
  }
  static lifted::Context CallFrom(uint32_t function, lifted::Context c) {
    ps2host::CallGuest(c, function);
    return c;
  }
  static void Pass() { CallFrom(0x10A8B8, 0x108458); }
};

}  // namespace ks2::testing
