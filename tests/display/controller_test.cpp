// Game controllers through the SDL window: SDL virtual joysticks stand in for pads, their rumble
// and effect callbacks catch what the display sends, and the reports are checked against ones
// built here from the DualSense report's layout.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/display.h"
#include "display/pad_input.h"
#include "display/sdl_display.h"
#include "platform/clock.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/x_server.h"

namespace {

using ps2gpu::TriggerEffect;

// What one virtual pad was sent.
struct PadOutput {
  // Both lists keep the order of the sends, with one entry per callback, so a test can check how
  // often the display sent something as well as what it sent.
  std::vector<std::pair<uint16_t, uint16_t>> rumble;
  std::vector<std::vector<uint8_t>> effects;
};

// The userdata is the PadOutput that Attach put in the pad's description. Returning 0 tells SDL
// the rumble was accepted.
int SDLCALL CatchRumble(void* userdata, Uint16 low, Uint16 high) {
  static_cast<PadOutput*>(userdata)->rumble.emplace_back(low, high);
  return 0;
}

// The bytes are copied out because the buffer belongs to the sender and need not outlive the call.
int SDLCALL CatchEffect(void* userdata, const void* data, int size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  static_cast<PadOutput*>(userdata)->effects.emplace_back(bytes, bytes + size);
  return 0;
}

struct VirtualPad {
  uint16_t vendor = 0;
  uint16_t product = 0;
  const char* name = nullptr;
};

// The ids decide how the display sees a pad: the tests expect layout 1 and effect reports for this
// pair, and layout 0 and no reports for the pad with zero ids below.
constexpr VirtualPad kDualSense{0x054C, 0x0CE6, "Virtual DualSense"};
constexpr VirtualPad kPlain{0, 0, "Virtual pad"};

// The off block and the report as the DualSense takes them, built from their layout.
std::vector<uint8_t> Report(const std::vector<uint8_t>& leftBlock,
                            const std::vector<uint8_t>& rightBlock) {
  // Everything not covered by a block stays zero. The right block starts at byte 10 and the left
  // at 21, so a block may hold at most 11 bytes before the right one would run into the left; the
  // longest used here has 10. With kOff on both sides, only bytes 0, 10 and 21 are set.
  std::vector<uint8_t> report(47, 0);
  report[0] = 0x0C;
  std::copy(rightBlock.begin(), rightBlock.end(), report.begin() + 10);
  std::copy(leftBlock.begin(), leftBlock.end(), report.begin() + 21);
  return report;
}
const std::vector<uint8_t> kOff = {0x05};

class ControllerTest : public testing::Test {
 protected:
  // The joystick subsystem is started here, and not left to the display, because most tests attach
  // their pads before Open, and SDL takes virtual pads only once it is up.
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    ps2gpu::SetReadControllers(true);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The display goes before SDL_Quit, while the SDL it works through is still up. The PadOutputs
    // outlive both calls, so a callback that SDL makes while closing a pad still has somewhere to
    // write.
    display_.reset();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
  }

  // Pads attached before the display opens are there at its first pump.
  int Attach(const VirtualPad& pad) {
    // SDL keeps the raw address as userdata until the pad is gone. Holding each PadOutput by
    // pointer keeps that address valid when a later Attach makes the vector reallocate.
    outputs_.push_back(std::make_unique<PadOutput>());
    SDL_VirtualJoystickDesc desc = ks2test::GamepadDesc(pad.name);
    desc.vendor_id = pad.vendor;
    desc.product_id = pad.product;
    desc.userdata = outputs_.back().get();
    desc.Rumble = CatchRumble;
    desc.SendEffect = CatchEffect;
    // The result is SDL's device index, which may shift when another pad is detached. The
    // display's ids are instance ids, which stay with the pad, so don't pass one where the other
    // is expected.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }

  void Open() {
    std::string error;
    // A failed ASSERT in a helper leaves only the helper: the test body would go on with a null
    // display_.
    display_ = ps2gpu::SdlDisplay::Make("pads", 320, 240, &error);
    ASSERT_NE(display_, nullptr) << error;
    Pump();
  }

  // With the default of two pumps, a test that then finds exactly one send has also shown that the
  // second pump did not repeat it.
  void Pump(int times = 2) {
    for (int i = 0; i < times; ++i) display_->PumpEvents();
  }

  // SDL finds a joystick by instance id only while it is open, so this works for pads the display
  // has already picked up and opened, which is why tests call it after Open.
  SDL_Joystick* Joystick(uint32_t id) { return SDL_JoystickFromInstanceID(static_cast<int>(id)); }

  uint32_t OnlyPadId() {
    const auto list = display_->ListControllers();
    // EXPECT does not stop the function, so the empty list is handled below before its first
    // element is read.
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? 0 : list[0].id;
  }

  ps2gpu::PadState Read(uint32_t id) {
    ps2gpu::PadState state;
    EXPECT_TRUE(display_->PadState(id, &state));
    return state;
  }

  XvfbServer server_;
  std::vector<std::unique_ptr<PadOutput>> outputs_;
  std::unique_ptr<ps2gpu::SdlDisplay> display_;
};

TEST_F(ControllerTest, SticksTriggersAndButtonsInThePs2sTerms) {
  Attach(kDualSense);
  Open();
  const uint32_t id = OnlyPadId();
  SDL_Joystick* joystick = Joystick(id);
  ASSERT_NE(joystick, nullptr);

  struct StickCase {
    int16_t value;
    uint8_t expected;
  };
  // Outside the dead zone the value is divided by 256 and added to 0x80: 4096 gives 0x80 + 16 =
  // 0x90, 16384 gives 0x80 + 64 = 0xC0, and -32768 gives 0. The values of 4095 either way still
  // read as centred, so the dead zone ends just below 4096.
  const StickCase sticks[] = {{4095, 0x80},   {-4095, 0x80}, {-4096, 0x70}, {4096, 0x90},
                              {-32768, 0x00}, {32767, 0xFF}, {0, 0x80},     {16384, 0xC0}};
  // Right X, right Y, left X, left Y.
  const SDL_GameControllerAxis axes[4] = {SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                          SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY};
  for (int slot = 0; slot < 4; ++slot) {
    for (const StickCase& c : sticks) {
      // This only changes the virtual device; the display sees the new value at the next pump. The
      // controller axis number serves directly as the joystick axis index, which relies on the
      // virtual pad having its axes in SDL's controller order.
      ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, axes[slot], c.value), 0);
      Pump(1);
      const ps2gpu::PadState state = Read(id);
      EXPECT_EQ(state.sticks[slot], c.expected) << "slot " << slot << " value " << c.value;
      for (int other = 0; other < 4; ++other) {
        if (other != slot) {
          EXPECT_EQ(state.sticks[other], 0x80) << slot << "/" << other;
        }
      }
    }
    // Without recentring, the last case's 0xC0 would still be there when the next slot is tested,
    // and the check that the other sticks rest at 0x80 would fail.
    SDL_JoystickSetVirtualAxis(joystick, axes[slot], 0);
  }

  // A virtual trigger's full range maps onto 0..32767 as (raw + 32768) * 32767 / 65535, so
  // raw = 2a - 32767 reads back as a.
  struct TriggerCase {
    int amount;
    uint8_t pressure;
    bool bit;
  };
  // Pressure follows the amount divided by 128, rounded down: 127 gives 0, 128 gives 1 and 32767
  // gives 255. The button bit has a threshold of its own: 8192 and 8193 both give pressure 64, but
  // only the second sets the bit.
  const TriggerCase triggers[] = {{0, 0, false},     {127, 0, false},  {128, 1, false},
                                  {8192, 64, false}, {8193, 64, true}, {32767, 255, true}};
  for (const TriggerCase& c : triggers) {
    // For amount 128 raw is -32511, and (257 * 32767) / 65535 comes back as 128 after rounding
    // down. Amount 0 gives -32767 and 32767 gives 32767, so the result always fits in 16 bits.
    const int16_t raw = static_cast<int16_t>(2 * c.amount - 32767);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, raw);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    Pump(1);
    // Confirms that SDL itself reports the intended amount, so that a wrong pressure below can
    // only come from the display's own conversion.
    ASSERT_EQ(SDL_GameControllerGetAxis(SDL_GameControllerFromInstanceID(static_cast<int>(id)),
                                        SDL_CONTROLLER_AXIS_TRIGGERLEFT),
              c.amount);
    ps2gpu::PadState state = Read(id);
    EXPECT_EQ(state.l2Pressure, c.pressure) << c.amount;
    // Bit 8 is L2 and bit 9, checked further down, is R2. The other trigger is held at its minimum
    // each time, so mixing the two up would show.
    EXPECT_EQ((state.buttons >> 8) & 1, c.bit ? 1 : 0) << c.amount;
    EXPECT_EQ(state.r2Pressure, 0);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, raw);
    Pump(1);
    state = Read(id);
    EXPECT_EQ(state.r2Pressure, c.pressure) << c.amount;
    EXPECT_EQ((state.buttons >> 9) & 1, c.bit ? 1 : 0) << c.amount;
    EXPECT_EQ(state.l2Pressure, 0);
  }
  // The last case left the right trigger fully pulled. The button checks compare the whole word,
  // so its bit 9 would make each of them fail.
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);

  struct ButtonCase {
    SDL_GameControllerButton button;
    int bit;
  };
  // Bits 8 and 9 are missing because they come from the triggers. The guide button has no bit of
  // its own, so -1 means the word must stay 0.
  const ButtonCase buttons[] = {
      {SDL_CONTROLLER_BUTTON_BACK, 0},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 1},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 2},
      {SDL_CONTROLLER_BUTTON_START, 3},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 4},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 5},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 6},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 7},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 10},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 11},
      {SDL_CONTROLLER_BUTTON_Y, 12},
      {SDL_CONTROLLER_BUTTON_B, 13},
      {SDL_CONTROLLER_BUTTON_A, 14},
      {SDL_CONTROLLER_BUTTON_X, 15},
      {SDL_CONTROLLER_BUTTON_GUIDE, -1},
  };
  for (const ButtonCase& c : buttons) {
    SDL_JoystickSetVirtualButton(joystick, c.button, SDL_PRESSED);
    Pump(1);
    const ps2gpu::PadState state = Read(id);
    // Comparing the whole word, not just one bit, also catches a button that sets a second bit or
    // one left over from the case before.
    EXPECT_EQ(state.buttons, c.bit < 0 ? 0 : 1u << c.bit) << "SDL button " << c.button;
    EXPECT_EQ(state.layout, 1);
    SDL_JoystickSetVirtualButton(joystick, c.button, SDL_RELEASED);
  }
  // The release of the last button reaches the display only with another pump.
  Pump(1);
  ps2gpu::PadState first;
  ASSERT_TRUE(display_->FirstPadState(&first));
  EXPECT_EQ(first.buttons, 0);
}

TEST_F(ControllerTest, PadsListedInConnectionOrderAndRemovedByInstanceId) {
  Attach(kPlain);
  Attach(kDualSense);
  Open();
  auto list = display_->ListControllers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].layout, 0) << "a pad without ids is virtual";
  EXPECT_EQ(list[0].path, "");
  EXPECT_EQ(list[0].name, "Virtual pad");
  EXPECT_EQ(list[1].layout, 1);
  const uint32_t plain = list[0].id;
  const uint32_t dualSense = list[1].id;

  // This pad arrives while the display is already open, so the pumps must find it and put it at
  // the end of the list.
  const int third = Attach(kPlain);
  Pump();
  list = display_->ListControllers();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].id, SDL_JoystickGetDeviceInstanceID(third));

  // Detaching the first leaves the others in their order.
  int plainIndex = -1;
  // Detaching needs the current device index, so it is looked up from the instance id. If nothing
  // matches, -1 stays and the assertion below ends the test before the detach.
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(i)) == plain) plainIndex = i;
  }
  ASSERT_GE(plainIndex, 0);
  ASSERT_EQ(SDL_JoystickDetachVirtual(plainIndex), 0);
  Pump();
  list = display_->ListControllers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, dualSense);
  ps2gpu::PadState state;
  EXPECT_FALSE(display_->PadState(plain, &state));
  EXPECT_TRUE(display_->PadState(dualSense, &state));
}

TEST_F(ControllerTest, BothSticksPressedLatchTheCaptureOnce) {
  Attach(kPlain);
  Open();
  SDL_Joystick* joystick = Joystick(OnlyPadId());
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_PRESSED);
  Pump();
  EXPECT_FALSE(display_->TakeCaptureKey()) << "L3 alone";
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_PRESSED);
  Pump();
  EXPECT_TRUE(display_->TakeCaptureKey());
  EXPECT_FALSE(display_->TakeCaptureKey()) << "taken";
  // The latch is set by the change to both sticks pressed, not by the state, so further pumps with
  // both still down must not set it again.
  Pump();
  EXPECT_FALSE(display_->TakeCaptureKey()) << "held is not pressed again";
}

TEST_F(ControllerTest, TriggerEffectReportsForDualSensePadsOnly) {
  Attach(kDualSense);
  Attach(kPlain);
  Open();
  // The outputs follow the order of the Attach calls, so index 0 is the DualSense pad and index 1
  // the plain one.
  PadOutput& dualSense = *outputs_[0];
  PadOutput& plain = *outputs_[1];
  ASSERT_EQ(dualSense.effects.size(), 1u) << "a new pad gets the effects at its first pump";
  EXPECT_EQ(dualSense.effects[0], Report(kOff, kOff));

  struct EffectCase {
    const char* what;
    TriggerEffect effect;
    std::vector<uint8_t> block;
  };
  // Fills the zones from index 0 and leaves the rest at their defaults. The index is not checked,
  // so a list must not be longer than the zones array. The caller still has to set the kind.
  const auto zones = [](std::initializer_list<uint8_t> values) {
    TriggerEffect e;
    int i = 0;
    for (uint8_t v : values) e.zones[i++] = v;
    return e;
  };
  TriggerEffect resistance;
  resistance.kind = 1, resistance.start = 3, resistance.strength = 200;
  TriggerEffect vibration;
  vibration.kind = 2, vibration.start = 4, vibration.strength = 150, vibration.frequency = 30;
  // Zones 1, 2 and 9 are in use, so the two mask bytes are 0x06 and 0x02. Strength 12 is capped at
  // 8. The packed strengths come to 0x200001C0, sent lowest byte first as C0 01 00 20.
  TriggerEffect zoneResistance = zones({0, 1, 12, 0, 0, 0, 0, 0, 0, 5});
  zoneResistance.kind = 3;
  TriggerEffect zoneVibration = zones({2});
  zoneVibration.kind = 4, zoneVibration.frequency = 40;
  TriggerEffect noZones;
  noZones.kind = 3;
  TriggerEffect noFrequency = zones({2});
  noFrequency.kind = 4;
  TriggerEffect unknown;
  unknown.kind = 9, unknown.strength = 5;
  // Zone i's three bits are min(v, 8) - 1 at bit 3i: zones 1, 2, 9 -> 0 | 7 << 6 | 4 << 27.
  const uint32_t packed = 0u << 3 | 7u << 6 | 4u << 27;
  const EffectCase cases[] = {
      {"off", TriggerEffect{}, kOff},
      {"resistance", resistance, {0x01, 3, 200}},
      {"vibration", vibration, {0x06, 30, 150, 4}},
      {"resistance by zone",
       zoneResistance,
       {0x21, 0x06, 0x02, static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
        static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24)}},
      {"vibration by zone", zoneVibration, {0x26, 0x01, 0x00, 1, 0, 0, 0, 0, 0, 40}},
      {"no zone", noZones, kOff},
      {"zone vibration without frequency", noFrequency, kOff},
      {"unknown kind", unknown, kOff},
  };
  // A fixed effect for the opposite trigger that differs from every case. Each case is sent on
  // both sides, so a report with left and right swapped cannot pass.
  TriggerEffect left;
  left.kind = 1, left.start = 9, left.strength = 9;
  const std::vector<uint8_t> leftBlock = {0x01, 9, 9};
  for (const EffectCase& c : cases) {
    dualSense.effects.clear();
    display_->SetTriggerEffects(left, c.effect);
    Pump();
    // One report even though two pumps ran: the first sends the change and the second finds
    // nothing new.
    ASSERT_EQ(dualSense.effects.size(), 1u) << c.what;
    EXPECT_EQ(dualSense.effects[0], Report(leftBlock, c.block)) << c.what;
    display_->SetTriggerEffects(c.effect, left);
    Pump();
    ASSERT_EQ(dualSense.effects.size(), 2u) << c.what;
    EXPECT_EQ(dualSense.effects[1], Report(c.block, leftBlock)) << c.what;
  }
  dualSense.effects.clear();
  Pump();
  EXPECT_TRUE(dualSense.effects.empty()) << "unchanged effects are not sent again";

  // A list that leaves the pad out sends it the off effects.
  display_->SetTriggerEffects(left, left);
  // Lets the report for this change go out before the list is cleared, so that the next counts
  // include only what the pad selection causes.
  Pump();
  dualSense.effects.clear();
  const auto list = display_->ListControllers();
  display_->SetTriggerEffectPads({list[1].id});
  Pump();
  ASSERT_EQ(dualSense.effects.size(), 1u);
  EXPECT_EQ(dualSense.effects[0], Report(kOff, kOff));
  // Selecting the pad again brings back the effects set earlier, with no new SetTriggerEffects
  // call: the wanted effects are kept while the pad is left out.
  display_->SetTriggerEffectPads({list[0].id});
  Pump();
  ASSERT_EQ(dualSense.effects.size(), 2u);
  EXPECT_EQ(dualSense.effects[1], Report(leftBlock, leftBlock));

  dualSense.effects.clear();
  // No pump follows on purpose: the off report must be sent inside the call itself.
  display_->StopPadEffects();
  ASSERT_EQ(dualSense.effects.size(), 1u) << "sent at once";
  EXPECT_EQ(dualSense.effects[0], Report(kOff, kOff));
  EXPECT_TRUE(plain.effects.empty()) << "a pad of another type never gets a report";
}

TEST_F(ControllerTest, RumbleChangesStopsAndKeepsALastingRumbleGoing) {
  Attach(kPlain);
  Attach(kPlain);
  Open();
  PadOutput& first = *outputs_[0];
  PadOutput& second = *outputs_[1];
  Pump(5);
  EXPECT_TRUE(first.rumble.empty()) << "a new pad wanting zero is sent nothing";

  const auto list = display_->ListControllers();
  display_->SetRumble(list[1].id, 0x1234, 0x5678);
  Pump();
  EXPECT_TRUE(first.rumble.empty());
  ASSERT_EQ(second.rumble.size(), 1u);
  EXPECT_EQ(second.rumble[0], std::make_pair(uint16_t{0x1234}, uint16_t{0x5678}));
  display_->SetRumble(list[1].id, 0, 0);
  Pump(5);
  ASSERT_EQ(second.rumble.size(), 2u) << "back to zero is one stop";
  EXPECT_EQ(second.rumble[1], std::make_pair(uint16_t{0}, uint16_t{0}));

  // A 400 ms rumble runs out by itself unless the pump sends it again; pumps more than 200 ms
  // apart resend it, so it never stops while wanted.
  display_->SetRumbleAll(0x8000, 0);
  Pump();
  ASSERT_EQ(first.rumble.size(), 1u);
  EXPECT_EQ(first.rumble[0], std::make_pair(uint16_t{0x8000}, uint16_t{0}));
  // Five rounds of 250 ms last 1.25 s, about three times the life of one rumble. Had it run out,
  // SDL would have sent a stop of 0, 0, so the loop below looks for any value but the wanted one
  // and does not count the sends.
  for (int i = 0; i < 5; ++i) {
    ps2host::platform::SleepForNs(250000000);
    Pump(1);
  }
  for (const auto& sent : first.rumble) {
    EXPECT_EQ(sent, std::make_pair(uint16_t{0x8000}, uint16_t{0})) << "it never ran out";
  }
  display_->StopPadEffects();
  ASSERT_FALSE(first.rumble.empty());
  EXPECT_EQ(first.rumble.back(), std::make_pair(uint16_t{0}, uint16_t{0})) << "stopped at once";
}

// The game side reads and asks from its own thread while the window thread pumps (run under
// ThreadSanitizer too).
TEST_F(ControllerTest, ReadersOnAnotherThreadWhileTheWindowPumps) {
  Attach(kDualSense);
  Open();
  const uint32_t id = OnlyPadId();
  SDL_Joystick* joystick = Joystick(id);
  // The flag and the counter are the only test variables both threads touch directly, hence
  // atomics. No fatal assertion may stand between starting the thread and the join, because
  // leaving the scope with a joinable thread ends the program.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    TriggerEffect effect;
    effect.kind = 1;
    while (!stop.load()) {
      ps2gpu::PadState state;
      if (display_->PadState(id, &state)) reads.fetch_add(1);
      display_->FirstPadState(&state);
      display_->ListControllers();
      // The parity of the counter switches the rumble on and off as reads succeed, and the
      // strength below follows the counter's low byte, so the pumping thread keeps meeting changed
      // requests.
      display_->SetRumbleAll(reads.load() & 1 ? 0x4000 : 0, 0);
      effect.strength = static_cast<uint8_t>(reads.load());
      display_->SetTriggerEffects(effect, effect);
      display_->SetTriggerEffectPads({});
      ps2gpu::MouseState mouse;
      display_->TakeMouseState(&mouse);
      ps2gpu::PointerState pointer;
      display_->TakePointerState(&pointer);
      display_->TakeCaptureKey();
    }
  });
  // Pumping and changes to the virtual pad stay on this thread. The axis ends at 199 * 100 =
  // 19900, well inside 16 bits.
  for (int i = 0; i < 200; ++i) {
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, static_cast<int16_t>(i * 100));
    display_->PumpEvents();
    display_->TrackPointer(static_cast<float>(i), 5);
  }
  // On a loaded machine the reader may not have had a turn yet: the pumps go on (a bounded time)
  // until it has read once.
  for (int i = 0; i < 2000 && reads.load() == 0; ++i) {
    display_->PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The join comes before the outputs are checked and before TearDown, because the reader uses the
  // display and this function's locals by reference.
  stop.store(true);
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_FALSE(outputs_[0]->effects.empty());
}

TEST_F(ControllerTest, TouchScreenPadReportsEachPressFor60Ms) {
  Open();
  ps2gpu::PadState state;
  EXPECT_FALSE(display_->FirstPadState(&state)) << "no pad, no touch screen";
  EXPECT_FALSE(display_->PadState(ps2gpu::kTouchScreenPadId, &state));
  EXPECT_TRUE(display_->ListControllers().empty());

  ps2gpu::PadState stored;
  stored.sticks[2] = 0x10;
  // The touch pad is set through a free function and not through the display, yet the open display
  // must list it and answer for it.
  ps2gpu::SetTouchPad(true, stored);
  const uint64_t now = 5000000000ULL;
  ps2gpu::TouchPadPress(14, now);  // Cross
  ps2gpu::TouchPadPress(8, now);   // L2
  struct Case {
    uint64_t at;
    uint16_t buttons;
    uint8_t l2;
  };
  // Times are in nanoseconds, so a press lasts from now up to but not including now + 60000000. A
  // read from before the press shows nothing either; for that case the printed difference wraps to
  // the largest 64-bit value.
  const Case cases[] = {{now, 1u << 14 | 1u << 8, 255},
                        {now + 59999999, 1u << 14 | 1u << 8, 255},
                        {now + 60000000, 0, 0},
                        {now - 1, 0, 0}};
  for (const Case& c : cases) {
    state = ps2gpu::ReadTouchPadAt(c.at);
    EXPECT_EQ(state.buttons, c.buttons) << c.at - now;
    EXPECT_EQ(state.l2Pressure, c.l2) << c.at - now;
    EXPECT_EQ(state.r2Pressure, 0);
    EXPECT_EQ(state.sticks[2], 0x10);
  }
  const auto list = display_->ListControllers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, ps2gpu::kTouchScreenPadId);
  EXPECT_EQ(list[0].name, "Touch screen");
  EXPECT_EQ(list[0].layout, 1);
  EXPECT_TRUE(display_->PadState(ps2gpu::kTouchScreenPadId, &state));
  EXPECT_TRUE(display_->FirstPadState(&state));
  EXPECT_EQ(state.sticks[2], 0x10);
  // This state is shared by the whole process and outlives the fixture, so a pad left on would
  // show up in other tests. Pressing every bit again at time 0 replaces the presses made at 5 s
  // with ones that have run out for any read from 60 ms on.
  ps2gpu::SetTouchPad(false, ps2gpu::PadState{});
  for (int bit = 0; bit < 16; ++bit) ps2gpu::TouchPadPress(bit, 0);
}

}  // namespace
