#include "iop/module_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

#include "guest/guest_clock.h"
#include "guest/notes.h"
#include "iop/fixed_answer_handlers.h"
#include "iop/interpreted_modules.h"
#include "iop/iop_clock.h"
#include "iop/irx_image.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::FailureOf;
using testing::FixturePath;
using testing::ReadFileBytes;
using testing::TestVm;

// A minimal IRX image made in the test: header, one program header, the segment, one relocation
// section and the IOP module section.
struct SyntheticImage {
  static constexpr uint32_t kPhoff = 52;
  static constexpr uint32_t kSegment = 84;

  SyntheticImage(std::vector<uint32_t> words, std::vector<Relocation> relocations,
                 uint32_t extraMemory = 0)
      : words(std::move(words)), relocations(std::move(relocations)), extraMemory(extraMemory) {}

  std::vector<uint8_t> Build() const {
    const uint32_t fileSize = 4 * static_cast<uint32_t>(words.size());
    const uint32_t relOffset = kSegment + fileSize;
    const uint32_t relSize = 8 * static_cast<uint32_t>(relocations.size());
    const uint32_t modOffset = relOffset + relSize;
    const uint32_t shoff = modOffset + 12;
    std::vector<uint8_t> image(shoff + 3 * 40, 0);
    Put(image, 0, 0x464C457F);
    Put(image, 24, 0);  // entry: the segment's first word
    Put(image, 28, kPhoff);
    Put(image, 32, shoff);
    Put16(image, 42, 32);
    Put16(image, 44, 1);
    Put16(image, 46, 40);
    Put16(image, 48, 3);
    Put(image, kPhoff + 0, 1);
    Put(image, kPhoff + 4, kSegment);
    Put(image, kPhoff + 16, fileSize);
    Put(image, kPhoff + 20, fileSize + extraMemory);
    for (size_t i = 0; i < words.size(); ++i) Put(image, kSegment + 4 * i, words[i]);
    for (size_t i = 0; i < relocations.size(); ++i) {
      Put(image, relOffset + 8 * i, relocations[i].offset);
      Put(image, relOffset + 8 * i + 4, relocations[i].type);
    }
    Put(image, modOffset + 8, 0x7FF0);  // gp
    Put(image, shoff + 40 + 4, 9);
    Put(image, shoff + 40 + 16, relOffset);
    Put(image, shoff + 40 + 20, relSize);
    Put(image, shoff + 80 + 4, 0x70000080);
    Put(image, shoff + 80 + 16, modOffset);
    Put(image, shoff + 80 + 20, 12);
    return image;
  }
  static void Put(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    std::memcpy(&image[at], &value, 4);
  }
  static void Put16(std::vector<uint8_t>& image, size_t at, uint16_t value) {
    std::memcpy(&image[at], &value, 2);
  }
  static uint32_t SectionHeaders(const std::vector<uint8_t>& image) {
    uint32_t v;
    std::memcpy(&v, &image[32], 4);
    return v;
  }

  std::vector<uint32_t> words;
  std::vector<Relocation> relocations;
  uint32_t extraMemory;
};

// Entry code of every synthetic module: return 1 at once.
const std::vector<uint32_t> kReturnOne = {JrRa(), Addiu(kV0, 0, 1)};

TEST(IrxImageTest, RefusesImagesThatAreNotLoadableOrWhoseTablesLeaveTheFile) {
  const SyntheticImage base(kReturnOne, {{0, kRelocation32}}, 16);
  using Patch = void (*)(std::vector<uint8_t>&);
  const struct {
    const char* name;
    Patch patch;
  } cases[] = {
      {"51 bytes", [](std::vector<uint8_t>& i) { i.resize(51); }},
      {"not ELF", [](std::vector<uint8_t>& i) { i[1] = 'X'; }},
      {"no program header", [](std::vector<uint8_t>& i) { SyntheticImage::Put16(i, 44, 0); }},
      {"only a module-information header",
       [](std::vector<uint8_t>& i) { SyntheticImage::Put(i, 52, 0x70000080); }},
      {"empty segment", [](std::vector<uint8_t>& i) { SyntheticImage::Put(i, 52 + 20, 0); }},
      {"segment past the end",
       [](std::vector<uint8_t>& i) { SyntheticImage::Put(i, 52 + 16, 0x10000); }},
      // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, which would pass a 32-bit check.
      {"segment bounds that wrap",
       [](std::vector<uint8_t>& i) {
         SyntheticImage::Put(i, 52 + 4, 0xFFFFFF00);
         SyntheticImage::Put(i, 52 + 16, 0x200);
         SyntheticImage::Put(i, 52 + 20, 0x200);
       }},
      {"file bytes above the memory size",
       [](std::vector<uint8_t>& i) { SyntheticImage::Put(i, 52 + 20, 4); }},
      {"program headers past the end",
       [](std::vector<uint8_t>& i) { SyntheticImage::Put(i, 28, 0xFFFFFFF0); }},
      {"program header entries too small",
       [](std::vector<uint8_t>& i) { SyntheticImage::Put16(i, 42, 20); }},
      {"section headers past the end",
       [](std::vector<uint8_t>& i) { SyntheticImage::Put16(i, 48, 200); }},
      {"relocations past the end",
       [](std::vector<uint8_t>& i) {
         SyntheticImage::Put(i, SyntheticImage::SectionHeaders(i) + 40 + 20, 0xFFFFFFF8);
       }},
      {"relocation outside the segment",
       [](std::vector<uint8_t>& i) {
         uint32_t relOffset;
         std::memcpy(&relOffset, &i[SyntheticImage::SectionHeaders(i) + 40 + 16], 4);
         SyntheticImage::Put(i, relOffset, 8 + 16 - 3);  // its last byte would lie past memsz
       }},
      {"module section past the end",
       [](std::vector<uint8_t>& i) {
         SyntheticImage::Put(i, SyntheticImage::SectionHeaders(i) + 80 + 16, 0x7FFFFFFF);
       }},
  };
  for (const auto& k : cases) {
    std::vector<uint8_t> image = base.Build();
    ASSERT_TRUE(ParseIrxImage(image, nullptr)) << k.name;
    k.patch(image);
    std::string why;
    EXPECT_FALSE(ParseIrxImage(image, &why)) << k.name;
    TestVm t;
    int result = -1;
    EXPECT_FALSE(LoadModule(t.vm, "bad", image, {}, &result)) << k.name << ": " << why;
    EXPECT_TRUE(t.vm.usedBlocks.empty()) << k.name;
    EXPECT_EQ(result, -1) << k.name;
  }
}

TEST(ModuleLoaderTest, RelocationsPairEachHi16WithTheNextLo16) {
  const std::vector<uint32_t> words = {
      JrRa(),     Addiu(kV0, 0, 1),
      0x3C080001,  // 8: lui t0, 1        HI16, its LO16 two entries later
      0x00001234,  // 12: data word       R_MIPS_32
      0x25088000,  // 16: addiu t0, -32768 LO16
      0x3C090001,  // 20: lui t1, 1       HI16 without a LO16 after it
      0x0C000002,  // 24: jal 8           R_MIPS_26
  };
  const SyntheticImage synthetic(words, {{8, kRelocationHi16},
                                         {12, kRelocation32},
                                         {16, kRelocationLo16},
                                         {24, kRelocation26},
                                         {20, kRelocationHi16}});
  TestVm t;
  t.vm.Allocate(0x8010);  // the module lands at 0x18010: a base with a low half
  int result = 0;
  ASSERT_TRUE(LoadModule(t.vm, "synthetic", synthetic.Build(), {}, &result));
  EXPECT_EQ(result, 1);
  const uint32_t base = 0x18010;
  EXPECT_EQ(t.Get(base + 8), 0x3C080002u);  // 0x10000 + base - 0x8000, rounded: 0x2...
  EXPECT_EQ(t.Get(base + 12), 0x1234u + base);
  EXPECT_EQ(t.Get(base + 16), 0x25080000u | ((0x8000 + base) & 0xFFFF));
  EXPECT_EQ(t.Get(base + 20), 0x3C090003u);  // the carry of base + 0x8000 alone
  EXPECT_EQ(t.Get(base + 24), 0x0C000002u + (base >> 2));
}

// A module placed where an old one ran, after its block was given back, runs its own code: its
// start routine and its functions the host calls.
TEST(ModuleLoaderTest, AModuleLoadedOverAnOldOneRunsItsOwnCode) {
  TestVm t;
  int result = 0;
  ASSERT_TRUE(LoadModule(t.vm, "old", SyntheticImage(kReturnOne, {}).Build(), {}, &result));
  EXPECT_EQ(result, 1);
  const uint32_t base = 0x10000;  // the first block of a fresh IOP
  EXPECT_EQ(t.vm.CallFunction(base, {}), 1u);
  t.vm.Free(base);
  const std::vector<uint32_t> returnArgumentPlusTwo = {JrRa(), Addiu(kV0, kA0, 2)};
  ASSERT_TRUE(
      LoadModule(t.vm, "new", SyntheticImage(returnArgumentPlusTwo, {}).Build(), {}, &result));
  ASSERT_EQ(t.vm.usedBlocks.begin()->first, base);
  EXPECT_EQ(result, 3);  // argc: the name alone
  EXPECT_EQ(t.vm.CallFunction(base, {40}), 42u);
}

TEST(ModuleLoaderTest, UnknownRelocationTypesStopTheRun) {
  const SyntheticImage synthetic(kReturnOne, {{0, 3}});
  TestVm t;
  int result = 0;
  EXPECT_EQ(FailureOf([&] { LoadModule(t.vm, "gprel", synthetic.Build(), {}, &result); }),
            "IOP: gprel: relocation type 3");
}

// The segment, the argument block and the start thread's stack each need a block; any of them
// missing ends the run with the same report.
TEST(ModuleLoaderTest, NoMemoryForTheSegmentTheArgumentsOrTheStack) {
  const struct {
    const char* name;
    uint32_t extraMemory;  // beyond the 8 bytes of code
  } cases[] = {
      {"huge", 0x170000},
      {"argument-block", 0x170000 - 8 - 16},  // 16 bytes left: too few for argv
      {"s", 0x170000 - 8 - 32},               // argv fits, the 4 KB stack does not
  };
  for (const auto& k : cases) {
    const SyntheticImage synthetic(kReturnOne, {}, k.extraMemory);
    TestVm t;
    int result = 0;
    EXPECT_EQ(FailureOf([&] { LoadModule(t.vm, k.name, synthetic.Build(), {}, &result); }),
              std::string("IOP: no IOP memory for ") + k.name);
  }
}

// readelf's view of the fixture's relocations, in section order: (offset, R_MIPS_ type).
std::vector<std::pair<uint32_t, int>> ReadelfRelocations(const std::string& path) {
  static const std::map<std::string, int> kTypes = {
      {"NONE", 0}, {"32", 2}, {"26", 4}, {"HI16", 5}, {"LO16", 6}};
  std::ifstream in(path);
  std::vector<std::pair<uint32_t, int>> relocations;
  const std::regex line(R"(^([0-9a-f]{8})\s+[0-9a-f]{8}\s+R_MIPS_(\w+))");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const auto type = kTypes.find(m[2]);
    relocations.emplace_back(std::stoul(m[1], nullptr, 16),
                             type == kTypes.end() ? -1 : type->second);
  }
  return relocations;
}

struct Report {
  uint32_t magic, status, gp, startAddress, argc, argumentBytes, imports;
  char firstArgument[16];
  uint32_t missingImport;
};

class RelocModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = ReadFileBytes(FixturePath("reloc.irx"));
    ASSERT_FALSE(file.empty());
    image = ParseIrxImage(file, nullptr);
    ASSERT_TRUE(image);
  }
  std::vector<uint8_t> file;
  std::optional<IrxImage> image;
};

TEST_F(RelocModuleTest, ParsedRelocationsAreReadelfs) {
  std::vector<std::pair<uint32_t, int>> parsed;
  for (const auto& section : image->relocationSections) {
    for (const Relocation& r : section) parsed.emplace_back(r.offset, r.type);
  }
  const auto expected = ReadelfRelocations(FixturePath("reloc.irx.relocs"));
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(parsed, expected);
}

TEST_F(RelocModuleTest, StartRoutineRunsRelocatedWithItsArguments) {
  TestVm t;
  const std::string name = "cdrom0:\\MODULES\\RELOC.IRX;1";
  const std::string args("hello\0\0world", 12);  // the empty piece is dropped
  int result = 0;
  ASSERT_TRUE(LoadModule(t.vm, name, file, {args.begin(), args.end()}, &result));
  const uint32_t base = 0x10000;  // the first block of a fresh IOP

  Report report;
  ASSERT_NE(t.vm.RamRange(static_cast<uint32_t>(result), sizeof report), nullptr);
  std::memcpy(&report, t.vm.RamRange(static_cast<uint32_t>(result), sizeof report), sizeof report);
  EXPECT_EQ(report.magic, 0x52455031u);
  EXPECT_EQ(report.status, 0u) << "failed checks inside the module";
  EXPECT_EQ(report.startAddress, base + image->entry);
  EXPECT_EQ(report.gp, base + *image->gp);
  EXPECT_EQ(report.argc, 3u);
  EXPECT_EQ(report.argumentBytes, name.size() + 1 + 6 + 6);
  EXPECT_STREQ(report.firstArgument, "hello");
  // sifman 29 twice (1 + 2), sifcmd 6 (0), libsd 19 (8).
  EXPECT_EQ(report.imports, 11u);

  // Words the relocations touched, against the file's bytes.
  for (const auto& section : image->relocationSections) {
    for (const Relocation& r : section) {
      uint32_t original;
      std::memcpy(&original, &file[image->segmentOffset + r.offset], 4);
      if (r.type == kRelocation32) {
        EXPECT_EQ(t.Get(base + r.offset), original + base);
      }
      if (r.type == kRelocation26) {
        EXPECT_EQ(t.Get(base + r.offset),
                  (original & 0xFC000000u) | ((original + (base >> 2)) & 0x03FFFFFFu));
      }
    }
  }

  // The start thread is gone and its stack given back; segment and argv stay allocated.
  EXPECT_TRUE(t.vm.threads.empty());
  EXPECT_EQ(t.vm.usedBlocks.size(), 2u);
  EXPECT_EQ(t.vm.usedBlocks.begin()->first, base);
}

TEST_F(RelocModuleTest, StubsReachTheirHandlersByLibraryAndIndex) {
  TestVm t;
  int result = 0;
  ASSERT_TRUE(LoadModule(t.vm, "reloc", file, {}, &result));
  std::map<std::pair<std::string, int>, std::vector<uint32_t>> codes;
  for (const auto& [stub, site] : t.vm.importSites) {
    const uint32_t word = t.Get(stub);
    ASSERT_EQ(word & 63, 12u) << site.library << "#" << site.index;
    codes[{site.library, site.index}].push_back((word >> 6) - Vm::kFirstHandlerCode);
  }
  ASSERT_EQ(t.vm.importSites.size(), 6u);
  ASSERT_EQ(t.vm.boundHandlers.size(), 6u);
  const auto target = [&](uint32_t i) {
    const auto* plain = t.vm.boundHandlers[i].target<Outcome (*)(Vm&, Context&)>();
    return plain == nullptr ? nullptr : *plain;
  };
  const auto& sifman = codes[{"sifman", 29}];
  ASSERT_EQ(sifman.size(), 2u);
  EXPECT_EQ(sifman[1], sifman[0] + 5);  // a later table, a later handler entry
  EXPECT_EQ(target(sifman[0]), &OneHandler);
  EXPECT_EQ(target(sifman[1]), &OneHandler);
  EXPECT_EQ(target(codes[{"sifcmd", 6}][0]), &NopHandler);
  EXPECT_EQ(target(codes[{"libsd", 19}][0]), &OneHandler);
  EXPECT_EQ(target(codes[{"loadcore", 5}][0]), &NopHandler);

  // The import the host lacks was noted, and only its call stops the run.
  EXPECT_FALSE(ShouldNote("iop missing thbase#3 GetThreadCtx"));
  uint32_t missingStub = 0;
  for (const auto& [stub, site] : t.vm.importSites) {
    if (site.library == "thbase") missingStub = stub;
  }
  EXPECT_EQ(FailureOf([&] { t.vm.CallFunction(missingStub, {}); }),
            "IOP: library function thbase#3 (GetThreadCtx) is not implemented");
}

TEST(ModuleLoaderTest, ModulesBindToALibraryAnEarlierModuleRegistered) {
  TestVm t;
  int result = -1;
  ASSERT_TRUE(LoadModule(t.vm, "fixlib", ReadFileBytes(FixturePath("fixlib.irx")), {}, &result));
  EXPECT_EQ(result, 0);
  ASSERT_EQ(t.vm.exportedLibraries.count("fixlib"), 1u);
  EXPECT_FALSE(ShouldNote("iop exports fixlib"));

  ASSERT_TRUE(LoadModule(t.vm, "fixuser", ReadFileBytes(FixturePath("fixuser.irx")), {}, &result));
  EXPECT_EQ(result, (14 * 3 + 1 * 3) * 100 + 2);  // argc is 1: the name alone

  std::map<int, uint32_t> stubs;
  for (const auto& [stub, site] : t.vm.importSites) {
    if (site.library == "fixlib") stubs[site.index] = stub;
  }
  ASSERT_EQ(stubs.size(), 3u);
  const uint32_t exportTable = t.vm.exportedLibraries["fixlib"];
  for (int index : {0, 1}) {
    const uint32_t function = t.Get(exportTable + 20 + 4 * index);
    EXPECT_EQ(t.Get(stubs[index]), 0x08000000u | (function >> 2)) << index;
    EXPECT_EQ(t.Get(stubs[index] + 4), 0u) << index;
  }
  // Index 2 lies past the table's 0 word: bound to the missing-export report instead.
  EXPECT_EQ(t.Get(stubs[2]) & 63, 12u);
  EXPECT_EQ(FailureOf([&] { t.vm.CallFunction(stubs[2], {}); }),
            "IOP: library function fixlib#2 (?) is not implemented");
}

TEST(ModuleLoaderTest, WithoutTheLibraryTheFirstCallStopsTheRun) {
  TestVm t;
  int result = 0;
  EXPECT_EQ(FailureOf([&] {
              LoadModule(t.vm, "fixuser", ReadFileBytes(FixturePath("fixuser.irx")), {}, &result);
            }),
            "IOP: library function fixlib#0 (?) is not implemented");
}

TEST(ModuleLoaderTest, TheProcessWideVmLoadsIntoEeBusMemory) {
  const testing::ScopedFreshVm freshVm;
  int result = -1;
  ASSERT_TRUE(LoadModule("fixlib", ReadFileBytes(FixturePath("fixlib.irx")), {}, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TheVm().exportedLibraries.count("fixlib"), 1u);
  EXPECT_TRUE(TheVm().threads.empty());
}

// The start routine of forever.irx never ends. Guest time follows real time here: a clock moved
// faster than that by hand would make the sound model run behind it and chase it.
TEST(ModuleLoaderTest, AStartRoutineThatNeverEndsFailsAfterItsIopTimeLimit) {
  TestVm t;
  SwitchGuestClockToRealTime();
  int result = 0;
  // Both limits end with the same message: the real time spent tells which one did. The real cap
  // (60 s) is far above the IOP limit (half a second).
  const uint64_t startUs = NowUs();
  const auto realStart = std::chrono::steady_clock::now();
  const std::string message = FailureOf([&] {
    LoadModule(t.vm, "forever", ReadFileBytes(FixturePath("forever.irx")), {}, &result,
               StartRoutineLimits{500000, 60000000000});
  });
  const auto realSpent = std::chrono::steady_clock::now() - realStart;
  const uint64_t elapsedUs = NowUs() - startUs;
  EXPECT_EQ(message, "IOP: forever's start routine did not finish");
  EXPECT_GE(elapsedUs, 500000u);
  EXPECT_LT(realSpent, std::chrono::seconds(60)) << "the real-time cap ended the wait";
  EXPECT_EQ(StartRoutineLimits{}.iopUs, 5000000u);
}

// In virtual time nothing moves the clock while the loader waits: real time ends the wait.
TEST(ModuleLoaderTest, AStartRoutineThatNeverEndsIsAlsoBoundByRealTime) {
  TestVm t;
  int result = 0;
  EXPECT_EQ(FailureOf([&] {
              LoadModule(t.vm, "forever", ReadFileBytes(FixturePath("forever.irx")), {}, &result,
                         StartRoutineLimits{5000000, 1000000});
            }),
            "IOP: forever's start routine did not finish");
  EXPECT_EQ(StartRoutineLimits{}.realNs, 5000000000u);
}

TEST(InterpretedModulesTest, MatchesTheFileNameOfAnyPath) {
  EXPECT_FALSE(IsInterpreted("cdrom0:\\MODULES\\TESTDRV.IRX;1"));
  InterpretModule("TestDrv.irx");
  for (const char* path : {"cdrom0:\\MODULES\\TESTDRV.IRX;1", "cdrom0:\\modules\\testdrv.irx;1",
                           "host:testdrv.irx", "modules/TESTDRV.IRX", "TESTDRV.IRX"}) {
    EXPECT_TRUE(IsInterpreted(path)) << path;
  }
  for (const char* path : {"cdrom0:\\MODULES\\TESTDRV.IRX\\X.IRX", "TESTDRV", "OTHER.IRX"}) {
    EXPECT_FALSE(IsInterpreted(path)) << path;
  }
}

}  // namespace
}  // namespace ps2host::iop
