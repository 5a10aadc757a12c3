/*
 * Decompresses the hunks of a CHD image with one codec object per compression tag, made by
 * MakeChdCodec. The plain codecs unpack a hunk in one go. The CD codecs unpack all sectors and all
 * subcodes as two streams into a buffer of their own, and AssembleCdFrames then interleaves them
 * frame by frame. A hunk succeeds only when its output is filled exactly; after a failure dest may
 * hold partial data. Codecs keep decoder state and buffers between calls, so one object must not
 * serve two threads at once.
 */
#include "disc/chd_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "disc/cd_sector.h"
#include "disc/chd_flac.h"
#include "disc/chd_huffman.h"

namespace ps2host {
namespace {

constexpr size_t kSectorBytes = kCdRawSectorSize;
constexpr size_t kSubcodeBytes = kCdSubcodeSize;

// Raw deflate, as chdman writes it.
class ZlibCodec final : public ChdCodec {
 public:
  // Negative window bits tell zlib to expect no header and no checksum.
  ZlibCodec() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~ZlibCodec() override {
    if (ok_) inflateEnd(&stream_);
  }

  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    // Resetting reuses the allocated window for the next hunk and sets total_out back to zero,
    // which the length test below relies on.
    if (!ok_ || inflateReset(&stream_) != Z_OK) return false;
    stream_.next_in = const_cast<Bytef*>(src);
    stream_.avail_in = static_cast<uInt>(srcLength);
    stream_.next_out = dest;
    stream_.avail_out = static_cast<uInt>(destLength);
    const int result = inflate(&stream_, Z_FINISH);
    // Z_BUF_ERROR is let through because it can also mean that the output is full before the end
    // code was read. The byte count then decides.
    if (result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR) return false;
    return stream_.total_out == destLength;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Raw LZMA1 (lc 3, lp 0, pb 2) without an end marker: decoding stops when the hunk is full.
class LzmaCodec final : public ChdCodec {
 public:
  // liblzma accepts no dictionary below 4096 bytes, so smaller hunks are raised to that.
  explicit LzmaCodec(uint32_t maxOutput) : dictionarySize_(std::max<uint32_t>(maxOutput, 4096)) {}
  ~LzmaCodec() override { lzma_end(&stream_); }

  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    lzma_options_lzma options{};
    // lzma_lzma_preset returns true on failure.
    if (lzma_lzma_preset(&options, 9)) return false;
    options.dict_size = dictionarySize_;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Starts a new decoder on the same stream for each hunk. liblzma reuses or frees the earlier
    // one, and lzma_end releases the last.
    if (lzma_raw_decoder(&stream_, filters) != LZMA_OK) return false;
    stream_.next_in = src;
    stream_.avail_in = srcLength;
    stream_.next_out = dest;
    stream_.avail_out = destLength;
    // With the input used up and room left in dest, lzma_code stops making progress and returns
    // LZMA_BUF_ERROR, so a truncated hunk ends the loop with false.
    while (stream_.avail_out > 0) {
      const lzma_ret result = lzma_code(&stream_, LZMA_FINISH);
      if (result == LZMA_STREAM_END) break;
      if (result != LZMA_OK) return false;
    }
    return stream_.avail_out == 0;
  }

 private:
  uint32_t dictionarySize_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

class ZstdCodec final : public ChdCodec {
 public:
  // Creation may fail and leave null; Decompress then refuses, and ZSTD_freeDCtx accepts null.
  ZstdCodec() : context_(ZSTD_createDCtx()) {}
  ~ZstdCodec() override { ZSTD_freeDCtx(context_); }

  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    if (context_ == nullptr) return false;
    const size_t result = ZSTD_decompressDCtx(context_, dest, destLength, src, srcLength);
    return !ZSTD_isError(result) && result == destLength;
  }

 private:
  ZSTD_DCtx* context_;
};

// Bytes coded with one 256-symbol Huffman tree stored at the start of the hunk.
class HuffmanCodec final : public ChdCodec {
 public:
  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    ChdBitReader bits(src, srcLength);
    ChdHuffmanDecoder decoder(256, 16);
    // The tree is read from the same bit stream as the data, so decoding continues right where the
    // tree ends.
    if (!decoder.ImportTreeHuffman(bits)) return false;
    for (size_t i = 0; i < destLength; ++i) dest[i] = static_cast<uint8_t>(decoder.DecodeOne(bits));
    // One check after the loop is enough, because reads past the end give zero bits and never
    // touch memory beyond src.
    return !bits.Overflowed();
  }
};

// Hunks of 16-bit stereo samples; the first byte says the samples' byte order.
class FlacCodec final : public ChdCodec {
 public:
  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    // One stereo sample takes 4 bytes, and the byte order mark needs at least one byte of input.
    if (srcLength < 1 || destLength % 4 != 0) return false;
    const bool bigEndian = src[0] == 'B';
    if (!bigEndian && src[0] != 'L') return false;
    // Counted in stereo samples and halved until it is at most 2048: a 16384-byte hunk gives 4096,
    // then 2048.
    uint32_t blockSize = static_cast<uint32_t>(destLength / 4);
    while (blockSize > 2048) blockSize /= 2;
    std::vector<int16_t> samples(destLength / 2);
    // Host order is little-endian; big-endian hunks need their bytes swapped.
    if (DecodeChdFlac(src + 1, srcLength - 1, blockSize, samples.data(), destLength / 4,
                      bigEndian) < 0) {
      return false;
    }
    std::memcpy(dest, samples.data(), destLength);
    return true;
  }
};

// Rebuilds whole frames from the sector and subcode streams and puts back the sync pattern and
// the ECC of the frames the compressor flagged.
void AssembleCdFrames(const uint8_t* flags, const uint8_t* sectors, const uint8_t* subcodes,
                      uint32_t frames, uint8_t* dest, uint64_t& regenerated) {
  for (uint32_t frame = 0; frame < frames; ++frame) {
    uint8_t* out = dest + size_t{frame} * kChdCdFrameSize;
    // The whole sector has to be in place before the ECC is made, since CdEccGenerate reads the
    // mode byte and the data from it.
    std::memcpy(out, sectors + size_t{frame} * kSectorBytes, kSectorBytes);
    std::memcpy(out + kSectorBytes, subcodes + size_t{frame} * kSubcodeBytes, kSubcodeBytes);
    // The bitmap goes from the lowest bit up: frame 10 is bit 2 of byte 1. Null flags mean that no
    // frame is rebuilt.
    if (flags != nullptr && (flags[frame / 8] & (1u << (frame % 8))) != 0) {
      std::memcpy(out, kCdSyncPattern.data(), kCdSyncSize);
      CdEccGenerate(out);
      ++regenerated;
    }
  }
}

// cdzl, cdlz, cdzs: a bitmap of flagged frames, the sector stream's compressed length, the sector
// stream, then the subcode stream.
class CdCodec final : public ChdCodec {
 public:
  CdCodec(std::unique_ptr<ChdCodec> sectorCodec, std::unique_ptr<ChdCodec> subcodeCodec,
          uint32_t hunkBytes)
      : sectorCodec_(std::move(sectorCodec)),
        subcodeCodec_(std::move(subcodeCodec)),
        buffer_(size_t{hunkBytes / kChdCdFrameSize} * kChdCdFrameSize) {}

  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    const uint32_t frames = static_cast<uint32_t>(destLength / kChdCdFrameSize);
    // Only whole frames are accepted, and no more than the buffer was sized for at construction.
    if (frames == 0 || size_t{frames} * kChdCdFrameSize != destLength ||
        buffer_.size() < destLength) {
      return false;
    }
    // The length field grows to three bytes once a hunk reaches 64 KiB. With 8 frames and a
    // smaller hunk, the header is 1 + 2 = 3 bytes.
    const size_t lengthBytes = destLength < 65536 ? 2 : 3;
    const size_t flagBytes = (frames + 7) / 8;
    const size_t headerBytes = flagBytes + lengthBytes;
    if (srcLength < headerBytes) return false;
    // Stored high byte first: 0x12 0x34 is 0x1234.
    size_t sectorLength = size_t{src[flagBytes]} << 8 | src[flagBytes + 1];
    if (lengthBytes > 2) sectorLength = sectorLength << 8 | src[flagBytes + 2];
    // The subtraction cannot wrap after the check above. Whatever follows the sector stream
    // belongs to the subcode: 1000 bytes with a 3-byte header and 900 of sectors leave 97.
    if (sectorLength > srcLength - headerBytes) return false;

    uint8_t* sectors = buffer_.data();
    uint8_t* subcodes = sectors + size_t{frames} * kSectorBytes;
    if (!sectorCodec_->Decompress(src + headerBytes, sectorLength, sectors,
                                  size_t{frames} * kSectorBytes) ||
        !subcodeCodec_->Decompress(src + headerBytes + sectorLength,
                                   srcLength - headerBytes - sectorLength, subcodes,
                                   size_t{frames} * kSubcodeBytes)) {
      return false;
    }
    // The bitmap opens the hunk, so src itself serves as the flags.
    AssembleCdFrames(src, sectors, subcodes, frames, dest, regeneratedFrames_);
    return true;
  }

 private:
  std::unique_ptr<ChdCodec> sectorCodec_;
  std::unique_ptr<ChdCodec> subcodeCodec_;
  std::vector<uint8_t> buffer_;
};

// cdfl: the sectors as big-endian FLAC audio, then the subcode as raw deflate.
class CdFlacCodec final : public ChdCodec {
 public:
  explicit CdFlacCodec(uint32_t hunkBytes)
      : buffer_(size_t{hunkBytes / kChdCdFrameSize} * kChdCdFrameSize) {}

  bool Decompress(const uint8_t* src, size_t srcLength, uint8_t* dest, size_t destLength) override {
    const uint32_t frames = static_cast<uint32_t>(destLength / kChdCdFrameSize);
    if (frames == 0 || size_t{frames} * kChdCdFrameSize != destLength ||
        buffer_.size() < destLength) {
      return false;
    }
    const size_t sectorBytes = size_t{frames} * kSectorBytes;
    // The limit here is 2352, not 2048: 8 frames hold 18816 bytes or 4704 stereo samples, halved
    // once to 2352.
    uint32_t blockSize = static_cast<uint32_t>(sectorBytes / 4);
    while (blockSize > kSectorBytes) blockSize /= 2;
    std::vector<int16_t> samples(sectorBytes / 2);
    const long used =
        DecodeChdFlac(src, srcLength, blockSize, samples.data(), sectorBytes / 4, true);
    // used is the number of input bytes the audio took, and so where the subcode starts. Checking
    // it keeps the remaining length from wrapping.
    if (used < 0 || static_cast<size_t>(used) > srcLength) return false;
    uint8_t* sectors = buffer_.data();
    std::memcpy(sectors, samples.data(), sectorBytes);
    uint8_t* subcodes = sectors + sectorBytes;
    if (!subcodeCodec_.Decompress(src + used, srcLength - static_cast<size_t>(used), subcodes,
                                  size_t{frames} * kSubcodeBytes)) {
      return false;
    }
    // This format carries no bitmap, so sync and ECC come out as the audio stream held them.
    AssembleCdFrames(nullptr, sectors, subcodes, frames, dest, regeneratedFrames_);
    return true;
  }

 private:
  ZlibCodec subcodeCodec_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<ChdCodec> MakeChdCodec(uint32_t tag, uint32_t hunkBytes) {
  // Dividing first drops a partial frame, so this is the sector share of the whole frames in a
  // hunk.
  const uint32_t cdSectorBytes = hunkBytes / kChdCdFrameSize * kSectorBytes;
  switch (tag) {
    case kChdCodecZlib:
      return std::make_unique<ZlibCodec>();
    case kChdCodecLzma:
      return std::make_unique<LzmaCodec>(hunkBytes);
    case kChdCodecZstd:
      return std::make_unique<ZstdCodec>();
    case kChdCodecHuffman:
      return std::make_unique<HuffmanCodec>();
    case kChdCodecFlac:
      return std::make_unique<FlacCodec>();
    case kChdCodecCdZlib:
      return std::make_unique<CdCodec>(std::make_unique<ZlibCodec>(), std::make_unique<ZlibCodec>(),
                                       hunkBytes);
    case kChdCodecCdLzma:
      // The dictionary is sized for the sector stream alone, as the subcode goes through its own
      // deflate codec.
      return std::make_unique<CdCodec>(std::make_unique<LzmaCodec>(cdSectorBytes),
                                       std::make_unique<ZlibCodec>(), hunkBytes);
    case kChdCodecCdZstd:
      // Unlike the other CD formats, this one packs the subcode with Zstandard too.
      return std::make_unique<CdCodec>(std::make_unique<ZstdCodec>(), std::make_unique<ZstdCodec>(),
                                       hunkBytes);
    case kChdCodecCdFlac:
      return std::make_unique<CdFlacCodec>(hunkBytes);
    default:
      // An unknown tag gives null, which the caller has to check before use.
      return nullptr;
  }
}

}  // namespace ps2host
