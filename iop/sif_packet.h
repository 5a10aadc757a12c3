#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iop/sif_packets.h"

namespace ps2host {

// The bytes of one EE-to-IOP SIF DMA transfer that is a command packet, read as little-endian
// words; a word the bytes do not wholly hold reads as 0, so a packet shorter than 12 bytes is
// command 0.
struct SifPacket {
  std::vector<uint8_t> bytes;

  uint32_t Word(size_t index) const { return SifWord(bytes, index); }
  uint32_t Id() const { return Word(2); }
  size_t Size() const { return bytes.size(); }
};

}  // namespace ps2host
