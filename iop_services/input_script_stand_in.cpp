#include "iop_services/input_script.h"

namespace ps2host {
namespace {

// Scripted input needs the pad service, which is not built yet: nothing is scheduled, and every
// parser says so by failing.
void SayOnce() {
  static const bool said = [] {
    std::fprintf(stderr, "[pad] stand-in: scripted input is not built; nothing is scheduled\n");
    return true;
  }();
  (void)said;
}

}  // namespace

std::FILE* InputRecordingFile = nullptr;

bool ParsePadButton(const PadPress&) {
  SayOnce();
  return false;
}

bool ParseKeyName(const std::string&, int64_t, int64_t) {
  SayOnce();
  return false;
}

bool ParseMouseOption(const std::string&) {
  SayOnce();
  return false;
}

bool LoadInputRecording(const std::string&) {
  SayOnce();
  return false;
}

}  // namespace ps2host
