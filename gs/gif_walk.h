#pragma once

// The GIF tag walk that the one-thread model and the split decoder share: which quadword is a tag,
// what a tag sets up, and where each data quadword of PACKED, REGLIST and IMAGE goes. What a
// register write does differs between the two (the model writes itself, the split decoder posts
// to the decoded ring), so that part is the caller's.

#include <cstdint>
#include <cstdio>

#include "gs/gs_model.h"

namespace ps2host::gs {

inline uint32_t GifBits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

// The register descriptor the path's next data quadword (or REGLIST half) belongs to.
inline uint32_t GifDescriptor(const GifPathState& state) {
  return static_cast<uint32_t>((state.regs >> (4 * state.registerIndex)) & 15);
}

// One descriptor done: the next one, and at the end of a loop the next loop.
inline void AdvanceGifRegister(GifPathState& state) {
  if (++state.registerIndex >= state.registerCount) {
    state.registerIndex = 0;
    if (state.loopsLeft != 0) --state.loopsLeft;
  }
}

// One word into the path's partial quadword: true with the quadword when it is the fourth.
inline bool TakeGifWord(GifPathState& state, uint32_t word, uint64_t* low, uint64_t* high) {
  state.partial[state.partialCount++] = word;
  if (state.partialCount < 4) return false;
  state.partialCount = 0;
  *low = state.partial[0] | (uint64_t{state.partial[1]} << 32);
  *high = state.partial[2] | (uint64_t{state.partial[3]} << 32);
  return true;
}

// One quadword through the path's tag state. The sink takes what the quadword asks for:
//   Text(line)                    the tag's trace line (only when trace is set)
//   TagPrim(value)                PRIM from a PACKED tag with PRE set
//   Packed(descriptor, low, high) a PACKED data quadword
//   Register(id, value)           a REGLIST half (ids above 13 are dropped here)
//   Image(low, high)              an IMAGE quadword
template <typename Sink>
void WalkGifQuadword(GifDecoder& d, int path, uint64_t low, uint64_t high, bool trace,
                     Sink&& sink) {
  GifPathState& state = d.paths[path & 3];
  if (state.loopsLeft == 0) {
    state.tag = low;
    state.regs = high;
    state.loopsLeft = GifBits(low, 0, 15);
    state.format = GifBits(low, 58, 2);
    const uint32_t nreg = GifBits(low, 60, 4);
    state.registerCount = nreg == 0 ? 16 : nreg;
    state.registerIndex = 0;
    d.q = 0x3F800000;
    ++d.tagCounts[path & 3];
    if (trace) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "[gs] tag path %d nloop %u eop %u pre %u prim %X flg %u nreg %u regs %016llX\n",
                    path, GifBits(low, 0, 15), GifBits(low, 15, 1), GifBits(low, 46, 1),
                    GifBits(low, 47, 11), state.format, state.registerCount,
                    static_cast<unsigned long long>(high));
      sink.Text(text);
    }
    if (GifBits(low, 46, 1) != 0 && state.format == 0) sink.TagPrim(GifBits(low, 47, 11));
    return;
  }
  switch (state.format) {
    case 0: {
      const uint32_t descriptor = GifDescriptor(state);
      AdvanceGifRegister(state);
      sink.Packed(descriptor, low, high);
      return;
    }
    case 1: {
      const auto half = [&](uint64_t value) {
        const uint32_t descriptor = GifDescriptor(state);
        AdvanceGifRegister(state);
        if (descriptor <= 13) sink.Register(descriptor, value);
      };
      half(low);
      if (state.loopsLeft == 0) return;  // the padding of an odd register total
      half(high);
      return;
    }
    default:
      ++d.imageQuadwords;
      --state.loopsLeft;
      sink.Image(low, high);
      return;
  }
}

}  // namespace ps2host::gs
