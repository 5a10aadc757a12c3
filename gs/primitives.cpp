// Vertices, the kick rule of each primitive type, the draw hooks, the batched PACKED path, native
// draws and the mip tables of a context.

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "gs/gs_knobs.h"
#include "gs/gs_model.h"
#include "gs/replay_records.h"

namespace ps2host::gs {
namespace {

constexpr int kZoneGsDrawing = 0;

// The mask is built in 64 bits so that a count of 32 works, as in Bits(frame, 32, 32).
uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

// Descriptors a batched run may hold: vertex attributes, positions and NOP. Others, such as TEX0,
// CLAMP and A+D, can change the draw state, while a run is handed on under a single set of
// registers.
bool BatchableDescriptor(uint32_t descriptor) {
  switch (descriptor) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 10:
    case 12:
    case 13:
    case 15:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Joins the position in value with the decoder's latest colour, texture coordinates and fog,
// queues the vertex, and leaves it to Kick to see whether a primitive is complete.
void Gs::WriteVertex(uint32_t id, uint64_t value) {
  const uint64_t attributes = (decoder.prmodecont & 1) != 0 ? decoder.prim : decoder.prmode;
  const uint64_t offset = decoder.xyoffset[(attributes >> 9) & 1];
  const int32_t ofx = static_cast<int32_t>(offset & 0xFFFF);
  const int32_t ofy = static_cast<int32_t>(((offset >> 32) & 0xFFFF) & OffsetYMask());
  Vertex vertex;
  // Positions and offsets count sixteenths of a pixel: X 0x8018 with offset 0x8000 leaves 24, or
  // 1.5 pixels. The subtraction is signed, so a point left of the offset comes out negative.
  vertex.x = static_cast<float>(static_cast<int32_t>(value & 0xFFFF) - ofx) * 0.0625f;
  vertex.y = static_cast<float>(static_cast<int32_t>((value >> 16) & 0xFFFF) - ofy) * 0.0625f;
  // Ids 0x04 and 0x0C carry a 24-bit Z with fog in the top byte. The others carry a 32-bit Z and
  // take their fog from the fog register.
  const bool withFog = id == 0x04 || id == 0x0C;
  vertex.z = withFog ? Bits(value, 32, 24) : static_cast<uint32_t>(value >> 32);
  vertex.fog = withFog ? static_cast<uint8_t>(value >> 56) : decoder.fog;
  vertex.r = static_cast<uint8_t>(decoder.rgbaq);
  vertex.g = static_cast<uint8_t>(decoder.rgbaq >> 8);
  vertex.b = static_cast<uint8_t>(decoder.rgbaq >> 16);
  vertex.a = static_cast<uint8_t>(decoder.rgbaq >> 24);
  vertex.q = static_cast<uint32_t>(decoder.rgbaq >> 32);
  vertex.s = static_cast<uint32_t>(decoder.st);
  vertex.t = static_cast<uint32_t>(decoder.st >> 32);
  vertex.u = Bits(decoder.uv, 0, 14);
  vertex.v = Bits(decoder.uv, 16, 14);
  // Dropping the oldest vertex keeps the index below within the three-entry queue.
  if (queuedVertices == 3) {
    vertexQueue[0] = vertexQueue[1];
    vertexQueue[1] = vertexQueue[2];
    queuedVertices = 2;
  }
  vertexQueue[queuedVertices++] = vertex;
  Kick(id == 0x04 || id == 0x05);
}

// Draws once the primitive type has enough vertices, then keeps those the next primitive shares.
// The queue moves on even when drawing is false, so a strip can skip a triangle and continue
// correctly from the following vertex.
void Gs::Kick(bool drawing) {
  const uint32_t n = queuedVertices;
  switch (prim & 7) {
    case 0:
      if (drawing) DrawPrimitive();
      queuedVertices = 0;
      return;
    case 1:
    case 6:
      if (n < 2) return;
      if (drawing) DrawPrimitive();
      queuedVertices = 0;
      return;
    case 2:
      if (n < 2) return;
      if (drawing) DrawPrimitive();
      vertexQueue[0] = vertexQueue[1];
      queuedVertices = 1;
      return;
    case 3:
      if (n < 3) return;
      if (drawing) DrawPrimitive();
      queuedVertices = 0;
      return;
    case 4:
      if (n < 3) return;
      if (drawing) DrawPrimitive();
      // A strip keeps its last two vertices: A, B, C, D draws ABC and then BCD.
      vertexQueue[0] = vertexQueue[1];
      vertexQueue[1] = vertexQueue[2];
      queuedVertices = 2;
      return;
    case 5:
      if (n < 3) return;
      if (drawing) DrawPrimitive();
      // A fan keeps its first vertex and its newest: A, B, C, D draws ABC and then ACD.
      vertexQueue[1] = vertexQueue[2];
      queuedVertices = 2;
      return;
    default:
      queuedVertices = 0;
      return;
  }
}

// The call points at the live context registers instead of holding a copy, so it describes the
// primitive only until those registers are next written.
Gs::DrawCall Gs::MakeDrawCall() const {
  const uint64_t effective = EffectivePrim();
  return DrawCall{effective,
                  &contexts[(effective >> 9) & 1],
                  texa,
                  vertexQueue,
                  queuedVertices,
                  fogcol,
                  (pabe & 1) != 0,
                  stateStamp};
}

void Gs::DrawPrimitive() {
  // During TryFastRun primitives are only collected. That method counts them and calls the run
  // hook once at the end.
  if (batchVertices_ != nullptr) {
    batchVertices_->insert(batchVertices_->end(), vertexQueue, vertexQueue + queuedVertices);
    ++batchPrimitives_;
    return;
  }
  ++primitives;
  // Marked primitives go to their own hook alone; they are neither traced, passed to drawHook nor
  // queued for the software renderer.
  if (nativePath1Marker) {
    if (nativePacketDrawHook) nativePacketDrawHook(MakeDrawCall());
    return;
  }
  // The optional lets the profiling zone open for software drawing only and still last until the
  // method returns.
  std::optional<ProfileScope> zone;
  if (softwareDrawing) {
    zone.emplace(kZoneGsDrawing);
    PrepareDrawState();
  } else {
    drawStateStale = true;
  }
  const DrawCall call = MakeDrawCall();
  if (drawHook) {
    // Queued software jobs have to end before the hook runs, so that it meets local memory with
    // the earlier primitives in it.
    FinishJobs();
    drawHook(call);
  }
  if (trace) {
    TracePrimitive(call);
    const GsModelKnobs& knobs = TheGsModelKnobs();
    static bool dumped = false;
    const uint64_t tex0 = call.context->tex0;
    // Writes local memory to a file once per process, at the first textured primitive whose
    // texture base and format match the knobs. The current primitive is queued further down, so
    // the dump shows memory before it.
    if (knobs.dumpBefore && !dumped && Bits(tex0, 0, 14) == knobs.dumpTexture &&
        Bits(tex0, 20, 6) == knobs.dumpPsm && (call.prim & 0x10) != 0) {
      dumped = true;
      FinishJobs();
      if (std::FILE* file = std::fopen("gsmem_before.bin", "wb")) {
        std::fwrite(localMemory.get(), 1, kLocalMemoryBytes, file);
        std::fclose(file);
      }
    }
  }
  if (softwareDrawing && (call.prim & 7) != 7) QueuePrimitive();
}

void Gs::TracePrimitive(const DrawCall& call) const {
  const Vertex& first = call.vertices[0];
  // With no vertices this falls back to entry 0, where count - 1 would wrap around.
  const Vertex& last = call.vertices[call.vertexCount == 0 ? 0 : call.vertexCount - 1];
  const uint64_t t = call.context->tex0;
  std::fprintf(
      traceLog,
      "[gs] prim %llX tex0 tbp %X tbw %u psm %02X %ux%u cbp %X cpsm %u csm %u csa %u cld %u | "
      "(%.1f,%.1f)-(%.1f,%.1f) uv (%u,%u)-(%u,%u) st (%.3f,%.3f)-(%.3f,%.3f) q %.3f-%.3f rgba "
      "%02X%02X%02X%02X z %X-%X from %08X xyz %08X\n",
      static_cast<unsigned long long>(call.prim), Bits(t, 0, 14), Bits(t, 14, 6), Bits(t, 20, 6),
      1u << std::min(Bits(t, 26, 4), 31u), 1u << std::min(Bits(t, 30, 4), 31u), Bits(t, 37, 14),
      Bits(t, 51, 4), Bits(t, 55, 1), Bits(t, 56, 5), Bits(t, 61, 3), first.x, first.y, last.x,
      last.y, first.u, first.v, last.u, last.v, AsFloat(first.s), AsFloat(first.t), AsFloat(last.s),
      AsFloat(last.t), AsFloat(first.q), AsFloat(last.q), last.r, last.g, last.b, last.a, first.z,
      last.z, static_cast<uint32_t>(decoder.rgbaqAddress),
      static_cast<uint32_t>(decoder.xyzAddress));
  if (call.vertexCount == 3) {
    const Vertex& middle = call.vertices[1];
    std::fprintf(traceLog, "[gs]   middle vertex (%.1f,%.1f) st (%.4f,%.4f) q %.4f\n", middle.x,
                 middle.y, AsFloat(middle.s), AsFloat(middle.t), AsFloat(middle.q));
  }
  std::fprintf(traceLog, "[gs]   tex1 %llX clamp %llX texa %llX tfx %u tcc %u\n",
               static_cast<unsigned long long>(call.context->tex1),
               static_cast<unsigned long long>(call.context->clamp),
               static_cast<unsigned long long>(call.texa), Bits(t, 35, 2), Bits(t, 34, 1));
  // Buffer bases and widths are printed as raw register fields, not as byte addresses or pixels.
  const uint64_t frame = call.context->frame;
  const uint64_t zbuf = call.context->zbuf;
  std::fprintf(traceLog,
               "[gs]   frame fbp %X fbw %u psm %02X fbmsk %08X; zbuf zbp %X psm %02X zmsk %u; "
               "test %llX alpha %llX\n",
               Bits(frame, 0, 9), Bits(frame, 16, 6), Bits(frame, 24, 6), Bits(frame, 32, 32),
               Bits(zbuf, 0, 9), Bits(zbuf, 24, 4), Bits(zbuf, 32, 1),
               static_cast<unsigned long long>(call.context->test),
               static_cast<unsigned long long>(call.context->alpha));
}

// Runs several whole loops of a PACKED tag at once and hands their primitives to drawRunHook in a
// single call. Returning false means that no word was consumed and *used was not set; true means
// *used words are done.
bool Gs::TryFastRun(int path, const uint32_t* words, uint32_t count, uint32_t* used) {
  if (!TheGsModelKnobs().fastRun || softwareDrawing || !drawRunHook || trace || nativePath1Marker) {
    return false;
  }
  GifPathState& state = decoder.paths[path & 3];
  // A run must start at the first register of a loop, with at least two loops left.
  if (state.format != 0 || state.registerIndex != 0 || state.loopsLeft == 1 ||
      state.loopsLeft == 0) {
    return false;
  }
  // registerCount has to lie between 1 and 16 here: it bounds the descriptors array and divides
  // count below. Two loops take 8 * nreg words, at four words per register.
  const uint32_t nreg = state.registerCount;
  if (count < 8 * nreg) return false;
  uint32_t descriptors[16];
  for (uint32_t i = 0; i < nreg; ++i) {
    descriptors[i] = static_cast<uint32_t>((state.regs >> (4 * i)) & 15);
    if (!BatchableDescriptor(descriptors[i])) return false;
  }
  const uint32_t type = static_cast<uint32_t>(decoder.prim & 7);
  if (type < 3 || type > 6) return false;
  // Only whole loops are taken: with 3 registers and 40 words, 3 loops use 36 words and 4 stay
  // behind.
  const uint32_t loops = std::min(state.loopsLeft, count / (4 * nreg));
  if (loops < 2) return false;

  // The buffer keeps its capacity from run to run on this thread. The reserve assumes one
  // primitive per loop; the vector grows if a loop holds more positions.
  thread_local std::vector<Vertex> buffer;
  buffer.clear();
  buffer.reserve(size_t{loops} * (type == 6 ? 2 : 3));
  batchVertices_ = &buffer;
  batchPrimitives_ = 0;
  const uint32_t* quadword = words;
  for (uint32_t loop = 0; loop < loops; ++loop) {
    for (uint32_t r = 0; r < nreg; ++r, quadword += 4) {
      PackedWrite(descriptors[r], quadword[0] | (uint64_t{quadword[1]} << 32),
                  quadword[2] | (uint64_t{quadword[3]} << 32));
    }
  }
  // Must be cleared before leaving, or later primitives would go on being collected instead of
  // drawn.
  batchVertices_ = nullptr;
  state.loopsLeft -= loops;
  *used = loops * nreg * 4;
  // The vertices were consumed even if none completed a primitive, hence true. This also keeps the
  // division below from dividing by zero.
  if (batchPrimitives_ == 0) return true;
  primitives += batchPrimitives_;
  drawStateStale = true;
  FinishJobs();
  const uint64_t effective = EffectivePrim();
  // The primitive type can't change within a run, so the division is exact: 12 vertices in 4
  // triangles give 3 each.
  const DrawRunCall call{effective,
                         &contexts[(effective >> 9) & 1],
                         texa,
                         buffer.data(),
                         static_cast<uint32_t>(buffer.size() / batchPrimitives_),
                         batchPrimitives_,
                         fogcol,
                         (pabe & 1) != 0,
                         stateStamp};
  drawRunHook(call);
  return true;
}

// Hands a native draw's words to nativeHook with the registers in force. Recording comes first, so
// a call that is too short or has no hook still reaches the replay stream.
void Gs::NativeDraw(const uint32_t* words, uint32_t count, bool record) {
  if (record && replayStream != nullptr) {
    std::fputc('N', replayStream);
    PutReplayU32(replayStream, count);
    PutReplayWords(replayStream, words, count);
  }
  nativeArm = false;
  if (count <= 4 || !nativeHook) return;
  // Words 3 and 4 hold the PRIM value; all ones means that none is given and the current one
  // applies.
  const uint64_t p = words[3] | (uint64_t{words[4]} << 32);
  const bool none = p == ~uint64_t{0};
  if ((words[0] & 4) != 0 && !none) WritePrim(p);
  uint64_t callPrim;
  if (none) {
    callPrim = EffectivePrim();
  } else {
    // With prmodecont bit 0 clear, the attributes come from prmode and just the type from p:
    // prmode 0x50 with type 3 gives 0x53.
    callPrim = (prmodecont & 1) != 0 ? p : (prmode & ~uint64_t{7}) | (p & 7);
  }
  const uint32_t context = (callPrim >> 9) & 1;
  // The applied registers, not the decoder's copies: in split mode those belong to "GS decode".
  const uint64_t offset = contexts[context].xyoffset;
  const bool fieldMode = (smode2 & 3) == 3;
  // In this mode the mask drops the offset's fraction bits unless the halfOffset knob keeps them:
  // 0x7908 becomes 0x7900, which removes half a pixel.
  const uint32_t yMask = fieldMode && !TheGsModelKnobs().halfOffset ? 0xFFF0 : 0xFFFF;
  const NativeCall call{callPrim,
                        &contexts[context],
                        texa,
                        fogcol,
                        (pabe & 1) != 0,
                        words,
                        count,
                        static_cast<uint32_t>(offset & 0xFFFF),
                        static_cast<uint32_t>((offset >> 32) & 0xFFFF) & yMask};
  FinishJobs();
  // The hook runs whatever the flag says. nativeArm turns true only if the hook returns true and
  // bit 2 of the first word is clear; the early return above leaves it false.
  if (nativeHook(call) && (words[0] & 4) == 0) nativeArm = true;
}

// Lists the block address and buffer width of each level in use. Count stays 1, with level 0
// alone, when the filter uses no mip levels or the highest level is 0.
void MipLevels(MipLevelTable& out, const ContextRegisters& context) {
  out = MipLevelTable{};
  const uint64_t tex0 = context.tex0;
  const uint64_t tex1 = context.tex1;
  out.count = 1;
  out.base[0] = Bits(tex0, 0, 14);
  out.width[0] = Bits(tex0, 14, 6);
  uint32_t mxl = Bits(tex1, 2, 3);
  // The tables have seven entries, levels 0 to 6, so 7 is lowered to 6.
  if (mxl == 7) mxl = 6;
  const uint32_t mmin = Bits(tex1, 6, 3);
  if (mmin < 2 || mmin > 5 || mxl == 0) return;
  out.count = mxl + 1;
  const uint32_t psm = Bits(tex0, 20, 6);
  uint32_t bpp = 32;
  if (psm == kPsmT4) bpp = 4;
  if (psm == kPsmT8) bpp = 8;
  if (psm == kPsmCt16 || psm == kPsmCt16S || psm == kPsmZ16 || psm == kPsmZ16S) bpp = 16;
  const uint32_t w = 1u << std::min(Bits(tex0, 26, 4), 10u);
  const uint32_t h = 1u << std::min(Bits(tex0, 30, 4), 10u);
  uint32_t base[7] = {out.base[0]};
  uint32_t width[7] = {out.width[0]};
  const auto fromRegister = [&](uint64_t value, int first) {
    for (int k = 0; k < 3; ++k) {
      base[first + k] = Bits(value, 20 * k, 14);
      width[first + k] = Bits(value, 20 * k + 14, 6);
    }
  };
  if (Bits(tex1, 9, 1) != 0) {
    // Levels follow one another in blocks of 2048 bits. An 8-bit 256x256 texture at block 0x1000
    // takes 256 blocks, so level 1 starts at 0x1100, level 2 at 0x1140 and level 3 at 0x1150.
    base[1] = base[0] + bpp * w * h / 2048;
    base[2] = base[1] + std::max(w / 2, 1u) * std::max(h / 2, 1u) * bpp / 2048;
    base[3] = base[2] + std::max(w / 4, 1u) * std::max(h / 4, 1u) * bpp / 2048;
    for (int k = 1; k <= 3; ++k) width[k] = std::max(width[k - 1] / 2, 1u);
  } else {
    fromRegister(context.miptbp1, 1);
  }
  // Levels 4 to 6 come from this register even when levels 1 to 3 were computed.
  fromRegister(context.miptbp2, 4);
  for (uint32_t k = 1; k < out.count; ++k) {
    out.base[k] = base[k];
    out.width[k] = width[k];
  }
}

// Packs the mip settings into the word that SampleForPixel unpacks, or returns 0 when level 0 is
// enough.
uint32_t NoMipmaps(const ContextRegisters& context) {
  if (TheGsModelKnobs().noMipmaps) return 0;
  MipLevelTable table;
  MipLevels(table, context);
  if (table.count == 1) return 0;
  const uint64_t tex1 = context.tex1;
  const uint32_t lcm = Bits(tex1, 0, 1);
  const int32_t k = static_cast<int32_t>(Bits(tex1, 32, 12) << 20) >> 20;
  // Here the level is k / 16 whatever q is, so a k of zero or less can never leave level 0.
  if (lcm == 1 && k <= 0) return 0;
  uint32_t mxl = Bits(tex1, 2, 3);
  if (mxl == 7) mxl = 6;
  // The constant 2 keeps the word from being 0, which would mean no mip levels. For example mxl 3,
  // mmin 5 and the magnifying bit set, with the rest zero, give 2 + 12 + 160 + 256 = 0x1AE.
  return 2u | (mxl << 2) | (Bits(tex1, 6, 3) << 5) | (Bits(tex1, 5, 1) << 8) | (lcm << 9) |
         (Bits(tex1, 19, 2) << 10) | ((static_cast<uint32_t>(k) & 0xFFF) << 16);
}

}  // namespace ps2host::gs
