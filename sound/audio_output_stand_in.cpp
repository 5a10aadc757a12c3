#include <cstdio>

#include "sound/audio_output.h"

namespace ps2host {

// Sound output is not built yet: no device opens and nothing is captured.
AudioOutput& AudioOutput::Instance() {
  static AudioOutput output;
  return output;
}

bool StartAudio() {
  std::fprintf(stderr, "[audio] stand-in: sound output is not built\n");
  return false;
}

bool StartAudioCapture(const std::string& path) {
  std::fprintf(stderr, "[audio] stand-in: sound capture is not built; %s not written\n",
               path.c_str());
  return false;
}

void StopAudio() {}

}  // namespace ps2host

namespace ps2host::iop {

void EnableAudioSink() {}

}  // namespace ps2host::iop
