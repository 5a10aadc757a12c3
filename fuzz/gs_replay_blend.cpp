// Outside input as the records of a GSRP1 stream, cut into frames as the replay tool cuts them;
// each pair of frames is blended and has its repeated image transfers dropped, and every 'W'
// record must stay inside its path's words.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gs/gs_recording.h"
#include "gs/picture_blend.h"
#include "gs/repeated_transfers.h"
#include "gs/replay_stream.h"
#include "tools/gs_replay.h"

namespace {

bool RecordsInsideWords(const ps2host::GsRecording& recording) {
  for (const ps2host::GsRecord& record : recording.records) {
    if (record.kind != 'W') continue;
    if (record.path < 1 || record.path > 3) return false;
    const size_t words = recording.PathWords(record.path).size();
    if (record.offset > words || record.count > words - record.offset) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> head(ps2host::gs::kReplayHeadBytes, 0);
    std::memcpy(head.data(), "GSRP1", 5);
    return head;
  }();
  buffer.resize(ps2host::gs::kReplayHeadBytes + size);
  if (size != 0) std::memcpy(buffer.data() + ps2host::gs::kReplayHeadBytes, data, size);
  std::vector<ps2host::GsRecording> frames;
  size_t bad = 0;
  if (!ps2host::CutReplayFrames(buffer.data(), buffer.size(), frames, &bad)) {
    if (bad < ps2host::gs::kReplayHeadBytes || bad >= buffer.size()) std::abort();
  }
  for (const ps2host::GsRecording& frame : frames) {
    if (!RecordsInsideWords(frame)) std::abort();
  }
  const ps2host::BlendWindow window;
  for (size_t i = 1; i < frames.size(); ++i) {
    ps2host::GsRecording between;
    ps2host::BlendStats stats;
    ps2host::BlendPictures(stats, frames[i - 1], frames[i], 0.5f, between, window);
    if (!RecordsInsideWords(between)) std::abort();
    ps2host::DropRepeatedImageTransfers(between);
    if (!RecordsInsideWords(between)) std::abort();
  }
  return 0;
}
