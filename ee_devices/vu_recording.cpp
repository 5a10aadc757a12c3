/*
 * Writes two kinds of VU recordings: a text line for each distinct microprogram, and binary
 * snapshots of VU1 taken at the start address handed in. RecordProgram walks the code reachable
 * from a start, formats it and drops lines already written. For snapshots, OpenVuSnapshot sets the
 * file and count, ArmVuSnapshotIfDue arms them once the frame is reached, and TakeVuSnapshot
 * writes until the count is used up. CloseVuRecordings resets both.
 */
#include "ee_devices/vu_recording.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ee_devices/vu.h"
#include "guest/fnv1a.h"

namespace ps2host {

namespace {

struct RecordState {
  std::mutex mutex;  // VU0 on the EE thread and VU1 on the VIF1 worker record at once
  std::FILE* file = nullptr;
  std::atomic<bool> open{false};  // read on every run without the lock
  // Hashes of the lines written, not the lines themselves.
  std::unordered_set<uint64_t> lines;
};

RecordState& Record() {
  static RecordState state;
  return state;
}

// The file is written only by VU1 runs; the frame step sees only the atomics.
struct SnapshotState {
  std::FILE* file = nullptr;
  uint64_t firstFrame = 0;
  uint32_t remaining = 0;
  std::atomic<bool> open{false};
  std::atomic<bool> armed{false};
  std::atomic<uint32_t> taken{0};
};

SnapshotState& Snapshot() {
  static SnapshotState state;
  return state;
}

// Bits, not values: a slot first met as a delay slot and later as code carries both, 3.
constexpr uint8_t kReachedAsCode = 1;
constexpr uint8_t kReachedAsDelaySlot = 2;

// The top six bits cover B and BAL (0x10), JR and JALR (0x12), IBEQ and IBNE (0x14); the top five
// bits 0x0B cover the four branches that compare with zero.
bool IsBranch(uint32_t lower) {
  const uint32_t high6 = lower >> 26;
  return high6 == 0x10 || high6 == 0x12 || high6 == 0x14 || (lower >> 27) == 0x0B;
}

bool HasTarget(uint32_t lower) { return (lower >> 26) != 0x12; }  // JR and JALR have none

bool IsConditional(uint32_t lower) { return (lower >> 26) == 0x14 || (lower >> 27) == 0x0B; }

uint32_t Word(const Vu& vu, uint32_t address) {
  uint32_t word;
  std::memcpy(&word, vu.micro + address, 4);
  return word;
}

// Marks every pair slot reachable from pc: code, and delay slots that are reached only as such.
std::vector<uint8_t> ReachedSlots(const Vu& vu, uint32_t pc) {
  const uint32_t wrap = static_cast<uint32_t>(vu.microBytes - 1);
  // One mark for each 8-byte pair; 0 stays for slots that were not reached.
  std::vector<uint8_t> marks(vu.microBytes / 8);
  struct Work {
    uint32_t address;
    bool code;
  };
  std::vector<Work> stack{{pc & wrap & ~7u, true}};
  while (!stack.empty()) {
    const Work work = stack.back();
    stack.pop_back();
    uint8_t& mark = marks[work.address / 8];
    // Code slots are followed once, which ends loops. A delay slot reached again as code is let
    // through, because its successors have not been followed yet.
    if ((mark & kReachedAsCode) || (!work.code && mark != 0)) continue;
    mark |= work.code ? kReachedAsCode : kReachedAsDelaySlot;
    if (!work.code) continue;
    const uint32_t a = work.address;
    const uint32_t next = (a + 8) & wrap;
    const uint32_t upper = Word(vu, a + 4);
    const uint32_t lower = Word(vu, a);
    // The E bit ends the program after one more pair, so the next slot is marked but not followed.
    if (upper & 0x40000000) {
      stack.push_back({next, false});
    } else if (upper & 0x80000000) {
      stack.push_back({next, true});
    } else if (IsBranch(lower)) {
      stack.push_back({next, false});
      if (HasTarget(lower)) {
        // Sign-extends the low 11 bits, counted in pairs from the delay slot. At 0x100 an offset
        // of 3 leads to 0x120, and 0x7FF is -1 and leads back to 0x100.
        const auto offset = static_cast<uint32_t>(static_cast<int32_t>(lower << 21) >> 21);
        stack.push_back({(a + 8 + 8 * offset) & wrap, true});
      }
      // The path not taken goes on behind the delay slot, which sits at a + 8.
      if (IsConditional(lower)) stack.push_back({(a + 16) & wrap, true});
    } else {
      stack.push_back({next, true});
    }
  }
  return marks;
}

}  // namespace

bool OpenVuRecord(const std::string& path) {
  RecordState& state = Record();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // Opened before the old file is closed, so a failure leaves the current recording running.
  std::FILE* const file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  if (state.file != nullptr) std::fclose(state.file);
  state.file = file;
  state.open.store(true);
  return true;
}

// May be slightly out of date; RecordProgram looks at the file again under the lock.
bool VuRecordOpen() { return Record().open.load(std::memory_order_relaxed); }

// A line holds the unit, the start and runs of adjacent pairs, lower word first. Slots 0, 1 and 8
// give "0:" with four words, then ";40:" with two.
void Vu::RecordProgram(uint32_t pc) {
  const std::vector<uint8_t> marks = ReachedSlots(*this, pc);
  std::string line;
  char piece[40];
  std::snprintf(piece, sizeof piece, "vu%d %X ", index,
                pc & static_cast<uint32_t>(microBytes - 1) & ~7u);
  line += piece;
  bool first = true;
  uint32_t previous = 0;
  for (uint32_t slot = 0; slot < marks.size(); ++slot) {
    if (marks[slot] == 0) continue;
    const uint32_t address = slot * 8;
    if (first || address != previous + 8) {
      std::snprintf(piece, sizeof piece, "%s%X:", first ? "" : ";", address);
    } else {
      std::snprintf(piece, sizeof piece, ",");
    }
    line += piece;
    std::snprintf(piece, sizeof piece, "%X,%X", Word(*this, address), Word(*this, address + 4));
    line += piece;
    first = false;
    previous = address;
  }
  // The hash covers the unit and start too, so the same code entered elsewhere gets its own line.
  const uint64_t hash = Fnv1a64(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  RecordState& state = Record();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // The file is tested first, so a program met while nothing is open is not remembered as written.
  if (state.file == nullptr || !state.lines.insert(hash).second) return;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), state.file);
  // Flushed line by line, so that a process ending abruptly keeps what was recorded.
  std::fflush(state.file);
}

bool OpenVuSnapshot(const std::string& path, uint64_t firstFrame, uint32_t count) {
  SnapshotState& state = Snapshot();
  std::FILE* const file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  if (state.file != nullptr) std::fclose(state.file);
  state.file = file;
  state.firstFrame = firstFrame;
  state.remaining = count;
  state.taken.store(0);
  // Nothing is taken until the frame step arms it, even when firstFrame is 0.
  state.armed.store(false);
  state.open.store(count != 0);
  return true;
}

void ArmVuSnapshotIfDue(uint64_t frame) {
  SnapshotState& state = Snapshot();
  if (!state.open.load() || frame < state.firstFrame) return;
  state.armed.store(true);
  // The number is the count taken so far, which is also the index of the first snapshot this frame
  // can add.
  std::fprintf(stderr, "[vu-snapshot] frame %llu at run %u\n",
               static_cast<unsigned long long>(frame), state.taken.load());
}

bool VuSnapshotOpen() { return Snapshot().open.load(); }

uint32_t VuSnapshotsTaken() { return Snapshot().taken.load(); }

// A snapshot is seven 32-bit words, then VF, VI, ACC, micro memory and data memory, in host byte
// order without separators. A reader has to know the sizes and this order.
void TakeVuSnapshot(const Vu& vu1, uint32_t startPc) {
  SnapshotState& state = Snapshot();
  if (!state.armed.load(std::memory_order_relaxed) || state.remaining == 0 ||
      state.file == nullptr) {
    return;
  }
  const uint32_t head[7] = {startPc, vu1.mac, vu1.status, vu1.clipping, vu1.p, vu1.top, vu1.itop};
  std::FILE* const file = state.file;
  std::fwrite(head, sizeof head, 1, file);
  std::fwrite(vu1.registers.vf, sizeof vu1.registers.vf, 1, file);
  std::fwrite(vu1.registers.vi, sizeof vu1.registers.vi, 1, file);
  std::fwrite(vu1.registers.acc, sizeof vu1.registers.acc, 1, file);
  std::fwrite(vu1.micro, 1, vu1.microBytes, file);
  std::fwrite(vu1.data, 1, vu1.dataBytes, file);
  state.taken.fetch_add(1);
  // With a count of 2 the second call closes the file, and later calls return at the top.
  if (--state.remaining == 0) {
    std::fclose(file);
    state.file = nullptr;
    state.armed.store(false);
    state.open.store(false);  // after the close: the frame step never sees a closed file open
  }
}

void CloseVuRecordings() {
  {
    RecordState& state = Record();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.file != nullptr) std::fclose(state.file);
    state.file = nullptr;
    state.open.store(false);
    // A recording opened after this writes every program anew.
    state.lines.clear();
  }
  // This half takes no lock, so no VU1 run may be taking a snapshot meanwhile.
  SnapshotState& state = Snapshot();
  if (state.file != nullptr) std::fclose(state.file);
  state.file = nullptr;
  state.remaining = 0;
  state.open.store(false);
  state.armed.store(false);
  state.taken.store(0);
}

}  // namespace ps2host
