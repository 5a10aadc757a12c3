// VU run files from outside input: every complete record is read and loaded into a study VU,
// whatever its start pc and registers hold.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ee_devices/vu.h"
#include "vu_jit/vu_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* const file = std::tmpfile();
  if (file == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, file);
  std::rewind(file);
  std::vector<ps2host::VuRun> runs;
  ps2host::ReadRuns(file, &runs);
  std::fclose(file);
  if (size / ps2host::kVuRunRecordBytes != runs.size()) __builtin_trap();
  static const auto vu = ps2host::MakeStudyVu(true);
  ps2host::VuMicroLoader micro;
  for (const ps2host::VuRun& run : runs) {
    ps2host::LoadRun(*vu, run);
    micro.Load(*vu, run.micro);
    if (ps2host::VuProgramKeyText(run.ProgramKey()).size() < 13) __builtin_trap();
  }
  return 0;
}
