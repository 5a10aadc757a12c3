// Bench passes over the test title's recorded VU1 runs with the VU compiler on, against the same
// passes with it off (translations, then the interpreter). The run file comes from
// KS2_VU_RUNS, or is recorded by running the title next to this program with --vu-snapshot.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/vu.h"
#include "platform/process.h"
#include "vu_jit/vu_runs.h"

namespace {

// Filled once by main before the benchmarks start and then only read, so both benchmarks replay
// the same runs in the same order.
std::vector<ps2host::VuRun>& Runs() {
  static std::vector<ps2host::VuRun> runs;
  return runs;
}

// Starts the title as a child process that writes its runs to path. Failure to start is reported
// here. Whether the file holds usable runs is left to main, which reads it back.
bool RecordTitleRuns(const std::string& path) {
  // Two parents up from the executable: a program at build/bench/x gives build, where ks2 and
  // testtitle/ks2test.iso are looked up.
  const std::filesystem::path build =
      std::filesystem::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  // The run's memory cards go to a scratch folder of this process, never into the build tree.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("ks2-bench-vu-" + std::to_string(ps2host::platform::CurrentProcessId()));
  std::error_code removeError;
  // Process ids are reused, so a folder with this name may be left from an earlier process. The
  // error_code overloads keep a failed clean-up from throwing.
  std::filesystem::remove_all(scratch, removeError);
  std::filesystem::create_directories(scratch, removeError);
  std::string error;
  auto child = ps2host::platform::SpawnProcess(
      {(build / "ks2").string(), "--disc", (build / "testtitle" / "ks2test.iso").string(),
       "--virtual-time", "--timeout", "30", "--memcard", (scratch / "memcard").string(),
       "--vu-snapshot", path, "0", "40"},
      {true, true}, &error);
  if (!child) {
    std::fprintf(stderr, "vu_replay: %s\n", error.c_str());
    std::filesystem::remove_all(scratch, removeError);
    return false;
  }
  std::string output;
  // Read before the wait: a child whose captured output nobody takes can fill the pipe and stall
  // in a write.
  child->ReadOutput(&output);
  int code = -1;
  const bool ended = child->Wait(120'000'000'000, &code);
  std::filesystem::remove_all(scratch, removeError);
  return ended;
}

// Each pass replays all the runs on one Vu that lives as long as the benchmark, so what the
// compiler keeps in it from early passes serves the later ones. The two benchmarks differ only in
// jitAllowed.
void Replay(benchmark::State& state, bool compiler) {
  const std::unique_ptr<ps2host::Vu> vu = ps2host::MakeStudyVu(false);
  vu->jitAllowed = compiler ? 1 : 0;
  uint64_t pairs = 0;
  for (auto _ : state) {
    ps2host::VuMicroLoader micro;
    for (const ps2host::VuRun& run : Runs()) {
      micro.Load(*vu, run.micro);
      // A run may write data memory and registers, so both are put back before each Start.
      // Otherwise a run would begin from its predecessor's results and the two benchmarks could
      // execute different work.
      std::memcpy(vu->data, run.data->bytes, ps2host::kVuRunMemoryBytes);
      ps2host::LoadRunRegisters(*vu, run.state);
      pairs += vu->Start(run.state.startPc, 0x1000000);
    }
  }
  // kIsRate divides the total by the elapsed time. main looks the figure up by this counter name
  // and by the benchmark function's name, so all three must change together.
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
}

void BM_ReplayCompilerOn(benchmark::State& state) { Replay(state, true); }
void BM_ReplayCompilerOff(benchmark::State& state) { Replay(state, false); }

BENCHMARK(BM_ReplayCompilerOn);
BENCHMARK(BM_ReplayCompilerOff);

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  // With the variable set, the named file is used as it is and no title is started.
  if (!ps2host::platform::GetEnvironment("KS2_VU_RUNS", &path)) {
    path = (std::filesystem::temp_directory_path() / "ks2-bench-vu.runs").string();
    if (!RecordTitleRuns(path)) return 1;
  }
  if (!ps2host::ReadRunFile(path, &Runs()) || Runs().empty()) {
    std::fprintf(stderr, "vu_replay: no runs in %s\n", path.c_str());
    return 1;
  }
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double on = reporter.Counter("BM_ReplayCompilerOn", "pairs");
  const double off = reporter.Counter("BM_ReplayCompilerOff", "pairs");
  // The ratio needs both figures, so a command line that filters out one benchmark prints no
  // summary.
  if (on > 0 && off > 0) {
    std::printf(
        "VU replay of %zu runs: compiler on %.1f M pairs/s, off %.1f M pairs/s; ratio %.2f\n",
        Runs().size(), on / 1e6, off / 1e6, on / off);
  }
  return 0;
}
