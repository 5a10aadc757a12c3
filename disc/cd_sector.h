#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ps2host {

// Layout of a raw 2352-byte CD sector.
inline constexpr size_t kCdRawSectorSize = 2352;
inline constexpr size_t kCdSubcodeSize = 96;
inline constexpr size_t kCdSyncSize = 12;
inline constexpr size_t kCdEccPOffset = 2076;
inline constexpr size_t kCdEccPSize = 172;
inline constexpr size_t kCdEccQOffset = 2248;
inline constexpr size_t kCdEccQSize = 104;
inline constexpr uint32_t kCdLeadInFrames = 150;  // address of sector 0 is 00:02:00

inline constexpr std::array<uint8_t, kCdSyncSize> kCdSyncPattern = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Two BCD digits of a value below 100.
constexpr uint8_t ToBcd(uint32_t value) { return static_cast<uint8_t>(value + 6 * (value / 10)); }

// Writes the minute, second and frame of the absolute address lba + 150 as BCD at out[0..2].
void WriteCdAddress(uint32_t lba, uint8_t* out);

// EDC of CD-ROM sectors (CRC-32 with polynomial 0xD8018001, reflected, no final inversion).
uint32_t CdEdc(const uint8_t* data, size_t length);

// Reed-Solomon P and Q parity of a mode 1 or mode 2 form 1 sector (the header counts as zero in
// mode 2), written into bytes 2076..2351.
void CdEccGenerate(uint8_t* sector);

// True when the P and Q parity stored in the sector match its contents.
bool CdEccVerify(const uint8_t* sector);

// A complete raw mode 1 sector (sync, header, data, EDC, zero, ECC) around 2048 user bytes.
void BuildMode1Sector(uint32_t lba, const uint8_t* userData, uint8_t* sector);

// A complete raw mode 2 form 1 sector with the given submode around 2048 user bytes.
void BuildMode2Form1Sector(uint32_t lba, const uint8_t* userData, uint8_t submode, uint8_t* sector);

}  // namespace ps2host
