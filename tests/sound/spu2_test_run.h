#pragma once

#include <cstdint>
#include <vector>

#include "sound/spu2.h"

namespace ps2host::iop {

inline constexpr uint64_t kStartUs = 1000000;

// A register-table entry: the code in the high byte, then the voice and the core.
inline uint16_t Entry(unsigned core, unsigned voice, unsigned code) {
  return static_cast<uint16_t>((code << 8) | (voice << 1) | core);
}

// A model started at kStartUs whose output, interrupts and DMA requests are kept; frames are
// asked for by count.
struct Spu2Run {
  Spu2Run() {
    model.output = [this](const short* frames, unsigned count) {
      out.insert(out.end(), frames, frames + 2 * count);
    };
    model.Advance(kStartUs, irq, dma);
  }
  Spu2Run(const Spu2Run&) = delete;
  Spu2Run& operator=(const Spu2Run&) = delete;

  // Advances by exactly n more frames (unless an event stops the loop).
  void Frames(uint64_t n) {
    const uint64_t total = model.samplesOut + n;
    model.Advance(kStartUs + (total * 1000000 + 47999) / 48000, irq, dma);
  }

  Spu2 model;
  std::vector<int16_t> out;
  std::vector<unsigned> irqs;
  std::vector<unsigned> dmas;
  Spu2::CoreCallback irq = [this](unsigned core) { irqs.push_back(core); };
  Spu2::CoreCallback dma = [this](unsigned core) { dmas.push_back(core); };
};

}  // namespace ps2host::iop
