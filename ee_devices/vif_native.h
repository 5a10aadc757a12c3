#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ps2host {

class Vu;
class VifStream;

// One UNPACK as the stream saw it.
struct VifUnpackDesc {
  uint32_t commandWord = 0;
  uint32_t address = 0;  // quadwords, TOPS already added
  uint32_t format = 0;
  uint32_t num = 0;  // 1 to 256
  uint32_t dataWords = 0;
  uint32_t cl = 0;
  uint32_t wl = 0;
  uint32_t mode = 0;
  uint32_t mask = 0;
  uint32_t row[4] = {};
  uint32_t col[4] = {};
  uint32_t tops = 0;
  uint8_t masked = 0;
  uint8_t isUnsigned = 0;
  uint8_t flg = 0;
};

// A recorded UNPACK: its data stays in the caller's DMA buffer while that Feed call runs (data),
// else it lies in the state's word store at offset.
struct VifUnpackRecord {
  VifUnpackDesc desc;
  const uint32_t* data = nullptr;
  uint64_t offset = 0;
  uint32_t stored = 0;
};

// What a native routine receives for one segment.
struct VifSegment {
  struct Entry {
    VifUnpackDesc desc;
    const uint32_t* data = nullptr;
  };
  uint32_t startAddress = 0;  // bytes, masked to micro memory and to the pair
  uint32_t tops = 0;          // before double buffering
  uint32_t itops = 0;
  std::vector<Entry> entries;
};

struct VifNativeState {
  int cachedIndex = -1;
  uint64_t cachedGeneration = 0;
  uint64_t cachedVersion = 0;
  std::vector<VifUnpackRecord> records;
  std::vector<uint32_t> store;
  VifSegment segment;
  uint32_t unpacksSinceStart = 0;  // census
  uint32_t wordsSinceStart = 0;
};

// One registry row. A run routine gets the segment with its UNPACK data not yet in VU memory and
// must leave the VU and the GS output as the emulated segment would.
struct VifNativeSegment {
  uint8_t enabled = 1;
  const char* name = nullptr;
  bool (*recognise)(Vu&) = nullptr;
  bool (*accept)(const VifUnpackDesc*) = nullptr;  // null accepts every UNPACK
  bool (*run)(const VifSegment&, Vu&, VifStream&, uint32_t startAddress) = nullptr;
  uint64_t taken = 0;
  uint64_t declined = 0;
  uint64_t agreed = 0;
  uint64_t differed = 0;
  uint64_t unpacksBypassed = 0;
  uint64_t wordsBypassed = 0;
};

// The registry: empty in this system. Whoever changes the rows raises the version.
struct VifNativeRegistry {
  std::mutex lock;
  std::vector<VifNativeSegment> rows;
  uint64_t version = 1;
};
VifNativeRegistry& VifNativeSegments();

// Recording and dispatch are tried only while it is not 0; nothing turns it on.
extern std::atomic<uint32_t> VifNativeSwitch;

// 0 off, 1 on, 2 check: PS2HOST_VIF_NATIVE, else the setting "vif_native" (default "on").
int VifNativeMode();

int FindVifSegment(Vu& vu);
bool AcceptVifUnpack(int index, const VifUnpackDesc* desc);

// PS2HOST_VIF_PROFILE ("1" or "on"): the UNPACK and segment census.
bool VifProfileEnabled();
void CountUnpackFormat(uint32_t format, uint32_t elements, uint32_t words);
void CountVifSegmentStart(Vu& vu, uint32_t startAddress, uint32_t unpacks, uint32_t words);
// The census key of a start: a hash of the whole micro memory and the start address.
uint64_t VifSegmentKey(const Vu& vu, uint32_t startAddress);

// End-of-run lines of the native segments and the census, on stderr.
void VifNativeReport();

namespace vif_native_detail {
// True when the segment was handled and the VU run must not happen.
bool DispatchSegment(int index, const VifSegment& segment, VifStream& stream, Vu& vu,
                     unsigned startAddress, const std::function<void()>& emulate);
// Forgets the census (tests).
void ClearCensus();
}  // namespace vif_native_detail

}  // namespace ps2host
