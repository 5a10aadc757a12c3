// Recorded frames from outside input, as the replay tool builds them from a stream: the input's
// first byte picks the weight and where the words split into the previous and the current frame's
// path 2 (and path 1 for a quarter of them). The blend into a fresh recording and in place must
// agree, every pair must stay inside its frame, and the split search must land inside the
// recording.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gs/gs_recording.h"
#include "gs/packet_matching.h"
#include "gs/picture_blend.h"

namespace {

ps2host::GsRecording Frame(const uint32_t* words, size_t count) {
  ps2host::GsRecording recording;
  const size_t path1 = count / 4;
  recording.path1Words.assign(words, words + path1);
  recording.path2Words.assign(words + path1, words + count);
  recording.records.push_back({'W', 1, 0, 0, 0, static_cast<uint32_t>(path1)});
  recording.records.push_back({'W', 2, 0, 0, 0, static_cast<uint32_t>(count - path1)});
  return recording;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint32_t> words((size - 1) / 4);
  std::memcpy(words.data(), data + 1, words.size() * 4);
  const size_t split = words.size() * (control & 15) / 15;
  const ps2host::GsRecording previous = Frame(words.data(), split);
  ps2host::GsRecording current = Frame(words.data() + split, words.size() - split);

  std::vector<ps2host::GifPacket> packets;
  ps2host::SplitGifPackets(current.path2Words, packets);
  for (const ps2host::GifPacket& packet : packets) {
    if (uint64_t{packet.start} + packet.size > current.path2Words.size()) std::abort();
  }

  const float x = static_cast<float>(control >> 4) / 10.0f;
  ps2host::BlendWindow window;
  ps2host::BlendStats stats;
  ps2host::GsRecording out;
  ps2host::BlendPictures(stats, previous, current, x, out, window);
  if (stats.matched > stats.packets || stats.blended > stats.vertices) std::abort();
  if (out.path2Words.size() != current.path2Words.size()) std::abort();
  ps2host::BlendStats inPlace;
  ps2host::BlendPictures(inPlace, previous, current, x, current, window);
  if (current.path2Words != out.path2Words || current.path1Words != out.path1Words) std::abort();
  if (inPlace.blended != stats.blended) std::abort();

  const ps2host::GsRecordingPosition position = ps2host::FindSplitPosition(out, control);
  if (position.record > out.records.size()) std::abort();
  return 0;
}
