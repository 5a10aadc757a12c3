// The native sound driver's guest data: a sound bank header and a sequence file placed in IOP RAM
// (the input's first part, near the end of the 2 MB so that reads run off it), MIDI bytes queued to
// the synthesizer (the rest), then driver ticks. Nothing may read or write outside IOP RAM, and
// the 48 voices must stay in exactly one core list each.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iop/vm.h"
#include "sound/sd_route.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"

namespace {

namespace zq = ks2::sound::zq;

constexpr uint32_t kAt = 0x1FF000;
constexpr uint32_t kRamBytes = 0x200000;

void CheckVoices() {
  size_t listed = 0;
  for (unsigned core = 0; core < 2; ++core) {
    listed +=
        zq::FreeList(core).size() + zq::ActiveList(core).size() + zq::WaitingList(core).size();
  }
  if (listed != zq::kSynthVoices) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    zq::SelectMixer(false);
    return true;
  }();
  (void)ready;
  uint8_t* ram = ps2host::iop::TheVm().ram;
  // Byte 0: the image's length in 16-byte units; byte 1: the song and the seek target.
  if (ram == nullptr || size < 3) return 0;
  const size_t split = std::min<size_t>(data[0] * 16u, size - 2);
  const size_t image = std::min<size_t>(split, kRamBytes - kAt);
  std::memset(ram + kAt, 0, kRamBytes - kAt);
  std::memcpy(ram + kAt, data + 2, image);
  zq::ResetSynth();
  zq::ResetSequencers();
  zq::Globals().OutputMode = 1;
  zq::RegisterBank(0, 0x1000, kAt, 0);
  zq::RegisterBank(1, 0x1000, kAt, 0);
  if (zq::RegisterSequence(0, kAt) == 0 && zq::SelectSong(0, data[1] & 3) == 0) {
    zq::SeekSequence(0, data[1] >> 2);
    zq::SetSequenceActive(0, true);
  }
  const uint8_t* midi = data + 2 + split;
  size_t left = size - 2 - split;
  for (unsigned tick = 0; tick < 8; ++tick) {
    for (unsigned port = 0; port < 2 && left > 0; ++port) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(left, 96));
      zq::AppendPortQueue(port, midi, count);
      midi += count;
      left -= count;
    }
    zq::SequencerStep();
    zq::SynthStep();
    CheckVoices();
  }
  return 0;
}
