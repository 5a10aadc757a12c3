#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "guest/vu_translation.h"

namespace ps2host {

// The records the VU studies keep per recorded VU1 run. Only what the recorders and the
// speculation checks of the VU read is here; the studies themselves add the rest.

inline constexpr uint32_t kVuStudyRegisters = 155;  // numbered as Vu::RegisterName names them
inline constexpr uint32_t kVuStudyComponents = 4096;

// One recorded VU1 run.
struct VuStudyRun {
  uint32_t programKey = 0;
  uint32_t startPc = 0;
  std::vector<uint32_t> data = std::vector<uint32_t>(kVuStudyComponents);  // at the run's start
};

// What one recorded run read, wrote and found.
struct VuRunEffects {
  std::vector<uint16_t> inputQuadwords;
  std::vector<uint8_t> inputLanes;  // x = 8 ... w = 1, parallel to inputQuadwords
  std::vector<uint16_t> outputQuadwords;
  std::vector<uint8_t> outputLanes;
  std::array<uint64_t, kVuStudyComponents / 64> vifWritten{};  // since the previous run
  std::vector<uint32_t> changedRegisters;  // between the previous run's end and this start
  std::vector<uint32_t> writtenRegisters;
  std::unordered_map<uint32_t, uint32_t> lastWritten;  // output component -> last value
  std::array<uint32_t, kVuStudyRegisters> registersAtStart{};
  std::array<uint32_t, kVuStudyRegisters> registersAtEnd{};
  uint64_t pairs = 1;  // the replay's, at least 1
  uint64_t kickSignature = 0;
  uint32_t vifWords = 0;  // bits set in vifWritten
};

// One translated block's time in a study.
struct VuBlockTiming {
  uint64_t nanoseconds = 0;
  uint64_t calls = 0;
  uint64_t pairs = 0;
  uint32_t keyPc = 0;
  uint32_t entryPc = 0;
};

// Translated blocks by their entry function.
using VuBlockTimes = std::unordered_map<VuBlockFunction, VuBlockTiming>;
// Set only while a study times translated blocks; null otherwise.
extern VuBlockTimes* VuByBlockTable;

// Whether the VIF or the EE wrote a data-memory component between the run before and this one.
inline bool VuVifWrote(const VuRunEffects& effects, uint32_t component) {
  return (effects.vifWritten[component / 64] >> (component % 64) & 1) != 0;
}

// The run's signature: its VIF-written mask folded word by word.
inline uint64_t VuRunSignature(const VuRunEffects& effects) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (const uint64_t word : effects.vifWritten) h = (h ^ word) * 0x100000001b3ull;
  return h;
}

}  // namespace ps2host
