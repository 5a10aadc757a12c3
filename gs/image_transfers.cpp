// Image transfers under BITBLTBUF, TRXPOS, TRXREG and TRXDIR: host to local, local to host and
// local to local, and the block notes that let the GPU side bring local memory up to date first.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "gs/gs_model.h"
#include "gs/transfer_blocks.h"

namespace ps2host::gs {
namespace {

// Moves pixel rectangles between the host and GS local memory, or from one place in local memory
// to another. StartTransfer resets the shared progress state, tells the hooks which blocks are
// concerned, and runs a download or a local copy at once. An upload only opens there: ImageData
// unpacks the quadwords that follow and UploadValues places them until the rectangle is full and
// uploadOpen drops. A download is read whole into a buffer that ReadTransfer hands out. The
// registers are decoded again at each step, so they must not change during an upload.
constexpr int kZoneImageTransfers = 1;

uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

// Positions have 11 bits (up to 2047) and sizes 12 (up to 4095), so a rectangle can run past 2048;
// the pixel loops wrap its coordinates with & 0x7FF.
struct Transfer {
  uint32_t sbp, sbw, spsm, dbp, dbw, dpsm;
  uint32_t ssax, ssay, dsax, dsay;
  uint32_t rrw, rrh;
};

Transfer Fields(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg) {
  return Transfer{Bits(bitbltbuf, 0, 14),  Bits(bitbltbuf, 16, 6), Bits(bitbltbuf, 24, 6),
                  Bits(bitbltbuf, 32, 14), Bits(bitbltbuf, 48, 6), Bits(bitbltbuf, 56, 6),
                  Bits(trxpos, 0, 11),     Bits(trxpos, 16, 11),   Bits(trxpos, 32, 11),
                  Bits(trxpos, 48, 11),    Bits(trxreg, 0, 12),    Bits(trxreg, 32, 12)};
}

bool Is16Bit(uint32_t psm) {
  return psm == kPsmCt16 || psm == kPsmCt16S || psm == kPsmZ16 || psm == kPsmZ16S;
}

}  // namespace

void Gs::StartTransfer() {
  transferColumn = 0;
  transferRow = 0;
  carry = 0;
  carryBytes = 0;
  uploadOpen = trxdir == 0;
  const Transfer t = Fields(bitbltbuf, trxpos, trxreg);
  if (trace) {
    std::fprintf(traceLog,
                 "[gs] transfer dir %u: src %X/%u psm %02X (%u,%u) -> dst %X/%u psm %02X (%u,%u), "
                 "%ux%u\n",
                 static_cast<uint32_t>(trxdir), t.sbp, t.sbw, t.spsm, t.ssax, t.ssay, t.dbp, t.dbw,
                 t.dpsm, t.dsax, t.dsay, t.rrw, t.rrh);
  }
  // A hook that returns true has taken the whole copy: the block notes and LocalCopy are skipped,
  // so the count and the done hook are seen to here.
  if (trxdir == 2 && localCopyHook) {
    FinishJobs();
    if (localCopyHook(bitbltbuf, trxpos, trxreg)) {
      ++transfers;
      if (transferDoneHook) transferDoneHook();
      return;
    }
  }
  if (memoryAccessHook) {
    // The source first: bringing it to the CPU settles what is pending, which must not take in
    // the destination's partly written blocks before the copy has written them.
    if (trxdir == 1 || trxdir == 2) {
      NoteTransferBlocks(t.sbp, t.sbw, t.spsm, t.ssax, t.ssay, t.rrw, t.rrh, false);
    }
    if (trxdir == 0 || trxdir == 2) {
      NoteTransferBlocks(t.dbp, t.dbw, t.dpsm, t.dsax, t.dsay, t.rrw, t.rrh, true);
    }
  }
  if (trxdir == 1) StartDownload();
  if (trxdir == 2) {
    LocalCopy();
    if (transferDoneHook) transferDoneHook();
  }
}

// Tells the hooks which 256-byte blocks a transfer touches. Reads, and writes that cannot be
// mapped block by block, are given as one range from bp; other writes get a byte per block: 0
// untouched, 1 partly covered, 2 wholly covered.
void Gs::NoteTransferBlocks(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y,
                            uint32_t width, uint32_t height, bool write) {
  if (!memoryAccessHook) return;
  lastTransfer = TransferRectangle{bp, bw, psm, x, y, width, height, write};
  const uint32_t m = TransferPageHeight(psm);
  const bool indexed = psm == kPsmT8 || psm == kPsmT4;
  const uint32_t p = std::max(indexed ? bw >> 1 : bw, 1u);
  // The range runs through the last page row touched, at 32 blocks a page. With m 32, y 40 and
  // height 30, (70 + 31) / 32 gives 3 page rows, and p 10 makes that 960 blocks.
  const uint64_t end = bp + uint64_t{(y + height + m - 1) / m} * p * 32;
  uint32_t blockWidth = 0;
  uint32_t blockHeight = 0;
  const bool hasBlocks = TransferBlockSize(psm, &blockWidth, &blockHeight);
  const uint32_t end32 = static_cast<uint32_t>(end);
  // Marks per block need a rectangle inside the buffer's width and a range that ends by block
  // 16384, where the 4 MiB of memory wrap. The y + height test keeps out an empty range.
  if (!(write && bw != 0 && hasBlocks && transferCoverageHook && x + width <= bw * 64 &&
        y + height >= 1 && end <= 16384)) {
    memoryAccessHook(bp, end32, write);
    return;
  }
  thread_local std::vector<uint8_t> coverage;
  coverage.assign(end32 - bp, 0);
  const uint32_t fullWidth = indexed ? p * 128 : p * 64;
  if (x == 0 && width == fullWidth && y % m == 0 && height != 0 && height % m == 0) {
    std::fill(coverage.begin() + (y / m) * p * 32, coverage.end(), 2);
    transferCoverageHook(bp, end32, coverage.data());
    return;
  }
  for (uint32_t f = y - y % blockHeight; f < y + height; f += blockHeight) {
    for (uint32_t g = x - x % blockWidth; g < x + width; g += blockWidth) {
      uint32_t nibble = 0;
      const uint32_t block = PixelAddress(bp, bw, g, f, psm, nibble) >> 8;
      // An odd bw in an indexed format can pass the width test and still leave the range: bw 3
      // admits x up to 191, but p is 1, so x 128 falls on the page one row down.
      if (block < bp || block >= end32) {
        memoryAccessHook(bp, end32, true);
        return;
      }
      uint8_t& entry = coverage[block - bp];
      uint8_t at = 1;
      // With 8-pixel blocks, x 4 and width 12, the block at g 0 starts outside and gets 1, while
      // the one at g 8 ends at 16 and gets 2.
      if (f >= y && g >= x && g + blockWidth <= x + width && f + blockHeight <= y + height) at = 2;
      entry = std::max(entry, at);
    }
  }
  transferCoverageHook(bp, end32, coverage.data());
}

void Gs::UploadValues(const uint32_t* values, uint32_t count) {
  const Transfer t = Fields(bitbltbuf, trxpos, trxreg);
  uint32_t used = 0;
  while (used < count && uploadOpen) {
    const uint32_t x = (t.dsax + transferColumn) & 0x7FF;
    // A piece ends with the input, the rectangle's row or the wrap at x 2048. With dsax 2040 and
    // rrw 16, eight pixels go to 2040 and eight to 0.
    const uint32_t piece = std::min({count - used, t.rrw - transferColumn, 2048 - x});
    WritePixelRow(*this, t.dbp, t.dbw, x, (t.dsay + transferRow) & 0x7FF, t.dpsm, values + used,
                  piece);
    used += piece;
    transferColumn += piece;
    if (transferColumn < t.rrw) continue;
    transferColumn = 0;
    if (++transferRow < t.rrh) continue;
    uploadOpen = false;
    if (transferDoneHook) transferDoneHook();
  }
}

void Gs::ImageData(const void* quadwords, uint32_t n) {
  if (!uploadOpen) return;
  FinishJobs();
  transfers += n;
  const Transfer t = Fields(bitbltbuf, trxpos, trxreg);
  if (t.rrw == 0 || t.rrh == 0) {
    uploadOpen = false;
    return;
  }
  const uint32_t psm = t.dpsm;
  const bool bits32 = psm == kPsmCt32 || psm == kPsmZ32;
  const bool bits24 = psm == kPsmCt24 || psm == kPsmZ24;
  const bool bits8 = psm == kPsmT8 || psm == kPsmT8H;
  const bool bits4 = psm == kPsmT4 || psm == kPsmT4HL || psm == kPsmT4HH;
  if (!bits32 && !bits24 && !Is16Bit(psm) && !bits8 && !bits4) {
    uploadOpen = false;
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(quadwords);
  // Data off a 4-byte boundary must not be read through a uint32_t pointer, so it takes the memcpy
  // route below.
  if (bits32 && reinterpret_cast<uintptr_t>(bytes) % alignof(uint32_t) == 0) {
    // 32-bit data is its own pixel values: no unpacking.
    UploadValues(static_cast<const uint32_t*>(quadwords), n * 4);
    return;
  }
  // Sixteen quadwords are 256 bytes, which the 4-bit formats turn into 512 values, the most a
  // chunk can give.
  uint32_t values[512];
  for (uint32_t done = 0; done < n && uploadOpen;) {
    const uint32_t chunk = std::min(n - done, 16u);
    const uint8_t* b = bytes + size_t{done} * 16;
    const uint32_t length = chunk * 16;
    uint32_t count = 0;
    if (bits32) {
      std::memcpy(values, b, length);
      count = length / 4;
    } else if (bits24) {
      // Three-byte pixels do not fill a quadword evenly: 16 bytes are five pixels and one byte
      // over. carry keeps the rest for the next chunk or the next call. Bytes 0x11, 0x22, 0x33
      // give 0x332211.
      for (uint32_t i = 0; i < length; ++i) {
        carry |= uint32_t{b[i]} << (8 * carryBytes);
        if (++carryBytes == 3) {
          values[count++] = carry;
          carry = 0;
          carryBytes = 0;
        }
      }
    } else if (Is16Bit(psm)) {
      for (uint32_t i = 0; i < length; i += 2) values[count++] = b[i] | (b[i + 1] << 8);
    } else if (bits8) {
      for (uint32_t i = 0; i < length; ++i) values[count++] = b[i];
    } else {
      for (uint32_t i = 0; i < length; ++i) {
        // The low nibble is the left pixel: 0xA5 gives 5, then 10.
        values[count++] = b[i] & 15;
        values[count++] = b[i] >> 4;
      }
    }
    UploadValues(values, count);
    done += chunk;
  }
}

void Gs::StartDownload() {
  FinishJobs();
  download.clear();
  downloadPosition = 0;
  const Transfer t = Fields(bitbltbuf, trxpos, trxreg);
  if (t.rrw == 0 || t.rrh == 0) return;
  const uint32_t psm = t.spsm;
  // Kept from row to row, so with an odd width a row's last pixel shares its byte with the next
  // row's first.
  bool pendingNibble = false;
  for (uint32_t i = 0; i < t.rrh; ++i) {
    for (uint32_t j = 0; j < t.rrw; ++j) {
      const uint32_t value =
          ReadPixel(*this, t.sbp, t.sbw, (t.ssax + j) & 0x7FF, (t.ssay + i) & 0x7FF, psm);
      switch (psm) {
        case kPsmCt32:
        case kPsmZ32:
          for (int k = 0; k < 4; ++k) download.push_back(static_cast<uint8_t>(value >> (8 * k)));
          break;
        case kPsmCt24:
        case kPsmZ24:
          for (int k = 0; k < 3; ++k) download.push_back(static_cast<uint8_t>(value >> (8 * k)));
          break;
        case kPsmCt16:
        case kPsmCt16S:
        case kPsmZ16:
        case kPsmZ16S:
          download.push_back(static_cast<uint8_t>(value));
          download.push_back(static_cast<uint8_t>(value >> 8));
          break;
        case kPsmT8:
        case kPsmT8H:
          download.push_back(static_cast<uint8_t>(value));
          break;
        case kPsmT4:
        case kPsmT4HL:
        case kPsmT4HH:
          if (pendingNibble) {
            download.back() = static_cast<uint8_t>(download.back() | (value << 4));
          } else {
            download.push_back(static_cast<uint8_t>(value & 15));
          }
          pendingNibble = !pendingNibble;
          break;
        default:
          break;
      }
    }
  }
  // ReadTransfer hands out whole quadwords, so the tail is padded with zeros: 27 bytes become 32.
  download.resize((download.size() + 15) & ~size_t{15}, 0);
}

uint64_t Gs::ReadTransfer(uint8_t* out, uint64_t n) {
  const uint64_t available = (download.size() - downloadPosition) / 16;
  const uint64_t k = std::min(n, available);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (k != 0) std::memcpy(out, download.data() + downloadPosition, k * 16);
  downloadPosition += k * 16;
  std::memset(out + k * 16, 0, (n - k) * 16);
  if (downloadPosition >= download.size()) {
    download.clear();
    downloadPosition = 0;
  }
  return k;
}

void Gs::LocalCopy() {
  FinishJobs();
  ProfileScope zone(kZoneImageTransfers);
  ++transfers;
  const Transfer t = Fields(bitbltbuf, trxpos, trxreg);
  if (t.rrw == 0 || t.rrh == 0) return;
  // The whole source is read before the first write, so a destination that overlaps it cannot
  // spoil pixels still to be copied.
  std::vector<uint32_t> pixels(size_t{t.rrw} * t.rrh);
  for (uint32_t i = 0; i < t.rrh; ++i) {
    for (uint32_t j = 0; j < t.rrw; ++j) {
      pixels[size_t{i} * t.rrw + j] =
          ReadPixel(*this, t.sbp, t.sbw, (t.ssax + j) & 0x7FF, (t.ssay + i) & 0x7FF, t.spsm);
    }
  }
  for (uint32_t i = 0; i < t.rrh; ++i) {
    for (uint32_t j = 0; j < t.rrw; ++j) {
      WritePixel(t.dbp, t.dbw, (t.dsax + j) & 0x7FF, (t.dsay + i) & 0x7FF, t.dpsm,
                 pixels[size_t{i} * t.rrw + j]);
    }
  }
}

}  // namespace ps2host::gs
