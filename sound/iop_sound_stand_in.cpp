// Stand-in until the sound subsystem is built: there is no SPU2 model and no native driver, so
// nothing is ever behind; the only events are the ends of the libsd layer's voice transfers.
#include <cstdio>

#include "sound/audio_output.h"
#include "sound/iop_sound.h"
#include "sound/libsd_layer.h"

namespace ps2host::iop {
namespace {

void SayOnce() {
  static const bool said = [] {
    std::fprintf(stderr, "[sound] IOP sound side: stand-in, no sound is produced\n");
    return true;
  }();
  (void)said;
}

}  // namespace

bool SoundInterrupts(Vm& vm, bool) {
  SayOnce();
  if (!NativeSoundMode()) DeliverSoundEvents(vm);
  return false;
}

void AdvanceNative(uint64_t) { SayOnce(); }

bool NativeSoundMode() { return false; }

// Nothing makes game sound yet, so there is no sound path to hand the sink to.
void EnableAudioSink() { SayOnce(); }

}  // namespace ps2host::iop
