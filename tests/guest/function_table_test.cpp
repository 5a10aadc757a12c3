#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/fnv1a.h"
#include "guest/function_table.h"
#include "guest/game_identity.h"
#include "guest/notes.h"
#include "guest/override_map.h"
#include "guest/run_report.h"
#include "guest/sdk_host_routines.h"
#include "guest/sdk_routines.h"
#include "tests/support/title_image.h"

namespace {

using ps2host::FunctionEntry;

TEST(FunctionTableTest, TitleTableIsSortedAndMatchesTheBootExecutable) {
  ASSERT_GT(lifted::kFunctionTableCount, 0u);
  for (uint64_t i = 0; i < lifted::kFunctionTableCount; ++i) {
    const FunctionEntry& entry = lifted::kFunctionTable[i];
    if (i > 0) {
      EXPECT_LT(lifted::kFunctionTable[i - 1].address, entry.address);
    }
    EXPECT_EQ(entry.reserved, 0u);
    EXPECT_GE(entry.size, 8u);
    if (entry.name == nullptr) continue;
    // nm's view of the assembled title is the reference for addresses and sizes.
    const ps2host::testing::TitleSymbol symbol = ps2host::testing::FindTitleSymbol(entry.name);
    EXPECT_EQ(symbol.address, entry.address) << entry.name;
    EXPECT_EQ(symbol.size, entry.size) << entry.name;
  }
}

TEST(FunctionTableTest, Fnv1a64PublishedVectors) {
  const struct {
    const char* text;
    uint64_t hash;
  } cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"b", 0xaf63df4c8601f1a5ull},
      {"foobar", 0x85944171f73967e8ull},
      {"chongo was here!\n", 0x46810940eff5f915ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ps2host::Fnv1a64(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)),
              c.hash)
        << c.text;
  }
  // A word is hashed as its four bytes, lowest first.
  const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(ps2host::Fnv1a64Word(0x12345678), ps2host::Fnv1a64(bytes, 4));
}

TEST(FunctionTableTest, NormalizationKeepsWhatRelocationDoesNotChange) {
  const struct {
    uint32_t word;
    uint32_t normalized;
  } cases[] = {
      {0x0C040030, 0x0C000000},  // jal: opcode only
      {0x08040050, 0x08000000},  // j
      {0x3C081234, 0x3C080000},  // lui
      {0x35085678, 0x35080000},  // ori
      {0x25090010, 0x25090000},  // addiu
      {0x8D2A0004, 0x8D2A0000},  // lw
      {0xAD2A0008, 0xAD2A0000},  // sw
      {0xDD2B0010, 0xDD2B0000},  // ld (0x37)
      {0xFFBF0000, 0xFFBF0000},  // sd (0x3F)
      {0xC4200004, 0xC4200000},  // lwc1 (0x31)
      {0xE4200004, 0xE4200000},  // swc1 (0x39)
      {0xBD000004, 0xBD000000},  // cache (0x2F)
      {0x01495021, 0x01495021},  // addu: whole word
      {0x240A0002, 0x240A0000},  // li = addiu
      {0x2D2A0004, 0x2D2A0004},  // sltiu (0x0B) keeps its immediate
      {0x1540FFFB, 0x1540FFFB},  // bnez keeps its offset
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ps2host::NormalizeInstruction(c.word), c.normalized) << std::hex << c.word;
  }
}

void PatternHost(lifted::Context&) {}

class SdkRecognizerTest : public testing::Test {
 protected:
  void SetUp() override {
    ps2host::testing::LoadTitle();
    a_ = ps2host::testing::FindTitleSymbol("GcNormA");
    b_ = ps2host::testing::FindTitleSymbol("GcNormB");
    c_ = ps2host::testing::FindTitleSymbol("GcNormC");
    ASSERT_EQ(a_.size, 40u);
    ASSERT_EQ(ps2host::testing::TitleCodeWords(a_.address, 10).size(), 10u);
    // The row for variant A, from its source (testtitle/ee/guestcore.S) normalised by hand:
    // immediates of lui, ori, addiu, lw, sw and ld and the targets of jal and j dropped. Its hash
    // is FNV-1a (64-bit) of those words' bytes, lowest first, worked out here.
    constexpr uint32_t kNormalized[10] = {
        0x3C080000,  // lui   t0, 0x1234
        0x35080000,  // ori   t0, t0, 0x5678
        0x25090000,  // addiu t1, t0, 16
        0x8D2A0000,  // lw    t2, 4(t1)
        0xAD2A0000,  // sw    t2, 8(t1)
        0xDD2B0000,  // ld    t3, 16(t1)
        0x0C000000,  // jal   GcIncrement
        0x01491021,  // addu  v0, t2, t1
        0x08000000,  // j     GcDouble
        0x00000000,  // nop
    };
    uint64_t hash = 0xCBF29CE484222325u;
    for (const uint32_t word : kNormalized) {
      for (int byte = 0; byte < 4; ++byte) {
        hash = (hash ^ ((word >> (8 * byte)) & 0xFF)) * 0x100000001B3u;
      }
    }
    row_ = {description_.c_str(), 10, kNormalized[0], hash, &PatternHost};
  }
  // The recognizer installs into the process-wide map; later tests must not find these.
  void TearDown() override {
    for (uint32_t address : {a_.address, b_.address, c_.address}) {
      ps2host::RemoveOverride(address);
    }
  }
  const ps2host::GuestOverride* At(uint32_t address) {
    return ps2host::OverrideMap::Instance().Find(address);
  }
  std::string description_ = "a routine of the test title";
  ps2host::testing::TitleSymbol a_{}, b_{}, c_{};
  ps2host::SdkPattern row_{};
};

TEST_F(SdkRecognizerTest, MatchesAcrossRelocationButNotAcrossRegisters) {
  // A and B differ only in jump targets and immediates: two matches install nothing.
  ps2host::RecognizeSdkRoutines(a_.address, c_.address + c_.size, &row_, 1);
  EXPECT_EQ(At(a_.address), nullptr);
  EXPECT_EQ(At(b_.address), nullptr);
  // C has another register in one instruction: B alone is the one match.
  testing::internal::CaptureStderr();
  ps2host::RecognizeSdkRoutines(b_.address, c_.address + c_.size, &row_, 1);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(At(b_.address), nullptr);
  EXPECT_EQ(At(b_.address)->handler, &PatternHost);
  EXPECT_EQ(At(c_.address), nullptr);
  EXPECT_EQ(printed,
            "[host] SDK routine a routine of the test title at 0x00100840 runs on the "
            "host\n");
}

TEST_F(SdkRecognizerTest, RangesTooShortOrEmptyAndOverridesThatExistAreLeftAlone) {
  ps2host::RecognizeSdkRoutines(c_.address, c_.address + c_.size, &row_, 1);  // no match
  ps2host::RecognizeSdkRoutines(a_.address, a_.address + 36, &row_, 1);       // shorter
  ps2host::RecognizeSdkRoutines(a_.address, a_.address, &row_, 1);
  ps2host::RecognizeSdkRoutines(0x05000000, 0x05001000, &row_, 1);  // no storage
  EXPECT_EQ(At(a_.address), nullptr);
  EXPECT_EQ(At(c_.address), nullptr);

  ps2host::InstallOverride(a_.address, &ps2host::GsSyncPathHost, "earlier");
  ps2host::RecognizeSdkRoutines(a_.address, b_.address, &row_, 1);
  EXPECT_STREQ(At(a_.address)->name, "earlier");
}

TEST_F(SdkRecognizerTest, BuiltInPatternsFindNothingInTheTitle) {
  const size_t before = ps2host::OverrideMap::Instance().Size();
  ps2host::RecognizeSdkRoutines(0x00100000, 0x00150000);
  EXPECT_EQ(ps2host::OverrideMap::Instance().Size(), before);
}

TEST(HostRoutinesTest, NamedEntriesGetTheirRoutineAndOneNote) {
  // The title's own sceGsSyncPath answers 0x1000 as written; the host's answers 0. Its movie
  // range's sceMpeg routines go to the native video handlers, each with its note.
  std::vector<std::pair<std::string, std::string>> notes = {
      {"sceGsSyncPath", "SDK routine sceGsSyncPath runs on the host"}};
  for (const char* name : {"sceMpegInit", "sceMpegCreate", "sceMpegDelete", "sceMpegAddStrCallback",
                           "sceMpegGetPicture", "sceMpegIsEnd", "sceMpegDemuxPss"}) {
    notes.emplace_back(name,
                       std::string("SDK routine ") + name + " runs via native MPEG-2 video HLE");
  }
  // The notes are the process's: a test before this one that loaded the title has printed them
  // already, and only those still due print here.
  std::string expected;
  for (const auto& [name, message] : notes) {
    if (ps2host::ShouldNote("sdk " + name)) expected += "[host] " + message + "\n";
  }
  testing::internal::CaptureStderr();
  ps2host::InstallHostRoutines(lifted::kFunctionTable, lifted::kFunctionTableCount);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  const auto& reported = ps2host::GetRunReport().notes;
  for (const auto& [name, message] : notes) {
    EXPECT_EQ(std::count(reported.begin(), reported.end(), message), 1) << name;
  }
  ASSERT_NE(ps2host::OverrideMap::Instance().Find(0x00100400), nullptr);
  ASSERT_NE(ps2host::OverrideMap::Instance().Find(0x010003C0), nullptr);

  static const FunctionEntry table[] = {
      {0x00600000, 0, nullptr, "sceGsSyncPath", 8},
      {0x00600010, 0, nullptr, "sceGsSyncpath", 8},  // names compare case-sensitively
      {0x00600020, 0, nullptr, nullptr, 8},
      {0x00600030, 0, nullptr, "sceGsSyncPath", 8},
  };
  testing::internal::CaptureStderr();
  ps2host::InstallHostRoutines(table, 4);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");  // the note comes once
  EXPECT_EQ(std::count(reported.begin(), reported.end(), notes.front().second), 1);
  auto& map = ps2host::OverrideMap::Instance();
  ASSERT_NE(map.Find(0x00600000), nullptr);
  ASSERT_NE(map.Find(0x00600030), nullptr);
  EXPECT_EQ(map.Find(0x00600010), nullptr);
  EXPECT_EQ(map.Find(0x00600020), nullptr);

  lifted::Context context = lifted::MakeContext();
  context.gprLow[lifted::kV0] = 99;
  ps2host::CallGuest(context, 0x00600030);
  EXPECT_EQ(context.gprLow[lifted::kV0], 0u);
}

TEST(NotesTest, OnceUnlessVerbose) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ps2host::ShouldNote("test key"));
  ps2host::NoteOnce("test key", "first message");
  EXPECT_FALSE(ps2host::ShouldNote("test key"));
  ps2host::NoteOnce("test key", "second message");
  ps2host::SetVerboseNotes(true);
  EXPECT_TRUE(ps2host::ShouldNote("test key"));
  ps2host::NoteOnce("test key", "third message");
  ps2host::SetVerboseNotes(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[host] first message\n[host] third message (again)\n");
  const auto& notes = ps2host::GetRunReport().notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "first message"), 1);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "third message"), 0);
}

TEST(SdkHostRoutinesTest, TtyPrintsTheTextWithoutLineEnds) {
  auto& bus = ps2host::EeBus::Instance();
  const struct {
    const char* text;
    uint32_t length;
    const char* printed;
  } cases[] = {
      {"hello\r\n", 7, "[tty] hello\n"},
      {"\n\n", 2, ""},
      {"abc", 0, ""},
      {"partial line", 7, "[tty] partial\n"},
  };
  for (const auto& c : cases) {
    bus.WriteBlock(0x00300000, c.text, std::strlen(c.text));
    lifted::Context context = lifted::MakeContext();
    lifted::SetWord(context, lifted::kA0, 0x00300000);
    lifted::SetWord(context, lifted::kA1, c.length);
    testing::internal::CaptureStderr();
    ps2host::GuestTty(context);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.text;
    EXPECT_EQ(context.gprLow[lifted::kV0], c.length);
  }
}

TEST(SdkHostRoutinesTest, KernelModeStoreWritesTheLowWordOfA1) {
  lifted::Context context = lifted::MakeContext();
  lifted::SetWord(context, lifted::kA0, 0x80310000);
  context.gprLow[lifted::kA1] = 0x1122334455667788ull;
  ps2host::KernelModeStoreHost(context);
  EXPECT_EQ(ps2host::EeBus::Instance().Read(0x00310000, 8), 0x55667788u);
}

TEST(GameIdentityTest, EmptyFoldersKeepTheirValueAndTheDiscIsUntouched) {
  ps2host::TheGameIdentity().discImage = "disc.iso";
  ps2host::SetGameIdentity("T", "1.0", "SLUS_297.61", "ab", "base", "install");
  ps2host::SetGameIdentity("T2", "2.0", "BOOT", "cd", "", "");
  const auto& identity = ps2host::TheGameIdentity();
  EXPECT_EQ(identity.title, "T2");
  EXPECT_EQ(identity.expectedDigest, "cd");
  EXPECT_EQ(identity.baseFolder, "base");
  EXPECT_EQ(identity.installFolder, "install");
  EXPECT_EQ(identity.discImage, "disc.iso");
}

}  // namespace
