// Native VIF segments: recording a recognised segment's UNPACKs, dispatching its start to a host
// routine (or checking one against the emulation), and the UNPACK and segment census.

#include "ee_devices/vif_native.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"

namespace ps2host {

// While this is 0, RecordUnpack declines at once, before it touches the registry lock or the
// microcode.
std::atomic<uint32_t> VifNativeSwitch{0};

namespace {

constexpr uint64_t kRunLimit = 0x1000000;
// Caps the printed differences for the whole process; the differed counts in the rows go on past
// it.
constexpr int kMessageLimit = 12;

int checkMessages = 0;  // one count for every segment

struct CensusRow {
  uint64_t unpacks = 0;
  uint64_t elements = 0;
  uint64_t words = 0;
};

// Totals for one microcode image and start address. The address is stored because it cannot be
// read back from the hashed key.
struct CensusEntry {
  uint64_t starts = 0;
  uint64_t unpacks = 0;
  uint64_t words = 0;
  uint32_t startAddress = 0;
};

// lock guards both tables.
struct VifCensus {
  std::mutex lock;
  CensusRow formats[16];
  std::unordered_map<uint64_t, CensusEntry> segments;
};

VifCensus& Census() {
  static VifCensus census;
  return census;
}

// Indexed by the low four bits of the command byte: the upper two give the number of components,
// the lower two their size. 0xD is 3 and 1, so V4-16.
constexpr const char* kFormatNames[16] = {"S-32",  "S-16",  "S-8",   "?",     "V2-32", "V2-16",
                                          "V2-8",  "?",     "V3-32", "V3-16", "V3-8",  "?",
                                          "V4-32", "V4-16", "V4-8",  "V4-5"};

// Words are four bytes, so 262144 words give 1.00.
double Megabytes(uint64_t words) { return static_cast<double>(words) * 4.0 / 1048576.0; }

// Spreads each input bit over the whole word. Every step can be undone (xor with a right shift,
// multiplication by an odd constant), so two different lanes never become equal here.
uint64_t Finalise(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Searches the registry again only when the microcode generation or the registry version has
// changed; a result of -1 is cached as well. The lock is dropped before FindVifSegment, which
// takes the same non-recursive mutex. If the registry changes in between, the older version stored
// here forces another search next time.
int CachedSegment(VifNativeState& state, Vu& vu) {
  uint64_t version;
  {
    VifNativeRegistry& registry = VifNativeSegments();
    const std::lock_guard<std::mutex> hold(registry.lock);
    version = registry.version;
  }
  if (state.cachedGeneration == vu.microGeneration && state.cachedVersion == version) {
    return state.cachedIndex;
  }
  state.cachedGeneration = vu.microGeneration;
  state.cachedVersion = version;
  state.cachedIndex = FindVifSegment(vu);
  return state.cachedIndex;
}

}  // namespace

VifNativeRegistry& VifNativeSegments() {
  static VifNativeRegistry registry;
  return registry;
}

int FindVifSegment(Vu& vu) {
  VifNativeRegistry& registry = VifNativeSegments();
  const std::lock_guard<std::mutex> hold(registry.lock);
  // The first enabled row that recognises the microcode wins, so row order is priority. recognise
  // runs under the registry lock and must not call anything that takes it.
  for (size_t i = 0; i < registry.rows.size(); ++i) {
    const VifNativeSegment& row = registry.rows[i];
    if (row.enabled && row.recognise != nullptr && row.recognise(vu)) return static_cast<int>(i);
  }
  return -1;
}

bool AcceptVifUnpack(int index, const VifUnpackDesc* desc) {
  VifNativeRegistry& registry = VifNativeSegments();
  const std::lock_guard<std::mutex> hold(registry.lock);
  // The index may come from a cache, so it is checked against the present rows. A row without an
  // accept function takes every UNPACK.
  if (index < 0 || static_cast<size_t>(index) >= registry.rows.size()) return false;
  const VifNativeSegment& row = registry.rows[index];
  if (!row.enabled) return false;
  return row.accept == nullptr || row.accept(desc);
}

// Hashes all of the unit's microcode in four lanes, then folds in the size and the lanes. The
// start address goes in last, so one image started at two addresses gives two keys.
uint64_t VifSegmentKey(const Vu& vu, uint32_t startAddress) {
  uint64_t lanes[4] = {0x56494631ull, 0x9e3779b929033a24ull, 0xc2b2ae3d719dad7eull,
                       0x165667b1c87e3fc8ull};
  constexpr uint64_t kPrime = 0x100000001b3ull;
  const uint64_t size = vu.microBytes;
  uint64_t at = 0;
  // Each 32-byte block feeds eight bytes to each lane. With 44 bytes, one block is taken here and
  // the remaining three words go to lanes 0, 1 and 2 below.
  for (; at + 32 <= size; at += 32) {
    for (int j = 0; j < 4; ++j) {
      uint64_t value;
      std::memcpy(&value, vu.micro + at + 8 * j, 8);
      lanes[j] = (lanes[j] ^ value) * kPrime;
    }
  }
  for (int j = 0; at + 4 <= size; at += 4, j = (j + 1) % 4) {
    uint32_t value;
    std::memcpy(&value, vu.micro + at, 4);
    lanes[j] = (lanes[j] ^ value) * kPrime;
  }
  uint64_t h = size;
  for (const uint64_t lane : lanes) h = (h ^ Finalise(lane)) * kPrime;
  return h ^ (static_cast<uint64_t>(startAddress) * 0x9e3779b97f4a7c15ull) ^ (h >> 29);
}

void CountUnpackFormat(uint32_t format, uint32_t elements, uint32_t words) {
  VifCensus& census = Census();
  const std::lock_guard<std::mutex> hold(census.lock);
  CensusRow& row = census.formats[format & 0xF];
  ++row.unpacks;
  row.elements += elements;
  row.words += words;
}

void CountVifSegmentStart(Vu& vu, uint32_t startAddress, uint32_t unpacks, uint32_t words) {
  // Hashed before the census lock is taken, as this walks the whole microcode memory.
  const uint64_t key = VifSegmentKey(vu, startAddress);
  VifCensus& census = Census();
  const std::lock_guard<std::mutex> hold(census.lock);
  CensusEntry& entry = census.segments[key];
  ++entry.starts;
  entry.unpacks += unpacks;
  entry.words += words;
  entry.startAddress = startAddress;
}

void VifNativeReport() {
  {
    VifNativeRegistry& registry = VifNativeSegments();
    const std::lock_guard<std::mutex> hold(registry.lock);
    for (const VifNativeSegment& row : registry.rows) {
      // Rows that were never tried, or are now disabled, are left out.
      if (!row.enabled || (row.taken == 0 && row.declined == 0)) continue;
      std::fprintf(stderr,
                   "[vif native] %s: %llu segments taken (%llu unpacks, %.2f MB bypassed), %llu "
                   "declined",
                   row.name != nullptr ? row.name : "?", static_cast<unsigned long long>(row.taken),
                   static_cast<unsigned long long>(row.unpacksBypassed),
                   Megabytes(row.wordsBypassed), static_cast<unsigned long long>(row.declined));
      // Continues the line begun above; the newline comes after it.
      if (VifNativeMode() == 2) {
        std::fprintf(stderr, "; checked: %llu agreed, %llu differed",
                     static_cast<unsigned long long>(row.agreed),
                     static_cast<unsigned long long>(row.differed));
      }
      std::fprintf(stderr, "\n");
    }
  }
  if (!VifProfileEnabled()) return;
  VifCensus& census = Census();
  const std::lock_guard<std::mutex> hold(census.lock);
  std::fprintf(stderr, "[vif profile] UNPACK census by format:\n");
  for (uint32_t format = 0; format < 16; ++format) {
    const CensusRow& row = census.formats[format];
    if (row.unpacks == 0) continue;
    std::fprintf(stderr, "  %-5s (0x%X): %llu unpacks, %llu elems, %.2f MB\n", kFormatNames[format],
                 format, static_cast<unsigned long long>(row.unpacks),
                 static_cast<unsigned long long>(row.elements), Megabytes(row.words));
  }
  if (census.segments.empty()) return;
  std::fprintf(stderr, "[vif profile] VIF1 segments by microcode hash:\n");
  // An unordered map, so the order of these lines is not fixed.
  for (const auto& [key, entry] : census.segments) {
    std::fprintf(stderr, "  key %016llX pc 0x%X: %llu kicks, %llu unpacks, %.2f MB\n",
                 static_cast<unsigned long long>(key), entry.startAddress,
                 static_cast<unsigned long long>(entry.starts),
                 static_cast<unsigned long long>(entry.unpacks), Megabytes(entry.words));
  }
}

namespace vif_native_detail {

void ClearCensus() {
  VifCensus& census = Census();
  const std::lock_guard<std::mutex> hold(census.lock);
  for (CensusRow& row : census.formats) row = CensusRow{};
  census.segments.clear();
}

namespace {

// What a declined native run gets back. In mode 1 nothing else is restored, so a routine must
// decide to decline before it changes VU data memory or other VU registers.
struct StreamRegisters {
  // SaveRegisters fills these by position, so its list must keep this order.
  uint32_t top, tops, dbf, itop, vuTop, vuItop;
};

StreamRegisters SaveRegisters(const VifStream& stream, const Vu& vu) {
  return {stream.top, stream.tops, stream.dbf, stream.itop, vu.top, vu.itop};
}

void RestoreRegisters(VifStream& stream, Vu& vu, const StreamRegisters& saved) {
  stream.top = saved.top;
  stream.tops = saved.tops;
  stream.dbf = saved.dbf;
  stream.itop = saved.itop;
  vu.top = saved.vuTop;
  vu.itop = saved.vuItop;
}

// Counts a handled segment under the lock, when its row is still enabled.
void CountTaken(int index, size_t entries, uint64_t words, int verdict) {
  VifNativeRegistry& registry = VifNativeSegments();
  const std::lock_guard<std::mutex> hold(registry.lock);
  // The lock was free while the routine ran, so the row may have gone since.
  if (static_cast<size_t>(index) >= registry.rows.size()) return;
  VifNativeSegment& row = registry.rows[index];
  if (!row.enabled) return;
  ++row.taken;
  row.unpacksBypassed += entries;
  row.wordsBypassed += words;
  // verdict is 1 for agreed, -1 for differed and 0 when nothing was compared.
  if (verdict > 0) ++row.agreed;
  if (verdict < 0) ++row.differed;
}

void CountDeclined(int index) {
  VifNativeRegistry& registry = VifNativeSegments();
  const std::lock_guard<std::mutex> hold(registry.lock);
  if (static_cast<size_t>(index) < registry.rows.size()) ++registry.rows[index].declined;
}

}  // namespace

// Returns true when the segment, its start included, has been carried out, by the native routine
// or, in check mode, by the emulation. False means the caller still has to perform the recorded
// UNPACKs and start the microprogram. emulate must perform those UNPACKs.
bool DispatchSegment(int index, const VifSegment& segment, VifStream& stream, Vu& vu,
                     unsigned startAddress, const std::function<void()>& emulate) {
  const char* name = nullptr;
  bool (*run)(const VifSegment&, Vu&, VifStream&, uint32_t) = nullptr;
  {
    VifNativeRegistry& registry = VifNativeSegments();
    const std::lock_guard<std::mutex> hold(registry.lock);
    if (index < 0 || static_cast<size_t>(index) >= registry.rows.size()) return false;
    const VifNativeSegment& row = registry.rows[index];
    if (!row.enabled) return false;
    // Copied out so that the routine runs without the registry lock, which CountTaken and
    // CountDeclined take afterwards.
    name = row.name;
    run = row.run;
  }
  if (run == nullptr) return false;
  uint64_t words = 0;
  for (const VifSegment::Entry& entry : segment.entries) words += entry.desc.dataWords;

  const int mode = VifNativeMode();
  if (mode == 0) return false;
  const StreamRegisters saved = SaveRegisters(stream, vu);
  if (mode == 1) {
    stream.BeginRun();
    if (run(segment, vu, stream, startAddress)) {
      // resumeAddress comes from vu.tpc here as it does after an emulated run, so the routine has
      // to leave the matching value there.
      stream.resumeAddress = vu.tpc;
      CountTaken(index, segment.entries.size(), words, 0);
      return true;
    }
    RestoreRegisters(stream, vu, saved);
    CountDeclined(index);
    return false;
  }

  // Check mode: the native run from a snapshot, then the emulation from the same state.
  const std::vector<uint8_t> dataBefore(vu.data, vu.data + vu.dataBytes);
  const lifted::Context registersBefore = vu.registers;
  const uint32_t macBefore = vu.mac, statusBefore = vu.status, clipBefore = vu.clipping;
  const uint32_t pBefore = vu.p, tpcBefore = vu.tpc;
  // Both hooks are replaced during the check and must be put back on each way out.
  const auto savedQuadword = vu.kickQuadword;
  const auto savedBlock = vu.kickBlock;

  std::vector<uint32_t> nativeWords;
  // In check mode the native run's kicks are only collected, not passed on, so the output is not
  // sent twice.
  vu.kickBlock = [&nativeWords](const uint32_t* kicked, uint32_t count) {
    nativeWords.insert(nativeWords.end(), kicked, kicked + count);
  };
  // All four words of a quadword, as the block hook would have given them.
  vu.kickQuadword = [&nativeWords](uint64_t low, uint64_t high) {
    // Low half first: a low value of 0x0000000200000001 is stored as the words 1, 2.
    nativeWords.insert(nativeWords.end(),
                       {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                        static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)});
  };
  stream.BeginRun();
  const bool handled = run(segment, vu, stream, startAddress);

  // Undone even when the routine handled the segment, because the emulation must start from the
  // same state for the comparison to mean anything.
  std::memcpy(vu.data, dataBefore.data(), vu.dataBytes);
  vu.registers = registersBefore;
  vu.mac = macBefore;
  vu.status = statusBefore;
  vu.clipping = clipBefore;
  vu.latestClipping = clipBefore;
  vu.p = pBefore;
  vu.tpc = tpcBefore;
  RestoreRegisters(stream, vu, saved);
  vu.kickQuadword = savedQuadword;
  vu.kickBlock = savedBlock;
  if (!handled) {
    CountDeclined(index);
    return false;
  }

  std::vector<uint32_t> emulatedWords;
  // The emulation's kicks are collected and also handed to the saved hooks, so in check mode the
  // real output is the emulated one. With only a quadword hook saved, the block is split into
  // groups of four words.
  vu.kickBlock = [&emulatedWords, &savedBlock, &savedQuadword](const uint32_t* kicked,
                                                               uint32_t count) {
    emulatedWords.insert(emulatedWords.end(), kicked, kicked + count);
    if (savedBlock) {
      savedBlock(kicked, count);
    } else if (savedQuadword) {
      for (uint32_t i = 0; i + 4 <= count; i += 4) {
        savedQuadword(kicked[i] | static_cast<uint64_t>(kicked[i + 1]) << 32,
                      kicked[i + 2] | static_cast<uint64_t>(kicked[i + 3]) << 32);
      }
    }
  };
  // Cleared so that savedQuadword is reached only through the block hook above, which also records
  // the words.
  vu.kickQuadword = nullptr;
  // Must come before the start, as the microprogram works on the data these UNPACKs write.
  // TryNativeSegment's version also clears the record store, so the data pointers in
  // segment.entries must not be read after this.
  emulate();
  stream.BeginRun();
  vu.Start(startAddress, kRunLimit);
  stream.resumeAddress = vu.tpc;
  vu.kickQuadword = savedQuadword;
  vu.kickBlock = savedBlock;

  // Agreement means the same kicked words in the same order and number; VU memory and registers
  // are not compared.
  const bool same = nativeWords == emulatedWords;
  if (!same && checkMessages < kMessageLimit) {
    ++checkMessages;
    // When one run is a prefix of the other, this ends at the shorter length: 8 native words that
    // match the first 8 of 12 emulated ones give 8.
    size_t first = 0;
    const size_t shorter = std::min(nativeWords.size(), emulatedWords.size());
    while (first < shorter && nativeWords[first] == emulatedWords[first]) ++first;
    std::fprintf(stderr,
                 "[vif native] %s at pc 0x%X differs: native kicked %zu words vs emulated %zu "
                 "(first diff word %zu)\n",
                 name != nullptr ? name : "?", segment.startAddress, nativeWords.size(),
                 emulatedWords.size(), first);
  }
  CountTaken(index, segment.entries.size(), words, same ? 1 : -1);
  return true;
}

}  // namespace vif_native_detail

// The stream's side of recording.

bool VifStream::RecordUnpack(uint32_t word, uint32_t dataWords) {
  // Puts an UNPACK off instead of performing it, so that a native routine may later take its data
  // directly. On false nothing is added, and records already held stay held.
  if (!nativeCapable || vu == nullptr) return false;
  if (VifNativeSwitch.load(std::memory_order_relaxed) == 0) return false;
  // In mode 2 an UNPACK also updates the row registers, so putting it off would leave later
  // commands with old row values.
  if (VifNativeMode() == 0 || dataWords == 0 || mode == 2) return false;
  if (!native) native = std::make_unique<VifNativeState>();
  const int index = CachedSegment(*native, *vu);
  if (index < 0) return false;
  const uint32_t immediate = word & 0xFFFF;
  const uint32_t num = (word >> 16) & 0xFF;
  // Copies the VIF registers as they are now, since later commands may change them before the
  // record is performed.
  VifUnpackRecord record;
  VifUnpackDesc& d = record.desc;
  d.commandWord = word;
  d.flg = (immediate >> 15) & 1;
  // The offset by tops applies to VIF1 only. An immediate of 0x8010 with tops 0x100 sets flg and
  // gives address 0x110.
  d.address = (immediate & 0x3FF) + (d.flg && vif == 1 ? tops : 0);
  d.format = (word >> 24) & 0xF;
  // The field has eight bits, and 0 stands for 256.
  d.num = num == 0 ? 256 : num;
  d.dataWords = dataWords;
  d.cl = cl;
  d.wl = wl;
  d.mode = mode;
  d.mask = mask;
  std::memcpy(d.row, row, sizeof row);
  std::memcpy(d.col, col, sizeof col);
  d.tops = tops;
  d.masked = (word >> 28) & 1;
  d.isUnsigned = (immediate >> 14) & 1;
  if (!AcceptVifUnpack(index, &d)) return false;
  native->records.push_back(record);
  // nativePending says that records are waiting; nativeRecording says that the last one still
  // lacks data words.
  nativePending = 1;
  nativeRecording = 1;
  return true;
}

// Adds data to the newest record. A run that brings all its words at once is only pointed to;
// anything else is copied to store. With 8 words arriving as 3 and 5, both parts are copied, and
// the second clears nativeRecording.
void VifStream::RecordWords(const uint32_t* words, uint32_t count, bool inRun) {
  VifUnpackRecord& record = native->records.back();
  if (inRun && record.stored == 0 && count == record.desc.dataWords) {
    record.data = words;  // kept in place until the end of this Feed call
    record.stored = count;
  } else {
    std::vector<uint32_t>& store = native->store;
    if (record.stored == 0) {
      // An offset rather than a pointer, because store may move when it grows.
      record.offset = store.size();
    } else if (record.offset + record.stored != store.size()) {
      // Another record's run was kept after this one's first words: move them to the end so the
      // record's words stay in one piece.
      const std::vector<uint32_t> earlier(store.begin() + record.offset,
                                          store.begin() + record.offset + record.stored);
      record.offset = store.size();
      // earlier is a separate vector because insert may not take a range from the vector it is
      // changing.
      store.insert(store.end(), earlier.begin(), earlier.end());
    }
    store.insert(store.end(), words, words + count);
    record.stored += count;
  }
  if (record.stored >= record.desc.dataWords) nativeRecording = 0;
}

// Copies runs that are only pointed to into store. It has to happen before the words given to Feed
// go away, or the records would point at dead memory.
void VifStream::KeepRecordedRuns() {
  if (!native) return;
  for (VifUnpackRecord& record : native->records) {
    if (record.data == nullptr) continue;
    record.offset = native->store.size();
    native->store.insert(native->store.end(), record.data, record.data + record.stored);
    record.data = nullptr;
  }
}

// Carries out the records in the order they arrived, so where two write the same address the later
// one wins, as it would have without the delay.
void VifStream::PerformRecords() {
  if (!nativePending || !native) return;
  // Read before the flag is cleared: it tells whether the last record is still waiting for data.
  const bool live = nativeRecording != 0;
  nativePending = 0;
  nativeRecording = 0;
  std::vector<VifUnpackRecord>& records = native->records;
  for (size_t i = 0; i < records.size(); ++i) {
    const VifUnpackRecord& record = records[i];
    const uint32_t* const data =
        record.data != nullptr ? record.data : native->store.data() + record.offset;
    const VifUnpackDesc& d = record.desc;
    if (live && i + 1 == records.size()) {
      // Its data is still arriving: the engine takes the UNPACK over from here, under the
      // registers it was recorded with (no command can come between its data words).
      BeginUnpack(d.commandWord, d.tops);
      if (record.stored > 0) UnpackWords(data, record.stored);
      continue;
    }
    if (record.stored == 0) continue;
    // Uses the registers saved in the record, not the stream's present ones.
    UnpackRun(d.commandWord, data, record.stored, d.cl, d.wl, d.mode, d.mask, d.row, d.col, d.tops);
  }
  records.clear();
  native->store.clear();
}

// Vif1Join ends with this, so that what the caller then reads from VU memory includes the recorded
// UNPACKs.
void VifStream::FlushUnpacks() { PerformRecords(); }

// Offers the recorded UNPACKs and this start to the native routine for the current microcode.
// Needs vu to be set. On false the records normally stay pending, and must be performed before an
// emulated start.
bool VifStream::TryNativeSegment(uint32_t byteAddress) {
  if (!native) native = std::make_unique<VifNativeState>();
  const int index = CachedSegment(*native, *vu);
  if (index < 0) return false;
  VifSegment& segment = native->segment;
  // Wraps to the microcode size, which must be a power of two, and rounds down to 8 bytes: with
  // 0x4000 bytes, 0x4014 becomes 0x10.
  segment.startAddress = byteAddress & static_cast<uint32_t>(vu->microBytes - 1) & ~7u;
  segment.tops = tops;
  segment.itops = itops;
  segment.entries.clear();
  for (const VifUnpackRecord& record : native->records) {
    // These pointers hold only while store and the Feed data stay unchanged, so the entries are
    // rebuilt for each start.
    segment.entries.push_back(
        {record.desc, record.data != nullptr ? record.data : native->store.data() + record.offset});
  }
  if (!vif_native_detail::DispatchSegment(index, segment, *this, *vu, segment.startAddress,
                                          [this] { PerformRecords(); })) {
    return false;
  }
  // Dropped without being unpacked, as the native routine has done their work; in check mode
  // PerformRecords has already emptied both.
  native->records.clear();
  native->store.clear();
  nativePending = 0;
  nativeRecording = 0;
  return true;
}

}  // namespace ps2host
