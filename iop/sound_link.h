#pragma once

#include <cstdint>

namespace ps2host::iop {

class Vm;

// The sound side as the IOP run loop reaches it; the sound side (a floor above) installs it when
// the program loads.
struct SoundLink {
  // Delivers the sound events due and advances the sound model (to the IOP time when catchUp is
  // set); answers whether the sound side is still behind. Never blocks.
  bool (*interrupts)(Vm& vm, bool catchUp) = nullptr;
  // Brings the native sound driver up to this IOP time.
  void (*advanceNative)(uint64_t nowUs) = nullptr;
  // Whether the native sound driver runs instead of the sound modules.
  bool (*nativeMode)() = nullptr;
};

const SoundLink& TheSoundLink();
void InstallSoundLink(const SoundLink& link);

}  // namespace ps2host::iop
