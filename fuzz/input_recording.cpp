// Input recordings: any file reads without fault, and every entry read, written back in the
// recording format, reads as the same entry.
#include <cstdint>
#include <cstdio>

#include "iop_services/input_script.h"
#include "iop_services/pad_state.h"

namespace {

// Returns a stream positioned at its start, which the caller must close, or null if the temporary
// file can't be made or filled. Empty input gives an empty stream.
std::FILE* StreamOf(const uint8_t* data, size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  if (size != 0 && std::fwrite(data, 1, size, file) != size) {
    std::fclose(file);
    return nullptr;
  }
  std::rewind(file);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ps2host::PadInputScripts& scripts = ps2host::ThePadInputScripts();
  // The scripts outlive a call, so entries left by the previous input must go first.
  scripts = ps2host::PadInputScripts{};
  std::FILE* file = StreamOf(data, size);
  if (file == nullptr) return 0;
  ps2host::ReadInputRecording(file);
  std::fclose(file);
  // A copy, because the scripts are reset before the second read.
  const std::vector<ps2host::RecordedPadEntry> first = scripts.recorded;

  std::FILE* written = std::tmpfile();
  if (written == nullptr) return 0;
  for (const ps2host::RecordedPadEntry& entry : first) {
    // Frame in decimal, then each report byte as two hex digits: frame 12 with bytes 0xFF and 0x0A
    // starts "12 FF 0A".
    std::fprintf(written, "%llu", static_cast<unsigned long long>(entry.frame));
    for (const uint8_t byte : entry.report.bytes) std::fprintf(written, " %02X", byte);
    std::fputc('\n', written);
  }
  std::rewind(written);
  scripts = ps2host::PadInputScripts{};
  ps2host::ReadInputRecording(written);
  std::fclose(written);
  // Equal sizes first, so that the loop's index is valid in both lists.
  if (scripts.recorded.size() != first.size()) __builtin_trap();
  for (size_t i = 0; i < first.size(); ++i) {
    if (scripts.recorded[i].frame != first[i].frame ||
        !(scripts.recorded[i].report == first[i].report)) {
      __builtin_trap();
    }
  }
  return 0;
}
