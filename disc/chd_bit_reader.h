#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host {

// Reads a CHD bit stream most significant bit first. Bits past the end read as zero and mark the
// stream as overflowed, so a truncated stream is detected after decoding instead of read beyond.
class ChdBitReader {
 public:
  ChdBitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  // The next count bits (0 to 32) without consuming them.
  uint32_t Peek(int count) {
    if (count == 0) return 0;
    while (bits_ < count) {
      const uint64_t next = offset_ < length_ ? data_[offset_] : 0;
      buffer_ |= next << (56 - bits_);
      ++offset_;
      bits_ += 8;
    }
    return static_cast<uint32_t>(buffer_ >> (64 - count));
  }

  void Remove(int count) {
    buffer_ <<= count;
    bits_ -= count;
  }

  uint32_t Read(int count) {
    const uint32_t value = Peek(count);
    Remove(count);
    return value;
  }

  // True when more bits were consumed than the stream holds.
  bool Overflowed() const { return offset_ - static_cast<size_t>(bits_ / 8) > length_; }

  // Bytes consumed so far, a partly used byte counting whole.
  size_t BytesConsumed() const { return offset_ - static_cast<size_t>(bits_ / 8); }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t offset_ = 0;
  uint64_t buffer_ = 0;
  int bits_ = 0;
};

}  // namespace ps2host
