/*
 * Runs a registered host routine in place of a microprogram, or in check mode runs both and
 * compares the results. VuNativeRun is the way in: it gives up when the registry is empty or the
 * mode is off, finds the row that recognises the micro memory, and calls its routine directly or
 * through CheckRun. False means the run was not handled and the caller still has to do it, so a
 * declining routine must leave the unit untouched. The counters kept in the rows on the way are
 * what VuNativeReport prints.
 */
#include "ee_devices/vu_native.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "ee_devices/vu.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {

namespace {

// Lies outside the modes 0 to 2, so it can stand for a knob not read yet.
constexpr int kUnread = -1;
constexpr int kMaxDifferenceMessages = 12;

std::atomic<int> modeKnob{kUnread};
int differenceMessages = 0;  // one count for all programs

// What check mode compares of a run's result.
struct VuResult {
  std::vector<uint8_t> data;
  float vf[32][4];
  uint32_t control[32];
  float acc[4];
  uint32_t clipping;
  uint32_t tpc;
  // Filled by the kick hooks, not by Take, so CheckRun has to clear it before each run.
  std::vector<uint32_t> kicked;
};

// Per thread: VU0 runs on the EE thread and VU1 on the VIF1 worker.
thread_local VuResult beforeRun;
thread_local VuResult nativeResult;
thread_local VuResult emulatedResult;

// Leaves out mac, status and p, so a check does not compare them.
void Take(const Vu& vu, VuResult* result) {
  result->data.assign(vu.data, vu.data + vu.dataBytes);
  std::memcpy(result->vf, vu.registers.vf, sizeof result->vf);
  std::memcpy(result->control, vu.registers.vi, sizeof result->control);
  std::memcpy(result->acc, vu.registers.acc, sizeof result->acc);
  result->clipping = vu.clipping;
  result->tpc = vu.tpc;
}

// The bits of the float, so that a message tells 0.0 (00000000) from -0.0 (80000000).
uint32_t Word(const float& value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

// Text beyond 255 characters is cut off.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// An empty result means the runs agree. Registers are compared as bytes, not as floats: equal NaN
// patterns match, while 0.0 and -0.0 differ.
std::string Differences(const VuResult& native, const VuResult& emulated) {
  std::string text;
  if (native.data != emulated.data) {
    const size_t quadwords = std::min(native.data.size(), emulated.data.size()) / 16;
    size_t differing = 0;
    for (size_t q = 0; q < quadwords; ++q) {
      uint32_t n[4], e[4];
      std::memcpy(n, native.data.data() + q * 16, 16);
      std::memcpy(e, emulated.data.data() + q * 16, 16);
      if (std::memcmp(n, e, 16) == 0) continue;
      // The count goes on after the fourth: with 10 differing quadwords, 4 are printed and the
      // closing note says 10.
      if (++differing <= 4) {
        text += Format(" data %zu: native %08X %08X %08X %08X, emulated %08X %08X %08X %08X;", q,
                       n[0], n[1], n[2], n[3], e[0], e[1], e[2], e[3]);
      }
    }
    text += Format(" (%zu quadwords of data differ)", differing);
  }
  if (native.kicked != emulated.kicked) {
    const size_t shorter = std::min(native.kicked.size(), emulated.kicked.size());
    // Ends at the shorter length when one output is a prefix of the other: 8 words against 12 with
    // the first 8 equal reports word 8.
    size_t first = 0;
    while (first < shorter && native.kicked[first] == emulated.kicked[first]) ++first;
    text += Format(" kicked %zu words against %zu, apart from word %zu;", native.kicked.size(),
                   emulated.kicked.size(), first);
  }
  for (int r = 0; r < 32; ++r) {
    if (std::memcmp(native.vf[r], emulated.vf[r], 16) == 0) continue;
    text += Format(" vf%02d %08X %08X %08X %08X / %08X %08X %08X %08X;", r, Word(native.vf[r][0]),
                   Word(native.vf[r][1]), Word(native.vf[r][2]), Word(native.vf[r][3]),
                   Word(emulated.vf[r][0]), Word(emulated.vf[r][1]), Word(emulated.vf[r][2]),
                   Word(emulated.vf[r][3]));
  }
  // Entry 0, 16 to 20 and 23 to 31 are not compared.
  for (const int entry : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 21, 22}) {
    if (native.control[entry] != emulated.control[entry]) {
      text += Format(" vc%d %X / %X;", entry, native.control[entry], emulated.control[entry]);
    }
  }
  if (std::memcmp(native.acc, emulated.acc, sizeof native.acc) != 0) text += " ACC;";
  if (native.clipping != emulated.clipping) {
    text += Format(" clip %06X / %06X;", native.clipping, emulated.clipping);
  }
  if (native.tpc != emulated.tpc) text += Format(" resume %X / %X;", native.tpc, emulated.tpc);
  return text;
}

using WordsHook = std::function<void(const uint32_t*, uint32_t)>;
using QuadwordHook = std::function<void(uint64_t, uint64_t)>;

// Runs the native routine, rewinds the unit, then runs the emulation from the same state. The
// emulation's state, output and pair count are the ones that stay, so a faulty routine shows up in
// the report but not in the guest.
bool CheckRun(Vu& vu, VuNativeProgram& row, uint32_t start, uint64_t limit, uint64_t* pairs) {
  Take(vu, &beforeRun);
  const lifted::Context registers = vu.registers;
  const uint32_t mac = vu.mac;
  const uint32_t status = vu.status;
  const uint32_t p = vu.p;
  const WordsHook savedWords = vu.kickBlock;
  const QuadwordHook savedQuadword = vu.kickQuadword;

  nativeResult.kicked.clear();
  // nativeResult needs no capture because it is thread_local, but that also means the routine must
  // kick on the calling thread for its words to land here.
  vu.kickBlock = [](const uint32_t* words, uint32_t count) {
    nativeResult.kicked.insert(nativeResult.kicked.end(), words, words + count);
  };
  vu.kickQuadword = nullptr;  // the native run's output goes nowhere else
  uint64_t nativePairs = 0;
  // Only the hooks are put back here; the rest relies on the routine having changed nothing before
  // it declined.
  if (!row.run(vu, start, &nativePairs)) {
    vu.kickBlock = savedWords;
    vu.kickQuadword = savedQuadword;
    ++row.declined;
    return false;
  }
  ++row.taken;
  Take(vu, &nativeResult);

  // Back to the state before the native run. Without this the emulation would start from the
  // routine's results and the comparison would mean nothing.
  std::memcpy(vu.data, beforeRun.data.data(), vu.dataBytes);
  vu.registers = registers;
  vu.mac = mac;
  vu.status = status;
  vu.p = p;
  vu.clipping = beforeRun.clipping;
  vu.latestClipping = beforeRun.clipping;
  vu.tpc = beforeRun.tpc;

  emulatedResult.kicked.clear();
  // Records the words and passes them on, so the guest's output happens once, from the emulation.
  // The block hook is preferred when both were set.
  vu.kickBlock = [&savedWords, &savedQuadword](const uint32_t* words, uint32_t count) {
    emulatedResult.kicked.insert(emulatedResult.kicked.end(), words, words + count);
    if (savedWords) {
      savedWords(words, count);
    } else if (savedQuadword) {
      // Four words make one call, the lower word in the low half: 8 words give two calls, the
      // first with words 0 and 1 in its first argument.
      for (uint32_t i = 0; i + 4 <= count; i += 4) {
        savedQuadword(words[i] | static_cast<uint64_t>(words[i + 1]) << 32,
                      words[i + 2] | static_cast<uint64_t>(words[i + 3]) << 32);
      }
    }
  };
  vu.kickQuadword = nullptr;
  // The hook refers to savedWords and savedQuadword on this stack frame, so it must not outlive
  // the call, not even when the run throws.
  try {
    *pairs = vu.RunLoop(start, limit);
  } catch (...) {
    vu.kickBlock = savedWords;
    vu.kickQuadword = savedQuadword;
    throw;
  }
  vu.kickBlock = savedWords;
  vu.kickQuadword = savedQuadword;
  Take(vu, &emulatedResult);

  const std::string text = Differences(nativeResult, emulatedResult);
  if (text.empty()) {
    ++row.same;
  } else {
    ++row.different;
    if (differenceMessages < kMaxDifferenceMessages) {
      ++differenceMessages;
      std::fprintf(stderr, "[vu native] %s from 0x%X differs:%s\n", row.name, start, text.c_str());
    }
  }
  return true;
}

}  // namespace

// Built on first use, so rows can be added from static initialisers of other files whatever their
// order.
std::vector<VuNativeProgram>& VuNativePrograms() {
  static std::vector<VuNativeProgram> rows;
  return rows;
}

// Other words mean on: a misspelt "chek" runs the routines unchecked.
int ParseVuNativeMode(const std::string& value) {
  if (value == "0" || value == "off") return 0;
  if (value == "check") return 2;
  return 1;
}

// Two threads may both find the knob unread; both then parse the same source and store the result,
// so no lock is taken.
int VuNativeMode() {
  int mode = modeKnob.load(std::memory_order_relaxed);
  if (mode == kUnread) {
    std::string value;
    if (!platform::GetEnvironment("PS2HOST_VU_NATIVE", &value)) {
      value = Settings::Get("vu_native", "on");
    }
    mode = ParseVuNativeMode(value);
    modeKnob.store(mode, std::memory_order_relaxed);
  }
  return mode;
}

bool VuNativeRun(Vu& vu, int vuIndex, uint32_t start, uint64_t limit, uint64_t* pairs,
                 uint64_t generation, int32_t* cachedIndex, uint64_t* cachedGeneration) {
  std::vector<VuNativeProgram>& rows = VuNativePrograms();
  if (rows.empty()) return false;
  const int mode = VuNativeMode();
  if (mode == 0) return false;
  // The rows are searched only when the micro generation has changed. A miss is remembered as -1
  // too, so an unknown program costs one search, not one for each run. The first matching row
  // wins.
  if (generation != *cachedGeneration) {
    *cachedGeneration = generation;
    *cachedIndex = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].vuIndex == vuIndex && rows[i].recognise(vu)) {
        *cachedIndex = static_cast<int32_t>(i);
        break;
      }
    }
  }
  // Covers the remembered miss, and an index from a time when the registry was longer.
  if (*cachedIndex < 0 || static_cast<size_t>(*cachedIndex) >= rows.size()) return false;
  VuNativeProgram& row = rows[static_cast<size_t>(*cachedIndex)];
  if (mode == 2) return CheckRun(vu, row, start, limit, pairs);
  if (!row.run(vu, start, pairs)) {
    ++row.declined;
    return false;
  }
  ++row.taken;
  return true;
}

void VuNativeReport() {
  const std::vector<VuNativeProgram>& rows = VuNativePrograms();
  if (rows.empty()) return;
  const bool check = VuNativeMode() == 2;
  for (const VuNativeProgram& row : rows) {
    // Rows that were never tried print nothing; a row that only declined still gets its line.
    if (row.taken == 0 && row.declined == 0) continue;
    std::fprintf(stderr, "[vu native] %s: %llu runs taken, %llu declined", row.name,
                 static_cast<unsigned long long>(row.taken),
                 static_cast<unsigned long long>(row.declined));
    if (check) {
      std::fprintf(stderr, "; checked: %llu the same, %llu different",
                   static_cast<unsigned long long>(row.same),
                   static_cast<unsigned long long>(row.different));
    }
    std::fputc('\n', stderr);
  }
}

namespace vu_native_detail {

// The next VuNativeMode call reads the environment and the setting again.
void ForgetMode() {
  modeKnob.store(kUnread);
  differenceMessages = 0;
}

}  // namespace vu_native_detail

}  // namespace ps2host
