#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_study_records.h"

namespace ps2host {

// Data-memory components are quadword × 4 + lane (x = 0 ... w = 3); lane masks use the VU's
// destination bits (x = 8 ... w = 1).

// The dependency study's recorder: the components a run reads before writing them, and those it
// writes, each in the order first seen.
struct VuDependencyTracker final : Vu::Accesses {
  uint8_t written[1024] = {};
  uint8_t readFirst[1024] = {};
  std::vector<uint32_t> reads;
  std::vector<uint32_t> writes;

  void Read(uint32_t quadword, uint32_t lanes) override;
  void Write(uint32_t quadword, uint32_t lanes) override;
};

// The speculation study's recorder, by quadword: `written` holds the lanes written (bits 0-3)
// and 0x10 once the quadword is listed in `writes`; `readFirst` the lanes read before written.
struct VuSpeculationTracker final : Vu::Accesses {
  static constexpr uint8_t kListed = 0x10;
  uint8_t written[1024] = {};
  uint8_t readFirst[1024] = {};
  std::vector<uint16_t> reads;
  std::vector<uint16_t> writes;

  void Read(uint32_t quadword, uint32_t lanes) override;
  void Write(uint32_t quadword, uint32_t lanes) override;
  // The run's input and output quadwords with their lanes, as the run's effects record keeps them.
  void CopyInto(VuRunEffects* effects) const;
};

struct VuSpecTables;

// Each run of a window's latest earlier run of the same program at the same pc (with the same VIF
// input pattern) that finished before the window began, or -1.
struct VuSpecPredecessors {
  explicit VuSpecPredecessors(const VuSpecTables& studyTables) : tables(studyTables) {}
  // Makes the table describe runs [start, end); a window already held is kept.
  void Fill(uint64_t start, uint64_t end);
  // The predecessor of run, which must be inside the window.
  int64_t Of(uint64_t run) const { return runs[run - windowStart]; }

  const VuSpecTables& tables;
  uint64_t windowStart = std::numeric_limits<uint64_t>::max();
  uint64_t windowEnd = 0;
  std::vector<int64_t> runs;
};

// What the speculation study keeps of its recorded runs, as the segment check reads it.
struct VuSpecTables {
  VuSpecTables() = default;
  VuSpecTables(const VuSpecTables&) = delete;
  VuSpecTables& operator=(const VuSpecTables&) = delete;

  uint64_t RunKey(uint64_t run) const {
    return static_cast<uint64_t>(runs[run].programKey) << 32 | runs[run].startPc;
  }

  std::vector<VuStudyRun> runs;
  std::vector<VuRunEffects> effects;  // parallel to runs
  std::vector<uint64_t> signatures;   // VuRunSignature of each run's effects
  std::unordered_map<uint64_t, std::vector<uint32_t>> inputRegisters;  // by run key
  // Tallies of the check: by the first thing that differed, and wrong memory inputs.
  std::map<std::string, uint64_t> reasons;
  std::map<std::pair<uint64_t, uint32_t>, uint64_t> wrongInputs;  // (run key, component)
  VuSpecPredecessors predecessors{*this};
};

// The value of a data-memory component, and of a study register, predicted for the segment that
// begins at run first from the state of run start.
uint32_t VuSpecPredictComponent(VuSpecTables& tables, uint64_t start, uint64_t first,
                                uint32_t component);
uint32_t VuSpecPredictRegister(VuSpecTables& tables, uint64_t start, uint64_t first, uint32_t reg);

// Whether a worker begun at run start with the state predicted from it would have given every run
// of [first, end) exactly the inputs that run read; with tally, a wrong segment is counted.
bool VuSpecCheckSegment(VuSpecTables& tables, uint64_t start, uint64_t first, uint64_t end,
                        bool tally);

namespace vu_study_detail {
// Reads PS2HOST_VU_SPEC_WRITES and PS2HOST_VU_SPEC_SIGNATURE again (tests).
void ForgetKnobs();
}  // namespace vu_study_detail

}  // namespace ps2host
