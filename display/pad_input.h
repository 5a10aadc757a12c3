#pragma once

#include <array>
#include <cstdint>

#include "display/display.h"

struct _SDL_GameController;

namespace ps2gpu {

// The DualSense output report that carries both adaptive-trigger effects.
using TriggerReport = std::array<uint8_t, 47>;
// One trigger's effect block inside it.
using TriggerBlock = std::array<uint8_t, 11>;

TriggerBlock TriggerEffectBlock(const TriggerEffect& effect);
// The right effect drives R2 and the left L2.
TriggerReport TriggerEffectReport(const TriggerEffect& left, const TriggerEffect& right);

// Face-button labels of an SDL controller type (SDL_GameControllerType): 2 Xbox, 1 PlayStation,
// 0 anything else.
uint8_t LayoutOfControllerType(int type);

// A pad in the PS2's terms: buttons, pressures and sticks.
PadState ReadGamepad(_SDL_GameController* pad);

// Sends the effects to PS5-type pads only; the others have no adaptive triggers.
void SendTriggerEffects(_SDL_GameController* pad, const TriggerEffect& left,
                        const TriggerEffect& right);

// The touch-screen pseudo pad. Its producer marks it present, keeps its record and stamps a
// touched button's press time; the reader reports each press for 60 ms.
bool TouchPadPresent();
void SetTouchPad(bool present, const PadState& state);
void TouchPadPress(int bit, uint64_t nowNs);
PadState ReadTouchPad();
PadState ReadTouchPadAt(uint64_t nowNs);
// The clock the press times are taken on, ns.
uint64_t TouchPadNowNs();

}  // namespace ps2gpu
