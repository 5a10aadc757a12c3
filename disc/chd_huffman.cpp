#include "disc/chd_huffman.h"

#include <algorithm>

namespace ps2host {

ChdHuffmanDecoder::ChdHuffmanDecoder(uint32_t numCodes, int maxBits)
    : numCodes_(numCodes),
      maxBits_(maxBits),
      lengths_(numCodes, 0),
      codes_(numCodes, 0),
      lookup_(size_t{1} << maxBits, 0) {}

bool ChdHuffmanDecoder::ImportTreeRle(ChdBitReader& bits) {
  const int fieldBits = maxBits_ >= 16 ? 5 : maxBits_ >= 8 ? 4 : 3;
  uint32_t current = 0;
  while (current < numCodes_) {
    uint32_t length = bits.Read(fieldBits);
    if (length != 1) {
      lengths_[current++] = static_cast<uint8_t>(length);
      continue;
    }
    // A 1 escapes: 1 again is a literal 1, anything else is a length repeated count + 3 times.
    length = bits.Read(fieldBits);
    if (length == 1) {
      lengths_[current++] = 1;
      continue;
    }
    const uint32_t repeat = bits.Read(fieldBits) + 3;
    if (current + repeat > numCodes_) return false;
    std::fill_n(lengths_.begin() + current, repeat, static_cast<uint8_t>(length));
    current += repeat;
  }
  if (bits.Overflowed() || !AssignCanonicalCodes()) return false;
  BuildLookupTable();
  return true;
}

bool ChdHuffmanDecoder::ImportTreeHuffman(ChdBitReader& bits) {
  // The small tree: 24 codes of at most 6 bits, lengths in 3-bit fields.
  ChdHuffmanDecoder small(24, 6);
  small.lengths_[0] = static_cast<uint8_t>(bits.Read(3));
  const uint32_t start = bits.Read(3) + 1;
  uint32_t count = 0;
  for (uint32_t index = 1; index < 24; ++index) {
    if (index < start || count == 7) {
      small.lengths_[index] = 0;
    } else {
      count = bits.Read(3);
      small.lengths_[index] = static_cast<uint8_t>(count == 7 ? 0 : count);
    }
  }
  if (!small.AssignCanonicalCodes()) return false;
  small.BuildLookupTable();

  // Runs of the last length carry a count whose widest form needs this many bits.
  uint32_t temp = numCodes_ - 9;
  int runBits = 0;
  while (temp != 0) {
    temp >>= 1;
    ++runBits;
  }
  uint8_t last = 0;
  uint32_t current = 0;
  while (current < numCodes_) {
    const uint32_t value = small.DecodeOne(bits);
    if (value != 0) {
      last = static_cast<uint8_t>(value - 1);
      lengths_[current++] = last;
      continue;
    }
    uint32_t repeat = bits.Read(3) + 2;
    if (repeat == 7 + 2) repeat += bits.Read(runBits);
    for (; repeat != 0 && current < numCodes_; --repeat) lengths_[current++] = last;
    if (bits.Overflowed()) return false;
  }
  if (bits.Overflowed() || !AssignCanonicalCodes()) return false;
  BuildLookupTable();
  return true;
}

bool ChdHuffmanDecoder::AssignCanonicalCodes() {
  uint32_t histogram[33] = {};
  for (uint32_t code = 0; code < numCodes_; ++code) {
    if (lengths_[code] > maxBits_) return false;
    ++histogram[lengths_[code]];
  }
  // Longest codes first: each length's first code is half the next-longer length's end.
  uint32_t start = 0;
  for (int length = 32; length > 0; --length) {
    const uint32_t next = (start + histogram[length]) >> 1;
    if (length != 1 && next * 2 != start + histogram[length]) return false;
    histogram[length] = start;
    start = next;
  }
  for (uint32_t code = 0; code < numCodes_; ++code) {
    if (lengths_[code] > 0) codes_[code] = histogram[lengths_[code]]++;
  }
  return true;
}

void ChdHuffmanDecoder::BuildLookupTable() {
  std::fill(lookup_.begin(), lookup_.end(), 0);
  for (uint32_t code = 0; code < numCodes_; ++code) {
    const int length = lengths_[code];
    if (length == 0) continue;
    const int shift = maxBits_ - length;
    const uint32_t value = (code << 5) | static_cast<uint32_t>(length);
    const size_t first = size_t{codes_[code]} << shift;
    const size_t end = size_t{codes_[code] + 1} << shift;
    // Codes assigned by a consistent histogram always fit; the bound only guards the length-1 case
    // that the consistency check lets through.
    std::fill(lookup_.begin() + std::min(first, lookup_.size()),
              lookup_.begin() + std::min(end, lookup_.size()), value);
  }
}

}  // namespace ps2host
