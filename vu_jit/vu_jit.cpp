/*
 * Runs VU microprograms through translated code, finding or compiling the program for each pc it
 * comes to. VuJit::Run first tries the Vu's own slot for the pc; on a miss, FindOrCompile scans
 * the reachable pairs, hashes them and searches a process-wide cache under a mutex. The hash only
 * narrows the search: a cached program is used after its recorded bytes match micro memory. Run
 * goes on from entry to entry until the block stops, the limit is reached, no program can be had
 * or an entry makes no progress.
 */
#include "vu_jit/vu_jit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "ee_devices/vu.h"
#include "vu_jit/code_arena.h"
#include "vu_jit/vu_compiler.h"
#include "vu_jit/vu_jit_parked.h"

namespace ps2host {

namespace {

// Used as bits, since one pair can be both a delay slot and part of a followed path.
constexpr uint8_t kFollowed = 1;
constexpr uint8_t kNotFollowed = 2;

uint32_t Word(const Vu& vu, uint32_t offset) {
  uint32_t word;
  std::memcpy(&word, vu.micro + offset, 4);
  return word;
}

// Branch classes by the top bits of the lower word.
bool IsBranchWithTarget(uint32_t lower) {
  // The mask keeps the top six bits, so 0x40000000 and 0x42000000 both match the first test.
  const uint32_t top = lower & 0xFC000000;
  return top == 0x40000000 || top == 0x50000000 || (lower >= 0x58000000 && lower <= 0x5FFFFFFF);
}
bool IsRegisterJump(uint32_t lower) { return (lower & 0xFC000000) == 0x48000000; }
bool IsConditional(uint32_t lower) {
  return (lower & 0xFC000000) == 0x50000000 || (lower >= 0x58000000 && lower <= 0x5FFFFFFF);
}

// The process-wide cache: made at the first full lookup, freed at exit (the code regions stay).
struct State {
  // Guards programs and arena, and is held while compiling, so two threads that miss at once do
  // not both compile the same program.
  std::mutex mutex;
  // Each key holds a list because different programs can share a hash.
  std::unordered_map<uint64_t, std::vector<std::unique_ptr<VuProgram>>> programs;
  VuCodeArena arena;
};

State& TheState() {
  static State state;
  return state;
}

std::atomic<VuJit::CompileHook> compileHook{nullptr};
std::atomic<uint64_t> compiledCount{0};

// The bounds test comes first because a chunk may have been recorded from a larger micro memory
// than this Vu has.
bool Matches(const Vu& vu, const VuProgram& program) {
  for (const VuProgramChunk& chunk : program.chunks) {
    if (chunk.offset + chunk.bytes.size() > vu.microBytes) return false;
    if (std::memcmp(vu.micro + chunk.offset, chunk.bytes.data(), chunk.bytes.size()) != 0) {
      return false;
    }
  }
  return true;
}

// Slot miss: scan, key, then the programs under that key by their chunks, compiling when none
// matches.
VuProgram* FindOrCompile(Vu& vu, uint32_t pc) {
  const uint32_t start = pc & ~7u;
  const bool vu1 = vu.dataMask == 1023;
  const uint64_t key =
      VuJit::ProgramKey(vu, vu1, vu.fastFlags, start, VuJit::ScanReached(vu, start));
  State& state = TheState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  std::vector<std::unique_ptr<VuProgram>>& list = state.programs[key];
  for (const std::unique_ptr<VuProgram>& program : list) {
    if (Matches(vu, *program)) return program.get();
  }
  std::unique_ptr<VuProgram> made = VuJit::Compile(vu, vu1, start, vu.fastFlags, state.arena);
  // A failure is not remembered, so the next miss at this pc tries to compile again.
  if (made == nullptr || made->entry == nullptr) return nullptr;
  compiledCount.fetch_add(1, std::memory_order_relaxed);
  list.push_back(std::move(made));
  // The cache keeps ownership. Programs are held by unique_ptr, so the pointer stays good when the
  // list grows.
  return list.back().get();
}

}  // namespace

bool VuJitEnabled() {
  // The environment is read once, at the first call; later changes have no effect. Only "0" and
  // "off" turn translation off.
  static const bool enabled = [] {
    const char* const value = std::getenv("PS2HOST_VU_JIT");
    if (value == nullptr) return true;
    const std::string_view text(value);
    return text != "0" && text != "off";
  }();
  return enabled;
}

// Walks the control flow with an explicit stack and returns the offsets in ascending order, which
// RecordChunks needs to join neighbours. Masking with microBytes - 1 wraps addresses and needs a
// power-of-two size.
std::vector<uint32_t> VuJit::ScanReached(const Vu& vu, uint32_t start) {
  const uint32_t wrap = static_cast<uint32_t>(vu.microBytes - 1);
  std::vector<uint8_t> marks(vu.microBytes / 8);
  struct Entry {
    uint32_t offset;
    bool follow;
  };
  std::vector<Entry> stack{{start & wrap & ~7u, true}};
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    uint8_t& mark = marks[entry.offset / 8];
    // A pair seen only as a delay slot is walked again if a followed path reaches it later; the
    // reverse adds nothing.
    if ((mark & kFollowed) || (!entry.follow && mark != 0)) continue;
    mark |= entry.follow ? kFollowed : kNotFollowed;
    if (!entry.follow) continue;  // a delay slot or the pair after an E bit ends the walk
    const uint32_t o = entry.offset;
    const uint32_t lower = Word(vu, o);
    const uint32_t upper = Word(vu, o + 4);
    const uint32_t next = (o + 8) & wrap;
    // The E bit is tested before branches, so a branch in such a pair is not followed: only the
    // next pair still runs.
    if (upper & 0x40000000) {
      stack.push_back({next, false});
    } else if (!(upper & 0x80000000) && (IsBranchWithTarget(lower) || IsRegisterJump(lower))) {
      stack.push_back({next, false});
      if (IsBranchWithTarget(lower)) {
        // Sign-extends the low 11 bits, counted in pairs from the delay slot. A field of 0x7FE is
        // -2, so a branch at 0x40 goes to 0x48 - 16 = 0x38.
        const auto offset = static_cast<uint32_t>(static_cast<int32_t>(lower << 21) >> 21);
        stack.push_back({(o + 8 + 8 * offset) & wrap, true});
      }
      if (IsConditional(lower)) stack.push_back({(o + 16) & wrap, true});
    } else {
      stack.push_back({next, true});
    }
  }
  std::vector<uint32_t> reached;
  for (uint32_t slot = 0; slot < marks.size(); ++slot) {
    if (marks[slot] != 0) reached.push_back(slot * 8);
  }
  return reached;
}

uint64_t VuJit::ProgramKey(const Vu& vu, bool vu1, uint8_t fastFlags, uint32_t start,
                           const std::vector<uint32_t>& reached) {
  constexpr uint64_t kPrime = 0x100000001b3ull;
  uint64_t h =
      (static_cast<uint64_t>(vu1 ? 1 : 0) << 56 | static_cast<uint64_t>(fastFlags) << 55 | start) ^
      0x14650fb0739d0383ull;
  // Offsets are hashed along with the words, so equal code at other addresses gets another key.
  for (const uint32_t o : reached) {
    h = (h ^ o) * kPrime;
    h = (h ^ Word(vu, o)) * kPrime;
    h = (h ^ Word(vu, o + 4)) * kPrime;
  }
  return h;
}

std::vector<VuProgramChunk> VuJit::RecordChunks(const Vu& vu,
                                                const std::vector<uint32_t>& reached) {
  std::vector<VuProgramChunk> chunks;
  for (const uint32_t o : reached) {
    // A new chunk starts at each gap: offsets 0, 8, 16 and 64 give 24 bytes at 0 and 8 bytes at
    // 64.
    if (chunks.empty() || chunks.back().offset + chunks.back().bytes.size() != o) {
      chunks.push_back({o, {}});
    }
    chunks.back().bytes.insert(chunks.back().bytes.end(), vu.micro + o, vu.micro + o + 8);
  }
  return chunks;
}

std::unique_ptr<VuProgram> VuJit::Compile(Vu& vu, bool vu1, uint32_t start, uint8_t fastFlags,
                                          VuCodeArena& arena) {
  if (const CompileHook hook = compileHook.load()) return hook(vu, vu1, start, fastFlags, arena);
  return CompileVuProgram(vu, vu1, start, fastFlags, arena);
}

void VuJit::SetCompileHookForTesting(CompileHook hook) { compileHook.store(hook); }

uint64_t VuJit::CompiledCount() { return compiledCount.load(std::memory_order_relaxed); }

void VuJit::DropProgramsForTesting() {
  State& state = TheState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.programs.clear();
  state.arena.ReleaseAll();
}

// Returns whether any cycles were gained. On false nothing has advanced, so the caller has to run
// the block some other way.
bool VuJit::Run(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (vu.translationsAllowed != 1 || vu.jitAllowed != 1) return false;
  if (!VuJitEnabled()) return false;
  const uint32_t wrap = static_cast<uint32_t>(vu.microBytes - 1);
  bool ran = false;
  while (!run.stopped && run.cycles < limit) {
    const uint32_t pc = run.nextPc & wrap;
    VuJitSlot& slot = vu.jitSlots[pc / 8];
    VuProgram* program = slot.program;
    // A slot holds only for the micro memory generation and fast-flag setting it was filled under;
    // a change in either forces a new lookup.
    if (slot.generation != vu.microGeneration || slot.fastFlags != vu.fastFlags ||
        program == nullptr) {
      program = FindOrCompile(vu, pc);
      if (program == nullptr) return ran;
      slot = {program, vu.microGeneration, vu.fastFlags};
    }
    const uint64_t before = run.cycles;
    vu.jitFault = 0;
    program->entry(&vu, &run, limit, program);
    ++vu.counters.jitEntries;
    const uint64_t gained = run.cycles - before;
    vu.counters.jitPairs += gained;
    ran = ran || gained != 0;
    // An exception parked during the translated code is rethrown here, once that code has returned
    // and the counters are up to date.
    if (vu.jitFault != 0) {
      vu.jitFault = 0;
      if (const std::exception_ptr parked = TakeParkedVuException()) std::rethrow_exception(parked);
    }
    // Without this an entry that gains nothing would be called again at the same pc forever.
    if (gained == 0) return ran;
  }
  return ran;
}

}  // namespace ps2host
