// Recorded frames from outside input, as the replay tool builds them from a stream: the input's
// first byte picks the weight and where the words split into the previous and the current frame's
// path 2 (and path 1 for a quarter of them). The blend into a fresh recording and in place must
// agree, with the add pass off and on, every pair must stay inside its frame, the split search
// must land inside the recording, and the 'W' records must stay inside their words after packets
// are added and after repeated image transfers are dropped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gs/blend_knobs.h"
#include "gs/gs_recording.h"
#include "gs/packet_matching.h"
#include "gs/picture_blend.h"
#include "gs/repeated_transfers.h"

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

bool RecordsInsideWords(const ps2host::GsRecording& recording) {
  for (const ps2host::GsRecord& record : recording.records) {
    if (uint64_t{record.offset} + record.count > recording.PathWords(record.path).size()) {
      return false;
    }
  }
  return true;
}

size_t TotalWords(const ps2host::GsRecording& recording) {
  return recording.path1Words.size() + recording.path2Words.size() + recording.path3Words.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint32_t> words((size - 1) / 4);
  // An empty vector's data may be null, which memcpy must never be given.
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);
  const size_t split = words.size() * (control & 15) / 15;
  const ps2host::GsRecording previous = Frame(words.data(), split);
  ps2host::GsRecording current = Frame(words.data() + split, words.size() - split);
  const ps2host::GsRecording original = current;
  ps2host::TheBlendKnobs() = ps2host::BlendKnobs{70, 0, false};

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

  ps2host::TheBlendKnobs() = ps2host::BlendKnobs{70, 0, true};
  ps2host::GsRecording added;
  ps2host::BlendPictures(stats, previous, original, x, added, window);
  ps2host::GsRecording addedInPlace = original;
  ps2host::BlendPictures(inPlace, previous, addedInPlace, x, addedInPlace, window);
  if (added.path1Words != addedInPlace.path1Words || added.path2Words != addedInPlace.path2Words) {
    std::abort();
  }
  if (!RecordsInsideWords(added) || !RecordsInsideWords(addedInPlace)) std::abort();
  const size_t before = TotalWords(added);
  const uint32_t removed = ps2host::DropRepeatedImageTransfers(added);
  if (TotalWords(added) + removed != before || !RecordsInsideWords(added)) std::abort();
  return 0;
}
