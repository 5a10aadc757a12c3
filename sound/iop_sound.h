#pragma once

#include <cstdint>

namespace ps2host::iop {

class Vm;

// The sound side as the IOP run loop sees it. In native mode it brings the native driver to
// the IOP time; otherwise it delivers the sound events due and advances the SPU2 model (to the
// IOP time when catchUp is set, else following the IOP's own progress, never more than 50 ms
// behind). Answers whether the sound side is still more than 21 us behind. Never blocks.
bool SoundInterrupts(Vm& vm, bool catchUp);

// Brings the native sound driver's tick and the mixer (or the model) up to this IOP time;
// re-entry is ignored.
void AdvanceNative(uint64_t nowUs);

// Set when the game layer installed the native sound driver instead of the sound modules.
bool NativeSoundMode();

}  // namespace ps2host::iop
