#pragma once

// Runs one program twice from the same state, once interpreted and once through the compiler
// with the interpreter finishing what compiled code leaves, and describes both ends so that a
// test (or the fuzz harness) compares two strings. Header-only: the fuzz harness shares it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"
#include "guest/exceptions.h"
#include "guest/vu0_macro_float_mode.h"
#include "vu_jit/vu_jit.h"

namespace vujit_test {

using ps2host::Vu;
using ps2host::VuRunBlock;

// The run loop's stepping without translations, from the block as it stands.
inline void Interpret(Vu& vu, VuRunBlock& run, uint64_t limit) {
  const uint32_t wrap = static_cast<uint32_t>(vu.microBytes - 1);
  while (!run.stopped && run.cycles < limit) {
    const uint32_t at = run.nextPc & wrap & ~7u;
    const int32_t pendingTarget = run.branchTarget;
    const bool pendingEnd = run.endPending != 0;
    ps2host::VuPairOutcome outcome;
    ps2host::InterpretPair(vu, at, &outcome);
    ++run.cycles;
    if (pendingEnd) {
      run.nextPc = (at + 8) & wrap;
      run.endPending = 0;
      run.branchTarget = -1;
      run.stopped = 1;
      break;
    }
    run.branchTarget = outcome.branchTarget;
    run.endPending = outcome.endBit ? 1 : 0;
    run.nextPc = pendingTarget == -1 ? (at + 8) & wrap : static_cast<uint32_t>(pendingTarget);
  }
}

// Operand patterns that matter to VU arithmetic: signed zeros, denormals, infinities and NaNs
// (which the unit reads as the largest finite value), the largest finite value, the smallest
// normal one, integers for ITOF and ordinary values.
inline constexpr uint32_t kPatterns[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
    0xFFFFFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x80800000, 0x3F800000, 0xBFC00000,
    0x4F000000, 0xCF000000, 0x00000010, 0x00008000, 0xFFFFFFFB, 0x7FFFFFFF, 0x40490FDB,
    0x3EAAAAAB, 0xC2F60000, 0x5F000000, 0x1F000000, 0x00000001,
};

inline uint32_t RandomWord(std::mt19937& random) {
  switch (random() % 4) {
    case 0:
      return kPatterns[random() % (sizeof kPatterns / sizeof kPatterns[0])];
    case 1: {  // an ordinary float in a small range
      const float value = static_cast<float>(static_cast<int>(random() % 20001) - 10000) / 64;
      uint32_t bits;
      std::memcpy(&bits, &value, 4);
      return bits;
    }
    default:
      return static_cast<uint32_t>(random());
  }
}

// A state as a run may find it: VI0-VI15 hold 16-bit values, the flags their widths.
inline void RandomState(Vu& vu, std::mt19937& random) {
  for (int reg = 1; reg < 32; ++reg) {
    for (int lane = 0; lane < 4; ++lane) {
      const uint32_t bits = RandomWord(random);
      std::memcpy(&vu.registers.vf[reg][lane], &bits, 4);
    }
  }
  for (int lane = 0; lane < 4; ++lane) {
    const uint32_t bits = RandomWord(random);
    std::memcpy(&vu.registers.acc[lane], &bits, 4);
  }
  static constexpr uint32_t kIntegers[] = {0, 1, 2, 0xFFFF, 0x8000, 0x7FFF, 1023, 255, 0x400};
  for (int reg = 1; reg < 16; ++reg) {
    vu.registers.vi[reg] =
        random() % 3 == 0 ? kIntegers[random() % 9] : static_cast<uint32_t>(random() % 0x10000);
  }
  for (int reg = 16; reg < 32; ++reg) vu.registers.vi[reg] = RandomWord(random);
  vu.registers.vi[20] = 0x3F800000 | (static_cast<uint32_t>(random()) & 0x7FFFFF);
  vu.mac = static_cast<uint32_t>(random()) & 0xFF;
  vu.status = static_cast<uint32_t>(random()) & 0xCF;
  vu.clipping = static_cast<uint32_t>(random()) & 0xFFFFFF;
  vu.latestMac = vu.mac;
  vu.latestStatus = vu.status;
  vu.latestClipping = vu.clipping;
  vu.p = RandomWord(random);
  vu.top = static_cast<uint32_t>(random()) & 0x3FF;
  vu.itop = static_cast<uint32_t>(random()) & 0x3FF;
  for (uint32_t word = 0; word < vu.dataBytes / 4; ++word) {
    const uint32_t bits = RandomWord(random);
    std::memcpy(vu.data + 4 * word, &bits, 4);
  }
}

// Copies everything a run reads from one unit into another of the same kind.
inline void CopyState(const Vu& from, Vu& to) {
  to.registers = from.registers;
  to.mac = from.mac;
  to.status = from.status;
  to.clipping = from.clipping;
  to.latestMac = from.latestMac;
  to.latestStatus = from.latestStatus;
  to.latestClipping = from.latestClipping;
  to.p = from.p;
  to.top = from.top;
  to.itop = from.itop;
  to.cycle = from.cycle;
  std::memcpy(to.readyTime, from.readyTime, sizeof to.readyTime);
  to.pendingQ = from.pendingQ;
  to.pendingP = from.pendingP;
  to.qDueCycle = from.qDueCycle;
  to.pDueCycle = from.pDueCycle;
  to.qPending = from.qPending;
  to.pPending = from.pPending;
  to.nextPipelineEvent = from.nextPipelineEvent;
  std::memcpy(to.flagRing, from.flagRing, sizeof to.flagRing);
  to.flagHead = from.flagHead;
  to.flagCount = from.flagCount;
  to.fastFlags = from.fastFlags;
  std::memcpy(to.micro, from.micro, from.microBytes);
  std::memcpy(to.data, from.data, from.dataBytes);
  ++to.microGeneration;
}

// Everything compared after a run. Not compared: ready cycles (compiled code stores only those
// read soon), the discard quadword and the ring's slots. Pending flags are retired first at the
// run's cycle, which the run loop also does at the end of every run. With fast flags on VU1,
// MAC and status are left out. After a stop on an unsupported word the run is over, and what was
// in flight is left out too: compiled code leaves mid-block, where merged flag writes have not
// reached the ring and a DIV or EFU of the stopping pair has already started.
inline std::string Describe(Vu& vu, const VuRunBlock& run, const std::string& error,
                            const std::vector<uint32_t>& kicked) {
  ps2host::DeliverVuPipeline(vu, vu.cycle);
  const bool fastFlags = vu.fastFlags == 1 && vu.dataMask == 1023;
  std::string text;
  char line[200];
  std::snprintf(line, sizeof line, "run pc=%04X stopped=%u end=%u branch=%d pairs=%llu\n",
                run.nextPc, run.stopped, run.endPending, run.branchTarget,
                static_cast<unsigned long long>(run.cycles));
  text += line;
  std::snprintf(line, sizeof line, "cycle=%llu error=%s\n",
                static_cast<unsigned long long>(vu.cycle), error.c_str());
  text += line;
  for (int reg = 0; reg < 32; ++reg) {
    uint32_t lanes[4];
    std::memcpy(lanes, vu.registers.vf[reg], 16);
    std::snprintf(line, sizeof line, "vf%d=%08X %08X %08X %08X\n", reg, lanes[0], lanes[1],
                  lanes[2], lanes[3]);
    text += line;
  }
  uint32_t acc[4];
  std::memcpy(acc, vu.registers.acc, 16);
  std::snprintf(line, sizeof line, "acc=%08X %08X %08X %08X\n", acc[0], acc[1], acc[2], acc[3]);
  text += line;
  for (int reg = 0; reg < 32; ++reg) {
    std::snprintf(line, sizeof line, "vi%d=%X%s", reg, vu.registers.vi[reg],
                  reg % 8 == 7 ? "\n" : " ");
    text += line;
  }
  const bool stopped = !error.empty();
  if (!fastFlags && !stopped) {
    std::snprintf(line, sizeof line, "mac=%X status=%X ", vu.mac, vu.status);
    text += line;
  }
  std::snprintf(line, sizeof line, "clip=%X p=%08X", vu.clipping, vu.p);
  text += line;
  if (!stopped) {
    std::snprintf(line, sizeof line,
                  " q pending=%u value=%08X due=%llu p pending=%u value=%08X due=%llu", vu.qPending,
                  vu.pendingQ, static_cast<unsigned long long>(vu.qDueCycle), vu.pPending,
                  vu.pendingP, static_cast<unsigned long long>(vu.pDueCycle));
    text += line;
  }
  text += "\n";
  for (uint32_t q = 0; q < vu.dataBytes / 16; ++q) {
    uint32_t words[4];
    std::memcpy(words, vu.data + 16 * q, 16);
    // The data is identical in both runs but for the stores, so only a digest line per
    // quadword that differs from its neighbours would do; the whole memory is short enough.
    std::snprintf(line, sizeof line, "%X:%X,%X,%X,%X\n", q, words[0], words[1], words[2], words[3]);
    text += line;
  }
  text += "kicked";
  for (const uint32_t word : kicked) {
    std::snprintf(line, sizeof line, " %X", word);
    text += line;
  }
  return text + "\n";
}

struct Runs {
  std::string interpreted;
  std::string compiled;
  uint64_t compiledPairs = 0;
};

// Runs the state in `state` (micro memory, registers, data) from start for limit pairs both ways.
inline Runs RunBoth(const Vu& state, uint32_t start, uint64_t limit) {
  Runs runs;
  const auto side = [&](bool compile) {
    auto vu = std::make_unique<Vu>(state.dataMask == 1023 ? 1 : 0);
    CopyState(state, *vu);
    std::vector<uint32_t> kicked;
    vu->kickBlock = [&](const uint32_t* words, uint32_t count) {
      kicked.insert(kicked.end(), words, words + count);
    };
    VuRunBlock run;
    run.nextPc = start & static_cast<uint32_t>(vu->microBytes - 1) & ~7u;
    std::string error;
    // The run loop's float mode, which compiled code relies on.
    const ps2host::VuFloatMode mode(false);
    try {
      if (compile) {
        ps2host::VuJit::Run(*vu, run, limit);
        runs.compiledPairs += run.cycles;
      }
      Interpret(*vu, run, limit);
    } catch (const lifted::Abort& abort) {
      char text[96];
      std::snprintf(text, sizeof text, "stopped: %s at 0x%08X", lifted::AbortStopWords(abort.kind),
                    abort.value);
      error = text;
    } catch (const std::exception& e) {
      error = e.what();
    }
    return Describe(*vu, run, error, kicked);
  };
  runs.interpreted = side(false);
  runs.compiled = side(true);
  return runs;
}

// The first line where two descriptions differ, both versions, for a short failure message.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  const auto lineOf = [&](const std::string& s) {
    const size_t end = s.find('\n', from);
    return s.substr(from,
                    std::min<size_t>(end == std::string::npos ? s.size() : end, from + 200) - from);
  };
  return "interpreted: " + lineOf(a) + "\ncompiled:    " + lineOf(b);
}

}  // namespace vujit_test
