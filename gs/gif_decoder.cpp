// GIF decoding: the tag state machine of each path (PACKED, REGLIST, IMAGE), PACKED register
// descriptors, register writes by id and privileged register writes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gs/gif_walk.h"
#include "gs/gs_model.h"
#include "gs/gs_recording.h"
#include "gs/replay_records.h"
#include "gs/source_address.h"
#include "platform/process.h"

namespace ps2host::gs {
namespace {

// A run given this address leaves decoder.sourceAddress as it was.
constexpr uint32_t kNoSource = 0xFFFFFFFF;

uint64_t Low64(const uint32_t* words) { return words[0] | (uint64_t{words[1]} << 32); }
uint64_t High64(const uint32_t* words) { return words[2] | (uint64_t{words[3]} << 32); }

}  // namespace

// PRIM from a tag is counted as a write of register 0, just as in WriteRegister. Zeroing
// queuedVertices drops the vertices of an unfinished primitive, so they can't join one of the new
// type.
void Gs::WritePrim(uint64_t value) {
  ++decoder.registerWrites[0];
  decoder.prim = value;
  prim = value;
  ++stateStamp;
  queuedVertices = 0;
}

// Paths outside 1 to 3 have no place in the recording, but still go to the replay stream.
void Gs::RecordGifWords(int path, const uint32_t* words, uint32_t count) {
  if (recording != nullptr && path >= 1 && path <= 3) {
    std::vector<uint32_t>& pathWords = recording->PathWords(path);
    GsRecord record;
    record.kind = 'W';
    record.path = static_cast<uint8_t>(path);
    // Counted in words within this path's own array, so it must be taken before the insert below
    // makes that array longer.
    record.offset = static_cast<uint32_t>(pathWords.size());
    record.count = count;
    recording->records.push_back(record);
    pathWords.insert(pathWords.end(), words, words + count);
  }
  if (replayStream != nullptr) {
    std::fputc('W', replayStream);
    std::fputc(path, replayStream);
    // The stream holds the size in bytes: one quadword is written as 16.
    PutReplayU32(replayStream, 4 * count);
    PutReplayWords(replayStream, words, count);
  }
}

// Works in three stages: complete the quadword an earlier run left partial, decode whole
// quadwords, keep the rest for the next run. With 2 words pending and 11 arriving, 2 complete the
// old quadword, 8 are decoded as two more and 1 is kept.
void Gs::GifRun(int path, const uint32_t* words, uint32_t count, uint32_t sourceAddress) {
  if (count == 0) return;
  RecordGifWords(path, words, count);
  GifPathState& state = decoder.paths[path & 3];
  const auto noteSource = [&](uint32_t index) {
    if (sourceAddress != kNoSource) decoder.sourceAddress = sourceAddress + 4 * index;
  };
  uint32_t i = 0;
  // Ends when the fourth word resets partialCount to 0, or when the run is used up and the
  // quadword stays partial.
  while (state.partialCount != 0 && i < count) {
    noteSource(i);
    uint64_t low = 0;
    uint64_t high = 0;
    if (TakeGifWord(state, words[i++], &low, &high)) GifQuadword(path, low, high);
  }
  while (count - i >= 4) {
    // Formats 2 and 3 are both image data, where loopsLeft counts quadwords, so a whole stretch
    // goes out in one call. With 5 loops left and 14 words remaining, n is 3: 12 words are taken,
    // 2 loops stay open and 2 words are left over.
    if (state.loopsLeft != 0 && state.format >= 2) {
      const uint32_t n = std::min(state.loopsLeft, (count - i) / 4);
      noteSource(i + 4 * n - 1);
      decoder.imageQuadwords += n;
      state.loopsLeft -= n;
      ImageData(words + i, n);
      i += 4 * n;
      continue;
    }
    if (state.loopsLeft != 0 && state.format == 0) {
      uint32_t used = 0;
      // On true the outer loop advances only by used, so success has to come with a non-zero
      // count. On false the loop below decodes the same words one quadword at a time.
      if (TryFastRun(path, words + i, count - i, &used)) {
        i += used;
        noteSource(i - 1);
        continue;
      }
      while (state.loopsLeft != 0 && count - i >= 4) {
        noteSource(i + 3);
        // Must be read before AdvanceGifRegister, which moves registerIndex on to the next
        // descriptor.
        const uint32_t descriptor = GifDescriptor(state);
        AdvanceGifRegister(state);
        PackedWrite(descriptor, Low64(words + i), High64(words + i));
        i += 4;
      }
      continue;
    }
    // What gets here is a tag, as no loops are left, or a REGLIST quadword.
    noteSource(i + 3);
    GifQuadword(path, Low64(words + i), High64(words + i));
    i += 4;
  }
  // At most three words remain, and partialCount is 0 if there are any, so partial can't overflow.
  while (i < count) {
    noteSource(i);
    state.partial[state.partialCount++] = words[i++];
  }
}

// The shared walk decides what the quadword is; this sink turns each outcome into a direct call on
// the model.
void Gs::GifQuadword(int path, uint64_t low, uint64_t high) {
  struct Sink {
    Gs& gs;
    void Text(const char* line) { std::fputs(line, gs.traceLog); }
    void TagPrim(uint64_t value) { gs.WritePrim(value); }
    void Packed(uint32_t descriptor, uint64_t low, uint64_t high) {
      gs.PackedWrite(descriptor, low, high);
    }
    void Register(uint32_t id, uint64_t value) { gs.WriteRegister(id, value); }
    void Image(uint64_t low, uint64_t high) {
      const uint64_t quadword[2] = {low, high};
      gs.ImageData(quadword, 1);
    }
  };
  WalkGifQuadword(decoder, path, low, high, trace, Sink{*this});
}

// A descriptor's PRIM goes through WritePrim and its other writes through WriteRegister, so both
// are counted in registerWrites.
void Gs::PackedWrite(uint32_t descriptor, uint64_t low, uint64_t high) {
  DecodePackedWrite(
      decoder, descriptor, low, high, [this](uint64_t value) { WritePrim(value); },
      [this](uint32_t id, uint64_t value) { WriteRegister(id, value); });
}

// Colour, texture coordinates and fog are only latched in the decoder and leave stateStamp alone.
// Ids not handled here fall through to ApplyRegister.
void Gs::WriteRegister(uint32_t id, uint64_t value) {
  ++decoder.registerWrites[id & 0xFF];
  switch (id) {
    case 0x00:
      decoder.prim = value;
      ++stateStamp;
      prim = value;
      queuedVertices = 0;
      return;
    case 0x01:
      decoder.rgbaq = value;
      decoder.rgbaqAddress = CurrentSourceAddress.load(std::memory_order_relaxed);
      return;
    case 0x02:
      decoder.st = value;
      return;
    case 0x03:
      decoder.uv = value;
      return;
    case 0x04:
    case 0x05:
    case 0x0C:
    case 0x0D:
      if (trace) {
        // The address noted by a run comes first; 0 means there is none, and the shared current
        // address is used instead.
        decoder.xyzAddress = decoder.sourceAddress != 0
                                 ? decoder.sourceAddress
                                 : CurrentSourceAddress.load(std::memory_order_relaxed);
      }
      WriteVertex(id, value);
      return;
    case 0x0A:
      // Fog is the top byte of the value.
      decoder.fog = static_cast<uint8_t>(value >> 56);
      return;
    case 0x18:
    case 0x19: {
      const uint32_t which = id - 0x18;
      // Compared before the store below, so only real changes are traced. The four fraction bits
      // are dropped: 0x7000 prints as 1792.
      if (trace && value != decoder.xyoffset[which]) {
        std::fprintf(traceLog, "[gs] xyoffset_%u (%u, %u)\n", which + 1, GifBits(value, 4, 12),
                     GifBits(value, 36, 12));
      }
      decoder.xyoffset[which] = value;
      ApplyRegister(id, value);
      return;
    }
    case 0x1A:
      decoder.prmodecont = value;
      prmodecont = value;
      ++stateStamp;
      return;
    case 0x1B:
      decoder.prmode = value;
      prmode = value;
      ++stateStamp;
      return;
    default:
      ApplyRegister(id, value);
      return;
  }
}

// Stamps the state for every id, even one it ignores. The plain stores needn't finish queued jobs,
// since QueuePrimitive copies the draw state into each job.
void Gs::ApplyRegister(uint32_t id, uint64_t value) {
  ++stateStamp;
  // Keeps bits 0 to 19 and 26 to 36 of tex0: base, width, texture size, tcc and tfx. The format in
  // bits 20 to 25 and everything from bit 37 up, csa included, come from the new value.
  constexpr uint64_t kTex2Kept = 0x1FFC0FFFFFull;
  switch (id) {
    case 0x00:
      prim = value;
      queuedVertices = 0;
      return;
    case 0x06:
    case 0x07:
      contexts[id - 0x06].tex0 = value;
      LoadClutBuffer(value);
      return;
    case 0x08:
    case 0x09:
      contexts[id - 0x08].clamp = value;
      return;
    case 0x14:
    case 0x15:
      contexts[id - 0x14].tex1 = value;
      return;
    case 0x16:
    case 0x17: {
      ContextRegisters& context = contexts[id - 0x16];
      context.tex0 = (context.tex0 & kTex2Kept) | (value & ~kTex2Kept);
      // Takes the merged register, as the written value alone lacks the kept fields.
      LoadClutBuffer(context.tex0);
      return;
    }
    case 0x18:
    case 0x19:
      contexts[id - 0x18].xyoffset = value;
      return;
    case 0x1A:
      prmodecont = value;
      return;
    case 0x1B:
      prmode = value;
      return;
    case 0x1C:
      texclut = value;
      return;
    case 0x34:
    case 0x35:
      contexts[id - 0x34].miptbp1 = value;
      return;
    case 0x36:
    case 0x37:
      contexts[id - 0x36].miptbp2 = value;
      return;
    case 0x3B:
      texa = value;
      return;
    case 0x3D:
      fogcol = value;
      return;
    case 0x40:
    case 0x41:
      contexts[id - 0x40].scissor = value;
      return;
    case 0x42:
    case 0x43:
      contexts[id - 0x42].alpha = value;
      return;
    case 0x45:
      dthe = value;
      return;
    case 0x46:
      colclamp = value;
      return;
    case 0x47:
    case 0x48:
      contexts[id - 0x47].test = value;
      return;
    case 0x49:
      pabe = value;
      return;
    case 0x4A:
    case 0x4B:
      contexts[id - 0x4A].fba = value;
      return;
    case 0x4C:
    case 0x4D:
      contexts[id - 0x4C].frame = value;
      return;
    case 0x4E:
    case 0x4F:
      contexts[id - 0x4E].zbuf = value;
      return;
    case 0x50:
      bitbltbuf = value;
      return;
    case 0x51:
      trxpos = value;
      return;
    case 0x52:
      trxreg = value;
      return;
    case 0x53:
      // This write starts the transfer, so bitbltbuf, trxpos and trxreg have to be written before
      // it.
      trxdir = value & 3;
      StartTransfer();
      return;
    case 0x54: {
      // One quadword per HWREG write, the value in its low half.
      const uint64_t quadword[2] = {value, 0};
      ImageData(quadword, 1);
      return;
    }
    case 0x61:
      // Queued and handed jobs are completed first, so the hook runs with all earlier drawing
      // done.
      FinishJobs();
      if (finishHook) finishHook();
      return;
    case 0x7E: {
      if (trace) std::fprintf(traceLog, "[gs] PC effect %llX\n", (unsigned long long)value);
      // Looked up once, at the first effect write; later changes to the environment have no
      // effect.
      static const bool log = [] {
        std::string ignored;
        return platform::GetEnvironment("PS2HOST_EFFECT_LOG", &ignored);
      }();
      if (log) {
        std::fprintf(stderr, "[gs] effect %llX set %d\n", static_cast<unsigned long long>(value),
                     effectHook ? 1 : 0);
      }
      if (effectHook) effectHook(value, effectParameters);
      return;
    }
    default:
      // These 14 ids only store parameters, which the hook gets at the next 0x7E write, so they
      // must be written first. They persist between effects until overwritten.
      if (id >= 0x70 && id <= 0x7D) effectParameters[id - 0x70] = value;
      return;
  }
}

// CLUT loads belong to the CLUT buffer, which this model does not hold yet.
void Gs::WritePrivileged(uint32_t address, uint64_t value) {
  // Written before the address is examined, so the stream also holds writes that the switch
  // ignores.
  if (replayStream != nullptr) PutReplayValue(replayStream, 'P', address, value);
  // Only the low 16 bits select the register, so 0x12000070 and 0x70 both reach dispfb1.
  switch (address & 0xFFFF) {
    case 0x0000:
      pmode = value;
      return;
    case 0x0020:
      decoder.displayMode = static_cast<uint32_t>(value);
      smode2 = value;
      return;
    case 0x0070:
      dispfb1 = value;
      return;
    case 0x0080:
      display1 = value;
      return;
    case 0x0090:
      dispfb2 = value;
      return;
    case 0x00A0:
      display2 = value;
      return;
    case 0x00E0:
      bgcolor = value;
      return;
    default:
      return;
  }
}

}  // namespace ps2host::gs
