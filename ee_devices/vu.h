#pragma once

#include <cstdint>
#include <vector>

#include "guest/context.h"
#include "guest/vu_translation.h"

namespace ps2host {

// A delayed MAC/status or clipping update of the VU pipeline.
struct VuFlagUpdate {
  uint64_t dueCycle = 0;
  uint32_t mac = 0;
  uint32_t status = 0;
  uint32_t clipping = 0;
  uint8_t setsMacStatus = 0;
  uint8_t setsClipping = 0;
};

// The state of one vector unit: registers, micro and data memory, pipeline timing and the flag
// ring, as translated microprograms and the other executors see it.
class Vu final {
 public:
  static constexpr int kFlagRingSize = 8;
  static constexpr uint64_t kNoEvent = ~0ull;

  explicit Vu(int index);
  Vu(const Vu&) = delete;
  Vu& operator=(const Vu&) = delete;

  // Runs the microprogram at startAddress until its end bit (and delay slot) or cycleLimit pairs.
  void Start(uint32_t startAddress, uint64_t cycleLimit);

  // Runs registered translations for as long as they cover the run; non-zero when any ran.
  uint64_t FindTranslation(VuRunBlock& run, uint64_t cycleLimit);

  // Retires the Q and P results and flag updates that have come due at the current cycle.
  void AdvancePipeline();

  int index;
  uint8_t* micro;  // program memory; lower word at the pair address, upper word 4 bytes above
  uint64_t microBytes;
  uint8_t* data;  // data memory, addressed in quadwords
  uint64_t dataBytes;

  // VF, VI (by COP2 control register number: I = 21, Q = 22, R = 20) and ACC.
  lifted::Context registers;
  uint32_t mac = 0;
  uint32_t status = 0;
  uint32_t clipping = 0;
  uint32_t p = 0;
  uint32_t tpc = 0;  // where the last run stopped

  uint8_t translationsAllowed = 1;
  // Selects the alternative (fast-flags) entry tables of translations.
  uint8_t fastFlags = 0;

  uint32_t dataMask;  // quadword mask: 255 for VU0, 1023 for VU1
  // Bumped by every writer of micro memory; caches of the code are valid for one generation.
  uint64_t microGeneration = 1;

  uint64_t cycle = 0;
  uint32_t pendingQ = 0;
  uint32_t pendingP = 0;
  uint64_t qDueCycle = 0;
  uint64_t pDueCycle = 0;
  uint8_t qPending = 0;
  uint8_t pPending = 0;
  uint64_t nextPipelineEvent = kNoEvent;

  VuFlagUpdate flagRing[kFlagRingSize];
  uint32_t flagHead = 0;
  uint32_t flagCount = 0;

 private:
  struct SlotCache {
    const VuTranslation* record = nullptr;
    uint64_t entry = 0;
    uint64_t generation = 0;  // 0 never matches
  };
  struct Verified {
    const VuTranslation* record;
    uint64_t generation;
  };

  bool Matches(const VuTranslation& record);
  const SlotCache* Lookup(uint32_t pc);

  std::vector<uint8_t> ownMicro_;
  std::vector<uint8_t> ownData_;
  std::vector<SlotCache> slotCache_;
  std::vector<Verified> verified_;
};

// The two units, made on first use; making one maps its memories on the EE bus.
Vu& Vu0();
Vu& Vu1();

}  // namespace ps2host
