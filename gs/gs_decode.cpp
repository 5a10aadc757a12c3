// Split GS decoding: the decode side of the GIF state machine on "GS decode", and the decoded
// ring's records applied on "GS".
#include "gs/gs_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "gs/gif_walk.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_knobs.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "gs/replay_records.h"
#include "gs/source_address.h"

namespace ps2host {
namespace {

// Stands in a GIF data record's source word when the data has no known address; DecodeRun then
// leaves the decoder's sourceAddress as it was.
constexpr uint32_t kNoSource = 0xFFFFFFFF;

// Null selects DecodedRing(). The release store that installs a ring pairs with the acquire load
// in Ring(), so a thread that sees the pointer also sees the ring built.
std::atomic<GsThread*> installedRing{nullptr};

// Looked up afresh for each Begin and each Commit, so installing another ring between the two
// would commit on a ring other than the one written.
GsThread& Ring() {
  GsThread* ring = installedRing.load(std::memory_order_acquire);
  return ring != nullptr ? *ring : DecodedRing();
}

// Low word first. The high word is widened before the shift, since shifting a 32-bit value by 32
// is undefined.
uint64_t Value(const uint32_t* words) { return words[0] | uint64_t{words[1]} << 32; }

void PutValue(uint32_t* at, uint64_t value) {
  at[0] = static_cast<uint32_t>(value);
  at[1] = static_cast<uint32_t>(value >> 32);
}

// low must stay under bit 28 or it would corrupt the kind. A kicking vertex gives 9 << 28 | 1 <<
// 24 = 0x91000000.
uint32_t Header(uint32_t kind, uint32_t low) { return kind << 28 | low; }

// The decode side records what it takes, so that a stream written in split mode reads as one
// written without it: each record in its order, 'V' after its own frame.
void RecordWords(gs::Gs& gs, int path, const uint32_t* words, uint32_t count) {
  if (gs.replayStream == nullptr || count == 0) return;
  std::fputc('W', gs.replayStream);
  std::fputc(path, gs.replayStream);
  // The length goes out in bytes, so one quadword of 4 words is written as 16.
  gs::PutReplayU32(gs.replayStream, 4 * count);
  gs::PutReplayWords(gs.replayStream, words, count);
}

// Joins the position in value with the colour, texture and fog latched by earlier register writes,
// so those writes need no records of their own. Positions are made relative to the drawing offset
// here, before the vertex reaches the ring.
void PostVertex(gs::Gs& gs, uint32_t id, uint64_t value) {
  gs::GifDecoder& d = gs.decoder;
  if (gs.trace) {
    d.xyzAddress = d.sourceAddress != 0 ? d.sourceAddress
                                        : CurrentSourceAddress.load(std::memory_order_relaxed);
  }
  // Bit 0 of prmodecont picks which register supplies the attributes; bit 9 of that one picks the
  // offset of context 1 or 2.
  const uint64_t attributes = (d.prmodecont & 1) != 0 ? d.prim : d.prmode;
  const uint64_t offset = d.xyoffset[(attributes >> 9) & 1];
  const bool fieldMode = (d.displayMode & 3) == 3;
  // With both low mode bits set, the offset's four fraction bits are dropped, so 0x7208 acts as
  // 0x7200, unless the halfOffset knob keeps them. Gs::OffsetYMask applies the same rule, and the
  // two must agree.
  const uint32_t mask = fieldMode && !gs::TheGsModelKnobs().halfOffset ? 0xFFF0 : 0xFFFF;
  const auto ofx = static_cast<int32_t>(offset & 0xFFFF);
  const auto ofy = static_cast<int32_t>(((offset >> 32) & 0xFFFF) & mask);
  // Coordinates are in sixteenths of a pixel: 0x8010 against an offset of 0x8000 leaves 16, which
  // is 1.0. The subtraction is signed, so a vertex left of or above the offset comes out negative.
  const float x = static_cast<float>(static_cast<int32_t>(value & 0xFFFF) - ofx) * 0.0625f;
  const float y = static_cast<float>(static_cast<int32_t>((value >> 16) & 0xFFFF) - ofy) * 0.0625f;
  const bool withFog = id == 0x04 || id == 0x0C;
  // Ids 0x04 and 0x05 ask for a kick; 0x0C and 0x0D carry the same layouts but only queue the
  // vertex.
  const uint32_t kick = id == 0x04 || id == 0x05 ? 1 : 0;
  uint32_t* at = Ring().Begin(11);
  at[0] = Header(GsDecoded::kVertex, kick << 24);
  std::memcpy(at + 1, &x, 4);
  std::memcpy(at + 2, &y, 4);
  // The fog forms hold a 24-bit z with fog in the top byte; the others use all 32 upper bits for z
  // and take fog from the last latched value.
  at[3] = withFog ? gs::GifBits(value, 32, 24) : static_cast<uint32_t>(value >> 32);
  at[4] = static_cast<uint32_t>(d.rgbaq);
  at[5] = static_cast<uint32_t>(d.st);
  at[6] = static_cast<uint32_t>(d.st >> 32);
  at[7] = static_cast<uint32_t>(d.rgbaq >> 32);
  at[8] = gs::GifBits(d.uv, 0, 14);
  at[9] = gs::GifBits(d.uv, 16, 14);
  at[10] = withFog ? static_cast<uint32_t>(value >> 56) : d.fog;
  Ring().Commit(11, false);
}

// The forwarded copy of an EE-ring record, published with a wake-up.
void Forward(const uint32_t* record, uint32_t words, uint32_t kind, uint32_t low = 0) {
  uint32_t* at = Ring().Begin(words);
  std::copy(record, record + words, at);
  // The copy brought the EE ring's header along; it is replaced last because the decoded ring has
  // its own kinds and low bits.
  at[0] = Header(kind, low);
  Ring().Commit(words, true);
}

// Feeds n words to one path, picking the cheapest route the path's state allows on each pass.
// State lives in the path, so a tag, a loop or even a quadword may start in one record and finish
// in a later one.
void DecodeRun(gs::Gs& gs, int path, const uint32_t* words, uint32_t n, uint32_t source) {
  gs::GifDecoder& d = gs.decoder;
  gs::GifPathState& state = d.paths[path & 3];
  const auto sourceAt = [&](uint32_t k) { return source == kNoSource ? 0 : source + 4 * k; };
  uint32_t k = 0;
  while (k < n) {
    const uint32_t left = n - k;
    // A quadword cut by the record's end is gathered word by word. With n = 6, four words go whole
    // and two wait in the path; the next record's first two complete them before whole quadwords
    // resume.
    if (state.partialCount != 0 || left < 4) {
      if (source != kNoSource) d.sourceAddress = sourceAt(k);
      uint64_t low = 0;
      uint64_t high = 0;
      if (gs::TakeGifWord(state, words[k++], &low, &high)) GsDecodeQuadword(path, low, high);
      continue;
    }
    // With no loops left the next quadword is a tag, which needs the full walk. Format 1 takes
    // that walk too, and so does format 0 under trace.
    if (state.loopsLeft == 0 || state.format == 1 || (state.format == 0 && gs.trace)) {
      // The address of the quadword's last word, which is also what the word-by-word route leaves
      // when it completes one.
      if (source != kNoSource) d.sourceAddress = sourceAt(k) + 12;
      GsDecodeQuadword(path, Value(words + k), Value(words + k + 2));
      k += 4;
      continue;
    }
    if (state.format >= 2) {
      // At least one here, since loopsLeft is nonzero and four words remain, so the loop advances.
      // With 100 loops and 42 words left, 10 quadwords are posted, 90 loops stay, and the last 2
      // words go to the partial route.
      const uint32_t quadwords = std::min(state.loopsLeft, left / 4);
      d.imageQuadwords += quadwords;
      GsPostImage(words + k, quadwords);
      state.loopsLeft -= quadwords;
      k += 4 * quadwords;
      continue;
    }
    // PACKED without trace: whole quadwords straight through the descriptors.
    uint32_t index = state.registerIndex;
    // Worked on as a local and stored back after the loop, so data that ends midway through the
    // descriptors resumes at the right one in the next record.
    uint32_t loops = state.loopsLeft;
    while (loops != 0 && n - k >= 4) {
      // Descriptors are packed four bits each, lowest first: regs 0x512 at index 1 gives 1.
      const auto descriptor = static_cast<uint32_t>((state.regs >> (4 * index)) & 15);
      if (source != kNoSource) d.sourceAddress = sourceAt(k) + 12;
      GsDecodePacked(descriptor, Value(words + k), Value(words + k + 2));
      k += 4;
      if (++index >= state.registerCount) {
        index = 0;
        --loops;
      }
    }
    state.registerIndex = index;
    state.loopsLeft = loops;
  }
}

}  // namespace

GsThread& DecodedRing() {
  // Makes sure the model exists before the ring whose records are applied to it.
  gs::GetGs();
  static GsThread ring;
  return ring;
}

// Keeps only the pointer: the caller owns the ring and must keep it alive until another one, or
// null, is installed.
void InstallDecodedRing(GsThread* ring) { installedRing.store(ring, std::memory_order_release); }

void GsPostApply(uint32_t id, uint64_t value) {
  uint32_t* at = Ring().Begin(4);
  at[0] = Header(GsDecoded::kRegister, 0);
  at[1] = id;
  PutValue(at + 2, value);
  Ring().Commit(4, false);
}

// Splits long transfers so that each record stays within the limit: 0x30000 quadwords become
// records of 0x20000 and 0x10000. A count of zero posts nothing.
void GsPostImage(const uint32_t* quadwords, uint32_t count) {
  while (count > 0) {
    const uint32_t c = std::min(count, GsDecoded::kMaxImageQuadwords);
    uint32_t* at = Ring().Begin(4 * c + 1);
    at[0] = Header(GsDecoded::kImage, c);
    std::copy(quadwords, quadwords + 4 * c, at + 1);
    Ring().Commit(4 * c + 1, false);
    quadwords += 4 * c;
    count -= c;
  }
}

void GsPostText(const char* text) {
  const auto length = static_cast<uint32_t>(std::strlen(text));
  // Rounds up with room for the NUL: 3 characters need one word, 4 need two.
  const uint32_t m = (length + 4) / 4;
  uint32_t* at = Ring().Begin(m + 1);
  at[0] = Header(GsDecoded::kText, m);
  // Zeroed before the copy, so the bytes of the last word that the text doesn't reach end the
  // string; clearing it afterwards would erase the text's tail.
  at[m] = 0;
  std::memcpy(at + 1, text, length);
  Ring().Commit(m + 1, false);
}

// Colour, texture coordinates and fog are only latched, to travel inside the next vertex. State
// the decoder itself needs is both kept here and posted, so that both sides see it change at the
// same point of the stream.
void GsDecodeRegister(uint32_t id, uint64_t value) {
  gs::Gs& gs = gs::GetGs();
  gs::GifDecoder& d = gs.decoder;
  ++d.registerWrites[id & 0xFF];
  switch (id) {
    case 0x00:
      d.prim = value;
      GsPostApply(0, value);
      return;
    case 0x01:
      d.rgbaq = value;
      d.rgbaqAddress = CurrentSourceAddress.load(std::memory_order_relaxed);
      return;
    case 0x02:
      d.st = value;
      return;
    case 0x03:
      d.uv = value;
      return;
    case 0x0A:
      d.fog = static_cast<uint8_t>(value >> 56);
      return;
    case 0x04:
    case 0x05:
    case 0x0C:
    case 0x0D:
      PostVertex(gs, id, value);
      return;
    case 0x18:
    case 0x19: {
      const uint32_t which = id - 0x18;
      // Must compare before the new value is stored. The text is posted ahead of the register
      // record, which keeps the log in stream order.
      if (gs.trace && value != d.xyoffset[which]) {
        char text[64];
        // Skips the four fraction bits and prints the whole-pixel part of each offset.
        std::snprintf(text, sizeof text, "[gs] xyoffset_%u (%u, %u)\n", which + 1,
                      gs::GifBits(value, 4, 12), gs::GifBits(value, 36, 12));
        GsPostText(text);
      }
      d.xyoffset[which] = value;
      GsPostApply(id, value);
      return;
    }
    case 0x1A:
      d.prmodecont = value;
      GsPostApply(id, value);
      return;
    case 0x1B:
      d.prmode = value;
      GsPostApply(id, value);
      return;
    default:
      GsPostApply(id, value);
      return;
  }
}

void GsDecodePacked(uint32_t descriptor, uint64_t low, uint64_t high) {
  gs::GifDecoder& d = gs::GetGs().decoder;
  gs::DecodePackedWrite(
      d, descriptor, low, high,
      [&d](uint64_t value) {
        // This callback stores prim without going through GsDecodeRegister, so it has to count the
        // write itself.
        ++d.registerWrites[0];
        d.prim = value;
        GsPostApply(0, d.prim);
      },
      [](uint32_t id, uint64_t value) { GsDecodeRegister(id, value); });
}

// Runs the shared GIF walk with a sink that turns its results into decoded-ring posts. A prim
// carried by a tag is counted as a write of register 0.
void GsDecodeQuadword(int path, uint64_t low, uint64_t high) {
  struct Sink {
    gs::GifDecoder& d;
    void Text(const char* line) { GsPostText(line); }
    void TagPrim(uint64_t value) {
      ++d.registerWrites[0];
      d.prim = value;
      GsPostApply(0, d.prim);
    }
    void Packed(uint32_t descriptor, uint64_t low, uint64_t high) {
      GsDecodePacked(descriptor, low, high);
    }
    void Register(uint32_t id, uint64_t value) { GsDecodeRegister(id, value); }
    void Image(uint64_t low, uint64_t high) {
      const uint32_t quadword[4] = {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                                    static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)};
      GsPostImage(quadword, 1);
    }
  };
  gs::Gs& gs = gs::GetGs();
  gs::WalkGifQuadword(gs.decoder, path, low, high, gs.trace, Sink{gs.decoder});
}

// The returned length must match the record exactly, since it tells the reader where the next one
// starts. Forwarded records return early because Forward has already published with a wake-up; the
// other decoded kinds reach the Publish at the end.
uint32_t GsDecode(const uint32_t* record, uint32_t index) {
  gs::Gs& gs = gs::GetGs();
  const uint32_t header = record[0];
  const auto path = static_cast<int>(GsCommand::Path(header));
  const uint32_t n = GsCommand::Count(header);
  uint32_t used = 1;
  switch (GsCommand::Kind(header)) {
    case GsCommand::kGifQuadword:
      RecordWords(gs, path, record + 1, 4);
      GsDecodeQuadword(path, Value(record + 1), Value(record + 3));
      used = 5;
      break;
    case GsCommand::kGifWord: {
      RecordWords(gs, path, record + 1, 1);
      uint64_t low = 0;
      uint64_t high = 0;
      if (gs::TakeGifWord(gs.decoder.paths[path & 3], record[1], &low, &high)) {
        GsDecodeQuadword(path, low, high);
      }
      used = 2;
      break;
    }
    case GsCommand::kGifData:
      // Even an empty run occupies its header and its source word.
      if (n == 0) return 2;
      RecordWords(gs, path, record + 2, n);
      DecodeRun(gs, path, record + 2, n, record[1]);
      used = n + 2;
      break;
    case GsCommand::kPrivileged:
      if (gs.replayStream != nullptr) {
        gs::PutReplayValue(gs.replayStream, 'P', record[1], Value(record + 2));
      }
      // Latched here in ring order, as PostVertex needs the mode in force when each vertex was
      // sent, while the model's own smode2 is set only once "GS" applies the record.
      if ((record[1] & 0xFFFF) == 0x20) gs.decoder.displayMode = record[2];
      Forward(record, 4, GsDecoded::kPrivileged);
      return 4;
    case GsCommand::kWrap:
      // Skips to the ring's end: a wrap at kRingWords - 3 answers 3.
      return GsThread::kRingWords - index;
    case GsCommand::kFrameEnd:
      if (gs.replayStream != nullptr) std::fputc('V', gs.replayStream);
      Forward(record, 3, GsDecoded::kFrameEnd);
      return 3;
    case GsCommand::kRegister:
      GsDecodeRegister(record[1], Value(record + 2));
      used = 4;
      break;
    case GsCommand::kDecoded:
      // Consumed whole and drawn on "GS", so split and direct replays agree.
      if (gs.replayStream != nullptr) {
        std::fputc('N', gs.replayStream);
        gs::PutReplayU32(gs.replayStream, n);
        gs::PutReplayWords(gs.replayStream, record + 1, n);
      }
      Forward(record, n + 1, GsDecoded::kNative, n);
      return n + 1;
    default:
      return 1;
  }
  Ring().Publish(false);
  return used;
}

uint32_t GsApplyDecoded(const uint32_t* record, uint32_t index) {
  gs::Gs& gs = gs::GetGs();
  const uint32_t header = record[0];
  // Bits 0-23 only, which leaves out a vertex record's kick flag in bit 24.
  const uint32_t count = header & 0xFFFFFF;
  switch (header >> 28) {
    case GsDecoded::kPrivileged:
      switch (record[1] & 0xFFFF) {
        case 0x00:
          gs.pmode = Value(record + 2);
          break;
        case 0x20:
          gs.smode2 = Value(record + 2);
          break;
        case 0x70:
          gs.dispfb1 = Value(record + 2);
          break;
        case 0x80:
          gs.display1 = Value(record + 2);
          break;
        case 0x90:
          gs.dispfb2 = Value(record + 2);
          break;
        case 0xA0:
          gs.display2 = Value(record + 2);
          break;
        case 0xE0:
          gs.bgcolor = Value(record + 2);
          break;
        // Other privileged addresses change nothing here, yet the record still takes its four
        // words.
        default:
          break;
      }
      return 4;
    case GsDecoded::kWrap:
      return GsThread::kRingWords - index;
    case GsDecoded::kFrameEnd:
      GsFrameEnd(Value(record + 1), false);
      return 3;
    case GsDecoded::kRegister:
      gs.ApplyRegister(record[1], Value(record + 2));
      return 4;
    case GsDecoded::kVertex: {
      gs::Vertex vertex;
      // The floats crossed the ring as bit patterns; assigning the words directly would convert
      // them as integers.
      std::memcpy(&vertex.x, record + 1, 4);
      std::memcpy(&vertex.y, record + 2, 4);
      vertex.z = record[3];
      vertex.r = static_cast<uint8_t>(record[4]);
      vertex.g = static_cast<uint8_t>(record[4] >> 8);
      vertex.b = static_cast<uint8_t>(record[4] >> 16);
      vertex.a = static_cast<uint8_t>(record[4] >> 24);
      vertex.s = record[5];
      vertex.t = record[6];
      vertex.q = record[7];
      vertex.u = record[8];
      vertex.v = record[9];
      vertex.fog = static_cast<uint8_t>(record[10]);
      // The queue holds three vertices. When full, the oldest drops out and the newcomer takes
      // slot 2, so the last two remain available for the next primitive.
      if (gs.queuedVertices == 3) {
        gs.vertexQueue[0] = gs.vertexQueue[1];
        gs.vertexQueue[1] = gs.vertexQueue[2];
        gs.queuedVertices = 2;
      }
      gs.vertexQueue[gs.queuedVertices++] = vertex;
      // Called for non-kicking vertices too, with the flag telling them apart.
      gs.Kick(((header >> 24) & 1) != 0);
      return 11;
    }
    case GsDecoded::kImage:
      gs.ImageData(record + 1, count);
      return 4 * count + 1;
    case GsDecoded::kText:
      std::fputs(reinterpret_cast<const char*>(record + 1), gs.traceLog);
      return count + 1;
    case GsDecoded::kNative:
      gs.NativeDraw(record + 1, count, false);
      return count + 1;
    default:
      return 1;
  }
}

}  // namespace ps2host
