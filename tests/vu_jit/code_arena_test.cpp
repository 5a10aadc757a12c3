// The code arena: region layout, pool references, W^X, the one-view road, and installing while
// another thread runs code of the same region. Also runs the emitter's composite forms.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ee_devices/vu.h"
#include "vu_jit/code_arena.h"
#include "vu_jit/code_buffer.h"
#include "vu_jit/vu_jit_offsets.h"

namespace {

using ps2host::VuCodeArena;
using ps2host::VuCodeBuffer;
using ps2host::VuConstantPool;
using ps2host::VuJitOffsets;
using ps2host::VuRipFixup;

using UnitFunction = void(__attribute__((ms_abi)) *)(ps2host::Vu*);
using ValueFunction = uint64_t(__attribute__((ms_abi)) *)();

// Emits the smallest callable program: the opcode, the value in little-endian order, then the
// return. Returning(7) gives B8 07 00 00 00 C3, six bytes. Writing eax clears the upper half of
// rax, so a ValueFunction caller reads the value unchanged as 64 bits.
std::vector<uint8_t> Returning(uint32_t value) {
  std::vector<uint8_t> code = {0xB8};  // mov eax, value; ret
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
  code.push_back(0xC3);
  return code;
}

const uint8_t* Install(VuCodeArena& arena, const std::vector<uint8_t>& code,
                       const std::vector<VuRipFixup>& fixups = {}) {
  return arena.Install(code.data(), code.size(), fixups);
}

// The lines of /proc/self/maps: "FROM-TO PERMISSIONS ...".
std::vector<std::string> MapLines() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> lines;
  for (std::string line; std::getline(maps, line);) lines.push_back(line);
  return lines;
}

// Mappings whose permissions allow writing and executing together.
std::vector<std::string> WritableExecutableMappings() {
  std::vector<std::string> found;
  for (const std::string& line : MapLines()) {
    const size_t space = line.find(' ');
    // The permissions follow the first space, so this matches both "rwxp" and "rwxs". Memory
    // mapped twice, once writable and once executable, does not match, because each line shows
    // only its own view.
    if (space != std::string::npos && line.compare(space + 1, 3, "rwx") == 0) found.push_back(line);
  }
  return found;
}

// The parameter goes straight to the VuCodeArena constructor, so each TEST_P below runs once with
// true and once with false and must give the same layout and results in both modes.
class ArenaViews : public testing::TestWithParam<bool> {};

TEST_P(ArenaViews, ProgramsFollowThePoolAndLargeOnesGetTheirOwnRegion) {
  VuCodeArena arena(GetParam());
  const uint8_t* first = Install(arena, Returning(7));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(arena.Regions().size(), 1u);
  const uint8_t* base = arena.Regions()[0].base;
  // The constant pool fills the first 512 bytes of a region, so code starts right behind it.
  EXPECT_EQ(first - base, 512);
  EXPECT_EQ(arena.Regions()[0].size, VuCodeArena::kRegionBytes);
  EXPECT_EQ(reinterpret_cast<ValueFunction>(first)(), 7u);

  // The pool as the compiled code reads it.
  uint8_t pool[VuConstantPool::kBytes];
  VuConstantPool::Fill(pool);
  EXPECT_EQ(std::memcmp(base, pool, sizeof pool), 0);
  // Reads one 32-bit lane of a 16-byte pool entry from the installed region itself, not from the
  // local copy. memcpy keeps the read free of alignment and aliasing assumptions.
  const auto lane = [&](uint32_t offset, int index) {
    uint32_t value;
    std::memcpy(&value, base + offset + 4 * index, 4);
    return value;
  };
  EXPECT_EQ(lane(64, 2), 0x4F000000u);
  EXPECT_EQ(lane(96, 0), 0x3D800000u);
  EXPECT_EQ(lane(192, 3), 0x47000000u);
  EXPECT_EQ(lane(224, 2), 32u);
  EXPECT_EQ(lane(240, 3), 0u);
  // The mask entries start at 256, 16 bytes for each mask value, and bit 3 of the mask stands for
  // x down to bit 0 for w. Mask 0xA is binary 1010, so the entry at 256 + 160 = 416 has x and z
  // all ones.
  EXPECT_EQ(lane(256 + 16 * 0xA, 0), 0xFFFFFFFFu);  // x
  EXPECT_EQ(lane(256 + 16 * 0xA, 1), 0u);           // y
  EXPECT_EQ(lane(256 + 16 * 0xA, 2), 0xFFFFFFFFu);  // z
  EXPECT_EQ(lane(256 + 16 * 0xA, 3), 0u);           // w

  // 300 KiB: a region of size16 + 576 rounded to 4 KiB, the program again at 512.
  std::vector<uint8_t> large(300 * 1024, 0x90);
  // Calling the large program runs through all 307,200 one-byte nops before it reaches this tail,
  // so a wrong or non-executable byte on the way would show.
  const std::vector<uint8_t> tail = Returning(9);
  large.insert(large.end(), tail.begin(), tail.end());
  const uint8_t* big = Install(arena, large);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(arena.Regions().size(), 2u);
  EXPECT_EQ(big - arena.Regions()[1].base, 512);
  // The program has 307,206 bytes, which round up to 307,216. Adding 576 gives 307,792, and the
  // next multiple of 4096 is 311,296.
  const size_t size16 = (large.size() + 15) / 16 * 16;
  EXPECT_EQ(arena.Regions()[1].size, (size16 + 576 + 4095) / 4096 * 4096);
  EXPECT_EQ(reinterpret_cast<ValueFunction>(big)(), 9u);

  // What does not fit the rest of the region starts a new one; the old tail stays unused.
  std::vector<uint8_t> filler(arena.Capacity() - arena.Used() + 16, 0x90);
  // With this byte the filler is 17 bytes longer than the space left, so it cannot fit and must
  // open the third region.
  filler.push_back(0xC3);
  const uint8_t* next = Install(arena, filler);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(arena.Regions().size(), 3u);
  EXPECT_EQ(next - arena.Regions()[2].base, 512);
  EXPECT_EQ(reinterpret_cast<ValueFunction>(first)(), 7u);  // still runs
  // The streamed message is evaluated only when the expectation fails, so indexing [0] does not
  // touch an empty vector on success.
  EXPECT_TRUE(WritableExecutableMappings().empty()) << WritableExecutableMappings()[0];
}

TEST_P(ArenaViews, APoolReferenceInTheLastInstructionResolvesFromItsEnd) {
  VuCodeArena arena(GetParam());
  // Taking the first slot moves the next program away from offset 512, so its displacement has to
  // follow from where it was really placed.
  ASSERT_NE(Install(arena, Returning(1)), nullptr);
  // movdqu [rcx], xmm0 after movdqa xmm0, [rip + entry]; ret. Then the same load as the very
  // last instruction of a second program.
  VuCodeBuffer buffer;
  buffer.MovdqaPool(0, VuConstantPool::kToIntegerScale + 16 * 2);
  // The store is the unaligned form because lanes is only guaranteed the alignment of uint32_t.
  // rcx holds the pointer, as the first argument under ms_abi.
  buffer.Bytes({0xF3, 0x0F, 0x7F, 0x01, 0xC3});
  const uint8_t* load =
      arena.Install(buffer.Code().data(), buffer.Code().size(), buffer.RipFixups());
  ASSERT_NE(load, nullptr);
  uint32_t lanes[4] = {};
  reinterpret_cast<void(__attribute__((ms_abi))*)(uint32_t*)>(load)(lanes);
  for (const uint32_t value : lanes) EXPECT_EQ(value, 0x45800000u);  // 4096.0

  VuCodeBuffer last;
  last.Bytes({0x90, 0x90, 0x90});
  // Nothing follows this instruction, so its displacement is the last four bytes of the program.
  // There is no return, so this program is only inspected and must not be called.
  last.PandPool(6, VuConstantPool::kClipBelow);
  const uint8_t* placed = arena.Install(last.Code().data(), last.Code().size(), last.RipFixups());
  ASSERT_NE(placed, nullptr);
  int32_t displacement;
  std::memcpy(&displacement, placed + last.Code().size() - 4, 4);
  const uint8_t* base = arena.Regions().back().base;
  // A RIP-relative operand counts from the end of its instruction, which here is also the end of
  // the code.
  EXPECT_EQ(placed + last.Code().size() + displacement, base + VuConstantPool::kClipBelow);
}

// Whether a mapping holds the address.
bool Mapped(const uint8_t* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (const std::string& line : MapLines()) {
    uintptr_t from = 0, to = 0;
    // The upper address in a maps line is the first one past the mapping, hence the strict
    // comparison. Lines that do not parse into two addresses are skipped.
    if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && at >= from && at < to) return true;
  }
  return false;
}

TEST_P(ArenaViews, ReleasedRegionsAreUnmappedAndTheArenaStartsAfresh) {
  VuCodeArena arena(GetParam());
  ASSERT_NE(Install(arena, Returning(3)), nullptr);
  std::vector<uint8_t> large(300 * 1024, 0x90);
  large.push_back(0xC3);
  ASSERT_NE(Install(arena, large), nullptr);
  ASSERT_EQ(arena.Regions().size(), 2u);
  // The bases are copied out first because ReleaseAll empties the region list.
  const uint8_t* const regions[2] = {arena.Regions()[0].base, arena.Regions()[1].base};
  arena.ReleaseAll();
  EXPECT_TRUE(arena.Regions().empty());
  EXPECT_EQ(arena.Capacity(), 0u);
  for (const uint8_t* base : regions) EXPECT_FALSE(Mapped(base));
  // This install has to come after the Mapped checks, since the new region may be given an address
  // that was just released.
  const uint8_t* again = Install(arena, Returning(4));
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(arena.Regions().size(), 1u);
  EXPECT_EQ(again, arena.Regions()[0].base + VuConstantPool::kBytes);
  EXPECT_EQ(reinterpret_cast<ValueFunction>(again)(), 4u);
}

INSTANTIATE_TEST_SUITE_P(TwoViewsAndOne, ArenaViews, testing::Values(true, false));

TEST(VuCodeArenaTest, BrokenFixupsInstallNothing) {
  VuCodeArena arena;
  const std::vector<uint8_t> code = Returning(3);
  // The code has six bytes, but a displacement at 4 would cover bytes 4 to 7.
  EXPECT_EQ(Install(arena, code, {{4, 16, 8}}), nullptr);   // displacement past the end
  // Offset 512 is the first byte past the pool, so it names no entry.
  EXPECT_EQ(Install(arena, code, {{0, 512, 4}}), nullptr);  // not a pool entry
  // Refused programs must not leave a region behind, even when they are the first the arena sees.
  EXPECT_TRUE(arena.Regions().empty());
}

// One thread keeps running a program while another installs 10,000 more into the same region.
TEST(VuCodeArenaTest, InstallingNeverStopsCodeThatRunsInTheSameRegion) {
  VuCodeArena arena;
  const uint8_t* running = Install(arena, Returning(41));
  ASSERT_NE(running, nullptr);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> calls{0};
  std::thread runner([&] {
    const auto function = reinterpret_cast<ValueFunction>(running);
    while (!done.load(std::memory_order_acquire)) {
      if (function() != 41) break;
      calls.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<const uint8_t*> installed;
  // Results are collected unchecked here: a failed ASSERT would return while runner is still
  // joinable, and destroying a joinable std::thread terminates the process.
  for (uint32_t i = 0; i < 10000; ++i) installed.push_back(Install(arena, Returning(i)));
  while (calls.load() == 0) std::this_thread::yield();
  // The wait above matters because all installs could finish before the runner is first scheduled.
  // This release store pairs with the acquire load in its loop.
  done.store(true, std::memory_order_release);
  runner.join();
  // A second region would mean that some installs no longer shared a region with the running code.
  EXPECT_EQ(arena.Regions().size(), 1u);
  // Samples eleven programs, 0, 997 and so on up to 9970. ASSERT is usable again now that the
  // thread is joined.
  for (uint32_t i = 0; i < installed.size(); i += 997) {
    ASSERT_NE(installed[i], nullptr);
    EXPECT_EQ(reinterpret_cast<ValueFunction>(installed[i])(), i);
  }
  EXPECT_GT(calls.load(), 0u);
}

// The composite forms, run on a unit: push rbx; mov rbx, rcx; body; pop rbx; ret.
UnitFunction Wrap(VuCodeArena& arena, VuCodeBuffer& body) {
  VuCodeBuffer code;
  // rbx is callee-saved under ms_abi, so it is pushed before it takes the unit pointer for the
  // body.
  code.Bytes({0x53, 0x48, 0x89, 0xCB});
  const size_t start = code.Size();
  for (const uint8_t byte : body.Code()) code.Byte(byte);
  // The body falls through into this ending, so it must leave the stack balanced and must not
  // return by itself.
  code.Bytes({0x5B, 0xC3});
  std::vector<VuRipFixup> fixups = body.RipFixups();
  // Both offsets count from the start of the code, so the four bytes in front of the body shift
  // them: a displacement at 4 ending at 8 becomes 8 and 12. The pool offset counts from the region
  // and stays.
  for (VuRipFixup& fixup : fixups) {
    fixup.displacementAt += start;
    fixup.instructionEnd += start;
  }
  return reinterpret_cast<UnitFunction>(arena.Install(code.Code().data(), code.Size(), fixups));
}

void SetLanes(ps2host::Vu& vu, int reg, std::initializer_list<uint32_t> lanes) {
  int lane = 0;
  // bit_cast keeps the exact pattern, so negative zero, denormals and NaNs reach the register
  // without a numeric conversion.
  for (const uint32_t bits : lanes) vu.registers.vf[reg][lane++] = std::bit_cast<float>(bits);
}

uint32_t Lane(const ps2host::Vu& vu, int reg, int lane) {
  return std::bit_cast<uint32_t>(vu.registers.vf[reg][lane]);
}

TEST(VuCodeArenaTest, CompositeFormsComputeWhatTheyPromise) {
  VuCodeArena arena;
  ps2host::Vu vu(0);

  // x = -0.0 (zero and sign), y = 1 (a denormal: zero, as the interpreter's flags read it),
  // z = 1.0, w = -1.0 (sign), then y = 0.
  struct FlagsCase {
    // The cases show what kind selects: 0 and 3 write only the MAC flags, 1 writes MAC and status,
    // and 2 leaves MAC alone and only adds sticky status bits.
    uint32_t mask, kind;
    std::initializer_list<uint32_t> lanes;
    // In mac, bits 0 to 3 are zero flags and bits 4 to 7 sign flags, with x highest in each group.
    // The first case gives 0x80 + 0x10 for the signs of x and w and 0x08 + 0x04 for the zeros x
    // and y, together 0x9C. In status, kind 1 replaces bits 0 (zero) and 1 (sign) and ORs them
    // into sticky bits 6 and 7. With mask 6 only a zero is seen, so 0x30F becomes 0x34D.
    uint32_t mac, status;  // latestMac starts at 0xFFFF, latestStatus at 0x30F
  };
  const FlagsCase cases[] = {
      {15, 0, {0x80000000, 1, 0x3F800000, 0xBF800000}, 0x9C, 0x30F},
      {15, 3, {0x80000000, 1, 0x3F800000, 0xBF800000}, 0x9C, 0x30F},
      {15, 1, {0x80000000, 1, 0x3F800000, 0xBF800000}, 0x9C, 0x3CF},
      {4, 1, {0x80000000, 0x807FFFFF, 0x3F800000, 0xBF800000}, 0x44, 0x3CF},
      {0x6, 1, {0x80000000, 0, 0x3F800000, 0xBF800000}, 0x04, 0x34D},
      {0x2, 1, {0x80000000, 0, 0x3F800000, 0xBF800000}, 0x00, 0x30C},
      {0x9, 2, {0x80000000, 0, 0x3F800000, 0xBF800000}, 0xFFFF, 0x3CF},
      {0x4, 2, {0x80000000, 0, 0x3F800000, 0xBF800000}, 0xFFFF, 0x34F},
      {0x2, 2, {0x80000000, 0, 0x3F800000, 0xBF800000}, 0xFFFF, 0x30F},
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " kind " << c.kind);
    VuCodeBuffer body;
    body.LoadState(1, VuJitOffsets::Vf(2));
    body.Flags(c.mask, c.kind, 1);
    const UnitFunction function = Wrap(arena, body);
    ASSERT_NE(function, nullptr);
    SetLanes(vu, 2, c.lanes);
    // One unit serves all cases, so both words are reset each time. Their start values make
    // cleared, added and untouched bits distinguishable.
    vu.latestMac = 0xFFFF;
    vu.latestStatus = 0x30F;
    function(&vu);
    EXPECT_EQ(vu.latestMac, c.mac);
    EXPECT_EQ(vu.latestStatus, c.status) << std::hex << vu.latestStatus;
  }

  VuCodeBuffer clamp;
  clamp.LoadState(1, VuJitOffsets::Vf(3));
  clamp.AbsClamp(1);
  clamp.StoreState(3, VuJitOffsets::Vf(4), 1);
  const UnitFunction clampFunction = Wrap(arena, clamp);
  ASSERT_NE(clampFunction, nullptr);
  // The inputs are negative infinity, a negative denormal, -3.0 and a NaN. The sign is dropped,
  // the denormal becomes zero, and infinity and NaN both end at the largest finite float,
  // 0x7F7FFFFF.
  SetLanes(vu, 3, {0xFF800000, 0x80000001, 0xC0400000, 0x7FC00000});
  clampFunction(&vu);
  EXPECT_EQ(Lane(vu, 4, 0), 0x7F7FFFFFu);
  EXPECT_EQ(Lane(vu, 4, 1), 0u);
  EXPECT_EQ(Lane(vu, 4, 2), 0x40400000u);
  EXPECT_EQ(Lane(vu, 4, 3), 0x7F7FFFFFu);

  for (const uint32_t mask : {0u, 15u, 0xAu, 0x1u}) {
    VuCodeBuffer store;
    store.LoadState(0, VuJitOffsets::Vf(5));
    store.StoreMasked(VuJitOffsets::Vf(6), mask, 0, 1, 2);
    const UnitFunction storeFunction = Wrap(arena, store);
    ASSERT_NE(storeFunction, nullptr);
    SetLanes(vu, 5, {1, 2, 3, 4});
    // 9 does not occur among the stored values, so a lane that was left alone can be told from a
    // written one.
    SetLanes(vu, 6, {9, 9, 9, 9});
    storeFunction(&vu);
    for (int lane = 0; lane < 4; ++lane) {
      // Lane 0 is x and belongs to mask bit 3. Mask 0xA therefore leaves 1, 9, 3, 9, and mask 0
      // must leave four nines.
      EXPECT_EQ(Lane(vu, 6, lane), (mask >> (3 - lane) & 1) ? static_cast<uint32_t>(lane + 1) : 9u)
          << "mask " << mask << " lane " << lane;
    }
  }
}

}  // namespace
