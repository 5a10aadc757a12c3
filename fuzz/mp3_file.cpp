// MP3 bytes as the music test player opens them from memory: the ID3v2 skip, the frame count
// and decoding into the mix. A track that opens must have frames.
#include <cstdint>
#include <vector>

#include "sound/mp3_decoder.h"
#include "sound/music_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const uint64_t start = ps2host::Id3v2End(bytes);
  if (start > size) __builtin_trap();
  const ps2host::Mp3Decoder::Count count = ps2host::Mp3Decoder(bytes, start).CountFrames();
  uint64_t sum = 0;
  for (const uint32_t samples : count.frameSamples) sum += samples;
  if (sum != count.samples) __builtin_trap();
  // Frameless inputs print a line each; only those with frames go on to the player.
  if (count.samples == 0) return 0;

  ps2host::MusicPlayer player;
  const bool good = player.OpenBytes(std::move(bytes), 0, false, "fuzz input");
  if (good && player.Total() <= 0) __builtin_trap();
  std::vector<int16_t> frames(2 * 4096, 0);
  for (int block = 0; block < 64 && player.IsPlaying(); ++block) {
    player.MixInto(frames.data(), 4096);
  }
  return 0;
}
