/*
 * Builds GIF packets as 32-bit words and uploads pixel data with them. GifWords appends tags and
 * data in whole quadwords, and the free functions pack the tag and transfer registers that go into
 * them. UploadWords combines these into a register packet followed by image data, and Upload runs
 * the result on a model.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "tests/support/test_dirs.h"

namespace ps2host::gs::testing {

// Files of the Python model of local memory, made at build time.
inline std::string GsFixture(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/fixtures/gs_memory/" + name;
}

// Counts are cut to their fields: nloop to 15 bits, and nreg to 4, where 16 registers become 0,
// the tag's own coding for 16. GifTag(3, true, 0, 0) is 0x8003.
inline uint64_t GifTag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg, bool pre = false,
                       uint32_t prim = 0) {
  return uint64_t{nloop & 0x7FFF} | (uint64_t{eop} << 15) | (uint64_t{pre} << 46) |
         (uint64_t{prim & 0x7FF} << 47) | (uint64_t{flg & 3} << 58) | (uint64_t{nreg & 15} << 60);
}

// GIF words built quadword by quadword.
struct GifWords {
  std::vector<uint32_t> words;

  // The low half goes first, and within each half the low word, which is the order the GIF reads
  // them in.
  void Quadword(uint64_t low, uint64_t high) {
    words.push_back(static_cast<uint32_t>(low));
    words.push_back(static_cast<uint32_t>(low >> 32));
    words.push_back(static_cast<uint32_t>(high));
    words.push_back(static_cast<uint32_t>(high >> 32));
  }
  void Tag(uint64_t tag, uint64_t regs) { Quadword(tag, regs); }
  // One A+D tag per call with a register each.
  void RegistersAd(const std::vector<std::pair<uint32_t, uint64_t>>& writes, bool eop = false) {
    // Format 0 is PACKED with one descriptor per loop, and 0xE is A+D: the low half of each
    // following quadword is the value and the high half the register id.
    Tag(GifTag(static_cast<uint32_t>(writes.size()), eop, 0, 1), 0xE);
    for (const auto& [id, value] : writes) Quadword(value, id);
  }
  void Bytes(const std::vector<uint8_t>& bytes) {
    const size_t first = words.size();
    // Rounds up to whole quadwords with zero bytes: 20 bytes take 8 words, the last 12 bytes being
    // padding.
    words.resize(first + (bytes.size() + 15) / 16 * 4, 0);
    std::memcpy(words.data() + first, bytes.data(), bytes.size());
  }
};

inline uint64_t Bitbltbuf(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw,
                          uint32_t dpsm) {
  return uint64_t{sbp} | (uint64_t{sbw} << 16) | (uint64_t{spsm} << 24) | (uint64_t{dbp} << 32) |
         (uint64_t{dbw} << 48) | (uint64_t{dpsm} << 56);
}
inline uint64_t Trxpos(uint32_t ssax, uint32_t ssay, uint32_t dsax, uint32_t dsay) {
  return uint64_t{ssax} | (uint64_t{ssay} << 16) | (uint64_t{dsax} << 32) | (uint64_t{dsay} << 48);
}
inline uint64_t Trxreg(uint32_t rrw, uint32_t rrh) { return uint64_t{rrw} | (uint64_t{rrh} << 32); }

// GIF words of a host-to-local upload of the bytes (padded to whole quadwords).
inline std::vector<uint32_t> UploadWords(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x,
                                         uint32_t y, uint32_t width, uint32_t height,
                                         const std::vector<uint8_t>& bytes) {
  GifWords gif;
  // The write to 0x53 starts the transfer, and its value 0 means host to local, so the buffer,
  // position and size registers must come before it.
  gif.RegistersAd({{0x50, Bitbltbuf(0, 0, 0, bp, bw, psm)},
                   {0x51, Trxpos(0, 0, x, y)},
                   {0x52, Trxreg(width, height)},
                   {0x53, 0}});
  // NLOOP has 15 bits: a long upload takes several IMAGE tags.
  const size_t quadwords = (bytes.size() + 15) / 16;
  // One tag carries at most 32767 quadwords, or 524272 bytes. An upload of 1 MiB is 65536
  // quadwords and splits into 32767, 32767 and 2; only the last tag ends the packet.
  for (size_t done = 0; done < quadwords;) {
    const size_t n = std::min<size_t>(quadwords - done, 0x7FFF);
    gif.Tag(GifTag(static_cast<uint32_t>(n), done + n == quadwords, 2, 0), 0);
    const size_t first = done * 16;
    // The end is clamped because the last piece may stop inside a quadword, which Bytes then pads.
    // Earlier pieces are exact multiples of 16, so no padding lands in the middle of the image.
    gif.Bytes(std::vector<uint8_t>(bytes.begin() + first,
                                   bytes.begin() + std::min(bytes.size(), first + n * 16)));
    done += n;
  }
  return gif.words;
}

inline void Upload(Gs& gs, uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes) {
  const std::vector<uint32_t> words = UploadWords(bp, bw, psm, x, y, width, height, bytes);
  gs.GifRun(2, words.data(), static_cast<uint32_t>(words.size()), 0xFFFFFFFF);
}

// Bits per pixel of an upload in a PSM.
inline uint32_t UploadBits(uint32_t psm) {
  switch (psm) {
    case kPsmCt32:
    case kPsmZ32:
      return 32;
    case kPsmCt24:
    case kPsmZ24:
      return 24;
    case kPsmT8:
    case kPsmT8H:
      return 8;
    case kPsmT4:
    case kPsmT4HL:
    case kPsmT4HH:
      return 4;
    default:
      // Covers the four 16-bit formats, colour and Z, and also any value that is not a known
      // format.
      return 16;
  }
}

inline constexpr uint32_t kAllPsms[] = {kPsmCt32, kPsmCt24, kPsmCt16, kPsmCt16S, kPsmT8,
                                        kPsmT4,   kPsmT8H,  kPsmT4HL, kPsmT4HH,  kPsmZ32,
                                        kPsmZ24,  kPsmZ16,  kPsmZ16S};

}  // namespace ps2host::gs::testing
