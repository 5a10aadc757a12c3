/*
 * Replays recorded VU runs one at a time to find which earlier runs each one needs, then estimates
 * how far the runs could overlap on several workers. Vu::Dependencies reads the runs and hands
 * them to a Study, which replays them in recorded order, writes the graph if asked and prints a
 * report. For each run, memory needs come from a tracked replay, and register needs from further
 * replays with one register slot randomised at a time. Two tables of last writers turn those needs
 * into edges, so the order of the runs matters: each run looks up its predecessors before it
 * records its own writes. All replays share one Vu, which Load resets before each.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_study_recorders.h"
#include "platform/process.h"
#include "vu_jit/vu_dependencies.h"
#include "vu_jit/vu_runs.h"

namespace ps2host {

// Slots outside 0 to 55 give "?". Slot 35 gives "VI03", and slot 53 gives kOthers[5], "STATUS", so
// the table's order has to match the kSlot constants below.
std::string VuDepsRegisterName(int slot) {
  char name[16];
  if (slot >= 0 && slot < 32) {
    std::snprintf(name, sizeof name, "VF%02d", slot);
    return name;
  }
  if (slot >= 32 && slot < 48) {
    std::snprintf(name, sizeof name, "VI%02d", slot - 32);
    return name;
  }
  static const char* const kOthers[] = {"ACC", "R", "I", "Q", "MAC", "STATUS", "CLIP", "P"};
  return slot >= 48 && slot < kVuDepsSlots ? kOthers[slot - 48] : "?";
}

// Only the returned copy is mixed while the state advances by a fixed step, so the same starting
// state gives the same values in every study.
uint64_t VuDepsDraws::Next() {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

// Bounds only the reference replay; the perturbed replays take their limit from its pair count.
constexpr uint64_t kStudyLimit = 0x1000000;
constexpr int kSlotVi0 = 32;
constexpr int kSlotAcc = 48;
constexpr int kSlotR = 49;
constexpr int kSlotI = 50;
constexpr int kSlotQ = 51;
constexpr int kSlotMac = 52;
constexpr int kSlotStatus = 53;
constexpr int kSlotClip = 54;
constexpr int kSlotP = 55;
constexpr size_t kWords = kVuRunMemoryBytes / 4;

using Slot = std::array<uint32_t, 4>;

// Serves for both the start and the end state of a run. Ignored slots stay zero, so they compare
// equal between any two snapshots.
struct RunSnapshot {
  uint64_t kickHash = kVuStudySeed;
  uint64_t pairs = 0;
  std::vector<uint8_t> data;
  std::array<Slot, kVuDepsSlots> slots{};

  // Needs data to be filled: a default snapshot holds an empty vector, which is why callers check
  // ProgramHistory::count first.
  uint32_t Word(size_t w) const {
    uint32_t value;
    std::memcpy(&value, data.data() + 4 * w, 4);
    return value;
  }
};

// The start states of the last two runs from one start pc, used to judge whether a value could
// have been foreseen. count tells how many of the two are filled: prev from 1 on, prevprev from 2
// on.
struct ProgramHistory {
  RunSnapshot prev;
  RunSnapshot prevprev;
  int32_t count = 0;
};

// cost is in pairs and at least 1, which keeps the divisions in Pass away from zero. unpredicted
// is a subset of predecessors, and labels has an entry for each predecessor.
struct RunResult {
  uint64_t cost = 1;
  std::vector<int32_t> predecessors;
  std::vector<int32_t> unpredicted;
  std::map<int32_t, std::string> labels;
};

// VF00 and VI00 are constant on the VU, so they can carry no dependency.
bool Ignored(int slot) { return slot == 0 || slot == kSlotVi0; }

class Study {
 public:
  explicit Study(std::vector<VuRun> runs) : runs_(std::move(runs)), vu_(MakeStudyVu(true)) {
    // The callback captures this, so the Study has to stay at one address while its Vu is in use.
    vu_->kickBlock = [this](const uint32_t* words, uint32_t count) {
      kickHash_ = VuFoldKick(kickHash_, words, count);
    };
    // -1 means that no run wrote the word or slot last, so reading it makes no edge.
    std::fill(std::begin(wordWriter_), std::end(wordWriter_), -1);
    std::fill(std::begin(slotWriter_), std::end(slotWriter_), -1);
    results_.resize(runs_.size());
    std::string value;
    verbose_ =
        platform::GetEnvironment("PS2HOST_VU_DEPS", &value) && !value.empty() && value[0] == '2';
    compareFlags_ = platform::GetEnvironment("PS2HOST_VU_DEPS_FLAGS", &value);
  }

  void Run();
  void WriteGraph(const std::string& path) const;
  void Report() const;

 private:
  void Load(const VuRun& run);
  RunSnapshot Take(uint64_t pairs) const;
  Slot ReadSlot(int slot) const;
  void Perturb(int slot);
  void Study1(size_t i);
  void Pass(bool unpredictedOnly) const;

  std::vector<VuRun> runs_;
  std::unique_ptr<Vu> vu_;
  VuMicroLoader micro_;
  uint64_t kickHash_ = kVuStudySeed;
  VuDepsDraws draws_;
  bool verbose_ = false;
  bool compareFlags_ = false;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();

  // Index of the last run that wrote each data word, and below it of the last run that changed
  // each register slot.
  int32_t wordWriter_[kWords];
  int32_t slotWriter_[kVuDepsSlots];
  std::unordered_map<uint32_t, ProgramHistory> history_;
  std::vector<RunResult> results_;
  std::map<std::string, uint64_t> betweenRuns_;
  std::map<std::string, uint64_t> predicted_;
  std::map<std::string, uint64_t> reasons_;
  uint64_t edgesToPrevious_ = 0;
  uint64_t registersChanged_ = 0;
  uint64_t atLimit_ = 0;
};

// Puts back the whole starting state, so a replay inherits nothing from the one before. The latest
// flag copies are taken after LoadRunRegisters because they mirror the flags it loads.
void Study::Load(const VuRun& run) {
  Vu& vu = *vu_;
  micro_.Load(vu, run.micro);
  std::memcpy(vu.data, run.data->bytes, kVuRunMemoryBytes);
  LoadRunRegisters(vu, run.state);
  vu.latestMac = vu.mac;
  vu.latestStatus = vu.status;
  vu.latestClipping = vu.clipping;
  ResetVuTiming(vu);
  kickHash_ = kVuStudySeed;
}

// Floats are compared as bits: a NaN would differ from itself and -0.0 would equal +0.0 if
// compared as floats. One-word registers use lane 0 and leave the others zero.
Slot Study::ReadSlot(int slot) const {
  const Vu& vu = *vu_;
  const auto word = [](uint32_t value) { return Slot{value, 0, 0, 0}; };
  if (slot < 32) {
    const float* vf = vu.registers.vf[slot];
    return {std::bit_cast<uint32_t>(vf[0]), std::bit_cast<uint32_t>(vf[1]),
            std::bit_cast<uint32_t>(vf[2]), std::bit_cast<uint32_t>(vf[3])};
  }
  if (slot < kSlotAcc) return word(vu.registers.vi[slot - kSlotVi0]);
  switch (slot) {
    case kSlotAcc: {
      const float* acc = vu.registers.acc;
      return {std::bit_cast<uint32_t>(acc[0]), std::bit_cast<uint32_t>(acc[1]),
              std::bit_cast<uint32_t>(acc[2]), std::bit_cast<uint32_t>(acc[3])};
    }
    case kSlotR:
      return word(vu.registers.vi[20]);
    case kSlotI:
      return word(vu.registers.vi[21]);
    case kSlotQ:
      return word(vu.registers.vi[22]);
    case kSlotMac:
      return word(vu.mac);
    case kSlotStatus:
      return word(vu.status);
    case kSlotClip:
      return word(vu.clipping);
    default:
      return word(vu.p);
  }
}

RunSnapshot Study::Take(uint64_t pairs) const {
  RunSnapshot snapshot;
  snapshot.kickHash = kickHash_;
  snapshot.pairs = pairs;
  snapshot.data.assign(vu_->data, vu_->data + kVuRunMemoryBytes);
  for (int s = 0; s < kVuDepsSlots; ++s) {
    if (!Ignored(s)) snapshot.slots[s] = ReadSlot(s);
  }
  return snapshot;
}

// Four draws a trial, whatever the slot takes of them.
void Study::Perturb(int slot) {
  uint32_t d[4];
  for (uint32_t& draw : d) draw = static_cast<uint32_t>(draws_.Next());
  Vu& vu = *vu_;
  if (slot < 32) {
    for (int lane = 0; lane < 4; ++lane)
      vu.registers.vf[slot][lane] = std::bit_cast<float>(d[lane]);
    return;
  }
  if (slot < kSlotAcc) {
    // VI registers hold 16 bits, so the draw is cut to values a program could really meet.
    vu.registers.vi[slot - kSlotVi0] = d[0] & 0xFFFF;
    return;
  }
  switch (slot) {
    case kSlotAcc:
      for (int lane = 0; lane < 4; ++lane) vu.registers.acc[lane] = std::bit_cast<float>(d[lane]);
      break;
    case kSlotR:
      vu.registers.vi[20] = d[0];
      break;
    case kSlotI:
      vu.registers.vi[21] = d[0];
      break;
    case kSlotQ:
      vu.registers.vi[22] = d[0];
      break;
    case kSlotMac:
      // Both copies get the same value, as Load leaves them; the status and clip flags below are
      // treated alike.
      vu.mac = vu.latestMac = d[0] & 0xFFFF;
      break;
    case kSlotStatus:
      vu.status = vu.latestStatus = d[0] & 0xFFF;
      break;
    case kSlotClip:
      vu.clipping = vu.latestClipping = d[0] & 0xFFFFFF;
      break;
    default:
      vu.p = d[0];
      break;
  }
}

// Replays the run once with access tracking and once or twice per register slot, then turns the
// needs into edges, updates the writer tables and compares its end state with the next run's
// start.
void Study::Study1(size_t i) {
  const VuRun& run = runs_[i];
  const uint32_t pc = run.state.startPc;
  if (verbose_) {
    std::fprintf(stderr, "run %zu pc %X\n", i, pc);
    std::fflush(stderr);
  }
  VuDependencyTracker tracker;
  Load(run);
  vu_->accesses = &tracker;
  const uint64_t referencePairs = RunStudy(*vu_, pc, kStudyLimit);
  // Detached here so that the perturbed replays add nothing to the reads and writes of the
  // reference run.
  vu_->accesses = nullptr;
  const RunSnapshot a = Take(referencePairs);
  RunResult& result = results_[i];
  result.cost = std::max<uint64_t>(a.pairs, 1);

  // Loading again without running gives the start state in the same form as the end state, so the
  // two compare slot by slot.
  Load(run);
  const RunSnapshot b = Take(0);
  bool changed[kVuDepsSlots] = {};
  // Goes by value: a register rewritten with the value it already held does not count as changed
  // and keeps its earlier writer.
  for (int s = 0; s < kVuDepsSlots; ++s) changed[s] = !Ignored(s) && a.slots[s] != b.slots[s];

  // Which register slots the run's outcome stands on: perturb each and look for a difference.
  const uint64_t limit = std::max<uint64_t>(4096, 4 * a.pairs);
  bool depends[kVuDepsSlots] = {};
  for (int r = 1; r < kVuDepsSlots; ++r) {
    if (r == kSlotVi0) continue;
    // The second trial runs only if the first showed no difference, in case one random value
    // happened to leave the outcome alone.
    for (int trial = 0; trial < 2 && !depends[r]; ++trial) {
      if (verbose_) {
        std::fprintf(stderr, "  %s %d\n", VuDepsRegisterName(r).c_str(), trial);
        std::fflush(stderr);
      }
      Load(run);
      Perturb(r);
      const uint64_t pairs = RunStudy(*vu_, pc, limit);
      // A randomised loop counter can keep a program going for long. The limit is four times the
      // reference length but at least 4096: 500 pairs give 4096, 3000 give 12000.
      if (pairs >= limit) ++atLimit_;
      const RunSnapshot c = Take(pairs);
      bool differs = c.kickHash != a.kickHash || c.data != a.data;
      for (int s = 0; s < kVuDepsSlots && !differs; ++s) {
        // A slot the run leaves alone still holds the random value at the end, which proves no
        // dependency. If the run changed even one lane, the whole slot is compared, so a lane
        // carried through untouched counts as a dependency.
        if (Ignored(s) || (s == r && !changed[r])) continue;
        // MAC and STATUS differences count only when PS2HOST_VU_DEPS_FLAGS is set; otherwise a run
        // that differs in these alone counts as unaffected.
        if ((s == kSlotMac || s == kSlotStatus) && !compareFlags_) continue;
        differs = c.slots[s] != a.slots[s];
      }
      depends[r] = differs;
    }
  }

  // Edges from the last writers of what the run consumed.
  ProgramHistory& h = history_[pc];
  std::map<int32_t, std::vector<std::string>> edges;
  std::map<int32_t, std::pair<uint64_t, uint64_t>> memoryReads;  // k -> (reads, predicted)
  std::set<int32_t> unpredicted;
  for (const uint32_t w : tracker.reads) {
    const int32_t k = wordWriter_[w];
    if (k < 0) continue;
    edges[k].push_back("memory");
    auto& [reads, predictedReads] = memoryReads[k];
    ++reads;
    const uint32_t now = b.Word(w);
    // A word counts as predicted if it equals the same word at the start of either of the
    // program's last two runs. The count is tested first because Word would read an empty
    // snapshot.
    if ((h.count >= 1 && now == h.prev.Word(w)) || (h.count >= 2 && now == h.prevprev.Word(w))) {
      ++predictedReads;
    }
  }
  for (const auto& [k, counts] : memoryReads) {
    // One unforeseen word spoils the edge: 9 predicted reads out of 10 still leave k unpredicted.
    if (counts.second < counts.first) unpredicted.insert(k);
  }
  for (int r = 1; r < kVuDepsSlots; ++r) {
    if (!depends[r] || slotWriter_[r] < 0) continue;
    const int32_t k = slotWriter_[r];
    const std::string name = VuDepsRegisterName(r);
    edges[k].push_back(name);
    const Slot& now = b.slots[r];
    bool foreseen =
        (h.count >= 1 && now == h.prev.slots[r]) || (h.count >= 2 && now == h.prevprev.slots[r]);
    if (!foreseen && h.count >= 2 && r > kSlotVi0 && r < kSlotAcc) {
      // VI01 to VI15 may also continue a constant step, modulo 16 bits. Starts of 5 and then 8
      // foresee 11, and 0xFFFE and then 2 foresee 6.
      foreseen = now[0] == ((2 * h.prev.slots[r][0] - h.prevprev.slots[r][0]) & 0xFFFF);
    }
    if (foreseen) {
      ++predicted_[name];
    } else {
      unpredicted.insert(k);
    }
  }
  // The map yields predecessors in ascending order. "memory" was added once per word read, so the
  // reasons are sorted and made unique before they form a label such as "VF03+VI02+memory".
  for (auto& [k, why] : edges) {
    result.predecessors.push_back(k);
    if (unpredicted.count(k) != 0) result.unpredicted.push_back(k);
    if (static_cast<size_t>(k) + 1 == i) ++edgesToPrevious_;
    std::sort(why.begin(), why.end());
    why.erase(std::unique(why.begin(), why.end()), why.end());
    std::string& label = result.labels[k];
    for (const std::string& reason : why) {
      ++reasons_[reason];
      if (!label.empty()) label += "+";
      label += reason;
    }
  }
  // Counted once per edge, like reasons_, so the report can print the two as a ratio.
  for (const auto& [k, counts] : memoryReads) {
    if (counts.second == counts.first) ++predicted_["memory"];
  }

  // The history and writer tables move on only now, after the lookups. Done earlier, the run would
  // be compared with its own start and could become its own predecessor.
  h.prevprev = std::move(h.prev);
  h.prev = b;
  ++h.count;
  for (const uint32_t w : tracker.writes) wordWriter_[w] = static_cast<int32_t>(i);
  for (int s = 0; s < kVuDepsSlots; ++s) {
    if (changed[s]) slotWriter_[s] = static_cast<int32_t>(i);
  }

  // What the host changed before the next run has no writer among the runs.
  if (i + 1 < runs_.size()) {
    const VuRun& next = runs_[i + 1];
    for (size_t w = 0; w < kWords; ++w) {
      // A word that differs from the next run's recorded start was changed outside the runs, so
      // its last writer no longer explains its value.
      if (std::memcmp(a.data.data() + 4 * w, next.data->bytes + 4 * w, 4) != 0) wordWriter_[w] = -1;
    }
    // Overwrites the shared Vu, which is fine because the end state is kept in a and the next
    // Study1 loads its run again.
    Load(next);
    for (int s = 0; s < kVuDepsSlots; ++s) {
      if (Ignored(s) || a.slots[s] == ReadSlot(s)) continue;
      ++betweenRuns_[VuDepsRegisterName(s)];
      ++registersChanged_;
      slotWriter_[s] = -1;
    }
  }
  if (i % 2000 == 1999) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    std::fprintf(stderr, "vu-deps: %zu of %zu runs (%.0f s)\n", i + 1, runs_.size(), seconds);
  }
}

void Study::Run() {
  for (size_t i = 0; i < runs_.size(); ++i) Study1(i);
}

// One line per run: index, start pc in hex, cost, then the predecessors, with "!" before an
// unpredicted one, as in "12 1A0 350 !7:VI02 11:VF03+memory".
void Study::WriteGraph(const std::string& path) const {
  std::FILE* const file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const RunResult& result = results_[i];
    std::fprintf(file, "%zu %X %llu", i, runs_[i].state.startPc,
                 static_cast<unsigned long long>(result.cost));
    for (const int32_t k : result.predecessors) {
      const bool bang = std::find(result.unpredicted.begin(), result.unpredicted.end(), k) !=
                        result.unpredicted.end();
      std::fprintf(file, " %s%d:%s", bang ? "!" : "", k, result.labels.at(k).c_str());
    }
    std::fputc('\n', file);
  }
  std::fclose(file);
}

// Predecessors always have a lower index, so one forward pass finds finish[k] ready. With costs
// 100, 50 and 30 and run 2 needing run 0, the finishes are 100, 50 and 130: a total of 180 over a
// longest chain of 130 gives 1.38x.
void Study::Pass(bool unpredictedOnly) const {
  const size_t n = runs_.size();
  const auto preds = [&](size_t j) -> const std::vector<int32_t>& {
    return unpredictedOnly ? results_[j].unpredicted : results_[j].predecessors;
  };
  std::vector<uint64_t> finish(n);
  uint64_t total = 0;
  uint64_t longest = 0;
  uint64_t freeRuns = 0;
  uint64_t freePairs = 0;
  for (size_t j = 0; j < n; ++j) {
    uint64_t ready = 0;
    for (const int32_t k : preds(j)) ready = std::max(ready, finish[k]);
    finish[j] = results_[j].cost + ready;
    total += results_[j].cost;
    longest = std::max(longest, finish[j]);
    if (preds(j).empty()) {
      ++freeRuns;
      freePairs += results_[j].cost;
    }
  }
  std::printf(
      "vu-deps: %zu runs, %llu pairs; %llu runs (%.1f%% of the pairs) depend on no earlier "
      "run\n",
      n, static_cast<unsigned long long>(total), static_cast<unsigned long long>(freeRuns),
      100.0 * static_cast<double>(freePairs) / static_cast<double>(total));
  std::printf("vu-deps: the longest chain %llu pairs: at most %.2fx side by side\n",
              static_cast<unsigned long long>(longest),
              static_cast<double>(total) / static_cast<double>(longest));
  for (const int workers : {2, 3, 4, 6, 8}) {
    std::vector<uint64_t> freeAt(static_cast<size_t>(workers), 0);
    std::vector<uint64_t> done(n);
    uint64_t last = 0;
    for (size_t j = 0; j < n; ++j) {
      // Greedy schedule in recorded order: each run goes to the worker free first and then waits
      // for its predecessors. In the example above, two workers are free at 100 and 50; run 2
      // takes the second, idles until 100 and ends at 130.
      const auto worker = std::min_element(freeAt.begin(), freeAt.end());
      uint64_t start = *worker;
      for (const int32_t k : preds(j)) start = std::max(start, done[k]);
      done[j] = start + results_[j].cost;
      *worker = done[j];
      last = std::max(last, done[j]);
    }
    std::printf("vu-deps: %d workers: %.2fx\n", workers,
                static_cast<double>(total) / static_cast<double>(last));
  }
}

// Runs Pass twice, first with every edge and then with only the unpredicted ones, which shows what
// guessing the foreseeable values could gain.
void Study::Report() const {
  std::printf("vu-deps: registers changed between runs, by register:");
  for (const auto& [name, count] : betweenRuns_) {
    std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(count));
  }
  std::printf("\nvu-deps: edges predicted (the program's previous start, or its step):");
  for (const auto& [reason, count] : predicted_) {
    const auto all = reasons_.find(reason);
    std::printf(" %s %llu/%llu", reason.c_str(), static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(all != reasons_.end() ? all->second : 0));
  }
  std::printf("\n");
  Pass(false);
  std::printf("vu-deps: --- with the predicted edges gone ---\n");
  Pass(true);
  std::printf(
      "vu-deps: edges to the run just before: %llu; registers changed between runs: %llu; "
      "replays at their limit: %llu\n",
      static_cast<unsigned long long>(edgesToPrevious_),
      static_cast<unsigned long long>(registersChanged_),
      static_cast<unsigned long long>(atLimit_));
  std::vector<std::pair<std::string, uint64_t>> order(reasons_.begin(), reasons_.end());
  // Largest count first, with ties in descending name order; at most 16 entries are printed.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  std::printf("vu-deps: edges by what was read:");
  for (size_t i = 0; i < order.size() && i < 16; ++i) {
    std::printf(" %s %llu", order[i].first.c_str(),
                static_cast<unsigned long long>(order[i].second));
  }
  std::printf("\n");
}

}  // namespace

// Returns 1 when the file cannot be read, and also, without a message, when it holds no runs;
// otherwise 0. Pass relies on there being at least one run.
int Vu::Dependencies(const std::string& runFile) {
  std::vector<VuRun> runs;
  if (!ReadRunFile(runFile, &runs)) {
    std::fprintf(stderr, "vu: cannot read %s\n", runFile.c_str());
    return 1;
  }
  if (runs.empty()) return 1;
  const auto study = std::make_unique<Study>(std::move(runs));
  study->Run();
  std::string graph;
  if (platform::GetEnvironment("PS2HOST_VU_DEPS_OUT", &graph)) study->WriteGraph(graph);
  study->Report();
  return 0;
}

}  // namespace ps2host
