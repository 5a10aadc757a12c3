#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ps2host {

// Codec tag as the CHD header stores it: four ASCII characters, big-endian.
constexpr uint32_t ChdCodecTag(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

inline constexpr uint32_t kChdCodecZlib = ChdCodecTag("zlib");
inline constexpr uint32_t kChdCodecLzma = ChdCodecTag("lzma");
inline constexpr uint32_t kChdCodecZstd = ChdCodecTag("zstd");
inline constexpr uint32_t kChdCodecHuffman = ChdCodecTag("huff");
inline constexpr uint32_t kChdCodecFlac = ChdCodecTag("flac");
inline constexpr uint32_t kChdCodecCdZlib = ChdCodecTag("cdzl");
inline constexpr uint32_t kChdCodecCdLzma = ChdCodecTag("cdlz");
inline constexpr uint32_t kChdCodecCdZstd = ChdCodecTag("cdzs");
inline constexpr uint32_t kChdCodecCdFlac = ChdCodecTag("cdfl");

// CD hunks hold whole frames of 2352 sector bytes and 96 subcode bytes.
inline constexpr uint32_t kChdCdFrameSize = 2448;

// Decompresses one hunk. A codec object keeps its library state between hunks; one thread at a
// time uses it.
class ChdCodec {
 public:
  virtual ~ChdCodec() = default;

  // True when src decodes to exactly destLength bytes.
  virtual bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest,
                          size_t destLength) = 0;

  // Frames whose sync pattern and ECC were rebuilt (CD codecs only).
  uint64_t RegeneratedFrames() const { return regeneratedFrames_; }

 protected:
  uint64_t regeneratedFrames_ = 0;
};

// The codec for a header tag and hunk size, or null when the tag is not one we read.
std::unique_ptr<ChdCodec> MakeChdCodec(uint32_t tag, uint32_t hunkBytes);

}  // namespace ps2host
