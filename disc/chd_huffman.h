#pragma once

#include <cstdint>
#include <vector>

#include "disc/chd_bit_reader.h"

namespace ps2host {

// Canonical Huffman decoder of the CHD format: code lengths come from the stream (either as a
// run-length list or as a tree that is itself Huffman coded), codes are assigned canonically and
// decoded through a lookup table of 2^maxBits entries.
class ChdHuffmanDecoder {
 public:
  ChdHuffmanDecoder(uint32_t numCodes, int maxBits);

  // Code lengths as a run-length list (used by the hunk map).
  bool ImportTreeRle(ChdBitReader& bits);
  // Code lengths coded with a small Huffman tree of their own (used by the "huff" codec).
  bool ImportTreeHuffman(ChdBitReader& bits);

  uint32_t DecodeOne(ChdBitReader& bits) const {
    const uint32_t entry = lookup_[bits.Peek(maxBits_)];
    bits.Remove(static_cast<int>(entry & 0x1F));
    return entry >> 5;
  }

  // As DecodeOne, but false when the bits match no code, which a tree with fewer codes than its
  // lengths allow (or none at all) leaves possible: such a decode would consume no bits.
  bool DecodeOneChecked(ChdBitReader& bits, uint32_t* symbol) const {
    const uint32_t entry = lookup_[bits.Peek(maxBits_)];
    if (entry == 0) return false;
    bits.Remove(static_cast<int>(entry & 0x1F));
    *symbol = entry >> 5;
    return true;
  }

 private:
  bool AssignCanonicalCodes();
  void BuildLookupTable();

  uint32_t numCodes_;
  int maxBits_;
  std::vector<uint8_t> lengths_;
  std::vector<uint32_t> codes_;
  std::vector<uint32_t> lookup_;
};

}  // namespace ps2host
