#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ee_devices/vu.h"
#include "ee_devices/vu_study_records.h"
#include "ee_devices/vu_translation_registry.h"
#include "guest/vu_translation.h"
#include "tests/ee_devices/vif_test_support.h"

namespace {

using ps2host::Vu;
using ps2host::VuBlockFunction;
using ps2host::VuRunBlock;
using ps2host::VuTranslation;

std::vector<std::string> gCalls;

// A block of `pairs` pairs that ends the program, in the form translated code takes.
template <int kPairs, char kName>
void Ending(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + kPairs > limit) return;
  gCalls.push_back(std::string(1, kName));
  run.cycles += kPairs;
  vu.cycle += kPairs;
  run.nextPc += 8 * kPairs;
  run.stopped = 1;
}

// A block of one pair whose jump's delay slot hands the run back at `kTarget`.
template <uint32_t kTarget, char kName>
void Jumping(Vu& vu, VuRunBlock& run, uint64_t limit) {
  if (run.cycles + 2 > limit) return;
  gCalls.push_back(std::string(1, kName));
  run.cycles += 2;
  vu.cycle += 2;
  run.nextPc = kTarget;
  run.leave = 1;
}

// Two records with equal code at 0x1000: the first registered is taken.
const uint32_t kCodeSame[] = {1, 0x1000, 4, 1, 2, 3, 4};
const uint32_t kEntriesSame[] = {0x1000};
const VuBlockFunction kFirst[] = {Ending<2, 'a'>};
const VuBlockFunction kSecond[] = {Ending<2, 'b'>};
const VuTranslation kSameFirst{1, 0x1000,  kCodeSame, kEntriesSame, kFirst,
                               1, nullptr, nullptr,   nullptr,      nullptr};
const VuTranslation kSameSecond{1, 0x1000,  kCodeSame, kEntriesSame, kSecond,
                                1, nullptr, nullptr,   nullptr,      nullptr};

// A program at 0x2000 with a second entry at 0x2010 that only the entry map knows; the record
// has no fast functions.
const uint32_t kCodeTwo[] = {1, 0x2000, 8, 9, 8, 7, 6, 5, 4, 3, 2};
const uint32_t kEntriesTwo[] = {0x2000, 0x2010};
const VuBlockFunction kTwoFunctions[] = {Jumping<0x2010, 'j'>, Ending<1, 'e'>};
const VuTranslation kTwo{1, 0x2000,  kCodeTwo, kEntriesTwo, kTwoFunctions,
                         2, nullptr, nullptr,  nullptr,     nullptr};

// Jump-arrival entries at 0x3010: with both second tables, and with only the exact one.
const uint32_t kCodeThree[] = {1, 0x3000, 4, 0x31, 0x32, 0x33, 0x34};
const uint32_t kEntriesThree[] = {0x3000, 0x3010};
const uint8_t kFlagsThree[] = {0, 1};
const VuBlockFunction kThreeExact[] = {Jumping<0x3010, 'J'>, Ending<1, 'o'>};
const VuBlockFunction kThreeFast[] = {Jumping<0x3010, 'F'>, Ending<1, 'f'>};
const VuBlockFunction kThreeSecond[] = {Jumping<0x3010, 'J'>, Ending<1, 's'>};
const VuBlockFunction kThreeSecondFast[] = {Jumping<0x3010, 'F'>, Ending<1, 'S'>};
const VuTranslation kThree{1, 0x3000,     kCodeThree,  kEntriesThree, kThreeExact,
                           2, kThreeFast, kFlagsThree, kThreeSecond,  kThreeSecondFast};
const uint32_t kCodeFour[] = {1, 0x3800, 4, 0x38, 0x39, 0x43, 0x44};
const uint32_t kEntriesFour[] = {0x3800, 0x3810};
const VuBlockFunction kFourFast[] = {Jumping<0x3810, 'F'>, Ending<1, 'f'>};
const VuBlockFunction kFourExact[] = {Jumping<0x3810, 'J'>, Ending<1, 'o'>};
const VuBlockFunction kFourSecond[] = {Jumping<0x3810, 'J'>, Ending<1, 's'>};
const VuTranslation kFour{1, 0x3800,    kCodeFour,   kEntriesFour, kFourExact,
                          2, kFourFast, kFlagsThree, kFourSecond,  nullptr};

// A record with no code chunks matches any memory.
const uint32_t kCodeNone[] = {0};
const uint32_t kEntriesNone[] = {0x3FF0};
const VuBlockFunction kNoneFunctions[] = {Ending<1, 'n'>};
const VuTranslation kNone{1, 0x3FF0,  kCodeNone, kEntriesNone, kNoneFunctions,
                          1, nullptr, nullptr,   nullptr,      nullptr};

const bool kRegistered = [] {
  for (const VuTranslation* record : {&kSameFirst, &kSameSecond, &kTwo, &kThree, &kFour, &kNone}) {
    ps2host::RegisterVuTranslation(record);
  }
  return true;
}();

void Load(Vu& vu, const uint32_t* code) {
  const uint32_t* cursor = code + 1;
  for (uint32_t chunk = 0; chunk < code[0]; ++chunk) {
    std::memcpy(vu.micro + cursor[0], cursor + 2, 4ull * cursor[1]);
    cursor += 2 + cursor[1];
  }
  ++vu.microGeneration;
}

VuRunBlock At(uint32_t pc, uint64_t pairs = 0) {
  VuRunBlock run;
  run.nextPc = pc;
  run.cycles = pairs;
  return run;
}

class VuTranslationRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRegistered);
    gCalls.clear();
  }
  Vu vu{1};
};

TEST_F(VuTranslationRegistryTest, KeyAndEntryMapsKeepRegistrationOrderAndListARecordOnce) {
  const auto* byKey = ps2host::VuTranslationsAt(1, 0x1000);
  ASSERT_NE(byKey, nullptr);
  EXPECT_EQ(*byKey, (std::vector<const VuTranslation*>{&kSameFirst, &kSameSecond}));
  // The key pc is also an entry pc: the record stands once in the entry map.
  const auto* byEntry = ps2host::VuTranslationsEnteredAt(1, 0x1000);
  ASSERT_NE(byEntry, nullptr);
  EXPECT_EQ(byEntry->size(), 2u);
  EXPECT_EQ(ps2host::VuTranslationsAt(1, 0x2010), nullptr);
  EXPECT_EQ(ps2host::VuTranslationsEnteredAt(0, 0x2010), nullptr);
  ASSERT_NE(ps2host::VuTranslationsEnteredAt(1, 0x2010), nullptr);
}

TEST_F(VuTranslationRegistryTest, OfTwoEqualRecordsTheFirstRegisteredRuns) {
  Load(vu, kCodeSame);
  VuRunBlock run = At(0x1000);
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"a"}));
  EXPECT_EQ(vu.counters.translatedPairs, 2u);
  EXPECT_EQ(vu.counters.translationEntries, 1u);
}

TEST_F(VuTranslationRegistryTest, AnEntryPcIsFoundThroughTheEntryMapAndThenTheCache) {
  Load(vu, kCodeTwo);
  VuRunBlock run = At(0x2010);
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(run.stopped, 1);
  const uint64_t compared = vu.counters.bytesCompared;
  EXPECT_EQ(compared, 8u + 4u * 8u);
  // From the key pc: the jump hands back at 0x2010, which the last translation covers.
  run = At(0x2000);
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"e", "j", "e"}));
  EXPECT_EQ(run.cycles, 3u);
  // Chained through the record's dense table: one entry for the second run.
  EXPECT_EQ(vu.counters.translationEntries, 2u);
  // No comparison while the generation holds, even after another program ran.
  Vu other(1);
  EXPECT_EQ(vu.counters.bytesCompared, compared);
}

TEST_F(VuTranslationRegistryTest, AChangedWordComparesAgainAndFallsBackToTheInterpreter) {
  Load(vu, kCodeSame);
  VuRunBlock run = At(0x1000);
  ASSERT_TRUE(vu.FindTranslation(run, 100));
  const uint64_t compared = vu.counters.bytesCompared;
  // The generation holds: neither a compare nor a different verdict.
  run = At(0x1000);
  ASSERT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(vu.counters.bytesCompared, compared);
  // A writer changes one word and bumps the generation: both records are compared and fail, by
  // their key pc and again by their entry pc.
  vu.micro[0x1008] ^= 0x40;
  ++vu.microGeneration;
  run = At(0x1000);
  EXPECT_FALSE(vu.FindTranslation(run, 100));
  EXPECT_EQ(vu.counters.bytesCompared, compared + 4 * (8 + 16));
  EXPECT_EQ(vu.counters.staleTranslationLookups, 1u);
  EXPECT_EQ(run.cycles, 0u);
  // Start then interprets the program as it now stands.
  gCalls.clear();
  EXPECT_EQ(vu.Start(0x1000, 5), 5u);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(ps2host::VuLastRunInterpretedPairs(), 5u);
}

TEST_F(VuTranslationRegistryTest, AnMpgOfOtherCodeMakesTheNextLookupFallBack) {
  ks2test::StreamUnderTest t(1);
  Load(*t.vu, kCodeSame);
  VuRunBlock run = At(0x1000);
  ASSERT_TRUE(t.vu->FindTranslation(run, 100));
  // MPG of one pair at 0x1000 with the words already there changes nothing: no compare.
  const uint32_t same[] = {0x4A010200, 1, 2, 0, 0};
  t.stream->Feed(same, 3, 0);
  run = At(0x1000);
  const uint64_t compared = t.vu->counters.bytesCompared;
  EXPECT_TRUE(t.vu->FindTranslation(run, 100));
  EXPECT_EQ(t.vu->counters.bytesCompared, compared);
  // One word changed by MPG: the interpreter's turn.
  const uint32_t other[] = {0x4A010200, 1, 5, 0, 0};
  t.stream->Feed(other, 3, 0);
  run = At(0x1000);
  EXPECT_FALSE(t.vu->FindTranslation(run, 100));
}

TEST_F(VuTranslationRegistryTest, ABlockLongerThanThePairsLeftReturnsTheRunUnchanged) {
  Load(vu, kCodeSame);
  VuRunBlock run = At(0x1000, 99);
  const VuRunBlock before = run;
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(std::memcmp(&run, &before, sizeof run), 0);
  EXPECT_EQ(vu.counters.translatedPairs, 0u);
  EXPECT_EQ(vu.cycle, 0u);
  // Start goes on by other means and ends at its limit.
  EXPECT_EQ(vu.Start(0x1000, 1), 1u);
}

TEST_F(VuTranslationRegistryTest, FastFlagsWithoutFastFunctionsUseTheExactOnes) {
  Load(vu, kCodeTwo);
  vu.fastFlags = 1;
  VuRunBlock run = At(0x2000);
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"j", "e"}));
}

// Which function runs at a jump-arrival entry, by flags mode and the tables a record has.
TEST_F(VuTranslationRegistryTest, JumpArrivalEntriesTakeTheirTablesOrStop) {
  struct Case {
    const uint32_t* code;
    uint32_t keyPc;
    uint8_t fast;
    std::vector<std::string> calls;
    uint8_t halted;
  };
  const Case cases[] = {
      {kCodeThree, 0x3000, 0, {"J", "s"}, 0},
      {kCodeThree, 0x3000, 1, {"F", "S"}, 0},
      {kCodeFour, 0x3800, 0, {"J", "s"}, 0},
      {kCodeFour, 0x3800, 1, {"F"}, 1},  // no fast jump-arrival table: the interpreter goes on
  };
  for (const Case& c : cases) {
    Vu unit(1);
    Load(unit, c.code);
    unit.fastFlags = c.fast;
    gCalls.clear();
    VuRunBlock run = At(c.keyPc);
    EXPECT_TRUE(unit.FindTranslation(run, 100));
    EXPECT_EQ(gCalls, c.calls) << std::hex << c.keyPc << " fast " << int{c.fast};
    EXPECT_EQ(run.halt, c.halted);
    EXPECT_EQ(run.stopped, c.halted ? 0 : 1);
    if (c.halted) {
      EXPECT_EQ(run.nextPc, c.keyPc + 0x10);
    }
  }
}

TEST_F(VuTranslationRegistryTest, AStudysByBlockTableTimesEachCall) {
  std::unordered_map<VuBlockFunction, ps2host::VuBlockTiming> table;
  ps2host::VuByBlockTable = &table;
  Load(vu, kCodeTwo);
  for (int i = 0; i < 2; ++i) {
    VuRunBlock run = At(0x2000);
    EXPECT_TRUE(vu.FindTranslation(run, 100));
  }
  ps2host::VuByBlockTable = nullptr;
  ASSERT_EQ(table.size(), 2u);
  const ps2host::VuBlockTiming& jump = table.at(kTwoFunctions[0]);
  EXPECT_EQ(jump.calls, 2u);
  EXPECT_EQ(jump.pairs, 4u);
  EXPECT_EQ(jump.keyPc, 0x2000u);
  EXPECT_EQ(jump.entryPc, 0x2000u);
  const ps2host::VuBlockTiming& end = table.at(kTwoFunctions[1]);
  EXPECT_EQ(end.calls, 2u);
  EXPECT_EQ(end.pairs, 2u);
  EXPECT_EQ(end.entryPc, 0x2010u);
}

TEST_F(VuTranslationRegistryTest, ARecordWithoutChunksIsComparedWithoutReadingPastItsCode) {
  VuRunBlock run = At(0x3FF0);
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"n"}));
  EXPECT_EQ(vu.counters.bytesCompared, 8u);
}

TEST_F(VuTranslationRegistryTest, DenseTablesAreMadePerThread) {
  const VuBlockFunction* const here = VuTranslation::EntryTable(&kTwo, 2048, false);
  EXPECT_EQ(VuTranslation::EntryTable(&kTwo, 2048, false), here);  // kept
  EXPECT_EQ(here[0x2000 / 8], kTwoFunctions[0]);
  EXPECT_EQ(here[0x2010 / 8], kTwoFunctions[1]);
  EXPECT_EQ(here[0x2008 / 8], nullptr);
  // Fast without fast functions: the exact table.
  EXPECT_EQ(VuTranslation::EntryTable(&kTwo, 2048, true), here);
  EXPECT_NE(VuTranslation::EntryTable(&kThree, 2048, true),
            VuTranslation::EntryTable(&kThree, 2048, false));
  const VuBlockFunction* there = nullptr;
  std::thread([&] { there = VuTranslation::EntryTable(&kTwo, 2048, false); }).join();
  EXPECT_NE(there, here);

  // VU0 on this thread and VU1 on another run the same registry side by side.
  Vu vu0(0);
  std::thread worker([&] {
    Load(vu, kCodeTwo);
    for (int i = 0; i < 1000; ++i) {
      VuRunBlock run = At(0x2010);
      vu.FindTranslation(run, 100);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    VuRunBlock run = At(0x2010);
    EXPECT_FALSE(vu0.FindTranslation(run, 100));
  }
  worker.join();
  EXPECT_EQ(vu.counters.translatedPairs, 1000u);
  // The unit moves back to this thread; its cache still holds the ended thread's tables.
  VuRunBlock run = At(0x2010);
  EXPECT_TRUE(vu.FindTranslation(run, 100));
  EXPECT_EQ(vu.counters.translatedPairs, 1001u);
}

}  // namespace
