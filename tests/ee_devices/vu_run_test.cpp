// The frame around a run: translated and interpreted code agreeing, the record lines and the
// snapshots.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "ee_devices/vu_recording.h"
#include "tests/ee_devices/vu_test_support.h"
#include "tests/support/title_image.h"

namespace {

namespace fs = std::filesystem;
using ks2test::Assembled;
using ks2test::LoadProgram;
using ks2test::SetVf;
using ps2host::Vu;

// The title's VU0 program (testtitle/ee/arith.S), as text.
constexpr const char* kTitleProgram = R"(
        .org 0x80
        iaddiu vi1, vi0, 3   | sub.xyzw vf3, vf0, vf0
loop:   iaddi vi1, vi1, -1   | add.xyzw vf3, vf3, vf1
        ibne vi1, vi0, loop  | nop
        nop                  | nop
        nop                  | mul.xyzw vf3, vf3, vf2 [e]
        nop                  | nop
)";

// Registers and data memory are compared as raw bytes, so NaN patterns and the sign of zero count
// as well. The counters are left out, as they tell translated pairs from interpreted ones. Both
// units must be of the same kind, because a.dataBytes alone bounds the last comparison.
void ExpectSameState(const Vu& a, const Vu& b) {
  EXPECT_EQ(std::memcmp(a.registers.vf, b.registers.vf, sizeof a.registers.vf), 0);
  EXPECT_EQ(std::memcmp(a.registers.vi, b.registers.vi, sizeof a.registers.vi), 0);
  EXPECT_EQ(std::memcmp(a.registers.acc, b.registers.acc, sizeof a.registers.acc), 0);
  EXPECT_EQ(a.mac, b.mac);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.clipping, b.clipping);
  EXPECT_EQ(a.latestMac, b.latestMac);
  EXPECT_EQ(a.latestStatus, b.latestStatus);
  EXPECT_EQ(a.flagCount, b.flagCount);
  EXPECT_EQ(a.cycle, b.cycle);
  EXPECT_EQ(a.tpc, b.tpc);
  EXPECT_EQ(std::memcmp(a.readyTime, b.readyTime, sizeof a.readyTime), 0);
  EXPECT_EQ(std::memcmp(a.data, b.data, a.dataBytes), 0);
}

// First proves that the assembled text equals the words in the title, so that the hand-checked
// numbers below hold for the title's own code, then runs that code both ways.
TEST(VuRunTest, TheTitlesTranslationAndTheInterpreterAgree) {
  const std::vector<uint32_t> words = Assembled(kTitleProgram);
  const ps2host::testing::TitleSymbol symbol = ps2host::testing::FindTitleSymbol("ArVu0Program");
  ASSERT_EQ(symbol.size, 48u);
  const std::vector<uint32_t> title = ps2host::testing::TitleCodeWords(symbol.address, 12);
  // The assembled words count from address 0, so the 0x80 / 4 = 32 words before the .org are
  // skipped. What is left is 6 pairs of 8 bytes, the 48 bytes of the symbol.
  ASSERT_EQ(std::vector<uint32_t>(words.begin() + 0x80 / 4, words.end()), title);

  auto translated = std::make_unique<Vu>(0);
  auto interpreted = std::make_unique<Vu>(0);
  interpreted->translationsAllowed = 0;
  translated->jitAllowed = 0;  // the interpreter, not the compiler, takes the delay slot
  for (Vu* vu : {translated.get(), interpreted.get()}) {
    LoadProgram(*vu, kTitleProgram);
    SetVf(*vu, 1, 1, 2, 3, 4);
    SetVf(*vu, 2, 0.5f, 2, 1, 3);
  }
  // The second run starts from the registers, flags and cycle count the first one left, so a
  // difference that only shows with used state is caught too.
  for (int run = 0; run < 2; ++run) {
    // One pair before the loop, three rounds of three pairs and two pairs at the end: 1 + 9 + 2 =
    // 12.
    EXPECT_EQ(translated->Start(0x80, Vu::kStartLimit), 12u);
    // Translated up to the loop branch, its delay slot interpreted, then translated from the
    // branch target.
    EXPECT_EQ(ps2host::VuLastRunInterpretedPairs(), 1u);
    EXPECT_EQ(interpreted->Start(0x80, Vu::kStartLimit), 12u);
    EXPECT_EQ(ps2host::VuLastRunInterpretedPairs(), 12u);
    ExpectSameState(*translated, *interpreted);
  }
  // Each run has 12 pairs, of which the one delay slot is interpreted.
  EXPECT_EQ(translated->counters.translatedPairs, 2u * 11u);
  // w of vf1 is added three times and then multiplied by w of vf2: (4 + 4 + 4) * 3 = 36.
  EXPECT_EQ(translated->registers.vf[3][3], 36.0f);
}

// The title's VU1 program (VifTitleStream of testtitle/ee/vif.S) from the executable's bytes, run
// by its translation and by the interpreter from the same state, whole and cut at every limit.
TEST(VuRunTest, TheTitlesVu1TranslationAndTheInterpreterAgree) {
  const ps2host::testing::TitleSymbol symbol = ps2host::testing::FindTitleSymbol("VifTitleStream");
  const std::vector<uint32_t> stream = ps2host::testing::TitleCodeWords(symbol.address, 64);
  // Leaves out the stream's first word and keeps the next 34, which are 17 pairs of two words.
  const std::vector<uint32_t> program(stream.begin() + 1, stream.begin() + 35);
  const auto prepare = [&](Vu& vu) {
    std::memcpy(vu.micro, program.data(), program.size() * 4);
    // Micro memory was written directly, so the generation must be raised by hand; a lookup trusts
    // its earlier comparison while the generation holds.
    ++vu.microGeneration;
    vu.jitAllowed = 0;
    vu.top = 0x20;
    // Three quadwords at quadword 0x20, the number top holds. The last one has values near the end
    // of the float range, where results can overflow.
    const float input[12] = {1, 2, 3, 4, 0.5f, 0.5f, 2, 10, -1e30f, 3e38f, 0, 1};
    std::memcpy(vu.data + 0x20 * 16, input, sizeof input);
  };
  // The whole program takes 17 pairs. Limits 1 to 16 cut it at each pair, 17 just fits, and 18
  // shows that a spare pair is not used.
  for (uint64_t limit = 1; limit <= 18; ++limit) {
    auto translated = std::make_unique<Vu>(1);
    auto interpreted = std::make_unique<Vu>(1);
    interpreted->translationsAllowed = 0;
    prepare(*translated);
    prepare(*interpreted);
    for (int run = 0; run < 2; ++run) {
      const uint64_t pairs = translated->Start(0, limit);
      EXPECT_EQ(pairs, std::min<uint64_t>(limit, 17)) << limit;
      // Must be read before the other unit starts, since the count is that of the last run.
      const uint64_t interpretedPairs = ps2host::VuLastRunInterpretedPairs();
      EXPECT_EQ(interpreted->Start(0, limit), pairs);
      SCOPED_TRACE(limit);
      ExpectSameState(*translated, *interpreted);
      if (limit >= 17) {
        // Translated up to the branch, its delay slot interpreted, translated from its target.
        EXPECT_EQ(interpretedPairs, 1u);
      }
    }
  }
}

// Reachable pairs, found independently of the recorder: code follows straight on, branches
// add their delay slot, their target and (conditional ones) the pair after the delay slot.
std::set<uint32_t> Reachable(const std::vector<uint32_t>& words, uint32_t pc) {
  // Ordered by address, which ExpectedLine needs to join neighbouring pairs.
  std::set<uint32_t> seen;
  std::vector<uint32_t> work{pc};
  while (!work.empty()) {
    const uint32_t a = work.back();
    work.pop_back();
    // Drops addresses without a full pair in the words, including a target below zero, which wraps
    // to a huge number. Pairs already seen are dropped too, so loops end.
    if (a / 4 + 1 >= words.size() || !seen.insert(a).second) continue;
    const uint32_t lower = words[a / 4];
    const uint32_t upper = words[a / 4 + 1];
    const uint32_t opcode = lower >> 25;
    if (upper & 0x40000000) {
      seen.insert(a + 8);  // the end's delay slot
      continue;
    }
    // With this bit set the lower word is a float constant, so it must not be decoded as a branch.
    if (upper & 0x80000000) {
      work.push_back(a + 8);
      continue;
    }
    const bool branch = opcode == 0x20 || opcode == 0x21 || (opcode >= 0x28 && opcode <= 0x2F);
    // A register jump's target is not known from the code, so only its delay slot is added.
    const bool jump = opcode == 0x24 || opcode == 0x25;
    if (!branch && !jump) {
      work.push_back(a + 8);
      continue;
    }
    seen.insert(a + 8);
    if (branch) {
      // Sign-extends the low 11 bits, a distance in pairs from the delay slot. In the title's VU0
      // program the branch at 0x90 holds -2: 0x90 + 8 - 16 = 0x88, the loop's start.
      const auto offset = static_cast<int32_t>(lower << 21) >> 21;
      work.push_back(static_cast<uint32_t>(static_cast<int32_t>(a) + 8 + 8 * offset));
    }
    // Only the conditional branches, 0x28 and up, can go on behind their delay slot.
    if (opcode >= 0x28) work.push_back(a + 16);
  }
  return seen;
}

// Builds a line such as "vu1 1A0 1A0:lower,upper,lower,upper;1E8:lower,upper". Neighbouring pairs
// are joined by commas, and each gap in the addresses opens a new group with its own address.
std::string ExpectedLine(int unit, const std::vector<uint32_t>& words, uint32_t pc) {
  std::string line = "vu" + std::to_string(unit);
  char text[48];
  std::snprintf(text, sizeof text, " %X ", pc);
  line += text;
  uint32_t previous = 0;
  bool first = true;
  for (const uint32_t a : Reachable(words, pc)) {
    // Without the test for first, a program whose lowest pair is at 8 would look like a
    // continuation of address 0.
    if (first || a != previous + 8) {
      std::snprintf(text, sizeof text, "%s%X:", first ? "" : ";", a);
    } else {
      std::snprintf(text, sizeof text, ",");
    }
    line += text;
    std::snprintf(text, sizeof text, "%X,%X", words[a / 4], words[a / 4 + 1]);
    line += text;
    first = false;
    previous = a;
  }
  return line + "\n";
}

// Binary mode keeps the byte count exact for the snapshots. A file that cannot be opened reads as
// an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VuRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recordings belong to the process and not to a Vu, so one test's open file would
    // otherwise reach into the next.
    ps2host::CloseVuRecordings();
    folder_ =
        fs::temp_directory_path() / ("ks2_vu_record_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ps2host::CloseVuRecordings();
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(VuRecordingTest, RecordLinesListTheReachablePairsOncePerDistinctProgram) {
  const fs::path file = folder_ / "programs.txt";
  ASSERT_TRUE(ps2host::OpenVuRecord(file.string()));
  // The ibne is taken, as vi1 is 2, yet the pairs after its delay slot must be recorded too. vi2
  // counts pairs, so the jr goes to 0x40 * 8 = 0x200.
  const char* const program = R"(
        .org 0x1A0
        iaddiu vi1, vi0, 2     | nop
        iaddiu vi2, vi0, 0x40  | nop
        ibne vi1, vi0, far     | nop
        nop                    | nop
        nop                    | nop [e]
        nop                    | nop
        .org 0x1E0
        .w 0x12345678          | nop           ; never reached
far:    jr vi2                 | nop
        iaddi vi1, vi1, -1     | nop
        .org 0x200
        loi 1.0                | nop [i]
        nop                    | nop [e]
        nop                    | nop
)";
  auto vu = std::make_unique<Vu>(1);
  vu->translationsAllowed = 0;
  LoadProgram(*vu, program);
  const std::vector<uint32_t> words(reinterpret_cast<uint32_t*>(vu->micro),
                                    reinterpret_cast<uint32_t*>(vu->micro) + 0x220 / 4);
  vu->Start(0x1A0, 1000);
  vu->Start(0x1A0, 1000);  // the same program: no second line
  // The jump's target is recorded as a program of its own.
  EXPECT_EQ(ReadAll(file), ExpectedLine(1, words, 0x1A0) + ExpectedLine(1, words, 0x200));
  // A literal check of the line's start, independent of ExpectedLine.
  EXPECT_NE(ReadAll(file).find("vu1 1A0 1A0:"), std::string::npos);

  // The generation is not raised here, and a new line is expected all the same. The program at
  // 0x200 is unchanged and gets no second line.
  std::memcpy(vu->micro + 0x1A4, "\x01\x00\x00\x00", 4);  // one reached word changes
  vu->Start(0x1A0, 1000);
  std::vector<uint32_t> changed = words;
  changed[0x1A4 / 4] = 1;
  EXPECT_EQ(ReadAll(file), ExpectedLine(1, words, 0x1A0) + ExpectedLine(1, words, 0x200) +
                               ExpectedLine(1, changed, 0x1A0));
}

TEST_F(VuRecordingTest, SnapshotsHoldTheStateOfTheRequestedVu1Runs) {
  const fs::path file = folder_ / "runs.bin";
  ASSERT_TRUE(ps2host::OpenVuSnapshot(file.string(), 3, 2));
  auto vu1 = std::make_unique<Vu>(1);
  auto vu0 = std::make_unique<Vu>(0);
  for (Vu* vu : {vu1.get(), vu0.get()}) {
    vu->translationsAllowed = 0;
    LoadProgram(*vu, "iaddiu vi5, vi5, 1 | nop\n nop | nop [e]\n nop | nop", 0x40);
  }
  vu1->Start(0x40, 100);  // not armed yet
  // The snapshot was asked for from frame 3, so frame 2 arms nothing. Both runs so far still raise
  // vi5, to 2.
  ps2host::ArmVuSnapshotIfDue(2);
  vu1->Start(0x40, 100);
  ps2host::ArmVuSnapshotIfDue(3);
  EXPECT_TRUE(ps2host::VuSnapshotOpen());
  vu0->Start(0x40, 100);  // VU0 writes none
  // Each field gets a value of its own, so that two swapped fields would show.
  vu1->mac = 0x12;
  vu1->status = 0x34;
  vu1->clipping = 0x56;
  vu1->p = 0x78;
  vu1->top = 0x9A;
  vu1->itop = 0xBC;
  SetVf(*vu1, 7, 1, 2, 3, 4);
  vu1->registers.acc[2] = 5;
  ks2test::DataWords(*vu1, 1023)[3] = 0xCAFEF00D;
  // The start address wraps at 16384 bytes and is rounded down to a pair: 0x4043 becomes 0x43 and
  // then 0x40, the value expected in the record.
  vu1->Start(0x4043, 100);
  vu1->Start(0x40, 100);
  vu1->Start(0x40, 100);  // past the count
  EXPECT_FALSE(ps2host::VuSnapshotOpen());
  EXPECT_EQ(ps2host::VuSnapshotsTaken(), 2u);
  const std::string bytes = ReadAll(file);
  // One record is 28 bytes of head, 512 of VF, 128 of VI and 16 of ACC, 684 together, then 16384
  // each of micro and data memory: 33452.
  ASSERT_EQ(bytes.size(), 2u * 33452u);
  const auto word = [&](size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  const uint32_t head[7] = {0x40, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(word(4 * i), head[i]) << i;
  EXPECT_EQ(word(28 + 7 * 16 + 4), ks2test::Bits(2.0f));     // VF7.y
  // The state is taken before the run's own pairs execute, so its increment of vi5 only appears in
  // the second record.
  EXPECT_EQ(word(28 + 512 + 5 * 4), 2u);                     // VI5 after two runs
  EXPECT_EQ(word(28 + 512 + 128 + 8), ks2test::Bits(5.0f));  // ACC.z
  EXPECT_EQ(word(684 + 0x40), Assembled("iaddiu vi5, vi5, 1 | nop")[0]);
  EXPECT_EQ(word(684 + 16384 + 16383 - 3), 0xCAFEF00Du);
  EXPECT_EQ(word(33452 + 28 + 512 + 5 * 4), 3u);  // the second record: one run later
}

// The frame step arms on the EE thread while VU1 runs elsewhere and closes the file when done:
// only atomics pass between them (this runs under ThreadSanitizer too).
TEST_F(VuRecordingTest, ArmingWhileAnotherThreadSnapshotsNeedsNoLock) {
  const fs::path file = folder_ / "threaded.bin";
  ASSERT_TRUE(ps2host::OpenVuSnapshot(file.string(), 0, 3));
  auto vu1 = std::make_unique<Vu>(1);
  vu1->translationsAllowed = 0;
  LoadProgram(*vu1, "nop | nop [e]\n nop | nop");
  std::thread worker([&] {
    while (ps2host::VuSnapshotOpen()) vu1->Start(0, 100);
  });
  ::testing::internal::CaptureStderr();
  // Both threads loop until the snapshot closes, so neither needs to know how many runs or frames
  // that takes.
  for (uint64_t frame = 0; ps2host::VuSnapshotOpen(); ++frame) ps2host::ArmVuSnapshotIfDue(frame);
  // The join comes before the count and the file size are checked, so the worker is done by then.
  worker.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ps2host::VuSnapshotsTaken(), 3u);
  EXPECT_EQ(fs::file_size(file), 3u * ps2host::kVuSnapshotBytes);
}

}  // namespace
