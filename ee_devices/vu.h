#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "guest/context.h"
#include "guest/fmac_op.h"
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

struct VuProgram;

// The translation found for one pair slot, valid for one micro generation and flags mode.
struct VuTranslationCacheEntry {
  const VuTranslation* record = nullptr;
  const VuBlockFunction* mainTable = nullptr;         // by pair slot
  const VuBlockFunction* alternativeTable = nullptr;  // jump-arrival functions by pair slot
  uint64_t generation = 0;                            // 0 never matches
  uint8_t fastFlags = 0;
  uint8_t alternativeEntry = 0;  // the slot is an entry reached through a jump
};

// The record the unit last ran translated code of; its dense tables cover jump targets inside it
// without another lookup.
struct VuLastTranslation {
  const VuTranslation* record = nullptr;
  const VuBlockFunction* mainTable = nullptr;
  const VuBlockFunction* alternativeTable = nullptr;
  uint64_t generation = 0;
  uint8_t fastFlags = 0;
};

// The compiled program of one pair slot, valid for one micro generation and flags mode. Read and
// written only by VuJit::Run.
struct VuJitSlot {
  VuProgram* program = nullptr;
  uint64_t generation = 0;
  uint8_t fastFlags = 0;
};

// The interpreter's decode of one pair slot, revalidated by comparing both words.
struct VuDecodedPair {
  static constexpr int kMaxReads = 6;
  uint32_t lower = 0;
  uint32_t upper = 0;
  uint8_t valid = 0;
  uint8_t iBit = 0;
  uint8_t waitsForQ = 0;
  uint8_t waitsForP = 0;
  uint32_t readCount = 0;
  uint32_t readRegister[kMaxReads] = {};
  uint32_t readLanes[kMaxReads] = {};  // bit 3 = x ... bit 0 = w
  uint8_t upperIsFmac = 0;
  FmacOp upperOp;
};

// The state of one vector unit: registers, micro and data memory, pipeline timing and the flag
// ring. Translated microprograms, JIT code and the interpreter all work on these fields directly,
// so a run may move between them at any pair boundary.
//
// Threads: a unit has no lock. VU1 runs on the thread that runs the VIF1 stream, VU0 on the EE
// thread; the EE joins the VIF1 side before it touches VU1 memory.
class Vu final {
 public:
  static constexpr int kFlagRingSize = 8;
  static constexpr uint64_t kNoEvent = ~0ull;
  // Pairs a microprogram started by the VIF or the EE may run.
  static constexpr uint64_t kStartLimit = 16777216;

  // Data memory accesses of a run, reported while a VU study records one. quadword is already
  // masked; lanes is a destination mask (x = 8, y = 4, z = 2, w = 1).
  class Accesses {
   public:
    virtual ~Accesses() = default;
    virtual void Read(uint32_t quadword, uint32_t lanes) = 0;
    virtual void Write(uint32_t quadword, uint32_t lanes) = 0;
  };

  // Never reset; the VU statistics print them.
  struct Counters {
    uint64_t pairs = 0;  // by all means
    uint64_t xgkicks = 0;
    uint64_t translatedPairs = 0;
    uint64_t jitPairs = 0;
    uint64_t jitEntries = 0;
    uint64_t translationEntries = 0;
    uint64_t staleTranslationLookups = 0;
    uint64_t bytesCompared = 0;
  };

  // Index 0 builds VU0 (4 KB memories), any other value VU1 (16 KB).
  explicit Vu(int index);
  Vu(const Vu&) = delete;
  Vu& operator=(const Vu&) = delete;

  // Runs the program at byte address pc (masked to micro memory and down to the pair) until the
  // pair after its E bit or limit pairs; returns the pairs run. TPC then holds the next pair.
  // An unsupported instruction throws lifted::Abort (kind 5) through to the caller.
  uint64_t Start(uint32_t pc, uint64_t limit);
  // Start without the profile: a host-native replacement, else RunLoop.
  uint64_t Run(uint32_t pc, uint64_t limit);
  // Translations and JIT code where they cover the program, the interpreter elsewhere.
  uint64_t RunLoop(uint32_t pc, uint64_t limit);

  // Runs registered translations for as long as they cover the run; true when any record was
  // accepted (translated code may then have advanced the run).
  bool FindTranslation(VuRunBlock& run, uint64_t cycleLimit);

  // Retires the Q and P results and flag updates that have come due at the current cycle.
  void AdvancePipeline();

  // Appends the "--vu-record" line of the program reachable from pc, once per distinct line.
  void RecordProgram(uint32_t pc);

  // Developer studies over a "--vu-snapshot" run file, on a VU1 of their own; the result is the
  // process exit code. Bench picks the study from the environment.
  static int Bench(const std::string& runFile, int passes, bool fast);
  static int Speculate(const std::string& runFile, const std::string& value);
  static int Dependencies(const std::string& runFile);

  // Names the VU studies' register numbers: 0-127 VF by component, 128-143 VI, 144-147 ACC,
  // then Q, P, I, R, MAC, STATUS and CLIP.
  static std::string RegisterName(uint32_t reg);

  // Byte address of every slot that a run started at, with the number of starts.
  const std::map<uint32_t, uint64_t>& StartCounts();

  int index;
  uint8_t* micro;  // program memory; lower word at the pair address, upper word 4 bytes above
  uint64_t microBytes;
  uint8_t* data;  // data memory, addressed in quadwords
  uint64_t dataBytes;

  // VF, VI (by COP2 control register number: I = 21, Q = 22, R = 20) and ACC.
  lifted::Context registers;
  uint32_t mac = 0;       // as lower instructions see it: bits 0-3 zero w..x, 4-7 sign w..x
  uint32_t status = 0;    // bit 0 Z, 1 S, 6 sticky Z, 7 sticky S
  uint32_t clipping = 0;  // the last four CLIP results, newest in bits 0-5
  uint32_t p = 0;
  uint32_t top = 0;   // copied in by the VIF before each start
  uint32_t itop = 0;  // likewise
  uint32_t tpc = 0;   // where the last run stopped

  // PATH1 output of XGKICK; VU1's are installed with the devices, VU0's stay empty. The block
  // hook is preferred when both are set.
  std::function<void(uint64_t low, uint64_t high)> kickQuadword;
  std::function<void(const uint32_t* words, uint32_t count)> kickBlock;

  uint8_t translationsAllowed = 1;
  uint8_t jitAllowed = 1;  // JIT code runs only when translations are allowed too
  // Selects the fast-flags variants of translated and JIT code; the interpreter ignores it.
  uint8_t fastFlags = 0;
  Accesses* accesses = nullptr;  // set only while a VU study records a run

  uint32_t dataMask;  // quadword mask: 255 for VU0, 1023 for VU1
  Counters counters;
  std::vector<uint64_t> startCount;  // per pair slot
  // Bumped by every writer of micro memory; caches of the code are valid for one generation.
  uint64_t microGeneration = 1;
  int32_t nativeIndex = -1;  // host-native replacement found for nativeGeneration
  uint64_t nativeGeneration = 0;
  std::vector<VuJitSlot> jitSlots;  // per pair slot
  // Set by a routine of compiled code that caught an exception; the code leaves at that pair.
  uint8_t jitFault = 0;

  float scratch[4] = {};  // results whose destination is VF0, computed only for their flags

  uint64_t cycle = 0;  // never resets: one per pair, plus stalls, plus 64 after every run
  uint64_t readyTime[32][4] = {};  // per VF register and lane (x, y, z, w)
  uint32_t pendingQ = 0;
  uint32_t pendingP = 0;
  uint64_t qDueCycle = 0;
  uint64_t pDueCycle = 0;
  uint8_t qPending = 0;
  uint8_t pPending = 0;
  uint64_t nextPipelineEvent = kNoEvent;

  // Flags as computed by the most recently issued instructions, ahead of the visible ones.
  uint32_t latestMac = 0;
  uint32_t latestStatus = 0;
  uint32_t latestClipping = 0;

  VuFlagUpdate flagRing[kFlagRingSize];
  uint32_t flagHead = 0;
  uint32_t flagCount = 0;

  // The interpreter's decode cache, one entry per pair slot.
  std::vector<VuDecodedPair> decoded;

  // Translation caches, never flushed: entries of another micro generation are ignored.
  // Record -> the micro generation at which its code chunks last equalled micro memory.
  std::unordered_map<const VuTranslation*, uint64_t> verifiedRecords;
  std::vector<VuTranslationCacheEntry> translationCache;  // per pair slot
  VuLastTranslation lastTranslation;

 private:
  // Whether the record's code chunks are the code now in micro memory.
  bool MatchesMicroMemory(const VuTranslation& record);

  std::vector<uint8_t> ownMicro_;
  std::vector<uint8_t> ownData_;
  std::map<uint32_t, uint64_t> startedAt_;
};

// The two units, made on first use; making one maps its memories on the EE bus.
Vu& Vu0();
Vu& Vu1();

// Pairs the calling thread's last run interpreted.
uint64_t VuLastRunInterpretedPairs();

}  // namespace ps2host
