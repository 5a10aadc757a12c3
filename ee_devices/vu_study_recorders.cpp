/*
 * Records which data memory VU runs read and write, and checks whether a run's inputs could have
 * been predicted from an earlier run's state. The trackers receive a run's accesses, and the
 * speculation tracker copies its result into the run's effects record. VuSpecCheckSegment walks a
 * segment of such records and asks the two predictors for each input the segment did not produce
 * itself. The predictors share the predecessor table in VuSpecTables, which they fill for the
 * window before the segment.
 */
#include "ee_devices/vu_study_recorders.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/process.h"

namespace ps2host {

namespace {

constexpr uint64_t kPredecessorReach = 4096;
constexpr int kUnread = -1;

std::atomic<int> useWritesKnob{kUnread};
std::atomic<int> useSignatureKnob{kUnread};

// On unless the variable begins with "0".
int ReadOnUnlessZero(const char* name) {
  std::string value;
  return platform::GetEnvironment(name, &value) && !value.empty() && value[0] == '0' ? 0 : 1;
}

// Reads the environment once and keeps the answer. Threads that race here may each read it, but
// they store the same value, so relaxed order is enough.
bool Knob(std::atomic<int>& knob, const char* name) {
  int value = knob.load(std::memory_order_relaxed);
  if (value == kUnread) {
    value = ReadOnUnlessZero(name);
    knob.store(value, std::memory_order_relaxed);
  }
  return value != 0;
}

// Lane numbers in the order x, y, z, w with their mask bits.
constexpr uint32_t LaneBit(uint32_t lane) { return 8u >> lane; }

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Vector registers take four numbers each and the name drops the lane: 6 gives vf1, 130 gives vi2,
// 145 gives ACC and 148 gives Q.
std::string Vu::RegisterName(uint32_t reg) {
  char name[16];
  if (reg < 128) {
    std::snprintf(name, sizeof name, "vf%u", reg / 4);
    return name;
  }
  if (reg < 144) {
    std::snprintf(name, sizeof name, "vi%u", reg - 128);
    return name;
  }
  if (reg < 148) return "ACC";
  static const char* const kOthers[] = {"Q", "P", "I", "R", "MAC", "STATUS", "CLIP"};
  return reg - 148 < 7 ? kOthers[reg - 148] : "?";
}

// A lane the run has already written is its own result, not an input. Lanes 0xA of quadword 3 add
// components 12 and 14.
void VuDependencyTracker::Read(uint32_t quadword, uint32_t lanes) {
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const uint32_t bit = LaneBit(lane);
    if ((lanes & bit) == 0 || (written[quadword] & bit) != 0 || (readFirst[quadword] & bit) != 0) {
      continue;
    }
    readFirst[quadword] |= bit;
    reads.push_back(quadword * 4 + lane);
  }
}

void VuDependencyTracker::Write(uint32_t quadword, uint32_t lanes) {
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const uint32_t bit = LaneBit(lane);
    if ((lanes & bit) == 0 || (written[quadword] & bit) != 0) continue;
    written[quadword] |= bit;
    writes.push_back(quadword * 4 + lane);
  }
}

void VuSpeculationTracker::Read(uint32_t quadword, uint32_t lanes) {
  // Only lanes not yet written count as input. With written at 0x18 (listed, x written), a read of
  // 0xC leaves 0x4, the y lane; masking with 0xF keeps the listed mark out.
  const uint8_t fresh = static_cast<uint8_t>(lanes & 0xF & ~written[quadword]);
  if (fresh == 0) return;
  if (readFirst[quadword] == 0) reads.push_back(static_cast<uint16_t>(quadword));
  readFirst[quadword] |= fresh;
}

void VuSpeculationTracker::Write(uint32_t quadword, uint32_t lanes) {
  if ((written[quadword] & kListed) == 0) {
    written[quadword] |= kListed;
    writes.push_back(static_cast<uint16_t>(quadword));
  }
  written[quadword] |= static_cast<uint8_t>(lanes & 0xF);
}

void VuSpeculationTracker::CopyInto(VuRunEffects* effects) const {
  effects->inputQuadwords = reads;
  effects->inputLanes.clear();
  for (const uint16_t q : reads) effects->inputLanes.push_back(readFirst[q]);
  effects->outputQuadwords = writes;
  effects->outputLanes.clear();
  // The listed mark is stripped, since the effects record holds plain lane masks parallel to the
  // quadwords.
  for (const uint16_t q : writes) effects->outputLanes.push_back(written[q] & 0xF);
}

void VuSpecPredecessors::Fill(uint64_t start, uint64_t end) {
  // The window is recognised by its bounds alone, so the runs it covers and those before it must
  // be final when it is first filled.
  if (start == windowStart && end == windowEnd) return;
  windowStart = start;
  windowEnd = end;
  runs.assign(end > start ? end - start : 0, -1);
  const bool useSignature = Knob(useSignatureKnob, "PS2HOST_VU_SPEC_SIGNATURE");
  if (!Knob(useWritesKnob, "PS2HOST_VU_SPEC_WRITES")) return;
  const auto signature = [&](uint64_t run) { return useSignature ? tables.signatures[run] : 0; };
  std::map<std::pair<uint64_t, uint64_t>, int64_t> latest;
  const uint64_t lowest = start > kPredecessorReach ? start - kPredecessorReach : 0;
  // Walks backwards, and try_emplace keeps the first entry for a key, so the latest run wins. For
  // start 5000 it visits runs 4999 down to 904.
  for (uint64_t run = start; run > lowest; --run) {
    latest.try_emplace({tables.RunKey(run - 1), signature(run - 1)}, static_cast<int64_t>(run - 1));
  }
  for (uint64_t run = start; run < end; ++run) {
    const auto found = latest.find({tables.RunKey(run), signature(run)});
    if (found != latest.end()) runs[run - start] = found->second;
  }
}

// Walks back from first to the newest known source of the value. For start 10 and first 12 it
// tries the VIF writes before run 12, the predecessor of run 11, the VIF writes before run 11, the
// predecessor of run 10, and last the data run 10 began with.
uint32_t VuSpecPredictComponent(VuSpecTables& tables, uint64_t start, uint64_t first,
                                uint32_t component) {
  if (start >= first) return tables.runs[start].data[component];
  tables.predecessors.Fill(start, first);
  for (uint64_t t = first; t > start; --t) {
    if (VuVifWrote(tables.effects[t], component)) return tables.runs[t].data[component];
    const int64_t p = tables.predecessors.Of(t - 1);
    if (p < 0) continue;
    const auto& written = tables.effects[static_cast<uint64_t>(p)].lastWritten;
    const auto found = written.find(component);
    if (found != written.end()) return found->second;
  }
  return tables.runs[start].data[component];
}

uint32_t VuSpecPredictRegister(VuSpecTables& tables, uint64_t start, uint64_t first, uint32_t reg) {
  if (start >= first) return tables.effects[start].registersAtStart[reg];
  tables.predecessors.Fill(start, first);
  for (uint64_t t = first; t > start; --t) {
    // A change between runs is newer than anything the run before left behind, so it is tested
    // ahead of the predecessor.
    if (Contains(tables.effects[t].changedRegisters, reg)) {
      return tables.effects[t].registersAtStart[reg];
    }
    const int64_t p = tables.predecessors.Of(t - 1);
    if (p < 0) continue;
    const VuRunEffects& earlier = tables.effects[static_cast<uint64_t>(p)];
    if (Contains(earlier.writtenRegisters, reg)) return earlier.registersAtEnd[reg];
  }
  return tables.effects[start].registersAtStart[reg];
}

bool VuSpecCheckSegment(VuSpecTables& tables, uint64_t start, uint64_t first, uint64_t end,
                        bool tally) {
  std::vector<bool> knownComponents(kVuStudyComponents);
  std::vector<bool> knownRegisters(kVuStudyRegisters);
  const VuStudyRun& firstRun = tables.runs[first < tables.runs.size() ? first : 0];
  for (uint64_t r = first; r < end; ++r) {
    const VuRunEffects& effects = tables.effects[r];
    // The first run's outside writes are not marked known: the predictors already take them into
    // account when they start at first.
    if (r > first) {
      for (uint32_t c = 0; c < kVuStudyComponents; ++c) {
        if (VuVifWrote(effects, c)) knownComponents[c] = true;
      }
      for (const uint32_t g : effects.changedRegisters) knownRegisters[g] = true;
    }
    for (size_t i = 0; i < effects.inputQuadwords.size(); ++i) {
      for (uint32_t lane = 0; lane < 4; ++lane) {
        if ((effects.inputLanes[i] & LaneBit(lane)) == 0) continue;
        const uint32_t component = effects.inputQuadwords[i] * 4u + lane;
        if (knownComponents[component]) continue;
        // Nothing in the segment has written this component yet, so its value at the first run is
        // still what run r read.
        if (VuSpecPredictComponent(tables, start, first, component) != firstRun.data[component]) {
          if (tally) {
            ++tables.reasons["memory"];
            ++tables.wrongInputs[{tables.RunKey(r), component}];
          }
          return false;
        }
      }
    }
    const auto liveIns = tables.inputRegisters.find(tables.RunKey(r));
    // A program without a recorded input list cannot be checked, so the segment counts as wrong.
    if (liveIns == tables.inputRegisters.end()) {
      if (tally) ++tables.reasons["no live-ins"];
      return false;
    }
    for (const uint32_t g : liveIns->second) {
      if (knownRegisters[g]) continue;
      if (VuSpecPredictRegister(tables, start, first, g) !=
          tables.effects[first].registersAtStart[g]) {
        if (tally) ++tables.reasons[Vu::RegisterName(g)];
        return false;
      }
    }
    // Outputs become known only after the run's own inputs are checked; they vouch for later runs,
    // not for this one.
    for (size_t i = 0; i < effects.outputQuadwords.size(); ++i) {
      for (uint32_t lane = 0; lane < 4; ++lane) {
        if ((effects.outputLanes[i] & LaneBit(lane)) != 0) {
          knownComponents[effects.outputQuadwords[i] * 4u + lane] = true;
        }
      }
    }
    for (const uint32_t g : effects.writtenRegisters) knownRegisters[g] = true;
  }
  return true;
}

namespace vu_study_detail {

void ForgetKnobs() {
  useWritesKnob.store(kUnread);
  useSignatureKnob.store(kUnread);
}

}  // namespace vu_study_detail

}  // namespace ps2host
