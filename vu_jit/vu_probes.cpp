/*
 * Replays recorded VU1 runs on an interpreted VU to answer three questions: which data quadwords
 * change when one register lane is disturbed at a chosen arrival, which pair stores a given
 * pattern, and how registers move as the pair limit grows. Each replay calls LoadRun to restore
 * the recorded start, then RunStudy up to a limit, so looking at a later or earlier pair means
 * running again from the beginning. The perturbation probe also relies on a process-wide hook that
 * must be cleared before its probe object dies.
 */
#include "vu_jit/vu_probes.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"

namespace ps2host {

namespace {

// Caps one replay at 16,777,216 pairs, so a program that never ends still hands control back.
constexpr uint64_t kStudyLimit = 0x1000000;
constexpr uint32_t kQuadwords = kVuRunMemoryBytes / 16;

// Clears the process-wide probe hook on every way out.
class InstalledProbe {
 public:
  explicit InstalledProbe(VuArrivalProbe* probe) { VuProbe = probe; }
  ~InstalledProbe() { Clear(); }
  InstalledProbe(const InstalledProbe&) = delete;
  InstalledProbe& operator=(const InstalledProbe&) = delete;
  void Clear() { VuProbe = nullptr; }
};

// Has two forms, chosen by b. With b at FFFFFFFF, any word of the quadword may equal a, so
// "3F800000,FFFFFFFF,0,0" finds a 1.0 in any lane. Otherwise a to d are compared with the low
// bytes of the four words in order, and a field above FF can never match.
struct Pattern {
  uint32_t a, b, c, d;

  bool Matches(const uint8_t* quadword) const {
    uint32_t w[4];
    std::memcpy(w, quadword, sizeof w);
    if (b == 0xFFFFFFFFu) return w[0] == a || w[1] == a || w[2] == a || w[3] == a;
    return (w[0] & 0xFF) == a && (w[1] & 0xFF) == b && (w[2] & 0xFF) == c && (w[3] & 0xFF) == d;
  }
  // The first matching quadword of data memory, or -1.
  int FindIn(const uint8_t* data) const {
    for (uint32_t q = 0; q < kQuadwords; ++q) {
      if (Matches(data + 16 * q)) return static_cast<int>(q);
    }
    return -1;
  }
};

// All four fields must be present, even in the one-word form that ignores c and d.
bool ParsePattern(const std::string& text, Pattern* pattern) {
  uint64_t fields[4];
  if (ScanStudyFields(text, "xxxx", fields) != 4) return false;
  *pattern = {static_cast<uint32_t>(fields[0]), static_cast<uint32_t>(fields[1]),
              static_cast<uint32_t>(fields[2]), static_cast<uint32_t>(fields[3])};
  return true;
}

void PrintState(const Vu& vu, const char* label) {
  std::printf("  %s (pc %04X):\n", label, vu.tpc);
  for (int r = 0; r < 32; ++r) {
    const float* vf = vu.registers.vf[r];
    std::printf("    vf%02d %12g %12g %12g %12g   [%08X %08X %08X %08X]\n", r, vf[0], vf[1], vf[2],
                vf[3], std::bit_cast<uint32_t>(vf[0]), std::bit_cast<uint32_t>(vf[1]),
                std::bit_cast<uint32_t>(vf[2]), std::bit_cast<uint32_t>(vf[3]));
  }
  std::printf("    vi:");
  for (int i = 0; i < 16; ++i) std::printf(" %X", vu.registers.vi[i]);
  const float* acc = vu.registers.acc;
  float q;
  // Slot 22 holds the bits of a float, so they are copied over; a plain conversion would print the
  // integer's value instead.
  std::memcpy(&q, &vu.registers.vi[22], 4);
  std::printf("\n    Q %g  I %08X  ACC %g %g %g %g\n", q, vu.registers.vi[21], acc[0], acc[1],
              acc[2], acc[3]);
}

}  // namespace

// The value lists start pc, probed pc, arrival n, vf register, lane, vi register and an optional
// count of qualifying runs to skip. A run qualifies when its undisturbed replay arrives often
// enough; it is then replayed with the change at arrival n, and final data memory is compared.
int RunPerturbationProbe(const std::vector<VuRun>& runs, const std::string& value) {
  uint64_t f[7] = {0, 0, 0, 0, 0, 0, 0};
  if (ScanStudyFields(value, "xxLdddu", f) < 6) return 64;
  const uint32_t startPc = static_cast<uint32_t>(f[0]);
  const uint64_t n = f[2];
  uint64_t skip = f[6];
  // Eight arrivals past n are required, so the change has time to show: n = 5 needs 13. If n + 8
  // would wrap, no run can qualify and the loop is not entered.
  const uint64_t wanted = n > std::numeric_limits<uint64_t>::max() - 8 ? n : n + 8;
  const bool reachable = n <= std::numeric_limits<uint64_t>::max() - 8;

  VuArrivalProbe probe;
  probe.pc = static_cast<uint32_t>(f[1]);
  probe.vfRegister = static_cast<uint32_t>(f[3]);
  probe.vfLane = static_cast<uint32_t>(f[4]);
  probe.viRegister = static_cast<uint32_t>(f[5]);
  const std::unique_ptr<Vu> vu = MakeStudyVu(true);
  // Declared after probe so that it is destroyed first; the global pointer never outlives the
  // object it points to.
  InstalledProbe hook(&probe);
  for (size_t i = 0; i < runs.size() && reachable; ++i) {
    const VuRun& run = runs[i];
    if (run.state.startPc != startPc) continue;
    // The probe object serves every replay, so its counters and log start afresh for each
    // baseline.
    probe.perturbAt = 0;
    probe.arrivals = 0;
    probe.logged.clear();
    LoadRun(*vu, run);
    RunStudy(*vu, run.state.startPc, kStudyLimit);
    if (probe.arrivals < wanted) continue;
    if (skip != 0) {
      --skip;
      continue;
    }
    const std::vector<uint8_t> before(vu->data, vu->data + kVuRunMemoryBytes);
    // Copied now because the second replay uses the same probe, and the report shows the
    // undisturbed values.
    const std::vector<uint32_t> samples = probe.logged;
    LoadRun(*vu, run);
    probe.perturbAt = n;
    probe.arrivals = 0;
    RunStudy(*vu, run.state.startPc, kStudyLimit);
    hook.Clear();
    std::printf("run %zu: %llu arrivals at %04X, vf%d lane %d changed at arrival %llu\n", i,
                static_cast<unsigned long long>(samples.size()), probe.pc, static_cast<int>(f[3]),
                static_cast<int>(f[4]), static_cast<unsigned long long>(n));
    std::printf("vi%d at arrivals:", static_cast<int>(f[5]));
    for (const uint32_t sample : samples) std::printf(" %X", sample);
    std::printf("\nquadwords that differ:");
    int differ = 0;
    for (uint32_t q = 0; q < kQuadwords; ++q) {
      if (std::memcmp(before.data() + 16 * q, vu->data + 16 * q, 16) != 0) {
        std::printf(" %X", q);
        ++differ;
      }
    }
    std::printf("\n%d quadwords differ\n", differ);
    return 0;
  }
  hook.Clear();
  std::printf("no run from %04X reaches %04X %llu times\n", startPc, probe.pc,
              static_cast<unsigned long long>(wanted));
  return 1;
}

// Only a run that lacks the pattern at its start and holds it at its end counts. The first such
// run is bisected to the pair that stores it.
int RunFindProbe(const std::vector<VuRun>& runs, const std::string& text) {
  Pattern pattern;
  if (!ParsePattern(text, &pattern)) return 64;
  const std::unique_ptr<Vu> vu = MakeStudyVu(true);
  for (size_t r = 0; r < runs.size(); ++r) {
    const VuRun& run = runs[r];
    LoadRun(*vu, run);
    if (pattern.FindIn(vu->data) >= 0) continue;  // there before the run
    const uint64_t pairs = RunStudy(*vu, run.state.startPc, kStudyLimit);
    const int q = pattern.FindIn(vu->data);
    if (q < 0) continue;
    std::printf("run %zu (pc %04X, %llu pairs) stores it at quadword %d\n", r, run.state.startPc,
                static_cast<unsigned long long>(pairs), q);
    // The pattern is absent after lo pairs and present after hi, and each step keeps that true, so
    // the loop ends on a neighbouring absent and present count. With 10 pairs and the store made
    // by the seventh, mid goes 5, 7, 6 and leaves lo = 6, hi = 7.
    uint64_t lo = 0;
    uint64_t hi = pairs;
    while (hi - lo > 1) {
      const uint64_t mid = lo + (hi - lo) / 2;
      LoadRun(*vu, run);
      RunStudy(*vu, run.state.startPc, mid);
      (pattern.FindIn(vu->data) >= 0 ? hi : lo) = mid;
    }
    LoadRun(*vu, run);
    RunStudy(*vu, run.state.startPc, lo);
    std::printf("  the storing pair: after %llu pairs\n", static_cast<unsigned long long>(lo));
    PrintState(*vu, "before the storing pair");
    LoadRun(*vu, run);
    RunStudy(*vu, run.state.startPc, hi);
    PrintState(*vu, "after it");
    return 0;
  }
  std::printf("no run stores it\n");
  return 1;
}

// Steps names a run index and the first and last pair limit, both inclusive: "3,10,12" prints run
// 3 after 10, 11 and 12 pairs. Fields left out stay zero. Every line replays the run from its
// start, so cost grows with both the limit and the number of lines.
int RunStepTrace(const std::vector<VuRun>& runs, const std::string& text,
                 const std::string& steps) {
  Pattern pattern;
  if (!ParsePattern(text, &pattern)) return 64;
  uint64_t f[3] = {0, 0, 0};
  ScanStudyFields(steps, "uLL", f);
  const uint64_t index = f[0];
  const std::unique_ptr<Vu> vu = MakeStudyVu(true);
  for (uint64_t limit = f[1]; limit <= f[2] && index < runs.size(); ++limit) {
    const VuRun& run = runs[index];
    LoadRun(*vu, run);
    RunStudy(*vu, run.state.startPc, limit);
    const float* acc = vu->registers.acc;
    std::printf("%llu pc %04X ACC %g %g %g %g", static_cast<unsigned long long>(limit), vu->tpc,
                acc[0], acc[1], acc[2], acc[3]);
    for (int r = 18; r < 32; ++r) {
      if (r == 19) continue;
      const float* vf = vu->registers.vf[r];
      std::printf(" | vf%d %g %g %g %g", r, vf[0], vf[1], vf[2], vf[3]);
    }
    std::printf("\n");
    // Without this, a last limit of the largest 64-bit value would wrap to 0 and the loop would
    // never end.
    if (limit == std::numeric_limits<uint64_t>::max()) break;
  }
  return 0;
}

}  // namespace ps2host
