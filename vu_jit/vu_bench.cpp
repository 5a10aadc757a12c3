/*
 * Replays a list of recorded VU runs several times on one Vu and prints the time of the fastest
 * pass with two hashes of the final states. Vu::Bench turns exceptions into an exit code around
 * BenchRuns, which picks a study by environment variable and goes on to RunBench when none is
 * chosen. RunBench reloads micro memory, data memory and registers before each run. Counts by
 * address and by block go through the globals VuArrivalCounter and VuByBlockTable, which it points
 * at its own locals while the passes run.
 */
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"
#include "ee_devices/vu_study_records.h"
#include "guest/exceptions.h"
#include "platform/process.h"
#include "vu_jit/vu_probes.h"
#include "vu_jit/vu_runs.h"

namespace ps2host {

namespace {

constexpr uint64_t kStudyLimit = 0x1000000;
// One slot per 8-byte instruction pair, so slot i stands for byte address 8 * i; WritePcCounts
// relies on that.
constexpr size_t kPairSlots = kVuRunMemoryBytes / 8;
constexpr size_t kBlockLines = 40;

bool Has(const char* name, std::string* value = nullptr) {
  std::string ignored;
  return platform::GetEnvironment(name, value != nullptr ? value : &ignored);
}

// Read at each bench, as the other switches are: one process may run several.
bool ByProgram() { return Has("PS2HOST_VU_BY_PROGRAM"); }

struct ProgramTime {
  double seconds = 0;
  uint64_t pairs = 0;
};

// The final state folded into the two fingerprints; the second leaves out MAC and STATUS.
void FoldState(const Vu& vu, uint64_t* full, uint64_t* noFlags) {
  const auto both = [&](uint64_t word) {
    *full = VuFold(*full, word);
    *noFlags = VuFold(*noFlags, word);
  };
  const auto pair = [](uint32_t low, uint32_t high) {
    return static_cast<uint64_t>(high) << 32 | low;
  };
  // Floats are folded by their bit patterns, so +0 and -0 give different words although a float
  // comparison calls them equal.
  for (const auto& vf : vu.registers.vf) {
    both(pair(std::bit_cast<uint32_t>(vf[0]), std::bit_cast<uint32_t>(vf[1])));
    both(pair(std::bit_cast<uint32_t>(vf[2]), std::bit_cast<uint32_t>(vf[3])));
  }
  for (int slot = 0; slot < 32; slot += 2)
    both(pair(vu.registers.vi[slot], vu.registers.vi[slot + 1]));
  both(pair(std::bit_cast<uint32_t>(vu.registers.acc[0]),
            std::bit_cast<uint32_t>(vu.registers.acc[1])));
  both(pair(std::bit_cast<uint32_t>(vu.registers.acc[2]),
            std::bit_cast<uint32_t>(vu.registers.acc[3])));
  *full = VuFold(*full, pair(vu.mac, vu.status));
  both(pair(vu.clipping, vu.p));
  for (size_t k = 0; k < kVuRunMemoryBytes / 8; ++k) {
    uint64_t word;
    std::memcpy(&word, vu.data + 8 * k, 8);
    both(word);
  }
}

void PrintByProgram(const std::map<uint64_t, ProgramTime>& best,
                    const std::map<uint64_t, uint64_t>& runCounts, double bestTime) {
  std::vector<std::pair<uint64_t, ProgramTime>> order(best.begin(), best.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    // Slowest program first; equal times fall back to the larger key, which keeps the order fixed.
    if (a.second.seconds != b.second.seconds) return a.second.seconds > b.second.seconds;
    return a.first > b.first;
  });
  double sum = 0;
  for (const auto& [key, time] : order) {
    const double share = bestTime > 0 ? time.seconds * 100 / bestTime : 0;
    sum += share;
    const auto runs = runCounts.find(key);
    std::printf(
        "  program %08X:%04X: %.2f ms (%.1f%%, %.1f%% so far), %llu runs, %llu pairs, "
        "%.2f ns a pair\n",
        static_cast<unsigned>(key >> 32), static_cast<unsigned>(key & 0xFFFFFFFFu),
        time.seconds * 1000, share, sum,
        static_cast<unsigned long long>(runs != runCounts.end() ? runs->second : 0),
        static_cast<unsigned long long>(time.pairs),
        time.pairs != 0 ? time.seconds * 1e9 / static_cast<double>(time.pairs) : 0.0);
  }
}

// Writes one line for each slot that was reached: both halves of the program key, the byte address
// and the count. Slot 5 prints as 0028, since 5 * 8 is 40.
void WritePcCounts(const std::string& path,
                   const std::map<uint64_t, std::vector<uint64_t>>& counters) {
  std::FILE* const file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  for (const auto& [key, counts] : counters) {
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      std::fprintf(file, "%08X %04X %04X %llu\n", static_cast<unsigned>(key >> 32),
                   static_cast<unsigned>(key & 0xFFFFFFFFu), static_cast<unsigned>(i * 8),
                   static_cast<unsigned long long>(counts[i]));
    }
  }
  std::fclose(file);
}

void PrintByBlock(const VuBlockTimes& table, int passes) {
  std::vector<VuBlockTiming> blocks;
  blocks.reserve(table.size());
  uint64_t nanoseconds = 0;
  uint64_t entries = 0;
  uint64_t pairs = 0;
  // The totals cover the whole table, including blocks beyond the kBlockLines rows printed below,
  // so the shares and the last line hold for all blocks.
  for (const auto& [function, timing] : table) {
    blocks.push_back(timing);
    nanoseconds += timing.nanoseconds;
    entries += timing.calls;
    pairs += timing.pairs;
  }
  std::sort(blocks.begin(), blocks.end(),
            [](const auto& a, const auto& b) { return a.nanoseconds > b.nanoseconds; });
  double sum = 0;
  for (size_t i = 0; i < blocks.size() && i < kBlockLines; ++i) {
    const VuBlockTiming& b = blocks[i];
    const double share = nanoseconds != 0 ? static_cast<double>(b.nanoseconds) * 100 /
                                                static_cast<double>(nanoseconds)
                                          : 0;
    sum += share;
    std::printf(
        "  block %04X:%04X %.1f%% (%.1f%% so far), %llu entries, %.1f pairs an entry, "
        "%.2f ns a pair\n",
        b.keyPc, b.entryPc, share, sum, static_cast<unsigned long long>(b.calls),
        b.calls != 0 ? static_cast<double>(b.pairs) / static_cast<double>(b.calls) : 0.0,
        b.pairs != 0 ? static_cast<double>(b.nanoseconds) / static_cast<double>(b.pairs) : 0.0);
  }
  // The table gathers over all passes, so entries is divided by passes: 1200 entries in 3 passes
  // print as 400. In the other averages the pass count cancels out.
  std::printf(
      "  %zu blocks, %llu entries a pass, %.1f pairs an entry\n", blocks.size(),
      static_cast<unsigned long long>(passes > 0 ? entries / static_cast<uint64_t>(passes) : 0),
      entries != 0 ? static_cast<double>(pairs) / static_cast<double>(entries) : 0.0);
}

int RunBench(Vu& vu, const std::vector<VuRun>& runs, int passes) {
  std::string pcCountPath;
  const bool pcCounts = Has("PS2HOST_VU_PC_COUNTS", &pcCountPath);
  const bool byProgram = ByProgram();
  VuBlockTimes blockTimes;
  if (Has("PS2HOST_VU_BY_BLOCK")) VuByBlockTable = &blockTimes;
  // The counters add up over passes, so a single pass is forced to get the counts of one replay.
  // Both switches on vu are still 0 when RunBench returns.
  if (pcCounts) {
    passes = 1;
    vu.translationsAllowed = 0;
    vu.jitAllowed = 0;
  }

  std::map<uint64_t, ProgramTime> passTable;
  std::map<uint64_t, ProgramTime> bestTable;
  std::map<uint64_t, uint64_t> runCounts;
  std::map<uint64_t, std::vector<uint64_t>> counters;
  double bestTime = 0;
  uint64_t passPairs = 0;
  uint64_t fullHash = kVuStudySeed;
  uint64_t noFlagsHash = kVuStudySeed;
  // Hashes and passPairs restart in each pass, so the summary shows those of the last pass but the
  // time of the fastest. With passes at 0 the hashes print as the bare seed.
  for (int pass = 0; pass < passes; ++pass) {
    passTable.clear();
    fullHash = kVuStudySeed;
    noFlagsHash = kVuStudySeed;
    double passTime = 0;
    passPairs = 0;
    VuMicroLoader micro;
    for (const VuRun& run : runs) {
      micro.Load(vu, run.micro);
      std::memcpy(vu.data, run.data->bytes, kVuRunMemoryBytes);
      LoadRunRegisters(vu, run.state);
      const uint64_t key = run.ProgramKey();
      if (pcCounts) {
        std::vector<uint64_t>& counts = counters[key];
        // The first run of a program gets kPairSlots zeros; later runs go on adding to the same
        // counts. The pointer set below stays valid while other keys are added, because std::map
        // does not move its elements.
        counts.resize(kPairSlots);
        VuArrivalCounter = &counts;
      }
      // Only RunStudy lies between the two clock reads; loading before it and hashing after it do
      // not count toward the time.
      const auto t0 = std::chrono::steady_clock::now();
      const uint64_t pairs = RunStudy(vu, run.state.startPc, kStudyLimit);
      const auto t1 = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(t1 - t0).count();
      if (byProgram) {
        ProgramTime& entry = passTable[key];
        entry.seconds += seconds;
        entry.pairs += pairs;
        // Counted in the first pass only, so the number is runs per pass, like the time and pairs
        // printed beside it.
        if (pass == 0) ++runCounts[key];
      }
      passPairs += pairs;
      passTime += seconds;
      FoldState(vu, &fullHash, &noFlagsHash);
    }
    // passTable is copied along with the time, so the table by program and bestTime describe the
    // same pass. Of passes taking 12, 10 and 11 ms the second is kept.
    if (pass == 0 || passTime < bestTime) {
      bestTime = passTime;
      bestTable = passTable;
    }
  }
  // counters dies with this call, so the global must not go on pointing into it.
  VuArrivalCounter = nullptr;

  if (byProgram) PrintByProgram(bestTable, runCounts, bestTime);
  if (pcCounts) WritePcCounts(pcCountPath, counters);
  if (VuByBlockTable != nullptr) {
    PrintByBlock(blockTimes, passes);
    VuByBlockTable = nullptr;
  }
  std::printf(
      "vu-bench: %zu runs, %llu pairs, best pass %.1f ms, %.2f ns a pair; state hash "
      "%016llX (but MAC and STATUS: %016llX)\n",
      runs.size(), static_cast<unsigned long long>(passPairs), bestTime * 1000,
      passPairs != 0 ? bestTime * 1e9 / static_cast<double>(passPairs) : 0.0,
      static_cast<unsigned long long>(fullHash), static_cast<unsigned long long>(noFlagsHash));
  return 0;
}

}  // namespace

namespace {

// The order of the tests decides which study wins when several variables are set. The first two
// take the file name and return before ReadRunFile; the probes after it work on the runs already
// loaded.
int BenchRuns(const std::string& runFile, int passes, bool fast) {
  std::string value;
  if (Has("PS2HOST_VU_DEPS")) return Vu::Dependencies(runFile);
  if (Has("PS2HOST_VU_SPEC", &value)) return Vu::Speculate(runFile, value);
  std::vector<VuRun> runs;
  if (!ReadRunFile(runFile, &runs)) {
    std::fprintf(stderr, "vu: cannot read %s\n", runFile.c_str());
    return 1;
  }
  if (Has("PS2HOST_VU_PERTURB", &value)) return RunPerturbationProbe(runs, value);
  if (Has("PS2HOST_VU_FIND", &value)) {
    std::string steps;
    if (Has("PS2HOST_VU_STEPS", &steps)) return RunStepTrace(runs, value, steps);
    return RunFindProbe(runs, value);
  }
  const std::unique_ptr<Vu> vu = MakeStudyVu(false);
  vu->fastFlags = fast ? 1 : 0;
  return RunBench(*vu, runs, passes);
}

}  // namespace

int Vu::Bench(const std::string& runFile, int passes, bool fast) {
  // A damaged run file can hold code the VU cannot run; its stop ends the bench with a line.
  try {
    return BenchRuns(runFile, passes, fast);
  } catch (const lifted::Abort& abort) {
    std::fprintf(stderr, "vu-bench: a run of %s stopped: %s at 0x%08X\n", runFile.c_str(),
                 lifted::AbortStopWords(abort.kind), abort.value);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vu-bench: a run of %s stopped: %s\n", runFile.c_str(), error.what());
  }
  return 1;
}

}  // namespace ps2host
