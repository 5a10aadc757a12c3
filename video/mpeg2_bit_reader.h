#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ps2host {

// Reads big-endian bits from a byte range. Reads past the end give zeros, stop at the end and set
// the overrun flag.
class Mpeg2BitReader {
 public:
  Mpeg2BitReader(const uint8_t* data, size_t size) : data_(data), size_(size), bits_(size * 8) {}

  // The next n bits (1 to 32) without consuming them.
  uint32_t Peek(unsigned n) const {
    return static_cast<uint32_t>((Window() << (position_ & 7)) >> (64 - n));
  }
  void Skip(unsigned n) {
    position_ += n;
    if (position_ > bits_) {
      position_ = bits_;
      overrun_ = true;
    }
  }
  uint32_t Read(unsigned n) {
    const uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  bool ReadBit() { return Read(1) != 0; }
  void AlignToByte() { Skip((8 - (position_ & 7)) & 7); }

  size_t Position() const { return position_; }
  size_t BitsLeft() const { return bits_ - position_; }
  bool Overrun() const { return overrun_; }

 private:
  // Eight bytes from the current byte on, zeros past the end.
  uint64_t Window() const {
    const size_t byte = position_ >> 3;
    uint64_t value = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&value, data_ + byte, 8);
      return __builtin_bswap64(value);
    }
    for (size_t n = 0; n < 8; ++n) {
      value <<= 8;
      if (byte + n < size_) value |= data_[byte + n];
    }
    return value;
  }

  const uint8_t* data_;
  size_t size_;
  size_t bits_;
  size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace ps2host
