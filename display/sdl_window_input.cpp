// The input half of the SDL window: open controllers and their output, the mouse and pointer
// records, the key latches and the keyboard state.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/pad_input.h"
#include "display/sdl_window_display.h"

namespace ps2gpu {

namespace {

// Zones are compared over the whole array, whatever the kind, so a difference in any entry makes
// SendPadOutput send the effects again.
bool SameEffect(const TriggerEffect& a, const TriggerEffect& b) {
  return a.kind == b.kind && a.start == b.start && a.strength == b.strength &&
         a.frequency == b.frequency && std::memcmp(a.zones, b.zones, sizeof a.zones) == 0;
}

// Zero means the button is not recorded, and the caller drops it. The bits combine in one mask:
// left and right held together give 1 | 4 = 5.
uint32_t MouseBit(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    case SDL_BUTTON_RIGHT:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

void SdlWindowDisplay::HandleInputEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      // The added event names a device index; the pad is kept under its instance id, which the
      // removed event carries.
      const int index = event.cdevice.which;
      const uint32_t id = static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(index));
      std::lock_guard<std::mutex> hold(padsLock_);
      // A pad that is already kept is not opened a second time; two entries for one pad would
      // outlive its removal, which erases just the first match.
      for (const Pad& pad : pads_) {
        if (pad.id == id) return;
      }
      SDL_GameController* gamepad = SDL_GameControllerOpen(index);
      if (gamepad == nullptr) return;
      Pad pad;
      pad.gamepad = gamepad;
      pad.id =
          static_cast<uint32_t>(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad)));
      pads_.push_back(pad);
      const char* name = SDL_GameControllerName(gamepad);
      std::fprintf(stderr, "[window] controller %u: %s\n", pad.id, name ? name : "");
      return;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      const uint32_t id = static_cast<uint32_t>(event.cdevice.which);
      std::lock_guard<std::mutex> hold(padsLock_);
      // Closing happens under padsLock_, so no method that walks pads_ under the same lock can be
      // using the handle meanwhile. The erase invalidates the iterator, hence the return straight
      // after it.
      for (auto it = pads_.begin(); it != pads_.end(); ++it) {
        if (it->id != id) continue;
        std::fprintf(stderr, "[window] controller %u unplugged\n", id);
        SDL_GameControllerClose(it->gamepad);
        pads_.erase(it);
        return;
      }
      return;
    }
    case SDL_CONTROLLERBUTTONDOWN: {
      const uint8_t button = event.cbutton.button;
      if (button != SDL_CONTROLLER_BUTTON_LEFTSTICK && button != SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
        return;
      }
      // Either stick may be clicked last, so both are read from the pad's current state instead of
      // being inferred from this one event.
      SDL_GameController* pad = SDL_GameControllerFromInstanceID(event.cbutton.which);
      if (pad != nullptr && SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_LEFTSTICK) &&
          SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK)) {
        captureKey_.store(true);
      }
      return;
    }
    case SDL_KEYDOWN: {
      // Auto-repeat events of a held key would otherwise raise its press count and set the latches
      // again.
      if (event.key.repeat != 0) return;
      const SDL_Scancode key = event.key.keysym.scancode;
      // The tap bits lie in words of 64: scancode 70 sets bit 70 % 64 = 6 of word 70 / 64 = 1. The
      // range check guards both arrays.
      if (key >= 0 && key < kTapWords * 64) {
        tapped_[static_cast<size_t>(key) / 64].fetch_or(uint64_t{1} << (key % 64),
                                                        std::memory_order_relaxed);
        presses_[static_cast<size_t>(key)].fetch_add(1, std::memory_order_relaxed);
      }
      // A latch stays set until its Take method reads it, so several presses before that read
      // count as one.
      if (key == SDL_SCANCODE_F12) captureKey_.store(true);
      if (key == SDL_SCANCODE_TAB) tabKey_.store(true);
      if (key == SDL_SCANCODE_F1) f1Key_.store(true);
      return;
    }
    case SDL_MOUSEMOTION: {
      {
        // Deltas add up until TakeMouseState clears them: motions of 3 and 4 are taken as 7. The
        // inner scope releases the lock before TrackPointer, which locks the same mutex itself and
        // would otherwise deadlock.
        std::lock_guard<std::mutex> hold(mouseRecordsLock_);
        mouse_.dx += static_cast<float>(event.motion.xrel);
        mouse_.dy += static_cast<float>(event.motion.yrel);
      }
      // In relative mode motion feeds the deltas alone; both recorded positions stay as they were.
      if (!relativeApplied_) {
        TrackPointer(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      }
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // The position is brought up to date first, so a click without preceding motion is still
      // recorded where it happened. It also has to come before the lock below, which TrackPointer
      // takes itself.
      TrackPointer(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      const uint32_t bit = MouseBit(event.button.button);
      if (bit == 0) return;
      std::lock_guard<std::mutex> hold(mouseRecordsLock_);
      // A release clears the held bit but leaves the pressed bit, so a click that starts and ends
      // between two Take calls is still seen.
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        mouse_.held |= bit;
        mouse_.pressed |= bit;
        pointer_.held |= bit;
        pointer_.pressed |= bit;
      } else {
        mouse_.held &= ~bit;
        pointer_.held &= ~bit;
      }
      return;
    }
    case SDL_MOUSEWHEEL: {
      float v = event.wheel.preciseY;
      // With a flipped wheel SDL reports the opposite sign; negating it gives both settings the
      // same direction.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) v = -v;
      std::lock_guard<std::mutex> hold(mouseRecordsLock_);
      mouse_.wheel += v;
      pointer_.wheel += v;
      return;
    }
    case SDL_WINDOWEVENT: {
      std::lock_guard<std::mutex> hold(mouseRecordsLock_);
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
        // With valid cleared, the next TrackPointer call reports a move even if the pointer
        // returns to the very same pixel.
        mouse_.valid = false;
        mouse_.held = 0;
        pointer_.valid = false;
        pointer_.held = 0;
      } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        mouse_.held = 0;
      }
      return;
    }
    default:
      return;
  }
}

// Turns window coordinates into pixels and updates both records. In a window 1280 units wide with
// 2560 pixels the density is 2, so x = 100 becomes pixel 200. The caller must not hold
// mouseRecordsLock_.
void SdlWindowDisplay::TrackPointer(float x, float y) {
  float density = 1;
  if (window_ != nullptr) {
    int w = 0, h = 0, pixelW = 0, pixelH = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pixelW, &pixelH);
    if (w > 0 && pixelW > 0) density = static_cast<float>(pixelW) / static_cast<float>(w);
  }
  const float px = x * density;
  const float py = y * density;
  const PixelRect picture = DrawnPicture();
  std::lock_guard<std::mutex> hold(mouseRecordsLock_);
  // The comparison needs the old position and the old valid flag, so it comes before they are
  // overwritten.
  if (px != pointer_.x || py != pointer_.y || !pointer_.valid) pointer_.moved = true;
  pointer_.valid = true;
  pointer_.x = px;
  pointer_.y = py;
  // The last pixel is kept separately because mouse_ holds fractions of the picture, which cannot
  // be compared with pixels.
  if (px != lastPixelX_ || py != lastPixelY_ || !mouse_.valid) mouse_.moved = true;
  lastPixelX_ = px;
  lastPixelY_ = py;
  mouse_.valid = true;
  // The result is a fraction of the drawn picture: with the picture at x 320 and 1920 wide, pixel
  // 1280 gives 960 / 1920 = 0.5. It is not clamped, so a pointer beside the picture gives values
  // below 0 or above 1.
  mouse_.x = (px - static_cast<float>(picture.x)) / static_cast<float>(picture.width);
  mouse_.y = (py - static_cast<float>(picture.y)) / static_cast<float>(picture.height);
}

// The setters merely record what is wanted; this method compares it with what each pad was last
// sent and sends the difference. It has to be called repeatedly, more often than every 200 ms, for
// a lasting rumble to go on without gaps.
void SdlWindowDisplay::SendPadOutput() {
  std::vector<uint32_t> ids;
  TriggerEffect left;
  TriggerEffect right;
  {
    // The request is copied and triggerLock_ released before padsLock_ is taken, so the two locks
    // are never held together here.
    std::lock_guard<std::mutex> hold(triggerLock_);
    ids = triggerPads_;
    left = leftEffect_;
    right = rightEffect_;
  }
  const uint64_t now = SDL_GetTicks64();
  std::lock_guard<std::mutex> hold(padsLock_);
  for (Pad& pad : pads_) {
    // An empty list chooses every pad. A pad that is not chosen wants the default effect, so one
    // dropped from the list has its earlier effect replaced.
    const bool chosen = ids.empty() || std::find(ids.begin(), ids.end(), pad.id) != ids.end();
    const TriggerEffect wantLeft = chosen ? left : TriggerEffect{};
    const TriggerEffect wantRight = chosen ? right : TriggerEffect{};
    if (pad.effectsDirty || !SameEffect(wantLeft, pad.leftSent) ||
        !SameEffect(wantRight, pad.rightSent)) {
      SendTriggerEffects(pad.gamepad, wantLeft, wantRight);
      pad.leftSent = wantLeft;
      pad.rightSent = wantRight;
      pad.effectsDirty = false;
    }
    // A rumble runs out after 400 ms, so a lasting one is sent again while it is wanted.
    const bool stale = pad.rumbleWanted != 0 && now - pad.rumbleSentAtMs > 200;
    // A zero rumble is sent once, on the change, and never counts as stale.
    if (pad.rumbleWanted != pad.rumbleSent || stale) {
      // The upper half drives the low-frequency motor and the lower half the high-frequency one:
      // 0x80004000 sends 0x8000 and 0x4000.
      SDL_GameControllerRumble(pad.gamepad, static_cast<uint16_t>(pad.rumbleWanted >> 16),
                               static_cast<uint16_t>(pad.rumbleWanted & 0xFFFF),
                               pad.rumbleWanted != 0 ? 400 : 0);
      pad.rumbleSent = pad.rumbleWanted;
      pad.rumbleSentAtMs = now;
    }
  }
}

void SdlWindowDisplay::ClosePads() {
  std::lock_guard<std::mutex> hold(padsLock_);
  for (Pad& pad : pads_) SDL_GameControllerClose(pad.gamepad);
  pads_.clear();
}

// The exchange reads and clears in one step, so a press arriving at the same moment is either
// returned now or kept for the next call.
bool SdlWindowDisplay::TakeCaptureKey() { return captureKey_.exchange(false); }
bool SdlWindowDisplay::TakeTabKey() { return tabKey_.exchange(false); }
bool SdlWindowDisplay::TakeF1Key() { return f1Key_.exchange(false); }

// A swallowed key reads as up in KeyState, while KeyPresses goes on counting it. The atomic bit
// operations keep simultaneous changes to other keys in the same word.
void SdlWindowDisplay::MarkSwallowed(int scancode, bool swallowed) {
  if (scancode < 0 || scancode >= kTapWords * 64) return;
  const uint64_t bit = uint64_t{1} << (scancode % 64);
  std::atomic<uint64_t>& word = swallowed_[static_cast<size_t>(scancode) / 64];
  if (swallowed) {
    word.fetch_or(bit, std::memory_order_relaxed);
  } else {
    word.fetch_and(~bit, std::memory_order_relaxed);
  }
}

// Reading does not reset the count; a caller finds new presses by comparing it with an earlier
// value.
uint32_t SdlWindowDisplay::KeyPresses(int scancode) {
  if (scancode < 0 || scancode >= kTapWords * 64) return 0;
  return presses_[static_cast<size_t>(scancode)].load(std::memory_order_relaxed);
}

uint8_t SdlWindowDisplay::KeyState(int scancode) {
  int count = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&count);
  if (keys == nullptr || scancode < 0 || scancode >= count) return 0;
  // The swallowed mark is tested before both the live state and the tap bit, so it hides either.
  if (scancode < kTapWords * 64 &&
      ((swallowed_[static_cast<size_t>(scancode) / 64].load(std::memory_order_relaxed) >>
        (scancode % 64)) &
       1) != 0) {
    return 0;
  }
  if (keys[scancode] != 0) return keys[scancode];
  if (scancode >= kTapWords * 64) return 0;
  // A key that is up now but has its tap bit set still reads as 1, which keeps a press shorter
  // than the polling interval from being missed.
  const uint64_t word = tapped_[static_cast<size_t>(scancode) / 64].load(std::memory_order_relaxed);
  return static_cast<uint8_t>((word >> (scancode % 64)) & 1);
}

// The front entry is the pad opened earliest among those still connected; the touch pad is read
// only when there is none. On false, out is left untouched.
bool SdlWindowDisplay::FirstPadState(ps2gpu::PadState* out) {
  {
    std::lock_guard<std::mutex> hold(padsLock_);
    if (!pads_.empty()) {
      *out = ReadGamepad(pads_.front().gamepad);
      return true;
    }
  }
  if (!TouchPadPresent()) return false;
  *out = ReadTouchPad();
  return true;
}

std::vector<ControllerInfo> SdlWindowDisplay::ListControllers() {
  std::vector<ControllerInfo> list;
  {
    std::lock_guard<std::mutex> hold(padsLock_);
    for (const Pad& pad : pads_) {
      ControllerInfo info;
      info.id = pad.id;
      const char* name = SDL_GameControllerName(pad.gamepad);
      info.name = name != nullptr ? name : "Controller";
      info.layout = LayoutOfControllerType(SDL_GameControllerGetType(pad.gamepad));
      const char* path = SDL_GameControllerPath(pad.gamepad);
      info.path = path != nullptr ? path : "";
      list.push_back(std::move(info));
    }
  }
  if (TouchPadPresent()) list.push_back({kTouchScreenPadId, "Touch screen", 1, ""});
  return list;
}

// The touch pad's reserved id is handled first, as it has no entry in pads_ and needs no lock on
// it.
bool SdlWindowDisplay::PadState(uint32_t id, ps2gpu::PadState* out) {
  if (id == kTouchScreenPadId) {
    if (!TouchPadPresent()) return false;
    *out = ReadTouchPad();
    return true;
  }
  std::lock_guard<std::mutex> hold(padsLock_);
  for (const Pad& pad : pads_) {
    if (pad.id != id) continue;
    *out = ReadGamepad(pad.gamepad);
    return true;
  }
  return false;
}

// Masking the small value keeps it out of the large one's half: 0x1234 and 0x56 pack into
// 0x12340056. The motors change at the next SendPadOutput.
void SdlWindowDisplay::SetRumbleAll(int large, int small) {
  const uint32_t wanted =
      static_cast<uint32_t>(large) << 16 | (static_cast<uint32_t>(small) & 0xFFFF);
  std::lock_guard<std::mutex> hold(padsLock_);
  for (Pad& pad : pads_) pad.rumbleWanted = wanted;
}

void SdlWindowDisplay::SetRumble(uint32_t id, int large, int small) {
  const uint32_t wanted =
      static_cast<uint32_t>(large) << 16 | (static_cast<uint32_t>(small) & 0xFFFF);
  std::lock_guard<std::mutex> hold(padsLock_);
  for (Pad& pad : pads_) {
    if (pad.id == id) pad.rumbleWanted = wanted;
  }
}

void SdlWindowDisplay::SetTriggerEffectPads(std::vector<uint32_t>&& ids) {
  std::lock_guard<std::mutex> hold(triggerLock_);
  triggerPads_ = std::move(ids);
}

// Both sides change under one lock, so SendPadOutput cannot pair a new left effect with an old
// right one.
void SdlWindowDisplay::SetTriggerEffects(const TriggerEffect& left, const TriggerEffect& right) {
  std::lock_guard<std::mutex> hold(triggerLock_);
  leftEffect_ = left;
  rightEffect_ = right;
}

// Sends the neutral effects and a zero rumble directly, without waiting for SendPadOutput.
void SdlWindowDisplay::StopPadEffects() {
  std::lock_guard<std::mutex> hold(padsLock_);
  for (Pad& pad : pads_) {
    SendTriggerEffects(pad.gamepad, TriggerEffect{}, TriggerEffect{});
    SDL_GameControllerRumble(pad.gamepad, 0, 0, 0);
  }
}

bool SdlWindowDisplay::TakeMouseState(MouseState* out) {
  // Copy and reset share one lock, so input arriving between them is not lost. Position, held
  // buttons and validity carry over to the next call.
  std::lock_guard<std::mutex> hold(mouseRecordsLock_);
  *out = mouse_;
  mouse_.pressed = 0;
  mouse_.wheel = 0;
  mouse_.moved = false;
  mouse_.dx = 0;
  mouse_.dy = 0;
  return true;
}

bool SdlWindowDisplay::TakePointerState(PointerState* out) {
  std::lock_guard<std::mutex> hold(mouseRecordsLock_);
  *out = pointer_;
  // This record has its own pressed, wheel and moved values, so taking it consumes nothing from
  // TakeMouseState.
  pointer_.pressed = 0;
  pointer_.wheel = 0;
  pointer_.moved = false;
  return window_ != nullptr;
}

}  // namespace ps2gpu
