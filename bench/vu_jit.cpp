// VU programs run three ways over the same programs and states: compiled (the JIT, from a warm
// program cache), interpreted, and through the hand-written ahead-of-time translation where the
// title has one. Programs: the title's VU1 and VU0 microprograms, taken from their translation
// records, and a fixed set of random straight-line programs of FMAC, load, store and integer
// work. Prints pairs a second of each and the ratios. Interpreted and translated runs go through
// Vu::Start and carry its run-loop work; compiled ones call the compiler's entry directly, since
// Start would give the title's programs to their translations first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/vu.h"
#include "ee_devices/vu_interpreter.h"
#include "ee_devices/vu_translation_registry.h"
#include "guest/vu0_macro_float_mode.h"
#include "vu_jit/vu_jit.h"

namespace {

using ps2host::Vu;

struct Program {
  int unit = 1;
  uint32_t pc = 0;
  std::vector<uint32_t> words;  // from address 0
  bool translated = false;
};

// The code of the first record registered at (unit, pc), laid out from address 0.
bool TitleProgram(int unit, uint32_t pc, Program* program) {
  const auto* records = ps2host::VuTranslationsAt(static_cast<uint32_t>(unit), pc);
  if (records == nullptr || records->empty()) return false;
  const uint32_t* code = records->front()->code;
  const uint32_t chunks = *code++;
  program->unit = unit;
  program->pc = pc;
  program->translated = true;
  for (uint32_t c = 0; c < chunks; ++c) {
    const uint32_t offset = *code++;
    const uint32_t count = *code++;
    if (program->words.size() < offset / 4 + count) program->words.resize(offset / 4 + count);
    std::memcpy(program->words.data() + offset / 4, code, count * 4);
    code += count;
  }
  return true;
}

uint32_t Special(uint32_t code, uint32_t ft, uint32_t fs) {
  return 15u << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}

// 192 pairs of FMAC work with loads, stores and integer steps in the lower slot, then the end.
Program RandomProgram(uint32_t seed) {
  std::mt19937 random(seed);
  Program program;
  const auto reg = [&] { return 1 + static_cast<uint32_t>(random() % 31); };
  for (int pair = 0; pair < 192; ++pair) {
    static constexpr uint32_t kUpper[] = {0x28, 0x2C, 0x2A, 0x29, 0x2D, 0x00, 0x06, 0x1C, 0x2B};
    uint32_t upper = 15u << 21 | reg() << 16 | reg() << 11 | reg() << 6 | kUpper[random() % 9];
    if (random() % 8 == 0) upper = Special(0x2E, reg(), reg()) & ~(1u << 21);  // opmula.xyz
    if (random() % 10 == 0) upper = 0x000002FF;
    uint32_t lower = 0x8000033C;
    const uint32_t vi = 1 + static_cast<uint32_t>(random() % 4);
    switch (random() % 6) {
      case 0:
        lower = 15u << 21 | reg() << 16 | vi << 11 | (random() % 64);  // lq
        break;
      case 1:
        lower = 0x02000000 | 15u << 21 | vi << 16 | reg() << 11 | (random() % 64);  // sq
        break;
      case 2:
        lower = 0x80000032 | vi << 16 | vi << 11 | 1 << 6;  // iaddi vi, vi, 1
        break;
      case 3:
        lower = 0x80000000 | Special(0x30, reg(), reg());  // move
        break;
      default:
        break;
    }
    program.words.push_back(lower);
    program.words.push_back(upper);
  }
  program.words.insert(program.words.end(), {0x8000033C, 0x400002FF, 0x8000033C, 0x000002FF});
  return program;
}

std::vector<Program> Programs() {
  std::vector<Program> programs;
  Program title;
  if (TitleProgram(1, 0, &title)) programs.push_back(title);
  title = {};
  if (TitleProgram(0, 0x80, &title)) programs.push_back(title);
  for (uint32_t seed = 1; seed <= 8; ++seed) programs.push_back(RandomProgram(seed));
  return programs;
}

std::unique_ptr<Vu> Unit(const Program& program) {
  auto vu = std::make_unique<Vu>(program.unit);
  std::memcpy(vu->micro, program.words.data(), program.words.size() * 4);
  ++vu->microGeneration;
  std::mt19937 random(7);
  for (int r = 1; r < 32; ++r) {
    for (int lane = 0; lane < 4; ++lane) {
      vu->registers.vf[r][lane] = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 64;
    }
  }
  for (uint32_t q = 0; q < vu->dataBytes / 4; ++q) {
    const float value = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 8;
    std::memcpy(vu->data + 4 * q, &value, 4);
  }
  return vu;
}

enum class Way { kCompiled, kInterpreted, kTranslated };

// Runs every program (only the translated ones for kTranslated) once per iteration; pairs are
// counted from the runs themselves.
void RunAll(benchmark::State& state, Way way) {
  const std::vector<Program> programs = Programs();
  std::vector<std::unique_ptr<Vu>> units;
  for (const Program& program : programs) {
    if (way == Way::kTranslated && !program.translated) continue;
    units.push_back(Unit(program));
    Vu& vu = *units.back();
    vu.translationsAllowed = way == Way::kInterpreted ? 0 : 1;
    vu.jitAllowed = way == Way::kCompiled ? 1 : 0;
  }
  if (units.empty()) {
    state.SkipWithError("no program");
    return;
  }
  const ps2host::VuFloatMode mode(false);
  uint64_t pairs = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) {
      Vu& vu = *units[i];
      if (way != Way::kCompiled) {
        pairs += vu.Start(0, 100000);
        continue;
      }
      // The compiler alone: the title's programs would otherwise take their translations.
      ps2host::VuRunBlock run;
      ps2host::VuJit::Run(vu, run, 100000);
      pairs += run.cycles;
      if (!run.stopped) state.SkipWithError("a program left compiled code");
    }
  }
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  state.counters["programs"] = static_cast<double>(units.size());
}

void BM_Compiled(benchmark::State& state) { RunAll(state, Way::kCompiled); }
void BM_Interpreted(benchmark::State& state) { RunAll(state, Way::kInterpreted); }
void BM_Translated(benchmark::State& state) { RunAll(state, Way::kTranslated); }

// The translated programs alone, compiled, for the ratio against their translations.
void BM_CompiledTitle(benchmark::State& state) {
  const std::vector<Program> programs = Programs();
  std::vector<std::unique_ptr<Vu>> units;
  for (const Program& program : programs) {
    if (program.translated) units.push_back(Unit(program));
  }
  if (units.empty()) {
    state.SkipWithError("no translated program");
    return;
  }
  const ps2host::VuFloatMode mode(false);
  uint64_t pairs = 0;
  for (auto _ : state) {
    for (const auto& vu : units) {
      ps2host::VuRunBlock run;
      ps2host::VuJit::Run(*vu, run, 100000);
      pairs += run.cycles;
    }
  }
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Compiled);
BENCHMARK(BM_Interpreted);
BENCHMARK(BM_Translated);
BENCHMARK(BM_CompiledTitle);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double compiled = reporter.Counter("BM_Compiled", "pairs");
  const double interpreted = reporter.Counter("BM_Interpreted", "pairs");
  if (compiled > 0 && interpreted > 0) {
    std::printf(
        "VU programs (the title's and a fixed random set): compiled %.3g pairs/s; interpreted "
        "%.3g pairs/s; ratio %.2f\n",
        compiled, interpreted, compiled / interpreted);
  }
  const double title = reporter.Counter("BM_CompiledTitle", "pairs");
  const double translated = reporter.Counter("BM_Translated", "pairs");
  if (title > 0 && translated > 0) {
    std::printf(
        "the title's translated VU programs: compiled %.3g pairs/s; hand-written translation "
        "%.3g pairs/s; ratio %.2f\n",
        title, translated, title / translated);
  } else {
    std::printf("the title's VU translations are not linked in: no comparison with them\n");
  }
  return 0;
}
