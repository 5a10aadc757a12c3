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

TEST(CdSector, Mode1SectorCarriesSyncHeaderEdcAndEcc) {
  const auto data = UserData(1);
  uint8_t sector[ps2host::kCdRawSectorSize];
  ps2host::BuildMode1Sector(16, data.data(), sector);
  EXPECT_EQ(std::memcmp(sector, ps2host::kCdSyncPattern.data(), 12), 0);
  EXPECT_EQ(sector[15], 1);
  EXPECT_EQ(std::memcmp(sector + 16, data.data(), 2048), 0);
  const uint32_t edc = ps2host::CdEdc(sector, 2064);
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
