// The synthesizer and the sequence players are not built yet: the ports keep their settings and
// queues, but no bank registers, no sequence plays and every query answers 0.
#include <cstdio>
#include <cstring>

#include "sound/sd_route.h"
#include "sound/zq_synth.h"

namespace ks2::sound::zq {
namespace {

// Keeps the ports' settings and accepts queued bytes up to capacity, but SynthStep throws them
// away unparsed. Bank and sequence registration fail with -1, and the first refusal or discard
// prints a single notice through SayOnce. The ports array is the only state kept between calls,
// apart from that notice's flag.
SynthPort ports[kSynthPorts];

void SayOnce() {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr,
               "[sound] stand-in: the synthesizer and sequence players are not built; banks and "
               "songs are refused and queued MIDI is dropped\n");
}

}  // namespace

SynthPort& Port(unsigned port) { return ports[port % kSynthPorts]; }

uint32_t PortQueueFree(unsigned port) { return kPortQueueBytes - Port(port).queued; }

void AppendPortQueue(unsigned port, const uint8_t* bytes, uint32_t count) {
  SynthPort& p = Port(port);
  // A batch that does not fit is dropped whole, so no partial message is queued.
  if (count > kPortQueueBytes - p.queued) return;
  std::memcpy(p.queue + p.queued, bytes, count);
  p.queued += count;
}

void EmptyPortQueue(unsigned port) { Port(port).queued = 0; }

int RegisterBank(unsigned, uint32_t, uint32_t, uint32_t) {
  SayOnce();
  return -1;
}

void SilencePort(unsigned) {}

void ResetSynth() {
  // Restores default settings and empties the queue in one assignment.
  for (SynthPort& p : ports) p = SynthPort{};
  ClearVoiceMix();
}

void ResetPortChannels(unsigned) {}

void SynthStep() {
  for (unsigned port = 0; port < kSynthPorts; ++port) {
    // Empty ports are passed over, so the notice appears only once something was really queued.
    if (ports[port].queued == 0) continue;
    SayOnce();
    ports[port].queued = 0;
  }
}

int RegisterSequence(unsigned, uint32_t) {
  SayOnce();
  return -1;
}

int SelectSong(unsigned, uint32_t) { return -1; }
int SeekSequence(unsigned, uint32_t) { return -1; }
int SetSequenceActive(unsigned, bool) { return 0; }
uint32_t SequenceFlags(unsigned) { return 0; }
void ResetSequencers() {}
void SequencerStep() {}

void FillDriverStatus(uint8_t* status) { std::memset(status, 0, 152); }

}  // namespace ks2::sound::zq
