#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sound/sound_state.h"

namespace ks2::sound::mixer {

// An ADPCM sample decoded once per start address: three lead-in zeros, then the PCM.
struct DecodedSample {
  std::vector<int16_t> pcm;
  std::vector<int16_t> loop_pcm;  // the last three samples of pcm, then the loop
  int32_t length = 0;
  int32_t loop_length = 0;
  uint32_t ram_lo = 0;  // sound-RAM bytes [ram_lo, ram_hi) the decode read
  uint32_t ram_hi = 0;
  bool loops = false;
};

struct MixerVoice {
  uint32_t pitch = 0;  // step per frame, 12 fractional bits
  uint32_t start_addr = 0;
  uint32_t adsr1 = 0;
  uint32_t adsr2 = 0;
  uint32_t vol_l = 0;
  uint32_t vol_r = 0;
  uint32_t vol_mode_l = 0;
  int32_t cur_l = 0;
  uint32_t count_l = 0;
  uint32_t vol_mode_r = 0;
  int32_t cur_r = 0;
  uint32_t count_r = 0;
  std::shared_ptr<DecodedSample> sample;  // keeps the PCM alive after the cache drops it
  const int16_t* data = nullptr;
  uint32_t length = 0;  // samples after the lead-in; 0: no end
  uint64_t pos = 0;     // 12 fractional bits
  bool in_loop = false;
  uint8_t phase = 0;  // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
  int32_t env = 0;
  uint32_t env_count = 0;
  uint64_t env_key = ~uint64_t{0};
  int32_t env_step = 0;
  uint32_t env_inc = 0;
  uint32_t env_shift = 0;
  bool env_exp = false;
  bool env_dec = false;
};

struct MixerCore {
  MixerVoice voices[24];
  uint32_t active = 0;
  uint32_t sweeping = 0;
  uint32_t endx = 0;
  uint32_t vmix_l = 0;
  uint32_t vmix_r = 0;
  uint32_t vmix_el = 0;
  uint32_t vmix_er = 0;
  uint32_t mmix = 0x0FF0;
  uint32_t avol_l = 0x7FFF;
  uint32_t avol_r = 0x7FFF;
  uint32_t bvol_l = 0x7FFF;
  uint32_t bvol_r = 0x7FFF;
  uint32_t mvol_l = 0x3FFF;
  uint32_t mvol_r = 0x3FFF;
  uint32_t mvol_mode_l = 0x3FFF;
  int32_t mvol_cur_l = 0x7FFE;
  uint32_t mvol_count_l = 0;
  uint32_t mvol_mode_r = 0x3FFF;
  int32_t mvol_cur_r = 0x7FFE;
  uint32_t mvol_count_r = 0;
  int32_t host_gain = 0x10000;  // 16.16 on the streamed input
  int32_t host_gain_target = 0x10000;
  uint32_t host_gain_ramp = 0;
  const int16_t* stream_data = nullptr;  // blocks of 256 left then 256 right samples
  uint32_t stream_iop_addr = 0;
  uint32_t stream_bytes = 0;
  uint32_t stream_size = 0;  // samples per channel
  uint32_t stream_pos = 0;
  std::function<void(unsigned)> stream_callback;

  // Reverb.
  bool fx_enable = false;
  int32_t fx_mode = 0;
  int32_t fx_echo = 0;
  int32_t fx_echo_only = 0;
  int32_t fx_depth_l = 0;
  int32_t fx_depth_r = 0;
  uint32_t evol_l = 0;
  uint32_t evol_r = 0;
  int16_t fx_regs[32] = {};
  std::vector<int16_t> work;
  uint32_t work_size = 0;
  uint32_t work_pos = 0;
  uint32_t same_dst_l = 0, same_dst_l_prev = 0, same_dst_r = 0, same_dst_r_prev = 0;
  uint32_t same_src_l = 0, same_src_r = 0;
  uint32_t diff_dst_l = 0, diff_dst_l_prev = 0, diff_dst_r = 0, diff_dst_r_prev = 0;
  uint32_t diff_src_l = 0, diff_src_r = 0;
  uint32_t comb_l[4] = {};
  uint32_t comb_r[4] = {};
  uint32_t apf_l[2] = {};
  uint32_t apf_l_tap[2] = {};
  uint32_t apf_r[2] = {};
  uint32_t apf_r_tap[2] = {};
  int32_t fx_out_l = 0;
  int32_t fx_out_r = 0;
  int32_t in_hist_l[64] = {};
  int32_t in_hist_r[64] = {};
  int32_t out_hist_l[64] = {};
  int32_t out_hist_r[64] = {};
  uint32_t hist_index = 0;
  uint32_t reverb_word_a = 0;  // kept after hist_index for the effect set-up's clear
  uint32_t reverb_word_b = 0;
};

// The SPU2 signal path over decoded samples, written straight by the native driver's routing
// layer. EE thread only; no locks.
class HostAudioMixer final : public ps2host::iop::NativeAudioMixer {
 public:
  HostAudioMixer();
  ~HostAudioMixer() override;
  void Advance(uint64_t untilUs) override;
  uint64_t Now() const override;
  void SetSink(std::function<void(const short*, unsigned)> sink) override;
  void SetCoreVolume(unsigned core, unsigned percent) override;

  MixerCore cores[2];
  std::vector<uint8_t> sound_ram;
  uint32_t ram_high = 0;
  std::unordered_map<uint32_t, std::shared_ptr<DecodedSample>> samples;
  uint64_t start_us = 0;
  uint64_t frames_done = 0;
  std::function<void(const short*, unsigned)> sink;
  std::vector<int16_t> out;

 private:
  // Mixes frames [0, count) of a block of core c; n0 is the global index of its first frame.
  // True when a stream callback ran.
  bool MixCore(unsigned c, unsigned count, uint64_t n0, int32_t* outL, int32_t* outR,
               const int32_t* core0L, const int32_t* core0R);
  bool reverbChecked_ = false;
  bool noReverb_ = false;
};

// The one mixer, made on first use and destroyed at exit.
HostAudioMixer& TheHostMixer();

// Drops every cached sample whose bytes overlap [start, end).
void PurgeDecodedSamples(uint32_t start, uint32_t end);

// One frame of a core's reverb: reads its wet buses, adds the return to its dry buses. n is the
// frame's global index.
void ReverbFrame(MixerCore& core, uint64_t n, int32_t wetL, int32_t wetR, int32_t& dryL,
                 int32_t& dryR);

}  // namespace ks2::sound::mixer
