/*
 * Passes GIF quadwords, single words and runs into the model; the first two are recorded here,
 * while runs are recorded inside GifRun.
 */
#include "gs/gif_appliers.h"

#include <cstdint>

#include "gs/gif_walk.h"
#include "gs/gs_model.h"

namespace ps2host {

void ApplyGifQuadword(gs::Gs& gs, int path, const uint32_t* words) {
  gs.RecordGifWords(path, words, 4);
  gs.GifQuadword(path, words[0] | (uint64_t{words[1]} << 32),
                 words[2] | (uint64_t{words[3]} << 32));
}

void ApplyGifWord(gs::Gs& gs, int path, uint32_t word) {
  gs.RecordGifWords(path, &word, 1);
  uint64_t low = 0;
  uint64_t high = 0;
  if (gs::TakeGifWord(gs.decoder.paths[path & 3], word, &low, &high)) {
    gs.GifQuadword(path, low, high);
  }
}

void ApplyGifRun(gs::Gs& gs, int path, const uint32_t* words, uint32_t count,
                 uint32_t sourceAddress) {
  if (path != 1 || !gs.nativeArm) {
    gs.GifRun(path, words, count, sourceAddress);
    return;
  }
  // Disarmed before the run, so one arming covers a single PATH1 run even if that run throws.
  gs.nativeArm = false;
  gs.nativePath1Marker = true;
  try {
    gs.GifRun(path, words, count, sourceAddress);
  } catch (...) {
    gs.nativePath1Marker = false;
    throw;
  }
  gs.nativePath1Marker = false;
  // Reached only after a run that returned normally; a throwing run skips the hook.
  if (gs.afterPath1Hook) gs.afterPath1Hook();
}

}  // namespace ps2host
