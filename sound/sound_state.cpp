// The sound state on IOP time: the model or the native driver brought to the IOP's present, and
// the guest's sound handlers called for transfer ends, AutoDMA halves and interrupts.
#include "sound/sound_state.h"

#include <algorithm>
#include <utility>

#include "diagnostics/zone_profiler.h"
#include "iop/iop_clock.h"
#include "iop/vm.h"
#include "sound/audio_output.h"

namespace ps2host::iop {
namespace {

// Lag that still counts as caught up. One frame at 48000 Hz lasts about 20.8 us, so a clock moving
// in whole frames seldom lands exactly on the requested time.
constexpr uint64_t kCaughtUpUs = 21;
constexpr uint64_t kMostBehindUs = 50000;
constexpr uint64_t kTickDropNs = 100000000;
constexpr uint64_t kIopInstructionsPerMs = 36864;

// The half of a core's input buffer that the model is reading now.
uint32_t ModelHalf(const Spu2Core& core) {
  if (core.inputData == nullptr) return 0;
  // Frames are cut to a multiple of 256: 4096 bytes give 1024 frames, so position 512 begins half
  // 1. Under 1024 bytes the answer stays 0.
  const uint32_t frames = (core.inputSize / 4) & ~0xFFu;
  return frames != 0 && core.inputPos >= frames / 2 ? 1 : 0;
}

void CallHandlerOrCallback(Vm& vm, const SoundState& state, unsigned core) {
  // The handler wins when both are set.
  if (state.transferHandler[core].address != 0) {
    vm.CallFunction(state.transferHandler[core].address,
                    {core, state.transferHandler[core].argument});
  } else if (state.transferCallback[core] != 0) {
    vm.CallFunction(state.transferCallback[core], {0});
  }
}

void AdvanceModel(Vm& vm, uint64_t untilUs) {
  const ProfileScope zone(kZoneSpu2);
  TheSoundState().spu2.Advance(
      untilUs, [&vm](unsigned core) { RaiseSpu2Irq(vm, core); },
      [&vm](unsigned core) { CompleteSoundDma(vm, core); });
}

void RouteSink(SoundState& state) {
  // Only one producer feeds the sink, so installing a mixer takes the output away from the model.
  if (state.mixer != nullptr) {
    state.spu2.output = nullptr;
    state.mixer->SetSink(AudioSink());
  } else {
    state.spu2.output = AudioSink();
  }
}

}  // namespace

SoundState& TheSoundState() {
  static SoundState state;
  return state;
}

bool NativeSoundMode() { return TheSoundState().native; }

std::function<void(const short*, unsigned)> AudioSink() {
  return [](const short* frames, unsigned count) { SubmitAudio(frames, count); };
}

void EnableAudioSink() {
  SoundState& state = TheSoundState();
  state.sinkEnabled = true;
  RouteSink(state);
}

void SetNativeAudioMixer(NativeAudioMixer* mixer) {
  SoundState& state = TheSoundState();
  if (state.mixer != nullptr && state.mixer != mixer) state.mixer->SetSink(nullptr);
  state.mixer = mixer;
  if (state.sinkEnabled) RouteSink(state);
}

void SetTransferCallback(unsigned core, std::function<void(unsigned)> callback) {
  TheSoundState().hostTransferCallback[core & 1] = std::move(callback);
}

void SetSoundTick(uint64_t periodNs, std::function<void(uint64_t)> tick) {
  SoundState& state = TheSoundState();
  // A zero period must not be stored: nextTickNs would never move on and AdvanceNative would loop
  // without end.
  if (periodNs == 0 || !tick) {
    state.tick = nullptr;
    return;
  }
  state.tick = std::move(tick);
  state.tickPeriodNs = periodNs;
  state.nextTickNs = NowUs() * 1000 + periodNs;
}

bool SignalTransferDone(Vm& vm, unsigned core) {
  SoundState& state = TheSoundState();
  core &= 1;
  if (state.hostTransferCallback[core]) {
    // Called through a copy, so the callback may replace itself with SetTransferCallback while it
    // runs. The result is false because no guest function was called.
    const auto callback = state.hostTransferCallback[core];
    callback(core);
    return false;
  }
  if (state.transferHandler[core].address == 0 && state.transferCallback[core] == 0) return false;
  CallHandlerOrCallback(vm, state, core);
  return true;
}

void RaiseSpu2Irq(Vm& vm, unsigned core) {
  const SoundState& state = TheSoundState();
  if (state.spu2Handler.address != 0) {
    vm.CallFunction(state.spu2Handler.address, {1u << core, state.spu2Handler.argument});
  } else if (state.irqCallback != 0) {
    vm.CallFunction(state.irqCallback, {0});
  }
}

void CompleteSoundDma(Vm& vm, unsigned core) {
  SoundState& state = TheSoundState();
  core &= 1;
  state.block[core].half = ModelHalf(state.spu2.cores[core]);
  // Only a guest call asks for the yield; it makes AdvanceNative return before the model reads
  // further.
  if (SignalTransferDone(vm, core)) state.yieldToIop = true;
}

void DeliverSoundEvents(Vm& vm, uint64_t nowUs) {
  SoundState& state = TheSoundState();
  // The queue is emptied first, so ends queued by a handler below wait for the next call.
  const std::vector<uint32_t> ends = std::exchange(state.pendingEnds, {});
  bool due[2] = {false, false};
  for (unsigned c = 0; c < 2; ++c) {
    // The model reads this buffer itself and reports its halves through CompleteSoundDma; the
    // timer would signal them twice.
    if (state.spu2.cores[c].inputData != nullptr) continue;
    BlockTimer& timer = state.block[c];
    if (!timer.active || timer.periodUs == 0 || timer.nextDueUs > nowUs) continue;
    timer.half ^= 1;
    const uint64_t next = timer.nextDueUs + timer.periodUs;
    // Keeps the rhythm when less than a period late, otherwise restarts from now and drops the
    // missed halves. Due at 1000 with period 500: at 1200 the next is 1500, at 1800 it is 2300.
    timer.nextDueUs = next >= nowUs ? next : nowUs + timer.periodUs;
    due[c] = true;
  }
  for (const uint32_t core : ends) CallHandlerOrCallback(vm, state, core & 1);
  for (unsigned c = 0; c < 2; ++c) {
    if (due[c]) SignalTransferDone(vm, c);
  }
}

bool SoundInterrupts(Vm& vm, bool catchUp) {
  SoundState& state = TheSoundState();
  const uint64_t now = NowUs();
  if (state.native) {
    AdvanceNative(now);
    const uint64_t t = state.mixer != nullptr ? state.mixer->Now() : state.spu2.TimeUs();
    return t + kCaughtUpUs < now;
  }
  DeliverSoundEvents(vm, now);
  const uint64_t cycles = vm.executedInstructions;
  const uint64_t ran = cycles - state.lastIopCycles;
  state.lastIopCycles = cycles;
  uint64_t target = now;
  const Spu2& model = state.spu2;
  const bool streaming = model.cores[0].inputData != nullptr || model.cores[1].inputData != nullptr;
  const uint64_t modelUs = model.TimeUs();
  // While streaming, the model may move only as far as the IOP has executed, which gives the guest
  // time to refill the buffer: 18432 instructions allow 500 us. A model time of 0 means it has not
  // started, so it goes straight to now.
  if (streaming && modelUs != 0 && !catchUp) {
    target = std::min(now, modelUs + ran * 1000 / kIopInstructionsPerMs);
  }
  // Limits that lag to 50 ms: with now at 1000000 and target at 900000, the model runs to 950000.
  const uint64_t until = target + kMostBehindUs < now ? now - kMostBehindUs : target;
  AdvanceModel(vm, until);
  state.yieldToIop = false;
  return state.spu2.TimeUs() + kCaughtUpUs < now;
}

void AdvanceNative(uint64_t nowUs) {
  static bool inside = false;
  // Ticks and handlers run from inside the loop below, and a nested call from one of them returns
  // at once.
  if (inside) return;
  inside = true;
  struct Leave {
    ~Leave() { inside = false; }
  } const leave;
  SoundState& state = TheSoundState();
  Vm& vm = TheVm();
  const uint64_t targetNs = nowUs * 1000;
  for (;;) {
    bool tickDue = false;
    uint64_t stepNs = 0;
    if (state.tick) {
      // More than 100 ms late, the missed ticks collapse into one at the present. Otherwise each
      // overdue tick runs in order, with sound first brought up to its due time.
      if (state.nextTickNs + kTickDropNs < targetNs) {
        state.nextTickNs = targetNs;
        stepNs = targetNs;
        tickDue = true;
      } else if (state.nextTickNs <= targetNs) {
        stepNs = state.nextTickNs;
        tickDue = true;
      }
    }
    const uint64_t stepUs = tickDue ? stepNs / 1000 : nowUs;
    DeliverSoundEvents(vm, stepUs);
    if (state.mixer != nullptr) {
      uint64_t previous = ~uint64_t{0};
      // Advance may stop short, so it is repeated until the mixer arrives or its clock stops
      // moving.
      while (state.mixer->Now() + kCaughtUpUs < stepUs && state.mixer->Now() != previous) {
        previous = state.mixer->Now();
        const ProfileScope zone(kZoneSpu2);
        state.mixer->Advance(stepUs);
      }
    } else {
      uint64_t previous = ~uint64_t{0};
      for (;;) {
        // Leaves before the tick has run and before nextTickNs has moved on, so a due tick is
        // still due on the next call.
        if (state.yieldToIop) {
          state.yieldToIop = false;
          return;
        }
        const uint64_t s = state.spu2.TimeUs();
        if (s == previous || s + kCaughtUpUs >= stepUs) break;
        AdvanceModel(vm, stepUs);
        previous = s;
      }
    }
    if (!tickDue) return;
    // The due time moves on before the call and the function is copied, so a tick may call
    // SetSoundTick without its new schedule being overwritten.
    state.nextTickNs += state.tickPeriodNs;
    const auto tick = state.tick;
    if (tick) tick(stepUs);
  }
}

}  // namespace ps2host::iop
