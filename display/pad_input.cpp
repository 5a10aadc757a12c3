// Game controllers in the PS2's terms, the DualSense trigger report and the touch-screen pad.
#include "display/pad_input.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace ps2gpu {

namespace {

// The controller input behind each PS2 button bit; the triggers (bits 8 and 9) are axes.
constexpr SDL_GameControllerButton kButtonOfBit[16] = {
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_INVALID,
    SDL_CONTROLLER_BUTTON_INVALID,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_X,
};

constexpr int kL2Bit = 8;
constexpr int kR2Bit = 9;
// A stamped touch counts as held for this long, so a tap shorter than the gap between two reads is
// still seen.
constexpr uint64_t kTouchPressNs = 60000000;

// Turns a signed 16-bit axis into a byte centred on 0x80. Values within 4095 of zero are the dead
// zone; outside it the high byte is kept with its top bit flipped, so -32768 gives 0x00, 4096
// gives 0x90 and 32767 gives 0xFF.
uint8_t StickByte(int value) {
  if (value >= -4095 && value <= 4095) return 0x80;
  return static_cast<uint8_t>(((static_cast<uint32_t>(value) >> 8) & 0xFF) ^ 0x80);
}

// The lock guards all the other fields. Press stamps are kept apart from the producer's record, so
// a new record does not cut a running press short; a stamp of 0 means no press.
struct TouchPad {
  std::mutex lock;
  bool present = false;
  PadState state;
  uint64_t pressedAt[16] = {};
};

TouchPad& TheTouchPad() {
  static TouchPad pad;
  return pad;
}

// Packs ten zone strengths into bytes 1 to 6: a ten-bit mask of active zones, then three bits per
// zone, low byte first. With only zones[1] = 3 the mask is 0x002 and the strengths are 2 << 3 =
// 0x10. With no active zone it returns false and leaves the block untouched.
bool ZoneEffect(const TriggerEffect& effect, uint8_t mode, TriggerBlock* block) {
  uint32_t mask = 0;
  uint32_t strengths = 0;
  for (int i = 0; i < 10; ++i) {
    const uint8_t v = effect.zones[i];
    if (v == 0) continue;
    mask |= 1u << i;
    // Strengths 1 to 8 are stored as 0 to 7 to fit three bits, and larger ones count as 8. A
    // stored 0 is therefore a real strength, and only the mask tells it from an idle zone.
    strengths |= static_cast<uint32_t>(std::min<uint8_t>(v, 8) - 1) << (3 * i);
  }
  if (mask == 0) return false;
  (*block)[0] = mode;
  (*block)[1] = static_cast<uint8_t>(mask);
  (*block)[2] = static_cast<uint8_t>(mask >> 8);
  for (int i = 0; i < 4; ++i) (*block)[3 + i] = static_cast<uint8_t>(strengths >> (8 * i));
  return true;
}

}  // namespace

// Byte 0 is the mode, and the meaning of the rest depends on it: kinds 1 and 2 place start and
// strength differently. Unknown kinds, and zone kinds without an active zone, give mode 0x05 with
// zeros behind it.
TriggerBlock TriggerEffectBlock(const TriggerEffect& effect) {
  TriggerBlock block{};
  block[0] = 0x05;
  switch (effect.kind) {
    case 1:
      block[0] = 0x01;
      block[1] = effect.start;
      block[2] = effect.strength;
      break;
    case 2:
      block[0] = 0x06;
      block[1] = effect.frequency;
      block[2] = effect.strength;
      block[3] = effect.start;
      break;
    case 3:
      if (!ZoneEffect(effect, 0x21, &block)) block = TriggerBlock{0x05};
      break;
    case 4:
      if (effect.frequency == 0 || !ZoneEffect(effect, 0x26, &block)) {
        block = TriggerBlock{0x05};
      } else {
        // Byte 9 lies beyond the bytes ZoneEffect fills, so the frequency overwrites none of the
        // zone data.
        block[9] = effect.frequency;
      }
      break;
    default:
      break;
  }
  return block;
}

TriggerReport TriggerEffectReport(const TriggerEffect& left, const TriggerEffect& right) {
  TriggerReport report{};
  report[0] = 0x0C;
  const TriggerBlock r = TriggerEffectBlock(right);
  const TriggerBlock l = TriggerEffectBlock(left);
  // The right block comes first. Each is 11 bytes, so it fills bytes 10 to 20 and the left one 21
  // to 31; the remaining bytes stay zero.
  std::copy(r.begin(), r.end(), report.begin() + 10);
  std::copy(l.begin(), l.end(), report.begin() + 21);
  return report;
}

uint8_t LayoutOfControllerType(int type) {
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE:
      return 2;
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
      return 1;
    default:
      return 0;
  }
}

PadState ReadGamepad(SDL_GameController* pad) {
  PadState state;
  for (int bit = 0; bit < 16; ++bit) {
    const SDL_GameControllerButton button = kButtonOfBit[bit];
    if (button != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(pad, button) != 0) {
      state.buttons |= static_cast<uint16_t>(1u << bit);
    }
  }
  const int left = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  const int right = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  // SDL's trigger axis runs from 0 to 32767, so dropping seven bits gives 0 to 255.
  state.l2Pressure = static_cast<uint8_t>(left > 0 ? left >> 7 : 0);
  state.r2Pressure = static_cast<uint8_t>(right > 0 ? right >> 7 : 0);
  // The button bit needs about a quarter of the travel, while the pressure starts earlier: an axis
  // of 8000 reports pressure 62 with the bit still clear.
  if (left >= 8193) state.buttons |= 1u << kL2Bit;
  if (right >= 8193) state.buttons |= 1u << kR2Bit;
  // The sticks array holds the right stick before the left, X before Y.
  constexpr SDL_GameControllerAxis kStickAxes[4] = {
      SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_LEFTX,
      SDL_CONTROLLER_AXIS_LEFTY};
  for (int i = 0; i < 4; ++i)
    state.sticks[i] = StickByte(SDL_GameControllerGetAxis(pad, kStickAxes[i]));
  state.layout = LayoutOfControllerType(SDL_GameControllerGetType(pad));
  return state;
}

void SendTriggerEffects(SDL_GameController* pad, const TriggerEffect& left,
                        const TriggerEffect& right) {
  if (SDL_GameControllerGetType(pad) != SDL_CONTROLLER_TYPE_PS5) return;
  const TriggerReport report = TriggerEffectReport(left, right);
  if (SDL_GameControllerSendEffect(pad, report.data(), static_cast<int>(report.size())) != 0) {
    std::fprintf(stderr, "[window] trigger effects: %s\n", SDL_GetError());
  }
}

bool TouchPadPresent() {
  TouchPad& pad = TheTouchPad();
  std::lock_guard<std::mutex> hold(pad.lock);
  return pad.present;
}

void SetTouchPad(bool present, const PadState& state) {
  TouchPad& pad = TheTouchPad();
  std::lock_guard<std::mutex> hold(pad.lock);
  pad.present = present;
  pad.state = state;
}

// The time must come from the clock of TouchPadNowNs, because ReadTouchPad compares against it. A
// second press of the same button restarts its 60 ms, and bits outside 0 to 15 are ignored.
void TouchPadPress(int bit, uint64_t nowNs) {
  if (bit < 0 || bit >= 16) return;
  TouchPad& pad = TheTouchPad();
  std::lock_guard<std::mutex> hold(pad.lock);
  pad.pressedAt[bit] = nowNs;
}

uint64_t TouchPadNowNs() {
  const uint64_t ticks = SDL_GetPerformanceCounter();
  const uint64_t frequency = SDL_GetPerformanceFrequency();
  // Whole seconds and the remainder are scaled separately, since ticks times 1e9 would overflow 64
  // bits after about half an hour at 10 MHz. There, 25,000,000 ticks give 2 s plus 500,000,000 ns.
  return frequency == 0
             ? 0
             : ticks / frequency * 1000000000ULL + ticks % frequency * 1000000000ULL / frequency;
}

PadState ReadTouchPadAt(uint64_t nowNs) {
  TouchPad& pad = TheTouchPad();
  std::lock_guard<std::mutex> hold(pad.lock);
  // Timed presses are merged into a copy, so they expire by themselves and never stick in the
  // stored record.
  PadState state = pad.state;
  for (int bit = 0; bit < 16; ++bit) {
    const uint64_t at = pad.pressedAt[bit];
    // A press stamped after the reader took its time would wrap the unsigned subtraction, so it
    // waits for the next read. A press at 100 ms is reported up to, but not at, 160 ms.
    if (at != 0 && nowNs >= at && nowNs - at < kTouchPressNs) {
      state.buttons |= static_cast<uint16_t>(1u << bit);
    }
  }
  // Touch buttons carry no analogue travel, so a held trigger reads as fully pressed. This follows
  // the loop so that timed presses get their pressure too.
  if ((state.buttons & (1u << kL2Bit)) != 0) state.l2Pressure = 255;
  if ((state.buttons & (1u << kR2Bit)) != 0) state.r2Pressure = 255;
  return state;
}

PadState ReadTouchPad() { return ReadTouchPadAt(TouchPadNowNs()); }

}  // namespace ps2gpu
