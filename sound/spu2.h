#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace ps2host::iop {

inline constexpr uint32_t kSoundMemoryBytes = 0x200000;
inline constexpr uint32_t kSoundAddressMask = 0x1FFFFF;
inline constexpr uint32_t kSpu2Rate = 48000;

// One of a core's 24 voices. `history` and `decoded` are read as one run of 31 samples.
struct Spu2Voice {
  uint32_t pitch = 0;  // 14 bits; 0x1000 plays one source sample per output frame
  uint32_t ssa = 0;
  uint32_t lsax = 0;
  uint32_t nax = 0;
  uint32_t adsr1 = 0;
  uint32_t adsr2 = 0;
  uint32_t volL = 0;
  uint32_t volR = 0;
  uint32_t sweepL = 0;
  int32_t curVolL = 0;
  uint32_t sweepCountL = 0;
  uint32_t sweepR = 0;
  int32_t curVolR = 0;
  uint32_t sweepCountR = 0;
  uint32_t pitchCounter = 0;  // 1/4096 sample: bits 12+ the index, bits 4-11 the fraction
  int32_t history[3] = {};
  int32_t decoded[28] = {};
  int32_t prev2 = 0;
  int32_t prev1 = 0;
  uint8_t phase = 0;  // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
  int32_t envx = 0;
  uint32_t envCount = 0;
  uint64_t envKey = ~uint64_t{0};  // (adsr2, adsr1, phase) of the cached step
  int32_t envStep = 0;
  uint32_t envInc = 0;
  uint32_t envShift = 0;
  uint8_t envDecrease = 0;
  uint8_t envExp = 0;
};

struct Spu2Core {
  Spu2Voice voices[24];
  uint32_t endx = 0;
  uint32_t irqa = 0;
  uint32_t attr = 0;  // bit 2: effect enable
  uint32_t esa = 0;
  uint32_t eea = 0;  // 0: the default end
  uint32_t tsa = 0;
  uint32_t switches[16] = {};  // codes 0x13-0x22; [5]-[8] route dry L, wet L, dry R, wet R
  uint32_t mvolL = 0x3FFF;
  uint32_t mvolR = 0x3FFF;
  uint32_t avolL = 0x7FFF;
  uint32_t avolR = 0x7FFF;
  uint32_t bvolL = 0x7FFF;
  uint32_t bvolR = 0x7FFF;
  uint32_t mmix = 0xFF0;
  const uint8_t* inputData = nullptr;  // AutoDMA buffer in IOP memory while the model reads it
  uint32_t inputSize = 0;
  uint32_t inputPos = 0;  // frames
  uint32_t inputHalves = 0;
  uint32_t inputStale = 0;
  uint64_t inputHash[2] = {};
  uint32_t peakVoices = 0;
  uint32_t peakInput = 0;
  uint32_t peakReverb = 0;
  uint32_t peakVoice[24] = {};
  uint32_t mvolSweepL = 0x3FFF;
  int32_t curMvolL = 0x7FFE;
  uint32_t mvolCountL = 0;
  uint32_t mvolSweepR = 0x3FFF;
  int32_t curMvolR = 0x7FFE;
  uint32_t mvolCountR = 0;
  bool irqEnable = false;

  // Reverb.
  uint16_t reverb[32] = {};
  uint32_t evolL = 0;
  uint32_t evolR = 0;
  uint32_t effectMode = 0;
  uint32_t effectDelay = 0;
  uint32_t effectFeedback = 0;
  uint32_t effectDepthL = 0;
  uint32_t effectDepthR = 0;
  uint32_t reverbPos = 0;  // bytes into the work area
  int32_t reverbOutL = 0;
  int32_t reverbOutR = 0;
  int32_t revInL[64] = {};
  int32_t revInR[64] = {};
  int32_t revOutL[64] = {};
  int32_t revOutR[64] = {};
  uint32_t revIndex = 0;
};

// A reverb preset: the 32 registers and the work area in units of 16 bytes.
struct Spu2ReverbPreset {
  uint16_t registers[32];
  uint32_t workSize;
};
extern const Spu2ReverbPreset kSpu2ReverbPresets[10];

// The sound processor: two cores of 24 ADPCM voices over 2 MB of sound memory, run forward in
// IOP time. EE thread only; the callbacks of Advance may reprogram it between frames.
class Spu2 {
 public:
  using CoreCallback = std::function<void(unsigned)>;

  Spu2();

  void SetParam(uint16_t entry, uint16_t value);
  void SetSwitch(uint16_t entry, uint32_t value);
  // 0, or -1 (nothing changed) when (mode & ~0x100) > 9.
  int SetEffectAttr(unsigned core, uint32_t mode, int32_t depthL, int32_t depthR, uint32_t delay,
                    uint32_t feedback);
  // Runs both cores up to untilUs: irq(core) reports an interrupt, dma(core) a finished half of
  // an AutoDMA buffer; either stops the frame loop after the frame it came in.
  void Advance(uint64_t untilUs, const CoreCallback& irq, const CoreCallback& dma);

  // start_us + samples_out x 1000000 / 48000.
  uint64_t TimeUs() const;

  // Decodes the block at address a into the voice, continuing its predictor.
  void DecodeBlock(Spu2Voice& voice, uint32_t address) const;
  // The work area's last byte: eea, or the default end of the core.
  uint32_t WorkAreaEnd(unsigned core) const;

  Spu2Core cores[2];
  std::vector<uint8_t> ram;
  uint64_t startUs = 0;
  uint64_t samplesOut = 0;
  uint64_t lastLogSecond = ~uint64_t{0};
  std::function<void(const short*, unsigned)> output;
  std::vector<int16_t> mixBuffer;
  std::vector<uint32_t> writtenRanges;  // (start, end) pairs written by voice transfers

 private:
  void KeyOn(unsigned core, uint32_t mask);
  void VoiceFrame(unsigned core, unsigned v, uint32_t r, int32_t sums[4]);
  void Envelope(Spu2Voice& voice);
  void CoreFrame(unsigned core, uint64_t frame, uint32_t r, int32_t sums[4], int32_t& outL,
                 int32_t& outR, int32_t core0L, int32_t core0R);
  void StreamInput(unsigned core, uint32_t ring);
  void ReverbStage(unsigned core, uint64_t frame, int32_t effL, int32_t effR, int32_t inL,
                   int32_t inR, int32_t& outL, int32_t& outR);
  void ReverbStep(unsigned core, int32_t lds, int32_t rds);
  void PrintLog();
  // Interrupt test of both cores against [a, b).
  void TestIrq(uint32_t a, uint32_t b);
  void Store(uint32_t address, int32_t value);
  int16_t Load(uint32_t address) const;

  const CoreCallback* irq_ = nullptr;
  const CoreCallback* dma_ = nullptr;
  bool stop_ = false;
};

// The sweep rule of volumes and main volumes: register r moves volume v with counter c.
void Spu2Sweep(uint32_t r, int32_t& v, uint32_t& c);

// The 39-tap half-band filter around the half-rate reverb, over a 64-entry history.
int32_t ReverbResample(const int32_t* history, uint32_t index);

// The file PS2HOST_SPU_INPUT_DUMP names, opened "wb"; null without the variable.
std::FILE* OpenSpuInputDump();

}  // namespace ps2host::iop
