#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ps2host {

// One variable-length code: its bits right-aligned (without a trailing sign bit) and its value.
struct Mpeg2VlcEntry {
  uint16_t code;
  uint16_t length;  // 1 to 16
  int32_t value;
};

// A lookup table indexed by the next 16 bits of a stream (the stream's first bit is the index's
// most significant bit): one read gives the code's length (0: no valid code starts here) and value.
// Held as 1024 entries for the first ten bits, with a 64-entry part for each ten-bit prefix that
// longer codes share, so that a decode's lookups stay within a few kilobytes of cache.
class Mpeg2VlcTable {
 public:
  Mpeg2VlcTable(const Mpeg2VlcEntry* entries, size_t count);

  // The packed entry for an index: the length in the low byte, the value in the upper bits.
  uint32_t Find(uint32_t index) const {
    uint32_t entry = first_[index >> 6];
    if ((entry & 0xFF) == kSecondLevel) entry = second_[(entry >> 8) + (index & 63)];
    return entry;
  }
  static uint8_t LengthOf(uint32_t entry) { return static_cast<uint8_t>(entry); }
  static int32_t ValueOf(uint32_t entry) { return static_cast<int32_t>(entry) >> 8; }

  uint8_t Length(uint32_t index) const { return LengthOf(Find(index)); }
  int32_t Value(uint32_t index) const { return ValueOf(Find(index)); }

  // Test hook: when counting is on, decoders bump the count of every index they look up.
  void EnableHitCounting();
  uint32_t* HitCounts() const { return hits_.get(); }

 private:
  static constexpr uint32_t kSecondLevel = 0xFF;

  std::unique_ptr<uint32_t[]> first_;
  std::unique_ptr<uint32_t[]> second_;
  std::unique_ptr<uint32_t[]> hits_;
};

// Macroblock type flags.
inline constexpr int32_t kMacroblockIntra = 1;
inline constexpr int32_t kMacroblockPattern = 2;
inline constexpr int32_t kMacroblockMotionBackward = 4;
inline constexpr int32_t kMacroblockMotionForward = 8;
inline constexpr int32_t kMacroblockQuant = 16;

// Address increment values beyond 33.
inline constexpr int32_t kAddressStuffing = 34;
inline constexpr int32_t kAddressEscape = 35;

// DCT coefficient values other than run * 256 + level.
inline constexpr int32_t kDctEscape = -1;
inline constexpr int32_t kDctEndOfBlock = -2;

// Each built on first use and kept for the process's life.
const Mpeg2VlcTable& AddressIncrementTable();
const Mpeg2VlcTable& MacroblockTypeTable(uint8_t pictureCodingType);  // 2 P, 3 B, 4 D, else I
const Mpeg2VlcTable& CodedBlockPatternTable();
const Mpeg2VlcTable& MotionCodeTable();
const Mpeg2VlcTable& DcSizeLumaTable();
const Mpeg2VlcTable& DcSizeChromaTable();
const Mpeg2VlcTable& DctTableZero();
const Mpeg2VlcTable& DctTableOne();

// The entry lists the tables are built from.
struct Mpeg2VlcEntryList {
  const char* name;
  const Mpeg2VlcEntry* entries;
  size_t count;
  const Mpeg2VlcTable& (*table)();
};
extern const Mpeg2VlcEntryList kMpeg2VlcEntryLists[];
extern const size_t kMpeg2VlcEntryListCount;

// Non-linear quantiser scale by quantiser_scale_code (index 0 unused).
extern const uint8_t kNonLinearQuantiserScale[32];
// Raster position (row * 8 + column) of each scan position.
extern const uint8_t kZigzagScan[64];
extern const uint8_t kAlternateScan[64];

}  // namespace ps2host
