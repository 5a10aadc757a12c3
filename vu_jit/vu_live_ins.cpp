/*
 * Studies how well VU runs could be executed ahead of time from predicted inputs. Recorded runs
 * are first replayed in order to learn what each one reads, writes and kicks. Those effects then
 * drive a timing model in which several workers run segments of consecutive runs, each from a
 * state predicted out of an earlier run, and commit them in order. Finally, segments the model
 * judged right in the reported simulation are really executed from their predictions and compared
 * with the recording. Register state travels throughout as a flat array of words whose numbering
 * the live-in file parser shares.
 */
#include "vu_jit/vu_live_ins.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ee_devices/vu.h"
#include "ee_devices/vu_study_recorders.h"
#include "ee_devices/vu_study_records.h"
#include "platform/process.h"
#include "vu_jit/vu_runs.h"

namespace ps2host {

namespace {

constexpr uint64_t kStudyLimit = 0x1000000;
constexpr uint64_t kLookBack = 4096;
// MAC and STATUS positions in the layout that WordsOf builds.
constexpr uint32_t kWordMac = 152;
constexpr uint32_t kWordStatus = 153;
constexpr size_t kPathChars = 511;
constexpr size_t kLineChars = 8191;
constexpr size_t kWordChars = 31;

using StateWords = std::array<uint32_t, kVuStudyRegisters>;

int Lane(char last) {
  switch (last) {
    case 'x':
      return 0;
    case 'y':
      return 1;
    case 'z':
      return 2;
    default:
      return 3;
  }
}

// The decimal number that begins text, if it fits an int.
bool LeadingNumber(std::string_view text, int* value) {
  // The view is a copy, so the caller's text is not advanced. What follows the number is ignored,
  // which lets "12x" from a word like vf12x pass as 12.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-')) {
    return false;
  }
  uint64_t number = 0;
  if (!ReadStudyNumber(&text, 'd', &number)) return false;
  *value = static_cast<int>(static_cast<int64_t>(number));
  return true;
}

// Back chooses the predictor: 0 uses what has finished, a positive n takes the n-th earlier run of
// the same program even if unfinished, and a negative value predicts nothing. Segments is the rule
// given to the main simulation.
struct Knobs {
  int back = 0;
  int segments = 8;
  bool byProgram = false;
};

int DecimalKnob(const char* name, int fallback) {
  std::string value;
  int number = fallback;
  if (platform::GetEnvironment(name, &value)) {
    number = 0;  // a value that is not a number reads as 0, as atoi would
    LeadingNumber(value, &number);
  }
  return number;
}

// The environment is read on the first call; later changes to it have no effect.
const Knobs& ReadKnobs() {
  static const Knobs knobs = [] {
    Knobs k;
    k.back = DecimalKnob("PS2HOST_VU_SPEC_BACK", 0);
    k.segments = DecimalKnob("PS2HOST_VU_SPEC_SEG", 8);
    std::string value;
    k.byProgram = platform::GetEnvironment("PS2HOST_VU_SPEC_PRED", &value) && value == "program";
    return k;
  }();
  return knobs;
}

// Defines the word numbering: 0 to 127 VF lanes, 128 to 143 integer registers, 144 to 147 ACC,
// then Q, P, I, R, MAC, STATUS and CLIP from 148 to 154. LoadWithInputs undoes it and VuLiveInWord
// maps names to it, so the three must change together.
StateWords WordsOf(const float (*vf)[4], const uint32_t* vi, const float* acc, uint32_t p,
                   uint32_t mac, uint32_t status, uint32_t clip) {
  StateWords words{};
  for (uint32_t r = 0; r < 32; ++r) {
    for (uint32_t lane = 0; lane < 4; ++lane)
      words[4 * r + lane] = std::bit_cast<uint32_t>(vf[r][lane]);
  }
  // Integer registers take part with their low 16 bits, so differences above those are not seen.
  for (uint32_t i = 0; i < 16; ++i) words[128 + i] = vi[i] & 0xFFFF;
  for (uint32_t lane = 0; lane < 4; ++lane) words[144 + lane] = std::bit_cast<uint32_t>(acc[lane]);
  words[148] = vi[22];
  words[149] = p;
  words[150] = vi[21];
  words[151] = vi[20];
  words[152] = mac;
  words[153] = status;
  words[154] = clip;
  return words;
}

StateWords WordsOf(const VuRunState& s) {
  return WordsOf(s.vf, s.vi, s.acc, s.p, s.mac, s.status, s.clip);
}

StateWords WordsOf(const Vu& vu) {
  const lifted::Context& r = vu.registers;
  return WordsOf(r.vf, r.vi, r.acc, vu.p, vu.mac, vu.status, vu.clipping);
}

// Covers runs first to end - 1; source is the run its prediction came from.
struct RightSegment {
  uint64_t first;
  uint64_t end;
  uint64_t source;
};

// Replay must come first, since it fills the tables and the pair total that everything else reads.
// RerunRightSegments works on what a reporting Simulate collected.
class Speculation {
 public:
  Speculation(std::vector<VuRun> runs, std::map<uint64_t, std::vector<uint32_t>> liveIns)
      : runs_(std::move(runs)), vu_(MakeStudyVu(true)) {
    // The callback keeps a pointer to this object, so the object must stay at its address while
    // the unit can kick.
    vu_->kickBlock = [this](const uint32_t* words, uint32_t count) {
      kick_ = VuFoldKick(kick_, words, count);
    };
    for (auto& [key, words] : liveIns) tables_.inputRegisters.emplace(key, std::move(words));
  }

  void Replay();
  void Header(int cost) const;
  void Simulate(int workers, int window, int rule, int cost, bool report);
  void PrintTallies(int rule) const;
  int RerunRightSegments();

 private:
  void LoadWithInputs(uint64_t run, const uint32_t* data, const StateWords& words);
  uint64_t Pairs(uint64_t first, uint64_t end) const {
    uint64_t sum = 0;
    for (uint64_t t = first; t < end; ++t) sum += tables_.effects[t].pairs;
    return sum;
  }
  int64_t SameProgramBefore(uint64_t before, uint64_t key, int nth) const;

  std::vector<VuRun> runs_;
  std::unique_ptr<Vu> vu_;
  VuMicroLoader micro_;
  uint64_t kick_ = kVuStudySeed;
  VuSpecTables tables_;
  uint64_t totalPairs_ = 0;
  std::vector<RightSegment> judgedRight_;
};

// Prepares the unit to execute one run from any given memory and registers. Microcode, TOP and
// ITOP still come from the recording, so they are never predicted.
void Speculation::LoadWithInputs(uint64_t run, const uint32_t* data, const StateWords& words) {
  Vu& vu = *vu_;
  const VuRun& r = runs_[run];
  micro_.Load(vu, r.micro);
  std::memcpy(vu.data, data, kVuRunMemoryBytes);
  lifted::Context& reg = vu.registers;
  for (uint32_t v = 0; v < 32; ++v) {
    for (uint32_t lane = 0; lane < 4; ++lane)
      reg.vf[v][lane] = std::bit_cast<float>(words[4 * v + lane]);
  }
  // The whole recorded array goes in first to supply the entries that have no word, such as 16 to
  // 19; the lines below then overwrite the rest with the given inputs.
  std::memcpy(reg.vi, r.state.vi, sizeof reg.vi);
  for (uint32_t i = 0; i < 16; ++i) reg.vi[i] = words[128 + i];
  for (uint32_t lane = 0; lane < 4; ++lane) reg.acc[lane] = std::bit_cast<float>(words[144 + lane]);
  reg.vi[22] = words[148];
  reg.vi[21] = words[150];
  reg.vi[20] = words[151];
  vu.p = words[149];
  // Both the visible flags and the latest ones are set, so no value from the previous run remains
  // in either.
  vu.mac = vu.latestMac = words[152];
  vu.status = vu.latestStatus = words[153];
  vu.clipping = vu.latestClipping = words[154];
  vu.top = r.state.top;
  vu.itop = r.state.itop;
  ResetVuTiming(vu);
  // Restarts the signature, so that it covers the kicks of this run alone.
  kick_ = kVuStudySeed;
}

// Executes the runs in recorded order, each from its recorded start, and derives its effects by
// comparing states before and after.
void Speculation::Replay() {
  const size_t n = runs_.size();
  tables_.runs.resize(n);
  tables_.effects.resize(n);
  tables_.signatures.resize(n);
  std::vector<uint32_t> previousData(kVuStudyComponents);
  StateWords previousEnd{};
  for (size_t i = 0; i < n; ++i) {
    VuRun& run = runs_[i];
    VuStudyRun& study = tables_.runs[i];
    study.programKey = run.codeHash;
    study.startPc = run.state.startPc;
    std::memcpy(study.data.data(), run.data->bytes, kVuRunMemoryBytes);
    run.data.reset();  // the study's copy serves from here on

    VuRunEffects& effects = tables_.effects[i];
    effects.registersAtStart = WordsOf(run.state);
    if (i > 0) {
      // Memory that differs between the end of the last run and the start of this one was changed
      // from outside, which is put down to the VIF. A word rewritten with the same value does not
      // show. Bit w % 64 of element w / 64 marks word w: word 70 is bit 6 of element 1.
      for (uint32_t w = 0; w < kVuStudyComponents; ++w) {
        if (study.data[w] != previousData[w]) {
          effects.vifWritten[w / 64] |= uint64_t{1} << (w % 64);
          ++effects.vifWords;
        }
      }
      for (uint32_t k = 0; k < kVuStudyRegisters; ++k) {
        // MAC and STATUS differences are left out, so a chained rerun carries its own values for
        // them forward.
        if (k == kWordMac || k == kWordStatus) continue;
        if (effects.registersAtStart[k] != previousEnd[k]) effects.changedRegisters.push_back(k);
      }
    }
    LoadWithInputs(i, study.data.data(), effects.registersAtStart);
    VuSpeculationTracker tracker;
    vu_->accesses = &tracker;
    // Counts at least one pair, so no run is free and the model's final time cannot be zero.
    effects.pairs = std::max<uint64_t>(RunStudy(*vu_, run.state.startPc, kStudyLimit), 1);
    effects.kickSignature = kick_;
    // The tracker is local to this iteration, so the unit must let go of it before it is
    // destroyed.
    vu_->accesses = nullptr;
    tracker.CopyInto(&effects);

    totalPairs_ += effects.pairs;
    // From here previousData holds the end state of this run, which both the loop over outputs
    // below and the next iteration need.
    std::memcpy(previousData.data(), vu_->data, kVuRunMemoryBytes);
    effects.registersAtEnd = WordsOf(*vu_);
    previousEnd = effects.registersAtEnd;
    for (uint32_t k = 0; k < kVuStudyRegisters; ++k) {
      if (effects.registersAtEnd[k] != effects.registersAtStart[k]) {
        effects.writtenRegisters.push_back(k);
      }
    }
    for (size_t q = 0; q < effects.outputQuadwords.size(); ++q) {
      for (uint32_t lane = 0; lane < 4; ++lane) {
        // Lane masks put x in bit 3 and w in bit 0. Quadword 5 with mask 2 therefore records word
        // 22, its z lane.
        if ((effects.outputLanes[q] & (8u >> lane)) == 0) continue;
        const uint32_t word = effects.outputQuadwords[q] * 4u + lane;
        effects.lastWritten[word] = previousData[word];
      }
    }
    // Comes last because the signature is taken from the completed effects.
    tables_.signatures[i] = VuRunSignature(effects);
  }
}

void Speculation::Header(int cost) const {
  uint64_t vifWords = 0;
  for (const VuRunEffects& effects : tables_.effects) vifWords += effects.vifWords;
  std::printf(
      "vu-spec: %zu runs, %llu pairs; the VIF wrote %.1f quadwords between runs on "
      "average; %d pairs a unit's cost%s\n",
      runs_.size(), static_cast<unsigned long long>(totalPairs_),
      static_cast<double>(vifWords) / static_cast<double>(runs_.size()), cost,
      ReadKnobs().back != 0 ? " (oracle predictor)" : "");
}

// Walks back from the run just before the given one; nth = 1 is the nearest match. At most 4096
// runs are examined, so from 5000 it looks at 4999 down to 904, and returns -1 if there are too
// few matches.
int64_t Speculation::SameProgramBefore(uint64_t before, uint64_t key, int nth) const {
  const uint64_t lowest = before > kLookBack ? before - kLookBack : 0;
  for (uint64_t t = before; t > lowest; --t) {
    if (tables_.RunKey(t - 1) == key && --nth == 0) return static_cast<int64_t>(t - 1);
  }
  return -1;
}

// Models the time, in pairs, that the workers need for all runs. Rule 1000 cuts where a run can be
// predicted from 16 runs earlier, another positive rule cuts every that many runs, and zero or a
// negative one cuts where the VIF wrote at least -rule words. The first and last kinds also cap
// the segment length.
void Speculation::Simulate(int workers, int window, int rule, int cost, bool report) {
  const uint64_t n = runs_.size();
  std::vector<uint64_t> bounds;
  uint64_t last = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t c = i - last;
    bool boundary;
    if (rule == 1000) {
      boundary =
          i == 0 || c >= 64 || VuSpecCheckSegment(tables_, i > 16 ? i - 16 : 0, i, i + 1, false);
    } else if (rule >= 1) {
      boundary = i % static_cast<uint64_t>(rule) == 0;
    } else {
      boundary = i == 0 || c >= 32 ||
                 static_cast<int64_t>(tables_.effects[i].vifWords) >= -static_cast<int64_t>(rule);
    }
    if (boundary) {
      bounds.push_back(i);
      last = i;
    }
  }
  const uint64_t segments = bounds.size();
  // The end marker lets segment g span bounds[g] to bounds[g + 1] without a special case; it is
  // added after counting so that it is not a segment itself.
  bounds.push_back(n);
  // Turns the window from runs into segments, at least one. With 1000 runs in 125 segments, a
  // window of 64 runs becomes 125 * 64 / 1000 = 8 segments.
  const uint64_t w =
      std::max<uint64_t>(1, segments * static_cast<uint64_t>(std::max(window, 0)) / n);

  const Knobs& knobs = ReadKnobs();
  std::vector<uint64_t> freeAt(static_cast<size_t>(std::max(workers, 1)), 0);
  std::vector<uint64_t> finish(segments, 0);
  // The largest value marks runs that have not finished yet.
  std::vector<uint64_t> runFinish(n, ~0ull);
  uint64_t right = 0;
  uint64_t unpredicted = 0;
  uint64_t previousStart = 0;
  // First run not finished when the current segment starts, and never beyond that segment. Start
  // times do not decrease, so it moves forward without rescanning.
  uint64_t j = 0;
  for (uint64_t g = 0; g < segments; ++g) {
    const uint64_t s = bounds[g];
    const uint64_t e = bounds[g + 1];
    const auto worker = std::min_element(freeAt.begin(), freeAt.end());
    // Segments start in order on the worker that is free first, and not before the segment w
    // places back has finished.
    uint64_t start = std::max(previousStart, *worker);
    if (g >= w) start = std::max(start, finish[g - w]);
    previousStart = start;
    while (j < s && runFinish[j] <= start) ++j;

    int64_t source;
    if (knobs.back != 0) {
      // Searches back from the segment itself, whether or not the run found would have finished by
      // then.
      source = knobs.back > 0 ? SameProgramBefore(s, tables_.RunKey(s), knobs.back) : -1;
    } else if (knobs.byProgram) {
      // Searches back from j, so just runs finished by the start time can serve as the source.
      source = SameProgramBefore(j, tables_.RunKey(s), 1);
    } else {
      source = static_cast<int64_t>(j);
    }
    bool good = false;
    if (source < 0) {
      ++unpredicted;
    } else {
      good = VuSpecCheckSegment(tables_, static_cast<uint64_t>(source), s, e, report);
    }
    const uint64_t pairs = Pairs(s, e);
    *worker = start + static_cast<uint64_t>(cost) + pairs;
    // Results are committed in order. A segment started at 0 with cost 400 and 1000 pairs is ready
    // at 1400, but finishes at 2000 if its predecessor does.
    const uint64_t f = std::max(*worker, g > 0 ? finish[g - 1] : 0);
    if (good) {
      finish[g] = f;
      ++right;
      if (report) judgedRight_.push_back({s, e, static_cast<uint64_t>(source)});
    } else {
      // A wrong prediction is executed again after everything before it is known, so its pairs are
      // paid twice; in the case above it finishes at 3000.
      finish[g] = f + pairs;
    }
    for (uint64_t t = s; t < e; ++t) runFinish[t] = finish[g];
  }
  const double segmentCount = static_cast<double>(segments);
  std::printf(
      "vu-spec: %d workers, %3d-run window, segments %s %3d (%.1f runs): %5.1f%% right "
      "(%4.1f%% unpredicted), %.2fx\n",
      workers, window, rule > 0 ? "of" : "at VIF >=", rule < 0 ? -rule : rule,
      static_cast<double>(n) / segmentCount, static_cast<double>(right) * 100 / segmentCount,
      static_cast<double>(unpredicted) * 100 / segmentCount,
      static_cast<double>(totalPairs_) / static_cast<double>(finish[segments - 1]));
}

void Speculation::PrintTallies(int rule) const {
  std::printf(
      "vu-spec: wrong predictions (4 workers, segments of %d), by the first thing that "
      "differed:",
      rule);
  for (const auto& [name, count] : tables_.reasons) {
    std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(count));
  }
  std::printf("\nvu-spec: first wrong memory read, by program and field:");
  std::vector<std::pair<std::pair<uint64_t, uint32_t>, uint64_t>> order(tables_.wrongInputs.begin(),
                                                                        tables_.wrongInputs.end());
  // Most frequent first; equal counts are ordered by descending key, so the output does not vary.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  for (size_t i = 0; i < order.size() && i < 15; ++i) {
    const auto& [where, count] = order[i];
    // The key prints as program hash and start pc, the word as quadword and lane: word 22 appears
    // as 005.z.
    std::printf(" %08X:%04X@%03X.%c %llu", static_cast<unsigned>(where.first >> 32),
                static_cast<unsigned>(where.first & 0xFFFFFFFFu), where.second / 4,
                "xyzw"[where.second % 4], static_cast<unsigned long long>(count));
  }
  std::printf("\n");
}

// Checks the model against real execution: each segment judged right starts from its predicted
// state, and its kicks and written memory are compared with those of the true runs.
int Speculation::RerunRightSegments() {
  uint64_t differing = 0;
  std::vector<uint32_t> inputs(kVuStudyComponents);
  for (const RightSegment& segment : judgedRight_) {
    const uint64_t s = segment.first;
    const uint64_t e = segment.end;
    const uint64_t a = segment.source;
    std::vector<uint32_t> predictedData(kVuStudyComponents);
    for (uint32_t w = 0; w < kVuStudyComponents; ++w) {
      predictedData[w] = VuSpecPredictComponent(tables_, a, s, w);
    }
    StateWords predictedWords{};
    for (uint32_t k = 0; k < kVuStudyRegisters; ++k) {
      predictedWords[k] = VuSpecPredictRegister(tables_, a, s, k);
    }

    std::vector<bool> written(kVuStudyComponents);
    const char* reason = nullptr;
    uint64_t at = 0;
    for (uint64_t t = s; t < e && reason == nullptr; ++t) {
      const VuRunEffects& effects = tables_.effects[t];
      StateWords words;
      if (t == s) {
        // The first run alone uses the prediction. Later ones continue from what the unit just
        // produced, with the recorded outside changes to memory and registers laid over it, so an
        // error can spread as it would in a real speculative run.
        inputs = predictedData;
        words = predictedWords;
      } else {
        std::memcpy(inputs.data(), vu_->data, kVuRunMemoryBytes);
        for (uint32_t w = 0; w < kVuStudyComponents; ++w) {
          if (VuVifWrote(effects, w)) inputs[w] = tables_.runs[t].data[w];
        }
        words = WordsOf(*vu_);
        for (const uint32_t k : effects.changedRegisters) words[k] = effects.registersAtStart[k];
      }
      LoadWithInputs(t, inputs.data(), words);
      VuSpeculationTracker tracker;
      vu_->accesses = &tracker;
      RunStudy(*vu_, runs_[t].state.startPc, kStudyLimit);
      vu_->accesses = nullptr;
      // Collects the words written by any run of the segment, since the final comparison is
      // limited to those.
      for (const uint16_t q : tracker.writes) {
        for (uint32_t lane = 0; lane < 4; ++lane) {
          if ((tracker.written[q] & (8u >> lane)) != 0) written[q * 4u + lane] = true;
        }
      }
      if (kick_ != effects.kickSignature) {
        reason = "XGKICKs";
        at = t;
      }
    }
    if (reason == nullptr) {
      // Saved before the reload below overwrites the unit's memory.
      const std::vector<uint8_t> chained(vu_->data, vu_->data + kVuRunMemoryBytes);
      const uint64_t lastRun = e - 1;
      // The last run is repeated from its recorded start to obtain the true final memory.
      LoadWithInputs(lastRun, tables_.runs[lastRun].data.data(),
                     tables_.effects[lastRun].registersAtStart);
      RunStudy(*vu_, runs_[lastRun].state.startPc, kStudyLimit);
      for (uint32_t w = 0; w < kVuStudyComponents; ++w) {
        if (written[w] && std::memcmp(chained.data() + 4 * w, vu_->data + 4 * w, 4) != 0) {
          reason = "data written";
          at = lastRun;
          break;
        }
      }
    }
    if (reason == nullptr) continue;
    // Every difference is counted, but details are printed for the first eight segments only.
    if (++differing > 8) continue;
    std::printf(
        "vu-spec: segment %zu-%zu (from %zu) differs at run %zu (%08X:%04X), %s; predicted "
        "registers other than the true start:",
        static_cast<size_t>(s), static_cast<size_t>(e - 1), static_cast<size_t>(a),
        static_cast<size_t>(at), tables_.runs[at].programKey, tables_.runs[at].startPc, reason);
    const StateWords& truth = tables_.effects[s].registersAtStart;
    // Lists the mispredicted registers of the first run as hints; a difference here need not be
    // the cause.
    for (uint32_t k = 0; k < kVuStudyRegisters; ++k) {
      if (predictedWords[k] == truth[k]) continue;
      const std::string lane = k < 128 ? std::string(1, "xyzw"[k % 4]) : std::string();
      std::printf(" %s%s", Vu::RegisterName(k).c_str(), lane.c_str());
    }
    unsigned fields = 0;
    for (uint32_t w = 0; w < kVuStudyComponents; ++w) {
      if (predictedData[w] != tables_.runs[s].data[w]) ++fields;
    }
    std::printf("; %u data fields\n", fields);
  }
  std::printf(
      "vu-spec: %llu segments judged right run from their predictions: %llu gave a "
      "different result\n",
      static_cast<unsigned long long>(judgedRight_.size()),
      static_cast<unsigned long long>(differing));
  return differing != 0 ? 2 : 0;
}

}  // namespace

// Maps a register name to its word: vf12y gives 4 * 12 + 1 = 49, vi3 gives 131 and ACCw gives 147.
// Unknown names and register numbers out of range give -1.
int VuLiveInWord(std::string_view word) {
  int number = 0;
  if (word.size() > 1 && word.substr(0, 2) == "vf") {
    if (!LeadingNumber(word.substr(2), &number) || number < 0 || number > 31) return -1;
    return 4 * number + Lane(word.back());
  }
  if (word.size() > 1 && word.substr(0, 2) == "vi") {
    if (!LeadingNumber(word.substr(2), &number) || number < 0 || number > 15) return -1;
    return 128 + number;
  }
  if (word.size() >= 3 && word.substr(0, 3) == "ACC") return 144 + Lane(word.back());
  // The order must follow words 148 to 154 of WordsOf.
  static const char* const kOthers[] = {"Q", "P", "I", "R", "MAC", "STATUS", "CLIP"};
  for (int i = 0; i < 7; ++i) {
    if (word == kOthers[i]) return 148 + i;
  }
  return -1;
}

// A line holds a program hash, a start pc and register names; the first two, in hexadecimal, form
// the key. Without both numbers it returns false and leaves the table alone.
bool ParseVuLiveInLine(std::string_view line, std::map<uint64_t, std::vector<uint32_t>>* table) {
  uint64_t hash = 0;
  uint64_t pc = 0;
  if (!ReadStudyNumber(&line, 'x', &hash) || !ReadStudyNumber(&line, 'x', &pc)) return false;
  // Creates the entry even if no names follow, so a program without live-ins is still known. A
  // repeated key adds to the earlier list.
  std::vector<uint32_t>& words = (*table)[hash << 32 | pc];
  for (;;) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
      line.remove_prefix(1);
    }
    if (line.empty()) break;
    size_t length = 0;
    while (length < line.size() && length < kWordChars &&
           !std::isspace(static_cast<unsigned char>(line[length]))) {
      ++length;
    }
    const int word = VuLiveInWord(line.substr(0, length));
    // Names that VuLiveInWord does not know are skipped and the rest of the line still counts.
    if (word >= 0) words.push_back(static_cast<uint32_t>(word));
    line.remove_prefix(length);
  }
  return true;
}

// The value is a path, optionally followed by workers, window and cost: live.txt,8,128,200 asks
// for 8 workers, a window of 128 runs and a cost of 200 pairs. Returns 1 if input is unreadable or
// empty, otherwise the result of the rerun check.
int Vu::Speculate(const std::string& runFile, const std::string& value) {
  const size_t comma = value.find(',');
  const std::string path = value.substr(0, std::min(comma, kPathChars));
  uint64_t fields[3] = {4, 64, 400};
  if (comma != std::string::npos) {
    ScanStudyFields(std::string_view(value).substr(comma + 1), "ddd", fields);
  }
  const int workers = static_cast<int>(static_cast<int64_t>(fields[0]));
  const int window = static_cast<int>(static_cast<int64_t>(fields[1]));
  const int cost = static_cast<int>(static_cast<int64_t>(fields[2]));

  std::vector<VuRun> runs;
  if (!ReadRunFile(runFile, &runs)) {
    std::fprintf(stderr, "vu: cannot read %s\n", runFile.c_str());
    return 1;
  }
  // Stops before the statistics, which divide by the number of runs.
  if (runs.empty()) return 1;
  std::FILE* const file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    std::fprintf(stderr, "vu-spec: cannot read %s\n", path.c_str());
    return 1;
  }
  std::map<uint64_t, std::vector<uint32_t>> liveIns;
  std::vector<char> line(kLineChars + 1);
  while (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
    // The result is ignored, so lines that do not start with two numbers are passed over.
    ParseVuLiveInLine(line.data(), &liveIns);
  }
  std::fclose(file);

  const auto study = std::make_unique<Speculation>(std::move(runs), std::move(liveIns));
  study->Replay();
  const int seg = ReadKnobs().segments;
  study->Header(cost);
  // The one reporting simulation; the segments it judges right are those rerun at the end.
  study->Simulate(4, 64, seg, cost, true);
  for (const int rule : {1, 4, 16, -64, 1000}) {
    for (const int w : {4, 8}) {
      if (w == 4 && rule == seg) continue;
      study->Simulate(w, 128, rule, cost, false);
    }
  }
  // Adds the caller's own setting if it differs from the 4 workers and 64 runs already simulated.
  if (workers != 4 || window != 64) study->Simulate(workers, window, seg, cost, false);
  study->PrintTallies(seg);
  // Gives 2 if any rerun differed and 0 if all agreed.
  return study->RerunRightSegments();
}

}  // namespace ps2host
