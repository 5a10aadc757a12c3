#pragma once

#include "guest/guest_clock.h"
#include "sound/host_mixer.h"
#include "sound/sd_route.h"
#include "sound/sound_state.h"
#include "sound/zq_driver.h"
#include "sound/zq_streams.h"

namespace ks2::sound::testing {

// The mixer singleton, the driver's globals, the streams and the sound state as at start, on
// virtual guest time (so that IOP time does not follow the wall clock).
inline void ResetNativeSound() {
  ps2host::SetGuestClockVirtual(true);
  mixer::HostAudioMixer& m = mixer::TheHostMixer();
  m.cores[0] = mixer::MixerCore{};
  m.cores[1] = mixer::MixerCore{};
  m.cores[1].mmix = 0x0FFC;
  m.sound_ram.clear();
  m.ram_high = 0;
  m.samples.clear();
  m.start_us = 0;
  m.frames_done = 0;
  m.sink = nullptr;
  m.out.clear();
  zq::Globals() = zq::DriverGlobals{};
  zq::Stream(0) = zq::DiscStream{};
  zq::Stream(1) = zq::DiscStream{};
  zq::ResetStreams();
  zq::ClearVoiceMix();
  ps2host::iop::TheSoundState() = ps2host::iop::SoundState{};
  zq::SelectMixer(false);
}

}  // namespace ks2::sound::testing
