/*
 * Builds raw CD sectors around 2048 user bytes and computes or checks their error detection and
 * correction codes. The builders fill in sync, address, mode and data, then the EDC and last the
 * ECC, because the P and Q parity also covers the EDC. Generating and verifying share ComputeEcc,
 * which works on a copy of the sector.
 */
#include "disc/cd_sector.h"

#include <cstring>

namespace ps2host {
namespace {

struct CdTables {
  uint32_t edc[256];
  uint8_t eccForward[256];
  uint8_t eccBackward[256];

  CdTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
      edc[i] = crc;
      // Doubling in the field GF(2^8) with polynomial 0x11D: 0x80 gives 0x100 ^ 0x11D = 0x1D. i ^
      // doubled is three times i, so eccBackward divides by three.
      const uint32_t doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      eccForward[i] = static_cast<uint8_t>(doubled);
      eccBackward[i ^ doubled] = static_cast<uint8_t>(i);
    }
  }
};

const CdTables& Tables() {
  static const CdTables tables;
  return tables;
}

// One of the two parity passes over the 2236 bytes from the header on; rows of the product code
// are walked with the given strides.
void ComputeParity(const uint8_t* source, uint32_t majorCount, uint32_t minorCount,
                   uint32_t majorMult, uint32_t minorInc, uint8_t* dest) {
  const CdTables& t = Tables();
  const uint32_t size = majorCount * minorCount;
  for (uint32_t major = 0; major < majorCount; ++major) {
    // For P this is just major, with steps of 86. For Q, row 3 starts at 86 + 1 = 87 and steps by
    // 88, wrapping from 2199 to 2287 - 2236 = 51.
    uint32_t index = (major >> 1) * majorMult + (major & 1);
    uint8_t a = 0;
    uint8_t b = 0;
    for (uint32_t minor = 0; minor < minorCount; ++minor) {
      const uint8_t value = source[index];
      index += minorInc;
      if (index >= size) index -= size;
      a ^= value;
      b ^= value;
      a = t.eccForward[a];
    }
    // Picks the first parity byte so that the row's weighted sum comes to zero; the second, a ^ b,
    // does the same for the plain XOR.
    a = t.eccBackward[t.eccForward[a] ^ b];
    dest[major] = a;
    dest[major + majorCount] = a ^ b;
  }
}

// Parity of the sector into p (172 bytes) and q (104 bytes), without touching the sector.
void ComputeEcc(const uint8_t* sector, uint8_t* p, uint8_t* q) {
  uint8_t work[kCdRawSectorSize - kCdSyncSize];
  std::memcpy(work, sector + kCdSyncSize, kCdEccPOffset - kCdSyncSize);
  if (sector[15] == 2) std::memset(work, 0, 4);
  ComputeParity(work, 86, 24, 2, 86, work + (kCdEccPOffset - kCdSyncSize));
  // Q runs over 52 * 43 = 2236 bytes, the 2064 before P plus P's own 172, so P must be done first.
  ComputeParity(work, 52, 43, 86, 88, work + (kCdEccQOffset - kCdSyncSize));
  std::memcpy(p, work + (kCdEccPOffset - kCdSyncSize), kCdEccPSize);
  std::memcpy(q, work + (kCdEccQOffset - kCdSyncSize), kCdEccQSize);
}

}  // namespace

void WriteCdAddress(uint32_t lba, uint8_t* out) {
  // Sector 16 becomes frame 166, which is 00:02:16.
  const uint32_t address = lba + kCdLeadInFrames;
  out[0] = ToBcd(address / 4500);
  out[1] = ToBcd((address / 75) % 60);
  out[2] = ToBcd(address % 75);
}

uint32_t CdEdc(const uint8_t* data, size_t length) {
  const CdTables& t = Tables();
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t.edc[(crc ^ data[i]) & 0xFF];
  return crc;
}

void CdEccGenerate(uint8_t* sector) {
  ComputeEcc(sector, sector + kCdEccPOffset, sector + kCdEccQOffset);
}

bool CdEccVerify(const uint8_t* sector) {
  uint8_t p[kCdEccPSize];
  uint8_t q[kCdEccQSize];
  ComputeEcc(sector, p, q);
  return std::memcmp(p, sector + kCdEccPOffset, kCdEccPSize) == 0 &&
         std::memcmp(q, sector + kCdEccQOffset, kCdEccQSize) == 0;
}

namespace {

void StoreLittle32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void BuildMode1Sector(uint32_t lba, const uint8_t* userData, uint8_t* sector) {
  std::memset(sector, 0, kCdRawSectorSize);
  std::memcpy(sector, kCdSyncPattern.data(), kCdSyncSize);
  WriteCdAddress(lba, sector + 12);
  sector[15] = 1;
  std::memcpy(sector + 16, userData, 2048);
  // The EDC covers sync, header and data: 12 + 4 + 2048 = 2064 bytes.
  StoreLittle32(CdEdc(sector, 2064), sector + 2064);
  CdEccGenerate(sector);
}

void BuildMode2Form1Sector(uint32_t lba, const uint8_t* userData, uint8_t submode,
                           uint8_t* sector) {
  std::memset(sector, 0, kCdRawSectorSize);
  std::memcpy(sector, kCdSyncPattern.data(), kCdSyncSize);
  WriteCdAddress(lba, sector + 12);
  sector[15] = 2;
  // Subheader: file, channel, submode, coding; written twice.
  sector[18] = submode;
  sector[22] = submode;
  std::memcpy(sector + 24, userData, 2048);
  // Here the EDC starts at the subheader, 8 + 2048 bytes, and leaves the address out.
  StoreLittle32(CdEdc(sector + 16, 2056), sector + 2072);
  CdEccGenerate(sector);
}

}  // namespace ps2host
