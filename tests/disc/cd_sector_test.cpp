#include "disc/cd_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> UserData(uint8_t seed) {
  std::vector<uint8_t> data(2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + seed);
  return data;
}

TEST(CdSector, AddressesAreBcdFromTwoSeconds) {
  uint8_t address[3];
  ps2host::WriteCdAddress(0, address);
  EXPECT_EQ(address[0], 0x00);
  EXPECT_EQ(address[1], 0x02);
  EXPECT_EQ(address[2], 0x00);
  ps2host::WriteCdAddress(4500 * 12 + 75 * 34 + 56 - 150, address);
  EXPECT_EQ(address[0], 0x12);
  EXPECT_EQ(address[1], 0x34);
  EXPECT_EQ(address[2], 0x56);
}

// The EDC as the CD standard defines it, one bit at a time: CRC-32 with the polynomial
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1 (0xD8018001 in reflected form), least significant
// bit first, starting from 0 with no final inversion.
uint32_t EdcBitByBit(const uint8_t* data, size_t length) {
  uint32_t edc = 0;
  for (size_t i = 0; i < length; ++i) {
    edc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) edc = (edc & 1) ? (edc >> 1) ^ 0xD8018001u : edc >> 1;
  }
  return edc;
}

TEST(CdSector, EdcIsTheStandardsCrc) {
  const auto data = UserData(9);
  for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{2048}}) {
    EXPECT_EQ(ps2host::CdEdc(data.data(), length), EdcBitByBit(data.data(), length)) << length;
  }
  // The catalogued check value of CRC-32/CD-ROM-EDC.
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(EdcBitByBit(text, sizeof text), 0x6EC2EDC4u);
  EXPECT_EQ(ps2host::CdEdc(text, sizeof text), 0x6EC2EDC4u);
}

TEST(CdSector, Mode1SectorCarriesSyncHeaderEdcAndEcc) {
  const auto data = UserData(1);
  uint8_t sector[ps2host::kCdRawSectorSize];
  ps2host::BuildMode1Sector(16, data.data(), sector);
  EXPECT_EQ(std::memcmp(sector, ps2host::kCdSyncPattern.data(), 12), 0);
  EXPECT_EQ(sector[15], 1);
  EXPECT_EQ(std::memcmp(sector + 16, data.data(), 2048), 0);
  const uint32_t edc = EdcBitByBit(sector, 2064);
  EXPECT_EQ(sector[2064] | sector[2065] << 8 | sector[2066] << 16 | uint32_t{sector[2067]} << 24,
            edc);
  EXPECT_TRUE(ps2host::CdEccVerify(sector));

  // Any changed byte of header, data or EDC breaks the parity; the sync is not covered.
  for (size_t at : {12u, 15u, 16u, 1000u, 2063u, 2064u, 2100u, 2351u}) {
    uint8_t copy[ps2host::kCdRawSectorSize];
    std::memcpy(copy, sector, sizeof(copy));
    copy[at] ^= 0x40;
    EXPECT_FALSE(ps2host::CdEccVerify(copy)) << at;
  }
  sector[0] ^= 0xFF;
  EXPECT_TRUE(ps2host::CdEccVerify(sector));
}

TEST(CdSector, Mode2Form1ParityIgnoresTheHeader) {
  const auto data = UserData(2);
  uint8_t sector[ps2host::kCdRawSectorSize];
  ps2host::BuildMode2Form1Sector(100, data.data(), 0x08, sector);
  EXPECT_TRUE(ps2host::CdEccVerify(sector));
  // Form 1's EDC covers the subheader and the data, and follows them.
  EXPECT_EQ(sector[2072] | sector[2073] << 8 | sector[2074] << 16 | uint32_t{sector[2075]} << 24,
            EdcBitByBit(sector + 16, 2056));
  sector[12] ^= 0x11;  // the address may change (as on a copied track) without breaking parity
  EXPECT_TRUE(ps2host::CdEccVerify(sector));
  sector[16] ^= 0x11;  // the subheader is covered
  EXPECT_FALSE(ps2host::CdEccVerify(sector));
}

// Regenerating the parity of a sector whose parity was cleared restores it exactly, as a CHD
// reader does for flagged frames.
TEST(CdSector, RegenerationRestoresClearedParity) {
  const auto data = UserData(3);
  for (int mode : {1, 2}) {
    uint8_t sector[ps2host::kCdRawSectorSize];
    if (mode == 1) {
      ps2host::BuildMode1Sector(1234, data.data(), sector);
    } else {
      ps2host::BuildMode2Form1Sector(1234, data.data(), 0x08, sector);
    }
    uint8_t cleared[ps2host::kCdRawSectorSize];
    std::memcpy(cleared, sector, sizeof(cleared));
    std::memset(cleared + ps2host::kCdEccPOffset, 0, ps2host::kCdEccPSize + ps2host::kCdEccQSize);
    ps2host::CdEccGenerate(cleared);
    EXPECT_EQ(std::memcmp(cleared, sector, sizeof(sector)), 0) << "mode " << mode;
  }
}

}  // namespace
