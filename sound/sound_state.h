#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sound/iop_sound.h"
#include "sound/spu2.h"

namespace ps2host::iop {

class Vm;

// A host mixer that replaces the SPU2 model in native mode. Owned by whoever installs it.
class NativeAudioMixer {
 public:
  virtual ~NativeAudioMixer() = default;
  // Produces sound up to this IOP time and hands finished blocks to the sink; may stop short.
  virtual void Advance(uint64_t untilUs) = 0;
  // The IOP time up to which sound has been produced; never decreases.
  virtual uint64_t Now() const = 0;
  // Later blocks go to the sink as (interleaved 48000 Hz frames, count); empty: no output.
  virtual void SetSink(std::function<void(const short*, unsigned)> sink) = 0;
  // A host volume for core (core & 1) in percent of unity.
  virtual void SetCoreVolume(unsigned core, unsigned percent) = 0;
};

// Timing of a core's AutoDMA block transfer when the model does not read the buffer itself.
struct BlockTimer {
  bool active = false;
  uint32_t iopAddress = 0;
  uint32_t size = 0;
  uint32_t half = 0;       // the half the guest treats as being played
  uint64_t periodUs = 0;   // one half (looping) or the whole buffer (one-shot)
  uint64_t nextDueUs = 0;  // IOP time at which the current half ends
};

struct GuestHandler {
  uint32_t address = 0;  // IOP function, 0 = none
  uint32_t argument = 0;
};

// The IOP side of sound, one per process. EE thread only; no locks.
struct SoundState {
  Spu2 spu2;
  GuestHandler transferHandler[2];
  GuestHandler spu2Handler;
  uint32_t transferCallback[2] = {};
  uint32_t irqCallback = 0;
  BlockTimer block[2];
  std::vector<uint32_t> pendingEnds;  // cores whose voice transfer end is unannounced
  uint64_t lastIopCycles = 0;
  std::function<void(unsigned)> hostTransferCallback[2];
  std::function<void(uint64_t)> tick;  // gets its due time in us
  uint64_t tickPeriodNs = 0;
  uint64_t nextTickNs = 0;
  bool native = false;
  bool yieldToIop = false;  // a guest handler ran for a half the model finished
  NativeAudioMixer* mixer = nullptr;
  bool sinkEnabled = false;
};

// Made on first use by whichever side touches it first.
SoundState& TheSoundState();

// A function that forwards frames unchanged to SubmitAudio.
std::function<void(const short*, unsigned)> AudioSink();

void SetNativeAudioMixer(NativeAudioMixer* mixer);
void SetTransferCallback(unsigned core, std::function<void(unsigned)> callback);
// Installs the periodic tick (first due one period from now), or clears it.
void SetSoundTick(uint64_t periodNs, std::function<void(uint64_t)> tick);

// Due block-timer halves and the voice-transfer ends queued before this call.
void DeliverSoundEvents(Vm& vm, uint64_t nowUs);
// A transfer end or AutoDMA half of a core; true when a guest function was called.
bool SignalTransferDone(Vm& vm, unsigned core);
void RaiseSpu2Irq(Vm& vm, unsigned core);
// The model finished an AutoDMA half of a core.
void CompleteSoundDma(Vm& vm, unsigned core);

}  // namespace ps2host::iop
